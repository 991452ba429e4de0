#include "graphics/SurfaceBuffers.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"

namespace {

// The surface's colour or depth texture when its page has a texture of its own.
CTexture* SurfaceTexture(int32_t surface, bool depth) {
    CSurface* s = Surface_Find(surface);
    if (!s) return nullptr;
    const int32_t page = depth ? s->depthTexture : s->colourTexture;
    if (page < 0 || !TexturePage_Get(page)) return nullptr;
    return TexturePage_GetTexture(page);
}

// Appends `height` rows of `rowBytes` at the cursor; a buffer that cannot
// grow takes no row after the first that does not fit.
void AppendRows(CBuffer* buffer, const uint8_t* rows, int64_t rowBytes, int32_t height) {
    for (int32_t r = 0; r < height; ++r)
        if (buffer->WriteBytes(BUFFER_U8, rows + int64_t(r) * rowBytes, int32_t(rowBytes)) == BUFFER_NO_ROOM) return;
}

bool GetSurface(CBuffer* buffer, int32_t surface, int32_t, bool depth) {
    CTexture* t = SurfaceTexture(surface, depth);
    if (!t) return false;
    const int32_t w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    if (w <= 0 || h <= 0) return false;
    Graphics_FlushBatch();
    if (depth) {
        float* depths = Texture_ReadDepth(t);
        if (!depths) return false;
        // The depth block has the texture's size.
        AppendRows(buffer, reinterpret_cast<const uint8_t*>(depths), int64_t(t->width) * 4, t->height);
        MEM_FREE(depths);
        return true;
    }
    void* pixels = Texture_ReadRect(t, 0, 0, w, h);
    if (!pixels) return false;
    AppendRows(buffer, static_cast<const uint8_t*>(pixels), int64_t(w) * Surface_FormatBytesPerPixel(t->format), h);
    MEM_FREE(pixels);
    return true;
}

bool SetSurface(CBuffer* buffer, int32_t surface, int32_t offset, bool depth) {
    CTexture* t = SurfaceTexture(surface, depth);
    if (!t || offset < 0) return false;
    const int32_t w = depth ? t->width : Surface_GetWidth(surface), h = depth ? t->height : Surface_GetHeight(surface);
    if (w <= 0 || h <= 0) return false;
    const int64_t bytes = int64_t(w) * h * (depth ? 4 : Surface_FormatBytesPerPixel(t->format));
    if (bytes <= 0 || int64_t(offset) + bytes > int64_t(buffer->m_size)) return false;
    Graphics_FlushBatch();
    if (depth) {
        // The buffer's bytes need not be aligned for floats.
        std::vector<float> depths(size_t(w) * size_t(h));
        std::memcpy(depths.data(), buffer->m_data + offset, size_t(bytes));
        return Texture_UploadDepth(depths.data(), t);
    }
    Texture_UploadPixels(buffer->m_data + offset, t, w, h);
    return true;
}

}  // namespace

void SurfaceBuffers_InstallHooks() {
    g_BufferGraphicsHooks.surfaceExists = Surface_Exists;
    g_BufferGraphicsHooks.getSurface = GetSurface;
    g_BufferGraphicsHooks.setSurface = SetSurface;
}
