// Particles drawn into the null device's batches: six vertices a particle,
// blending switched only when it changes, newest first when asked, and the
// system matrix applied by the element draw.
#include <cstring>
#include <vector>

#include "../ParticlesTest.h"

#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/host/NullDevice.h"
#include "particles/ParticleShapes.h"
#include "support/GraphicsReset.h"

namespace {

// One batch as the device received it, with the blend factors in force at that moment.
struct Batch {
    std::vector<VertexUVCXYZ> vertices;
    uint32_t srcBlend, destBlend;
};
// The tap is a plain function and can carry no state of its own, so the batches are gathered in a
// global that a test empties before it draws.
std::vector<Batch> g_batches;

// Records particle-format batches and ignores the rest, so other drawing cannot upset the counts.
void Tap(int32_t, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
    if (format != VERTEX_FORMAT_UVCXYZ) return;
    // The blend factors are copied now because the next batch may change the device state. The
    // vertices are copied too, so the test does not depend on how long the caller keeps its
    // buffer. Count is in vertices, hence the multiplication for the byte size.
    Batch b{std::vector<VertexUVCXYZ>(count), g_DeviceState.srcBlend, g_DeviceState.destBlend};
    std::memcpy(b.vertices.data(), v, count * sizeof(VertexUVCXYZ));
    g_batches.push_back(std::move(b));
}

class ParticleDrawTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        // The device object is shared between tests, so what an earlier one left in it is dropped
        // before it is started again.
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        ASSERT_TRUE(GR_D3D_Init(info));
        // Whatever starting the graphics queued is sent out before the tap is installed, so a test
        // sees only its own batches.
        Graphics_FlushBatch();
        // Shape textures made on an earlier device must not be used on this one; forgetting them
        // makes the next draw create them afresh.
        ParticleShapes_ForgetTextures();
        g_batches.clear();
        g_BatchTap = Tap;
    }
    void TearDown() override {
        ParticleShapes_ForgetTextures();
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
        ParticlesTest::TearDown();
    }
    NullDevice* dev = nullptr;
};

TEST_F(ParticleDrawTest, BlendSwitchesAndDrawOrder) {
    const int32_t s = NewSystem();
    const int32_t plain = ParticleType_Create(), glow = ParticleType_Create();
    ParticleType_Get(glow)->additive = true;
    Particles_CreateAt(s, 10, 0, plain, 1, false, 0);
    Particles_CreateAt(s, 20, 0, glow, 1, false, 0);
    Particles_CreateAt(s, 30, 0, glow, 1, false, 0);
    struct Case {
        bool oldtonew;
        std::vector<size_t> sizes;
        std::vector<float> firstX;  // centre x of the first particle of each batch
        std::vector<bool> additive;
    } cases[] = {
        {true, {6, 12}, {10, 20}, {false, true}},
        {false, {12, 6}, {30, 10}, {true, false}},
    };
    // Oldest first gives the plain particle at 10, then the glowing ones at 20 and 30 in one
    // batch: 6 and 12 vertices. Newest first gives 30 and 20 together, then 10: 12 and 6.
    // Neighbours with the same blending share a batch, so two batches are enough for three
    // particles.
    for (const Case& c : cases) {
        g_batches.clear();
        ParticleSystem_Get(s)->oldtonew = c.oldtonew;
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        // The last batch stays queued until it is flushed; without this the tap would miss it.
        Graphics_FlushBatch();
        ASSERT_EQ(g_batches.size(), c.sizes.size());
        for (size_t i = 0; i < g_batches.size(); ++i) {
            const Batch& b = g_batches[i];
            EXPECT_EQ(b.vertices.size(), c.sizes[i]);
            // The first two vertices are the upper left and upper right corners, so their mean is
            // the particle's centre.
            EXPECT_FLOAT_EQ((b.vertices[0].x + b.vertices[1].x) / 2, c.firstX[i]);
            EXPECT_EQ(b.srcBlend == 5 && b.destBlend == 2, c.additive[i]) << "batch " << i;
        }
    }
    // The blend states come back as they were.
    EXPECT_EQ(g_RenderStateManager.RenderState(RS_DESTBLEND), 6u);
}

TEST_F(ParticleDrawTest, AQuadIsSixCornersWithTheirTextureCoordinates) {
    const int32_t s = NewSystem();
    const int32_t t = ParticleType_Create();
    ParticleType_Get(t)->xscale = 0.5f;
    ParticleType_Get(t)->color[0] = 0x0000FF;
    Particles_CreateAt(s, 10.7f, 5.2f, t, 1, false, 0);
    ParticleSystem_Get(s)->color = 0xFF00FF;
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    Graphics_FlushBatch();
    ASSERT_EQ(g_batches.size(), 1u);
    const std::vector<VertexUVCXYZ>& v = g_batches[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    // Two triangles without an index list: upper left, upper right, lower right, then lower right,
    // lower left, upper left. The x edges are 10 - 16 = -6 and 10 + 16 = 26, the y edges 5 - 32 =
    // -27 and 5 + 32 = 37.
    const float expected[6][4] = {{-6, -27, 0, 0}, {26, -27, 1, 0}, {26, 37, 1, 1},
                                  {26, 37, 1, 1},  {-6, 37, 0, 1},  {-6, -27, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;  // centre (10, 5) truncated, half extents 16 x 32
        EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].u, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(v[i].v, expected[i][3]) << i;
        EXPECT_EQ(v[i].colour, 0xFF0000FFu) << i;  // red kept by the system's magenta
    }
}

TEST_F(ParticleDrawTest, TheElementDrawAppliesTheSystemMatrix) {
    const int32_t s = NewSystem();
    const int32_t t = ParticleType_Create();
    CParticleSystem* sys = ParticleSystem_Get(s);
    sys->xdraw = 100, sys->ydraw = 100, sys->angle = 90;
    Particles_CreateAt(s, 10, 0, t, 1, false, 0);
    Particles_DrawRoom();
    Graphics_FlushBatch();
    ASSERT_EQ(g_batches.size(), 1u);
    const std::vector<VertexUVCXYZ>& v = g_batches[0].vertices;
    // Vertices 0 and 2 are opposite corners of the quad, so their mean is its centre.
    const float cx = (v[0].x + v[2].x) / 2, cy = (v[0].y + v[2].y) / 2;
    const Matrix& w = g_Matrices[MATRIX_WORLD];
    EXPECT_FLOAT_EQ(cx, 110);  // drawn at the system's position plus the particle's
    EXPECT_FLOAT_EQ(cy, 100);
    // The world matrix that was set during the draw is gone again.
    EXPECT_FLOAT_EQ(w.m[12], 0);
    // The recorded vertices are not yet turned, since the matrix is given to the device
    // separately. The test therefore applies the system's matrix by hand: the centre at 110, 100
    // turned by 90 degrees about 100, 100 lands at 100, 90, which is upwards because y grows
    // downwards.
    Matrix m;
    for (int i = 0; i < 16; ++i) m.m[i] = sys->matrix[i];
    EXPECT_NEAR(cx * m.m[0] + cy * m.m[4] + m.m[12], 100, 1e-3);
    EXPECT_NEAR(cx * m.m[1] + cy * m.m[5] + m.m[13], 90, 1e-3);
}

TEST_F(ParticleDrawTest, ShapeImagesAreWhiteWithTheirAlphaShape) {
    for (int32_t k = 0; k < PARTICLE_SHAPE_COUNT; ++k) {
        const std::vector<uint8_t> img = ParticleShape_Image(k);
        // A 16-byte header is followed by 64 x 64 pixels of four bytes: 16 + 16384 = 16400.
        ASSERT_EQ(img.size(), 16400u);
        int opaque = 0;
        for (size_t i = 16; i < img.size(); i += 4) {
            // The three colour bytes joined by AND give 255 only if all of them are 255, so one
            // check covers white.
            EXPECT_EQ(img[i] & img[i + 1] & img[i + 2], 255);
            opaque += img[i + 3] > 0;
        }
        EXPECT_GT(opaque, 0) << ParticleShape_Name(k);
        EXPECT_NE(ParticleShape_Texture(k), nullptr);
    }
    // Reads the alpha byte of one pixel. For 32, 32 the offset is 16 + (32 * 64 + 32) * 4 + 3 =
    // 8339.
    const auto alphaAt = [](int32_t shape, int x, int y) {
        return ParticleShape_Image(shape)[16 + (y * 64 + x) * 4 + 3];
    };
    EXPECT_EQ(alphaAt(0, 32, 32), 255);
    EXPECT_EQ(alphaAt(0, 33, 32), 118);
    EXPECT_EQ(alphaAt(0, 34, 32), 26);
    EXPECT_EQ(alphaAt(2, 3, 3), 255);
    // The edge of this shape is one half-transparent pixel wide: 128 at x = 60 and nothing at 61.
    EXPECT_EQ(alphaAt(2, 60, 30), 128);
    EXPECT_EQ(alphaAt(2, 61, 30), 0);
    EXPECT_EQ(alphaAt(5, 32, 32), 0);  // an outline: transparent inside
}

}  // namespace
