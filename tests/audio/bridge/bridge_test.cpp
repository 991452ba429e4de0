// The bridge on its own: the guard, result reporting, the builtins' argument
// handling, audio-group files and the lines that library threads log.

#include "BridgeFixture.h"

#include "audio/bridge/AudioBridge.h"
#include "audio/mixer/MixerServices.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "io/buffer/BufferTable.h"
#include "platform/CommandLine.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "runtime/Async.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST_F(BridgeTest, CallsBeforeStartUpAreRefusedWithTheGuardsWarning) {
    const RValue r = Call("audio_play_sound", {Real(0), Real(0), Real(0)});
    EXPECT_EQ(r.real, -1.0);
    EXPECT_NE(Output().find("Warning: Prevented call into an uninitialised zbal from Audio_SoundPlay\n"),
              std::string::npos)
        << Output();
    EXPECT_EQ(Call("audio_system_is_initialised", {}).real, 1.0);

    // With audio off nothing is called and nothing is said.
    DebugOutput_ClearCapture();
    g_CommandLine.audioOff = true;
    EXPECT_EQ(Call("lin_to_db", {Real(1)}).real, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(Call("db_to_lin", {Real(0)}).real, 0.0);
    EXPECT_EQ(Call("audio_is_playing", {Real(0)}).real, 0.0);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Call("audio_system_is_initialised", {}).real, 1.0);
}

TEST_F(BridgeTest, PlayBuiltinsRefuseTooFewArguments) {
    StartWithSound();
    struct Case {
        const char* name;
        int argc;
        const char* message;
    } cases[] = {
        {"audio_play_sound", 2, "audio_play_sound requires at least 3 arguments"},
        {"audio_play_sound_on", 3, "audio_play_sound_on requires at least 4 arguments"},
        {"audio_play_sound_at", 8, "audio_play_sound_at requires at least 9 arguments"},
        {"audio_play_sound_ext", 1, "Error: audio_play_sound_ext -> argument must be a struct"},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        std::vector<RValue> args(static_cast<std::size_t>(c.argc), Real(0));
        const RValue r = Call(c.name, args);
        ASSERT_EQ(g_raised.size(), 1u) << c.name;
        EXPECT_NE(g_raised[0].find(c.message), std::string::npos) << g_raised[0];
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << c.name << ": no result is written";
    }
}

TEST_F(BridgeTest, OptionalPlayArgumentsFollowTheArgumentCount) {
    const std::int32_t s = StartWithSound();
    const RValue undefined = RValue_MakeUndefined();
    struct Case {
        std::vector<RValue> args;
        float gain, pitch;
    } cases[] = {
        {{Real(s), Real(0), Real(0), Real(0.5), undefined, Real(2)}, 0.5f, 2.0f},
        {{Real(s), Real(0), Real(0), Real(0.5), Real(0), Real(2), Real(1), Real(7)}, 1.0f, 1.0f},
        {{Real(s), Real(0), Real(0), Real(-3)}, 0.0f, 1.0f},
    };
    for (Case& c : cases) {
        const RValue r = Call("audio_play_sound", c.args);
        ASSERT_GE(r.real, 400001.0);
        float gain = -1, pitch = -1;
        ASSERT_EQ(ZBAL_AudioGetGain(static_cast<std::int32_t>(r.real), &gain), ZBAL_OK);
        ASSERT_EQ(ZBAL_AudioGetPitch(static_cast<std::int32_t>(r.real), &pitch), ZBAL_OK);
        EXPECT_EQ(gain, c.gain) << c.args.size() << " arguments";
        EXPECT_EQ(pitch, c.pitch) << c.args.size() << " arguments";
    }
    // An emitter's listener mask is the sound's unless an argument names one.
    std::int32_t e = -1;
    ASSERT_EQ(ZBAL_EmitterCreate(&e), ZBAL_OK);
    ASSERT_EQ(ZBAL_EmitterSetListenerMask(e, 6), ZBAL_OK);
    const RValue on = Call("audio_play_sound_on", {Real(e), Real(s), Real(0), Real(0), Real(1), Real(-1), Real(1)});
    std::uint32_t mask = 0;
    ASSERT_EQ(ZBAL_AudioGetListenerMask(static_cast<std::int32_t>(on.real), &mask), ZBAL_OK);
    EXPECT_EQ(mask, 6u);
    const RValue masked =
        Call("audio_play_sound_on", {Real(e), Real(s), Real(0), Real(0), Real(1), Real(-1), Real(1), Real(1)});
    ASSERT_EQ(ZBAL_AudioGetListenerMask(static_cast<std::int32_t>(masked.real), &mask), ZBAL_OK);
    EXPECT_EQ(mask, 1u);
}

TEST_F(BridgeTest, LibraryFailuresBecomeScriptErrorsOrWarnings) {
    const std::int32_t s = StartWithSound();
    // Code 7 while throw on error is on: a script error with the library's text.
    Call("audio_falloff_set_model", {Real(9)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("Value does not map to an audio falloff model"), std::string::npos);
    // Off: a warning instead.
    Call("audio_throw_on_error", {Real(0)});
    g_raised.clear();
    DebugOutput_ClearCapture();
    Call("audio_sound_gain", {Real(9999), Real(1)});
    EXPECT_TRUE(g_raised.empty());
    EXPECT_NE(Output().find("Error: Index did not map to an existing audio asset\n"), std::string::npos) << Output();
    // Code 6 is always a warning; the getter gives its neutral value.
    Call("audio_throw_on_error", {Real(1)});
    DebugOutput_ClearCapture();
    EXPECT_EQ(Call("audio_sound_get_pitch", {Real(499999)}).real, 1.0);
    EXPECT_TRUE(g_raised.empty());
    EXPECT_NE(Output().find("Error: Index did not map to an existing sound instance\n"), std::string::npos);

    // audio_exists looks at the kind of a reference.
    EXPECT_EQ(Call("audio_exists", {RValue_MakeRef(REFTAG_SPRITE, s)}).real, 0.0);
    EXPECT_EQ(Call("audio_exists", {RValue_MakeRef(REFTAG_SOUND, s)}).real, 1.0);
    const RValue asset = Call("audio_sound_get_asset", {Real(499999)});
    EXPECT_EQ(RValue_GetKind(&asset), VALUE_UNDEFINED);
    RValue name = Call("audio_get_name", {Real(s)});
    EXPECT_STREQ(RValue_GetStringText(&name), "snd_dc");
    RValue_Free(&name);
}

// Audio-group files: the count and every entry are checked against the file
// before anything reaches the library.
TEST_F(BridgeTest, GroupFilesAreCheckedBeforeTheirSoundsAreAttached) {
    ASSERT_EQ(ZBAL_GroupCreate("audiogroup_default", "default.dat", nullptr), ZBAL_NULL_ARGUMENT);
    std::int32_t g0 = -1, g1 = -1;
    ASSERT_EQ(ZBAL_GroupCreate("audiogroup_default", "default.dat", &g0), ZBAL_OK);
    ASSERT_EQ(ZBAL_GroupCreate("music", "music.dat", &g1), ZBAL_OK);
    AudioAssetDesc d;
    d.name = "snd_music";
    d.groupId = 1;
    std::int32_t s = -1;
    ASSERT_EQ(ZBAL_AudioCreate(&d, &s), ZBAL_OK);
    Audio_Init();

    const std::vector<std::uint32_t> wav = MakeDcBlock(8000, 480);
    // header(8) "AUDO" size count=1 offset=24 | entry
    auto good = [&] {
        std::vector<std::uint8_t> f(24);
        std::memcpy(f.data(), "FORM\0\0\0\0AUDO", 12);
        const std::uint32_t size = 8 + static_cast<std::uint32_t>(wav.size() * 4);
        std::memcpy(f.data() + 12, &size, 4);
        const std::uint32_t count = 1, offset = 24;
        std::memcpy(f.data() + 16, &count, 4);
        std::memcpy(f.data() + 20, &offset, 4);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(wav.data());
        f.insert(f.end(), bytes, bytes + wav.size() * 4);
        return f;
    };
    auto patch = [](std::vector<std::uint8_t> f, std::size_t at, std::uint32_t v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
    } bad[] = {
        {"too short for its header",
         [&] {
             std::vector<std::uint8_t> f = good();
             f.resize(18);
             return f;
         }()},
        {"another tag", patch(good(), 8, 0x4B4E5548)},
        {"chunk size 0", patch(good(), 12, 0)},
        {"count past the end", patch(good(), 16, 0x40000000)},
        {"offset past the end", patch(good(), 20, 0x7FFFFFF0)},
        {"misaligned offset", patch(good(), 20, 25)},
        {"entry length past the end", patch(good(), 24, 0x10000000)},
    };
    for (Case& c : bad) {
        auto* data = static_cast<std::uint8_t*>(MemoryManager_Alloc(c.file.size(), __FILE__, __LINE__, false));
        std::memcpy(data, c.file.data(), c.file.size());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Audio_LoadGroupImage(g1, "music.dat", data, c.file.size())) << c.what;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("Format error loading music.dat, id=", 0), 0u) << c.what << ": " << printed;
        bool loaded = true;
        ASSERT_EQ(ZBAL_GroupIsLoaded(g1, &loaded), ZBAL_OK);
        EXPECT_FALSE(loaded) << c.what;
    }
    // The first tick reports group 0, loaded with the library.
    int queued = Async_QueueLength();
    Audio_Tick();
    EXPECT_EQ(Async_QueueLength(), queued + 1);
    queued = Async_QueueLength();
    const std::vector<std::uint8_t> file = good();
    auto* data = static_cast<std::uint8_t*>(MemoryManager_Alloc(file.size(), __FILE__, __LINE__, false));
    std::memcpy(data, file.data(), file.size());
    ASSERT_TRUE(Audio_LoadGroupImage(g1, "music.dat", data, file.size()));
    bool loaded = false;
    // The loader thread prepares the sounds; the tick that sees it done posts the event.
    for (int i = 0; i < 2000 && !loaded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Audio_Tick();
        ASSERT_EQ(ZBAL_GroupIsLoaded(g1, &loaded), ZBAL_OK);
    }
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Async_QueueLength(), queued + 1) << "one Save-Load event for the loaded group";
    std::uint32_t id = 0;
    AudioPlayOptions o;
    o.sound = s;
    ASSERT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
    EXPECT_GE(id, 400001u);
}

// The group builtins around a loaded group: its sounds, its gain on the
// mixed output, stopping, and an unload that waits for its sounds to end.
TEST_F(BridgeTest, GroupBuiltinsDriveALoadedGroup) {
    std::int32_t g0 = -1, g1 = -1;
    ASSERT_EQ(ZBAL_GroupCreate("audiogroup_default", "default.dat", &g0), ZBAL_OK);
    ASSERT_EQ(ZBAL_GroupCreate("music", "music.dat", &g1), ZBAL_OK);
    AudioAssetDesc d;
    d.name = "snd_music";
    d.groupId = 1;
    std::int32_t s = -1;
    ASSERT_EQ(ZBAL_AudioCreate(&d, &s), ZBAL_OK);
    Audio_Init();
    MixerContext* c = zbalcGetCurrentContext();
    ASSERT_NE(c, nullptr);
    zbalcCloseDevice(c->device);
    auto* device = new ALCdevice_memory(mixer::kFormatStereoFloat, 48000);
    c->SetDevice(device);
    auto render = [&] {
        const float* out = device->RenderFloat(480);
        double sum = 0;
        for (int i = 0; i < 480; ++i) sum += std::fabs(out[i * 2]);
        return sum / 480;
    };

    EXPECT_EQ(Call("audio_group_load_progress", {Real(1)}).real, 0.0);
    EXPECT_EQ(Call("audio_group_load_progress", {Real(0)}).real, 100.0);
    const std::vector<std::uint32_t> wav = MakeDcBlock(16384, 48000);
    std::vector<std::uint8_t> file(24);
    std::memcpy(file.data(), "FORM\0\0\0\0AUDO", 12);
    const std::uint32_t size = 8 + static_cast<std::uint32_t>(wav.size() * 4), count = 1, offset = 24;
    std::memcpy(file.data() + 12, &size, 4);
    std::memcpy(file.data() + 16, &count, 4);
    std::memcpy(file.data() + 20, &offset, 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wav.data());
    file.insert(file.end(), bytes, bytes + wav.size() * 4);
    auto* data = static_cast<std::uint8_t*>(MemoryManager_Alloc(file.size(), __FILE__, __LINE__, false));
    std::memcpy(data, file.data(), file.size());
    ASSERT_TRUE(Audio_LoadGroupImage(g1, "music.dat", data, file.size()));
    for (int i = 0; i < 2000 && Call("audio_group_is_loaded", {Real(1)}).real != 1.0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Audio_Tick();
    }
    EXPECT_EQ(Call("audio_group_is_loaded", {Real(1)}).real, 1.0);
    EXPECT_EQ(Call("audio_group_load_progress", {Real(1)}).real, 100.0);

    // Loading what is loaded, or group 0, or a group that does not exist.
    DebugOutput_ClearCapture();
    EXPECT_EQ(Call("audio_group_load", {Real(1)}).real, 0.0);
    EXPECT_NE(Output().find("audio_group_load() -> Group 'music' is already loaded\n"), std::string::npos) << Output();
    EXPECT_EQ(Call("audio_group_load", {Real(0)}).real, 0.0);
    EXPECT_EQ(Call("audio_group_load", {Real(9)}).real, 0.0);
    RValue name = Call("audio_group_name", {Real(1)});
    EXPECT_STREQ(name.str ? CountedString_GetText(name.str) : "", "music");
    RValue_Free(&name);
    RValue assets = Call("audio_group_get_assets", {Real(1)});
    ASSERT_EQ(RValue_GetKind(&assets), VALUE_ARRAY);
    ASSERT_EQ(assets.arr->length, 1);
    EXPECT_EQ(RValue_ToInt32(&assets.arr->values[0]), s);
    RValue_Free(&assets);

    // The group's gain multiplies into its sounds.
    const RValue id = Call("audio_play_sound", {Real(s), Real(0), Real(1)});
    ASSERT_GE(id.real, 400001);
    Audio_Tick();
    render();
    const double full = render();
    ASSERT_GT(full, 0.2);
    Call("audio_group_set_gain", {Real(1), Real(0.5)});
    EXPECT_EQ(Call("audio_group_get_gain", {Real(1)}).real, 0.5);
    Audio_Tick();
    render();
    EXPECT_NEAR(render(), full * 0.5, full * 1e-3);

    // Unloading stops the sound; the group is unloaded once it has ended.
    EXPECT_EQ(Call("audio_group_unload", {Real(1)}).real, 1.0);
    EXPECT_EQ(Call("audio_group_is_loaded", {Real(1)}).real, 0.0);
    DebugOutput_ClearCapture();
    EXPECT_EQ(Call("audio_group_load", {Real(1)}).real, 0.0);
    EXPECT_NE(Output().find("Group 'music' is currently unloading"), std::string::npos) << Output();
    for (int i = 0; i < 3; ++i) {
        render();
        Audio_Tick();
    }
    EXPECT_EQ(render(), 0.0);
    std::int32_t state = -1;
    ASSERT_EQ(ZBAL_GroupGetState(g1, &state), ZBAL_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(Call("audio_play_sound", {Real(s), Real(0), Real(0)}).real, -1.0) << "its sounds are refused again";
    // Group 0 cannot be unloaded: the library's refusal is a script error.
    g_raised.clear();
    EXPECT_EQ(Call("audio_group_unload", {Real(0)}).real, 0.0);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Failed to unload audio group\n");
}

// A streamed sound's file is looked for through the read mapping, and the
// path that was found is the one the library opens.
TEST_F(BridgeTest, StreamedSoundsPlayFromTheFileThatWasFound) {
    const std::string folder = ::testing::TempDir() + "vorrel_stream_test";
    std::filesystem::create_directories(folder);
    const std::string present = folder + "/present.ogg", missing = folder + "/missing.ogg";
    if (!std::filesystem::exists(VORREL_TEST_OGG)) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    std::filesystem::copy_file(VORREL_TEST_OGG, present, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(missing);
    File_AddAllowedPath(AllowedList::Read, folder.c_str(), true);
    std::int32_t ids[2] = {-1, -1};
    const char* paths[2] = {present.c_str(), missing.c_str()};
    for (int i = 0; i < 2; ++i) {
        AudioAssetDesc d;
        d.name = i == 0 ? "snd_present" : "snd_missing";
        d.kind = kZbalKindStreamedOgg;
        d.filePath = paths[i];
        ASSERT_EQ(ZBAL_AudioCreate(&d, &ids[i]), ZBAL_OK);
    }
    Audio_Init();
    AudioPlayOptions o;
    o.sound = ids[0];
    const std::int32_t instance = Audio_SoundPlay(o);
    EXPECT_GE(instance, 400001);
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(ids[0], &duration), ZBAL_OK);
    EXPECT_NEAR(duration, 0.25f, 0.01f) << "read from the found file's header";
    g_raised.clear();
    o.sound = ids[1];
    EXPECT_EQ(Audio_SoundPlay(o), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("Failed to find streamed sound with path '" + missing + "'"), std::string::npos)
        << g_raised[0];
    FileArea_Reset();
}

// A line logged on a library thread never reaches the warning output from
// there: the next tick prints it on the main thread.
TEST_F(BridgeTest, LinesLoggedOffTheMainThreadWaitForTheTick) {
    StartWithSound();
    DebugOutput_ClearCapture();
    std::thread([] { ZBAL_Log(3, "%s", "Warning: from the mixer thread\n"); }).join();
    EXPECT_EQ(Output().find("from the mixer thread"), std::string::npos);
    Audio_Tick();
    EXPECT_NE(Output().find("Warning: from the mixer thread\n"), std::string::npos) << Output();
}

}  // namespace

// A byte buffer that sounds read in place stays held: it cannot be deleted
// or resized until the last sound lets go, and a queue event gives back
// only the buffer it took (not a later one in the same slot).
TEST_F(BridgeTest, BuffersReadInPlaceAreHeldUntilTheirSoundsLetGo) {
    auto AsInt = [](RValue v) { return RValue_ToInt32(&v); };
    StartWithSound();
    Buffer_RegisterBuiltins();
    const std::int32_t b = Buffer_Create(9600, BUFFER_FIXED, 1);
    ASSERT_GE(b, 0);
    CBuffer* buffer = Buffer_Get(b);
    buffer->m_usedSize = 9600;
    const RValue grow = RValue_MakeReal(Buffer_Create(64, BUFFER_GROW, 1));
    Buffer_Get(static_cast<std::int32_t>(grow.real))->m_usedSize = 64;
    // A grow buffer is refused before the wrong format is looked at.
    g_raised.clear();
    Call("audio_create_buffer_sound", {grow, Real(9), Real(48000), Real(0), Real(8), Real(0)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");

    const RValue s1 = Call("audio_create_buffer_sound", {Real(b), Real(4), Real(48000), Real(0), Real(9600), Real(0)});
    const RValue s2 = Call("audio_create_buffer_sound", {Real(b), Real(1), Real(22050), Real(0), Real(4800), Real(1)});
    EXPECT_EQ(RValue_ToInt32(&s1), kZbalBufferSoundBase);
    EXPECT_EQ(RValue_ToInt32(&s2), kZbalBufferSoundBase + 1);
    EXPECT_EQ(buffer->m_refCount, 2);
    g_raised.clear();
    Call("buffer_resize", {Buffer_MakeRef(b), Real(100)});
    Call("buffer_delete", {Buffer_MakeRef(b)});
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "Cannot resize buffer, it's in use by 2 others");
    EXPECT_EQ(Buffer_Get(b), buffer);
    EXPECT_EQ(buffer->m_size, 9600u);
    EXPECT_EQ(Call("audio_free_buffer_sound", {Real(RValue_ToInt32(&s1))}).real, 1.0);
    EXPECT_EQ(Call("audio_free_buffer_sound", {Real(RValue_ToInt32(&s2))}).real, 1.0);
    EXPECT_EQ(buffer->m_refCount, 0);
    g_raised.clear();
    EXPECT_EQ(Call("audio_free_buffer_sound", {Real(RValue_ToInt32(&s2))}).real, 0.0);
    EXPECT_EQ(buffer->m_refCount, 0);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Index did not map to an existing buffer sound\n");

    // Two chunks on a queue that never plays: freeing it posts both events
    // in the call and gives the buffer back.
    const RValue q = Call("audio_create_play_queue", {Real(4), Real(48000), Real(0)});
    ASSERT_EQ(RValue_ToInt32(&q), kZbalQueueBase);
    EXPECT_GE(AsInt(Call("audio_queue_sound", {q, Real(b), Real(0), Real(4800)})), 400001);
    EXPECT_GE(AsInt(Call("audio_queue_sound", {q, Real(b), Real(4800), Real(4800)})), 400001);
    EXPECT_EQ(buffer->m_refCount, 2);
    const int queued = Async_QueueLength();
    EXPECT_EQ(Call("audio_free_play_queue", {q}).real, 1.0);
    EXPECT_EQ(Async_QueueLength(), queued + 2) << "two kind-74 events within the call";
    EXPECT_EQ(buffer->m_refCount, 0);

    // The slot freed behind the queue's back and filled again: the event
    // leaves the new buffer's count alone.
    const RValue q2 = Call("audio_create_play_queue", {Real(1), Real(8000), Real(0)});
    EXPECT_GE(AsInt(Call("audio_queue_sound", {q2, Real(b), Real(0), Real(100)})), 400001);
    Buffer_FreeSlot(b);
    const std::int32_t again = Buffer_Create(100, BUFFER_FIXED, 1);
    ASSERT_EQ(again, b);
    EXPECT_EQ(Call("audio_free_play_queue", {q2}).real, 1.0);
    EXPECT_EQ(Buffer_Get(again)->m_refCount, 0);
    Buffer_FreeTable();
}

// A group file that was read but is malformed: the load was asked for, so
// audio_group_load gives true; the format error is printed, the group stays
// unloaded and no loaded event follows.
TEST_F(BridgeTest, MalformedGroupFileStillCountsAsRead) {
    std::int32_t g = -1;
    ASSERT_EQ(ZBAL_GroupCreate("audiogroup_default", "", &g), ZBAL_OK);
    const std::string file = "vorrel_bridge_malformed.dat";
    ASSERT_EQ(ZBAL_GroupCreate("music", file.c_str(), &g), ZBAL_OK);
    AudioAssetDesc d;
    d.name = "snd_music";
    d.groupId = 1;
    std::int32_t s = -1;
    ASSERT_EQ(ZBAL_AudioCreate(&d, &s), ZBAL_OK);
    Audio_Init();
    std::string path;
    File_MapToBundleArea(&path, file.c_str());
    ASSERT_FALSE(path.empty());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "FORM\0\0\0\0JUNKJUNKJUNKJUNK";
    }
    Audio_Tick();  // group 0's loaded event
    const int queued = Async_QueueLength();
    DebugOutput_ClearCapture();
    EXPECT_EQ(Call("audio_group_load", {Real(1)}).real, 1.0);
    for (int i = 0; i < 5; ++i) Audio_Tick();
    EXPECT_EQ(Async_QueueLength(), queued) << "no loaded event";
    std::int32_t state = -1;
    ASSERT_EQ(ZBAL_GroupGetState(1, &state), ZBAL_OK);
    EXPECT_EQ(state, 0);
    std::remove(path.c_str());
    // A file that is not there gives false.
    EXPECT_EQ(Call("audio_group_load", {Real(1)}).real, 0.0);
}
