/*
 * Keeps texture records in one linked list, g_TextureList, and computes the sizes of their mip
 * levels. Creating a texture only fills the record and its CPU copy; the device texture is
 * separate and may be absent. The CPU copy sits in pixels for a single RGBA8 level and in raw for
 * other data. Texture_Flush drops the device texture and keeps the record, while Texture_Free
 * first clears the references held by the batch, targets and render state, then deletes it. The
 * copy functions change or read the CPU copy and upload it if a device texture exists.
 */
#include "graphics/Texture.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "vm/Error.h"

CTexture* g_TextureList = nullptr;
std::atomic<int32_t> g_TextureGlobalScale{1};

// ---- formats ------------------------------------------------------------------------

int32_t Texture_FormatToDXGI(int32_t format) {
    // The results are DXGI_FORMAT numbers. 0 marks a format without a device equivalent, and the
    // size and creation code below tests for it.
    switch (format) {
        case 1: case 2: return 71;   // BC1_UNORM
        case 3: case 4: return 74;   // BC2_UNORM
        case 5: return 77;           // BC3_UNORM
        case 6: return 28;           // R8G8B8A8_UNORM
        case 8: return 44;           // R24G8_TYPELESS
        case 9: return 54;           // R16_FLOAT
        case 10: return 41;          // R32_FLOAT
        case 11: return 115;         // B4G4R4A4_UNORM
        case 12: return 61;          // R8_UNORM
        case 13: return 49;          // R8G8_UNORM
        case 14: return 10;          // R16G16B16A16_FLOAT
        case 15: return 2;           // R32G32B32A32_FLOAT
        case 16: return 98;          // BC7_UNORM
        default: return 0;
    }
}

bool Texture_FormatIsBlockCompressed(int32_t format) {
    const int32_t dxgi = Texture_FormatToDXGI(format);
    return dxgi == 71 || dxgi == 74 || dxgi == 77 || dxgi == 98;
}

int64_t Texture_RowPitch(int32_t format, int64_t width) {
    if (width < 0) return -1;
    // Widths round up to whole blocks of 4 pixels, counted at 16 bytes each: width 10 gives 3
    // blocks, so 48 bytes.
    if (Texture_FormatIsBlockCompressed(format)) return (width + 3) / 4 * 16;
    return width * Surface_FormatBytesPerPixel(format);
}

int64_t Texture_RowCount(int32_t format, int64_t height) {
    if (height < 0) return -1;
    if (!Texture_FormatIsBlockCompressed(format)) return height;
    // A level less than 4 high still holds one row of blocks.
    return height > 0 && height < 4 ? 1 : height / 4;
}

// Returns -1 for a negative side or unknown format and 0 for an empty level. Format 5 at 16 x 8
// has a pitch of 64 bytes and 2 block rows, so 128 bytes.
int64_t Texture_LevelBytes(int32_t format, int64_t width, int64_t height) {
    if (width < 0 || height < 0 || Texture_FormatToDXGI(format) == 0) return -1;
    if (width == 0 || height == 0) return 0;
    return Texture_RowPitch(format, width) * Texture_RowCount(format, height);
}

// Counts the levels from the longer side down to 1: 256 x 64 gives 9. A positive limit counts the
// levels below the first, so limit 3 cuts that to 4; zero or less sets no limit.
int32_t Texture_GeneratedLevels(int32_t width, int32_t height, int32_t limit) {
    int32_t side = width > height ? width : height;
    int32_t levels = 1;
    while (side > 1) {
        side /= 2;
        levels += 1;
    }
    if (limit > 0 && levels > limit + 1) levels = limit + 1;
    return levels;
}

// Halves an image, with no side going below 1. The caller provides dst with room for the halved
// size, and the new size comes back through the two out parameters.
void Texture_BoxFilterLevel(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst, int32_t* outWidth,
                            int32_t* outHeight) {
    const int32_t nw = width / 2 > 1 ? width / 2 : 1, nh = height / 2 > 1 ? height / 2 : 1;
    // Averages the four 8-bit channels separately so that none carries into the next. The division
    // rounds down: 0, 0, 0 and 255 give 63.
    auto average = [](const uint32_t* p, int32_t n) {
        uint32_t out = 0;
        for (int32_t shift = 0; shift < 32; shift += 8) {
            uint32_t sum = 0;
            for (int32_t i = 0; i < n; ++i) sum += (p[i] >> shift) & 0xFF;
            out |= (sum / uint32_t(n)) << shift;
        }
        return out;
    };
    if (width == 1 || height == 1) {
        // One pixel wide or high: pairs along the long side.
        const int32_t n = width == 1 ? nh : nw;
        const bool alongX = height == 1 && width > 1;
        for (int32_t i = 0; i < n; ++i) {
            uint32_t pair[2];
            if (alongX) {
                pair[0] = src[2 * i];
                pair[1] = src[2 * i + 1 < width ? 2 * i + 1 : 2 * i];
            } else {
                pair[0] = src[size_t(2 * i) * size_t(width)];
                // The fallback to 2 * i is needed for a 1 x 1 image, which has no second pixel and
                // is averaged with itself.
                pair[1] = src[size_t(2 * i + 1 < height ? 2 * i + 1 : 2 * i) * size_t(width)];
            }
            dst[i] = average(pair, 2);
        }
    } else {
        // Both sides are at least 2 here, so each block lies inside the image. An odd last column
        // or row is not read: width 5 gives 2 pixels, from columns 0 to 3.
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x) {
                const uint32_t* r0 = src + size_t(2 * y) * size_t(width) + size_t(2 * x);
                const uint32_t* r1 = r0 + width;
                const uint32_t block[4] = {r0[0], r0[1], r1[0], r1[1]};
                dst[size_t(y) * size_t(nw) + size_t(x)] = average(block, 4);
            }
    }
    *outWidth = nw;
    *outHeight = nh;
}

// ---- records ------------------------------------------------------------------------

namespace {

CTexture* Link(CTexture* t) {
    t->next = g_TextureList;
    g_TextureList = t;
    return t;
}

bool UsableDimension(int32_t v) { return v >= 1 && v <= TEXTURE_MAX_DIMENSION; }

}  // namespace

// Sides below 1 become 1, and pixels must hold that many values, rows without gaps. Pixels given
// with a format other than RGBA8 are ignored.
CTexture* Texture_Create(int32_t width, int32_t height, int32_t format, const uint32_t* pixels, bool renderTarget) {
    CTexture* t = new CTexture;
    t->width = width < 1 ? 1 : width;
    t->height = height < 1 ? 1 : height;
    t->format = format;
    t->renderTarget = renderTarget;
    // Both depth formats are stored as depth-stencil, and the depth flag takes the place of
    // renderTarget.
    if (format == TEXTURE_FORMAT_DEPTH || format == TEXTURE_FORMAT_DEPTH_STENCIL) {
        t->format = TEXTURE_FORMAT_DEPTH_STENCIL;
        t->flags |= TEXTURE_FLAG_DEPTH;
        t->renderTarget = false;
    }
    if (pixels && format == TEXTURE_FORMAT_RGBA8)
        t->pixels.assign(pixels, pixels + size_t(t->width) * size_t(t->height));
    return Link(t);
}

CTexture* Texture_CreateDepth(int32_t width, int32_t height) {
    return Texture_Create(width, height, TEXTURE_FORMAT_DEPTH_STENCIL, nullptr, false);
}

// Returns null, with nothing linked, if a side, the format or the data size is unusable. Data
// longer than needed is accepted and the surplus is not kept.
CTexture* Texture_CreateFromData(int32_t width, int32_t height, int32_t format, const void* data, int64_t size,
                                 int32_t levels) {
    if (!UsableDimension(width) || !UsableDimension(height)) {
        g_OutputChannel.Printf("Texture of size %d x %d refused: each side must be 1..%d\n", width, height,
                               TEXTURE_MAX_DIMENSION);
        return nullptr;
    }
    if (Texture_FormatToDXGI(format) == 0 || format == TEXTURE_FORMAT_DEPTH_STENCIL) {
        g_OutputChannel.Printf("Texture format %d has no device format\n", format);
        return nullptr;
    }
    if (levels < 1) levels = 1;
    // Bytes every level of the chain needs (a level with a side of 0 holds none).
    int64_t need = 0;
    // Sides halve without a minimum of 1: RGBA8 at 4 x 2 with 3 levels needs 32 + 8 + 0 = 40
    // bytes, as the third level is 1 x 0.
    int64_t w = width, h = height;
    for (int32_t i = 0; i < levels; ++i) {
        need += Texture_LevelBytes(format, w, h);
        w /= 2;
        h /= 2;
    }
    if (!data || size < need) {
        g_OutputChannel.Printf("Texture data of %lld bytes is shorter than the %lld its %d x %d size needs\n",
                               static_cast<long long>(size < 0 ? 0 : size), static_cast<long long>(need), width,
                               height);
        return nullptr;
    }
    CTexture* t = new CTexture;
    t->width = width;
    t->height = height;
    t->format = format;
    if (levels > 1) {
        t->flags |= TEXTURE_FLAG_MIP_CHAIN;
        t->mipLimit = levels;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // CpuCopy looks for RGBA8 in pixels and for other formats in raw, so this split must match it.
    if (format == TEXTURE_FORMAT_RGBA8 && levels == 1) {
        t->pixels.resize(size_t(width) * size_t(height));
        std::memcpy(t->pixels.data(), bytes, size_t(need));
    } else {
        t->raw.assign(bytes, bytes + need);
    }
    return Link(t);
}

void Texture_Flush(CTexture* texture) {
    if (!texture || !texture->device) return;
    // Queued quads still draw with this texture, so they go out before its device texture is
    // released.
    if (g_Batch.texture == texture) {
        Graphics_FlushBatch();
        g_Batch.texture = nullptr;
    }
    if (g_GpuDevice) g_GpuDevice->ReleaseTexture(texture);
    // These flags go with the device texture and are cleared whenever it is released but the
    // record stays.
    texture->flags &= ~(TEXTURE_FLAG_UNPACKED | TEXTURE_FLAG_HAS_MIPS);
}

void Texture_Free(CTexture* texture) {
    if (!texture) return;
    if (g_Batch.texture == texture) {
        Graphics_FlushBatch();
        g_Batch.texture = nullptr;
    }
    // A bound colour target is refused: the record stays linked and the pointer valid. The screen
    // texture is exempt and goes on to be forgotten as a target.
    if (texture != g_Device.screenTexture && RenderTarget_HoldsColour(texture)) {
        Error_Raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    // These hold plain pointers to the texture, so they must let go before the delete below.
    RenderTarget_Forget(texture);
    Graphics_ForgetStageTexture(texture);
    g_RenderStateManager.ForgetTexture(texture);
    if (g_GpuDevice) g_GpuDevice->ReleaseTexture(texture);
    // Walking the links themselves lets the head of the list be removed like any other record.
    for (CTexture** p = &g_TextureList; *p; p = &(*p)->next)
        if (*p == texture) {
            *p = texture->next;
            break;
        }
    delete texture;
}

// Releases the device textures while records and CPU copies stay. Unlike Texture_Flush it does not
// draw the pending batch, it only takes the texture off it.
void Texture_FlushAll() {
    for (CTexture* t = g_TextureList; t; t = t->next) {
        if (g_Batch.texture == t) g_Batch.texture = nullptr;
        if (g_GpuDevice) g_GpuDevice->ReleaseTexture(t);
        t->flags &= ~(TEXTURE_FLAG_UNPACKED | TEXTURE_FLAG_HAS_MIPS);
    }
}

// ---- CPU copies ---------------------------------------------------------------------

namespace {

// The CPU copy's bytes (made when missing); null for targets, depth and
// block-compressed textures.
uint8_t* CpuCopy(CTexture* t, bool make) {
    if (t->renderTarget || (t->flags & TEXTURE_FLAG_DEPTH) || Texture_FormatIsBlockCompressed(t->format)) return nullptr;
    const size_t bytes = size_t(Texture_LevelBytes(t->format, t->width, t->height));
    if (t->format == TEXTURE_FORMAT_RGBA8) {
        if (t->pixels.size() * 4 != bytes) {
            if (!make) return nullptr;
            t->pixels.assign(bytes / 4, 0);
        }
        return reinterpret_cast<uint8_t*>(t->pixels.data());
    }
    // Longer data is fine here: raw may hold a whole mip chain, and its first level comes first.
    if (t->raw.size() < bytes) {
        if (!make) return nullptr;
        t->raw.assign(bytes, 0);
    }
    return t->raw.data();
}

}  // namespace

// Copies an image into the top left corner, cropped to the texture. An empty image counts as
// success; a format mismatch, too little data or a texture without a CPU copy returns false.
bool Texture_CopySurface(CTexture* texture, int32_t w, int32_t h, const void* pixels, int64_t byteCount,
                         int32_t format) {
    if (!texture) return false;
    const int32_t W = texture->width, H = texture->height;
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return true;
    if (format != texture->format) {
        g_OutputChannel.Printf("Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const int64_t b = Surface_FormatBytesPerPixel(format);
    // Just the rows that fit must be present in the source: 10 rows for a texture 6 high need data
    // for 6.
    const int64_t n = h < H ? h : H;
    if (!pixels || byteCount < n * b * w) {
        g_OutputChannel.Printf(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    uint8_t* dst = CpuCopy(texture, true);
    if (!dst) {
        g_OutputChannel.Printf("Graphics::CopySurface - the texture keeps no pixels\n");
        return false;
    }
    const auto* src = static_cast<const uint8_t*>(pixels);
    const int64_t cw = w < W ? w : W;
    const size_t srcPitch = size_t(int64_t(w) * b), dstPitch = size_t(int64_t(W) * b), px = size_t(b);
    // With a 3 x 2 image in an 8 x 8 texture, the copy and its repeated edge fill 4 x 3 pixels;
    // the rest keeps what it had.
    for (int64_t y = 0; y < n; ++y) {
        std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, size_t(cw) * px);
        // One column past a narrower image repeats its last pixel.
        if (w < W) std::memcpy(dst + size_t(y) * dstPitch + size_t(w) * px, src + size_t(y) * srcPitch + size_t(cw - 1) * px, px);
    }
    if (h < H) {
        // One row past a lower image repeats its last row, and its corner the last pixel.
        uint8_t* row = dst + size_t(h) * dstPitch;
        const uint8_t* last = src + size_t(n - 1) * srcPitch;
        std::memcpy(row, last, size_t(cw) * px);
        if (w < W) std::memcpy(row + size_t(w) * px, last + size_t(cw - 1) * px, px);
    }
    // The whole texture is uploaded, not just the changed part. Without a device texture the CPU
    // copy alone is updated.
    if (texture->device && g_GpuDevice) g_GpuDevice->UploadRect(texture, 0, 0, W, H, dst, uint32_t(dstPitch));
    return true;
}

// Sends part of the CPU copy to the device. False means there is no texture or no CPU copy; a
// missing device texture or a rectangle wholly outside returns true.
bool Texture_UpdateRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!texture) return false;
    uint8_t* copy = CpuCopy(texture, false);
    if (!copy) return false;
    if (!texture->device || !g_GpuDevice) return true;
    const int64_t W = texture->width, H = texture->height;
    // Clips the rectangle to the texture: x = -4 with w = 10 leaves columns 0 to 5. The sums are
    // 64-bit so that large values cannot wrap around.
    const int64_t x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    const int64_t x1 = int64_t(x) + w < W ? int64_t(x) + w : W, y1 = int64_t(y) + h < H ? int64_t(y) + h : H;
    if (x0 >= W || y0 >= H || x1 <= x0 || y1 <= y0) return true;
    const int64_t b = Surface_FormatBytesPerPixel(texture->format);
    // The device reads the rectangle in place: rows W x b bytes apart.
    g_GpuDevice->UploadRect(texture, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0),
                            copy + size_t((y0 * W + x0) * b), uint32_t(W * b));
    return true;
}
