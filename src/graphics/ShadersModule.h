// The game shaders' record: the SHDR chunk, the shader and vertex format builtins.
#pragma once

#include "core/Module.h"

extern const Module g_ShadersModule;
