// Code linking and the checks that a body must pass before it may run.
//
// The checks: the length is a whole number of words; every instruction with
// its operand words lies inside the body; every opcode, data type,
// comparison kind and extended selector is one the interpreter knows; every
// branch lands on an instruction start (or the end of the code); every
// variable, function and string index is in range; and the value stack is
// used consistently: walking every path from the entry, each instruction
// finds the slots it pops, with the widths and kinds it expects, and every
// join point is reached with the same stack shape. A program that passes
// cannot make the interpreter read a slot as something it is not, nor pop
// past its own frame.
#include "vm/interpreter/Linker.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/HashMap.h"
#include "core/MemoryManager.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/VariableBuiltins.h"
#include "vm/Variables.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/VMInternal.h"

bool g_VMFuseSequences = true;

// The linked form of one run of bytes, shared by every body linked over
// them. The record owns the arrays; each linked body counts as a user and the
// last one to go frees them. A copy of the bytes tells whether code found at
// a cached address is still the code the arrays were built from.
struct VMLinkRecord {
    uint64_t key = 0;                 // bytecode address
    std::vector<uint8_t> bytes;       // the bytes the arrays were built from
    VMLinkedOp* handlers = nullptr;
    int32_t* positionMap = nullptr;
    int32_t instructionCount = 0;
    int32_t users = 0;
    bool listed = false;              // still the cache entry for its address
    std::vector<int32_t> entries;     // entry offsets already checked
};

namespace {

// ---- link cache ------------------------------------------------------------------

struct LinkKeyTraits {
    static uint32_t Hash(uint64_t key) { return static_cast<uint32_t>(key) + 1u; }
    static bool Equal(uint64_t a, uint64_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};

// ---- abstract value stack -------------------------------------------------------

enum SlotClass : uint8_t {
    SC_NONE = 0,
    SC_4 = 1,    // int32, bool, float, immediate
    SC_8 = 2,    // double, int64
    SC_STR = 3,  // counted string pointer (owned)
    SC_VAL = 4,  // whole value
    SC_ENV = 5,  // with-block record
};

int SlotBytes(uint8_t cls) {
    switch (cls) {
    case SC_4: return 4;
    case SC_8: case SC_STR: return 8;
    case SC_VAL: return 16;
    default: return 0;  // the with-block record has no fixed width
    }
}

uint8_t ClassOfType(unsigned type) {
    switch (type) {
    case VMT_DOUBLE: case VMT_INT64: return SC_8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: case VMT_IMMEDIATE: return SC_4;
    case VMT_STRING: case VMT_DEBUGSTRING: return SC_STR;
    case VMT_VARIABLE: return SC_VAL;
    default: return SC_NONE;
    }
}

constexpr int32_t kNil = -1;
constexpr int64_t kMaxDepth = 1 << 16;           // slots
constexpr size_t kMaxNodes = size_t{1} << 22;    // abstract slots made while checking

struct Node {
    uint8_t cls;
    bool hasConst;
    int32_t constVal;
    int32_t next;
    int32_t depth;  // slots from this one down to the bottom
};

struct Checker {
    const uint8_t* code;
    int32_t length;
    VMCodeLimits limits = VM_CurrentCodeLimits();
    std::vector<int32_t> starts;     // instruction byte positions
    std::vector<int32_t> indexOf;    // word -> instruction index, -1 for operand words
    std::vector<int32_t> state;      // per instruction: stack head reached with, or -2 unvisited
    std::vector<Node> nodes;
    std::string error;
    int32_t errorPos = 0;
    std::string reason;
    int endTop = -2;  // class of the top slot where the code ends; -1 mixed, -2 never
    // The whole stack where the code ends, when every path ends with the same.
    int32_t endHead = kNil;
    bool endSeen = false;
    bool endMixed = false;
    void MergeEnd(int32_t head);

    bool Fail(int32_t pos, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    uint32_t Word(int32_t pos) const {
        uint32_t w;
        std::memcpy(&w, code + pos, 4);
        return w;
    }

    int32_t Push(int32_t head, uint8_t cls, bool hasConst = false, int32_t c = 0) {
        if (nodes.size() >= kMaxNodes) return -3;
        const int32_t depth = head == kNil ? 1 : nodes[head].depth + 1;
        if (depth > kMaxDepth) return -3;
        nodes.push_back(Node{cls, hasConst, c, head, depth});
        return static_cast<int32_t>(nodes.size() - 1);
    }
};

bool SameShape(const std::vector<Node>& nodes, int32_t a, int32_t b);

void Checker::MergeEnd(int32_t head) {
    const int cls = head == kNil ? static_cast<int>(SC_NONE) : static_cast<int>(nodes[head].cls);
    if (endTop == -2) endTop = cls;
    else if (endTop != cls) endTop = -1;
    if (!endSeen) {
        endSeen = true;
        endHead = head;
    } else if (!endMixed && !SameShape(nodes, endHead, head)) {
        endMixed = true;
    }
}

bool Checker::Fail(int32_t pos, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    char out[320];
    std::snprintf(out, sizeof out, "offset 0x%08x: %s", static_cast<uint32_t>(pos), buf);
    error = out;
    errorPos = pos;
    reason = buf;
    return false;
}

bool SameShape(const std::vector<Node>& nodes, int32_t a, int32_t b) {
    while (a != b) {
        if (a == kNil || b == kNil) return false;
        if (nodes[a].cls != nodes[b].cls) return false;
        a = nodes[a].next;
        b = nodes[b].next;
    }
    return true;
}

bool VariableIdInRange(const Checker& c, int64_t id) {
    if (id >= 0 && id < 10000) return id < c.limits.builtinVariables;
    if (id >= VARIABLE_ID_USER_BASE) return id - VARIABLE_ID_USER_BASE < c.limits.userVariables;
    return false;
}

// One instruction's effect on the abstract stack. `head` is the stack before,
// the result the stack after (or -3 on failure); branch targets are reported
// through `branchTo` (-1 none) and `falls` says whether execution continues
// with the next instruction.
struct Effect {
    int32_t head;
    int32_t branchTo;      // byte position
    int32_t branchHead;    // stack at the branch target
    bool falls;
    // A try hook's catch and finally blocks (-1: none): entered by a resumed
    // exception with the stack as after the hook call (the exception value
    // in the place of its result).
    int32_t handlerTo[2] = {-1, -1};
};

// Builtin index of the try hook (-1 until the table has it).
int32_t TryHookIndex() {
    static int32_t index = -1;
    static int32_t tableCount = -1;
    if (tableCount != g_BuiltinFunctionCount) {
        index = -1;
        if (!Function_Find("@@try_hook@@", &index)) index = -1;
        tableCount = g_BuiltinFunctionCount;
    }
    return index;
}

class StackWalker {
public:
    StackWalker(Checker& c, int32_t pos, int32_t head) : m_c(c), m_pos(pos), m_head(head) {}

    bool Pop(uint8_t cls, const char* what) {
        if (m_head == kNil) return m_c.Fail(m_pos, "%s: the value stack is empty", what);
        if (m_c.nodes[m_head].cls != cls) {
            return m_c.Fail(m_pos, "%s: slot of the wrong kind on the stack", what);
        }
        m_last = m_c.nodes[m_head];
        m_head = m_c.nodes[m_head].next;
        return true;
    }
    bool PopType(unsigned type, const char* what) {
        const uint8_t cls = ClassOfType(type);
        if (cls == SC_NONE) return m_c.Fail(m_pos, "%s: data type %u cannot be on the stack", what, type);
        return Pop(cls, what);
    }
    bool Push(uint8_t cls, bool hasConst = false, int32_t c = 0) {
        const int32_t h = m_c.Push(m_head, cls, hasConst, c);
        if (h < 0) return m_c.Fail(m_pos, "the value stack grows too deep");
        m_head = h;
        return true;
    }
    // Walks down whole slots covering exactly `bytes`; returns the node below
    // them (kNil allowed) or -3 when the bytes end inside a slot.
    int32_t Below(int32_t from, int64_t bytes, std::vector<int32_t>* taken) {
        int32_t h = from;
        while (bytes > 0) {
            if (h == kNil) return -3;
            const int sz = SlotBytes(m_c.nodes[h].cls);
            if (sz == 0) return -3;
            if (taken) taken->push_back(h);
            bytes -= sz;
            h = m_c.nodes[h].next;
        }
        return bytes == 0 ? h : -3;
    }

    int32_t Head() const { return m_head; }
    void SetHead(int32_t h) { m_head = h; }
    const Node& Last() const { return m_last; }
    Checker& C() { return m_c; }
    int32_t Pos() const { return m_pos; }

private:
    Checker& m_c;
    int32_t m_pos;
    int32_t m_head;
    Node m_last{};
};

// Pops what a variable access takes below its value: index, scope and
// containers. `scopeOut` receives the scope (or -32768 when it came from the
// stack as a known constant it is that constant).
bool PopVariableAccess(StackWalker& w, uint32_t ref, bool hasRef, int16_t operand, const char* what) {
    const bool noIndex = !hasRef || (ref & VMVAR_NO_INDEX) != 0;
    const bool chained = hasRef && (ref & VMVAR_NO_INDEX) && (ref & VMVAR_MODIFY);
    if (!noIndex || chained) {
        if (!w.Pop(SC_4, what)) return false;
    }
    int32_t scope = operand;
    if (!hasRef || !(ref & VMVAR_SCOPE_IN_WORD)) {
        if (!w.Pop(SC_4, what)) return false;
        if (!w.Last().hasConst) {
            return w.C().Fail(w.Pos(), "%s: the scope on the stack is not a constant", what);
        }
        scope = w.Last().constVal;
    }
    if (hasRef && (ref & VMVAR_INSTANCE_SCOPE)) scope += INSTANCE_ID_BASE;
    if (scope == VMSCOPE_STACK_VALUE) {
        if (!w.Pop(SC_VAL, what)) return false;
    } else if (scope == VMSCOPE_KEYED) {
        if (!w.Pop(SC_VAL, what) || !w.Pop(SC_VAL, what)) return false;
    }
    return true;
}

int32_t ScopeOfAccess(const Checker& c, uint32_t ref, bool hasRef, int16_t operand, int32_t headBefore) {
    // Only used to decide the delete result: re-derive the scope like
    // PopVariableAccess does.
    (void)c;
    (void)headBefore;
    if (hasRef && (ref & VMVAR_SCOPE_IN_WORD)) return operand + ((ref & VMVAR_INSTANCE_SCOPE) ? INSTANCE_ID_BASE : 0);
    return -32768;
}

bool CheckVariableId(Checker& c, int32_t pos, uint32_t ref, int32_t scope) {
    if (scope == VMSCOPE_KEYED || scope == VMSCOPE_CAPTURED_ARG) return true;
    const int64_t id = ref & VMVAR_ID_MASK;
    if (!VariableIdInRange(c, id))
        return c.Fail(pos, "variable id %lld is not in the variable tables", static_cast<long long>(id));
    return true;
}

// One instruction being walked: its words, the stack walker over the stack
// it starts with, and the effect it reports.
struct StepState {
    Checker& c;
    int32_t pos;
    uint32_t word;
    VMInstruction in;
    unsigned t1, t2;
    bool hasOperand;
    uint32_t opw;
    StackWalker w;
    Effect& e;

    StepState(Checker& checker, int32_t at, int32_t head, Effect& effect)
        : c(checker),
          pos(at),
          word(checker.Word(at)),
          in(word),
          t1(in.type1()),
          t2(in.type2()),
          hasOperand(in.hasOperandWords() && VM_OperandSize(in.type1()) > 0),
          opw(0),
          w(checker, at, head),
          e(effect) {
        if (hasOperand) std::memcpy(&opw, c.code + pos + 4, 4);
    }
    bool Fail(const char* what) { return c.Fail(pos, "%s", what); }
};

// Pushes the slots `lift` (top first) back under the slots `over` (top
// first), both taken off the stack already: `over` ends up on top.
bool PushSwapped(StackWalker& w, const std::vector<int32_t>& lift, const std::vector<int32_t>& over) {
    for (const std::vector<int32_t>* group : {&lift, &over}) {
        for (auto it = group->rbegin(); it != group->rend(); ++it) {
            const Node nd = w.C().nodes[static_cast<size_t>(*it)];
            if (!w.Push(nd.cls, nd.hasConst, nd.constVal)) return false;
        }
    }
    return true;
}

// push.v of a variable (with what its access takes from the stack).
bool StepPushVariable(StepState& s) {
    if (s.t1 != VMT_VARIABLE) return s.c.Fail(s.pos, "pushv with data type %u", s.t1);
    if (!PopVariableAccess(s.w, s.opw, s.hasOperand, s.in.operand(), "push.v")) return false;
    if (s.hasOperand &&
        !CheckVariableId(s.c, s.pos, s.opw, ScopeOfAccess(s.c, s.opw, true, s.in.operand(), s.w.Head())))
        return false;
    return s.w.Push(SC_VAL);
}

// push of a constant of its data type.
bool StepPush(StepState& s) {
    if (s.in.opcode() == VMOP_PUSHV || s.t1 == VMT_VARIABLE) return StepPushVariable(s);
    Checker& c = s.c;
    switch (s.t1) {
    case VMT_DOUBLE:
    case VMT_INT64:
        if (!s.hasOperand) return s.Fail("push without its operand words");
        return s.w.Push(SC_8);
    case VMT_FLOAT:
    case VMT_BOOL:
        if (!s.hasOperand) return s.Fail("push without its operand word");
        return s.w.Push(SC_4);
    case VMT_INT32:
        if (!s.hasOperand) return s.Fail("push without its operand word");
        return s.w.Push(SC_4, true, static_cast<int32_t>(s.opw));
    case VMT_IMMEDIATE: return s.w.Push(SC_4, true, s.in.operand());
    case VMT_STRING:
        if (!s.hasOperand) return s.Fail("push.s without its string index");
        if (s.opw >= static_cast<uint32_t>(c.limits.strings)) {
            return c.Fail(s.pos, "string index %u is not in the string table (%d entries)", s.opw, c.limits.strings);
        }
        return s.w.Push(SC_STR);
    case VMT_DEBUGSTRING:
        if (!s.hasOperand) return s.Fail("push.ds without its string index");
        if (s.opw >= static_cast<uint32_t>(c.limits.debugStrings)) {
            return c.Fail(s.pos, "debug string index %u is not in the table (%d entries)", s.opw,
                          c.limits.debugStrings);
        }
        return s.w.Push(SC_STR);
    default: return c.Fail(s.pos, "push with data type %u", s.t1);
    }
}

// pushloc, pushglb and pushbltn: a variable by its id alone.
bool StepPushDirect(StepState& s) {
    if (!s.hasOperand || s.t1 != VMT_VARIABLE) return s.Fail("variable push without a variable reference");
    const int64_t id = s.opw & VMVAR_ID_MASK;
    if (s.in.handlerIndex() == VMH_PUSHBLTN) {
        if (id >= s.c.limits.builtinVariables)
            return s.c.Fail(s.pos, "builtin variable id %lld is out of range", static_cast<long long>(id));
    } else if (!VariableIdInRange(s.c, id)) {
        return s.c.Fail(s.pos, "variable id %lld is not in the variable tables", static_cast<long long>(id));
    }
    return s.w.Push(SC_VAL);
}

// The rotate form of pop: the top slot of type2 goes under the k bytes below
// it, then the stack pointer moves.
bool StepRotate(StepState& s) {
    StackWalker& w = s.w;
    const int n = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(s.t2)));
    const int k = 4 * static_cast<int8_t>(s.word & 0xFF);
    const int move = 4 * static_cast<int8_t>((s.word >> 8) & 0xFF);
    if (k < 0) return s.Fail("rotate with a negative distance");
    std::vector<int32_t> top, mid;
    const int32_t afterTop = w.Below(w.Head(), n, &top);
    if (afterTop == -3) return s.Fail("rotate splits a stack slot");
    const int32_t afterMid = w.Below(afterTop, k, &mid);
    if (afterMid == -3) return s.Fail("rotate splits a stack slot");
    // Rebuild: mid slots on top, then the lifted ones, then the rest.
    w.SetHead(afterMid);
    if (!PushSwapped(w, top, mid)) return false;
    if (move > 0) {
        std::vector<int32_t> dropped;
        const int32_t h2 = w.Below(w.Head(), move, &dropped);
        if (h2 == -3) return s.Fail("rotate leaves the stack inside a slot");
        // The move only shifts the stack pointer: a string, value or
        // with-block record it passed would be lost, never released.
        for (const int32_t d : dropped)
            if (s.c.nodes[d].cls == SC_STR || s.c.nodes[d].cls == SC_VAL || s.c.nodes[d].cls == SC_ENV)
                return s.Fail("rotate drops a counted slot from the stack");
        w.SetHead(h2);
        return true;
    }
    for (int m = 0; m < -move; m += 4) {
        if (!w.Push(SC_4)) return false;
    }
    return true;
}

// pop.v / pop.i into a variable (or delete one), and the rotate form.
bool StepPop(StepState& s) {
    if (s.t1 == VMT_IMMEDIATE) return StepRotate(s);
    Checker& c = s.c;
    const unsigned t1 = s.t1, t2 = s.t2;
    if (t1 != VMT_VARIABLE && t1 != VMT_INT32) return c.Fail(s.pos, "pop with data type %u", t1);
    if (!s.hasOperand) return s.Fail("pop without a variable reference");
    const int32_t scope = ScopeOfAccess(c, s.opw, true, s.in.operand(), s.w.Head());
    if (t1 == VMT_INT32) {
        if (t2 == VMT_FLOAT || ClassOfType(t2) == SC_NONE || t2 == VMT_DEBUGSTRING || t2 == VMT_IMMEDIATE) {
            return c.Fail(s.pos, "pop.i with value type %u", t2);
        }
        if (!s.w.PopType(t2, "pop.i")) return false;
        if (!PopVariableAccess(s.w, s.opw, true, s.in.operand(), "pop.i")) return false;
    } else {
        if (!PopVariableAccess(s.w, s.opw, true, s.in.operand(), "pop.v")) return false;
        if (t2 == VMT_DELETE) {
            if (scope == VMSCOPE_LOCAL || scope == VMSCOPE_KEYED || scope == VMSCOPE_CAPTURED_ARG) {
                if (!s.w.Push(SC_VAL)) return false;
            } else if (scope == -32768) {
                return s.Fail("delete through a scope taken from the stack");
            }
        } else if (t2 != VMT_UNSET) {
            if (t2 == VMT_FLOAT || t2 == VMT_DEBUGSTRING || t2 == VMT_IMMEDIATE || ClassOfType(t2) == SC_NONE) {
                return c.Fail(s.pos, "pop.v with value type %u", t2);
            }
            if (!s.w.PopType(t2, "pop.v")) return false;
        }
    }
    return CheckVariableId(c, s.pos, s.opw, scope);
}

// The extended operations, by their selector.
bool StepExtended(StepState& s) {
    StackWalker& w = s.w;
    const int16_t sel = s.in.operand();
    switch (sel) {
    case VMX_CHKINDEX: return w.Pop(SC_4, "chkindex") && w.Push(SC_4);
    case VMX_PUSHAF: return w.Pop(SC_4, "pushaf") && w.Pop(SC_VAL, "pushaf") && w.Push(SC_VAL);
    case VMX_POPAF: return w.Pop(SC_4, "popaf") && w.Pop(SC_VAL, "popaf") && w.Pop(SC_VAL, "popaf");
    case VMX_PUSHAC: return w.Pop(SC_4, "pushac") && w.Pop(SC_VAL, "pushac") && w.Push(SC_VAL);
    case VMX_SETOWNER: return w.Pop(SC_4, "setowner");
    case VMX_ISSTATICOK: return w.Push(SC_4);
    case VMX_SETSTATIC:
    case VMX_SAVEAREF:
    case VMX_RESTOREAREF:
    case VMX_BREAK: return true;
    case VMX_ISNULLISH: return w.Pop(SC_VAL, "isnullish") && w.Push(SC_VAL) && w.Push(SC_4);
    case VMX_PUSHREF:
        if (!s.hasOperand) return s.Fail("pushref without its operand word");
        return w.Push(SC_VAL);
    default: return s.c.Fail(s.pos, "unknown extended operation %d", sel);
    }
}

// popz (drops the top slot) and, sharing its handler index, the extended
// operations.
bool StepPopz(StepState& s) {
    if (s.in.opcode() == VMOP_EXTENDED) return StepExtended(s);
    if (s.t1 <= VMT_VARIABLE || s.t1 == VMT_STRING) return s.w.PopType(s.t1, "popz");
    if (s.t1 != VMT_DEBUGSTRING && s.t1 > VMT_IMMEDIATE) return s.c.Fail(s.pos, "popz with data type %u", s.t1);
    return true;
}

// The swap form of dup: the top a units go under the b units below them
// (the other way round for the immediate type).
bool StepDupSwap(StepState& s, uint16_t bits) {
    StackWalker& w = s.w;
    const uint8_t typeByte = s.in.typeByte();
    const int a = bits & 0x7FF, b = (bits >> 11) & 0xF;
    if (typeByte == VMT_VARIABLE || typeByte == VMT_INT32 || typeByte == VMT_IMMEDIATE) {
        const int unit = typeByte == VMT_INT32 ? 4 : 16;
        std::vector<int32_t> top, mid;
        int64_t topBytes = int64_t{a} * unit, midBytes = int64_t{b} * unit;
        if (typeByte == VMT_IMMEDIATE) std::swap(topBytes, midBytes);
        const int32_t afterTop = w.Below(w.Head(), topBytes, &top);
        if (afterTop == -3) return s.Fail("dup swap splits a stack slot");
        const int32_t afterMid = w.Below(afterTop, midBytes, &mid);
        if (afterMid == -3) return s.Fail("dup swap splits a stack slot");
        w.SetHead(afterMid);
        return PushSwapped(w, top, mid);
    }
    if (typeByte <= VMT_STRING) return s.c.Fail(s.pos, "dup swap mode with data type %u", typeByte);
    return true;
}

// dup: the top n slots of type1 once more (or the swap form).
bool StepDup(StepState& s) {
    const uint16_t bits = s.in.operandBits();
    if (s.t2 != 0 && (bits & 0x8000) == 0) return true;  // type byte above 6: nothing happens
    if (bits & 0x8000) return StepDupSwap(s, bits);
    if (s.t1 > VMT_STRING) return true;
    const int n = (bits & 0x7FFF) + 1;
    const uint8_t cls = ClassOfType(s.t1);
    std::vector<int32_t> slots;
    int32_t h = s.w.Head();
    for (int i = 0; i < n; ++i) {
        if (h == kNil || s.c.nodes[static_cast<size_t>(h)].cls != cls)
            return s.Fail("dup of slots that are not on the stack");
        slots.push_back(h);
        h = s.c.nodes[static_cast<size_t>(h)].next;
    }
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
        const Node nd = s.c.nodes[static_cast<size_t>(*it)];
        if (!s.w.Push(nd.cls, nd.hasConst, nd.constVal)) return false;
    }
    return true;
}

bool StepConv(StepState& s) {
    const unsigned t1 = s.t1, t2 = s.t2;
    const uint8_t from = ClassOfType(t1), to = ClassOfType(t2);
    if (from == SC_NONE || to == SC_NONE || t1 == VMT_IMMEDIATE || t2 == VMT_IMMEDIATE || t1 == VMT_DEBUGSTRING ||
        t2 == VMT_DEBUGSTRING) {
        return s.c.Fail(s.pos, "conv between data types %u and %u", t1, t2);
    }
    if (!s.w.Pop(from, "conv")) return false;
    // An int32 constant stays known as a value (the try hook's positions).
    const bool keep = from == SC_4 && to == SC_VAL && t1 == VMT_INT32 && s.w.Last().hasConst;
    return s.w.Push(to, keep, keep ? s.w.Last().constVal : 0);
}

bool StepArithmetic(StepState& s) {
    const unsigned t1 = s.t1, t2 = s.t2;
    const bool anyV = t1 == VMT_VARIABLE || t2 == VMT_VARIABLE;
    auto typed = [](unsigned t) {
        return t == VMT_DOUBLE || t == VMT_INT32 || t == VMT_INT64 || t == VMT_BOOL || t == VMT_VARIABLE;
    };
    if (!typed(t1) || !typed(t2)) return s.c.Fail(s.pos, "arithmetic on data types %u and %u", t1, t2);
    if (!s.w.PopType(t1, "operator") || !s.w.PopType(t2, "operator")) return false;
    uint8_t res = SC_8;
    if (anyV) res = SC_VAL;
    else if ((t1 == VMT_INT32 || t1 == VMT_BOOL) && (t2 == VMT_INT32 || t2 == VMT_BOOL)) res = SC_4;
    return s.w.Push(res);
}

bool StepUnary(StepState& s) {
    const bool neg = s.in.handlerIndex() == VMH_NEG;
    if (s.t1 == VMT_STRING && neg) return s.w.Pop(SC_STR, "neg") && s.w.Push(SC_VAL);
    if (s.t1 > VMT_VARIABLE) return s.c.Fail(s.pos, "%s with data type %u", neg ? "neg" : "not", s.t1);
    const uint8_t cls = ClassOfType(s.t1);
    return s.w.Pop(cls, "unary operator") && s.w.Push(cls);
}

bool StepCompare(StepState& s) {
    const uint8_t kind = s.in.compareKind();
    if (kind < VMCMP_LT || kind > VMCMP_GT) return s.c.Fail(s.pos, "comparison kind %u", kind);
    if (s.t1 > VMT_STRING || s.t2 > VMT_STRING)
        return s.c.Fail(s.pos, "comparison of data types %u and %u", s.t1, s.t2);
    return s.w.PopType(s.t1, "set") && s.w.PopType(s.t2, "set") && s.w.Push(SC_4);
}

bool StepBranch(StepState& s) {
    const bool always = s.in.handlerIndex() == VMH_B;
    if (!always && !s.w.Pop(SC_4, "conditional branch")) return false;
    s.e.branchTo = s.pos + s.in.branchBytes();
    s.e.branchHead = s.w.Head();
    s.e.falls = !always;
    return true;
}

// The function index of a call: a builtin, a script or an extension
// function that exists, or the function named by argument 0.
bool CheckCallTarget(StepState& s, int argc) {
    Checker& c = s.c;
    if (s.t1 != VMT_INT32 || !s.hasOperand) return s.Fail("call without a function index");
    const int32_t fn = static_cast<int32_t>(s.opw);
    if (fn < 0) return c.Fail(s.pos, "function index %d", fn);
    if (fn < FUNCTION_INDEX_SCRIPT_BASE) {
        if (fn >= c.limits.builtinFunctions) return c.Fail(s.pos, "builtin function index %d is out of range", fn);
    } else if (fn == FUNCTION_INDEX_FROM_ARGUMENT) {
        if (argc < 1) return s.Fail("call through argument 0 without arguments");
    } else if (fn < FUNCTION_INDEX_EXTENSION_BASE) {
        if (fn - FUNCTION_INDEX_SCRIPT_BASE >= c.limits.scripts)
            return c.Fail(s.pos, "script index %d is out of range", fn - FUNCTION_INDEX_SCRIPT_BASE);
    } else if (!c.limits.extensionExists || !c.limits.extensionExists(fn - FUNCTION_INDEX_EXTENSION_BASE)) {
        return c.Fail(s.pos, "extension function %d does not exist", fn - FUNCTION_INDEX_EXTENSION_BASE);
    }
    return true;
}

// call and callv: the arguments go, the result comes. The try hook's first
// two arguments are the positions of its catch and finally blocks.
bool StepCall(StepState& s) {
    Checker& c = s.c;
    const int argc = s.in.operand();
    if (argc < 0) return c.Fail(s.pos, "call with %d arguments", argc);
    const bool callv = s.in.opcode() == VMOP_CALLV;
    if (callv) {
        if (s.t1 != VMT_VARIABLE) return c.Fail(s.pos, "callv with data type %u", s.t1);
        if (!s.w.Pop(SC_VAL, "callv") || !s.w.Pop(SC_VAL, "callv")) return false;
    } else if (!CheckCallTarget(s, argc)) {
        return false;
    }
    int32_t handlers[2] = {-1, -1};
    const bool tryHook = !callv && static_cast<int32_t>(s.opw) == c.limits.tryHook && c.limits.tryHook >= 0;
    for (int i = 0; i < argc; ++i) {
        if (!s.w.Pop(SC_VAL, "call argument")) return false;
        if (tryHook && i < 2) {
            if (!s.w.Last().hasConst) return s.Fail("try hook with a handler position that is not a constant");
            handlers[i] = s.w.Last().constVal;
        }
    }
    if (!s.w.Push(SC_VAL)) return false;
    for (int i = 0; i < 2; ++i) {
        const int32_t h = handlers[i];
        if (h == -1) continue;
        if (h < 0 || h >= c.length || (h & 3) || c.indexOf[static_cast<size_t>(h / 4)] < 0)
            return c.Fail(s.pos, "try handler at %d, which is not the start of an instruction", h);
        s.e.handlerTo[i] = h;
    }
    return true;
}

// pushenv: enters a with-block over its target (skipped past its popenv
// when there is nothing to run it on).
bool StepPushEnv(StepState& s) {
    StackWalker& w = s.w;
    if (s.word & VM_PUSHENV_STRUCT_BIT) {
        if (!w.Pop(SC_VAL, "pushenv")) return false;
    } else {
        if (!w.Pop(SC_4, "pushenv")) return false;
        if (!w.Last().hasConst) return s.Fail("pushenv with a target that is not a constant");
        if (w.Last().constVal == VMSCOPE_STACK_VALUE && !w.Pop(SC_VAL, "pushenv")) return false;
    }
    s.e.branchTo = s.pos + (static_cast<int32_t>(((s.word & 0x7FFFFFu) ^ 0x400000u)) - 0x400000) * 4;
    // Skipping the block leaves the record pushed for the matching popenv
    // to consume only when the block runs; the target lies past popenv.
    s.e.branchHead = w.Head();
    return w.Push(SC_ENV);
}

// popenv: loops back into the block for its next target, or (the exit form)
// leaves it.
bool StepPopEnv(StepState& s) {
    StackWalker& w = s.w;
    const std::vector<Node>& nodes = s.c.nodes;
    if (s.in.typeByte() == VM_POPENV_EXIT_TYPEBYTE) {
        // Leaving the block: the record is found by scanning, anything
        // above it is dropped with it.
        int32_t h = w.Head();
        while (h != kNil && nodes[static_cast<size_t>(h)].cls != SC_ENV) h = nodes[static_cast<size_t>(h)].next;
        if (h == kNil) return s.Fail("popenv outside a with-block");
        w.SetHead(nodes[static_cast<size_t>(h)].next);
        return true;
    }
    if (w.Head() == kNil || nodes[static_cast<size_t>(w.Head())].cls != SC_ENV)
        return s.Fail("popenv without its with-block record");
    s.e.branchTo = s.pos + s.in.branchBytes();
    s.e.branchHead = w.Head();
    w.SetHead(nodes[static_cast<size_t>(w.Head())].next);
    return true;
}

bool StepReturn(StepState& s) {
    if (s.t1 != VMT_IMMEDIATE && s.t1 <= VMT_STRING && !s.w.PopType(s.t1, "ret")) return false;
    s.e.falls = false;
    return true;
}

// The step of each handler index.
bool StepInstruction(StepState& s) {
    switch (s.in.handlerIndex()) {
    case VMH_PUSH: return StepPush(s);
    case VMH_PUSHLOC:
    case VMH_PUSHGLB:
    case VMH_PUSHBLTN: return StepPushDirect(s);
    case VMH_PUSHI: return s.w.Push(SC_4, true, s.in.operand());
    case VMH_POP: return StepPop(s);
    case VMH_POPZ:
    case VMH_EXTENDED: return StepPopz(s);
    case VMH_DUP: return StepDup(s);
    case VMH_CONV: return StepConv(s);
    case VMH_MUL: case VMH_DIV: case VMH_REM: case VMH_MOD: case VMH_ADD: case VMH_SUB:
    case VMH_AND:
    case VMH_OR:
    case VMH_XOR:
    case VMH_SHL:
    case VMH_SHR: return StepArithmetic(s);
    case VMH_NEG:
    case VMH_NOT: return StepUnary(s);
    case VMH_SET: return StepCompare(s);
    case VMH_B:
    case VMH_BT:
    case VMH_BF: return StepBranch(s);
    case VMH_CALL: return StepCall(s);
    case VMH_PUSHENV: return StepPushEnv(s);
    case VMH_POPENV: return StepPopEnv(s);
    case VMH_RET: return StepReturn(s);
    case VMH_EXIT: s.e.falls = false; return true;
    default: return s.c.Fail(s.pos, "unknown opcode 0x%02X", s.in.opcode());
    }
}

// Stack effect of one instruction. Returns false (with the error set) when the
// instruction cannot run on this stack.
bool Step(Checker& c, int32_t pos, int32_t head, Effect& e) {
    e.branchTo = -1;
    e.branchHead = -3;
    e.falls = true;
    StepState s(c, pos, head, e);
    if (!StepInstruction(s)) return false;
    e.head = s.w.Head();
    return true;
}

bool CheckStructure(Checker& c) {
    if (c.length < 0 || (c.length & 3) != 0) return c.Fail(0, "code length %d is not a whole number of words", c.length);
    c.indexOf.assign(static_cast<size_t>(c.length / 4) + 1, -1);
    int64_t pos = 0;
    while (pos < c.length) {
        const uint32_t word = c.Word(static_cast<int32_t>(pos));
        const VMInstruction in(word);
        if (in.opcode() != VMOP_EXTENDED && !VM_IsKnownOpcode(in.opcode())) return c.Fail(static_cast<int32_t>(pos), "unknown opcode 0x%02X", in.opcode());
        const bool isBranch = in.handlerIndex() >= VMH_B && in.handlerIndex() <= VMH_BF;
        const bool isEnv = in.handlerIndex() == VMH_PUSHENV || in.handlerIndex() == VMH_POPENV;
        if (!isBranch && !isEnv && in.opcode() != VMOP_EXTENDED && in.opcode() != VMOP_DUP) {
            const unsigned t1 = in.type1(), t2 = in.type2();
            auto known = [](unsigned t) { return t <= VMT_UNSET || t == VMT_IMMEDIATE; };
            if (!known(t1) || !known(t2)) return c.Fail(static_cast<int32_t>(pos), "unknown data type in word 0x%08X", word);
        }
        const int64_t size = VM_InstructionSize(word);
        if (in.hasOperandWords() && VM_OperandSize(in.type1()) == 0 && !isBranch && !isEnv &&
            in.type1() != VMT_IMMEDIATE && in.opcode() != VMOP_EXTENDED) {
            return c.Fail(static_cast<int32_t>(pos), "operand words announced for data type %u", in.type1());
        }
        if (pos + size > c.length) return c.Fail(static_cast<int32_t>(pos), "instruction runs past the end of the code");
        c.indexOf[static_cast<size_t>(pos / 4)] = static_cast<int32_t>(c.starts.size());
        c.starts.push_back(static_cast<int32_t>(pos));
        pos += size;
    }
    c.indexOf[static_cast<size_t>(c.length / 4)] = static_cast<int32_t>(c.starts.size());
    // Branch targets.
    for (int32_t p : c.starts) {
        const VMInstruction in(c.Word(p));
        const uint8_t h = in.handlerIndex();
        if ((h >= VMH_B && h <= VMH_BF) || h == VMH_PUSHENV || (h == VMH_POPENV && in.typeByte() != VM_POPENV_EXIT_TYPEBYTE)) {
            const int64_t target = int64_t{p} + in.branchBytes();
            if (target < 0 || target > c.length || c.indexOf[static_cast<size_t>(target / 4)] < 0) {
                return c.Fail(p, "branch to %lld, which is not the start of an instruction", static_cast<long long>(target));
            }
        }
    }
    // With-blocks pair up: pushenv skips to just past its popenv, and that
    // popenv loops back to the block's first instruction, just past the
    // pushenv. (Neither branch is counted for the message pump: any other
    // target could loop for ever.)
    auto pairedBranch = [&](int32_t p, uint8_t handler) {
        // The partner is the instruction just before this one's target.
        const int64_t at = int64_t{p} + VMInstruction(c.Word(p)).branchBytes() - 4;
        if (at < 0 || at >= c.length || c.indexOf[static_cast<size_t>(at / 4)] < 0) return false;
        const VMInstruction other(c.Word(static_cast<int32_t>(at)));
        if (other.handlerIndex() != handler) return false;
        if (handler == VMH_POPENV && other.typeByte() == VM_POPENV_EXIT_TYPEBYTE) return false;
        return at + other.branchBytes() == int64_t{p} + 4;
    };
    for (int32_t p : c.starts) {
        const VMInstruction in(c.Word(p));
        if (in.handlerIndex() == VMH_PUSHENV) {
            if (in.branchBytes() <= 4 || !pairedBranch(p, VMH_POPENV))
                return c.Fail(p, "pushenv whose skip branch does not end just past its popenv");
        } else if (in.handlerIndex() == VMH_POPENV && in.typeByte() != VM_POPENV_EXIT_TYPEBYTE) {
            if (in.branchBytes() > 0 || !pairedBranch(p, VMH_PUSHENV))
                return c.Fail(p, "popenv whose loop branch does not go back to its block's first instruction");
        }
    }
    return true;
}

bool CheckStack(Checker& c, int32_t entry) {
    if (entry == c.length) return true;
    if (entry < 0 || entry > c.length || (entry & 3) || c.indexOf[static_cast<size_t>(entry / 4)] < 0) {
        return c.Fail(entry, "entry offset is not the start of an instruction");
    }
    c.state.assign(c.starts.size() + 1, -2);
    std::vector<int32_t> work;
    auto reach = [&](int32_t targetPos, int32_t head, int32_t from) -> bool {
        const int32_t idx = c.indexOf[static_cast<size_t>(targetPos / 4)];
        if (idx == static_cast<int32_t>(c.starts.size())) {  // end of the code
            c.MergeEnd(head);
            return true;
        }
        int32_t& st = c.state[static_cast<size_t>(idx)];
        if (st == -2) {
            st = head;
            work.push_back(idx);
            return true;
        }
        if (!SameShape(c.nodes, st, head)) return c.Fail(from, "the value stack differs where paths join at %d", targetPos);
        return true;
    };
    if (!reach(entry, kNil, entry)) return false;
    while (!work.empty()) {
        int32_t idx = work.back();
        work.pop_back();
        // Walk straight-line code until the path ends or joins a visited one.
        for (;;) {
            const int32_t pos = c.starts[static_cast<size_t>(idx)];
            Effect e{};
            if (!Step(c, pos, c.state[static_cast<size_t>(idx)], e)) return false;
            if (e.branchTo >= 0 && !reach(e.branchTo, e.branchHead, pos)) return false;
            for (int32_t h : e.handlerTo)
                if (h >= 0 && !reach(h, e.head, pos)) return false;
            if (VMInstruction(c.Word(pos)).handlerIndex() == VMH_EXIT) c.MergeEnd(e.head);
            if (!e.falls) break;
            const int32_t next = idx + 1;
            if (next >= static_cast<int32_t>(c.starts.size())) {  // runs off the end
                c.MergeEnd(e.head);
                break;
            }
            int32_t& st = c.state[static_cast<size_t>(next)];
            if (st == -2) {
                st = e.head;
                idx = next;
                continue;
            }
            if (!SameShape(c.nodes, st, e.head)) return c.Fail(pos, "the value stack differs where paths join at %d", c.starts[static_cast<size_t>(next)]);
            break;
        }
    }
    return true;
}

// ---- linking ------------------------------------------------------------------------

// The scope of a variable instruction naming one element of an array in a
// local, self, the global struct or a member of a struct on the stack (the
// index on the stack, the scope in the instruction word); 0 for any other
// form.
int32_t ElementScope(const VMInstruction& in, uint32_t opw, bool hasOperand) {
    constexpr uint32_t kForm = VMVAR_NO_INDEX | VMVAR_MODIFY | VMVAR_SCOPE_IN_WORD | VMVAR_INSTANCE_SCOPE;
    if (!hasOperand || (in.word & 0x40000000u) == 0 || (opw & kForm) != VMVAR_SCOPE_IN_WORD) return 0;
    const int32_t scope = static_cast<int16_t>(in.word & 0xFFFF);
    if (scope == VMSCOPE_STACK_VALUE) return scope;
    return scope == VMSCOPE_LOCAL || scope == VMSCOPE_SELF || scope == VMSCOPE_GLOBAL ? scope : 0;
}

// The scope of a variable instruction naming a variable of self or the
// global struct as a whole value, the scope in the instruction word (the
// common `self.x` and `global.x` accesses), or of a member of a struct on the
// stack (`value.x`); 0 for any other form. The name may be a builtin
// variable's: a struct holds it as a member like any other, an instance
// through its builtin entry (the run tells them apart).
int32_t WholeVariableScope(const VMInstruction& in, uint32_t opw, bool hasOperand) {
    constexpr uint32_t kForm = VMVAR_NO_INDEX | VMVAR_MODIFY | VMVAR_SCOPE_IN_WORD | VMVAR_INSTANCE_SCOPE;
    if (!hasOperand || (in.word & 0x40000000u) == 0 || (opw & kForm) != (VMVAR_NO_INDEX | VMVAR_SCOPE_IN_WORD))
        return 0;
    const int32_t scope = static_cast<int16_t>(in.word & 0xFFFF);
    return scope == VMSCOPE_SELF || scope == VMSCOPE_GLOBAL || scope == VMSCOPE_STACK_VALUE ? scope : 0;
}

uint16_t ChooseOp(const VMInstruction& in, uint32_t opw, bool hasOperand) {
    const unsigned t1 = in.type1(), t2 = in.type2();
    switch (in.handlerIndex()) {
    case VMH_PUSH:
        if (in.opcode() == VMOP_PUSHV || t1 == VMT_VARIABLE) {
            if (hasOperand && (opw & VMVAR_SCOPE_IN_WORD) && (opw & VMVAR_NO_INDEX) && !(opw & VMVAR_MODIFY) &&
                !(opw & VMVAR_INSTANCE_SCOPE)) {
                if (in.operand() == VMSCOPE_LOCAL) return OPID_PUSH_LOCAL;
                if (in.operand() == VMSCOPE_ARGUMENT) {
                    const int32_t argId = VM_ArgumentVariableId();
                    const int32_t id = static_cast<int32_t>(opw & VMVAR_ID_MASK);
                    if (argId >= 0 && id > argId && id <= argId + 16) return OPID_PUSH_ARG;
                }
            }
            if (ElementScope(in, opw, hasOperand)) return OPID_PUSH_ELEM;
            return OPID_PUSH_V;
        }
        switch (t1) {
        case VMT_DOUBLE: case VMT_INT64: return OPID_PUSH_8;
        case VMT_FLOAT: return OPID_PUSH_F32;
        case VMT_STRING: return OPID_PUSH_S;
        case VMT_DEBUGSTRING: return OPID_PUSH_DS;
        default: return OPID_PUSH_I32;
        }
    case VMH_PUSHLOC: return OPID_PUSHL;
    case VMH_PUSHGLB: return OPID_PUSHG;
    case VMH_PUSHBLTN: return OPID_PUSHB;
    case VMH_PUSHI: return OPID_PUSH_I32;
    case VMH_POP:
        if (t1 == VMT_IMMEDIATE) return OPID_POP_E;
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE && in.operand() == VMSCOPE_LOCAL && hasOperand &&
            (opw & VMVAR_SCOPE_IN_WORD) && (opw & VMVAR_NO_INDEX) && !(opw & VMVAR_MODIFY) && !(opw & VMVAR_INSTANCE_SCOPE)) {
            return OPID_POP_LOCAL;
        }
        if (t1 == VMT_VARIABLE && ElementScope(in, opw, hasOperand)) return OPID_POP_ELEM;
        return OPID_POP_V;
    case VMH_POPZ:
    case VMH_EXTENDED:
        if (in.opcode() != VMOP_EXTENDED) return in.handlerIndex() == VMH_POPZ ? OPID_POPZ : OPID_EXTERNAL;
        if (in.operand() == VMX_PUSHAF) return OPID_PUSHAF;
        if (in.operand() == VMX_POPAF) return OPID_POPAF;
        if (in.operand() == VMX_PUSHAC) return OPID_PUSHAC;
        return OPID_EXTERNAL;
    case VMH_DUP: return OPID_DUP;
    case VMH_CONV:
        if (((in.word >> 8) & 0xF) == 0 && t1 == VMT_INT32 && t2 == VMT_VARIABLE) return OPID_CONV_IV;
        if (((in.word >> 8) & 0xF) == 0 && t1 == VMT_VARIABLE && t2 == VMT_INT32) return OPID_CONV_VI;
        if (((in.word >> 8) & 0xF) == 0 && t1 == VMT_DOUBLE && t2 == VMT_VARIABLE) return OPID_CONV_DV;
        return OPID_CONV;
    case VMH_ADD:
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE) return OPID_ADD_VV;
        if (t1 == VMT_INT32 && t2 == VMT_VARIABLE) return OPID_ADD_IV;
        if (t1 == VMT_INT32 && t2 == VMT_INT32) return OPID_ADD_II;
        if (t1 == VMT_DOUBLE && t2 == VMT_DOUBLE) return OPID_ADD_DD;
        return OPID_BINARY;
    case VMH_SUB:
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE) return OPID_SUB_VV;
        if (t1 == VMT_INT32 && t2 == VMT_VARIABLE) return OPID_SUB_IV;
        if (t1 == VMT_INT32 && t2 == VMT_INT32) return OPID_SUB_II;
        if (t1 == VMT_DOUBLE && t2 == VMT_DOUBLE) return OPID_SUB_DD;
        return OPID_BINARY;
    case VMH_MUL:
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE) return OPID_MUL_VV;
        if (t1 == VMT_INT32 && t2 == VMT_VARIABLE) return OPID_MUL_IV;
        if (t1 == VMT_DOUBLE && t2 == VMT_DOUBLE) return OPID_MUL_DD;
        return OPID_BINARY;
    case VMH_DIV:
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE) return OPID_DIV_VV;
        if (t1 == VMT_DOUBLE && t2 == VMT_DOUBLE) return OPID_DIV_DD;
        return OPID_BINARY;
    case VMH_REM: case VMH_MOD: case VMH_AND: case VMH_OR: case VMH_XOR: case VMH_SHL: case VMH_SHR:
        return OPID_BINARY;
    case VMH_NEG: return OPID_NEG;
    case VMH_NOT: return OPID_NOT;
    case VMH_SET:
        if (t1 == VMT_VARIABLE && t2 == VMT_VARIABLE) return OPID_SET_VV;
        if (t1 == VMT_INT32 && t2 == VMT_VARIABLE) return OPID_SET_IV;
        if (t1 == VMT_DOUBLE && t2 == VMT_VARIABLE) return OPID_SET_DV;
        if (t1 == VMT_INT32 && t2 == VMT_INT32) return OPID_SET_II;
        return OPID_SET;
    case VMH_B: return OPID_B;
    case VMH_BT: return OPID_BT;
    case VMH_BF: return OPID_BF;
    case VMH_CALL: {
        if (in.opcode() == VMOP_CALLV) return OPID_CALLV;
        const int32_t fn = static_cast<int32_t>(opw);
        if (fn >= 0 && fn < FUNCTION_INDEX_SCRIPT_BASE) return OPID_CALL_BUILTIN;
        if (fn >= FUNCTION_INDEX_SCRIPT_BASE && fn < FUNCTION_INDEX_EXTENSION_BASE && fn != FUNCTION_INDEX_FROM_ARGUMENT) return OPID_CALL_SCRIPT;
        return OPID_CALL;
    }
    case VMH_RET: return OPID_RET;
    case VMH_EXIT: return OPID_EXIT;
    case VMH_PUSHENV: return OPID_PUSHENV;
    case VMH_POPENV: return OPID_POPENV;
    default: return OPID_EXTERNAL;
    }
}

// Whether the push of a local at k is consumed at once by a pushaf or
// pushac, its index pushed in between by push.v local and conv.v.i or by
// push.i (see VMOP_VARIANT_BORROW).
bool LentToElementRead(const VMLinkedOp* ops, size_t count, size_t k) {
    auto is = [&](size_t i, uint16_t id) { return k + i < count && ops[k + i].op == id; };
    auto reads = [&](size_t i) { return is(i, OPID_PUSHAF) || is(i, OPID_PUSHAC); };
    if (!is(0, OPID_PUSH_LOCAL)) return false;
    if (is(1, OPID_PUSH_LOCAL) && is(2, OPID_CONV_VI)) return reads(3);
    return is(1, OPID_PUSH_I32) && (ops[k + 1].type1 == VMT_INT32 || ops[k + 1].type1 == VMT_IMMEDIATE) && reads(2);
}

// Picks the fused forms (see VMOpId) for the sequences that start at each
// instruction. Only the first entry of a sequence changes.
void FuseSequences(VMLinkedOp* ops, size_t count) {
    auto at = [&](size_t k, size_t i) -> const VMLinkedOp* { return k + i < count ? &ops[k + i] : nullptr; };
    auto is = [&](size_t k, size_t i, uint16_t id) { const VMLinkedOp* o = at(k, i); return o && o->baseOp == id; };
    // push.i of a 32-bit or a 16-bit immediate (both leave a 32-bit slot;
    // the linked entry's imm.i holds the value).
    auto pushesInt = [&](size_t k, size_t i) {
        const VMLinkedOp* o = at(k, i);
        return o && o->baseOp == OPID_PUSH_I32 && (o->type1 == VMT_INT32 || o->type1 == VMT_IMMEDIATE);
    };
    auto pushesReal = [&](size_t k, size_t i) {
        const VMLinkedOp* p = at(k, i);
        const VMLinkedOp* c = at(k, i + 1);
        return p && c && p->baseOp == OPID_PUSH_8 && p->type1 == VMT_DOUBLE && c->baseOp == OPID_CONV_DV &&
               c->type1 == VMT_DOUBLE && c->type2 == VMT_VARIABLE && ((c->word >> 8) & 0xF) == 0;
    };
    auto branches = [&](size_t k, size_t i) { return is(k, i, OPID_BT) || is(k, i, OPID_BF); };
    // push.v / pop.v.v of one element of an array variable in a local, self
    // or the global struct, the index on the stack.
    // (Not of a struct on the stack: the struct lies below the index.)
    auto indexedElement = [&](size_t k, size_t i) {
        const VMLinkedOp* o = at(k, i);
        return o && (o->baseOp == OPID_PUSH_ELEM || o->baseOp == OPID_POP_ELEM) && o->imm.i != VMSCOPE_STACK_VALUE;
    };
    // a[i] = a[i] + k (or - k) with i a local and a the same array variable
    // on both sides: push.v local i, conv.v.i, push.v a indexed, push.i k,
    // add.i.v / sub.i.v, push.v local i, conv.v.i, pop.v.v a indexed.
    auto elementUpdate = [&](size_t k) {
        if (!indexedElement(k, 2) || !is(k, 2, OPID_PUSH_ELEM) || !pushesInt(k, 3) ||
            !(is(k, 4, OPID_ADD_IV) || is(k, 4, OPID_SUB_IV)) || !is(k, 5, OPID_PUSH_LOCAL) ||
            !is(k, 6, OPID_CONV_VI) || !is(k, 7, OPID_POP_ELEM))
            return false;
        const VMLinkedOp& read = ops[k + 2];
        const VMLinkedOp& write = ops[k + 7];
        return ops[k + 5].a == ops[k].a && write.type2 == VMT_VARIABLE && write.a == read.a &&
               write.imm.i == read.imm.i;
    };
    // a[i][j] with a, i and j locals: push.v local a, push.v local i,
    // conv.v.i, pushaf (or pushac), push.v local j, conv.v.i, pushaf (or
    // popaf).
    auto element2 = [&](size_t k, uint16_t rowOp, uint16_t elementOp) {
        return is(k, 0, OPID_PUSH_LOCAL) && is(k, 1, OPID_PUSH_LOCAL) && is(k, 2, OPID_CONV_VI) && is(k, 3, rowOp) &&
               is(k, 4, OPID_PUSH_LOCAL) && is(k, 5, OPID_CONV_VI) && is(k, 6, elementOp);
    };
    // a[i][j] = a[i][j] + k (or - k), the same locals on both sides.
    auto element2Update = [&](size_t k) {
        return element2(k, OPID_PUSHAF, OPID_PUSHAF) && pushesInt(k, 7) &&
               (is(k, 8, OPID_ADD_IV) || is(k, 8, OPID_SUB_IV)) && element2(k + 9, OPID_PUSHAC, OPID_POPAF) &&
               ops[k + 9].a == ops[k].a && ops[k + 10].a == ops[k + 1].a && ops[k + 13].a == ops[k + 4].a;
    };
    // self.x or global.x = itself +/- k: push.v x, push.i k, add.i.v /
    // sub.i.v, pop.v.v x (a whole value into the same variable).
    auto variableUpdate = [&](size_t k) {
        if (!pushesInt(k, 1) || !(is(k, 2, OPID_ADD_IV) || is(k, 2, OPID_SUB_IV)) || !is(k, 3, OPID_POP_V))
            return false;
        const VMLinkedOp& write = ops[k + 3];
        return write.type1 == VMT_VARIABLE && write.type2 == VMT_VARIABLE && write.imm.i == ops[k].imm.i &&
               (static_cast<uint32_t>(write.a) & VMVAR_ID_MASK) == (static_cast<uint32_t>(ops[k].a) & VMVAR_ID_MASK);
    };
    // self.x = self.x +, - or * y with y self.y or global.y: push.v x, push.v
    // y, add.v.v / sub.v.v / mul.v.v, pop.v.v x.
    auto variableUpdateBy = [&](size_t k) {
        const VMLinkedOp* y = at(k, 1);
        if (ops[k].imm.i != VMSCOPE_SELF || !y || y->baseOp != OPID_PUSH_V ||
            (y->imm.i != VMSCOPE_SELF && y->imm.i != VMSCOPE_GLOBAL) ||
            !(is(k, 2, OPID_ADD_VV) || is(k, 2, OPID_SUB_VV) || is(k, 2, OPID_MUL_VV)) || !is(k, 3, OPID_POP_V))
            return false;
        const VMLinkedOp& write = ops[k + 3];
        return write.type1 == VMT_VARIABLE && write.type2 == VMT_VARIABLE && write.imm.i == VMSCOPE_SELF &&
               (static_cast<uint32_t>(write.a) & VMVAR_ID_MASK) == (static_cast<uint32_t>(ops[k].a) & VMVAR_ID_MASK);
    };
    // push.v local s, then push.v value.x or pop.v.v value.x: a member of
    // the struct in a local.
    auto memberOfLocal = [&](size_t k) {
        const VMLinkedOp* m = at(k, 1);
        return m && (m->baseOp == OPID_PUSH_V || (m->baseOp == OPID_POP_V && m->type1 == VMT_VARIABLE)) &&
               m->imm.i == VMSCOPE_STACK_VALUE;
    };
    // push.s name, conv.s.v, push.v local s, call.i builtin: the name turned
    // into a whole value and the struct's local pushed above it.
    auto constantNameCall = [&](size_t k) {
        const VMLinkedOp* conv = at(k, 1);
        return conv && conv->baseOp == OPID_CONV && conv->type1 == VMT_STRING && conv->type2 == VMT_VARIABLE &&
               ((conv->word >> 8) & 0xF) == 0 && is(k, 2, OPID_PUSH_LOCAL) && is(k, 3, OPID_CALL_BUILTIN);
    };
    for (size_t k = 0; k < count; ++k) {
        VMLinkedOp& op = ops[k];
        if (op.baseOp == OPID_PUSH_V && (op.imm.i == VMSCOPE_SELF || op.imm.i == VMSCOPE_GLOBAL)) {
            if (variableUpdate(k)) op.op = OPID_F_VAR_ADD_POP;
            else if (variableUpdateBy(k)) op.op = OPID_F_VAR_UPDATE;
            else if (pushesInt(k, 1) && is(k, 2, OPID_SET_IV) && branches(k, 3)) op.op = OPID_F_VAR_SET_BR;
        } else if (op.baseOp == OPID_PUSH_LOCAL && element2(k, OPID_PUSHAF, OPID_PUSHAF)) {
            op.op = element2Update(k) ? OPID_F_ELEM2_UPDATE : OPID_F_ELEM2_PUSH;
        } else if (op.baseOp == OPID_PUSH_LOCAL && element2(k, OPID_PUSHAC, OPID_POPAF)) {
            op.op = OPID_F_ELEM2_POP;
        } else if (op.baseOp == OPID_PUSH_LOCAL) {
            if (memberOfLocal(k)) {
                op.op = ops[k + 1].baseOp == OPID_PUSH_V ? OPID_F_MEMBER_PUSH : OPID_F_MEMBER_POP;
            } else if (is(k, 1, OPID_CONV_VI) && indexedElement(k, 2)) {
                op.op = ops[k + 2].baseOp == OPID_PUSH_ELEM ? OPID_F_ELEM_PUSH : OPID_F_ELEM_POP;
                if (elementUpdate(k)) op.op = OPID_F_ELEM_UPDATE;
            } else if (is(k, 1, OPID_PUSH_LOCAL) && is(k, 3, OPID_POP_LOCAL)) {
                if (is(k, 2, OPID_ADD_VV)) op.op = OPID_F_LL_ADD_POP;
                else if (is(k, 2, OPID_SUB_VV)) op.op = OPID_F_LL_SUB_POP;
                else if (is(k, 2, OPID_MUL_VV)) op.op = OPID_F_LL_MUL_POP;
            } else if (pushesReal(k, 1)) {
                if (is(k, 3, OPID_ADD_VV)) op.op = OPID_F_LVK_ADD;
                else if (is(k, 3, OPID_SUB_VV)) op.op = OPID_F_LVK_SUB;
                else if (is(k, 3, OPID_MUL_VV)) op.op = OPID_F_LVK_MUL;
                else if (is(k, 3, OPID_DIV_VV)) op.op = OPID_F_LVK_DIV;
            } else if (pushesInt(k, 1)) {
                if (is(k, 3, OPID_POP_LOCAL) && is(k, 2, OPID_ADD_IV)) op.op = OPID_F_LI_ADD_POP;
                else if (is(k, 3, OPID_POP_LOCAL) && is(k, 2, OPID_SUB_IV)) op.op = OPID_F_LI_SUB_POP;
                else if (is(k, 2, OPID_SET_IV) && branches(k, 3)) op.op = OPID_F_LI_SET_BR;
            } else if (is(k, 1, OPID_CALL_BUILTIN)) {
                // array_length(a) and array_push(a, v) of a local (the run
                // checks that the index still holds the builtin).
                const VMLinkedOp& call = ops[k + 1];
                const int argc = static_cast<int16_t>(call.word & 0xFFFF);
                if (argc == 1 && call.a == g_FunctionInlined.arrayLengthIndex) {
                    op.op = is(k, 2, OPID_SET_VV) && branches(k, 3) ? OPID_F_LENGTH_SET_BR : OPID_F_ARRAY_LENGTH;
                } else if (argc == 2 && call.a == g_FunctionInlined.arrayPushIndex && is(k, 2, OPID_POPZ) &&
                           ops[k + 2].type1 == VMT_VARIABLE) {
                    op.op = OPID_F_ARRAY_PUSH;
                }
            }
        } else if (op.baseOp == OPID_PUSH_S && op.type1 == VMT_STRING && constantNameCall(k)) {
            // A struct member by a constant name: variable_struct_get(s, "name")
            // and variable_struct_set(s, "name", value) of a local s (and their
            // struct_ names), while the call's index holds that builtin.
            const VMLinkedOp& call = ops[k + 3];
            const int argc = static_cast<int16_t>(call.word & 0xFFFF);
            const BuiltinFunction fn = static_cast<uint32_t>(call.a) < static_cast<uint32_t>(g_BuiltinFunctionCount)
                                           ? g_BuiltinFunctions[call.a].function
                                           : nullptr;
            if (argc == 2 && fn == F_VariableStructGet) op.op = OPID_F_STRUCT_GET;
            else if (argc == 3 && fn == F_VariableStructSet) op.op = OPID_F_STRUCT_SET;
        } else if (op.baseOp == OPID_PUSH_ARG && is(k, 1, OPID_RET) && ops[k + 1].type1 == VMT_VARIABLE) {
            op.op = OPID_F_ARG_RET;
        } else if (op.baseOp == OPID_ADD_VV && is(k, 1, OPID_RET) && ops[k + 1].type1 == VMT_VARIABLE) {
            op.op = OPID_F_ADD_RET;
        } else if (op.baseOp == OPID_PUSH_ARG && pushesInt(k, 1)) {
            const bool returns = is(k, 3, OPID_RET) && ops[k + 3].type1 == VMT_VARIABLE;
            if (is(k, 2, OPID_SET_IV) && branches(k, 3)) op.op = OPID_F_AI_SET_BR;
            else if (is(k, 2, OPID_ADD_IV)) op.op = returns ? OPID_F_AI_ADD_RET : OPID_F_AI_ADD;
            else if (is(k, 2, OPID_SUB_IV)) op.op = returns ? OPID_F_AI_SUB_RET : OPID_F_AI_SUB;
        } else if (pushesReal(k, 0)) {
            const bool pops = is(k, 3, OPID_POP_LOCAL);
            if (is(k, 2, OPID_ADD_VV)) op.op = pops ? OPID_F_VK_ADD_POP : OPID_F_VK_ADD;
            else if (is(k, 2, OPID_SUB_VV)) op.op = pops ? OPID_F_VK_SUB_POP : OPID_F_VK_SUB;
            else if (is(k, 2, OPID_MUL_VV)) op.op = pops ? OPID_F_VK_MUL_POP : OPID_F_VK_MUL;
            else if (is(k, 2, OPID_DIV_VV)) op.op = pops ? OPID_F_VK_DIV_POP : OPID_F_VK_DIV;
            else op.op = OPID_F_PUSH_REAL;
        }
        // A comparison fused with its branch: the outcomes that take the
        // branch (the comparison's own for bt, the others for bf).
        if (op.op == OPID_F_LI_SET_BR || op.op == OPID_F_AI_SET_BR || op.op == OPID_F_LENGTH_SET_BR ||
            op.op == OPID_F_VAR_SET_BR) {
            const uint32_t outcomes = static_cast<uint32_t>(ops[k + 2].imm.i);
            op.branchOutcomes = ops[k + 3].baseOp == OPID_BT ? outcomes : ~outcomes & 7u;
        }
    }
}

bool BuildLinked(VMLinkRecord* rec, Checker& c) {
    const size_t count = c.starts.size();
    auto* ops = static_cast<VMLinkedOp*>(MEM_ALLOC((count + 1) * sizeof(VMLinkedOp)));
    auto* map = static_cast<int32_t*>(MEM_ALLOC((static_cast<uint64_t>(c.length / 4) + 1) * sizeof(int32_t)));
    if (!ops || !map) {
        MEM_FREE(ops);
        MEM_FREE(map);
        return false;
    }
    for (int32_t i = 0; i <= c.length / 4; ++i) map[i] = c.indexOf[static_cast<size_t>(i)];
    for (size_t k = 0; k < count; ++k) {
        const int32_t pos = c.starts[k];
        const uint32_t word = c.Word(pos);
        const VMInstruction in(word);
        const bool hasOperand = in.hasOperandWords() && VM_OperandSize(in.type1()) > 0;
        uint32_t opw = 0;
        if (hasOperand) std::memcpy(&opw, c.code + pos + 4, 4);
        VMLinkedOp& op = ops[k];
        std::memset(&op, 0, sizeof op);
        op.op = ChooseOp(in, opw, hasOperand);
        op.type1 = in.type1();
        op.type2 = in.type2();
        op.pos = pos;
        op.word = word;
        op.a = static_cast<int32_t>(opw);
        op.cacheSerial = 0;
        switch (op.op) {
        case OPID_PUSH_I32:
            op.imm.l = 0;
            op.imm.i = (in.handlerIndex() == VMH_PUSHI || in.type1() == VMT_IMMEDIATE) ? in.operand() : static_cast<int32_t>(opw);
            break;
        case OPID_PUSH_F32:
            std::memcpy(&op.imm.f, c.code + pos + 4, 4);
            break;
        case OPID_PUSH_8:
            std::memcpy(&op.imm.l, c.code + pos + 4, 8);
            break;
        case OPID_PUSH_ELEM:
        case OPID_POP_ELEM: op.imm.i = ElementScope(in, opw, hasOperand); break;
        case OPID_PUSH_V: op.imm.i = WholeVariableScope(in, opw, hasOperand); break;
        case OPID_POP_V: op.imm.i = in.type1() == VMT_VARIABLE ? WholeVariableScope(in, opw, hasOperand) : 0; break;
        case OPID_SET_VV:
        case OPID_SET_IV:
        case OPID_SET_DV:
        case OPID_SET_II: op.imm.i = static_cast<int32_t>(CompareOutcomes((word >> 8) & 0xF)); break;
        case OPID_PUSH_ARG:
            op.a = static_cast<int32_t>(opw & VMVAR_ID_MASK) - VM_ArgumentVariableId() - 1;
            break;
        case OPID_PUSH_LOCAL: case OPID_POP_LOCAL:
            op.a = static_cast<int32_t>(opw & VMVAR_ID_MASK);
            break;
        case OPID_B: case OPID_BT: case OPID_BF: {
            const int32_t target = pos + in.branchBytes();
            op.a = map[target / 4];
            break;
        }
        default:
            break;
        }
        if (in.handlerIndex() == VMH_PUSHENV || (in.handlerIndex() == VMH_POPENV && in.typeByte() != VM_POPENV_EXIT_TYPEBYTE)) {
            op.a = map[(pos + in.branchBytes()) / 4];
        }
        if (in.handlerIndex() == VMH_POPENV && in.typeByte() == VM_POPENV_EXIT_TYPEBYTE) {
            // Leaving a with-block: the bytes of the slots above its record.
            int32_t above = 0;
            for (int32_t h = c.state[k]; h != kNil && h >= 0 && c.nodes[static_cast<size_t>(h)].cls != SC_ENV;
                 h = c.nodes[static_cast<size_t>(h)].next) {
                above += SlotBytes(c.nodes[static_cast<size_t>(h)].cls);
            }
            op.a = above;
        }
    }
    for (size_t k = 0; k < count; ++k) {
        ops[k].baseOp = ops[k].op;
        // A branch keeps its target entry itself (the array stays where it is).
        VMLinkedOp& op = ops[k];
        if (op.op == OPID_B || op.op == OPID_BT || op.op == OPID_BF)
            op.imm.p = op.a >= 0 && static_cast<size_t>(op.a) <= count ? &ops[op.a] : &ops[count];
    }
    if (g_VMFuseSequences) FuseSequences(ops, count);
    // The deepest stack where any instruction starts or the code ends, in
    // slots (every slot counted as a whole value, a with-block record as one:
    // the record's own push checks the room).
    int32_t deepest = c.endHead >= 0 ? c.nodes[static_cast<size_t>(c.endHead)].depth : 0;
    for (size_t k = 0; k < count; ++k) {
        const int32_t h = c.state[k];
        if (h >= 0) deepest = std::max(deepest, c.nodes[static_cast<size_t>(h)].depth);
    }
    const uint32_t variant = 16 * int64_t{deepest} <= VM_STACK_SHALLOW_BYTES ? VMOP_VARIANT_SHALLOW : 0;
    for (size_t k = 0; k < count; ++k) {
        ops[k].variantFlags = variant | (LentToElementRead(ops, count, k) ? VMOP_VARIANT_BORROW : 0);
        VM_SetOpId(ops[k], ops[k].op);
    }
    VMLinkedOp& end = ops[count];
    std::memset(&end, 0, sizeof end);
    VM_SetOpId(end, OPID_END);
    end.pos = c.length;
    end.type1 = static_cast<uint8_t>(c.endTop == SC_VAL ? SC_VAL : 0);
    rec->handlers = ops;
    rec->positionMap = map;
    rec->instructionCount = static_cast<int32_t>(count);
    return true;
}

void ReportRefusal(const char* name, const std::string& why) {
    Error_Raise("Code block '%s' cannot run: malformed bytecode at %s", name ? name : "<unnamed>", why.c_str());
}

}  // namespace

namespace {
using LinkCacheMap = CHashMap<uint64_t, VMLinkRecord*, LinkKeyTraits>;

LinkCacheMap* g_linkCache = nullptr;

LinkCacheMap& Cache() {
    if (!g_linkCache) VM_LinkCache_Init();
    return *g_linkCache;
}

bool SameBytes(const VMLinkRecord* rec, const uint8_t* bytes, int32_t length) {
    if (rec->bytes.size() != static_cast<size_t>(length)) return false;
    return length == 0 || std::memcmp(rec->bytes.data(), bytes, static_cast<size_t>(length)) == 0;
}

void Attach(CBytecodeBody* body, VMLinkRecord* rec) {
    ++rec->users;
    body->linkRecord = rec;
    body->handlers = rec->handlers;
    body->positionMap = rec->positionMap;
    body->instructionCount = rec->instructionCount;
    body->linkState = 1;
    VM_ScriptsChanged();
}

void Unlist(VMLinkRecord* rec) {
    if (!rec->listed) return;
    rec->listed = false;
    if (!g_linkCache) return;
    VMLinkRecord** cur = g_linkCache->Find(rec->key);
    if (cur && *cur == rec) g_linkCache->Remove(rec->key);
}

bool EntryChecked(VMLinkRecord* rec, int32_t entry) {
    for (int32_t e : rec->entries) {
        if (e == entry) return true;
    }
    return false;
}
}  // namespace

VMCodeLimits VM_CurrentCodeLimits() {
    VMCodeLimits l;
    l.strings = g_CodeTables.stringCount;
    l.debugStrings = g_CodeTables.debugStringCount;
    l.builtinVariables = g_BuiltinVariableCount;
    l.userVariables = Variable_UserNameCount();
    l.builtinFunctions = g_BuiltinFunctionCount;
    l.scripts = g_ScriptCount;
    l.tryHook = TryHookIndex();
    l.extensionExists = g_VMHooks.extensionExists;
    return l;
}

bool VM_CheckCodeWith(const uint8_t* bytecode, int32_t length, int32_t entryOffset, const VMCodeLimits& limits,
                      VMCodeFault* fault) {
    Checker c{};
    c.code = bytecode;
    c.length = length;
    c.limits = limits;
    bool ok = true;
    if (!bytecode && length != 0) ok = c.Fail(0, "no bytecode");
    else ok = CheckStructure(c) && CheckStack(c, entryOffset);
    if (!ok && fault) *fault = VMCodeFault{c.errorPos, c.reason};
    return ok;
}

std::string VM_CheckCode(const uint8_t* bytecode, int32_t length, int32_t entryOffset) {
    Checker c{};
    c.code = bytecode;
    c.length = length;
    if (!bytecode && length != 0) return "offset 0x00000000: no bytecode";
    if (!CheckStructure(c)) return c.error;
    if (!CheckStack(c, entryOffset)) return c.error;
    return std::string();
}

bool VM_LinkCode(CBytecodeBody* body, const char* blockName, int32_t entryOffset) {
    if (body->linkState == 1) {
        if (body->checkedEntry == entryOffset) return true;
        // Linked already; a new entry point into shared bytes is checked once.
        VMLinkRecord* rec = body->linkRecord;
        if (rec && EntryChecked(rec, entryOffset)) {
            body->checkedEntry = entryOffset;
            return true;
        }
        Checker c{};
        c.code = body->bytecode;
        c.length = body->length;
        if (!CheckStructure(c) || !CheckStack(c, entryOffset)) {
            ReportRefusal(blockName, c.error);
            return false;
        }
        if (c.endTop != -2 && c.endTop != SC_VAL) body->handlers[body->instructionCount].type1 = 0;
        if (rec) rec->entries.push_back(entryOffset);
        body->checkedEntry = entryOffset;
        return true;
    }
    if (body->linkState < 0) return false;
    const uint64_t key = reinterpret_cast<uintptr_t>(body->bytecode);
    if (VMLinkRecord** cached = Cache().Find(key)) {
        VMLinkRecord* rec = *cached;
        if (SameBytes(rec, body->bytecode, body->length)) {
            Attach(body, rec);
            return VM_LinkCode(body, blockName, entryOffset);
        }
    }
    Checker c{};
    c.code = body->bytecode;
    c.length = body->length;
    if ((!body->bytecode && body->length != 0) || !CheckStructure(c) || !CheckStack(c, entryOffset)) {
        if (c.error.empty()) c.error = "offset 0x00000000: no bytecode";
        body->linkState = -1;
        VM_ScriptsChanged();
        ReportRefusal(blockName, c.error);
        return false;
    }
    auto* rec = new VMLinkRecord();
    rec->key = key;
    if (body->length > 0) rec->bytes.assign(body->bytecode, body->bytecode + body->length);
    if (!BuildLinked(rec, c)) {
        delete rec;
        body->linkState = -1;
        VM_ScriptsChanged();
        return false;
    }
    // Code at this address that differs from these bytes is stale: its
    // record stays with the bodies still using it but is no longer found.
    if (VMLinkRecord** cached = Cache().Find(key)) Unlist(*cached);
    rec->listed = Cache().Insert(key, rec);
    rec->entries.push_back(entryOffset);
    Attach(body, rec);
    body->checkedEntry = entryOffset;
    VM_BreakArrayLinked(rec->handlers, rec->instructionCount);
    return true;
}

bool VM_StackShapeAt(const uint8_t* bytecode, int32_t length, int32_t entryOffset, int32_t pos,
                     std::vector<uint8_t>& bottomFirst, int32_t& popped) {
    bottomFirst.clear();
    popped = 0;
    Checker c{};
    c.code = bytecode;
    c.length = length;
    if (!bytecode || !CheckStructure(c) || !CheckStack(c, entryOffset)) return false;
    if (pos == length) {
        // Where the code ends (every path ending there with the same stack).
        if (!c.endSeen || c.endMixed) return false;
        for (int32_t h = c.endHead; h != kNil; h = c.nodes[static_cast<size_t>(h)].next) bottomFirst.push_back(c.nodes[static_cast<size_t>(h)].cls);
        std::reverse(bottomFirst.begin(), bottomFirst.end());
        return true;
    }
    if (pos < 0 || pos > length || (pos & 3)) return false;
    const int32_t idx = c.indexOf[static_cast<size_t>(pos / 4)];
    if (idx < 0 || idx >= static_cast<int32_t>(c.starts.size())) return false;
    const int32_t head = c.state[static_cast<size_t>(idx)];
    if (head == -2) return false;
    for (int32_t h = head; h != kNil; h = c.nodes[static_cast<size_t>(h)].next) bottomFirst.push_back(c.nodes[static_cast<size_t>(h)].cls);
    std::reverse(bottomFirst.begin(), bottomFirst.end());
    // The slots popped are those of the chain before that are not under the
    // stack after.
    Effect e{};
    if (!Step(c, pos, head, e)) return true;
    std::vector<int32_t> after;
    for (int32_t h = e.head; h != kNil && h >= 0; h = c.nodes[static_cast<size_t>(h)].next) after.push_back(h);
    std::sort(after.begin(), after.end());
    for (int32_t h = head; h != kNil; h = c.nodes[static_cast<size_t>(h)].next) {
        if (std::binary_search(after.begin(), after.end(), h)) break;
        ++popped;
    }
    return true;
}

void VM_LinkCache_Init() {
    if (!g_linkCache) g_linkCache = new LinkCacheMap(8);
}

int32_t VM_LinkCacheFind(const uint64_t* key) { return Cache().FindIndex(*key); }

void VM_LinkCache_Forget(CBytecodeBody* body) {
    // Unlinked or going away: call sites holding it look their callee up again.
    VM_ScriptsChanged();
    VMLinkRecord* rec = body->linkRecord;
    body->linkRecord = nullptr;
    body->handlers = nullptr;
    body->positionMap = nullptr;
    body->instructionCount = 0;
    if (body->linkState == 1) body->linkState = 0;
    if (!rec || --rec->users > 0) return;
    Unlist(rec);
    VM_BreakArrayFreed(rec->handlers);
    MEM_FREE(rec->handlers);
    MEM_FREE(rec->positionMap);
    delete rec;
}

void VM_LinkCache_Clear() {
    if (!g_linkCache) return;
    // Records belong to the bodies using them: they are only dropped from
    // the cache here and freed with their last body.
    for (auto& e : *g_linkCache) e.value->listed = false;
    delete g_linkCache;
    g_linkCache = nullptr;
}
