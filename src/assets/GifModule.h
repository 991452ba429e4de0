// The animated GIF recorder's record.
#pragma once

#include "core/Module.h"

extern const Module g_GifModule;
