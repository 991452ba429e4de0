// An object pass runs one type's event on its instances as a series of runs
// that share their set-up: whatever the event does (destroy or create
// instances, throw and catch, leave early, run other events, call scripts,
// open a with-block, grow its stack), every instance gets the event as a
// dispatch of its own would give it, and the pass leaves the event globals,
// the depth and the interpreter as it found them. The debugger's
// breakpoints and the profiler see every run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeTestSupport.h"
#include "core/GCCheckpoint.h"
#include "core/RValue.h"
#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/StackGuard.h"
#include "vm/interpreter/Switches.h"

namespace {

using namespace rttest;

// t_inherited(): the event of the running event's parent type on self, as
// the event_inherited builtin runs it.
void T_Inherited(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    result = RValue_MakeUndefined();
    ObjectTypeInfo info;
    if (!Event_IsInstanceObject(self) || !Object_Info(Object_Find(g_CurrentEvent.objectIndex), &info) ||
        info.parent < 0)
        return;
    self->PerformEvent(other, info.parent, g_CurrentEvent.eventType, g_CurrentEvent.eventNumber, false);
}

// t_log_relative(): argument_relative as the code sees it.
void T_LogRelative(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_log.emplace_back(g_ArgumentRelative ? "relative" : "absolute");
}

// t_log_depth(): the event dispatch depth.
void T_LogDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_log.push_back("depth" + std::to_string(Event_Depth()));
}

class EventRunsTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        ObjectModel_RegisterBuiltins();
        int32_t index = -1;
        if (!Function_Find("t_inherited", &index)) Function_Add("t_inherited", T_Inherited, 0);
        if (!Function_Find("t_log_relative", &index)) Function_Add("t_log_relative", T_LogRelative, 0);
        if (!Function_Find("t_log_depth", &index)) Function_Add("t_log_depth", T_LogDepth, 0);
    }

    // One Step pass of the room, with event globals and argument_relative
    // that the pass must give back; checks that it did and that nothing of
    // the runs is left behind.
    void Pass() {
        RunPassGivingTheEventStateBack([] { Event_PerformObjectPass(EV_STEP, 0); });
    }

    static int32_t CountOf(const char* objectName) {
        int32_t n = 0;
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) {
            const char* name = Object_GetName(i->object_index);
            if (name && std::strcmp(name, objectName) == 0 && !(i->flags & INSTFLAG_DESTROYED)) ++n;
        }
        return n;
    }
};

const char* const kLogId = "push.v self.$id$\ncall.i t_log_num(1)\npopz.v\n";

std::string Repeat(const std::string& text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

// What the Step of o_a (objects: o_a 0, o_b 1, o_base 2) does on its three
// instances, and what the pass logs. o_a's Create logs "C".
struct StepCase {
    const char* what;
    std::string stepCode;    // the code of o_a's Step
    std::string more;        // further code entries and scripts
    std::string aLines;      // further lines of o_a's section
    std::string expected;    // the log of one pass
    int32_t instancesAfter;  // o_a instances once the pass's removals are done
};

const StepCase kCases[] = {
    {"destroys itself", std::string(kLogId) + "call.i t_destroy(0)\npopz.v\n", "", "", "100001 100002 100003", 0},
    {"creates an instance of its own type, which waits for the next pass",
     std::string(kLogId) + "push.d 0\nconv.d.v\ncall.i t_create(1)\npopz.v\n", "", "", "100001 C 100002 C 100003 C", 6},
    {"throws and catches",
     "push.i -1\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
     "push.s \"thrown\"\nconv.s.v\ncall.i @@throw@@(1)\npopz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after\n"
     "catch:\ncall.i t_log(1)\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\nafter:\n" +
         std::string(kLogId),
     "", "", "thrown 100001 thrown 100002 thrown 100003", 3},
    {"performs an event of its own that throws to the Step's try",
     "push.i -1\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
     "call.i t_recurse(0)\npopz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after\n"
     "catch:\ncall.i t_log(1)\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\nafter:\n" +
         std::string(kLogId) + "call.i t_log_depth(0)\npopz.v\n",
     "[code a_user]\npush.s \"thrown\"\nconv.s.v\ncall.i @@throw@@(1)\npopz.v\n\n", "event other 10 = a_user\n",
     "thrown 100001 depth1 thrown 100002 depth1 thrown 100003 depth1", 3},
    {"runs its parent's event (event_inherited) between logs of the event globals",
     "call.i t_log_globals(0)\npopz.v\ncall.i t_inherited(0)\npopz.v\ncall.i t_log_globals(0)\npopz.v\n",
     "[code base_step]\npush.s \"base\"\nconv.s.v\ncall.i t_log(1)\npopz.v\ncall.i t_log_globals(0)\npopz.v\n\n",
     "parent = o_base\n", Repeat("3/0/0 base 3/0/2 3/0/0 ", 2) + "3/0/0 base 3/0/2 3/0/0", 3},
    {"performs another event of its own (event_perform)",
     "call.i t_recurse(0)\npopz.v\ncall.i t_log_globals(0)\npopz.v\ncall.i t_log_relative(0)\npopz.v\n"
     "call.i t_log_depth(0)\npopz.v\n",
     "[code a_user]\ncall.i t_log_globals(0)\npopz.v\ncall.i t_log_depth(0)\npopz.v\n\n", "event other 10 = a_user\n",
     Repeat("7/10/0 depth2 3/0/0 absolute depth1 ", 2) + "7/10/0 depth2 3/0/0 absolute depth1", 3},
    {"calls a script with arguments",
     // scr_sub(2, 10) (arguments are pushed last first), which logs its self.
     "push.d 10\nconv.d.v\npush.d 2\nconv.d.v\ncall.i scr_sub(2)\ncall.i t_log_num(1)\npopz.v\n",
     "[code c_sub]\n" + std::string(kLogId) +
         "push.v argument.$argument0$\npush.v argument.$argument1$\nsub.v.v\nret.v\n\n"
         "[script scr_sub]\ncode = c_sub\n\n",
     "", "100001 -8 100002 -8 100003 -8", 3},
    {"leaves early with exit",
     "push.s \"A\"\nconv.s.v\ncall.i t_log(1)\npopz.v\nexit.i\npush.s \"B\"\nconv.s.v\ncall.i t_log(1)\npopz.v\n", "",
     "", "A A A", 3},
    {"runs a with-block over every instance (newest first), self given back after it",
     "push.i -3\npushenv done\nbody:\n" + std::string(kLogId) +
         "popenv body\ndone:\npush.s \"end\"\nconv.s.v\ncall.i t_log(1)\npopz.v\n" + kLogId,
     "", "", "100003 100002 100001 end 100001 100003 100002 100001 end 100002 100003 100002 100001 end 100003", 3},
    {"grows its value stack past the block and gives it back",
     Repeat("push.d 1\nconv.d.v\n", 2100) + Repeat("popz.v\n", 2100) + kLogId, "", "", "100001 100002 100003", 3},
    {"keeps a local of its own per run",
     "push.v self.$id$\npop.v.v local.$k$\npush.v local.$k$\ncall.i t_log_num(1)\npopz.v\n", "", "",
     "100001 100002 100003", 3},
    {"leaves a value on its stack", "push.s \"left\"\nconv.s.v\n" + std::string(kLogId), "", "", "100001 100002 100003",
     3},
};

std::string CaseGame(const StepCase& c) {
    // A step with locals needs its locals count on the entry's first line.
    const bool locals = c.stepCode.find("local.") != std::string::npos;
    const bool base = c.more.find("base_step") != std::string::npos;
    return std::string("[code a_step]\n") + (locals ? ".code a_step locals=1\n" : "") + c.stepCode + "\n" +
           LogCode("a_create", "C") + c.more + "[object o_a]\nevent create = a_create\nevent step 0 = a_step\n" +
           c.aLines + "\n[object o_b]\n\n[object o_base]\nevent step 0 = " + (base ? "base_step" : "none") +
           "\n\n[room r0]\ninstance o_a 0 0 id=100001\ninstance o_a 0 0 id=100002\ninstance o_a 0 0 id=100003\n";
}

TEST_F(EventRunsTest, EveryInstanceGetsTheStepAsItsOwnDispatchWouldGiveIt) {
    void (*const watch)(const char*) = g_GCCheckpointWatch;
    // With the test's checkpoint watch each run is set up alone; without it
    // the runs after the first (which links the code) share the series'
    // installed context.
    for (const bool watched : {true, false}) {
        for (const StepCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ", in the installed context"));
            Load(game, CaseGame(c));
            ASSERT_TRUE(Start());
            if (!watched) g_GCCheckpointWatch = nullptr;
            g_log.clear();
            Pass();
            EXPECT_EQ(LogText(), c.expected);
            EXPECT_EQ(Output().find("ERROR"), std::string::npos) << Output();
            Frame_SubTick();
            Room_RemoveDestroyedInstances();
            EXPECT_EQ(CountOf("o_a"), c.instancesAfter);
            // The next pass runs the same way (for the instances still there).
            g_log.clear();
            Pass();
            if (c.instancesAfter == 3) {
                EXPECT_EQ(LogText(), c.expected);
            }
            g_GCCheckpointWatch = watch;
            Unload();
        }
    }
}

// A pass run while an event with arguments runs: its Step code reads them.
TEST_F(EventRunsTest, TheStepReadsTheArgumentsOfTheEventThatRunsThePass) {
    Load(game, R"(
[code a_step]
push.v argument.$argument0$
call.i t_log_num(1)
popz.v

[object o_a]
event step 0 = a_step

[room r0]
instance o_a 0 0 id=100001
instance o_a 0 0 id=100002
)");
    ASSERT_TRUE(Start());
    RValue args[1] = {RValue_MakeReal(7)};
    g_CurrentEvent.arguments = args;
    g_CurrentEvent.argumentCount = 1;
    g_log.clear();
    Event_PerformObjectPass(EV_STEP, 0);
    g_CurrentEvent.arguments = nullptr;
    g_CurrentEvent.argumentCount = 0;
    EXPECT_EQ(LogText(), "7 7");
}

// Three instances of o_a whose Step runs `first` and then logs its id.
std::string ThreeSteppers(const std::string& first) {
    return "[code a_step]\n" + first + kLogId + R"(
[object o_a]
event step 0 = a_step

[room r0]
instance o_a 0 0 id=100001
instance o_a 0 0 id=100002
instance o_a 0 0 id=100003
)";
}

const std::string kThreeSteppers = ThreeSteppers("");

std::vector<int32_t> g_samples;  // profiler: 1000000 + code index or 0 (a builtin) at begin, -1 at end
void ProfileBegin(int32_t kind, int32_t id) { g_samples.push_back(kind == VM_PROFILE_CODE ? 1000000 + id : 0); }
void ProfileEnd() { g_samples.push_back(-1); }

TEST_F(EventRunsTest, TheProfilerSamplesEveryRunOfThePass) {
    Load(game, kThreeSteppers);
    ASSERT_TRUE(Start());
    ObjectEventInfo step;
    ASSERT_TRUE(Object_EventInfo(Object_Find(0), EV_STEP, 0, &step));
    const int32_t code = step.code->m_codeIndex;
    const VMProfilerHooks saved = g_VMProfilerHooks;
    g_VMProfilerHooks = {ProfileBegin, ProfileEnd};
    g_VMProfiling = true;
    g_samples.clear();
    Event_PerformObjectPass(EV_STEP, 0);
    g_VMProfiling = false;
    g_VMProfilerHooks = saved;
    // Each run: the code's sample, inside it the builtin's.
    std::vector<int32_t> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {1000000 + code, 0, -1, -1});
    EXPECT_EQ(g_samples, expected);
}

// What a run finds installed before it, as the series' context must give it
// back between runs whenever it is left.
struct RunnerState {
    bool scriptsRunning;
    int32_t argCount;
    RValue* argBase;
    int guardDepth;
    int32_t tryDepth;
    bool operator==(const RunnerState&) const = default;
};
RunnerState RunnerNow() {
    return {VM_ScriptsRunning(), g_VMArgCount, g_VMArgBase, g_VMStackGuardDepth, Exception_TryDepth()};
}

// t_log_running(): whether a context is installed below the builtin's run
// (the number of contexts up to the running one).
void T_LogRunning(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    int n = 0;
    for (VMExecContext* c = VM_CurrentContext(); c; c = c->outer) ++n;
    g_log.push_back("ctx" + std::to_string(n));
}

TEST_F(EventRunsTest, ASeriesKeepsItsContextBetweenRunsAndLeavesItAsItFoundIt) {
    int32_t index = -1;
    if (!Function_Find("t_log_running", &index)) Function_Add("t_log_running", T_LogRunning, 0);
    Load(game, std::string("[code a_step]\ncall.i t_log_running(0)\npopz.v\n") + kLogId + R"(
[object o_a]
event step 0 = a_step

[room r0]
instance o_a 0 0 id=100001
instance o_a 0 0 id=100002
)");
    ASSERT_TRUE(Start());
    CInstance* a = Instance_Find(100001);
    CInstance* b = Instance_Find(100002);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ObjectEventInfo step;
    ASSERT_TRUE(Object_EventInfo(Object_Find(0), EV_STEP, 0, &step));
    // (A first pass links the code: until then a run takes the general way.
    // A checkpoint watch has each run set up alone.)
    Event_PerformObjectPass(EV_STEP, 0);
    void (*const watch)(const char*) = g_GCCheckpointWatch;
    g_GCCheckpointWatch = nullptr;
    const RunnerState before = RunnerNow();
    {
        CodeEventRuns runs(step.code);
        g_log.clear();
        runs.Run(a, a);
        EXPECT_TRUE(runs.Installed());
        EXPECT_TRUE(VM_ScriptsRunning());
        // A series of another block run in between (as a nested dispatch
        // would be, after the owner left) sees only its own context.
        runs.Leave();
        EXPECT_TRUE(RunnerNow() == before);
        {
            CodeEventRuns other(step.code);
            other.Run(b, b);
        }
        EXPECT_TRUE(RunnerNow() == before);
        runs.Run(b, b);
        runs.Run(a, a);
        EXPECT_EQ(LogText(), "ctx1 100001 ctx1 100002 ctx1 100002 ctx1 100001");
        // Leaving twice is leaving once.
        runs.Leave();
        runs.Leave();
        EXPECT_FALSE(runs.Installed());
        EXPECT_TRUE(RunnerNow() == before);
        runs.Run(a, a);
    }
    // The series' end leaves its context.
    EXPECT_TRUE(RunnerNow() == before);
    EXPECT_TRUE(RunnerNow() == before);
    g_GCCheckpointWatch = watch;
}

std::vector<std::string> g_checkpoints;
void OnCheckpointSeen(const char* where) {
    g_checkpoints.push_back(std::string(where ? where : "?") + (VM_ScriptsRunning() ? " running" : " idle"));
}
bool g_turnOn = false;  // t_watch and t_profile act only while this is set
// t_watch(): sets the checkpoint watch (a tool starting to watch while the
// pass runs).
void T_Watch(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    if (g_turnOn) g_GCCheckpointWatch = OnCheckpointSeen;
}
// t_profile(): turns the profiler on.
void T_Profile(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    if (g_turnOn) g_VMProfiling = true;
}

TEST_F(EventRunsTest, AWatchOrTheProfilerTurnedOnDuringThePassSeesEveryLaterRun) {
    int32_t index = -1;
    if (!Function_Find("t_watch", &index)) Function_Add("t_watch", T_Watch, 0);
    if (!Function_Find("t_profile", &index)) Function_Add("t_profile", T_Profile, 0);
    const auto game3 = [](const char* first) { return ThreeSteppers(std::string(first) + "popz.v\n"); };
    // (A first pass links the code; the runs of the second keep their
    // context from one to the next until the first turns the watch or the
    // profiler on.)
    void (*const saved)(const char*) = g_GCCheckpointWatch;
    // The checkpoint of each outermost run's end, with no script running.
    {
        Load(game, game3("call.i t_watch(0)\n"));
        ASSERT_TRUE(Start());
        g_GCCheckpointWatch = nullptr;
        Pass();
        g_turnOn = true;
        g_checkpoints.clear();
        g_log.clear();
        Pass();
        g_turnOn = false;
        g_GCCheckpointWatch = saved;
        EXPECT_EQ(LogText(), "100001 100002 100003");
        EXPECT_EQ(g_checkpoints, (std::vector<std::string>{"a_step idle", "a_step idle", "a_step idle"}));
        Unload();
    }
    {
        Load(game, game3("call.i t_profile(0)\n"));
        ASSERT_TRUE(Start());
        ObjectEventInfo step;
        ASSERT_TRUE(Object_EventInfo(Object_Find(0), EV_STEP, 0, &step));
        const int32_t code = step.code->m_codeIndex;
        const VMProfilerHooks savedHooks = g_VMProfilerHooks;
        g_VMProfilerHooks = {ProfileBegin, ProfileEnd};
        g_GCCheckpointWatch = nullptr;
        Pass();
        g_turnOn = true;
        g_samples.clear();
        Pass();
        g_turnOn = false;
        g_VMProfiling = false;
        g_VMProfilerHooks = savedHooks;
        g_GCCheckpointWatch = saved;
        // The first run turned it on inside its builtin: it sees the log's
        // builtin; the later runs are sampled whole.
        std::vector<int32_t> expected{0, -1};
        for (int i = 0; i < 2; ++i) expected.insert(expected.end(), {1000000 + code, 0, -1, 0, -1, -1});
        EXPECT_EQ(g_samples, expected);
        Unload();
    }
}

// t_switch_way(): what the first run of a pass changes under the runs that
// follow it (g_switchWay, once).
void (*g_switchWay)() = nullptr;
void T_SwitchWay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    if (g_switchWay) std::exchange(g_switchWay, nullptr)();
}
CCodeBlock* StepBlock() {
    ObjectEventInfo step;
    return Object_EventInfo(Object_Find(0), EV_STEP, 0, &step) ? step.code : nullptr;
}

// A run that changes what the series' lean set-up rests on leaves the next
// run to find that out as a first run would: the change is seen by the very
// next run of the same pass.
TEST_F(EventRunsTest, ARunChangingTheCodeOrTheSwitchesIsFollowedByRunsThatHonourIt) {
    int32_t index = -1;
    if (!Function_Find("t_switch_way", &index)) Function_Add("t_switch_way", T_SwitchWay, 0);
    struct SwitchCase {
        const char* what;
        void (*change)();
        void (*undo)();
        const char* expected;
    };
    const SwitchCase cases[] = {
        // The old execution runs no code at all.
        {"the old execution turned on", [] { g_VMOldExec = true; }, [] { g_VMOldExec = false; }, "A 100001"},
        // The block's entry moves past the first log (as a code change can
        // give it another entry): the next run starts there.
        {"the event's entry moved",
         [] {
             CCodeBlock* block = StepBlock();
             const uint8_t* code = block->m_body->bytecode;
             int32_t pos = 0;
             for (int i = 0; i < 6; ++i) {
                 uint32_t word;
                 std::memcpy(&word, code + pos, 4);
                 pos += static_cast<int32_t>(VM_InstructionSize(word));
             }
             block->m_entryOffset = pos;
             VM_ScriptsChanged();
         },
         [] {
             StepBlock()->m_entryOffset = 0;
             VM_ScriptsChanged();
         },
         "A 100001 100002 100003"},
    };
    void (*const saved)(const char*) = g_GCCheckpointWatch;
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        Load(game, ThreeSteppers("call.i t_switch_way(0)\npopz.v\n"
                                 "push.s \"A\"\nconv.s.v\ncall.i t_log(1)\npopz.v\n"));
        ASSERT_TRUE(Start());
        // (A first pass links the code; the second's runs keep their context
        // from one to the next.)
        g_GCCheckpointWatch = nullptr;
        Pass();
        g_log.clear();
        g_switchWay = c.change;
        Pass();
        c.undo();
        g_switchWay = nullptr;
        g_GCCheckpointWatch = saved;
        EXPECT_EQ(LogText(), c.expected);
        Unload();
    }
}

std::vector<int32_t> g_breakSelves;
uint64_t g_armOnBreak = 0;
void OnBreak(VMExecContext* ctx, uint64_t, bool) {
    VMContextPlace place{};
    if (VM_ContextPlace(ctx, &place) && place.self) g_breakSelves.push_back(place.self->id);
}

// t_arm(): arms a breakpoint at g_armOnBreak (the debugger arming one while
// the pass runs).
void T_Arm(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    if (g_armOnBreak) VM_BreakpointArm(g_armOnBreak);
}

TEST_F(EventRunsTest, BreakpointsStopEveryRunIncludingOnesArmedDuringThePass) {
    int32_t index = -1;
    if (!Function_Find("t_arm", &index)) Function_Add("t_arm", T_Arm, 0);
    Load(game, ThreeSteppers("call.i t_arm(0)\npopz.v\n"));
    ASSERT_TRUE(Start());
    ObjectEventInfo step;
    ASSERT_TRUE(Object_EventInfo(Object_Find(0), EV_STEP, 0, &step));
    const CBytecodeBody* body = step.code->m_body;
    ASSERT_NE(body, nullptr);
    // The push.v of the log (after call.i and popz.v).
    uint32_t word;
    std::memcpy(&word, body->bytecode, 4);
    int32_t pos = static_cast<int32_t>(VM_InstructionSize(word));
    std::memcpy(&word, body->bytecode + pos, 4);
    pos += static_cast<int32_t>(VM_InstructionSize(word));
    const uint64_t logPush = reinterpret_cast<uintptr_t>(body->bytecode) + static_cast<uint32_t>(pos);

    const VMDebuggerHooks saved = g_VMDebuggerHooks;
    g_VMDebuggerHooks.debugBreak = OnBreak;
    g_breakSelves.clear();
    g_armOnBreak = 0;
    // Armed before the pass.
    Event_PerformObjectPass(EV_STEP, 0);
    ASSERT_TRUE(VM_BreakpointArm(logPush));
    g_log.clear();
    Event_PerformObjectPass(EV_STEP, 0);
    EXPECT_EQ(g_breakSelves, (std::vector<int32_t>{100001, 100002, 100003}));
    EXPECT_EQ(LogText(), "100001 100002 100003") << "the covered instruction still runs";
    // Armed by the first run of the pass: that run stops already.
    VM_BreakpointsReset();
    g_breakSelves.clear();
    g_armOnBreak = logPush;
    Event_PerformObjectPass(EV_STEP, 0);
    EXPECT_EQ(g_breakSelves, (std::vector<int32_t>{100001, 100002, 100003}));
    g_armOnBreak = 0;
    VM_BreakpointsReset();
    g_VMDebuggerHooks = saved;
}

}  // namespace
