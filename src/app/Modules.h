// The program's subsystems: the one list that names them all.
#pragma once

#include "core/Module.h"

// Every module record of the program, in order: lifecycle levels walk it
// forwards (end levels backwards).
ModuleList App_Modules();
