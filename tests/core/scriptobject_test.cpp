/*
 * Exercises script objects from creation to release: pooling and table slots, member lookup and
 * typed setters, weak references, marking with its write barrier and owner stack, and deferred
 * freeing. The fixture installs callbacks backed by g_names and g_debugLines, resets the
 * collector's globals before a test, and recycles the objects listed in m_objects after it. An
 * object made outside NewStruct must be added to that list or released by the test itself. The
 * object table and the pools are process-wide and outlive a test, so slot numbers and capacities
 * are mostly compared with values read beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "GCAudit.h"
#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "platform/Thread.h"

namespace {

// Name table behind the two id callbacks. SetUp empties it, so ids start again at 100000 in each
// test.
std::map<std::string, int32_t> g_names;
std::vector<std::string> g_debugLines;
// Static storage, because the accessor callback returns its address and the test compares that
// address after the call.
RValue g_accessorResult;

// Hands out ids by insertion order: the first new name gets 100000, the second 100001, and a
// repeated name gets its old id. The high base keeps them apart from the small literal ids the
// tests pass to the ById setters.
int32_t FindOrAddId(const char* name) {
    auto it = g_names.find(name);
    if (it != g_names.end()) return it->second;
    const int32_t id = 100000 + int32_t(g_names.size());
    g_names[name] = id;
    return id;
}
// Returns -1 for an unknown name and adds nothing, which lets a test tell a pure lookup from one
// that registers the name.
int32_t LookupId(const char* name) {
    auto it = g_names.find(name);
    return it == g_names.end() ? -1 : it->second;
}
void CaptureDebug(const char* text) { g_debugLines.emplace_back(text); }

class ScriptObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The calling thread becomes the main one here, so table use from a worker thread is what
        // produces a report later.
        Thread_SetMainMarker();
        // The reset precedes the three assignments so that the test runs with these callbacks.
        CoreServices_Reset();
        g_CoreServices.findOrAddVariableId = FindOrAddId;
        g_CoreServices.lookupVariableId = LookupId;
        g_CoreServices.debugOutput = CaptureDebug;
        g_names.clear();
        g_debugLines.clear();
        // An arbitrary non-zero epoch. Tests see it again as m_creationEpoch and move past it (11,
        // 12) to imitate a later collection.
        g_GCEpoch = 10;
        g_GCMarkLimit = 0;
        g_GCAllocGeneration = 0;
        g_GCFinalisersEnabled = false;
        g_GCMarking = false;
        GC_ClearGreyList();
    }
    void TearDown() override {
        // Grey list entries hold object pointers, so the list is emptied before the objects go
        // away.
        GC_ClearGreyList();
        // Recycling must happen once per object. A test that recycles a listed object early has to
        // take it off the list, or get the pooled object back through Create.
        for (CScriptObject* o : m_objects) CScriptObject::Recycle(o, false);
        CoreServices_Reset();
    }

    CScriptObject* NewStruct(uint32_t hint = 0, uint32_t defaultKind = VALUE_UNSET) {
        CScriptObject* o = CScriptObject::Create(hint, defaultKind, OBJECT_KIND_STRUCT);
        m_objects.push_back(o);
        return o;
    }
    // The member map is made on demand, so a null map counts as zero members.
    static int32_t OwnCount(CScriptObject* o) { return o->m_members ? o->m_members->Count() : 0; }

    std::vector<CScriptObject*> m_objects;
};

// ---- Creation and pooling -------------------------------------------------------

TEST_F(ScriptObjectTest, CreateGivesAReadyObjectWithASlot) {
    // Empties the recorded slot ranges first, as objects of earlier tests would otherwise widen
    // them.
    GC_ResetGenerationSlots();
    g_GCAllocGeneration = 2;
    CScriptObject* o = NewStruct(4);
    CScriptObject* second = NewStruct();
    EXPECT_EQ(o->m_members, nullptr);
    EXPECT_EQ(o->m_flags, OBJFLAG_EXTENSIBLE);
    EXPECT_EQ(o->m_sizeHint, 4u);
    EXPECT_EQ(o->m_generation, 2);
    EXPECT_EQ(o->m_creationEpoch, 10u);
    ASSERT_GE(o->m_gcSlot, 0);
    EXPECT_EQ(ObjectTable_Get(o->m_gcSlot), o);
    // The generation's slot range now covers both new objects, and only
    // that generation's range.
    const GCSlotRange& r = g_GCGenerationSlots[2];
    // Min and max are used because the table may hand out reused slots, so the second object can
    // have the lower number.
    EXPECT_EQ(r.minSlot, std::min(o->m_gcSlot, second->m_gcSlot));
    EXPECT_EQ(r.maxSlot, std::max(o->m_gcSlot, second->m_gcSlot));
    // A maxSlot of -1 marks a range that has had no object yet. This has to be checked before the
    // method below is created in generation 0.
    EXPECT_EQ(g_GCGenerationSlots[0].maxSlot, -1);
    g_GCAllocGeneration = 0;
    // Objects built with new take a slot and enter the current generation's range too. As the only
    // one in generation 0, this method is both ends of its range.
    auto* method = new CScriptMethod();
    m_objects.push_back(method);
    EXPECT_EQ(g_GCGenerationSlots[0].minSlot, method->m_gcSlot);
    EXPECT_EQ(g_GCGenerationSlots[0].maxSlot, method->m_gcSlot);
}

TEST_F(ScriptObjectTest, RecycledStructIsReusedWithTheNewHints) {
    CScriptObject* o = CScriptObject::Create(12, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const int32_t slot = o->m_gcSlot;
    // A recycled struct is kept on its kind's free list and not deleted, so o can still be read
    // below.
    CScriptObject::Recycle(o, true);
    EXPECT_EQ(ObjectTable_Get(slot), nullptr);
    EXPECT_EQ(o->m_gcSlot, -1);
    EXPECT_EQ(ScriptObject_FreeListHead(OBJECT_KIND_STRUCT), o);

    CScriptObject* again = NewStruct(3, VALUE_UNDEFINED);
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->m_sizeHint, 3u);
    EXPECT_EQ(again->m_defaultMemberKind, uint32_t(VALUE_UNDEFINED));
    // The slot given back was on top of the free ranges.
    EXPECT_EQ(again->m_gcSlot, slot);
}

TEST_F(ScriptObjectTest, RecycleKeepsOnlyASmallMemberMap) {
    // A map of capacity 8 survives recycling with true, emptied; one of 16 is dropped; with false
    // even a small map goes. Two members fit in 8, while the seven further down push the map to
    // 16.
    CScriptObject* small = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    small->SetMemberReal("a", 1);
    small->SetMemberString("b", "text");
    MemberMap* map = small->m_members;
    ASSERT_EQ(map->Capacity(), 8);
    CScriptObject::Recycle(small, true);
    EXPECT_EQ(small->m_members, map);
    EXPECT_EQ(map->Count(), 0);

    // The free list returns its head, so this is the same object as small, starting out with the
    // kept map. From here on small must not be used as a separate object.
    CScriptObject* big = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (const char* n : {"c", "d", "e", "f", "g", "h", "i"}) big->SetMemberReal(n, 2);
    ASSERT_EQ(big->m_members->Capacity(), 16);
    CScriptObject::Recycle(big, true);
    EXPECT_EQ(big->m_members, nullptr);

    CScriptObject* dropped = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    dropped->SetMemberReal("a", 1);
    CScriptObject::Recycle(dropped, false);
    EXPECT_EQ(dropped->m_members, nullptr);
    // Leave the pooled objects with the test's other objects.
    m_objects.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
    m_objects.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
    m_objects.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
}

// ---- Member lookup ------------------------------------------------------------

TEST_F(ScriptObjectTest, ReadingAnAbsentMemberCreatesOneOwnUnsetSlot) {
    CScriptObject* o = NewStruct();
    // Reading creates the slot, filled with the object's default member kind. The repeated calls
    // must return the same pointer and leave the count at 1, or reads would pile up slots.
    RValue* first = o->InternalGetMember(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, uint32_t(VALUE_UNSET));
    EXPECT_EQ(o->InternalGetMember(7), first);
    EXPECT_EQ(o->GetOrCreateMember(7), first);
    EXPECT_EQ(OwnCount(o), 1);

    CScriptObject* args = NewStruct(0, VALUE_UNDEFINED);
    EXPECT_EQ(args->InternalGetOwnMember(1)->kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(ScriptObjectTest, MembersAreFoundAlongThePrototypeChain) {
    CScriptObject* root = NewStruct();
    CScriptObject* middle = NewStruct();
    CScriptObject* leaf = NewStruct();
    middle->m_prototype = root;
    leaf->m_prototype = middle;
    // The setters return the member's slot, so the lookups below can be checked by address, which
    // shows which object supplied the member.
    RValue* inRoot = root->SetMemberRealById(5, 1.5);
    RValue* inMiddle = middle->SetMemberRealById(6, 2.5);
    // A nearer prototype hides the same id further up.
    RValue* hidden = root->SetMemberRealById(6, 9);

    EXPECT_EQ(leaf->InternalGetMember(5), inRoot);
    EXPECT_EQ(leaf->InternalGetMember(6), inMiddle);
    EXPECT_NE(leaf->InternalGetMember(6), hidden);
    // A member found on a prototype leaves no slot on the object that was read.
    EXPECT_EQ(OwnCount(leaf), 0);
    // The own-member form never looks at prototypes.
    EXPECT_NE(leaf->InternalGetOwnMember(5), inRoot);
    EXPECT_EQ(OwnCount(leaf), 1);
}

TEST_F(ScriptObjectTest, LookupEndsOnAPrototypeChainThatLoops) {
    // Each case: the chain of the struct being read, as indexes into four
    // structs, and the index its last prototype points back to.
    struct Case {
        const char* name;
        std::vector<int> chain;
        int loopsBackTo;
    };
    // The structs are linked in order and the last one points back. For "tail then loop" the walk
    // goes 0, 1, 2, 3, 2, 3 and so on: it never returns to the reader, so a check that only looks
    // for the starting object would not end.
    const Case cases[] = {
        {"self", {0}, 0},
        {"two", {0, 1}, 0},
        {"tail then loop", {0, 1, 2, 3}, 2},
        {"long loop", {0, 1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CScriptObject*> s;
        for (size_t i = 0; i < c.chain.size(); ++i) s.push_back(NewStruct());
        for (size_t i = 0; i + 1 < s.size(); ++i) s[i]->m_prototype = s[i + 1];
        s.back()->m_prototype = s[c.loopsBackTo];
        // A member of the last object in the loop is still found.
        RValue* deepest = s.back()->SetMemberRealById(1, 4);
        CScriptObject* reader = s.front();
        // In the "self" case the reader is also the last object, so member 1 is its own and there
        // is nothing inherited to check.
        if (reader != s.back()) {
            EXPECT_EQ(reader->InternalGetMember(1), deepest);
        }
        // An id that no object holds becomes an own unset member.
        const int32_t before = OwnCount(reader);
        RValue* absent = reader->InternalGetMember(2);
        ASSERT_NE(absent, nullptr);
        EXPECT_EQ(absent->kind, uint32_t(VALUE_UNSET));
        EXPECT_EQ(OwnCount(reader), before + 1);
        // Cuts the chain again, so that no looping prototypes are left when the objects are torn
        // down.
        for (CScriptObject* o : s) o->m_prototype = nullptr;
    }
}

TEST_F(ScriptObjectTest, PropertyAccessorMembersAreReadThroughTheGetter) {
    // Static so that the lambda can write to it without a capture.
    static CScriptObject* s_self;
    g_CoreServices.readPropertyAccessor = [](CScriptObject* self, RValue*) {
        s_self = self;
        g_accessorResult = RValue_MakeReal(42);
        return &g_accessorResult;
    };
    CScriptObject* accessor = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_PROPERTY);
    m_objects.push_back(accessor);
    CScriptObject* proto = NewStruct();
    CScriptObject* o = NewStruct();
    o->m_prototype = proto;
    proto->SetMemberObjectById(3, accessor, 0);
    RValue* v = o->InternalGetMember(3);
    EXPECT_EQ(v, &g_accessorResult);
    // The getter receives the object being read, not the prototype that holds the accessor.
    EXPECT_EQ(s_self, o);
    // The own form hands back the slot itself.
    RValue* own = proto->InternalGetOwnMember(3);
    EXPECT_EQ(own->obj, accessor);
}

TEST_F(ScriptObjectTest, FindMemberNeverCreatesNames) {
    CScriptObject* o = NewStruct();
    EXPECT_EQ(o->FindMember("nothing"), nullptr);
    EXPECT_TRUE(g_names.empty());
    RValue* x = o->SetMemberReal("x", 1);
    EXPECT_EQ(o->FindMember("x"), x);
    EXPECT_TRUE(o->HasMember("x"));
    o->InternalGetMember(FindOrAddId("y"));  // exists but unset
    EXPECT_NE(o->FindMember("y"), nullptr);
    EXPECT_FALSE(o->HasMember("y"));
    // The name "x" is registered by now, so this covers an object without a member map: the search
    // must return null and not create the map.
    CScriptObject* empty = NewStruct();
    EXPECT_EQ(empty->FindMember("x"), nullptr);
    EXPECT_EQ(empty->m_members, nullptr);
}

// ---- Typed setters ------------------------------------------------------------

TEST_F(ScriptObjectTest, TypedSettersStoreKindPayloadAndFlags) {
    CScriptObject* o = NewStruct();
    CScriptObject* other = NewStruct();
    // The source's flags are 7, yet the slots are expected to hold 2 and 0: the flags come from
    // the setter's argument and are not copied from the value.
    RValue source = RValue_MakeInt32(3);
    source.flags = 7;
    // Ints and bools keep their payload as a double: 5 is stored with the bits of 5.0, true with
    // those of 1.0. The nine slots are collected first and checked afterwards, so this also relies
    // on slot addresses staying valid while the map outgrows its first capacity of 8.
    struct Case {
        const char* what;
        RValue* slot;
        uint32_t kind;
        uint64_t bits;
        uint32_t flags;
    } cases[] = {
        {"object", o->SetMemberObject("o", other, 6), VALUE_OBJECT, reinterpret_cast<uintptr_t>(other), 6},
        {"bool", o->SetMemberBool("b", true), VALUE_BOOL, RValue_MakeReal(1).bits, 0},
        {"int by name", o->SetMemberInt("i", 5), VALUE_REAL, RValue_MakeReal(5).bits, 0},
        {"int by id", o->SetMemberIntById(1, 6, 4), VALUE_REAL, RValue_MakeReal(6).bits, 4},
        {"real", o->SetMemberReal("r", 0.5), VALUE_REAL, RValue_MakeReal(0.5).bits, 0},
        {"int64", o->SetMemberInt64("l", -2), VALUE_INT64, uint64_t(int64_t(-2)), 0},
        {"ref", o->SetMemberRef("f", 0x0100000200000003), VALUE_REF, 0x0100000200000003, 0},
        {"value by name", o->SetMemberValue("v", &source, 2), VALUE_INT32, source.bits, 2},
        {"value by id", o->SetMemberValueById(2, &source), VALUE_INT32, source.bits, 0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.slot, nullptr) << c.what;
        EXPECT_EQ(c.slot->kind, c.kind) << c.what;
        EXPECT_EQ(c.slot->bits, c.bits) << c.what;
        EXPECT_EQ(c.slot->flags, c.flags) << c.what;
    }
    // Checked apart from the table because a string's payload is a pointer that is not known in
    // advance.
    RValue* s = o->SetMemberString("s", "text");
    EXPECT_STREQ(RValue_GetStringText(s), "text");
    EXPECT_EQ(s->flags, 0u);
}

TEST_F(ScriptObjectTest, SettersReleaseTheOldValue) {
    CScriptObject* o = NewStruct();
    // A second holder of the string, whose reference count shows what a setter did: 1 when only
    // held has it, 2 while the member shares it.
    RValue held = RValue_MakeUndefined();
    RValue_SetString(&held, "old");
    o->SetMemberValue("m", &held, 7);
    EXPECT_EQ(held.str->refCount, 2);
    o->SetMemberString("m", "new");
    EXPECT_EQ(held.str->refCount, 1);
    o->SetMemberValue("m", &held, 7);
    o->SetMemberReal("m", 1);
    EXPECT_EQ(held.str->refCount, 1);
    // Storing a member's own value into itself keeps it alive.
    o->SetMemberValue("m", &held, 7);
    RValue* m = o->FindMember("m");
    // Source and destination are the same slot here. The count must stay 2: one reference for held
    // and one for the member.
    o->SetMemberValue("m", m, 7);
    EXPECT_EQ(held.str->refCount, 2);
    // Leaves the member as the string's only owner, so its text is readable below only if the
    // self-store kept the count right.
    RValue_Free(&held);
    EXPECT_STREQ(RValue_GetStringText(o->FindMember("m")), "old");
}

TEST_F(ScriptObjectTest, SettersRefuseObjectsThatTakeNoMembers) {
    CScriptObject* o = NewStruct();
    // Without this flag the setters return null and do not even create the map, so their result
    // needs a null check wherever an object may be closed to new members.
    o->m_flags &= ~OBJFLAG_EXTENSIBLE;
    const RValue v = RValue_MakeReal(1);
    EXPECT_EQ(o->SetMemberBool("b", true), nullptr);
    EXPECT_EQ(o->SetMemberString("s", "x"), nullptr);
    EXPECT_EQ(o->SetMemberValueById(3, &v), nullptr);
    EXPECT_EQ(o->SetMemberObjectById(4, o, 0), nullptr);
    EXPECT_EQ(o->m_members, nullptr);
}

// ---- Method objects -----------------------------------------------------------

TEST_F(ScriptObjectTest, MethodObjectStartsUnboundWithTheSharedPrototype) {
    static CScriptObject* s_proto;
    s_proto = NewStruct();
    g_CoreServices.methodPrototype = [] { return s_proto; };
    // The constructor takes its size hint from this global. SetUp does not reset it, so the test
    // puts it back to 0 at the end.
    g_MemberCountHint = 9;
    auto* m = new CScriptMethod();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(m->m_prototype, s_proto);
    EXPECT_EQ(m->m_sizeHint, 9u);
    EXPECT_EQ(m->m_boundScope.kind, uint32_t(VALUE_UNSET));
    EXPECT_EQ(m->m_boundSelf.kind, uint32_t(VALUE_UNSET));
    EXPECT_EQ(m->m_extensionIndex, -1);
    EXPECT_EQ(m->m_scriptEntry, nullptr);
    // The slot number is copied out because m is deleted by Recycle and cannot be asked for it
    // afterwards.
    const int32_t slot = m->m_gcSlot;
    EXPECT_EQ(ObjectTable_Get(slot), m);
    m->SetMemberString("name", "f");
    CScriptObject::Recycle(m, false);  // deleted: ASan catches any later use
    EXPECT_EQ(ObjectTable_Get(slot), nullptr);
    g_MemberCountHint = 0;
}

TEST_F(ScriptObjectTest, CloneStoresEveryReferenceThroughTheWriteBarrier) {
    // A method whose prototypes are neither pinned nor shared: the copy is
    // a new container of all three.
    auto* m = new CScriptMethod();
    m_objects.push_back(m);
    CScriptObject* proto = NewStruct();
    CScriptObject* constructProto = NewStruct();
    CScriptObject* scope = NewStruct();
    // A plain pointer store bypasses the collector, so it is followed by a barrier call naming the
    // container first and the stored object second.
    m->m_prototype = proto;
    GC_WriteBarrier(m, proto);
    m->m_constructPrototype = constructProto;
    GC_WriteBarrier(m, constructProto);
    {
        // RValue_Copy has no container parameter. The barrier inside it uses the top of the owner
        // stack, so m has to be there during the copy.
        GCOwnerScope owner(m);
        RValue v = RValue_MakeUndefined();
        v.obj = scope;
        v.kind = VALUE_OBJECT;
        RValue_Copy(&m->m_boundScope, &v);
    }
    // Opened after the hand-made stores and just before Clone, so that the copy is made while the
    // session is alive.
    GCAuditSession audit;
    CScriptMethod* copy = m->Clone();
    m_objects.push_back(copy);
    EXPECT_EQ(copy->m_prototype, proto);
    EXPECT_EQ(copy->m_constructPrototype, constructProto);
    EXPECT_EQ(audit.Check("clone"), "");
}

// ---- Weak references ------------------------------------------------------------

TEST_F(ScriptObjectTest, WeakReferenceIsClearedWhenItsTargetIsRecycled) {
    CScriptObject* target = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    auto* w1 = new CWeakRef();
    auto* w2 = new CWeakRef();
    m_objects.push_back(w1);
    m_objects.push_back(w2);
    ASSERT_TRUE(WeakRef_Register(w1, target));
    ASSERT_TRUE(WeakRef_Register(w2, target));
    EXPECT_EQ(target->m_weakRefCount, 2u);

    // Moving w1 elsewhere takes it off the target's list.
    CScriptObject* other = NewStruct();
    // A weak reference has one target at a time, so registering it elsewhere must also remove its
    // entry from the old target.
    ASSERT_TRUE(WeakRef_Register(w1, other));
    ASSERT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], w2);

    // Registering again on the same target keeps a single entry, so that
    // the weak reference leaves no stale entry behind when it dies.
    ASSERT_TRUE(WeakRef_Register(w2, target));
    EXPECT_EQ(target->m_weakRefCount, 1u);

    // Recycling the target clears the references still on its list. w1 has moved to other and must
    // keep its target.
    CScriptObject::Recycle(target, false);
    EXPECT_EQ(w2->m_target, nullptr);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    EXPECT_EQ(w1->m_target, other);
    m_objects.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));  // takes target back

    // A weak reference that dies leaves its target's list.
    CScriptObject::Recycle(w1, false);
    // Recycle has already disposed of w1, so it must leave the list or TearDown would recycle it
    // twice.
    m_objects.erase(std::find(m_objects.begin(), m_objects.end(), w1));
    EXPECT_EQ(other->m_weakRefCount, 0u);
}

// ---- Marking ------------------------------------------------------------------

TEST_F(ScriptObjectTest, MarkQueuesPrototypeMembersAndWeakReferences) {
    CScriptObject* proto = NewStruct();
    CScriptObject* child = NewStruct();
    CScriptObject* o = NewStruct();
    o->m_prototype = proto;
    o->SetMemberObjectById(1, child, 0);
    o->SetMemberReal("n", 1);
    RValue arr = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&arr, 0, nullptr));
    // The array's wrapper is a collected object in its own right, so it joins the list for
    // teardown.
    m_objects.push_back(arr.arr->wrapper);
    o->SetMemberValueById(2, &arr);
    auto* w = new CWeakRef();
    m_objects.push_back(w);
    ASSERT_TRUE(WeakRef_Register(w, o));
    // Drops whatever the setup queued, so that the list read below holds only what Mark added.
    GC_ClearGreyList();

    // One bit per table slot, rounded up to whole words: 128 slots give (128 + 31) / 32 = 4.
    std::vector<uint32_t> bitmap(size_t(ObjectTable_Capacity() + 31) / 32);
    const int32_t bits = ObjectTable_Capacity();
    // Moves past the epoch the objects were created in, so that o counts as not yet marked.
    g_GCEpoch = 11;
    ASSERT_TRUE(o->Mark(bitmap.data(), bits));
    EXPECT_EQ(o->m_markEpoch, 11u);
    // The slot's upper bits choose the word and its low five the bit: slot 37 is bit 5 of word 1.
    EXPECT_TRUE(bitmap[size_t(o->m_gcSlot) >> 5] & (1u << (o->m_gcSlot & 31)));
    std::vector<CScriptObject*> queued;
    for (int32_t i = 0; i < GC_GreyCount(); ++i) queued.push_back(GC_GreyList()[i].obj);
    // The order is part of the check: prototype, object members, then weak references. The real
    // member "n" queues nothing.
    EXPECT_EQ(queued, (std::vector<CScriptObject*>{proto, child, arr.arr->wrapper, w}));
    EXPECT_FALSE(o->Mark(bitmap.data(), bits));  // once per epoch

    // Objects of older generations wait for a collection that reaches them.
    CScriptObject* old = NewStruct();
    old->m_generation = 1;
    EXPECT_FALSE(old->Mark(bitmap.data(), bits));
    // The flag lets a single object of an older generation through, and Mark clears it again.
    g_GCForceMark = true;
    EXPECT_TRUE(old->Mark(bitmap.data(), bits));
    EXPECT_FALSE(g_GCForceMark);
}

TEST_F(ScriptObjectTest, StoresIntoAScannedContainerDuringMarkingQueueTheObject) {
    CScriptObject* container = NewStruct();
    CScriptObject* stored = NewStruct();
    CScriptObject* unrelated = NewStruct();
    g_GCEpoch = 12;  // both were created in an earlier epoch
    // A mark epoch equal to the current one means the container was already scanned. It will not
    // be scanned again in this cycle, so an object stored into it now must be queued or the
    // collector would miss it.
    container->m_markEpoch = 12;
    g_GCMarking = true;
    GC_ClearGreyList();

    // A copy made with the container on the owner stack passes the barrier
    // with that container.
    RValue value;
    value.obj = stored;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    RValue slot = RValue_MakeUndefined();
    // The push returns the new entry's index, 0 for an empty stack. Only the top entry counts as
    // the container, so pushing unrelated first shows that the lower entry is not consulted.
    EXPECT_EQ(GC_PushOwner(unrelated), 0);
    EXPECT_EQ(GC_PushOwner(container), 1);
    RValue_Copy(&slot, &value);
    GC_PopOwner();
    EXPECT_EQ(GC_TopOwner(), unrelated);
    ASSERT_EQ(GC_GreyCount(), 1);
    EXPECT_EQ(GC_GreyList()[0].obj, stored);
    EXPECT_TRUE(stored->m_flags & OBJFLAG_QUEUED);

    // An unscanned container needs nothing; neither does anyone outside marking.
    GC_ClearGreyList();
    // The top is now unrelated, whose mark epoch is not 12, so this copy must queue nothing. The
    // final grey count covers both this store and the one made after marking is switched off.
    RValue_Copy(&slot, &value);
    GC_PopOwner();
    GC_PopOwner();  // never below empty
    EXPECT_EQ(GC_OwnerDepth(), 0);
    EXPECT_EQ(GC_TopOwner(), nullptr);
    g_GCMarking = false;
    GC_WriteBarrier(container, stored);
    EXPECT_EQ(GC_GreyCount(), 0);
}

// Pushes past the stack's room grow it: every entry keeps its place and
// container (null entries included), and each pop uncovers the one below.
TEST_F(ScriptObjectTest, TheOwnerStackKeepsItsEntriesAcrossGrowth) {
    // Depths are measured from here, so that the checks do not assume an empty stack at the start.
    const int32_t base = GC_OwnerDepth();
    std::vector<CScriptObject*> containers;
    for (int i = 0; i < 8; ++i) containers.push_back(NewStruct());
    std::vector<CScriptObject*> pushed;
    for (int i = 0; i < 300; ++i) {
        // Entries 4, 9, 14 and so on are null, which makes 60 of the 300 and leaves 240 to be
        // visited.
        CScriptObject* c = i % 5 == 4 ? nullptr : containers[size_t(i) % containers.size()];
        ASSERT_EQ(GC_PushOwner(c), base + i);
        pushed.push_back(c);
        ASSERT_EQ(GC_TopOwner(), c) << i;
    }
    static std::vector<CScriptObject*> visited;
    visited.clear();
    GC_ForEachOwner([](CScriptObject* c) { visited.push_back(c); });
    std::vector<CScriptObject*> expected;
    for (CScriptObject* c : pushed)
        if (c) expected.push_back(c);
    ASSERT_GE(visited.size(), expected.size());
    // The walk skips null entries and runs from the oldest to the newest. Comparing only the tail
    // ignores containers that were on the stack before the test.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), visited.end() - std::ptrdiff_t(expected.size())));
    for (int i = 299; i >= 0; --i) {
        ASSERT_EQ(GC_TopOwner(), pushed[size_t(i)]) << i;
        GC_PopOwner();
    }
    EXPECT_EQ(GC_OwnerDepth(), base);
    {
        GCOwnerScope scope(containers[0]);
        EXPECT_EQ(GC_TopOwner(), containers[0]);
        EXPECT_EQ(GC_OwnerDepth(), base + 1);
    }
    EXPECT_EQ(GC_OwnerDepth(), base);
}

// ---- Deferred release ------------------------------------------------------------

TEST_F(ScriptObjectTest, DeferredFreeLeavesStringsAndArraysToTheMainThread) {
    // Not listed for teardown, as the test deletes this object by hand at the end.
    CScriptObject* o = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue* s = o->SetMemberString("s", "kept");
    RValue* n = o->SetMemberReal("n", 3);
    const RealTextPair pairs[] = {{0, "element"}, {4, nullptr}};
    RValue arr = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromPairs(&arr, 2, pairs));
    auto* wrapper = static_cast<CArrayWrapper*>(arr.arr->wrapper);
    CountedString* element = arr.arr->values[0].str;

    GCDeferredRelease list;
    // Splits the members by what may be done off the main thread: the string slot is only noted in
    // values, its text untouched, while the real's slot is cleared and chained for reuse at once.
    o->FreeDeferred(false, &list);
    ASSERT_EQ(list.valueCount, 1);
    EXPECT_EQ(list.values[0], s);
    EXPECT_EQ(list.valueFlags[0], 1);
    EXPECT_STREQ(RValue_GetStringText(s), "kept");
    EXPECT_EQ(list.slotHead, n);
    EXPECT_EQ(list.slotCount, 1);
    EXPECT_EQ(n->kind, uint32_t(VALUE_UNDEFINED));

    // The wrapper leaves the object table before its contents are given up. Its string element is
    // deferred with flag 0, unlike the member slot's 1, and only the member slot is handed back to
    // the pool below.
    GC_FreeObjectSlot(wrapper->m_gcSlot);
    wrapper->FreeDeferred(false, &list);
    ASSERT_EQ(list.valueCount, 2);
    EXPECT_EQ(list.values[1]->str, element);
    EXPECT_EQ(list.valueFlags[1], 0);
    ASSERT_EQ(list.pendingCount, 1);
    EXPECT_EQ(list.pendingDeletion[0], wrapper);

    // The main thread's half: release the deferred values, delete the wrapper.
    for (int32_t i = 0; i < list.valueCount; ++i) RValue_Free(list.values[i]);
    delete wrapper;
    g_RValuePool.SpliceRecycled(list.slotHead, list.slotTail, list.slotCount);
    // The slot of s returns to the pool only after its string has been released, since the pool
    // may hand it out again straight away.
    g_RValuePool.PushRecycled(s);
    MemoryManager_Free(list.values);
    MemoryManager_Free(list.valueFlags);
    MemoryManager_Free(list.pendingDeletion);
    GC_FreeObjectSlot(o->m_gcSlot);
    delete o;
}

// ---- Value slot pool --------------------------------------------------------------

TEST_F(ScriptObjectTest, SlotPoolPrefersRecycledSlotsAndKnowsItsBlocks) {
    RValuePool& pool = g_RValuePool;
    EXPECT_EQ(pool.SlotSize(), 16u);
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // The recycled list is served first and last in, first out, so the next allocation must give
    // the same address.
    pool.PushRecycled(a);
    EXPECT_EQ(RValuePool_Alloc(), a);

    const int64_t freeBefore = pool.FreeCount();
    EXPECT_TRUE(pool.Free(b));
    EXPECT_EQ(pool.FreeCount(), freeBefore + 1);
    // A slot on the stack lies in none of the pool's blocks, so Free must refuse it and leave the
    // free count alone.
    RValue foreign;
    EXPECT_FALSE(pool.Free(&foreign));
    EXPECT_TRUE(pool.Validate());
    EXPECT_EQ(pool.ValidatedFreeCount(), pool.FreeCount());
    // The slot was allocated again above, so it is given back here.
    pool.PushRecycled(a);
}

// ---- Object table -----------------------------------------------------------------

TEST_F(ScriptObjectTest, SlotsComeFromOtherThreadsWithAReport) {
    CScriptObject* o = nullptr;
    std::thread worker([&] { o = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT); });
    // Joining before reading matters twice: o is written by the worker, and g_debugLines has no
    // lock.
    worker.join();
    ASSERT_NE(o, nullptr);
    m_objects.push_back(o);
    EXPECT_GE(o->m_gcSlot, 0);
    ASSERT_EQ(g_debugLines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(g_debugLines[0].rfind("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                                    "You are allocating a struct/array on a thread",
                                    0),
              0u);

    g_debugLines.clear();
    std::thread barrier([&] { GC_WriteBarrier(o, o); });
    barrier.join();
    ASSERT_EQ(g_debugLines.size(), 1u);
    EXPECT_NE(g_debugLines[0].find("You are copying a struct/array"), std::string::npos);
}

TEST_F(ScriptObjectTest, ObjectTableGrowsWhenFull) {
    std::vector<CScriptObject*> made;
    // Fill every free slot, then one more forces growth by half.
    while (ObjectTable_LiveCount() < ObjectTable_Capacity()) made.push_back(NewStruct());
    const int32_t capacity = ObjectTable_Capacity();
    CScriptObject* next = NewStruct();
    // The first growth gives the table its 128 slots.
    EXPECT_EQ(ObjectTable_Capacity(), capacity == 0 ? 128 : (capacity + 1) * 3 / 2);
    EXPECT_EQ(next->m_gcSlot, capacity);
}

}  // namespace
