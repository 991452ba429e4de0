// Games for the programs' audio runs (the test host's program and
// Vorrel.exe). The frames are not paced alike in both, so the games go by
// current_time.
//
// QueueThenSoundGame: a play queue plays a 0.1 s chunk; 400 ms later the
// game frees the queue and plays its 1 s tone (the voice the queue had is
// free again), and ends 300 ms after that. Every "Audio Playback Ended"
// event prints "ended <sound> <asset>": there must be none.
//
// StreamedWavGame: a streamed sound (kind 100) and a stream made by
// audio_create_stream, both WAV files beside the game, play; the game prints
// the stream's length, then after 300 ms both track positions, and ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace audiogame {

// A mono 16-bit 48 kHz WAV file of a constant level.
inline std::vector<uint8_t> ToneWav(double seconds) {
    const uint32_t frames = uint32_t(48000 * seconds), bytes = frames * 2;
    std::vector<uint8_t> w;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    put(36 + bytes, 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(48000, 4), put(96000, 4), put(2, 2), put(16, 2);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put(bytes, 4);
    for (uint32_t i = 0; i < frames; ++i) put(8000, 2);
    return w;
}

namespace detail {
inline std::string Int(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }
inline std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
inline std::string Global(const std::string& name) { return "push.v global.$" + name + "$\n"; }
inline std::string Invoke(const std::string& name, const std::vector<std::string>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += *it;
    return text + "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
inline std::string Drop(const std::string& name, const std::vector<std::string>& args) {
    return Invoke(name, args) + "popz.v\n";
}
inline std::string Keep(const std::string& global, const std::string& name, const std::vector<std::string>& args) {
    return Invoke(name, args) + "pop.v.v global.$" + global + "$\n";
}
inline std::string Print(const std::string& name, const std::vector<std::string>& args) {
    return Invoke(name, args) + "call.i show_debug_message(1)\npopz.v\n";
}
inline std::string StartClock() { return "push.v builtin.$current_time$\npop.v.v global.$t0$\n"; }
// Runs `body` once phase == n and more than ms milliseconds have passed
// since the clock was started; the body ends by starting the next phase.
inline std::string After(int n, int ms, const std::string& body) {
    const std::string skip = "skip" + std::to_string(n);
    return "push.v global.$phase$\npush.i " + std::to_string(n) + "\nset.i.v eq\nbf " + skip + "\n" +
           "push.v builtin.$current_time$\npush.v global.$t0$\nsub.v.v\npush.i " + std::to_string(ms) +
           "\nset.i.v gt\nbf " + skip + "\n" + body + Int(n + 1) + "pop.v.v global.$phase$\n" + StartClock() + skip +
           ":\n";
}
inline std::string Field(const char* key) {
    return std::string("push.s \"") + key + "\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n";
}
inline std::string Game(const std::string& sound, const std::string& create, const std::string& step) {
    return "[game]\nname = audioevents\ngame_speed = 60\n\n" + sound + "\n[code c_create]\n" + Int(0) +
           "pop.v.v global.$phase$\n" + StartClock() + create + "\n[code c_step]\n" + step + "\n[code c_ended]\n" +
           Field("asset_id") + Field("sound_id") + Str("ended {0} {1}") +
           "call.i show_debug_message(3)\npopz.v\n\n"
           "[object obj_ctl]\nevent create = c_create\nevent step 0 = c_step\nevent other 80 = c_ended\n\n"
           "[room rm_main]\ninstance obj_ctl 0 0\n";
}
}  // namespace detail

inline std::string QueueThenSoundGame(const std::string& wavPath) {
    using namespace detail;
    const std::string create = Keep("q", "audio_create_play_queue", {Int(4), Int(48000), Int(0)}) +
                               Keep("b", "buffer_create", {Int(9600), Int(0), Int(1)}) +
                               Drop("buffer_fill", {Global("b"), Int(0), Int(4), Int(8000), Int(9600)}) +
                               Drop("audio_queue_sound", {Global("q"), Global("b"), Int(0), Int(9600)}) +
                               Drop("audio_play_sound", {Global("q"), Int(0), Int(0)});
    const std::string step =
        After(0, 400,
              Drop("audio_free_play_queue", {Global("q")}) + Keep("snd", "audio_play_sound", {Int(0), Int(0), Int(0)}) +
                  Print("string", {Str("playing")})) +
        After(1, 300, Print("string", {Str("done")}) + Drop("game_end", {}));
    return Game("[sound snd_tone]\nfile = " + wavPath + "\n", create, step);
}

inline std::string StreamedWavGame(const std::string& wavPath, const std::string& streamFile) {
    using namespace detail;
    const std::string create = Keep("st", "audio_create_stream", {Str(streamFile)}) +
                               Print("audio_sound_length", {Global("st")}) +
                               Keep("a", "audio_play_sound", {Global("st"), Int(0), Int(0)}) +
                               Keep("m", "audio_play_sound", {Int(0), Int(0), Int(0)});
    const std::string step =
        After(0, 300,
              Invoke("audio_sound_get_track_position", {Global("m")}) +
                  Invoke("audio_sound_get_track_position", {Global("a")}) + Str("positions {0} {1}") +
                  "call.i show_debug_message(3)\npopz.v\n" + Drop("game_end", {}));
    return Game("[sound snd_music]\nkind = 100\nfile = " + wavPath + "\n", create, step);
}

// StreamedWavGame's two track positions from a program's output; false when
// the line is missing.
inline bool ReadPositions(const std::string& out, double* music, double* stream) {
    const size_t at = out.find("positions ");
    return at != std::string::npos && std::sscanf(out.c_str() + at, "positions %lf %lf", music, stream) == 2;
}

}  // namespace audiogame
