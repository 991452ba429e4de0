// Image decoding: image files held in memory to 32-bit RGBA pixels (bytes
// R, G, B, A; straight alpha; rows top-down). JPEG through libjpeg, GIF
// through giflib, PNG through libpng, and the engine's compact format
// ("fioq", or "fioq" wrapped in bzip2 under "2zoq").
//
// Decoders never trust the file: every size is computed in 64 bits and
// capped at the largest texture the device takes, every read stays inside
// the blob, and a failed decode returns null (never the fatal allocator).
// Pixels returned by JPEG_Decode, ReadGIF and QOI_Decode belong to the
// caller (MEM_FREE); PNG_Decode's belong to the shared reader (PNG_FreeReader).
#pragma once

#include <cstdint>

struct GifFileType;

// Largest width or height a decoder accepts (the device's largest texture).
void ImageDecode_SetMaxDimension(int32_t pixels);
int32_t ImageDecode_MaxDimension();

uint32_t* JPEG_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height);
uint32_t* ReadGIF(const uint8_t* data, int32_t size, int32_t* width, int32_t* height, bool bleed);
// giflib's read function over the memory blob the file carries as user data.
int GIF_ReadMemory(GifFileType* file, uint8_t* destination, int count);
bool PNG_GetSize(const uint8_t* data, int32_t size, int32_t* width, int32_t* height);
// With allowScale the image is halved while the global texture scale
// (g_TextureGlobalScale) asks for it.
uint32_t* PNG_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height, bool allowScale);
void PNG_FreeReader();
uint32_t* QOI_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height);

// Halves (or otherwise shrinks) an image in place by 2 x 2 box averaging.
void Image_Halve(uint32_t* pixels, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);

// Decode jobs: the decoder runs as a job of the job workers (group: a task
// token, or -1; at once on the calling thread before the job system starts)
// and calls back with the pixels (null and -1 x -1 on failure), which the
// callback owns.
// False when data is null, size 0, the callback null, or the job refused.
using ImageDecodedCallback = void (*)(uint32_t* pixels, int32_t width, int32_t height, void* user);
bool JPEG_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group);
bool GIF_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group);
bool PNG_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group);
bool QOI_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group);
