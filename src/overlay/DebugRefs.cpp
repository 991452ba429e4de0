/*
 * Keeps a table of places where script values live and reads or writes those places on demand. A
 * root record names a variable of an owner held weakly. The other records point at a parent record
 * and select an element or member of whatever the parent currently holds, so Evaluate and Assign
 * recurse up to the root every time. The Create functions build records and pass them to
 * DbgRef_Register, whose slot number is what a script holds; F_RefCreate picks the Create function
 * from its argument types.
 */
#include "overlay/DebugRefs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/VariableTargets.h"
#include "vm/Variables.h"

namespace {

// count is the high-water mark of used slots, not the number of live records: a slot below it may
// be null, and DbgRef_Register fills such a gap before it extends the table.
struct RefTable {
    DbgRef** slots = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
RefTable g_refs;

// The name doubles as label and JSON key: base "hp" with index 3 gives "hp@3", while a negative
// index, such as INT32_MIN for the whole value, leaves "hp".
std::string WithIndex(const std::string& base, int32_t index) {
    return index >= 0 ? base + "@" + std::to_string(index) : base;
}

// The weak reference is itself a GC root, since the records that point at it are plain C++
// objects. If registering fails its target is cleared, so evaluating the record later gives false.
CWeakRef* WeakTo(CScriptObject* owner) {
    auto* w = new CWeakRef();
    if (!WeakRef_Register(w, owner)) w->SetTarget(nullptr);
    GC_AddRoot(w);
    return w;
}

// Used for error texts; a tag without a named row in g_RefTypes gives "unknown".
const char* RefKindName(const RValue* v) {
    const uint32_t tag = Ref_Tag(v);
    for (const RefTypeRow& row : g_RefTypes)
        if (row.tag == tag && row.name) return row.name;
    return "unknown";
}

bool IsRef(const RValue* v) { return RValue_GetKind(v) == VALUE_REF; }
bool IsDbgRef(const RValue* v) { return IsRef(v) && Ref_Tag(v) == REFTAG_DBGREF; }

RValue DbgRefValue(int32_t slot) { return RValue_MakeRef(REFTAG_DBGREF, slot); }

}  // namespace

// The test is against count, not capacity, and a negative slot gives null, so callers may pass the
// -1 of a failed lookup straight in.
DbgRef* DbgRef_At(int32_t slot) { return slot >= 0 && slot < g_refs.count ? g_refs.slots[slot] : nullptr; }
int32_t DbgRef_Count() { return g_refs.count; }
int32_t DbgRef_Capacity() { return g_refs.capacity; }

// Returns the slot, or -1 when the table cannot grow. Records hold raw pointers to each other and
// not slots, so moving the slot array does not disturb them.
int32_t DbgRef_Register(DbgRef* ref) {
    RefTable& t = g_refs;
    for (int32_t i = 0; i < t.count; ++i) {
        if (!t.slots[i]) {
            t.slots[i] = ref;
            return i;
        }
    }
    if (t.count >= t.capacity) {
        // The capacity runs 15, 22, 33 and so on: a full table of 15 grows to 15 * 3 / 2 = 22. The
        // old array is freed after its pointers are copied; if the allocation fails it stays in
        // use unchanged.
        const int32_t capacity = t.count < 11 ? 15 : t.count * 3 / 2;
        auto** grown = static_cast<DbgRef**>(std::calloc(size_t(capacity), sizeof(DbgRef*)));
        if (!grown) return -1;
        if (t.slots) std::memcpy(grown, t.slots, size_t(t.count) * sizeof(DbgRef*));
        std::free(t.slots);
        t.slots = grown;
        t.capacity = capacity;
    }
    t.slots[t.count] = ref;
    return t.count++;
}

int32_t DbgRef_CreateRoot(const char* name, CScriptObject* owner, int32_t varId, int32_t index) {
    auto* r = new DbgRef();
    r->target = WeakTo(owner);
    r->varId = varId;
    r->index = index;
    r->name = WithIndex(name ? name : "", index);
    return DbgRef_Register(r);
}

int32_t DbgRef_CreateRootByRef(const char* name, CScriptObject* owner, int32_t varId, int32_t indexSlot) {
    auto* r = new DbgRef();
    r->target = WeakTo(owner);
    r->varId = varId;
    // A slot without a record leaves indexRef null, and the reference then stands for the whole
    // variable because index keeps its INT32_MIN default.
    r->indexRef = DbgRef_At(indexSlot);
    r->name = name ? name : "";
    if (r->indexRef) r->name += "@" + r->indexRef->name;
    return DbgRef_Register(r);
}

int32_t DbgRef_CreateElement(int32_t baseSlot, int32_t index) {
    DbgRef* base = DbgRef_At(baseSlot);
    if (!base) return -1;
    auto* r = new DbgRef();
    // The parent is linked, not read: its value is fetched when the element is evaluated, so the
    // base need not hold an array yet.
    r->parent = base;
    r->index = index;
    r->name = WithIndex(base->name, index);
    return DbgRef_Register(r);
}

int32_t DbgRef_CreateMember(int32_t baseSlot, int32_t varId, int32_t index) {
    DbgRef* base = DbgRef_At(baseSlot);
    if (!base) return -1;
    auto* r = new DbgRef();
    r->parent = base;
    r->varId = varId;
    r->index = index;
    r->name = WithIndex(base->name, index);
    return DbgRef_Register(r);
}

int32_t DbgRef_CreateIndexed(int32_t baseSlot, int32_t indexSlot) {
    DbgRef* base = DbgRef_At(baseSlot);
    if (!base) return -1;
    auto* r = new DbgRef();
    r->parent = base;
    // The index is read through this record on each evaluation, so the reference moves to another
    // element when the index variable changes.
    r->indexRef = DbgRef_At(indexSlot);
    r->name = base->name;
    if (r->indexRef) r->name += "@" + r->indexRef->name;
    return DbgRef_Register(r);
}

// Sets *out to undefined first, so the caller can free it whatever the result. The value of the
// parent is a temporary that is freed on each path out.
bool DbgRef::Evaluate(RValue* out) const {
    *out = RValue_MakeUndefined();
    if (!parent) {
        int32_t at = index;
        if (indexRef) {
            RValue i;
            // An index reference that cannot be evaluated leaves the fixed index in force here; in
            // the nested case below it makes the whole evaluation fail.
            if (indexRef->Evaluate(&i)) at = RValue_ToInt32(&i);
            RValue_Free(&i);
        }
        // The owner is looked up on every call because it may be gone since the record was made;
        // the place then counts as unreachable.
        CScriptObject* owner = target ? WeakRef_Target(target) : nullptr;
        if (!owner) return false;
        return Variable_Instance_Get(owner, varId, at, out, false);
    }
    RValue base;
    if (!parent->Evaluate(&base)) {
        RValue_Free(&base);
        return false;
    }
    bool ok = false;
    const int32_t kind = RValue_GetKind(&base);
    if (indexRef) {
        RValue i;
        if (kind == VALUE_ARRAY && indexRef->Evaluate(&i))
            ok = RValue_ArrayElement(out, &base, nullptr, RValue_ToInt32(&i), false, false);
        RValue_Free(&i);
    } else if (kind == VALUE_ARRAY) {
        ok = RValue_ArrayElement(out, &base, nullptr, index, false, false);
    } else if (kind == VALUE_OBJECT && base.obj) {
        ok = Variable_Instance_Get(base.obj, varId, index, out, false);
    }
    RValue_Free(&base);
    return ok;
}

// Follows the same path as Evaluate, but the last step stores into the element or member selected
// by this record.
bool DbgRef::Assign(const RValue* value) const {
    if (!parent) {
        CScriptObject* owner = target ? WeakRef_Target(target) : nullptr;
        if (!owner) return false;
        int32_t at = index;
        if (indexRef) {
            RValue i;
            if (indexRef->Evaluate(&i)) at = RValue_ToInt32(&i);
            RValue_Free(&i);
        }
        return Variable_Instance_Set(owner, varId, at, value);
    }
    RValue base;
    if (!parent->Evaluate(&base)) {
        RValue_Free(&base);
        return false;
    }
    bool ok = false;
    const int32_t kind = RValue_GetKind(&base);
    if (kind == VALUE_ARRAY) {
        int32_t at = index;
        bool have = true;
        if (indexRef) {
            RValue i;
            have = indexRef->Evaluate(&i);
            if (have) at = RValue_ToInt32(&i);
            RValue_Free(&i);
        }
        // INT32_MIN stands for the whole value and is no element number, so a write through an
        // element reference without an index is refused.
        if (have && at != INT32_MIN) {
            RValue_AssignIndexed(&base, value, nullptr, at);
            ok = true;
        }
    } else if (kind == VALUE_OBJECT && base.obj && !indexRef) {
        ok = Variable_Instance_Set(base.obj, varId, index, value);
    }
    RValue_Free(&base);
    return ok;
}

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("Unable to create a ref");
        return;
    }
    const RValue* a = &args[0];
    // With a dbgref first, the new reference is derived from that record; otherwise the first
    // argument names an owner and the second one of its variables.
    if (IsDbgRef(a)) {
        const int32_t s = Ref_Index(a);
        if (!DbgRef_At(s)) {
            Error_Raise("Unable to create a ref");
            return;
        }
        int32_t slot = -1;
        if (argc == 1) {
            // A lone dbgref argument gives a child record with no element selected.
            slot = DbgRef_CreateElement(s, INT32_MIN);
        } else if (IsRef(&args[1])) {
            if (!IsDbgRef(&args[1])) {
                Error_Raise("argument 1 invalid handle, expecting dbgref got %s", RefKindName(&args[1]));
                return;
            }
            slot = DbgRef_CreateIndexed(s, Ref_Index(&args[1]));
        } else if (RValue_GetKind(&args[1]) == VALUE_STRING) {
            const int32_t id = Variable_FindOrAddId(ZBGetString(args, 1));
            slot = DbgRef_CreateMember(s, id, argc >= 3 ? ZBGetInt32(args, 2) : INT32_MIN);
        } else {
            // With three or more arguments the index is the third, and a negative one means the
            // whole value; with two it is the second and is passed on as given.
            int32_t i = argc >= 3 ? ZBGetInt32(args, 2) : ZBGetInt32(args, 1);
            if (argc >= 3 && i < 0) i = INT32_MIN;
            slot = DbgRef_CreateElement(s, i);
        }
        if (slot < 0) {
            Error_Raise("Unable to create a ref");
            return;
        }
        result = DbgRefValue(slot);
        return;
    }
    CScriptObject* owner = nullptr;
    if (IsRef(a)) {
        const uint32_t tag = Ref_Tag(a);
        if (tag != REFTAG_INSTANCE && tag != REFTAG_OBJECT)
            Error_Raise("argument 0 invalid handle, expecting dbgref got %s", RefKindName(a));
        owner = VariableTarget_First(Ref_Index(a), self, other);
    } else if (RValue_GetKind(a) == VALUE_OBJECT) {
        owner = a->obj;
    } else {
        owner = VariableTarget_First(ZBGetInt32(args, 0), self, other);
    }
    if (!owner || argc < 2) {
        Error_Raise("Unable to create a ref");
        return;
    }
    // The variable may be given by name, which adds an id if there is none, or directly by id; an
    // id without a name gives an empty record name.
    int32_t id = -1;
    std::string name;
    if (RValue_GetKind(&args[1]) == VALUE_STRING) {
        name = ZBGetString(args, 1);
        id = Variable_FindOrAddId(name.c_str());
    } else {
        id = ZBGetInt32(args, 1);
        const char* n = Variable_GetName(id);
        name = n ? n : "";
    }
    int32_t slot = -1;
    // The third argument selects the element: absent for the whole variable, a reference for an
    // index read afresh each time, or a fixed number.
    if (argc == 2) slot = DbgRef_CreateRoot(name.c_str(), owner, id, INT32_MIN);
    else if (IsRef(&args[2])) slot = DbgRef_CreateRootByRef(name.c_str(), owner, id, Ref_Index(&args[2]));
    else slot = DbgRef_CreateRoot(name.c_str(), owner, id, ZBGetInt32(args, 2));
    if (slot < 0) {
        Error_Raise("Unable to create a ref");
        return;
    }
    result = DbgRefValue(slot);
}
