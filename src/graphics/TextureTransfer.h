// Pixel transfer out of textures: a rectangle of a texture's pixels read
// back from the device (or, without one, from the texture's CPU copy), and
// the script names of texture formats.
#pragma once

#include <cstdint>

struct CTexture;

// A new block (MEM_FREE) of width x height pixels in the texture's format
// (Surface_FormatBytesPerPixel bytes each, rows consecutive) holding the
// rectangle at (x, y); the parts of it outside the texture are zero. Only
// the part inside is staged and read. Null when the rectangle misses the
// texture, the block would not fit in memory, the format has no pixels
// (block-compressed, depth) or the pixels cannot be read.
void* Texture_ReadRect(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Writes w x h pixels (the texture's format, rows w pixels apart) into the
// device texture's top-left corner, cut to the texture's size; the device
// objects are made first when missing.
void Texture_UploadPixels(const void* pixels, CTexture* texture, int32_t w, int32_t h);
// The depth of every pixel of a depth texture, 0..1, in a new block of
// width x height floats (MEM_FREE); null for a multisampled texture, one
// that is not a depth texture or a failed read.
float* Texture_ReadDepth(CTexture* texture);
// Writes width x height depths (clamped to 0..1) into a depth texture,
// keeping its stencil; false below feature level 10_1, for a multisampled
// texture, one that is not a depth texture or a failed write.
bool Texture_UploadDepth(const float* depths, CTexture* texture);
// Draws the rectangle (left, top, w, h) of the source texture at (x, y) of
// the destination, which the caller has made the render target: a quad
// under a view and projection of the destination's own size, the current
// matrices, viewport and scissor put back afterwards.
void Texture_BlitRegion(CTexture* destination, int32_t x, int32_t y, CTexture* source, int32_t left, int32_t top,
                        int32_t w, int32_t h);
// "surface_rgba8unorm" and the like; "surface_unknown" for other formats.
const char* Surface_FormatName(int32_t format);
