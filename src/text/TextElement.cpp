/*
 * Draws text in a box, either directly or as a layer element with an origin, scale, angle and
 * position. The element path builds one matrix, combines it with the world matrix and hands over
 * to the box path, which selects the font, lays out the lines with Text_Layout and draws them in
 * one or two passes. Wrapped text that overflows is drawn between BeginClip and EndClip, which
 * share the saved render states and the list of open clips, so they must be called in pairs and
 * with the same box size.
 */
#include "text/TextElement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "layers/Layers.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextDraw.h"
#include "text/TextLayout.h"

namespace {

// Marks a slot that Apply skips, so a snapshot can hold only some of the states. Zero could not
// serve, because clips store 0 as a real value.
constexpr uint32_t kNotSet = 0xCAFEBABEu;
constexpr int32_t kAlphaFunc = 11;
// The states a clip touches, in the order they are applied.
constexpr int32_t kStates[9] = {RS_STENCILREF,      RS_STENCILENABLE,    RS_STENCILFUNC,
                                RS_STENCILPASS,     RS_COLORWRITEENABLE, RS_ZWRITEENABLE,
                                RS_ALPHATESTENABLE, RS_ALPHAREF,         kAlphaFunc};
// Indexes into both kStates and Snapshot::v, so the order here must match kStates entry for entry.
enum { S_REF, S_ENABLE, S_FUNC, S_PASS, S_COLOURWRITE, S_ZWRITE, S_ALPHATEST, S_ALPHAREF, S_ALPHAFUNC };

struct Snapshot {
    uint32_t v[9] = {kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet};
    void Apply() const {
        for (int i = 0; i < 9; ++i)
            if (v[i] != kNotSet) g_RenderStateManager.SetRenderState(kStates[i], v[i]);
    }
};

// The nine states as they stood before the outermost clip; refilled whenever a clip begins while
// g_clips is empty.
Snapshot g_base;
std::vector<Snapshot> g_clips;

void Set(int32_t which, uint32_t value) { g_RenderStateManager.SetRenderState(kStates[which], value); }

// Covers the box plus one pixel to the right and below: a 100 by 20 box gives a quad of 101 by 21.
// The flush at the end draws it under the states just set, before the caller changes them for the
// text.
void BoxQuad(float w, float h) {
    auto* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 4));
    if (v) {
        const float z = g_DrawState.depth;
        v[0] = {0, 0, z, 0xFFFFFFFFu};
        v[1] = {0, h + 1, z, 0xFFFFFFFFu};
        v[2] = {w + 1, 0, z, 0xFFFFFFFFu};
        v[3] = {w + 1, h + 1, z, 0xFFFFFFFFu};
    }
    Graphics_FlushBatch();
}

void BeginClip(float w, float h) {
    if (g_clips.empty()) {
        for (int i = 0; i < 9; ++i) g_base.v[i] = g_RenderStateManager.RenderState(kStates[i]);
        Set(S_ENABLE, 1);
    }
    Snapshot clip;
    // The reference is the clip's depth counted from 1, so the outermost clip uses 1.
    clip.v[S_REF] = uint32_t(g_clips.size() + 1);
    clip.v[S_FUNC] = 5;
    clip.v[S_PASS] = 3;
    clip.v[S_COLOURWRITE] = 0;
    clip.v[S_ZWRITE] = 0;
    clip.Apply();
    g_clips.push_back(clip);
    const bool alphaOff = g_base.v[S_ALPHATEST] == 0;
    // When the caller had the alpha test off, it is turned on for the box quad alone and put back
    // before any text is drawn. When it was on, the caller's own settings stay in force.
    if (alphaOff) {
        Set(S_ALPHATEST, 1);
        Set(S_ALPHAREF, 0);
        Set(S_ALPHAFUNC, 5);
    }
    BoxQuad(w, h);
    Set(S_PASS, 7);
    const bool outermost = g_clips.size() == 1;
    Set(S_FUNC, outermost ? 4 : 3);
    // The box was drawn with colour and depth writes off, so it left no visible mark; the
    // outermost clip now gives the text the caller's write settings again.
    Set(S_COLOURWRITE, outermost ? g_base.v[S_COLOURWRITE] : 0);
    Set(S_ZWRITE, outermost ? g_base.v[S_ZWRITE] : 0);
    if (alphaOff) {
        Set(S_ALPHATEST, 0);
        Set(S_ALPHAREF, g_base.v[S_ALPHAREF]);
        Set(S_ALPHAFUNC, g_base.v[S_ALPHAFUNC]);
    }
}

void EndClip(float w, float h) {
    if (g_base.v[S_ALPHATEST] == 0) {
        Set(S_ALPHATEST, 1);
        Set(S_ALPHAREF, 0);
        Set(S_ALPHAFUNC, 5);
    }
    // The text pass incremented the box's values under every glyph quad: the
    // outermost clip zeroes every value it left (ref <= value), not only the
    // untouched ones, so no later clip finds a stale value there.
    Set(S_PASS, 2);
    Set(S_FUNC, g_clips.size() == 1 ? 4 : 3);
    Set(S_COLOURWRITE, 0);
    Set(S_ZWRITE, 0);
    BoxQuad(w, h);
    const Snapshot oldest = g_clips.front();
    g_clips.erase(g_clips.begin());
    oldest.Apply();
    // With the last clip gone all nine states return to their saved values, which also undoes the
    // alpha test and write changes made above.
    if (g_clips.empty()) g_base.Apply();
}

// Compares exactly, without a tolerance: an origin of 10 cancelled by a position of 10 is neutral,
// but a tiny rounding residue is not.
bool IsNeutral(const Matrix& m) {
    const Matrix id = Matrix_Identity();
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != id.m[i]) return false;
    return true;
}

}  // namespace

int32_t Text_ClipDepth() { return int32_t(g_clips.size()); }

void Text_DrawBox(const char* text, int32_t fontIndex, uint32_t colour, float alpha, float boxWidth, float boxHeight,
                  int32_t halign, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                  float paragraphSpacing, const FontEffectParams* effects) {
    CFont* savedFont = g_CurrentFont;
    const uint32_t savedColour = g_DrawState.colour, savedAlpha = g_DrawState.alpha;
    // A stored index naming no font draws in the default font.
    CFont* font = Font_Get(fontIndex);
    // Must be set before the layout, which measures with g_CurrentFont.
    g_CurrentFont = font ? font : Font_EnsureDefault();
    // Truncates to a byte: 0.5 becomes 127, and anything above 1 becomes 255. The byte also
    // replaces the top 8 bits of the colour.
    const uint32_t a = alpha >= 0.0f ? uint32_t(std::min(alpha, 1.0f) * 255.0f) : 0u;  // NaN: 0
    g_DrawState.alpha = a;
    g_DrawState.colour = (colour & 0xFFFFFFu) | a << 24;

    auto toBox = [](float v) { return v < 0 || !std::isfinite(v) ? 2147483647 : Text_Trunc32(v); };
    // Kept from call to call (the main thread's): text elements are laid
    // out again every frame they are drawn.
    static TextLineList& lines = *new TextLineList;
    float laidW = 0, laidH = 0;
    Text_Layout(text, &lines, toBox(boxWidth), toBox(boxHeight), halign, wrap, wrapMode, charSpacing, lineSpacing,
                paragraphSpacing, &laidW, &laidH);
    // A box 100 wide clips only when the laid out width exceeds 102. Text that isn't wrapped is
    // never clipped.
    const bool clip = wrap && (laidW > boxWidth + 2 || laidH > boxHeight + 2);
    if (clip) BeginClip(boxWidth, boxHeight);
    CFont* f = g_CurrentFont;
    const FontEffectParams& e = effects ? *effects : f->effects;
    // Pass 0 draws the effects, shifted by the drop shadow offsets, and pass 1 the text over them.
    // Without SDF, enabled effects or with a user shader applied, only pass 1 runs.
    const bool twoPasses = f->sdfEnabled && e.enabled && !Font_UserShaderApplied();
    const float drawAlpha = float(a) / 255.0f;
    for (int pass = twoPasses ? 0 : 1; pass < 2; ++pass) {
        const float ox = pass == 0 ? e.dropShadowOffsetX : 0, oy = pass == 0 ? e.dropShadowOffsetY : 0;
        if (f->sdfEnabled) Font_BeginSDF(pass == 0, effects);
        for (TextLine* l = lines.head; l; l = l->next)
            Font_DrawLineElement(l->x + ox, l->y + oy, l->text, colour, drawAlpha, charSpacing, l->extraPerSpace);
        if (f->sdfEnabled) Font_EndSDF();
    }
    if (clip) EndClip(boxWidth, boxHeight);
    g_CurrentFont = savedFont;
    g_DrawState.colour = savedColour;
    g_DrawState.alpha = savedAlpha;
}

void TextElement_Draw(const CLayerElement* element) {
    if (!element || !element->text.text) return;
    const LayerText& t = element->text;
    float ox = t.xorigin, oy = t.yorigin;
    // Origins 1 to 8 go row by row through a 3 by 3 grid in half-size steps: 5 is column 2, row 1,
    // adding the full width and half the height. Unwrapped text uses its measured size instead of
    // the frame's.
    if (t.origin > 0 && t.origin <= 8) {
        float W = t.frameW, H = t.frameH;
        if (!t.wrap) Text_MeasureWithFont(t.text, t.font, t.charSpacing, t.lineSpacing, t.paragraphSpacing, &W, &H);
        ox += float(t.origin % 3) * W * 0.5f;
        oy += float(t.origin / 3) * H * 0.5f;
    }
    Matrix m = Matrix_Identity();
    bool any = false;
    // Each part is multiplied on the right, so it acts after those before it: origin shift, scale,
    // rotation, then position. Another order would scale or turn the text about the wrong point.
    auto apply = [&](const Matrix& part) {
        m = Matrix_Multiply(m, part);
        any = true;
    };
    if (ox != 0 || oy != 0) {
        Matrix p = Matrix_Identity();
        p.at(3, 0) = -ox;
        p.at(3, 1) = -oy;
        apply(p);
    }
    if (t.xscale != 1 || t.yscale != 1) {
        Matrix p = Matrix_Identity();
        p.at(0, 0) = t.xscale;
        p.at(1, 1) = t.yscale;
        apply(p);
    }
    if (t.angle != 0) {
        // Positive angles turn counter-clockwise on screen (y down).
        const float r = -t.angle * 3.14159265f / 180.0f;
        Matrix p = Matrix_Identity();
        p.at(0, 0) = std::cos(r);
        p.at(0, 1) = std::sin(r);
        p.at(1, 0) = -std::sin(r);
        p.at(1, 1) = std::cos(r);
        apply(p);
    }
    if (t.x != 0 || t.y != 0) {
        Matrix p = Matrix_Identity();
        p.at(3, 0) = t.x;
        p.at(3, 1) = t.y;
        apply(p);
    }
    const Matrix saved = g_Matrices[MATRIX_WORLD];
    if (any && !IsNeutral(m)) {
        // Vertices already batched belong to the old world matrix and must be drawn before it
        // changes; the flush after the text does the same for the glyphs.
        Graphics_FlushBatch();
        Graphics_SetMatrix(MATRIX_WORLD, Matrix_Multiply(m, saved));
    }
    Text_DrawBox(t.text, t.font, uint32_t(t.blend), t.alpha, t.frameW, t.frameH, t.align, t.wrap != 0, t.wrapMode,
                 t.charSpacing, t.lineSpacing, t.paragraphSpacing, nullptr);
    if (any && !IsNeutral(m)) {
        Graphics_FlushBatch();
        Graphics_SetMatrix(MATRIX_WORLD, saved);
    }
}
