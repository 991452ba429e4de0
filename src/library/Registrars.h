// The builtin groups of the script library, registered in one call (the
// game host registers them between the runtime's groups and the groups of
// the subsystems above).
#pragma once

// Registers the event and debug, alarm, data-structure, object-model and
// miscellaneous groups (once).
void Library_RegisterAll();

// The miscellaneous group ("Misc.."): variable_clone.
void Misc_RegisterBuiltins();
