// The collector against a reachability oracle: after every collection each
// object reachable from the roots is alive and every freed object was
// unreachable; cycles go, weak references to freed objects read dead,
// finalisers abort a cycle, and objects the higher layers report stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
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
        // Each test chooses its steps, which end by a slice of stress steps
        // only, not by the clock; verification builds check every sweep.
        m_stress = GC_StressSteps();
        m_verify = GC_Verifying();
        GC_SetStressSteps(false);
        GC_SetTargetFrameTime(1000000);
        GC_AddRootProvider(ProvideRoots);
        m_before = LiveObjects();
        g_leftovers.assign(m_before.begin(), m_before.end());
    }
    void TearDown() override {
        g_providerRoots.clear();
        GC_SetEnabled(true);
        GC_CollectNow();
        GC_RemoveRootProvider(ProvideRoots);
        GC_SetTargetFrameTime(100);
        GC_SetStressSteps(m_stress);
        GC_SetVerify(m_verify);
        g_GCFinalisersEnabled = false;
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

    // Collects generations 0..generation and checks the oracle over the
    // objects the test made.
    void CollectAndCheck(int32_t generation = 0) {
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
        GC_Step(generation);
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
    bool m_stress = false;
    bool m_verify = false;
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
        // Objects the cycle in progress found unreachable are out of the
        // mutator's reach (a weak reference reads them as gone).
        std::vector<CScriptObject*> still;
        for (CScriptObject* o : objs)
            if (live.count(o) && !GC_IsDoomed(o)) still.push_back(o);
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

// ---- incremental and generational cycles -----------------------------------------

bool IsLive(CScriptObject* o) { return LiveObjects().count(o) != 0; }

CScriptObject* OfGeneration(int32_t generation) {
    g_GCAllocGeneration = generation;
    CScriptObject* o = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_GCAllocGeneration = 0;
    return o;
}

// Every test here checks each sweep against the full reachability pass.
class IncrementalCollectorTest : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        GC_SetVerify(true);
        GC_SetMinimumThreshold(0);
    }
    void TearDown() override {
        GC_SetStressSteps(false);
        GC_SetMinimumThreshold(4096);
        CollectorTest::TearDown();
    }

    // Old holders (generation 2) under one provider-held root of generation
    // 3, each holding a young struct that a young collection does not mark:
    // only the remembered set keeps it.
    struct OldHolders {
        IncrementalCollectorTest* test = nullptr;
        CScriptObject* root = nullptr;
        std::vector<CScriptObject*> holders, young;
        void Add() {
            const size_t i = holders.size();
            holders.push_back(OfGeneration(2));
            Link(root, ("h" + std::to_string(i)).c_str(), holders.back());
            young.push_back(test->Struct());
            Link(holders.back(), "young", young.back());
        }
        // Takes holder i out of the root and frees it.
        void Drop(size_t i) {
            RValue undefined = RValue_MakeUndefined();
            root->SetMemberValue(("h" + std::to_string(i)).c_str(), &undefined, 0);
            CScriptObject::Recycle(holders[i], false);
            holders[i] = nullptr;
            young[i] = nullptr;
        }
    };
    OldHolders MakeOldHolders() {
        OldHolders h;
        h.test = this;
        h.root = OfGeneration(3);
        g_providerRoots.push_back(h.root);
        return h;
    }

    // A cycle begun over a chain of 20,000 structs (what was made before it
    // settled first), its steps and assists given a budget of a microsecond,
    // far less than their marks take.
    void BeginCycleWithMicrosecondBudgets() {
        Chain(20000);
        GC_SetMinimumThreshold(INT32_MAX);
        GC_Step(-1);  // settles what was made so far
        GC_SetMinimumThreshold(0);
        GC_SetTargetFrameTime(1);
        GC_Step(-1);
    }

    // A chain root -> n structs, the root held by a provider; long enough
    // that a sliced step does not finish marking it.
    CScriptObject* Chain(int n, std::vector<CScriptObject*>* links = nullptr) {
        CScriptObject* root = Struct();
        g_providerRoots.push_back(root);
        CScriptObject* at = root;
        for (int i = 0; i < n; ++i) {
            CScriptObject* next = Struct();
            Link(at, "next", next);
            if (links) links->push_back(next);
            at = next;
        }
        return root;
    }

    // Automatic steps until the cycle in progress ends.
    static int FinishCycle() {
        int steps = 0;
        do {
            GC_Step(-1);
            ++steps;
        } while (GC_Statistics().cycleState == 1 && steps < 10000);
        return steps;
    }
};

TEST_F(IncrementalCollectorTest, ObjectsMadeDuringACycleSurviveIt) {
    Chain(800);
    GC_SetStressSteps(true);
    GC_Step(-1);
    ASSERT_EQ(GC_Statistics().cycleState, 1) << "the cycle spans steps";
    CScriptObject* fresh = Struct();  // referenced by nothing
    CScriptObject* freshChild = Struct();
    Link(fresh, "child", freshChild);
    FinishCycle();
    EXPECT_TRUE(GC_Statistics().completed);
    EXPECT_TRUE(IsLive(fresh));
    EXPECT_TRUE(IsLive(freshChild));
    GC_SetStressSteps(false);
    GC_Step(0);
    EXPECT_FALSE(IsLive(fresh)) << "the next cycle frees it";
    EXPECT_FALSE(IsLive(freshChild));
}

// A reference moved from a part of the graph not scanned yet into a
// container already scanned survives through the barrier, for each kind of
// container: a struct member, an array element, a struct made during the
// cycle.
TEST_F(IncrementalCollectorTest, StoresDuringMarkingSurvive) {
    for (int container = 0; container < 3; ++container) {
        SCOPED_TRACE(container);
        g_providerRoots.clear();
        GC_Step(0);
        std::vector<CScriptObject*> links;
        CScriptObject* root = Chain(800, &links);
        CScriptObject* holder = Struct();
        ValueArray* array = Array({});
        LinkArray(root, "array", array);
        Link(root, "holder", holder);
        CScriptObject* moved = Struct();
        Link(links.back(), "moved", moved);  // at the far end of the chain
        GC_SetStressSteps(true);
        GC_Step(-1);
        ASSERT_EQ(GC_Statistics().cycleState, 1);
        ASSERT_EQ(root->m_markEpoch, g_GCEpoch) << "the root was scanned in the first step";
        CScriptObject* fresh = Struct();
        switch (container) {
        case 0: Link(root, "moved", moved); break;
        case 1: {
            RValue v = RValue_MakeUndefined();
            v.kind = VALUE_OBJECT;
            v.obj = moved;
            array->Push(&v);
            break;
        }
        default:
            Link(fresh, "moved", moved);
            Link(holder, "fresh", fresh);
            break;
        }
        // The original reference goes: the chain is cut before it is scanned.
        RValue undefined = RValue_MakeUndefined();
        links.back()->SetMemberValue("moved", &undefined, 0);
        links[600]->SetMemberValue("next", &undefined, 0);
        FinishCycle();
        EXPECT_TRUE(IsLive(moved));
        EXPECT_FALSE(IsLive(links.back())) << "the cut-off chain is freed";
        GC_SetStressSteps(false);
    }
}

// The barrier's generational step: the container enters the sets from the
// stored object's generation up to the one below its own (a cycle of those
// generations scans it again); the stored object enters none.
TEST_F(IncrementalCollectorTest, TheBarrierRemembersOlderToYoungerReferences) {
    struct Case {
        int32_t container, stored;
        std::vector<int32_t> containerSets;
    };
    const Case cases[] = {
        {3, 0, {0, 1, 2}}, {1, 0, {0}}, {4, 2, {2, 3}}, {0, 0, {}}, {0, 2, {}}, {2, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.container) + " <- " + std::to_string(c.stored));
        CScriptObject* container = OfGeneration(c.container);
        CScriptObject* stored = OfGeneration(c.stored);
        GC_WriteBarrier(container, stored);
        for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
            const bool expected = std::count(c.containerSets.begin(), c.containerSets.end(), g) != 0;
            EXPECT_EQ(GC_RememberedSet(g)->Contains(container), expected) << "set " << g;
            EXPECT_FALSE(GC_RememberedSet(g)->Contains(stored)) << "set " << g;
        }
        EXPECT_FALSE(stored->m_flags & OBJFLAG_REMEMBERED);
        EXPECT_EQ((container->m_flags & OBJFLAG_REMEMBERED_OLD) != 0, !c.containerSets.empty());
        // Freed objects leave the sets.
        g_GCAllocGeneration = 0;
        const int32_t g = std::max(c.container, c.stored);
        if (g < GC_GENERATION_COUNT - 1) {
            GC_Step(g);
            EXPECT_FALSE(IsLive(stored));
            for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i) {
                EXPECT_FALSE(GC_RememberedSet(i)->Contains(stored));
                EXPECT_FALSE(GC_RememberedSet(i)->Contains(container));
            }
        }
    }
}

TEST_F(IncrementalCollectorTest, YoungCollectionsKeepWhatOlderObjectsHold) {
    CScriptObject* old = OfGeneration(2);
    g_providerRoots.push_back(old);
    CScriptObject* older = OfGeneration(3);  // held by nothing: not collected by young cycles
    CScriptObject* young = Struct();
    CScriptObject* youngChild = Struct();
    CScriptObject* viaOlder = Struct();
    Link(young, "child", youngChild);
    // Stored through members, as scripts store them.
    old->SetMemberObject("young", young, 0);
    older->SetMemberObject("young", viaOlder, 0);
    CScriptObject* garbage = Struct();
    for (int32_t g : {0, 1}) {
        GC_Step(g);
        EXPECT_TRUE(IsLive(young));
        EXPECT_TRUE(IsLive(youngChild));
        EXPECT_TRUE(IsLive(viaOlder));
        EXPECT_TRUE(IsLive(older));
        EXPECT_FALSE(IsLive(garbage));
        garbage = Struct();
    }
    // Only a collection of the older object's generation frees it, and what
    // only it held.
    GC_Step(3);
    EXPECT_FALSE(IsLive(older));
    EXPECT_FALSE(IsLive(viaOlder));
    EXPECT_TRUE(IsLive(young));
}

// A young object that an older container held once and let go of is
// garbage for a young collection: the remembered container is scanned again
// and only what it holds now is kept; a weak reference to the dropped
// object reads dead, and the container stays remembered while it holds a
// young object.
TEST_F(IncrementalCollectorTest, YoungCollectionsFreeWhatOlderContainersLetGoOf) {
    for (int32_t containerGeneration : {1, 2, 3}) {
        for (bool spread : {false, true}) {
            SCOPED_TRACE("container of generation " + std::to_string(containerGeneration) +
                         (spread ? ", spread steps" : ", one step"));
            CScriptObject* container = OfGeneration(containerGeneration);
            g_providerRoots.assign(1, container);
            CScriptObject* dropped = Struct();
            CScriptObject* droppedChild = Struct();
            Link(dropped, "child", droppedChild);
            auto* weak = new CWeakRef();
            ASSERT_TRUE(WeakRef_Register(weak, dropped));
            g_providerRoots.push_back(weak);
            Link(container, "slot", dropped);
            CScriptObject* kept = Struct();
            Link(container, "slot", kept);  // replaces the dropped one
            if (spread) {
                GC_SetStressSteps(true);
                FinishCycle();  // the first stress cycle collects generation 0
                GC_SetStressSteps(false);
            } else {
                GC_Step(0);
            }
            EXPECT_FALSE(IsLive(dropped));
            EXPECT_FALSE(IsLive(droppedChild));
            EXPECT_TRUE(IsLive(kept));
            EXPECT_EQ(weak->m_target, nullptr);
            EXPECT_TRUE(GC_RememberedSet(0)->Contains(container));
            GC_Reset();
        }
    }
}

// Older cycles spread over steps while the game stores young objects into
// old containers, replaces them and makes new ones: what the containers hold
// at the end survives (every sweep is verified), what they let go of goes in
// the next young collection, and the remembered entries follow the
// promotion of the survivors.
TEST_F(IncrementalCollectorTest, RememberedContainersAcrossSpreadOlderCycles) {
    std::vector<CScriptObject*> containers;
    for (int i = 0; i < 300; ++i) {
        containers.push_back(OfGeneration(3));
        g_providerRoots.push_back(containers.back());
        Link(containers.back(), "slot", Struct());
    }
    GC_SetStressSteps(true);
    // Stress cycles collect generations 0, 1, 0, 2, 0, 1, 0, 3: the fourth is
    // one of generation 2, which promotes the survivors of generation 0.
    int round = 0;
    std::vector<int32_t> generations;
    for (int cycle = 0; cycle < 8; ++cycle) {
        int steps = 0;
        do {
            GC_Step(-1);
            // Between steps: replace a few held objects with new ones, some
            // holding a further new object.
            for (int k = 0; k < 10; ++k, ++round) {
                CScriptObject* fresh = Struct();
                if (round % 3 == 0) Link(fresh, "inner", Struct());
                Link(containers[size_t(round * 7 % 300)], "slot", fresh);
            }
            ++steps;
        } while (GC_Statistics().cycleState == 1 && steps < 10000);
        ASSERT_TRUE(GC_Statistics().completed);
        generations.push_back(GC_Statistics().lastGeneration);
    }
    EXPECT_EQ(generations, (std::vector<int32_t>{0, 1, 0, 2, 0, 1, 0, 3}));
    GC_SetStressSteps(false);
    // What the containers hold now (and what that holds).
    std::set<CScriptObject*> held;
    for (CScriptObject* c : containers) {
        RValue* slot = c->FindMember("slot");
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(RValue_GetKind(slot), VALUE_OBJECT);
        EXPECT_TRUE(IsLive(slot->obj));
        held.insert(slot->obj);
        if (RValue* inner = slot->obj->FindMember("inner")) held.insert(inner->obj);
    }
    // A young collection frees every young object let go of and keeps the
    // held ones; a collection of the containers' generation checks the rest.
    std::vector<CScriptObject*> young;
    for (CScriptObject* o : LiveObjects())
        if (!m_before.count(o) && o->m_generation == 0) young.push_back(o);
    GC_Step(0);
    for (CScriptObject* o : young) EXPECT_EQ(IsLive(o), held.count(o) != 0);
    CollectAndCheck(3);
}

// Survivors of generations 0..g-2 move up one generation; cycles of
// generations 0 and 1 promote nothing.
TEST_F(IncrementalCollectorTest, PromotionHappensOnlyFromGenerationTwoUp) {
    struct Case {
        int32_t collected;
        int32_t after[4];  // generation of a survivor made in generation 0..3
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {1, 1, 2, 3}}, {3, {1, 2, 2, 3}}, {4, {1, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collected);
        g_providerRoots.clear();
        CScriptObject* survivors[4];
        for (int32_t g = 0; g < 4; ++g) {
            survivors[g] = OfGeneration(g);
            g_providerRoots.push_back(survivors[g]);
            // Garbage between them, so that the collection has something to
            // compact.
            for (int i = 0; i < 20; ++i) OfGeneration(g);
        }
        GC_Step(c.collected);
        for (int32_t g = 0; g < 4; ++g) EXPECT_EQ(survivors[g]->m_generation, c.after[g]) << "made in " << g;
    }
}

// After compaction every object is in its slot, inside its generation's
// slot range, survivors of the compacted generations are packed at the bottom
// of their range, and later allocations never land on a taken slot.
TEST_F(IncrementalCollectorTest, CompactionRenumbersSlotsConsistently) {
    std::mt19937 rng(3);
    std::vector<CScriptObject*> kept;
    for (int i = 0; i < 3000; ++i) {
        CScriptObject* o = Struct();
        if (rng() % 5 == 0) {
            kept.push_back(o);
            g_providerRoots.push_back(o);
        }
        if (i % 7 == 0) Link(o, "self", o);
    }
    auto check = [&] {
        std::set<int32_t> slots;
        for (int32_t s = 0; s < ObjectTable_Capacity(); ++s) {
            CScriptObject* o = ObjectTable_Get(s);
            if (!o) {
                EXPECT_EQ(ObjectTable_Bitmap()[s >> 5] & (1u << (s & 31)), 0u);
                continue;
            }
            EXPECT_EQ(o->m_gcSlot, s);
            EXPECT_NE(ObjectTable_Bitmap()[s >> 5] & (1u << (s & 31)), 0u);
            const GCSlotRange r = g_GCGenerationSlots[o->m_generation];
            EXPECT_TRUE(s >= r.minSlot && s <= r.maxSlot) << "slot " << s << " generation " << o->m_generation;
        }
    };
    const int32_t lowest =
        std::min_element(kept.begin(), kept.end(),
                         [](CScriptObject* a, CScriptObject* b) { return a->m_gcSlot < b->m_gcSlot; })[0]
            ->m_gcSlot;
    GC_Step(2);
    check();
    for (CScriptObject* o : kept) {
        EXPECT_EQ(o->m_generation, 1);
        EXPECT_LT(o->m_gcSlot, lowest + int32_t(kept.size()) + 64) << "survivors are packed";
    }
    std::vector<CScriptObject*> later;
    for (int i = 0; i < 2000; ++i) later.push_back(Struct());
    for (CScriptObject* o : kept) EXPECT_EQ(ObjectTable_Get(o->m_gcSlot), o);
    for (CScriptObject* o : later) EXPECT_EQ(ObjectTable_Get(o->m_gcSlot), o);
    check();
    GC_Step(0);
    check();
}

// ---- the rest of a cycle spread over steps ------------------------------------------
//
// Once marking is done a cycle marks the never-freed objects of its range,
// frees the dead ones and compacts a part per step; scripts run in between.

// Automatic stress steps until `reached` holds while a cycle is in progress
// (false when the cycle in progress ended first). A new cycle waits for the
// free worker when an earlier test started it: it is drained first.
template <typename Reached>
bool StepUntil(Reached reached) {
    for (int steps = 0; steps < 10000; ++steps) {
        if (GC_Statistics().cycleState == 0) GC_DrainFreeWorker();
        GC_Step(-1);
        if (GC_Statistics().cycleState != 1) return false;
        if (reached()) return true;
    }
    return false;
}

// Between the steps of a sweep a weak reference reads a dead target as gone
// (it could otherwise make an object reachable whose members the sweep may
// have freed already), objects made and stored meanwhile survive, and the
// dead objects go once the sweep ends.
TEST_F(IncrementalCollectorTest, BetweenSweepStepsDeadObjectsStayOutOfReach) {
    std::vector<CScriptObject*> links;
    CScriptObject* root = Chain(600, &links);
    std::vector<CScriptObject*> dead;
    for (int i = 0; i < 600; ++i) {
        dead.push_back(Struct());
        if (i > 0) Link(dead[i - 1], "next", dead[i]);
    }
    // The walk frees from the highest slot down: the first dead object goes
    // last.
    auto* weak = new CWeakRef();
    ASSERT_TRUE(WeakRef_Register(weak, dead[0]));
    Link(root, "weak", weak);
    GC_SetStressSteps(true);
    ASSERT_TRUE(StepUntil([&] { return GC_IsDoomed(dead[0]); })) << "the sweep spans steps";
    ASSERT_EQ(ObjectTable_Get(dead[0]->m_gcSlot), dead[0]) << "not freed yet";
    EXPECT_EQ(WeakRef_Target(weak), nullptr);
    EXPECT_FALSE(GC_IsDoomed(links[300])) << "a live object is not doomed";
    CScriptObject* fresh = Struct();
    CScriptObject* loose = Struct();  // made during the cycle, held by nothing
    Link(links[599], "fresh", fresh);
    FinishCycle();
    ASSERT_TRUE(GC_Statistics().completed);
    EXPECT_EQ(weak->m_target, nullptr);
    for (CScriptObject* o : links) ASSERT_TRUE(IsLive(o));
    EXPECT_TRUE(IsLive(fresh));
    EXPECT_TRUE(IsLive(loose));
    for (CScriptObject* o : dead) ASSERT_FALSE(IsLive(o));
    GC_SetStressSteps(false);
    g_providerRoots.clear();
    GC_CollectNow();
    EXPECT_FALSE(IsLive(fresh));
}

// Young objects stored while a collection of generation 2 is promoting
// survivors a part per step, into a survivor the walk has not reached yet,
// one it has passed, and an old object, stay alive through the young
// collections that follow: the barrier files the survivors under the
// generation they are about to have.
TEST_F(IncrementalCollectorTest, StoresWhileSurvivorsArePromotedSurviveYoungCollections) {
    CScriptObject* old = OfGeneration(3);
    g_providerRoots.push_back(old);
    std::vector<CScriptObject*> survivors;
    for (int i = 0; i < 900; ++i) {
        CScriptObject* o = Struct();
        if (i % 3 == 0) {
            // Held by the old object only: young collections reach it
            // through the remembered sets.
            survivors.push_back(o);
            Link(old, ("s" + std::to_string(i)).c_str(), o);
        }
    }
    GC_SetStressSteps(true);
    // Stress steps collect generations 0, 1, 0, 2, ...: on to the promotion
    // of a collection of generation 2.
    // Stop once the walk has passed some survivors and not others.
    CScriptObject* ahead = nullptr;
    CScriptObject* passed = nullptr;
    auto midWalk = [&] {
        ahead = passed = nullptr;
        if (g_GCPromotion.below == 0) return false;
        for (CScriptObject* o : survivors) {
            if (o->m_gcSlot >= g_GCPromotion.fromSlot && o->m_generation == 0) ahead = o;
            if (o->m_gcSlot < g_GCPromotion.fromSlot && o->m_generation == 1) passed = o;
        }
        return ahead && passed;
    };
    bool promoting = false;
    for (int cycle = 0; cycle < 8 && !promoting; ++cycle) promoting = StepUntil(midWalk);
    ASSERT_TRUE(promoting);
    ASSERT_EQ(GC_Statistics().targetGeneration, 2);
    std::vector<CScriptObject*> young;
    for (CScriptObject* holder : {ahead, passed, old}) {
        young.push_back(Struct());
        Link(holder, "young", young.back());
    }
    FinishCycle();
    EXPECT_EQ(ahead->m_generation, 1);
    EXPECT_EQ(passed->m_generation, 1);
    GC_SetStressSteps(false);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 50; ++k) Struct();
        GC_Step(0);
        for (size_t y = 0; y < young.size(); ++y) ASSERT_TRUE(IsLive(young[y])) << "young object " << y;
    }
}

// A forced step while a cycle frees or compacts a part per step first
// finishes that cycle: what it found dead goes, nothing reachable goes, and
// slots and generations stay consistent.
TEST_F(IncrementalCollectorTest, AForcedStepFinishesASpreadSweep) {
    struct Case {
        const char* name;
        bool (*reached)(CScriptObject* dead);
    };
    const Case cases[] = {
        {"while freeing", [](CScriptObject* dead) { return GC_IsDoomed(dead); }},
        {"while compacting", [](CScriptObject*) { return g_GCPromotion.below > 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_providerRoots.clear();
        GC_CollectNow();
        std::vector<CScriptObject*> links;
        Chain(600, &links);
        std::vector<CScriptObject*> dead;
        for (int i = 0; i < 600; ++i) dead.push_back(Struct());
        auto* weak = new CWeakRef();
        ASSERT_TRUE(WeakRef_Register(weak, dead.front()));
        Link(links[0], "weak", weak);
        GC_SetStressSteps(true);
        bool reached = false;
        for (int cycle = 0; cycle < 8 && !reached; ++cycle) {
            for (int i = 0; i < 300; ++i) Struct();
            reached = StepUntil([&] { return c.reached(dead.front()); });
        }
        ASSERT_TRUE(reached);
        std::vector<CScriptObject*> doomed;
        for (CScriptObject* o : LiveObjects())
            if (GC_IsDoomed(o)) doomed.push_back(o);
        GC_SetStressSteps(false);
        CollectAndCheck(0);
        for (CScriptObject* o : doomed) EXPECT_EQ(ObjectTable_Get(o->m_gcSlot), nullptr);
        EXPECT_EQ(weak->m_target, nullptr);
        EXPECT_EQ(g_GCPromotion.below, 0) << "no promotion left half done";
        for (int32_t s = 0; s < ObjectTable_Capacity(); ++s) {
            CScriptObject* o = ObjectTable_Get(s);
            if (!o) continue;
            ASSERT_EQ(o->m_gcSlot, s);
            const GCSlotRange r = g_GCGenerationSlots[o->m_generation];
            ASSERT_TRUE(s >= r.minSlot && s <= r.maxSlot) << "slot " << s << " generation " << o->m_generation;
        }
        CollectAndCheck(3);
    }
}

// The remembered set of the collected generation is taken as roots a part
// per step: an object that leaves the table meanwhile leaves the entries
// still to be taken, and the others are still taken.
TEST_F(IncrementalCollectorTest, RememberedRootsTakenAcrossStepsToleratePrematureFrees) {
    std::vector<CScriptObject*> holders, young;
    for (int i = 0; i < 400; ++i) {
        holders.push_back(OfGeneration(2));
        g_providerRoots.push_back(holders.back());
        young.push_back(Struct());
        Link(holders.back(), "young", young.back());
    }
    ASSERT_GE(GC_RememberedSet(0)->Count(), 400);
    GC_SetStressSteps(true);
    // The first stress cycle collects generation 0.
    GC_Step(-1);
    ASSERT_EQ(GC_Statistics().cycleState, 1);
    ASSERT_TRUE(GC_RootTransferPending()) << "the roots are taken over several steps";
    // Holders (the entries) dropped and freed outside the collector (as a
    // function's locals are), wherever their entries are; their young
    // objects become garbage.
    std::vector<CScriptObject*> freed;
    for (int i = 0; i < 400; i += 40) {
        g_providerRoots.erase(std::find(g_providerRoots.begin(), g_providerRoots.end(), holders[i]));
        CScriptObject::Recycle(holders[i], false);
        freed.push_back(holders[i]);
        young[i] = nullptr;
    }
    FinishCycle();
    ASSERT_TRUE(GC_Statistics().completed);
    for (CScriptObject* o : young)
        if (o) {
            ASSERT_TRUE(IsLive(o));
        }
    for (int g = 0; g < GC_GENERATION_COUNT; ++g)
        for (CScriptObject* o : freed) EXPECT_FALSE(GC_RememberedSet(g)->Contains(o));
}

// The remembered set read a part per step, where it is: removing an entry
// just behind the next bucket to read pulls the entry of that bucket back
// by one, and the read still takes it.
TEST_F(IncrementalCollectorTest, RememberedRootsReadAcrossStepsSurviveRemovalsBehindTheRead) {
    // Young objects reachable only through old holders, which the young
    // collection does not mark: only the remembered set keeps them.
    CScriptObject* root = OfGeneration(3);
    g_providerRoots.push_back(root);
    std::vector<CScriptObject*> holders, young;
    auto addHolders = [&](int count) {
        for (int i = 0; i < count; ++i) {
            holders.push_back(OfGeneration(2));
            Link(root, ("h" + std::to_string(holders.size() - 1)).c_str(), holders.back());
            young.push_back(Struct());
            Link(holders.back(), "young", young.back());
        }
    };
    addHolders(1200);
    GCRememberedSet* set = GC_RememberedSet(0);
    GC_SetStressSteps(true);
    int removals = 0;
    // Where the read stops depends on where the objects lie, so a cycle may
    // end with no displaced entry just past any stop: then more holders move
    // the entries and the next cycle tries again.
    for (int attempt = 0; attempt < 40 && removals == 0; ++attempt) {
        if (attempt > 0) addHolders(97);
        // Growing the set may have moved it.
        set = GC_RememberedSet(0);
        const uint32_t mask = uint32_t(set->Capacity() - 1);
        for (int step = 0; step < 200 && (step == 0 || GC_RootTransferPending()); ++step) {
            GC_Step(-1);
            const int32_t at = GC_RootReadBucket();
            if (at <= 0 || at >= set->Capacity()) continue;
            const auto& behind = set->SlotAt(at - 1);
            const auto& next = set->SlotAt(at);
            // The next entry sits past its home bucket: removing the one
            // behind it shifts it back.
            if (!behind.hash || !next.hash || (uint32_t(next.hash) & mask) == uint32_t(at)) continue;
            // The entries are the holders: one dropped by the root and freed
            // outside the collector takes its young object with it.
            CScriptObject* gone = behind.key;
            CScriptObject* shifted = next.key;
            for (size_t i = 0; i < holders.size(); ++i) {
                if (holders[i] != gone) continue;
                RValue undefined = RValue_MakeUndefined();
                root->SetMemberValue(("h" + std::to_string(i)).c_str(), &undefined, 0);
                holders[i] = nullptr;
                young[i] = nullptr;
            }
            CScriptObject::Recycle(gone, false);
            ASSERT_EQ(set->SlotAt(at - 1).key, shifted);
            ++removals;
        }
        FinishCycle();
        ASSERT_TRUE(GC_Statistics().completed);
        for (CScriptObject* o : young)
            if (o) {
                ASSERT_TRUE(IsLive(o));
            }
    }
    ASSERT_GT(removals, 0) << "no entry sat just past the read";
}

// A large remembered set that lost most of its entries moves to a smaller
// set beside the compaction, a part per step, while the barrier enters
// containers (old ones and new ones) and containers leave the table: at the
// end the set is small and holds exactly the containers still remembered,
// and a young collection keeps what they hold.
TEST_F(IncrementalCollectorTest, ASparseRememberedSetShrinksAcrossStepsWhileTheBarrierChangesIt) {
    OldHolders held = MakeOldHolders();
    CScriptObject* const root = held.root;
    std::vector<CScriptObject*>& holders = held.holders;
    std::vector<CScriptObject*>& young = held.young;
    auto addHolder = [&] { held.Add(); };
    auto dropHolder = [&](size_t i) { held.Drop(i); };
    for (int i = 0; i < 6000; ++i) addHolder();
    const int32_t fullCapacity = GC_RememberedSet(0)->Capacity();
    ASSERT_GT(fullCapacity, 8192);
    for (size_t i = 0; i < 6000; ++i)
        if (i % 32 != 0) dropHolder(i);
    ASSERT_LT(int64_t(GC_RememberedSet(0)->Count()) * 16, fullCapacity) << "the set is sparse";

    GC_SetStressSteps(true);
    int movingSteps = 0;
    size_t next = 0;
    for (int step = 0; step < 10000; ++step) {
        GC_Step(-1);
        if (GC_Statistics().cycleState != 1) break;
        if (!GC_RootTransferPending() || GC_RootReadBucket() >= 0) continue;
        // Between steps of the move: a new young object for a remaining
        // holder (which may sit in either set), a new holder, and a holder
        // that leaves the table.
        ++movingSteps;
        for (int k = 0; k < 3; ++k) {
            while (next < holders.size() && !holders[next]) ++next;
            if (next >= holders.size()) break;
            young[next] = Struct();
            Link(holders[next], "young", young[next]);
            ++next;
        }
        addHolder();
        while (next < holders.size() && !holders[next]) ++next;
        if (next < holders.size()) dropHolder(next++);
    }
    GC_SetStressSteps(false);
    ASSERT_TRUE(GC_Statistics().completed);
    ASSERT_GE(movingSteps, 1) << "the move spans steps";
    ASSERT_FALSE(GC_RootTransferPending());

    const GCRememberedSet* set = GC_RememberedSet(0);
    EXPECT_LT(set->Capacity(), fullCapacity);
    int32_t remembered = 0;
    for (CScriptObject* h : holders) {
        if (!h) continue;
        ++remembered;
        EXPECT_TRUE(set->Contains(h));
    }
    EXPECT_EQ(set->Count(), remembered + (set->Contains(root) ? 1 : 0));
    GC_Step(0);
    for (CScriptObject* o : young)
        if (o) {
            ASSERT_TRUE(IsLive(o));
        }
}

// A large remembered set grows into a table of twice its size while the
// old table's entries move over a few per insert. Young collections spread
// over steps run meanwhile: a read that begins while the set grows takes
// the entries of both tables, holders leave the table behind and ahead of
// the move, and every sweep is checked against the full reachability pass.
// At the end the set holds exactly the holders still remembered.
TEST_F(IncrementalCollectorTest, ARememberedSetGrowsAcrossInsertsWhileStepsReadIt) {
    OldHolders held = MakeOldHolders();
    std::vector<CScriptObject*>& holders = held.holders;
    std::vector<CScriptObject*>& young = held.young;
    auto addHolder = [&] { held.Add(); };
    auto dropHolder = [&](size_t i) { held.Drop(i); };
    GC_SetStressSteps(true);
    int growingInserts = 0, readsOfAGrowingSet = 0;
    int32_t largest = 0;
    std::mt19937 rng(11);
    for (int i = 0; i < 9000; ++i) {
        addHolder();
        if (GC_RememberedSetGrowing(0)) {
            ++growingInserts;
            // A holder that leaves the table while its entry may sit in
            // either table, and a new young object for a remaining one.
            if (i % 7 == 0) dropHolder(rng() % holders.size() / 2 * 2 % holders.size());
            const size_t k = rng() % holders.size();
            if (holders[k]) {
                young[k] = Struct();
                Link(holders[k], "young", young[k]);
            }
        }
        if (i % 25 == 0) {
            GC_Step(-1);
            if (GC_RootReadBucket() >= 0 && GC_RememberedSetGrowing(0)) ++readsOfAGrowingSet;
        }
        largest = std::max(largest, GC_RememberedSet(0)->Capacity());
    }
    GC_SetStressSteps(false);
    ASSERT_GE(largest, 4096) << "the set grew past the size that grows at once";
    ASSERT_GT(growingInserts, 100) << "inserts met a growing set";
    ASSERT_GT(readsOfAGrowingSet, 0) << "a read began while the set grew";
    FinishCycle();
    for (int n = 0; n < 4 && GC_RememberedSetGrowing(0); ++n) addHolder();
    // Cycles of generations 2 and 3 promoted young objects, and their
    // holders' entries with them.
    int32_t remembered[GC_GENERATION_COUNT] = {};
    for (size_t i = 0; i < holders.size(); ++i) {
        if (!holders[i] || young[i]->m_generation >= holders[i]->m_generation) continue;
        ++remembered[young[i]->m_generation];
        EXPECT_TRUE(GC_RememberedSetContains(young[i]->m_generation, holders[i]));
    }
    EXPECT_GE(GC_RememberedSetCount(0), remembered[0]);
    EXPECT_LE(GC_RememberedSetCount(0), remembered[0] + int32_t(std::count(holders.begin(), holders.end(), nullptr)));
    GC_Step(0);
    const std::set<CScriptObject*> live = LiveObjects();
    for (CScriptObject* o : young)
        if (o) {
            ASSERT_TRUE(live.count(o));
        }
}

std::vector<CScriptObject*>* g_resurrected = nullptr;
int g_resurrectRuns = 0;
void Resurrect(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ++g_resurrectRuns;
    g_resurrected->push_back(reinterpret_cast<CScriptObject*>(self));
    result = RValue_MakeUndefined();
}

// A finaliser that makes its object reachable again: the cycle frees
// nothing, the object stays, and once unreachable again its finaliser runs
// again; an object whose finaliser ran and that stays unreachable goes in the
// next cycle of the same generation.
TEST_F(IncrementalCollectorTest, FinalisersCanResurrectAndRunAgain) {
    g_GCFinalisersEnabled = true;
    g_resurrectRuns = 0;
    g_resurrected = &g_providerRoots;
    CScriptObject* phoenix = Struct();
    auto* m = new CScriptMethod();
    m->m_builtin = Resurrect;
    Link(phoenix, "@@Dispose@@", m);
    CScriptObject* bystander = Struct();
    GC_Step(1);
    EXPECT_EQ(g_resurrectRuns, 1);
    EXPECT_TRUE(GC_Statistics().finalisersRan);
    EXPECT_EQ(GC_Statistics().lastGeneration, 1);
    EXPECT_TRUE(IsLive(bystander)) << "a cycle that ran a finaliser frees nothing";
    GC_Step(-1);  // the same generations again
    EXPECT_EQ(GC_Statistics().lastGeneration, 1);
    EXPECT_TRUE(IsLive(phoenix));
    EXPECT_FALSE(IsLive(bystander));
    EXPECT_EQ(phoenix->m_flags & OBJFLAG_DISPOSED, 0u) << "marking clears the disposed flag";
    g_providerRoots.clear();
    GC_Step(0);
    EXPECT_EQ(g_resurrectRuns, 2) << "unreachable again: the finaliser runs again";
    g_providerRoots.clear();
    g_resurrected = nullptr;
    g_GCFinalisersEnabled = false;
}

void ThrowingFinaliser(RValue&, CInstance*, CInstance*, int, RValue*) { throw std::runtime_error("finaliser failed"); }

// A finaliser whose error leaves the step: the cycle counts as ended by
// finalisers, and the next step collects again from a clean state.
TEST_F(IncrementalCollectorTest, AFinaliserErrorLeavesTheCollectorConsistent) {
    g_GCFinalisersEnabled = true;
    CScriptObject* kept = Struct();
    g_providerRoots.push_back(kept);
    CScriptObject* dying = Struct();
    auto* m = new CScriptMethod();
    m->m_builtin = ThrowingFinaliser;
    Link(dying, "@@Dispose@@", m);
    EXPECT_THROW(GC_Step(0), std::runtime_error);
    EXPECT_NE(GC_Statistics().cycleState, 1) << "no cycle goes on with the barrier's marking step off";
    GC_Step(-1);
    EXPECT_TRUE(GC_Statistics().completed);
    EXPECT_FALSE(IsLive(dying));
    EXPECT_TRUE(IsLive(kept));
    g_GCFinalisersEnabled = false;
}

// A requested collection (the script's gc_collect) collects generations 0..3
// in one step, even while the collector is disabled; the oldest generation
// is collected only when asked for by number.
TEST_F(IncrementalCollectorTest, RequestedCollectionsCollectUpToGenerationThree) {
    CScriptObject* young = Struct();
    CScriptObject* old = OfGeneration(3);
    CScriptObject* loaded = OfGeneration(4);
    GC_SetEnabled(false);
    GC_Step(-1);
    EXPECT_TRUE(IsLive(young)) << "disabled";
    GC_RequestCollect();
    GC_SetTargetFrameTime(0);
    GC_Step(-1);
    EXPECT_TRUE(GC_Statistics().completed);
    EXPECT_EQ(GC_Statistics().lastGeneration, 3);
    EXPECT_FALSE(IsLive(young));
    EXPECT_FALSE(IsLive(old));
    EXPECT_TRUE(IsLive(loaded));
    GC_SetEnabled(true);
    GC_ReleaseRoots();  // the load's objects become ordinary old objects
    GC_CollectNow();
    EXPECT_FALSE(IsLive(loaded));
}

TEST_F(IncrementalCollectorTest, AForcedStepCompletesInOneCall) {
    Chain(3000);
    CScriptObject* garbage = Struct();
    GC_SetStressSteps(true);
    GC_SetTargetFrameTime(0);
    GC_Step(-1);
    ASSERT_EQ(GC_Statistics().cycleState, 1);
    GC_Step(GC_GENERATION_COUNT - 1);  // abandons the cycle in progress
    EXPECT_TRUE(GC_Statistics().completed);
    EXPECT_EQ(GC_Statistics().cycleState, 0);
    EXPECT_EQ(GC_Statistics().lastGeneration, GC_GENERATION_COUNT - 1);
    EXPECT_FALSE(IsLive(garbage));
}

// A negative target frame time takes the frame's spare time when the frame
// driver paces frames, and its own magnitude otherwise.
TEST_F(IncrementalCollectorTest, NegativeTargetFrameTimeUsesTheFrameSpareTime) {
    Chain(6000);
    GC_Step(0);  // the allocation estimate starts from here
    GC_SetTargetFrameTime(-1);
    g_GCHooks.frameSpare = [] { return int64_t{10000000}; };
    GC_Step(-1);
    EXPECT_TRUE(GC_Statistics().completed) << "the spare time fits the whole cycle";
    GCHooks_Reset();
    GC_Step(-1);
    EXPECT_EQ(GC_Statistics().cycleState, 1) << "one microsecond does not";
    FinishCycle();
}

// Cycles that leave ever more live than their baseline escalate, but an
// automatic step never goes past generation 3.
TEST_F(IncrementalCollectorTest, AutomaticStepsNeverCollectTheOldestGeneration) {
    for (int i = 0; i < 300; ++i) g_providerRoots.push_back(Struct());
    GC_Step(3);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 600; ++i) g_providerRoots.push_back(Struct());
        GC_Step(-1);
        EXPECT_LE(GC_Statistics().lastGeneration, 3);
        EXPECT_LE(GC_Statistics().targetGeneration, 3);
    }
}

// Random graphs of mixed generations, mutated between the steps of cycles
// that span many steps: after every step whatever the roots reach is alive
// (and the verification pass checks each sweep); once the roots go, a full
// collection frees everything the test made.
TEST_F(IncrementalCollectorTest, RandomMutationBetweenIncrementalStepsMatchesTheOracle) {
    std::mt19937 rng(11);
    std::vector<CScriptObject*> objs;
    auto pick = [&] { return objs[rng() % objs.size()]; };
    auto reachable = [&] {
        std::set<CScriptObject*> seen;
        std::vector<CScriptObject*> work(g_providerRoots.begin(), g_providerRoots.end());
        work.push_back(GC_CurrentRootSet());
        while (!work.empty()) {
            CScriptObject* o = work.back();
            work.pop_back();
            if (!o || !seen.insert(o).second) continue;
            for (CScriptObject* c : Children(o)) work.push_back(c);
        }
        return seen;
    };
    static const int32_t kGenerations[] = {0, 0, 0, 0, 1, 2, 3};
    GC_SetStressSteps(true);
    int completed = 0;
    for (int step = 0; step < 700; ++step) {
        const int made = 5 + int(rng() % 30);
        for (int i = 0; i < made; ++i) objs.push_back(OfGeneration(kGenerations[rng() % 7]));
        for (int i = 0; i < 40; ++i) {
            switch (rng() % 6) {
            case 0:
            case 1:
            case 2: Link(pick(), ("m" + std::to_string(rng() % 4)).c_str(), pick()); break;
            case 3: {
                RValue undefined = RValue_MakeUndefined();
                pick()->SetMemberValue(("m" + std::to_string(rng() % 4)).c_str(), &undefined, 0);
                break;
            }
            case 4: LinkArray(pick(), ("a" + std::to_string(rng() % 2)).c_str(), Array({pick(), pick()})); break;
            default:
                if (g_providerRoots.size() > 6) g_providerRoots.erase(g_providerRoots.begin() + rng() % 6);
                g_providerRoots.push_back(pick());
                break;
            }
        }
        GC_Step(-1);
        if (GC_Statistics().completed) ++completed;
        const std::set<CScriptObject*> live = LiveObjects();
        for (CScriptObject* o : reachable()) ASSERT_TRUE(live.count(o)) << "reachable object freed at step " << step;
        // Objects the cycle in progress found unreachable are out of the
        // mutator's reach (a weak reference reads them as gone).
        std::vector<CScriptObject*> still;
        for (CScriptObject* o : objs)
            if (live.count(o) && !GC_IsDoomed(o)) still.push_back(o);
        objs.swap(still);
        if (objs.empty()) objs.push_back(Struct());
    }
    EXPECT_GT(completed, 20);
    GC_SetStressSteps(false);
    g_providerRoots.clear();
    GC_CollectNow();
    const std::set<CScriptObject*> live = LiveObjects();
    for (CScriptObject* o : objs) EXPECT_FALSE(live.count(o)) << "kept after every root went";
}

// Assists between the frame's phases go on with the cycle in progress while
// the game mutates the graph: with steps of a 1 µs budget each step and
// assist does about the work it pays for, so that on a heap much larger
// than what a frame makes every phase of a cycle is spread over many of
// them; nothing reachable is ever freed (the verification pass checks every
// sweep too) and cycles still complete.
TEST_F(IncrementalCollectorTest, AssistsBetweenStepsKeepWhatIsReachable) {
    std::mt19937 rng(23);
    std::vector<CScriptObject*> objs;
    auto pick = [&] { return objs[rng() % objs.size()]; };
    auto reachable = [&] {
        std::set<CScriptObject*> seen;
        std::vector<CScriptObject*> work(g_providerRoots.begin(), g_providerRoots.end());
        work.push_back(GC_CurrentRootSet());
        while (!work.empty()) {
            CScriptObject* o = work.back();
            work.pop_back();
            if (!o || !seen.insert(o).second) continue;
            for (CScriptObject* c : Children(o)) work.push_back(c);
        }
        return seen;
    };
    // Nothing reachable is gone; what the mutator may still use are the
    // objects that are alive and not found unreachable by the cycle.
    auto check = [&](int frame) {
        const std::set<CScriptObject*> live = LiveObjects();
        for (CScriptObject* o : reachable()) ASSERT_TRUE(live.count(o)) << "reachable object freed in frame " << frame;
        std::vector<CScriptObject*> still;
        for (CScriptObject* o : objs)
            if (live.count(o) && !GC_IsDoomed(o)) still.push_back(o);
        objs.swap(still);
        if (objs.empty()) objs.push_back(Struct());
    };
    Chain(2000);
    GC_SetTargetFrameTime(1);
    int completed = 0, assists = 0;
    // Forty frames at least; on a loaded machine a step gets less done in
    // its budget, so frames go on until cycles have completed.
    for (int frame = 0; frame < 400 && (frame < 40 || completed <= 3); ++frame) {
        for (int phase = 0; phase < 4; ++phase) {
            for (int i = 0; i < int(GC_ASSIST_OBJECTS) / 2; ++i) objs.push_back(Struct());
            for (int i = 0; i < 30; ++i) {
                switch (rng() % 5) {
                case 0:
                case 1: Link(pick(), ("m" + std::to_string(rng() % 4)).c_str(), pick()); break;
                case 2: {
                    RValue undefined = RValue_MakeUndefined();
                    pick()->SetMemberValue(("m" + std::to_string(rng() % 4)).c_str(), &undefined, 0);
                    break;
                }
                case 3: LinkArray(pick(), "a", Array({pick(), pick()})); break;
                default:
                    if (g_providerRoots.size() > 6) g_providerRoots.erase(g_providerRoots.begin() + 1 + rng() % 5);
                    g_providerRoots.push_back(pick());
                    break;
                }
            }
            if (GC_Assist()) ++assists;
            if (GC_Statistics().completed) ++completed;
            check(frame);
            if (::testing::Test::HasFatalFailure()) return;
        }
        GC_Step(-1);
        if (GC_Statistics().completed) ++completed;
        check(frame);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(assists, 40);
    EXPECT_GT(completed, 3);
    GC_SetTargetFrameTime(1000000);
    g_providerRoots.clear();
    GC_CollectNow();
    const std::set<CScriptObject*> live = LiveObjects();
    for (CScriptObject* o : objs) EXPECT_FALSE(live.count(o)) << "kept after every root went";
}

// An assist works only once enough objects were made since the last assist
// or step, begins a cycle only on the frame step's terms (the live count grew
// by the threshold), and leaves the finalisers it finds to the frame's step.
TEST_F(IncrementalCollectorTest, AssistsWaitForAllocationAndLeaveFinalisersToTheStep) {
    g_GCFinalisersEnabled = true;
    g_resurrectRuns = 0;
    g_resurrected = &g_providerRoots;
    auto makeObjects = [this](int64_t n) {
        for (int64_t i = 0; i < n; ++i) Struct();
    };
    GC_SetMinimumThreshold(INT32_MAX);
    makeObjects(GC_ASSIST_OBJECTS);
    EXPECT_FALSE(GC_Assist()) << "the live count has not grown enough for a cycle to begin";
    EXPECT_EQ(GC_Statistics().cycleState, 0);
    Chain(200);
    CScriptObject* phoenix = Struct();
    auto* m = new CScriptMethod();
    m->m_builtin = Resurrect;
    Link(phoenix, "@@Dispose@@", m);
    // A step that starts no cycle still settles what was made so far: the
    // step that starts the cycle then has nothing to pay for.
    GC_Step(-1);
    GC_SetMinimumThreshold(0);
    GC_SetTargetFrameTime(1);
    GC_Step(-1);
    ASSERT_EQ(GC_Statistics().cycleState, 1);
    makeObjects(GC_ASSIST_OBJECTS - 1);
    EXPECT_FALSE(GC_Assist()) << "fewer objects made than an assist waits for";
    int assists = 0;
    for (int i = 0; i < 300 && GC_Statistics().cycleState == 1; ++i) {
        makeObjects(GC_ASSIST_OBJECTS);
        if (GC_Assist()) ++assists;
        ASSERT_EQ(g_resurrectRuns, 0) << "an assist ran a finaliser";
    }
    EXPECT_GT(assists, 0);
    EXPECT_EQ(GC_Statistics().cycleState, 1) << "the cycle waits for the step with its finaliser due";
    GC_Step(-1);
    EXPECT_EQ(g_resurrectRuns, 1);
    EXPECT_TRUE(GC_Statistics().finalisersRan);
    GC_SetTargetFrameTime(1000000);
    g_providerRoots.clear();
    g_resurrected = nullptr;
    g_GCFinalisersEnabled = false;
}

// The verification pass catches a store that skipped the barrier.
// Paying for allocation is bounded in time: an assist that reaches its hard
// deadline (four budgets of a microsecond here, far less than its marks
// take) leaves the rest owed, and the next assist pays on without new
// objects; once more than an eighth of the cycle's allowance is owed it is
// paid in full. A game whose every assist is cut short still has its heap
// bounded.
TEST_F(IncrementalCollectorTest, AssistsCutShortOweTheRestUntilTooMuchIsOwed) {
    auto makeObjects = [this](int64_t n) {
        for (int64_t i = 0; i < n; ++i) Struct();
    };
    BeginCycleWithMicrosecondBudgets();
    ASSERT_EQ(GC_Statistics().cycleState, 1);

    makeObjects(400);
    ASSERT_TRUE(GC_Assist());
    ASSERT_EQ(GC_Statistics().cycleState, 1);
    int owed = 0;
    while (owed < 1000 && GC_Statistics().cycleState == 1 && GC_Assist()) ++owed;
    EXPECT_GT(owed, 0) << "what the cut assist left was not owed";
    EXPECT_LT(owed, 1000) << "the owed objects were never paid";

    // More than the limit owed (512 objects with this heap): paid in one go.
    if (GC_Statistics().cycleState == 1) {
        makeObjects(3000);
        ASSERT_TRUE(GC_Assist());
        EXPECT_FALSE(GC_Assist()) << "an assist owing more than the limit paid only part";
    }

    // Every assist is cut short; the cycles still end within their allowance.
    int32_t peak = 0;
    const int32_t before = ObjectTable_LiveCount();
    for (int frame = 0; frame < 120; ++frame) {
        for (int phase = 0; phase < 8; ++phase) {
            makeObjects(GC_ASSIST_OBJECTS);
            GC_Assist();
        }
        GC_Step(-1);
        peak = std::max(peak, ObjectTable_LiveCount());
    }
    // (Without the limit on what may be owed the heap grows by over 120,000
    // here; how much each cut assist gets done depends on the machine's
    // speed, so the bound leaves room for a slow one.)
    EXPECT_LT(peak - before, 60000) << "the heap grew with what the assists left unpaid";
    GC_SetTargetFrameTime(1000000);
}

// The frame's step works for half its budget at most (half a microsecond
// here, less than any mark takes) and leaves what it did not pay for to the
// frame's next assists: they take it up without new objects.
TEST_F(IncrementalCollectorTest, AFrameStepCutShortLeavesTheRestToTheNextAssists) {
    BeginCycleWithMicrosecondBudgets();
    ASSERT_EQ(GC_Statistics().cycleState, 1);

    // 200 objects: less than half of what may be owed (512 with this heap),
    // so the step is bounded in time and owes the rest.
    for (int i = 0; i < 200; ++i) Struct();
    GC_Step(-1);
    ASSERT_EQ(GC_Statistics().cycleState, 1);
    EXPECT_TRUE(GC_Assist()) << "what the step left unpaid was not owed to the next assist";
    int assists = 1;
    while (assists < 1000 && GC_Statistics().cycleState == 1 && GC_Assist()) ++assists;
    EXPECT_LT(assists, 1000) << "the owed objects were never paid";
    GC_SetTargetFrameTime(1000000);
    GC_Step(-1);
    EXPECT_EQ(GC_Statistics().cycleState, 0) << "the cycle did not end within a whole step";
}

// Young cycles leave the garbage of the older generations alone: once what
// outlives cycles has grown by half since the last cycle of every automatic
// generation, automatic steps collect them all again.
TEST_F(IncrementalCollectorTest, OldGarbageGoesOnceWhatOutlivesCyclesGrowsByHalf) {
    GC_CollectNow();
    std::set<CScriptObject*> old;
    for (int i = 0; i < 6000; ++i) old.insert(OfGeneration(2));
    const auto oldLeft = [&] {
        size_t left = 0;
        for (CScriptObject* o : LiveObjects()) left += old.count(o);
        return left;
    };
    // A step gets less done on a loaded machine: frames go on (at most
    // 2,000) until the old garbage has gone; without the rule it never goes.
    for (int frame = 0; frame < 2000; ++frame) {
        for (int i = 0; i < 300; ++i) Struct();
        GC_Step(-1);
        if (frame % 100 == 99 && oldLeft() == 0) break;
    }
    FinishCycle();
    EXPECT_EQ(oldLeft(), 0u) << "dead objects of generation 2 stayed";
}

// A game that makes a burst of structs in one event each frame, each stored
// into an old ring that keeps the last few frames' worth alive (the assist
// after the event pays for the burst, then the frame's step runs). The
// garbage must not pile up across frames: neither the young objects made
// while a cycle runs nor the ring's dead entries that cycles promoted.
TEST_F(IncrementalCollectorTest, ABurstOfStructsPerFrameLeavesLittleGarbageBehind) {
    constexpr int kRing = 3000, kBurst = 900, kFrames = 150;
    CScriptObject* ring = OfGeneration(3);
    g_providerRoots.push_back(ring);
    std::vector<std::string> names;
    for (int i = 0; i < kRing; ++i) names.push_back("r" + std::to_string(i));
    GC_SetTargetFrameTime(100);
    int32_t peak = 0;
    int n = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int i = 0; i < kBurst; ++i, ++n) {
            CScriptObject* item = Struct();
            Link(item, "inner", Struct());
            Link(ring, names[size_t(n % kRing)].c_str(), item);
        }
        // What the frame holds at its fullest: the ring, its last burst and
        // the garbage the collector has not freed yet.
        if (frame >= 10) peak = std::max(peak, ObjectTable_LiveCount());
        GC_Assist();
        GC_Step(-1);
        // The rest of the frame: time enough for the free worker, when one
        // runs, to finish what the collector handed over.
        GC_WaitForFreeWorker();
    }
    // The burst replaced a burst's worth of the ring; what a cycle lets the
    // game make while it runs (4096 objects at least) outlives it.
    const int32_t live = 2 * kRing + int32_t(m_before.size()) + 1;
    EXPECT_LT(peak, live + 5 * 2 * kBurst) << "garbage piled up: " << peak - live << " dead objects at the peak";
    GC_SetTargetFrameTime(1000000);
}

// The walks over the slot range read the clock every few objects, inside a
// bitmap word as well (objects that are not in the cache take microseconds
// each), and the next step takes the word up at the first object not
// visited. With live and dead objects in every word, a budget that ends each
// step after a few objects, and stores between the steps: every dead object
// goes, no live one goes or reads as doomed, what was stored meanwhile stays.
TEST_F(IncrementalCollectorTest, WalksStoppedInsideAWordTakeItUpAtTheNextObject) {
    g_GCFinalisersEnabled = true;  // the finaliser walk runs too (no object has one)
    FindOrAddId("@@Dispose@@");
    CScriptObject* root = Struct();
    g_providerRoots.push_back(root);
    std::vector<CScriptObject*> live, dead, stored;
    for (int i = 0; i < 3000; ++i) {
        CScriptObject* o = Struct();
        if (i % 3 == 1) {
            dead.push_back(o);
            if (dead.size() > 1) Link(dead[dead.size() - 2], "next", o);
            continue;
        }
        Link(root, ("k" + std::to_string(i)).c_str(), o);
        live.push_back(o);
    }
    GC_SetMinimumThreshold(INT32_MAX);
    GC_Step(-1);  // settles what was made so far: the cycle's steps owe nothing
    GC_SetMinimumThreshold(0);
    GC_SetTargetFrameTime(1);
    int steps = 0;
    do {
        GC_Step(-1);
        ++steps;
        for (CScriptObject* o : live) ASSERT_FALSE(GC_IsDoomed(o)) << "a live object read as doomed, step " << steps;
        if (GC_Statistics().cycleState == 1 && steps % 7 == 0) {
            stored.push_back(Struct());
            Link(live[size_t(steps) % live.size()], "stored", stored.back());
        }
    } while (!GC_Statistics().completed && steps < 200000);
    GC_SetTargetFrameTime(1000000);
    ASSERT_TRUE(GC_Statistics().completed);
    const std::set<CScriptObject*> after = LiveObjects();
    for (CScriptObject* o : live) EXPECT_TRUE(after.count(o)) << "a live object was freed";
    for (CScriptObject* o : stored) EXPECT_TRUE(after.count(o)) << "an object stored during the cycle was freed";
    for (CScriptObject* o : dead) EXPECT_FALSE(after.count(o)) << "a dead object was kept";
    EXPECT_EQ(GC_Statistics().collected, int32_t(dead.size()));
}

TEST_F(IncrementalCollectorTest, VerificationReportsAReachableObjectAboutToBeFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::vector<CScriptObject*> links;
            CScriptObject* root = Chain(800, &links);
            CScriptObject* hidden = Struct();
            Link(links.back(), "hidden", hidden);
            GC_SetStressSteps(true);
            GC_Step(-1);
            // Stored into the scanned root without the barrier, and dropped
            // from where marking would still find it.
            RValue* slot = root->GetOrCreateMember(FindOrAddId("hidden"));
            slot->kind = VALUE_OBJECT;
            slot->flags = 0;
            slot->obj = hidden;
            RValue undefined = RValue_MakeUndefined();
            links.back()->SetMemberValue("hidden", &undefined, 0);
            FinishCycle();
        },
        "verification failed.*\n.*object: kind 0, generation 0");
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

// A game that keeps a ring of old holders and stores every new object into
// the oldest one while steps get no time of their own (a frame with no time
// to spare): each cycle is paced by what the game makes, and the worker's
// backlog makes the step wait for it, so the live count stays bounded
// whatever the worker's speed.
TEST_F(CollectorThreadedTest, AChurnThroughOldHoldersStaysBounded) {
    GC_SetTargetFrameTime(0);
    std::vector<CScriptObject*> ring;
    for (int i = 0; i < 500; ++i) {
        ring.push_back(OfGeneration(2));
        g_providerRoots.push_back(ring.back());
    }
    int32_t peak = 0;
    int n = 0;
    for (int frame = 0; frame < 200; ++frame) {
        for (int i = 0; i < 1500; ++i, ++n) {
            CScriptObject* s = Struct();
            Link(s, "inner", Struct());
            Link(ring[size_t(n % 500)], "slot", s);
        }
        GC_Step(-1);
        peak = std::max(peak, ObjectTable_LiveCount());
    }
    // 500 holders hold 500 objects (some with an inner one); each frame
    // makes 3,000.
    EXPECT_LT(peak, int32_t(m_before.size()) + 40000);
    GC_DrainFreeWorker();
    for (int i = 0; i < 500; ++i) {
        RValue* held = ring[size_t(i)]->FindMember("slot");
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(ObjectTable_Get(held->obj->m_gcSlot), held->obj);
    }
    GC_SetTargetFrameTime(1000000);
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
