// Clipping of drawn triangles by a clipping attachment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kits/skeleton/SkeletonKit.h"

namespace {

// A clipping polygon (given clockwise, and concave: an L shape) on the root.
const char kSkeleton[] = R"({"bones":[{"name":"root"}],"slots":[{"name":"clip","bone":"root","attachment":"c"}],
    "skins":[{"name":"default","attachments":{"clip":{"c":{"type":"clipping","end":"clip","vertexCount":6,
    "vertices":[0,0, 0,10, 5,10, 5,5, 10,5, 10,0]}}}}]})";

TEST(SkeletonClipping, CutsTrianglesToTheClippingPolygonAndCarriesTheirCoordinates) {
    skel::SkeletonJson reader(nullptr);
    skel::Own<skel::SkeletonData> data(reader.ReadSkeletonData(kSkeleton, std::strlen(kSkeleton)));
    ASSERT_TRUE(data) << reader.Error().c_str();
    skel::Skeleton skeleton(*data);
    skeleton.UpdateWorldTransform();
    skel::Slot& slot = *skeleton.slots[0];
    skel::SkeletonClipping clipper;
    ASSERT_GT(clipper.ClipStart(slot, static_cast<skel::ClippingAttachment&>(*slot.attachment)), 1);
    // One triangle over the whole polygon; its texture coordinates are its
    // position / 40 + 0.25, which clipping must keep.
    const float vertices[] = {-10, -10, 30, -10, -10, 30};
    float uvs[6];
    for (int i = 0; i < 6; ++i) uvs[i] = vertices[i] / 40 + 0.25f;
    const uint16_t triangles[] = {0, 1, 2};
    clipper.ClipTriangles(vertices, triangles, 3, uvs);
    ASSERT_FALSE(clipper.clippedTriangles.empty());
    double area = 0;
    const auto& v = clipper.clippedVertices;
    for (std::size_t i = 0; i < v.size(); i += 2) {
        EXPECT_GE(v[i], -1e-4);
        EXPECT_LE(v[i], 10 + 1e-4);
        EXPECT_GE(v[i + 1], -1e-4);
        EXPECT_LE(v[i + 1], 10 + 1e-4);
        EXPECT_NEAR(clipper.clippedUVs[i], v[i] / 40 + 0.25, 1e-5);
        EXPECT_NEAR(clipper.clippedUVs[i + 1], v[i + 1] / 40 + 0.25, 1e-5);
    }
    const auto& t = clipper.clippedTriangles;
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        double x1 = v[t[i] * 2], y1 = v[t[i] * 2 + 1], x2 = v[t[i + 1] * 2], y2 = v[t[i + 1] * 2 + 1];
        double x3 = v[t[i + 2] * 2], y3 = v[t[i + 2] * 2 + 1];
        area += std::abs((x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1)) / 2;
    }
    EXPECT_NEAR(area, 75, 1e-3);  // the L shape, not its hull (100)
    // The clip ends at its end slot.
    clipper.ClipEnd(slot);
    EXPECT_FALSE(clipper.IsClipping());
}

}  // namespace
