#pragma once
// The audio library started on the mixer's memory device: sounds are
// registered from WAV images made here, the test drives ticks and renders
// blocks, and the library's log is captured.

#include "audio/lib/Zbal.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A RIFF/WAVE image of 16-bit mono samples, preceded by its length word as
// the game file stores it.
std::vector<std::uint32_t> MakeWavBlock(const std::vector<std::int16_t>& samples, std::uint32_t rate = 48000);
// `frames` samples of one constant value.
std::vector<std::uint32_t> MakeDcBlock(std::int16_t value, std::uint32_t frames);
// A file's bytes as a length-prefixed block (empty when it cannot be read).
std::vector<std::uint32_t> ReadFileBlock(const std::string& path);

class LibraryTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Registers a sound of group 0 whose data is `block` (kept alive here).
    std::int32_t AddSound(const char* name, std::vector<std::uint32_t> block, std::int32_t kind = kZbalKindWav,
                          float gain = 1.0f);
    // ZBAL_Init, then the memory device in place of the opened one.
    void Start();
    // A plain play of a sound; the instance id or -1.
    std::int32_t Play(std::int32_t sound, double priority = 0, bool loop = false, double gain = 1.0);
    // One library tick and one rendered block of `frames` stereo frames;
    // returns the left channel.
    std::vector<float> TickAndRender(int frames);
    std::vector<float> Render(int frames);
    int CountLog(const std::string& text) const;

    std::vector<std::vector<std::uint32_t>> blocks;
    std::vector<std::pair<int, std::string>> log;
    ALCdevice_memory* device = nullptr;
};

// Mean of the absolute samples in [from, to).
double Level(const std::vector<float>& samples, std::size_t from, std::size_t to);
