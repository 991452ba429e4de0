/*
 * Gives the bridge's tests one shared starting point and a short way to call builtins. SetUp puts
 * script state, debug output and options back to known values before it resets the audio and
 * registers its builtins, and TearDown undoes this after each test. A test that needs sound calls
 * StartWithSound first and then Call, which looks a builtin up and runs it directly. What happened
 * is read from the returned value, from g_raised and from Output.
 */
#pragma once
// The bridge with the script interpreter's tables set up around it: builtins
// are called by name, raised script errors are recorded, and the library
// plays on the mixer's memory device.

#include "LibraryTestSupport.h"
#include "ScriptState.h"

#include "audio/bridge/AudioBridge.h"
#include "audio/mixer/MixerServices.h"
#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lives outside the fixture because RecordRaised, a plain function handed to the script state, has
// to reach it. SetUp empties it, and tests clear it again before a step whose errors they count.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Real(double d) { return RValue_MakeReal(d); }

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_CommandLine.audioOff = false;
        g_GameOptions.audioThrowOnError = true;
        Audio_ResetForTests();
        Audio_RegisterSoundBuiltins();
        Mixer_SetLastMixTimeValue(0);
    }
    void TearDown() override {
        Audio_ResetForTests();
        g_CommandLine.audioOff = false;
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }

    // Registers a one-second sound in group 0, then starts the audio.
    std::int32_t StartWithSound(std::uint32_t rate = 48000) {
        block = MakeDcBlock(16384, 48000);
        AudioAssetDesc d;
        d.name = "snd_dc";
        std::int32_t id = -1;
        EXPECT_EQ(ZBAL_AudioCreate(&d, &id), ZBAL_OK);
        // The block holds 32-bit words, so its length in bytes is four times its element count.
        EXPECT_EQ(ZBAL_GroupSetAssetData(0, 0, block.data(), block.size() * 4), ZBAL_OK);
        Audio_Init();
        MixerContext* c = zbalcGetCurrentContext();
        EXPECT_NE(c, nullptr);
        if (c) {
            // The device that Audio_Init opened is closed before the memory device takes its
            // place, so tests run at the given rate.
            zbalcCloseDevice(c->device);
            c->SetDevice(new ALCdevice_memory(mixer::kFormatStereoFloat, rate));
        }
        return id;
    }

    RValue Call(const char* name, std::vector<RValue> args) {
        // Starting as undefined lets a test tell that a builtin raised an error and wrote no
        // result.
        RValue result = RValue_MakeUndefined();
        std::int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
    std::string Output() const { return DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText()); }

    std::vector<std::uint32_t> block;
};

}  // namespace
