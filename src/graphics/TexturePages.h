// Texture pages: the numbered textures that sprites, fonts and primitives
// draw from. Only what drawing needs so far: pages made from pixels, lookup
// by id and freeing them all; loading from the game file joins later.
#pragma once

#include <cstdint>

struct CTexture;

// Id of the 1x1 opaque white page that primitives use (-1: none yet).
extern int32_t g_WhitePixelPage;

// A new page from width x height pixels (0xAABBGGRR, rows top first);
// returns its id, -1 when the size is not usable.
int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, int32_t format, const uint32_t* pixels);
// The page's texture, null for an id that is not a page.
CTexture* TexturePage_Get(int32_t id);
// Frees every page except the white one, which the device set-up keeps.
void TexturePage_FreeAll();
// Frees every page, the white one included (shutdown).
void TexturePage_Shutdown();
