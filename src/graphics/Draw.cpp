/*
 * Turns shapes into vertices for the shared batch, taking colour, alpha, depth, offset and circle
 * tables from g_DrawState. A shape works out its corner points, asks the batch for room, gives up
 * without drawing if it gets none, and otherwise writes the vertices in place. Clears and pixel
 * reads touch the device directly, so the batch has to be flushed before them. User primitives are
 * gathered in g_PrimitiveBuilder through begin, vertex and end calls, and reach the batch only at
 * the end.
 */
#include "graphics/Draw.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "vm/Error.h"

// The sine and cosine tables start as zeros although a precision is already set, so
// Draw_SetCirclePrecision has to run before curves are drawn; until then every curve point falls
// on its centre.
GraphicsDrawState g_DrawState;

namespace {

struct Point {
    float x, y;
};

bool IsWhole(float v) { return std::floor(v) == v; }

VertexXYZC* AllocXYZC(int32_t type, int32_t n) {
    return static_cast<VertexXYZC*>(Graphics_AllocBatchVertices(type, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, n));
}

VertexUVCXYZ* AllocUVC(int32_t type, int32_t n) {
    return static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(type, Draw_WhiteTexture(), VERTEX_FORMAT_UVCXYZ, n));
}

// Format 24 leaves u and v unset in the engine's data; they are written as 0
// here so that no uninitialised bytes reach the device.
void Put(VertexUVCXYZ& v, float x, float y, uint32_t c) {
    v.u = 0, v.v = 0, v.colour = c, v.x = x, v.y = y, v.z = g_DrawState.depth;
}

void Put(VertexXYZC& v, float x, float y, uint32_t c) {
    v.x = x, v.y = y, v.z = g_DrawState.depth, v.colour = c;
}

const uint32_t kWhite[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
// Bit 0 and bit 16 of each colour carry the corner number: both clear for corner 0, bit 0 for
// corner 1, bit 16 for corner 2, both for corner 3.
const uint32_t kWhiteCorners[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
// Shared result buffer: the next call of Draw_GetQuadColours that is not opaque white overwrites
// it, so callers must use or copy the colours before then.
uint32_t g_QuadColours[4];

}  // namespace

CTexture* Draw_WhiteTexture() { return TexturePage_GetTexture(g_WhitePixelPage); }

void Draw_SetDepth(float depth) {
    g_DrawState.depth = depth < -16000.0f ? -16000.0f : depth > 16000.0f ? 16000.0f : depth;
}

// Returns four colours, one per quad corner. For rgb 0x0000FF and alpha 0.5, the alpha byte is 127
// (0x7F) and c is 0x7F0000FF; with corner ids on, the corners become 0x7F0000FE, 0x7F0000FF,
// 0x7F0100FE and 0x7F0100FF.
const uint32_t* Draw_GetQuadColours(uint32_t rgb, float alpha) {
    if ((rgb & 0xFFFFFF) == 0xFFFFFF && alpha >= 1.0f) return g_DrawState.cornerIds ? kWhiteCorners : kWhite;
    float scaled = alpha * 255.0f;
    // A NaN fails the self-comparison and becomes 0. The range is limited before the cast because
    // converting an out-of-range float to an integer is undefined.
    int32_t a = !(scaled == scaled) ? 0 : scaled > 255.0f ? 255 : scaled < 0.0f ? 0 : int32_t(scaled);
    const uint32_t c = uint32_t(a) << 24 | (rgb & 0xFFFFFF);
    if (g_DrawState.cornerIds) {
        g_QuadColours[0] = c & 0xFFFEFFFEu;
        g_QuadColours[1] = (c & 0xFFFEFFFEu) | 1;
        g_QuadColours[2] = (c & 0xFFFEFFFEu) | 0x10000;
        g_QuadColours[3] = c | 0x10001;
    } else {
        for (uint32_t& q : g_QuadColours) q = c;
    }
    return g_QuadColours;
}

void Draw_SetCirclePrecision(int32_t n) {
    int32_t N = n < 4 ? 4 : n;
    // The upper limit of 64 keeps index N inside the 65-entry tables, and rounding down to a
    // multiple of 4 lets rounded rectangles split the circle into equal quarters: 30 becomes 28.
    N = N > 64 ? 64 : N - N % 4;
    g_DrawState.circlePrecision = N;
    const float pi = 3.1415927f;
    // Entry N repeats the angle of entry 0, so loops can read i + 1 or close an outline without
    // wrapping the index.
    for (int32_t i = 0; i <= N; ++i) {
        g_DrawState.cosine[i] = std::cos(2.0f * pi * float(i) / float(N));
        g_DrawState.sine[i] = std::sin(2.0f * pi * float(i) / float(N));
    }
}

// Any alpha byte already in the colour is discarded, and only the low 8 bits of the draw alpha
// survive the shift.
uint32_t Draw_WithAlpha(uint32_t colour) { return (colour & 0xFFFFFF) | g_DrawState.alpha << 24; }

void Draw_ResetColour() {
    // The alpha must be set first, because Draw_WithAlpha reads it on the next line.
    g_DrawState.alpha = 255;
    g_DrawState.colour = Draw_WithAlpha(g_GameOptions.drawColour);
}

void Draw_Line(float x1, float y1, float x2, float y2) {
    const float o = g_DrawState.primitiveOffset;
    VertexXYZC* v = AllocXYZC(PRIM_LINELIST, 2);
    if (!v) return;
    Put(v[0], x1 + o, y1 + o, g_DrawState.colour);
    Put(v[1], x2 + o, y2 + o, g_DrawState.colour);
}

// The corner colours are used as given, alpha included; the draw alpha is not applied here.
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline) {
    const float o = g_DrawState.primitiveOffset;
    const Point p[3] = {{x1 + o, y1 + o}, {x2 + o, y2 + o}, {x3 + o, y3 + o}};
    const uint32_t c[3] = {c1, c2, c3};
    if (outline) {
        VertexUVCXYZ* v = AllocUVC(PRIM_LINESTRIP, 4);
        if (!v) return;
        // The fourth vertex wraps to corner 0 and closes the strip.
        for (int i = 0; i < 4; ++i) Put(v[i], p[i % 3].x, p[i % 3].y, c[i % 3]);
    } else {
        VertexUVCXYZ* v = AllocUVC(PRIM_TRIANGLELIST, 3);
        if (!v) return;
        for (int i = 0; i < 3; ++i) Put(v[i], p[i].x, p[i].y, c[i]);
    }
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    const uint32_t c = g_DrawState.colour;
    Draw_TriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

// The corners are sorted first, so c1 to c4 belong to top left, top right, bottom right and bottom
// left whichever way round the caller gave the points.
void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                    bool outline) {
    const float o = g_DrawState.primitiveOffset;
    // Only the second point is offset, which widens the box instead of moving it. With x1 = 10, x2
    // = 20 and an offset of 1, the edges are 10 and 21, and the whole right edge is then nudged to
    // 21.01.
    x2 += o, y2 += o;
    float left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    float top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    if (IsWhole(right)) right += o * 0.01f;
    if (IsWhole(bottom)) bottom += o * 0.01f;
    const Point corner[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    const uint32_t c[4] = {c1, c2, c3, c4};
    if (outline) {
        VertexUVCXYZ* v = AllocUVC(PRIM_LINESTRIP, 5);
        if (!v) return;
        for (int i = 0; i < 5; ++i) Put(v[i], corner[i % 4].x, corner[i % 4].y, c[i % 4]);
        // Adds a point on each corner in that corner's own colour. The strip above is fully
        // written before this second request for room, so no vertex pointer is held across it.
        VertexUVCXYZ* p = AllocUVC(PRIM_POINTLIST, 4);
        if (!p) return;
        for (int i = 0; i < 4; ++i) Put(p[i], corner[i].x, corner[i].y, c[i]);
    } else {
        VertexUVCXYZ* v = AllocUVC(PRIM_TRIANGLELIST, 6);
        if (!v) return;
        // Two triangles sharing the diagonal from top left to bottom right.
        const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i) Put(v[i], corner[order[i]].x, corner[order[i]].y, c[order[i]]);
    }
}

// The offset moves both points, so the ellipse shifts without growing: a box from (0, 0) to (10,
// 20) with offset 1 gives centre (6, 11) and radii 5 and 10. The outline form ignores the centre
// colour.
void Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    const float o = g_DrawState.primitiveOffset;
    x1 += o, y1 += o, x2 += o, y2 += o;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    const int32_t N = g_DrawState.circlePrecision;
    auto point = [&](int32_t i) { return Point{cx + rx * g_DrawState.cosine[i], cy + ry * g_DrawState.sine[i]}; };
    if (outline) {
        VertexXYZC* v = AllocXYZC(PRIM_LINESTRIP, N + 1);
        if (!v) return;
        for (int32_t i = 0; i <= N; ++i) Put(v[i], point(i).x, point(i).y, edge);
    } else {
        // A fan written as a separate triangle per segment, each repeating the centre vertex so
        // that the colour can blend from centre to edge.
        VertexXYZC* v = AllocXYZC(PRIM_TRIANGLELIST, 3 * N);
        if (!v) return;
        for (int32_t i = 0; i < N; ++i) {
            Put(v[3 * i], cx, cy, centre);
            Put(v[3 * i + 1], point(i).x, point(i).y, edge);
            Put(v[3 * i + 2], point(i + 1).x, point(i + 1).y, edge);
        }
    }
}

// w and h are the full width and height of the corner ellipses, limited to the size of the box.
// The edge is built once as a closed list of points, then used as a line strip or as the rim of
// triangles around the centre.
void Draw_RoundRectCore(float x1, float y1, float x2, float y2, float w, float h, uint32_t centre, uint32_t edge,
                        bool outline) {
    const float o = g_DrawState.primitiveOffset;
    x1 += o, y1 += o, x2 += o, y2 += o;
    const float width = std::fabs(x2 - x1), height = std::fabs(y2 - y1);
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rw = w < width ? w : width, rh = h < height ? h : height;
    // Distance from the box centre to each corner ellipse's centre. For width 100 and w 20 this is
    // 40, and the arc radius of 10 reaches the box edge at 50.
    const float hx = width / 2 - rw / 2, hy = height / 2 - rh / 2;
    const int32_t N = g_DrawState.circlePrecision, q = N / 4;
    std::vector<Point> pts;
    // Four arcs of N / 4 + 1 points make N + 4, and the closing point makes N + 5.
    pts.reserve(size_t(N) + 5);
    auto add = [&](int32_t i, float sx, float sy) {
        pts.push_back({cx + sx * hx + rw / 2 * g_DrawState.cosine[i], cy + sy * hy + rh / 2 * g_DrawState.sine[i]});
    };
    // Each arc starts at the table index where the previous one ended, but around another corner's
    // centre. The jump between those two points forms the straight side.
    for (int32_t i = 0; i <= q; ++i) add(i, 1, 1);
    for (int32_t i = q; i <= N / 2; ++i) add(i, -1, 1);
    for (int32_t i = N / 2; i <= 3 * q; ++i) add(i, -1, -1);
    for (int32_t i = 3 * q; i <= N; ++i) add(i, 1, -1);
    // Returning to the first point adds the last straight side, the right one.
    pts.push_back(pts.front());
    if (outline) {
        VertexUVCXYZ* v = AllocUVC(PRIM_LINESTRIP, int32_t(pts.size()));
        if (!v) return;
        for (size_t i = 0; i < pts.size(); ++i) Put(v[i], pts[i].x, pts[i].y, edge);
    } else {
        const int32_t pairs = int32_t(pts.size()) - 1;
        VertexUVCXYZ* v = AllocUVC(PRIM_TRIANGLELIST, pairs * 3);
        if (!v) return;
        for (int32_t i = 0; i < pairs; ++i) {
            Put(v[3 * i], cx, cy, centre);
            Put(v[3 * i + 1], pts[i].x, pts[i].y, edge);
            Put(v[3 * i + 2], pts[i + 1].x, pts[i + 1].y, edge);
        }
    }
}

// Sorts the corners and nudges whole right and bottom edges before the core adds the offset to all
// sides. With offset 1, edges 10 and 20 end up as 11 and 21.01.
static void RoundRectBox(float x1, float y1, float x2, float y2, float w, float h, uint32_t centre, uint32_t edge,
                         bool outline) {
    const float o = g_DrawState.primitiveOffset;
    float right = x1 > x2 ? x1 : x2, bottom = y1 > y2 ? y1 : y2;
    if (IsWhole(right)) right += o * 0.01f;
    if (IsWhole(bottom)) bottom += o * 0.01f;
    Draw_RoundRectCore(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, right, bottom, w, h, centre, edge, outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float w, float h, bool outline) {
    RoundRectBox(x1, y1, x2, y2, w, h, g_DrawState.colour, g_DrawState.colour, outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float w, float h, uint32_t centre, uint32_t edge,
                          bool outline) {
    RoundRectBox(x1, y1, x2, y2, w, h, Draw_WithAlpha(centre), Draw_WithAlpha(edge), outline);
}

// Blends each of the three low bytes separately, with x as the weight of b. 0x0000FF and 0x00FF00
// at 0.5 give 127.5 per channel, rounded to 128, so 0x008080. The top byte of the result is 0, so
// the caller must supply the alpha.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float x) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
        long v = std::lround(ca * (1.0f - x) + cb * x);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= uint32_t(v) << shift;
    }
    return out;
}

void Draw_HealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder) {
    auto rect = [&](float l, float t, float r, float b, uint32_t c, bool outline) {
        const uint32_t cc = Draw_WithAlpha(c);
        Draw_Rectangle(l, t, r, b, cc, cc, cc, cc, outline);
    };
    if (showBack) {
        rect(x1, y1, x2, y2, back, false);
        if (showBorder) rect(x1, y1, x2, y2, 0, true);
    }
    amount = amount < 0 ? 0 : amount > 100 ? 100 : amount;
    // An empty bar stops here with at most its background drawn. A NaN amount passes through the
    // clamp unchanged and is also caught by this negated test.
    if (!(amount > 0)) return;
    // Both lengths are taken before the switch moves an edge. The direction picks the side that
    // stays fixed: right for 1, top for 2, bottom for 3, left otherwise. At 25 percent of a bar
    // from 0 to 200, direction 1 fills 150 to 200.
    const float t = amount / 100 * (x2 - x1), u = amount / 100 * (y2 - y1);
    switch (direction) {
        case 1: x1 = x2 - t; break;
        case 2: y2 = y1 + u; break;
        case 3: y1 = y2 - u; break;
        default: x2 = x1 + t; break;
    }
    // The colour runs in two halves that meet at midColour when the amount is 50; an amount of 75
    // lies halfway between midColour and maxColour.
    const uint32_t c = amount > 50 ? Colour_Lerp(midColour, maxColour, (amount - 50) / 50)
                                   : Colour_Lerp(minColour, midColour, amount / 50);
    rect(x1, y1, x2, y2, c, false);
    if (showBorder) rect(x1, y1, x2, y2, 0, true);
}

// Flag bits 1, 2 and 4 select colour, depth and stencil. The full-target path does not flush, so
// pending vertices must be flushed by the caller beforehand, as the two wrappers below do.
void Graphics_Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) {
    if (!g_GpuDevice || !g_GpuDevice->HasDevice() || flags == 0) return;
    int32_t tw = 0, th = 0;
    Graphics_CurrentTargetSize(&tw, &th);
    const int32_t* vp = g_View.deviceViewport;
    if (vp[0] == 0 && vp[1] == 0 && vp[2] == tw && vp[3] == th) {
        g_GpuDevice->Clear(colour, depth, stencil, flags);
        return;
    }
    // A viewport smaller than the target clears only its rectangle: draw a
    // quad over it with states that write exactly what the flags ask.
    Graphics_FlushBatch();
    // The derived matrices are saved along with the three replaced here, because they are
    // recomputed from them and must come back too.
    Matrix saved[5];
    for (int i = 0; i < 5; ++i) saved[i] = g_Matrices[i];
    const DeviceStateRecord record = g_DeviceState;
    // With identity matrices the vertex positions are already clip coordinates, so corners at -1
    // and 1 span exactly the viewport and the depth argument is used as z.
    for (int i = 0; i < 3; ++i) g_Matrices[i] = Matrix_Identity();
    Graphics_UpdateDerivedMatrices();
    DeviceStateRecord& r = g_DeviceState;
    r.cullMode = 0;
    r.alphaTestEnable = false;
    r.blendEnable = false;
    // The quad is drawn for any flags; a buffer that was not asked for is protected by masking or
    // disabling its write.
    r.colourWriteMask = (flags & 1) ? 15 : 0;
    r.depthEnable = (flags & 2) != 0;
    r.depthFunc = 8;
    r.depthWrite = (flags & 2) != 0;
    r.stencilEnable = (flags & 4) != 0;
    r.stencilFunc = 8;
    r.stencilReadMask = r.stencilWriteMask = 0xFF;
    r.stencilPass = 3;  // replace
    r.stencilRef = stencil;
    // Changing the record alone is not enough: the dirty bits mark these groups for sending to the
    // device. Samplers are left out because nothing here changes them.
    g_DeviceStateDirty |= DSG_ALL & ~uint32_t(DSG_SAMPLERS);
    VertexXYZC* v = static_cast<VertexXYZC*>(Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, nullptr,
                                                                           VERTEX_FORMAT_XYZC, 4));
    if (v) {
        const float pos[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (int i = 0; i < 4; ++i) v[i] = VertexXYZC{pos[i][0], pos[i][1], depth, colour};
    }
    // The quad must be drawn before the old matrices and states return, or it would be drawn with
    // those instead.
    Graphics_FlushBatch();
    for (int i = 0; i < 5; ++i) g_Matrices[i] = saved[i];
    g_DeviceState = record;
    g_DeviceStateDirty |= DSG_ALL & ~uint32_t(DSG_SAMPLERS);
}

void Graphics_ClearColour(uint32_t colour) {
    Graphics_FlushBatch();
    Graphics_Clear(colour, 1.0f, 0, 7);
}

void Graphics_ClearColourAlpha(uint32_t colour, float alpha) {
    Graphics_FlushBatch();
    const float a = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    Graphics_Clear((colour & 0xFFFFFF) | uint32_t(a * 255.0f) << 24, 1.0f, 0, 7);
}

// Flushes first so that shapes still waiting in the batch count in the result. A return of 0 can
// mean a failed read or a pixel that really is 0.
uint32_t Graphics_ReadPixel(int32_t x, int32_t y) {
    Graphics_FlushBatch();
    CTexture* screen = g_Device.screenTexture;
    if (!screen || !g_GpuDevice || !g_GpuDevice->HasDevice()) return 0;
    if (x < 0 || y < 0 || x >= screen->width || y >= screen->height) return 0;
    uint32_t pixel = 0;
    return g_GpuDevice->ReadPixels(screen, x, y, 1, 1, &pixel) ? pixel : 0;
}

// ---- user primitives ---------------------------------------------------------------------

PrimitiveBuilder g_PrimitiveBuilder;

// Old vertices stay in the array; resetting the count is what discards them.
void Draw_PrimitiveBegin(int32_t type) {
    PrimitiveBuilder& b = g_PrimitiveBuilder;
    b.type = type;
    b.count = 0;
    b.entry = nullptr;
    b.textureId = -1;
    b.pageWidth = b.pageHeight = 0;
    b.unknownTexture = false;
}

bool Draw_PrimitiveBeginTexture(int32_t type, int64_t texture) {
    // The reset comes before the checks, so even a rejected texture leaves an empty, untextured
    // primitive behind.
    Draw_PrimitiveBegin(type);
    PrimitiveBuilder& b = g_PrimitiveBuilder;
    if (texture == -1) return true;
    if (texture >= 0 && texture < TexturePage_SlotCount() && TexturePage_EnsureLoaded(int32_t(texture), false, false, false, true)) {
        b.textureId = int32_t(texture);
        return true;
    }
    if (texture >= -1 && texture <= TEXTURE_MAX_DIMENSION) {
        Error_Raise("Illegal texture supplied.");
        return false;
    }
    const TexturePageEntry* entry = nullptr;
    const int32_t id = TextureValue_Resolve(texture, &entry);
    const CTexturePage* page = entry ? TexturePage_Get(id) : nullptr;
    if (!entry || !page) {
        // Reports success so that the caller can go on adding vertices, while Draw_PrimitiveEnd
        // drops them all.
        b.unknownTexture = true;
        return true;
    }
    b.textureId = id;
    b.entry = entry;
    b.pageWidth = page->width;
    b.pageHeight = page->height;
    return true;
}

// For an entry at x 64 with width 32 on a page 256 wide, u = 0.5 becomes (16 + 64) / 256 = 0.3125.
// The size test also prevents a division by zero.
void Draw_SetVertexTexCoord(float u, float v, float* outU, float* outV) {
    const PrimitiveBuilder& b = g_PrimitiveBuilder;
    if (!b.entry || b.pageWidth <= 0 || b.pageHeight <= 0) {
        *outU = u, *outV = v;
        return;
    }
    *outU = (float(b.entry->w) * u + float(b.entry->x)) / float(b.pageWidth);
    *outV = (float(b.entry->h) * v + float(b.entry->y)) / float(b.pageHeight);
}

// Texture coordinates are mapped as each vertex is added, so the texture has to be chosen before
// the first vertex.
void Draw_PrimitiveVertex(float x, float y, uint32_t colour, float u, float v) {
    PrimitiveBuilder& b = g_PrimitiveBuilder;
    if (b.count >= PRIMITIVE_MAX_VERTICES) return;
    VertexUVCXYZ& out = b.vertices[b.count++];
    Draw_SetVertexTexCoord(u, v, &out.u, &out.v);
    out.colour = colour;
    out.x = x, out.y = y, out.z = g_DrawState.depth;
}

void Draw_PrimitiveEnd() {
    const PrimitiveBuilder& b = g_PrimitiveBuilder;
    const int32_t n = b.count;
    // This count only decides whether there is anything to draw. It can go negative, as with an
    // empty strip, so the test below covers values under 0 too.
    int32_t prims = 0;
    switch (b.type) {
        case PRIM_POINTLIST: prims = n; break;
        case PRIM_LINELIST: prims = n / 2; break;
        case PRIM_LINESTRIP: prims = n - 1; break;
        case PRIM_TRIANGLELIST: prims = n / 3; break;
        case PRIM_TRIANGLESTRIP: case PRIM_TRIANGLEFAN: prims = n - 2; break;
        default: return;
    }
    if (prims <= 0 || b.unknownTexture) return;
    const CTexturePage* page = b.textureId >= 0 ? TexturePage_Get(b.textureId) : nullptr;
    CTexture* texture = page ? static_cast<CTexture*>(page->texture) : nullptr;
    // An untextured primitive passes a null texture here, not the white one. The builder is not
    // emptied, so another end call without a new begin submits the same vertices again.
    void* room = Graphics_AllocBatchVertices(b.type, texture, VERTEX_FORMAT_UVCXYZ, n);
    if (room) std::memcpy(room, b.vertices, sizeof(VertexUVCXYZ) * size_t(n));
}
