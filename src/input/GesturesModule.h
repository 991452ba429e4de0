#pragma once

#include "core/Module.h"

extern const Module g_GesturesModule;  // touch gestures: their builtins and events
