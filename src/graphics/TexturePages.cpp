#include "graphics/TexturePages.h"

#include <cstddef>
#include <vector>

#include "graphics/Texture.h"

int32_t g_WhitePixelPage = -1;

namespace {
std::vector<CTexture*> g_Pages;
}

int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, int32_t format, const uint32_t* pixels) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return -1;
    CTexture* t = Texture_Create(width, height, format, pixels, false);
    for (size_t i = 0; i < g_Pages.size(); ++i)
        if (!g_Pages[i]) {
            g_Pages[i] = t;
            t->id = int32_t(i);
            return t->id;
        }
    g_Pages.push_back(t);
    t->id = int32_t(g_Pages.size() - 1);
    return t->id;
}

CTexture* TexturePage_Get(int32_t id) {
    return id >= 0 && size_t(id) < g_Pages.size() ? g_Pages[size_t(id)] : nullptr;
}

void TexturePage_FreeAll() {
    for (size_t i = 0; i < g_Pages.size(); ++i) {
        if (!g_Pages[i] || int32_t(i) == g_WhitePixelPage) continue;
        Texture_Free(g_Pages[i]);
        g_Pages[i] = nullptr;
    }
}

void TexturePage_Shutdown() {
    for (CTexture*& t : g_Pages) {
        if (t) Texture_Free(t);
        t = nullptr;
    }
    g_Pages.clear();
    g_WhitePixelPage = -1;
}
