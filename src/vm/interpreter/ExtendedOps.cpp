// The extended instruction word (opcode 0xFF): array index checks, element
// access through references for nested array writes, the copy-on-write
// owner, the run-once guard of a function's statics, the nullish test,
// typed references and the break word.
#include <cstring>

#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/Values.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/VMInternal.h"
#include "vm/interpreter/ValueAccess.h"

// The wrapper of the array last written through a reference (the owner
// that a nested element write is made on behalf of).
CScriptObject* g_VMArrayContainer = nullptr;

namespace {

// Member id that marks a statics object whose initialisation has run.
constexpr int32_t kStaticsDoneId = 99999;
constexpr int32_t kMaxArrayIndex = 32000;

// The saved copy of the array container (see g_VMArrayContainer).
CScriptObject* g_savedArrayContainer = nullptr;

inline int32_t Int32At(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

VMSlot* SlotAt(uint8_t* p) { return reinterpret_cast<VMSlot*>(p); }

// The container of an element access: the value itself, or the slot an
// element reference points at.
RValue* ContainerOf(RValue* v) {
    if (VM_IsElementReference(v)) return static_cast<RValue*>(v->ptr);
    return v;
}

// pushaf: [index][container] -> [element]
uint8_t* PushAF(uint8_t* sp, VMExecContext* ctx) {
    const int32_t index = Int32At(sp);
    // The container is read from an aligned copy; its slot keeps it until
    // released (the copy is written back whenever the slot changes).
    RValue held = VM_SlotValue(sp + 4);
    RValue* holder = &held;
    auto releaseHolder = [&] {
        VM_ReleaseSlot(holder);
        std::memcpy(sp + 4, holder, 16);
    };
    RValue* c = ContainerOf(holder);
    RValue result = RValue_MakeUndefined();
    const uint32_t kind = c->kind & RVALUE_KIND_MASK;
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        if (kind == VALUE_ARRAY && g_ArrayCopyOnWrite) StampOwner(c->arr);
        RValue_GetProperty(&result, c, ctx->self, index);
    } else if (kind == VALUE_ARRAY || RValue_IsAccessor(c)) {
        if (kind == VALUE_ARRAY) StampOwner(c->arr);
        if (!RValue_ArrayElement(&result, c, ctx->self, index, false, false)) {
            const int32_t length = kind == VALUE_ARRAY && c->arr ? c->arr->length : 0;
            g_VMBadIndex = {true, index, length};
            result = RValue_MakeReal(0.0);
            releaseHolder();
            std::memcpy(sp + 4, &result, 16);
            Error_Raise("Variable Index [%d] out of range [%d]", index, length);
            return sp + 4;
        }
    } else {
        releaseHolder();
        *holder = RValue_MakeReal(0.0);
        std::memcpy(sp + 4, holder, 16);
        Error_Raise("trying to index a variable which is not an array");
        return sp + 4;
    }
    releaseHolder();
    std::memcpy(sp + 4, &result, 16);
    return sp + 4;
}

// pushac: [index][container] -> [reference to element index, an array]
uint8_t* PushAC(uint8_t* sp, VMExecContext* ctx) {
    const int32_t index = Int32At(sp);
    // The container is read from an aligned copy; its slot keeps it until
    // released (the copy is written back whenever the slot changes).
    RValue held = VM_SlotValue(sp + 4);
    RValue* holder = &held;
    auto releaseHolder = [&] {
        VM_ReleaseSlot(holder);
        std::memcpy(sp + 4, holder, 16);
    };
    RValue* c = ContainerOf(holder);
    if ((c->kind & RVALUE_KIND_MASK) != VALUE_ARRAY || !c->arr) {
        releaseHolder();
        Error_Raise("variable is not an array");
        VM_AbortContext(ctx);
        return sp + 4;
    }
    if (index < 0 || index >= VALUEARRAY_MAX_LENGTH) {
        const int32_t length = c->arr->length;
        releaseHolder();
        Error_Raise("Variable Index [%d] out of range [%d]", index, length);
        VM_AbortContext(ctx);
        return sp + 4;
    }
    ValueArray* a = c->arr;
    StampOwner(a);
    if (index >= a->length) {
        int64_t want = int64_t{index} + 1;
        if ((a->flags & VALUEARRAY_GROW_GEOMETRIC) && int64_t{a->capacity} * 3 / 2 >= want) want = int64_t{a->capacity} * 3 / 2;
        if (!ValueArray_Reserve(a, want)) {
            releaseHolder();
            VM_Fail(ctx, "Out of memory");
            return sp + 4;
        }
        for (int32_t i = a->length; i <= index; ++i) a->values[i] = RValue_MakeUndefined();
        a->length = index + 1;
    }
    RValue* element = &a->values[index];
    if ((element->kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        RValue_Free(element);
        ValueArray* inner = ValueArray_Create();
        if (!inner) {
            *element = RValue_MakeUndefined();
            releaseHolder();
            VM_Fail(ctx, "Out of memory");
            return sp + 4;
        }
        element->arr = inner;
        element->flags = 0;
        element->kind = VALUE_ARRAY;
        if (a->wrapper && inner->wrapper) GC_WriteBarrier(a->wrapper, inner->wrapper);
    }
    g_VMArrayContainer = a->wrapper;
    // The reference does not own what it points at. When the holder was the
    // array itself, its reference is given back without freeing the array:
    // the variable it was read from still holds it, and the element must
    // outlive the reference.
    if (holder == c && g_ArrayCopyOnWrite && a->refCount > 1) --a->refCount;
    holder->ptr = element;
    holder->flags = VM_ELEMENT_REFERENCE;
    holder->kind = VALUE_PTR;
    std::memcpy(sp + 4, holder, 16);
    return sp + 4;
}

// popaf: [index][reference][value] -> []
uint8_t* PopAF(uint8_t* sp, VMExecContext* ctx) {
    const int32_t index = Int32At(sp);
    // (An element reference holds no count: its copy needs no release.)
    RValue refValue = VM_SlotValue(sp + 4);
    RValue* ref = &refValue;
    RValue value;
    VM_TakeSlot(&value, sp + 20);
    uint8_t* after = sp + 36;
    if (!VM_IsElementReference(ref)) {
        VM_ReleaseSlot(ref);
        std::memcpy(sp + 4, ref, 16);
        VM_ReleaseSlot(&value);
        Error_Raise("Array setup incorrect");
        return after;
    }
    auto* slot = static_cast<RValue*>(ref->ptr);
    ref->kind = VALUE_UNDEFINED;
    std::memcpy(sp + 4, ref, 16);
    CScriptObject* owner = g_VMArrayContainer;
    struct OwnerScope {
        bool pushed;
        ~OwnerScope() {
            if (pushed) GC_PopOwner();
        }
    } scope{owner != nullptr && (GC_PushOwner(owner), true)};
    g_VMBadIndex.flag = false;
    RValue_AssignIndexed(slot, &value, ctx->self, index);
    g_VMArrayContainer = nullptr;
    VM_ReleaseSlot(&value);
    if (g_VMBadIndex.flag) {
        g_VMBadIndex.flag = false;
        Error_Raise("Variable Index [%d] out of range [%d]", g_VMBadIndex.index, g_VMBadIndex.limit);
    }
    return after;
}

uint8_t* Extended(uint32_t word, uint8_t* sp, const uint32_t* operand, VMExecContext* ctx) {
    const int16_t selector = VMInstruction(word).operand();
    switch (selector) {
    case VMX_CHKINDEX: {
        const int32_t index = Int32At(sp);
        if (index < 0) VM_Fail(ctx, "Array index must be positive");
        else if (index >= kMaxArrayIndex) VM_Fail(ctx, "Array index must be < %d", kMaxArrayIndex);
        return sp;
    }
    case VMX_PUSHAF: return PushAF(sp, ctx);
    case VMX_POPAF: return PopAF(sp, ctx);
    case VMX_PUSHAC: return PushAC(sp, ctx);
    case VMX_SETOWNER:
        g_CurrentArrayOwner = Int32At(sp);
        return sp + 4;
    case VMX_ISSTATICOK: {
        CScriptObject* statics = ctx->codeBlock ? Code_GetStatics(ctx->codeBlock) : nullptr;
        RValue** mark = statics && statics->m_members ? statics->m_members->Find(kStaticsDoneId) : nullptr;
        const int32_t done = mark && *mark && RValue_GetKind(*mark) != VALUE_UNSET ? 1 : 0;
        sp -= 4;
        std::memcpy(sp, &done, 4);
        return sp;
    }
    case VMX_SETSTATIC: {
        if (ctx->codeBlock && (static_cast<uint32_t>(ctx->codeBlock->m_codeFlags) & CODEFLAG_CONSTRUCTOR)) {
            if (--g_VMNewCounter < 0)
                Error_Raise("calling a constructor directly - constructors should only be called using new\n");
        }
        if (CScriptObject* statics = ctx->codeBlock ? Code_GetStatics(ctx->codeBlock) : nullptr)
            statics->SetMemberRealById(kStaticsDoneId, 1.0);
        return sp;
    }
    case VMX_SAVEAREF: g_savedArrayContainer = g_VMArrayContainer; return sp;
    case VMX_RESTOREAREF:
        g_VMArrayContainer = g_savedArrayContainer;
        g_savedArrayContainer = nullptr;
        return sp;
    case VMX_ISNULLISH: {
        const VMSlot* v = SlotAt(sp);
        const uint32_t kind = v->kind & RVALUE_KIND_MASK;
        const int32_t nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && !v->ptr) ? 1 : 0;
        sp -= 4;
        std::memcpy(sp, &nullish, 4);
        return sp;
    }
    case VMX_PUSHREF: {
        uint32_t w;
        std::memcpy(&w, operand, 4);
        const uint32_t t = w >> 24;
        const uint32_t tag = t == 14 ? 0x4000001u : t == 15 ? 0x4000004u : 0x1000000u + t;
        sp -= 16;
        *SlotAt(sp) = RValue_MakeRef(tag, static_cast<int32_t>(w & 0xFFFFFF));
        return sp;
    }
    case VMX_BREAK:
        // A breakpoint, a step stop or a break word in the code itself.
        return VM_BreakWordReached(sp, ctx);
    default:
        VM_Fail(ctx, "Unhandled break instruction %08x", static_cast<uint32_t>(static_cast<uint16_t>(selector)));
        return sp;
    }
}

}  // namespace

void VM_InstallExtendedOps() { VM_SetHandler(VMH_EXTENDED, Extended); }

void VM_ResetArrayContainer() {
    g_VMArrayContainer = nullptr;
    g_savedArrayContainer = nullptr;
}
