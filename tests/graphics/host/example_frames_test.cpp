// The bundled example's frames on the null device: the main loop opens and
// ends each frame, the Draw events draw their shapes into the screen
// texture and the frame is presented.
#include <algorithm>

#include "app/GameHost.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/MainLoop.h"

#ifdef VORREL_EXAMPLE_FIRST
namespace {

TEST(ExampleFrames, DrawEventsDrawTheirShapesAndFramesArePresented) {
    GraphicsTest_Reset();
    NullDevice& dev = NullDevice_Get();
    dev.ReleaseDevice();
    dev.ClearRecords();
    g_GpuDevice = &dev;
    Host_RegisterBuiltins();
    std::string error;
    ASSERT_TRUE(Host_LoadGame(VORREL_EXAMPLE_FIRST, &error)) << error;
    ASSERT_TRUE(Graphics_StartUp(nullptr, 0, 0));
    g_MainLoopSettings.sleepPacingAllowed = false;
    g_MainLoopSettings.timingMethod = 0;
    ASSERT_TRUE(Host_StartGame());
    dev.ClearRecords();
    for (int i = 0; i < 4 && g_Game.running; ++i) MainLoop_Tick();
    EXPECT_EQ(dev.presents.size(), 4u);
    // Per frame: the box (strip + corner points), the circle (triangles)
    // and, once sparks exist, a line; all into the application surface,
    // which is then drawn into the screen texture.
    const CTexture* surface = TexturePage_GetTexture(Surface_GetTextureId(g_GraphicsHooks.applicationSurface()));
    ASSERT_NE(surface, nullptr);
    auto drawn = [&](int32_t topology) {
        return std::count_if(dev.draws.begin(), dev.draws.end(), [&](const NullDrawRecord& d) {
            return d.call.topology == topology && d.target == surface;
        });
    };
    EXPECT_GE(std::count_if(
                  dev.draws.begin(), dev.draws.end(),
                  [&](const NullDrawRecord& d) { return d.texture == surface && d.target == g_Device.screenTexture; }),
              4);
    EXPECT_GE(drawn(PRIM_LINESTRIP), 4);
    EXPECT_GE(drawn(PRIM_POINTLIST), 4);
    EXPECT_GE(drawn(PRIM_TRIANGLELIST), 4);
    EXPECT_GE(drawn(PRIM_LINELIST), 1);
    // The star sprite: textured quads from the game's texture page, the
    // plain one with its trimmed image 16 pixels up and left of (320, 80).
    const CTexture* white = Draw_WhiteTexture();
    int32_t spriteDraws = 0;
    for (const NullDrawRecord& d : dev.draws) {
        if (d.call.format != VERTEX_FORMAT_UVCXYZ || d.texture == white || !d.texture || d.texture == surface ||
            d.texture == g_Device.screenTexture)
            continue;
        ++spriteDraws;
        const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
        ASSERT_GE(d.vertices.size(), 12 * sizeof(VertexUVCXYZ));
        EXPECT_GE(v[0].x, 304.0f);
        EXPECT_LT(v[0].x, 320.0f);
        EXPECT_GT(v[2].u, v[0].u);
    }
    EXPECT_GE(spriteDraws, 4);
    Host_EndGame();
    GraphicsTest_Reset();
    dev.ReleaseDevice();
    dev.ClearRecords();
}

}  // namespace
#endif
