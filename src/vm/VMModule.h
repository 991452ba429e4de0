// The script layer's record: its core services and its collector roots.
#pragma once

#include "core/Module.h"

extern const Module g_VMModule;
