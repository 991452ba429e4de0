// The one ordered table of every builtin function name, in groups: the
// place of a name in it is the builtin's function index (vm/Function.h).
#pragma once

#include <span>

struct BuiltinOrderGroup {
    const char* label;                   // the group's label on the start-up trace; empty for
                                         // the names registered before the labelled groups
    std::span<const char* const> names;  // its names, in index order
};

// Every group, in index order.
std::span<const BuiltinOrderGroup> BuiltinOrder_Groups();
