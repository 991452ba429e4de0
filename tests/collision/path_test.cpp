// Path records: straight and smooth sampling (smooth paths against an
// independent quadratic-curve reference), lengths, positions along the
// path, point editing, and the path table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "collision/planning/Path.h"

namespace {

struct P {
    float x, y;
};

// Kind, closure and precision are set before the first point goes in, so the finished record never
// depends on a later change of settings. Points are added in vector order, which becomes the order
// along the path.
CPath Make(std::vector<PathPoint> points, int32_t kind, bool closed, int32_t precision) {
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const PathPoint& q : points) p.AddPoint(q.x, q.y, q.speed);
    return p;
}

std::vector<P> Samples(const CPath& p) {
    std::vector<P> out;
    for (int32_t i = 0; i < p.SampleCount(); ++i) out.push_back({p.Samples()[i].x, p.Samples()[i].y});
    return out;
}

// ---- the reference: a quadratic curve through its parameter ----------------------------------
// The piece from S over C to E is B(t) = (1-t)²S + 2t(1-t)C + t²E. The
// control point of its part between t0 and t1 is the blossom
// (1-t0)(1-t1)S + ((1-t0)t1 + t0(1-t1))C + t0·t1·E; a part is split at its
// parameter middle while the leg from its control point to the split end
// is longer than 4 pixels.
struct Quad {
    double sx, sy, cx, cy, ex, ey;
    // The three weights sum to 1; at t = 0.5 they are 0.25, 0.5 and 0.25. The sums are formed in
    // double and narrowed to float once, at the end.
    P At(double t) const {
        const double a = (1 - t) * (1 - t), b = 2 * t * (1 - t), c = t * t;
        return {float(a * sx + b * cx + c * ex), float(a * sy + b * cy + c * ey)};
    }
    // For t0 = 0 and t1 = 1 the weights are 0, 1, 0 and the result is C itself. For t0 = 0 and t1
    // = 0.5 they are 0.5, 0.5, 0, the middle of S and C. Equal parameters give the same point as
    // At.
    P Blossom(double t0, double t1) const {
        const double a = (1 - t0) * (1 - t1), b = (1 - t0) * t1 + t0 * (1 - t1), c = t0 * t1;
        return {float(a * sx + b * cx + c * ex), float(a * sy + b * cy + c * ey)};
    }
};

// Squared, so the 4-pixel limit can be tested as 16 without a root; the length check in the test
// takes the root itself.
double Leg2(P a, P b) { return double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y); }

// Writes samples strictly between t0 and t1 in growing t: left half, middle, right half. The two
// ends are left to the caller. A call with depth above 0 adds one sample of its own, so depth d
// yields at most 2^d - 1 of them, for example 7 for depth 3.
void Reference(const Quad& q, int depth, double t0, double t1, std::vector<P>& out) {
    if (depth == 0) return;
    const double tm = (t0 + t1) / 2;
    const P c = q.Blossom(t0, t1);
    // The two legs are judged apart, so one half may be split deeper than the other. The
    // comparison is strict: a leg of exactly 4 pixels is not split.
    if (Leg2(c, q.At(t0)) > 16) Reference(q, depth - 1, t0, tm, out);
    out.push_back(q.At(tm));
    if (Leg2(c, q.At(t1)) > 16) Reference(q, depth - 1, tm, t1, out);
}

// Chains curves whose ends are the middles of neighbouring sides and whose control point is the
// point between those sides. An open path needs at least one point, and a closed one a precision
// of at least 1, since out.front() must exist.
std::vector<P> ReferenceSmooth(const std::vector<P>& pts, bool closed, int precision) {
    std::vector<P> out;
    const size_t n = pts.size();
    if (!closed) out.push_back(pts[0]);
    // Five points make five curves when closed, with the indices wrapping round, and three when
    // open. Two open points make none, which leaves just the end points.
    const int last = closed ? int(n) - 1 : int(n) - 3;
    for (int i = 0; i <= last; ++i) {
        const P a = pts[size_t(i) % n], b = pts[size_t(i + 1) % n], c = pts[size_t(i + 2) % n];
        // A curve ends where the next one starts, at the middle of the shared side. Those joints
        // are not written as samples, because Reference leaves out the ends.
        const Quad q{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, b.x, b.y, (b.x + c.x) / 2.0, (b.y + c.y) / 2.0};
        Reference(q, precision, 0, 1, out);
    }
    // The closing sample repeats the first middle sample, not pts[0], which a closed smooth path
    // generally does not touch. An open path ends on its last point exactly.
    if (closed) out.push_back(out.front());
    else out.push_back(pts.back());
    return out;
}

TEST(PathSampling, SmoothPathsFollowTheQuadraticCurves) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-300, 300);
    for (int round = 0; round < 60; ++round) {
        // Closure and precision are tied by parity: even rounds are closed with precision 1, 3, 5
        // or 7, odd rounds open with 2, 4, 6 or 8. The point count runs through 3 to 7.
        const bool closed = round % 2 == 0;
        const int precision = 1 + round % 8;
        const size_t n = 3 + size_t(round % 5);
        std::vector<P> pts;
        std::vector<PathPoint> points;
        for (size_t i = 0; i < n; ++i) {
            // Whole coordinates keep the legs off the 4-pixel boundary's rounding.
            const P q{std::round(coord(rng)), std::round(coord(rng))};
            pts.push_back(q);
            points.push_back({q.x, q.y, 100});
        }
        const CPath path = Make(points, PATH_KIND_SMOOTH, closed, precision);
        const std::vector<P> want = ReferenceSmooth(pts, closed, precision);
        const std::vector<P> got = Samples(path);
        // Fatal, because the loop below indexes want by the size of got.
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        double length = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << "round " << round << " sample " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << "round " << round << " sample " << i;
            if (i > 0) length += std::sqrt(Leg2(want[i], want[i - 1]));
        }
        // The bound has a part relative to the length, for the rounding summed over many samples,
        // and a fixed part for short paths.
        EXPECT_NEAR(path.Length(), length, length * 1e-5 + 1e-3);
    }
}

TEST(PathSampling, Cases) {
    struct Case {
        const char* name;
        std::vector<PathPoint> points;
        int32_t kind;
        bool closed;
        int32_t precision;
        std::vector<P> samples;
        float length;
    } cases[] = {
        {"smooth open, precision 0: the end points",
         {{0, 0, 100}, {50, 80, 100}, {100, 0, 100}},
         1,
         false,
         0,
         {{0, 0}, {100, 0}},
         100},
        {"smooth closed, one point", {{7, 9, 100}}, 1, true, 3, {{7, 9}, {7, 9}}, 0},
        {"straight closed triangle repeats its start",
         {{0, 0, 100}, {30, 0, 100}, {30, 40, 100}},
         0,
         true,
         4,
         {{0, 0}, {30, 0}, {30, 40}, {0, 0}},
         120},
        {"straight open", {{0, 0, 100}, {30, 0, 100}, {30, 40, 100}}, 0, false, 4, {{0, 0}, {30, 0}, {30, 40}}, 70},
        {"smooth open with two points is a line", {{0, 0, 100}, {10, 0, 100}}, 1, false, 4, {{0, 0}, {10, 0}}, 10},
        {"short legs: one middle sample",
         {{0, 0, 100}, {4, 0, 100}, {8, 0, 100}},
         1,
         false,
         6,
         {{0, 0}, {4, 0}, {8, 0}},
         8},
        {"kind 7 counts as straight", {{0, 0, 100}, {3, 4, 100}}, 7, false, 4, {{0, 0}, {3, 4}}, 5},
        {"no points", {}, 1, true, 4, {}, 0},
    };
    for (const Case& c : cases) {
        // Puts the case name into the failure messages of this pass of the loop.
        SCOPED_TRACE(c.name);
        const CPath p = Make(c.points, c.kind, c.closed, c.precision);
        const std::vector<P> got = Samples(p);
        ASSERT_EQ(got.size(), c.samples.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].x, c.samples[i].x);
            EXPECT_FLOAT_EQ(got[i].y, c.samples[i].y);
        }
        EXPECT_FLOAT_EQ(p.Length(), c.length);
    }
}

TEST(PathSampling, PositionsAlongThePath) {
    // Two sides of 100 give a length of 200. Fraction 0.25 is 50 pixels along the first side, with
    // speed halfway from 100 to 50, so 75; 0.75 is the middle of the second, with speed 25.
    // Fractions outside 0 to 1 are held at the ends, and NAN counts as the start.
    const CPath p = Make({{0, 0, 100}, {100, 0, 50}, {100, 100, 0}}, 0, false, 4);
    struct Case {
        float f, x, y, speed;
    } cases[] = {
        {-0.5f, 0, 0, 100},   {0, 0, 0, 100},   {0.25f, 50, 0, 75}, {0.5f, 100, 0, 50},
        {0.75f, 100, 50, 25}, {1, 100, 100, 0}, {2, 100, 100, 0},   {NAN, 0, 0, 100},
    };
    for (const Case& c : cases) {
        const PathPosition q = p.GetPosition(c.f);
        EXPECT_FLOAT_EQ(q.x, c.x) << c.f;
        EXPECT_FLOAT_EQ(q.y, c.y) << c.f;
        EXPECT_FLOAT_EQ(q.speed, c.speed) << c.f;
    }
    // Without points there is nothing to interpolate, so the answer is the origin at speed 100.
    const PathPosition empty = CPath().GetPosition(0.5f);
    EXPECT_EQ(empty.x, 0);
    EXPECT_EQ(empty.y, 0);
    EXPECT_EQ(empty.speed, 100);
    const CPath single = Make({{7, 9, 100}}, 1, true, 3);
    EXPECT_FLOAT_EQ(single.GetPosition(0.6f).x, 7) << "length 0: every fraction is the point";
}

TEST(PathEditing, InsertReverseShiftCentreAssign) {
    CPath p = Make({{0, 0, 100}, {10, 0, 100}}, 0, false, 4);
    p.InsertPoint(1, 5, 5, 20);
    p.InsertPoint(4, 99, 99, 100);  // beyond the count: nothing
    p.InsertPoint(-1, 99, 99, 100);
    ASSERT_EQ(p.PointCount(), 3);
    EXPECT_EQ(p.Points()[1].speed, 20);
    EXPECT_EQ(p.SampleCount(), 3) << "recomputed";

    p.Reverse();
    EXPECT_EQ(p.Points()[0].x, 10);
    EXPECT_EQ(p.Points()[2].x, 0);
    EXPECT_EQ(p.Samples()[0].x, 10);

    float cx = 0, cy = 0;
    // The centre is that of the bounding box: x spans 0 to 10 and y spans 0 to 5, giving 5 and
    // 2.5. The mean of the three points would have y = 5/3.
    p.GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 5);
    EXPECT_EQ(cy, 2.5f);
    p.Shift(1, 2);
    EXPECT_EQ(p.Samples()[0].x, 11);
    EXPECT_EQ(p.Samples()[0].y, 2);

    CPath copy;
    copy.Assign(p);
    EXPECT_EQ(copy.PointCount(), 3);
    EXPECT_EQ(copy.Closed(), false);
    EXPECT_FLOAT_EQ(copy.Length(), p.Length());

    // Source and target are the same object, so the count to append must be fixed before the
    // points grow. The fourth point is then the first one again, at x = 11.
    copy.AppendPoints(copy);
    EXPECT_EQ(copy.PointCount(), 6) << "appending a path to itself doubles it";
    EXPECT_EQ(copy.Points()[3].x, 11);

    // One point: not even recomputed.
    CPath one = Make({{3, 3, 100}}, 0, true, 4);
    const int32_t samples = one.SampleCount();
    one.Reverse();
    EXPECT_EQ(one.SampleCount(), samples);

    one.Clear();
    EXPECT_EQ(one.PointCount(), 0);
    EXPECT_EQ(one.SampleCount(), 0);
    EXPECT_EQ(one.Length(), 0);
    EXPECT_TRUE(one.Closed()) << "settings stay";
}

TEST(PathEditing, HugeStoredPrecisionStaysBounded) {
    // Three open points make a single curve. Its legs stay far above 4 pixels, so depth is what
    // ends the splitting: two end points plus 2^8 - 1 = 255 inner samples at most.
    CPath p = Make({{-3e30f, 0, 100}, {0, 3e30f, 100}, {3e30f, 0, 100}}, 1, false, 1000000);
    EXPECT_LE(p.SampleCount(), 2 + 255) << "subdivision never goes deeper than 8 levels";
}

class PathTableTest : public ::testing::Test {
protected:
    // The table is shared by the whole process; emptying it before and after lets ids start at 0
    // whatever ran earlier.
    void SetUp() override { Path_FreeAll(); }
    void TearDown() override { Path_FreeAll(); }
};

TEST_F(PathTableTest, AddDuplicateDeleteAndNames) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_STREQ(Path_GetName(0), "__newpath0");
    CPath* p = Path_Get(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Kind(), 0);
    EXPECT_TRUE(p->Closed());
    EXPECT_EQ(p->Precision(), 4);
    p->AddPoint(1, 2, 100);
    p->AddPoint(4, 6, 100);

    EXPECT_EQ(Path_Duplicate(0), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_FLOAT_EQ(Path_Get(1)->Length(), 10) << "closed: there and back";

    // Deleting empties the slot but keeps it in the count, so path 1 keeps its id and Path_Count
    // stays 2.
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_EQ(Path_Duplicate(0), -1) << "an empty slot";
    EXPECT_EQ(Path_Duplicate(-1), -1);
    EXPECT_EQ(Path_Duplicate(7), -1);
    EXPECT_EQ(Path_Count(), 2) << "unchanged by failed duplicates";
    EXPECT_STREQ(Path_GetName(0), "<undefined>");
    EXPECT_STREQ(Path_GetName(-1), "<undefined>");

    ASSERT_TRUE(Path_Revive(0));
    EXPECT_STREQ(Path_GetName(0), "") << "a revived path has no name";
    EXPECT_EQ(Path_Add(), 2) << "ids are never reused";
}

}  // namespace
