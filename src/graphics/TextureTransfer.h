// Pixel transfer out of textures: a rectangle of a texture's pixels read
// back from the device (or, without one, from the texture's CPU copy), and
// the script names of texture formats.
#pragma once

#include <cstdint>

struct CTexture;

// A new buffer (MEM_FREE) of the rectangle's 32-bit RGBA pixels, rows
// consecutive, the rectangle clipped to the texture (its clipped size in
// outWidth and outHeight); null for a texture that is not RGBA8, an empty
// rectangle or pixels that cannot be read.
uint32_t* Texture_ReadRect(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t* outWidth, int32_t* outHeight);
// "surface_rgba8unorm" and the like; "surface_unknown" for other formats.
const char* Surface_FormatName(int32_t format);
