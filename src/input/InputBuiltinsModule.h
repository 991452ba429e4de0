#pragma once

#include "core/Module.h"

extern const Module g_InputBuiltinsModule;  // the input builtins: virtual keys, keyboard, mouse, recorder, high scores
