/*
 * Draws recorded primitives in software to give tests an image to hold GPU output against.
 * RefRaster_Draw fixes the clip rectangle in g_clip, transforms the vertices to window pixels and
 * hands them on by primitive type; colour is written only by Plot, which clips, alpha tests and
 * blends. Alongside the colours, MarkEdge and the texture probes in Triangle build up a mask of
 * doubtful pixels, which RefRaster_Compare skips. Pixels and mask both accumulate over successive
 * draws into one image. Because g_clip is shared by the whole file, draws must not run at the same
 * time.
 */
#include "support/RefRaster.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct Vtx {
    float x, y;  // window pixels
    float c[4];  // r, g, b, a in 0..1
    float u = 0, v = 0;
};

// The viewport of a draw on the image.
void Viewport(const RefDraw& d, const RefImage& img, int32_t out[4]) {
    // A width or a height that isn't positive selects the whole image, and the given x and y are
    // then ignored too.
    if (d.viewport[2] > 0 && d.viewport[3] > 0) {
        std::memcpy(out, d.viewport, sizeof d.viewport);
    } else {
        out[0] = out[1] = 0;
        out[2] = img.width, out[3] = img.height;
    }
}

Vtx Transform(const RefDraw& d, uint32_t i, const int32_t vp[4]) {
    float px, py, pz;
    uint32_t colour;
    // The format number doubles as the vertex stride in bytes: vertex 3 of format 24 starts at
    // byte 72. The buffer must hold `count` whole vertices, as nothing here checks it.
    const uint8_t* v = d.vertices.data() + size_t(i) * uint32_t(d.format);
    Vtx r;
    if (d.format == 24) {
        std::memcpy(&r.u, v, 4), std::memcpy(&r.v, v + 4, 4);
        std::memcpy(&colour, v + 8, 4);
        std::memcpy(&px, v + 12, 4), std::memcpy(&py, v + 16, 4), std::memcpy(&pz, v + 20, 4);
    } else {
        std::memcpy(&px, v, 4), std::memcpy(&py, v + 4, 4), std::memcpy(&pz, v + 8, 4);
        std::memcpy(&colour, v + 12, 4);
    }
    const float in[4] = {px, py, pz, 1};
    float out[4] = {0, 0, 0, 0};
    // The position is a row vector multiplied from the left, so the summed index `k` is the first
    // argument of `at`.
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) out[j] += in[k] * d.wvp.at(k, j);
    // After the divide by w, -1..1 spans the viewport, and y is flipped because window rows grow
    // downwards. With a viewport at x 10 and width 200, a centre value of 0 lands on 110.
    r.x = float(vp[0]) + (out[0] / out[3] + 1) * 0.5f * float(vp[2]);
    r.y = float(vp[1]) + (1 - out[1] / out[3]) * 0.5f * float(vp[3]);
    for (int k = 0; k < 4; ++k) r.c[k] = float((colour >> (8 * k)) & 0xFF) / 255.0f;
    return r;
}

// The texel of the texture nearest (u, v), clamped to its edges, as 0..1 channels.
void Sample(const RefImage& t, float u, float v, float out[4]) {
    // A coordinate of exactly 1 needs the clamp: on a texture 4 wide, u = 0.5 picks texel 2, but u
    // = 1 gives 4 and is brought back to 3.
    int32_t x = int32_t(std::floor(u * float(t.width))), y = int32_t(std::floor(v * float(t.height)));
    x = x < 0 ? 0 : x >= t.width ? t.width - 1 : x;
    y = y < 0 ? 0 : y >= t.height ? t.height - 1 : y;
    const uint32_t p = t.at(x, y);
    for (int k = 0; k < 4; ++k) out[k] = float((p >> (8 * k)) & 0xFF) / 255.0f;
}

int32_t g_clip[4] = {0, 0, 0, 0};  // the viewport of the draw being made

void Plot(RefImage& img, const RefDraw& d, int32_t x, int32_t y, const float c[4]) {
    // Tested apart from the viewport, since a viewport may reach beyond the image and the index
    // below would then leave the pixel array.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    if (x < g_clip[0] || y < g_clip[1] || x >= g_clip[0] + g_clip[2] || y >= g_clip[1] + g_clip[3]) return;
    // Only alpha strictly above the reference passes: with a reference of 128, alpha 128 is
    // dropped and 129 is kept.
    if (d.alphaTest && std::lround(c[3] * 255) <= long(d.alphaRef)) return;
    uint32_t& dst = img.pixels[size_t(y) * img.width + x];
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const float s = c[k];
        const float t = float((dst >> (8 * k)) & 0xFF) / 255.0f;
        float v = s;
        // Alpha is blended with the same factors as colour, so a source alpha of 128 over a zero
        // pixel stores 64, not 128.
        if (d.blend) v = k < 3 ? s * c[3] + t * (1 - c[3]) : s * c[3] + t * (1 - c[3]);
        long b = std::lround(v * 255.0f);
        // Clamped before packing, so that a value rounded outside 0..255 can't spill into the
        // neighbouring channel's bits.
        b = b < 0 ? 0 : b > 255 ? 255 : b;
        out |= uint32_t(b) << (8 * k);
    }
    dst = out;
}

// Marks ignore the viewport and stop only at the image bounds. Equal end points are allowed and
// mark around a single point: one at (5.5, 5.5) marks its own pixel and the four direct
// neighbours, whose centres are exactly 1 away, but not the diagonals.
void MarkEdge(RefImage& img, float x0, float y0, float x1, float y1) {
    // Every pixel whose centre lies within 1 pixel of the segment.
    const int32_t minX = int32_t(std::floor(std::fmin(x0, x1) - 2)), maxX = int32_t(std::ceil(std::fmax(x0, x1) + 2));
    const int32_t minY = int32_t(std::floor(std::fmin(y0, y1) - 2)), maxY = int32_t(std::ceil(std::fmax(y0, y1) + 2));
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int32_t y = minY; y <= maxY; ++y)
        for (int32_t x = minX; x <= maxX; ++x) {
            if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            // The pixel centre is projected onto the segment and held between its ends; a zero
            // length would divide by zero, so it takes the start point.
            float t = len2 > 0 ? ((cx - x0) * dx + (cy - y0) * dy) / len2 : 0;
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            const float ex = x0 + t * dx - cx, ey = y0 + t * dy - cy;
            if (ex * ex + ey * ey <= 1.0f) img.edge[size_t(y) * img.width + x] = 1;
        }
}

// Twice the signed area of the triangle a, b, (x, y), with the sign telling the side of the edge.
// For a = (0, 0), b = (4, 0) and the point (0, 3) it is 12.
float EdgeFn(const Vtx& a, const Vtx& b, float x, float y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

void Triangle(RefImage& img, const RefDraw& d, Vtx a, Vtx b, Vtx c) {
    float area = EdgeFn(a, b, c.x, c.y);
    if (area == 0) return;
    // Either winding is drawn, with no culling. Swapping two corners makes the area positive, so
    // one sign test serves for the inside; the vertices are passed by value, which keeps the swap
    // from the caller.
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    const int32_t minX = int32_t(std::floor(std::fmin(a.x, std::fmin(b.x, c.x))));
    const int32_t maxX = int32_t(std::ceil(std::fmax(a.x, std::fmax(b.x, c.x))));
    const int32_t minY = int32_t(std::floor(std::fmin(a.y, std::fmin(b.y, c.y))));
    const int32_t maxY = int32_t(std::ceil(std::fmax(a.y, std::fmax(b.y, c.y))));
    for (int32_t y = minY; y <= maxY; ++y)
        for (int32_t x = minX; x <= maxX; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float w0 = EdgeFn(b, c, px, py), w1 = EdgeFn(c, a, px, py), w2 = EdgeFn(a, b, px, py);
            // Centres exactly on an edge count as inside, so two triangles sharing that edge both
            // draw them. The edge marks below keep such pixels out of the comparison.
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            float col[4];
            // Each weight comes from the edge opposite its corner, and the three add up to `area`.
            // The interpolation is linear in window space, without perspective correction.
            for (int k = 0; k < 4; ++k) col[k] = (w0 * a.c[k] + w1 * b.c[k] + w2 * c.c[k]) / area;
            if (d.texture) {
                auto uvAt = [&](float sx, float sy, float* u, float* v) {
                    const float e0 = EdgeFn(b, c, sx, sy), e1 = EdgeFn(c, a, sx, sy), e2 = EdgeFn(a, b, sx, sy);
                    *u = (e0 * a.u + e1 * b.u + e2 * c.u) / area;
                    *v = (e0 * a.v + e1 * b.v + e2 * c.v) / area;
                };
                float u, v, texel[4];
                uvAt(px, py, &u, &v);
                Sample(*d.texture, u, v, texel);
                for (int k = 0; k < 4; ++k) col[k] *= texel[k];
                // A texel boundary within a quarter pixel: either texel may be taken.
                const float offsets[4][2] = {{-0.25f, 0}, {0.25f, 0}, {0, -0.25f}, {0, 0.25f}};
                // The probes compare texel colours, not positions, so a boundary between two
                // equally coloured texels leaves the pixel unmarked.
                for (const auto& o : offsets) {
                    float ou, ov, other[4];
                    uvAt(px + o[0], py + o[1], &ou, &ov);
                    Sample(*d.texture, ou, ov, other);
                    if (std::memcmp(other, texel, sizeof texel) != 0 && x >= 0 && y >= 0 && x < img.width &&
                        y < img.height)
                        img.edge[size_t(y) * img.width + x] = 1;
                }
            }
            Plot(img, d, x, y, col);
        }
    MarkEdge(img, a.x, a.y, b.x, b.y);
    MarkEdge(img, b.x, b.y, c.x, c.y);
    MarkEdge(img, c.x, c.y, a.x, a.y);
}

void Line(RefImage& img, const RefDraw& d, const Vtx& a, const Vtx& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    // One sample for each pixel along the longer axis, taken mid-step: a line of dx 4 and dy 2
    // gets 4 samples, the first at t = 0.125. A zero-length line plots nothing but still marks its
    // edge.
    const int32_t steps = int32_t(std::ceil(std::fmax(std::fabs(dx), std::fabs(dy))));
    for (int32_t i = 0; i < steps; ++i) {
        const float t = (float(i) + 0.5f) / float(steps);
        const float x = a.x + dx * t, y = a.y + dy * t;
        float col[4];
        for (int k = 0; k < 4; ++k) col[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
        Plot(img, d, int32_t(std::floor(x)), int32_t(std::floor(y)), col);
    }
    MarkEdge(img, a.x, a.y, b.x, b.y);
}

}  // namespace

void RefRaster_Draw(RefImage& img, const RefDraw& d) {
    // Has to come first, as both the transform and Plot depend on this rectangle.
    Viewport(d, img, g_clip);
    std::vector<Vtx> v;
    for (uint32_t i = 0; i < d.count; ++i) v.push_back(Transform(d, i, g_clip));
    switch (d.type) {
        case 1:
            for (const Vtx& p : v) {
                Plot(img, d, int32_t(std::floor(p.x)), int32_t(std::floor(p.y)), p.c);
                MarkEdge(img, p.x, p.y, p.x, p.y);
            }
            break;
        case 2:
            // Written as `i + 1 < size` because `size - 1` would wrap round on an empty list. An
            // odd vertex left over is ignored.
            for (size_t i = 0; i + 1 < v.size(); i += 2) Line(img, d, v[i], v[i + 1]);
            break;
        case 3:
            for (size_t i = 0; i + 1 < v.size(); ++i) Line(img, d, v[i], v[i + 1]);
            break;
        case 4:
            for (size_t i = 0; i + 2 < v.size(); i += 3) Triangle(img, d, v[i], v[i + 1], v[i + 2]);
            break;
        case 5:
            // Winding alternates along a strip, which needs no handling here because Triangle
            // accepts both.
            for (size_t i = 0; i + 2 < v.size(); ++i) Triangle(img, d, v[i], v[i + 1], v[i + 2]);
            break;
        default:
            break;
    }
}

// `gpu` must hold width times height pixels with the reference's row order and channel packing. A
// difference equal to the tolerance still passes. Every mismatch is counted, but only the first
// five are described.
std::string RefRaster_Compare(const RefImage& reference, const uint32_t* gpu, int32_t tolerance, int32_t* mismatches) {
    std::string text;
    int32_t count = 0;
    for (int32_t y = 0; y < reference.height; ++y)
        for (int32_t x = 0; x < reference.width; ++x) {
            const size_t i = size_t(y) * reference.width + x;
            if (reference.edge[i]) continue;
            const uint32_t a = reference.pixels[i], b = gpu[i];
            bool same = true;
            for (int k = 0; k < 4; ++k)
                if (std::abs(int32_t((a >> (8 * k)) & 0xFF) - int32_t((b >> (8 * k)) & 0xFF)) > tolerance) same = false;
            if (same) continue;
            if (++count <= 5) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d,%d) want %08x got %08x; ", int(x), int(y), unsigned(a), unsigned(b));
                text += line;
            }
        }
    if (mismatches) *mismatches = count;
    return text;
}
