// The audio bridge's record.
#pragma once

#include "core/Module.h"

extern const Module g_AudioModule;
