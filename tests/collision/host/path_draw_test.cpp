// Paths drawn into the null device's batch: a line strip of one vertex per
// four pixels of length, in the draw colour at the draw depth, placed by
// its start or offset as it lies.
#include <gtest/gtest.h>

#include <vector>

#include "UntexturedBatchTest.h"

#include "collision/planning/Path.h"
#include "graphics/Draw.h"

namespace {

class PathDrawTest : public UntexturedBatchTest {
protected:
    static std::vector<Strip> Drawn(const CPath& p, float x, float y, bool absolute) {
        Strips().clear();
        p.Draw(x, y, absolute);
        Graphics_FlushBatch();
        return Strips();
    }
};

CPath Line(float length, bool closed) {
    CPath p;
    p.SetClosed(closed);
    p.AddPoint(10, 20, 100);
    p.AddPoint(10 + length, 20, 100);
    return p;
}

TEST_F(PathDrawTest, AStripOfOneVertexPerFourPixels) {
    g_DrawState.colour = 0xFF0000FFu;
    g_DrawState.depth = 0.5f;
    const std::vector<Strip> open = Drawn(Line(40, false), 0, 0, true);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].type, PRIM_LINESTRIP);
    ASSERT_EQ(open[0].vertices.size(), 10u);
    for (size_t k = 0; k < 10; ++k) {
        EXPECT_FLOAT_EQ(open[0].vertices[k].x, 10 + 4.0f * float(k)) << "ends one step short of the end";
        EXPECT_FLOAT_EQ(open[0].vertices[k].y, 20);
        EXPECT_EQ(open[0].vertices[k].colour, 0xFF0000FFu);
        EXPECT_EQ(open[0].vertices[k].z, 0.5f);
    }

    // Placed by its start: the strip starts on (100, 5).
    const std::vector<Strip> moved = Drawn(Line(40, false), 100, 5, false);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FLOAT_EQ(moved[0].vertices[0].x, 100);
    EXPECT_FLOAT_EQ(moved[0].vertices[0].y, 5);

    // Closed (there and back, 80 pixels): 20 steps and one more closing it.
    const std::vector<Strip> closed = Drawn(Line(40, true), 0, 0, true);
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_EQ(closed[0].vertices.size(), 21u);
    EXPECT_FLOAT_EQ(closed[0].vertices.back().x, 10);

    EXPECT_TRUE(Drawn(Line(2, false), 0, 0, true).empty()) << "0.5 rounds to 0: nothing";
    EXPECT_TRUE(Drawn(CPath(), 0, 0, true).empty());
}

}  // namespace
