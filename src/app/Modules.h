// The program's subsystems: the one list that names them all.
#pragma once

#include <string>
#include <vector>

#include "core/Module.h"

// Every module record of the program, in order: lifecycle levels walk it
// forwards (end levels backwards) and builtin functions get their indices in
// this order.
ModuleList App_Modules();

// Registers every builtin group in its fixed order (the order of the
// builtin function indices), printing each group's label on the trace
// before it and "Fini\n" after the last; the builtins of subsystems outside
// the groups follow the groups. Once per process.
void Function_RegisterAll(void (*trace)(const char* text));
// The groups' labels in their order.
std::vector<std::string> App_BuiltinGroupLabels();
