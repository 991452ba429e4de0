// The script layer's record: its core services, its collector roots and
// the game's variable names (freed with the game).
#pragma once

#include "core/Module.h"

extern const Module g_VMModule;
