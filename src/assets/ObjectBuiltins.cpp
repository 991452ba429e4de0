// object_* builtins: questions about object types and the defaults that
// new instances take from them.
#include "assets/ResourceBuiltins.h"

#include "gamedata/Objects.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"

namespace {

// The object index of argument `index`, range-checked (the error names
// "object"); -1 after the error.
int32_t ObjectArg(const RValue* args, int index) {
    return ZBGetRefInRange(args, index, REFTAG_OBJECT, g_ObjectCount, nullptr, false, false);
}

// An argument that fails the check reaches Object_Find as -1, so callers have to test the result
// for null.
CObject* ObjectOf(const RValue* args) { return Object_Find(ObjectArg(args, 0)); }

// Tests one bit of the type's flags; a missing object reads as 0.0, the same as a cleared flag.
void FlagResult(RValue& result, const RValue* args, uint32_t flag) {
    const CObject* o = ObjectOf(args);
    result = RValue_MakeReal(o && (o->flags & flag) ? 1.0 : 0.0);
}

// Changes just the given bit and leaves the others alone. The boolean in args[1] is read only once
// the object is found.
void SetFlag(const RValue* args, uint32_t flag) {
    CObject* o = ObjectOf(args);
    if (!o) return;
    if (ZBGetBool(args, 1)) o->flags |= flag;
    else o->flags &= ~flag;
}

}  // namespace

// Looks at the value's kind itself instead of using ObjectArg, so that asking about a bad index
// answers 0.0 rather than raising the range error.
void F_ObjectExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RValue* v = &args[0];
    int32_t index = -1;
    switch (RValue_GetKind(v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: break;
    // A reference to another resource type must not match an object that happens to share its
    // index.
    case VALUE_REF: index = Ref_Tag(v) == REFTAG_OBJECT ? Ref_Index(v) : -1; break;
    default: index = ZBGetInt32(args, 0); break;
    }
    result = RValue_MakeReal(ObjectTable_Exists() && Object_Find(index) ? 1.0 : 0.0);
}

// Skips the range check of ObjectArg, so an index without an object can yield the text
// "<undefined>". An object with a null name gives an empty string.
void F_ObjectGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = Object_Find(ZBGetRef(args, 0, REFTAG_OBJECT, false));
    RValue_SetString(&result, o ? (o->name ? o->name : "") : "<undefined>");
}

// Returns a sprite reference, with index -1 when there is no object.
void F_ObjectGetSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = ObjectOf(args);
    result = RValue_MakeRef(REFTAG_SPRITE, o ? o->sprite : -1);
}

void F_ObjectGetSolid(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FlagResult(result, args, OBJTYPEFLAG_SOLID);
}
void F_ObjectGetVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FlagResult(result, args, OBJTYPEFLAG_VISIBLE);
}
void F_ObjectGetPersistent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    FlagResult(result, args, OBJTYPEFLAG_PERSISTENT);
}

void F_ObjectGetMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = ObjectOf(args);
    result = RValue_MakeRef(REFTAG_SPRITE, o ? o->mask : -1);
}

// Gives the direct parent only; F_ObjectIsAncestor walks the whole chain.
void F_ObjectGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = ObjectOf(args);
    result = RValue_MakeRef(REFTAG_OBJECT, o ? o->parentIndex : -1);
}

// Physics use is a field of its own and not a bit in flags, so FlagResult does not serve here.
void F_ObjectGetPhysics(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = ObjectOf(args);
    result = RValue_MakeReal(o && o->usesPhysics ? 1.0 : 0.0);
}

// Follows parentIndex upwards, beginning with the parent, so an object does not count as its own
// ancestor in a chain without a cycle. If 5 has parent 3 and 3 has parent 1, asking for 1 compares
// 3, then 1, and answers 1.0.
void F_ObjectIsAncestor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObject* o = Object_Find(ObjectArg(args, 0));
    const int32_t ancestor = ObjectArg(args, 1);
    // Set before the walk, so each way out of the loop without a match leaves 0.0.
    result = RValue_MakeReal(0.0);
    // A chain longer than the table has a cycle: the walk ends there.
    for (int32_t steps = 0; o && steps <= g_ObjectCount; ++steps) {
        const int32_t p = o->parentIndex;
        if (p == ancestor) {
            result = RValue_MakeReal(1.0);
            return;
        }
        o = Object_Find(p);
    }
}

// Changes the type's default sprite; no existing instance is touched here.
void F_ObjectSetSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CObject* o = ObjectOf(args)) o->sprite = ZBGetInt32(args, 1);
}
void F_ObjectSetSolid(RValue&, CInstance*, CInstance*, int, RValue* args) { SetFlag(args, OBJTYPEFLAG_SOLID); }
void F_ObjectSetVisible(RValue&, CInstance*, CInstance*, int, RValue* args) { SetFlag(args, OBJTYPEFLAG_VISIBLE); }
void F_ObjectSetPersistent(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetFlag(args, OBJTYPEFLAG_PERSISTENT);
}
// Stores the index as converted; F_ObjectGetMask later wraps it in a sprite reference.
void F_ObjectSetMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CObject* o = ObjectOf(args)) o->mask = ZBGetInt32(args, 1);
}
