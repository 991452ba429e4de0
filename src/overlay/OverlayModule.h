// The debug overlay's module record.
#pragma once

#include "core/Module.h"

extern const Module g_OverlayModule;
