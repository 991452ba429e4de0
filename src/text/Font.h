// Fonts: one record for the four kinds of font (glyph sheets of the game
// data, FreeType fonts rendered into a glyph cache, sprite fonts and the
// built-in default font), the font table, the FONT chunk and the operations
// that add, replace and delete fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/TexturePages.h"

struct CTexture;

// A kerning pair of a glyph: the preceding character and the pixels added to
// the pen before the glyph.
struct FontKerningPair {
    uint16_t other;  // a character: those above U+7FFF stay positive
    int16_t amount;
};

// A glyph record: 18 bytes followed by its kerning pairs, the same layout in
// the game data (read in place) and in memory.
struct FontGlyph {
    uint16_t ch;
    int16_t x, y;     // image on the sheet / cache cell (-1, -1: not cached)
    int16_t w, h;     // image size; a sprite font keeps its frame index in w
    int16_t shift;    // pen advance
    int16_t offset;   // image offset from the pen
    int16_t yoffset;  // vertical image offset
    int16_t kerningCount;
    const FontKerningPair* Pairs() const {
        return reinterpret_cast<const FontKerningPair*>(reinterpret_cast<const uint8_t*>(this) + sizeof(FontGlyph));
    }
    FontKerningPair* Pairs() {
        return reinterpret_cast<FontKerningPair*>(reinterpret_cast<uint8_t*>(this) + sizeof(FontGlyph));
    }
    // The amount stored for a preceding character (binary search), 0 when none.
    int32_t KerningFor(int32_t prev) const;
};
static_assert(sizeof(FontGlyph) == 18 && sizeof(FontKerningPair) == 4);

// Settings of the SDF effects of a font.
struct FontEffectParams {
    bool enabled = false;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1;
    bool glowEnable = false;
    float glowStart = 0, glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1;
    bool outlineEnable = false;
    float outlineDistance = 1;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1;
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0, dropShadowOffsetX = 0, dropShadowOffsetY = 0;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1;
};

// One cell of a glyph cache, linked in fill order.
struct GlyphCacheSlot {
    GlyphCacheSlot* next = nullptr;
    GlyphCacheSlot* prev = nullptr;
    FontGlyph* glyph = nullptr;
    int32_t x = 0, y = 0;  // top-left of the cell's content
    int32_t lastUsedFrame = 0;
};

// The glyph cache of a FreeType font: one texture page cut into equal cells,
// reused oldest-filled first.
struct CGlyphCache {
    GlyphCacheSlot* head = nullptr;  // most recently filled
    GlyphCacheSlot* tail = nullptr;  // next to fill
    CTexture* texture = nullptr;
    void* face = nullptr;  // FT_Face, owned
    int32_t textureId = -1;
    int32_t slotCount = 0;
    int32_t cellWidth = -1, cellHeight = -1;
    int32_t texWidth = 0, texHeight = 0;
    int32_t padX = 2, padY = 2;
    bool sdf = false;
    int32_t spread = 8;

    // Drops every cached glyph and rebuilds the cells for the cell size.
    void Reset();
    // Renders a glyph into the tail cell; null when the font has no cache page.
    GlyphCacheSlot* AddGlyph(FontGlyph* glyph, bool antialiased);
    // Frees every slot and forgets the texture.
    void ClearNodes();
};

class CFont {
public:
    CFont();
    virtual ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    FontGlyph* FindGlyph(int32_t ch, bool useCache);
    int32_t GetKernedShift(int32_t prev, int32_t ch);
    // Fills the font from a FONT record at an image offset; the record was checked.
    void LoadFromRecord(uint64_t record, bool version17);
    void CreateFromFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
    void CreateFromSprite(int32_t sprite, const char* text, bool proportional, int32_t separation);
    void CreateDefault();
    void Reset();
    bool LoadFreeType();
    bool IsFreeType() const { return !cacheSlots.empty(); }
    // Page id of the font's image: the sheet's page, else its own page.
    int32_t TextureId() const { return tpe ? tpe->texture : texture; }

    std::string fontName;
    bool hasName = false;
    const TexturePageEntry* tpe = nullptr;
    std::vector<FontGlyph*> glyphs;
    std::vector<uint8_t> fileData;
    CGlyphCache glyphCache;
    std::vector<GlyphCacheSlot*> cacheSlots;
    float size = 12;
    int32_t ascenderOffset = 0;
    int32_t ascender = 0;
    int32_t sdfSpread = 8;
    FontEffectParams effects;
    int32_t antialias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t lineHeight = 0;
    int32_t texture = -1;
    int32_t glyphCount = 0;
    float scaleX = 1, scaleY = 1;
    bool bold = false, italic = false;
    bool valid = true;
    bool sdfEnabled = false;

private:
    // Glyph records the font owns (sprite, default and FreeType fonts).
    std::vector<std::unique_ptr<uint8_t[]>> m_records;
    // The default font's sheet entry.
    std::unique_ptr<TexturePageEntry> m_ownTpe;
    friend struct FontBuilder;
};

// ---- the table ---------------------------------------------------------------------------------
struct FontTable {
    int32_t count = 0;
    int32_t capacity = 0;
    std::vector<CFont*> fonts;
    std::vector<std::unique_ptr<std::string>> names;  // null: no name
    int32_t loadedCount = 0;
    std::vector<CFont*> loadedFonts;
};
extern FontTable g_Fonts;

// The font under an id, null for an id outside the table or an empty slot.
CFont* Font_Get(int32_t id);
bool Font_Exists(int32_t id);
const char* Font_GetName(int32_t id);
int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* text, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t id, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t id, int32_t sprite, const char* text, bool proportional, int32_t separation);
bool Font_Delete(int32_t id);
// Deletes every font and empties the table.
void Font_DeleteAll();

// Reads the FONT chunk; false (refused as malformed game data) when a record,
// glyph or kerning list lies outside the file.
bool FONT_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);

// Empties the font table. FreeType itself starts when the first font file
// is opened (or a spread is set).
void FreeType_Init();
// Closes FreeType and deletes every font and the default font (program end).
void FreeType_Shutdown();
// Closes a FreeType font's face and frees its cache cells.
void FreeType_CloseFace(CFont* font);

// ---- current and default font ------------------------------------------------------------------
extern CFont* g_CurrentFont;
// The built-in default font, made on first need.
CFont* Font_EnsureDefault();
void Font_FreeDefault();
// The drawn-frame counter that glyph cache slots are stamped with.
int32_t Font_CurrentFrame();

// ---- FreeType settings --------------------------------------------------------------------------
// The spread that FreeType's SDF renderer uses now (8 until FreeType reports one).
extern int32_t g_FontSpreadDefault;
// font_add_enable_aa: later FreeType fonts get antialias 3 (on) or 0 (off).
extern bool g_FontAddAntialias;
// The folder searched last for a bare font file name (ends in a separator;
// empty: none).
void Font_SetSystemFolder(const char* folder);
const std::string& Font_SystemFolder();
// The platform's font folder (the Windows fonts folder; on the test host the
// folder named by VORREL_FONT_DIR, else none).
std::string Font_DefaultSystemFolder();
// Sets FreeType's SDF spread; false when FreeType refuses it.
bool FreeType_SetSpread(int32_t spread);
