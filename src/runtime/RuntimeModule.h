// The runtime's record: rooms, instances, the game clock and their builtins.
#pragma once

#include "core/Module.h"

extern const Module g_RuntimeModule;
