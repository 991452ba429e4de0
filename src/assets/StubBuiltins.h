// The fixed no-op routines that stand for builtins of other platforms and
// services; one routine serves every name of its family. None reads its
// arguments.
#pragma once

#include "core/RValue.h"

class CInstance;

void F_StubZero(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);         // 0
void F_StubMinusOne(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);     // -1
void F_StubEmptyString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);  // ""
// Leaves the result unset and prints the in-app purchase notice.
void F_StubDeprecated(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// 0, with a notice on the debug output.
void F_StubWindows8(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StubUwp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
