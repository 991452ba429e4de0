// Turned quads into the batch: every quad is turned by its own angle, in
// whatever order the angles come (runs of one angle, changes back and
// forth, a turn that is no number).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NullFixture.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "graphics/TexturePages.h"

namespace {

class QuadAngleTest : public NullGraphicsTest {};

TEST_F(QuadAngleTest, EachQuadTurnsByItsOwnAngle) {
    std::vector<uint32_t> px(16 * 8, 0xFFFFFFFFu);
    const int32_t page = TexturePage_CreateFromPixels(16, 8, TEXTURE_FORMAT_RGBA8, px.data());
    ASSERT_GE(page, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float angles[] = {0.5f, 0.5f, 2.0f, 0.5f, -0.5f, 0.0f, 2.0f, nan, nan, 0.5f};
    for (const float a : angles) ASSERT_TRUE(TexturePage_DrawExt(page, 4, 2, 100, 50, 1, 1, a, 0xFFFFFF, 1));
    Graphics_FlushBatch();
    std::vector<VertexUVCXYZ> v;
    for (const NullDrawRecord& d : dev->draws) {
        const auto* p = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
        v.insert(v.end(), p, p + d.vertices.size() / sizeof(VertexUVCXYZ));
    }
    ASSERT_EQ(v.size(), 6 * std::size(angles));
    // Offsets from the pivot (origin 4, 2 of a 16 x 8 page) before turning.
    const float dx[4] = {-4, 12, 12, -4}, dy[4] = {-2, -2, 6, 6};
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (size_t q = 0; q < std::size(angles); ++q) {
        const float a = angles[q];
        const bool turned = !(std::fabs(a) < 0.001f);
        const float c = turned ? std::cos(a) : 1.0f, s = turned ? std::sin(a) : 0.0f;
        for (int i = 0; i < 6; ++i) {
            const VertexUVCXYZ& got = v[q * 6 + size_t(i)];
            const int k = order[i];
            const float x = 100 + dx[k] * c + dy[k] * s, y = 50 - dx[k] * s + dy[k] * c;
            if (std::isnan(a)) {
                EXPECT_TRUE(std::isnan(got.x) && std::isnan(got.y)) << "quad " << q;
            } else {
                EXPECT_NEAR(got.x, x, 1e-4f) << "quad " << q << " angle " << a;
                EXPECT_NEAR(got.y, y, 1e-4f) << "quad " << q << " angle " << a;
            }
        }
    }
}

}  // namespace
