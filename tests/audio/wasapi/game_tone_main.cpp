// A game built by the builder whose object plays a 2 s, 1 kHz sound
// (amplitude 0.5) through audio_play_sound on its Create event; the game
// runs its frames for 2.4 s and ends. Same arguments and checks as the
// plain tone program:
//   --expect-endpoint   the library must play through the WASAPI device
//   --expect-null       it must have fallen back to the null device
// A second argument --bus sets the main bus's gain to 0.5 through
// audio_bus_main before the sound starts (6.02 dB quieter); --gain-effect
// puts a Gain effect (0.5) into the main bus's first slot; --lowpass-4k
// plays a 4 kHz tone through a 500 Hz low-pass there; --delay-echo plays a
// 50 ms burst through a delay (0.2 s, mix 0.35) there; --stream plays a
// 2 s Ogg Vorbis tone streamed from beside the game (kind 100); --loop plays
// a 0.5 s streamed one looped and stops it after 2 s.

#include "TestGames.h"
#include "app/GameHost.h"
#include "audio/lib/Zbal.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "io/FileArea.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<std::uint8_t> ToneWav(double hz, double seconds) {
    const int rate = 48000, frames = static_cast<int>(rate * seconds);
    std::vector<std::uint8_t> w;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v));
        w.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    put32(36 + frames * 2);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put32(frames * 2);
    for (int i = 0; i < frames; ++i)
        put16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2.0 * 3.14159265358979323846 * hz * i / rate)))));
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    const char* expect = argc > 1 ? argv[1] : "";
    const bool wantEndpoint = std::strcmp(expect, "--expect-endpoint") == 0;
    const bool wantNull = std::strcmp(expect, "--expect-null") == 0;
    const bool throughBus = argc > 2 && std::strcmp(argv[2], "--bus") == 0;
    const bool streamed = argc > 2 && std::strcmp(argv[2], "--stream") == 0;
    const bool looped = argc > 2 && std::strcmp(argv[2], "--loop") == 0;
    const bool gainEffect = argc > 2 && std::strcmp(argv[2], "--gain-effect") == 0;
    const bool lowPass = argc > 2 && std::strcmp(argv[2], "--lowpass-4k") == 0;
    const bool echo = argc > 2 && std::strcmp(argv[2], "--delay-echo") == 0;

    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::vector<std::uint8_t> wav = ToneWav(lowPass ? 4000.0 : 1000.0, echo ? 0.05 : 2.0);
    const std::string wavPath = folder + "/vorrel_game_tone.wav";
    WriteFile(wavPath, wav.data(), wav.size());
#ifdef VORREL_TEST_SOUNDS
    // The sounds were made on the build machine; Wine sees its root as Z:.
    const std::string sounds = std::string("Z:") + VORREL_TEST_SOUNDS;
#else
    const std::string sounds;
#endif
    std::string soundFile = wavPath, soundKind;
    if (streamed || looped) {
        soundFile = folder + (looped ? "/vorrel_loop_tone.ogg" : "/vorrel_stream_tone.ogg");
        std::error_code ec;
        std::filesystem::copy_file(sounds + (looped ? "/tone_half.ogg" : "/tone2s.ogg"), soundFile,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::printf("FAILED: no streamed test sound (%s)\n", ec.message().c_str());
            return 1;
        }
        soundKind = "kind = 100\n";
    }
    std::string text = R"(
[game]
name = gametone
game_speed = 60

[sound snd_tone]
)" + soundKind +
                       "file = " + soundFile + R"(

[code ctl_create]
)" + std::string(throughBus ? "push.d 0.5\nconv.d.v\npush.v builtin.$audio_bus_main$\npop.v.v value.$gain$\n" : "") +
                       // audio_bus_main.effects[0] = audio_effect_create(AudioEffectType.Gain): gain 0.5
                       std::string(gainEffect ? "push.i.e 2\nconv.i.v\ncall.i audio_effect_create(1)\n"
                                                "push.v builtin.$audio_bus_main$\npush.i 0\n"
                                                "pop.v.v value.$effects$ indexed\n"
                                              : "") +
                       // audio_bus_main.effects[0] = audio_effect_create(AudioEffectType.Delay): 0.2 s, mix 0.35
                       std::string(echo ? "push.i.e 1\nconv.i.v\ncall.i audio_effect_create(1)\n"
                                          "push.v builtin.$audio_bus_main$\npush.i 0\n"
                                          "pop.v.v value.$effects$ indexed\n"
                                        : "") +
                       // audio_bus_main.effects[0] = audio_effect_create(AudioEffectType.LPF2): 500 Hz, q 1.5
                       std::string(lowPass ? "push.i.e 4\nconv.i.v\ncall.i audio_effect_create(1)\n"
                                             "push.v builtin.$audio_bus_main$\npush.i 0\n"
                                             "pop.v.v value.$effects$ indexed\n"
                                           : "") +
                       R"(push.i.e )" + std::string(looped ? "1" : "0") + R"(
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
popz.v

[object obj_ctl]
event create = ctl_create

[room rm_main]
instance obj_ctl 0 0
)";
    std::string gamePath = folder + "/vorrel_game_tone.win";
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> besideGame;
    try {
        vorrel::builder::GameImage image = vtest::BuildGame(text, "game_tone.txt");
        WriteFile(gamePath, image.bytes.data(), image.bytes.size());
        besideGame = image.groupFiles;
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }

    Host_RegisterBuiltins();
    std::string error;
    if (!Host_LoadGame(gamePath, &error)) {
        std::printf("FAILED: %s\n", error.c_str());
        return 1;
    }
    // Streamed sounds' files go where the game reads files from, as the
    // builder's tool puts them beside the game.
    for (const auto& [name, bytes] : besideGame) {
        std::string path;
        File_MapToBundleArea(&path, name.c_str());
        WriteFile(path, bytes.data(), bytes.size());
    }
    MixerContext* context = zbalcGetCurrentContext();
    const char* kind = context && context->device ? context->device->KindName() : "none";
    std::printf("device %s\n", kind);
    const bool isWasapi = std::strcmp(kind, "wasapi") == 0;
    const bool isNull = std::strcmp(kind, "null") == 0;
    g_MainLoopSettings.sleepPacingAllowed = false;
    bool started = Host_StartGame();
    bool heard = false;
    const auto start = std::chrono::steady_clock::now();
    auto firstHeard = start;
    while (started && g_Game.running && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2600)) {
        MainLoop_Tick();
        std::uint8_t playing = 0;
        if (ZBAL_AudioIsPlaying(0, &playing) == ZBAL_OK && playing && !heard) {
            heard = true;
            firstHeard = std::chrono::steady_clock::now();
        }
        // The looped sound is stopped after four passes of its 0.5 s.
        if (looped && heard && playing &&
            std::chrono::steady_clock::now() - firstHeard >= std::chrono::milliseconds(2000))
            ZBAL_AudioStop(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(looped ? 2 : 16));
    }
    std::uint8_t stillPlaying = 0;
    ZBAL_AudioIsPlaying(0, &stillPlaying);
    Host_EndGame();

    bool ok = started && heard && !stillPlaying;
    if (wantEndpoint && !isWasapi) ok = false;
    if (wantNull && !isNull) ok = false;
    std::printf("sound %s, %s\n", heard ? "played" : "never played", stillPlaying ? "still playing" : "finished");
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
