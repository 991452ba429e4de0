// Rooms built with the game data builder and drawn by the frame on the null
// device: instances without Draw events draw their sprites, deepest layer
// first; the room goes through the application surface into the window; two
// views draw the room twice; a view follows its instance; a window position
// maps to the room position through the letterbox, the views and cameras.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "GameDataBuilder.h"
#include "app/GameHost.h"
#include "graphics/Cameras.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "platform/WindowInput.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Function.h"

namespace {

struct Quad {
    float x, y;
    CTexture* texture;
};
std::vector<Quad> g_quads;

void Tap(int32_t type, const uint8_t* v, uint32_t count, int32_t format, CTexture* texture) {
    if (format != VERTEX_FORMAT_UVCXYZ || type != PRIM_TRIANGLELIST) return;
    const auto* q = reinterpret_cast<const VertexUVCXYZ*>(v);
    for (uint32_t i = 0; i + 6 <= count; i += 6) g_quads.push_back({q[i].x, q[i].y, texture});
}

const char* const kSprites = R"(
[sprite spr_red]
size = 8 8
colour = 0xFF0000FF

[sprite spr_green]
size = 8 8
colour = 0xFF00FF00

[object obj_red]
sprite = spr_red

[object obj_green]
sprite = spr_green

[object obj_hidden]
sprite = spr_red
visible = false
)";

class RoomFrameTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (started) Host_EndGame();
        g_BatchTap = nullptr;
        GraphicsTest_Reset();
        NullDevice_Get().ReleaseDevice();
        NullDevice_Get().ClearRecords();
        std::remove(path.c_str());
    }

    void Start(const std::string& text) {
        GraphicsTest_Reset();
        NullDevice& dev = NullDevice_Get();
        dev.ReleaseDevice();
        dev.ClearRecords();
        g_GpuDevice = &dev;
        // Tests of single groups empty the function table or fill it with
        // their groups alone: each game starts from the host's whole table.
        Runtime_FreeModuleBuiltins();
        Host_RegisterBuiltins();
        const std::vector<uint8_t> bytes =
            vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, "frame.txt")).bytes;
        path = ::testing::TempDir() + "room_frame_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               ".win";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string error;
        ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
        ASSERT_TRUE(Graphics_StartUp(nullptr, 0, 0));
        g_MainLoopSettings.sleepPacingAllowed = false;
        g_MainLoopSettings.timingMethod = 0;
        ASSERT_TRUE(Host_StartGame());
        started = true;
        g_BatchTap = Tap;
    }
    void Frame() {
        g_quads.clear();
        MainLoop_Tick();
    }

    std::string path;
    bool started = false;
};

TEST_F(RoomFrameTest, InstancesWithoutDrawEventsDrawTheirSpritesDeepestLayerFirst) {
    Start(std::string(R"(
[game]
name = order
window_width = 64
window_height = 48
)") + kSprites +
          R"(
[room rm]
width = 64
height = 48
layer Front type=instances depth=-100
instance obj_green 6 6
instance obj_hidden 30 30
layer Back type=instances depth=100
instance obj_red 4 4
)");
    Frame();
    // The red instance of the depth-100 layer is under the green one; the
    // invisible instance draws nothing. Then the application surface
    // is drawn into the window.
    ASSERT_EQ(g_quads.size(), 3u);
    EXPECT_EQ(g_quads[0].x, 4.0f);
    EXPECT_EQ(g_quads[1].x, 6.0f);
    const CTexture* surface = TexturePage_GetTexture(Surface_GetTextureId(g_GraphicsHooks.applicationSurface()));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(g_quads[2].texture, surface);
    EXPECT_EQ(surface->width, 64);
    bool intoSurface = false, intoWindow = false;
    for (const NullDrawRecord& d : NullDevice_Get().draws) {
        if (d.texture == surface) intoWindow = d.target == g_Device.screenTexture;
        else if (d.call.format == VERTEX_FORMAT_UVCXYZ) intoSurface = intoSurface || d.target == surface;
    }
    EXPECT_TRUE(intoSurface);
    EXPECT_TRUE(intoWindow);
}

TEST_F(RoomFrameTest, TwoViewsDrawTheRoomTwiceAndAViewFollowsItsInstance) {
    Start(std::string(R"(
[game]
name = views
window_width = 640
window_height = 480
)") + kSprites +
          R"(
[room rm]
width = 1000
height = 800
views_enabled = true
view visible=1 x=0 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=480 border_x=32 border_y=32 speed_x=-1 speed_y=-1 follow=obj_red
view visible=1 x=500 y=300 w=320 h=240 port_x=320 port_y=0 port_w=320 port_h=480 border_x=32 border_y=32 speed_x=-1 speed_y=-1
layer Back type=instances depth=0
instance obj_red 600 400 id=100001
)");
    Frame();
    // Once per view, then the application surface.
    ASSERT_EQ(g_quads.size(), 3u);
    CCamera* cam = Camera_Find(g_CurrentRoom->views[0].cameraId);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->viewX, 632.0f - 320.0f);
    EXPECT_EQ(cam->viewY, 432.0f - 240.0f);

    // Following: border, room limits (a view wider than the room ends
    // negative), centring when 2 x border covers the view, speed limits.
    CInstance* inst = Instance_Find(100001);
    ASSERT_NE(inst, nullptr);
    struct Case {
        float x, y, viewW, border, speed, startX;
        float wantX;
    };
    const Case cases[] = {
        {990, 400, 320, 32, -1, 312, 680},  // clamped at the room's right edge
        {10, 400, 320, 32, -1, 312, 0},     // clamped at 0
        {500, 400, 320, 200, -1, 0, 340},   // centred
        {600, 400, 1200, 32, -1, 0, -200},  // wider than the room
        {600, 400, 320, 32, 5, 100, 105},   // at most 5 a step
        {400, 400, 320, 32, -1, 300, 300},  // inside the borders: no move
    };
    for (const Case& c : cases) {
        inst->x = c.x, inst->y = c.y;
        cam->viewW = c.viewW;
        cam->borderX = c.border;
        cam->speedX = c.speed;
        cam->viewX = c.startX;
        cam->Update();
        EXPECT_EQ(cam->viewX, c.wantX) << c.x << " " << c.viewW << " " << c.border;
    }
}

TEST_F(RoomFrameTest, WindowPositionsMapToTheRoomInAResizedWindow) {
    Start(std::string(R"(
[game]
name = mouse
window_width = 640
window_height = 480
)") + kSprites +
          R"(
[room rm]
width = 640
height = 480
layer Back type=instances depth=0
instance obj_red 4 4
)");
    Frame();
    // The window is made twice as large; the application surface keeps its size.
    g_Device.windowWidth = 1280, g_Device.windowHeight = 960;
    int32_t x = 0, y = 0;
    g_CameraHooks.windowToRoom(200, 100, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // A wider window letterboxes the surface: 160 pixels each side.
    g_Device.windowWidth = 1600, g_Device.windowHeight = 960;
    g_Device.keepAspectRatio = true;
    g_CameraHooks.windowToRoom(160 + 200, 100, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
}

// View space (instances on UI layers of views): the room position under
// the cursor less the view position of the camera of the view under it.
TEST_F(RoomFrameTest, WindowPositionsMapToViewSpaceThroughTheViewUnderThem) {
    Start(std::string(R"(
[game]
name = viewspace
window_width = 640
window_height = 240
)") + kSprites +
          R"(
[room rm]
width = 1280
height = 480
views_enabled = true
view visible=1 x=100 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 speed_x=-1 speed_y=-1
view visible=1 x=700 y=200 w=160 h=120 port_x=320 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 speed_x=-1 speed_y=-1
layer Back type=instances depth=0
instance obj_red 4 4
)");
    Frame();
    struct Case {
        float wx, wy;
        int32_t roomX, roomY;
        float viewX, viewY;
    } cases[] = {
        {20, 20, 120, 20, 20, 20},   // view 0 at (100, 0), drawn 1:1
        {330, 40, 705, 220, 5, 20},  // view 1 at (700, 200), drawn twice as large
        {639, 239, 860, 319, 160, 119},
    };
    for (const Case& c : cases) {
        int32_t x = 0, y = 0;
        g_CameraHooks.windowToRoom(c.wx, c.wy, &x, &y);
        EXPECT_EQ(x, c.roomX) << c.wx << "," << c.wy;
        EXPECT_EQ(y, c.roomY) << c.wx << "," << c.wy;
        float vx = 0, vy = 0;
        g_CameraHooks.windowToViewSpace(c.wx, c.wy, &vx, &vy);
        EXPECT_EQ(vx, c.viewX) << c.wx << "," << c.wy;
        EXPECT_EQ(vy, c.viewY) << c.wx << "," << c.wy;
    }
    // Without views, view space is the room.
    g_CurrentRoom->viewsEnabled = false;
    float vx = 0, vy = 0;
    g_CameraHooks.windowToViewSpace(20, 20, &vx, &vy);
    EXPECT_EQ(vx, 40);
    EXPECT_EQ(vy, 40);
}

TEST_F(RoomFrameTest, DrawGetPixelReadsWhatTheRoomDrewThisFrame) {
    // The Draw event clears the application surface red and reads a pixel
    // back at once: the frame's own drawing, not the window's last frame.
    Start(R"(
[game]
name = getpixel
window_width = 64
window_height = 48

[code probe_draw]
push.i.e 255
conv.i.v
call.i draw_clear(1)
popz.v
push.i.e 10
conv.i.v
push.i.e 20
conv.i.v
call.i draw_getpixel_ext(2)
push.s "ext {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 10
conv.i.v
push.i.e 20
conv.i.v
call.i draw_getpixel(2)
push.s "rgb {0}"
conv.s.v
call.i show_debug_message(2)
popz.v

[object obj_probe]
event draw 0 = probe_draw

[room rm]
width = 64
height = 48
layer Back type=instances depth=0
instance obj_probe 0 0
)");
    g_DebugOutputSinks.captureEnabled = true;
    DebugOutput_ClearCapture();
    Frame();
    const std::string out = DebugOutput_CapturedText();
    DebugOutput_ResetSinks();
    EXPECT_NE(out.find("ext 4278190335"), std::string::npos) << out;
    EXPECT_NE(out.find("rgb 255"), std::string::npos) << out;
}

TEST_F(RoomFrameTest, AnEventOneInstanceHasRunsOnItsLayerAlone) {
    // Draw GUI by one instance (no layer scripts): the pass goes to its
    // layer alone, which must still be visible.
    struct Case {
        const char* layers;
        int runs;
    };
    const Case cases[] = {
        {"layer Back type=instances depth=10\ninstance obj_red 0 0\n"
         "layer Gui type=instances depth=0\ninstance obj_gui 0 0\n",
         1},
        {"layer Gui type=instances depth=0 visible=0\ninstance obj_gui 0 0\n", 0},
        // Two instances: the whole walk, both run.
        {"layer Gui type=instances depth=0\ninstance obj_gui 0 0\ninstance obj_gui 8 8\n", 2},
    };
    for (const Case& c : cases) {
        if (started) Host_EndGame();
        started = false;
        Start(std::string(R"(
[game]
name = gui
window_width = 64
window_height = 48
)") + kSprites +
              R"(
[code gui_draw]
push.s "gui ran"
conv.s.v
call.i show_debug_message(1)
popz.v

[object obj_gui]
event draw 64 = gui_draw

[room rm]
width = 64
height = 48
)" + c.layers);
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
        Frame();
        const std::string out = DebugOutput_CapturedText();
        DebugOutput_ResetSinks();
        int runs = 0;
        for (size_t at = out.find("gui ran"); at != std::string::npos; at = out.find("gui ran", at + 1)) runs += 1;
        EXPECT_EQ(runs, c.runs) << c.layers;
    }
}

}  // namespace

namespace {

// Quads with the view matrix at their draw: where on the view each lands.
struct ViewQuad {
    float rawX, viewX, viewY;
};
std::vector<ViewQuad> g_viewQuads;
void ViewTap(int32_t type, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
    if (format != VERTEX_FORMAT_UVCXYZ || type != PRIM_TRIANGLELIST) return;
    const float* m = g_Matrices[MATRIX_VIEW].m;
    const auto* q = reinterpret_cast<const VertexUVCXYZ*>(v);
    for (uint32_t i = 0; i + 6 <= count; i += 6)
        g_viewQuads.push_back({q[i].x, q[i].x * m[0] + q[i].y * m[4] + m[12], q[i].x * m[1] + q[i].y * m[5] + m[13]});
}

}  // namespace

// A sprite of a view-pass UI layer is drawn in the view's own coordinates:
// it stays where it is on the view when the view scrolls; the room's
// instance scrolls with it.
// flexpanel_node_style_set_display on a UI layer's panel hides the panel's
// elements (and shows them again), as the layout leaves them out.
TEST_F(RoomFrameTest, AUILayerPanelHiddenByAScriptHidesItsElementsUntilShown) {
    Start(std::string(R"(
[game]
name = ui_hide
window_width = 320
window_height = 240
)") + kSprites +
          R"(
[ui_layer Hud]
display = view
panel Shown width=40 height=20
sprite spr_green
panel Hidden width=40 height=20
panel Inner parent=Hidden width=20 height=20
sprite spr_green

[room rm]
width = 320
height = 240
views_enabled = true
view visible=1 x=0 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 speed_x=-1 speed_y=-1
)");
    g_BatchTap = ViewTap;
    auto quads = [] {
        g_viewQuads.clear();
        MainLoop_Tick();
        return g_viewQuads.size();
    };
    const size_t shown = quads();
    const RValue root = vtest::CallBuiltin("layer_get_flexpanel_node", {vtest::TextValue("Hud")});
    const RValue hidden = vtest::CallBuiltin("flexpanel_node_get_child", {root, vtest::TextValue("Hidden")});
    const RValue inner = vtest::CallBuiltin("flexpanel_node_get_child", {hidden, vtest::TextValue("Inner")});
    ASSERT_EQ(inner.kind, VALUE_REF);
    vtest::CallBuiltin("flexpanel_node_style_set_display", {hidden, RValue_MakeReal(1)});
    EXPECT_EQ(quads(), shown - 1) << "the nested panel's sprite is hidden with its parent";
    vtest::CallBuiltin("flexpanel_node_style_set_display", {inner, RValue_MakeReal(0)});
    EXPECT_EQ(quads(), shown - 1) << "a shown panel under a hidden one stays hidden";
    vtest::CallBuiltin("flexpanel_node_style_set_display", {hidden, RValue_MakeReal(0)});
    EXPECT_EQ(quads(), shown);
}

TEST_F(RoomFrameTest, AViewUILayerStaysOnTheViewWhenTheViewScrolls) {
    Start(std::string(R"(
[game]
name = ui_view
window_width = 320
window_height = 240
)") + kSprites +
          R"(
[ui_layer Hud]
display = view
sprite spr_green x=10 y=20

[room rm]
width = 2000
height = 800
views_enabled = true
view visible=1 x=0 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 speed_x=-1 speed_y=-1
layer Back type=instances depth=0
instance obj_red 100 100 id=100001
)");
    g_BatchTap = ViewTap;
    auto frame = [] {
        g_viewQuads.clear();
        MainLoop_Tick();
        // The sprite (raw x 10) and the instance; the surface's quad is last.
        std::vector<ViewQuad> out(g_viewQuads.begin(), g_viewQuads.end());
        return out;
    };
    const std::vector<ViewQuad> first = frame();
    CCamera* cam = Camera_Find(g_CurrentRoom->views[0].cameraId);
    ASSERT_NE(cam, nullptr);
    cam->viewX = 50;
    cam->dirty = true;
    Instance_Find(100001)->SetPosition(150, 100);
    const std::vector<ViewQuad> second = frame();
    auto find = [](const std::vector<ViewQuad>& qs, float rawX) {
        for (const ViewQuad& q : qs)
            if (q.rawX == rawX) return q;
        return ViewQuad{-1, -1e9f, -1e9f};
    };
    const ViewQuad ui1 = find(first, 10), ui2 = find(second, 10);
    const ViewQuad red1 = find(first, 100), red2 = find(second, 150);
    ASSERT_NE(ui1.rawX, -1) << "the UI sprite was drawn";
    ASSERT_NE(red2.rawX, -1) << [&] {
        std::string t;
        for (const ViewQuad& q : first) t += std::to_string(q.rawX) + "->" + std::to_string(q.viewX) + " ";
        t += "| ";
        for (const ViewQuad& q : second) t += std::to_string(q.rawX) + "->" + std::to_string(q.viewX) + " ";
        return t + " cam " + std::to_string(cam->viewX);
    }();
    EXPECT_EQ(cam->viewX, 50.0f);
    EXPECT_EQ(red2.viewX, red1.viewX) << "the instance scrolled with the view";
    EXPECT_EQ(ui2.viewX, ui1.viewX) << "the UI sprite stays on the view";
    EXPECT_EQ(ui2.viewY, ui1.viewY);
    // On the view it lies where its offsets put it: 90 left of the instance.
    EXPECT_FLOAT_EQ(red1.viewX - ui1.viewX, 90.0f);
}

// A click on an instance of a view-pass UI layer in a scrolled view hits it
// where it is drawn on the view (the cursor in view space), not at the room
// position under the cursor.
TEST_F(RoomFrameTest, AClickOnAViewUILayerInstanceOfAScrolledViewHitsIt) {
    Start(R"(
[game]
name = ui_click
window_width = 320
window_height = 240

[sprite spr_box]
size = 16 16
shape = box
bbox_mode = 1
mask_type = 0

[code pressed]
push.s "ui button pressed"
conv.s.v
call.i show_debug_message(1)
popz.v

[object obj_button]
sprite = spr_box
event mouse 4 = pressed

[ui_layer Hud]
display = view
instance obj_button x=10 y=10

[room rm]
width = 2000
height = 240
views_enabled = true
view visible=1 x=500 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 speed_x=-1 speed_y=-1
)");
    g_DebugOutputSinks.captureEnabled = true;
    DebugOutput_ClearCapture();
    Frame();
    for (const int32_t x : {18, 60}) {
        Window_MouseMove(intptr_t(uint32_t(x) | uint32_t(18) << 16));
        Input_OnMouseButtonDown(1, x, 18);
        Frame();
        Input_OnMouseButtonUp(1, x, 18);
        Frame();
    }
    const std::string out = DebugOutput_CapturedText();
    DebugOutput_ResetSinks();
    // Once: on the button at (18, 18), not beside it at (60, 18).
    const size_t at = out.find("ui button pressed");
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("ui button pressed", at + 1), std::string::npos) << out;
}
