// Motion-planning grids drawn into the null device's batch: two triangles
// per cell, column by column, red for a forbidden cell and green 128 for a
// free one under the draw alpha, reaching one primitive offset past the
// cell's far edges.
#include <gtest/gtest.h>

#include <vector>

#include "UntexturedBatchTest.h"

#include "collision/planning/GridPlanning.h"
#include "graphics/Draw.h"

namespace {

class GridDrawTest : public UntexturedBatchTest {
protected:
    static std::vector<VertexXYZC> Drawn(const CMPGrid& g) {
        Strips().clear();
        g.Draw();
        Graphics_FlushBatch();
        std::vector<VertexXYZC> all;
        for (const Strip& s : Strips()) {
            EXPECT_EQ(s.type, PRIM_TRIANGLELIST);
            all.insert(all.end(), s.vertices.begin(), s.vertices.end());
        }
        return all;
    }
};

TEST_F(GridDrawTest, TwoTrianglesPerCellInTheCellsColour) {
    const int32_t id = MPGrid_Create(10, 20, 2, 2, 8, 6);
    CMPGrid* g = MPGrid_Get(id);
    g->Cell(1, 0) = MPGRID_FORBIDDEN;
    Draw_SetDepth(3);
    const std::vector<VertexXYZC> v = Drawn(*g);
    ASSERT_EQ(v.size(), 24u);
    const uint32_t red = 0xFF0000FFu, green = 0xFF008000u;
    // Cells in order (0,0), (0,1), (1,0), (1,1).
    const uint32_t colours[4] = {green, green, red, green};
    const float offset = g_DrawState.primitiveOffset;
    for (int cell = 0; cell < 4; ++cell) {
        const int col = cell / 2, row = cell % 2;
        const float x1 = 10.0f + float(col) * 8, y1 = 20.0f + float(row) * 6;
        float x2 = x1 + 8 + offset, y2 = y1 + 6 + offset;
        if (x2 == float(int(x2))) x2 += offset * 0.01f;
        if (y2 == float(int(y2))) y2 += offset * 0.01f;
        const VertexXYZC* q = &v[size_t(cell) * 6];
        const float want[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
        for (int k = 0; k < 6; ++k) {
            EXPECT_FLOAT_EQ(q[k].x, want[k][0]) << "cell " << cell << " vertex " << k;
            EXPECT_FLOAT_EQ(q[k].y, want[k][1]) << "cell " << cell << " vertex " << k;
            EXPECT_EQ(q[k].z, 3);
            EXPECT_EQ(q[k].colour, colours[cell]) << "cell " << cell;
        }
    }
    MPGrid_FreeAll();
}

}  // namespace
