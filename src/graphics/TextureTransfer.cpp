#include "graphics/TextureTransfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderTargets.h"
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
    bool ok = Texture_Prepare(texture, -1) &&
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

void Texture_UploadPixels(const void* pixels, CTexture* texture, int32_t w, int32_t h) {
    if (!pixels || !texture) return;
    Graphics_FlushBatch();
    const int32_t cw = std::min(texture->width, w), ch = std::min(texture->height, h);
    if (cw <= 0 || ch <= 0 || !Texture_Prepare(texture, -1)) return;
    const uint64_t pitch = uint64_t(w) * uint64_t(Surface_FormatBytesPerPixel(texture->format));
    if (pitch > 0xFFFFFFFFu) return;
    g_GpuDevice->UploadRect(texture, 0, 0, cw, ch, pixels, uint32_t(pitch));
}

float* Texture_ReadDepth(CTexture* texture) {
    if (!texture || texture->sampleCount > 1 || !(texture->flags & TEXTURE_FLAG_DEPTH)) return nullptr;
    Graphics_FlushBatch();
    if (!Texture_Prepare(texture, -1)) return nullptr;
    const size_t n = size_t(texture->width) * size_t(texture->height);
    std::vector<uint32_t> words(n);
    if (!g_GpuDevice->ReadDepthWords(texture, words.data())) return nullptr;
    auto* out = static_cast<float*>(MEM_ALLOC(uint64_t(n) * sizeof(float)));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = float(words[i] & 0xFFFFFFu) / 16777215.0f;
    return out;
}

bool Texture_UploadDepth(const float* depths, CTexture* texture) {
    if (!depths || !texture || texture->sampleCount != 1 || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    if (!g_GpuDevice || g_GpuDevice->FeatureLevel() <= 0xA0FF) return false;
    Graphics_FlushBatch();
    if (!Texture_Prepare(texture, -1)) return false;
    const size_t n = size_t(texture->width) * size_t(texture->height);
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; ++i) {
        const float d = depths[i];
        // NaN reads as 0.
        words[i] = uint32_t((d > 0 ? (d < 1 ? d : 1.0f) : 0.0f) * 16777215.0f);
    }
    return g_GpuDevice->WriteDepthWords(texture, words.data());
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
