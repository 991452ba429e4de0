/*
 * Copies values deeply, down to a depth limit, and copies the members of one object into another.
 * Variable_CloneValue dispatches on the kind and recurses through CloneArray and CloneObject,
 * lowering the depth by one per level. A static map of containers already cloned keeps shared and
 * cyclic references intact, and it lives for one top-level clone. Copied methods at first stay
 * bound to the source's structs; once the copying is done, Fixup_Scriptrefs walks the result and
 * uses the visited table to move those bindings to the copies.
 */
#include "vm/VariableClone.h"

#include <unordered_map>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Source container -> the value its clone produced, for one top-level clone.
// Containers are found by identity: kind and payload pointer.
struct CloneKey {
    uint32_t kind;
    const void* payload;
    bool operator==(const CloneKey& o) const { return kind == o.kind && payload == o.payload; }
};
struct CloneKeyHash {
    size_t operator()(const CloneKey& k) const { return std::hash<const void*>()(k.payload) ^ k.kind; }
};
using CloneMap = std::unordered_map<CloneKey, RValue, CloneKeyHash>;

// One static map serves all clones, so a top-level clone must not start inside another: the inner
// scope would empty the map the outer one still uses. Code calling Variable_CloneValue directly
// needs a CloneMapScope around it, or the entries outlive the clone.
CloneMap& TheCloneMap() {
    static CloneMap map;
    return map;
}

CloneKey KeyOf(const RValue* v) { return {RValue_GetKind(v), v->ptr}; }

void CloneMap_Prepare(int32_t entries) {
    CloneMap& map = TheCloneMap();
    map.reserve(size_t(entries > 0 ? entries : 1));
}

void CloneMap_Empty() {
    CloneMap& map = TheCloneMap();
    for (auto& [key, value] : map) RValue_Free(&value);
    map.clear();
}

// The map belongs to one top-level clone: empty again when the clone ends,
// also when an error raised inside it leaves through a try (a later clone
// would otherwise be answered with what the stopped one began).
struct CloneMapScope {
    explicit CloneMapScope(int32_t entries) { CloneMap_Prepare(entries); }
    ~CloneMapScope() { CloneMap_Empty(); }
    CloneMapScope(const CloneMapScope&) = delete;
    CloneMapScope& operator=(const CloneMapScope&) = delete;
};

void Remember(const RValue* source, const RValue* clone) {
    RValue copy;
    RValue_InitCopy(&copy, clone);
    auto [it, inserted] = TheCloneMap().emplace(KeyOf(source), copy);
    if (!inserted) RValue_Free(&copy);
}

bool IsMethodValue(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
}

void CloneArray(RValue* result, CInstance* self, CInstance* other, const RValue* s, int32_t depth,
                PtrHashMap* visited) {
    ValueArray* copy = ValueArray_Create();
    if (!copy) return;
    copy->ownerToken = g_CurrentArrayOwner;
    RValue_Free(result);
    result->arr = copy;
    result->flags = s->flags;
    result->kind = VALUE_ARRAY;
    // Recorded before the elements are cloned, so an array that contains itself finds this copy
    // instead of being copied again.
    Remember(s, result);
    ValueArray* src = s->arr;
    if (!src) return;
    if (src->wrapper && copy->wrapper) visited->Insert(src->wrapper, copy->wrapper);
    // Counting down puts the first store at length - 1. For 3 elements the order is 2, 1, 0, so
    // the copy reaches its full length at the first store.
    for (int32_t i = src->length - 1; i >= 0; --i) {
        RValue element = RValue_MakeUnset();
        Variable_CloneValue(&element, self, other, &src->values[i], depth - 1, visited);
        ValueArray_SetElement(result, &element, self, i);
        RValue_Free(&element);
    }
}

CScriptObject* NewCopyOf(CScriptObject* o) {
    if (o->m_objectKind == OBJECT_KIND_STRUCT) {
        CScriptObject* c = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        Struct_InitPlain(c);
        return c;
    }
    // Callers pass a struct or a method; CloneObject turns other kinds away first, which is what
    // makes this cast valid.
    auto* m = static_cast<CScriptMethod*>(o);
    CScriptMethod* c = m->Clone();
    if (!c) return nullptr;
    c->m_flags = m->m_flags;
    GCOwnerScope owner(c);
    // The copy is still bound to the source's struct at this point; Fixup_Scriptrefs moves the
    // binding later, when the other copies exist.
    RValue_Copy(&c->m_boundSelf, &m->m_boundSelf);
    return c;
}

void CloneObject(RValue* result, CInstance* self, CInstance* other, const RValue* s, int32_t depth,
                 PtrHashMap* visited) {
    CScriptObject* o = s->obj;
    if (!o) {
        Error_Raise("variable_clone(): Trying to clone variable of object type but object pointer is null");
    } else if (o->m_objectKind == OBJECT_KIND_SHARED_PROTOTYPE) {
        // The result keeps what it held: a static struct is never copied.
        Error_Raise("variable_clone(): Unable to clone a static structure");
        return;
    }
    if (!o || (o->m_objectKind != OBJECT_KIND_STRUCT && o->m_objectKind != OBJECT_KIND_METHOD)) {
        g_DebugOutputChannel.Printf(
            "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
        RValue_Copy(result, s);
        return;
    }
    CScriptObject* c = NewCopyOf(o);
    if (!c) return;
    RValue_Free(result);
    result->obj = c;
    result->flags = s->flags;
    result->kind = VALUE_OBJECT;
    c->m_className = o->m_className;
    // The prototype is shared with the source and not cloned, so inherited lookups in the copy
    // find the same members.
    c->m_prototype = o->m_prototype;
    if (c->m_prototype) GC_WriteBarrier(c, c->m_prototype);
    Remember(s, result);
    // Two records are kept: Remember answers later Variable_CloneValue calls for the same object,
    // while visited maps source to copy for the rebinding pass. Both come before the member loop,
    // so a member pointing back at the source object gets this copy.
    visited->Insert(o, c);
    if (!o->m_members) return;
    // Members are collected first: cloning may add names to the tables but
    // never writes into the source.
    for (int32_t i = 0; i < o->m_members->Capacity(); ++i) {
        auto& e = o->m_members->SlotAt(i);
        // Unset members are passed over because Variable_CloneValue raises an error for an unset
        // value.
        if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET) continue;
        RValue member = RValue_MakeUnset();
        Variable_CloneValue(&member, self, other, e.value, depth - 1, visited);
        Variable_Instance_Set(c, e.key, ARRAY_INDEX_WHOLE_VALUE, &member);
        RValue_Free(&member);
    }
}

void FixupOne(RValue* e, int32_t depth, PtrHashMap* visited, PtrHashMap* seen) {
    if (!IsMethodValue(e)) {
        Fixup_Scriptrefs(e, depth - 1, visited, seen);
        return;
    }
    auto* m = static_cast<CScriptMethod*>(e->obj);
    seen->Insert(m, m);
    if (RValue_GetKind(&m->m_boundSelf) != VALUE_OBJECT || !m->m_boundSelf.obj) return;
    // A bound struct found in visited was copied, and the method moves to that copy. Otherwise it
    // stays bound to the original.
    if (CScriptObject** copy = visited->Find(m->m_boundSelf.obj)) m->m_boundSelf.obj = *copy;
    GC_WriteBarrier(m, m->m_boundSelf.obj);
}

}  // namespace

void Variable_CloneValue(RValue* result, CInstance* self, CInstance* other, const RValue* s, int32_t depth,
                         PtrHashMap* visited) {
    if (!s) return;
    const uint32_t kind = RValue_GetKind(s);
    if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) {
        // Asked before the depth check, so a container already copied is reused even where the
        // limit would share the original.
        auto it = TheCloneMap().find(KeyOf(s));
        if (it != TheCloneMap().end()) {
            RValue_Copy(result, &it->second);
            return;
        }
    }
    // Below zero, containers are shared. Cloning [[1]] at depth 0 copies the outer array, while
    // the inner one is seen at -1 and remains the source's own.
    if (depth < 0) {
        RValue_Copy(result, s);
        return;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: RValue_Copy(result, s); return;
    case VALUE_UNSET: Error_Raise("variable_clone :: argument is unset"); return;
    case VALUE_ARRAY: CloneArray(result, self, other, s, depth, visited); return;
    case VALUE_OBJECT: CloneObject(result, self, other, s, depth, visited); return;
    default: return;  // vectors, accessors, null and iterators are not copied
    }
}

void Fixup_Scriptrefs(const RValue* x, int32_t depth, PtrHashMap* visited, PtrHashMap* seen) {
    // Stopping at zero matches the cloning: a container copied at depth 0 holds shared values, and
    // rebinding a shared method would change the source.
    if (depth <= 0) return;
    const uint32_t kind = RValue_GetKind(x);
    if (kind == VALUE_ARRAY) {
        ValueArray* a = x->arr;
        if (!a || !a->wrapper) {
            Error_Raise("Fixup_Scriptrefs: NULL array pointer");
            return;
        }
        // Arrays are tracked by their wrapper and objects by address, so a cyclic copy is not
        // walked again and again until the depth runs out.
        if (seen->Contains(a->wrapper)) return;
        seen->Insert(a->wrapper, a->wrapper);
        for (int32_t i = a->length - 1; i >= 0; --i) FixupOne(&a->values[i], depth, visited, seen);
    } else if (kind == VALUE_OBJECT) {
        CScriptObject* o = x->obj;
        if (!o) {
            Error_Raise("Fixup_Scriptrefs: NULL object pointer");
            return;
        }
        if (seen->Contains(o)) return;
        seen->Insert(o, o);
        if (!o->m_members) return;
        for (int32_t i = 0; i < o->m_members->Capacity(); ++i) {
            auto& e = o->m_members->SlotAt(i);
            if (e.hash <= 0 || !e.value) continue;
            FixupOne(e.value, depth, visited, seen);
        }
    }
}

void Variable_CloneTop(RValue* result, CInstance* self, CInstance* other, const RValue* source, int32_t depth) {
    PtrHashMap visited(8);
    PtrHashMap seen(8);
    {
        const CloneMapScope map(depth);
        Variable_CloneValue(result, self, other, source, depth, &visited);
    }
    Fixup_Scriptrefs(result, depth, &visited, &seen);
}

void Variable_Clone(CScriptObject* target, CScriptObject* source) {
    if (!target || !source) return;
    PtrHashMap visited(8);
    PtrHashMap seen(8);
    // Lets methods that were bound to source come out bound to target.
    visited.Insert(source, target);
    auto* targetInstance = reinterpret_cast<CInstance*>(target);
    auto* sourceInstance = reinterpret_cast<CInstance*>(source);
    if (source->m_members && target->CreateMemberMap()) {
        const CloneMapScope map(1);
        for (int32_t i = 0; i < source->m_members->Capacity(); ++i) {
            auto& e = source->m_members->SlotAt(i);
            if (e.hash <= 0 || !e.value) continue;
            const int32_t id = e.key;
            RValue* slot = RValuePool_Alloc();
            if (!slot) break;
            *slot = RValue_MakeUnset();
            try {
                Variable_CloneValue(slot, targetInstance, sourceInstance, e.value, 1, &visited);
            } catch (...) {
                // Until Insert succeeds the slot belongs to this loop, so a clone that throws has
                // to give it back here.
                RValue_Free(slot);
                g_RValuePool.PushRecycled(slot);
                throw;
            }
            // A per-instance builtin variable is stored through Variable_Instance_Set rather than
            // put in the member map; the slot just carried the value and is recycled.
            if (target->m_objectKind == OBJECT_KIND_INSTANCE && id >= 1 && id < g_BuiltinVariableInstanceMark) {
                Variable_Instance_Set(target, id, ARRAY_INDEX_WHOLE_VALUE, slot);
                RValue_Free(slot);
                g_RValuePool.PushRecycled(slot);
                continue;
            }
            RValue* old = nullptr;
            if (target->m_members->Remove(id, &old) && old) {
                RValue_Free(old);
                g_RValuePool.PushRecycled(old);
            }
            if (!target->m_members->Insert(id, slot)) {
                RValue_Free(slot);
                g_RValuePool.PushRecycled(slot);
                continue;
            }
            // The direct insert bypasses Variable_Instance_Set, so the collector is told here. An
            // array is reported by its wrapper, an object by itself.
            if (RValueKind_IsTraced(RValue_GetKind(slot))) {
                CScriptObject* stored = RValue_GetKind(slot) == VALUE_ARRAY ? (slot->arr ? slot->arr->wrapper : nullptr)
                                                                           : slot->obj;
                if (stored) GC_WriteBarrier(target, stored);
            }
        }
    }
    // A borrowed value around target, used as the root of the rebinding and not released. Depth 1
    // reaches the methods stored directly in target's members.
    RValue t;
    t.obj = target;
    t.flags = 0;
    t.kind = VALUE_OBJECT;
    Fixup_Scriptrefs(&t, 1, &visited, &seen);
}

void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    int32_t depth = VARIABLE_CLONE_DEFAULT_DEPTH;
    if (argc >= 2) {
        depth = ZBGetInt32(args, 1);
        // Clamps the depth asked for: -3 becomes 0, 200 stays and 5000 becomes 4096.
        if (depth <= 0) depth = 0;
        if (depth > VARIABLE_CLONE_MAX_DEPTH) depth = VARIABLE_CLONE_MAX_DEPTH;
    }
    Variable_CloneTop(&result, self, other, &args[0], depth);
}
