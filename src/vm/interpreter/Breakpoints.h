// Breakpoints and step stops in running code. The interpreter runs the
// linked copy of a body, never its bytes, so a breakpoint is a patch of the
// linked copy: the instruction's entry becomes the break word (the extended
// operation with selector 0), and the entry it replaced is kept to run when
// the break has been handled. The bytes of the code are never written.
//
// A break that was handled runs the instruction it covered once and puts
// one-shot traps on the instructions that can follow it (the next one, a
// branch target, the caller's resume point after a return); the first trap
// reached asks the debugger to arm its breakpoints again. While a step is
// under way every instruction of every linked body stops for the step test.
// With no breakpoint and no step nothing is patched: the dispatch loop runs
// as it does without a debugger.
#pragma once

#include <cstdint>

struct VMExecContext;

// Makes the instruction at `address` (an instruction start inside the bytes
// of a code block of the code table) a breakpoint; links the body first when
// it is not linked yet. False when no linked code has an instruction there.
bool VM_BreakpointArm(uint64_t address);
// Gives the instruction at `address` back its own entry.
void VM_BreakpointDisarm(uint64_t address);
// True when the instruction at `address` is armed as a breakpoint.
bool VM_BreakpointIsArmed(uint64_t address);
// Step stops on (every instruction of every linked body, and of bodies
// linked later, stops for the step test) or off.
void VM_SetStepStops(bool on);
bool VM_StepStopsOn();
// Removes every patch (breakpoints, traps, step stops).
void VM_BreakpointsReset();

// ---- the interpreter's side ------------------------------------------------------
// The break word (extended selector 0) was reached in `ctx`. Returns the
// stack pointer; the context's pc is put back on the instruction when the
// instruction the break covered is to run next.
uint8_t* VM_BreakWordReached(uint8_t* sp, VMExecContext* ctx);
// A body was linked into new linked arrays (step stops cover them too).
struct VMLinkedOp;
void VM_BreakArrayLinked(VMLinkedOp* handlers, int32_t instructionCount);
// Linked arrays about to be freed: patches on them are forgotten.
void VM_BreakArrayFreed(const VMLinkedOp* handlers);
