/*
 * Implements the life of script objects, from pooled creation through member access and marking to
 * release. Members live in a map from id to value slot, and the slots come from a pool with its
 * own recycle list. Create and the derived constructors take a collector slot, which Recycle gives
 * back before the object is pooled or deleted. Marking stamps an object with the current epoch and
 * hands what it refers to back to the collector. Release has two forms: without a list everything
 * is released at once, and with one, strings, arrays and emptied slots are left in the list for
 * the main thread.
 */
#include "core/ScriptObject.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/ObjectModelHooks.h"
#include "core/ObjectTable.h"
#include "core/Properties.h"
#include "core/WeakRef.h"

uint32_t g_MemberCountHint = 0;

namespace {

CScriptObject* g_freeLists[OBJECT_KIND_COUNT] = {};

constexpr int32_t kInitialMemberSlots = 8;

// Recycle goes on using an object of these kinds after its Free, to link it into the free list. A
// kind whose Free deletes the object must therefore not be added here.
bool IsPooledKind(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// The object the collector follows for a value, or null.
CScriptObject* TracedObject(const RValue* v) {
    switch (RValue_GetKind(v)) {
        case VALUE_ARRAY: return v->arr ? v->arr->wrapper : nullptr;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR: return v->obj;
        default: return nullptr;
    }
}

void RememberValue(const RValue* v) {
    if (CScriptObject* o = TracedObject(v)) GC_Remember(o, false);
}

// Overwrites without releasing, so the caller must have released the old value or know that its
// count no longer matters.
void SetUndefined(RValue* v) {
    v->bits = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

void ReleaseToUndefined(RValue* v) {
    if (RValueKind_IsRefCounted(RValue_GetKind(v))) RValue_Free(v);
    SetUndefined(v);
}

// True when a value of kind array holds an array that dies with the objects
// being freed (or none): the collector unlinked its wrapper (slot -1) along
// with them, or the free worker has deleted the wrapper already and left the
// record without one until the batch is through. Releasing the value then
// needs nothing of the main thread: the array's count goes with the array. A
// live wrapper's slot changes only when the collector's compaction moves it,
// which may happen while a batch runs: from one slot to another, never below
// 0, and stored atomically (ObjectTable_MoveSlot), so the answer stays.
bool ArrayDiesWithHolder(const RValue* v) {
    const ValueArray* a = v->arr;
    return !a || !a->wrapper || __atomic_load_n(&a->wrapper->m_gcSlot, __ATOMIC_RELAXED) < 0;
}

}  // namespace

// ---- Allocation --------------------------------------------------------------

// A struct takes one 96-byte block of the memory manager.
static_assert(sizeof(void*) != 8 || sizeof(CScriptObject) <= 96);

void* CScriptObject::operator new(size_t size) noexcept {
    return MemoryManager_Alloc(size, __FILE__, __LINE__, true);
}

void CScriptObject::operator delete(void* p) noexcept { MemoryManager_Free(p); }

CScriptObject::CScriptObject() = default;

// Runs FreeMembers a second time for objects whose Free already did so; by then the map is gone or
// empty, and only a kept map is left to delete. The array of weak reference pointers is freed
// without visiting the references: clearing their targets is the work of DetachWeakRefs, which has
// to come first.
CScriptObject::~CScriptObject() {
    FreeMembers(false, nullptr);
    MemoryManager_Free(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_prototype = nullptr;
}

void CScriptObject::TakeGCSlot() {
    m_gcSlot = GC_AllocObjectSlot(this);
    m_generation = g_GCAllocGeneration;
    m_creationEpoch = g_GCEpoch;
    // A pooled object may carry the mark of its earlier life.
    m_markEpoch = 0;
    // Drops every other flag, so a flag set on the object before this call is lost.
    m_flags = OBJFLAG_EXTENSIBLE;
    GC_WidenGenerationSlots(m_generation, m_gcSlot);
}

// Slot -1 makes a second call harmless, keeps Mark from writing to the bitmap, and tells
// ArrayDiesWithHolder that a wrapper is going.
void CScriptObject::GiveBackGCSlot() {
    if (m_gcSlot != -1) GC_FreeObjectSlot(m_gcSlot);
    m_gcSlot = -1;
    m_generation = 0;
}

CScriptObject* ScriptObject_FreeListHead(int32_t objectKind) {
    return (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) ? g_freeLists[objectKind] : nullptr;
}

void ScriptObject_SetFreeListHead(int32_t objectKind, CScriptObject* head) {
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) g_freeLists[objectKind] = head;
}

void ScriptObject_FreePooled() {
    for (CScriptObject*& head : g_freeLists) {
        while (CScriptObject* obj = head) {
            // The head is a reference into g_freeLists, so it moves on before the delete, while
            // m_next can still be read, and the list ends up null.
            head = obj->m_next;
            delete obj;
        }
    }
}

CScriptObject* CScriptObject::Create(uint32_t sizeHint, uint32_t defaultMemberKind, int32_t objectKind) {
    CScriptObject* obj = nullptr;
    // An empty free list first takes what the free worker has finished of
    // its running batch.
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT && !g_freeLists[objectKind])
        GC_TakeBackFinishedObjects(objectKind);
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT && g_freeLists[objectKind]) {
        obj = g_freeLists[objectKind];
        g_freeLists[objectKind] = obj->m_next;
        if (CScriptObject* next = obj->m_next) {
            next->m_previous = nullptr;
            // Free objects and their kept member maps lie all over memory:
            // start fetching what the next Creates and this object's first
            // members will read (the object after next, the next one's map,
            // this one's map slots, whose map was fetched the same way).
            __builtin_prefetch(next->m_next);
            __builtin_prefetch(next->m_members);
        }
        if (obj->m_members) obj->m_members->PrefetchSlots();
    } else {
        obj = new CScriptObject();
        if (!obj) return nullptr;
        obj->m_creationEpoch = g_GCEpoch;
    }
    // A pooled object still carries values of its earlier life, so these fields are set again.
    // m_members is left as it is: it may be the emptied map that Recycle kept, which the first
    // members then reuse.
    obj->m_defaultMemberKind = defaultMemberKind;
    obj->m_sizeHint = sizeHint;
    obj->m_prototype = nullptr;
    obj->m_next = nullptr;
    obj->m_previous = nullptr;
    obj->m_objectKind = static_cast<int16_t>(objectKind);
    obj->TakeGCSlot();
    return obj;
}

void CScriptObject::Recycle(CScriptObject* obj, bool keepMap) {
    if (!obj) return;
    if (obj->m_objectKind == OBJECT_KIND_METHOD) {
        obj->GiveBackGCSlot();
        obj->DetachWeakRefs();
        delete obj;
        return;
    }
    // The slot goes back before Free, because the Free of a derived class deletes the object and
    // nothing may touch it afterwards. The kind is read beforehand for the same reason.
    obj->GiveBackGCSlot();
    obj->m_className = nullptr;
    obj->m_prototype = nullptr;
    obj->m_flags = OBJFLAG_EXTENSIBLE;
    const int32_t kind = obj->m_objectKind;
    if (IsPooledKind(kind)) {
        obj->Free(keepMap);
        obj->m_previous = nullptr;
        obj->m_next = g_freeLists[kind];
        if (obj->m_next) obj->m_next->m_previous = obj;
        g_freeLists[kind] = obj;
        return;
    }
    // Derived classes delete themselves here; shared prototypes stay.
    obj->Free(keepMap);
}

// ---- Members -------------------------------------------------------------------

MemberMap* CScriptObject::CreateMemberMap() {
    if (!m_members) m_members = new (std::nothrow) MemberMap(kInitialMemberSlots);
    return m_members;
}

// Finds the own member or creates it with the object's default kind, so even asking for an absent
// id adds an entry to the map. If the insert fails, the slot goes to the recycle list and the map
// is unchanged.
RValue* CScriptObject::InternalGetOwnMember(int32_t id) {
    if (!CreateMemberMap()) return nullptr;
    if (RValue** found = m_members->Find(id)) return *found;
    RValue* slot = RValuePool_Alloc();
    if (!slot) return nullptr;
    slot->kind = m_defaultMemberKind;
    slot->bits = 0;
    if (!m_members->Insert(id, slot)) {
        g_RValuePool.PushRecycled(slot);
        return nullptr;
    }
    return slot;
}

// The qualified call skips overrides in derived classes, so the setters below write to the
// object's own map.
RValue* CScriptObject::GetOrCreateMember(int32_t id) { return CScriptObject::InternalGetOwnMember(id); }

// Looks in the own map first, then along the prototype chain, and creates an own member when
// neither has the id. The slot returned may belong to a prototype, so writing through it would
// change the member for every object that shares the prototype; the setters go through
// GetOrCreateMember instead.
RValue* CScriptObject::InternalGetMember(int32_t id) {
    if (!CreateMemberMap()) return nullptr;
    RValue* slot = nullptr;
    if (RValue** found = m_members->Find(id)) {
        slot = *found;
    } else {
        PrototypeChainWalk chain(m_prototype);
        for (CScriptObject* p = chain.Next(); p && !slot; p = chain.Next()) {
            if (!p->m_members) continue;
            if (RValue** inProto = p->m_members->Find(id)) slot = *inProto;
        }
        if (!slot) slot = CScriptObject::InternalGetOwnMember(id);
        if (!slot) return nullptr;
    }
    // A property object is read rather than returned. It gets this object, not the prototype that
    // held the slot, so an inherited property works on the object that was asked.
    if (RValue_GetKind(slot) == VALUE_OBJECT && slot->obj && slot->obj->m_objectKind == OBJECT_KIND_PROPERTY)
        return g_CoreServices.readPropertyAccessor(this, slot);
    return slot;
}

RValue* CScriptObject::FindMember(const char* name) {
    const int32_t id = g_CoreServices.lookupVariableId(name);
    if (id < 0 || !m_members) return nullptr;
    RValue** found = m_members->Find(id);
    return found ? *found : nullptr;
}

bool CScriptObject::HasMember(const char* name) {
    const RValue* v = FindMember(name);
    return v && RValue_GetKind(v) != VALUE_UNSET;
}

// ---- Member release ------------------------------------------------------------

void CScriptObject::FreeMembers(bool keepMap, GCDeferredRelease* list) {
    // Empties every slot of the map. Without a list, values are released here and the slots go to
    // the pool's recycle list, which has no lock and belongs to the main thread. With a list, that
    // recycle list is not touched: slots are chained in the list, and strings and arrays are left
    // there unreleased.
    if (m_members) {
        for (auto& e : *m_members) {
            RValue* v = e.value;
            if (!v) continue;
            const uint32_t kind = RValue_GetKind(v);
            // The array goes together with its wrapper, so the value is simply overwritten and its
            // count is not lowered. Only the slot has to be returned.
            if (list && kind == VALUE_ARRAY && ArrayDiesWithHolder(v)) {
                SetUndefined(v);
                list->PushSlot(v);
                continue;
            }
            if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // Released later on the main thread, which then returns the slot.
                if (!list->PushValue(v, 1)) {
                    ReleaseToUndefined(v);
                    list->PushSlot(v);
                }
                continue;
            }
            ReleaseToUndefined(v);
            if (list)
                list->PushSlot(v);
            else
                g_RValuePool.PushRecycled(v);
        }
        // The entries still point at slots that have been given away, so a kept map must be
        // cleared. A map that has grown beyond 8 slots is deleted even with keepMap, so that
        // pooled objects do not hold on to large maps.
        if (keepMap && m_members->Capacity() <= kInitialMemberSlots) {
            m_members->Clear();
        } else {
            delete m_members;
            m_members = nullptr;
        }
    }
    m_prototype = nullptr;
}

void CScriptObject::Free(bool keepMap) {
    DetachWeakRefs();
    FreeMembers(keepMap, nullptr);
}

void CScriptObject::FreeMembersDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembers(keepMap, list); }

// The destructor calls FreeMembers again without a list. Emptying the map first means that this
// second pass finds no slots, and so pushes none onto the main thread's recycle list.
void CScriptObject::FreeMembersAndDelete(bool keepMap, GCDeferredRelease* list) {
    FreeMembers(keepMap, list);
    delete this;
}

void CScriptObject::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersDeferred(keepMap, list); }

void CScriptObject::DetachWeakRefs() {
    for (uint32_t i = 0; i < m_weakRefCount; ++i)
        if (m_weakRefs[i]) m_weakRefs[i]->m_target = nullptr;
    MemoryManager_Free(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}

// Looks only at the object's own members, so a dispose method on a prototype is not found here.
// The name is looked up without being added, and a negative id means that it is unknown.
RValue* CScriptObject::GetDisposeMethod() {
    if (!g_GCFinalisersEnabled) return nullptr;
    const int32_t id = g_CoreServices.lookupVariableId("@@Dispose@@");
    if (id < 0 || !m_members) return nullptr;
    RValue** found = m_members->Find(id);
    if (!found || RValue_GetKind(*found) != VALUE_OBJECT) return nullptr;
    return *found;
}

// ---- Marking -------------------------------------------------------------------

bool CScriptObject::Mark(uint32_t* bitmap, int32_t bitCount) {
    // The force flag holds for one object: it is read and cleared before any return, so it cannot
    // carry over to the next object marked.
    const bool force = g_GCForceMark;
    g_GCForceMark = false;
    if (!force && m_generation > g_GCMarkLimit) return false;
    // An object already stamped in this epoch returns false, which ends reference loops and also
    // stops the derived Mark overrides, as they go on only after true.
    if (m_markEpoch >= g_GCEpoch) return false;
    ++g_GCMarkedCount;
    m_flags &= ~OBJFLAG_DISPOSED;
    m_markEpoch = g_GCEpoch;
    // One bit per collector slot, 32 to a word: slot 70 sets bit 6 of word 2, since 70 >> 5 is 2
    // and 70 & 31 is 6.
    if (bitmap && m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    GC_Remember(m_prototype, false);
    if (m_members)
        for (auto& e : *m_members)
            if (e.value && RValue_GetKind(e.value) != VALUE_STRING) RememberValue(e.value);
    // The list holds plain pointers through which DetachWeakRefs later writes, so the weak
    // references must live as long as their target. The reverse does not hold: a weak reference
    // does not mark its target.
    for (uint32_t i = 0; i < m_weakRefCount; ++i) GC_Remember(m_weakRefs[i], false);
    return true;
}

// Stamps the object without looking at its generation or following what it holds. A later Mark in
// the same epoch then returns false, so its members are not followed through that call either.
bool CScriptObject::MarkThisOnly(uint32_t* bitmap, int32_t bitCount) {
    if (m_markEpoch >= g_GCEpoch) return false;
    m_markEpoch = g_GCEpoch;
    if (bitmap && m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    return true;
}

// Goes one level deep and leaves this object itself unstamped. Values of kind array are passed
// over.
bool CScriptObject::MarkShallow(uint32_t* bitmap, int32_t bitCount) {
    if (m_prototype) m_prototype->MarkThisOnly(bitmap, bitCount);
    if (m_members) {
        for (auto& e : *m_members) {
            if (!e.value) continue;
            const uint32_t kind = RValue_GetKind(e.value);
            if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && e.value->obj)
                e.value->obj->MarkThisOnly(bitmap, bitCount);
        }
    }
    return true;
}

// ---- Typed member setters ------------------------------------------------------

namespace {

int32_t IdOfName(const char* name) { return name ? g_CoreServices.findOrAddVariableId(name) : -1; }

}  // namespace

// Expects a parameter called name and supplies id to the call. The flag is tested before the id is
// looked up, so a refused write does not register a new variable name.
#define SETTER_BY_NAME(call)                              \
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;  \
    const int32_t id = IdOfName(name);                    \
    if (id < 0) return nullptr;                           \
    return call

namespace {

// The own member, released and ready to be written; null when the object
// does not accept members.
RValue* PrepareMember(CScriptObject* obj, int32_t id) {
    // A non-extensible object refuses writes to members it already has as well as new ones. After
    // the release the slot still shows its old kind, so the caller must overwrite it at once, or
    // the same value could be released twice.
    if (!(obj->m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    RValue* slot = obj->GetOrCreateMember(id);
    if (!slot) return nullptr;
    if (RValueKind_IsRefCounted(RValue_GetKind(slot))) RValue_Free(slot);
    return slot;
}

RValue* Store(RValue* slot, uint32_t kind, uint64_t bits, uint32_t flags) {
    if (!slot) return nullptr;
    slot->bits = bits;
    slot->flags = flags;
    slot->kind = kind;
    return slot;
}

uint64_t BitsOfReal(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

// The barrier follows the store, so the collector hears of the new reference even if this object
// was marked earlier in the cycle.
RValue* CScriptObject::SetMemberObjectById(int32_t id, CScriptObject* value, uint32_t flags) {
    RValue* slot = Store(PrepareMember(this, id), VALUE_OBJECT, reinterpret_cast<uintptr_t>(value), flags);
    if (slot) GC_WriteBarrier(this, value);
    return slot;
}
RValue* CScriptObject::SetMemberObject(const char* name, CScriptObject* value, uint32_t flags) {
    SETTER_BY_NAME(SetMemberObjectById(id, value, flags));
}

// A bool is kept as the bit pattern of the double 1.0 or 0.0, under its own kind.
RValue* CScriptObject::SetMemberBoolById(int32_t id, bool value) {
    return Store(PrepareMember(this, id), VALUE_BOOL, BitsOfReal(value ? 1.0 : 0.0), 0);
}
RValue* CScriptObject::SetMemberBool(const char* name, bool value) { SETTER_BY_NAME(SetMemberBoolById(id, value)); }

// The value is stored as a double, which is exact only up to 2^53 in magnitude: 9007199254740993
// becomes 9007199254740992. SetMemberInt64 keeps all 64 bits.
RValue* CScriptObject::SetMemberIntById(int32_t id, int64_t value, uint32_t flags) {
    return Store(PrepareMember(this, id), VALUE_REAL, BitsOfReal(double(value)), flags);
}
RValue* CScriptObject::SetMemberInt(const char* name, int64_t value) { SETTER_BY_NAME(SetMemberIntById(id, value, 0)); }

RValue* CScriptObject::SetMemberRealById(int32_t id, double value) {
    return Store(PrepareMember(this, id), VALUE_REAL, BitsOfReal(value), 0);
}
RValue* CScriptObject::SetMemberReal(const char* name, double value) { SETTER_BY_NAME(SetMemberRealById(id, value)); }

RValue* CScriptObject::SetMemberInt64(const char* name, int64_t value) {
    SETTER_BY_NAME(Store(PrepareMember(this, id), VALUE_INT64, uint64_t(value), 0));
}

// The old value is released before the text is read, so text must not point into the string this
// member holds.
RValue* CScriptObject::SetMemberStringById(int32_t id, const char* text) {
    RValue* slot = PrepareMember(this, id);
    if (!slot) return nullptr;
    RValue_SetString(slot, text);
    return slot;
}
RValue* CScriptObject::SetMemberString(const char* name, const char* text) {
    SETTER_BY_NAME(SetMemberStringById(id, text));
}

namespace {

// Unlike PrepareMember, this hands RValue_Copy the slot with its old value still in place. The
// flags are written after the copy, so the caller's flags are the ones that stay.
RValue* CopyIntoMember(CScriptObject* obj, int32_t id, const RValue* value, uint32_t flags) {
    if (!(obj->m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    RValue* slot = obj->GetOrCreateMember(id);
    if (!slot) return nullptr;
    GCOwnerScope owner(obj);
    RValue_Copy(slot, value);
    slot->flags = flags;
    return slot;
}

}  // namespace

RValue* CScriptObject::SetMemberValueById(int32_t id, const RValue* value) { return CopyIntoMember(this, id, value, 0); }
RValue* CScriptObject::SetMemberValue(const char* name, const RValue* value, uint32_t flags) {
    SETTER_BY_NAME(CopyIntoMember(this, id, value, flags));
}

// The old value is released before the move, so value must not be the member's own slot.
RValue* CScriptObject::TakeMemberValueById(int32_t id, RValue* value, uint32_t flags) {
    RValue* slot = PrepareMember(this, id);
    if (!slot) return nullptr;
    GCOwnerScope owner(this);
    RValue_MoveInto(slot, value);
    slot->flags = flags;
    return slot;
}

RValue* CScriptObject::SetMemberRefById(int32_t id, int64_t ref) {
    return Store(PrepareMember(this, id), VALUE_REF, uint64_t(ref), 0);
}
RValue* CScriptObject::SetMemberRef(const char* name, int64_t ref) { SETTER_BY_NAME(SetMemberRefById(id, ref)); }

#undef SETTER_BY_NAME

// ---- Array wrapper -------------------------------------------------------------

CArrayWrapper* CArrayWrapper::CreateFor(ValueArray* array) {
    auto* w = new CArrayWrapper();
    if (!w) return nullptr;
    w->m_objectKind = OBJECT_KIND_ARRAY;
    w->m_defaultMemberKind = VALUE_UNSET;
    w->m_array = array;
    w->TakeGCSlot();
    return w;
}

CArrayWrapper::~CArrayWrapper() {
    if (ValueArray* a = m_array) {
        for (int32_t i = 0; i < a->length; ++i)
            if (RValueKind_IsRefCounted(RValue_GetKind(&a->values[i]))) RValue_Free(&a->values[i]);
        MemoryManager_Free(a->values);
        MemoryManager_Free(a);
        m_array = nullptr;
    }
}

bool CArrayWrapper::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (ValueArray* a = m_array)
        for (int32_t i = 0; i < a->length; ++i) RememberValue(&a->values[i]);
    return true;
}

void CArrayWrapper::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void CArrayWrapper::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    FreeMembersDeferred(keepMap, list);
    bool deferred = false;
    // Strings and live arrays are left in the list by address, and those addresses point into
    // a->values. That storage must therefore outlive this call whenever an element was deferred.
    ValueArray* a = m_array;
    if (a) {
        for (int32_t i = 0; i < a->length; ++i) {
            RValue* e = &a->values[i];
            const uint32_t kind = RValue_GetKind(e);
            if (list && kind == VALUE_ARRAY && ArrayDiesWithHolder(e)) {
                SetUndefined(e);
                continue;
            }
            if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY) && list->PushValue(e, 0)) {
                deferred = true;
                continue;
            }
            ReleaseToUndefined(e);
        }
        // With the length at 0 the destructor skips the elements, which are now undefined or
        // waiting in the list, and does not release them a second time.
        a->length = 0;
    }
    if (!list || !list->PushPendingDeletion(this)) {
        delete this;
        return;
    }
    // The wrapper waits in the list. Its element storage waits only when
    // elements of it were left there too; otherwise it goes now (and the
    // free worker deletes such a wrapper at once).
    if (a && !deferred) {
        MemoryManager_Free(a->values);
        a->values = nullptr;
        a->capacity = 0;
    }
}

// ---- Method object -------------------------------------------------------------

CScriptMethod::CScriptMethod() {
    m_sizeHint = g_MemberCountHint;
    m_defaultMemberKind = VALUE_UNSET;
    m_objectKind = OBJECT_KIND_METHOD;
    m_boundScope = RValue_MakeUnset();
    m_boundSelf = RValue_MakeUnset();
    m_prototype = g_CoreServices.methodPrototype();
    TakeGCSlot();
}

// Own members are not copied. The constructor has already given the copy a collector slot and the
// default method prototype, which is then replaced by this method's prototype.
CScriptMethod* CScriptMethod::Clone() const {
    auto* copy = new CScriptMethod();
    copy->m_scriptEntry = m_scriptEntry;
    copy->m_builtin = m_builtin;
    copy->m_builtinArgumentCount = m_builtinArgumentCount;
    copy->m_native = m_native;
    copy->m_constructPrototype = m_constructPrototype;
    copy->m_hasInstance = m_hasInstance;
    copy->m_construct = m_construct;
    copy->m_name = m_name;
    copy->m_extensionIndex = m_extensionIndex;
    copy->m_prototype = m_prototype;
    copy->m_className = m_className;
    // The copy is a new container: the collector must hear of what it holds.
    GC_WriteBarrier(copy, m_prototype);
    GC_WriteBarrier(copy, m_constructPrototype);
    GCOwnerScope scope(copy);
    RValue_Copy(&copy->m_boundScope, &m_boundScope);
    return copy;
}

bool CScriptMethod::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    RememberValue(&m_boundScope);
    RememberValue(&m_boundSelf);
    GC_Remember(m_constructPrototype, false);
    return true;
}

void CScriptMethod::Free(bool keepMap) {
    CScriptObject::Free(keepMap);
    delete this;
}

void CScriptMethod::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// ---- Weak references -----------------------------------------------------------

namespace {

// Getter of a weak reference's "ref" member: the target, or undefined once
// it is gone. Only the whole value can be read.
RValue* WeakRefTarget(CInstance* self, CInstance*, RValue* result, int argc, RValue** args) {
    // An int64 first argument is taken as an array index and raises the error, index 0 included;
    // only INT32_MIN passes as "no index".
    if (argc >= 1 && args[0] && RValue_GetKind(args[0]) == VALUE_INT64 && args[0]->v64 != INT32_MIN) {
        Core_RaiseError("trying to index a property which is not an array");
        return result;
    }
    auto* w = reinterpret_cast<CWeakRef*>(self);
    CScriptObject* target = w && w->m_objectKind == OBJECT_KIND_WEAKREF ? WeakRef_Target(w) : nullptr;
    if (target) {
        result->obj = target;
        result->flags = 0;
        result->kind = VALUE_OBJECT;
    } else {
        *result = RValue_MakeUndefined();
    }
    return result;
}

}  // namespace

CWeakRef::CWeakRef() {
    m_objectKind = OBJECT_KIND_WEAKREF;
    m_defaultMemberKind = VALUE_UNSET;
    TakeGCSlot();
    Struct_InitPlain(this);
    m_className = "WeakRef";
    // The "ref" member reads the target through an accessor.
    if (m_flags & OBJFLAG_EXTENSIBLE) {
        if (CScriptObject* accessor = g_ObjectModelHooks.createProperty(nullptr, WeakRefTarget, nullptr)) {
            const int32_t id = g_CoreServices.findOrAddVariableId("ref");
            if (id >= 0) {
                SetMemberObjectById(id, accessor, 0);
                GC_WriteBarrier(this, accessor);
            }
        }
    }
}

// The target is not passed to the collector, so a weak reference alone does not keep it alive.
bool CWeakRef::Mark(uint32_t* bitmap, int32_t bitCount) { return CScriptObject::Mark(bitmap, bitCount); }

void CWeakRef::Free(bool keepMap) {
    CScriptObject::Free(keepMap);
    delete this;
}

void CWeakRef::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// Removes this reference from the old target's list by moving the last entry into its place: [a,
// this, c] becomes [a, c]. The order of the list is not kept. Nothing is added to the new target's
// list; WeakRef_Register does that.
void CWeakRef::SetTarget(CScriptObject* target) {
    CScriptObject* old = m_target;
    if (old && old != target) {
        for (uint32_t i = 0; i < old->m_weakRefCount; ++i) {
            if (old->m_weakRefs[i] == this) {
                old->m_weakRefs[i] = old->m_weakRefs[old->m_weakRefCount - 1];
                --old->m_weakRefCount;
                break;
            }
        }
    }
    m_target = target;
}

// Leaves the target's list first, as the target would otherwise keep a pointer to a deleted weak
// reference. The base call then clears the references that point at this object.
void CWeakRef::DetachWeakRefs() {
    SetTarget(nullptr);
    CScriptObject::DetachWeakRefs();
}

CScriptObject* WeakRef_Target(const CWeakRef* w) {
    // A target the collector has found unreachable and is freeing stays
    // unreachable.
    return w && w->m_target && !GC_IsDoomed(w->m_target) ? w->m_target : nullptr;
}

bool WeakRef_Register(CWeakRef* w, CScriptObject* target) {
    if (!w || !target) return false;
    // Already in this target's list: a second entry would outlive the weak
    // reference's removal of the first.
    if (w->m_target == target) {
        for (uint32_t i = 0; i < target->m_weakRefCount; ++i)
            if (target->m_weakRefs[i] == w) return true;
    }
    const uint64_t n = uint64_t(target->m_weakRefCount) + 1;
    // The list grows before anything else changes, so on failure the weak reference keeps its old
    // target and its place in that list.
    void* grown = MemoryManager_Realloc(target->m_weakRefs, n * sizeof(CWeakRef*), __FILE__, __LINE__, false);
    if (!grown) return false;
    // After the growth target->m_weakRefs may be stale. SetTarget does not read it: it searches a
    // list only when the old target is a different object.
    w->SetTarget(target);
    target->m_weakRefs = static_cast<CWeakRef**>(grown);
    target->m_weakRefs[target->m_weakRefCount++] = w;
    // Mark follows m_weakRefs, so the target now counts as holding the weak reference, and the
    // collector must hear of it.
    GC_WriteBarrier(target, w);
    return true;
}

// ---- Member value slot pool ----------------------------------------------------

RValuePool g_RValuePool;

namespace {

constexpr uint64_t kPoolBlockHead = 32;
constexpr uint64_t kPoolBlockBytes = (1u << 20) + kPoolBlockHead;
// With 16-byte slots, 65535 of them take 1048560 bytes, 16 fewer than the 1 MiB behind the head.
// That leaves room for the up to 15 bytes that aligning the first slot can cost.
constexpr int32_t kPoolSlotsPerBlock = 65535;

// First slot of a block: the first 16-aligned address past the head.
RValue* FirstSlot(void* block) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) + kPoolBlockHead;
    // For a block at 0x1008 the head ends at 0x1028, and the first slot is at 0x1030.
    return reinterpret_cast<RValue*>((start + 15) & ~uintptr_t(15));
}

}  // namespace

RValuePool::~RValuePool() = default;

void RValuePool::CarveBlock() {
    // The slots are filled and handed out in address order as they are first
    // needed, so that the pages of a block that no slot has reached yet stay
    // untouched.
    void* block = MemoryManager_Alloc(kPoolBlockBytes, __FILE__, __LINE__, false);
    // On failure the fresh range stays empty, and Alloc then returns null.
    if (!block) return;
    std::memset(block, 0x78, kPoolBlockHead);
    *static_cast<void**>(block) = m_blocks;
    // The first word of the head links to the previous block. The fresh range is replaced, so this
    // may run only when the old range is used up, and with m_lock held, as Alloc does.
    m_blocks = block;
    m_fresh = FirstSlot(block);
    m_freshEnd = m_fresh + kPoolSlotsPerBlock;
    m_free += kPoolSlotsPerBlock;
}

RValue* RValuePool::Alloc() {
    // An empty recycle list first takes the slots the free worker has
    // finished (only the engine's pool receives them).
    if (!m_recycle && this == &g_RValuePool) GC_TakeBackFinishedSlots();
    // Takes no lock, so this path is for the main thread only. Recycled slots were never taken out
    // of m_inUse, so the counts do not change here. The slot still holds old contents and its
    // link, and the caller must fill it.
    if (m_recycle) {
        RValue* slot = m_recycle;
        m_recycle = static_cast<RValue*>(slot->ptr);
        --m_recycleCount;
        // The next call reads the next slot's link: start fetching it.
        if (m_recycle) __builtin_prefetch(m_recycle);
        return slot;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_freeList && m_fresh == m_freshEnd) CarveBlock();
    RValue* slot;
    if (m_freeList) {
        slot = m_freeList;
        m_freeList = static_cast<RValue*>(slot->ptr);
    } else if (m_fresh != m_freshEnd) {
        slot = m_fresh++;
        std::memset(static_cast<void*>(slot), 0x78, sizeof(RValue));
    } else {
        return nullptr;
    }
    --m_free;
    ++m_inUse;
    return slot;
}

namespace {

bool InBlock(void* block, const RValue* slot) {
    const RValue* first = FirstSlot(block);
    return slot >= first && slot < first + kPoolSlotsPerBlock;
}

}  // namespace

// Searches the blocks one by one, and a slot that lies in none of them is left untouched and gives
// false. Slots freed here leave m_inUse, unlike those given to PushRecycled.
bool RValuePool::Free(RValue* slot) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (void* b = m_blocks; b; b = *static_cast<void**>(b)) {
        if (InBlock(b, slot)) {
            slot->ptr = m_freeList;
            m_freeList = slot;
            ++m_free;
            --m_inUse;
            return true;
        }
    }
    return false;
}

bool RValuePool::Validate() {
    std::lock_guard<std::mutex> lock(m_lock);
    int64_t count = 0;
    for (RValue* s = m_freeList; s; s = static_cast<RValue*>(s->ptr)) {
        bool inside = false;
        for (void* b = m_blocks; b && !inside; b = *static_cast<void**>(b)) inside = InBlock(b, s);
        if (!inside) {
            Core_DebugPrintf("Value slot pool free list is corrupt\n");
            std::abort();
        }
        ++count;
    }
    // The newest block's slots not handed out yet.
    count += m_freshEnd - m_fresh;
    // Three slots on the free list and 65000 fresh ones give 65003. Slots on the recycle list are
    // not included, as they still count as in use.
    m_validatedFree = count;
    return true;
}

void RValuePool::PushRecycled(RValue* slot) {
    slot->ptr = m_recycle;
    m_recycle = slot;
    ++m_recycleCount;
}

// Joins the chain in constant time, whatever its length. The count is taken on trust and must
// match the chain, or m_recycleCount goes wrong.
void RValuePool::SpliceRecycled(RValue* head, RValue* tail, int64_t count) {
    if (!head || !tail) return;
    tail->ptr = m_recycle;
    m_recycle = head;
    m_recycleCount += count;
}

RValue* RValuePool_Alloc() { return g_RValuePool.Alloc(); }

// ---- Deferred release record ---------------------------------------------------

void GCDeferredRelease::PushSlot(RValue* slot) {
    // Slots go in at the front, so the tail is the first one pushed and stays the same. Keeping it
    // lets the whole chain be spliced without a walk.
    slot->ptr = slotHead;
    slotHead = slot;
    if (!slotTail) slotTail = slot;
    ++slotCount;
}

bool GCDeferredRelease::PushValue(RValue* value, uint8_t flag) {
    if (valueCount == valueCapacity) {
        // The flags grow through a copy of the capacity, because valueCapacity must still hold the
        // old size when the values grow. On false nothing has been queued, and the caller has to
        // release the value itself.
        int32_t flagCapacity = valueCapacity;
        if (!GrowArray(valueFlags, flagCapacity)) return false;
        if (!GrowArray(values, valueCapacity)) return false;
    }
    values[valueCount] = value;
    valueFlags[valueCount] = flag;
    ++valueCount;
    return true;
}

bool GCDeferredRelease::PushPendingDeletion(CScriptObject* wrapper) {
    if (pendingCount == pendingCapacity && !GrowArray(pendingDeletion, pendingCapacity)) return false;
    pendingDeletion[pendingCount++] = wrapper;
    return true;
}
