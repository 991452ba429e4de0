// Breakpoints and steps in a running headless game: the editor sets a
// breakpoint on an instruction of an object's step event, the game stops
// there, resumes (and stops again the next frame), steps, and runs on once
// the breakpoint is removed, its output as if it had never stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "../DebugTestClient.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/Frame.h"
#include "runtime/MainLoop.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"

using namespace dbgtest;

namespace {
// The step event prints "a" then "b"; "b" starts at byte 24 of the code.
constexpr const char* kGame = R"(
[game]
name = breaks
format_version = 17
game_speed = 60
debugger_disabled = false
debugger_port = 47331

[code c_step]
push.s "a"
conv.s.v
call.i show_debug_message(1)
popz.v
push.s "b"
conv.s.v
call.i show_debug_message(1)
popz.v

[code c_loop]
push.i.e 0
pop.v.i self.$i$
top: push.v self.$i$
push.i.e 3
set.i.v lt
bf end
push.s "loop"
conv.s.v
call.i show_debug_message(1)
popz.v
push.v self.$i$
push.i.e 1
add.i.v
pop.v.v self.$i$
b top
end: push.i.e 0
popz.i

[object o_ticker]
event step 0 = c_step
event create = c_loop

[room rm_main]
layer Instances type=instances depth=0
instance o_ticker 0 0 layer=Instances
)";

std::atomic<int64_t> g_updates{0};
void CountUpdate(FramePhase phase) {
    if (phase == FramePhase::BeginStep) ++g_updates;
}

// What the interpreter reported to the debugger at each stop.
struct Stop {
    uint64_t address;
    bool step;
};
std::atomic<int32_t> g_stops{0};
Stop g_stopLog[64];
void (*g_realBreak)(VMExecContext*, uint64_t, bool) = nullptr;
void RecordBreak(VMExecContext* ctx, uint64_t address, bool stepStop) {
    const int32_t n = g_stops.load();
    if (n < 64) g_stopLog[n] = Stop{address, stepStop};
    ++g_stops;
    g_realBreak(ctx, address, stepStop);
}

// The game's output that paused-state replies took from the capture.
std::string g_outputTaken;

bool Paused(Client& c, bool& paused) {
    Reply r;
    if (!c.Send(Request(DebugCmd_State, Args().U32(0).bytes)) || !c.ReadReply(r)) return false;
    paused = r.U32(4) == 1;
    // Stopped in the step event (self and other the instance, flags 0):
    // kind, paused, memory (12), code address (8), pc, self, other, locals
    // 0, self record 0, no call stack, globals 0, then the output text.
    if (paused && r.U32(20) != 0xFFFFFFFFu) {
        const size_t at = 4 + 4 + 12 + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 4;
        const uint32_t n = r.U32(at);
        if (n > 0 && at + 4 + n <= r.body.size())
            g_outputTaken.append(reinterpret_cast<const char*>(r.body.data() + at + 4), n - 1);
    }
    return true;
}

uint64_t CodeAddress(const char* name, int32_t offset) {
    for (const CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next) {
        if (b->m_name && std::strcmp(b->m_name, name) == 0 && b->m_body && b->m_body->bytecode)
            return reinterpret_cast<uintptr_t>(b->m_body->bytecode) + uint64_t(offset);
    }
    return 0;
}

std::vector<uint8_t> Breakpoint(uint64_t address, bool set) {
    return Request(DebugCmd_Breakpoints, Args().U32(1).U64(address).U32(set ? 1 : 0).U32(0).bytes);
}

// The lines the game printed (its own lines only).
std::string GameLines(const std::string& captured) {
    std::istringstream in(captured);
    std::string line, out;
    while (std::getline(in, line))
        if (line == "a" || line == "b" || line == "loop") out += line + "\n";
    return out;
}
}  // namespace

TEST(DebugBreakpointGame, StopsResumesStepsAndRunsOnWhenCleared) {
    const std::string token = "0c6f1b2e9d8a47c5b3e2f1a0d9c8b7a6";
    const std::string path = ::testing::TempDir() + "/vorrel_debug_breaks.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kGame).bytes));
    CommandLine_Reset();
    CommandLine_Parse(("vorrel -headless -debugtoken " + token).c_str());
    Host_ApplyCommandLine();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    DebugOutput_ClearCapture();

    std::atomic<int64_t> frames{-1};
    std::atomic<bool> done{false};
    std::string failure;
    uint64_t bAddress = 0, loopAddress = 0;
    int64_t framesAfterClear = 0;
    bool heldAtStop = false, pausedAtStop = false, armedAfterClear = true;
    std::thread editor([&] {
        auto fail = [&](const char* why) {
            failure = why;
            done = true;
        };
        if (!Wait([] { return g_DebugLink.serverPort > 0; })) return fail("no server");
        Client c;
        if (!c.Attach(g_DebugLink.serverPort, token)) return fail("attach");
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([&] { return frames >= 3; })) return fail("no frames");
        bAddress = CodeAddress("c_step", 24);
        if (!bAddress) return fail("no c_step");
        // 1: the breakpoint stops the step event before "b".
        c.Send(Breakpoint(bAddress, true));
        if (!Wait([] { return g_stops >= 1; })) return fail("the breakpoint did not stop the game");
        if (!Paused(c, pausedAtStop)) return fail("no state");
        heldAtStop = g_DebugLink.held;
        // 2: resumed, it stops there again in the next frame.
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([] { return g_stops >= 2; })) return fail("the breakpoint did not stop again");
        // 3: step into: the next instruction; step over: the one after it.
        c.Send(Request(DebugCmd_Step, Args().U32(0).bytes));
        if (!Wait([] { return g_stops >= 3; })) return fail("step into did not stop");
        c.Send(Request(DebugCmd_Step, Args().U32(1).bytes));
        if (!Wait([] { return g_stops >= 4; })) return fail("step over did not stop");
        // 4: cleared, the game runs on without stopping.
        c.Send(Breakpoint(bAddress, false));
        c.Send(Request(DebugCmd_Resume));
        const int64_t at = frames.load();
        if (!Wait([&] { return frames >= at + 5; })) return fail("no frames after the clear");
        framesAfterClear = frames.load() - at;
        armedAfterClear = VM_BreakpointIsArmed(bAddress);
        done = true;
    });

    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    g_realBreak = g_VMDebuggerHooks.debugBreak;
    g_VMDebuggerHooks.debugBreak = RecordBreak;
    g_FrameHooks.phaseBegin = CountUpdate;
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && Timing_GetTime() - start < 30000000) {
        MainLoop_Tick();
        frames = g_updates.load();
        Platform_Sleep(1);
    }
    editor.join();
    loopAddress = CodeAddress("c_loop", 0);
    const std::string lines = GameLines(g_outputTaken + DebugOutput_CapturedText());
    Host_EndGame();
    CommandLine_Reset();
    g_FrameHooks.phaseBegin = nullptr;

    ASSERT_EQ(failure, "");
    EXPECT_TRUE(heldAtStop);
    EXPECT_TRUE(pausedAtStop);
    ASSERT_GE(g_stops.load(), 4);
    EXPECT_EQ(g_stops.load(), 4) << "no stop once the breakpoint is gone";
    EXPECT_EQ(g_stopLog[0].address, bAddress);
    EXPECT_FALSE(g_stopLog[0].step);
    EXPECT_EQ(g_stopLog[1].address, bAddress) << "armed again after the resumed instruction ran";
    EXPECT_EQ(g_stopLog[2].address, bAddress + 8) << "step into stops at conv";
    EXPECT_TRUE(g_stopLog[2].step);
    EXPECT_EQ(g_stopLog[3].address, bAddress + 12) << "step over stops at the call";
    EXPECT_TRUE(g_stopLog[3].step);
    EXPECT_GE(framesAfterClear, 5);
    EXPECT_FALSE(armedAfterClear);
    // Every frame printed "a" then "b": the instruction under the
    // breakpoint ran once on each resume, and nothing ran twice.
    ASSERT_FALSE(lines.empty());
    std::string expected = "loop\nloop\nloop\n";
    while (expected.size() < lines.size()) expected += "a\nb\n";
    EXPECT_EQ(lines, expected);
    (void)loopAddress;
}
