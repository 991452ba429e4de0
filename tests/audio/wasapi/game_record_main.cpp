// A game built by the builder records from a capture endpoint through the
// recording builtins; each recording event's buffer is handed to the
// program (t_take_recording), which checks what arrived.
//   --expect-none          no capture endpoint: the game counts 0 recorders
//                          and audio_start_recording(0) gives -1
//   --expect-tone NAME     record the endpoint whose name contains NAME for
//                          2 s: 1 kHz within 2 %, the level given as the
//                          next argument (dBFS RMS) within 1 dB

#include "TestGames.h"
#include "app/GameHost.h"
#include "audio/lib/Zbal.h"
#include "core/RValue.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Main puts the chosen endpoint index into a game script, builds the game into a temporary image,
// then loads and ticks it for a limited time. The create event passes the start result to
// T_Result, and each recording event passes its buffer to T_TakeRecording. Both leave what they
// get in these globals, which main judges after the game has ended.
std::vector<std::int16_t> g_samples;
int g_events = 0;
// Neither mode accepts -2: one wants exactly -1, the other 0 or more. A create event that never
// ran therefore fails both.
double g_result = -2;

// Appends the buffer's samples, so blocks join up in the order their events arrive. An id that
// gives no buffer returns before the count, so g_events holds only events whose data was taken.
// Halving the byte count drops an odd last byte.
void T_TakeRecording(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    CBuffer* b = Buffer_Get(ZBGetInt32(args, 0));
    if (!b) return;
    ++g_events;
    const std::size_t n = b->m_usedSize / 2;
    const auto* s = reinterpret_cast<const std::int16_t*>(b->m_data);
    g_samples.insert(g_samples.end(), s, s + n);
}

void T_Result(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    g_result = ZBGetReal(args, 0);
}

// The index is spliced in as the number the create code pushes for audio_start_recording. The
// recording code looks up "buffer_id" in the async_load map and hands over the value it finds.
std::string GameText(int index) {
    const std::string i = std::to_string(index);
    return R"(
[game]
name = gamerecord
game_speed = 60

[code ctl_create]
push.i.e 0
conv.i.v
call.i audio_throw_on_error(1)
popz.v
call.i audio_get_recorder_count(0)
call.i show_debug_message(1)
popz.v
push.i.e )" +
           i + R"(
conv.i.v
call.i audio_start_recording(1)
pop.v.v global.$h$
push.v global.$h$
call.i t_result(1)
popz.v

[code ctl_rec]
push.s "buffer_id"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i t_take_recording(1)
popz.v

[object obj_ctl]
event create = ctl_create
event other 73 = ctl_rec

[room rm_main]
instance obj_ctl 0 0
)";
}

}  // namespace

int main(int argc, char** argv) {
    const bool wantNone = argc > 1 && std::strcmp(argv[1], "--expect-none") == 0;
    // Needs all three arguments, since argv[2] and argv[3] are read later without another check.
    const bool wantTone = argc > 3 && std::strcmp(argv[1], "--expect-tone") == 0;
    if (!wantNone && !wantTone) {
        std::printf("usage: --expect-none | --expect-tone NAME LEVEL\n");
        return 2;
    }
    // The endpoint to record, found by name before the game is made.
    int index = 0;
    std::int32_t count = 0;
    ZBAL_InputGetCount(&count);
    std::printf("capture endpoints: %d\n", count);
    if (wantTone) {
        index = -1;
        for (std::int32_t i = 0; i < count; ++i) {
            AudioInputInfo info{nullptr};
            if (ZBAL_InputGetInfo(i, &info) != ZBAL_OK || !info.name) continue;
            std::printf("  %d: %s\n", i, info.name);
            // The first match wins; the loop goes on only to print the remaining endpoints.
            if (index < 0 && std::strstr(info.name, argv[2])) index = i;
        }
        if (index < 0) {
            std::printf("FAILED: no capture endpoint named like %s\n", argv[2]);
            return 1;
        }
    }
    const std::string gamePath = std::filesystem::temp_directory_path().string() + "/vorrel_game_record.win";
    try {
        vorrel::builder::GameImage image = vtest::BuildGame(GameText(index), "game_record.txt");
        // The stream lives inside the try block, so it is flushed and closed before Host_LoadGame
        // opens the same path.
        std::ofstream out(gamePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
    Host_RegisterBuiltins();
    Function_Add("t_take_recording", T_TakeRecording, 1);
    Function_Add("t_result", T_Result, 1);
    std::string error;
    if (!Host_LoadGame(gamePath, &error)) {
        std::printf("FAILED: %s\n", error.c_str());
        return 1;
    }
    // The loop below does its own pacing with a 16 ms sleep, close to the game's 60 steps a
    // second.
    g_MainLoopSettings.sleepPacingAllowed = false;
    const bool started = Host_StartGame();
    const auto start = std::chrono::steady_clock::now();
    // At 16 ms or more a pass, 2400 ms allows about 150 ticks; a game that stops by itself ends
    // the loop sooner.
    while (started && g_Game.running && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2400)) {
        MainLoop_Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Host_EndGame();
    std::printf("start result %g, %d recording events, %zu samples\n", g_result, g_events, g_samples.size());
    if (wantNone) {
        const bool ok = started && count == 0 && g_result == -1 && g_events == 0;
        std::printf("%s\n", ok ? "ok" : "FAILED");
        return ok ? 0 : 1;
    }
    // The tone: the loud part of what arrived.
    std::size_t a = 0, b = g_samples.size();
    while (a < b && std::abs(g_samples[a]) < 1600) ++a;
    while (b > a && std::abs(g_samples[b - 1]) < 1600) --b;
    // Leave out the edges, where the tone may start or end.
    const std::size_t margin = 800;
    // At 16000 samples a second this drops 50 ms from each end and still leaves over half a
    // second. It also keeps a below b after trimming, so the divisions below never see an empty
    // range.
    bool ok = started && g_result >= 0 && b > a + 2 * margin + 8000;
    if (ok) {
        a += margin;
        b -= margin;
        double sum = 0;
        int crossings = 0;
        for (std::size_t i = a; i < b; ++i) {
            const double v = g_samples[i] / 32768.0;
            sum += v * v;
            // Counts rising crossings only, one per cycle. Zero belongs to the positive side, so a
            // sample of exactly 0 cannot count twice.
            if (i > a && g_samples[i - 1] < 0 && g_samples[i] >= 0) ++crossings;
        }
        const double seconds = static_cast<double>(b - a) / 16000.0;
        // The mean square goes in without a root, hence 10 rather than 20: a full-scale sine has a
        // mean of 0.5, about -3 dBFS.
        const double db = 10 * std::log10(sum / static_cast<double>(b - a));
        const double hz = crossings / seconds;
        std::printf("recorded %.3f s of tone: %.1f Hz, %.2f dBFS\n", seconds, hz, db);
        // 20 Hz is the 2 % limit. Over half a second, one crossing more or less shifts the result
        // by at most 2 Hz, well inside it.
        ok = std::fabs(hz - 1000) <= 20 && std::fabs(db - std::atof(argv[3])) <= 1.0;
    }
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
