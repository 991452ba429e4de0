// Timelines on built games: the moments a step runs at each speed, looping,
// positions that moment code sets, moment code that deletes its own
// timeline, the timeline_* builtins and refused TMLN chunks.
#include <gtest/gtest.h>

#include <cstring>

#include "RuntimeTestSupport.h"
#include "gamedata/GameDataImage.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/Timelines.h"
#include "runtime/TimelinesModule.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"

namespace {

using namespace rttest;

// Messages caught by the thrower that SetUp puts in place. They pile up until cleared, so a check
// of one error has to empty the list first.
std::vector<std::string> g_raised;

// SetUp hands this to g_installSubsystems. The builtins are registered once per process, while the
// module is installed again on each call.
void InstallTimelines() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        Timeline_RegisterBuiltins();
    }
    Runtime_InstallModule(g_TimelineModule);
}

// Moments 0, 10 and 20 log m0, m10, m20; the second timeline's moment 5
// deletes timeline 1 (its own) and then logs.
const std::string kGame = CallCode("log_globals", "t_log_globals") + LogCode("m0", "m0") + LogCode("m10", "m10") +
                          LogCode("m20", "m20") + LogCode("scr_body", "script") + R"(
[code self_delete]
push.i.e 1
conv.i.v
call.i timeline_delete(1)
popz.v
push.s "after delete"
conv.s.v
call.i t_log(1)
popz.v

[code set_position]
push.i.e 33
pop.v.i self.$timeline_position$

[script scr_tick]
code = scr_body

[timeline tl_main]
moment 0 = m0
moment 10 = m10
moment 20 = m20

[timeline tl_self]
moment 5 = self_delete
moment 6 = m0

[timeline tl_jump]
moment 3 = set_position
moment 4 = none
moment 5 = log_globals

[object o_a]

[room r0]
instance o_a 0 0 id=100001
)";

class TimelineTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        g_installSubsystems = InstallTimelines;
        Load(game, kGame);
        ASSERT_TRUE(Start());
        // Drops what the start of the game logged, so a test sees only its own lines.
        g_log.clear();
        g_raised.clear();
        savedThrow = g_VMExceptionHooks.throwScriptError;
        // This thrower returns, so a builtin carries on after reporting an error and still gives a
        // result. The Builtins test relies on that to check both message and return value. It is
        // swapped in after the start, so errors during loading still take the usual way.
        g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { g_raised.push_back(info.message); };
        // The id is the one that the room in kGame gives its only instance.
        inst = Instance_Find(100001);
        ASSERT_NE(inst, nullptr);
    }
    void TearDown() override {
        // Later tests of the same program raise through the usual thrower.
        g_VMExceptionHooks.throwScriptError = savedThrow;
        Unload();
        g_installSubsystems = nullptr;
    }
    // Setting both positions to the same value makes the next step begin without a jump. The loop
    // flag is set but not cleared here, so within one test the runs without looping have to come
    // before those with it.
    void Follow(int32_t timeline, float position, float speed, bool loop = false) {
        inst->SetTimelineIndex(timeline);
        inst->SetTimelinePosition(position);
        inst->SetTimelinePositionPrevious(position);
        inst->SetTimelineSpeed(speed);
        inst->flags |= INSTFLAG_TIMELINE_RUNNING;
        if (loop) inst->flags |= INSTFLAG_TIMELINE_LOOP;
    }
    // One timeline step; the lines it logged.
    std::string Step() {
        // Entries come back joined by a space, so two moments in one step read like "m10 m20" and
        // a step that ran nothing gives an empty string.
        g_log.clear();
        Timeline_StepAll();
        return LogText();
    }
    float Position() const { return inst->path_state->timeline_position; }

    static RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        // A value that no test expects, so a builtin that leaves its result unwritten shows up as
        // a failure.
        RValue result = RValue_MakeReal(-99);
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        Function_GetEntry(index)->function(result, nullptr, nullptr, int(args.size()), args.data());
        return result;
    }
    // Reads the number without checking the kind, so use it only for builtins that return a real.
    // Strings go through Call and need RValue_Free.
    static double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).real; }

    CInstance* inst = nullptr;
    void (*savedThrow)(const ScriptErrorInfo&) = nullptr;
};

TEST_F(TimelineTest, ForwardStepsRunEachMomentOnceAndLoopBackToZero) {
    // At speed 1 the step number equals the position it starts from. A step runs the moments from
    // its start up to, but not including, its end, so moment 10 belongs to step 10 (10 to 11) and
    // not to step 9.
    for (const bool loop : {false, true}) {
        Follow(0, 0, 1, loop);
        std::vector<std::string> ran;
        for (int step = 0; step < 21; ++step)
            if (std::string s = Step(); !s.empty()) ran.push_back(std::to_string(step) + ":" + s);
        EXPECT_EQ(ran, (std::vector<std::string>{"0:m0", "10:m10", "20:m20"}));
        // The last step goes from 20 to 21, past the last moment. Only with looping does the
        // position return to 0; the previous position is 20 either way, as it records where the
        // step began.
        EXPECT_EQ(Position(), loop ? 0 : 21) << "after the step that starts at 20";
        EXPECT_EQ(inst->path_state->timeline_positionprevious, 20);
    }
}

TEST_F(TimelineTest, BackwardStepsAndBackwardLoop) {
    // Going backward the start is again included and the end is not: 20 to 15 runs m20, 15 to 10
    // stops short of m10, and 10 to 5 runs it.
    Follow(0, 20, -5);
    EXPECT_EQ(Step(), "m20");
    EXPECT_EQ(Step(), "") << "15 to 10 runs nothing";
    EXPECT_EQ(Step(), "m10") << "10 to 5";
    EXPECT_EQ(Position(), 5);

    // The step leads from 0.5 to -0.5 and so crosses moment 0 before it wraps.
    Follow(0, 0.5f, -1, true);
    EXPECT_EQ(Step(), "m0");
    EXPECT_EQ(Position(), 20) << "below 0 becomes the last moment's time";
}

TEST_F(TimelineTest, SpeedZeroRunsWhatAJumpForwardPassed) {
    Follow(0, 5, 0);
    // Only the position moves and the previous one stays at 5. The step covers the gap from 5 to
    // 25, which holds moments 10 and 20 but not 0.
    inst->SetTimelinePosition(25);
    EXPECT_EQ(Step(), "m10 m20");
    EXPECT_EQ(Position(), 25);
    EXPECT_EQ(Step(), "") << "nothing once the previous position caught up";
}

TEST_F(TimelineTest, MomentCodeKeepsThePositionItSets) {
    Follow(2, 3, 1);
    EXPECT_EQ(Step(), "");
    // A plain step would have ended at 4. The value written by the code of moment 3 wins and is
    // not advanced by the speed as well.
    EXPECT_EQ(Position(), 33);
    EXPECT_EQ(inst->path_state->timeline_positionprevious, 3);
}

TEST_F(TimelineTest, MomentCodeThatDeletesItsOwnTimelineFinishes) {
    Follow(1, 5, 2);
    // The step would run moments 5 and 6; the code of 5 deletes the timeline,
    // finishes, and moment 6 is looked up again and found gone.
    EXPECT_EQ(Step(), "after delete");
    EXPECT_EQ(Num("timeline_exists", {RValue_MakeReal(1)}), 0);
    // The instance still names timeline 1, so this step meets the deleted slot.
    EXPECT_EQ(Step(), "") << "an empty slot is skipped";
}

TEST_F(TimelineTest, TimelinesWithoutMomentsOrNotRunningStayStill) {
    Follow(0, 4, 1);
    inst->flags &= ~INSTFLAG_TIMELINE_RUNNING;
    EXPECT_EQ(Step(), "");
    EXPECT_EQ(Position(), 4);
    // Now the flag is set and the speed is 1, but a timeline without moments does not advance the
    // position either.
    Call("timeline_clear", {RValue_MakeReal(0)});
    inst->flags |= INSTFLAG_TIMELINE_RUNNING;
    EXPECT_EQ(Step(), "");
    EXPECT_EQ(Position(), 4);
}

TEST_F(TimelineTest, Builtins) {
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(0)}), 3);
    EXPECT_EQ(Num("timeline_max_moment", {RValue_MakeReal(0)}), 20);
    RValue name = Call("timeline_get_name", {RValue_MakeRef(REFTAG_TIMELINE, 0)});
    EXPECT_STREQ(RValue_GetStringText(&name), "tl_main");
    RValue_Free(&name);

    Call("timeline_moment_clear", {RValue_MakeReal(0), RValue_MakeReal(10)});
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(0)}), 2);
    // Speed 10 gives the steps 0 to 10, 10 to 20 and 20 to 30. The middle one would have run m10,
    // and its empty place between the bars shows the cleared moment.
    Follow(0, 0, 10);
    std::string steps = Step();
    steps += "|" + Step();
    steps += "|" + Step();
    EXPECT_EQ(steps, "m0||m20") << "the others keep their code";

    EXPECT_EQ(Num("timeline_delete", {RValue_MakeReal(0)}), 1);
    const RValue added = Call("timeline_add", {});
    EXPECT_EQ(Ref_Index(&added), 3) << "deleted indices are not reused";
    RValue newName = Call("timeline_get_name", {RValue_MakeReal(3)});
    EXPECT_STREQ(RValue_GetStringText(&newName), "__newtimeline3");
    RValue_Free(&newName);
    EXPECT_EQ(Num("timeline_exists", {RValue_MakeReal(0)}), 0);
    // A deleted slot gives -1, a new timeline without moments 0. Neither raises an error, as the
    // check of g_raised further down confirms, unlike the index out of range in the table.
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(0)}), -1);
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(3)}), 0);
    EXPECT_EQ(Num("timeline_max_moment", {RValue_MakeReal(3)}), 0);

    // A script index and a script function id; the first script at a time stays.
    Call("timeline_moment_add_script", {RValue_MakeReal(3), RValue_MakeReal(4), RValue_MakeReal(0)});
    Call("timeline_moment_add_script", {RValue_MakeReal(3), RValue_MakeReal(4), RValue_MakeReal(-7)});
    Call("timeline_moment_add_script", {RValue_MakeReal(3), RValue_MakeReal(2), RValue_MakeReal(100000)});
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(3)}), 2);
    EXPECT_EQ(Num("timeline_max_moment", {RValue_MakeReal(3)}), 4);
    // The step from 0 to 5 covers times 2 and 4. Both log "script", so the script index 0 and the
    // function id 100000 lead to the same script.
    Follow(3, 0, 5);
    EXPECT_EQ(Step(), "script script");

    RValue undefinedName = Call("timeline_get_name", {RValue_MakeReal(-1)});
    EXPECT_STREQ(RValue_GetStringText(&undefinedName), "<undefined>");
    RValue_Free(&undefinedName);
    EXPECT_TRUE(g_raised.empty());

    struct Bad {
        const char* builtin;
        double index, result;
        const char* message;
    };
    // The maximum of 4 is the number of slots, 0 to 3, with deleted ones counted in. Index 0 is
    // inside that range but already deleted, so timeline_delete reports it with a text of its own.
    const Bad bad[] = {
        {"timeline_size", -1, -1, " argument 1 invalid reference to (timeline) - requested -1 max is 4"},
        {"timeline_max_moment", 9, -1, " argument 1 invalid reference to (timeline) - requested 9 max is 4"},
        {"timeline_delete", 0, 0, "Trying to delete non-existing timeline."},
    };
    for (const Bad& b : bad) {
        g_raised.clear();
        EXPECT_EQ(Num(b.builtin, {RValue_MakeReal(b.index)}), b.result) << b.builtin;
        ASSERT_FALSE(g_raised.empty()) << b.builtin;
        // Called directly, no builtin is current: the name part is "Unknown Function".
        EXPECT_NE(g_raised[0].find(b.message), std::string::npos) << g_raised[0];
    }
}

TEST_F(TimelineTest, ReaderRefusesBrokenChunks) {
    const vorrel::builder::ChunkInfo* tmln = nullptr;
    for (const auto& c : game.image.layout.chunks)
        if (c.tag == "TMLN") tmln = &c;
    ASSERT_NE(tmln, nullptr);
    uint8_t* image = game.bytes.data();
    // Copies the bytes instead of casting the pointer, so the offset need not be aligned.
    auto u32At = [&](uint64_t at) {
        uint32_t v;
        std::memcpy(&v, image + at, 4);
        return v;
    };
    // The chunk body starts with the timeline count, followed by the offsets. These count from the
    // start of the file, not of the chunk, which is why the cases below can use first directly
    // with image.
    const uint32_t first = u32At(tmln->body + 4);
    struct Case {
        const char* what;
        uint64_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"timeline count past the chunk", tmln->body, 0x10000000},
        {"timeline offset past the file", tmln->body + 4, 0x7FFFFFF0},
        {"moment count past the file", first + 4, 0x01000000},
        {"negative moment count", first + 4, 0xFFFFFFFF},
        {"moment action list past the file", first + 12, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        // Each case patches one field of the loaded bytes and puts it back afterwards. Without
        // that, later cases could be refused for an earlier fault, and the final load of the
        // intact chunk would fail.
        uint32_t saved;
        std::memcpy(&saved, image + c.at, 4);
        std::memcpy(image + c.at, &c.value, 4);
        GameData_ClearRefusal();
        EXPECT_FALSE(TMLN_Load(image + tmln->body, tmln->length, image)) << c.what;
        EXPECT_NE(std::string(GameData_RefusalText()).find("Malformed game data: chunk TMLN"), std::string::npos)
            << c.what << ": " << GameData_RefusalText();
        std::memcpy(image + c.at, &saved, 4);
    }
    GameData_ClearRefusal();
    ASSERT_TRUE(TMLN_Load(image + tmln->body, tmln->length, image));
    EXPECT_EQ(Num("timeline_size", {RValue_MakeReal(2)}), 3);
    // Moment 4 counts towards the size of 3 although it has no code. The step ends at 5, so the
    // moment there, which would log, is not reached.
    Follow(2, 4, 1);
    EXPECT_EQ(Step(), "") << "a moment without an action list has no code";
}

TEST_F(TimelineTest, MomentsRunWithTheTimelineEventGlobals) {
    Follow(2, 5, 1);
    EXPECT_EQ(Step(), "100000/5/2") << "event_type, event_number (the time), event_object (the timeline)";
    EXPECT_NE(g_CurrentEvent.eventType, 100000) << "given back after the moment";
    EXPECT_EQ(g_CurrentEvent.timelineIndex, -1);
}

}  // namespace
