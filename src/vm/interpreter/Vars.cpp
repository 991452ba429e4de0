// Push, pop and variable-access handlers, stack shuffles and method calls.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/ObjectTable.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/VMInternal.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// These casts change the type and nothing else. Code that needs a real instance has to test
// m_objectKind itself, as VMOp_PushBuiltinDirect does.
inline CScriptObject* AsObject(CInstance* inst) { return reinterpret_cast<CScriptObject*>(inst); }
inline CInstance* AsInstance(CScriptObject* obj) { return reinterpret_cast<CInstance*>(obj); }

// One decoded variable reference, which the push and pop handlers share with the helpers and the
// error texts.
struct Access {
    int32_t id;
    int32_t index;  // ARRAY_INDEX_WHOLE_VALUE when absent
    // Zero or above is a target number that goes to Variable_GetOfTarget or Variable_SetOfTarget.
    // The VMSCOPE_ values are handled case by case in the handlers.
    int32_t scope;
    // For a local read, a set flag turns a slot that holds no array into an empty array first. It
    // also means that an index lies on the stack even when the no-index bit is set.
    bool modify;
};

// Values a handler took off the stack; an error that unwinds the handler
// releases them (after a normal release they are undefined).
struct TakenValues {
    // Null entries are skipped, so a handler with fewer than three values passes nullptr for the
    // rest. The values pointed at must be declared before this object, so that they still exist
    // when its destructor runs.
    RValue* a;
    RValue* b;
    RValue* c;
    ~TakenValues() {
        for (RValue* v : {a, b, c})
            if (v) VM_ReleaseSlot(v);
    }
};

// The stack grows downwards, so taking a value off adds to sp. The bytes are copied because a slot
// is only sure to sit on a 4-byte boundary.
inline int32_t PopI32(uint8_t*& sp) {
    int32_t v;
    std::memcpy(&v, sp, 4);
    sp += 4;
    return v;
}

// Decodes the reference word and pops index and scope (not the containers).
Access DecodeAccess(const VMLinkedOp* op, bool hasRef, uint8_t*& sp) {
    // An instruction without a reference word is treated as one with just the no-index bit: the id
    // becomes -1, no index is popped, and the scope comes from the stack.
    const uint32_t ref = hasRef ? static_cast<uint32_t>(op->a) : VMVAR_NO_INDEX;
    Access a{};
    a.id = hasRef ? static_cast<int32_t>(ref & VMVAR_ID_MASK) : -1;
    a.modify = (ref & VMVAR_MODIFY) != 0;
    const bool noIndex = (ref & VMVAR_NO_INDEX) != 0;
    a.index = ARRAY_INDEX_WHOLE_VALUE;
    // The index lies above the scope on the stack, so it has to be popped first.
    if (!noIndex || (noIndex && a.modify)) a.index = PopI32(sp);
    // A scope held in the instruction is 16 bits wide and sign-extended, so 0xFFFF gives -1.
    a.scope = (hasRef && (ref & VMVAR_SCOPE_IN_WORD)) ? static_cast<int16_t>(op->word & 0xFFFF) : PopI32(sp);
    if (ref & VMVAR_INSTANCE_SCOPE) a.scope += INSTANCE_ID_BASE;
    return a;
}


// Gives the error texts something to print for an id without a name, so that no null pointer
// reaches a %s.
const char* VarName(int32_t id) {
    const char* name = Variable_GetName(id);
    return name ? name : "<unknown>";
}

// Variables of self, other and the global struct, through the variable layer.
bool ReadInstance(CInstance* inst, const Access& a, RValue* dest) {
    // Success is judged by the bad-index flag alone, so the caller must clear the flag first, as
    // VMOp_PushVar does. WriteInstance clears it itself.
    if (!inst) return false;
    Variable_Instance_Get(AsObject(inst), a.id, a.index, dest, false);
    return !g_VMBadIndex.flag;
}

bool WriteInstance(CScriptObject* obj, const Access& a, const RValue* value) {
    // A null object counts as a failed write, and the caller then reports it through
    // ReportPopFailure.
    if (!obj) return false;
    g_VMBadIndex.flag = false;
    return Variable_Instance_Set(obj, a.id, a.index, value) && !g_VMBadIndex.flag;
}

bool ReadGlobal(const Access& a, RValue* dest) {
    if (!VM_GlobalStruct()) return false;
    Variable_Global_Get(a.id, a.index, dest, false);
    return !g_VMBadIndex.flag;
}

bool WriteGlobal(const Access& a, const RValue* value) {
    g_VMBadIndex.flag = false;
    return Variable_Global_Set(a.id, a.index, value);
}

CScriptObject* StaticsOf(VMExecContext* ctx) { return Code_GetStatics(ctx->codeBlock); }

// Takes the value a pop instruction stores (by its types) from `p` into
// *value (owned) and moves p past it.
void TakePoppedValue(unsigned t1, unsigned t2, uint8_t*& p, RValue& value) {
    // The second type says what lies on the stack and how many bytes it takes. The first type
    // matters only for a 64-bit integer.
    switch (t2) {
    case VMT_DOUBLE: {
        double d;
        std::memcpy(&d, p, 8);
        value = RValue_MakeReal(d);
        p += 8;
        break;
    }
    case VMT_INT32: {
        int32_t i;
        std::memcpy(&i, p, 4);
        // Integers of 32 bits are stored as reals. A double holds each of them exactly, so nothing
        // is lost.
        value = RValue_MakeReal(i);
        p += 4;
        break;
    }
    case VMT_INT64: {
        int64_t l;
        std::memcpy(&l, p, 8);
        // A 64-bit integer keeps its kind unless the first type is int32. It then becomes a real,
        // which is exact for all magnitudes up to 2 to the power 53.
        value = t1 == VMT_INT32 ? RValue_MakeReal(static_cast<double>(l)) : RValue_MakeInt64(l);
        p += 8;
        break;
    }
    case VMT_BOOL: {
        int32_t i;
        // A bool takes four bytes on the stack, and any nonzero number counts as true.
        std::memcpy(&i, p, 4);
        value = RValue_MakeBool(i != 0);
        p += 4;
        break;
    }
    case VMT_STRING: {
        CountedString* s;
        std::memcpy(&s, p, 8);
        // The string's reference moves from the stack into value. Clearing the old bytes keeps the
        // slot from looking like a second owner.
        std::memset(p, 0, 8);
        value.str = s;
        value.flags = 0;
        // A null string pointer has no string to own, so it is stored as undefined.
        value.kind = s ? VALUE_STRING : VALUE_UNDEFINED;
        if (!s) value.bits = 0;
        p += 8;
        break;
    }
    case VMT_VARIABLE:
        VM_TakeSlot(&value, p);
        p += 16;
        break;
    // Unset has no bytes on the stack, so p stays where it is. Types not listed leave both p and
    // value alone, and value is then the undefined its caller put there.
    case VMT_UNSET: value = RValue_MakeUnset(); break;
    default: break;
    }
}

// The error of a write that failed.
void ReportPopFailure(VMExecContext* ctx, const Access& a) {
    // Relies on the flag still being as the failed write left it, so nothing may clear it between
    // the write and this call.
    if (g_VMBadIndex.flag) {
        VM_Fail(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_VMBadIndex.index, g_VMBadIndex.limit, a.scope, VarName(a.id), a.id, a.index);
    } else {
        VM_Fail(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(a.id));
    }
}

// The struct or instance a container value names: an object value's, or
// the live object a ptr value points at (any other ptr names none).
CScriptObject* ContainerObject(const RValue* c) {
    const uint32_t k = c->kind & RVALUE_KIND_MASK;
    if (k == VALUE_OBJECT) return static_cast<CScriptObject*>(c->ptr);
    if (k == VALUE_PTR) return ObjectTable_FindLive(c->ptr);
    return nullptr;
}

// Accepts the same kinds as IsTargetKind, which the callers here ask first, so they do not reach
// the default. A kind added to one of the two switches belongs in the other as well.
int32_t ContainerTarget(const RValue* c) {
    switch (c->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: return Real_TruncToInt32Low(c->real);
    case VALUE_INT32: return c->v32;
    case VALUE_INT64: return static_cast<int32_t>(c->v64);
    // The low 32 bits of a reference are the number wanted; the upper half is ignored here.
    case VALUE_REF: return static_cast<int32_t>(c->bits & 0xFFFFFFFFu);
    default: return -4;
    }
}

bool IsTargetKind(const RValue* c) {
    switch (c->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return true;
    default: return false;
    }
}

int32_t KeyIndex(const RValue* key) {
    double d;
    switch (key->kind & RVALUE_KIND_MASK) {
    case VALUE_INT32: return key->v32;
    case VALUE_INT64: d = static_cast<double>(key->v64); break;
    default: d = key->real; break;
    }
    // Written as a negated range test so that NaN fails it too, since converting NaN or an
    // out-of-range double to int32 is undefined in C++. A key of 3.7 gives 3 and -0.5 gives 0,
    // while 2147483648.0 gives the whole-value index.
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return ARRAY_INDEX_WHOLE_VALUE;
    return static_cast<int32_t>(d);
}

// The member name a key of a keyed access stands for: the key converted to
// a string by the object model. False when it has no text form.
bool KeyText(const RValue* key, std::string* name) {
    RValue text = RValue_MakeUndefined();
    const bool ok = Value_ToString(&text, key) == CONVERT_DONE && RValue_GetKind(&text) == VALUE_STRING;
    *name = ok ? RValue_GetStringText(&text) : "";
    // The text has been copied into *name by now. The pointer read from the value would not
    // outlive this release.
    RValue_Free(&text);
    return ok;
}
// For callers that need no separate answer about failure: a key without a text form gives an empty
// name.
std::string KeyName(const RValue* key) {
    std::string name;
    KeyText(key, &name);
    return name;
}

// Structs (and anything whose chain has a get-own-property hook) go through
// the property layer; other objects through their variables.
bool UsesPropertyLayer(CScriptObject* obj) {
    PrototypeChainWalk chain(obj);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next())
        if (q->GetOwnPropertyHookOf()) return true;
    return false;
}

// Keyed read from anything but an array: a struct or object pointer is read
// directly; a number, bool, int32, int64, reference or integer text names an
// instance. The member named by the key goes into *dest (undefined when
// there is none). False when the container names nothing readable.
bool ReadKeyedMember(const RValue* container, const RValue* key, RValue* dest) {
    // True means that *dest has been filled, even when an error was raised on the way. After false
    // *dest is untouched and the caller reports and fills it.
    const uint32_t k = container->kind & RVALUE_KIND_MASK;
    CScriptObject* obj = ContainerObject(container);
    int32_t target = 0;
    if (!obj) {
        if (k == VALUE_STRING) {
            int64_t n = 0;
            // The text has to name an instance by number. The failure is raised here and answered
            // with true, as false would make the caller raise a second error.
            if (!String_ToInt64(RValue_GetStringText(container), &n)) {
                Error_Raise("unable to convert string \"%s\" to integer", RValue_GetStringText(container));
                *dest = RValue_MakeUndefined();
                return true;
            }
            target = static_cast<int32_t>(n);
        } else if (IsTargetKind(container)) {
            target = ContainerTarget(container);
        } else {
            return false;
        }
    }
    const std::string name = KeyName(key);
    // The property layer is asked only for an object in hand. A container that names its instance
    // by number goes through the variable layer below.
    if (obj && UsesPropertyLayer(obj)) {
        RValue found = RValue_MakeUnset();
        Object_GetNamedPropertyValue(obj, &found, name.c_str());
        // A native class member reads through its accessor.
        if (RValue_GetKind(&found) == VALUE_OBJECT && found.obj && found.obj->m_objectKind == OBJECT_KIND_PROPERTY)
            found = *Property_ReadScratch(obj, &found);
        // Unset means that no such member was found, which a keyed read gives as undefined and not
        // as an error.
        if (RValue_GetKind(&found) == VALUE_UNSET) *dest = RValue_MakeUndefined();
        else RValue_InitCopy(dest, &found);
        // A bad index noted on the way belongs to this read and must not be left standing for a
        // later check.
        g_VMBadIndex.flag = false;
        return true;
    }
    // The name is looked up and not added. A name without an id leaves tmp unset, so it reads as
    // undefined, whereas a keyed write may register a new name.
    const int32_t id = Variable_FindId(name.c_str());
    RValue tmp = RValue_MakeUnset();
    if (id != VARIABLE_ID_UNKNOWN) {
        if (obj) {
            Variable_Instance_Get(obj, id, ARRAY_INDEX_WHOLE_VALUE, &tmp, false);
        } else if (!Variable_GetOfTarget(target, id, ARRAY_INDEX_WHOLE_VALUE, &tmp)) {
            Error_Raise("Unable to get object for index %d\n", target);
            RValue_Free(&tmp);
            tmp = RValue_MakeUnset();
        }
    }
    g_VMBadIndex.flag = false;
    if ((tmp.kind & RVALUE_KIND_MASK) == VALUE_UNSET) tmp = RValue_MakeUndefined();
    // The bytes are moved with whatever reference they hold. That reference now belongs to *dest,
    // so tmp must not be freed after this.
    std::memcpy(dest, &tmp, 16);
    return true;
}

// The slot of a captured argument: the variable id holds the argument
// number (low byte) and how many scopes up it lives (next byte). Null when
// the chain of scopes is shorter than that (after the report), or, for the
// running call's own arguments, when the number is not below the count.
RValue* CapturedArgument(VMExecContext* ctx, int32_t id, bool create) {
    // An id of 0x0203, for example, means argument 3 of the scope two levels up.
    const int32_t n = id & 0xFF, levels = (id >> 8) & 0xFF;
    // Level 0 is the running call, whose arguments lie on the stack and not in a scope object.
    if (levels == 0) return n < g_VMArgCount ? &g_VMArgBase[n] : nullptr;
    CScriptObject* scope = ctx->locals;
    for (int32_t k = 0; k < levels && scope; ++k) scope = scope->m_previous;  // the bound (parent) scope
    auto objectMember = [](CScriptObject* o, int32_t member) -> CScriptObject* {
        RValue* v = o ? o->InternalGetMember(member) : nullptr;
        return (v && (v->kind & RVALUE_KIND_MASK) == VALUE_OBJECT) ? v->obj : nullptr;
    };
    // The arguments object is reached in two steps: member 0 of the scope, then member 1 of that.
    // A missing or non-object member at either step gives null and ends in the report below.
    CScriptObject* args = objectMember(objectMember(scope, 0), 1);
    if (!args) {
        VM_Fail(ctx, "Unable to find any instance for argument scope '%d / %d'", n, levels);
        return nullptr;
    }
    // Writes pass create, so an argument not present yet gets a member. A read of it gives null
    // instead, which VMOp_PushVar turns into undefined.
    return create ? args->GetOrCreateMember(n) : args->InternalGetMember(n);
}

// The value a lenient read of an unset variable pushes.
uint8_t* PushUndefined(uint8_t* sp) {
    // The value is built in a local and copied over, since a stack slot may not be aligned well
    // enough for an RValue.
    sp -= 16;
    const RValue v = RValue_MakeUndefined();
    std::memcpy(sp, &v, 16);
    return sp;
}

}  // namespace

// ---- push ------------------------------------------------------------------------------------

uint8_t* VMOp_PushString(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    (void)ctx;
    const bool debug = op->type1 == VMT_DEBUGSTRING;
    const char* const* table = debug ? g_CodeTables.debugStrings : g_CodeTables.strings;
    const int32_t count = debug ? g_CodeTables.debugStringCount : g_CodeTables.stringCount;
    // As an unsigned number a negative index becomes very large, so the one comparison with the
    // count rejects both ends.
    const uint32_t i = static_cast<uint32_t>(op->a);
    const char* text = (table && i < static_cast<uint32_t>(count)) ? table[i] : nullptr;
    CountedString* s = nullptr;
    // An ordinary string that is not in the table is pushed as empty text, while a missing debug
    // string is pushed as a null pointer.
    if (text || !debug) {
        RValue v;
        RValue_InitString(&v, text ? text : "");
        // The new string's reference passes to the stack slot, so v is deliberately not freed. A
        // string slot is the bare 8-byte pointer.
        s = v.str;
    }
    sp -= 8;
    std::memcpy(sp, &s, 8);
    return sp;
}

uint8_t* VMOp_PushLocalSlow(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    CScriptObject* locals = ctx->locals;
    // The member is created even though this is a read, because the slot's address is wanted for
    // the cache in the instruction. A new member is then handled by the unset test below.
    RValue* slot = locals ? locals->GetOrCreateMember(op->a) : nullptr;
    if (slot) {
        op->cacheSlot = slot;
        // The serial is stored with the address to tell which locals the cached slot belongs to.
        // The two must be set together.
        op->cacheSerial = ctx->localsSerial;
    }
    // The slot is cached before this test, so even a failed read leaves the cache filled.
    if (!slot || slot->kind == VALUE_UNSET) {
        if (g_ErrorState.lenientReads) return PushUndefined(sp);
        VM_Fail(ctx, "Variable %s.%s(%d, %d) not set before reading it.",
                Variable_TargetName(ctx->self, ctx->other, VMSCOPE_LOCAL, op->a), VarName(op->a), op->a,
                ARRAY_INDEX_WHOLE_VALUE);
        // Nothing has been pushed at this point, so sp goes back unchanged after the failure.
        return sp;
    }
    sp -= 16;
    VM_CopyToSlot(sp, slot);
    return sp;
}

uint8_t* VMOp_PushGlobalDirect(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    // The operand carries flag bits beside the id, and these must be masked off before the lookup.
    const int32_t id = op->a & static_cast<int32_t>(VMVAR_ID_MASK);
    CScriptObject* g = VM_GlobalStruct();
    // Looks the member up without creating it, so reading a missing global adds nothing to the
    // global struct.
    RValue* slot = g ? g->InternalGetMember(id) : nullptr;
    if (!slot || slot->kind == VALUE_UNSET) {
        if (g_ErrorState.lenientReads) return PushUndefined(sp);
        VM_Fail(ctx, "global variable name '%s' index (%d) not set before reading it.", VarName(id), id);
        return sp;
    }
    sp -= 16;
    VM_CopyToSlot(sp, slot);
    return sp;
}

uint8_t* VMOp_PushBuiltinDirect(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const int32_t id = op->a & static_cast<int32_t>(VMVAR_ID_MASK);
    const int32_t count = g_BuiltinVariableCount;
    if (id >= count) {
        VM_Fail(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", id, count);
        return sp;
    }
    sp -= 16;
    RValue value = RValue_MakeUndefined();
    // Self may be a struct. The builtin getter is then given null, so it does not treat an object
    // of another kind as an instance.
    CInstance* self = ctx->self && AsObject(ctx->self)->m_objectKind == OBJECT_KIND_INSTANCE ? ctx->self : nullptr;
    Variable_BuiltIn_Get(self, id, ARRAY_INDEX_WHOLE_VALUE, &value);
    // The value is moved into the slot with its reference, so it is not released here.
    std::memcpy(sp, &value, 16);
    return sp;
}

uint8_t* VMOp_PushVar(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    // The handler number sits in bits 24 to 28 of the instruction word. The local form is finished
    // in this block and needs none of the general decoding.
    const unsigned h = (op->word >> 24) & 0x1F;
    if (h == VMH_PUSHLOC) {
        const int32_t id = op->a & static_cast<int32_t>(VMVAR_ID_MASK);
        RValue* slot = ctx->locals ? ctx->locals->InternalGetMember(id) : nullptr;
        if (!slot || slot->kind == VALUE_UNSET) {
            if (g_ErrorState.lenientReads) return PushUndefined(sp);
            VM_Fail(ctx, "local variable %s(%d) not set before reading it.", VarName(id), id);
            return sp;
        }
        sp -= 16;
        VM_CopyToSlot(sp, slot);
        return sp;
    }
    const bool hasRef = (op->word & 0x40000000u) != 0;
    // Reads store into no container; the entry also goes when an error
    // unwinds the handler.
    std::optional<GCOwnerScope> noOwner;
    // Held in an optional so that it can be ended by hand before the failure reports, while an
    // unwinding error still ends it.
    noOwner.emplace(nullptr);
    Access a = DecodeAccess(op, hasRef, sp);
    RValue container = RValue_MakeUndefined(), key = RValue_MakeUndefined();
    // Released when an error unwinds the handler (no-ops once released).
    TakenValues taken{&container, &key, nullptr};
    // The value is read into an aligned place and goes into its slot at the
    // end (slots sit at any 4-byte boundary).
    RValue out = RValue_MakeUnset();
    // The cases below write through this pointer, and the finished value goes to the stack in one
    // copy at the end.
    RValue* const result = &out;
    // The result takes the place of what the reference used up. A single container's slot is
    // reused, a container and key leave the upper of their two slots, and other scopes open a new
    // one.
    if (a.scope == VMSCOPE_STACK_VALUE) {
        VM_TakeSlot(&container, sp);
    } else if (a.scope == VMSCOPE_KEYED) {
        VM_TakeSlot(&container, sp);
        VM_TakeSlot(&key, sp + 16);
        sp += 16;
    } else {
        sp -= 16;
    }
    // While the read runs, the result's slot holds an unset value and not whatever bytes lay
    // there.
    std::memcpy(sp, &out, 16);
    // Must be cleared before the switch, since ReadInstance and ReadGlobal judge success by this
    // flag.
    g_VMBadIndex.flag = false;
    bool ok = true;
    bool noInstance = false;
    switch (a.scope) {
    case VMSCOPE_SELF: ok = ReadInstance(ctx->self, a, result); break;
    case VMSCOPE_OTHER: ok = ReadInstance(ctx->other, a, result); break;
    case VMSCOPE_GLOBAL: ok = ReadGlobal(a, result); break;
    case VMSCOPE_LOCAL:
        if (ctx->locals) {
            // A local that does not exist yet is created here, and the unset check at the end then
            // reports it like one that was never assigned.
            RValue* slot = ctx->locals->GetOrCreateMember(a.id);
            if (slot) {
                // Whatever else the slot held is replaced by an empty array before the access.
                if (a.modify && (slot->kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
                    RValue arr;
                    ValueArray* arrp = ValueArray_Create();
                    if (arrp) {
                        arr.arr = arrp;
                        arr.flags = RVALUE_FLAGS_DEFAULT;
                        arr.kind = VALUE_ARRAY;
                        RValue_Copy(slot, &arr);
                        // The slot holds its own reference after the copy, so the one from
                        // creation is dropped.
                        RValue_Free(&arr);
                    }
                }
                ok = RValue_ArrayElement(result, slot, ctx->self, a.index, false, false);
            }
        }
        break;
    case VMSCOPE_LOCAL_OR_SELF:
        // A local wins only when it is a user variable and has been set. Otherwise the read falls
        // through to self.
        if (a.id >= VARIABLE_ID_USER_BASE && ctx->locals) {
            RValue* slot = ctx->locals->GetOrCreateMember(a.id);
            if (slot && slot->kind != VALUE_UNSET) {
                ok = RValue_ArrayElement(result, slot, ctx->self, a.index, false, false);
                break;
            }
        }
        ok = ReadInstance(ctx->self, a, result);
        break;
    case VMSCOPE_BUILTIN:
        // Three places are possible: a user id declared global is read from the global struct, an
        // id below the instance mark or above 9999 from self, and the rest through the builtin
        // table.
        if (a.id >= VARIABLE_ID_USER_BASE && Variable_IsDeclaredGlobal(a.id)) {
            ok = ReadGlobal(a, result);
        } else if (a.id < g_BuiltinVariableInstanceMark || a.id > 9999) {
            ok = ReadInstance(ctx->self, a, result);
        } else {
            *result = RValue_MakeUndefined();
            ok = Variable_BuiltIn_Get(ctx->self, a.id, a.index, result);
        }
        break;
    case VMSCOPE_ARGUMENT: {
        const int32_t argId = VM_ArgumentVariableId();
        int32_t n = -1;
        // The general argument variable takes its number from the index. The 16 ids after it carry
        // the number themselves: if argId were 100, id 103 would mean argument 2.
        if (a.id == argId) n = a.index == ARRAY_INDEX_WHOLE_VALUE ? -1 : a.index;
        else if (argId >= 0 && a.id > argId && a.id <= argId + 16) n = a.id - argId - 1;
        // Reading an argument that was not passed gives undefined without an error, whereas
        // writing one in VMOp_PopVar fails.
        if (n >= 0 && n < g_VMArgCount) {
            // argument0..15 with an index read an element of that argument.
            if (a.id != argId && a.index != ARRAY_INDEX_WHOLE_VALUE)
                ok = RValue_ArrayElement(result, &g_VMArgBase[n], ctx->self, a.index, false, false);
            else RValue_InitCopy(result, &g_VMArgBase[n]);
        } else {
            *result = RValue_MakeUndefined();
        }
        break;
    }
    case VMSCOPE_STATIC: ok = ReadInstance(AsInstance(StaticsOf(ctx)), a, result); break;
    case VMSCOPE_CAPTURED_ARG:
        // A scope chain that is too short has already been reported by CapturedArgument, so
        // undefined is enough here.
        if (RValue* slot = CapturedArgument(ctx, a.id, false)) {
            ok = RValue_ArrayElement(result, slot, ctx->self, a.index, false, false);
        } else {
            *result = RValue_MakeUndefined();
        }
        break;
    case VMSCOPE_STACK_VALUE: {
        CScriptObject* obj = ContainerObject(&container);
        const uint32_t k = container.kind & RVALUE_KIND_MASK;
        if (IsTargetKind(&container)) {
            ok = Variable_GetOfTarget(ContainerTarget(&container), a.id, a.index, result);
            if (!ok) {
                // Once this error is raised, ok is set back to true, so that the general report at
                // the end does not add a second one.
                Error_Raise("Unable to find instance for object index %d", ContainerTarget(&container));
                *result = RValue_MakeUndefined();
                ok = true;
            }
        } else if (obj) {
            RValue tmp;
            tmp = RValue_MakeUnset();
            // The member is read before the container is released, because the container may hold
            // the last reference to the object.
            ok = ReadInstance(AsInstance(obj), a, &tmp);
            VM_ReleaseSlot(&container);
            std::memcpy(result, &tmp, 16);
        } else if (k == VALUE_STRING) {
            Error_Raise("Unable to use string \"%s\" as struct", RValue_GetStringText(&container));
            VM_ReleaseSlot(&container);
            *result = RValue_MakeUndefined();
        } else {
            // The setting only silences the error. The read gives undefined either way.
            if (!g_VMBadRefsIgnore) {
                Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VarName(a.id), a.id, a.index);
            }
            VM_ReleaseSlot(&container);
            *result = RValue_MakeUndefined();
        }
        break;
    }
    case VMSCOPE_KEYED: {
        const uint32_t k = container.kind & RVALUE_KIND_MASK;
        if (k == VALUE_ARRAY) {
            const int32_t idx = KeyIndex(&key);
            RValue tmp;
            // An index outside the array reads as 0 in a keyed access. Clearing the flag
            // afterwards keeps this from being reported as a bad index.
            if (!RValue_ArrayElement(&tmp, &container, ctx->self, idx, false, false)) tmp = RValue_MakeReal(0);
            g_VMBadIndex.flag = false;
            // The element has been copied by now, so it survives if this release frees the array.
            VM_ReleaseSlot(&container);
            VM_ReleaseSlot(&key);
            std::memcpy(result, &tmp, 16);
        } else {
            RValue tmp;
            if (!ReadKeyedMember(&container, &key, &tmp)) {
                if (!g_VMBadRefsIgnore) {
                    Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VarName(a.id), a.id, a.index);
                }
                tmp = RValue_MakeUndefined();
            }
            VM_ReleaseSlot(&container);
            VM_ReleaseSlot(&key);
            std::memcpy(result, &tmp, 16);
        }
        break;
    }
    case VMSCOPE_NOONE:
        ok = false;
        noInstance = true;
        break;
    // Nothing is read, so the result stays unset and the check at the end decides between an error
    // and undefined.
    case VMSCOPE_UNSET:
        break;
    default:
        if (a.scope >= 0 || a.scope == VMSCOPE_ALL || a.scope == -11 || a.scope == -12) {
            ok = Variable_GetOfTarget(a.scope, a.id, a.index, result);
            // For a target number, failure means that no instance was found, which gets its own
            // message below.
            if (!ok && a.scope >= 0) noInstance = true;
        } else {
            ok = false;
        }
        break;
    }
    // Ended here so that the reports below run with the previous owner back in place.
    noOwner.reset();
    if (!ok) {
        // A bad index is tested first because it says more exactly what went wrong than the two
        // messages after it.
        if (g_VMBadIndex.flag) {
            VM_Fail(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_VMBadIndex.index,
                    g_VMBadIndex.limit, a.scope, VarName(a.id), a.id, a.index);
        } else if (noInstance) {
            // The name hook may not be set, and it is asked only for target numbers. The text
            // falls back to a fixed word.
            const char* objectName =
                a.scope >= 0 && g_VMGameDataHooks.objectName ? g_VMGameDataHooks.objectName(a.scope) : nullptr;
            VM_Fail(ctx, "Unable to find any instance for object index '%d' name '%s'", a.scope,
                    objectName ? objectName : "<undefined>");
        } else {
            // Self is named by its instance id.
            const int32_t target = (a.scope == VMSCOPE_SELF && ctx->self && g_VMInstanceHooks.instanceId)
                                       ? g_VMInstanceHooks.instanceId(AsObject(ctx->self))
                                       : a.scope;
            VM_Fail(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", target, VarName(a.id), a.id, a.index);
        }
        *result = RValue_MakeUndefined();
        // The slot gets a valid value even after a failure, so the stack is as deep as after a
        // successful read.
        std::memcpy(sp, &out, 16);
        return sp;
    }
    // A read can succeed and still find a variable that was never assigned. Lenient reads turn
    // that into undefined without a report.
    if (result->kind == VALUE_UNSET) {
        if (!g_ErrorState.lenientReads) {
            const char* scopeName = Variable_TargetName(ctx->self, ctx->other, a.scope, a.id);
            VM_Fail(ctx, "Variable %s.%s(%d, %d) not set before reading it.", scopeName, VarName(a.id), a.id, a.index);
        }
        *result = RValue_MakeUndefined();
    }
    std::memcpy(sp, &out, 16);
    return sp;
}

// ---- pop -------------------------------------------------------------------------------------

uint8_t* VMOp_PopLocal(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    // (A copy of the slot: it keeps the value until the end.)
    RValue value = VM_SlotValue(sp);
    RValue* v = &value;
    CScriptObject* locals = ctx->locals;
    if (locals) {
        RValue* slot = locals->GetOrCreateMember(op->a);
        if (slot) {
            // Fills the same cache as VMOp_PushLocalSlow, again as a pair of slot and serial.
            op->cacheSlot = slot;
            op->cacheSerial = ctx->localsSerial;
            // The value is stored into the locals, so they are named as the container while the
            // assignment runs.
            GCOwnerScope owner(locals);
            RValue_AssignIndexed(slot, v, ctx->self, ARRAY_INDEX_WHOLE_VALUE);
        }
    }
    // The assignment leaves the stack's own reference in place, so it is released here. This also
    // happens when there are no locals and the value is dropped.
    VM_ReleaseSlot(v);
    return sp + 16;
}

// Decodes the reference, takes the value and any container off the stack, stores the value by
// scope, and releases everything before reporting a failure. The types decide the order in which
// the stack is emptied, and taking the parts in another order would misread them.
uint8_t* VMOp_PopVar(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    g_VMBadIndex.flag = false;
    const unsigned t1 = op->type1, t2 = op->type2;
    RValue value = RValue_MakeUndefined();
    TakenValues takenValue{&value, nullptr, nullptr};
    auto takeValue = [&](uint8_t*& p) { TakePoppedValue(t1, t2, p, value); };
    Access a{};
    RValue container = RValue_MakeUndefined(), key = RValue_MakeUndefined();
    // Released when an error unwinds the handler (no-ops once released).
    TakenValues taken{&container, &key, nullptr};
    // With this first type the value lies on top, above the index, scope and container. In the
    // other forms the reference comes first and the value is taken after the containers.
    if (t1 == VMT_INT32) {
        takeValue(sp);
        if ((op->a & static_cast<int32_t>(VMVAR_MODIFY)) != 0) value.flags &= ~2u;
        a = DecodeAccess(op, true, sp);
    } else {
        a = DecodeAccess(op, true, sp);
    }
    // The containers are popped completely here, unlike in VMOp_PushVar, because a write leaves no
    // result in their place.
    if (a.scope == VMSCOPE_STACK_VALUE) {
        VM_TakeSlot(&container, sp);
        sp += 16;
    } else if (a.scope == VMSCOPE_KEYED) {
        VM_TakeSlot(&container, sp);
        VM_TakeSlot(&key, sp + 16);
        sp += 32;
    }
    if (t1 == VMT_VARIABLE) {
        if (t2 == VMT_DELETE) {
            bool out = false;
            if (a.scope == VMSCOPE_LOCAL && ctx->locals) {
                // For a local, the answer is true just when the slot exists and holds undefined. A
                // missing member is not created.
                RValue* slot = ctx->locals->InternalGetMember(a.id);
                out = slot && (slot->kind & RVALUE_KIND_MASK) == VALUE_UNDEFINED;
            }
            if ((a.scope == VMSCOPE_STACK_VALUE || a.scope == VMSCOPE_KEYED) &&
                (container.kind & RVALUE_KIND_MASK) == VALUE_UNSET) {
                Error_Raise("Cannot find variable to delete");
            }
            if (a.scope == VMSCOPE_KEYED && (container.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && container.obj &&
                container.obj->DeletePropertyHookOf()) {
                // The struct decides; its answer is what the delete gives.
                const std::string name = KeyName(&key);
                RValue answer = RValue_MakeBool(false);
                container.obj->DeletePropertyHookOf()(container.obj, &answer, name.c_str(), false);
                // An answer that is not a bool counts as false.
                out = RValue_GetKind(&answer) == VALUE_BOOL ? answer.real != 0 : false;
                RValue_Free(&answer);
            }
            VM_ReleaseSlot(&container);
            VM_ReleaseSlot(&key);
            // Only these three scopes push the bool result. A delete in any other scope leaves
            // nothing on the stack.
            if (a.scope == VMSCOPE_LOCAL || a.scope == VMSCOPE_KEYED || a.scope == VMSCOPE_CAPTURED_ARG) {
                sp -= 16;
                const RValue deleted = RValue_MakeBool(out);
                std::memcpy(sp, &deleted, 16);
            }
            return sp;
        }
        takeValue(sp);
    }
    bool ok = true;
    switch (a.scope) {
    case VMSCOPE_SELF: ok = WriteInstance(AsObject(ctx->self), a, &value); break;
    case VMSCOPE_OTHER: ok = WriteInstance(AsObject(ctx->other), a, &value); break;
    case VMSCOPE_GLOBAL: ok = WriteGlobal(a, &value); break;
    case VMSCOPE_LOCAL:
        // Without locals the value is dropped, and the write still counts as done.
        if (ctx->locals) ok = WriteInstance(ctx->locals, a, &value);
        break;
    case VMSCOPE_LOCAL_OR_SELF:
        // A write in this scope does not look at the locals: a declared global is taken first,
        // otherwise self.
        if (a.id >= VARIABLE_ID_USER_BASE && Variable_IsDeclaredGlobal(a.id)) ok = WriteGlobal(a, &value);
        else ok = WriteInstance(AsObject(ctx->self), a, &value);
        break;
    case VMSCOPE_BUILTIN:
        if (a.id >= VARIABLE_ID_USER_BASE && Variable_IsDeclaredGlobal(a.id)) {
            ok = WriteGlobal(a, &value);
        } else if (a.id < g_BuiltinVariableInstanceMark || a.id > 9999) {
            ok = WriteInstance(AsObject(ctx->self), a, &value);
        } else {
            const int r = Variable_BuiltIn_Set(ctx->self, a.id, a.index, &value);
            // Code 2 raises its own error and then counts as handled. Only code 1 leads to the
            // general failure report.
            if (r == 2) Error_Raise("unable to set built in variable %s\n", VarName(a.id));
            ok = r != 1;
        }
        break;
    case VMSCOPE_ARGUMENT: {
        const int32_t argId = VM_ArgumentVariableId();
        int32_t n = -1;
        if (a.id == argId) n = a.index == ARRAY_INDEX_WHOLE_VALUE ? -1 : a.index;
        else if (argId >= 0 && a.id > argId && a.id <= argId + 16) n = a.id - argId - 1;
        if (n >= 0 && n < g_VMArgCount) {
            // argument0..15 with an index write an element of that argument.
            if (a.id != argId && a.index != ARRAY_INDEX_WHOLE_VALUE)
                RValue_AssignIndexed(&g_VMArgBase[n], &value, ctx->self, a.index);
            else RValue_Copy(&g_VMArgBase[n], &value);
        } else {
            ok = false;
        }
        break;
    }
    case VMSCOPE_STATIC: {
        CScriptObject* st = StaticsOf(ctx);
        ok = WriteInstance(st, a, &value);
        break;
    }
    case VMSCOPE_CAPTURED_ARG:
        // With no slot the value is dropped and ok stays true, since a missing scope has been
        // reported by CapturedArgument itself.
        if (RValue* slot = CapturedArgument(ctx, a.id, true)) RValue_AssignIndexed(slot, &value, ctx->self, a.index);
        break;
    case VMSCOPE_STACK_VALUE: {
        CScriptObject* obj = ContainerObject(&container);
        if (IsTargetKind(&container)) {
            ok = Variable_SetOfTarget(ContainerTarget(&container), a.id, a.index, &value);
        } else if ((container.kind & RVALUE_KIND_MASK) == VALUE_OBJECT || obj) {
            if (obj) ok = WriteInstance(obj, a, &value);
        } else if (!g_VMBadRefsIgnore) {
            Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VarName(a.id), a.id, a.index);
        }
        break;
    }
    case VMSCOPE_KEYED: {
        if ((container.kind & RVALUE_KIND_MASK) == VALUE_ARRAY) {
            RValue_AssignIndexed(&container, &value, ctx->self, KeyIndex(&key));
        } else if (CScriptObject* obj = ContainerObject(&container)) {
            // A struct takes the member the key names.
            std::string name;
            if (!KeyText(&key, &name)) {
                Error_Raise("could not convert array-style access key to a string");
            } else if (UsesPropertyLayer(obj)) {
                // An accessor member runs its setter; anything else is a
                // named put with the property attributes.
                const int32_t known = Variable_FindId(name.c_str());
                // The stored member itself is needed here, because an accessor has to be
                // recognised before its value is read.
                RValue** member = known != VARIABLE_ID_UNKNOWN && obj->m_members ? obj->m_members->Find(known) : nullptr;
                if (member && Value_IsAccessorProperty(*member)) Accessor_CallSetter(obj, &value, *member);
                else Object_PutNamedProperty(obj, &value, name.c_str());
            } else {
                // Unlike the keyed read, a write registers a name that has no id yet.
                const int32_t id = Variable_FindOrAddId(name.c_str());
                if (id == VARIABLE_ID_UNKNOWN) Error_Raise("could not convert array-style access key to a string");
                else Variable_Instance_Set(obj, id, ARRAY_INDEX_WHOLE_VALUE, &value);
            }
        } else if (!g_VMBadRefsIgnore) {
            Error_Raise("Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>", KeyName(&key).c_str(), a.id, a.index);
        }
        break;
    }
    default:
        if (a.scope >= 0) {
            ok = Variable_SetOfTarget(a.scope, a.id, a.index, &value);
        } else {
            // A negative scope without a case of its own cannot be stored to. The values are
            // released before this report, just as on the normal way out.
            VM_ReleaseSlot(&value);
            VM_ReleaseSlot(&container);
            VM_ReleaseSlot(&key);
            VM_Fail(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.scope, VarName(a.id));
            return sp;
        }
        break;
    }
    // Everything is released before the report, which needs only the decoded access and the
    // bad-index flag.
    VM_ReleaseSlot(&container);
    VM_ReleaseSlot(&key);
    VM_ReleaseSlot(&value);
    if (!ok) ReportPopFailure(ctx, a);
    return sp;
}

// ---- builtin variables of self ---------------------------------------------------------------

uint8_t* VMOp_PushSelfBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    // Short path for a builtin variable of self. Without an entry or a getter the general handler
    // does the read, and sp has not been touched by then.
    const BuiltinVariableEntry* b =
        SelfBuiltin(ctx, static_cast<int32_t>(static_cast<uint32_t>(op->a) & VMVAR_ID_MASK));
    if (!b || !b->getter) return VMOp_PushVar(op, sp, ctx);
    // As the general read: no container, the bad-index flag cleared first.
    g_VMBadIndex.flag = false;
    RValue out = RValue_MakeUnset();
    {
        // The inner block ends this scope before the general read can be called below.
        GCOwnerScope noOwner(nullptr);
        b->getter(ctx->self, ARRAY_INDEX_WHOLE_VALUE, &out);
    }
    if (g_VMBadIndex.flag || out.kind == VALUE_UNSET) {
        // The general read reports it (reading the variable once more).
        RValue_Free(&out);
        // Nothing has been pushed yet, so the general handler starts from the same stack as this
        // one did.
        return VMOp_PushVar(op, sp, ctx);
    }
    sp -= 16;
    std::memcpy(sp, &out, 16);
    return sp;
}

uint8_t* VMOp_PopSelfBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(op->a) & VMVAR_ID_MASK);
    const BuiltinVariableEntry* b = SelfBuiltin(ctx, id);
    // This path takes the value straight from the top of the stack and pops no index or scope, so
    // only these type pairs qualify.
    const bool plainForm =
        op->type1 == VMT_VARIABLE && (op->type2 == VMT_DOUBLE || op->type2 == VMT_INT32 || op->type2 == VMT_VARIABLE);
    // The choice must be made before anything is taken, because VMOp_PopVar expects an untouched
    // stack.
    if (!b || !b->canSet || !b->setter || !plainForm) return VMOp_PopVar(op, sp, ctx);
    RValue value = RValue_MakeUndefined();
    TakePoppedValue(op->type1, op->type2, sp, value);
    TakenValues taken{&value, nullptr, nullptr};
    // As the general write: the setter works on a copy; the value taken
    // goes after it.
    g_VMBadIndex.flag = false;
    // The copy duplicates the bits and takes no reference of its own, so only value is released
    // afterwards.
    RValue copy = value;
    const bool ok = b->setter(ctx->self, ARRAY_INDEX_WHOLE_VALUE, &copy) && !g_VMBadIndex.flag;
    VM_ReleaseSlot(&value);
    // No reference was decoded here, so one is put together for the error text.
    if (!ok) ReportPopFailure(ctx, Access{id, ARRAY_INDEX_WHOLE_VALUE, VMSCOPE_SELF, false});
    return sp;
}

// ---- stack shuffles ------------------------------------------------------------------------

uint8_t* VMOp_PopRotate(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    (void)ctx;
    // Moves the top value beneath the k bytes that follow it and then drops some bytes. With an
    // 8-byte type, a low byte of 4 and a second byte of 2, the top 8 bytes go below the next 16
    // and sp then rises by 8.
    const int n = static_cast<int>(VM_StackSlotSize(op->type2));
    // Both counts are signed bytes in units of four. k also serves as a copy size, so it must not
    // be negative.
    const int k = 4 * static_cast<int8_t>(op->word & 0xFF);
    const int move = 4 * static_cast<int8_t>((op->word >> 8) & 0xFF);
    uint8_t tmp[16];
    std::memcpy(tmp, sp, static_cast<size_t>(n));
    // Source and target can overlap when k is larger than n, so this has to be memmove. The top
    // value was saved first because it is overwritten here.
    std::memmove(sp, sp + n, static_cast<size_t>(k));
    std::memcpy(sp + k, tmp, static_cast<size_t>(n));
    return sp + move;
}

uint8_t* VMOp_PopZ(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    switch (op->type1) {
    case VMT_VARIABLE: {
        // Only looks at the kind; the value stays in its slot until it is released below.
        if (VM_SlotValue(sp).kind == VALUE_UNSET) Error_Raise("DoPopNull : Could not find variable");
        VM_ReleaseSlotAt(sp);
        return sp + 16;
    }
    case VMT_STRING: {
        CountedString* s;
        std::memcpy(&s, sp, 8);
        // A string slot owns one reference, so skipping over it would leak the string. The plain
        // numbers below only need the pointer moved.
        if (s) CountedString_Release(s);
        return sp + 8;
    }
    case VMT_DOUBLE: case VMT_INT64: return sp + 8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: return sp + 4;
    default: (void)ctx; return sp;
    }
}

uint8_t* VMOp_Dup(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const uint16_t bits = static_cast<uint16_t>(op->word & 0xFFFF);
    const uint8_t typeByte = static_cast<uint8_t>(op->word >> 16);
    // The top bit of the low half chooses the mode: clear duplicates the top entries, set
    // exchanges two groups of entries.
    if ((bits & 0x8000) == 0) {
        if (typeByte > VMT_STRING) return sp;
        // The field holds the count less one, so 0 duplicates one entry and 1 duplicates two.
        const int n = (bits & 0x7FFF) + 1;
        const int size = static_cast<int>(VM_StackSlotSize(typeByte));
        const int64_t bytes = int64_t{n} * size;
        // The stack pointer may be a new one after this call, so src is taken only afterwards.
        sp = VM_EnsureStack(sp, ctx, bytes);
        // If the stack still lacks room, nothing is copied and the pointer goes back as it is.
        if (sp - ctx->stackBlock - bytes < VM_STACK_MARGIN) return sp;
        uint8_t* src = sp;
        sp -= bytes;
        std::memcpy(sp, src, static_cast<size_t>(bytes));
        if (typeByte == VMT_VARIABLE) {
            for (int i = 0; i < n; ++i) {
                const RValue v = VM_SlotValue(src + 16 * i);
                // The block copy duplicated the bits without counting. Counted values are copied
                // again from the source, so that each slot owns its own reference.
                if (RValueKind_IsRefCounted(v.kind & RVALUE_KIND_MASK)) VM_CopyToSlot(sp + 16 * i, &v);
            }
        } else if (typeByte == VMT_STRING) {
            for (int i = 0; i < n; ++i) {
                CountedString* s;
                std::memcpy(&s, sp + 8 * i, 8);
                RValue v;
                // Each duplicate gets a string of its own, made from the text. A null string is
                // duplicated as empty text.
                RValue_InitString(&v, s ? CountedString_GetText(s) : "");
                std::memcpy(sp + 8 * i, &v.str, 8);
            }
        }
        return sp;
    }
    // The low 11 bits count the entries on top and the next 4 bits those beneath. For variables
    // with counts 1 and 2, a stack of A, B, C from the top becomes B, C, A.
    const int a = bits & 0x7FF, b = (bits >> 11) & 0xF;
    if (typeByte == VMT_VARIABLE || typeByte == VMT_INT32 || typeByte == VMT_IMMEDIATE) {
        const int unit = typeByte == VMT_INT32 ? 4 : 16;
        int64_t topBytes = int64_t{a} * unit, midBytes = int64_t{b} * unit;
        // For this type the two counts have their meanings exchanged.
        if (typeByte == VMT_IMMEDIATE) std::swap(topBytes, midBytes);
        if (topBytes == 0 || midBytes == 0) return sp;
        // The entries only change places and each keeps its single owner, so raw bytes are enough
        // and no references are counted.
        std::vector<uint8_t> tmp(sp, sp + topBytes);
        std::memmove(sp, sp + topBytes, static_cast<size_t>(midBytes));
        std::memcpy(sp + midBytes, tmp.data(), static_cast<size_t>(topBytes));
        return sp;
    }
    if (typeByte <= VMT_STRING) Error_Raise("Argument type %d currently unhandled by DoDup swap mode", typeByte);
    return sp;
}

// ---- method calls ----------------------------------------------------------------------------

uint8_t* VMOp_CallV(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    // The callee lies on top of the stack, then the self value, then the arguments, each in a
    // 16-byte slot.
    const int argc = static_cast<int16_t>(op->word & 0xFFFF);
    RValue callee, selfValue;
    callee = RValue_MakeUndefined();
    selfValue = RValue_MakeUndefined();
    TakenValues taken{&callee, &selfValue, nullptr};
    VM_TakeSlot(&callee, sp);
    VM_TakeSlot(&selfValue, sp + 16);
    uint8_t* args = sp + 32;
    const uint32_t ck = callee.kind & RVALUE_KIND_MASK;
    // Ends a call that cannot be made as if it had returned undefined: it releases the callee,
    // self and arguments and leaves one value behind.
    auto fail = [&](bool unset) -> uint8_t* {
        if (unset) Error_Raise("Invalid callv target");
        else if (!g_VMBadRefsIgnore) Error_Raise("Invalid callv target #2");
        VM_ReleaseSlot(&callee);
        VM_ReleaseSlot(&selfValue);
        auto* a = reinterpret_cast<RValue*>(args);
        for (int i = 0; i < argc; ++i) VM_ReleaseSlot(&a[i]);
        // The single result goes where the last argument was. With two arguments that is args +
        // 16, and with none it is args - 16, the slot the self value had.
        uint8_t* p = args + 16 * int64_t{argc} - 16;
        *reinterpret_cast<RValue*>(p) = RValue_MakeUndefined();
        return p;
    };
    // The callee as a method: a method object as it is, a function index or
    // script reference as a new unbound method of it.
    CScriptMethod* m = nullptr;
    bool givenAsObject = false;
    RValue made = RValue_MakeUndefined();
    if (ck == VALUE_OBJECT) {
        // An object can be called only if it is a method. Other objects, and a null one, take the
        // failing way out.
        if (!callee.obj || callee.obj->m_objectKind != OBJECT_KIND_METHOD) return fail(false);
        m = static_cast<CScriptMethod*>(callee.obj);
        givenAsObject = true;
    } else {
        int64_t idx = -1;
        if (!RValue_FunctionIndexOf(&callee, &idx)) return fail(ck == VALUE_UNSET);
        if (!FunctionIndex_Valid(idx)) {
            Error_Raise("attempting to call invalid function with script index %d", static_cast<int32_t>(idx));
            return fail(false);
        }
        // The undefined first argument is what leaves the new method unbound, so self is chosen
        // further down.
        RValue methodArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(static_cast<double>(idx))};
        Method_FromArguments(made, ctx->self, ctx->other, 2, methodArgs);
        if (RValue_GetKind(&made) != VALUE_OBJECT || !made.obj || made.obj->m_objectKind != OBJECT_KIND_METHOD)
            return fail(false);
        m = static_cast<CScriptMethod*>(made.obj);
    }
    const bool bound = (m->m_boundSelf.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && m->m_boundSelf.obj;
    const uint32_t sk = selfValue.kind & RVALUE_KIND_MASK;
    const bool selfIsNumber = sk == VALUE_REAL || sk == VALUE_INT32 || sk == VALUE_INT64;
    // The first instance a reference names (its instance id or object index).
    auto referenced = [&]() -> CInstance* {
        CInstance* first = nullptr;
        g_VMInstanceHooks.forEachTargetInstance(
            Ref_Index(&selfValue),
            [](CInstance* instance, void* data) {
                *static_cast<CInstance**>(data) = instance;
                // False stops the walk after the first instance.
                return false;
            },
            &first);
        return first;
    };
    CInstance* newSelf = ctx->self;
    CInstance* newOther = ctx->other;
    CScriptEntry* entry = m->m_scriptEntry;
    // Script methods and native ones choose self and other by different rules, and in both a bound
    // self wins over the self value on the stack.
    if (entry) {
        if (bound) {
            newSelf = AsInstance(m->m_boundSelf.obj);
            // A bound script method lets the self value on the stack decide other, but only when
            // it was given as a method object and the option is on.
            if (givenAsObject && g_VMMethodCallOption) {
                if (selfIsNumber) newOther = ctx->self;
                else if (sk == VALUE_OBJECT || sk == VALUE_PTR) newOther = AsInstance(ContainerObject(&selfValue));
                else if (sk == VALUE_REF) newOther = referenced() ? referenced() : ctx->self;
            }
        } else {
            // For an unbound script method the self value decides self. A reference that finds no
            // instance falls back to the caller's self, and a value of a kind not listed gives
            // null.
            if (sk == VALUE_OBJECT || sk == VALUE_PTR) newSelf = AsInstance(ContainerObject(&selfValue));
            else if (sk == VALUE_REF) newSelf = referenced() ? referenced() : ctx->self;
            else if (selfIsNumber) newSelf = ctx->self;
            else newSelf = nullptr;
            newOther = givenAsObject && g_VMMethodCallOption ? ctx->self : ctx->other;
        }
    } else {
        // Without a script entry the method needs one of these three targets to have anything to
        // run.
        if (!m->m_builtin && !m->m_native && m->m_extensionIndex < 0) {
            Error_Raise("Invalid callv target #1");
            return fail(false);
        }
        // Native methods see the caller's self as other. Only a self value of a kind not listed
        // below puts the caller's own other back.
        newOther = ctx->self;
        if (bound) {
            newSelf = AsInstance(m->m_boundSelf.obj);
        } else if (sk == VALUE_OBJECT || sk == VALUE_PTR) {
            newSelf = AsInstance(ContainerObject(&selfValue));
        } else if (sk == VALUE_REF) {
            newSelf = referenced();
            if (!newSelf) Error_Raise("Unable to get object for index %d\n", Ref_Index(&selfValue));
        } else if (selfIsNumber) {
            newSelf = ctx->self;
        } else {
            newSelf = ctx->self;
            newOther = ctx->other;
        }
    }
    // This scope becomes m_previous of the new locals, which is the link CapturedArgument follows
    // to reach outer arguments.
    CScriptObject* boundScope = (m->m_boundScope.kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? m->m_boundScope.obj : nullptr;
    // Script methods run with the argument count every call of a method value
    // gets (a "length" member above the count pads with undefined).
    const int32_t length = entry ? Method_CallArgumentCount(m, argc) : argc;
    VM_ReleaseSlot(&callee);
    VM_ReleaseSlot(&selfValue);
    // Drop the callee and self slots: the arguments are at the top again.
    sp = args;
    if (entry) {
        // With one argument passed and a length of 3, sp goes down by 32 bytes, the argument moves
        // to the new top, and slots 1 and 2 become undefined.
        if (length > argc) {
            const int64_t pad = length - argc;
            sp = VM_EnsureStack(sp, ctx, 16 * pad + int64_t{sizeof(VMCallFrame)});
            if (sp - ctx->stackBlock - 16 * pad < VM_STACK_MARGIN) return sp;
            // The old and new places can overlap when there are more arguments than added slots,
            // so this has to be memmove.
            std::memmove(sp - 16 * pad, sp, 16 * static_cast<size_t>(argc));
            sp -= 16 * pad;
            auto* a = reinterpret_cast<RValue*>(sp);
            for (int32_t i = argc; i < length; ++i) a[i] = RValue_MakeUndefined();
        }
        CCodeBlock* block = entry->codeBlock;
        CScriptObject* locals = nullptr;
        if (block && !(block->m_codeFlags & CODEFLAG_NO_LOCALS)) {
            locals = VM_CreateLocals(block->m_localsCount);
            if (locals && boundScope) locals->m_previous = boundScope;
        }
        // Remembered to tell afterwards whether DoCallScript really opened a new frame.
        const int32_t depth = ctx->callDepth;
        sp = DoCallScript(entry, length, sp, ctx, locals);
        // Self, other and the array owner belong to the new frame, so they are set only once ctx
        // stands for the called code. Without a new frame they would overwrite the caller's.
        if (ctx->callDepth > depth && ctx->codeBlock == entry->codeBlock) {
            ctx->self = newSelf;
            ctx->other = newOther;
            // The array owner follows self, so that the copy-on-write checks in the called code
            // compare against the right one.
            g_CurrentArrayOwner = reinterpret_cast<int64_t>(newSelf);
            // The frame owns the locals it was given, unless the code keeps them.
            if (locals && !(block->m_codeFlags & CODEFLAG_KEEP_LOCALS)) ctx->localsOwnedElsewhere = 0;
        } else if (locals) {
            // No frame took the locals over, so they would leak if they were not freed here.
            VM_FreeLocals(locals);
        }
        return sp;
    }
    RValue result = RValue_MakeUndefined();
    {
        // The inner block ends argv before VM_FinishNativeCall is given the arguments and the
        // result.
        VMNativeArgs argv(sp, argc);
        Method_Invoke(AsObject(newSelf), AsObject(newOther), &result, m, argc, argv.Get());
    }
    return VM_FinishNativeCall(ctx, sp, argc, result);
}
