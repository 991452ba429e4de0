// What each builtin takes and returns, kept by name beside the builtin order
// (vm/BuiltinOrder.cpp), whose places it does not depend on.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct BuiltinSignature {
    const char* name;
    int16_t minArguments;   // the fewest arguments a call may pass
    int16_t maxArguments;   // the most, or -1 for no limit
    const char* arguments;  // names in order, ", " between them; "" for none; nullptr when not written down
    const char* result;     // what it returns; nullptr when not written down
};

// Every row, in the builtin order's order.
std::span<const BuiltinSignature> BuiltinSignature_All();

// The row of a builtin name, or nullptr.
const BuiltinSignature* BuiltinSignature_Find(std::string_view name);

// True when a call with `count` arguments is one the builtin takes.
inline bool BuiltinSignature_Takes(const BuiltinSignature& s, int32_t count) {
    return count >= s.minArguments && (s.maxArguments < 0 || count <= s.maxArguments);
}
