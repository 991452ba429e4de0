// Arithmetic, logic, comparison and conversion handlers (the general forms;
// the dispatch loop runs the common number cases inline).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CoreServices.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/Values.h"
#include "vm/interpreter/VMInternal.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// What an operand counts as once it is read: real, 32-bit integer, 64-bit integer or string. The
// operators pick their rule and result type by the pair of these, so a typed int32 and an int32
// held in a value behave alike. Only the bool cases of and, or and xor look at the declared types
// as well.
enum EffType { E_D, E_I, E_L, E_S };

// One operand, read but not taken off the stack. Only the number or string field that belongs to t
// is meaningful. s is borrowed from the stack slot, so it must not be used after ReleaseOperand.
struct Operand {
    EffType t;
    double d;
    int64_t l;
    int32_t i;
    CountedString* s;
    VMSlot* value;  // the whole value when the declared type was v, else null
};

// Indexed by the five-bit handler code of the op word, so the order must match the VMH_ numbers:
// DoConv is 7, DoAdd 12, DoSet 21. The empty entries fill the table to 32, which keeps every
// five-bit code inside it.
const char* const kHandlerName[32] = {
    "", "", "", "", "", "", "", "DoConv", "DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd", "DoOr",
    "DoXor", "DoNeg", "DoNot", "DoShl", "DoShr", "DoSet", "", "", "", "", "", "", "", "", "", ""};

// The stack mixes 4-byte and wider slots, so an 8-byte number may lie at an address that is not a
// multiple of 8. Copying with memcpy avoids a misaligned read and keeps to the aliasing rules.
inline int32_t I32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline int64_t I64(const uint8_t* p) { int64_t v; std::memcpy(&v, p, 8); return v; }
inline double F64(const uint8_t* p) { double v; std::memcpy(&v, p, 8); return v; }
inline float F32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }

// A null string and a string without text both read as "", so callers can pass the result on to
// parsers and messages unchecked.
const char* StrText(const CountedString* s) { return (s && s->text) ? s->text : ""; }
// The top bit of the length field is not part of the length and is masked off.
int32_t StrLen(const CountedString* s) { return s ? (s->length & 0x7FFFFFFF) : 0; }

// False as well when the service is not installed; *out is then left as it was, which is why
// callers set their variable to 0 first.
bool ParseReal(const char* text, double* out) {
    return g_CoreServices.stringToReal && g_CoreServices.stringToReal(text, out);
}
bool ParseInt64(const char* text, int64_t* out) {
    return g_CoreServices.stringToInt64 && g_CoreServices.stringToInt64(text, out);
}

// Sub is the one handler whose text has no space before the colons; the others get theirs built in
// PairError.
const char* PairText(unsigned h) {
    switch (h) {
    case VMH_SUB: return "DoSub:: Execution Error";
    default: return nullptr;
    }
}

void PairError(VMExecContext* ctx, unsigned h) {
    if (const char* t = PairText(h)) VM_Fail(ctx, "%s", t);
    else VM_Fail(ctx, "%s :: Execution Error", kHandlerName[h]);
}

// Type-error text of a value kind for the handler and side (1 right, 2 left).
void KindError(VMExecContext* ctx, unsigned h, int side, uint32_t kind) {
    const char* text;
    switch (kind) {
    case VALUE_ARRAY: text = "illegal array use"; break;
    case VALUE_PTR: text = "illegal pointer use"; break;
    case VALUE_UNDEFINED: text = "undefined value"; break;
    default: text = "Malformed variable"; break;
    }
    if (h == VMH_MUL) {
        // Mul has its own wording and names neither handler nor side: an array on the right is
        // "illegal array use", while the same array on the left is "Variable is malformed".
        if (kind != VALUE_PTR && kind != VALUE_UNDEFINED && (kind != VALUE_ARRAY || side == 2)) text = "Variable is malformed";
        VM_Fail(ctx, "%s", text);
        return;
    }
    // Shl marks its right operand with a plain " :: " where the other handlers write " :1: "; the
    // left operand is " :2: " for them all.
    const char* mid = side == 1 ? (h == VMH_SHL ? " :: " : " :1: ") : " :2: ";
    VM_Fail(ctx, "%s%s%s", kHandlerName[h], mid, text);
}

// Reads one operand of a two-operand operator. False after a failure.
bool ReadOperand(VMExecContext* ctx, unsigned h, int side, unsigned type, uint8_t* p, Operand& o) {
    // Cleared first because ReleaseOperand goes by value: it must stay null for a typed number,
    // which owns nothing.
    o.value = nullptr;
    o.s = nullptr;
    switch (type) {
    case VMT_DOUBLE: o.t = E_D; o.d = F64(p); return true;
    case VMT_FLOAT: o.t = E_D; o.d = F32(p); return true;
    // A typed bool joins as a 32-bit integer, so true + true is the int32 2. A bool inside a value
    // is kept as a real and is read as E_D below.
    case VMT_INT32: case VMT_BOOL: o.t = E_I; o.i = I32(p); return true;
    case VMT_INT64: o.t = E_L; o.l = I64(p); return true;
    case VMT_VARIABLE: break;
    // A typed string slot ends here too: these operators take strings only inside a value.
    default:
        PairError(ctx, h);
        return false;
    }
    VMSlot* v = reinterpret_cast<VMSlot*>(p);
    o.value = v;
    const uint32_t kind = v->kind & RVALUE_KIND_MASK;
    switch (kind) {
    case VALUE_REAL: case VALUE_BOOL: o.t = E_D; o.d = v->real; return true;
    case VALUE_INT32: o.t = E_I; o.i = v->v32; return true;
    case VALUE_INT64: o.t = E_L; o.l = v->v64; return true;
    case VALUE_STRING: o.t = E_S; o.s = v->str; return true;
    default:
        KindError(ctx, h, side, kind);
        return false;
    }
}

// Strings taking part as numbers in the operators other than add and mul.
bool StringAsNumber(VMExecContext* ctx, unsigned h, int side, Operand& o) {
    double d = 0;
    // On failure two reports are made: the conversion error with the text, then the handler's
    // failure, which carries " :1: " only for the right operand of div and rem.
    if (!ParseReal(StrText(o.s), &d)) {
        Error_Raise("unable to convert string \"%s\" to float", StrText(o.s));
        if ((h == VMH_DIV || h == VMH_REM) && side == 1) {
            VM_Fail(ctx, "%s :1: Execution Engine - Cannot operate on string type", kHandlerName[h]);
        } else {
            VM_Fail(ctx, "%s :: Execution Engine - Cannot operate on string type", kHandlerName[h]);
        }
        return false;
    }
    // From here on the operand is a real, so "7" / 2 takes the real division and gives 3.5.
    // o.value still points at the slot, so the string is released with it later.
    o.t = E_D;
    o.d = d;
    return true;
}

// 64-bit integers beyond 2^53 may be rounded here, since a double has 53 bits of precision.
double AsDouble(const Operand& o) { return o.t == E_D ? o.d : o.t == E_I ? static_cast<double>(o.i) : static_cast<double>(o.l); }
int64_t AsInt64(const Operand& o) {
    if (o.t == E_D) return Real_TruncToInt64(o.d);
    return o.t == E_I ? int64_t{o.i} : o.l;
}

// A computed result before it has a place on the stack. Reals use d and strings use s; both
// integer kinds and bools share l.
struct Result {
    enum Kind { R_REAL, R_INT32, R_INT64, R_STRING, R_BOOL } kind;
    double d;
    int64_t l;
    CountedString* s;
};

// Makes a string from a text and its length by joining it with an empty second part.
CountedString* NewString(const char* text, size_t len) { return CountedString_Concat(text, len, nullptr, 0); }

// Wrapping integer helpers (no undefined behaviour on overflow).
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Adding as unsigned wraps round, where signed overflow would be undefined; Sub64 and Mul64 do the
// same.
inline int64_t Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Dividing the smallest int64 by -1 overflows and can trap, so -1 is handled as a negation that
// wraps back to the same number. b must not be 0: callers test for it first.
inline int64_t Div64(int64_t a, int64_t b) { return (b == -1) ? Sub64(0, a) : a / b; }
// Any number leaves 0 when divided by -1, and answering directly avoids the same overflow as in
// Div64. b must not be 0 here either.
inline int64_t Rem64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }

// The numeric rule of add, sub and mul for one pair.
bool NumericRule(const Operand& l, const Operand& r, unsigned h, Result& out) {
    // One real makes the whole operation real, even beside an int64.
    if (l.t == E_D || r.t == E_D) {
        const double a = AsDouble(l), b = AsDouble(r);
        out.kind = Result::R_REAL;
        out.d = h == VMH_ADD ? a + b : h == VMH_SUB ? a - b : a * b;
        return true;
    }
    const int64_t a = AsInt64(l), b = AsInt64(r);
    const int64_t v = h == VMH_ADD ? Add64(a, b) : h == VMH_SUB ? Sub64(a, b) : Mul64(a, b);
    // Two int32 stay int32: the sum is made in 64 bits and cut to 32, so 2147483647 + 1 gives
    // -2147483648. With an int64 on either side the result is an int64.
    if (l.t == E_I && r.t == E_I) {
        out.kind = Result::R_INT32;
        out.l = Wrap32(v);
    } else {
        out.kind = Result::R_INT64;
        out.l = v;
    }
    return true;
}

// Works out the result without touching the stack; strings are dealt with first, then numbers by
// operator. It may turn l and r from strings into reals. VMOp_Binary releases the operands after a
// success, so a string result must hold a reference of its own. False means that a failure has
// been reported.
bool Compute(VMExecContext* ctx, unsigned h, uint32_t word, Operand& l, Operand& r, unsigned t1, unsigned t2, Result& out) {
    // Strings.
    if (h == VMH_ADD && (l.t == E_S || r.t == E_S)) {
        if (l.t == E_S && r.t == E_S) {
            const int32_t la = StrLen(l.s), lb = StrLen(r.s);
            out.kind = Result::R_STRING;
            out.s = CountedString_Concat(StrText(l.s), static_cast<size_t>(la), StrText(r.s), static_cast<size_t>(lb));
            return true;
        }
        // A string on the left adds only to another string: "a" + 1 fails, while 1 + "2" goes on
        // to the numeric cases below.
        if (l.t == E_S) {
            PairError(ctx, h);
            return false;
        }
        // The string counts with its whole part only: 1.5 + "2.9" is 1.5 + 2 = 3.5. A text that
        // does not parse raises an error, but VM_Fail is not called and the addition is still
        // carried out.
        if (l.t == E_D) {
            double d = 0;
            if (!ParseReal(StrText(r.s), &d)) Error_Raise("unable to convert string \"%s\" to float", StrText(r.s));
            out.kind = Result::R_REAL;
            out.d = l.d + static_cast<double>(Real_TruncToInt32Low(d));
            return true;
        }
        int64_t v = 0;
        if (!ParseInt64(StrText(r.s), &v)) Error_Raise("unable to convert string \"%s\" to int64", StrText(r.s));
        // The parsed number is cut to 32 bits before the addition and the sum once more, so 5 +
        // "10" is the int32 15. An int64 on the left keeps all 64 bits.
        if (l.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = Wrap32(int64_t{l.i} + Wrap32(v));
        } else {
            out.kind = Result::R_INT64;
            out.l = Add64(l.l, v);
        }
        return true;
    }
    if (h == VMH_MUL && (l.t == E_S || r.t == E_S)) {
        // Repeating needs the count on the left and the string on the right, and the count must be
        // a real or an int32. "ab" * 3 and an int64 count both fail.
        if (l.t == E_S || (r.t == E_S && l.t == E_L)) {
            PairError(ctx, h);
            return false;
        }
        if (r.t == E_S && l.t != E_S) {
            // The count is truncated: 2.7 * "ab" gives "abab". Zero, negative and NaN counts fail
            // the test n > 0 and give an empty string.
            const double n = l.t == E_D ? l.d : static_cast<double>(l.i);
            const int64_t times = n > 0 ? Real_TruncToInt64(n) : 0;
            const int64_t len = StrLen(r.s);
            // Dividing the limit avoids an overflow in times * len. With a text of 2 bytes the
            // most is 2147483647 / 2 = 1073741823 repeats, which keeps the result's length within
            // 31 bits.
            if (times > 0 && len > 0 && times > (int64_t{0x7FFFFFFF} / len)) {
                VM_Fail(ctx, "DoMul :: Execution Error - string too long");
                return false;
            }
            std::string s;
            s.reserve(static_cast<size_t>(times * len));
            for (int64_t k = 0; k < times; ++k) s.append(StrText(r.s), static_cast<size_t>(len));
            out.kind = Result::R_STRING;
            out.s = NewString(s.data(), s.size());
            return true;
        }
    }
    // Add and mul with a string have returned by now, so this serves the other operators. The left
    // operand is converted first, so when neither text parses it is the left one that gets
    // reported.
    if (l.t == E_S && !StringAsNumber(ctx, h, 2, l)) return false;
    if (r.t == E_S && !StringAsNumber(ctx, h, 1, r)) return false;

    switch (h) {
    case VMH_ADD: case VMH_SUB: case VMH_MUL:
        return NumericRule(l, r, h, out);
    case VMH_DIV:
        // A real on either side divides as doubles, where a zero divisor gives an infinity or NaN
        // instead of an error. The zero test below is for two integers.
        if (l.t == E_D || r.t == E_D) {
            out.kind = Result::R_REAL;
            out.d = AsDouble(l) / AsDouble(r);
            return true;
        }
        if (AsInt64(r) == 0) {
            VM_Fail(ctx, "DoDiv :: Divide by zero");
            return false;
        }
        // Integer division drops the fraction: 7 / 2 is 3 and -7 / 2 is -3.
        if (l.t == E_I && r.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = Wrap32(Div64(l.i, r.i));
        } else {
            out.kind = Result::R_INT64;
            out.l = Div64(AsInt64(l), AsInt64(r));
        }
        return true;
    // Gives the whole quotient, not a remainder: both sides are truncated to integers and divided,
    // so 7.9 and 2.5 give 7 / 2 = 3. The branches differ only in the result type: int32 for two
    // int32, int64 for two integers with an int64 among them and for a real by an int64, and real
    // for the other pairs.
    case VMH_REM: {
        // A real divisor counts as zero below magnitude 1 (and when NaN); a
        // large one must not wrap to a zero integer on the way.
        const bool zero = r.t == E_D ? !(std::fabs(r.d) >= 1.0) : AsInt64(r) == 0;
        if (zero) {
            VM_Fail(ctx, "DoRem :: Divide by zero");
            return false;
        }
        const int64_t a = AsInt64(l), b = AsInt64(r);
        if (l.t == E_I && r.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = Wrap32(Div64(a, b));
        } else if (l.t == E_I && r.t == E_D) {
            out.kind = Result::R_REAL;
            out.d = static_cast<double>(Wrap32(Div64(a, b)));
        } else if ((l.t == E_D && r.t == E_L) || (l.t == E_L && r.t != E_D) || (l.t == E_I && r.t == E_L)) {
            out.kind = Result::R_INT64;
            out.l = Div64(a, b);
        } else {
            out.kind = Result::R_REAL;
            out.d = static_cast<double>(Div64(a, b));
        }
        return true;
    }
    case VMH_MOD:
        // With a real on either side the remainder comes from fmod and takes the sign of the left
        // operand: -7.5 mod 2 is -1.5. A real divisor closer to 0 than 1e-10 counts as zero, an
        // integer one only when it is exactly 0.
        if (l.t == E_D || r.t == E_D) {
            const double b = AsDouble(r);
            if ((r.t == E_D && std::fabs(b) < 1e-10) || (r.t != E_D && AsInt64(r) == 0)) {
                VM_Fail(ctx, "DoMod :: Divide by zero");
                return false;
            }
            out.kind = Result::R_REAL;
            out.d = std::fmod(AsDouble(l), b);
            return true;
        }
        if (AsInt64(r) == 0) {
            VM_Fail(ctx, "DoMod :: Divide by zero");
            return false;
        }
        if (l.t == E_I && r.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = Wrap32(Rem64(l.i, r.i));
        } else {
            out.kind = Result::R_INT64;
            out.l = Rem64(AsInt64(l), AsInt64(r));
        }
        return true;
    case VMH_AND: case VMH_OR: case VMH_XOR: {
        // Two typed bools combine logically and stay a bool. Other pairs, two bools held in values
        // included, combine the bits of their truncated integers below.
        if (t1 == VMT_BOOL && t2 == VMT_BOOL) {
            const bool a = l.i != 0, b = r.i != 0;
            out.kind = Result::R_BOOL;
            out.l = h == VMH_AND ? (a && b) : h == VMH_OR ? (a || b) : (a != b);
            return true;
        }
        int64_t a = AsInt64(l), b = AsInt64(r);
        // or reads a typed bool beside a real as 1 only when it holds exactly 1.
        if (h == VMH_OR && t2 == VMT_BOOL && t1 != VMT_BOOL) a = a == 1 ? 1 : 0;
        // Here t1 is the type of the right operand and t2 that of the left, so a is corrected when
        // the right side is the bool and b when the left side is.
        if (h == VMH_OR && t1 == VMT_BOOL && t2 != VMT_BOOL) b = b == 1 ? 1 : 0;
        const int64_t v = h == VMH_AND ? (a & b) : h == VMH_OR ? (a | b) : (a ^ b);
        // The result type follows the operands: int32 for two int32, int64 when either is one,
        // otherwise real. So 6.9 and 3 combined by and are 6 & 3 = 2, given as a real.
        if (l.t == E_I && r.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = Wrap32(v);
        } else if (l.t == E_L || r.t == E_L) {
            out.kind = Result::R_INT64;
            out.l = v;
        } else {
            out.kind = Result::R_REAL;
            out.d = static_cast<double>(v);
        }
        return true;
    }
    case VMH_SHL: case VMH_SHR: {
        // The shift is done in 32 bits when an int32 is shifted by an int32 or a real; an int64
        // count or a wider left side makes it 64 bits.
        const bool narrow = l.t == E_I && (r.t == E_D || r.t == E_I);
        const int64_t count = AsInt64(r);
        uint64_t bits;
        if (narrow) {
            // The count is taken modulo the width, because shifting by the width or more is
            // undefined: 1 shifted left by 33 shifts by 1 and gives 2.
            const unsigned n = static_cast<unsigned>(count) & 31u;
            const uint32_t a = static_cast<uint32_t>(l.i);
            uint32_t v = h == VMH_SHL ? (a << n) : static_cast<uint32_t>(static_cast<int32_t>(a) >> n);
            if (h == VMH_SHR && (word & 0x8000)) v &= 0x7FFFFFFFu;
            bits = v;
        } else {
            const unsigned n = static_cast<unsigned>(count) & 63u;
            const uint64_t a = static_cast<uint64_t>(AsInt64(l));
            uint64_t v = h == VMH_SHL ? (a << n) : static_cast<uint64_t>(static_cast<int64_t>(a) >> n);
            if (h == VMH_SHR && (word & 0x8000)) v &= 0x7FFFFFFFFFFFFFFFull;
            bits = v;
        }
        if (l.t == E_D || r.t == E_D) {
            out.kind = Result::R_REAL;
            if (h == VMH_SHR) out.d = narrow ? static_cast<double>(static_cast<uint32_t>(bits)) : static_cast<double>(bits);
            else out.d = narrow ? static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(bits))) : static_cast<double>(static_cast<int64_t>(bits));
        } else if (l.t == E_I && r.t == E_I) {
            out.kind = Result::R_INT32;
            out.l = static_cast<int32_t>(static_cast<uint32_t>(bits));
        } else {
            out.kind = Result::R_INT64;
            out.l = narrow ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))) : static_cast<int64_t>(bits);
        }
        return true;
    }
    default:
        PairError(ctx, h);
        return false;
    }
}

// Only operands that were whole values hold something to release. This runs after Compute has
// succeeded; on a failure the slots stay on the stack with their contents.
void ReleaseOperand(const Operand& o) {
    if (o.value) VM_ReleaseSlot(o.value);
}

}  // namespace

// The handler of the two-operand operators. The stack grows downwards: the right operand, of
// type1, is at sp and the left one, of type2, lies above it in memory at sp + s1. Both are read
// and the result is computed before anything is released or overwritten, so after a failure sp and
// the slots are as they were.
uint8_t* VMOp_Binary(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const unsigned h = (op->word >> 24) & 0x1F;
    const unsigned t1 = op->type1, t2 = op->type2;
    const int s1 = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(t1)));
    const int s2 = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(t2)));
    Operand r{}, l{};
    if (!ReadOperand(ctx, h, 1, t1, sp, r) || !ReadOperand(ctx, h, 2, t2, sp + s1, l)) return sp;
    Result res{};
    if (!Compute(ctx, h, op->word, l, r, t1, t2, res)) return sp;
    ReleaseOperand(r);
    ReleaseOperand(l);
    sp += s1 + s2;
    // One value operand makes the result a value. An int32 over a value takes 4 + 16 bytes, so the
    // result lands 4 bytes above the old sp. It may cover the old operands, which is fine because
    // they have been read and released.
    if (t1 == VMT_VARIABLE || t2 == VMT_VARIABLE) {
        sp -= 16;
        VMSlot* v = reinterpret_cast<VMSlot*>(sp);
        switch (res.kind) {
        case Result::R_REAL: *v = RValue_MakeReal(res.d); break;
        case Result::R_INT32: *v = RValue_MakeInt32(static_cast<int32_t>(res.l)); break;
        case Result::R_INT64: *v = RValue_MakeInt64(res.l); break;
        case Result::R_BOOL: *v = RValue_MakeBool(res.l != 0); break;
        case Result::R_STRING: v->str = res.s; v->flags = 0; v->kind = VALUE_STRING; break;
        }
        return sp;
    }
    // Two 4-byte integer types leave a 4-byte result; other typed pairs leave 8 bytes, so float +
    // float comes back as a double.
    const bool narrow = (t1 == VMT_INT32 || t1 == VMT_BOOL) && (t2 == VMT_INT32 || t2 == VMT_BOOL);
    if (narrow) {
        sp -= 4;
        const int32_t v = res.kind == Result::R_REAL ? Real_TruncToInt32Low(res.d) : static_cast<int32_t>(res.l);
        std::memcpy(sp, &v, 4);
    } else {
        sp -= 8;
        if (res.kind == Result::R_REAL) std::memcpy(sp, &res.d, 8);
        else std::memcpy(sp, &res.l, 8);
    }
    return sp;
}

// ---- comparisons -------------------------------------------------------------------------

namespace {
// Numbers, strings, pointers (arrays and objects among them) and undefined. A number can be
// compared with a string; other mixed pairs simply differ.
enum CmpClass { C_NUM, C_STR, C_PTR, C_UNDEF };

// One side of a comparison. Unlike in Operand, both integer widths are kept in l. Bools count as
// reals, with isBool remembered because it changes how a string on the other side is parsed. s and
// p are borrowed from the slot.
struct CmpOperand {
    CmpClass c;
    EffType nt;  // for numbers: D, I, L (bool counts as D)
    bool isBool;
    double d;
    int64_t l;
    CountedString* s;
    const void* p;
};

bool ReadCompare(VMExecContext* ctx, int side, unsigned type, uint8_t* p, unsigned kindCode, bool otherIsArrayOrUndef,
                 CmpOperand& o) {
    o.isBool = false;
    switch (type) {
    case VMT_DOUBLE: o.c = C_NUM; o.nt = E_D; o.d = F64(p); return true;
    case VMT_FLOAT: o.c = C_NUM; o.nt = E_D; o.d = F32(p); return true;
    case VMT_INT32: o.c = C_NUM; o.nt = E_I; o.l = I32(p); return true;
    case VMT_BOOL: o.c = C_NUM; o.nt = E_D; o.d = I32(p); o.isBool = true; return true;
    case VMT_INT64: o.c = C_NUM; o.nt = E_L; o.l = I64(p); return true;
    case VMT_STRING: { CountedString* s; std::memcpy(&s, p, 8); o.c = C_STR; o.s = s; return true; }
    default: break;
    }
    const VMSlot* v = reinterpret_cast<const VMSlot*>(p);
    switch (v->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: o.c = C_NUM; o.nt = E_D; o.d = v->real; return true;
    case VALUE_BOOL: o.c = C_NUM; o.nt = E_D; o.d = v->real; o.isBool = true; return true;
    case VALUE_STRING: o.c = C_STR; o.s = v->str; return true;
    case VALUE_INT32: o.c = C_NUM; o.nt = E_I; o.l = v->v32; return true;
    // A reference compares as the signed low 32 bits of its payload, so it can equal a plain
    // number.
    case VALUE_REF: o.c = C_NUM; o.nt = E_I; o.l = static_cast<int32_t>(v->bits & 0xFFFFFFFFu); return true;
    case VALUE_INT64: o.c = C_NUM; o.nt = E_L; o.l = v->v64; return true;
    case VALUE_PTR: case VALUE_OBJECT: o.c = C_PTR; o.p = v->ptr; return true;
    case VALUE_UNDEFINED: o.c = C_UNDEF; return true;
    case VALUE_ARRAY:
        // Arrays compare by identity, not by content. An ordering test is let through only when
        // the other side is an array or undefined; array < 3 fails.
        if (kindCode == VMCMP_EQ || kindCode == VMCMP_NE || otherIsArrayOrUndef) {
            o.c = C_PTR;
            o.p = v->ptr;
            return true;
        }
        VM_Fail(ctx, "illegal array use");
        return false;
    default:
        VM_Fail(ctx, "DoSet :%d: Malformed variable", side);
        return false;
    }
}

// Turns a negative, zero or positive comparison result into the answer for the wanted test. An
// unknown test is false.
bool Decide(unsigned kind, int cmp) {
    switch (kind) {
    case VMCMP_LT: return cmp < 0;
    case VMCMP_LE: return cmp <= 0;
    case VMCMP_EQ: return cmp == 0;
    case VMCMP_NE: return cmp != 0;
    case VMCMP_GE: return cmp >= 0;
    case VMCMP_GT: return cmp > 0;
    default: return false;
    }
}

bool CompareNumbers(const CmpOperand& l, const CmpOperand& r, unsigned kind, double e) {
    double t;
    if (l.nt != E_D && r.nt != E_D) {
        t = static_cast<double>(Sub64(l.l, r.l));
    } else {
        const double a = l.nt == E_D ? l.d : static_cast<double>(l.l);
        const double b = r.nt == E_D ? r.d : static_cast<double>(r.l);
        t = a - b;
        // Only NaN differs from itself. It comes up for two infinities of the same sign, which
        // count as equal, or when a side is NaN, which makes every test but "not equal" false.
        if (t != t) {
            if (std::isinf(a) && std::isinf(b)) t = 0;
            else return kind == VMCMP_NE;
        }
    }
    return CompareReal(t, kind, e);
}

// Number against string: the string is parsed as the number's type.
bool CompareNumberString(const CmpOperand& num, const CountedString* s, bool numberOnLeft, unsigned kind, double e) {
    CmpOperand parsed{};
    parsed.c = C_NUM;
    bool ok;
    // The number's type decides the parser: real, bool or int64. An ordering test reports a text
    // that does not parse, while equality stays silent.
    if (num.nt == E_D && !num.isBool) {
        parsed.nt = E_D;
        ok = ParseReal(StrText(s), &parsed.d);
        if (!ok && kind != VMCMP_EQ && kind != VMCMP_NE) Error_Raise("unable to convert string \"%s\" to float", StrText(s));
    } else if (num.isBool) {
        bool failed = false;
        parsed.nt = E_D;
        const bool b = g_CoreServices.stringToBoolReport ? g_CoreServices.stringToBoolReport(StrText(s), kind != VMCMP_EQ && kind != VMCMP_NE, &failed) : false;
        parsed.d = b ? 1.0 : 0.0;
        ok = !failed;
    } else {
        parsed.nt = E_L;
        ok = ParseInt64(StrText(s), &parsed.l);
        if (!ok && kind != VMCMP_EQ && kind != VMCMP_NE) Error_Raise("unable to convert string \"%s\" to int64", StrText(s));
    }
    // A text that is no number is just unequal: 5 == "abc" is false and 5 != "abc" is true,
    // without an error.
    if (!ok && (kind == VMCMP_EQ || kind == VMCMP_NE)) return kind == VMCMP_NE;
    // The sides are put back in their original order, or "3" < 5 would be tested as 5 < 3.
    return numberOnLeft ? CompareNumbers(num, parsed, kind, e) : CompareNumbers(parsed, num, kind, e);
}

int CompareStrings(const CountedString* a, const CountedString* b, unsigned kind) {
    // Equality needs no order, so 1 only means "different". The lengths are compared before the
    // bytes, which settles most differences cheaply.
    if (kind == VMCMP_EQ || kind == VMCMP_NE) {
        if (a == b) return 0;
        const char* ta = StrText(a);
        const char* tb = StrText(b);
        if (ta == tb) return 0;
        if (StrLen(a) != StrLen(b)) return 1;
        return std::memcmp(ta, tb, static_cast<size_t>(StrLen(a))) == 0 ? 0 : 1;
    }
    // Ordering goes byte by byte up to the NUL, and a prefix comes first: "ab" < "abc". The bytes
    // are unsigned, so those above 127 sort after ASCII.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(StrText(a));
    const unsigned char* y = reinterpret_cast<const unsigned char*>(StrText(b));
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return *x < *y ? -1 : *x > *y ? 1 : 0;
}
}  // namespace

// The comparison handler: takes two operands off the stack and leaves a 4-byte 0 or 1. The test is
// in bits 8 to 11 of the op word. As in VMOp_Binary the right operand is on top, and a failure
// returns before anything is released.
uint8_t* VMOp_Set(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const unsigned kind = (op->word >> 8) & 0xF;
    const unsigned t1 = op->type1, t2 = op->type2;
    const int s1 = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(t1)));
    const int s2 = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(t2)));
    uint8_t* rp = sp;
    uint8_t* lp = sp + s1;
    // Peeks at the kind of the opposite operand before either is read, since ReadCompare needs it
    // to decide whether an array may be ordered.
    auto isAU = [](unsigned t, const uint8_t* p) {
        if (t != VMT_VARIABLE) return false;
        const uint32_t k = reinterpret_cast<const VMSlot*>(p)->kind & RVALUE_KIND_MASK;
        return k == VALUE_ARRAY || k == VALUE_UNDEFINED;
    };
    CmpOperand l{}, r{};
    if (!ReadCompare(ctx, 1, t1, rp, kind, isAU(t2, lp), r) || !ReadCompare(ctx, 2, t2, lp, kind, isAU(t1, rp), l)) return sp;
    const double e = g_VMCompareEpsilon;
    bool out;
    // Pairs of one class use that class's rule, pointers being ordered by address. Two undefined
    // values are equal, so <= and >= hold for them too. In the final case the classes do not match
    // and only "not equal" is true: undefined == 0 and undefined < 0 are both false.
    if (l.c == C_NUM && r.c == C_NUM) out = CompareNumbers(l, r, kind, e);
    else if (l.c == C_NUM && r.c == C_STR) out = CompareNumberString(l, r.s, true, kind, e);
    else if (l.c == C_STR && r.c == C_NUM) out = CompareNumberString(r, l.s, false, kind, e);
    else if (l.c == C_STR && r.c == C_STR) out = Decide(kind, CompareStrings(l.s, r.s, kind));
    else if (l.c == C_PTR && r.c == C_PTR) out = Decide(kind, l.p == r.p ? 0 : (l.p < r.p ? -1 : 1));
    else if (l.c == C_UNDEF && r.c == C_UNDEF) out = Decide(kind, 0);
    else out = kind == VMCMP_NE;
    // Release the operands.
    if (t1 == VMT_VARIABLE) VM_ReleaseSlot(reinterpret_cast<RValue*>(rp));
    else if (t1 == VMT_STRING && r.s) CountedString_Release(r.s);
    if (t2 == VMT_VARIABLE) VM_ReleaseSlot(reinterpret_cast<RValue*>(lp));
    else if (t2 == VMT_STRING && l.s) CountedString_Release(l.s);
    // The result takes the highest 4 bytes of the two slots: for two values sp moves by 32 - 4 =
    // 28.
    sp += s1 + s2 - 4;
    const int32_t v = out ? 1 : 0;
    std::memcpy(sp, &v, 4);
    return sp;
}

// ---- unary operators -----------------------------------------------------------------------

uint8_t* VMOp_Neg(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    switch (op->type1) {
    case VMT_DOUBLE: { double d = F64(sp); d = -d; std::memcpy(sp, &d, 8); return sp; }
    case VMT_FLOAT: { float f = F32(sp); f = -f; std::memcpy(sp, &f, 4); return sp; }
    // Negated in 64 bits and cut back, so -2147483648 stays itself instead of overflowing.
    case VMT_INT32: case VMT_BOOL: { int32_t i = Wrap32(-int64_t{I32(sp)}); std::memcpy(sp, &i, 4); return sp; }
    case VMT_INT64: { int64_t l = Sub64(0, I64(sp)); std::memcpy(sp, &l, 8); return sp; }
    case VMT_STRING: {
        CountedString* s;
        std::memcpy(&s, sp, 8);
        double d = 0;
        // A bad text raises an error without VM_Fail, and a number is still left on the stack. The
        // string is released only afterwards, because the message uses its text.
        if (!ParseReal(StrText(s), &d)) Error_Raise("unable to convert string \"%s\" to float", StrText(s));
        if (s) CountedString_Release(s);
        // The 8-byte string slot becomes a 16-byte value, so the stack has to grow by 8.
        sp -= 8;
        *reinterpret_cast<VMSlot*>(sp) = RValue_MakeReal(-d);
        return sp;
    }
    default: break;
    }
    VMSlot* v = reinterpret_cast<VMSlot*>(sp);
    switch (v->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: v->real = -v->real; break;
    case VALUE_INT32: v->v32 = Wrap32(-int64_t{v->v32}); break;
    case VALUE_INT64: v->v64 = Sub64(0, v->v64); break;
    case VALUE_STRING: {
        double d = 0;
        if (!ParseReal(VM_SlotText(v), &d)) Error_Raise("unable to convert string \"%s\" to float", VM_SlotText(v));
        VM_ReleaseSlot(v);
        *v = RValue_MakeReal(-d);
        break;
    }
    case VALUE_ARRAY: VM_Fail(ctx, "DoNeg :1: illegal array use"); break;
    case VALUE_PTR: VM_Fail(ctx, "DoNeg :1: illegal pointer use"); break;
    case VALUE_UNDEFINED: VM_Fail(ctx, "DoNeg :1: undefined value"); break;
    case VALUE_REF: VM_Fail(ctx, "DoNeg :1: illegal reference use"); break;
    default: VM_Fail(ctx, "DoNeg :1: Malformed variable"); break;
    }
    return sp;
}

// Only a typed bool is negated logically; numbers get the bitwise complement of their truncated
// integer, so 5 gives -6 and so does 5.7. The result replaces the operand in a slot of the same
// size.
uint8_t* VMOp_Not(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    switch (op->type1) {
    case VMT_BOOL: { int32_t i = I32(sp) == 0 ? 1 : 0; std::memcpy(sp, &i, 4); return sp; }
    case VMT_DOUBLE: { double d = static_cast<double>(~Real_TruncToInt64(F64(sp))); std::memcpy(sp, &d, 8); return sp; }
    case VMT_FLOAT: { float f = static_cast<float>(~Real_TruncToInt32Low(F32(sp))); std::memcpy(sp, &f, 4); return sp; }
    case VMT_INT32: { int32_t i = ~I32(sp); std::memcpy(sp, &i, 4); return sp; }
    case VMT_INT64: { int64_t l = ~I64(sp); std::memcpy(sp, &l, 8); return sp; }
    default: break;
    }
    VMSlot* v = reinterpret_cast<VMSlot*>(sp);
    switch (v->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: v->real = static_cast<double>(~Real_TruncToInt64(v->real)); break;
    case VALUE_INT32: v->v32 = ~v->v32; break;
    case VALUE_INT64: v->v64 = ~v->v64; break;
    case VALUE_STRING: {
        double d = 0;
        if (!ParseReal(VM_SlotText(v), &d)) Error_Raise("unable to convert string \"%s\" to float", VM_SlotText(v));
        // The text is parsed and, if need be, reported before this, as it may be gone once the
        // slot is released.
        VM_ReleaseSlot(v);
        *v = RValue_MakeReal(static_cast<double>(~Real_TruncToInt64(d)));
        break;
    }
    case VALUE_ARRAY: VM_Fail(ctx, "DoNot :: illegal array use"); break;
    default: VM_Fail(ctx, "DoNot :: Malformed variable"); break;
    }
    return sp;
}

// ---- conversion ---------------------------------------------------------------------------

namespace {
// The source type of a conversion. Bools and pointers are kept apart from integers because some
// targets treat them differently: a bool becomes "true" or "false" as text, and a pointer is
// unsigned when turned into a real.
enum SrcKind { S_D, S_F, S_I, S_L, S_B, S_S, S_P };

CountedString* FormatNumberText(double d) {
    char buf[64];
    // %g keeps six significant digits: 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", d);
    return NewString(buf, std::strlen(buf));
}
}  // namespace

// Converts the top of the stack from type1 to type2. The source is first loaded into d, l or s
// with its kind k, the result is then built in a local buffer, and only at the end does it replace
// the slot. A value going to a string, or a string value going to a bool, is finished early. The
// failing paths leave sp and the slot alone.
uint8_t* VMOp_Conv(const VMLinkedOp* op, uint8_t* sp, VMExecContext* ctx) {
    const unsigned from = op->type1, to = op->type2;
    const int inSize = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(from)));
    SrcKind k;
    double d = 0;
    int64_t l = 0;
    CountedString* s = nullptr;
    bool ownsString = false;
    switch (from) {
    case VMT_DOUBLE: k = S_D; d = F64(sp); break;
    case VMT_FLOAT: k = S_F; d = F32(sp); break;
    case VMT_INT32: k = S_I; l = I32(sp); break;
    case VMT_INT64: k = S_L; l = I64(sp); break;
    case VMT_BOOL: k = S_B; l = I32(sp); break;
    // The stack slot owns this string, so it has to be released at the end unless a case below
    // moves it into the result.
    case VMT_STRING: k = S_S; std::memcpy(&s, sp, 8); ownsString = true; break;
    default: {
        VMSlot* v = reinterpret_cast<VMSlot*>(sp);
        const uint32_t kind = v->kind & RVALUE_KIND_MASK;
        if (to == VMT_STRING) {
            // A string is shared; anything else is formatted.
            if (kind == VALUE_STRING) {
                s = v->str;  // the slot's reference moves into the string slot
            } else {
                std::string text;
                const RValue value = VM_SlotValue(sp);
                RValue_FormatText(text, &value);
                s = NewString(text.data(), text.size());
                // Released only after the text has been made, since the formatted record still
                // refers to the slot's contents.
                VM_ReleaseSlot(v);
            }
            // A 16-byte value shrinks to an 8-byte string pointer, which sits in the upper half of
            // the old slot.
            sp += 8;
            std::memcpy(sp, &s, 8);
            return sp;
        }
        if (to == VMT_VARIABLE) {
            VM_Fail(ctx, "DoConv :: Execution Error");
            return sp;
        }
        switch (kind) {
        case VALUE_REAL: case VALUE_BOOL: k = S_D; d = v->real; break;
        case VALUE_STRING: k = S_S; s = v->str; break;
        case VALUE_INT32: k = S_I; l = v->v32; break;
        case VALUE_REF: k = S_I; l = static_cast<int32_t>(v->bits & 0xFFFFFFFFu); break;
        case VALUE_INT64: k = S_L; l = v->v64; break;
        case VALUE_PTR: case VALUE_OBJECT: k = S_P; l = static_cast<int64_t>(v->bits); break;
        case VALUE_UNDEFINED: case VALUE_NULL:
            // Undefined and null convert to bool, as false; any other target left at this point is
            // an error.
            if (to == VMT_BOOL) { k = S_B; l = 0; break; }
            VM_Fail(ctx, "DoConv :1: illegal undefined/null use");
            return sp;
        case VALUE_ARRAY: VM_Fail(ctx, "DoConv :1: illegal array use"); return sp;
        case VALUE_UNSET: VM_Fail(ctx, "DoConv :1: Could not find variable"); return sp;
        default: VM_Fail(ctx, "DoConv :1: Malformed variable"); return sp;
        }
        // This path takes only string values, so "1" gives false here. A typed string is converted
        // further down through stringToBoolReport, which may accept other texts.
        if (k == S_S && to == VMT_BOOL) {
            // A string value converted to bool is true only for "true".
            const bool b = std::strcmp(VM_SlotText(v), "true") == 0;
            VM_ReleaseSlot(v);
            sp += 16 - 4;
            const int32_t bi = b ? 1 : 0;
            std::memcpy(sp, &bi, 4);
            return sp;
        }
        if (k == S_S) {
            s = v->str;
            ownsString = true;  // the slot's reference is consumed below
        }
        break;
    }
    }
    // Parse a string source.
    auto parseReal = [&]() -> double {
        // Starts at 0 for the case that no parser is installed. A failed parse raises an error,
        // but the conversion goes on and leaves a result.
        double x = 0;
        if (!ParseReal(StrText(s), &x)) Error_Raise("unable to convert string \"%s\" to float", StrText(s));
        return x;
    };
    auto parseInt = [&]() -> int64_t {
        int64_t x = 0;
        if (!ParseInt64(StrText(s), &x)) Error_Raise("unable to convert string \"%s\" to int64", StrText(s));
        return x;
    };
    // 16 bytes hold the largest slot, a whole value. The result is built here and not on the stack
    // because the source may still be needed.
    uint8_t out[16];
    int outSize = static_cast<int>(VM_StackSlotSize(static_cast<uint8_t>(to)));
    auto putD = [&](double x) { std::memcpy(out, &x, 8); };
    auto putF = [&](float x) { std::memcpy(out, &x, 4); };
    auto putI = [&](int32_t x) { std::memcpy(out, &x, 4); };
    auto putL = [&](int64_t x) { std::memcpy(out, &x, 8); };
    auto putS = [&](CountedString* x) { std::memcpy(out, &x, 8); };
    auto putV = [&](RValue x) { std::memcpy(out, &x, 16); };
    bool ok = true;
    switch (to) {
    case VMT_DOUBLE:
        switch (k) {
        case S_D: putD(d); break;
        case S_F: putD(static_cast<double>(Real_TruncToInt32Low(d))); break;
        case S_I: case S_L: putD(static_cast<double>(l)); break;
        case S_B: putD(l ? 1.0 : 0.0); break;
        case S_S: putD(parseReal()); break;
        case S_P: putD(static_cast<double>(static_cast<uint64_t>(l))); break;
        }
        break;
    case VMT_FLOAT:
        switch (k) {
        case S_D: case S_F: putF(static_cast<float>(d)); break;
        case S_I: case S_L: putF(static_cast<float>(l)); break;
        case S_B: putF(l ? 1.0f : 0.0f); break;
        case S_S: putF(static_cast<float>(parseReal())); break;
        case S_P: putF(static_cast<float>(static_cast<uint64_t>(l))); break;
        }
        break;
    case VMT_INT32:
        switch (k) {
        case S_D: case S_F: putI(Real_TruncToInt32Low(d)); break;
        // Wider integers and pointers keep their low 32 bits: 4294967301 becomes 5.
        case S_I: case S_L: case S_P: putI(Wrap32(l)); break;
        case S_B: putI(l ? 1 : 0); break;
        case S_S: putI(Wrap32(parseInt())); break;
        }
        break;
    case VMT_INT64:
        switch (k) {
        case S_D: case S_F: putL(Real_TruncToInt64(d)); break;
        case S_I: case S_L: putL(l); break;
        case S_B: putL(l ? 1 : 0); break;
        case S_S: putL(parseInt()); break;
        case S_P: ok = false; break;
        }
        break;
    case VMT_BOOL:
        switch (k) {
        // A real is true above 0.5, so 0.5 itself and -1 are false. Integers must be positive,
        // while typed bools and pointers are true whenever they are not 0.
        case S_D: case S_F: putI(d > 0.5 ? 1 : 0); break;
        case S_I: case S_L: putI(l > 0 ? 1 : 0); break;
        case S_B: case S_P: putI(l != 0 ? 1 : 0); break;
        case S_S: {
            bool failed = false;
            const bool b = g_CoreServices.stringToBoolReport ? g_CoreServices.stringToBoolReport(StrText(s), true, &failed) : false;
            putI(b ? 1 : 0);
            break;
        }
        }
        break;
    case VMT_VARIABLE:
        switch (k) {
        case S_D: case S_F: putV(RValue_MakeReal(d)); break;
        // An int32 becomes a real inside a value; only the 64-bit kinds stay integers there.
        case S_I: putV(RValue_MakeReal(static_cast<double>(l))); break;
        case S_L: case S_P: putV(RValue_MakeInt64(l)); break;
        case S_B: putV(RValue_MakeBool(l != 0)); break;
        case S_S: {
            RValue v;
            v.str = s;
            v.flags = 0;
            // A null string pointer turns into undefined, with its payload cleared. Otherwise the
            // value takes over the slot's reference, so nothing may be released at the end.
            v.kind = s ? VALUE_STRING : VALUE_UNDEFINED;
            if (!s) v.bits = 0;
            putV(v);
            ownsString = false;  // moved into the value
            break;
        }
        }
        break;
    case VMT_STRING: {
        char buf[64];
        switch (k) {
        case S_D: case S_F: putS(FormatNumberText(d)); break;
        case S_I: std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(l)); putS(NewString(buf, std::strlen(buf))); break;
        case S_L: case S_P: std::snprintf(buf, sizeof buf, "%" PRId64, l); putS(NewString(buf, std::strlen(buf))); break;
        case S_B: putS(NewString(l ? "true" : "false", l ? 4 : 5)); break;
        // The same pointer goes back into the slot, so its reference has to survive the release
        // below.
        case S_S: putS(s); ownsString = false; break;
        }
        break;
    }
    default:
        ok = false;
        break;
    }
    // Comes before the release, so that after a failure the slot still owns what it held.
    if (!ok) {
        VM_Fail(ctx, "DoConv :: Execution Error");
        return sp;
    }
    if (ownsString && s) CountedString_Release(s);
    // Makes room for the new size: a value turned into an int32 moves sp up by 16 - 4 = 12, and an
    // int32 turned into a value moves it down by 12.
    sp += inSize - outSize;
    std::memcpy(sp, out, static_cast<size_t>(outSize));
    return sp;
}
