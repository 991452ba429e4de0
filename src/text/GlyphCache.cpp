// FreeType fonts: start-up, loading a face with its glyph table and kerning
// pairs, and the glyph cache that renders glyph images on demand.
#include <ft2build.h>
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Texture.h"
#include "io/FileArea.h"
#include "runtime/BuiltinVariables.h"
#include "text/Font.h"
#include "text/FreeTypeLibrary.h"
#include "vm/Error.h"

int32_t g_FontSpreadDefault = 8;
bool g_FontAddAntialias = true;

namespace {

FT_Library g_library = nullptr;
const FreeTypeFunctions* g_ft = nullptr;  // set with g_library
std::string g_systemFolder = Font_DefaultSystemFolder();

FT_Face FaceOf(const CGlyphCache& c) { return static_cast<FT_Face>(c.face); }

// White with alpha 0. Glyph coverage goes into the top byte alone, so interpolating between a
// glyph and its empty surroundings changes the alpha but not the colour.
constexpr uint32_t kEmptyTexel = 0x00FFFFFFu;

}  // namespace

// ---- start-up -----------------------------------------------------------------------------------
namespace {

// The library, made when the first font file is opened (a game without
// such fonts never loads FreeType's modules); null when it cannot be made.
FT_Library Library() {
    // A failed start leaves g_library null, so the next call tries FT_Init_FreeType again. When
    // the spread cannot be read, g_FontSpreadDefault keeps its value.
    if (!g_library) {
        g_ft = FreeType_Library();
        if (!g_ft) return nullptr;
        const FT_Error e = g_ft->FT_Init_FreeType(&g_library);
        if (e) {
            g_library = nullptr;
            g_OutputChannel.Printf("Error while initialising FreeType %d\n", e);
        } else {
            FT_Int spread = 0;
            const FT_Error pe = g_ft->FT_Property_Get(g_library, "bsdf", "spread", &spread);
            if (pe) g_OutputChannel.Printf("Couldn't get SDF spread value from FreeType %d\n", pe);
            else g_FontSpreadDefault = spread;
        }
    }
    return g_library;
}

}  // namespace

void FreeType_Init() { Font_DeleteAll(); }

// Fonts go first: their faces belong to the library, and FT_Done_FreeType destroys those still
// open, so closing one afterwards would touch freed memory. With g_library null again, a later
// Library() call can start over.
void FreeType_Shutdown() {
    Font_DeleteAll();
    Font_FreeDefault();
    if (g_library) g_ft->FT_Done_FreeType(g_library);
    g_library = nullptr;
}

// g_FontSpreadDefault changes only after FreeType has accepted the value, so Font_BeginSDF
// compares against the spread really in use.
bool FreeType_SetSpread(int32_t spread) {
    if (!Library()) return false;
    FT_Int value = spread;
    if (g_ft->FT_Property_Set(g_library, "bsdf", "spread", &value)) return false;
    g_FontSpreadDefault = spread;
    return true;
}

void Font_SetSystemFolder(const char* folder) { g_systemFolder = folder ? folder : ""; }
const std::string& Font_SystemFolder() { return g_systemFolder; }

// Flushes first, as queued text may still draw from the cache. The cells stay allocated and
// linked; ClearNodes is what deletes them. A second call finds a null face and closes nothing.
void FreeType_CloseFace(CFont* font) {
    CGlyphCache& c = font->glyphCache;
    if (c.head) Graphics_FlushBatch();
    // Cells point at glyph records: they go first.
    for (GlyphCacheSlot* s = c.head; s; s = s->next) s->glyph = nullptr;
    if (c.face) g_ft->FT_Done_Face(FaceOf(c));
    c.face = nullptr;
}

// ---- loading ------------------------------------------------------------------------------------
namespace {

// A bare file name: no folder part and no way up.
bool IsBareName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

// The normal file search comes first. For a bare name the system folder follows, with the name as
// given and then with .ttf added: "arial" is tried as "arial" and "arial.ttf". The folder is
// joined without a separator, so it has to end in one.
bool LocateFontFile(const char* name, std::string* path) {
    if (File_FindForReading(name, path)) return true;
    const std::string bare = name;
    if (!g_systemFolder.empty() && IsBareName(bare)) {
        for (const std::string& candidate : {g_systemFolder + bare, g_systemFolder + bare + ".ttf"}) {
            if (File_IsRegularFile(candidate.c_str())) {
                *path = candidate;
                return true;
            }
        }
    }
    return false;
}

// Font tables are big-endian: the bytes 01 2C give 300.
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Left and right are glyph indices, not characters, and value is in font units; LoadFreeType
// converts all three.
struct KernRecord {
    uint16_t left, right;
    int16_t value;
};

// The horizontal format-0 records of the raw kern table, in table order,
// read bounded: a subtable shorter than its 14-byte header ends the walk,
// and a pair count is cut to the records that fit before the subtable's end.
std::vector<KernRecord> ReadKernTable(FT_Face face) {
    std::vector<KernRecord> records;
    FT_ULong length = 0;
    // Called without a buffer, FreeType just reports the table's length. Fewer than 4 bytes cannot
    // hold the version and the subtable count.
    if (g_ft->FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) || length < 4) return records;
    std::vector<uint8_t> table(length);
    if (g_ft->FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length)) return records;
    const uint8_t* t = table.data();
    const size_t end = table.size();
    const uint16_t tables = BE16(t + 2);
    size_t at = 4;
    // 14 bytes are the subtable header of 6 and the format-0 header of 8, so the reads below stay
    // inside the table.
    for (uint16_t i = 0; i < tables && at + 14 <= end; ++i) {
        const uint16_t subLength = BE16(t + at + 2);
        const uint16_t coverage = BE16(t + at + 4);
        if (subLength < 14) break;
        const size_t subEnd = std::min(at + subLength, end);
        // A high byte of 0 means format 0. The low two bits must be 01: horizontal, and kerning
        // values rather than minimum values.
        if (coverage < 0x100 && (coverage & 3) == 1) {
            size_t pairs = BE16(t + at + 6);
            const size_t first = at + 14;
            // Each pair takes 6 bytes: a subtable of length 26 that claims 5 pairs is cut to (26 -
            // 14) / 6 = 2.
            pairs = std::min(pairs, subEnd > first ? (subEnd - first) / 6 : 0);
            for (size_t k = 0; k < pairs; ++k) {
                const uint8_t* r = t + first + 6 * k;
                records.push_back({BE16(r), BE16(r + 2), int16_t(BE16(r + 4))});
            }
        }
        at = subEnd;
    }
    return records;
}

}  // namespace

// Bold and italic are only recorded, as LoadFreeType reads neither. The result is not returned; a
// failed load shows in valid.
void CFont::CreateFromFile(const char* name, float sizeArg, bool boldArg, bool italicArg, int32_t firstArg,
                           int32_t lastArg) {
    fontName = name ? name : "";
    hasName = true;
    size = sizeArg;
    bold = boldArg;
    italic = italicArg;
    first = std::max(firstArg, 0);
    last = std::min(lastArg, 255);
    antialias = g_FontAddAntialias ? 3 : 0;
    LoadFreeType();
}

// Opens the face, lists its characters, builds one glyph record for each with its kerning, and
// creates the cache page. No image is rendered here; AddGlyph does that on demand. It can return
// true without a page, after raising an error.
bool CFont::LoadFreeType() {
    auto fail = [this]() {
        valid = false;
        return false;
    };
    std::string path;
    if (!Library() || !LocateFontFile(fontName.c_str(), &path)) {
        g_OutputChannel.Printf("FreeType :: unable to find font file %s\n", fontName.c_str());
        return fail();
    }
    uint32_t bytes = 0;
    uint8_t* data = File_ReadAll(path.c_str(), &bytes);
    // FT_New_Memory_Face does not copy the data, so fileData must stay unchanged until the face is
    // closed.
    if (data) fileData.assign(data, data + bytes);
    MEM_FREE(data);
    FT_Face face = nullptr;
    FT_Error e = data ? g_ft->FT_New_Memory_Face(g_library, fileData.data(), FT_Long(fileData.size()), 0, &face)
                      : FT_Err_Cannot_Open_Resource;
    if (e) {
        g_OutputChannel.Printf("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(e), e,
                               fontName.c_str());
        return fail();
    }
    // Stored before the remaining checks, so that after a failure FreeType_CloseFace can still
    // find the face.
    glyphCache.face = face;
    // A size FreeType cannot hold in 26.6 units (NaN, negative, too large) fails the load.
    const double units = double(size) * 64.0;
    if (!std::isfinite(units) || units < 0 || units > 2147483647.0) {
        g_OutputChannel.Printf("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n",
                               unsigned(FT_Err_Invalid_Argument), int(FT_Err_Invalid_Argument));
        return fail();
    }
    // The size is in points at 96 dpi: 12 becomes 768 units, which is 16 pixels per em.
    e = g_ft->FT_Set_Char_Size(face, 0, FT_F26Dot6(units), 96, 96);
    if (e) {
        g_OutputChannel.Printf("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(e), e);
        return fail();
    }
    e = g_ft->FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e) {
        g_OutputChannel.Printf("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                               unsigned(e), e);
        return fail();
    }
    // The character map: codes below 0x10000, and every entry for the page size.
    std::vector<std::pair<uint32_t, uint32_t>> codes;  // code, glyph index
    int64_t mapEntries = 0;
    FT_UInt gi = 0;
    // FreeType sets the glyph index to 0 after the last entry, which ends the loop.
    for (FT_ULong c = g_ft->FT_Get_First_Char(face, &gi); gi != 0; c = g_ft->FT_Get_Next_Char(face, c, &gi)) {
        ++mapEntries;
        // FontGlyph::ch has 16 bits, so higher codes get no record, though mapEntries counts them.
        if (c < 0x10000) codes.emplace_back(uint32_t(c), gi);
    }
    // The requested upper limit is replaced by the highest code found, so the kerning tests below
    // run up to that code.
    if (!codes.empty()) {
        last = 0;
        for (const auto& [c, g] : codes) last = std::max<int32_t>(last, int32_t(c));
    }

    const FT_Size_Metrics& m = face->size->metrics;
    // First listed code of a glyph index within first..last (kerning's "other").
    std::unordered_map<uint32_t, uint32_t> codeOfGlyph;
    // Codes come in ascending order and emplace keeps the first, so when 32 and 160 share a glyph,
    // its pairs name 32.
    for (const auto& [c, g] : codes)
        if (int32_t(c) >= first && int32_t(c) <= last) codeOfGlyph.emplace(g, c);
    // Grouped by the right-hand glyph because a FontGlyph stores its pairs under the character
    // that precedes it.
    std::unordered_map<uint32_t, std::vector<KernRecord>> kernByRight;
    if (FT_HAS_KERNING(face))
        for (const KernRecord& r : ReadKernTable(face)) kernByRight[r.right].push_back(r);

    // One zeroed block holds the record and its pairs, as Pairs() expects: 3 pairs need 18 + 12 =
    // 30 bytes. The blocks keep their addresses when m_records grows, so the raw pointers in
    // glyphs stay valid while the font owns them.
    auto newGlyph = [this](size_t pairs) {
        m_records.emplace_back(new uint8_t[sizeof(FontGlyph) + pairs * sizeof(FontKerningPair)]());
        return reinterpret_cast<FontGlyph*>(m_records.back().get());
    };
    glyphs.reserve(codes.size() + 1);
    {
        // Gives the font a space even if its character map has none. Adding 63 before the shift
        // rounds 26.6 units up: an advance of 272 (4.25 pixels) becomes 5.
        FontGlyph* space = newGlyph(0);
        space->ch = 32;
        if (!g_ft->FT_Load_Char(face, 32, FT_LOAD_DEFAULT)) space->shift = int16_t((face->glyph->advance.x + 63) >> 6);
        glyphs.push_back(space);
    }
    std::vector<FontKerningPair> pairs;
    pairs.reserve(128);
    for (const auto& [c, g] : codes) {
        g_ft->FT_Load_Glyph(face, g, FT_LOAD_DEFAULT);
        pairs.clear();
        if (int32_t(c) >= first && int32_t(c) <= last) {
            auto it = kernByRight.find(g);
            if (it != kernByRight.end()) {
                for (const KernRecord& r : it->second) {
                    auto other = codeOfGlyph.find(r.left);
                    if (other == codeOfGlyph.end()) continue;
                    // FT_MulFix turns font units into 26.6 pixels, and adding 32 rounds to the
                    // nearest pixel. With a scale of 0.5, a value of -200 becomes -100 and then
                    // -2.
                    pairs.push_back(
                        {uint16_t(other->second), int16_t((g_ft->FT_MulFix(r.value, m.x_scale) + 32) >> 6)});
                }
            }
        }
        // Lookups binary-search the pairs by preceding character.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const FontKerningPair& a, const FontKerningPair& b) { return a.other < b.other; });
        const FT_Glyph_Metrics& gm = face->glyph->metrics;
        FontGlyph* rec = newGlyph(pairs.size());
        rec->ch = uint16_t(c);
        // Marks the glyph as not cached; AddGlyph sets the position, and replaces the sizes below
        // once it has rendered the image.
        rec->x = rec->y = -1;
        rec->w = int16_t((gm.width + 63) >> 6);
        // Measured from the ascender line to the bottom of the glyph, so the gap above the image
        // counts: ascender 960, height 640 and bearing 640 give 15 pixels, not 10.
        rec->h = int16_t((m.ascender + gm.height - gm.horiBearingY + 63) >> 6);
        rec->shift = int16_t((face->glyph->advance.x + 63) >> 6);
        rec->offset = int16_t((gm.horiBearingX + 63) >> 6);
        rec->kerningCount = int16_t(std::min<size_t>(pairs.size(), 32767));
        if (rec->kerningCount > 0)
            std::memcpy(rec->Pairs(), pairs.data(), size_t(rec->kerningCount) * sizeof(FontKerningPair));
        glyphs.push_back(rec);
    }
    // The codes are already ascending; this moves the added space from the front to its place.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    glyphCount = int32_t(glyphs.size());
    lineHeight = int32_t((m.height + 63) >> 6);

    // Halves the page while it would hold more than four times the glyphs needed. With cells of 20
    // x 24 and 100 map entries the limit is 404: 2048, 1024 and 512 hold 8738, 2184 and 546, so E
    // ends at 256, with room for 136.
    int64_t E = g_FontTexturePageSize;
    const int64_t w0 = ((m.max_advance + 63) >> 6) + 4;
    const int64_t h0 = ((m.height + 63) >> 6) + 4;
    while (E > 1 && E * E / std::max<int64_t>(w0 * h0, 1) > 4 * (1 + mapEntries)) E /= 2;

    glyphCache.spread = sdfSpread;
    const int32_t page = TexturePage_CreateEmpty(int32_t(E), int32_t(E), false, TEXTURE_FORMAT_RGBA8);
    CTexturePage* record = page >= 0 ? TexturePage_Get(page) : nullptr;
    CTexture* tex = record ? static_cast<CTexture*>(record->texture) : nullptr;
    // Sized before the page is checked, because IsFreeType() tests this vector: a font without a
    // page still counts as a FreeType font.
    cacheSlots.assign(size_t(glyphCount), nullptr);
    if (!tex) {
        if (page >= 0) TexturePage_Free(page);
        Error_Raise("Couldn't initialise glyph cache due to missing texture");
        return true;
    }
    glyphCache.texture = tex;
    glyphCache.textureId = page;
    glyphCache.texWidth = tex->width;
    glyphCache.texHeight = tex->height;
    // -1 is below any image size, so the first rendered glyph sets the cell size and makes
    // AddGlyph build the cells.
    glyphCache.cellWidth = glyphCache.cellHeight = -1;
    tex->pixels.assign(size_t(tex->width) * size_t(tex->height), kEmptyTexel);
    texture = page;
    return true;
}

// ---- the cache ----------------------------------------------------------------------------------
void CGlyphCache::ClearNodes() {
    for (GlyphCacheSlot* s = head; s;) {
        GlyphCacheSlot* next = s->next;
        delete s;
        s = next;
    }
    head = tail = nullptr;
    slotCount = 0;
    texture = nullptr;
    textureId = -1;
}

void CGlyphCache::Reset() {
    // Queued text refers to the present cells and has to be drawn before they are reassigned.
    Graphics_FlushBatch();
    for (GlyphCacheSlot* s = head; s; s = s->next)
        if (s->glyph) {
            s->glyph->x = s->glyph->y = -1;
            s->glyph = nullptr;
        }
    // ClearNodes forgets the texture, but a rebuild goes on using the same page.
    CTexture* keep = texture;
    const int32_t keepId = textureId;
    ClearNodes();
    texture = keep;
    textureId = keepId;
    if (cellWidth <= 0 || cellHeight <= 0) return;
    const int32_t cw = cellWidth + 2 * padX, chh = cellHeight + 2 * padY;
    // There is at least one cell even if the page is too small for it; AddGlyph then reports that
    // it does not fit.
    slotCount = std::max(1, (texHeight / chh) * (texWidth / cw));
    int32_t x = padX, y = padY;
    for (int32_t i = 0; i < slotCount; ++i) {
        GlyphCacheSlot* s = new GlyphCacheSlot();
        s->x = x;
        s->y = y;
        s->prev = tail;
        if (tail) tail->next = s;
        else head = s;
        tail = s;
        x += cw;
        // Starts a new row when the next cell would not fit. On a page 256 wide with cells of 12
        // and padding of 2, x runs from 2 to 242 in steps of 16, and 258 wraps.
        if (x > texWidth - padX - cellWidth) {
            x = padX;
            y += chh;
        }
    }
}

namespace {

void MoveToHead(CGlyphCache& c, GlyphCacheSlot* s) {
    if (s == c.head) return;
    if (s->prev) s->prev->next = s->next;
    if (s->next) s->next->prev = s->prev;
    // The cell before s becomes the next to fill. This has to be read before s->prev is cleared
    // below.
    if (c.tail == s) c.tail = s->prev;
    s->prev = nullptr;
    s->next = c.head;
    if (c.head) c.head->prev = s;
    c.head = s;
}

uint8_t Coverage(const FT_Bitmap& bm, int32_t row, int32_t col) {
    const uint8_t* line = bm.buffer + int64_t(row) * bm.pitch;
    switch (bm.pixel_mode) {
    // One bit per pixel, leftmost in the highest bit: column 10 is tested with 0x20 in byte 1.
    case FT_PIXEL_MODE_MONO: return (line[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V: return line[col];
    case FT_PIXEL_MODE_GRAY2: return uint8_t(((line[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 63);
    case FT_PIXEL_MODE_GRAY4: return uint8_t(((line[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 7);
    default: return 0;
    }
}

}  // namespace

// Renders first, because the image may force larger cells, then takes over the tail cell, evicts
// its glyph and copies the image in. The returned cell can hold a glyph at -1, -1 when the page is
// too small for it.
GlyphCacheSlot* CGlyphCache::AddGlyph(FontGlyph* glyph, bool antialiased) {
    // A font without its cache page draws nothing and writes nothing.
    if (!texture || texture->pixels.empty()) return nullptr;
    FT_Face f = FaceOf(*this);
    bool rendered = false;
    if (f && !g_ft->FT_Load_Char(f, glyph->ch, FT_LOAD_DEFAULT)) {
        rendered = !g_ft->FT_Render_Glyph(f->glyph, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        // Rendering again in SDF mode turns the finished bitmap into a distance field. FreeType's
        // "bsdf" module does this, the one whose spread FreeType_SetSpread changes.
        if (rendered && sdf) rendered = !g_ft->FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF);
    }
    int32_t bw = 0, br = 0;
    if (rendered) {
        bw = int32_t(f->glyph->bitmap.width);
        br = int32_t(f->glyph->bitmap.rows);
        const int32_t top =
            std::max<int32_t>(0, int32_t((f->size->metrics.ascender - f->glyph->metrics.horiBearingY + 63) >> 6));
        // Cells only grow, each side on its own: a 12 x 16 cell that meets an image of 14 x 13
        // becomes 14 x 16. Reset drops every cached glyph, so this must come before the tail is
        // taken.
        if (cellWidth < bw || cellHeight < top + br) {
            cellWidth = std::max(cellWidth, bw);
            cellHeight = std::max(cellHeight, top + br);
            Reset();
        }
    }
    // An image of width or height 0 leaves no cells: the glyph stays uncached.
    if (!tail) return nullptr;
    GlyphCacheSlot* s = tail;
    MoveToHead(*this, s);
    if (s->glyph) {
        // Text queued in this frame may still need the old image, so it is drawn before the texels
        // are overwritten.
        if (s->lastUsedFrame == Font_CurrentFrame()) Graphics_FlushBatch();
        // Done before the new position is set below; the other way round would lose it if the cell
        // already held this same glyph.
        s->glyph->x = s->glyph->y = -1;
    }
    s->glyph = glyph;
    s->lastUsedFrame = 0;
    glyph->x = int16_t(s->x);
    glyph->y = int16_t(s->y);
    const int32_t x0 = s->x - padX, y0 = s->y - padY;
    const int32_t cw = cellWidth + 2 * padX, chh = cellHeight + 2 * padY;
    // Tests the cell with its padding, because the writes below have no bounds checks of their
    // own.
    if (x0 < 0 || x0 + cw > texWidth || y0 < 0 || y0 + chh > texHeight) {
        g_OutputChannel.Printf(
            "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
            texWidth, texHeight, x0, y0, x0 + cw, y0 + chh);
        glyph->x = glyph->y = -1;
        return s;
    }
    uint32_t* px = texture->pixels.data();
    // Clears the padding too, so nothing of the previous glyph is left beside a smaller one. If
    // rendering failed, the cell stays blank but the glyph counts as cached.
    for (int32_t yy = y0; yy < y0 + chh; ++yy) std::fill_n(px + int64_t(yy) * texWidth + x0, cw, kEmptyTexel);
    if (rendered) {
        const FT_GlyphSlot g = f->glyph;
        glyph->w = int16_t(bw);
        glyph->shift = int16_t((g->advance.x + 63) >> 6);
        glyph->offset = int16_t((g->metrics.horiBearingX + 63) >> 6);
        int32_t t = int32_t((f->size->metrics.ascender - g->metrics.horiBearingY + 63) >> 6);
        // A glyph that rises above the ascender line starts at the top of its cell and keeps the
        // rise in yoffset: ascender 960 and bearing 1088 give -2.
        if (t < 0) {
            glyph->yoffset = int16_t(t);
            t = 0;
        }
        glyph->h = int16_t(t + br);
        const int32_t rows = std::min(br, cellHeight - t);
        for (int32_t row = 0; row < rows; ++row) {
            uint32_t* dst = px + int64_t(s->y + t + row) * texWidth + s->x;
            for (int32_t col = 0; col < bw; ++col)
                dst[col] = kEmptyTexel | uint32_t(Coverage(g->bitmap, row, col)) << 24;
        }
    }
    // Covers the padding as well, since it was cleared along with the image area.
    Texture_UpdateRect(texture, x0, y0, cw, chh);
    return s;
}
