// Clipping of drawn triangles by a clipping attachment: the clipping
// polygon is cut into triangles (ear clipping), and every drawn triangle is
// clipped against each of them (each is convex), its texture coordinates
// carried over by barycentric weights.
#include <cmath>

#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {

// Twice the signed area of triangle a, b, c: positive when c lies left of the direction from a to
// b with y pointing up. For (0,0), (1,0), (0,1) it is 1.
double Cross(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Expects the corners counter-clockwise. A point on an edge counts as inside, so an ear that
// touches another vertex is not cut.
bool InTriangle(double px, double py, const float* t) {
    double d1 = Cross(t[0], t[1], t[2], t[3], px, py), d2 = Cross(t[2], t[3], t[4], t[5], px, py),
           d3 = Cross(t[4], t[5], t[0], t[1], px, py);
    return d1 >= 0 && d2 >= 0 && d3 >= 0;
}

// Ear clipping of a simple polygon given counter-clockwise.
void Triangulate(const Vec<float>& polygon, Vec<Vec<float>>& out) {
    // Holds the vertices not yet cut off, in polygon order. Each ear removes its middle vertex, so
    // a simple polygon of n vertices ends as n - 2 triangles at most.
    Vec<int> index;
    int n = static_cast<int>(polygon.size() / 2);
    for (int i = 0; i < n; ++i) index.push_back(i);
    auto X = [&](int i) { return static_cast<double>(polygon[static_cast<std::size_t>(i) * 2]); };
    auto Y = [&](int i) { return static_cast<double>(polygon[static_cast<std::size_t>(i) * 2 + 1]); };
    // Each pass removes a vertex or leaves the loop, so this is just an upper bound on the passes.
    int guard = n * n + 8;
    while (index.size() > 3 && guard-- > 0) {
        bool cut = false;
        int m = static_cast<int>(index.size());
        for (int k = 0; k < m; ++k) {
            // Neighbours wrap around the ends of the list: with four vertices left, k = 0 takes
            // index 3 as its predecessor.
            int a = index[static_cast<std::size_t>((k + m - 1) % m)], b = index[static_cast<std::size_t>(k)],
                c = index[static_cast<std::size_t>((k + 1) % m)];
            if (Cross(X(a), Y(a), X(b), Y(b), X(c), Y(c)) <= 0) continue;  // reflex or flat
            float tri[6] = {polygon[a * 2],     polygon[a * 2 + 1], polygon[b * 2],
                            polygon[b * 2 + 1], polygon[c * 2],     polygon[c * 2 + 1]};
            bool empty = true;
            // The triangle is an ear only if no other remaining vertex lies in it; otherwise
            // cutting it could cover area outside the polygon.
            for (int j : index)
                if (j != a && j != b && j != c && InTriangle(X(j), Y(j), tri)) {
                    empty = false;
                    break;
                }
            if (!empty) continue;
            out.push_back(Vec<float>(tri, tri + 6));
            index.erase(index.begin() + k);
            cut = true;
            break;
        }
        if (!cut) break;  // not a simple polygon: keep what was cut
    }
    if (index.size() == 3) {
        int a = index[0], b = index[1], c = index[2];
        // A flat or clockwise remainder is dropped, since Clip relies on counter-clockwise
        // triangles.
        if (Cross(X(a), Y(a), X(b), Y(b), X(c), Y(c)) > 0)
            out.push_back(Vec<float>{polygon[a * 2], polygon[a * 2 + 1], polygon[b * 2], polygon[b * 2 + 1],
                                     polygon[c * 2], polygon[c * 2 + 1]});
    }
}

}  // namespace

// Starts clipping and returns the number of triangles cut. While one clip is active a further
// start is ignored with 0, and the first stays in force. The attachment is held by pointer, so it
// must stay alive until ClipEnd.
int SkeletonClipping::ClipStart(const Slot& slot, const ClippingAttachment& clip) {
    if (m_clip) return 0;
    int n = clip.worldVerticesLength;
    // Two floats per point, so fewer than 6 cannot form an area. No clip becomes active then.
    if (n < 6) return 0;
    m_clip = &clip;
    Vec<double> world(static_cast<std::size_t>(n));
    clip.ComputeWorldVertices(slot, 0, n, world.data(), 0, 2);
    m_clippingPolygon.assign(world.begin(), world.end());
    // Counter-clockwise order for the ear clipping.
    double area = 0;
    for (int i = 0; i < n; i += 2) {
        int j = (i + 2) % n;
        area += world[static_cast<std::size_t>(i)] * world[static_cast<std::size_t>(j) + 1] -
                world[static_cast<std::size_t>(j)] * world[static_cast<std::size_t>(i) + 1];
    }
    if (area < 0) {
        // Reverses the order of the points while keeping each x before its y: with n = 8 the pairs
        // at 0 and 6 change places, then those at 2 and 4.
        for (int i = 0, j = n - 2; i < j; i += 2, j -= 2) {
            std::swap(m_clippingPolygon[static_cast<std::size_t>(i)], m_clippingPolygon[static_cast<std::size_t>(j)]);
            std::swap(m_clippingPolygon[static_cast<std::size_t>(i) + 1],
                      m_clippingPolygon[static_cast<std::size_t>(j) + 1]);
        }
    }
    m_polygons.clear();
    Triangulate(m_clippingPolygon, m_polygons);
    return static_cast<int>(m_polygons.size());
}

// Ends the clip only at the slot the attachment names as its end; for other slots it does nothing.
// The test compares addresses, not names.
void SkeletonClipping::ClipEnd(const Slot& slot) {
    if (m_clip && m_clip->endSlot == &slot.data) ClipEnd();
}

// Also empties the clipped lists, so their contents must be used before this call.
void SkeletonClipping::ClipEnd() {
    m_clip = nullptr;
    m_polygons.clear();
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
}

// Cuts the drawn triangle by the three edges of clip in turn. Its own winding does not matter, as
// only the side of each clip edge is tested. Returns false when nothing with an area of at least
// three points is left. The output must not be m_scratch, which serves as input here.
bool SkeletonClipping::Clip(float x1, float y1, float x2, float y2, float x3, float y3, const Vec<float>& clip,
                            Vec<float>& output) {
    // Sutherland-Hodgman against a convex counter-clockwise triangle.
    Vec<float>& input = m_scratch;
    input.assign({x1, y1, x2, y2, x3, y3});
    for (int e = 0; e < 3; ++e) {
        double ex1 = clip[static_cast<std::size_t>(e) * 2], ey1 = clip[static_cast<std::size_t>(e) * 2 + 1];
        double ex2 = clip[static_cast<std::size_t>((e + 1) % 3) * 2],
               ey2 = clip[static_cast<std::size_t>((e + 1) % 3) * 2 + 1];
        output.clear();
        std::size_t n = input.size();
        for (std::size_t i = 0; i < n; i += 2) {
            double px = input[i], py = input[i + 1];
            double qx = input[(i + 2) % n], qy = input[(i + 3) % n];
            double sp = Cross(ex1, ey1, ex2, ey2, px, py), sq = Cross(ex1, ey1, ex2, ey2, qx, qy);
            // Points on the edge are kept, so a triangle that shares a border with the clip
            // triangle does not lose it.
            if (sp >= 0) output.insert(output.end(), {static_cast<float>(px), static_cast<float>(py)});
            if ((sp >= 0) != (sq >= 0)) {
                // The two signs differ here, so the divisor is never zero. With sp = 1 and sq =
                // -3, t is 0.25, a quarter of the way from p to q.
                double t = sp / (sp - sq);
                output.insert(output.end(),
                              {static_cast<float>(px + (qx - px) * t), static_cast<float>(py + (qy - py) * t)});
            }
        }
        if (output.size() < 6) return false;
        // The result of this edge is the input of the next one. After the third edge it therefore
        // sits in input, and the swap behind the loop brings it back to output.
        input.swap(output);
    }
    output.swap(input);
    return true;
}

// Fills the three clipped lists anew on each call. triangleCount counts indices, not triangles,
// and vertices and uvs both hold two floats per vertex under the same index.
void SkeletonClipping::ClipTriangles(const float* vertices, const uint16_t* triangles, int triangleCount,
                                     const float* uvs) {
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    for (int t = 0; t + 2 < triangleCount; t += 3) {
        int i1 = triangles[t] * 2, i2 = triangles[t + 1] * 2, i3 = triangles[t + 2] * 2;
        double x1 = vertices[i1], y1 = vertices[i1 + 1], x2 = vertices[i2], y2 = vertices[i2 + 1];
        double x3 = vertices[i3], y3 = vertices[i3 + 1];
        double u1 = uvs[i1], v1 = uvs[i1 + 1], u2 = uvs[i2], v2 = uvs[i2 + 1], u3 = uvs[i3], v3 = uvs[i3 + 1];
        double d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
        double det = d0 * d2 + d1 * (y1 - y3);
        // The determinant is twice the signed area; a triangle without area has no barycentric
        // weights and would divide by zero.
        if (det == 0) continue;
        double invDet = 1 / det;
        for (const Vec<float>& polygon : m_polygons) {
            if (!Clip(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                      static_cast<float>(x3), static_cast<float>(y3), polygon, m_clipOutput))
                continue;
            // Every clipped piece appends its own vertices, and base is the index of its first
            // one. The limit is tested before anything is added, so the lists stay consistent when
            // the function stops early.
            std::size_t base = clippedVertices.size() / 2;
            std::size_t n = m_clipOutput.size() / 2;
            if (base + n > 65535) return;  // past what 16-bit indices reach
            for (std::size_t k = 0; k < n; ++k) {
                double x = m_clipOutput[k * 2], y = m_clipOutput[k * 2 + 1];
                clippedVertices.push_back(static_cast<float>(x));
                clippedVertices.push_back(static_cast<float>(y));
                double c0 = x - x3, c1 = y - y3;
                // Weights of the three corners. At corner 3 both c0 and c1 are 0, so a = b = 0 and
                // c = 1, which gives exactly u3 and v3.
                double a = (d0 * c0 + d1 * c1) * invDet, b = (d4 * c0 + d2 * c1) * invDet, c = 1 - a - b;
                clippedUVs.push_back(static_cast<float>(u1 * a + u2 * b + u3 * c));
                clippedUVs.push_back(static_cast<float>(v1 * a + v2 * b + v3 * c));
            }
            // A clipped piece is convex, so a fan from its first vertex covers it: five points
            // give (0,1,2), (0,2,3) and (0,3,4).
            for (std::size_t k = 1; k + 1 < n; ++k) {
                clippedTriangles.push_back(static_cast<uint16_t>(base));
                clippedTriangles.push_back(static_cast<uint16_t>(base + k));
                clippedTriangles.push_back(static_cast<uint16_t>(base + k + 1));
            }
        }
    }
}

}  // namespace skel
