// Texture pages: the numbered textures that sprites, fonts, surfaces and
// primitives draw from, the texture page entries that cut rectangles out of
// them, and the rule by which a 64-bit texture value names either.
//
// The page table is the one the game data loader fills from the TXTR chunk
// (gamedata/Textures.h); pages made while the game runs take its free slots.
#pragma once

#include <cstdint>

#include "gamedata/Textures.h"

struct CTexture;

// A page record (see gamedata/Textures.h for its fields).
using CTexturePage = GameTexturePage;
// A texture group record (gamedata/Textures.h).
using CTextureGroup = GameTextureGroup;

// A texture page entry: the 22-byte TPAG item, used in place inside the game
// data; entries made at run time have the same layout.
#pragma pack(push, 1)
struct TexturePageEntry {
    int16_t x, y, w, h;                    // rectangle on the page
    int16_t x_offset, y_offset;            // where the trimmed image starts in the frame
    int16_t crop_width, crop_height;       // size of the trimmed image in frame pixels
    int16_t original_width, original_height;  // size of the whole frame
    int16_t texture;                       // texture id of the page
};
#pragma pack(pop)
static_assert(sizeof(TexturePageEntry) == 22);

// Id of the 1x1 opaque white page that primitives use (-1: none yet).
extern int32_t g_WhitePixelPage;

// Services of the image loaders above this layer. Defaults: nothing loads.
struct TexturePageHooks {
    // Makes the texture of a page whose pixels are an encoded image in the
    // game data; false (page left without texture, load error set) when the
    // image cannot be decoded. Default: false.
    bool (*loadEmbedded)(int32_t id);
    // The first frame's texture id of the default sprite that placeholders
    // borrow, -1 for none. Default: -1.
    int32_t (*defaultSpriteTexture)();
    // Whether pages load when something needs them. Default: true.
    bool (*autoload)();
    // Starts the load of a page whose pixels live in an external file (its
    // whole group when wholeGroup is set and the group loads as a whole);
    // synchronously, the load has ended when it returns. Default: nothing.
    void (*loadExternal)(int32_t id, bool synchronous, bool wholeGroup);
    // Decodes a texture's encoded source image into its RGBA8 copy (the
    // texture's size); false when it cannot. Default: false.
    bool (*decodeSource)(CTexture* texture);
};
extern TexturePageHooks g_TexturePageHooks;

// Number of slots of the page table.
int32_t TexturePage_SlotCount();
// A fresh record in the lowest free slot (not yet in use).
int32_t TexturePage_AllocSlot();
// An empty page (render target or not) of a format; -1 when the size is not usable.
int32_t TexturePage_CreateEmpty(int32_t width, int32_t height, bool renderTarget, int32_t format);
// A page from raw pixels (size = width x height x bytes per pixel, or flag
// 0x80: the bytes as they are) or, otherwise, from an encoded image through
// the image hook; -1 when nothing could be made (no slot is kept).
int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, const void* data, int64_t size, int32_t format,
                                     int32_t flags);
// Shorthand for primitives: RGBA8 pixels.
int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, int32_t format, const uint32_t* pixels);
// Adopts a texture made elsewhere (an image decoded by the loaders) as a new
// run-time page; -1 for none.
int32_t TexturePage_CreateFromTexture(CTexture* texture, int32_t width, int32_t height);
// Gives a page its own texture (replaces a borrowed one), sized as the
// image it was made from: its entries cut rectangles in the image's pixels,
// and a texture decoded at a global texture scale is smaller than that.
void TexturePage_SetTexture(int32_t id, CTexture* texture, int32_t width, int32_t height);

// Whether the page can be drawn now (see the page rules); loads embedded
// pages on demand.
bool TexturePage_EnsureLoaded(int32_t id, bool assumeReady, bool force, bool synchronous, bool wholeGroup);
// The page when drawing it needs nothing loaded or borrowed: in use, with its
// own texture and no external file, so that TexturePage_EnsureLoaded would
// answer true and TexturePage_Get give the page, doing nothing either way.
// Null otherwise (those two then say what the page needs). Draws ask this
// first, per quad.
CTexturePage* TexturePage_Ready(int32_t id);
// How many times the slot of a page id was emptied for another page (0 for
// an id that names no slot): equal serials mean the same page.
uint32_t TexturePage_Serial(int32_t id);
// The record, borrowing a fallback texture for a placeholder; null when
// there is no such page or nothing can stand in for it.
CTexturePage* TexturePage_Get(int32_t id, bool assumeReady = false, bool force = false, bool synchronous = false,
                              bool wholeGroup = true);
// The page's own texture, null when missing or only borrowed.
CTexture* TexturePage_GetTexture(int32_t id);
// Frees the page's own texture; run-time pages free their slot too.
void TexturePage_Free(int32_t id);
// Frees every run-time page except the white one (device start-up).
void TexturePage_FreeAll();
// Frees every page and texture, the white one included (shutdown).
void TexturePage_Shutdown();
// Formats a device can render to without asking it.
bool TextureFormat_IsRenderable(int32_t format);
// A white page of format 6 whose alpha comes from one byte per pixel (rows
// of width bytes); -1 when it cannot be made.
int32_t TexturePage_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha);

// ---- group state ---------------------------------------------------------------------------
// Recomputes a group's loaded, fetched and page-error flags from its pages.
void TextureGroup_UpdateLoadedState(int32_t group);
// The first valid group listing the texture, or null.
CTextureGroup* TextureGroup_FindByTexture(int32_t id);

// ---- texture values ---------------------------------------------------------------------
// Entries that scripts may name by value (sprite frames, glyph sheets): a
// value is only taken as an entry while it is registered here. Every holder
// registers the entries it uses and unregisters them when it lets them go.
void TexturePageEntry_Register(const TexturePageEntry* entry);
void TexturePageEntry_Unregister(const TexturePageEntry* entry);
// A texture value as an id or an entry: -1 and 0 .. slot count - 1 are ids;
// a registered entry gives its page id and the entry; anything else is no
// texture (-1, null).
int32_t TextureValue_Resolve(int64_t value, const TexturePageEntry** entry);
// The texture value of builtin argument `index`: a number is a page id, a
// pointer the value sprite_get_texture and texturegroup_get_textures give.
// Anything else raises the reader's type error and gives -1. Every texture
// argument is read through it.
struct RValue;
int64_t TextureValue_Argument(const RValue* args, int index);
int64_t TextureValue_FromEntry(const TexturePageEntry* entry);
