// The one index space that names builtins, scripts and extension functions.
#pragma once

#include <cstdint>

constexpr int32_t FUNCTION_INDEX_NONE = -1;
constexpr int32_t FUNCTION_INDEX_SCRIPT_BASE = 100000;     // scripts: base + script index
constexpr int32_t FUNCTION_INDEX_EXTENSION_BASE = 500000;  // extension functions: base + own index
// In a call instruction this index takes the function from argument 0.
constexpr int32_t FUNCTION_INDEX_FROM_ARGUMENT = 499999;

inline bool FunctionIndex_IsBuiltin(int32_t index) { return index >= 0 && index < FUNCTION_INDEX_SCRIPT_BASE; }
// Scripts are 100000 .. 499999; 500000 and above are extension functions.
inline bool FunctionIndex_IsScript(int32_t index) {
    return index >= FUNCTION_INDEX_SCRIPT_BASE && index < FUNCTION_INDEX_EXTENSION_BASE;
}
inline bool FunctionIndex_IsExtension(int32_t index) { return index >= FUNCTION_INDEX_EXTENSION_BASE; }
