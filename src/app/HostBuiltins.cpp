// Stand-ins the programs bring until their own groups are part of the
// engine: keyboard_check from the window's key state. Each is registered
// only while its name is free.
#include "GameHost.h"

#include <string>

#include "core/RValue.h"
#include "input/Input.h"
#include "platform/WindowInput.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// ---- keyboard state from the window's messages ----------------------------------------

void F_KeyboardCheck(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t key = argc > 0 ? ZBGetInt32(args, 0) : -1;
    result = RValue_MakeReal(Input_CheckKey(g_Input.keyHeld, key) ? 1.0 : 0.0);
}

void AddIfFree(const char* name, BuiltinFunction function, int32_t argumentCount) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) Function_Add(name, function, argumentCount);
}

}  // namespace

void Host_RegisterStandInBuiltins() { AddIfFree("keyboard_check", F_KeyboardCheck, 1); }
