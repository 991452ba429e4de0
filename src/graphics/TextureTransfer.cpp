#include "graphics/TextureTransfer.h"

#include <algorithm>
#include <cstring>

#include "core/MemoryManager.h"
#include "graphics/GpuDevice.h"
#include "graphics/Texture.h"

uint32_t* Texture_ReadRect(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t* outWidth, int32_t* outHeight) {
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (!texture || texture->format != TEXTURE_FORMAT_RGBA8) return nullptr;
    // Clip in 64 bits: the corners may lie anywhere.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, texture->width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, texture->height);
    if (x1 <= x0 || y1 <= y0) return nullptr;
    const int32_t w = int32_t(x1 - x0), h = int32_t(y1 - y0);
    auto* out = static_cast<uint32_t*>(MEM_ALLOC(uint64_t(w) * uint64_t(h) * 4u));
    if (!out) return nullptr;
    bool ok = g_GpuDevice && g_GpuDevice->HasDevice() && g_GpuDevice->PrepareTexture(texture) &&
              g_GpuDevice->ReadPixels(texture, int32_t(x0), int32_t(y0), w, h, out);
    if (!ok && texture->pixels.size() == size_t(texture->width) * size_t(texture->height)) {
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(out + size_t(r) * size_t(w), &texture->pixels[size_t(y0 + r) * size_t(texture->width) + size_t(x0)],
                        size_t(w) * 4);
        ok = true;
    }
    if (!ok) {
        MEM_FREE(out);
        return nullptr;
    }
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
    return out;
}

const char* Surface_FormatName(int32_t format) {
    switch (format) {
        case 6: return "surface_rgba8unorm";
        case 9: return "surface_r16float";
        case 10: return "surface_r32float";
        case 11: return "surface_rgba4unorm";
        case 12: return "surface_r8unorm";
        case 13: return "surface_rg8unorm";
        case 14: return "surface_rgba16float";
        case 15: return "surface_rgba32float";
        default: return "surface_unknown";
    }
}
