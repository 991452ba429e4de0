/*
 * Renders the characters of the requested fonts with FreeType and packs them on one texture page,
 * which is also encoded as PNG. A first pass collects metrics, kerning and an alpha bitmap per
 * glyph, a second places the glyphs in rows on one sheet per font, and a third copies the bitmaps
 * to the page, whose height is known only then. The passes rely on images[i][k] belonging to glyph
 * k of font i. An empty request returns before FreeType starts.
 */
#include "FontSheet.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>

#include "BuildError.h"
#include "SpriteAtlas.h"

namespace vorrel::builder {

namespace {

struct Library {
    FT_Library lib = nullptr;
    Library() {
        if (FT_Init_FreeType(&lib)) throw BuildError("FreeType could not start");
    }
    ~Library() { FT_Done_FreeType(lib); }
};

// Must be destroyed before the Library, because FT_Done_FreeType also frees the faces that are
// still open. Declaring it inside the font loop ensures that.
struct Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

struct Bitmap {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> alpha;
};

constexpr int32_t kPad = 2;
constexpr int32_t kPageWidth = 1024;

}  // namespace

FontPage BuildFontPage(const std::vector<FontDesc>& fonts) {
    FontPage out;
    if (fonts.empty()) return out;
    Library ft;
    std::vector<std::vector<Bitmap>> images(fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FontDesc& d = fonts[i];
        const std::string where = "font " + d.name;
        // Characters are stored in 16 bits in SheetGlyph, hence the upper limit.
        if (d.first < 0 || d.last > 0xFFFF || d.first > d.last)
            throw BuildError(where + " has a character range outside 0..65535");
        Face f;
        if (FT_New_Face(ft.lib, d.file.c_str(), 0, &f.face)) throw BuildError(where + ": cannot open " + d.file);
        // FreeType takes the size in 64ths of a point: 12 becomes 768, which is 16 pixels at 96
        // dpi.
        if (FT_Set_Char_Size(f.face, 0, FT_F26Dot6(d.size * 64.0f), 96, 96))
            throw BuildError(where + ": cannot set size " + std::to_string(d.size));
        if (d.sdfSpread > 0) {
            FT_Int spread = d.sdfSpread;
            // The spread belongs to the library's renderers, not to the face, so it is set again
            // for each SDF font before its glyphs are rendered.
            if (FT_Property_Set(ft.lib, "sdf", "spread", &spread) || FT_Property_Set(ft.lib, "bsdf", "spread", &spread))
                throw BuildError(where + ": FreeType refuses the SDF spread " + std::to_string(d.sdfSpread));
        }
        SheetFont sf;
        sf.faceName = d.faceName.empty() ? (f.face->family_name ? f.face->family_name : d.name) : d.faceName;
        const FT_Size_Metrics& m = f.face->size->metrics;
        // Rounds 64ths of a pixel up: 705 gives 12.
        sf.ascender = int32_t((m.ascender + 63) >> 6);
        sf.lineHeight = int32_t((m.height + 63) >> 6);
        std::vector<std::pair<uint32_t, FT_UInt>> chars;
        for (int32_t c = d.first; c <= d.last; ++c) {
            const FT_UInt gi = FT_Get_Char_Index(f.face, FT_ULong(c));
            // Index 0 means that the font lacks the character. Space is kept even then.
            if (gi || c == 32) chars.emplace_back(uint32_t(c), gi);
        }
        for (const auto& [c, gi] : chars) {
            SheetGlyph g;
            g.ch = uint16_t(c);
            Bitmap b;
            // A glyph that fails to load is still added, with an empty bitmap, so that glyphs and
            // images keep the same indices.
            if (!FT_Load_Glyph(f.face, gi, FT_LOAD_DEFAULT)) {
                FT_GlyphSlot s = f.face->glyph;
                g.shift = int16_t((s->advance.x + 63) >> 6);
                const FT_Render_Mode mode = d.sdfSpread > 0 ? FT_RENDER_MODE_SDF
                                            : d.antialias   ? FT_RENDER_MODE_NORMAL
                                                            : FT_RENDER_MODE_MONO;
                if (s->format == FT_GLYPH_FORMAT_OUTLINE && s->outline.n_points > 0 && !FT_Render_Glyph(s, mode)) {
                    const FT_Bitmap& bm = s->bitmap;
                    b.w = int32_t(bm.width);
                    b.h = int32_t(bm.rows);
                    b.alpha.resize(size_t(b.w) * size_t(b.h));
                    for (int32_t y = 0; y < b.h; ++y)
                        for (int32_t x = 0; x < b.w; ++x) {
                            // Rows are pitch bytes apart, which can be more than the width. In
                            // mono bitmaps the highest bit is the leftmost pixel: x = 10 reads bit
                            // 0x20 of byte 1.
                            const uint8_t* row = bm.buffer + y * bm.pitch;
                            b.alpha[size_t(y * b.w + x)] = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                                               ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0)
                                                               : row[x];
                        }
                    // Offsets so that the image lands at the pen plus its
                    // bearing once the spread is taken off again.
                    g.offset = int16_t(s->bitmap_left + d.sdfSpread);
                    g.yoffset = int16_t(sf.ascender - s->bitmap_top + d.sdfSpread);
                }
            }
            g.w = int16_t(b.w);
            g.h = int16_t(b.h);
            if (d.kerning && FT_HAS_KERNING(f.face)) {
                // The pair is stored with its right-hand glyph, under the character that precedes
                // it. Amounts that round to 0 pixels are dropped below.
                for (const auto& [pc, pgi] : chars) {
                    FT_Vector k{0, 0};
                    if (!FT_Get_Kerning(f.face, pgi, gi, FT_KERNING_DEFAULT, &k) && k.x != 0)
                        g.kerning.emplace_back(int16_t(pc), int16_t((k.x + 32) >> 6));
                }
                g.kerning.erase(
                    std::remove_if(g.kerning.begin(), g.kerning.end(), [](const auto& p) { return p.second == 0; }),
                    g.kerning.end());
            }
            sf.glyphs.push_back(std::move(g));
            images[i].push_back(std::move(b));
        }
        out.fonts.push_back(std::move(sf));
    }
    // Shelf packing: each font's glyphs in rows on its own sheet rectangle.
    int32_t penY = 0;
    for (size_t i = 0; i < out.fonts.size(); ++i) {
        SheetFont& sf = out.fonts[i];
        int32_t x = kPad, y = kPad, rowH = 0, sheetW = 0;
        for (size_t k = 0; k < sf.glyphs.size(); ++k) {
            const Bitmap& b = images[i][k];
            // Starts a new row when the glyph and its right margin do not fit. The row advances by
            // its tallest glyph.
            if (x + b.w + kPad > kPageWidth) {
                x = kPad;
                y += rowH + kPad;
                rowH = 0;
            }
            if (b.w + 2 * kPad > kPageWidth) throw BuildError("a glyph of font " + fonts[i].name + " is too wide");
            sf.glyphs[k].x = int16_t(x);
            sf.glyphs[k].y = int16_t(y);
            x += b.w + kPad;
            rowH = std::max(rowH, b.h);
            sheetW = std::max(sheetW, x);
        }
        sf.x = 0;
        sf.y = int16_t(penY);
        sf.w = int16_t(std::max(sheetW, 1));
        sf.h = int16_t(y + rowH + kPad);
        // Sheets are stacked from top to bottom, each at x = 0.
        penY += sf.h;
    }
    if (penY > 16384) throw BuildError("the fonts do not fit on one texture page");
    out.pageWidth = kPageWidth;
    out.pageHeight = std::max(penY, 1);
    // Empty pixels are white with alpha 0, so filtering at a glyph's edge does not mix in black.
    out.page.assign(size_t(out.pageWidth) * size_t(out.pageHeight), 0x00FFFFFFu);
    for (size_t i = 0; i < out.fonts.size(); ++i) {
        const SheetFont& sf = out.fonts[i];
        for (size_t k = 0; k < sf.glyphs.size(); ++k) {
            const Bitmap& b = images[i][k];
            const SheetGlyph& g = sf.glyphs[k];
            for (int32_t y = 0; y < b.h; ++y)
                for (int32_t x = 0; x < b.w; ++x)
                    out.page[size_t(sf.y + g.y + y) * size_t(out.pageWidth) + size_t(sf.x + g.x + x)] =
                        0x00FFFFFFu | uint32_t(b.alpha[size_t(y * b.w + x)]) << 24;
        }
    }
    out.png = EncodePng(out.page, out.pageWidth, out.pageHeight);
    return out;
}

}  // namespace vorrel::builder
