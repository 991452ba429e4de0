#include "assets/TextureImages.h"

#include <cstring>

#include "assets/ImageDecode.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/Device.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"

namespace {

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// "RAW " images: width, height and pixel kind words, then rows of pixels
// (kind 1: 16-bit B4G4R4A4, otherwise 32-bit RGBA) from byte 16.
CTexture* LoadRaw(const uint8_t* blob, int64_t size, int32_t* width, int32_t* height) {
    if (size < 16) {
        g_OutputChannel.Printf("Raw texture image shorter than its header\n");
        return nullptr;
    }
    const int32_t w = int32_t(Word(blob + 4)), h = int32_t(Word(blob + 8));
    const int32_t format = Word(blob + 12) == 1 ? TEXTURE_FORMAT_RGBA4 : TEXTURE_FORMAT_RGBA8;
    CTexture* t = Texture_CreateFromData(w, h, format, blob + 16, size - 16, 1);
    if (t) *width = w, *height = h;
    return t;
}

// DDS images of DXT5 or BC7 blocks (or plain RGBA through the extended
// header), with their pre-built mip chain. The data must hold every level
// of the chain; a short file or an unknown FourCC is refused.
CTexture* LoadDds(const uint8_t* blob, int64_t size, int32_t* width, int32_t* height) {
    if (size < 128 || Word(blob + 4) != 124 || Word(blob + 76) != 32 || Word(blob + 80) != 4) {
        g_OutputChannel.Printf("DDS image with a header this engine does not read\n");
        return nullptr;
    }
    const uint32_t fourCC = Word(blob + 84);
    int32_t format = 0;
    int64_t offset = 128;
    if (fourCC == Word(reinterpret_cast<const uint8_t*>("DXT5"))) {
        format = TEXTURE_FORMAT_DXT5;
    } else if (fourCC == Word(reinterpret_cast<const uint8_t*>("DX10")) && size >= 148) {
        format = Word(blob + 128) == 98 ? TEXTURE_FORMAT_BC7 : TEXTURE_FORMAT_RGBA8;
        offset = 148;
    } else {
        g_OutputChannel.Printf("DDS image of a pixel format this engine does not read\n");
        return nullptr;
    }
    const int32_t w = int32_t(Word(blob + 16)), h = int32_t(Word(blob + 12));
    const uint32_t mips = Word(blob + 28);
    // No chain is longer than the halvings of its larger side.
    const int32_t levels = mips > 1 && w > 0 && h > 0 ? int32_t(mips < 32u ? mips : 32u) : 1;
    CTexture* t = Texture_CreateFromData(w, h, format, blob + offset, size - offset, levels);
    if (t) *width = w, *height = h;
    return t;
}

bool LoadEmbeddedPage(int32_t id) {
    if (id < 0 || size_t(id) >= TexturePages().size()) return false;
    GameTexturePage& page = TexturePages()[size_t(id)];
    if (!page.data) return false;
    int32_t w = 0, h = 0;
    // The page counts as failed, and is reported once, unless the decode
    // comes back with a texture: a decoder that raises a script error (a
    // game may catch it) leaves it failed too, so later draws never decode
    // it again.
    struct FailedUnlessDone {
        GameTexturePage& page;
        int32_t id;
        bool done = false;
        ~FailedUnlessDone() {
            if (done) return;
            page.loadError = -1;
            g_OutputChannel.Printf("Texture page %d could not be decoded\n", id);
        }
    } guard{page, id};
    page.loadError = -1;
    // Bit 0 of the page's flags word lets the global texture scale shrink it.
    CTexture* t = Texture_LoadFromMemory(page.data, page.dataLength, &w, &h, page.loaderFlag != 0);
    if (!t) return false;
    guard.done = true;
    // The decoded pixels are kept only until the device texture is made;
    // the page's image is decoded again when it is remade.
    if (t->format == TEXTURE_FORMAT_RGBA8 && !t->pixels.empty()) {
        t->source = page.data;
        t->sourceSize = page.dataLength;
        t->sourceScalable = page.loaderFlag != 0;
    }
    TexturePage_SetTexture(id, t, w, h);
    return true;
}

// A scalable image is decoded at the global texture scale of now: its
// texture takes the size it decodes to (the page keeps the image's).
bool DecodeSource(CTexture* texture) {
    int32_t w = 0, h = 0;
    CTexture* decoded = Texture_LoadFromMemory(texture->source, texture->sourceSize, &w, &h, texture->sourceScalable);
    const bool ok = decoded && (texture->sourceScalable || (w == texture->width && h == texture->height)) &&
                    decoded->pixels.size() == size_t(decoded->width) * size_t(decoded->height);
    if (ok) {
        texture->width = decoded->width;
        texture->height = decoded->height;
        texture->pixels.swap(decoded->pixels);
    }
    Texture_Free(decoded);
    return ok;
}

}  // namespace

CTexture* Texture_LoadFromMemory(const uint8_t* blob, int64_t size, int32_t* width, int32_t* height, bool scalable) {
    *width = *height = 0;
    if (!blob || size < 4 || size > 0x7FFFFFFF) return nullptr;
    if (g_Device.maxTextureSize > 0) ImageDecode_SetMaxDimension(g_Device.maxTextureSize);
    const int32_t n = int32_t(size);
    int32_t w = -1, h = -1;
    // The image's own size; a PNG may decode smaller (the global scale).
    int32_t imageWidth = -1, imageHeight = -1;
    uint32_t* pixels = nullptr;
    bool png = false;
    if (blob[0] == 0x89 && std::memcmp(blob + 1, "PNG", 3) == 0) {
        if (scalable) PNG_GetSize(blob, n, &imageWidth, &imageHeight);
        pixels = PNG_Decode(blob, n, &w, &h, scalable);
        png = true;
    } else if (std::memcmp(blob, "GIF8", 4) == 0) {
        pixels = ReadGIF(blob, n, &w, &h, true);
    } else if (blob[0] == 0xFF && blob[1] == 0xD8 && blob[2] == 0xFF) {
        pixels = JPEG_Decode(blob, n, &w, &h);
    } else if (std::memcmp(blob, "fioq", 4) == 0 || std::memcmp(blob, "2zoq", 4) == 0) {
        pixels = QOI_Decode(blob, n, &w, &h);
    } else if (std::memcmp(blob, "RAW ", 4) == 0 || std::memcmp(blob, "DDS ", 4) == 0) {
        CTexture* t = blob[0] == 'R' ? LoadRaw(blob, size, width, height) : LoadDds(blob, size, width, height);
        if (t && !scalable) t->flags |= TEXTURE_FLAG_UNSCALED;
        return t;
    } else {
        g_OutputChannel.Printf("Texture image of an unknown kind\n");
        return nullptr;
    }
    CTexture* t = nullptr;
    if (pixels && w > 0 && h > 0) {
        t = Texture_Create(w, h, TEXTURE_FORMAT_RGBA8, pixels, false);
        const bool halved = imageWidth >= w && imageHeight >= h;
        *width = halved ? imageWidth : w;
        *height = halved ? imageHeight : h;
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

void TextureImages_Install() {
    g_TexturePageHooks.loadEmbedded = LoadEmbeddedPage;
    g_TexturePageHooks.decodeSource = DecodeSource;
}
