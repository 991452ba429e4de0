// The layer effects' record: the FEDS chunk's definitions.
#pragma once

#include "core/Module.h"

extern const Module g_EffectsModule;
