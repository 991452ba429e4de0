#pragma once
#include <cstdint>

// The surface_* and draw_surface* builtins, shader_enable_corner_id.
void Surface_RegisterBuiltins();
