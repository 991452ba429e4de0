// The bytecode interpreter as the other layers see it: running a code block,
// what they may learn of the running code, the try records that script
// exceptions use, and the hooks that subsystems above install (extension
// functions, the message pump). Its internals are in ExecContext.h, which
// only the interpreter includes, and its switches in Switches.h.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CInstance;
class CScriptObject;
class CCodeBlock;
struct VMExecContext;

// Runs a code block. The value left on top of the stack, if any, is copied
// into result (which may be null). The arguments are copied bitwise and stay
// owned by the caller. Returns false when the block could not be run (it
// failed to link or has no bytecode).
bool VM_Exec(CCodeBlock* block, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals, int argc,
             RValue* args, int runFlag = 0);

// ---- The running code ------------------------------------------------------------

// True while script code runs (some VM_Exec has not returned).
bool VM_ScriptsRunning();
// The innermost running context, null when no code runs.
VMExecContext* VM_CurrentContext();
// The code block the innermost context runs, null when none.
CCodeBlock* VM_RunningCodeBlock();

// Where a context stands: its code block, the byte position of the
// instruction it runs, its self and its depth counted over every nested run
// (1 for the outermost code of the outermost run).
struct VMContextPlace {
    const CCodeBlock* code;
    int32_t position;
    const CInstance* self;
    int32_t depth;
};
// False for a null context.
bool VM_ContextPlace(const VMExecContext* ctx, VMContextPlace* out);

// One place of the running code, as the call-stack walk gives it: an
// execution context (its code and the position it runs) or a call frame
// inside it (the code that called and where it resumes).
struct VMStackEntry {
    bool isContext;
    const CCodeBlock* code;  // null: a frame without code
    int32_t position;        // program counter (frame: where the caller resumes)
    int32_t linePosition;    // the position whose source line is reported
    CInstance* self;
    CInstance* other;
    CScriptObject* locals;
    int32_t argc;
    const RValue* args;  // argc values (context: only the current one has them)
    int32_t callDepth;   // context: its call depth; frame: 0
};
// Walks the running code from the current context outward: each context,
// then at most maxFramesPerContext of its call frames from the newest,
// stopping at a frame without code. visit returns false to end the walk.
// Returns the number of entries visited; 0 when no code runs.
int32_t VM_WalkStack(bool (*visit)(const VMStackEntry& entry, void* user), void* user, int32_t maxFramesPerContext);
// Sum over every running context of (call depth + 1); 0 when no code runs.
int32_t VM_TotalDepth();

// The constructor-call counter: a constructor's code runs only while it is
// above 0 (construction sets it; static_get and copy-static raise it).
int32_t VM_NewCounter();
void VM_SetNewCounter(int32_t value);

// ---- Try records of the running code --------------------------------------------
// One record per open try of a running call, innermost last.

// Opens a try in the running call at the native call being made, with the
// catch and finally targets (-1: none). Nothing when no code runs.
void VM_TryPush(int32_t catchTarget, int32_t finallyTarget);
// Closes the running call's newest try, giving the call back the self and
// other it had when the try opened. Nothing when the newest record is not
// the running call's.
void VM_TryPop();
// A catch block of the running call ended: the finally-only record left for
// it goes.
void VM_TryEndCatch();
// True when some record has a catch or a finally target.
bool VM_TryHandlerWaiting();
// Number of open records; dropping them all (game load, reset).
int32_t VM_TryDepth();
void VM_TryClear();
// Sets every record aside for its lifetime (code run with no try of the game
// around it) and brings them back however it ends.
class VMTryRecordsAside {
public:
    VMTryRecordsAside();
    ~VMTryRecordsAside();
    VMTryRecordsAside(const VMTryRecordsAside&) = delete;
    VMTryRecordsAside& operator=(const VMTryRecordsAside&) = delete;
};
// Native code that runs script code and catches what it throws itself (a
// command line run outside any script): the game's records are set aside
// and one record that no run owns waits, so that runtime errors and script
// throws travel out as ScriptThrow instead of taking the unhandled path.
class VMNativeCatchScope {
public:
    VMNativeCatchScope();
    ~VMNativeCatchScope();
    VMNativeCatchScope(const VMNativeCatchScope&) = delete;
    VMNativeCatchScope& operator=(const VMNativeCatchScope&) = delete;

private:
    VMTryRecordsAside m_aside;
};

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
