// The graphics record: the draw builtins.
#pragma once

#include "core/Module.h"

extern const Module g_GraphicsModule;
