// Private to the interpreter: the linked instruction form, the handler ids
// that the dispatch loop runs, and the helpers that the handler files share.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "vm/Variables.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/ValueAccess.h"

class CScriptObject;
class CCodeBlock;

// The bad-index report (see VM_NoteBadIndex), which the interpreter's own
// fast paths clear and test in place.
extern VMBadIndexReport g_VMBadIndex;

// Handler ids of the dispatch loop. The generic ids run the handler of the
// opcode; the others are specialised forms chosen at link time.
enum VMOpId : uint16_t {
    OPID_END = 0,   // sentinel after the last instruction
    OPID_EXTERNAL,  // VMHandler from the handler table (with-blocks, extended word)
    OPID_PUSH_I32,  // push.i / push.b / push.e / pushi.e: imm.i
    OPID_PUSH_F32,  // 4-byte float
    OPID_PUSH_8,    // push.d / push.l: imm.l
    OPID_PUSH_S,    // string table entry a
    OPID_PUSH_DS,   // debug string table entry a
    OPID_PUSH_V,    // generic variable read; imm.i: the scope of a whole self, global or value.x variable, else 0
    OPID_PUSH_ELEM,  // push.v of one element of a local, self, global or value.x array (index on the stack), scope in imm.i
    OPID_PUSH_LOCAL,  // scope -7, whole value, variable a
    OPID_PUSH_ARG,    // scope -15, argument number a, whole value
    OPID_PUSHL,       // push.l (0xC1)
    OPID_PUSHG,       // push.g (0xC2)
    OPID_PUSHB,       // push.b (0xC3)
    OPID_POP_V,       // generic pop into a variable; imm.i as for OPID_PUSH_V (pop.v only)
    OPID_POP_ELEM,  // pop.v.v into one element of a local, self, global or value.x array (index on top), scope in imm.i
    OPID_POP_LOCAL,  // pop.v.v to scope -7, whole value
    OPID_POP_E,      // rotate
    OPID_POPZ,
    OPID_DUP,
    OPID_CONV,
    OPID_CONV_IV,
    OPID_CONV_VI,  // conv.v.i
    OPID_CONV_DV,  // conv.d.v
    OPID_BINARY,   // generic two-operand operator
    OPID_ADD_VV,
    OPID_ADD_IV,
    OPID_ADD_II,
    OPID_ADD_DD,
    OPID_SUB_VV,
    OPID_SUB_IV,
    OPID_SUB_II,
    OPID_SUB_DD,
    OPID_MUL_VV,
    OPID_MUL_IV,
    OPID_MUL_DD,
    OPID_DIV_VV,
    OPID_DIV_DD,
    OPID_SET,  // generic comparison
    OPID_SET_VV,
    OPID_SET_IV,
    OPID_SET_II,
    OPID_SET_DV,
    OPID_NEG,
    OPID_NOT,
    OPID_B,
    OPID_BT,
    OPID_BF,
    OPID_CALL,  // generic call.i (FUNCTION_INDEX_FROM_ARGUMENT, extension functions)
    OPID_CALL_BUILTIN,
    OPID_CALL_SCRIPT,
    OPID_CALLV,
    OPID_RET,
    OPID_EXIT,
    OPID_PUSHENV,  // with-block entry: inline for a struct; everything else runs the handler as OPID_EXTERNAL
    OPID_POPENV,   // with-block end: inline when no target is left; else as OPID_EXTERNAL
    OPID_PUSHAF,   // pushaf (extended word): an element read in place when plain; else as OPID_EXTERNAL
    OPID_POPAF,    // popaf (extended word): a plain value into a plain element in place; else as OPID_EXTERNAL
    OPID_PUSHAC,   // pushac (extended word): a reference to a row that is there; else as OPID_EXTERNAL
    // Fused forms of common instruction sequences, chosen at link time. The
    // first instruction of the sequence carries the fused id (its own id is
    // kept in baseOp); the others keep their own entries, so a branch into
    // the middle of a sequence runs it unfused, and a fused handler whose
    // fast conditions do not hold runs the first instruction as it is.
    OPID_F_LL_ADD_POP,
    OPID_F_LL_SUB_POP,
    OPID_F_LL_MUL_POP,  // push.v local a, push.v local b, op.v.v, pop.v.v local c
    OPID_F_LI_ADD_POP,
    OPID_F_LI_SUB_POP,  // push.v local a, push.i k, op.i.v, pop.v.v local c
    OPID_F_LI_SET_BR,   // push.v local a, push.i k, set.i.v, bt/bf
    OPID_F_AI_SET_BR,   // push.v argument n, push.i k, set.i.v, bt/bf
    OPID_F_AI_ADD,
    OPID_F_AI_SUB,     // push.v argument n, push.i k, op.i.v
    OPID_F_PUSH_REAL,  // push.d k, conv.d.v
    OPID_F_VK_ADD,
    OPID_F_VK_SUB,
    OPID_F_VK_MUL,
    OPID_F_VK_DIV,  // push.d k, conv.d.v, op.v.v
    OPID_F_LVK_ADD,
    OPID_F_LVK_SUB,
    OPID_F_LVK_MUL,
    OPID_F_LVK_DIV,  // push.v local a, push.d k, conv.d.v, op.v.v
    OPID_F_VK_ADD_POP,
    OPID_F_VK_SUB_POP,
    OPID_F_VK_MUL_POP,
    OPID_F_VK_DIV_POP,  // push.d k, conv.d.v, op.v.v, pop.v.v local c
    OPID_F_ARG_RET,     // push.v argument n, ret.v (in a called script)
    OPID_F_ADD_RET,     // add.v.v, ret.v (in a called script)
    OPID_F_AI_ADD_RET,
    OPID_F_AI_SUB_RET,     // push.v argument n, push.i k, op.i.v, ret.v (in a called script)
    OPID_F_ELEM_PUSH,      // push.v local i, conv.v.i, push.v <local|self|global> a indexed
    OPID_F_ELEM_POP,       // push.v local i, conv.v.i, pop.v.v <local|self|global> a indexed
    OPID_F_ELEM_UPDATE,    // a[i] = a[i] +/- k: push.v local i, conv.v.i, push.v a indexed, push.i k, add.i.v /
                           // sub.i.v, push.v local i, conv.v.i, pop.v.v a indexed
    OPID_F_ARRAY_PUSH,     // push.v local a, call.i array_push(2), popz.v
    OPID_F_ARRAY_LENGTH,   // push.v local a, call.i array_length(1)
    OPID_F_LENGTH_SET_BR,  // push.v local a, call.i array_length(1), set.v.v, bt/bf
    OPID_F_ELEM2_PUSH,     // a[i][j] of locals a, i, j: push.v local a, push.v local i, conv.v.i, pushaf,
                           // push.v local j, conv.v.i, pushaf
    OPID_F_ELEM2_POP,      // a[i][j] = value: the same with pushac and popaf
    OPID_F_ELEM2_UPDATE,   // a[i][j] = a[i][j] +/- k: the read, push.i k, add.i.v / sub.i.v, the write
    OPID_F_VAR_ADD_POP,    // x = x +/- k of self.x or global.x: push.v x, push.i k, add.i.v / sub.i.v, pop.v.v x
    OPID_F_VAR_SET_BR,     // push.v self.x or global.x, push.i k, set.i.v, bt/bf
    OPID_F_VAR_UPDATE,     // x = x +, - or * y of self.x, y self.y or global.y: push.v x, push.v y,
                           // add.v.v / sub.v.v / mul.v.v, pop.v.v x
    OPID_F_STRUCT_GET,     // push.s name, conv.s.v, push.v local s, call.i variable_struct_get / struct_get(2)
    OPID_F_STRUCT_SET,     // (value on the stack) push.s name, conv.s.v, push.v local s,
                           // call.i variable_struct_set / struct_set(3), popz.v or not
    OPID_F_MEMBER_PUSH,    // push.v local s, push.v value.x
    OPID_F_MEMBER_POP,     // (value on the stack) push.v local s, pop.v.v value.x
    OPID_COUNT
};

// One linked instruction. The array holds one entry per instruction in
// program order plus the OPID_END sentinel at the code length.
struct VMLinkedOp {
    uint16_t op;       // VMOpId
    uint8_t type1;
    uint8_t type2;
    uint16_t baseOp;   // the instruction's own id when op is a fused one
    int32_t pos;       // byte position of the instruction
    uint32_t word;     // the instruction word
    int32_t a;         // branch target index, function index, variable id, string index, argument number
    union {            // (a branch: its target entry in p)
        double d;
        int64_t l;
        int32_t i;
        float f;
        const void* p;
        struct {
            int32_t entry;   // a cached script call: the callee's entry instruction index
            int32_t locals;  // and the size of the locals struct its calls make (0: none)
        } call;
    } imm;
    // Inline caches. Locals ops: a local variable's member slot, valid while
    // cacheSerial is the current locals serial. Script calls: the callee's
    // code block, valid while cacheSerial is g_VMScriptsSerial (the callee
    // then needs no lookup or checks beyond the stack room). Reads and writes
    // of a member of self, the global struct or a struct on the stack:
    // cacheSerial is the slot index in the holder's member table where the
    // member was found last (a guess, checked against the table each time;
    // objects whose members were made in the same order share it).
    mutable uint64_t cacheSerial;
    union {
        mutable RValue* cacheSlot;
        mutable CCodeBlock* cacheCallee;
    };
    // Where the dispatch loop runs the entry: the handler of `op`
    // (VM_SetOpId keeps the two together), so that dispatching is one load.
    const void* handler;
    uint32_t variantFlags;  // VMOP_VARIANT_*: what the handler variant may rely on
    // A fused comparison and branch: the places of the difference (see
    // CompareBand) for which the branch is taken. (Makes one entry 64 bytes.)
    uint32_t branchOutcomes;
};

// The reference to an array element that pushac leaves for popaf and the
// next element instruction is a ptr value with this flags word. A ptr value
// of the script (ptr(), pointer_null, a buffer's address) never has it and
// is never followed as a row.
constexpr uint32_t VM_ELEMENT_REFERENCE = 0x00010000u;
template <typename Slot>
inline bool VM_IsElementReference(const Slot* v) {
    return (v->kind & RVALUE_KIND_MASK) == VALUE_PTR && v->flags == VM_ELEMENT_REFERENCE && v->ptr;
}
// A local's array lent to the pushaf or pushac right after its push (see
// VMOP_VARIANT_BORROW): a ptr value to the local's slot with this flags
// word, holding no count. Those two read the array through it as through an
// element reference; anything else gets the counted copy back first.
constexpr uint32_t VM_LENT_LOCAL = 0x00020000u;
template <typename Slot>
inline bool VM_IsLentLocal(const Slot* v) {
    return (v->kind & RVALUE_KIND_MASK) == VALUE_PTR && v->flags == VM_LENT_LOCAL;
}

// The body's value stack never holds more than VM_STACK_SHALLOW_BYTES of
// fixed-width slots: its pushes that keep to the fast path need no room
// check. The run loop's room check asks for that much beyond the margin
// wherever it is made (at the start, after every slow handler, call, with
// record and growth), and between two checks such a body's fast pushes
// lower the stack by no more than its deepest stack.
constexpr uint32_t VMOP_VARIANT_SHALLOW = 1;
// A push of a local that pushaf or pushac consumes at once (push.v local a,
// then push.v local i and conv.v.i, or push.i k): an array in the local is
// lent (VM_LENT_LOCAL) in place of its counted copy.
constexpr uint32_t VMOP_VARIANT_BORROW = 2;
constexpr int32_t VM_STACK_SHALLOW_BYTES = 512;
static_assert(sizeof(VMLinkedOp) == 64, "linked instructions are 64 bytes");

// Handler variants beyond the handler ids: copies of a handler for a common
// form of its instruction, chosen by VM_HandlerAddress.
enum VMHandlerVariant : uint16_t {
    VM_HANDLER_PUSH_ELEM_LOCAL = OPID_COUNT,  // OPID_PUSH_ELEM of a local
    VM_HANDLER_POP_ELEM_LOCAL_V,              // OPID_POP_ELEM of a whole value into a local
    // Pushes without the room check (VMOP_VARIANT_SHALLOW).
    VM_HANDLER_PUSH_LOCAL_SHALLOW,
    VM_HANDLER_PUSH_I32_SHALLOW,
    VM_HANDLER_PUSH_8_SHALLOW,
    VM_HANDLER_CONV_IV_SHALLOW,
    VM_HANDLER_CONV_DV_SHALLOW,
    VM_HANDLER_PUSH_ELEM_LOCAL_SHALLOW,
    VM_HANDLER_PUSH_V_STACK,  // OPID_PUSH_V of a member of the struct on the stack
    VM_HANDLER_POP_V_STACK,   // OPID_POP_V of the same
    // OPID_PUSH_LOCAL with VMOP_VARIANT_BORROW.
    VM_HANDLER_PUSH_LOCAL_BORROW,
    VM_HANDLER_COUNT
};

// The dispatch loop's handler address for an entry with handler id `opId`
// (the entry's fields choose a variant).
const void* VM_HandlerAddress(uint16_t opId, const VMLinkedOp& op);
// Sets an entry's handler id and the handler address that goes with it (its
// other fields set already).
inline void VM_SetOpId(VMLinkedOp& op, uint16_t opId) {
    op.op = opId;
    op.handler = VM_HandlerAddress(opId, op);
}

// ---- shared state --------------------------------------------------------------

// Serial of the current locals struct of each call (inline caches of the
// locals ops compare against it).
extern uint64_t g_VMLocalsSerial;

// Ends the running code after a failure that returned (errors suppressed).
void VM_AbortContext(VMExecContext* ctx);
// Raises a VM_Error and, when it returns, ends the running code.
void VM_Fail(VMExecContext* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Releases a reference-counted payload and leaves the slot undefined.
// Decides a comparison from the difference of two numbers, with the
// comparison tolerance e.
inline bool CompareReal(double t, unsigned kind, double e) {
    switch (kind) {
    case VMCMP_LT: return t < -e;
    case VMCMP_LE: return t <= e;
    case VMCMP_EQ: return t >= -e && t <= e;
    case VMCMP_NE: return t < -e || t > e;
    case VMCMP_GE: return t >= -e;
    case VMCMP_GT: return t > e;
    default: return false;
    }
}

// CompareReal without a jump on the comparison kind, for a difference t
// that is a number and a tolerance e >= 0 (the only ones the game can set):
// t then lies below, inside or above the band [-e, e], and each kind is true
// for a fixed set of those places. The set of a kind (bit 0 inside, bit 1
// below, bit 2 above) is decided when linking and kept in the instruction.
inline unsigned CompareOutcomes(unsigned kind) {
    static constexpr uint8_t kOutcomes[16] = {
        0,
        0b0010,  // lt: below
        0b0011,  // le: not above
        0b0001,  // eq: inside
        0b0110,  // ne: below or above
        0b0101,  // ge: not below
        0b0100,  // gt: above
    };
    return kOutcomes[kind & 15u];
}
inline bool CompareBand(double t, unsigned outcomes, double e) {
    const unsigned place = static_cast<unsigned>(t < -e) | (static_cast<unsigned>(t > e) << 1);
    return (outcomes >> place) & 1u;
}
inline bool CompareRealBand(double t, unsigned kind, double e) { return CompareBand(t, CompareOutcomes(kind), e); }

// A value stack slot seen in place: the layout of RValue without its 8-byte
// alignment. A 16-byte slot above an odd number of 4-byte slots sits at a
// 4-byte boundary, so handlers read and write slots through this view (or
// copy them whole) and give functions that take an RValue* an aligned copy.
struct __attribute__((packed)) VMSlot {
    union {
        double real;
        int32_t v32;
        int64_t v64;
        uint64_t bits;
        void* ptr;
        CountedString* str;
        ValueArray* arr;
        CScriptObject* obj;
    };
    uint32_t flags;
    uint32_t kind;
    VMSlot& operator=(const RValue& v) {
        std::memcpy(static_cast<void*>(this), &v, 16);
        return *this;
    }
};
static_assert(sizeof(VMSlot) == 16 && offsetof(VMSlot, flags) == 8 && offsetof(VMSlot, kind) == 12,
              "a slot has the layout of RValue");

inline void VM_ReleaseSlotAt(void* slot) {
    // Stack slots sit at any 4-byte boundary: the value is read and written
    // whole, never through the (8-byte aligned) type.
    RValue value;
    std::memcpy(&value, slot, 16);
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    if (kind == VALUE_ARRAY) ValueArray_ReleaseCount(value.arr);
    else if (RValueKind_IsRefCounted(kind)) RValue_Free(&value);
    const RValue undefined = RValue_MakeUndefined();
    std::memcpy(slot, &undefined, 16);
}
inline void VM_ReleaseSlot(RValue* v) { VM_ReleaseSlotAt(v); }

inline void VM_ReleaseSlot(VMSlot* v) { VM_ReleaseSlotAt(v); }

// The arguments of a native call as an aligned array: the slots themselves
// when they are aligned, else a bitwise copy of them that goes back into the
// slots when the call ends, however it ends (the slots keep owning the
// values either way).
class VMNativeArgs {
public:
    VMNativeArgs(uint8_t* slots, int argc) : m_slots(slots), m_argc(argc > 0 ? argc : 0) {
        if ((reinterpret_cast<uintptr_t>(slots) & 7) == 0 || m_argc == 0) {
            m_args = reinterpret_cast<RValue*>(slots);
            return;
        }
        if (m_argc > kInline) m_heap.resize(static_cast<size_t>(m_argc));
        m_args = m_argc > kInline ? m_heap.data() : m_inline;
        std::memcpy(static_cast<void*>(m_args), slots, 16 * static_cast<size_t>(m_argc));
        m_copied = true;
    }
    ~VMNativeArgs() {
        if (m_copied) std::memcpy(m_slots, static_cast<const void*>(m_args), 16 * static_cast<size_t>(m_argc));
    }
    VMNativeArgs(const VMNativeArgs&) = delete;
    VMNativeArgs& operator=(const VMNativeArgs&) = delete;
    RValue* Get() const { return m_args; }

private:
    static constexpr int kInline = 16;
    uint8_t* m_slots;
    int m_argc;
    bool m_copied = false;
    RValue* m_args = nullptr;
    RValue m_inline[kInline];
    std::vector<RValue> m_heap;
};

// A stack slot's value (a bitwise copy; the slot keeps its reference).
inline RValue VM_SlotValue(const uint8_t* slot) {
    RValue value;
    std::memcpy(&value, slot, 16);
    return value;
}

// The text of a string held in a stack slot (valid while the slot holds it).
inline const char* VM_SlotText(const VMSlot* v) {
    RValue value;
    std::memcpy(&value, static_cast<const void*>(v), 16);
    return RValue_GetStringText(&value);
}

// Writes a copy of *src (with its own reference) into a stack slot.
inline void VM_CopyToSlot(uint8_t* slot, const RValue* src) {
    RValue copy;
    RValue_InitCopy(&copy, src);
    std::memcpy(slot, &copy, 16);
}

// Moves the value of a stack slot into *out and leaves the slot undefined.
// The slot may sit at any 4-byte boundary.
inline void VM_TakeSlot(RValue* out, uint8_t* slot) {
    std::memcpy(out, slot, 16);
    const uint32_t undefined = VALUE_UNDEFINED;
    std::memcpy(slot + offsetof(RValue, kind), &undefined, sizeof undefined);
}

// The end of a call that ran outside the run loop (a builtin or extension
// function): the context is current again, the argc arguments at sp are
// released and the result takes their place on the stack. (The slots are
// dead once the result is in place: only their counted payloads need
// releasing.)
inline uint8_t* VM_FinishNativeCall(VMExecContext* ctx, uint8_t* sp, int argc, const RValue& result) {
    g_VMCurrentContext = ctx;
    for (int i = 0; i < argc; ++i) {
        RValue arg;
        std::memcpy(&arg, sp + 16 * int64_t{i}, 16);
        if (RValueKind_IsRefCounted(arg.kind & RVALUE_KIND_MASK)) RValue_Free(&arg);
    }
    sp += 16 * int64_t{argc} - 16;
    std::memcpy(sp, &result, 16);
    return sp;
}

// Handlers of the slow paths. Each takes the linked instruction, the stack
// pointer and the context and returns the new stack pointer; a failure ends
// the running code (VM_AbortContext) and returns the stack pointer.
//
// An error may unwind the run (a script exception) from inside a handler;
// the run then releases every slot of the value stack as it was when the
// instruction started. So a handler either releases its inputs in place
// (VM_ReleaseSlot) or, when it moves a value off the stack into a variable
// of its own, leaves the slot inert at once (VM_TakeSlot) before anything
// that can raise an error.
uint8_t* VMOp_Binary(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Set(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Neg(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Not(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Conv(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PushVar(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PopVar(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
// self.x of an instance builtin variable (the general forms for anything else).
uint8_t* VMOp_PushSelfBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PopSelfBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
// The entry of the instance builtin variable `id` when self is an instance,
// else null (a struct holds such a name as a member).
inline const BuiltinVariableEntry* SelfBuiltin(const VMExecContext* ctx, int32_t id) {
    if (!ctx->self || reinterpret_cast<const CScriptObject*>(ctx->self)->m_objectKind != OBJECT_KIND_INSTANCE)
        return nullptr;
    if (id < 0 || id >= VARIABLE_ID_BUILTIN_LIMIT || id >= g_BuiltinVariableInstanceMark ||
        id >= g_BuiltinVariableCount)
        return nullptr;
    return &g_BuiltinVariables[id];
}
uint8_t* VMOp_PushLocalSlow(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PushGlobalDirect(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PushBuiltinDirect(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PopLocal(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PopRotate(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PopZ(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Dup(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_PushString(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Call(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_CallBuiltin(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_CallV(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Ret(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);
uint8_t* VMOp_Exit(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx);

// Enters a script: pushes the frame below the arguments at sp and switches
// the context to the callee. Returns the new stack pointer.
struct CScriptEntry;
uint8_t* DoCallScript(CScriptEntry* entry, int argc, uint8_t* sp, VMExecContext* ctx, CScriptObject* locals);

// Locals struct of a code block (null for n <= 0).
CScriptObject* VM_CreateLocals(int n);
void VM_FreeLocals(CScriptObject* locals);

// Makes room for `bytes` more below sp (plus the margin).
uint8_t* VM_EnsureStack(uint8_t* sp, VMExecContext* ctx, int64_t bytes);

// ---- try records ------------------------------------------------------------------
// One per open try of a running call, innermost last (records of inner calls
// and inner runs always lie above those of outer ones).
struct VMTryRecord {
    VMExecContext* ctx;
    uint64_t serial;        // locals serial of the call that opened it
    CInstance* self;
    CInstance* other;
    int32_t stackPos;       // stack pointer at the hook (above its arguments), from the block end
    int32_t catchPos;       // -1: none
    int32_t finallyPos;     // -1: none
    int32_t argCount;
    int32_t argBase;        // from the block end
    int32_t ownerDepth;     // the collector's owner stack at the hook
    bool catchEntered;      // a catch block of this try runs (only its finally is left)
};
extern std::vector<VMTryRecord> g_VMTryRecords;
// Stack pointer above the arguments of the native call being made (the try
// hook's record takes its stack position from it).
extern uint8_t* g_VMNativeCallTop;
// Resumes the context at its innermost try record's handler with the value
// pushed, popping the calls above the record; returns the stack pointer to
// run on with. Null when the context has no such record (the exception goes
// on outward).
uint8_t* VM_ResumeAtHandler(VMExecContext* ctx, const RValue* value);

// ---- runs (VM_Exec) --------------------------------------------------------------
// The value stack block of a run: the one kept back by the last run that
// ended, else one from the pool. `poolBlock` on return: the block came from
// the pool and was never grown.
uint8_t* VM_TakeRunStack();
void VM_ReturnRunStack(uint8_t* block, bool poolBlock);
// Gives a stack block back to the pool (or frees a grown one).
void VM_ReturnStackBlock(uint8_t* block);
// Runs until the code of the context ends (or an unwind leaves it).
void VM_RunLoop(VMExecContext* ctx, RValue* result, uint8_t* startSp);
// Releases what an unwinding run holds on its value stack.
void VM_ReleaseOnUnwind(VMExecContext* ctx);

// ---- with-block records ----------------------------------------------------------
// A with-block keeps its state on the value stack, from the stack pointer up:
//   [k] [target 1] ... [target k] [k] [saved other] [saved self]
// (8 bytes each). The targets still to run are instance ids, the next one
// first; k is kept at both ends so that the record can be read from its top
// (popenv) and measured from its bottom (the stack walks of an unwind).
constexpr int64_t VM_ENV_RECORD_MIN = 32;
inline int64_t VM_EnvRecordBytes(const uint8_t* bottom) {
    int64_t k;
    std::memcpy(&k, bottom - 24, 8);
    return k < 0 ? 0 : VM_ENV_RECORD_MIN + 8 * k;
}
// The wrapper of the array last written through a reference (pushac): the
// owner of the element write that popaf makes next.
extern CScriptObject* g_VMArrayContainer;

// Installs the with-block handlers (pushenv, popenv) and the extended word.
void VM_InstallEnvironmentOps();
void VM_InstallExtendedOps();
// Releases the slots of the running function that lie below `from` (newer
// than it), the stack being as the instruction at `pos` starts.
void VM_ReleaseSlotsBelow(VMExecContext* ctx, int32_t pos, const uint8_t* from);

// The builtin variable id of "argument" (-1 until the table has it).
int32_t VM_ArgumentVariableId();
