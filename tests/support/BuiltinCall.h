// Calling a registered builtin by its name, for tests and benchmarks that
// drive builtins without scripts: the arguments are released afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"
#include "vm/Function.h"

namespace vtest {

// The builtin's result (undefined when the name is not registered).
inline RValue CallBuiltin(const char* name, std::vector<RValue> args) {
    RValue result = RValue_MakeUndefined();
    int32_t index = -1;
    BuiltinFunctionEntry* entry = Function_Find(name, &index) ? Function_GetEntry(index) : nullptr;
    if (entry && entry->function)
        Function_CallBuiltin(entry->function, entry, result, nullptr, nullptr, int32_t(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// A string value holding its own copy of the text.
inline RValue TextValue(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    return v;
}

}  // namespace vtest
