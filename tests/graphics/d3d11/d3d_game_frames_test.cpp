// A game's frames on the Direct3D 11 device under Wine: a game file made by
// the builder is loaded, its Draw event calls the draw builtins through the
// interpreter, the main loop begins, ends and presents each frame, and the
// shapes are read back from the screen texture and from the display.
#include "D3DGameRun.h"

#include <cstring>
#include <string>

#include "core/CoreModule.h"
#include "gamedata/GameDataModule.h"
#include "graphics/GraphicsBuiltins.h"
#include "io/IoModule.h"
#include "layers/LayersModule.h"
#include "runtime/RuntimeModule.h"
#include "vm/Function.h"
#include "vm/VMModule.h"

namespace {

const char kShapesGame[] = R"(
[game]
name = shapes
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0x402010

[code shape_draw]
push.i 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 23
conv.i.v
push.i.e 27
conv.i.v
push.i.e 8
conv.i.v
push.i.e 8
conv.i.v
call.i draw_rectangle(5)
popz.v
push.i 65280
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 10
conv.i.v
push.i.e 30
conv.i.v
push.i.e 44
conv.i.v
call.i draw_circle(4)
popz.v
push.i.e 5
conv.i.v
call.i draw_primitive_begin(1)
popz.v
push.i.e 1
conv.i.v
push.i 16711680
conv.i.v
push.i.e 4
conv.i.v
push.i.e 40
conv.i.v
call.i draw_vertex_colour(4)
popz.v
push.i.e 1
conv.i.v
push.i 16711680
conv.i.v
push.i.e 4
conv.i.v
push.i.e 56
conv.i.v
call.i draw_vertex_colour(4)
popz.v
push.i.e 1
conv.i.v
push.i 16711680
conv.i.v
push.i.e 20
conv.i.v
push.i.e 40
conv.i.v
call.i draw_vertex_colour(4)
popz.v
push.i.e 1
conv.i.v
push.i 16711680
conv.i.v
push.i.e 20
conv.i.v
push.i.e 56
conv.i.v
call.i draw_vertex_colour(4)
popz.v
call.i draw_primitive_end(0)
popz.v

[object obj_shape]
event draw 0 = shape_draw

[room rm_main]
width = 64
height = 48
instance obj_shape 0 0
)";

void RegisterBuiltins() {
    if (Function_IsRegistered("draw_rectangle")) return;
    Graphics_RegisterDrawBuiltins();
}

// The test's builtins, then the engine's levels under the runtime.
const Module kTestModule = {.name = "test", .registerBuiltins = RegisterBuiltins};
// The room's instances are drawn through its layers.
const Module* const kModules[] = {&kTestModule, &g_CoreModule,    &g_VMModule,    &g_GameDataModule,
                                  &g_IoModule,  &g_RuntimeModule, &g_LayersModule};

TEST(D3DGameFrames, DrawEventsOfAGameAreDrawnAndPresented) {
    D3DGameRun run;
    ASSERT_TRUE(run.Open(300, 200));
    run.Prepare(kModules, false);
    std::string why;
    ASSERT_TRUE(run.Load(kShapesGame, "shapes.txt", &why)) << why;
    ASSERT_TRUE(run.StartGraphics());
    ASSERT_TRUE(run.RunFrames(5));
    Sleep(50);

    std::vector<uint32_t> screen;
    ASSERT_TRUE(run.ReadScreen(&screen));
    struct Probe {
        int32_t x, y;
        uint32_t colour;  // 0xAABBGGRR
        const char* what;
    };
    const Probe probes[] = {{17, 15, 0xFF0000FFu, "red rectangle"},
                            {8, 8, 0xFF0000FFu, "rectangle's first pixel"},
                            {27, 23, 0xFF0000FFu, "rectangle's last pixel (inclusive)"},
                            {45, 31, 0xFF00FF00u, "green circle"},
                            {48, 12, 0xFFFF0000u, "blue strip built vertex by vertex"},
                            {60, 30, 0xFF402010u, "window colour"},
                            {4, 44, 0xFF402010u, "window colour"}};
    for (const Probe& p : probes)
        EXPECT_EQ(screen[size_t(p.y) * 64 + p.x], p.colour) << p.what << " at " << p.x << "," << p.y;

    // The presented frame on the display at the window's client area.
    POINT origin{0, 0};
    ClientToScreen(run.window, &origin);
    HDC dc = GetDC(nullptr);
    const COLORREF red = GetPixel(dc, origin.x + 17, origin.y + 15);
    const COLORREF green = GetPixel(dc, origin.x + 45, origin.y + 31);
    const COLORREF back = GetPixel(dc, origin.x + 60, origin.y + 30);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(red, RGB(255, 0, 0));
    EXPECT_EQ(green, RGB(0, 255, 0));
    EXPECT_EQ(back, RGB(0x10, 0x20, 0x40));
}

}  // namespace
