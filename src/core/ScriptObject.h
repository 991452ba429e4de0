// The common base of every script-visible object: member storage, prototype
// chain, pooled creation per object kind, the collector's per-object state,
// the pool of member value slots and the method object.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/HashMap.h"
#include "core/RValue.h"

class CInstance;
class CWeakRef;
class CScriptMethod;
struct CScriptEntry;

struct GCDeferredRelease;

// Object kinds of the core runtime; other engine classes use further codes
// below OBJECT_KIND_COUNT.
enum ObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_SCRIPT_ACCESSOR = 2,
    OBJECT_KIND_METHOD = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_DS_PROXY = 7,  // also the root set and a sprite's nine-slice holder
    // Sequences and animation curves (src/sequences/).
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_SEQUENCE_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_CURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_KEYFRAME_DATA = 16,
    OBJECT_KIND_SEQUENCE_EVAL_NODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    // Layer effects (src/graphics/Effects.h): a filter's host and an FX struct.
    OBJECT_KIND_FILTER_HOST = 21,
    OBJECT_KIND_FX = 22,
    // A combined skin of a skeleton (src/skeleton/).
    OBJECT_KIND_SKELETON_SKIN = 23,
    OBJECT_KIND_AUDIO_BUS = 26,
    OBJECT_KIND_AUDIO_EFFECT = 27,
    OBJECT_KIND_SHARED_PROTOTYPE = 29,
};
constexpr int OBJECT_KIND_COUNT = 30;

// CScriptObject flags.
constexpr uint32_t OBJFLAG_EXTENSIBLE = 0x1;   // members may be added
constexpr uint32_t OBJFLAG_DISPOSED = 0x2;
constexpr uint32_t OBJFLAG_CONSTRUCTOR = 0x4;  // a method object that is a constructor
constexpr uint32_t OBJFLAG_QUEUED = 0x10;      // on the collector's grey list
constexpr uint32_t OBJFLAG_REMEMBERED = 0x20;  // in a remembered set
constexpr uint32_t OBJFLAG_REMEMBERED_OLD = 0x40;

// Builtin signature: result, self, other, argument count, arguments.
using BuiltinFunction = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Native script-signature function: self, other, result, count, argument pointers.
using NativeScriptFunction = RValue* (*)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);

using GetOwnPropertyHook = void (*)(CScriptObject* obj, RValue* out, const char* name);
using DeletePropertyHook = RValue* (*)(CScriptObject* obj, RValue* out, const char* name, bool strict);
using DefineOwnPropertyHook = bool (*)(CScriptObject* obj, const char* name, RValue* value, bool throwOnFail);
// The property hooks of an object, shared by every object that uses them
// (a null hook: not handled).
struct PropertyHooks {
    GetOwnPropertyHook getOwnProperty = nullptr;
    DeletePropertyHook deleteProperty = nullptr;
    DefineOwnPropertyHook defineOwnProperty = nullptr;
};
using HasInstanceHook = int (*)(CScriptMethod* method, const RValue* value);  // 0 no, 1 yes, 2 error

// Member id of a function's statics (never printed).
constexpr int32_t MEMBER_ID_STATICS = 99999;

// The abstract root: every object can be asked for members.
class CScriptObjectBase {
public:
    virtual ~CScriptObjectBase() = default;
    virtual RValue* InternalGetMember(int32_t id) = 0;
    virtual RValue* InternalGetOwnMember(int32_t id) = 0;
};

class CScriptObject : public CScriptObjectBase {
public:
    // Zeroed allocation through the memory manager; null on failure.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    CScriptObject();
    ~CScriptObject() override;

    RValue* InternalGetMember(int32_t id) override;
    RValue* InternalGetOwnMember(int32_t id) override;
    virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
    virtual bool MarkThisOnly(uint32_t* bitmap, int32_t bitCount);
    virtual bool MarkShallow(uint32_t* bitmap, int32_t bitCount);
    virtual void Free(bool keepMap);
    virtual void FreeDeferred(bool keepMap, GCDeferredRelease* list);
    virtual void DetachWeakRefs();
    virtual RValue* GetDisposeMethod();

    // A ready object of the given kind, pooled for kinds 0, 2 and 4; null
    // when memory runs out.
    static CScriptObject* Create(uint32_t sizeHint, uint32_t defaultMemberKind, int32_t objectKind);
    // Returns the object to its pool or destroys it.
    static void Recycle(CScriptObject* obj, bool keepMap);

    MemberMap* CreateMemberMap();
    RValue* GetOrCreateMember(int32_t id);
    // Own member by name, never created; null when absent.
    RValue* FindMember(const char* name);
    // True when the own member exists and is not unset.
    bool HasMember(const char* name);
    void FreeMembersDeferred(bool keepMap, GCDeferredRelease* list);

    // Typed member setters: the member's slot, or null when the object does
    // not accept members.
    RValue* SetMemberObject(const char* name, CScriptObject* value, uint32_t flags);
    RValue* SetMemberObjectById(int32_t id, CScriptObject* value, uint32_t flags);
    RValue* SetMemberBool(const char* name, bool value);
    RValue* SetMemberBoolById(int32_t id, bool value);
    RValue* SetMemberInt(const char* name, int64_t value);
    RValue* SetMemberIntById(int32_t id, int64_t value, uint32_t flags);
    RValue* SetMemberReal(const char* name, double value);
    RValue* SetMemberRealById(int32_t id, double value);
    RValue* SetMemberInt64(const char* name, int64_t value);
    RValue* SetMemberString(const char* name, const char* text);
    RValue* SetMemberStringById(int32_t id, const char* text);
    RValue* SetMemberValue(const char* name, const RValue* value, uint32_t flags);
    RValue* SetMemberValueById(int32_t id, const RValue* value);
    // Hands *value over to the member (it is left undefined): as
    // SetMemberValueById with `flags` and then releasing *value, without
    // the copy. Null, with *value untouched, when the object does not
    // accept members.
    RValue* TakeMemberValueById(int32_t id, RValue* value, uint32_t flags);
    RValue* SetMemberRef(const char* name, int64_t ref);
    RValue* SetMemberRefById(int32_t id, int64_t ref);

    MemberMap* m_members = nullptr;
    CScriptObject* m_next = nullptr;      // per-kind free list link
    CScriptObject* m_previous = nullptr;  // free list back link; bound scope on a Locals struct
    CScriptObject* m_prototype = nullptr;
    const char* m_className = nullptr;
    const PropertyHooks* m_propertyHooks = nullptr;  // null: no hooks
    CWeakRef** m_weakRefs = nullptr;
    uint32_t m_weakRefCount = 0;
    uint32_t m_sizeHint = 0;
    uint32_t m_flags = OBJFLAG_EXTENSIBLE;
    uint32_t m_markEpoch = 0;
    uint32_t m_creationEpoch = 0;
    int32_t m_gcSlot = -1;
    uint32_t m_defaultMemberKind = VALUE_UNSET;
    // Both stay small (generations and kinds count in tens); narrow so that
    // an object fits a 96-byte block.
    int16_t m_generation = 0;
    int16_t m_objectKind = OBJECT_KIND_STRUCT;

    GetOwnPropertyHook GetOwnPropertyHookOf() const {
        return m_propertyHooks ? m_propertyHooks->getOwnProperty : nullptr;
    }
    DeletePropertyHook DeletePropertyHookOf() const {
        return m_propertyHooks ? m_propertyHooks->deleteProperty : nullptr;
    }
    DefineOwnPropertyHook DefineOwnPropertyHookOf() const {
        return m_propertyHooks ? m_propertyHooks->defineOwnProperty : nullptr;
    }

protected:
    // Base member release shared by Free and the derived classes.
    void FreeMembers(bool keepMap, GCDeferredRelease* list);
    // Free and FreeDeferred of a class whose objects are deleted, not
    // pooled: the members are released (into `list` on the free worker's
    // thread, which may be null) and the object is deleted.
    void FreeMembersAndDelete(bool keepMap, GCDeferredRelease* list);
    // Takes a GC slot and stamps generation and epoch.
    void TakeGCSlot();
    // Gives the GC slot back (slot -1, generation 0).
    void GiveBackGCSlot();
};

// Walks a prototype chain, first object first. The walk ends at a null
// prototype, and also once the chain has led back to an object it already
// passed (every object of the loop is handed out first), so that a chain that
// loops cannot hang a lookup.
class PrototypeChainWalk {
public:
    explicit PrototypeChainWalk(CScriptObject* first) : m_next(first), m_behind(first) {}

    // The next object of the chain, or null at the end.
    CScriptObject* Next() {
        CScriptObject* o = m_next;
        if (!o) return nullptr;
        m_next = o->m_prototype;
        // A second cursor moves at half speed; the leading one can only meet
        // it again by going round a loop.
        if (m_slowStep) m_behind = m_behind->m_prototype;
        m_slowStep = !m_slowStep;
        if (m_next && m_next == m_behind) m_next = nullptr;
        return o;
    }

private:
    CScriptObject* m_next;
    CScriptObject* m_behind;
    bool m_slowStep = false;
};

// Wrapper object of an array (object kind 5); what the collector marks and
// what the write barrier sees for the array.
class CArrayWrapper : public CScriptObject {
public:
    // A wrapper for the record, with a GC slot; null when memory runs out.
    static CArrayWrapper* CreateFor(ValueArray* array);
    ~CArrayWrapper() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    ValueArray* m_array = nullptr;
};

class CScriptMethod : public CScriptObject {
public:
    CScriptMethod();
    // A new method with this one's function, construct hooks, name,
    // prototype, class name and a copy of its bound scope; the bound self is
    // left unset for the caller to bind.
    CScriptMethod* Clone() const;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    CScriptEntry* m_scriptEntry = nullptr;
    BuiltinFunction m_builtin = nullptr;
    // Arguments m_builtin reads (its registered count); -1: any number.
    int32_t m_builtinArgumentCount = -1;
    NativeScriptFunction m_native = nullptr;
    RValue m_boundScope;
    RValue m_boundSelf;
    CScriptObject* m_constructPrototype = nullptr;
    HasInstanceHook m_hasInstance = nullptr;
    BuiltinFunction m_construct = nullptr;
    const char* m_name = nullptr;
    int32_t m_extensionIndex = -1;
};

// Global member-count hint used for method objects (set at game load).
extern uint32_t g_MemberCountHint;

// Head of the per-kind free list of pooled objects.
CScriptObject* ScriptObject_FreeListHead(int32_t objectKind);
void ScriptObject_SetFreeListHead(int32_t objectKind, CScriptObject* head);
// Deletes every object of the free lists (the unload of a game, once the
// collector has nothing left to free: a kind the next game makes no objects
// of would keep them for good).
void ScriptObject_FreePooled();

// ---- Member value slot pool -----------------------------------------------

class RValuePool {
public:
    virtual ~RValuePool();
    virtual bool Validate();
    virtual uint32_t SlotSize() const { return 16; }
    virtual bool Free(RValue* slot);

    int64_t InUseCount() const { return m_inUse; }
    int64_t FreeCount() const { return m_free; }
    int64_t ValidatedFreeCount() const { return m_validatedFree; }
    int64_t RecycleCount() const { return m_recycleCount; }

    // Main-thread recycle list (no lock).
    void PushRecycled(RValue* slot);
    // Moves a chain of slots (linked through their first word) to the front
    // of the recycle list.
    void SpliceRecycled(RValue* head, RValue* tail, int64_t count);

    RValue* Alloc();

private:
    void CarveBlock();

    std::mutex m_lock;  // guards the block list and the free list
    void* m_blocks = nullptr;
    RValue* m_freeList = nullptr;
    // Slots of the newest block not handed out yet: [m_fresh, m_freshEnd),
    // free slots too (counted in m_free).
    RValue* m_fresh = nullptr;
    RValue* m_freshEnd = nullptr;
    int64_t m_inUse = 0;
    int64_t m_free = 0;
    int64_t m_validatedFree = 0;
    RValue* m_recycle = nullptr;
    int64_t m_recycleCount = 0;
};

extern RValuePool g_RValuePool;
RValue* RValuePool_Alloc();

// ---- Deferred release record of the background freeing ----------------------

struct GCDeferredRelease {
    RValue* slotHead = nullptr;
    RValue* slotTail = nullptr;
    int64_t slotCount = 0;
    RValue** values = nullptr;
    uint8_t* valueFlags = nullptr;
    int32_t valueCapacity = 0;
    int32_t valueCount = 0;
    CScriptObject** pendingDeletion = nullptr;
    int32_t pendingCapacity = 0;
    int32_t pendingCount = 0;

    // Puts a released value slot at the front of the slot chain.
    void PushSlot(RValue* slot);
    // Defers the release of a string or array value.
    bool PushValue(RValue* value, uint8_t flag);
    bool PushPendingDeletion(CScriptObject* wrapper);
};
