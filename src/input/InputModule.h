// The input record: keyboard, mouse and pads.
#pragma once

#include "core/Module.h"

extern const Module g_InputModule;
