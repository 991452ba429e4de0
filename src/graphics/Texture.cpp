#include "graphics/Texture.h"

#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"

CTexture* g_TextureList = nullptr;

CTexture* Texture_Create(int32_t width, int32_t height, int32_t format, const uint32_t* pixels, bool renderTarget) {
    CTexture* t = new CTexture;
    t->width = width < 1 ? 1 : width;
    t->height = height < 1 ? 1 : height;
    t->format = format;
    t->renderTarget = renderTarget;
    if (pixels) t->pixels.assign(pixels, pixels + size_t(t->width) * size_t(t->height));
    t->next = g_TextureList;
    g_TextureList = t;
    return t;
}

void Texture_Free(CTexture* texture) {
    if (!texture) return;
    if (g_Batch.texture == texture) {
        Graphics_FlushBatch();
        g_Batch.texture = nullptr;
    }
    g_RenderStateManager.ForgetTexture(texture);
    if (g_GpuDevice) g_GpuDevice->ReleaseTexture(texture);
    for (CTexture** p = &g_TextureList; *p; p = &(*p)->next)
        if (*p == texture) {
            *p = texture->next;
            break;
        }
    delete texture;
}

void Texture_FlushAll() {
    for (CTexture* t = g_TextureList; t; t = t->next) {
        if (g_Batch.texture == t) g_Batch.texture = nullptr;
        if (g_GpuDevice) g_GpuDevice->ReleaseTexture(t);
    }
}
