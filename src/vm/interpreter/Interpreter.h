// The bytecode interpreter as the other layers see it: running a code block
// and the hooks that subsystems above install (extension functions, the
// message pump). Its internals are in ExecContext.h and its switches in
// Switches.h.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CInstance;
class CScriptObject;
class CCodeBlock;

// Runs a code block. The value left on top of the stack, if any, is copied
// into result (which may be null). The arguments are copied bitwise and stay
// owned by the caller. Returns false when the block could not be run (it
// failed to link or has no bytecode).
bool VM_Exec(CCodeBlock* block, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals, int argc,
             RValue* args, int runFlag = 0);

// ---- Services the interpreter calls into ---------------------------------------
// Replaceable functions of the neighbouring subsystems (extensions, message
// pump). The defaults stand for "none loaded". Variables are reached through
// the variable layer (vm/Variables.h, vm/VariableAccess.h) directly.
struct VMHooks {
    // Extension functions, by extension function index (function index - 500000).
    bool (*extensionExists)(int32_t index);
    void (*extensionCall)(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args, RValue* result);
    // Processes pending window messages; run once every 4096 branches.
    void (*messagePump)();
};
extern VMHooks g_VMHooks;
void VMHooks_Reset();

// Installs the interpreter's services into the script layer's service table
// (where the running code is, ending the running code). Part of VM_Init
// (vm/VMInit.h).
void VM_InstallInterpreterServices();
