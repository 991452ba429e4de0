/*
 * Implements the member access rules of script structs and builds their text form. A read asks one
 * object of the prototype chain after another for its own property, through the nearest get-own
 * hook; a write first asks Object_CanPut, then looks for an accessor along the chain, and
 * otherwise ends in the nearest define hook. The root and plain prototypes are made on first need,
 * pinned as collector roots and shared by the structs that inherit from them, until the release
 * functions unpin them. Members that hold an object or a prototype link must be announced to the
 * write barrier, which is why those calls follow the stores here. Text building keeps a stack of
 * the structs being printed, so that a cycle ends in a warning text.
 */
#include "core/Properties.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "core/ValueConvert.h"

// Both stay -1 until Struct_CreateRootPrototype has registered the names; releasing the prototypes
// does not reset them.
int32_t g_VariableIdToString = -1;
int32_t g_VariableIdLength = -1;

namespace {

// Null means not made yet or released; the next need then builds and pins a new one.
CScriptObject* g_rootPrototype = nullptr;
CScriptObject* g_plainPrototype = nullptr;

// Fits the three-way result into a hook's bool: 0 and 2 both become false, so a caller of the hook
// cannot tell the two refusals apart.
bool DefineHook(CScriptObject* obj, const char* name, RValue* value, bool throwOnFail) {
    return Struct_DefineOwnProperty(obj, name, value, throwOnFail) == 1;
}

// The first object of the chain with a hook decides. The hook may therefore come from a prototype,
// while the caller still passes it the original object.
GetOwnPropertyHook FindGetOwnHook(CScriptObject* obj) {
    PrototypeChainWalk chain(obj);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next())
        if (GetOwnPropertyHook h = q->GetOwnPropertyHookOf()) return h;
    return nullptr;
}

// Same search for the define hook. A null result makes Object_PutNamedProperty fall back to
// Struct_DefineOwnProperty.
DefineOwnPropertyHook FindDefineHook(CScriptObject* obj) {
    PrototypeChainWalk chain(obj);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next())
        if (DefineOwnPropertyHook h = q->DefineOwnPropertyHookOf()) return h;
    return nullptr;
}

// Unset means that there is no such property, or that it was deleted; undefined is a value a
// member can hold. Lookups along the chain stop at undefined but pass over unset.
bool IsUnset(const RValue* v) { return RValue_GetKind(v) == VALUE_UNSET; }
bool IsUndefinedOrUnset(const RValue* v) {
    const uint32_t k = RValue_GetKind(v);
    return k == VALUE_UNSET || k == VALUE_UNDEFINED;
}

// The getter (0) or setter (1) member of an accessor property is set.
bool AccessorHas(const RValue* accessor, int32_t id) {
    // There is no null test because callers pass only values that Value_IsAccessorProperty has
    // accepted, and that has tested the pointer.
    CScriptObject* a = accessor->obj;
    if (!a->m_members) return false;
    RValue** slot = a->m_members->Find(id);
    return slot && !IsUndefinedOrUnset(*slot);
}

}  // namespace

// The kind is tested first, since the payload may be read as an object only for that kind.
bool Value_IsAccessorProperty(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_SCRIPT_ACCESSOR;
}

// The table is static and shared, so the pointer stored in the object stays valid for the object's
// whole life.
void Struct_SetHooks(CScriptObject* obj) {
    static constexpr PropertyHooks kStructHooks{Struct_GetOwnProperty, Struct_DeleteProperty, DefineHook};
    obj->m_propertyHooks = &kStructHooks;
}

void Struct_SetGetOwnHook(CScriptObject* obj) {
    // With no delete or define entry, such a prototype answers reads but offers no define hook of
    // its own.
    static constexpr PropertyHooks kGetOwnHook{Struct_GetOwnProperty, nullptr, nullptr};
    // An object that already has it keeps its other hooks.
    if (obj->GetOwnPropertyHookOf() == Struct_GetOwnProperty) return;
    obj->m_propertyHooks = &kGetOwnHook;
}

// ---- hooks of ordinary structs ---------------------------------------------------

void Struct_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name) {
    *out = RValue_MakeUnset();
    if (!obj->m_members) return;
    // Even a read registers an unknown name, so later lookups of it find an id. The raw copy below
    // counts no reference: out only borrows the member's payload, must not be released, and goes
    // stale when the member changes.
    const int32_t id = g_CoreServices.findOrAddVariableId(name);
    if (RValue** slot = obj->m_members->Find(id)) std::memcpy(static_cast<void*>(out), *slot, sizeof(RValue));
}

// Yields true when the member is gone afterwards, which includes a member that never existed, and
// false only for one that is not configurable.
RValue* Struct_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict) {
    *out = RValue_MakeBool(true);
    // Looks the name up without registering it: a name with no id cannot belong to a member of
    // this table.
    const int32_t id = g_CoreServices.lookupVariableId(name);
    if (id < 0 || !obj->m_members) return out;
    RValue** found = obj->m_members->Find(id);
    if (!found || IsUnset(*found)) return out;
    RValue* member = *found;
    if (member->flags & RVALUE_FLAG_CONFIGURABLE) {
        // The entry stays in the table and holds unset from now on. Code that walks or searches
        // the members must therefore treat unset as absent, as the test above and Struct_ToString
        // do.
        RValue_Free(member);
        *member = RValue_MakeUnset();
        return out;
    }
    if (strict) Core_RaiseError("Trying to delete a non-configurable variable in a strict mode script.");
    *out = RValue_MakeBool(false);
    return out;
}

// Compares the present own property c with the descriptor d, refuses changes that c's flags
// forbid, and stores d's value with the resulting flags. A descriptor carries its attributes in
// its flags field.
int32_t Struct_DefineOwnProperty(CScriptObject* obj, const char* name, const RValue* d, bool throwOnFail) {
    // RValue_Copy reports new references on behalf of the top owner, so obj must be that owner
    // while its members are written.
    GCOwnerScope owner(obj);
    const int32_t refused = throwOnFail ? 2 : 0;
    RValue c;
    Object_GetOwnPropertyByRule(obj, &c, name);
    // A member holding undefined counts as absent too: it takes the descriptor's value and flags
    // as they are, without the checks further down.
    if (IsUndefinedOrUnset(&c)) {
        if (!(obj->m_flags & OBJFLAG_EXTENSIBLE)) return refused;
        const int32_t id = g_CoreServices.findOrAddVariableId(name);
        RValue* slot = obj->GetOrCreateMember(id);
        if (!slot) return refused;
        RValue_Copy(slot, d);
        return 1;
    }
    // An unset descriptor asks for no change and counts as done.
    if (IsUnset(d)) return 1;
    if (Value_SameValue(&c, d) && c.flags == d->flags) return 1;
    const bool cConfigurable = c.flags & RVALUE_FLAG_CONFIGURABLE;
    // A member that is not configurable can become neither configurable nor enumerable again.
    if (!cConfigurable) {
        if (d->flags & RVALUE_FLAG_CONFIGURABLE) return refused;
        if ((d->flags & RVALUE_FLAG_ENUMERABLE) && !(c.flags & RVALUE_FLAG_ENUMERABLE)) return refused;
    }
    uint32_t flags = d->flags;
    const bool cAccessor = Value_IsAccessorProperty(&c);
    const bool dAccessor = Value_IsAccessorProperty(d);
    if (cAccessor != dAccessor) {
        if (!cConfigurable) return refused;
        // Switching between value and accessor keeps the two lowest bits only where old and new
        // both have them; the other bits come from the descriptor. With d flags 7 and c flags 5
        // that is 4 | (7 & 5 & 3) = 4 | 1 = 5.
        flags = (d->flags & ~3u) | (d->flags & c.flags & 3u);
    } else if (cAccessor) {
        Core_RaiseError("these are both accessors i guess??");
    } else if (!cConfigurable && !(c.flags & RVALUE_FLAG_WRITABLE)) {
        // A locked, read-only member may not regain the writable flag or change its value. Since
        // the identical case returned earlier, what passes here is the same value with different
        // flags.
        if ((d->flags & RVALUE_FLAG_WRITABLE) || !Value_SameValue(&c, d)) return refused;
    }
    const int32_t id = g_CoreServices.lookupVariableId(name);
    if (id >= 0) {
        RValue* slot = obj->GetOrCreateMember(id);
        if (!slot) return refused;
        RValue_Copy(slot, d);
        // Must follow the copy, which has just written the descriptor's own flags into the slot.
        slot->flags = flags;
    } else {
        obj->SetMemberValue(name, d, flags);
    }
    return 1;
}

// ---- named properties ------------------------------------------------------------

void Object_GetOwnPropertyByRule(CScriptObject* obj, RValue* out, const char* name) {
    *out = RValue_MakeUnset();
    // The hook gets obj itself even when a prototype supplied it, so the answer is about obj and
    // not about the hook's holder.
    if (GetOwnPropertyHook hook = FindGetOwnHook(obj)) hook(obj, out, name);
}

// The first property that is not unset wins, so a member holding undefined hides a prototype's
// member of the same name.
void Object_GetNamedProperty(CScriptObject* obj, RValue* out, const char* name) {
    PrototypeChainWalk chain(obj);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next()) {
        Object_GetOwnPropertyByRule(q, out, name);
        if (!IsUnset(out)) return;
    }
    *out = RValue_MakeUnset();
}

bool Object_HasNamedProperty(CScriptObject* obj, const char* name) {
    RValue p;
    Object_GetOwnPropertyByRule(obj, &p, name);
    if (IsUnset(&p) && obj->m_prototype) Object_GetNamedProperty(obj->m_prototype, &p, name);
    return !IsUnset(&p);
}

// An own accessor is writable when it has a setter, and an own value when its writable flag is
// set. Without either, the prototype chain and the extensible flag decide.
bool Object_CanPut(CScriptObject* obj, const char* name) {
    RValue p;
    Object_GetOwnPropertyByRule(obj, &p, name);
    if (Value_IsAccessorProperty(&p)) return AccessorHas(&p, 1);
    if (!IsUndefinedOrUnset(&p)) return (p.flags & RVALUE_FLAG_WRITABLE) != 0;
    const bool extensible = (obj->m_flags & OBJFLAG_EXTENSIBLE) != 0;
    if (!obj->m_prototype) return extensible;
    RValue i;
    // Asked again so that an own undefined can be told from a missing property: only a missing one
    // sends the search on to the prototypes.
    Object_GetOwnPropertyByRule(obj, &i, name);
    if (IsUnset(&i)) Object_GetNamedProperty(obj->m_prototype, &i, name);
    if (IsUndefinedOrUnset(&i) || Value_IsAccessorProperty(&i)) return extensible;
    // A read-only value on a prototype blocks the write, although the write would have created a
    // separate member on obj.
    return (i.flags & RVALUE_FLAG_WRITABLE) != 0;
}

void Object_PutNamedProperty(CScriptObject* obj, const RValue* value, const char* name) {
    // A forbidden write is dropped silently; the caller gets no sign of it.
    if (!Object_CanPut(obj, name)) return;
    RValue p;
    Object_GetOwnPropertyByRule(obj, &p, name);
    RValue descriptor = *value;
    if (IsUnset(&p) || Value_IsAccessorProperty(&p)) {
        RValue found;
        Object_GetNamedProperty(obj, &found, name);
        if (Value_IsAccessorProperty(&found)) {
            // The accessor may sit on a prototype, but the setter runs for obj, the object that
            // was written to.
            Accessor_CallSetter(obj, value, &found);
            return;
        }
        // A new member starts with the default flags, and an existing one keeps its own below. The
        // flags of the incoming value are ignored in both cases, so an assignment does not change
        // a member's attributes.
        descriptor.flags = RVALUE_FLAGS_DEFAULT;
    } else {
        descriptor.flags = p.flags;
    }
    if (DefineOwnPropertyHook hook = FindDefineHook(obj)) hook(obj, name, &descriptor, false);
    else Struct_DefineOwnProperty(obj, name, &descriptor, false);
}

void Object_GetNamedPropertyValue(CScriptObject* obj, RValue* out, const char* name) {
    Object_GetNamedProperty(obj, out, name);
    if (!Value_IsAccessorProperty(out)) return;
    // The accessor is kept aside because out is overwritten before the getter runs and writes its
    // result there. Without a getter the result is undefined.
    RValue accessor = *out;
    if (!AccessorHas(&accessor, 0)) {
        *out = RValue_MakeUndefined();
        return;
    }
    *out = RValue_MakeUndefined();
    Accessor_CallGetter(obj, out, &accessor);
}

// ---- structs and the root prototype ----------------------------------------------

CScriptObject* Struct_CreateRootPrototype() {
    CScriptObject* proto = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_SHARED_PROTOTYPE);
    if (!proto) return nullptr;
    proto->m_objectKind = OBJECT_KIND_SHARED_PROTOTYPE;
    proto->m_className = "struct";
    // The null prototype ends each chain that runs through this object.
    proto->m_prototype = nullptr;
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    Struct_SetHooks(proto);
    // The ids are cached first because the toString member below is stored under one of them.
    g_VariableIdToString = g_CoreServices.findOrAddVariableId("toString");
    g_VariableIdLength = g_CoreServices.findOrAddVariableId("length");
    if (CScriptMethod* toString = Method_CreateBuiltin(Struct_ToString, 0))
        proto->SetMemberObjectById(g_VariableIdToString, toString, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    return proto;
}

// Pinned as a root, it outlives the structs that refer to it. After a failed creation the pointer
// is still null, so the next call tries again.
CScriptObject* Struct_RootPrototype() {
    if (!g_rootPrototype) {
        g_rootPrototype = Struct_CreateRootPrototype();
        GC_AddRoot(g_rootPrototype);
    }
    return g_rootPrototype;
}

// Both go in one call, so the whole object table is walked once and not twice.
void Struct_ReleaseRootPrototypes() {
    CScriptObject* const protos[] = {g_rootPrototype, g_plainPrototype};
    Struct_ReleasePrototypes(protos, 2);
    g_rootPrototype = nullptr;
    g_plainPrototype = nullptr;
}

void Struct_ReleasePrototypes(CScriptObject* const* protos, int32_t count) {
    std::vector<CScriptObject*> released;
    for (int32_t i = 0; i < count; ++i) {
        CScriptObject* p = protos[i];
        if (!p) continue;
        GC_RemoveRoot(p);
        // Entries of another kind lose their pin but are not converted.
        if (p->m_objectKind != OBJECT_KIND_SHARED_PROTOTYPE) continue;
        // The kind changes before the barrier calls, so that these already meet an ordinary
        // struct.
        p->m_objectKind = OBJECT_KIND_STRUCT;
        released.push_back(p);
        GC_WriteBarrier(p, p->m_prototype);
        // An array member is reported by its wrapper, which is the object the collector knows;
        // other traced kinds are reported directly.
        if (p->m_members)
            for (auto& e : *p->m_members)
                if (e.value && RValueKind_IsTraced(e.value->kind))
                    GC_WriteBarrier(p, RValue_GetKind(e.value) == VALUE_ARRAY
                                           ? (e.value->arr ? e.value->arr->wrapper : nullptr)
                                           : e.value->obj);
    }
    if (released.empty()) return;
    // What inherits from them (a run may end with many exception structs).
    const std::unordered_set<const CScriptObject*> lookup(released.begin(), released.end());
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        // Free slots give null. Live objects that inherit from a released prototype report that
        // link again, now that the prototype can be collected.
        if (o && o->m_prototype && lookup.count(o->m_prototype)) GC_WriteBarrier(o, o->m_prototype);
    }
}

// Chains run from a plain struct to this object and on to the root prototype, where toString is
// found. The global is set last, so a failed creation is tried again on the next call.
CScriptObject* Struct_PlainPrototype() {
    if (!g_plainPrototype) {
        CScriptObject* proto = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_SHARED_PROTOTYPE);
        if (!proto) return nullptr;
        proto->m_objectKind = OBJECT_KIND_SHARED_PROTOTYPE;
        proto->m_className = "___struct___";
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        Struct_SetHooks(proto);
        proto->m_prototype = Struct_RootPrototype();
        if (proto->m_prototype) GC_WriteBarrier(proto, proto->m_prototype);
        GC_AddRoot(proto);
        g_plainPrototype = proto;
    }
    return g_plainPrototype;
}

void Struct_InitPlain(CScriptObject* obj) {
    if (!obj) return;
    obj->m_className = "Object";
    Struct_SetHooks(obj);
    obj->m_prototype = Struct_PlainPrototype();
    if (obj->m_prototype) GC_WriteBarrier(obj, obj->m_prototype);
}

CScriptObject* Struct_CreatePlainValue(RValue* out) {
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) {
        *out = RValue_MakeUndefined();
        return nullptr;
    }
    Struct_InitPlain(obj);
    // Must come after Struct_InitPlain, which has set the class name to "Object".
    obj->m_className = "___struct___";
    out->obj = obj;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return obj;
}

// Takes over the value: the reference made by the caller, such as the string from Struct_PutText,
// is given back here, so the caller must not use it afterwards.
void Struct_PutValue(CScriptObject* obj, const char* name, RValue value) {
    obj->SetMemberValue(name, &value, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&value);
}
void Struct_PutReal(CScriptObject* obj, const char* name, double value) {
    Struct_PutValue(obj, name, RValue_MakeReal(value));
}
void Struct_PutInt(CScriptObject* obj, const char* name, int32_t value) {
    Struct_PutValue(obj, name, RValue_MakeInt32(value));
}
void Struct_PutBool(CScriptObject* obj, const char* name, bool value) {
    Struct_PutValue(obj, name, RValue_MakeBool(value));
}
void Struct_PutText(CScriptObject* obj, const char* name, const char* text) {
    RValue v;
    RValue_InitString(&v, text ? text : "");
    // RValue_InitString leaves the flags untouched, so they are cleared here.
    v.flags = 0;
    Struct_PutValue(obj, name, v);
}

void Struct_CreateValue(RValue* out) {
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    CScriptObject* root = Struct_RootPrototype();
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out->obj = obj;
    // When memory runs out, out is of kind object with a null pointer, unlike
    // Struct_CreatePlainValue, which gives undefined. Callers must test the pointer.
    if (!obj) return;
    obj->m_className = "struct";
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    obj->m_prototype = root;
    if (root) GC_WriteBarrier(obj, root);
    Struct_SetHooks(obj);
}

// ---- native classes ----------------------------------------------------------------

void CScriptObject_InitNativeClass(CScriptObject* obj, CScriptObject** cache, const char* className,
                                   const char* prototypeClassName, const NativeClassRecord* records, int32_t count) {
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    Struct_SetHooks(obj);
    obj->m_className = className;
    // Without a cache the object gets only its class name, hooks and extensible flag, and no class
    // prototype.
    if (!cache) return;
    // The first object of a class builds the prototype from the records; later calls reuse the
    // cached one and do not look at the records.
    if (!*cache) {
        CScriptObject* root = Struct_RootPrototype();
        CScriptObject* proto = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_STRUCT);
        if (!proto) return;
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        proto->m_prototype = root;
        if (root) GC_WriteBarrier(proto, root);
        proto->m_className = prototypeClassName;
        proto->m_objectKind = OBJECT_KIND_SHARED_PROTOTYPE;
        Struct_SetGetOwnHook(proto);
        for (int32_t i = 0; i < count; ++i) {
            int32_t id = g_CoreServices.lookupVariableId(records[i].name);
            if (id < 0) id = g_CoreServices.findOrAddVariableId(records[i].name);
            RValue* slot = proto->GetOrCreateMember(id);
            // The slot becomes undefined before the accessor is made, so a failed creation leaves
            // a valid member behind. With flags 0 the finished accessor is neither writable,
            // enumerable nor configurable.
            if (!slot) continue;
            *slot = RValue_MakeUndefined();
            CScriptObject* accessor = g_ObjectModelHooks.createProperty(nullptr, records[i].getter, records[i].setter);
            if (!accessor) continue;
            slot->obj = accessor;
            slot->kind = VALUE_OBJECT;
            slot->flags = 0;
            GC_WriteBarrier(proto, accessor);
        }
        GC_AddRoot(proto);
        *cache = proto;
    }
    obj->m_prototype = *cache;
    GC_WriteBarrier(obj, *cache);
}

// ---- text form ---------------------------------------------------------------------

char* StringBuilder_Reserve(StringBuilder* b, int64_t n) {
    if (n < 0) return nullptr;
    // The extra byte is for the NUL. 64-bit sums let a total beyond the int32 range be seen before
    // it is stored.
    const int64_t need = int64_t(b->length) + n + 1;
    if (need > INT32_MAX) {
        MemoryManager_ReportFailure(uint64_t(need));
        return nullptr;
    }
    if (int64_t(b->capacity) - b->length - 1 < n) {
        // Grows by half, then by half of the wanted length, then to the bare need. An empty
        // builder asked for 1 byte gets 1, again 1, then 2; one with capacity 3 and length 2 asked
        // for 10 gets 4, then 18.
        int64_t cap = b->capacity == 0 ? n * 3 / 2 : int64_t(b->capacity) * 3 / 2;
        if (cap < need) cap = (int64_t(b->length) + n) * 3 / 2;
        if (cap < need) cap = need;
        if (cap > INT32_MAX) cap = INT32_MAX;
        char* data = static_cast<char*>(MEM_ALLOC(uint64_t(cap)));
        if (!data) return nullptr;
        // The old buffer is freed only after the new one exists and is filled, so a failed
        // allocation changes nothing.
        if (b->data) {
            std::memcpy(data, b->data, size_t(b->length));
            MemoryManager_Free(b->data);
        }
        b->data = data;
        b->capacity = int32_t(cap);
    }
    // The length is not advanced here; the caller adds what it really wrote.
    return b->data + b->length;
}

// The text must not lie inside the builder's own buffer, because growing frees that buffer before
// the text is copied.
bool StringBuilder_Append(StringBuilder* b, const char* text, size_t n) {
    char* at = StringBuilder_Reserve(b, int64_t(n));
    if (!at) return false;
    std::memcpy(at, text, n);
    b->length += int32_t(n);
    b->data[b->length] = '\0';
    return true;
}

void StringBuilder_Free(StringBuilder* b) {
    if (b->data) MemoryManager_Free(b->data);
    b->data = nullptr;
    b->capacity = 0;
    b->length = 0;
}

namespace {

// Structs whose text form is being built (across nested toString calls).
std::vector<const CScriptObject*>& OpenStructs() {
    // Pushes and pops must pair up: a struct left here would be printed as recursive from then on.
    static std::vector<const CScriptObject*> open;
    return open;
}

void AppendMember(StringBuilder* b, bool* first, CScriptObject* self, int32_t id, RValue* slot) {
    const char* name = g_ObjectModelHooks.variableName(id);
    if (!name) name = "<null>";
    if (!*first) StringBuilder_Append(b, ", ", 2);
    *first = false;
    StringBuilder_Append(b, name, std::strlen(name));
    StringBuilder_Append(b, " : ", 3);
    if (RValue_GetKind(slot) == VALUE_UNDEFINED) {
        StringBuilder_Append(b, "undefined", 9);
        return;
    }
    // A property object is replaced by the value it yields for self, so an accessor inherited from
    // a prototype shows this struct's value.
    const RValue* v = slot;
    if (RValue_GetKind(slot) == VALUE_OBJECT && slot->obj && slot->obj->m_objectKind == OBJECT_KIND_PROPERTY)
        v = g_CoreServices.readPropertyAccessor(self, slot);
    if (RValue_GetKind(v) == VALUE_OBJECT && v->obj) {
        // If a holds b and b holds a, printing a meets a again inside b's text and writes the
        // warning instead of descending forever.
        for (const CScriptObject* open : OpenStructs()) {
            if (open == v->obj) {
                StringBuilder_Append(b, "\"Warning: recursive struct found\"", 33);
                return;
            }
        }
    }
    // A member is inside the struct's text: a string is quoted, as an
    // element of an array is.
    std::string text;
    const bool quoted = RValue_GetKind(v) == VALUE_STRING;
    if (quoted) text.push_back('"');
    g_ObjectModelHooks.formatValueText(text, v);
    if (quoted) text.push_back('"');
    StringBuilder_Append(b, text.data(), text.size());
}

}  // namespace

// Gives "{ a : undefined }" for one undefined member and "{  }", with two spaces, for none. Own
// members come first, then accessors from the prototypes.
void Struct_ToString(RValue& result, CInstance* selfInstance, CInstance*, int, RValue*) {
    auto* self = reinterpret_cast<CScriptObject*>(selfInstance);
    StringBuilder b;
    StringBuilder_Append(&b, "{ ", 2);
    if (self) {
        OpenStructs().push_back(self);
        bool first = true;
        if (self->m_members) {
            for (int32_t i = 0; i < self->m_members->Capacity(); ++i) {
                auto& e = self->m_members->SlotAt(i);
                // The loop sees raw table slots, so entries with a zero or negative hash, no
                // value, or an unset (deleted) value are passed over.
                if (e.hash == 0 || int32_t(e.hash) < 0 || !e.value || IsUnset(e.value)) continue;
                if (e.key == MEMBER_ID_STATICS) continue;
                const char* name = g_ObjectModelHooks.variableName(e.key);
                if (name && name[0] == '@' && name[1] == '@') continue;
                AppendMember(&b, &first, self, e.key, e.value);
            }
        }
        // Starts behind self. Prototypes add only their property objects, so inherited plain
        // values and methods such as toString are not printed.
        PrototypeChainWalk chain(self->m_prototype);
        for (CScriptObject* q = chain.Next(); q; q = chain.Next()) {
            if (!q->m_members) continue;
            for (int32_t i = 0; i < q->m_members->Capacity(); ++i) {
                auto& e = q->m_members->SlotAt(i);
                if (e.hash == 0 || int32_t(e.hash) < 0 || !e.value) continue;
                RValue* v = e.value;
                if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj || v->obj->m_objectKind != OBJECT_KIND_PROPERTY)
                    continue;
                const char* name = g_ObjectModelHooks.variableName(e.key);
                if (name && name[0] == '@' && name[1] == '@') continue;
                AppendMember(&b, &first, self, e.key, v);
            }
        }
        OpenStructs().pop_back();
    }
    StringBuilder_Append(&b, " }", 2);
    // The result takes its own copy of the text, so the builder can be freed next. The literal
    // serves when not even the first append got memory.
    RValue_SetString(&result, b.data ? b.data : "{  }");
    StringBuilder_Free(&b);
}
