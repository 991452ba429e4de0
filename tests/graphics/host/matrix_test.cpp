// Current matrices, view set-up and view bounds against independent maths.
#include <cmath>

#include "host/NullFixture.h"
#include "runtime/Room.h"

namespace {

using MatrixTest = NullGraphicsTest;

// (x, y, z, 1) x M, divided by w.
void Apply(const Matrix& m, float x, float y, float z, float out[3]) {
    // Vectors are rows here: in[k] picks row k and the result gathers by column j, so a matrix
    // keeps its translation in row 3, as at(3, 0) does in the tests below.
    const float in[4] = {x, y, z, 1};
    float r[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r[j] += in[k] * m.at(k, j);
    // A plain divide with no test for w = 0, so callers must pass points that project to a
    // non-zero w.
    for (int j = 0; j < 3; ++j) out[j] = r[j] / r[3];
}

TEST_F(MatrixTest, View2DMapsRoomPointsToClipSpace) {
    struct Case {
        float vx, vy, vw, vh, angle;
        float px, py;
        float ndcX, ndcY;
    };
    // Independent expectation: rotate (p - centre) by minus the view angle
    // (the camera turns by the angle), then scale by 2 / size, y down.
    auto expect = [](const Case& c, float* nx, float* ny) {
        const double a = c.angle * 3.141592653589793 / 180.0;
        const double dx = c.px - (c.vx + c.vw / 2), dy = c.py - (c.vy + c.vh / 2);
        // Case five: centre (50, 50), point (80, 20), angle 30 gives dx = 30, dy = -30, so rx =
        // 25.98 - 15 = 10.98 and ry = -15 - 25.98 = -40.98. Scaled by 2 / 100 with y flipped, that
        // is (0.22, 0.82).
        const double rx = dx * std::cos(a) + dy * std::sin(a), ry = -dx * std::sin(a) + dy * std::cos(a);
        *nx = float(rx * 2 / c.vw);
        *ny = float(-ry * 2 / c.vh);
    };
    const Case cases[] = {
        {0, 0, 64, 48, 0, 0, 0, 0, 0},       {0, 0, 64, 48, 0, 64, 48, 0, 0},
        {100, 50, 200, 100, 0, 150, 75, 0, 0}, {0, 0, 100, 100, 90, 100, 50, 0, 0},
        {0, 0, 100, 100, 30, 80, 20, 0, 0},
    };
    for (const Case& c : cases) {
        Graphics_SetView2D(c.vx, c.vy, c.vw, c.vh, c.angle);
        float got[3], nx, ny;
        Apply(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], c.px, c.py, 0, got);
        expect(c, &nx, &ny);
        EXPECT_NEAR(got[0], nx, 1e-4) << c.px << "," << c.py << " angle " << c.angle;
        EXPECT_NEAR(got[1], ny, 1e-4) << c.px << "," << c.py << " angle " << c.angle;
        // Direct3D clips depth to 0..1, so a point at room depth 0 must land in that range to be
        // drawn at all.
        EXPECT_GE(got[2], 0.0f);
        EXPECT_LE(got[2], 1.0f);
    }
}

TEST_F(MatrixTest, WorldMatrixDoesNotStaleTheFrustumButViewAndProjectionDo) {
    // Asking for the planes rebuilds them and clears the stale flag, which gives the checks below
    // a known start.
    Graphics_GetFrustumPlanes();
    ASSERT_FALSE(g_View.frustumStale);
    Matrix world = Matrix_Identity();
    world.at(3, 0) = 5;
    Graphics_SetMatrix(MATRIX_WORLD, world);
    EXPECT_FALSE(g_View.frustumStale);
    // World comes before view in the product, so a shift of 5 in x arrives unchanged only because
    // this view neither turns nor scales x.
    EXPECT_FLOAT_EQ(g_Matrices[MATRIX_WORLD_VIEW].at(3, 0), g_Matrices[MATRIX_VIEW].at(3, 0) + 5);
    // The same matrix is handed back, yet the planes go stale: setting a view marks them without
    // comparing values.
    Graphics_SetMatrix(MATRIX_VIEW, g_Matrices[MATRIX_VIEW]);
    EXPECT_TRUE(g_View.frustumStale);
    // Clears the flag again, so that the projection has to raise it by itself.
    Graphics_GetFrustumPlanes();
    Graphics_SetMatrix(MATRIX_PROJECTION, g_Matrices[MATRIX_PROJECTION]);
    EXPECT_TRUE(g_View.frustumStale);
}

TEST_F(MatrixTest, FrustumPlanesHoldPointsInsideTheViewOnly) {
    Graphics_SetView2D(0, 0, 64, 48, 0);
    const float (*planes)[4] = Graphics_GetFrustumPlanes();
    // Plane normals point into the view, so a point is inside when none of the six signed
    // distances is negative. The slack of 0.001 absorbs rounding for points on a plane.
    auto inside = [&](float x, float y, float z) {
        for (int p = 0; p < 6; ++p)
            if (planes[p][0] * x + planes[p][1] * y + planes[p][2] * z + planes[p][3] < -1e-3f) return false;
        return true;
    };
    // The view spans 0..64 by 0..48: the first two points lie in it at different depths, the third
    // is left of it and the fourth below it.
    EXPECT_TRUE(inside(32, 24, 0));
    EXPECT_TRUE(inside(1, 1, 100));
    EXPECT_FALSE(inside(-5, 24, 0));
    EXPECT_FALSE(inside(32, 60, 0));
    // With normals of length one the plane sums are true distances, which lets the slack above be
    // read in room units.
    for (int p = 0; p < 6; ++p)
        EXPECT_NEAR(std::sqrt(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]),
                    1.0f, 1e-5f);
}

TEST_F(MatrixTest, ViewBoundsTable) {
    struct Case {
        float x, y, w, h, angle;
        float l, t, r, b;
    };
    // An unturned view is widened by 0.999 on each side, and an angle as small as 0.0005 counts as
    // unturned. At 90 degrees the 100 x 50 view about (50, 25) swaps its half sizes, giving x
    // 25..75 and y -25..75 with no margin. At 45 degrees a half size of 10 grows to 10 * (cos +
    // sin) = 14.142.
    const Case cases[] = {
        {0, 0, 100, 50, 0, -0.999f, -0.999f, 100.999f, 50.999f},
        {0, 0, 100, 50, 0.0005f, -0.999f, -0.999f, 100.999f, 50.999f},
        {0, 0, 100, 50, 90, 25, -25, 75, 75},
        {10, 10, 20, 20, 45, 20 - 14.142136f, 20 - 14.142136f, 20 + 14.142136f, 20 + 14.142136f},
    };
    for (const Case& c : cases) {
        Graphics_SetViewBounds(c.x, c.y, c.w, c.h, c.angle);
        const float want[4] = {c.l, c.t, c.r, c.b};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(g_View.viewBounds[i], want[i], 1e-3f) << "angle " << c.angle;
    }
}

TEST_F(MatrixTest, ViewRectangleIsRecoveredFromCameraMatrices) {
    // Matrices as an orthographic camera builds them: look at the view's
    // centre with the up vector turned by the angle, projection w x h.
    const float rects[][5] = {{0, 0, 64, 48, 0}, {100, 40, 320, 240, 0}, {10, 20, 200, 100, 30}, {0, 0, 50, 50, 300}};
    for (const auto& r : rects) {
        const double a = -double(r[4]) * 3.141592653589793 / 180.0;
        const float cx = r[0] + r[2] / 2, cy = r[1] + r[3] / 2;
        // The eye sits 16000 in front of the room plane and the projection reaches 32000, so depth
        // 0 falls halfway between near and far.
        const float eye[3] = {cx, cy, -16000}, target[3] = {cx, cy, 0};
        const float up[3] = {float(std::sin(a)), float(std::cos(a)), 0};
        const Matrix view = Matrix_LookAt(eye, target, up);
        const Matrix projection = Matrix_Ortho(r[2], r[3], 0, 32000);
        Graphics_SetViewFromMatrices(view, projection, nullptr, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(g_View.viewRect[i], r[i], 1e-2f) << i;
        // The angle is read back measured the other way round (the up
        // vector turns by minus the angle); the culling bounds are the same.
        EXPECT_NEAR(std::fmod(g_View.viewRect[4] + r[4], 360.0f), 0.0f, 1e-2f) << r[4];
        // The bounds are copied first because the Graphics_SetViewBounds call below overwrites the
        // same global array with the values to compare against.
        float bounds[4];
        for (int i = 0; i < 4; ++i) bounds[i] = g_View.viewBounds[i];
        Graphics_SetViewBounds(r[0], r[1], r[2], r[3], r[4]);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(bounds[i], g_View.viewBounds[i], 1e-2f) << i;
    }
}

// A perspective projection covers the running room, whatever its size; with
// no room running it covers 1 x 1.
TEST_F(MatrixTest, PerspectiveViewCoversTheRunningRoom) {
    Matrix perspective = Matrix_Identity();
    // Makes w depend on z, which no orthographic projection does; this is the one entry that sets
    // the matrix apart from an identity.
    perspective.at(2, 3) = 1;
    CRoom room;
    room.width = 1366;
    room.height = 250;
    // The global will point at a local room, so the old pointer is kept and put back before the
    // local goes out of scope.
    CRoom* const running = g_CurrentRoom;
    g_CurrentRoom = &room;
    Graphics_SetViewFromMatrices(Matrix_Identity(), perspective, nullptr, nullptr);
    g_CurrentRoom = running;
    EXPECT_EQ(g_View.viewRect[0], 0.0f);
    EXPECT_EQ(g_View.viewRect[1], 0.0f);
    EXPECT_EQ(g_View.viewRect[2], 1366.0f);
    EXPECT_EQ(g_View.viewRect[3], 250.0f);
    // Only a lower limit is checked, since the bounds may carry a margin beyond the room's edges.
    EXPECT_GE(g_View.viewBounds[2], 1366.0f);
    EXPECT_GE(g_View.viewBounds[3], 250.0f);

    g_CurrentRoom = nullptr;
    Graphics_SetViewFromMatrices(Matrix_Identity(), perspective, nullptr, nullptr);
    g_CurrentRoom = running;
    EXPECT_EQ(g_View.viewRect[2], 1.0f);
    EXPECT_EQ(g_View.viewRect[3], 1.0f);
}

TEST_F(MatrixTest, InverseTimesMatrixIsIdentityAndSingularMatricesAreRefused) {
    // An off-centre, turned view fills the rotation and translation entries, so the inverse is
    // tested on more than a diagonal matrix.
    Graphics_SetView2D(13, 7, 320, 200, 33);
    const Matrix m = g_Matrices[MATRIX_WORLD_VIEW_PROJECTION];
    Matrix inv;
    ASSERT_TRUE(Matrix_Inverse(m, inv));
    // In the flat array the diagonal sits at indexes 0, 5, 10 and 15, the multiples of five, and
    // index 14 is row 3, column 2.
    const Matrix id = Matrix_Multiply(m, inv);
    // Single precision: the camera's depth of 16000 costs the z translation
    // a few thousandths.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(id.m[i], (i % 5 == 0) ? 1.0f : 0.0f, i == 14 ? 4e-3f : 1e-4f) << i;
    Matrix zero{};
    EXPECT_FALSE(Matrix_Inverse(zero, inv));
}

TEST_F(MatrixTest, RenderSizeEqualToTheCurrentOneChangesNothing) {
    // The 10 x 10 view serves as a marker: a real size change replaces the view with one of the
    // new size, so a width still at 10 shows that the equal size was ignored.
    Graphics_SetView2D(5, 5, 10, 10, 0);
    Graphics_SetRenderSize(kWidth, kHeight);
    EXPECT_EQ(g_View.viewRect[2], 10.0f);
    Graphics_SetRenderSize(32, 16);
    EXPECT_EQ(g_View.viewRect[2], 32.0f);
    EXPECT_EQ(dev->viewport[2], 32);
    EXPECT_EQ(dev->scissor[3], 16);
    Graphics_SetRenderSize(1000, 1000);  // limited to the window
    EXPECT_EQ(g_View.renderSize[0], kWidth);
}

}  // namespace
