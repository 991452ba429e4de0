// The point and rectangle tests against rectangles, triangles and circles:
// edges, unsorted corners, degenerate triangles and NaN arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/ShapeTestBuiltins.h"

namespace {

const double kNaN = std::nan("");

// The triangle test is half open: the two edges that leave the first vertex count as inside, while
// the edge P2P3 and the second vertex do not.
TEST(ShapeTests, PointInTriangleEdgesAndDegenerateTriangles) {
    struct Case {
        double px, py;
        bool in;
        const char* why;
    };
    // Triangle (0,0) (10,0) (0,10).
    const Case cases[] = {
        {0, 0, true, "first vertex"}, {10, 0, false, "second vertex"}, {5, 0, true, "edge P1P2"},
        {0, 5, true, "edge P1P3"},    {5, 5, false, "edge P2P3"},      {2, 2, true, "inside"},
        {-1, 2, false, "outside"},    {kNaN, 2, false, "NaN"},
    };
    // For example, (5,5) satisfies x + y = 10, lies exactly on P2P3 and is rejected, while (5,0)
    // on P1P2 is accepted.
    for (const Case& c : cases) EXPECT_EQ(Geometry_PointInTriangle(c.px, c.py, 0, 0, 10, 0, 0, 10), c.in) << c.why;
    // The point (1,1) lies on the line through all three corners and still does not count.
    EXPECT_FALSE(Geometry_PointInTriangle(1, 1, 0, 0, 5, 5, 10, 10)) << "a degenerate triangle holds nothing";
    EXPECT_FALSE(Geometry_PointInTriangle(0, 0, 0, 0, 0, 0, 0, 0));
}

// The result describes the first shape relative to the second: 0 apart, 1 wholly inside, 2
// overlapping in part. A rectangle that surrounds the other gives 2, not 1.
TEST(ShapeTests, RectangleResults) {
    struct Case {
        int got, want;
        const char* why;
    };
    // The calls run while the table is built. For the circle, corner (3,4) is sqrt(9 + 16) = 5
    // from the centre, equal to the radius, and counts as inside. Against the triangle, touching
    // P1P2 gives 2 but touching P2P3 gives 0, matching the half-open point test.
    const Case cases[] = {
        {Geometry_RectangleInRectangle(0, 0, 10, 10, 10, 0, 20, 10), 2, "sharing only an edge"},
        {Geometry_RectangleInRectangle(0, 0, 10, 10, 0, 0, 10, 10), 1, "itself"},
        {Geometry_RectangleInRectangle(-5, -5, 15, 15, 0, 0, 10, 10), 2, "larger around smaller"},
        {Geometry_RectangleInRectangle(10, 10, 0, 0, -1, -1, 20, 20), 1, "unsorted inside"},
        {Geometry_RectangleInRectangle(0, 5, 30, 6, 10, 0, 20, 20), 2, "crossing without corners inside"},
        {Geometry_RectangleInRectangle(0, 0, 1, 1, 5, 5, 6, 6), 0, "apart"},
        {Geometry_RectangleInRectangle(float(kNaN), 0, 1, 1, 0, 0, 6, 6), 0, "NaN"},
        {Geometry_RectangleInCircle(0, 0, 3, 4, 0, 0, 5), 1, "far corner on the circle"},
        {Geometry_RectangleInCircle(0, 0, 10, 10, 0, 0, 5), 2, "overlapping"},
        {Geometry_RectangleInCircle(10, 10, 20, 20, 0, 0, 5), 0, "apart"},
        {Geometry_RectangleInCircle(0, 0, 3, 4, float(kNaN), 0, 5), 0, "NaN centre"},
        {Geometry_RectangleInCircle(float(kNaN), 0, 3, 4, 0, 0, 5), 0, "NaN corner"},
        {Geometry_RectangleInTriangle(1, 1, 2, 2, 0, 0, 10, 0, 0, 10), 1, "inside"},
        {Geometry_RectangleInTriangle(4, -2, 6, 0, 0, 0, 10, 0, 0, 10), 2, "corner on edge P1P2"},
        {Geometry_RectangleInTriangle(5, 5, 8, 8, 0, 0, 10, 0, 0, 10), 0, "touching P2P3 from outside"},
        {Geometry_RectangleInTriangle(-5, 2, 20, 3, 0, 0, 10, 0, 0, 10), 2, "crossing, no corner inside"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.why;
}

}  // namespace
