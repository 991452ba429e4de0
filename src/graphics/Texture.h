// The graphics record of a texture: size, format, the CPU copy it is made
// from and the device objects the back end makes from it on first use.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

// Texture formats used here (the full list belongs to the texture code).
constexpr int32_t TEXTURE_FORMAT_RGBA8 = 6;

struct CTexture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = TEXTURE_FORMAT_RGBA8;
    bool renderTarget = false;
    std::vector<uint32_t> pixels;  // 0xAABBGGRR rows, top first (empty for targets)
    std::vector<uint8_t> raw;      // block-compressed or other data kept as given
    void* device = nullptr;        // the back end's objects, made on demand
    int32_t id = -1;
    CTexture* next = nullptr;      // texture list
};

// Head of the list of every texture record.
extern CTexture* g_TextureList;

// A new record linked at the head of the list (no device objects yet).
CTexture* Texture_Create(int32_t width, int32_t height, int32_t format, const uint32_t* pixels, bool renderTarget);
// Unlinks the record, forgets it everywhere it is bound and frees it.
void Texture_Free(CTexture* texture);
// Releases the device objects of every texture (device loss, shutdown).
void Texture_FlushAll();
