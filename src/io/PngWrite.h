// PNG saving: a block of 32-bit pixels (0xAABBGGRR words, bytes R, G, B, A,
// rows top-down with no gap) written unchanged as an 8-bit RGBA PNG, to a
// file in the save area or appended to a buffer of the buffer table.
// Main thread only.
#pragma once

#include <cstdint>

// With a file name the image replaces that file in the save area (the name
// is mapped first; a refused name, or a failure at any step, writes nothing
// and keeps the old file) and bufferIndex is ignored. With a null name the
// image is appended at the cursor of the buffer with that index, all of it or
// nothing. True when the whole image was written.
bool write_png_file(const char* name, const uint32_t* pixels, int32_t width, int32_t height, int32_t bufferIndex);
