#pragma once
#include <cstdint>

// The surface_* and draw_surface* builtins, shader_enable_corner_id.
void Surface_RegisterBuiltins();

// Writes RGBA8 pixels (0xAABBGGRR rows) as a PNG file, or into a buffer
// (index >= 0); false when nothing was written. Set by the image code;
// default: null (surface_save writes nothing).
extern bool (*g_SurfacePngWriter)(const char* fileName, const uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t bufferIndex);
