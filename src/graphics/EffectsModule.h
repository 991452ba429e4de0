// The layer effects' record: the FEDS chunk's definitions, the effects
// manager's hooks and its shutdown at game end.
#pragma once

#include "core/Module.h"

extern const Module g_EffectsModule;
