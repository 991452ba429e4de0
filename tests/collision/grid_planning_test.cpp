// Motion-planning grids: routes as long as a textbook breadth-first search
// finds (no longer than it without diagonals, with them), corridors and cut corners, the path's end points, grids left clean
// between searches, rectangles and the size checks of mp_grid_create.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "collision/planning/GridPlanning.h"
#include "collision/planning/Path.h"

namespace {

// Steps of the shortest route by a plain BFS over the same moves (a
// diagonal only when both orthogonal cells beside it are free); -1 none.
int32_t OracleSteps(const CMPGrid& g, int32_t sc, int32_t sr, int32_t gc, int32_t gr, bool diag) {
    std::vector<int32_t> dist(g.cells.size(), -1);
    auto at = [&](int32_t c, int32_t r) { return size_t(c) * size_t(g.vcells) + size_t(r); };
    auto free = [&](int32_t c, int32_t r) { return g.InGrid(c, r) && g.CellAt(c, r) == 0; };
    std::deque<std::pair<int32_t, int32_t>> q{{sc, sr}};
    dist[at(sc, sr)] = 0;
    while (!q.empty()) {
        auto [c, r] = q.front();
        q.pop_front();
        if (c == gc && r == gr) return dist[at(c, r)];
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr) {
                if ((dc == 0 && dr == 0) || (!diag && dc != 0 && dr != 0)) continue;
                if (!free(c + dc, r + dr) || dist[at(c + dc, r + dr)] >= 0) continue;
                if (dc != 0 && dr != 0 && (!free(c + dc, r) || !free(c, r + dr))) continue;
                dist[at(c + dc, r + dr)] = dist[at(c, r)] + 1;
                q.push_back({c + dc, r + dr});
            }
    }
    return -1;
}

class GridPlanningTest : public ::testing::Test {
protected:
    void TearDown() override { MPGrid_FreeAll(); }
    CMPGrid* Make(int32_t h, int32_t v, int32_t cell = 10) { return MPGrid_Get(MPGrid_Create(0, 0, h, v, cell, cell)); }
    CPath path;
};

TEST_F(GridPlanningTest, RoutesAreAsShortAsABreadthFirstSearchAndLeaveTheGridClean) {
    std::mt19937 rng(7);
    for (const bool diag : {false, true}) {
        for (int round = 0; round < 40; ++round) {
            CMPGrid* g = Make(24, 17);
            for (int32_t& c : g->cells) c = (rng() % 100) < 30 ? MPGRID_FORBIDDEN : MPGRID_FREE;
            const int32_t sc = rng() % 24, sr = rng() % 17, gc = rng() % 24, gr = rng() % 17;
            g->Cell(sc, sr) = g->Cell(gc, gr) = MPGRID_FREE;
            const int32_t steps = OracleSteps(*g, sc, sr, gc, gr, diag);
            const std::vector<int32_t> before = g->cells;
            const bool found = g->FindPath(&path, sc * 10 + 3, sr * 10 + 4, gc * 10 + 5, gr * 10 + 6, diag);
            ASSERT_EQ(found, steps >= 0) << "round " << round;
            EXPECT_EQ(g->cells, before) << "only 0 and -1 remain after a search";
            if (!found) continue;
            if (steps == 0) {
                EXPECT_EQ(path.PointCount(), 2);
            } else if (!diag) {
                // start, one centre per intermediate cell, goal
                ASSERT_EQ(path.PointCount(), steps + 1) << "round " << round;
            } else {
                // A diagonal is pushed only past orthogonal cells not reached
                // yet, so a route may take a step more than the best one,
                // never more than the route without diagonals.
                EXPECT_GE(path.PointCount(), steps + 1) << "round " << round;
                EXPECT_LE(path.PointCount(), OracleSteps(*g, sc, sr, gc, gr, false) + 1) << "round " << round;
            }
            EXPECT_EQ(path.Points()[0].x, sc * 10 + 3);
            EXPECT_EQ(path.Points()[0].y, sr * 10 + 4);
            EXPECT_EQ(path.Points()[path.PointCount() - 1].x, gc * 10 + 5);
            // Consecutive cells touch (side, or corner with diagonals).
            for (int32_t k = 1; k + 1 < path.PointCount(); ++k) {
                const int32_t c0 = int32_t(path.Points()[k - 1].x) / 10, r0 = int32_t(path.Points()[k - 1].y) / 10;
                const int32_t c1 = int32_t(path.Points()[k].x) / 10, r1 = int32_t(path.Points()[k].y) / 10;
                EXPECT_LE(std::abs(c1 - c0) + std::abs(r1 - r0), diag ? 2 : 1);
                EXPECT_EQ(g->CellAt(c1, r1), MPGRID_FREE);
            }
            MPGrid_FreeAll();
        }
    }
}

TEST_F(GridPlanningTest, CorridorSameCellAndRefusedEnds) {
    CMPGrid* g = Make(3, 1);
    ASSERT_TRUE(g->FindPath(&path, 1, 2, 28, 7, false));
    ASSERT_EQ(path.PointCount(), 3);
    EXPECT_EQ(path.Points()[1].x, 15);
    EXPECT_EQ(path.Points()[1].y, 5);
    EXPECT_FALSE(path.Closed());

    ASSERT_TRUE(g->FindPath(&path, 1, 1, 8, 8, false));
    EXPECT_EQ(path.PointCount(), 2) << "start and goal in one cell";

    g->Cell(1, 0) = MPGRID_FORBIDDEN;
    EXPECT_FALSE(g->FindPath(&path, 1, 1, 25, 5, false)) << "no route";
    EXPECT_EQ(path.PointCount(), 2) << "the path is only rewritten on success";
    EXPECT_FALSE(g->FindPath(&path, 15, 5, 25, 5, false)) << "start in a forbidden cell";
    EXPECT_FALSE(g->FindPath(&path, 1, 1, 35, 5, false)) << "goal outside";
    EXPECT_TRUE(g->FindPath(&path, -5, 5, 2, 5, false)) << "less than a cell to the left maps to column 0";
}

TEST_F(GridPlanningTest, DiagonalsNeverCutACorner) {
    // . #
    // . .   from top-left to bottom-right: no diagonal past the wall.
    CMPGrid* g = Make(2, 2);
    g->Cell(1, 0) = MPGRID_FORBIDDEN;
    ASSERT_TRUE(g->FindPath(&path, 5, 5, 15, 15, true));
    ASSERT_EQ(path.PointCount(), 3) << "around through the free corner";
    EXPECT_EQ(path.Points()[1].x, 5);
    EXPECT_EQ(path.Points()[1].y, 15);
    g->Cell(1, 0) = MPGRID_FREE;
    ASSERT_TRUE(g->FindPath(&path, 5, 5, 15, 15, true));
    EXPECT_EQ(path.PointCount(), 2) << "straight across when both sides are free";
}

TEST_F(GridPlanningTest, CreateRefusesSizesItCannotHold) {
    const int32_t bad[][4] = {{0, 5, 10, 10}, {5, -1, 10, 10}, {5, 5, 0, 10}, {5, 5, 10, -3}, {65536, 65536, 1, 1}};
    for (const auto& b : bad) EXPECT_EQ(MPGrid_Create(0, 0, b[0], b[1], b[2], b[3]), -1) << b[0] << " " << b[1];
    const int32_t a = MPGrid_Create(0, 0, 2, 2, 8, 8), b = MPGrid_Create(0, 0, 2, 2, 8, 8);
    EXPECT_TRUE(MPGrid_Destroy(a));
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), a) << "a freed id is reused";
    EXPECT_NE(a, b);
}

}  // namespace
