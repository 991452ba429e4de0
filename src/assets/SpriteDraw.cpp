// Sprite drawing: frame choice, culling, the nine-slice route and the
// textured quads of the frame's entry or page, with the numbered failure
// messages; and the nine-slice drawing itself.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstanceDraw.h"
#include "assets/VectorSpriteDraw.h"
#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/QuadDraw.h"
#include "graphics/Texture.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/ProfilerHooks.h"
#include "vm/Error.h"

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
const char kNineSliceRefused[] = "This function can't be used to draw sprites that have nine-slice drawing enabled";

// The number tells which draw failed and by which route, entry or own page: DrawInstance 3 and 4,
// DrawPos 5 (entry only), DrawSimple 7 and 6, DrawInstanceSimple 9 and 8, DrawStretched 10 and 11,
// DrawPart 12 and 13, DrawGeneral 14 and 15, DrawTiled 16 and 17. CSprite::Draw prints its own
// message without a number.
void Fail(const CSprite* s, int number) {
    g_OutputChannel.Printf("Error attempting to draw sprite (%d) %s\n", number, s->m_name ? s->m_name : "");
}

bool NineSliceOn(const CSprite* s) { return s->m_nineSlice && s->m_nineSlice->m_enabled; }

// Frame from a real image index: floor, then wrapped. An index inside the
// frames (the common case) is its whole part at once.
int32_t FrameOf(const CSprite* s, float subimg) {
    // The caller must have made sure that there is at least one frame, as the remainder below
    // divides by n. With 4 frames, 2.7 gives 2, 5.2 gives 1, and -0.5 floors to -1 and wraps to 3.
    const int64_t n = s->m_numFrames;
    // Compared as doubles because a float cannot hold INT32_MAX, the count of a skeleton sprite:
    // it would round up and let a value through that does not fit the cast.
    if (subimg >= 0 && double(subimg) < double(n)) return int32_t(subimg);
    const double f = std::floor(double(subimg));
    // NaN, infinities and values beyond the 64-bit range cannot be converted to an integer, so
    // they draw frame 0.
    if (!(f == f) || std::fabs(f) > 9.0e18) return 0;
    int64_t i = int64_t(f) % n;
    return int32_t(i < 0 ? i + n : i);
}

// The frame's entry; prints the not-loaded message for a missing one.
bool EntryOf(const CSprite* s, int32_t frame, TexturePageEntry** out) {
    *out = size_t(frame) < s->m_tpes.size() ? s->m_tpes[size_t(frame)] : nullptr;
    if (!*out) g_OutputChannel.Printf("Error: Texture page for %s is not loaded\n", s->m_name ? s->m_name : "");
    return *out != nullptr;
}

// The page of a sprite that has textures of its own instead of entries; -1 when the frame has
// none.
int32_t PageOf(const CSprite* s, int32_t frame) {
    return size_t(frame) < s->m_textures.size() ? s->m_textures[size_t(frame)] : -1;
}

bool Culled(float x, float y, float radius) {
    // The sphere is centred on the drawing position at the current depth, so the radius has to
    // reach the farthest pixel from there, not from the middle of the image.
    return g_SpriteCulling && !Graphics_SphereInFrustum(x, y, g_DrawState.depth, radius, true);
}

// The scaled form: the radius is worked out only while culling is on.
bool Culled(float x, float y, float radius, float xscale, float yscale) {
    // The larger scale counts, and its sign does not: radius 10 at scales -2 and 0.5 gives max(20,
    // 5) = 20.
    return g_SpriteCulling && Culled(x, y, std::max(std::fabs(radius * xscale), std::fabs(radius * yscale)));
}

// The image index an instance operation draws: a skeleton sprite also takes
// the whole frames the animation step wrapped away since the last draw.
float InstanceSubimage(const CSprite* s, CInstance* instance) {
    // Call this once per draw: reading the carry also clears it, so a second call would return the
    // index without those frames.
    float subimg = instance->image_index;
    if (s->m_kind == SPRITE_SKELETON) {
        subimg += instance->image_wrap_carry;
        instance->image_wrap_carry = 0;
    }
    return subimg;
}

// ---- nine-slice -----------------------------------------------------------------------------------

struct SliceFrame {
    // What is needed to turn a position in the sprite into one on the page. ex and ey are the
    // frame's corner on the page; ox, oy, cw and ch are the place and size of the cropped image
    // within the sprite; kx and ky are sprite units per stored texel; DW and DH are the page's
    // size. A crop 64 wide stored in 32 texels has kx = 2.
    CTexture* texture = nullptr;
    float ex = 0, ey = 0, ox = 0, oy = 0, cw = 0, ch = 0, kx = 1, ky = 1, DW = 1, DH = 1;
};

// Fills `f` for one frame, or returns false when there is nothing to draw from. The zero tests
// keep the divisions here and in the U and V conversions of NineSliceDraw defined.
bool SliceFrameOf(const CSprite* s, int32_t frame, SliceFrame* f) {
    CTexturePage* page = nullptr;
    if (!s->m_tpes.empty()) {
        const TexturePageEntry* e = size_t(frame) < s->m_tpes.size() ? s->m_tpes[size_t(frame)] : nullptr;
        if (!e || e->w == 0 || e->h == 0) return false;
        page = TexturePage_Get(e->texture);
        f->ex = e->x, f->ey = e->y, f->ox = e->x_offset, f->oy = e->y_offset;
        f->cw = e->crop_width, f->ch = e->crop_height;
        f->kx = f->cw / float(e->w), f->ky = f->ch / float(e->h);
    } else {
        // A page of the sprite's own holds the uncropped frame from its corner, so the offsets
        // keep their 0 and the scales their 1.
        page = TexturePage_Get(PageOf(s, frame));
        f->cw = float(s->m_width), f->ch = float(s->m_height);
    }
    if (!page || !page->texture || page->deviceWidth <= 0 || page->deviceHeight <= 0 || f->kx == 0 || f->ky == 0)
        return false;
    f->texture = static_cast<CTexture*>(page->texture);
    f->DW = float(page->deviceWidth), f->DH = float(page->deviceHeight);
    return true;
}

// One direction of the nine-slice grid; the same calculation serves width and height.
struct Axis {
    float lines[4];  // source lines s0..s3
    float factor;    // middle stretch factor
    // Widths of the two borders as they are drawn, after cutting.
    float first, last;
};

// Borders cut to the target; a middle of no width (borders that fill the
// sprite) is given no middle instead of a division by zero.
Axis ClampAxis(float size, float a, float b, float target) {
    // Borders keep their size and the middle takes up the rest. For size 48, borders 16 and 16 and
    // target 100, the factor is (100 - 32) / 16 = 4.25 and the lines are 0, 16, 32, 48. For target
    // 20 the second border is cut to 4 and the middle vanishes; for target 10 the first border is
    // cut to 10 and the second to 0.
    const float middle = size - a - b;
    Axis ax{};
    float A = a, B = b, f = 0;
    if (a > target) A = target, B = 0;
    else if (a + b > target) B = target - a;
    else f = middle > 0 ? (target - a - b) / middle : 0;
    const float M = middle > 0 ? middle : 0;
    ax.lines[0] = 0, ax.lines[1] = A, ax.lines[2] = A + M, ax.lines[3] = A + M + B;
    ax.factor = f;
    ax.first = A, ax.last = B;
    return ax;
}

using Vertex2 = CNineSlice::Vertex;

// Adds two triangles. Mirroring on just one axis turns the winding round, so the corners are then
// listed in reverse to keep the triangles facing the same way; mirroring on both axes cancels out.
void AddQuad(std::vector<Vertex2>& out, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
             bool sameSign) {
    const Vertex2 TL{x0, y0, u0, v0}, TR{x1, y0, u1, v0}, BL{x0, y1, u0, v1}, BR{x1, y1, u1, v1};
    if (sameSign) out.insert(out.end(), {TL, TR, BL, BL, TR, BR});
    else out.insert(out.end(), {BL, TR, TL, BR, TR, BL});
}

// Moves the built vertices to their place and puts them into the batch. The origin offset (dx, dy)
// comes off first, so the turn is about (x, y). At 90 degrees a vertex 10 to the right lands 10
// above, as y grows downwards.
void EmitSlices(const std::vector<Vertex2>& verts, CTexture* texture, float x, float y, float dx, float dy,
                float angle, uint32_t colour, float alpha) {
    float a = alpha * 255.0f;
    // Conversion of a NaN or out-of-range value to an integer is undefined, so NaN becomes 0 and
    // the rest is clamped. Alpha 0.5 gives 127.5, cut to 127 in the top byte.
    a = !(a == a) ? 0 : std::clamp(a, 0.0f, 255.0f);
    const uint32_t c = (colour & 0xFFFFFF) | uint32_t(int32_t(a)) << 24;
    const bool turn = angle != 0;
    const float r = angle * 0.017453292f, cs = turn ? std::cos(r) : 1, sn = turn ? std::sin(r) : 0;
    const float z = g_DrawState.depth;
    size_t done = 0;
    while (done < verts.size()) {
        // Large tiled geometry goes out in several requests. The limit is a multiple of 3, so no
        // triangle is split between two of them.
        const size_t n = std::min<size_t>(verts.size() - done, 16383 - 16383 % 3);
        auto* v = static_cast<VertexUVCXYZ*>(
            Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, texture, VERTEX_FORMAT_UVCXYZ, int32_t(n)));
        if (!v) return;
        for (size_t i = 0; i < n; ++i) {
            const Vertex2& p = verts[done + i];
            const float X = p.x - dx, Y = p.y - dy;
            v[i] = {p.u, p.v, c, X * cs + Y * sn + x, -X * sn + Y * cs + y, z};
        }
        done += n;
    }
}

// Draws the frame as a grid of 3 by 3 slices: finds the frame on its page, cuts both axes to the
// target size, builds or reuses the vertices, and hands them to EmitSlices. Vertices are built
// relative to the target's corner, without position, origin, angle or colour.
void NineSliceDraw(const CSprite* s, float x, float y, float width, float height, float angle, uint32_t colour,
                   float alpha, int32_t frame, bool ignoreOrigin) {
    const CNineSlice* ns = s->m_nineSlice;
    if (!ns || s->m_kind != SPRITE_BITMAP || s->m_numFrames <= 0) return;
    frame = s->WrapFrame(frame);
    SliceFrame f;
    if (!SliceFrameOf(s, frame, &f)) return;
    const float SW = float(s->m_width), SH = float(s->m_height), W = std::fabs(width), H = std::fabs(height);
    // A negative size mirrors the result. The grid is worked out with the absolute sizes, and the
    // signs are multiplied in when vertices are made.
    const float signX = width < 0 ? -1.0f : 1.0f, signY = height < 0 ? -1.0f : 1.0f;
    const Axis hx = ClampAxis(SW, float(ns->m_left), float(ns->m_right), W);
    const Axis vy = ClampAxis(SH, float(ns->m_top), float(ns->m_bottom), H);
    // The origin moves with the size: 32 in a sprite 64 wide becomes 64 when drawn 128 wide. The
    // sign mirrors it together with the vertices.
    const float dx = ignoreOrigin || SW == 0 ? 0 : W / SW * float(s->m_xOrigin) * signX;
    const float dy = ignoreOrigin || SH == 0 ? 0 : H / SH * float(s->m_yOrigin) * signY;
    // Takes a distance from the crop's left edge in sprite units. With ex = 100, kx = 2, DW = 1024
    // and sx = 20 this is (200 + 20) / 2048, which is texel 110 of 1024.
    auto U = [&](float sx) { return (f.ex * f.kx + sx) / (f.DW * f.kx); };
    auto V = [&](float sy) { return (f.ey * f.ky + sy) / (f.DH * f.ky); };
    const bool same = (width < 0) == (height < 0);
    bool allStretch = true;
    for (int32_t m : ns->m_tileModes) allStretch = allStretch && m == 0;
    CNineSlice* cache = s->m_nineSlice;
    // The test covers what the vertices depend on apart from the borders and modes; whoever
    // changes those must set `dirty`. The signed sizes are compared, so a mirrored draw does not
    // reuse the unmirrored geometry.
    const bool cached = !allStretch && !cache->dirty && cache->geometryWidth == width &&
                        cache->geometryHeight == height && cache->geometryFrame == frame &&
                        cache->geometrySprite == s->m_index && cache->geometryPageWidth == f.DW &&
                        cache->geometryPageHeight == f.DH;
    // Built into the nine-slice's own buffer, which keeps its room from draw
    // to draw: a draw allocates only when it needs more vertices than before.
    std::vector<Vertex2>& verts = cache->geometry;
    if (!cached) verts.clear();
    if (cached) {
        // The kept geometry is drawn as it is.
    } else if (allStretch) {
        float sx[4], sy[4], X[4], Y[4];
        for (int i = 0; i < 4; ++i) {
            sx[i] = std::min(std::max(hx.lines[i], f.ox), f.ox + f.cw);
            sy[i] = std::min(std::max(vy.lines[i], f.oy), f.oy + f.ch);
        }
        X[0] = sx[0], X[1] = sx[1], X[2] = sx[1] + (sx[2] - sx[1]) * hx.factor, X[3] = X[2] + (sx[3] - sx[2]);
        Y[0] = sy[0], Y[1] = sy[1], Y[2] = sy[1] + (sy[2] - sy[1]) * vy.factor, Y[3] = Y[2] + (sy[3] - sy[2]);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                AddQuad(verts, X[i] * signX, Y[j] * signY, X[i + 1] * signX, Y[j + 1] * signY, U(sx[i] - f.ox),
                        V(sy[j] - f.oy), U(sx[i + 1] - f.ox), V(sy[j + 1] - f.oy), same);
    } else {
        // Target lines of the slices, then each slice by its mode.
        const float tx[4] = {0, hx.first, hx.first + (hx.lines[2] - hx.lines[1]) * hx.factor,
                             hx.first + (hx.lines[2] - hx.lines[1]) * hx.factor + hx.last};
        const float ty[4] = {0, vy.first, vy.first + (vy.lines[2] - vy.lines[1]) * vy.factor,
                             vy.first + (vy.lines[2] - vy.lines[1]) * vy.factor + vy.last};
        // The mode list runs left, top, right, bottom, centre. The four corners have no mode and
        // use 0, which for them is plain size.
        const int32_t modes[3][3] = {{0, ns->m_tileModes[1], 0},
                                     {ns->m_tileModes[0], ns->m_tileModes[4], ns->m_tileModes[2]},
                                     {0, ns->m_tileModes[3], 0}};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                int32_t m = modes[j][i];
                // An unknown mode is drawn as mode 3, a single unscaled copy.
                if (m < 0 || m > 4) m = 3;
                const float s0 = hx.lines[i], s1 = hx.lines[i + 1], r0 = vy.lines[j], r1 = vy.lines[j + 1];
                const float sw = s1 - s0, sh = r1 - r0, twd = tx[i + 1] - tx[i], tht = ty[j + 1] - ty[j];
                // Mode 4 leaves the slice out. Empty slices are skipped too, which also protects
                // the divisions by sw and sh below.
                if (m == 4 || sw <= 0 || sh <= 0 || twd <= 0 || tht <= 0) continue;
                // Visible part of the source in slice-local units.
                const float vx0 = std::max(0.0f, f.ox - s0), vx1 = std::min(sw, f.ox + f.cw - s0);
                const float vy0 = std::max(0.0f, f.oy - r0), vy1 = std::min(sh, f.oy + f.ch - r0);
                if (vx1 <= vx0 || vy1 <= vy0) continue;
                // Mode 0 stretches the slice; the crop's margins are scaled with it, so the
                // visible part keeps its relative place.
                if (m == 0) {
                    const float kx = twd / sw, ky = tht / sh;
                    AddQuad(verts, (tx[i] + vx0 * kx) * signX, (ty[j] + vy0 * ky) * signY, (tx[i] + vx1 * kx) * signX,
                            (ty[j] + vy1 * ky) * signY, U(s0 + vx0 - f.ox), V(r0 + vy0 - f.oy), U(s0 + vx1 - f.ox),
                            V(r0 + vy1 - f.oy), same);
                    continue;
                }
                // Modes 1 and 2 repeat the slice at its own size. A slice 16 wide over a target of
                // 68 needs ceil(4.25) = 5 columns, the last of them cut.
                const int64_t cols = m == 3 ? 1 : int64_t(std::ceil(twd / sw));
                const int64_t rows = m == 3 ? 1 : int64_t(std::ceil(tht / sh));
                // Bounds the vertices of a tiny slice over a huge target; such a slice is not
                // drawn at all.
                if (cols * rows > 65536) continue;
                for (int64_t row = 0; row < rows; ++row)
                    for (int64_t col = 0; col < cols; ++col) {
                        // Mode 2 mirrors every second column and row, so that neighbouring copies
                        // meet at the same edge.
                        const bool mx = m == 2 && (col & 1), my = m == 2 && (row & 1);
                        // In a mirrored copy the visible part changes sides. For a slice 16 wide,
                        // visible from 4 to 16, it covers 0 to 12 of the copy, and the source then
                        // runs backwards from 16 to 4.
                        float a0 = mx ? sw - vx1 : vx0, a1 = mx ? sw - vx0 : vx1;
                        float b0 = my ? sh - vy1 : vy0, b1 = my ? sh - vy0 : vy1;
                        const float baseX = tx[i] + float(col) * sw, baseY = ty[j] + float(row) * sh;
                        float x0 = baseX + a0, x1 = baseX + a1, y0 = baseY + b0, y1 = baseY + b1;
                        // The copy's visible part may start only after the slice has ended,
                        // although the copy itself began inside.
                        if (x0 >= tx[i + 1] || y0 >= ty[j + 1]) continue;
                        float su0 = mx ? s0 + (sw - a0) : s0 + a0, su1 = mx ? s0 + (sw - a1) : s0 + a1;
                        float sv0 = my ? r0 + (sh - b0) : r0 + b0, sv1 = my ? r0 + (sh - b1) : r0 + b1;
                        // Cut the copy at the slice's edge and shorten the source by the same
                        // share, or the image would be squeezed. A copy from 80 to 96 in a slice
                        // ending at 84 keeps a quarter: t = 4 / 16.
                        if (x1 > tx[i + 1]) {
                            const float t = (tx[i + 1] - x0) / (x1 - x0);
                            su1 = su0 + (su1 - su0) * t;
                            x1 = tx[i + 1];
                        }
                        if (y1 > ty[j + 1]) {
                            const float t = (ty[j + 1] - y0) / (y1 - y0);
                            sv1 = sv0 + (sv1 - sv0) * t;
                            y1 = ty[j + 1];
                        }
                        AddQuad(verts, x0 * signX, y0 * signY, x1 * signX, y1 * signY, U(su0 - f.ox), V(sv0 - f.oy),
                                U(su1 - f.ox), V(sv1 - f.oy), same);
                    }
            }
    }
    if (allStretch) {
        // Made again on every draw: it is never taken for a tiled one.
        cache->geometrySprite = -1;
    } else if (!cached) {
        // Kept for the next draw of the same size, frame and sprite.
        cache->geometryWidth = width, cache->geometryHeight = height;
        cache->geometryFrame = frame, cache->geometrySprite = s->m_index;
        cache->geometryPageWidth = f.DW, cache->geometryPageHeight = f.DH;
        cache->dirty = false;
    }
    // Position, turn and colour are applied here on each draw, which is why a moving or fading
    // sprite can go on using the kept geometry.
    EmitSlices(verts, f.texture, x, y, dx, dy, angle, colour, alpha);
}

}  // namespace

// A sphere is refused only when it lies wholly behind one of the six planes. One near a corner of
// the view can therefore pass without being visible, which costs a draw but loses nothing.
bool Graphics_SphereInFrustum(float x, float y, float z, float radius, bool useWorld) {
    const float (*planes)[4] = Graphics_GetFrustumPlanes();
    float px = x, py = y, pz = z, r = radius;
    if (useWorld) {
        const Matrix& W = g_Matrices[MATRIX_WORLD];
        px = x * W.at(0, 0) + y * W.at(1, 0) + z * W.at(2, 0) + W.at(3, 0);
        py = x * W.at(0, 1) + y * W.at(1, 1) + z * W.at(2, 1) + W.at(3, 1);
        pz = x * W.at(0, 2) + y * W.at(1, 2) + z * W.at(2, 2) + W.at(3, 2);
        // The radius must grow with the world matrix too. With a scale of 3 on x and 1 on the
        // others the longest column is 3, so a radius of 10 becomes 30.
        float longest = 0;
        for (int j = 0; j < 3; ++j)
            longest = std::max(longest, std::sqrt(W.at(0, j) * W.at(0, j) + W.at(1, j) * W.at(1, j) +
                                                  W.at(2, j) * W.at(2, j)));
        r *= longest;
    }
    for (int i = 0; i < 6; ++i)
        if (planes[i][0] * px + planes[i][1] * py + planes[i][2] * pz + planes[i][3] < -r) return false;
    return true;
}

// The entry point for other code, since the drawing itself is local to this file. It does not look
// at m_enabled; that choice is left to the caller.
void CNineSlice_Draw(const CSprite* s, float x, float y, float w, float h, float angle, uint32_t colour, float alpha,
                     int32_t frame, bool ignoreOrigin) {
    NineSliceDraw(s, x, y, w, h, angle, colour, alpha, frame, ignoreOrigin);
}

// The general draw by image index. Each kind has its own route, and for bitmaps an enabled
// nine-slice comes before the plain quad. The frame comes from m_tpes when the sprite has entries,
// otherwise from a page of its own.
void CSprite::Draw(float subimg, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha, CInstance* drawer) {
    // The frame count must be tested before FrameOf, which divides by it. A sprite driven by a
    // sequence draws nothing for a negative index instead of wrapping it.
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0)) return;
    const ProfileSection sample(PROFILE_SECTION_DRAW_SPRITE);
    const int32_t frame = FrameOf(this, subimg);
    // Skeleton sprites are not culled here: the skeleton path of LoadFromData works out no cull
    // radius for them.
    if (m_kind != SPRITE_SKELETON && Culled(x, y, float(m_cullRadius), xscale, yscale)) return;
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG)
        return VectorSprite_DrawFrame(this, frame, x, y, xscale, yscale, angle, colour, alpha);
    if (m_kind == SPRITE_SKELETON) {
        // The hook gets the unrounded index, so a pose between two whole frames is possible. A
        // skeleton that could not be built is null and draws nothing.
        if (m_skeleton) g_SkeletonSpriteHooks.draw(this, drawer, subimg, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    if (m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        // A negative scale becomes a negative size, which the nine-slice code takes as mirroring.
        NineSliceDraw(this, x, y, m_width * xscale, m_height * yscale, angle, colour, alpha, frame, false);
        return;
    }
    bool ok;
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        ok = TPE_DrawExt(e, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, angle * kDegToRad, colour, alpha);
    } else {
        ok = TexturePage_DrawExt(PageOf(this, frame), float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale,
                                 angle * kDegToRad, colour, alpha);
    }
    if (!ok) g_OutputChannel.Printf("Error attempting to draw sprite %s\n", m_name ? m_name : "");
}

// Like Draw, but with the transform and colour taken from the instance. There is no test for a
// sequence here, so a negative image index wraps round to a frame.
void CSprite::DrawInstance(CInstance* instance) {
    if (!instance || m_numFrames <= 0) return;
    const ProfileSection sample(PROFILE_SECTION_DRAW_SPRITE);
    // Taken before the culling test and passed on once, because the call uses up the instance's
    // carried frames.
    const float subimg = InstanceSubimage(this, instance);
    const int32_t frame = FrameOf(this, subimg);
    const float x = instance->x, y = instance->y, xs = instance->image_xscale, ys = instance->image_yscale;
    if (m_kind != SPRITE_SKELETON && Culled(x, y, float(m_cullRadius), xs, ys)) return;
    const float angle = instance->image_angle;
    const uint32_t colour = instance->image_blend;
    const float alpha = instance->image_alpha;
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG)
        return VectorSprite_DrawFrame(this, frame, x, y, xs, ys, angle, colour, alpha);
    if (m_kind == SPRITE_SKELETON) {
        if (m_skeleton) g_SkeletonSpriteHooks.draw(this, instance, subimg, x, y, xs, ys, angle, colour, alpha);
        return;
    }
    if (m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        NineSliceDraw(this, x, y, m_width * xs, m_height * ys, angle, colour, alpha, frame, false);
        return;
    }
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_DrawExt(e, float(m_xOrigin), float(m_yOrigin), x, y, xs, ys, angle * kDegToRad, colour, alpha))
            Fail(this, 3);
    } else if (!TexturePage_DrawExt(PageOf(this, frame), float(m_xOrigin), float(m_yOrigin), x, y, xs, ys,
                                    angle * kDegToRad, colour, alpha)) {
        Fail(this, 4);
    }
}

// Draws with scale 1, angle 0, white and full alpha and does not read the instance's own values.
// It is therefore right only for an instance whose values are those; Sprite_DrawInstance decides
// by a flag.
void CSprite::DrawInstanceSimple(CInstance* instance) {
    if (!instance || m_numFrames <= 0) return;
    const ProfileSection sample(PROFILE_SECTION_DRAW_SPRITE_SIMPLE);
    const float subimg = InstanceSubimage(this, instance);
    const int32_t frame = FrameOf(this, subimg);
    const float x = instance->x, y = instance->y;
    if (m_kind != SPRITE_SKELETON && Culled(x, y, float(m_cullRadius))) return;
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG)
        return VectorSprite_DrawFrame(this, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    if (m_kind == SPRITE_SKELETON) {
        if (m_skeleton) g_SkeletonSpriteHooks.draw(this, instance, subimg, x, y, 1, 1, 0, 0xFFFFFF, 1);
        return;
    }
    if (m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        NineSliceDraw(this, x, y, float(m_width), float(m_height), 0, 0xFFFFFF, 1, frame, false);
        return;
    }
    // Without scale or turn, the origin is a plain shift, so it is subtracted here and the draw
    // calls take the top left corner.
    const float px = x - float(m_xOrigin), py = y - float(m_yOrigin);
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_Draw(e, px, py)) Fail(this, 9);
    } else if (!TexturePage_Draw(PageOf(this, frame), px, py)) {
        Fail(this, 8);
    }
}

// Draws nothing for an instance whose sprite index is outside the table or names an empty slot.
void Sprite_DrawInstance(CInstance* instance) {
    if (!instance) return;
    CSprite* sprite = Sprite_Get(instance->sprite_index);
    if (!sprite) return;
    // The flag has to be kept in step with the instance's transform and colour. If it stayed set
    // after a change of scale, the instance would still be drawn plain.
    if (instance->flags & INSTFLAG_PLAIN_DRAW) sprite->DrawInstanceSimple(instance);
    else sprite->DrawInstance(instance);
}

// The form without scale, angle, colour or alpha. `drawer` matters only to a skeleton sprite,
// which may use that instance's own skeleton.
void CSprite::DrawSimple(float subimg, float x, float y, CInstance* drawer) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0)) return;
    const ProfileSection sample(PROFILE_SECTION_DRAW_SPRITE_SIMPLE);
    const int32_t frame = FrameOf(this, subimg);
    if (m_kind != SPRITE_SKELETON && Culled(x, y, float(m_cullRadius))) return;
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG)
        return VectorSprite_DrawFrame(this, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    if (m_kind == SPRITE_SKELETON) {
        if (m_skeleton) g_SkeletonSpriteHooks.draw(this, drawer, subimg, x, y, 1, 1, 0, 0xFFFFFF, 1);
        return;
    }
    if (m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        NineSliceDraw(this, x, y, float(m_width), float(m_height), 0, 0xFFFFFF, 1, frame, false);
        return;
    }
    const float px = x - float(m_xOrigin), py = y - float(m_yOrigin);
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_Draw(e, px, py)) Fail(this, 7);
    } else if (!TexturePage_Draw(PageOf(this, frame), px, py)) {
        Fail(this, 6);
    }
}

// Stretches the frame over four free corners, given as top left, top right, bottom right, bottom
// left. The origin is not used and nothing is culled. Only bitmap sprites with page entries are
// drawn.
void CSprite::DrawPos(float subimg, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      float alpha) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0) || m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        // Free corners give no width and height from which the slices could be laid out, so the
        // call raises a script error.
        Error_Raise(kNineSliceRefused);
        return;
    }
    if (m_tpes.empty()) return;
    const int32_t frame = FrameOf(this, subimg);
    TexturePageEntry* e;
    if (!EntryOf(this, frame, &e)) return;
    CTexturePage* p = TexturePage_Get(e->texture);
    if (!p) {
        Fail(this, 5);
        return;
    }
    const uint32_t* c = Draw_GetQuadColours(0xFFFFFF, alpha);
    // The entry's whole stored rectangle is mapped to the corners; transparent margins cropped
    // from the frame are not added back.
    const float uL = e->x * p->texelWidth, vT = e->y * p->texelHeight;
    const float uR = (e->x + e->w) * p->texelWidth, vB = (e->y + e->h) * p->texelHeight;
    auto* v = static_cast<VertexUVCXYZ*>(Graphics_AllocBatchVertices(
        PRIM_TRIANGLELIST, static_cast<CTexture*>(p->texture), VERTEX_FORMAT_UVCXYZ, 6));
    if (!v) return;
    const float z = g_DrawState.depth;
    v[0] = {uL, vT, c[0], x1, y1, z};
    v[1] = {uR, vT, c[1], x2, y2, z};
    v[2] = {uR, vB, c[2], x3, y3, z};
    // The two triangles share the diagonal from the top left to the bottom right corner, so both
    // of its vertices are repeated.
    v[3] = v[2];
    v[4] = {uL, vB, c[3], x4, y4, z};
    v[5] = v[0];
}

void CSprite::DrawStretched(float subimg, float x, float y, float width, float height, uint32_t colour, float alpha) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0)) return;
    if (m_kind != SPRITE_BITMAP && m_kind != SPRITE_SWF && m_kind != SPRITE_SVG) return;
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    // The sprite's own size is a divisor below.
    if (!(width > 0) || !(height > 0) || m_width <= 0 || m_height <= 0) return;
    const int32_t frame = FrameOf(this, subimg);
    // The frame's top left corner goes to (x, y) whatever the origin.
    if (m_kind != SPRITE_BITMAP) {
        // The scales fit the whole sprite into the target: 32 wide drawn 96 wide gives 3. The
        // vector route places by the origin, so the scaled origin is added to bring the corner
        // back to (x, y).
        const float xs = width / float(m_width), ys = height / float(m_height);
        return VectorSprite_DrawFrame(this, frame, x + float(m_xOrigin) * xs, y + float(m_yOrigin) * ys, xs, ys, 0,
                                      colour, alpha);
    }
    if (NineSliceOn(this)) {
        // The last argument leaves the origin out, matching the zero origins passed for the plain
        // quad below.
        NineSliceDraw(this, x, y, width, height, 0, colour, alpha, frame, true);
        return;
    }
    const float xs = width / float(m_width), ys = height / float(m_height);
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_DrawExt(e, 0, 0, x, y, xs, ys, 0, colour, alpha)) Fail(this, 10);
    } else if (!TexturePage_DrawExt(PageOf(this, frame), 0, 0, x, y, xs, ys, 0, colour, alpha)) {
        Fail(this, 11);
    }
}

// Draws a rectangle of the frame, given in sprite pixels, with its top left corner at (x, y). The
// sprite's origin plays no part, and nothing is culled.
void CSprite::DrawPart(float subimg, float left, float top, float width, float height, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0) || m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        Error_Raise(kNineSliceRefused);
        return;
    }
    const int32_t frame = FrameOf(this, subimg);
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_DrawPartExt(e, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha)) Fail(this, 12);
    } else if (!TexturePage_DrawPartExt(PageOf(this, frame), left, top, width, height, x, y, xscale, yscale, 0, colour,
                                        alpha)) {
        Fail(this, 13);
    }
}

// Like DrawPart, with a turn about (x, y) and a colour for each corner.
void CSprite::DrawGeneral(float subimg, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0) || m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        Error_Raise(kNineSliceRefused);
        return;
    }
    // The part hangs from its corner, so the sprite's cull radius does not fit and a sphere round
    // the part's own middle is tested. A part 20 by 10 turned by 90 degrees has its middle at (x +
    // 5, y - 10) and a radius of half its diagonal, about 11.2.
    const double w = double(width) * xscale, h = double(height) * yscale, a = double(angle) * 3.1415927 / 180.0;
    const double cx = x + 0.5 * (w * std::cos(a) + h * std::sin(a)), cy = y + 0.5 * (-w * std::sin(a) + h * std::cos(a));
    if (Culled(float(cx), float(cy), float(0.5 * std::sqrt(w * w + h * h)))) return;
    const int32_t frame = FrameOf(this, subimg);
    const float rad = angle * kDegToRad;
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_DrawGeneral(e, left, top, width, height, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha))
            Fail(this, 14);
    } else if (!TexturePage_DrawGeneral(PageOf(this, frame), left, top, width, height, x, y, xscale, yscale, rad, c1,
                                        c2, c3, c4, alpha)) {
        Fail(this, 15);
    }
}

// Repeats the frame across the region on the axes asked for. No culling is done, since the
// position of one copy says nothing about the others. Skeleton sprites draw nothing.
void CSprite::DrawTiled(float subimg, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                        float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                        float alpha) {
    if (m_numFrames <= 0 || (m_hasSequence && subimg < 0)) return;
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG)
        return VectorSprite_DrawFrameTiled(this, FrameOf(this, subimg), x, y, xscale, yscale, htiled, vtiled,
                                           regionLeft, regionTop, regionWidth, regionHeight, colour, alpha);
    if (m_kind != SPRITE_BITMAP) return;
    if (NineSliceOn(this)) {
        // Raised only for bitmaps, because the vector kinds have already returned above.
        Error_Raise(kNineSliceRefused);
        return;
    }
    const int32_t frame = FrameOf(this, subimg);
    if (!m_tpes.empty()) {
        TexturePageEntry* e;
        if (!EntryOf(this, frame, &e)) return;
        if (!TPE_DrawTiled(e, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, htiled, vtiled, regionLeft,
                           regionTop, regionWidth, regionHeight, colour, alpha))
            Fail(this, 16);
    } else if (!TexturePage_DrawTiled(PageOf(this, frame), float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale,
                                      htiled, vtiled, regionLeft, regionTop, regionWidth, regionHeight, colour,
                                      alpha)) {
        Fail(this, 17);
    }
}
