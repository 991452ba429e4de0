#pragma once
// A current context on a memory device, with the mixer's log and finished
// reports captured for the test.

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MixerCapture {
    std::vector<std::pair<int, std::string>> log;
    std::vector<std::int32_t> finished;
    int CountLog(const std::string& text) const;
};

// Installs hooks that record into `capture` (static: hooks carry no state).
void MixerCapture_Install(MixerCapture* capture);
void MixerCapture_Remove();

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the memory device (replacing the first one) and points the context at it.
    ALCdevice_memory* UseDevice(int format, std::uint32_t rate, std::uint32_t mask = 1);
    std::int32_t NewSource();
    // A buffer holding a copy of the samples (kept alive by the fixture).
    std::int32_t NewBuffer(int format, const void* data, std::size_t bytes, std::int64_t rate);
    std::int32_t NewMono16(const std::vector<std::int16_t>& samples, std::int64_t rate = 48000);
    std::int32_t NewMonoFloat(const std::vector<float>& samples, std::int64_t rate = 48000);
    MixerSource* Source(std::int32_t id) { return context->FindSource(id); }
    MixerBuffer* Buffer(std::int32_t id) { return context->FindBuffer(id); }
    std::uint32_t State(std::int32_t id) { return Source(id)->state; }
    // Starts a source on a buffer and mixes one block so it is playing.
    void StartPlaying(std::int32_t source, std::int32_t buffer, int frames = 64);

    MixerCapture capture;
    MixerContext* context = nullptr;
    std::unique_ptr<ALCdevice_memory> device;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> storage;
};
