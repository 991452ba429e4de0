#pragma once
// Start-up of the script layer.

// Hands the script layer's services (error raiser, text-to-number parsers,
// variable ids, debug output) to the core value layer.
void VM_InstallCoreServices();

// Prepares the whole script layer for running code: the core services above
// and the interpreter's services (where the running code is, ending it). The
// game loader and the runtime call this once at start-up, before any code
// block runs; services that other subsystems install (instances, extensions,
// the message pump, ...) are left as they are. The interpreter calls it on
// its first run when nobody did.
void VM_Init();
bool VM_IsInitialised();

// The collector roots of the script layer: the objects it holds outside any
// script object (scripts' statics and prototypes, code blocks' statics and
// method values, held exception values). The vm record hands them to the
// collector.
void VM_MarkRoots();
