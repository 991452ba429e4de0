// The collector's builtins called as scripts call them: the switches and the
// step budget round-trip, and the statistics describe the last step only
// when it completed a cycle.
#include <gtest/gtest.h>

#include <vector>

#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "library/GCBuiltins.h"
#include "platform/Thread.h"
#include "vm/Function.h"
#include "vm/VMInit.h"

namespace {

CScriptObject* g_held = nullptr;
void ProvideHeld() {
    if (g_held) GC_MarkRoot(g_held);
}

class GCBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        VM_InstallCoreServices();  // member names of the statistics struct
        Library_RegisterGCBuiltins();
        m_enabled = GC_IsEnabled();
    }
    void TearDown() override {
        GC_SetEnabled(m_enabled);
        GC_SetTargetFrameTime(100);
    }

    static RValue Call(const char* name, std::vector<RValue> args = {}) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        RValue result = RValue_MakeUndefined();
        if (entry) entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        return result;
    }
    static double Member(CScriptObject* obj, const char* name) {
        const RValue* v = obj->FindMember(name);
        EXPECT_NE(v, nullptr) << name;
        if (!v) return -1;
        EXPECT_EQ(RValue_GetKind(v), uint32_t(VALUE_REAL)) << name;
        return v->real;
    }

    bool m_enabled = true;
};

TEST_F(GCBuiltinsTest, SwitchAndStepBudgetRoundTrip) {
    // The budget is 100 µs until a game sets another; the registered
    // argument is not read.
    RValue budget = Call("gc_get_target_frame_time", {RValue_MakeReal(7)});
    ASSERT_EQ(RValue_GetKind(&budget), uint32_t(VALUE_INT64));
    EXPECT_EQ(budget.v64, 100);
    Call("gc_target_frame_time", {RValue_MakeReal(-1000)});
    EXPECT_EQ(GC_GetTargetFrameTime(), -1000);
    budget = Call("gc_get_target_frame_time", {RValue_MakeReal(0)});
    EXPECT_EQ(budget.v64, -1000);

    // The switch reads back as a number, not a bool.
    struct Case {
        RValue argument;
        double expected;
    } cases[] = {
        {RValue_MakeBool(false), 0},
        {RValue_MakeBool(true), 1},
        {RValue_MakeReal(0), 0},
        {RValue_MakeReal(1), 1},
    };
    for (const Case& c : cases) {
        Call("gc_enable", {c.argument});
        EXPECT_EQ(GC_IsEnabled(), c.expected != 0);
        RValue on = Call("gc_is_enabled");
        ASSERT_EQ(RValue_GetKind(&on), uint32_t(VALUE_REAL));
        EXPECT_EQ(on.real, c.expected);
    }
}

TEST_F(GCBuiltinsTest, StatisticsDescribeTheLastStepOnlyWhenItCompletedACycle) {
    // Something for the collection to mark: a held struct with a child.
    g_held = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* child = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_held->SetMemberObject("child", child, 0);
    GC_WriteBarrier(g_held, child);
    GC_AddRootProvider(ProvideHeld);

    // A requested collection runs even with the collector switched off.
    GC_SetEnabled(false);
    Call("gc_collect");
    GC_Step(-1);
    const GCStatistics after = GC_Statistics();
    ASSERT_TRUE(after.completed);
    RValue stats = Call("gc_get_stats");
    ASSERT_EQ(RValue_GetKind(&stats), uint32_t(VALUE_OBJECT));
    CScriptObject* s = stats.obj;
    EXPECT_GE(Member(s, "objects_touched"), 2);
    EXPECT_EQ(Member(s, "objects_touched"), after.touched);
    EXPECT_EQ(Member(s, "objects_collected"), after.collected);
    EXPECT_GE(Member(s, "traversal_time"), 0);
    EXPECT_GE(Member(s, "collection_time"), 0);
    EXPECT_EQ(Member(s, "gc_frame"), after.frame);
    EXPECT_GE(after.frame, 1);
    EXPECT_EQ(Member(s, "generation_collected"), after.lastGeneration);
    EXPECT_EQ(Member(s, "num_generations"), 5);
    // Live objects per generation: five reals that count at least the two
    // held structs and never more than the table holds.
    const RValue* perGeneration = s->FindMember("num_objects_in_generation");
    ASSERT_NE(perGeneration, nullptr);
    ASSERT_EQ(RValue_GetKind(perGeneration), uint32_t(VALUE_ARRAY));
    ASSERT_NE(perGeneration->arr, nullptr);
    EXPECT_EQ(perGeneration->arr->length, 5);
    EXPECT_EQ(perGeneration->arr->capacity, 5);
    double total = 0;
    for (int32_t g = 0; g < perGeneration->arr->length; ++g) {
        const RValue* n = &perGeneration->arr->values[g];
        ASSERT_EQ(RValue_GetKind(n), uint32_t(VALUE_REAL));
        total += n->real;
    }
    EXPECT_GE(total, 2);
    EXPECT_LE(total, ObjectTable_LiveCount());
    RValue_Free(&stats);

    // A step that ran no cycle: the last collection's figures read 0, the
    // rest stays.
    GC_Step(-1);
    ASSERT_FALSE(GC_Statistics().completed);
    stats = Call("gc_get_stats");
    s = stats.obj;
    EXPECT_EQ(Member(s, "objects_touched"), 0);
    EXPECT_EQ(Member(s, "objects_collected"), 0);
    EXPECT_EQ(Member(s, "traversal_time"), 0);
    EXPECT_EQ(Member(s, "gc_frame"), after.frame);
    EXPECT_EQ(Member(s, "generation_collected"), after.lastGeneration);
    EXPECT_EQ(Member(s, "num_generations"), 5);
    RValue_Free(&stats);

    GC_RemoveRootProvider(ProvideHeld);
    g_held = nullptr;
}

}  // namespace
