// The layout rectangle of view-space UI layers: the first visible view of
// the room gives it (its port, replaced by its target surface, replaced by
// its camera's view); a room without views, or without a visible one,
// gives the room's size.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/CameraHooks.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "ui/UILayer.h"

namespace {

// Surface 3 is 50 x 40 and camera 7 shows 120 x 90; no other ids exist.
bool SurfaceSize(int32_t id, float* w, float* h) {
    if (id != 3) return false;
    *w = 50, *h = 40;
    return true;
}
bool CameraSize(int32_t id, float* w, float* h) {
    if (id != 7) return false;
    *w = 120, *h = 90;
    return true;
}

struct ViewSetup {
    int index;
    int32_t portW, portH, surfaceId, cameraId;
};

struct SizeCase {
    const char* what;
    bool viewsEnabled;
    std::vector<ViewSetup> visibleViews;
    float width, height;
};

class UILayerLayoutSize : public testing::Test {
protected:
    void SetUp() override {
        room = Room_Create();
        room->width = 640, room->height = 480;
        g_CurrentRoom = room;
        g_GraphicsHooks.surfaceSize = SurfaceSize;
        g_CameraHooks.viewSize = CameraSize;
    }
    void TearDown() override {
        g_CurrentRoom = nullptr;
        Room_Delete(room);
        SubsystemHooks_Reset();
    }
    CRoom* room = nullptr;
};

TEST_F(UILayerLayoutSize, TheFirstVisibleViewOrTheRoomGivesTheSize) {
    const SizeCase cases[] = {
        {"views off: the room", false, {{0, 300, 200, -1, 7}}, 640, 480},
        {"no visible view: the room", true, {}, 640, 480},
        {"the port", true, {{0, 300, 200, -1, -1}}, 300, 200},
        {"the target surface over the port", true, {{0, 300, 200, 3, -1}}, 50, 40},
        {"a surface id naming no surface keeps the port", true, {{0, 300, 200, 9, -1}}, 300, 200},
        {"the camera over the surface", true, {{0, 300, 200, 3, 7}}, 120, 90},
        {"a camera id naming no camera keeps the port", true, {{0, 300, 200, -1, 8}}, 300, 200},
        {"the first visible view, not view 0", true, {{2, 300, 200, -1, -1}, {5, 10, 10, -1, 7}}, 300, 200},
    };
    for (const SizeCase& c : cases) {
        room->viewsEnabled = c.viewsEnabled;
        for (RoomView& v : room->views) v = RoomView();
        for (const ViewSetup& s : c.visibleViews) {
            RoomView& v = room->views[s.index];
            v.visible = true;
            v.portWidth = s.portW, v.portHeight = s.portH, v.surfaceId = s.surfaceId, v.cameraId = s.cameraId;
        }
        const UIRect r = UILayer_GetLayoutSize();
        EXPECT_EQ(r.left, 0) << c.what;
        EXPECT_EQ(r.top, 0) << c.what;
        EXPECT_EQ(r.right, c.width) << c.what;
        EXPECT_EQ(r.bottom, c.height) << c.what;
    }
}

}  // namespace
