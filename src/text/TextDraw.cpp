/*
 * Breaks strings into lines and measures or draws them with the font that the text state selects.
 * Drawing goes through DrawEntry, which resolves the font, breaks the text, aligns the block and
 * hands each non-empty line to one of the line drawers, once more beforehand when there is a
 * shadow pass. The line drawers step through a line with WalkGlyphs and move a pen along it,
 * drawing sprite frames for sprite fonts and textured quads for texture fonts. They take no font
 * argument but read g_CurrentFont, so a font has to be made current before they are called.
 */
#include "text/TextDraw.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "assets/Sprite.h"
#include "core/Colour.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "graphics/Texture.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextLayout.h"

// Holds a font index rather than a pointer: the font is looked up again at each measure or draw,
// so an index whose font is gone falls back to the default.
TextDrawState g_TextDrawState;

// The lookup has a side effect that callers rely on: g_CurrentFont is replaced, and the line
// drawers read it from there.
CFont* Text_ResolveFont(int32_t index) {
    CFont* f = Font_Get(index);
    g_CurrentFont = f ? f : Font_EnsureDefault();
    return g_CurrentFont;
}

// ---- measuring ----------------------------------------------------------------------------------
int32_t Text_MeasureWidth(const char* text, int32_t width, float letterSpacing) {
    // Text_BreakLines is given no font, so the font is made current before the text is broken.
    CFont* font = Text_ResolveFont(g_TextDrawState.font);
    TextLineList lines;
    Text_BreakLines(text, width, &lines);
    int32_t widest = 0;
    // The width is that of the widest line, not a sum; text that breaks into no lines gives 0.
    for (TextLine* l = lines.head; l; l = l->next)
        widest = std::max(widest, Font_TextWidth(font, l->text, letterSpacing));
    return widest;
}

// The last line counts with its full line height and only the gaps between lines use the
// separation. With a line height of 20, a separation of 30 and 3 lines the result is 20 + 30 * 2 =
// 80.
int32_t Text_MeasureHeight(const char* text, int32_t separation, int32_t width) {
    CFont* font = Text_ResolveFont(g_TextDrawState.font);
    TextLineList lines;
    Text_BreakLines(text, width, &lines);
    // Without this, zero lines would count as -1 gaps and give lineH - sep.
    if (lines.count == 0) return 0;
    const int32_t lineH = Text_Trunc32(float(font->lineHeight) * font->scaleY);
    // A negative separation selects the font's own scaled line height; 0 is a real value and
    // stacks the lines on each other.
    const int32_t sep = separation < 0 ? lineH : separation;
    // Computed in double because sep * (count - 1) can exceed 32 bits when a large separation is
    // passed in.
    return Text_Trunc32(double(lineH) + double(sep) * double(lines.count - 1));
}

namespace {

// Text_Layout takes no font either, so the wanted one is put into the shared state for the length
// of the call. Only the index is put back afterwards: g_CurrentFont stays on the measured font
// until the next Text_ResolveFont.
void MeasureWith(const char* text, int32_t fontIndex, int32_t boxWidth, bool wrap, int32_t breakMode, float ls,
                 float lines, float ps, float* outWidth, float* outHeight) {
    const int32_t saved = g_TextDrawState.font;
    if (Font_Get(fontIndex)) {
        g_TextDrawState.font = fontIndex;
        g_CurrentFont = Font_Get(fontIndex);
    } else {
        // A missing font is measured as the default one, with -1 as its index so that the index
        // and g_CurrentFont agree.
        g_TextDrawState.font = -1;
        g_CurrentFont = Font_EnsureDefault();
    }
    // Kept from call to call (the main thread's): the UI layers measure
    // their texts in every layout pass.
    static TextLineList& list = *new TextLineList;
    // The list is the same object on each call, so its lines are valid only until the next
    // measurement, and this function can't be entered again while they are in use.
    Text_Layout(text, &list, boxWidth, 2147483647, 0, wrap, breakMode, ls, lines, ps, outWidth, outHeight);
    // A saved index that no longer names a font comes back as -1, which resolves to the same
    // default font.
    g_TextDrawState.font = Font_Get(saved) ? saved : -1;
}

}  // namespace

void Text_MeasureWithFont(const char* text, int32_t font, float letterSpacing, float lineSpacing,
                          float paragraphSpacing, float* outWidth, float* outHeight) {
    // With wrapping off and the largest int32 as box width, the box puts no practical limit on a
    // line.
    MeasureWith(text, font, 2147483647, false, 0, letterSpacing, lineSpacing, paragraphSpacing, outWidth, outHeight);
}

void Text_MeasureWithFontExt(const char* text, int32_t font, int32_t boxWidth, bool wrap, int32_t breakMode,
                             float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                             float* outHeight) {
    MeasureWith(text, font, boxWidth, wrap, breakMode, letterSpacing, lineSpacing, paragraphSpacing, outWidth,
                outHeight);
}

// ---- glyph quads --------------------------------------------------------------------------------
namespace {

struct GlyphPage {
    CTexture* texture = nullptr;
    // Size of one texel in UV units, the factor that turns page pixels into texture coordinates.
    float texelW = 0, texelH = 0;
    // Position of the font's image on its page. It stays 0 for a font without a page entry, whose
    // glyph coordinates then count from the page's own corner.
    float tpeX = 0, tpeY = 0;
};

// The page a texture font draws from; false when it has none.
bool PageOf(const CFont* font, GlyphPage* out) {
    const int32_t id = font->TextureId();
    if (id < 0) return false;
    CTexturePage* page = TexturePage_Get(id);
    // Nothing has been written to `out` when this fails, so callers must not use it after a false
    // result.
    if (!page || !page->texture) return false;
    out->texture = static_cast<CTexture*>(page->texture);
    out->texelW = page->texelWidth;
    out->texelH = page->texelHeight;
    if (font->tpe) {
        out->tpeX = font->tpe->x;
        out->tpeY = font->tpe->y;
    }
    return true;
}

// Puts alpha into the top byte and keeps the low 24 colour bits. The fraction is cut off: alpha
// 0.5 gives 127.5, stored as 127.
uint32_t VertexColour(uint32_t colour, float alpha) {
    const float a = alpha * 255.0f;
    // The range is checked before the cast because converting a negative, too large or NaN float
    // to an unsigned integer is undefined.
    const uint32_t ai = a > 255.0f ? 255u : a >= 0.0f ? uint32_t(a) : 0u;  // NaN: 0
    return (colour & 0xFFFFFFu) | ai << 24;
}

// With cornerIds set, bits 0 and 16 of the colour carry the corner's number instead of colour: TL
// none, TR bit 0, BR bit 16, BL both. For 0xFFFFFFFF the four values are 0xFFFEFFFE, 0xFFFEFFFF,
// 0xFFFFFFFE and 0xFFFFFFFF. The order must match the corner order of EmitQuad.
void CornerColours(uint32_t c, uint32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = c;
    if (!g_DrawState.cornerIds) return;
    // Both bits are cleared first, otherwise an odd colour byte would be taken for a corner bit.
    const uint32_t base = c & ~0x00010001u;
    out[0] = base;
    out[1] = base | 1u;
    out[2] = base | 0x10000u;
    out[3] = base | 0x10001u;
}

// Glyph images of a distance-field font extend past the glyph by this many pixels, so the drawers
// move the quad back by it. It is 0 for ordinary fonts, which lets one formula serve both.
int32_t Spread(const CFont* f) { return f->sdfEnabled ? f->sdfSpread : 0; }

// One glyph quad: corners TL, TR, BR, BL (x, y pairs), UVs of the glyph's
// bordered image and the four corner colours.
void EmitQuad(const GlyphPage& p, const FontGlyph* g, const float corners[8], const uint32_t colours[4]) {
    auto* v =
        static_cast<VertexUVCXYZ*>(Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, p.texture, VERTEX_FORMAT_UVCXYZ, 6));
    // When the batch has no room to give, this glyph is dropped and the line goes on.
    if (!v) return;
    // The image is taken with a border of one texel on each side. A glyph at x 10 with width 8
    // covers texels 9 to 19, which is w + 2 = 10 wide; the drawers size their quads by the same w
    // + 2, so the two must change together.
    const float uL = (p.tpeX + float(g->x) - 1) * p.texelW;
    const float vT = (p.tpeY + float(g->y) - 1) * p.texelH;
    const float uR = uL + float(g->w + 2) * p.texelW;
    const float vB = vT + float(g->h + 2) * p.texelH;
    const float z = g_DrawState.depth;
    const float u[4] = {uL, uR, uR, uL}, vv[4] = {vT, vT, vB, vB};
    // Two triangles, TL TR BR and BR BL TL, sharing the diagonal.
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int c = order[i];
        v[i] = VertexUVCXYZ{u[c], vv[c], colours[c], corners[2 * c], corners[2 * c + 1], z};
    }
}

// Shortcut for upright glyphs: expands two opposite corners into the TL, TR, BR, BL order that
// EmitQuad expects.
void AxisQuad(const GlyphPage& p, const FontGlyph* g, float left, float top, float right, float bottom,
              const uint32_t colours[4]) {
    const float corners[8] = {left, top, right, top, right, bottom, left, bottom};
    EmitQuad(p, g, corners, colours);
}

// What a texture font's glyph quads are drawn with: its page, the corner
// colours of one colour and alpha, and its distance-field spread.
struct GlyphPen {
    // Worked out once per line, since page, colours and spread are the same for all its glyphs.
    GlyphPage page;
    uint32_t colours[4];
    float spread;
};

// False when the font has no page.
bool PenOf(const CFont* f, uint32_t colour, float alpha, GlyphPen* out) {
    // Colours and spread are left unset on this path, so a caller has to stop when it gets false.
    if (!PageOf(f, &out->page)) return false;
    CornerColours(VertexColour(colour, alpha), out->colours);
    out->spread = float(Spread(f));
    return true;
}

// Null has two causes, a texture font or a sprite that can't be found. The line drawers test
// spriteIndex first, so for them null means there is nothing to draw.
CSprite* SpriteOf(const CFont* f) { return f->spriteIndex >= 0 ? Sprite_Get(f->spriteIndex) : nullptr; }

// The one glyph walk of the line drawers: `step(ch, g, kerning)` for every
// character of `line`, with its glyph in `f` (null where the font has none)
// and, when `kern` is set and the glyph has kerning pairs, the kerning of the
// pair it makes with the glyph before it (none for the first glyph and after
// a character without one).
template <typename Step>
void WalkGlyphs(CFont* f, const uint32_t* line, bool kern, Step&& step) {
    const FontGlyph* prev = nullptr;
    for (const uint32_t* c = line; *c; ++c) {
        const FontGlyph* g = f->FindGlyph(int32_t(*c), true);
        std::optional<float> kerning;
        // The pair is stored with its second glyph and looked up by the character before it: for
        // "AV", the V is asked for its kerning after A.
        if (kern && g && prev && g->kerningCount > 0) kerning = float(g->KerningFor(prev->ch));
        step(*c, g, kerning);
        // Also set when g is null, so a character the font lacks breaks the pair and the next
        // glyph gets no kerning.
        prev = g;
    }
}

// A sprite font's glyph (its frame) upright at pen position x, y; a space
// draws nothing.
void DrawSpriteGlyph(CSprite* s, const CFont* f, uint32_t ch, const FontGlyph* g, float x, float y, uint32_t colour,
                     float alpha) {
    // Only the drawing is skipped; the caller still advances the pen by the space's shift.
    if (ch == 32) return;
    // For a sprite font g->w is the frame to draw, not a width. The sprite's origin is added so
    // that the glyph is placed by its top left corner wherever that origin lies.
    s->Draw(float(g->w), x + (float(g->offset) + float(s->m_xOrigin)) * f->scaleX,
            y + (float(g->yoffset) + float(s->m_yOrigin)) * f->scaleY, f->scaleX, f->scaleY, 0, colour, alpha);
}

}  // namespace

void Font_DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) {
    CFont* f = g_CurrentFont;
    if (!f || !line) return;
    // Done before the two font kinds part, so both sit at the same height.
    y -= float(f->ascenderOffset) * f->scaleY;
    if (f->spriteIndex >= 0) {
        CSprite* s = SpriteOf(f);
        if (!s) return;
        WalkGlyphs(f, line, false, [&](uint32_t ch, const FontGlyph* g, std::optional<float>) {
            if (!g) return;
            DrawSpriteGlyph(s, f, ch, g, x, y, colour, alpha);
            // x is captured by reference and serves as the pen, so it must move only after the
            // glyph has been drawn.
            x += float(g->shift) * f->scaleX;
        });
        return;
    }
    GlyphPen pen;
    if (!PenOf(f, colour, alpha, &pen)) return;
    WalkGlyphs(f, line, true, [&](uint32_t, const FontGlyph* g, std::optional<float> kerning) {
        if (!g) return;
        // Kerning moves the pen itself, so it shifts this glyph and all that follow it.
        if (kerning) x += *kerning * f->scaleX;
        // A glyph without an image, such as a space, has an empty area or a negative x; it draws
        // nothing but still advances the pen below.
        if (g->w * g->h > 0 && g->x >= 0) {
            // The trailing -1 makes room for the image's border. At scale 1, with x 100, offset 2,
            // width 8 and no spread, the quad runs from 101 to 111 and the glyph itself starts at
            // 102.
            const float left = (float(g->offset) - pen.spread) * f->scaleX + x - 1;
            const float top = y + (float(g->yoffset) - pen.spread) * f->scaleY - 1;
            AxisQuad(pen.page, g, left, top, left + float(g->w + 2) * f->scaleX, top + float(g->h + 2) * f->scaleY,
                     pen.colours);
        }
        x += float(g->shift) * f->scaleX;
    });
}

void Font_DrawLineElement(float x, float y, const uint32_t* line, uint32_t colour, float alpha, float letterSpacing,
                          float extraPerSpace) {
    // Unlike Font_DrawLine, this drawer uses y as given and does not apply the font's
    // ascenderOffset.
    CFont* f = g_CurrentFont;
    if (!f || !line) return;
    if (f->spriteIndex >= 0) {
        CSprite* s = SpriteOf(f);
        if (!s) return;
        WalkGlyphs(f, line, false, [&](uint32_t ch, const FontGlyph* g, std::optional<float>) {
            if (!g) return;
            DrawSpriteGlyph(s, f, ch, g, x, y, colour, alpha);
            x += float(g->shift) * f->scaleX + letterSpacing;
        });
        return;
    }
    GlyphPen pen;
    if (!PenOf(f, colour, alpha, &pen)) return;
    WalkGlyphs(f, line, true, [&](uint32_t ch, const FontGlyph* g, std::optional<float> kerning) {
        if (g) {
            if (kerning) x += *kerning * f->scaleX;
            if (g->w * g->h > 0 && g->x >= 0) {
                const float left = (float(g->offset) - pen.spread) * f->scaleX + x - 1;
                const float top = y - 1 + float(g->yoffset) - pen.spread;
                AxisQuad(pen.page, g, left, top, left + float(g->w + 2) * f->scaleX, top + float(g->h + 2) * f->scaleY,
                         pen.colours);
            }
            x += float(g->shift) * f->scaleX;
        }
        // Outside the glyph test, so a character that the font lacks still takes up its letter
        // spacing, and a missing space its extra width.
        x += letterSpacing;
        if (ch == 32) x += extraPerSpace;
    });
}

// xs and ys replace the font's scale rather than multiply it; the caller has to include scaleX and
// scaleY, as DrawEntry does.
void Font_DrawLineTransformed(float x, float y, const uint32_t* line, float xs, float ys, float angle, uint32_t colour,
                              float alpha) {
    CFont* f = g_CurrentFont;
    if (!f || !line) return;
    // Angles under a thousandth of a degree count as upright, with exact 0 and 1 for sine and
    // cosine, so such text can take the plain rectangle path.
    const bool rotated = std::fabs(angle) >= 0.001f;
    const float theta = angle * 0.017453292f;
    const float s = rotated ? std::sin(theta) : 0.0f, c = rotated ? std::cos(theta) : 1.0f;
    // The offset is applied along the line's own vertical, which is (s, c) on a screen whose y
    // grows downwards. At 90 degrees it changes x and leaves y almost alone.
    x -= float(f->ascenderOffset) * ys * s;
    y -= float(f->ascenderOffset) * ys * c;
    if (f->spriteIndex >= 0) {
        CSprite* sp = SpriteOf(f);
        if (!sp) return;
        WalkGlyphs(f, line, false, [&](uint32_t ch, const FontGlyph* g, std::optional<float>) {
            if (!g) return;
            if (ch != 32) {
                const float ox = (float(g->offset) + float(sp->m_xOrigin)) * xs;
                const float oy = (float(g->yoffset) + float(sp->m_yOrigin)) * ys;
                // Rotates the glyph's offset from the pen: (ox, oy) becomes (ox * c + oy * s, oy *
                // c - ox * s). At 90 degrees an offset of 10 along the line becomes 10 pixels up.
                sp->Draw(float(g->w), x + ox * c + oy * s, y - ox * s + oy * c, xs, ys, angle, colour, alpha);
            }
            // The pen moves along the rotated baseline, so x and y must both be advanced.
            x += float(g->shift) * xs * c;
            y -= float(g->shift) * xs * s;
        });
        return;
    }
    GlyphPen pen;
    if (!PenOf(f, colour, alpha, &pen)) return;
    WalkGlyphs(f, line, true, [&](uint32_t, const FontGlyph* g, std::optional<float> k) {
        if (!g) return;
        if (k) {
            // Kerning follows the baseline too, by the same rotation as the advance.
            x += *k * c * xs;
            y -= *k * s * xs;
        }
        if (g->w * g->h > 0 && g->x >= 0) {
            if (!rotated) {
                const float left = (float(g->offset) - 1 - pen.spread) * xs + x;
                const float top = y + (float(g->yoffset) - pen.spread - 1) * ys;
                AxisQuad(pen.page, g, left, top, left + float(g->w + 2) * xs, top + float(g->h + 2) * ys, pen.colours);
            } else {
                // Distance from the glyph's nominal corner to the corner of its image: the spread
                // plus the one-texel border.
                const float S = pen.spread + 1;
                const float off = float(g->offset), yoff = float(g->yoffset);
                // This is the point (off - S, yoff - S), scaled and then rotated about the pen,
                // multiplied out; it is the quad's top left corner.
                const float p0x = x + off * c * xs + yoff * s * ys - S * c * xs - S * s * ys;
                const float p0y = y - off * s * xs + yoff * c * ys + S * s * xs - S * c * ys;
                // Lengths of the quad's sides. The other corners are reached by going wx along (c,
                // -s) and hy along (s, c), in the order TL, TR, BR, BL.
                const float wx = float(g->w + 2) * xs, hy = float(g->h + 2) * ys;
                const float corners[8] = {
                    p0x,          p0y,         p0x + wx * c, p0y - wx * s, p0x + wx * c + hy * s, p0y - wx * s + hy * c,
                    p0x + hy * s, p0y + hy * c};
                EmitQuad(pen.page, g, corners, pen.colours);
            }
        }
        x += float(g->shift) * xs * c;
        y -= float(g->shift) * xs * s;
    });
}

namespace {

// The gradient's corner colours for a glyph between fractions tL and tR.
void Gradient(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float tL, float tR, uint32_t out[4]) {
    // c1 to c4 belong to the line's top left, top right, bottom right and bottom left. The top
    // edge blends c1 to c2 and the bottom edge c4 to c3, so the last two results come with tR
    // before tL to keep the corner order.
    out[0] = Colour_Merge(c1, c2, tL);
    out[1] = Colour_Merge(c1, c2, tR);
    out[2] = Colour_Merge(c4, c3, tR);
    out[3] = Colour_Merge(c4, c3, tL);
}

// The colour members: glyph regions through the quad drawers, rotated by
// angle degrees about each glyph's corner.
void DrawLineColourAt(float x, float y, const uint32_t* line, float xs, float ys, float angle, uint32_t c1, uint32_t c2,
                      uint32_t c3, uint32_t c4, float alpha) {
    CFont* f = g_CurrentFont;
    if (!f || !line) return;
    // Kept in radians beside the angle in degrees because both are needed: the sprite drawer below
    // is passed degrees and the page drawers radians.
    const float theta = angle * 0.017453292f;
    const float s = std::sin(theta), c = std::cos(theta);
    x -= float(f->ascenderOffset) * ys * s;
    y -= float(f->ascenderOffset) * ys * c;
    // Measured once for the whole line, so that the gradient spans the line and does not restart
    // at each glyph.
    const float lineW = float(Font_TextWidth(f, line, 0));
    float p = 0;
    uint32_t cols[4];
    // A line of width 0 takes its colours at fraction 0.
    auto fraction = [lineW](float v) { return lineW != 0 ? v / lineW : 0.0f; };
    CSprite* sp = f->spriteIndex >= 0 ? SpriteOf(f) : nullptr;
    if (f->spriteIndex >= 0 && !sp) return;
    GlyphPage page;
    // The page is only tested here; the quad drawers below find the texture by themselves from the
    // entry or the texture number.
    const bool hasPage = !sp && PageOf(f, &page);
    if (!sp && !hasPage) return;
    const float spread = float(Spread(f));
    WalkGlyphs(f, line, !sp, [&](uint32_t ch, const FontGlyph* g, std::optional<float> kerning) {
        if (!g) return;
        // In the font's scale, not xs, because lineW is measured in it as well. The fractions
        // therefore don't depend on how far the text is stretched.
        const float adv = float(g->shift) * f->scaleX;
        if (kerning) {
            const float k = *kerning * xs;
            x += k * c;
            y -= k * s;
        }
        Gradient(c1, c2, c3, c4, fraction(p), fraction(p + adv), cols);
        if (sp) {
            if (ch != 32) {
                // No sprite origin is added, unlike in DrawSpriteGlyph: the whole image is passed
                // as a region and placed by its corner.
                const float ox = float(g->offset) * xs, oy = float(g->yoffset) * ys;
                sp->DrawGeneral(float(g->w), 0, 0, float(sp->m_width), float(sp->m_height), x + ox * c + oy * s,
                                y - ox * s + oy * c, xs, ys, angle, cols[0], cols[1], cols[2], cols[3], alpha);
            }
        } else if (g->w * g->h > 0 && g->x >= 0) {
            // Moved back by spread and border before scaling, to match the region below, which
            // starts one texel early and is two texels larger.
            const float ox = float(g->offset) - spread - 1, oy = float(g->yoffset) - spread - 1;
            const float px = x + ox * xs * c + oy * ys * s, py = y - ox * xs * s + oy * ys * c;
            const float rl = float(g->x) - 1, rt = float(g->y) - 1, rw = float(g->w + 2), rh = float(g->h + 2);
            // Glyph coordinates count from the font's page entry when it has one, otherwise from
            // the texture itself, so each case needs its own drawer.
            if (f->tpe)
                TPE_DrawGeneral(const_cast<TexturePageEntry*>(f->tpe), rl, rt, rw, rh, px, py, xs, ys, theta, cols[0],
                                cols[1], cols[2], cols[3], alpha);
            else
                TexturePage_DrawGeneral(f->texture, rl, rt, rw, rh, px, py, xs, ys, theta, cols[0], cols[1], cols[2],
                                        cols[3], alpha);
        }
        p += adv;
        x += float(g->shift) * xs * c;
        y -= float(g->shift) * xs * s;
    });
}

}  // namespace

void Font_DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
    // Checked here as well because the scale is read from the font before DrawLineColourAt gets to
    // its own check.
    if (!g_CurrentFont) return;
    DrawLineColourAt(x, y, line, g_CurrentFont->scaleX, g_CurrentFont->scaleY, 0, c1, c2, c3, c4, alpha);
}

void Font_DrawLineTransformedColour(float x, float y, const uint32_t* line, float xs, float ys, float angle,
                                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    // The scales go through unchanged and must already contain the font's own.
    DrawLineColourAt(x, y, line, xs, ys, angle, c1, c2, c3, c4, alpha);
}

// ---- the entries --------------------------------------------------------------------------------
bool Text_HasShadowPass() {
    // Reads the current font, so the answer holds only after the font has been resolved. A user
    // shader turns the shadow pass off even when the font's effects ask for one.
    const CFont* f = g_CurrentFont;
    return f && !Font_UserShaderApplied() && f->sdfEnabled && f->effects.enabled && f->effects.dropShadowEnable;
}

namespace {

// The kind decides the line drawer, how the block is aligned vertically and whether colours come
// from the arguments or the draw state.
enum class Entry { Plain, Colour, Transformed, TransformedColour };

// The defaults let the simpler entries leave out what they don't use. Only the colour kinds read c
// and alpha; the others take both from the draw state.
struct DrawArgs {
    float x, y;
    const char* text;
    int32_t separation, width;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t c[4] = {0, 0, 0, 0};
    float alpha = 1;
};

void DrawEntry(Entry kind, const DrawArgs& a) {
    CFont* f = Text_ResolveFont(g_TextDrawState.font);
    TextLineList lines;
    Text_BreakLines(a.text, a.width, &lines);
    const int32_t lineH = Text_Trunc32(float(f->lineHeight) * f->scaleY);
    const int32_t sep = a.separation < 0 ? lineH : a.separation;
    const bool transformed = kind == Entry::Transformed || kind == Entry::TransformedColour;
    const float theta = a.angle * 3.1415927f / 180.0f;
    const float s = std::sin(theta), c = std::cos(theta);
    // Step from one line to the next, along the rotated vertical. With angle 90, yscale 1 and a
    // separation of 20 it is about (20, 0), so the next line lies to the right. The font's scale
    // is left out because the default separation already contains it.
    const float stepX = s * a.yscale * float(sep), stepY = c * a.yscale * float(sep);
    float x = a.x, y = a.y;
    const int32_t count = lines.count;
    const int32_t valign = g_TextDrawState.valign;
    // Products in 64 bits: a separation may be as large as a script likes.
    const int64_t rest = int64_t(count - 1) * sep, all = int64_t(count) * sep;
    // Plain text aligns by the line height plus the gaps, halving each in whole pixels. With line
    // height 21, separation 30 and 3 lines, the middle moves y by 10 + 30 = 40 and the bottom by
    // 21 + 60 = 81.
    if (kind == Entry::Plain) {
        if (valign == 1) y -= float(lineH / 2) + float(rest / 2);
        else if (valign == 2) y -= float(lineH) + float(rest);
    } else if (kind == Entry::Colour) {
        // Coloured text counts a full separation for each line instead: the same numbers give 45
        // and 90. The two kinds agree, apart from rounding, only when the separation equals the
        // line height.
        if (valign == 1) y -= float(all / 2);
        else if (valign == 2) y -= float(all);
    } else {
        // Transformed text moves back along its rotated vertical by whole line steps, in floats
        // and without rounding.
        if (valign == 1) x -= float(count) * stepX * 0.5f, y -= float(count) * stepY * 0.5f;
        else if (valign == 2) x -= float(count) * stepX, y -= float(count) * stepY;
    }
    const float xs = a.xscale * f->scaleX, ys = a.yscale * f->scaleY;
    const uint32_t colour = g_DrawState.colour;
    const float drawAlpha = float(g_DrawState.alpha) / 255.0f;
    const bool shadow = Text_HasShadowPass();
    // Pass 0 is the shadow and pass 1 the text, so the text ends up on top; without a shadow the
    // loop starts at 1.
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
        // Each pass starts again from the aligned position, since the line loop moves x0 and y0.
        float x0 = x, y0 = y;
        if (pass == 0) {
            const FontEffectParams& e = f->effects;
            if (transformed) {
                // The shadow offset scales and turns with the text here; upright text uses it
                // unscaled.
                const float ox = xs * e.dropShadowOffsetX, oy = ys * e.dropShadowOffsetY;
                x0 += ox * c + oy * s;
                y0 += -ox * s + oy * c;
            } else {
                x0 += e.dropShadowOffsetX;
                y0 += e.dropShadowOffsetY;
            }
        }
        // Paired with Font_EndSDF after the lines. Each pass opens its own pair, as the first
        // argument tells the shadow from the text.
        if (f->sdfEnabled) Font_BeginSDF(pass == 0, nullptr);
        for (TextLine* l = lines.head; l; l = l->next) {
            // An empty line draws nothing, but the step below still leaves its gap.
            if (l->text[0] != 0) {
                float dx = 0;
                const int32_t halign = g_TextDrawState.halign;
                if (halign != 0) {
                    const int32_t w = Font_TextWidth(f, l->text, 0);
                    // Only the caller's xscale is applied, as the measured width already includes
                    // the font's scale. The upright case halves in whole pixels: a width of 15 is
                    // moved by 7.
                    if (transformed) dx = halign == 1 ? -float(w) * a.xscale * 0.5f : -float(w) * a.xscale;
                    else dx = halign == 1 ? -float(w / 2) : -float(w);
                }
                switch (kind) {
                case Entry::Plain: Font_DrawLine(x0 + dx, y0, l->text, colour, drawAlpha); break;
                case Entry::Colour:
                    Font_DrawLineColour(x0 + dx, y0, l->text, a.c[0], a.c[1], a.c[2], a.c[3], a.alpha);
                    break;
                case Entry::Transformed:
                    // The alignment shift runs along the baseline, hence both coordinates; the
                    // shadow pass gets the same shift.
                    Font_DrawLineTransformed(x0 + dx * c, y0 - dx * s, l->text, xs, ys, a.angle, colour, drawAlpha);
                    break;
                case Entry::TransformedColour:
                    Font_DrawLineTransformedColour(x0 + dx * c, y0 - dx * s, l->text, xs, ys, a.angle, a.c[0], a.c[1],
                                                   a.c[2], a.c[3], a.alpha);
                    break;
                }
            }
            if (transformed) x0 += stepX, y0 += stepY;
            else y0 += float(sep);
        }
        if (f->sdfEnabled) Font_EndSDF();
    }
}

}  // namespace

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
    DrawEntry(Entry::Plain, DrawArgs{x, y, text, separation, width});
}

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                          float yscale, float angle) {
    DrawEntry(Entry::Transformed, DrawArgs{x, y, text, separation, width, xscale, yscale, angle});
}

void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha) {
    // Scale 1 and angle 0 are filled in only to reach the colour members that follow them.
    DrawEntry(Entry::Colour, DrawArgs{x, y, text, separation, width, 1, 1, 0, {c1, c2, c3, c4}, alpha});
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                float alpha) {
    DrawEntry(Entry::TransformedColour,
              DrawArgs{x, y, text, separation, width, xscale, yscale, angle, {c1, c2, c3, c4}, alpha});
}
