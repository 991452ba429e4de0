// The whole builtin library of the engine's script-facing groups, registered
// in one call (the game host and the assembler's run command use it).
#pragma once

// Registers the game, data structure, object-model, language ("Math..") and
// miscellaneous ("Misc..") groups and the colour builtins (once).
void Library_RegisterAll();

// The language group: type tests and method builtins, typeof/instanceof,
// arrays, maths and conversions, strings, geometry and weak references.
void Function_RegisterMath();

// The miscellaneous group: events, external calls, window messages, debug
// output, alarms, the variable, struct and static builtins, variable_clone,
// the collector's controls, dates, the game speed and extension options.
void Misc_RegisterBuiltins();
