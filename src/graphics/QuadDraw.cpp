/*
 * Turns textured rectangles into coloured, textured vertices in the primitive batch. A draw form
 * resolves its page first, then works out four corner colours and a rectangle about a pivot.
 * PlaceQuad moves and turns the corners, and EmitQuad hands them to BatchQuad, which writes two
 * triangles. The tiled forms write their vertices themselves, as they repeat one unrotated image.
 * Page forms measure on the whole page, while entry forms also apply the entry's trim offsets and
 * its rectangle within the page. Depth is read from g_DrawState at the moment of the draw, so it
 * has to be set beforehand.
 */
#include "graphics/QuadDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/Texture.h"
#include "runtime/CameraHooks.h"

namespace {

struct Corner {
    float x, y;
};

// p has to be non-null; the draw forms return before they get here when no page was resolved.
CTexture* TextureOf(const CTexturePage* p) { return static_cast<CTexture*>(p->texture); }

// Cosine and sine of an angle. Runs of quads often share their angle (and
// the Windows build's cosf and sinf are slow): the last angle's pair is
// kept, compared bit for bit so that -0 and NaN get their own results.
// Quads are drawn on the graphics thread only, as the batch they go into.
void CosSin(float angle, float* c, float* s) {
    // Zero bits are the pattern of +0.0f, whose cosine and sine are 1 and 0, so the starting pair
    // is already right for a first call.
    static uint32_t lastBits = 0;
    static float lastCos = 1.0f, lastSin = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    if (bits != lastBits) {
        lastBits = bits;
        lastCos = std::cos(angle);
        lastSin = std::sin(angle);
    }
    *c = lastCos;
    *s = lastSin;
}

// Corners TL, TR, BR, BL of the offsets (left, top)-(right, bottom) about the
// pivot, turned by angle when it is not below the threshold.
__attribute__((always_inline)) inline void PlaceQuad(Corner out[4], float px, float py, float left, float top,
                                                     float right, float bottom, float angle, float threshold) {
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    // Below the threshold the corners are plain sums, so an upright quad needs no trigonometry. A
    // caller that also runs ClipToTrim must give both the same threshold, or pivot and corners
    // would disagree on whether the quad is turned.
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) out[i] = {px + dx[i], py + dy[i]};
        return;
    }
    float c, s;
    CosSin(angle, &c, &s);
    // y grows downwards, hence the minus on dx * s: at a quarter turn (c = 0, s = 1) the offset
    // (10, 0) lands on (px, py - 10), straight up on screen.
    for (int i = 0; i < 4; ++i) out[i] = {px + dx[i] * c + dy[i] * s, py - dx[i] * s + dy[i] * c};
}

// Texture_BatchQuad's body, written in place by every form. The room is
// only written (it may be mapped device memory): the repeated corners are
// stored from the values, not copied from the room.
__attribute__((always_inline)) inline bool BatchQuad(CTexture* texture, float x1, float y1, float x2, float y2,
                                                     float x3, float y3, float x4, float y4, float uL, float vT,
                                                     float uR, float vB, uint32_t c1, uint32_t c2, uint32_t c3,
                                                     uint32_t c4) {
    // Six vertices, as a triangle list shares no corners: top left, top right, bottom right, then
    // bottom right, bottom left, top left. Both triangles run the same way round, so culling
    // treats them alike.
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVerticesWriteOnly(PRIM_TRIANGLELIST, texture, VERTEX_FORMAT_UVCXYZ, 6));
    // Without room the quad is dropped but the answer stays true, since the page itself was
    // usable.
    if (!v) return true;
    const float z = g_DrawState.depth;
    const VertexUVCXYZ topLeft{uL, vT, c1, x1, y1, z}, bottomRight{uR, vB, c3, x3, y3, z};
    v[0] = topLeft;
    v[1] = {uR, vT, c2, x2, y2, z};
    v[2] = bottomRight;
    v[3] = bottomRight;
    v[4] = {uL, vB, c4, x4, y4, z};
    v[5] = topLeft;
    return true;
}

// The texture coordinates belong to the corner's index and not to its place on screen: q[0] takes
// (uL, vT) and q[2] takes (uR, vB) however the quad is turned or mirrored.
__attribute__((always_inline)) inline bool EmitQuad(CTexture* texture, const Corner q[4], float uL, float vT, float uR,
                                                    float vB, const uint32_t c[4]) {
    return BatchQuad(texture, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, uL, vT, uR, vB, c[0],
                     c[1], c[2], c[3]);
}

// in must point to four readable colours. The draw forms work from their own copy, whatever later
// happens to the storage behind the pointer.
void CopyColours(uint32_t out[4], const uint32_t* in) { std::copy(in, in + 4, out); }

// Brings the draw alpha to the scale of the alpha arguments: 255 gives 1 and 51 gives 0.2.
float DrawAlpha() { return float(g_DrawState.alpha) / 255.0f; }

// Takes the quick way when the page is ready; otherwise it is loaded first and then fetched. Null
// means that the load or the fetch failed, which the callers turn into false.
__attribute__((always_inline)) inline CTexturePage* ResolvePage(int32_t page) {
    if (CTexturePage* p = TexturePage_Ready(page)) return p;
    if (!TexturePage_EnsureLoaded(page, false, false, false, true)) return nullptr;
    return TexturePage_Get(page, false, false, false, true);
}

// Accepts a null entry and answers null for it. There is no separate load step here: a page that
// is not ready goes straight to TexturePage_Get, whose result the callers must test too.
__attribute__((always_inline)) inline CTexturePage* ResolveEntry(const TexturePageEntry* entry) {
    if (!entry) return nullptr;
    if (CTexturePage* p = TexturePage_Ready(entry->texture)) return p;
    return TexturePage_Get(entry->texture, false, false, false, true);
}

// Raises a zero crop size to 1 so that the quad keeps an area. The entry itself is changed, so
// later draws see the new size as well.
void FixCrop(TexturePageEntry* e) {
    if (e->crop_width == 0) e->crop_width = 1;
    if (e->crop_height == 0) e->crop_height = 1;
}

// Corner colours of the general forms; corner ids forced in bits 0 and 16.
void GeneralColours(uint32_t out[4], uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, int32_t a) {
    a = std::clamp(a, 0, 255);
    const uint32_t in[4] = {c1, c2, c3, c4};
    // The alpha byte of the given colour is replaced, not multiplied: 0x80123456 with a = 255
    // becomes 0xFF123456.
    for (int i = 0; i < 4; ++i) out[i] = (in[i] & 0xFFFFFF) | uint32_t(a) << 24;
    // The two bits number the corner: none for top left, bit 0 for top right, bit 16 for bottom
    // right, both for bottom left. Each is the lowest bit of its colour byte, so a byte changes by
    // one step at most. The last corner sets both and needs no mask.
    if (g_DrawState.cornerIds) {
        out[0] &= 0xFFFEFFFEu;
        out[1] = (out[1] & 0xFFFEFFFEu) | 1;
        out[2] = (out[2] & 0xFFFEFFFEu) | 0x10000;
        out[3] |= 0x10001;
    }
}

// Cuts the fraction off: 0.5 gives 127.5 and then 127. NaN fails a == a and becomes 0, because
// converting it to an integer is undefined.
int32_t TruncatedAlpha(float alpha) {
    const float a = alpha * 255.0f;
    return !(a == a) ? 0 : a > 255.0f ? 255 : a < 0.0f ? 0 : int32_t(a);
}

// Rounds halves away from zero, so 0.5 gives 127.5 and then 128. The NaN test comes before the
// clamp, which cannot order a NaN.
int32_t RoundedAlpha(float alpha) {
    float a = alpha * 255.0f;
    a = !(a == a) ? 0 : std::clamp(a, 0.0f, 255.0f);
    return int32_t(std::lround(a));
}

// Clips a frame rectangle to an entry's trimmed image (steps shared by the
// part and general forms); moves the pivot along the rotated axes.
void ClipToTrim(const TexturePageEntry* e, float& left, float& top, float& width, float& height, float& x, float& y,
                float xscale, float yscale, float angle, float threshold) {
    const bool turn = std::fabs(angle) >= threshold;
    float c = 1.0f, s = 0.0f;
    if (turn) CosSin(angle, &c, &s);
    // The part begins before the trimmed image, so the empty strip is cut off and the pivot moves
    // along to keep the pixels in place. Unrotated at scale 1, x_offset 4, left 0 and width 10
    // give left 0, width 6 and x + 4. Otherwise left is only counted from the image's own edge.
    if (e->x_offset > left) {
        const float d = e->x_offset - left;
        left = 0;
        // This can reach zero or below when the part lies wholly in the trimmed border;
        // TPE_DrawPartExt tests for that afterwards.
        width -= d;
        x += d * c * xscale;
        y -= d * s * yscale;
    } else {
        left -= e->x_offset;
    }
    if (e->y_offset > top) {
        const float d = e->y_offset - top;
        top = 0;
        height -= d;
        x += d * s * xscale;
        y += d * c * yscale;
    } else {
        top -= e->y_offset;
    }
}

// Start and span of one tiling direction of an entry over the view.
void TileSpan(bool tiled, float pos, float lo, float hi, float pitch, float scale, float* start, float* span) {
    // Two tiles more than the view needs cover the partial ones at both ends. For a view from 0 to
    // 100, pitch 32 and pos 40, the span is 6 tiles or 192, and the start is 8 - 32 = -24. With a
    // negative scale the start stays at 8, since such a tile reaches back from its start. An
    // untiled direction spans exactly one pitch.
    if (tiled) {
        *span = (std::floor((hi - lo + pitch - 1) / pitch) + 2) * pitch;
        *start = std::fmod(pos - lo, pitch) + lo - (scale >= 0 ? pitch : 0);
    } else {
        *span = pitch;
        *start = pos;
    }
}

// First tile position of the page tiling in one direction.
float TileStart(float pos, int32_t tile, bool tiled, float regionStart) {
    // nearbyint follows the current rounding mode, by default halves to even, so 2.5 starts at 2.
    float s = std::nearbyint(pos);
    if (!tiled) return s;
    // fmod keeps the sign, so a negative remainder already lies before 0 and is left alone; one of
    // 1 or more is moved back a tile. Position 70 with tile 32 leaves 6 and starts at -26. The
    // loop then skips tiles that end before the region: for a region from 40 it goes on to 6 and
    // stops at 38.
    const float m = std::fmod(s, float(tile));
    s = m < 1 ? m : m - float(tile);
    while (s + float(tile) < regionStart) s += float(tile);
    return s;
}

}  // namespace

// Linkable form of BatchQuad, whose body the draw forms here use directly. Points and colours pair
// up by number; 1 and 3 are opposite corners.
bool Texture_BatchQuad(CTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, float uL, float vT, float uR, float vB, uint32_t c1, uint32_t c2, uint32_t c3,
                       uint32_t c4) {
    return BatchQuad(texture, x1, y1, x2, y2, x3, y3, x4, y4, uL, vT, uR, vB, c1, c2, c3, c4);
}

bool TexturePage_Draw(int32_t page, float x, float y) {
    CTexturePage* p = ResolvePage(page);
    if (!p) return false;
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(0xFFFFFF, DrawAlpha()));
    Corner q[4];
    // Angle 0 is below the threshold of 1, so this takes the upright path.
    PlaceQuad(q, x, y, 0, 0, float(p->width), float(p->height), 0, 1);
    return EmitQuad(TextureOf(p), q, 0, 0, float(p->width) * p->texelWidth, float(p->height) * p->texelHeight, c);
}

bool TPE_Draw(TexturePageEntry* e, float x, float y) {
    CTexturePage* p = ResolveEntry(e);
    if (!p) return false;
    FixCrop(e);
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(0xFFFFFF, DrawAlpha()));
    Corner q[4];
    // (x, y) is the corner of the untrimmed image, so the trim offset is added. The quad has the
    // crop size while the texture coordinates use w and h, so an entry stored at another size is
    // stretched to fit.
    PlaceQuad(q, x + e->x_offset, y + e->y_offset, 0, 0, e->crop_width, e->crop_height, 0, 1);
    return EmitQuad(TextureOf(p), q, e->x * p->texelWidth, e->y * p->texelHeight, (e->x + e->w) * p->texelWidth,
                    (e->y + e->h) * p->texelHeight, c);
}

bool TexturePage_DrawExt(int32_t page, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, float alpha) {
    CTexturePage* p = ResolvePage(page);
    if (!p) return false;
    // A page with a zero dimension becomes 8 by 8, and the page keeps that size for later draws.
    // The texel size has to match: 8 * 0.125 = 1, the full texture.
    if (p->width == 0 || p->height == 0) {
        p->width = p->height = p->deviceWidth = p->deviceHeight = 8;
        p->texelWidth = p->texelHeight = 0.125f;
    }
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    // The offsets are scaled before the turn, so the origin lands on (x, y) and the image turns
    // about it. A page 32 wide with xorigin 16 and xscale 2 spans -32 to 32 around x; a negative
    // scale swaps the sides and so mirrors it.
    const float left = -xorigin * xscale, top = -yorigin * yscale;
    Corner q[4];
    PlaceQuad(q, x, y, left, top, left + float(p->width) * xscale, top + float(p->height) * yscale, angle, 0.001f);
    return EmitQuad(TextureOf(p), q, 0, 0, float(p->width) * p->texelWidth, float(p->height) * p->texelHeight, c);
}

bool TPE_DrawExt(TexturePageEntry* e, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha) {
    CTexturePage* p = ResolveEntry(e);
    if (!p) return false;
    FixCrop(e);
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    // The origin counts in the untrimmed image: with x_offset 4, xorigin 16 and scale 1 the
    // cropped image begins 12 left of x.
    const float left = (e->x_offset - xorigin) * xscale, top = (e->y_offset - yorigin) * yscale;
    Corner q[4];
    PlaceQuad(q, x, y, left, top, left + e->crop_width * xscale, top + e->crop_height * yscale, angle, 0.001f);
    return EmitQuad(TextureOf(p), q, e->x * p->texelWidth, e->y * p->texelHeight, (e->x + e->w) * p->texelWidth,
                    (e->y + e->h) * p->texelHeight, c);
}

// A part has no origin: its top left sits at (x, y) and is the point it turns about. The rectangle
// goes into the texture coordinates as given, without clipping to the page.
bool TexturePage_DrawPartExt(int32_t page, float left, float top, float width, float height, float x, float y,
                             float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    CTexturePage* p = ResolvePage(page);
    if (!p) return false;
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    Corner q[4];
    PlaceQuad(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
    return EmitQuad(TextureOf(p), q, left * p->texelWidth, top * p->texelHeight, (left + width) * p->texelWidth,
                    (top + height) * p->texelHeight, c);
}

bool TPE_DrawPartExt(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    CTexturePage* p = ResolveEntry(e);
    if (!p) return false;
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    // This must come before the limits below: left and top can be compared with the crop size only
    // once they count from the trimmed image. With left 20, width 50 and crop_width 60, the width
    // then becomes 40.
    ClipToTrim(e, left, top, width, height, x, y, xscale, yscale, angle, 0.001f);
    if (left + width > e->crop_width) width = e->crop_width - left;
    if (top + height > e->crop_height) height = e->crop_height - top;
    // Nothing left to draw counts as success. The crop size tests also protect the two divisions
    // below.
    if (width <= 0 || height <= 0 || e->crop_width == 0 || e->crop_height == 0) return true;
    Corner q[4];
    PlaceQuad(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
    // Converts crop pixels to stored texels: w 50 for crop_width 100 gives rx = 0.5, so left 20 is
    // 10 texels into the entry.
    const float rx = float(e->w) / float(e->crop_width), ry = float(e->h) / float(e->crop_height);
    const float uL = (e->x + left * rx) * p->texelWidth, uR = (e->x + left * rx + width * rx) * p->texelWidth;
    const float vT = (e->y + top * ry) * p->texelHeight, vB = (e->y + top * ry + height * ry) * p->texelHeight;
    return EmitQuad(TextureOf(p), q, uL, vT, uR, vB, c);
}

bool TexturePage_DrawGeneral(int32_t page, float left, float top, float width, float height, float x, float y,
                             float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha) {
    CTexturePage* p = ResolvePage(page);
    if (!p) return false;
    uint32_t c[4];
    // This form truncates the alpha where TPE_DrawGeneral rounds it, so 0.5 gives 127 here and 128
    // there. Neither asks Draw_GetQuadColours; GeneralColours adds the corner ids itself.
    GeneralColours(c, c1, c2, c3, c4, TruncatedAlpha(alpha));
    Corner q[4];
    PlaceQuad(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
    return EmitQuad(TextureOf(p), q, left * p->texelWidth, top * p->texelHeight, (left + width) * p->texelWidth,
                    (top + height) * p->texelHeight, c);
}

bool TPE_DrawGeneral(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha) {
    CTexturePage* p = ResolveEntry(e);
    if (!p) return false;
    ClipToTrim(e, left, top, width, height, x, y, xscale, yscale, angle, 0.0001f);
    width = std::min(float(e->crop_width), width);
    height = std::min(float(e->crop_height), height);
    uint32_t c[4];
    GeneralColours(c, c1, c2, c3, c4, RoundedAlpha(alpha));
    Corner q[4];
    PlaceQuad(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
    // Unlike the part form, this applies no ratio between stored and crop size: left and width
    // count directly as page texels.
    return EmitQuad(TextureOf(p), q, (e->x + left) * p->texelWidth, (e->y + top) * p->texelHeight,
                    (e->x + left + width) * p->texelWidth, (e->y + top + height) * p->texelHeight, c);
}

bool TexturePage_DrawTiled(int32_t page, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                           float regionHeight, uint32_t colour, float alpha) {
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    CTexturePage* p = ResolvePage(page);
    if (!p) return false;
    const float fw = float(p->width) * xscale, fh = float(p->height) * yscale;
    // A tile under one pixel (or a scale that is no number) tiles nothing.
    if (!(fw >= 1.0f) || !(fh >= 1.0f) || fw > 2147483647.0f || fh > 2147483647.0f) return false;
    // Tiles advance by whole pixels but keep their unrounded size: at fw = 32.5 the step is 32 and
    // neighbours overlap by half a pixel. The test above makes the step at least 1; a step of 0
    // would never leave the loops.
    const int32_t tw = int32_t(fw), th = int32_t(fh);
    const float uR = float(p->width) * p->texelWidth, vB = float(p->height) * p->texelHeight;
    CTexture* texture = TextureOf(p);
    // An untiled direction gets one pass, ended by the break, and none when its position is
    // already past the region.
    for (float sx = TileStart(x, tw, htiled, regionLeft); sx < regionLeft + regionWidth; sx += float(tw)) {
        for (float sy = TileStart(y, th, vtiled, regionTop); sy < regionTop + regionHeight; sy += float(th)) {
            auto* v = static_cast<VertexUVCXYZ*>(
                Graphics_AllocBatchVertices(PRIM_TRIANGLEFAN, texture, VERTEX_FORMAT_UVCXYZ, 4));
            // Running out of room ends the whole draw; tiles written so far stay in the batch.
            if (!v) return true;
            const float x0 = sx - xscale * xorigin, x1 = sx + fw - xscale * xorigin;
            const float y0 = sy - yscale * yorigin, y1 = sy + fh - yscale * yorigin, z = g_DrawState.depth;
            v[0] = {0, 0, c[0], x0, y0, z};
            v[1] = {uR, 0, c[1], x1, y0, z};
            v[2] = {uR, vB, c[2], x1, y1, z};
            v[3] = {0, vB, c[3], x0, y1, z};
            if (!vtiled) break;
        }
        if (!htiled) break;
    }
    return true;
}

// The four unnamed region values are not used: the tiles cover g_View.viewBounds instead. Those
// bounds matter only with a 2D camera and at least one tiled direction; other cases draw a single
// quad.
bool TPE_DrawTiled(TexturePageEntry* e, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                   bool htiled, bool vtiled, float, float, float, float, uint32_t colour, float alpha) {
    if (!e) return false;
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return true;
    CTexturePage* p = ResolveEntry(e);
    if (!p) return false;
    if (g_CameraHooks.is3D() || (!htiled && !vtiled))
        return TPE_DrawExt(e, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
    const float* b = g_View.viewBounds;
    // The pitch is the untrimmed size, so the borders trimmed off the image come back as gaps
    // between the crop-sized quads.
    const float tw = e->original_width * std::fabs(xscale), th = e->original_height * std::fabs(yscale);
    // A tile of no size (or no number) covers nothing.
    if (!(tw > 0) || !(th > 0)) return true;
    float sx, spanX, sy, spanY;
    TileSpan(htiled, x, b[0], b[2], tw, xscale, &sx, &spanX);
    TileSpan(vtiled, y, b[1], b[3], th, yscale, &sy, &spanY);
    // An untiled direction spans one pitch and so counts 1. The counts stay in double until the
    // limit has been tested, as converting a huge value or NaN to an integer is undefined; the
    // negated test stops NaN too.
    const double columnsF = std::floor(double(spanX) / tw), rowsF = std::floor(double(spanY) / th);
    // More tiles than the batch could ever take are not drawn.
    if (!(columnsF * rowsF < 16777216.0)) return true;
    const int64_t columns = int64_t(columnsF), rows = int64_t(rowsF);
    uint32_t c[4];
    CopyColours(c, Draw_GetQuadColours(colour, alpha));
    const float uL = e->x * p->texelWidth, vT = e->y * p->texelHeight;
    const float uR = (e->x + e->w) * p->texelWidth, vB = (e->y + e->h) * p->texelHeight;
    CTexture* texture = TextureOf(p);
    int64_t left = columns * rows * 6;
    VertexUVCXYZ* v = nullptr;
    int64_t room = 0;
    const float z = g_DrawState.depth;
    float rowTop = sy + e->y_offset * std::fabs(yscale);
    for (int64_t r = 0; r < rows; ++r, rowTop += th) {
        float colLeft = sx + e->x_offset * std::fabs(xscale);
        for (int64_t col = 0; col < columns; ++col, colLeft += tw) {
            if (room == 0) {
                // Room is taken in blocks of whole quads. 16384 leaves a remainder of 4 when
                // divided by 6, so a full block has 16380 vertices or 2730 quads; the last block
                // takes what is left.
                int64_t n = std::min<int64_t>(left, 16384);
                if (n > 6) n -= n % 6;
                v = static_cast<VertexUVCXYZ*>(
                    Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, texture, VERTEX_FORMAT_UVCXYZ, int32_t(n)));
                if (!v) return true;
                room = n;
            }
            // Steps use the absolute scale but the quad the signed one: at xscale -1 it runs left
            // from colLeft, which is why TileSpan starts one tile later for negative scales.
            const float x0 = colLeft, x1 = x0 + e->crop_width * xscale;
            const float y0 = rowTop, y1 = y0 + e->crop_height * yscale;
            v[0] = {uL, vT, c[0], x0, y0, z};
            v[1] = {uR, vT, c[1], x1, y0, z};
            v[2] = {uR, vB, c[2], x1, y1, z};
            // These copies read the room back, so the write-only allocation of BatchQuad would not
            // fit here unless the corners were held in locals.
            v[3] = v[0];
            v[4] = v[2];
            v[5] = {uL, vB, c[3], x0, y1, z};
            v += 6;
            room -= 6;
            left -= 6;
        }
    }
    return true;
}
