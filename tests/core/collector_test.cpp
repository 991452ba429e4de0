// The collector against a reachability oracle: after every collection each
// object reachable from the roots is alive and every freed object was
// unreachable; cycles go, weak references to freed objects read dead,
// finalisers abort a cycle, and objects the higher layers report stay.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "platform/Thread.h"

namespace {

std::map<std::string, int32_t> g_names;
int32_t FindOrAddId(const char* name) {
    auto it = g_names.find(name);
    if (it != g_names.end()) return it->second;
    const int32_t id = 200000 + int32_t(g_names.size());
    g_names[name] = id;
    return id;
}
int32_t LookupId(const char* name) {
    auto it = g_names.find(name);
    return it == g_names.end() ? -1 : it->second;
}

std::vector<CScriptObject*> g_providerRoots;
// Objects other tests of the program left behind: kept, as their owners may
// still name them.
std::vector<CScriptObject*> g_leftovers;
void ProvideRoots() {
    for (CScriptObject* o : g_providerRoots) GC_MarkRoot(o);
    for (CScriptObject* o : g_leftovers) GC_MarkRoot(o);
}

// Every object the table holds, by slot.
std::set<CScriptObject*> LiveObjects() {
    std::set<CScriptObject*> live;
    for (int32_t s = 0; s < ObjectTable_Capacity(); ++s)
        if (CScriptObject* o = ObjectTable_Get(s)) live.insert(o);
    return live;
}

// Children of an object as the oracle sees them (independent of Mark).
std::vector<CScriptObject*> Children(CScriptObject* o) {
    std::vector<CScriptObject*> out;
    auto add = [&](const RValue* v) {
        if (RValue_GetKind(v) == VALUE_OBJECT && v->obj) out.push_back(v->obj);
        if (RValue_GetKind(v) == VALUE_ARRAY && v->arr) out.push_back(v->arr->wrapper);
    };
    if (o->m_prototype) out.push_back(o->m_prototype);
    if (o->m_members)
        for (auto& e : *o->m_members)
            if (e.value) add(e.value);
    if (o->m_objectKind == OBJECT_KIND_ARRAY)
        if (ValueArray* a = static_cast<CArrayWrapper*>(o)->m_array)
            for (int32_t i = 0; i < a->length; ++i) add(&a->values[i]);
    if (o->m_objectKind == OBJECT_KIND_METHOD) {
        auto* m = static_cast<CScriptMethod*>(o);
        add(&m->m_boundScope);
        add(&m->m_boundSelf);
    }
    for (uint32_t i = 0; i < o->m_weakRefCount; ++i) out.push_back(reinterpret_cast<CScriptObject*>(o->m_weakRefs[i]));
    if (auto* r = dynamic_cast<CRootSet*>(o))
        for (auto& e : r->m_roots) out.push_back(e.key);
    return out;
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        CoreServices_Reset();
        g_CoreServices.findOrAddVariableId = FindOrAddId;
        g_CoreServices.lookupVariableId = LookupId;
        g_names.clear();
        g_GCAllocGeneration = 0;
        g_GCFinalisersEnabled = false;
        g_providerRoots.clear();
        GC_Reset();
        // Each test chooses its steps; verification builds check every sweep.
        GC_SetStressSteps(false);
        GC_AddRootProvider(ProvideRoots);
        m_before = LiveObjects();
        g_leftovers.assign(m_before.begin(), m_before.end());
    }
    void TearDown() override {
        g_providerRoots.clear();
        GC_CollectNow();
        GC_RemoveRootProvider(ProvideRoots);
        CoreServices_Reset();
    }

    CScriptObject* Struct() { return CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }
    static void Link(CScriptObject* from, const char* name, CScriptObject* to) {
        from->SetMemberObject(name, to, 0);
        GC_WriteBarrier(from, to);
    }
    static ValueArray* Array(std::initializer_list<CScriptObject*> items) {
        ValueArray* a = ValueArray_Create();
        for (CScriptObject* o : items) {
            RValue v = RValue_MakeUndefined();
            v.kind = VALUE_OBJECT;
            v.obj = o;
            a->Push(&v);
        }
        return a;
    }
    static void LinkArray(CScriptObject* from, const char* name, ValueArray* a) {
        RValue v = RValue_MakeUndefined();
        v.kind = VALUE_ARRAY;
        v.arr = a;
        from->SetMemberValue(name, &v, 0);
    }

    // Collects and checks the oracle over the objects the test made.
    void CollectAndCheck() {
        const std::set<CScriptObject*> before = LiveObjects();
        std::set<CScriptObject*> reachable;
        std::vector<CScriptObject*> work(g_providerRoots.begin(), g_providerRoots.end());
        work.push_back(GC_RootSetObject());
        // Objects from outside the test, the owner stack and the objects made
        // while the game data loaded.
        for (CScriptObject* o : before)
            if (m_before.count(o) || o->m_generation == GC_GENERATION_COUNT - 1) work.push_back(o);
        static std::vector<CScriptObject*>* s_work;
        s_work = &work;
        GC_ForEachOwner([](CScriptObject* o) { s_work->push_back(o); });
        while (!work.empty()) {
            CScriptObject* o = work.back();
            work.pop_back();
            if (!o || !reachable.insert(o).second) continue;
            for (CScriptObject* c : Children(o)) work.push_back(c);
        }
        GC_Step(0);
        const std::set<CScriptObject*> after = LiveObjects();
        for (CScriptObject* o : reachable) {
            EXPECT_TRUE(after.count(o)) << "reachable object freed";
        }
        for (CScriptObject* o : before) {
            if (!after.count(o)) {
                EXPECT_FALSE(reachable.count(o));
            }
        }
        for (CScriptObject* o : before) {
            if (!reachable.count(o)) {
                EXPECT_FALSE(after.count(o)) << "unreachable object kept";
            }
        }
    }

    std::set<CScriptObject*> m_before;
};

TEST_F(CollectorTest, FreesCyclesAndKeepsWhatRootsReach) {
    CScriptObject* root = Struct();
    g_providerRoots.push_back(root);
    CScriptObject* a = Struct();
    CScriptObject* b = Struct();
    Link(root, "a", a);
    Link(a, "b", b);
    Link(b, "a", a);  // cycle, reachable
    CScriptObject* c = Struct();
    CScriptObject* d = Struct();
    Link(c, "d", d);
    Link(d, "c", c);  // cycle, unreachable
    ValueArray* arr = Array({c, d});
    LinkArray(c, "arr", arr);  // array in the unreachable cycle
    ValueArray* kept = Array({b});
    LinkArray(b, "list", kept);
    CollectAndCheck();
    EXPECT_EQ(ObjectTable_Get(a->m_gcSlot), a);
    EXPECT_EQ(kept->wrapper->m_gcSlot >= 0, true);
    EXPECT_GE(GC_Statistics().collected, 3);
}

TEST_F(CollectorTest, RandomGraphsMatchTheOracle) {
    std::mt19937 rng(7);
    std::vector<CScriptObject*> objs;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 60; ++i) objs.push_back(Struct());
        for (int i = 0; i < 120; ++i) {
            CScriptObject* from = objs[rng() % objs.size()];
            CScriptObject* to = objs[rng() % objs.size()];
            Link(from, ("m" + std::to_string(rng() % 5)).c_str(), to);
        }
        g_providerRoots.clear();
        for (int i = 0; i < 3; ++i) g_providerRoots.push_back(objs[rng() % objs.size()]);
        if (round % 3 == 0) GC_AddRoot(objs[rng() % objs.size()]);
        CollectAndCheck();
        const std::set<CScriptObject*> live = LiveObjects();
        std::vector<CScriptObject*> still;
        for (CScriptObject* o : objs)
            if (live.count(o)) still.push_back(o);
        objs.swap(still);
    }
}

TEST_F(CollectorTest, WeakReferencesToFreedObjectsReadDead) {
    CScriptObject* target = Struct();
    auto* weak = new CWeakRef();
    ASSERT_TRUE(WeakRef_Register(weak, target));
    g_providerRoots.push_back(weak);
    GC_Step(0);
    EXPECT_EQ(weak->m_target, nullptr);
    CScriptObject* kept = Struct();
    auto* weak2 = new CWeakRef();
    ASSERT_TRUE(WeakRef_Register(weak2, kept));
    g_providerRoots.push_back(kept);
    GC_Step(0);  // a live target keeps the weak references that name it
    EXPECT_EQ(ObjectTable_Get(kept->m_gcSlot), kept);
    EXPECT_EQ(weak2->m_target, kept);
    g_providerRoots.clear();
    g_providerRoots.push_back(weak);
    GC_Step(0);
    EXPECT_EQ(weak->m_target, nullptr);
}

TEST_F(CollectorTest, OwnerStackAndOldestGenerationAreRoots) {
    CScriptObject* owner = Struct();
    CScriptObject* child = Struct();
    Link(owner, "c", child);
    g_GCAllocGeneration = GC_GENERATION_COUNT - 1;
    CScriptObject* loaded = Struct();
    g_GCAllocGeneration = 0;
    CScriptObject* held = Struct();
    Link(loaded, "h", held);
    {
        GCOwnerScope scope(owner);
        CollectAndCheck();
        EXPECT_EQ(ObjectTable_Get(child->m_gcSlot), child);
    }
    EXPECT_EQ(ObjectTable_Get(held->m_gcSlot), held);
    CollectAndCheck();
    EXPECT_EQ(ObjectTable_Get(loaded->m_gcSlot), loaded);
}

int g_finaliserRuns = 0;
void Finaliser(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ++g_finaliserRuns;
    result = RValue_MakeUndefined();
}

TEST_F(CollectorTest, FinalisersAbortTheCycleAndRunOnce) {
    g_finaliserRuns = 0;
    g_GCFinalisersEnabled = true;
    CScriptObject* dying = Struct();
    auto* m = new CScriptMethod();
    m->m_builtin = Finaliser;
    Link(dying, "@@Dispose@@", m);
    const int32_t slot = dying->m_gcSlot;
    GC_Step(0);
    EXPECT_EQ(g_finaliserRuns, 1);
    EXPECT_EQ(GC_Statistics().collected, 0);
    EXPECT_TRUE(GC_Statistics().finalisersRan);
    EXPECT_EQ(ObjectTable_Get(slot), dying);
    GC_Step(-1);  // the next step collects again, without the finaliser
    EXPECT_EQ(g_finaliserRuns, 1);
    EXPECT_NE(ObjectTable_Get(slot), dying);
    g_GCFinalisersEnabled = false;
}

TEST_F(CollectorTest, AutomaticStepsWaitForGrowth) {
    GC_SetMinimumThreshold(100);
    GC_Step(0);
    const int32_t base = ObjectTable_LiveCount();
    const int32_t frames = GC_Statistics().frame;
    for (int i = 0; i < 10; ++i) Struct();
    GC_Step(-1);
    EXPECT_EQ(GC_Statistics().frame, frames);  // below the threshold
    for (int i = 0; i < 200 + base; ++i) Struct();
    GC_Step(-1);
    EXPECT_EQ(GC_Statistics().frame, frames + 1);
    EXPECT_LE(ObjectTable_LiveCount(), base + 1);
    GC_SetMinimumThreshold(4096);
}

}  // namespace

namespace {

// The background free thread: batches of dead structs, arrays (nested, with
// strings shared with live objects), methods and weak references are
// finished off the main thread; counted strings are released on the main
// thread, pooled structs come back through the free lists. Runs under the
// thread sanitizer preset as well.
class CollectorThreadedTest : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        GC_StartFreeWorker();
        GC_SetBackgroundFreeingRequested(true);
        GC_SetMinimumThreshold(0);
    }
    void TearDown() override {
        GC_SetMinimumThreshold(4096);
        CollectorTest::TearDown();
    }
};

TEST_F(CollectorThreadedTest, DeadObjectsAreFinishedByTheWorker) {
    CScriptObject* keeper = Struct();
    g_providerRoots.push_back(keeper);
    keeper->SetMemberString("shared", "a string both sides hold");
    RValue* shared = keeper->FindMember("shared");
    ASSERT_NE(shared, nullptr);
    CountedString* text = shared->str;
    for (int round = 0; round < 20; ++round) {
        const int32_t posted = GC_BatchesPosted();
        std::vector<int32_t> slots;
        for (int i = 0; i < 200; ++i) {
            CScriptObject* s = Struct();
            s->SetMemberValue("text", shared, 0);
            ValueArray* inner = Array({s});
            inner->Push(shared);
            ValueArray* outer = Array({});
            RValue innerValue = RValue_MakeUndefined();
            innerValue.kind = VALUE_ARRAY;
            innerValue.arr = inner;
            outer->Push(&innerValue);
            LinkArray(s, "outer", outer);
            auto* m = new CScriptMethod();
            Link(s, "method", m);
            auto* w = new CWeakRef();
            WeakRef_Register(w, s);
            Link(keeper, "weak", w);
            slots.push_back(s->m_gcSlot);
        }
        EXPECT_GT(text->refCount, 400);
        GC_Step(-1);
        EXPECT_EQ(GC_BatchesPosted(), posted + 1) << "the dead objects went to the worker";
        GC_DrainFreeWorker();
        EXPECT_EQ(GC_BatchesDone(), GC_BatchesPosted());
        // Only the keeper's own member and the last weak reference's target
        // chain may remain.
        EXPECT_LE(text->refCount, 1 + 2 + 1);
    }
    // Pooled structs come back from the free list.
    EXPECT_NE(ScriptObject_FreeListHead(OBJECT_KIND_STRUCT), nullptr);
    g_providerRoots.clear();
    GC_CollectNow();
}

TEST_F(CollectorThreadedTest, MainThreadKeepsAllocatingWhileTheWorkerFrees) {
    std::vector<CScriptObject*> live;
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 300; ++i) {
            CScriptObject* s = Struct();
            s->SetMemberString("name", "churn");
            if (i % 10 == 0) {
                g_providerRoots.push_back(s);
                live.push_back(s);
            }
        }
        GC_Step(-1);  // posts a batch and returns at once
        for (int i = 0; i < 100; ++i) Struct();  // allocation while the worker runs
    }
    GC_DrainFreeWorker();
    for (CScriptObject* s : live) {
        EXPECT_EQ(ObjectTable_Get(s->m_gcSlot), s);
        RValue* name = s->FindMember("name");
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(RValue_GetStringText(name), "churn");
    }
    g_providerRoots.clear();
    GC_CollectNow();
}

}  // namespace
