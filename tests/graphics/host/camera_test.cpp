// Cameras: their matrices against the maths of an orthographic view, the
// y flip of the applied projection, the perspective form, the camera list's
// slots, the game-save record, the camera builtins' refusals and the GUI
// transform.
#include <cmath>
#include <string>

#include "core/RValue.h"
#include "graphics/Cameras.h"
#include "graphics/RoomRender.h"
#include "host/NullFixture.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferStream.h"
#include "runtime/CameraHooks.h"
#include "runtime/SaveLoadHooks.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// p x M for the point (x, y, 0, 1), divided by w.
void Transform(const Matrix& m, float x, float y, float* ox, float* oy) {
    const float w = x * m.m[3] + y * m.m[7] + m.m[15];
    *ox = (x * m.m[0] + y * m.m[4] + m.m[12]) / w;
    *oy = (x * m.m[1] + y * m.m[5] + m.m[13]) / w;
}

class CameraTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        Cameras_LoadBegin();
        Cameras_InstallHooks();
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    void TearDown() override {
        Error_ResetState();
        Cameras_Shutdown();
        SubsystemHooks_Reset();
        NullGraphicsTest::TearDown();
    }
};

TEST_F(CameraTest, OrthographicViewMapsItsRectangleToClipSpaceAndApplyFlipsY) {
    CCamera* c = Camera_Create();
    c->viewX = 100, c->viewY = 50, c->viewW = 320, c->viewH = 240;
    c->RebuildMatrices();
    EXPECT_TRUE(c->is2D);
    struct Case {
        float x, y, cx, cy;
    };
    const Case corners[] = {{100, 50, -1, -1}, {420, 290, 1, 1}, {260, 170, 0, 0}, {420, 50, 1, -1}};
    for (const Case& k : corners) {
        float x = 0, y = 0;
        Transform(c->viewProjMat, k.x, k.y, &x, &y);
        EXPECT_NEAR(x, k.cx, 1e-5) << k.x << "," << k.y;
        EXPECT_NEAR(y, k.cy, 1e-5) << k.x << "," << k.y;
        // The inverse brings it back.
        Transform(c->invViewProjMat, k.cx, k.cy, &x, &y);
        EXPECT_NEAR(x, k.x, 1e-3);
        EXPECT_NEAR(y, k.y, 1e-3);
    }
    c->Apply();
    float x = 0, y = 0;
    Transform(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], 100, 50, &x, &y);
    EXPECT_NEAR(x, -1, 1e-5);
    EXPECT_NEAR(y, 1, 1e-5);  // the room's top is the screen's top
    // The renderer culls against the view it was given.
    EXPECT_NEAR(g_View.viewRect[0], 100, 1e-3);
    EXPECT_NEAR(g_View.viewRect[3], 240, 1e-3);

    // Turned 90 degrees: the centre stays, the top-left corner goes to a
    // side of clip space.
    c->angle = 90;
    c->RebuildMatrices();
    Transform(c->viewProjMat, 260, 170, &x, &y);
    EXPECT_NEAR(x, 0, 1e-5);
    EXPECT_NEAR(y, 0, 1e-5);
    Transform(c->viewProjMat, 260 + 120, 170, &x, &y);  // half the height to the right
    EXPECT_NEAR(std::fabs(y), 1, 1e-4);
    EXPECT_NEAR(x, 0, 1e-4);

    // A perspective projection is not 2D and reports the room size.
    Matrix p{};
    p.m[0] = 2, p.m[5] = -2, p.m[10] = 1, p.m[11] = 1, p.m[14] = -1;
    c->SetProjMat(p);
    EXPECT_FALSE(c->is2D);
    g_CameraManager.activeCamera = c;
    EXPECT_TRUE(g_CameraHooks.is3D());
    g_CameraManager.activeCamera = nullptr;
}

TEST_F(CameraTest, SlotsAreReusedAndSavedCamerasComeBackAtTheirIds) {
    // Slot 0 is the default camera.
    EXPECT_EQ(g_DefaultCameraId, 0);
    CCamera* a = Camera_Create();
    CCamera* b = Camera_Create();
    CCamera* c = Camera_Create();
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(c->id, 3);
    Camera_Destroy(b->id);
    EXPECT_EQ(Camera_Find(2), nullptr);
    EXPECT_EQ(Camera_Find(-1), nullptr);
    EXPECT_EQ(Camera_Create()->id, 2);
    CameraManager_AddAt(new CCamera(), 40);
    ASSERT_NE(Camera_Find(40), nullptr);

    a->viewX = 7, a->viewW = 64, a->viewH = 32, a->speedX = 3, a->targetId = 100004, a->angle = 15;
    a->RebuildMatrices();
    a->beginScript = RValue_MakeReal(100002);
    CBuffer buffer(1024, 1, 1);
    BufferValueStream out(&buffer);
    g_SaveLoadHooks.saveCameras(out);
    buffer.Seek(0, 0);
    BufferValueStream in(&buffer);
    void* parsed = nullptr;
    ASSERT_TRUE(g_SaveLoadHooks.parseCameras(in, &parsed));
    CameraManager_Clear();
    EXPECT_EQ(Camera_Find(1), nullptr);
    g_SaveLoadHooks.applyCameras(parsed);
    g_SaveLoadHooks.freeCameras(parsed);
    CCamera* back = Camera_Find(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->viewX, 7);
    EXPECT_EQ(back->speedX, 3);
    EXPECT_EQ(back->targetId, 100004);
    EXPECT_EQ(RValue_ToInt32(&back->beginScript), 100002);
    ASSERT_NE(Camera_Find(40), nullptr);

    // A cut record is refused.
    CBuffer cut(8, 0, 1);
    BufferValueStream cutOut(&cut);
    cutOut.WriteInt32(3);
    cutOut.WriteInt32(1);
    cut.Seek(0, 0);
    BufferValueStream cutIn(&cut);
    EXPECT_FALSE(g_SaveLoadHooks.parseCameras(cutIn, &parsed));
}

RValue Call(const char* name, std::initializer_list<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue result = RValue_MakeUndefined();
    RValue a[8];
    int n = 0;
    for (const RValue& v : args) a[n++] = v;
    Function_GetEntry(index)->function(result, nullptr, nullptr, n, a);
    return result;
}

TEST_F(CameraTest, BuiltinsRefuseWrongCountsAndBadMatrices) {
    static bool registered = false;
    if (!registered) Camera_RegisterBuiltins();
    registered = true;
    const int32_t id = int32_t(Call("camera_create_view", {RValue_MakeReal(10), RValue_MakeReal(20),
                                                           RValue_MakeReal(100), RValue_MakeReal(50)})
                                   .real);
    ASSERT_NE(Camera_Find(id), nullptr);
    EXPECT_EQ(Camera_Find(id)->speedX, -1);  // camera_create_view's default
    EXPECT_EQ(Call("camera_get_view_width", {RValue_MakeReal(id)}).real, 100);
    Call("camera_get_view_x", {});
    EXPECT_NE(std::string(Error_LastText()).find("camera_get_view_x() - wrong number of arguments"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    Call("camera_set_view_mat", {RValue_MakeReal(id), RValue_MakeReal(3)});
    EXPECT_NE(std::string(Error_LastText()).find("camera_set_view_mat() - array invalid"), std::string::npos);
    // The projection comes back y-flipped.
    RValue proj = Call("camera_get_proj_mat", {RValue_MakeReal(id)});
    ASSERT_EQ(RValue_GetKind(&proj), VALUE_ARRAY);
    EXPECT_FLOAT_EQ(float(proj.arr->values[5].real), -2.0f / 50.0f);
    RValue_Free(&proj);
    EXPECT_EQ(Call("camera_get_view_x", {RValue_MakeReal(999)}).real, -1);
}

TEST_F(CameraTest, GuiMatricesMapTheGuiSizeOntoTheUsedWindowArea) {
    // 64 x 48 window, GUI 32 x 24: window pixel (64, 48) is GUI (32, 24).
    g_GuiSettings.width = 32, g_GuiSettings.height = 24;
    Graphics_BeginGUIPass();
    const Matrix& m = g_InverseGUIMatrix;
    float x = 0, y = 0;
    Transform(m, 0, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, 0, 1e-4);
    Transform(m, 64, 48, &x, &y);
    EXPECT_NEAR(x, 32, 1e-4);
    EXPECT_NEAR(y, 24, 1e-4);
    // Drawing GUI (32, 24) lands on the window's bottom-right corner.
    Transform(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], 32, 24, &x, &y);
    EXPECT_NEAR(x, 1, 1e-4);
    EXPECT_NEAR(y, -1, 1e-4);

    // A GUI size of 0 is taken as scale 1, never a division by zero.
    g_GuiSettings.width = 0, g_GuiSettings.height = 0;
    Graphics_SetGUIMatrices();
    EXPECT_TRUE(std::isfinite(g_InverseGUIMatrix.m[0]));
    EXPECT_TRUE(std::isfinite(g_InverseGUIMatrix.m[12]));
}

}  // namespace
