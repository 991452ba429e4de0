#pragma once
// Start-up of the script layer.

// Hands the script layer's services (error raiser, text-to-number parsers,
// variable ids, debug output) to the core value layer.
void VM_InstallCoreServices();

// Prepares the whole script layer for running code: the core services above
// and the interpreter's services and hooks. The game loader and the runtime
// call this once at start-up, before any code block runs; calling it again
// restores the same state.
void VM_Init();
