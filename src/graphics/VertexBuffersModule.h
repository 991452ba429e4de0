// The vertex buffers' record: the vertex_* buffer builtins.
#pragma once

#include "core/Module.h"

extern const Module g_VertexBuffersModule;
