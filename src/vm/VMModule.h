// The script layer's record: its core services.
#pragma once

#include "core/Module.h"

extern const Module g_VMModule;
