#pragma once

#include "core/Module.h"

// Timelines: the TMLN reader, the timeline names and the timeline builtins.
extern const Module g_TimelineModule;
