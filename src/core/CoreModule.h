// The collector's record: what a run's unload asks of it.
#pragma once

#include "core/Module.h"

extern const Module g_CoreModule;
