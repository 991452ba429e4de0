// Sprites of a built game drawn on the Direct3D 11 device under Wine: the
// game's PNG texture page is decoded into a device texture, draw_sprite and
// draw_sprite_ext put its frames on screen, and the screen texture is read
// back.
#include "assets/AssetsModule.h"
#include "d3d11/D3DFixture.h"

#include <string>

#include "D3DGameRun.h"
#include "assets/SpriteInstall.h"
#include "core/CoreModule.h"
#include "gamedata/GameDataModule.h"
#include "graphics/GraphicsBuiltins.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/d3d11/D3D11Device.h"
#include "io/IoModule.h"
#include "layers/LayersModule.h"
#include "runtime/GameRun.h"
#include "runtime/RuntimeModule.h"
#include "vm/Function.h"
#include "vm/VMModule.h"

namespace {

// Runs a small game described as text on a real Direct3D 11 device and checks single pixels of the
// resulting screen; a second test asks the same device which texture formats it can render to. The
// game's bytecode pushes arguments last first, so the first draw_sprite call reads as sprite 0,
// frame 0, x 8, y 8. Sprites are numbered in the order the text lists them. The drawing test loads
// the game, starts graphics, runs frames and reads back, in that order, each step relying on the
// one before.
const char kSpriteGame[] = R"(
[game]
name = sprites
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0x402010

[sprite spr_red]
size = 8 8
colour = 0xFF0000FF

[sprite spr_blue]
size = 6 4
colour = 0xFFFF0000

[sprite spr_green]
size = 12 12
origin = 6 6
frames = 2
shape = disc
colour = 0xFF00FF00
trim = true

[code sprites_draw]
push.i.e 8
conv.i.v
push.i.e 8
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i draw_sprite(4)
popz.v
push.i.e 1
conv.i.v
push.i 16777215
conv.i.v
push.i.e 0
conv.i.v
push.i.e 3
conv.i.v
push.i.e 2
conv.i.v
push.i.e 30
conv.i.v
push.i.e 40
conv.i.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
call.i draw_sprite_ext(9)
popz.v
push.i.e 36
conv.i.v
push.i.e 16
conv.i.v
push.i.e 1
conv.i.v
push.i.e 2
conv.i.v
call.i draw_sprite(4)
popz.v

[object obj_sprites]
event draw 0 = sprites_draw

[room rm_main]
width = 64
height = 48
instance obj_sprites 0 0
)";

// One name stands for the whole set: if draw_sprite is known, both groups were registered by an
// earlier run in this process and are not registered again.
void RegisterBuiltins() {
    if (Function_IsRegistered("draw_sprite")) return;
    Graphics_RegisterDrawBuiltins();
    Sprites_Install();
}

// The test's builtins, then the engine's levels under the runtime.
const Module kTestModule = {.name = "test", .registerBuiltins = RegisterBuiltins};
// The room's instances are drawn through its layers.
const Module* const kModules[] = {&kTestModule, &g_CoreModule,    &g_VMModule,    &g_GameDataModule,
                                  &g_IoModule,  &g_RuntimeModule, &g_LayersModule};

TEST(D3DSprites, FramesOfTheGamesPageAreDrawnAndReadBack) {
    D3DGameRun run;
    ASSERT_TRUE(run.Open(300, 200));
    run.Prepare(kModules, false);
    // The assets module is installed on its own, after Prepare and before Load, as it is not in
    // kModules.
    Runtime_InstallModule(g_AssetsModule);
    std::string why;
    ASSERT_TRUE(run.Load(kSpriteGame, "sprites.txt", &why)) << why;
    ASSERT_TRUE(run.StartGraphics());
    ASSERT_TRUE(run.RunFrames(3));

    std::vector<uint32_t> screen;
    ASSERT_TRUE(run.ReadScreen(&screen));
    struct Probe {
        int32_t x, y;
        uint32_t colour;  // 0xAABBGGRR
        const char* what;
    };
    // Expected edges follow from position and size. Red is 8 x 8 at (8, 8) and ends at pixel 15.
    // Blue is 6 x 4 scaled by 2 and 3, so 12 x 12 from (40, 30), ending at (51, 41). Green has its
    // origin at (6, 6), so drawing it at (16, 36) puts its centre there.
    const Probe probes[] = {{11, 11, 0xFF0000FFu, "red sprite"},
                            {15, 15, 0xFF0000FFu, "red sprite's last pixel"},
                            {17, 17, 0xFF402010u, "right of the red sprite"},
                            {45, 36, 0xFFFF0000u, "blue sprite stretched 2 x 3"},
                            {51, 41, 0xFFFF0000u, "blue sprite's last stretched pixel"},
                            {53, 36, 0xFF402010u, "right of the blue sprite"},
                            {16, 36, 0xFF00FF00u, "green disc (trimmed frame) centre"},
                            {60, 4, 0xFF402010u, "window colour"}};
    for (const Probe& p : probes)
        EXPECT_EQ(screen[size_t(p.y) * 64 + p.x], p.colour) << p.what << " at " << p.x << "," << p.y;
}

}  // namespace

namespace {

using D3DFormats = D3DGraphicsTest;

// The Direct3D 11 device answers which formats can be rendered to; a failed
// query answers no.
TEST_F(D3DFormats, RenderableFormatsComeFromTheDevice) {
    // The refusals below mean something only if there is a device to ask.
    ASSERT_TRUE(g_GpuDevice->HasDevice());
    EXPECT_TRUE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA8));
    EXPECT_TRUE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA16F));
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_DEPTH_STENCIL));
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_DXT5)) << "block formats are no targets";
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_DDS_UNKNOWN));
    const int32_t taken = D3D11Device_InjectedFailuresTaken();
    // The failure code has its top bit set, so as an int32_t it is negative, which is how an
    // HRESULT reports failure.
    D3D11Device_InjectFailure("GR_D3D_Device->CheckFormatSupport", int32_t(0x80004005));
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA8));
    EXPECT_EQ(D3D11Device_InjectedFailuresTaken(), taken + 1) << "the query was made and failed";
    // The injected failure is used up by one query, and its answer is not remembered: the same
    // format is renderable again.
    EXPECT_TRUE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA8));
}

}  // namespace
