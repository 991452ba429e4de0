// The write-barrier audit itself: stores that skip the barrier are found at
// the next checkpoint, stores that take it and references that were already
// held are not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "GCAudit.h"
#include "core/GCBarrier.h"
#include "core/GCCheckpoint.h"
#include "core/RValue.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

namespace {

std::string g_reports;
// Appends rather than replaces, so the reports of several checkpoints add up until a test clears
// g_reports.
void Collect(const std::string& text) { g_reports += text; }

// Fills the fields by hand, with no call that could reach the barrier, so assigning the result to
// a slot is the plain bitwise store the cases below rely on.
RValue ObjectValue(CScriptObject* o) {
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Each case gets its own World, built before GCAudit_Start so that a's reference to held is in the
// baseline and cannot add to the count.
struct World {
    CScriptObject* a = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* b = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* held = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ValueArray* array = ValueArray_Create();
    World() {
        // A reference made before the audit starts belongs to its baseline.
        RValue v = ObjectValue(held);
        *a->GetOrCreateMember(1) = v;
    }
    // Resets the slot before handing it out, so the caller's store is the only reference it can
    // hold at the next checkpoint.
    RValue* Member(CScriptObject* o, int32_t id) {
        RValue* m = o->GetOrCreateMember(id);
        *m = RValue_MakeUndefined();
        return m;
    }
};

class GCAudit : public testing::Test {
protected:
    void SetUp() override { Thread_SetMainMarker(); }
};

TEST_F(GCAudit, FindsExactlyTheStoresTheBarrierDidNotSee) {
    struct Case {
        const char* name;
        std::function<void(World&)> store;
        int64_t found;
    };
    const Case cases[] = {
        {"copy under the container's owner bracket",
         [](World& w) {
             GCOwnerScope owner(w.a);
             const RValue v = ObjectValue(w.b);
             RValue_Copy(w.Member(w.a, 2), &v);
         },
         0},
        {"member written bitwise", [](World& w) { *w.Member(w.a, 2) = ObjectValue(w.b); }, 1},
        {"copy bracketed by another container",
         [](World& w) {
             // The bracket names b while the slot belongs to a, so the barrier call made in
             // RValue_Copy is credited to the wrong container and a's reference still counts as
             // unseen.
             GCOwnerScope owner(w.b);
             const RValue v = ObjectValue(w.b);
             RValue_Copy(w.Member(w.a, 2), &v);
         },
         1},
        {"array push",
         [](World& w) {
             const RValue v = ObjectValue(w.b);
             w.array->Push(&v);
         },
         0},
        {"array element written bitwise",
         [](World& w) {
             // The pushed real only makes an element to overwrite. It holds no reference, so the
             // bitwise write after it is the single new one.
             const RValue u = RValue_MakeReal(0);
             w.array->Push(&u);
             w.array->values[0] = ObjectValue(w.b);
         },
         1},
        {"array stored in a struct bitwise",
         [](World& w) {
             // Here the array is the thing referred to and b the container, so arrays are covered
             // as targets too.
             RValue* m = w.Member(w.b, 3);
             m->arr = w.array;
             m->kind = VALUE_ARRAY;
         },
         1},
        {"prototype set without the barrier", [](World& w) { w.b->m_prototype = w.a; }, 1},
        {"prototype set with the barrier",
         [](World& w) {
             // The barrier call takes the container first and the referenced object second. It may
             // follow the store, as long as both happen before the next checkpoint.
             w.b->m_prototype = w.a;
             GC_WriteBarrier(w.b, w.a);
         },
         0},
        {"pinned object stored bitwise",
         [](World& w) {
             // References to pinned objects are not checked, so the bitwise store below goes
             // unreported although it is the same one that counts 1 in the second case.
             GC_AddRoot(w.b);
             *w.Member(w.a, 2) = ObjectValue(w.b);
         },
         0},
        {"two stores, one without the barrier",
         [](World& w) {
             // The bracket covers the copy into a. The write into b's slot never reaches the
             // barrier, so one of the two new references is reported.
             GCOwnerScope owner(w.a);
             const RValue v = ObjectValue(w.b);
             RValue_Copy(w.Member(w.a, 2), &v);
             *w.Member(w.b, 2) = ObjectValue(w.a);
         },
         1},
        {"nothing stored", [](World&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        GCAudit_Start(Collect);
        g_reports.clear();
        c.store(w);
        // Goes through the collector's own entry point instead of GCAudit_Check, so the case also
        // proves that the audit is hooked in there. The count comes back only in the report text.
        GC_Checkpoint("case");
        const int64_t before = GCAudit_TotalFound();
        // What the first checkpoint saw, reported or not, is now part of the baseline, so a second
        // one with no store in between finds nothing.
        EXPECT_EQ(GCAudit_Check("again"), 0) << "a reference is reported once";
        EXPECT_EQ(GCAudit_TotalFound(), before);
        GCAudit_Stop();
        if (c.found == 0) EXPECT_EQ(g_reports, "");
        else
            EXPECT_NE(g_reports.find(std::to_string(c.found) + " reference(s) stored without the write barrier"),
                      std::string::npos)
                << g_reports;
        // Takes back the pin of the one case that adds it, so it does not outlive that case's
        // World.
        GC_RemoveRoot(w.b);
    }
}

TEST_F(GCAudit, ALaterCheckpointStillSeesAReferenceStoredAgainWithoutTheBarrier) {
    World w;
    GCAudit_Start(Collect);
    g_reports.clear();
    {
        // The inner block closes the owner bracket before the first checkpoint, leaving the later
        // stores outside it.
        GCOwnerScope owner(w.a);
        const RValue v = ObjectValue(w.b);
        RValue_Copy(w.Member(w.a, 2), &v);
    }
    EXPECT_EQ(GCAudit_Check("first"), 0);
    *w.Member(w.a, 2) = RValue_MakeUndefined();
    // This checkpoint must run while the slot is empty. Without it the audit would compare "first"
    // with "stored again", see a holding b both times and report nothing.
    EXPECT_EQ(GCAudit_Check("dropped"), 0);
    *w.Member(w.a, 2) = ObjectValue(w.b);
    EXPECT_EQ(GCAudit_Check("stored again"), 1) << g_reports;
    GCAudit_Stop();
}

}  // namespace
