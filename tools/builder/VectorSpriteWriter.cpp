/*
 * Serialises a vector sprite description into one of two binary layouts, and builds the triangles
 * and mask codes those layouts carry. WriteSwf and WriteSvg share the Shape, Fill, Subshape and
 * Masks routines; the sprite version is turned into flags at the top and passed down, so the
 * nested routines never look at it. Counts go out ahead of the arrays they describe. The
 * tessellation helpers run earlier: a polygon creates a subshape, strokes are appended to it, and
 * the caller places it in a group for writing.
 */
#include "VectorSpriteWriter.h"

#include <cmath>

#include "BuildError.h"
#include "ByteWriter.h"

namespace vorrel::builder {

namespace {

void Matrix(ByteWriter& w, const float m[6]) {
    for (int i = 0; i < 6; ++i) w.f32(m[i]);
    for (int i = 0; i < 3; ++i) w.f32(0.0f);  // three words the runtime skips
}

// The type word goes out for every fill, and a type outside 1 to 3 ends there. The page index adds
// a word to gradients only; bitmap fills have the same layout with or without it.
void Fill(ByteWriter& w, const VectorFillDesc& f, bool pageIndex) {
    w.i32(f.type);
    if (f.type == 1) {
        w.u32(f.colour);
    } else if (f.type == 2) {
        w.i32(f.gradientKind);
        if (pageIndex) w.i32(f.tpeIndex);
        Matrix(w, f.matrix);
        w.u32(static_cast<uint32_t>(f.stops.size()));
        for (const auto& [ratio, colour] : f.stops) {
            w.i32(ratio);
            w.u32(colour);
        }
    } else if (f.type == 3) {
        w.i32(f.bitmapKind);
        w.i32(f.characterId);
        Matrix(w, f.matrix);
    }
}

// 16-bit indices are widened to 32-bit words here, so index, colour and float arrays all go out in
// elements of one size and need no padding between them.
template <typename T>
void Words(ByteWriter& w, const std::vector<T>& v) {
    for (T x : v) {
        if constexpr (std::is_same_v<T, float>) w.f32(x);
        else w.u32(static_cast<uint32_t>(x));
    }
}

// All counts come first, then the arrays in the same order. Each flag guards both its counts and
// its arrays, so the two tests must stay in step or everything after them shifts.
void Subshape(ByteWriter& w, const VectorSubshapeDesc& s, bool fillAA, bool lineAA) {
    w.i32(s.reserved);
    w.i32(s.fill);
    w.i32(s.line);
    // Counts are in whole items, not elements: two floats per vertex or normal, two indices per
    // edge, three per triangle. Eight floats count as 4 vertices. Words writes every element
    // regardless, so the lengths must be exact multiples.
    w.u32(static_cast<uint32_t>(s.fillVertices.size() / 2));
    w.u32(static_cast<uint32_t>(s.vertexColours.size()));
    w.u32(static_cast<uint32_t>(s.edges.size() / 2));
    w.u32(static_cast<uint32_t>(s.fillTriangles.size() / 3));
    w.u32(static_cast<uint32_t>(s.lineVertices.size() / 2));
    w.u32(static_cast<uint32_t>(s.lineTriangles.size() / 3));
    if (fillAA) {
        w.u32(static_cast<uint32_t>(s.fillAAEdges.size() / 2));
        w.u32(static_cast<uint32_t>(s.fillAANormals.size() / 2));
    }
    if (lineAA) {
        w.u32(static_cast<uint32_t>(s.lineAAEdges.size() / 2));
        w.u32(static_cast<uint32_t>(s.lineAANormals.size() / 2));
    }
    Words(w, s.fillVertices);
    Words(w, s.vertexColours);
    Words(w, s.edges);
    Words(w, s.fillTriangles);
    Words(w, s.lineVertices);
    Words(w, s.lineTriangles);
    if (fillAA) {
        Words(w, s.fillAAEdges);
        Words(w, s.fillAANormals);
    }
    if (lineAA) {
        Words(w, s.lineAAEdges);
        Words(w, s.lineAANormals);
    }
}

void Shape(ByteWriter& w, const VectorShapeDesc& s, bool pageIndex, bool fillAA, bool lineAA) {
    for (float b : s.bounds) w.f32(b);
    w.u32(static_cast<uint32_t>(s.groups.size()));
    for (const VectorGroupDesc& g : s.groups) {
        w.u32(static_cast<uint32_t>(g.fills.size()));
        w.u32(static_cast<uint32_t>(g.lineColours.size()));
        w.u32(static_cast<uint32_t>(g.subshapes.size()));
        for (const VectorFillDesc& f : g.fills) Fill(w, f, pageIndex);
        for (uint32_t c : g.lineColours) w.u32(c);
        for (const VectorSubshapeDesc& sub : g.subshapes) Subshape(w, sub, fillAA, lineAA);
    }
}

// WriteSwf writes the count and dimensions itself, ahead of its frames, and passes false; WriteSvg
// has them written here, directly before the mask bytes.
void Masks(ByteWriter& w, const VectorSpriteDesc& s, bool counts) {
    if (counts) {
        w.u32(static_cast<uint32_t>(s.masks.size()));
        w.i32(s.maskWidth);
        w.i32(s.maskHeight);
    }
    for (const std::vector<uint8_t>& m : s.masks) {
        // The size excludes the padding that follows, so a reader has to round up to reach the
        // next mask.
        w.u32(static_cast<uint32_t>(m.size()));
        w.bytes(m);
        w.align(4);
    }
}

}  // namespace

std::vector<uint8_t> VectorSprite_WriteSwf(const VectorSpriteDesc& s) {
    if (s.version < 4) throw BuildError("kind-1 vector data starts at version 4");
    ByteWriter w;
    // The top bit is kept clear of the length because it marks that a version word follows. With
    // 10 bytes of tables, version 8 writes 0x8000000A and then 8, while version 4 writes just
    // 0x0000000A.
    const uint32_t tables = static_cast<uint32_t>(s.jpegTables.size()) & 0x7FFFFFFFu;
    if (s.version == 4) {
        w.u32(tables);
    } else {
        w.u32(tables | 0x80000000u);
        w.i32(s.version);
    }
    w.bytes(s.jpegTables);
    w.align(4);
    // Layout changes by version: 5 adds fill anti-aliasing, 6 line anti-aliasing, 8 page indices.
    // Version 7 therefore has both edge sets but still embeds its bitmap bytes.
    const bool pageIndex = s.version >= 8, fillAA = s.version >= 5, lineAA = s.version >= 6;
    w.u32(static_cast<uint32_t>(s.characters.size()));
    for (const VectorCharacterDesc& c : s.characters) {
        w.i32(c.type);
        w.i32(c.id);
        if (c.type == 1) {
            Shape(w, c.shape, pageIndex, fillAA, lineAA);
        } else if (c.type == 2) {
            w.i32(c.format);
            w.i32(c.width);
            w.i32(c.height);
            if (pageIndex) {
                w.i32(c.tpeIndex);
            } else {
                // The three sizes stand together and the blobs follow back to back; only the end
                // of the last one is padded.
                w.u32(static_cast<uint32_t>(c.blobA.size()));
                w.u32(static_cast<uint32_t>(c.blobB.size()));
                w.u32(static_cast<uint32_t>(c.blobC.size()));
                w.bytes(c.blobA);
                w.bytes(c.blobB);
                w.bytes(c.blobC);
                w.align(4);
            }
        }
    }
    w.i32(0);  // reserved
    w.u32(static_cast<uint32_t>(s.frames.size()));
    for (float b : s.bounds) w.f32(b);
    w.u32(static_cast<uint32_t>(s.masks.size()));
    w.i32(s.maskWidth);
    w.i32(s.maskHeight);
    for (const VectorFrameDesc& f : s.frames) {
        w.u32(static_cast<uint32_t>(f.objects.size()));
        for (float b : f.bounds) w.f32(b);
        for (const VectorObjectDesc& o : f.objects) {
            w.i32(o.drawn);
            w.i32(o.character);
            w.i32(o.depth);
            w.i32(o.clipDepth);
            // Colours are held as red, green, blue, alpha but written as blue, green, red, alpha.
            for (int k : {2, 1, 0, 3}) w.i32(o.mul[k]);
            for (int k : {2, 1, 0, 3}) w.i32(o.add[k]);
            for (float b : o.bounds) w.f32(b);
            Matrix(w, o.matrix);
        }
    }
    Masks(w, s, false);
    return w.take();
}

std::vector<uint8_t> VectorSprite_WriteSvg(const VectorSpriteDesc& s) {
    ByteWriter w;
    // Holds at most the first shape. The offset of 0 for an empty list keeps the iterator in
    // range, so the emptiness test below can throw instead.
    const std::vector<VectorShapeDesc> one(s.shapes.begin(), s.shapes.begin() + (s.shapes.empty() ? 0 : 1));
    // Both choices are const vectors, so the reference binds without a copy; the single-shape
    // vector has to outlive the loop below.
    const std::vector<VectorShapeDesc>& shapes = s.version >= 4 ? s.shapes : one;
    // Below version 4 no shape count is written, so exactly one shape must follow; further shapes
    // are left out.
    if (s.version < 4 && shapes.empty()) throw BuildError("kind-3 vector data below version 4 needs one shape");
    if (s.version >= 4) {
        w.u32(static_cast<uint32_t>(s.frameShapes.size()));
        for (int32_t f : s.frameShapes) w.i32(f);
        w.u32(static_cast<uint32_t>(shapes.size()));
    }
    for (const VectorShapeDesc& shape : shapes) {
        w.u32(0);  // a word the runtime skips
        Shape(w, shape, true, true, true);
    }
    Masks(w, s, true);
    return w.take();
}

// Each byte holds the bit value in its top bit and the run length minus one in the other seven, so
// a run is cut at 128. 130 set bits and then 3 clear ones give 0xFF, 0x81, 0x02. Empty input gives
// empty output.
std::vector<uint8_t> VectorMask_Encode(const std::vector<bool>& bits) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits.size();) {
        const bool v = bits[i];
        size_t run = 1;
        while (run < 128 && i + run < bits.size() && bits[i + run] == v) ++run;
        out.push_back(static_cast<uint8_t>((v ? 0x80 : 0) | (run - 1)));
        i += run;
    }
    return out;
}

VectorSubshapeDesc VectorTess_Polygon(const std::vector<float>& points, int32_t fill) {
    VectorSubshapeDesc s;
    s.fill = fill;
    s.fillVertices = points;
    const size_t n = points.size() / 2;
    // Four points give the triangles 0,1,2 and 0,2,3. Testing i + 1 < n rather than i < n - 1
    // avoids unsigned wrap-around when there are no points.
    for (size_t i = 1; i + 1 < n; ++i)
        for (size_t v : {size_t(0), i, i + 1}) s.fillTriangles.push_back(static_cast<uint16_t>(v));
    // Outward normals: the bisector of the two edges' normals at each corner
    // (the polygon is counter-clockwise in a y-down frame when its signed
    // area is negative; either way the normals point away from the centre).
    float cx = 0, cy = 0;
    // The centre is the mean of the corners, and each normal is the unit vector from it to the
    // corner. For a square from (0,0) to (10,10) the centre is (5,5) and the first normal about
    // (-0.71, -0.71).
    for (size_t i = 0; i < n; ++i) cx += points[2 * i], cy += points[2 * i + 1];
    if (n) cx /= float(n), cy /= float(n);
    for (size_t i = 0; i < n; ++i) {
        float nx = points[2 * i] - cx, ny = points[2 * i + 1] - cy;
        const float len = std::sqrt(nx * nx + ny * ny);
        // A corner lying on the centre has no direction and keeps a zero normal instead of
        // dividing by zero.
        if (len > 0) nx /= len, ny /= len;
        s.fillAANormals.push_back(nx);
        s.fillAANormals.push_back(ny);
        s.fillAAEdges.push_back(static_cast<uint16_t>(i));
        s.fillAAEdges.push_back(static_cast<uint16_t>((i + 1) % n));
        s.edges.push_back(static_cast<uint16_t>(i));
        s.edges.push_back(static_cast<uint16_t>((i + 1) % n));
    }
    return s;
}

// Appends to the line arrays, so several strokes can share a subshape, but the line index is
// overwritten and the last call decides it for all of them.
void VectorTess_Stroke(VectorSubshapeDesc& s, const std::vector<float>& points, float width, bool closed,
                       int32_t line) {
    s.line = line;
    const size_t n = points.size() / 2;
    // Four points make 3 segments when open and 4 when closed; the inner test keeps n - 1 from
    // wrapping at zero.
    const size_t segments = closed ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < segments; ++i) {
        const float x0 = points[2 * i], y0 = points[2 * i + 1];
        const float x1 = points[2 * ((i + 1) % n)], y1 = points[2 * ((i + 1) % n) + 1];
        float dx = x1 - x0, dy = y1 - y0;
        const float len = std::sqrt(dx * dx + dy * dy);
        // Repeated points have no direction, and dividing by their zero length would put NaN into
        // the vertices.
        if (len <= 0) continue;
        // From (0,0) to (10,0) with width 2 the normal is (0,1) and h is 1, giving the corners
        // (0,1), (10,1), (10,-1), (0,-1).
        const float nx = -dy / len, ny = dx / len, h = width / 2;
        // Must be read before the corners are pushed. A second quad starts at 4 and gets the
        // triangles 4,5,6 and 4,6,7.
        const uint16_t base = static_cast<uint16_t>(s.lineVertices.size() / 2);
        const float quad[8] = {x0 + nx * h, y0 + ny * h, x1 + nx * h, y1 + ny * h,
                               x1 - nx * h, y1 - ny * h, x0 - nx * h, y0 - ny * h};
        for (float q : quad) s.lineVertices.push_back(q);
        for (int k : {0, 1, 2, 0, 2, 3}) s.lineTriangles.push_back(static_cast<uint16_t>(base + k));
        for (int k : {0, 1, 2, 3}) {
            const float sign = k < 2 ? 1.0f : -1.0f;
            s.lineAANormals.push_back(nx * sign);
            s.lineAANormals.push_back(ny * sign);
        }
        // Read as pairs, these are corners 0-1 and 2-3, the long sides; the short ends get no
        // edge.
        for (int k : {0, 1, 2, 3}) s.lineAAEdges.push_back(static_cast<uint16_t>(base + k));
    }
}

// Starts at (x + radius, y) and does not repeat that point at the end. The polygon helper joins
// last to first by itself; a stroke needs closed set to true.
std::vector<float> VectorTess_Circle(float x, float y, float radius, int32_t segments) {
    std::vector<float> p;
    for (int32_t i = 0; i < segments; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / segments;
        p.push_back(x + radius * float(std::cos(a)));
        p.push_back(y + radius * float(std::sin(a)));
    }
    return p;
}

}  // namespace vorrel::builder
