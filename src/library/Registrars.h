// The whole builtin library of the engine's script-facing groups, registered
// in one call (the game host and the assembler's run command use it).
#pragma once

// Registers the game, event and debug, alarm, object-model and
// miscellaneous groups (once).
void Library_RegisterAll();

// The miscellaneous group ("Misc.."): variable_clone and the collector's
// controls (gc_*).
void Misc_RegisterBuiltins();
