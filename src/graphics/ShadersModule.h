// The game shaders' record: the SHDR chunk and the shader builtins.
#pragma once

#include "core/Module.h"

extern const Module g_ShadersModule;
