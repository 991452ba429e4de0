// Game start, restart and end around the rooms: the neighbours of a room in
// the room order, Clean Up at game end, the steps handed to other
// subsystems, the messages for the editor's debugger, argument_relative
// around events, and the Game builtins that sleep, set the scheduler
// resolution or change the game.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeTestSupport.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#ifndef _WIN32
#include "platform/host/HostTiming.h"
#endif
#include "runtime/DebuggerHooks.h"
#include "runtime/Events.h"
#include "runtime/ExtensionHooks.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/PlatformHooks.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "runtime/TimeSource.h"
#include "runtime/UIHooks.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace {

using namespace rttest;

// What the hooks below saw, in order.
std::vector<std::string> g_calls;

void TG_Relative(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_log.push_back(g_ArgumentRelative ? "relative" : "absolute");
    g_ArgumentRelative = true;
}

void RegisterFlowBuiltins() {
    if (Function_IsRegistered("tg_relative")) return;
    Function_Add("tg_relative", TG_Relative, 0);
}

class GameFlowTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        RegisterFlowBuiltins();
        g_calls.clear();
    }
    void TearDown() override {
        GameTest::TearDown();
        g_CommandLine.wallpaper = false;
        SubsystemHooks_Reset();
        Scheduler_SetResolution(0);
    }
};

// Calls a registered builtin the way the interpreter does.
RValue CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result = RValue_MakeUndefined();
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    if (!entry) return result;
    CurrentBuiltinScope running(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    return result;
}

RValue Text(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, text);
    return v;
}

TEST_F(GameFlowTest, RoomNeighboursWalkTheRoomOrderAlsoForARoomOutsideIt) {
    // r3 exists but is not in the order; r9 does not exist.
    Load(game, R"(
[game]
room_order = r2 r0 r1
[room r0]
[room r1]
[room r2]
[room r3]
)");
    ASSERT_TRUE(Start());
    EXPECT_EQ(g_RoomIndexBuiltin, 2) << "the first room of the order starts";
    struct Case {
        int32_t room, previous, next;
    } cases[] = {
        {2, -1, 0},
        {0, 2, 1},
        {1, 0, -1},
        // Outside the order the walks run to their ends: the second-to-last
        // entry backwards, the second entry forwards.
        {3, 0, 0},
        {9, -1, -1},
        {-1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Room_Previous(c.room), c.previous) << "room " << c.room;
        EXPECT_EQ(Room_Next(c.room), c.next) << "room " << c.room;
    }
    // The builtins hand the result back as a room reference, -1 included.
    RValue before = CallBuiltin("room_previous", {RValue_MakeReal(2)});
    EXPECT_EQ(RValue_GetKind(&before), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(static_cast<int32_t>(before.bits & 0xFFFFFFFFu), -1);
    EXPECT_EQ(static_cast<uint32_t>(before.bits >> 32), 0x01000003u);
    RValue after = CallBuiltin("room_next", {RValue_MakeReal(0)});
    EXPECT_EQ(static_cast<int32_t>(after.bits & 0xFFFFFFFFu), 1);

    // From a room outside the order, goto-next takes the second entry.
    Room_Goto(3);
    ASSERT_TRUE(Frame());
    ASSERT_EQ(g_RoomIndexBuiltin, 3);
    Room_GotoNext();
    EXPECT_EQ(g_PendingRoom, 0);
    g_PendingRoom = PENDING_ROOM_NONE;
    Room_GotoPrevious();
    EXPECT_EQ(g_PendingRoom, 0);
    g_PendingRoom = PENDING_ROOM_NONE;
}

TEST_F(GameFlowTest, GameEndGivesEachPersistentInstanceOneCleanUp) {
    Load(game, R"(
[code p_gameend]
push.s "P.gameend"
conv.s.v
call.i t_log(1)
popz.v
call.i t_destroy(0)
popz.v
)" + LogCode("p_destroy", "P.destroy") +
                   LogCode("p_cleanup", "P.cleanup") + LogCode("q_gameend", "Q.gameend") +
                   LogCode("q_cleanup", "Q.cleanup") + LogCode("n_cleanup", "N.cleanup") + R"(
[object o_p]
persistent = true
event other 3 = p_gameend
event destroy = p_destroy
event cleanup = p_cleanup

[object o_q]
persistent = true
event other 3 = q_gameend
event cleanup = q_cleanup

[object o_n]
event cleanup = n_cleanup

[room r0]
instance o_p 0 0 id=100001
instance o_q 0 0 id=100002
instance o_n 0 0 id=100003
)");
    ASSERT_TRUE(Start());
    g_log.clear();
    Game_RequestEnd();
    EXPECT_FALSE(Frame());
    // o_p destroys itself in its Game End event: its Clean Up runs there and
    // not again in the persistent pass; o_n gets its Clean Up when the room
    // is discarded.
    EXPECT_EQ(LogText(), "P.gameend P.destroy P.cleanup Q.gameend Q.cleanup N.cleanup");
}

TEST_F(GameFlowTest, EndScriptsRunOnceAndTheirGameEndDoesNothingMore) {
    Load(game, R"(
[code end_a]
push.s "end"
conv.s.v
call.i t_log(1)
popz.v
push.d 4
conv.d.v
call.i game_end(1)
popz.v

[room r0]
)");
    ASSERT_TRUE(Start());
    g_RuntimeGame.endScripts = {0};
    g_log.clear();
    CallBuiltin("game_end", {RValue_MakeReal(7)});
    EXPECT_EQ(LogText(), "end");
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_END_GAME);
    EXPECT_FALSE(g_Game.ending);
    // The end script's own call only stored its exit code.
    EXPECT_EQ(g_Game.exitCode, 4);
    const std::string& out = Output();
    EXPECT_EQ(out.find("###game_end###"), out.rfind("###game_end###")) << "one end line";
    EXPECT_NE(out.find("###game_end###4\n"), std::string::npos) << out;
    // Never again in this process; a debugger restart refuses the end.
    g_PendingRoom = PENDING_ROOM_NONE;
    Game_RequestEnd();
    EXPECT_EQ(LogText(), "end");
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_END_GAME);
    g_PendingRoom = PENDING_ROOM_NONE;
    g_Game.debuggerRestart = true;
    Game_RequestEnd();
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_NONE);
    g_Game.debuggerRestart = false;
}

TEST_F(GameFlowTest, StartRestartAndEndCallTheOtherSubsystemsInOrder) {
    Load(game, "[object o_x]\n[room r0]\ninstance o_x 0 0\n");
    g_GraphicsHooks.renderStateReestablish = [] { g_calls.push_back("gpu-state"); };
    g_UIHooks.reloadLayers = [] { g_calls.push_back("ui-reload"); };
    g_LayerHooks.adoptPending = [](CRoom*) { g_calls.push_back("adopt-layers"); };
    g_GraphicsHooks.gameEndCleanup = [] { g_calls.push_back("end-cleanup"); };
    // A collection of the oldest generation asks the root providers for
    // their roots: that is where the game end's collection shows.
    const GCRootProvider oldestCollection = [] {
        if (GC_Statistics().targetGeneration == GC_GENERATION_COUNT - 1 && (g_calls.empty() || g_calls.back() != "gc4"))
            g_calls.push_back("gc4");
    };
    GC_AddRootProvider(oldestCollection);
    g_InputHooks.gamepadsRediscovered = [] { g_calls.push_back("gamepads"); };
    g_DebuggerHooks.rearmBreakpoints = [] { g_calls.push_back("breakpoints"); };
    // The memory report follows every start of the first room.
    auto reports = [] {
        const std::string& out = Output();
        int count = 0;
        for (size_t at = out.find("Peak memory used = "); at != std::string::npos;
             at = out.find("Peak memory used = ", at + 1))
            ++count;
        return count;
    };
    auto calls = [] {
        std::string all;
        for (const std::string& c : g_calls) all += (all.empty() ? "" : " ") + c;
        g_calls.clear();
        return all;
    };

    ASSERT_TRUE(Start());
    EXPECT_EQ(calls(), "gpu-state adopt-layers");
    EXPECT_EQ(reports(), 1);

    // A restart from the debugger: the old run ends, the pads are announced
    // again, the breakpoints re-armed, and the UI layers rebuilt.
    // The call_later sources end with the run.
    TimeSource_InitBuiltins();
    RValue callback = RValue_MakeReal(0);
    {
        ErrorSuppressScope quiet;  // whether index 0 names a builtin here does not matter
        ASSERT_GE(TimeSource_CallLater(100, TIMESOURCE_SECONDS, &callback, false), 0);
    }
    g_Game.debuggerRestart = true;
    g_PendingRoom = PENDING_ROOM_RESTART;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(calls(), "end-cleanup gc4 gamepads breakpoints gpu-state ui-reload adopt-layers");
    EXPECT_EQ(reports(), 2);
    EXPECT_TRUE(TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT)->children.empty());
    EXPECT_FALSE(g_Game.debuggerRestart);

    // A plain restart re-arms nothing.
    g_PendingRoom = PENDING_ROOM_RESTART;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(calls(), "end-cleanup gc4 gamepads gpu-state ui-reload adopt-layers");
    EXPECT_EQ(reports(), 3);

    // Extensions whose final functions fail leave the end clean-up out.
    g_ExtensionHooks.final = [] { return false; };
    Game_RequestEnd();
    EXPECT_FALSE(Frame());
    EXPECT_EQ(calls(), "");
    GC_RemoveRootProvider(oldestCollection);
}

TEST_F(GameFlowTest, TheMemoryReportFollowsTheFirstRoom) {
    Load(game, "[room r0]\n");
    ASSERT_TRUE(Start());
    const std::string& out = Output();
    const size_t room = out.find("About to startroom\n");
    ASSERT_NE(room, std::string::npos);
    ASSERT_GT(MemoryManager_PeakBytesInUse(), 0u);
    const size_t peak = out.find("Peak memory used = ", room);
    ASSERT_NE(peak, std::string::npos) << out;
    EXPECT_NE(out.find(" bytes ", peak), std::string::npos);
    EXPECT_NE(out.find("MB\n", peak), std::string::npos);
    if (MemoryManager_PoolFreeBytes() == 0) {
        EXPECT_EQ(out.find("Free memory"), std::string::npos) << "a zero value has no line";
    }
}

TEST_F(GameFlowTest, RoomSwitchesAndRestartsAreQueuedForTheDebuggerWhenTheGameAllowsIt) {
    for (const bool disabled : {false, true}) {
        Load(game, std::string("[game]\ndebugger_disabled = ") + (disabled ? "true" : "false") +
                       "\n[room r0]\n[room r1]\n");
        static std::vector<std::pair<int32_t, std::string>> messages;
        messages.clear();
        g_DebuggerHooks.message = [](int32_t kind, const char* text) { messages.emplace_back(kind, text); };
        ASSERT_TRUE(Start());
        Room_Goto(1);
        ASSERT_TRUE(Frame());
        CallBuiltin("game_restart", {});
        EXPECT_EQ(g_PendingRoom, PENDING_ROOM_RESTART);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(g_RoomIndexBuiltin, 0);
        if (disabled) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0], std::make_pair(2, std::string("Room switch from r0 to r1")));
            EXPECT_EQ(messages[1], std::make_pair(2, std::string("Game restarted")));
        }
    }
}

TEST_F(GameFlowTest, ArgumentRelativeIsClearInEveryEventAndRestoredAfterIt) {
    Load(game, CallCode("rel", "tg_relative") + R"(
[object o_r]
event other 10 = rel
[room r0]
instance o_r 0 0 id=100001
)");
    ASSERT_TRUE(Start());
    CInstance* inst = Instance_Find(100001);
    ASSERT_NE(inst, nullptr);
    for (const bool outer : {true, false}) {
        g_log.clear();
        g_ArgumentRelative = outer;
        // The event reads false and sets it; the caller's value comes back.
        EXPECT_TRUE(Instance_PerformEvent(inst, inst, EV_OTHER, 10));
        EXPECT_EQ(LogText(), "absolute");
        EXPECT_EQ(g_ArgumentRelative, outer);
    }
}

#ifndef _WIN32
// The test host's timer stand-in for one test: sleeps recorded, not slept,
// and the timer it is given; the default back at the end.
struct HostTimerScope {
    std::vector<int64_t> slept;
    explicit HostTimerScope(const HostTimer& timer = HostTimer{}) {
        HostTiming_SetTimer(timer);
        HostTiming_RecordSleeps(&slept);
    }
    ~HostTimerScope() {
        HostTiming_RecordSleeps(nullptr);
        HostTiming_SetTimer(HostTimer{});
        g_MainLoopSettings.threadTimerSleep = false;
    }
};
#endif

TEST_F(GameFlowTest, SleepTakesMillisecondsWithinItsRange) {
#ifdef _WIN32
    GTEST_SKIP() << "the sleeps are recorded by the test host's stand-in";
#else
    Load(game, "[room r0]\n");
    HostTimerScope host;
    struct Case {
        double ms;
        int64_t micros;  // on the thread's timer; -1: no sleep
        int64_t whole;   // in whole milliseconds (as microseconds)
    } cases[] = {{5, 5000, 5000},
                 {0.5, 500, 0},
                 {0, -1, -1},
                 {-3, -1, -1},
                 {NAN, -1, -1},
                 {1e12, 3000000, 3000000},
                 {INFINITY, 3000000, 3000000}};
    for (bool threadTimer : {true, false}) {
        g_MainLoopSettings.threadTimerSleep = threadTimer;
        for (const Case& c : cases) {
            host.slept.clear();
            CallBuiltin("sleep", {RValue_MakeReal(c.ms)});
            const int64_t expected = threadTimer ? c.micros : c.whole;
            if (expected < 0) {
                EXPECT_TRUE(host.slept.empty()) << c.ms;
            } else {
                ASSERT_EQ(host.slept.size(), 1u) << c.ms;
                EXPECT_EQ(host.slept[0], expected) << c.ms << (threadTimer ? " on the thread's timer" : "");
            }
        }
    }
#endif
}

TEST_F(GameFlowTest, SleepAndSchedulerResolutionUseThePlatformByDefault) {
    Load(game, "[room r0]\n");
    const int64_t before = Timing_GetTime();
    CallBuiltin("sleep", {RValue_MakeReal(20)});
    EXPECT_GE(Timing_GetTime() - before, 15000) << "sleep(20) suspends the thread";

    int32_t minimum = 0, maximum = 0;
    ASSERT_TRUE(Platform_TimerPeriodRange(&minimum, &maximum));
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(5)});
    EXPECT_EQ(CallBuiltin("scheduler_resolution_get", {}).real, std::clamp(5, minimum, maximum));
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(0)});
    EXPECT_EQ(CallBuiltin("scheduler_resolution_get", {}).real, -1);
}

TEST_F(GameFlowTest, SchedulerResolutionIsRememberedClampedAndUnset) {
#ifdef _WIN32
    GTEST_SKIP() << "the system timer is the test host's stand-in";
#else
    Load(game, "[room r0]\n");
    HostTimerScope host(HostTimer{.minimum = 1, .maximum = 16, .refused = 13, .calls = &g_calls});
    auto get = [] { return CallBuiltin("scheduler_resolution_get", {}).real; };

    EXPECT_EQ(get(), -1) << "nothing set yet";
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(5)});
    EXPECT_EQ(get(), 5);
    EXPECT_NE(Output().find("Setting scheduler resolution to 5\n"), std::string::npos);
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(50)});
    EXPECT_EQ(get(), 16) << "clamped to the system's longest period";
    EXPECT_NE(Output().find("Unsetting previous scheduler resolution of 5\n"), std::string::npos);
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(13)});
    EXPECT_EQ(get(), -1) << "a refused period leaves none set";
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(2)});
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(0)});
    EXPECT_EQ(get(), -1) << "0 only unsets";
    std::string all;
    for (const std::string& c : g_calls) all += c + ";";
    EXPECT_EQ(all, "begin 5;end 5;begin 16;end 16;begin 13;begin 2;end 2;");
#endif
}

// A period in force lowers the sleep margin to it (the precise sleep then
// spins only that long); unsetting it gives back the margin it found.
TEST_F(GameFlowTest, SchedulerResolutionLowersTheSleepMarginWhileSet) {
#ifdef _WIN32
    GTEST_SKIP() << "the system timer is the test host's stand-in";
#else
    Load(game, "[room r0]\n");
    HostTimerScope host(HostTimer{.minimum = 1, .maximum = 16, .refused = 13});
    auto margin = [] { return g_GameOptions.sleepMargin; };
    g_GameOptions.sleepMargin = 10;
    struct Step {
        int32_t period;
        int32_t margin;
    } steps[] = {
        {1, 1},    // lowered to the period
        {16, 10},  // a longer period leaves the margin it found
        {4, 4},    // the margin found is the restored 10, not 1
        {13, 10},  // a refused period sets none: the margin is back
        {0, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.period);
        CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(s.period)});
        EXPECT_EQ(margin(), s.margin);
    }
    // A margin the game set while the period was in force is replaced by
    // the saved one when the period goes.
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(2)});
    g_GameOptions.sleepMargin = 7;
    CallBuiltin("scheduler_resolution_set", {RValue_MakeReal(0)});
    EXPECT_EQ(margin(), 10);
#endif
}

TEST_F(GameFlowTest, GameChangeHandsOverExceptFromAWallpaper) {
    Load(game, "[room r0]\n");
    static std::vector<std::string> changes;
    changes.clear();
    g_PlatformHooks.gameChange = [](const char* directory, const char* parameters) {
        changes.push_back(std::string(directory) + "|" + parameters);
    };
    RValue dir = Text("next");
    RValue params = Text("-level 2");
    CallBuiltin("game_change", {dir, params});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], "next|-level 2");

    g_CommandLine.wallpaper = true;
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(vtest::EndsGame([&] { CallBuiltin("game_change", {dir, params}); }), 1);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_NE(std::string(Error_LastText()).find("game_change() is not valid in desktop wallpaper mode"),
              std::string::npos)
        << Error_LastText();
    RValue_Free(&dir);
    RValue_Free(&params);
}

}  // namespace
