// Time sources: trees under the built-in roots, pause and resume, periods
// in frames and seconds, firing, self-deletion from callbacks, call_later
// and the builtins' argument checks.
#include <cmath>
#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "core/DebugOutput.h"
#include "runtime/MainLoop.h"
#include "runtime/TimeSource.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

using namespace rttest;

namespace {

// A value that releases its payload.
struct Value {
    // Takes over the payload of r by keeping a copy of the RValue, so the caller must not free r
    // as well. The wrapper is meant for results of Call, which stay the caller's to release.
    explicit Value(const RValue& r) : v(r) {}
    ~Value() { RValue_Free(&v); }
    // A copy would hold the same payload, and both destructors would then free it.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    RValue v;
};

// One entry for each run of the callback: its first argument as text, or "hit" when it was called
// without arguments. SetUp empties it, so sizes count the firings of one test.
std::vector<std::string> g_fired;
// The id a callback destroys (from inside its own call), -1 none.
int32_t g_destroyFromCallback = -1;

// Logs first and destroys second, so the firing is counted even when the source goes away. The
// destruction goes through the function table by name, as a call from a script would, while the
// source's own callback is still running.
void F_Hit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_fired.push_back(argc > 0 ? std::to_string(ZBGetInt32(args, 0)) : "hit");
    if (g_destroyFromCallback >= 0) {
        RValue a[1] = {RValue_MakeRef(REFTAG_TIME_SOURCE, g_destroyFromCallback)};
        int32_t index = -1;
        Function_Find("time_source_destroy", &index);
        RValue r = RValue_MakeUndefined();
        Function_GetEntry(index)->function(r, nullptr, nullptr, 1, a);
    }
}

class TimeSourceTest : public GameTest {
protected:
    // The order matters: sources left by an earlier test are dropped before the built-in roots are
    // set up again, and both happen before a test creates anything. Ids start afresh with this,
    // which is why a test can expect its first source to have index 3.
    void SetUp() override {
        GameTest::SetUp();
        Load(game, "[room r0]\n");
        TimeSource_FreeAll();
        TimeSource_InitBuiltins();
        // The function stays registered for the whole process, but hitIndex belongs to a fixture
        // object that is new for each test. It is therefore filled by a lookup in either branch.
        if (!Function_Find("ts_hit", &hitIndex)) {
            Function_Add("ts_hit", F_Hit, -1);
            Function_Find("ts_hit", &hitIndex);
        }
        // Once per process: a second registration is an error of the game.
        if (!Function_IsRegistered("time_source_create")) TimeSource_RegisterBuiltins();
        // The callback is given as a plain number, the function's index. Create and the settings
        // in the tests point at this member, which lives until the test is over.
        callback = RValue_MakeReal(hitIndex);
        g_fired.clear();
        g_destroyFromCallback = -1;
        g_DebugOutputSinks.captureEnabled = true;
        // Messages printed while the game was loading must not satisfy a later search through
        // Debug().
        DebugOutput_ClearCapture();
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    void TearDown() override {
        TimeSource_FreeAll();
        DebugOutput_ResetSinks();
        GameTest::TearDown();
    }
    // Leaves the callback arguments and the expiry type at the defaults of TimeSourceSettings. The
    // new source does not run yet: a test has to start it, or start something above it in the
    // tree. With reps left out it fires once; -1 repeats without end.
    int32_t Create(int32_t parent, double period, int32_t units, int64_t reps = 1) {
        TimeSourceSettings s;
        s.period = period;
        s.units = units;
        s.callback = &callback;
        s.repetitions = reps;
        return TimeSource_Create(parent, s);
    }
    // The cast is right only for sources made by Create, not for the built-in roots. Look the id
    // up again after each step that may destroy the source, since Find then gives null.
    CUserTimeSource* User(int32_t id) { return static_cast<CUserTimeSource*>(TimeSource_Find(id)); }
    // One main-loop pass of real time and one frame of game time.
    void Pass(int64_t micros) {
        // Both clocks get the same amount, so a test can use this for sources under the global
        // root as well as the game root. Frame-based sources advance by one per call, however
        // large micros is.
        TimeSource_TickRealTime(micros);
        TimeSource_FrameUpdate(micros);
    }
    // Calls the builtin directly, without a self or other instance. The result starts as
    // undefined, so that is what comes back if the builtin writes nothing. The caller owns the
    // result and wraps it in Value where a payload may need releasing.
    RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        RValue r = RValue_MakeUndefined();
        Function_GetEntry(index)->function(r, nullptr, nullptr, int(args.size()), args.data());
        return r;
    }
    std::string Debug() { return DebugOutput_CapturedText(); }
    // The error text that an action reports; the error is one that nothing
    // catches, so it ends the game (each check starts afresh).
    template <typename F>
    std::string Raised(F&& action) {
        // Clears the state first, so that the text returned at the end belongs to this action and
        // not to an earlier error.
        Error_ResetState();
        g_ErrorState.headless = true;
        EXPECT_EQ(vtest::EndsGame(action), 1);
        return Error_LastText();
    }

    int32_t hitIndex = -1;
    RValue callback;
};

TEST_F(TimeSourceTest, AOneShotSecondSourceFiresOnceItsPeriodHasArrived) {
    const int32_t id = Create(TIMESOURCE_GAME, 0.5, TIMESOURCE_SECONDS);
    User(id)->Start();
    // Four passes make 400000 microseconds, short of the 500000 stored for half a second. The
    // fifth reaches exactly 500000, which shows that a source fires when its time equals the
    // period and need not exceed it.
    for (int i = 0; i < 4; ++i) Pass(100000);
    EXPECT_TRUE(g_fired.empty());
    Pass(100000);
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(User(id)->state, TIMESOURCE_STOPPED);
    EXPECT_EQ(User(id)->completed, 1);
    EXPECT_EQ(User(id)->remaining, 0);
    Value remaining(Call("time_source_get_time_remaining", {RValue_MakeRef(REFTAG_TIME_SOURCE, id)}));
    EXPECT_EQ(RValue_ToReal(&remaining.v), 0);
    // Two more periods' worth of time goes by, but a stopped source no longer counts.
    Pass(1000000);
    EXPECT_EQ(g_fired.size(), 1u);
}

// The real-time sources measure the first pass from the game start, not
// from whatever the clock read before it: the loading and the window before
// the start are not the game's time.
TEST_F(TimeSourceTest, TheFirstPassMeasuresRealTimeFromTheGameStart) {
    // A lambda without captures can use this variable only because it is static. The start value
    // is assigned separately, since a static initializer would run just once if the test were
    // repeated in one process.
    static int64_t now;
    now = 9000000;  // the start-up took nine seconds
    g_MainLoopHooks.now = [] { return now; };
    // The loop must not really wait; time moves only where the test adds to now.
    g_MainLoopHooks.sleep = [](int64_t, bool) {};
    // The fake clock has to be in place before the start, as the game start is the moment from
    // which the first pass is measured.
    ASSERT_TRUE(Start());
    const int32_t id = Create(TIMESOURCE_GLOBAL, 0.5, TIMESOURCE_SECONDS);
    User(id)->Start();
    const int32_t later = TimeSource_CallLater(1.0, TIMESOURCE_SECONDS, &callback, false);
    ASSERT_GE(later, 0);
    // The clock now reads 9.1 s, but only 0.1 s belongs to the game. Counted from zero, this
    // single tick would already fire both the 0.5 s source and the 1 s call.
    now += 100000;
    MainLoop_Tick();
    EXPECT_TRUE(g_fired.empty());
    now += 450000;
    MainLoop_Tick();
    EXPECT_EQ(g_fired.size(), 1u);  // the source, after 0.55 s
    now += 500000;
    MainLoop_Tick();
    EXPECT_EQ(g_fired.size(), 2u);  // and call_later, after 1.05 s
    // The hooks are global, so the fake clock would otherwise stay in force for the tests that
    // follow.
    MainLoopHooks_Reset();
}

TEST_F(TimeSourceTest, FramePeriodsCountFramesWhateverTheTime) {
    const int32_t id = Create(TIMESOURCE_GAME, 2.5, TIMESOURCE_FRAMES, -1);
    EXPECT_NE(Debug().find("Non-integral period for a frame-based time source"), std::string::npos);
    EXPECT_EQ(User(id)->period, 2);
    User(id)->Start();
    // With the period cut from 2.5 to 2, the source fires on the second and fourth pass. The pass
    // of five seconds counts as one frame like the others.
    for (int64_t micros : {1, 5000000, 3, 7}) Pass(micros);
    EXPECT_EQ(g_fired.size(), 2u);
}

TEST_F(TimeSourceTest, PeriodsAreClampedToWhatCanBeStored) {
    struct Case {
        double period;
        int32_t units;
        int64_t stored;
    };
    // Seconds are stored as whole microseconds, so 0.25 becomes 250000, while frames lose their
    // fraction, so 3.9 becomes 3. Zero, negative numbers and NaN end up at 1, and values too
    // large, infinity included, at TIMESOURCE_MAX_PERIOD.
    const Case cases[] = {
        {0, TIMESOURCE_SECONDS, 1},
        {-5, TIMESOURCE_SECONDS, 1},
        {std::nan(""), TIMESOURCE_SECONDS, 1},
        {1e300, TIMESOURCE_SECONDS, TIMESOURCE_MAX_PERIOD},
        {INFINITY, TIMESOURCE_SECONDS, TIMESOURCE_MAX_PERIOD},
        {0.25, TIMESOURCE_SECONDS, 250000},
        {0, TIMESOURCE_FRAMES, 1},
        {std::nan(""), TIMESOURCE_FRAMES, 1},
        {1e300, TIMESOURCE_FRAMES, TIMESOURCE_MAX_PERIOD},
        {3.9, TIMESOURCE_FRAMES, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeSource_StoredPeriod(c.period, c.units), c.stored) << c.period;
    // A period of 0 seconds fires at every frame update.
    const int32_t id = Create(TIMESOURCE_GAME, 0, TIMESOURCE_SECONDS, -1);
    EXPECT_NE(Debug().find("Second-based time source period was too low"), std::string::npos);
    User(id)->Start();
    // The stored period is 1 microsecond, and 16000 of them fit into each pass. Still there is one
    // firing per pass, three in all, because a source does not catch up on missed periods.
    for (int i = 0; i < 3; ++i) Pass(16000);
    EXPECT_EQ(g_fired.size(), 3u);
}

TEST_F(TimeSourceTest, AStalledLoopFiresOnceAndCarriesTheOvershoot) {
    const int32_t id = Create(TIMESOURCE_GLOBAL, 1.0, TIMESOURCE_SECONDS, -1);
    User(id)->Start();
    // Three whole periods fit into 3.5 s, yet the callback runs once. The two others are dropped,
    // and only the remainder, 3500000 - 3 * 1000000 = 500000, counts towards the next firing.
    Pass(3500000);
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(User(id)->elapsed, 500000);
}

TEST_F(TimeSourceTest, PauseAndResumeActOnTheWholeSubtree) {
    // The parent needs ten frames and the test runs three passes, so each firing counted here
    // comes from the child.
    const int32_t parent = Create(TIMESOURCE_GAME, 10, TIMESOURCE_FRAMES, -1);
    const int32_t child = Create(parent, 1, TIMESOURCE_FRAMES, -1);
    Call("time_source_start", {RValue_MakeRef(REFTAG_TIME_SOURCE, parent)});
    EXPECT_EQ(User(child)->state, TIMESOURCE_ACTIVE);
    Pass(1);
    EXPECT_EQ(g_fired.size(), 1u);
    Call("time_source_pause", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)});
    EXPECT_EQ(User(parent)->state, TIMESOURCE_PAUSED);
    EXPECT_EQ(User(child)->state, TIMESOURCE_PAUSED);
    Pass(1);
    EXPECT_EQ(g_fired.size(), 1u);
    Call("time_source_resume", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)});
    // The frame that passed during the pause was not counted, and one frame after resuming is
    // enough for the child's second firing.
    Pass(1);
    EXPECT_EQ(g_fired.size(), 2u);
    // Stopping an initial source changes nothing; starting the game source
    // activates everything below it.
    const int32_t idle = Create(TIMESOURCE_GAME, 1, TIMESOURCE_FRAMES);
    Call("time_source_stop", {RValue_MakeRef(REFTAG_TIME_SOURCE, idle)});
    EXPECT_EQ(User(idle)->state, TIMESOURCE_INITIAL);
    Call("time_source_start", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)});
    EXPECT_EQ(User(idle)->state, TIMESOURCE_ACTIVE);
}

TEST_F(TimeSourceTest, ASourceThatDestroysItselfFromItsCallbackGoesAfterIt) {
    const int32_t id = Create(TIMESOURCE_GAME, 1, TIMESOURCE_FRAMES, -1);
    User(id)->Start();
    // The source repeats without end, so its disappearance below can only come from the destroy
    // call and not from running out of repetitions.
    g_destroyFromCallback = id;
    Pass(1);
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(TimeSource_Find(id), nullptr);
    // Being gone from the lookup is not enough; the root must have dropped it from its list of
    // children too.
    EXPECT_TRUE(TimeSource_Builtin(TIMESOURCE_GAME)->children.empty());
}

TEST_F(TimeSourceTest, DestroyingTreesAndBuiltIns) {
    const int32_t a = Create(TIMESOURCE_GAME, 1, TIMESOURCE_FRAMES);
    Create(a, 1, TIMESOURCE_FRAMES);
    // Without the second argument a source that has children is refused, so both sources are still
    // there for the calls below.
    Call("time_source_destroy", {RValue_MakeRef(REFTAG_TIME_SOURCE, a)});
    EXPECT_NE(Debug().find("Error: Cannot destroy the time source (index 3) until its children have been destroyed"),
              std::string::npos);
    Call("time_source_destroy", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)});
    EXPECT_NE(Debug().find("Error: Cannot destroy a built-in time source"), std::string::npos);
    // With true as second argument the call clears the tree under the root, but the root itself
    // survives. The live count of 0 therefore leaves built-in sources out.
    Call("time_source_destroy", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME), RValue_MakeBool(true)});
    EXPECT_TRUE(TimeSource_Builtin(TIMESOURCE_GAME)->children.empty());
    EXPECT_NE(TimeSource_Find(TIMESOURCE_GAME), nullptr);
    EXPECT_EQ(TimeSource_LiveCount(), 0);
}

TEST_F(TimeSourceTest, CallLaterIsUnregisteredAndCancellable) {
    Value handle(Call("call_later", {RValue_MakeReal(2), RValue_MakeReal(TIMESOURCE_FRAMES), callback}));
    ASSERT_EQ(Ref_Tag(&handle.v), REFTAG_TIME_SOURCE);
    // The handle carries the time source tag, yet scripts are told that no such source exists. It
    // is good for call_cancel, not for a check of existence.
    Value exists(Call("time_source_exists", {handle.v}));
    EXPECT_FALSE(RValue_ToBool(&exists.v));
    Pass(1);
    Pass(1);
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_TRUE(TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT)->children.empty());
    Value loop(Call("call_later", {RValue_MakeReal(1), RValue_MakeReal(TIMESOURCE_FRAMES), callback, RValue_MakeBool(true)}));
    Pass(1);
    Pass(1);
    // One firing from the first call plus one for each of the two passes of the looping call.
    // Cancelling then freezes the count at 3 and empties the root.
    EXPECT_EQ(g_fired.size(), 3u);
    Call("call_cancel", {loop.v});
    Pass(1);
    EXPECT_EQ(g_fired.size(), 3u);
    EXPECT_TRUE(TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT)->children.empty());
}

TEST_F(TimeSourceTest, BuiltinsCheckTheirArgumentsBeforeReadingThem) {
    // Each count lies just outside the permitted range, below it or, for time_source_reconfigure,
    // above it. The entries pair up by position with texts, so both lists must keep the same
    // order.
    const std::pair<const char*, int> cases[] = {
        {"time_source_create", 3}, {"time_source_reconfigure", 8}, {"call_later", 1}, {"time_source_destroy", 0}};
    const char* texts[] = {"time_source_create: 4-7 arguments are required",
                           "time_source_reconfigure: 4-7 arguments are required",
                           "call_later: 3-4 arguments are required", "time_source_destroy: 1-2 arguments are required"};
    for (size_t i = 0; i < 4; ++i) {
        std::vector<RValue> args(size_t(cases[i].second), RValue_MakeReal(1));
        RValue r = RValue_MakeUndefined();
        EXPECT_NE(Raised([&] { r = Call(cases[i].first, args); }).find(texts[i]), std::string::npos) << cases[i].first;
        RValue_Free(&r);
    }
    // This getter treats a missing argument differently: it gives undefined and raises no error.
    Value none(Call("time_source_get_state", {}));
    EXPECT_EQ(RValue_GetKind(&none.v), VALUE_UNDEFINED);
}

TEST_F(TimeSourceTest, GettersGiveUndefinedForMinusOne) {
    const int32_t endless = Create(TIMESOURCE_GAME, 0.5, TIMESOURCE_SECONDS, -1);
    Value reps(Call("time_source_get_reps_remaining", {RValue_MakeRef(REFTAG_TIME_SOURCE, endless)}));
    EXPECT_EQ(RValue_GetKind(&reps.v), VALUE_UNDEFINED);
    // Stored as 500000 microseconds, the period comes back in the unit it was given in.
    Value period(Call("time_source_get_period", {RValue_MakeRef(REFTAG_TIME_SOURCE, endless)}));
    EXPECT_EQ(RValue_ToReal(&period.v), 0.5);
    Value builtin(Call("time_source_get_period", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GLOBAL)}));
    EXPECT_EQ(RValue_GetKind(&builtin.v), VALUE_UNDEFINED);
    Value state(Call("time_source_get_state", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)}));
    EXPECT_EQ(RValue_ToReal(&state.v), TIMESOURCE_ACTIVE);
    Value bpm(Call("time_seconds_to_bpm", {RValue_MakeReal(0.5)}));
    // The conversion is 60 divided by the argument: 60 / 0.5 = 120. A bpm of 0 gives infinity
    // below, not an error.
    EXPECT_EQ(RValue_ToReal(&bpm.v), 120);
    Value inf(Call("time_bpm_to_seconds", {RValue_MakeReal(0)}));
    EXPECT_TRUE(std::isinf(RValue_ToReal(&inf.v)));
    Value children(Call("time_source_get_children", {RValue_MakeRef(REFTAG_TIME_SOURCE, TIMESOURCE_GAME)}));
    ASSERT_EQ(RValue_GetKind(&children.v), VALUE_ARRAY);
    EXPECT_EQ(children.v.arr->length, 1);
}

TEST_F(TimeSourceTest, ConfigurationErrors) {
    TimeSourceSettings s;
    s.period = 1;
    s.callback = &callback;
    RValue text = RValue_MakeUndefined();
    RValue notArray = RValue_MakeReal(3);
    struct Case {
        int32_t units;
        const RValue* callback;
        const RValue* arguments;
        int64_t repetitions;
        int32_t expiry;
        const char* error;
    };
    // Each row spoils one setting and keeps the others valid, so the message can only be about
    // that one. Repetitions of -1 are legal elsewhere in these tests, which makes -2 the first
    // refused value below zero.
    const Case cases[] = {
        {7, &callback, nullptr, 1, 1, "Illegal time source unit type: 7"},
        {0, &text, nullptr, 1, 1, "Time source callback must be a method or function"},
        {0, &callback, &notArray, 1, 1, "Time source callback arguments must be an array"},
        {0, &callback, nullptr, 0, 1, "Illegal time source repetition value: 0"},
        {0, &callback, nullptr, -2, 1, "Illegal time source repetition value: -2"},
        {0, &callback, nullptr, 1, 2, "Illegal time source expiry type: 2"},
    };
    for (const Case& c : cases) {
        s.units = c.units;
        s.callback = c.callback;
        s.arguments = c.arguments;
        s.repetitions = c.repetitions;
        s.expiryType = c.expiry;
        EXPECT_NE(Raised([&] { TimeSource_Create(TIMESOURCE_GAME, s); }).find(c.error), std::string::npos) << c.error;
    }
    // The last row left an illegal expiry type in s, which must not get in the way of the parent
    // check. An unknown parent does not end the game: it prints a message and gives -1.
    s = TimeSourceSettings();
    s.callback = &callback;
    EXPECT_EQ(TimeSource_Create(99, s), -1);
    EXPECT_NE(Debug().find("Error: Index 99 does not correspond to an existing time source"), std::string::npos);
}

}  // namespace
