// Motion-planning grids drawn into the null device's batch: two triangles
// per cell, column by column, red for a forbidden cell and green 128 for a
// free one under the draw alpha, reaching one primitive offset past the
// cell's far edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "collision/planning/GridPlanning.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/host/NullDevice.h"
#include "support/GraphicsReset.h"

namespace {

struct Strip {
    int32_t type;
    std::vector<VertexXYZC> vertices;
};
std::vector<Strip> g_strips;

void Tap(int32_t type, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
    if (format != VERTEX_FORMAT_XYZC) return;
    Strip s{type, std::vector<VertexXYZC>(count)};
    std::memcpy(s.vertices.data(), v, count * sizeof(VertexXYZC));
    g_strips.push_back(std::move(s));
}

class GridDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        ASSERT_TRUE(GR_D3D_Init(info));
        Graphics_FlushBatch();
        g_strips.clear();
        g_BatchTap = Tap;
    }
    void TearDown() override {
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
    }
    static std::vector<VertexXYZC> Drawn(const CMPGrid& g) {
        g_strips.clear();
        g.Draw();
        Graphics_FlushBatch();
        std::vector<VertexXYZC> all;
        for (const Strip& s : g_strips) {
            EXPECT_EQ(s.type, PRIM_TRIANGLELIST);
            all.insert(all.end(), s.vertices.begin(), s.vertices.end());
        }
        return all;
    }
    NullDevice* dev = nullptr;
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
