#pragma once

#include "core/Module.h"

extern const Module g_PlatformModule;  // OS facts, URLs, clipboard, the stubs of other platforms, release mode
