// The debugger link's record.
#pragma once

#include "core/Module.h"

extern const Module g_DebugModule;
