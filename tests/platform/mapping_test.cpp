// Window pixel to room position through the letterbox, the views' ports and
// their cameras.
#include <gtest/gtest.h>

#include "platform/Splash.h"
#include "platform/WindowMapping.h"

namespace {

// Passes plain MapState values to the window-to-room mapping and checks the coordinates that come
// back, then checks two splash helpers on plain numbers and bytes. The tests start from this 1280
// x 720 window showing a 640 x 480 surface, then change single fields or add views with AddView. A
// position goes through the letterbox, then the port of a view and, when the last argument is
// true, that view's camera matrix.
MapState Letterboxed() {
    MapState s;
    s.clientWidth = s.displayWidth = 1280;
    s.clientHeight = s.displayHeight = 720;
    s.appWidth = 640;
    s.appHeight = 480;
    s.appSurfaceInUse = true;
    s.hasRoom = true;
    s.roomWidth = 640;
    s.roomHeight = 480;
    return s;
}

void AddView(MapState& s, int n, float x, float y, float w, float h) {
    MapView& v = s.views[n];
    v.visible = true;
    v.roomViewVisible = true;
    v.surfaceId = -1;
    v.portX = x;
    v.portY = y;
    v.portW = w;
    v.portH = h;
}

TEST(WindowMapping, LetterboxOffsetsAndTheRoomWithoutViews) {
    MapState s = Letterboxed();
    int32_t ox = -1, oy = -1;
    // The scale is 720 / 480 = 1.5, so the image is 960 wide and (1280 - 960) / 2 = 160 stays free
    // on each side.
    Letterbox_Offsets(s, &ox, &oy);
    EXPECT_EQ(ox, 160);
    EXPECT_EQ(oy, 0);
    int32_t x = -1, y = -1;
    Window_MapToRoom(s, 160, 0, &x, &y, true);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The right edge of the image: (1120 - 160) / 1.5 = 640 and 720 / 1.5 = 480.
    Window_MapToRoom(s, 1120, 720, &x, &y, true);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 480);
    s.keepAspect = false;
    Letterbox_Offsets(s, &ox, &oy);
    EXPECT_EQ(ox, 0);
}

TEST(WindowMapping, OverlappingPortsPickTheHigherViewAndOutsideFallsToTheLowest) {
    MapState s = Letterboxed();
    s.appSurfaceInUse = false;
    s.clientWidth = 640;
    s.clientHeight = 480;
    AddView(s, 0, 0, 0, 320, 240);
    AddView(s, 3, 100, 100, 320, 240);
    AddView(s, 9, 0, 0, 640, 480);  // no room view record beyond 7: not counted
    EXPECT_EQ(View_FindAtWindowPoint(s, 150, 150), 3);
    EXPECT_EQ(View_FindAtWindowPoint(s, 10, 10), 0);
    EXPECT_EQ(View_FindAtWindowPoint(s, 600, 10), -1);
    int32_t x = 0, y = 0;
    // View 3 wins and its port starts at 100, so 150 - 100 = 50 on both axes.
    Window_MapToRoom(s, 150, 150, &x, &y, false);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 50);
    Window_MapToRoom(s, 600, 10, &x, &y, false);  // outside both: the lowest view's mapping
    EXPECT_EQ(x, 600);
    EXPECT_EQ(y, 10);
}

TEST(WindowMapping, CameraMatrixMapsPortSpaceIntoTheRoom) {
    MapState s = Letterboxed();
    s.appSurfaceInUse = false;
    s.clientWidth = 640;
    s.clientHeight = 480;
    AddView(s, 0, 0, 0, 640, 480);
    // Inverse of an orthographic view of the room area (1000, 2000)-(1640, 2480).
    const float inverse[16] = {320, 0, 0, 0, 0, 240, 0, 0, 0, 0, 1, 0, 1320, 2240, 0, 1};
    // The last four numbers hold the translation, so the middle of the port, which is 0, 0 in view
    // space, lands on 1320, 2240.
    s.views[0].inverseViewProjection = inverse;
    int32_t x = 0, y = 0;
    Window_MapToRoom(s, 320, 240, &x, &y, true);
    EXPECT_EQ(x, 1320);
    EXPECT_EQ(y, 2240);
    Window_MapToRoom(s, 320, 240, &x, &y, false);
    EXPECT_EQ(x, 320);
}

// A minimised window has a client size of 0: nothing is divided by it.
TEST(WindowMapping, EmptyClientAreaOrZeroScaleMapsWithoutDividing) {
    MapState s = Letterboxed();
    s.clientWidth = s.clientHeight = 0;
    s.displayWidth = s.displayHeight = 0;
    int32_t x = -7, y = -7;
    Window_MapToRoom(s, 30, 40, &x, &y, true);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    AddView(s, 0, 0, 0, 100, 100);
    // With a scale of 0 the position also passes through unchanged.
    s.scaleX = 0.0f;
    Window_MapToRoom(s, 30, 40, &x, &y, true);
    EXPECT_EQ(x, 30);
    s.views[0].portW = 0;  // an empty port is skipped
    // The odd start value shows that a refused mapping leaves the outputs untouched.
    x = -7;
    EXPECT_FALSE(View_WindowToRoom(s, 0, 30, 40, &x, &y, true));
    EXPECT_EQ(x, -7);
    EXPECT_FALSE(View_WindowToRoom(s, 40, 30, 40, &x, &y, true));
}

TEST(Splash, FitKeepsTheImageAspectCentred) {
    // The width limits: 800 / 1024 scales the height 512 to 400, leaving (600 - 400) / 2 = 100
    // above and below.
    SplashRect r = Splash_Fit(1024, 512, 800, 600);
    EXPECT_FLOAT_EQ(r.left, 0.0f);
    EXPECT_FLOAT_EQ(r.right, 800.0f);
    EXPECT_FLOAT_EQ(r.top, 100.0f);
    EXPECT_FLOAT_EQ(r.bottom, 500.0f);
    // Here the height limits: the image becomes 400 x 400, with 200 free on either side.
    r = Splash_Fit(512, 512, 800, 400);
    EXPECT_FLOAT_EQ(r.left, 200.0f);
    EXPECT_FLOAT_EQ(r.right, 600.0f);
    r = Splash_Fit(512, 0, 800, 400);  // a texture without height fills the window
    EXPECT_FLOAT_EQ(r.right, 800.0f);
    EXPECT_FLOAT_EQ(r.bottom, 400.0f);
}

TEST(Splash, PngHeaderGivesTheImageSize) {
    unsigned char png[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                             0, 0, 4, 0, 0, 0, 2, 0};
    int w = 0, h = 0;
    ASSERT_TRUE(Splash_PngSize(png, sizeof png, &w, &h));
    // PNG stores sizes with the high byte first, so 0, 0, 4, 0 is 4 * 256 = 1024.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    // 20 bytes end right after the width, so the height cannot be read.
    EXPECT_FALSE(Splash_PngSize(png, 20, &w, &h));  // cut short
    png[1] = 'J';
    EXPECT_FALSE(Splash_PngSize(png, sizeof png, &w, &h));
    png[1] = 'P';
    png[18] = png[19] = 0;  // zero width
    EXPECT_FALSE(Splash_PngSize(png, sizeof png, &w, &h));
}

}  // namespace
