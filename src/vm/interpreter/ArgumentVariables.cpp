#include "vm/interpreter/ArgumentVariables.h"

#include <string>
#include <utility>

#include "core/RValue.h"
#include "vm/Error.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ExecContext.h"

namespace {

// The running script call's arguments: g_VMArgCount values at g_VMArgBase.

constexpr int32_t kArgumentSlots = 16;

RValue* ArgumentSlot(int32_t n) {
    if (n < 0 || n >= g_VMArgCount || !g_VMArgBase) return nullptr;
    return &g_VMArgBase[n];
}

// argumentK: undefined past the count; the whole value, or element [index].
bool ReadArgumentK(int32_t k, int32_t index, RValue* out) {
    RValue* slot = ArgumentSlot(k);
    if (!slot) {
        RValue_Free(out);
        *out = RValue_MakeUndefined();
        return true;
    }
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        RValue_Free(out);
        RValue_InitCopy(out, slot);
        return true;
    }
    return Variable_ReadSlot(out, slot, index);
}

// Assigns argument K (whole, or element [index]); fails past the count.
bool WriteArgumentK(int32_t k, int32_t index, const RValue* value) {
    RValue* slot = ArgumentSlot(k);
    if (!slot) return false;
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        RValue_Copy(slot, value);
        return true;
    }
    return Variable_WriteSlot(slot, value, nullptr, index);
}

template <int K>
bool GetArgumentK(CInstance*, int32_t index, RValue* out) {
    return ReadArgumentK(K, index, out);
}
template <int K>
bool SetArgumentK(CInstance*, int32_t index, RValue* value) {
    return WriteArgumentK(K, index, value);
}

// `argument[i]`: a copy of argument i; an index outside the count is an error.
bool GetArgument(CInstance*, int32_t index, RValue* out) {
    RValue* slot = ArgumentSlot(index);
    if (!slot) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Free(out);
    RValue_InitCopy(out, slot);
    return true;
}

// `argument[i] = v` assigns the whole value to argument i (0 for an index
// outside 0..15).
bool SetArgument(CInstance*, int32_t index, RValue* value) {
    const int32_t n = index >= 0 && index < kArgumentSlots ? index : 0;
    return WriteArgumentK(n, ARRAY_INDEX_WHOLE_VALUE, value);
}

bool GetArgumentCount(CInstance*, int32_t, RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeReal(g_VMArgCount > 0 ? g_VMArgCount : 0);
    return true;
}

template <int... K>
void AddArgumentK(std::integer_sequence<int, K...>) {
    (Variable_BuiltIn_Add(("argument" + std::to_string(K)).c_str(), GetArgumentK<K>, SetArgumentK<K>), ...);
}

}  // namespace

void VM_RegisterArgumentVariables() {
    if (Variable_BuiltIn_Find("argument") >= 0) return;
    // Every variable registered here is a global one.
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("argument", GetArgument, SetArgument);
    AddArgumentK(std::make_integer_sequence<int, kArgumentSlots>{});
    Variable_BuiltIn_Add("argument_count", GetArgumentCount, nullptr);
}
