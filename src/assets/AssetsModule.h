// The sprites' and texture images' record.
#pragma once

#include "core/Module.h"

extern const Module g_AssetsModule;
