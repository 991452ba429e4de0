// The invariants every room's layers keep between operations and builtin
// calls: list links and counts, depth order with the UI layers first, ids
// unique and each record in its room's id maps.
#pragma once

#include <gtest/gtest.h>

class CRoom;

// (layer_create gives a layer named like a UI layer its UI kind after it took
// its place as a room layer, which these do not allow: runs of script calls
// use other names.)
::testing::AssertionResult Layers_Consistent(CRoom* room);
