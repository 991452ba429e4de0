// The input records: keyboard, mouse and pads, and the input builtins
// (a group of its own, after the groups that came before it).
#pragma once

#include "core/Module.h"

extern const Module g_InputModule;
extern const Module g_InputBuiltinsModule;
