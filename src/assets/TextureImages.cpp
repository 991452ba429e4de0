#include "assets/TextureImages.h"

#include <cstring>

#include "assets/ImageDecode.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/Device.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"

namespace {

bool LoadEmbeddedPage(int32_t id) {
    if (id < 0 || size_t(id) >= TexturePages().size()) return false;
    GameTexturePage& page = TexturePages()[size_t(id)];
    if (!page.data) return false;
    int32_t w = 0, h = 0;
    // Bit 0 of the page's flags word lets the global texture scale shrink it.
    CTexture* t = Texture_LoadFromMemory(page.data, page.dataLength, &w, &h, page.loaderFlag != 0);
    if (!t) {
        g_OutputChannel.Printf("Texture page %d could not be decoded\n", id);
        return false;
    }
    TexturePage_SetTexture(id, t);
    page.width = page.deviceWidth = w;
    page.height = page.deviceHeight = h;
    return true;
}

}  // namespace

CTexture* Texture_LoadFromMemory(const uint8_t* blob, int64_t size, int32_t* width, int32_t* height, bool scalable) {
    *width = *height = 0;
    if (!blob || size < 4 || size > 0x7FFFFFFF) return nullptr;
    if (g_Device.maxTextureSize > 0) ImageDecode_SetMaxDimension(g_Device.maxTextureSize);
    const int32_t n = int32_t(size);
    int32_t w = -1, h = -1;
    uint32_t* pixels = nullptr;
    bool png = false;
    if (blob[0] == 0x89 && std::memcmp(blob + 1, "PNG", 3) == 0) {
        pixels = PNG_Decode(blob, n, &w, &h, scalable);
        png = true;
    } else if (std::memcmp(blob, "GIF8", 4) == 0) {
        pixels = ReadGIF(blob, n, &w, &h, true);
    } else if (blob[0] == 0xFF && blob[1] == 0xD8 && blob[2] == 0xFF) {
        pixels = JPEG_Decode(blob, n, &w, &h);
    } else if (std::memcmp(blob, "fioq", 4) == 0 || std::memcmp(blob, "2zoq", 4) == 0) {
        pixels = QOI_Decode(blob, n, &w, &h);
    } else {
        g_OutputChannel.Printf("Texture image of an unknown kind\n");
        return nullptr;
    }
    CTexture* t = nullptr;
    if (pixels && w > 0 && h > 0) {
        t = Texture_Create(w, h, TEXTURE_FORMAT_RGBA8, pixels, false);
        *width = w;
        *height = h;
    }
    if (png) PNG_FreeReader();
    else MEM_FREE(pixels);
    return t;
}

int32_t TexturePage_CreateFromImage(const uint8_t* blob, int64_t size) {
    int32_t w = 0, h = 0;
    CTexture* t = Texture_LoadFromMemory(blob, size, &w, &h, false);
    return t ? TexturePage_CreateFromTexture(t, w, h) : -1;
}

void TextureImages_Install() { g_TexturePageHooks.loadEmbedded = LoadEmbeddedPage; }
