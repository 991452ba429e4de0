// The font record, the font table, the FONT chunk, sprite fonts and the
// built-in default font.
#include "text/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Texture.h"
#include "text/DefaultFontData.h"
#include "text/TextLayout.h"

// Font ids are indices into this table. Slots below count may be null, either from an empty entry
// in the chunk or after a deletion.
FontTable g_Fonts;
// A borrowed pointer: the code that deletes a font clears it first when it points at that font.
CFont* g_CurrentFont = nullptr;

namespace {

// Kept outside the table, so Font_DeleteAll leaves it alone and Font_FreeDefault has to release
// it.
CFont* g_defaultFont = nullptr;
constexpr uint32_t kGlyphBytes = sizeof(FontGlyph);

// One zero-filled block holding n glyph records with room for `pairs`
// kerning pairs in all; the pointers go into glyphs.
uint8_t* NewRecordBlock(std::vector<std::unique_ptr<uint8_t[]>>& owner, size_t bytes) {
    // The trailing parentheses zero the bytes, so fields that a builder leaves unset, such as the
    // kerning count, read as 0. Glyph pointers into a block stay good when the owner vector grows,
    // because it moves the unique_ptrs and not the blocks.
    owner.emplace_back(new uint8_t[bytes]());
    return owner.back().get();
}

}  // namespace

// Helpers that fill a font's private parts.
struct FontBuilder {
    static uint8_t* Block(CFont& f, size_t bytes) { return NewRecordBlock(f.m_records, bytes); }
    static void FreeRecords(CFont& f) { f.m_records.clear(); }
    static TexturePageEntry* OwnTpe(CFont& f) {
        f.m_ownTpe = std::make_unique<TexturePageEntry>();
        return f.m_ownTpe.get();
    }
    static void DropOwnTpe(CFont& f) {
        if (!f.m_ownTpe) return;
        // Unregistering needs the entry alive, so the entry is freed last. Its texture is freed
        // only when a page was really created.
        TexturePageEntry_Unregister(f.m_ownTpe.get());
        if (f.m_ownTpe->texture >= 0) TexturePage_Free(f.m_ownTpe->texture);
        f.m_ownTpe.reset();
    }
};

// Binary search over this glyph's pairs, which must ascend by the preceding character. No pairs,
// or no match, means a kerning of 0.
int32_t FontGlyph::KerningFor(int32_t prev) const {
    int32_t lo = 0, hi = kerningCount - 1;
    const FontKerningPair* p = Pairs();
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (p[mid].other == prev) return p[mid].amount;
        if (p[mid].other < prev) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}

// ---- the record ---------------------------------------------------------------------------------
CFont::CFont() {
    // Set before Reset, which leaves the spread alone; a version 17 record replaces it later.
    // Reset also tests tpe, glyphs and texture before it assigns them, so these need their initial
    // values by then.
    sdfSpread = g_FontSpreadDefault;
    glyphCache.spread = sdfSpread;
    Reset();
}

CFont::~CFont() {
    Reset();
    glyphCache.ClearNodes();
}

// Returns the font to an empty, valid state. Each builder calls it first, so a font can be rebuilt
// in place, and the destructor uses it to release what the font holds.
void CFont::Reset() {
    fontName.clear();
    hasName = false;
    fileData.clear();
    fileData.shrink_to_fit();
    // The face and its cells go before the records the cells point at.
    FreeType_CloseFace(this);
    // Mirrors the condition under which LoadFromRecord registers the entry, so it has to be tested
    // before the glyph list is cleared.
    if (tpe && !glyphs.empty()) TexturePageEntry_Unregister(tpe);
    FontBuilder::DropOwnTpe(*this);
    tpe = nullptr;
    glyphs.clear();
    FontBuilder::FreeRecords(*this);
    cacheSlots.clear();
    if (texture >= 0) {
        // Vertices already queued may still refer to the texture, so they are drawn before the
        // page is freed.
        Graphics_FlushBatch();
        TexturePage_Free(texture);
    }
    glyphCache.texture = nullptr;
    glyphCache.textureId = -1;
    scaleX = scaleY = 1;
    size = 12;
    ascenderOffset = 0;
    ascender = 0;
    bold = italic = false;
    first = 32;
    last = 128;
    // Starts as true; a builder that cannot finish sets it to false, and Install or Replace then
    // discards the font.
    valid = true;
    spriteIndex = -1;
    texture = -1;
    lineHeight = 0;
    effects.outlineColour = 0xFFFFFFFFu;
}

// Binary search, so glyphs must be sorted by character. With useCache a glyph that has a bitmap is
// also placed in the glyph cache and marked as used in this frame; without it the lookup changes
// nothing.
FontGlyph* CFont::FindGlyph(int32_t ch, bool useCache) {
    int32_t lo = 0, hi = glyphCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        FontGlyph* g = glyphs[size_t(mid)];
        if (g->ch == ch) {
            if (useCache && !cacheSlots.empty() && g->w > 0 && g->h > 0) {
                // Position -1, -1 marks a glyph that has no cell in the cache texture yet.
                // AddGlyph may give null, hence the test before the frame stamp.
                if (g->x == -1 && g->y == -1) cacheSlots[size_t(mid)] = glyphCache.AddGlyph(g, antialias != 0);
                if (cacheSlots[size_t(mid)]) cacheSlots[size_t(mid)]->lastUsedFrame = Font_CurrentFrame();
            }
            return g;
        }
        if (g->ch < ch) lo = mid + 1;
        else hi = mid - 1;
    }
    // A missing character is replaced by U+25AF, the white vertical rectangle, so the returned
    // record's ch can differ from the one asked for. The test ends the recursion: null means that
    // the font has neither glyph.
    if (ch != 0x25AF) return FindGlyph(0x25AF, useCache);
    return nullptr;
}

int32_t CFont::GetKernedShift(int32_t prev, int32_t ch) {
    const FontGlyph* g = FindGlyph(ch, false);
    if (!g) return 0;
    // Kerning belongs to the current glyph and is looked up by the character before it: a shift of
    // 10 with an amount of -2 gives 8. The lookup bypasses the cache because measuring needs no
    // bitmap.
    return g->shift + g->KerningFor(prev);
}

// Reads offsets without checking them, so CheckRecord must have accepted the record. Glyphs and
// sheet entry are pointers straight into the game image, which has to outlive the font.
void CFont::LoadFromRecord(uint64_t r, bool version17) {
    Reset();
    const uint64_t tpeOffset = GameImage_U32(r + 28);
    tpe = tpeOffset ? reinterpret_cast<const TexturePageEntry*>(g_GameImage.start + tpeOffset) : nullptr;
    // Version 17 stores the size as a float and its sign is dropped here; older records store an
    // integer.
    size = version17 ? std::fabs(GameImage_F32(r + 8)) : float(GameImage_I32(r + 8));
    bold = GameImage_U32(r + 12) != 0;
    italic = GameImage_U32(r + 16) != 0;
    const uint32_t word = GameImage_U32(r + 20);
    first = int32_t(word & 0xFFFF);
    // The top byte holds the antialias level plus one, and 0 leaves the level as it was. A word of
    // 0x03000020 gives first 32 and antialias 2.
    if (word >> 24) antialias = int32_t(word >> 24) - 1;
    last = GameImage_I32(r + 24);
    scaleX = GameImage_F32(r + 32);
    scaleY = GameImage_F32(r + 36);
    uint64_t list = r + 44;
    if (version17) {
        ascenderOffset = GameImage_I32(r + 40);
        ascender = GameImage_I32(r + 44);
        sdfSpread = GameImage_I32(r + 48);
        sdfEnabled = sdfSpread > 0;
        lineHeight = GameImage_I32(r + 52);
        // Version 17 has 16 more bytes before the glyph offsets. The count is the last fixed field
        // in both layouts, at r + 40 or r + 56, which is why it is read at list - 4.
        list = r + 60;
    }
    glyphCount = GameImage_I32(list - 4);
    glyphs.resize(size_t(glyphCount));
    for (int32_t i = 0; i < glyphCount; ++i)
        glyphs[size_t(i)] = reinterpret_cast<FontGlyph*>(g_GameImage.start + GameImage_U32(list + 4 * uint64_t(i)));
    if (tpe && !glyphs.empty()) TexturePageEntry_Register(tpe);
    if (const char* name = GameImage_TextAt(GameImage_U32(r + 4))) {
        fontName = name;
        hasName = true;
    }
    // Without a stored line height the tallest glyph sets it. Reset left the value at 0, so older
    // records start from there.
    if (lineHeight == 0 || !version17)
        for (const FontGlyph* g : glyphs) lineHeight = std::max<int32_t>(lineHeight, g->h);
}

// Makes one glyph per sprite frame, the characters of the text naming the frames in order. A
// missing sprite, or one without a first frame entry, marks the font invalid.
void CFont::CreateFromSprite(int32_t spriteIndexArg, const char* text, bool proportional, int32_t separation) {
    Reset();
    CSprite* sprite = Sprite_Get(spriteIndexArg);
    if (!sprite) {
        valid = false;
        return;
    }
    if (sprite->m_name) {
        fontName = sprite->m_name;
        hasName = true;
    }
    const bool hasFrames = !sprite->m_tpes.empty() && sprite->m_tpes[0] != nullptr;
    if (!hasFrames) {
        valid = false;
        return;
    }
    spriteIndex = spriteIndexArg;
    std::vector<uint32_t> chars;
    Text_DecodeUtf8(text ? text : "", &chars);
    bool hasSpace = false;
    for (uint32_t c : chars) hasSpace |= c == 32;
    // The shorter of frames and text decides: three frames with "ABCD" give glyphs for A, B and C.
    // A negative frame count is taken as 0.
    size_t n = std::min(size_t(std::max(sprite->m_numFrames, 0)), chars.size());
    chars.resize(n);
    // A text without a space gets one appended, as an extra glyph beyond the frames used.
    if (!hasSpace) {
        chars.push_back(32);
        ++n;
    }
    uint8_t* block = FontBuilder::Block(*this, n * kGlyphBytes + 2);
    glyphs.resize(n);
    glyphCount = int32_t(n);
    int32_t widest = -999;
    for (size_t j = 0; j < n; ++j) {
        FontGlyph* g = reinterpret_cast<FontGlyph*>(block + j * kGlyphBytes);
        glyphs[j] = g;
        float left = 0, right = float(sprite->m_width);
        // The appended space can have an index past the last frame, so the frame count is checked
        // before its bounds are looked up.
        if (proportional && int32_t(j) < sprite->m_numFrames) {
            if (sprite->m_kind == SPRITE_SWF || sprite->m_kind == SPRITE_SVG) {
                left = right = 0;  // no vector frame bounds here
            } else if (j < sprite->m_tpes.size() && sprite->m_tpes[j]) {
                left = sprite->m_tpes[j]->x_offset;
                right = left + sprite->m_tpes[j]->crop_width;
            }
        }
        g->ch = uint16_t(chars[j]);
        // For sprite fonts w holds the frame number, not a width. The later sort moves the
        // pointers only, so each glyph keeps its frame.
        g->w = int16_t(j);
        g->h = int16_t(sprite->m_height);
        // Proportional glyphs advance by their cropped width: x_offset 4, crop_width 10 and
        // separation 2 give shift 12 and offset -4. Otherwise a sprite 16 wide gives shift 18 and
        // offset 0.
        g->shift = int16_t(Text_Trunc32(right - left + float(separation)));
        g->offset = int16_t(int32_t(-left));
        lineHeight = std::max<int32_t>(lineHeight, g->h);
        if (g->ch != 32) widest = std::max<int32_t>(widest, g->shift);
    }
    // The appended space is still the last record before sorting; it becomes as wide as the widest
    // other glyph.
    if (!hasSpace) glyphs[n - 1]->shift = int16_t(widest);
    // FindGlyph's binary search needs this order. Being stable, the sort keeps repeated characters
    // in frame order.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    first = glyphs.empty() ? 0 : glyphs[0]->ch;
    last = first + glyphCount;
}

void CFont::CreateDefault() {
    Reset();
    std::vector<uint32_t> pixels(size_t(kDefaultFontSheetWidth) * kDefaultFontSheetHeight);
    // Each pixel is white with the coverage in its alpha byte, so coverage 0x80 becomes 0x80FFFFFF
    // and the draw colour can tint it.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x00FFFFFFu | (uint32_t(g_DefaultFontSheetAlpha[i]) << 24);
    const int32_t page = TexturePage_CreateFromPixels(kDefaultFontSheetWidth, kDefaultFontSheetHeight,
                                                      TEXTURE_FORMAT_RGBA8, pixels.data());
    // The font owns this entry and, through it, the texture page. The font's own texture field
    // stays -1, so Reset frees the page once, through DropOwnTpe.
    TexturePageEntry* e = FontBuilder::OwnTpe(*this);
    *e = TexturePageEntry{0,
                          0,
                          int16_t(kDefaultFontSheetWidth),
                          int16_t(kDefaultFontSheetHeight),
                          0,
                          0,
                          int16_t(kDefaultFontSheetWidth),
                          int16_t(kDefaultFontSheetHeight),
                          int16_t(kDefaultFontSheetWidth),
                          int16_t(kDefaultFontSheetHeight),
                          int16_t(page)};
    TexturePageEntry_Register(e);
    tpe = e;
    size = 11;
    bold = true;
    italic = false;
    first = 32;
    antialias = 2;
    last = 127;
    const size_t n = kDefaultFontGlyphCount;
    uint8_t* block = FontBuilder::Block(*this, n * kGlyphBytes + 2);
    glyphs.resize(n);
    glyphCount = int32_t(n);
    // The records are taken in table order and not sorted, so the built-in table has to ascend by
    // character for FindGlyph to work. Their kerning count is 0.
    for (size_t i = 0; i < n; ++i) {
        const DefaultFontGlyph& d = g_DefaultFontGlyphs[i];
        FontGlyph* g = reinterpret_cast<FontGlyph*>(block + i * kGlyphBytes);
        *g = FontGlyph{d.ch, d.x, d.y, d.w, d.h, d.shift, d.offset, 0, 0};
        glyphs[i] = g;
        lineHeight = std::max<int32_t>(lineHeight, g->h);
    }
    fontName = "Roboto Mono";
    hasName = true;
}

// ---- the table ----------------------------------------------------------------------------------
CFont* Font_Get(int32_t id) {
    // Null covers both an id out of range and an empty slot, so callers need a single test.
    if (id < 0 || id >= g_Fonts.count) return nullptr;
    return g_Fonts.fonts[size_t(id)];
}

bool Font_Exists(int32_t id) { return Font_Get(id) != nullptr; }

const char* Font_GetName(int32_t id) {
    if (!Font_Get(id) || !g_Fonts.names[size_t(id)]) return "<undefined>";
    // The text belongs to the table and lasts until the slot's name is replaced or removed.
    return g_Fonts.names[size_t(id)]->c_str();
}

namespace {

// Appends a slot and returns its id; gaps left by deleted fonts are not filled, so an id is not
// handed to another font by an add. After a chunk of 3 fonts capacity equals count, so the next
// add grows it to 8 and returns 3.
int32_t AddSlot() {
    if (g_Fonts.count == g_Fonts.capacity) {
        g_Fonts.capacity += 5;
        g_Fonts.fonts.resize(size_t(g_Fonts.capacity), nullptr);
        g_Fonts.names.resize(size_t(g_Fonts.capacity));
    }
    return g_Fonts.count++;
}

// Finishes an add. An invalid font is deleted and its slot given back by lowering count, which is
// right only while id is the last slot, as it is directly after AddSlot.
int32_t Install(int32_t id, CFont* font) {
    if (!font->valid) {
        if (g_CurrentFont == font) g_CurrentFont = nullptr;
        delete font;
        g_Fonts.fonts[size_t(id)] = nullptr;
        --g_Fonts.count;
        return -1;
    }
    g_Fonts.fonts[size_t(id)] = font;
    g_Fonts.names[size_t(id)] = std::make_unique<std::string>("__newfont" + std::to_string(id));
    return id;
}

// Builds one consecutive character for each frame: first 65 with three frames gives "ABC". A
// missing sprite gives an empty text, and the font built from it then turns out invalid.
std::string FramesText(int32_t sprite, int32_t first) {
    const CSprite* s = Sprite_Get(sprite);
    std::string text;
    const int32_t frames = s ? s->m_numFrames : 0;
    // Wrapping as code points do (a first of 2^31 - 1 is not an overflow).
    for (int32_t i = 0; i < frames; ++i) Text_AppendUtf8(&text, uint32_t(first) + uint32_t(i));
    return text;
}

void DeleteFont(CFont* font) {
    if (!font) return;
    if (g_CurrentFont == font) g_CurrentFont = nullptr;
    delete font;
}

bool Replace(int32_t id, CFont* font) {
    // The new font is complete before the old one is touched, so a failed replacement leaves the
    // slot as it was. On success the slot keeps its id and name.
    if (!font->valid) {
        delete font;
        return false;
    }
    DeleteFont(g_Fonts.fonts[size_t(id)]);
    g_Fonts.fonts[size_t(id)] = font;
    return true;
}

}  // namespace

int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
    const int32_t id = AddSlot();
    CFont* font = new CFont();
    g_Fonts.fonts[size_t(id)] = font;
    font->CreateFromFile(name, size, bold, italic, first, last);
    return Install(id, font);
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Font_AddSpriteExt(sprite, FramesText(sprite, first).c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* text, bool proportional, int32_t separation) {
    const int32_t id = AddSlot();
    CFont* font = new CFont();
    g_Fonts.fonts[size_t(id)] = font;
    font->CreateFromSprite(sprite, text, proportional, separation);
    return Install(id, font);
}

bool Font_ReplaceSprite(int32_t id, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Font_ReplaceSpriteExt(id, sprite, FramesText(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t id, int32_t sprite, const char* text, bool proportional, int32_t separation) {
    if (id < 0 || id >= g_Fonts.count) return false;
    CFont* font = new CFont();
    font->CreateFromSprite(sprite, text, proportional, separation);
    return Replace(id, font);
}

bool Font_Delete(int32_t id) {
    if (!Font_Get(id)) return false;
    DeleteFont(g_Fonts.fonts[size_t(id)]);
    // The slot stays in the table as null and count is not lowered, because the ids of later fonts
    // must not shift.
    g_Fonts.fonts[size_t(id)] = nullptr;
    g_Fonts.names[size_t(id)].reset();
    return true;
}

void Font_DeleteAll() {
    for (int32_t i = 0; i < g_Fonts.count; ++i) DeleteFont(g_Fonts.fonts[size_t(i)]);
    // A fresh table also resets count, capacity and the list of loaded fonts, so ids start again
    // at 0.
    g_Fonts = FontTable{};
}

// ---- FONT chunk ----------------------------------------------------------------------------------
namespace {

GameChunk FontChunk(const uint8_t* body, uint32_t length) {
    GameChunk chunk;
    chunk.tag = ChunkTag("FONT");
    // Chunk positions are offsets from the start of the game image, so the pointer is turned back
    // into one for the reader's range checks.
    chunk.body = static_cast<uint64_t>(body - g_GameImage.start);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    return chunk;
}

// Every part of one record inside the file: the fixed fields, the glyph
// offsets, each glyph with its kerning pairs, the name and the sheet entry.
bool CheckRecord(const ChunkReader& r, uint64_t rec, bool version17) {
    const uint64_t fixed = version17 ? 60 : 44;
    if (!r.InImage(rec, fixed, "font record")) return false;
    // The count is read only after the fixed part is known to lie in the image, and a negative one
    // is refused before it is multiplied.
    const int32_t count = GameImage_I32(rec + fixed - 4);
    if (count < 0) return r.Fail(rec, "font record with %d glyphs", count);
    if (!r.InImage(rec + fixed, uint64_t(count) * 4, "font glyph offsets")) return false;
    const char* name = nullptr;
    if (!r.StringAt(rec + 4, &name, "font face name")) return false;
    if (!r.StringAt(rec, &name, "font name")) return false;
    const uint32_t tpe = GameImage_U32(rec + 28);
    if (tpe && !r.InImage(tpe, sizeof(TexturePageEntry), "font sheet entry")) return false;
    int32_t previous = -1;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t g = GameImage_U32(rec + fixed + 4 * uint64_t(i));
        // Records are used in place as 16-bit fields, so an odd offset is refused along with 0 and
        // any that leaves the file.
        if (g == 0 || (g & 1) || !GameImage_Contains(g, kGlyphBytes))
            return r.Fail(rec, "font glyph %d at %u lies outside the file", i, g);
        const int32_t ch = GameImage_U32(g) & 0xFFFF;
        // FindGlyph searches by halves and would miss characters in an unsorted list. Equal
        // neighbours are accepted, and the start value of -1 lets character 0 pass.
        if (ch < previous) return r.Fail(g, "font glyphs are not sorted by character");
        previous = ch;
        // The low half of this word is the signed pair count, so a stored value above 32767 turns
        // negative and is refused. Each pair takes 4 bytes directly after the glyph.
        const int16_t pairs = int16_t(GameImage_U32(g + 16) & 0xFFFF);
        if (pairs < 0 || !GameImage_Contains(g + kGlyphBytes, uint64_t(pairs) * 4))
            return r.Fail(g, "font glyph %d has %d kerning pairs outside the file", i, pairs);
    }
    return true;
}

}  // namespace

// Works in two passes: the first checks each record, the second builds the fonts. The old table is
// deleted between them, so a damaged chunk returns false with the current fonts still in place.
bool FONT_Load(uint8_t* body, uint32_t length, uint8_t*) {
    const GameChunk chunk = FontChunk(body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "font list")) return false;
    const bool version17 = g_GameHeader.formatVersion >= 17;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = 0;
        if (!r.ListEntry(array, i, 44, &rec, "font")) return false;
        if (rec && !CheckRecord(r, rec, version17)) return false;
    }
    Font_DeleteAll();
    g_Fonts.count = g_Fonts.capacity = g_Fonts.loadedCount = int32_t(n);
    g_Fonts.fonts.assign(n, nullptr);
    g_Fonts.names.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = GameImage_U32(array + 4 * uint64_t(i));
        // A zero offset is an empty entry. Its slot stays null, which keeps later fonts at the ids
        // the game data gave them.
        if (!rec) continue;
        CFont* font = new CFont();
        font->LoadFromRecord(rec, version17);
        g_Fonts.fonts[i] = font;
        const char* name = GameImage_TextAt(GameImage_U32(rec));
        g_Fonts.names[i] = std::make_unique<std::string>(name ? name : "");
    }
    // A copy of the pointers, not of the fonts: both lists refer to the same objects.
    g_Fonts.loadedFonts = g_Fonts.fonts;
    return true;
}

// ---- default font ----------------------------------------------------------------------------------
CFont* Font_EnsureDefault() {
    // Built on first use, since it creates a texture page. After Font_FreeDefault the next call
    // builds it again.
    if (!g_defaultFont) {
        g_defaultFont = new CFont();
        g_defaultFont->CreateDefault();
    }
    return g_defaultFont;
}

void Font_FreeDefault() {
    // The current font may be the default one, so the pointer is cleared before the object goes.
    if (g_CurrentFont == g_defaultFont) g_CurrentFont = nullptr;
    delete g_defaultFont;
    g_defaultFont = nullptr;
}

// The clock for the glyph cache: FindGlyph stamps this number on the cells it uses.
int32_t Font_CurrentFrame() { return int32_t(g_FramesEnded); }
