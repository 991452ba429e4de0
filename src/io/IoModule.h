// The file area's record: the game's folders and the buffer builtins.
#pragma once

#include "core/Module.h"

extern const Module g_IoModule;
