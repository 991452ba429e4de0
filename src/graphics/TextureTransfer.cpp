/*
 * Moves pixels and depths between CPU memory and textures, and draws one texture's rectangle into
 * another. Each transfer first flushes the pending batch, so queued draws reach the device before
 * texture contents are read or replaced, then has Texture_Prepare make the texture ready. Reads
 * return a new block that the caller frees with MEM_FREE; uploads only borrow the caller's memory.
 * The blit goes through the batch itself, under matrices it sets for the draw and puts back.
 */
#include "graphics/TextureTransfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"

namespace {
constexpr uint64_t kReadRectMaxBytes = uint64_t(TEXTURE_MAX_DIMENSION) * TEXTURE_MAX_DIMENSION * 16;
}  // namespace

void* Texture_ReadRect(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!texture || width <= 0 || height <= 0) return nullptr;
    // Block-compressed and depth textures have no plain pixel rows to copy, and a DXGI format of 0
    // is DXGI_FORMAT_UNKNOWN, so these are refused before any work.
    if (Texture_FormatIsBlockCompressed(texture->format) || (texture->flags & TEXTURE_FLAG_DEPTH) ||
        Texture_FormatToDXGI(texture->format) == 0)
        return nullptr;
    Graphics_FlushBatch();
    // Clip in 64 bits: the corners may lie anywhere.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, texture->width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, texture->height);
    if (x1 <= x0 || y1 <= y0) return nullptr;
    const int64_t b = Surface_FormatBytesPerPixel(texture->format);
    // The block's size, width x height x b, is refused above the largest
    // texture of the widest format (16384 x 16384 x 16 bytes).
    const uint64_t rowBytes = uint64_t(width) * uint64_t(b);
    const uint64_t total = rowBytes * uint64_t(height);  // below 2^31 x 2^31 x 16: no overflow
    if (total > kReadRectMaxBytes || total > uint64_t(SIZE_MAX)) return nullptr;
    auto* out = static_cast<uint8_t*>(MEM_ALLOC(total));
    if (!out) return nullptr;
    // The part inside the texture is staged at its clipped size; a clipped
    // read goes through a block of that size and is placed in the zeroed
    // block (clipped row r on row r + y0 - y, from column x0 - x).
    const int32_t cw = int32_t(x1 - x0), ch = int32_t(y1 - y0);
    // An unclipped read lands straight in the returned block; a clipped one has shorter rows and
    // needs the intermediate copy.
    const bool clipped = cw != width || ch != height;
    std::vector<uint8_t> inside(clipped ? size_t(cw) * size_t(ch) * size_t(b) : 0);
    uint8_t* read = clipped ? inside.data() : out;
    bool ok = Texture_Prepare(texture, -1) && g_GpuDevice->ReadPixels(texture, int32_t(x0), int32_t(y0), cw, ch, read);
    // When the device read fails, an RGBA8 texture can still be served from its CPU copy, provided
    // that copy holds exactly width x height pixels; otherwise the row offsets below would leave
    // it.
    if (!ok && texture->format == TEXTURE_FORMAT_RGBA8 &&
        texture->pixels.size() == size_t(texture->width) * size_t(texture->height)) {
        for (int32_t r = 0; r < ch; ++r)
            std::memcpy(read + size_t(r) * size_t(cw) * 4,
                        &texture->pixels[size_t(y0 + r) * size_t(texture->width) + size_t(x0)], size_t(cw) * 4);
        ok = true;
    }
    if (!ok) {
        MEM_FREE(out);
        return nullptr;
    }
    if (clipped) {
        std::memset(out, 0, size_t(total));
        // For a 4 x 3 read at (-2, -1) of a large texture, x0 and y0 are 0, so the 2 x 2 part
        // inside starts two pixels in and one row down.
        const size_t left = size_t(x0 - x) * size_t(b), top = size_t(y0 - y);
        for (int32_t r = 0; r < ch; ++r)
            std::memcpy(out + (top + size_t(r)) * size_t(rowBytes) + left,
                        inside.data() + size_t(r) * size_t(cw) * size_t(b), size_t(cw) * size_t(b));
    }
    return out;
}

void Texture_UploadPixels(const void* pixels, CTexture* texture, int32_t w, int32_t h) {
    if (!pixels || !texture) return;
    Graphics_FlushBatch();
    // Only the copied area is cut. The pitch below still uses w, since the source rows keep their
    // spacing: 300 RGBA8 pixels into a 256 wide texture copy 256 per row but step 1200 bytes.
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
    // Allocated only after the device read succeeded, so the earlier failure returns have nothing
    // to free.
    auto* out = static_cast<float*>(MEM_ALLOC(uint64_t(n) * sizeof(float)));
    if (!out) return nullptr;
    // The low 24 bits hold the depth and the mask drops the upper 8; 0xFFFFFF gives 1.0 and
    // 0x800000 about 0.5.
    for (size_t i = 0; i < n; ++i) out[i] = float(words[i] & 0xFFFFFFu) / 16777215.0f;
    return out;
}

bool Texture_UploadDepth(const float* depths, CTexture* texture) {
    if (!depths || !texture || texture->sampleCount != 1 || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    // Direct3D feature level 10_1 is 0xA100, so this turns away 10_0 and below.
    if (!g_GpuDevice || g_GpuDevice->FeatureLevel() <= 0xA0FF) return false;
    Graphics_FlushBatch();
    if (!Texture_Prepare(texture, -1)) return false;
    const size_t n = size_t(texture->width) * size_t(texture->height);
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; ++i) {
        // Clamped before the cast, because converting an out-of-range float to an integer is
        // undefined. 0.5 becomes 8388607, the fraction being cut off.
        const float d = depths[i];
        // NaN reads as 0.
        words[i] = uint32_t((d > 0 ? (d < 1 ? d : 1.0f) : 0.0f) * 16777215.0f);
    }
    return g_GpuDevice->WriteDepthWords(texture, words.data());
}

void Texture_BlitRegion(CTexture* destination, int32_t x, int32_t y, CTexture* source, int32_t left, int32_t top,
                        int32_t w, int32_t h) {
    if (!destination || !source || source->width <= 0 || source->height <= 0) return;
    Graphics_FlushBatch();
    Matrix saved[5];
    for (int32_t i = 0; i < 5; ++i) saved[i] = g_Matrices[i];
    const float W = float(destination->width), H = float(destination->height);
    const float eye[3] = {W * 0.5f, H * 0.5f, -16000.0f}, at[3] = {W * 0.5f, H * 0.5f, 0.0f}, up[3] = {0, 1, 0};
    // The eye stands 16000 in front of the quad's plane at z = 0, which puts the quad midway in
    // the 1 to 32000 depth range. The negative height flips the vertical axis.
    Graphics_SetMatrix(MATRIX_VIEW, Matrix_LookAt(eye, at, up));
    Graphics_SetMatrix(MATRIX_PROJECTION, Matrix_Ortho(W, -H, 1.0f, 32000.0f));
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, source, VERTEX_FORMAT_UVCXYZ, 6));
    if (v) {
        const float x0 = float(x), y0 = float(y), x1 = float(int64_t(x) + w), y1 = float(int64_t(y) + h);
        const float u0 = float(left) / float(source->width), v0 = float(top) / float(source->height);
        const float u1 = float(int64_t(left) + w) / float(source->width);
        const float v1 = float(int64_t(top) + h) / float(source->height);
        const uint32_t white = 0xFFFFFFFFu;
        v[0] = {u0, v0, white, x0, y0, 0};
        v[1] = {u1, v0, white, x1, y0, 0};
        v[2] = {u1, v1, white, x1, y1, 0};
        v[3] = {u1, v1, white, x1, y1, 0};
        v[4] = {u0, v1, white, x0, y1, 0};
        v[5] = {u0, v0, white, x0, y0, 0};
    }
    // The quad has to be drawn before the matrices go back, or it would be transformed by the
    // caller's view and projection.
    Graphics_FlushBatch();
    Graphics_SetMatrix(MATRIX_VIEW, saved[MATRIX_VIEW]);
    Graphics_SetMatrix(MATRIX_PROJECTION, saved[MATRIX_PROJECTION]);
    Graphics_SetMatrix(MATRIX_WORLD, saved[MATRIX_WORLD]);
    Graphics_ReapplyViewport();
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
