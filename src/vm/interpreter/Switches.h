// Switches of the interpreter that start-up, the game options and debug
// commands set: tracing, the old-exec and headless modes, bad-reference
// tolerance, the comparison epsilon, the method-call option and the fused
// instruction sequences.
#pragma once

extern bool g_VMTrace;             // "-trace"
extern bool g_VMDisassemble;       // every code block is disassembled (secondary channel) as it starts
extern bool g_VMOldExec;           // "-oldexec": Code_Execute does nothing
extern bool g_VMBadRefsIgnore;     // debug_event VMBadRefsIgnore
extern double g_VMCompareEpsilon;  // math epsilon of the comparisons
extern bool g_VMMethodCallOption;  // a method called as an object passes the caller's self as other
extern bool g_VMFuseSequences;     // linking picks the fused forms (on; tests and benchmarks compare with it off)
