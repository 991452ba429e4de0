// Script exceptions: throwing a value, the try records of try/catch/finally,
// the exception struct made from runtime errors, and the unhandled path.
//
// A thrown value crosses native frames (builtins that run scripts, nested
// runs) as a ScriptThrow C++ exception; the innermost run whose context
// chain holds a waiting try record catches it, pops the call frames above the
// record and resumes at its catch (or finally) block with the value pushed.
// A value that no try record waits for never leaves native code: it takes the
// unhandled path at once.
//
// The try protocol that compiled code uses:
//   call @@try_hook@@(catch position, finally position)   ; -1 for none
//   ... try body ...
//   call @@try_unhook@@        ; its result stays on the stack, then b FINALLY
// CATCH:  (the exception on the stack, the stack otherwise as at the hook)
//   ... catch body ... call @@finish_catch@@  (its result stays), b FINALLY
// FINALLY: (one value on the stack on every way in)
//   popz, ... finally body ..., call @@finish_finally@@, popz
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"

// The native exception: owns one reference to the thrown value.
class ScriptThrow {
public:
    explicit ScriptThrow(const RValue* value);
    ScriptThrow(const ScriptThrow& other);
    ScriptThrow& operator=(const ScriptThrow&) = delete;
    ~ScriptThrow();
    const RValue* Value() const { return &m_value; }

private:
    RValue m_value;
};

// Throws a copy of the value: as a ScriptThrow when a try record waits for
// it, else through the unhandled path (an error report naming the value).
void Exception_Throw(const RValue* value);
// True while a thrown value is being handled by a finally block (or a catch
// block that has not finished).
bool Exception_Pending();
// The value a resumed handler runs for (the interpreter sets it).
void Exception_SetPending(const RValue* value);
// Pushes a try record of the running call with the catch and finally
// positions (-1: none).
void Exception_TryHook(int32_t catchTarget, int32_t finallyTarget);
void Exception_TryUnhook();
void Exception_FinishCatch();
// Sends a pending exception on outward.
void Exception_FinishFinally();
// Calls visit with the pending exception value when one is set (collector
// roots).
void Exception_ForEachHeldValue(void (*visit)(const RValue* value));
// Number of try records open (tests).
int32_t Exception_TryDepth();
// True when some try record of the running contexts has a catch or finally.
bool Exception_HandlerWaiting();

// Makes *result (holding nothing) the exception struct of a runtime error.
void Exception_Create(RValue* result, const char* message, const char* longMessage, const char* script, int32_t line,
                      const std::vector<std::string>& stacktrace);
// An exception that nothing catches: runs the game's handler (its result is
// the exit code) or reports the exception, then ends the game and the
// process (VMExceptionHooks::endGame); never returns.
[[noreturn]] void Exception_Unhandled(const RValue* value);
// The text the unhandled report shows for a value.
std::string Exception_ReportText(const RValue* value);

// Makes runtime errors raised while the game's variables are loaded
// catchable (the error service of the script layer).
void Exception_InstallErrorThrower();
// Drops every try record and the pending value (game end, tests).
void Exception_Reset();
// The end of a game run (restart, game end): the prototypes made for the
// run's exception structs become ordinary structs, which the collector frees
// with the exceptions that still use them.
void Exception_ReleasePrototypes();
