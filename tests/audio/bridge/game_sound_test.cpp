// Games built by the builder with a sound: a controller plays it on its
// Create event, stops it on an alarm and prints when the async event of the
// sound's end arrives. The mix is rendered on the memory device.

#include "LibraryTestSupport.h"

#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "audio/bridge/AudioBridge.h"
#include "audio/mixer/Capture.h"
#include "audio/mixer/MixerServices.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "runtime/Async.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#include "vm/Function.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kBlock = 800;  // one frame at 60 frames per second

std::string WriteTemp(const std::string& name, const void* data, std::size_t size) {
    // Each test writes its own files: the cases run side by side.
    const std::string path = ::testing::TempDir() + "/vorrel_audio_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// A WAV file of a constant level, one second long.
std::string WriteToneFile() {
    std::vector<std::uint32_t> block = MakeDcBlock(16384, 48000);
    return WriteTemp("tone.wav", block.data() + 1, block[0]);
}

std::string GameText(const std::string& soundFile, int stopAfterFrames) {
    return R"(
[game]
name = soundgame
game_speed = 60

[sound snd_tone]
file = )" + soundFile +
           R"(

[code ctl_create]
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
pop.v.v global.$snd$
push.i.e )" +
           std::to_string(stopAfterFrames) + R"(
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v

[code ctl_alarm]
push.v global.$snd$
call.i audio_stop_sound(1)
popz.v

[code ctl_ended]
push.s "sound ended"
conv.s.v
call.i show_debug_message(1)
popz.v

[object obj_ctl]
event create = ctl_create
event alarm 0 = ctl_alarm
event other 80 = ctl_ended

[room rm_main]
instance obj_ctl 0 0
)";
}

class GameSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host_RegisterBuiltins();
        Audio_ResetForTests();
        Mixer_SetLastMixTimeValue(0);
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        for (const std::string& path : groupPaths) std::filesystem::remove(path);
        Audio_ResetForTests();
        DebugOutput_ResetSinks();
    }

    // Builds and loads the game, puts its audio-group files where the game
    // looks for files of its own, and puts the memory device under the
    // running library.
    void Load(const std::string& text, const char* name = "sound_game.txt") {
        image = vtest::BuildGame(text, name);
        LoadFile(WriteTemp("game.win", image.bytes.data(), image.bytes.size()));
    }
    void LoadFile(const std::string& path) {
        std::string error;
        ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
        ASSERT_EQ(Audio_InitState(), 1);
        for (const auto& [file, bytes] : image.groupFiles) {
            std::string groupPath;
            File_MapToBundleArea(&groupPath, file.c_str());
            ASSERT_FALSE(groupPath.empty());
            groupPaths.push_back(groupPath);
            std::ofstream out(groupPath, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        MixerContext* c = zbalcGetCurrentContext();
        ASSERT_NE(c, nullptr);
        zbalcCloseDevice(c->device);
        device = new ALCdevice_memory(mixer::kFormatStereoFloat, 48000);
        c->SetDevice(device);
        g_MainLoopSettings.sleepPacingAllowed = false;
    }
    // One pass of the main loop and the block the mixer plays after it.
    std::vector<float> Frame() {
        MainLoop_Tick();
        const float* out = device->RenderFloat(kBlock);
        std::vector<float> left(kBlock);
        for (int i = 0; i < kBlock; ++i) left[static_cast<std::size_t>(i)] = out[i * 2];
        return left;
    }

    ALCdevice_memory* device = nullptr;
    vorrel::builder::GameImage image;
    std::vector<std::string> groupPaths;
};

TEST_F(GameSoundTest, SoundPlaysFromTheFrameItStartsAndStopsOnTheAlarm) {
    Load(GameText(WriteToneFile(), 3));
    ASSERT_TRUE(Host_StartGame());
    const std::vector<float> first = Frame();
    EXPECT_GT(std::fabs(first[0]), 0.1f) << "the sound starts with the frame's block";
    const double level = Level(first, 0, kBlock);
    EXPECT_GT(level, 0.2);
    EXPECT_NEAR(Level(Frame(), 0, kBlock), level, 1e-4);
    // The alarm stops the sound (with the mixer's short fade), then silence.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Level(Frame(), 0, kBlock), 0.0);
    Frame();
    const std::string out = DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    EXPECT_NE(out.find("sound ended"), std::string::npos) << out;
    Host_EndGame();
    EXPECT_EQ(Audio_InitState(), 2);
}

TEST_F(GameSoundTest, SoundThatEndsByItselfRaisesTheEndedEvent) {
    std::vector<std::uint32_t> shortBlock = MakeDcBlock(16384, 400);
    Load(GameText(WriteTemp("short.wav", shortBlock.data() + 1, shortBlock[0]), 1000));
    ASSERT_TRUE(Host_StartGame());
    const std::vector<float> first = Frame();
    EXPECT_GT(Level(first, 0, 400), 0.2);
    EXPECT_EQ(Level(first, 401, kBlock), 0.0);
    Frame();
    const std::string out = DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    EXPECT_NE(out.find("sound ended"), std::string::npos) << out;
    Host_EndGame();
}

// A sound of a further audio group: refused until the group's file (written
// by the builder beside the game) is read, then it plays.
TEST_F(GameSoundTest, SoundOfAFurtherGroupPlaysOnceItsFileIsLoaded) {
    const std::string tone = WriteToneFile();
    const std::string text = R"(
[game]
name = groupgame
game_speed = 60
[audio_group audiogroup_default]
[audio_group music]
file = vorrel_test_music.dat
[sound snd_song]
file = )" + tone + R"(
group = music
[room rm_main]
)";
    ASSERT_NO_FATAL_FAILURE(Load(text, "group_game.txt"));
    ASSERT_EQ(image.groupFiles.size(), 1u);

    AudioPlayOptions o;
    o.sound = 0;
    EXPECT_EQ(Audio_SoundPlay(o), -1);
    EXPECT_NE(
        DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText()).find("Audio group for snd_song (1) is not loaded"),
        std::string::npos);
    Audio_Tick();
    const int queued = Async_QueueLength();
    ASSERT_TRUE(Audio_LoadGroupFile(1));
    // The loader thread prepares the group; a later tick sees it loaded.
    for (int i = 0; i < 2000 && Async_QueueLength() == queued; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Audio_Tick();
    }
    EXPECT_EQ(Async_QueueLength(), queued + 1) << "the group's loaded event";
    const std::int32_t id = Audio_SoundPlay(o);
    ASSERT_GE(id, 400001);
    ZBAL_Tick();
    const double first = Level(Frame(), 0, kBlock);
    EXPECT_GT(std::max(first, Level(Frame(), 0, kBlock)), 0.2);
    Host_EndGame();
}

// A looping tone through the main bus: an alarm lowers the main bus's gain
// through audio_bus_main and the mixed output follows in the next block.
TEST_F(GameSoundTest, MainBusGainSetByTheGameScalesTheMix) {
    const std::string text = R"(
[game]
name = mainbus
game_speed = 60
[sound snd_tone]
file = )" + WriteToneFile() + R"(
[code ctl_create]
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
popz.v
push.i.e 3
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v
[code ctl_alarm]
push.d 0.25
conv.d.v
push.v builtin.$audio_bus_main$
pop.v.v value.$gain$
push.v builtin.$audio_bus_main$
push.v value.$gain$
call.i show_debug_message(1)
popz.v
[object obj_ctl]
event create = ctl_create
event alarm 0 = ctl_alarm
[room rm_main]
instance obj_ctl 0 0
)";
    Load(text);
    ASSERT_TRUE(Host_StartGame());
    const double full = Level(Frame(), 0, kBlock);
    ASSERT_GT(full, 0.2);
    EXPECT_NEAR(Level(Frame(), 0, kBlock), full, 1e-4);
    std::vector<double> levels;
    for (int i = 0; i < 4; ++i) levels.push_back(Level(Frame(), 0, kBlock));
    // The alarm runs in the fourth frame; the block after it is quieter.
    EXPECT_NEAR(levels.back(), full * 0.25, full * 1e-3);
    EXPECT_NE(DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText()).find("0.25"), std::string::npos);
    Host_EndGame();
}

// An emitter routed to a bus made by the game: its voice passes the bus's
// gain, which an alarm raises again; audio_emitter_get_bus gives the bus.
TEST_F(GameSoundTest, EmitterOnABusPlaysAtThatBusGain) {
    const std::string text = R"(
[game]
name = busgame
game_speed = 60
[sound snd_tone]
file = )" + WriteToneFile() + R"(
[code ctl_create]
call.i audio_emitter_create(0)
pop.v.v global.$em$
call.i audio_bus_create(0)
pop.v.v global.$bus$
push.v global.$bus$
push.v global.$em$
call.i audio_emitter_bus(2)
popz.v
push.d 0.5
conv.d.v
push.v global.$bus$
pop.v.v value.$gain$
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
push.v global.$em$
call.i audio_play_sound_on(4)
popz.v
push.v global.$em$
call.i audio_emitter_get_bus(1)
push.v global.$bus$
set.v.v eq
bf done
push.s "emitter on its bus"
conv.s.v
call.i show_debug_message(1)
popz.v
done:
push.i.e 3
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v
[code ctl_alarm]
push.d 1
conv.d.v
push.v global.$bus$
pop.v.v value.$gain$
[object obj_ctl]
event create = ctl_create
event alarm 0 = ctl_alarm
[room rm_main]
instance obj_ctl 0 0
)";
    Load(text);
    ASSERT_TRUE(Host_StartGame());
    const double half = Level(Frame(), 0, kBlock);
    ASSERT_GT(half, 0.05);
    EXPECT_NE(DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText()).find("emitter on its bus"), std::string::npos)
        << DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_NEAR(Level(Frame(), 0, kBlock), half * 2, half * 2e-3) << "the bus at unity gain";
    Host_EndGame();
}

// audio_group_load reads the group's file beside the game; the async event
// of kind 72 carries "type" and "group_id", and the group's sound then plays.
TEST_F(GameSoundTest, GroupLoadedByTheGameRaisesItsAsyncEvent) {
    const std::string text = R"(
[game]
name = groupload
game_speed = 60
[audio_group audiogroup_default]
[audio_group music]
file = vorrel_test_groupload.dat
[sound snd_song]
file = )" + WriteToneFile() + R"(
group = music
[code ctl_create]
push.i.e 1
conv.i.v
call.i audio_group_load(1)
conv.v.b
bf refused
push.s "load started"
conv.s.v
call.i show_debug_message(1)
popz.v
refused:
push.i.e 1
conv.i.v
call.i audio_group_is_loaded(1)
conv.v.b
bt loaded
push.s "not loaded yet"
conv.s.v
call.i show_debug_message(1)
popz.v
loaded:
[code ctl_async]
push.s "type"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i show_debug_message(1)
popz.v
push.s "group_id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i show_debug_message(1)
popz.v
push.i.e 1
conv.i.v
call.i audio_group_load(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
popz.v
[object obj_ctl]
event create = ctl_create
event other 72 = ctl_async
[room rm_main]
instance obj_ctl 0 0
)";
    ASSERT_NO_FATAL_FAILURE(Load(text, "group_load_game.txt"));
    ASSERT_EQ(image.groupFiles.size(), 1u);
    ASSERT_TRUE(Host_StartGame());
    double loudest = 0;
    // Frames run until the loader thread has finished and the sound played.
    for (int i = 0; i < 2000 && loudest <= 0.2; ++i) {
        loudest = std::max(loudest, Level(Frame(), 0, kBlock));
        if (loudest <= 0.2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string out = DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    EXPECT_NE(out.find("load started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("audiogroup_load\n1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_group_load() -> Group 'music' is already loaded\n"), std::string::npos) << out;
    EXPECT_GT(loudest, 0.2) << "the group's sound plays once loaded";
    Host_EndGame();
}

// A group whose Ogg Vorbis sound decodes while it plays is unloaded the
// moment the sound starts: the group keeps its data until the sound's decode
// task has ended on its worker (before, the task could still read the freed
// data), unloads, and loads again.
TEST_F(GameSoundTest, AGroupUnloadedAsItsSoundStartsKeepsItsDataForTheDecoder) {
    const std::string text = R"(
[game]
name = groupunload
game_speed = 60
[audio_group audiogroup_default]
[audio_group music]
file = vorrel_test_groupunload.dat
[sound snd_song]
file = )" + std::string(VORREL_TEST_OGG) +
                             R"(
kind = 102
group = music
[code ctl_create]
push.i.e 1
conv.i.v
call.i audio_group_load(1)
popz.v
[code ctl_async]
push.s "group_id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.i.e 1
set.i.v eq
bf done
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
popz.v
push.i.e 1
conv.i.v
call.i audio_group_unload(1)
popz.v
push.s "unload asked"
conv.s.v
call.i show_debug_message(1)
popz.v
done:
[object obj_ctl]
event create = ctl_create
event other 72 = ctl_async
[room rm_main]
instance obj_ctl 0 0
)";
    ASSERT_NO_FATAL_FAILURE(Load(text, "group_unload_game.txt"));
    ASSERT_TRUE(Host_StartGame());
    auto state = [] {
        std::int32_t s = -1;
        ZBAL_GroupGetState(1, &s);
        return s;
    };
    auto captured = [] { return DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText()); };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Frames until the group has loaded, had its unload asked for as
        // its sound started, and has unloaded.
        bool asked = false;
        for (int i = 0; i < 3000 && !(asked && state() == 0); ++i) {
            Frame();
            asked = captured().find("unload asked\n") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(asked) << captured();
        EXPECT_EQ(state(), 0) << "the group unloads once its sound's decoding has ended";
        DebugOutput_ClearCapture();
        // The next pass loads it again from its file.
        RValue result = RValue_MakeUndefined();
        RValue group = RValue_MakeReal(1);
        int32_t index = -1;
        ASSERT_TRUE(Function_Find("audio_group_load", &index));
        Function_GetEntry(index)->function(result, nullptr, nullptr, 1, &group);
    }
    Host_EndGame();
}

// The bundled example plays its spark sound on each of its three waves; the
// whole mix is written to a WAV file beside the test's other files.
TEST_F(GameSoundTest, ExampleGamePlaysItsSparkSoundOnEachWave) {
    ASSERT_NO_FATAL_FAILURE(LoadFile(VORREL_EXAMPLE_FIRST));
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(0, &duration), ZBAL_OK);
    EXPECT_NEAR(duration, 0.08f, 0.001f);
    ASSERT_TRUE(Host_StartGame());
    constexpr int kFrame = 1600;  // 30 frames per second
    std::vector<float> mix;
    std::vector<int> loudFrames;
    for (int frame = 0; frame < 40 && g_Game.running; ++frame) {
        MainLoop_Tick();
        const float* out = device->RenderFloat(kFrame);
        double sum = 0;
        for (int i = 0; i < kFrame * 2; ++i) sum += std::fabs(out[i]);
        if (sum > 1.0) loudFrames.push_back(frame);
        mix.insert(mix.end(), out, out + kFrame * 2);
    }
    Host_EndGame();
    // The waves come on frames 1, 3 and 5 (an alarm of 2 each); each tone
    // lasts 0.08 s, a little over two frames.
    ASSERT_FALSE(loudFrames.empty());
    std::string frames;
    for (int f : loudFrames) frames += std::to_string(f) + " ";
    EXPECT_EQ(loudFrames.front(), 1) << "the first wave plays in the block after its frame";
    EXPECT_LE(loudFrames.back(), 9);
    EXPECT_GE(loudFrames.size(), 6u) << frames;

    std::vector<std::uint8_t> wav;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<std::uint8_t>(v));
        wav.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const std::uint32_t bytes = static_cast<std::uint32_t>(mix.size() * 2);
    for (const char* t : {"RIFF"}) wav.insert(wav.end(), t, t + 4);
    put32(36 + bytes);
    for (const char* t : {"WAVE", "fmt "}) wav.insert(wav.end(), t, t + 4);
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(bytes);
    for (float f : mix)
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(f, -1.0f, 1.0f) * 32767)));
    const std::string path = WriteTemp("first_example_mix.wav", wav.data(), wav.size());
    std::ifstream check(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<std::size_t>(check.tellg()), wav.size());
}

}  // namespace

namespace {

// Assembly of one builtin call: its arguments (each one push, given in the
// call's order) are pushed last first; the result is stored in a global,
// printed or dropped.
std::string Int(int v) {
    const bool small = v >= -32768 && v <= 32767;
    return (small ? "push.i.e " : "push.i ") + std::to_string(v) + "\nconv.i.v\n";
}
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Global(const std::string& name) { return "push.v global.$" + name + "$\n"; }
std::string Invoke(const std::string& name, std::vector<std::string> args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += *it;
    return text + "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
std::string Drop(const std::string& name, std::vector<std::string> args) {
    return Invoke(name, std::move(args)) + "popz.v\n";
}
std::string Keep(const std::string& global, const std::string& name, std::vector<std::string> args) {
    return Invoke(name, std::move(args)) + "pop.v.v global.$" + global + "$\n";
}
std::string Print(const std::string& name, std::vector<std::string> args) {
    return Invoke(name, std::move(args)) + "call.i show_debug_message(1)\npopz.v\n";
}

}  // namespace

// A game calls each builtin of buffer sounds, play queues, sync groups and
// streams, with argument errors among them (reported as warnings once
// throw-on-error is off); its streamed sound's file was put beside the game
// by the builder and plays from there.
TEST_F(GameSoundTest, GameCallsTheBufferQueueSyncAndStreamBuiltins) {
    std::vector<std::uint32_t> ogg;
    {
        std::ifstream in(VORREL_TEST_OGG, std::ios::binary);
        if (!in) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    }
    ZBAL_SetDecoderThreaded(true);
    std::string code = "[code ctl_create]\n";
    code += Drop("audio_throw_on_error", {Int(0)});
    code += Keep("b", "buffer_create", {Int(9600), Int(0), Int(1)});
    code += Drop("buffer_fill", {Global("b"), Int(0), Int(4), Int(16384), Int(9600)});
    code += Keep("s", "audio_create_buffer_sound", {Global("b"), Int(4), Int(48000), Int(0), Int(9600), Int(0)});
    code += Print("audio_get_name", {Global("s")});
    code += Drop("audio_create_buffer_sound", {Global("b"), Int(5), Int(48000), Int(0), Int(9600), Int(0)});
    code += Drop("audio_create_buffer_sound", {Global("b"), Int(4), Int(96000), Int(0), Int(9600), Int(0)});
    code += Keep("q", "audio_create_play_queue", {Int(4), Int(48000), Int(0)});
    code += Print("audio_get_name", {Global("q")});
    code += Drop("audio_create_play_queue", {Int(4), Int(48000), Int(3)});
    code += Drop("audio_queue_sound", {Global("q"), Global("b"), Int(0), Int(4800)});
    code += Drop("audio_queue_sound", {Global("q"), Int(99), Int(0), Int(10)});
    code += Drop("audio_queue_sound", {Global("q"), Global("b"), Int(9000), Int(4800)});
    code += Keep("g", "audio_create_sync_group", {Int(0)});
    code += Print("audio_play_in_sync_group", {Global("g"), Global("s"), Int(0), Int(0)});
    code += Drop("audio_start_sync_group", {Global("g")});
    code += Drop("audio_pause_sync_group", {Global("g")});
    code += Print("audio_sync_group_is_paused", {Global("g")});
    code += Drop("audio_resume_sync_group", {Global("g")});
    code += Print("audio_sync_group_is_playing", {Global("g")});
    code += Print("audio_sync_group_get_track_pos", {Global("g")});
    code += Drop("audio_sync_group_debug", {Global("g")});
    code += Drop("audio_stop_sync_group", {Global("g")});
    code += Drop("audio_destroy_sync_group", {Global("g")});
    code += Drop("audio_destroy_sync_group", {Global("g")});
    code += Keep("st", "audio_create_stream", {Str("vorrel_streamed.ogg")});
    code += Print("audio_get_name", {Global("st")});
    code += Drop("audio_create_stream", {Str("nothere.ogg")});
    code += Print("audio_destroy_stream", {Global("st")});
    code += Print("audio_destroy_stream", {Global("st")});
    code += Print("audio_free_play_queue", {Global("q")});
    code += Print("audio_free_buffer_sound", {Global("s")});
    code += Print("audio_free_buffer_sound", {Global("s")});
    code += Drop("audio_play_sound", {Int(0), Int(0), Int(0)});
    // The stream and the game's own streamed sound.
    const std::string text = "[game]\nname = builtins\ngame_speed = 60\n[sound snd_music]\nkind = 100\nfile = " +
                             std::string(VORREL_TEST_OGG) + "\n" + code +
                             "[object obj_ctl]\nevent create = ctl_create\n[room rm_main]\ninstance obj_ctl 0 0\n";
    ASSERT_NO_FATAL_FAILURE(Load(text, "builtins_game.txt"));
    ASSERT_EQ(image.groupFiles.size(), 1u) << "the streamed sound's file goes beside the game";
    EXPECT_EQ(image.groupFiles[0].first, "tone.ogg");
    // audio_create_stream finds its file beside the game too.
    std::string streamed;
    File_MapToBundleArea(&streamed, "vorrel_streamed.ogg");
    std::filesystem::copy_file(VORREL_TEST_OGG, streamed, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Host_StartGame());
    double loudest = 0;
    // The stream starts on its decoder thread: a busy machine may take seconds.
    for (int i = 0; i < 2000 && loudest < 0.2; ++i) {
        loudest = std::max(loudest, Level(Frame(), 0, kBlock));
        if (loudest < 0.2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(loudest, 0.2) << "the streamed sound plays from its file";
    const std::string out = DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    const char* expected[] = {
        "buffer sound: 100000\n",
        "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n",
        "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n",
        "queue 200000\n",
        "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n",
        "audio_queue_sound: invalid buffer id: 99\n",
        "audio_queue_sound: not enough data in buffer to queue sound with offset 9000 and length 4800\n",
        "Index did not map to an existing audio sync group\n",
        "audio_create_stream: could not find file 'nothere.ogg'\n",
        "Index did not map to an existing audio stream\n",
        "Index did not map to an existing buffer sound\n",
    };
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n---\n" << out;
    // Track 0, paused, playing; the stream's name; destroying the stream
    // twice, freeing the queue, the buffer sound twice.
    EXPECT_NE(out.find("\n0\n1\n1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vorrel_streamed.ogg\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("\n1\nWarning! - ctl_create(0) : Error: Index did not map to an existing audio stream\n\n-1\n1\n1\n"
                 "Warning! - ctl_create(0) : Error: Index did not map to an existing buffer sound\n\n0\n"),
        std::string::npos)
        << out;
    Host_EndGame();
    ZBAL_SetDecoderThreaded(false);
    std::filesystem::remove(streamed);
}

// A Gain effect struct put into the main bus's first slot by the game
// halves the mixed tone from the next block on; the game then clears it.
TEST_F(GameSoundTest, EffectStructInTheMainBusChangesTheMix) {
    std::string code = "[code ctl_create]\n";
    code += Drop("audio_play_sound", {Int(0), Int(0), Int(1)});
    code += Drop("alarm_set", {Int(0), Int(3)});
    code += "[code ctl_alarm]\n";
    code += Keep("eff", "audio_effect_create", {Int(2)});
    // audio_bus_main.effects[0] = global.eff
    code += "push.v global.$eff$\npush.v builtin.$audio_bus_main$\npush.i 0\npop.v.v value.$effects$ indexed\n";
    code += Drop("alarm_set", {Int(1), Int(6)});
    code += "[code ctl_alarm1]\n";
    code += "push.v builtin.$undefined$\npush.v builtin.$audio_bus_main$\npush.i 0\npop.v.v value.$effects$ indexed\n";
    const std::string text = "[game]\nname = fxgame\ngame_speed = 60\n[sound snd_tone]\nfile = " + WriteToneFile() +
                             "\n" + code +
                             "[object obj_ctl]\nevent create = ctl_create\nevent alarm 0 = ctl_alarm\n"
                             "event alarm 1 = ctl_alarm1\n[room rm_main]\ninstance obj_ctl 0 0\n";
    Load(text);
    ASSERT_TRUE(Host_StartGame());
    const double unity = Level(Frame(), 0, kBlock);
    ASSERT_GT(unity, 0.1);
    // The alarm puts the effect in; six frames later the other clears it.
    std::vector<double> levels;
    for (int i = 0; i < 14; ++i) levels.push_back(Level(Frame(), 0, kBlock));
    const auto half = std::find_if(levels.begin(), levels.end(), [&](double l) { return l < unity * 0.75; });
    ASSERT_NE(half, levels.end()) << DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    ASSERT_LT(half - levels.begin(), 8);
    for (auto it = half; it != half + 5; ++it) EXPECT_NEAR(*it, unity * 0.5, unity * 1e-3);
    EXPECT_NEAR(levels.back(), unity, unity * 1e-3) << "the slot is empty again";
    Host_EndGame();
}

// A recording game: the test host's capture device gets samples, and the
// game's recording event carries them in its buffer.
TEST_F(GameSoundTest, RecordingGameReceivesTheCapturedSamples) {
    MixerCapture_SetTestDevices({"Test Microphone"});
    std::string code = "[code ctl_create]\n";
    code += Drop("audio_throw_on_error", {Int(0)});
    code += Print("audio_get_recorder_count", {});
    code += "push.i.e 0\nconv.i.v\ncall.i audio_get_recorder_info(1)\npop.v.v global.$info$\n";
    code += Print("ds_map_find_value", {Global("info"), Str("name")});
    code += Print("ds_map_find_value", {Global("info"), Str("sample_rate")});
    code += Keep("h", "audio_start_recording", {Int(0)});
    code += Print("audio_start_recording", {Int(0)});  // already recording: -1
    code += "[code ctl_rec]\n";
    code +=
        "push.s \"data_len\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
        "pop.v.v global.$len$\n";
    code +=
        "push.s \"buffer_id\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
        "pop.v.v global.$buf$\n";
    code += Print("string", {Global("len")});
    code += Print("buffer_get_size", {Global("buf")});
    // The first sample's low and high bytes.
    code += Print("buffer_peek", {Global("buf"), Int(0), Int(1)});
    code += Print("buffer_peek", {Global("buf"), Int(1), Int(1)});
    code += Print("audio_stop_recording", {Global("h")});
    const std::string text = "[game]\nname = recgame\ngame_speed = 60\n" + code +
                             "[object obj_ctl]\nevent create = ctl_create\nevent other 73 = ctl_rec\n"
                             "[room rm_main]\ninstance obj_ctl 0 0\n";
    Load(text);
    ASSERT_TRUE(Host_StartGame());
    Frame();
    ALCdevice_capture* mic = MixerCapture_FindTestDevice("Test Microphone");
    ASSERT_NE(mic, nullptr);
    std::vector<float> packet(480 * 2);
    for (int f = 0; f < 480; ++f) {
        packet[static_cast<std::size_t>(2 * f)] = f % 3 == 0 ? 0.5f : 0.0f;
        packet[static_cast<std::size_t>(2 * f + 1)] = f % 3 == 0 ? -0.25f : 0.0f;
    }
    mic->DeliverPacket(packet.data(), 480, 2, 32, 48000, false);
    Frame();
    Frame();
    const std::string out = DebugOutput_NormaliseLineEnds(DebugOutput_CapturedText());
    MixerCapture_SetTestDevices({});
    const std::int16_t first = static_cast<std::int16_t>((0.5f * 32767.0f + -0.25f * 32767.0f) * 0.5f);
    for (const std::string& line :
         {std::string("1\n"), std::string("Test Microphone\n"), std::string("16000\n"), std::string("-1\n"),
          std::string("320\n320\n") + std::to_string(first & 0xFF) + "\n" + std::to_string(first >> 8) + "\n0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    EXPECT_EQ(MixerCapture_FindTestDevice("Test Microphone"), nullptr) << "stopped by the game";
    Host_EndGame();
}

// A positioned sound started in the first room's Create event sounds from
// the same side in the blocks the mixer renders before the first frame's
// tick as in the later ones: the listener reached the mixer first.
TEST_F(GameSoundTest, PositionedSoundOfTheFirstCreateEventIsNotMirroredAtItsStart) {
    const std::string text =
        "[game]\nname = sidegame\ngame_speed = 60\n[sound snd_tone]\nfile = " + WriteToneFile() +
        "\n[code ctl_create]\n" +
        Drop("audio_play_sound_at", {Int(0), Int(-50), Int(0), Int(0), Int(100), Int(300), Int(1), Int(0), Int(1)}) +
        "[object obj_ctl]\nevent create = ctl_create\n[room rm_main]\ninstance obj_ctl 0 0\n";
    ASSERT_NO_FATAL_FAILURE(Load(text, "side_game.txt"));
    ASSERT_TRUE(Host_StartGame());
    // The last frame of a block, both channels (the gains have ramped).
    auto sides = [&] {
        const float* out = device->RenderFloat(kBlock);
        return std::pair<float, float>(out[(kBlock - 1) * 2], out[(kBlock - 1) * 2 + 1]);
    };
    const auto early = sides();
    MainLoop_Tick();
    sides();
    MainLoop_Tick();
    const auto later = sides();
    ASSERT_GT(std::fabs(later.first - later.second), 0.05f) << "the sound is placed to one side";
    EXPECT_NEAR(early.first, later.first, 1e-3f);
    EXPECT_NEAR(early.second, later.second, 1e-3f);
    Host_EndGame();
}
