// Frames drawn on the Direct3D 11 device under Wine: primitives read back and
// compared with the reference rasteriser, the alpha test through a stencil
// read-back, draw-call counts, batches written in place, the presented frame
// on the display, pacing, resizing and the failure paths.
#include "d3d11/D3DFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/Matrices.h"
#include "graphics/QuadDraw.h"
#include "platform/SharedBlock.h"
#include "platform/Timing.h"
#include "platform/Window.h"
#include "support/RefRaster.h"

namespace {

// Colours in these tests hold red in the lowest byte, then green, blue and alpha: kClear is red
// 0x10, green 0x20, blue 0x40, alpha 0xFF, and 0xFF0000FF is opaque red. Reading a frame with red
// and blue swapped would therefore miss even the clear colour.
constexpr uint32_t kClear = 0xFF402010u;  // opaque, every channel distinct

// Every batch drawn, as the reference rasteriser's input.
std::vector<RefDraw> g_Tapped;
// Installed in g_BatchTap while a scene draws. It copies the vertices and takes the transform,
// blend and alpha-test state as they stand for this batch, because the reference image is
// rasterised only after the frame has ended. The texture is ignored. Batches are kept in draw
// order, which the replay needs wherever shapes overlap.
void Tap(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format, CTexture*) {
    RefDraw d;
    d.type = type;
    d.format = format;
    d.count = count;
    // The format value doubles as the vertex size in bytes: four vertices of format 36 copy 4 * 36
    // = 144 bytes.
    d.vertices.assign(vertices, vertices + size_t(count) * uint32_t(format));
    d.wvp = g_Matrices[MATRIX_WORLD_VIEW_PROJECTION];
    d.blend = g_DeviceState.blendEnable;
    d.alphaTest = g_DeviceState.alphaTestEnable;
    d.alphaRef = g_DeviceState.alphaRef;
    g_Tapped.push_back(std::move(d));
}

using D3DDrawTest = D3DGraphicsTest;

// Tolerance: pixels whose centre lies within one pixel of a primitive's edge
// (or on a line) may differ between rasterisers and are not compared; every
// other pixel must match within 2 per channel.
TEST_F(D3DDrawTest, PrimitivesMatchTheReferenceRasteriser) {
    // The scenes' lambdas capture nothing, so they convert to plain function pointers.
    struct Scene {
        const char* what;
        void (*draw)();
    };
    const Scene scenes[] = {
        {"filled rectangles", [] {
             // The two rectangles overlap from x 20 to 30 and y 10 to 20, so the pixels there
             // depend on the draw order and on how the half-transparent green is combined with the
             // red.
             Draw_Rectangle(4, 4, 30, 20, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, false);
             Draw_Rectangle(20, 10, 60, 40, 0x8000FF00u, 0x8000FF00u, 0x8000FF00u, 0x8000FF00u, false);
         }},
        {"outline rectangle and lines", [] {
             Draw_Rectangle(6, 6, 50, 40, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true);
             // Draw_Line takes no colour argument, so its colour is set in the global draw state.
             // That value stays behind after the scene, which is why the last scene sets white
             // again before its rounded rectangle.
             g_DrawState.colour = 0xFF00FFFFu;
             Draw_Line(2, 44, 60, 3);
         }},
        {"circle and ellipse", [] {
             Draw_Ellipse(8, 8, 40, 40, 0xFFFFFFFFu, 0xFF0000FFu, false);
             Draw_Ellipse(30, 4, 62, 30, 0xC0FF8000u, 0xC0FF8000u, false);
         }},
        {"triangles, rounded rectangle and health bar", [] {
             Draw_TriangleColour(2, 2, 40, 6, 10, 45, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, false);
             g_DrawState.colour = 0xFFFFFFFFu;
             Draw_RoundRect(36, 20, 62, 46, 12, 12, false);
             Draw_HealthBar(4, 30, 60, 38, 60, 0x202020, 0x0000FF, 0x00FFFF, 0x00FF00, 0, true, false);
         }},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.what);
        // Batches left from the previous scene would otherwise be painted into this scene's
        // reference image as well.
        g_Tapped.clear();
        ASSERT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(kClear);
        // The tap goes in after the clear and comes out after the flush. Removed before the flush,
        // it would miss vertices still waiting in the batch, and the reference image would lack
        // the last shapes.
        g_BatchTap = Tap;
        s.draw();
        Graphics_FlushBatch();
        g_BatchTap = nullptr;
        const std::vector<uint32_t> gpu = ReadScreen();
        Graphics_EndFrame(false);
        RefImage ref(kWidth, kHeight, kClear);
        // Replays the recorded batches over an image filled with the same clear colour, so both
        // pictures start from the same background.
        for (const RefDraw& d : g_Tapped) RefRaster_Draw(ref, d);
        int32_t mismatches = 0;
        const std::string report = RefRaster_Compare(ref, gpu.data(), 2, &mismatches);
        EXPECT_EQ(mismatches, 0) << report;
        // The comparison saw enough of the picture to mean something.
        int32_t compared = 0, inked = 0;
        // Counts only pixels that are not marked as edge pixels, the ones the comparison is strict
        // about. Without these totals a blank picture, or one made almost wholly of edges, could
        // pass with no mismatches.
        for (size_t i = 0; i < ref.pixels.size(); ++i) {
            if (ref.edge[i]) continue;
            compared += 1;
            if (ref.pixels[i] != kClear) inked += 1;
        }
        EXPECT_GT(compared, kWidth * kHeight / 3);
        // Outlines and lines lie almost wholly within the excluded edge zone, so that scene cannot
        // promise 50 compared pixels of ink.
        if (std::string(s.what) != "outline rectangle and lines") {
            EXPECT_GT(inked, 50);
        }
    }
}

// Three rectangles are drawn with a stencil operation that writes 1 for each pixel that survives.
// With a reference of 128, alphas 64 and 128 must leave both colour and stencil untouched, and
// alpha 192 must change both. A second pass then turns the stencil contents into visible colour.
TEST_F(D3DDrawTest, AlphaTestKillsPixelsThatThenWriteNoStencil) {
    ASSERT_TRUE(Graphics_BeginFrame());
    Graphics_ClearColour(kClear);
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_STENCILENABLE, 1);
    m.SetRenderState(RS_STENCILFUNC, 8);   // always
    m.SetRenderState(RS_STENCILPASS, 3);   // replace
    m.SetRenderState(RS_STENCILREF, 1);
    m.SetRenderState(RS_ALPHATESTENABLE, 1);
    m.SetRenderState(RS_ALPHAREF, 128);
    Draw_Rectangle(4, 4, 28, 40, 0x400000FFu, 0x400000FFu, 0x400000FFu, 0x400000FFu, false);  // alpha 64: killed
    Draw_Rectangle(36, 4, 60, 40, 0xC000FF00u, 0xC000FF00u, 0xC000FF00u, 0xC000FF00u, false);  // alpha 192: kept
    Draw_Rectangle(4, 42, 60, 46, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u, false);   // alpha 128 = ref: killed
    Graphics_FlushBatch();
    // The colours have to be read now, because the marker quad below overwrites every pixel whose
    // stencil is 1.
    const std::vector<uint32_t> colour = ReadScreen();
    // Stencil read-back through the stencil test: a quad over the whole
    // target that only passes where the stencil holds 1 paints a marker.
    m.SetRenderState(RS_ALPHATESTENABLE, 0);
    // The reference value is still 1 from the setup above, so "equal" selects just the pixels the
    // first pass wrote. "Keep" leaves the stencil as it was while it is being probed.
    m.SetRenderState(RS_STENCILFUNC, 3);  // equal
    m.SetRenderState(RS_STENCILPASS, 1);  // keep
    m.SetRenderState(RS_ALPHABLENDENABLE, 0);
    Graphics_FlushBatch();
    const uint32_t marker = 0xFFFF00FFu;
    Draw_Rectangle(0, 0, kWidth, kHeight, marker, marker, marker, marker, false);
    const std::vector<uint32_t> marked = ReadScreen();
    std::vector<uint8_t> stencil(marked.size());
    // The marker is a colour none of the three rectangles uses, so finding it means that the
    // stencil test passed at that pixel.
    for (size_t i = 0; i < marked.size(); ++i) stencil[i] = marked[i] == marker ? 1 : 0;
    struct Probe {
        int32_t x, y;
        uint8_t stencil;
        bool cleared;
        const char* what;
    };
    // Each probe lies well inside its shape or well outside all of them, away from edges where
    // coverage could be in doubt. The one at (30, 44) is in the strip from y 42 to 46, whose alpha
    // equals the reference.
    const Probe probes[] = {{16, 20, 0, true, "killed rectangle"},
                            {48, 20, 1, false, "kept rectangle"},
                            {30, 44, 0, true, "alpha equal to the reference is killed"},
                            {32, 2, 0, true, "outside"}};
    for (const Probe& p : probes) {
        EXPECT_EQ(stencil[size_t(p.y) * kWidth + p.x], p.stencil) << p.what;
        EXPECT_EQ(colour[size_t(p.y) * kWidth + p.x] == kClear, p.cleared) << p.what;
    }
    Graphics_EndFrame(false);
}

// Fog and lighting of the built-in shaders: fog saturated over the whole
// range gives the fog colour; lighting with no lights gives the ambient
// colour (times nothing from the lights) for format-36 vertices.
TEST_F(D3DDrawTest, BuiltinShadersApplyFogAndLighting) {
    float one = 1.0f, zero = 0.0f;
    // Render states take 32-bit integers, so the fog distances are passed as the bit patterns of
    // the floats. A numeric conversion would hand over the integer 1 instead of 0x3F800000 for
    // 1.0f. memcpy does this without breaking the aliasing rules.
    uint32_t oneBits, zeroBits;
    std::memcpy(&oneBits, &one, 4);
    std::memcpy(&zeroBits, &zero, 4);
    ASSERT_TRUE(Graphics_BeginFrame());
    Graphics_ClearColour(kClear);
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_FOGENABLE, 1);
    m.SetRenderState(RS_FOGCOLOR, 0x00FF00);  // green
    m.SetRenderState(RS_FOGSTART, zeroBits);
    m.SetRenderState(RS_FOGEND, oneBits);
    // Drawn in red, so reading back pure green at (12, 12) shows that the fog replaced the colour
    // completely. The fog colour is given without alpha, yet the pixel is expected to stay opaque.
    Draw_Rectangle(4, 4, 20, 20, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, false);
    Graphics_FlushBatch();
    m.SetRenderState(RS_FOGENABLE, 0);
    m.SetRenderState(RS_LIGHTING, 1);
    g_LightTable.ambient[0] = 1.0f;  // red ambient, no lights
    g_LightTable.ambient[1] = g_LightTable.ambient[2] = 0.0f;
    g_LightTable.ambient[3] = 1.0f;
    // The ambient values were written straight into the table, so the light constants are marked
    // dirty by hand. Otherwise the draw could go out with constants from before the change.
    g_DeviceStateDirty |= DSG_LIGHT_CONSTANTS;
    // Lighting needs vertices with normals, so the quad is written directly into the batch in that
    // format. The four corners follow strip order: top left, top right, bottom left, bottom right.
    VertexXYZNCUV* v = static_cast<VertexXYZNCUV*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, Draw_WhiteTexture(), VERTEX_FORMAT_XYZNCUV, 4));
    ASSERT_NE(v, nullptr);
    const float corners[4][2] = {{30, 4}, {50, 4}, {30, 20}, {50, 20}};
    // The vertex colour is white, so the expected red can only come from the ambient term: white
    // times (1, 0, 0).
    for (int i = 0; i < 4; ++i) v[i] = VertexXYZNCUV{corners[i][0], corners[i][1], 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
    Graphics_FlushBatch();
    m.SetRenderState(RS_LIGHTING, 0);
    const std::vector<uint32_t> px = ReadScreen();
    EXPECT_EQ(px[size_t(12) * kWidth + 12], 0xFF00FF00u) << "fog colour";
    EXPECT_EQ(px[size_t(12) * kWidth + 40], 0xFF0000FFu) << "ambient red";
    EXPECT_EQ(px[size_t(30) * kWidth + 40], kClear);
    Graphics_EndFrame(false);
    // The light table is global. Resetting it keeps the red ambient from reaching tests that run
    // later in the same process.
    g_LightTable = LightTable{};
}

// Matrices that take turns (more sets than the device keeps buffers for,
// sets met again, the same set twice in a row): each draw lands where its
// own world matrix puts it.
TEST_F(D3DDrawTest, WorldMatricesTakingTurnsPlaceEachDrawByItsOwn) {
    // Each entry names the spot, and with it the matrix, of one draw. The sequence returns to
    // earlier spots after several others and has 5 twice in a row, so a matrix buffer reused for
    // the wrong draw puts a square in the wrong place or leaves an old colour behind.
    const int32_t order[] = {0, 1, 0, 2, 3, 1, 4, 5, 5, 0, 2, 6, 1, 3};
    constexpr int32_t kSpots = 7;
    uint32_t last[kSpots] = {};
    ASSERT_TRUE(Graphics_BeginFrame());
    Graphics_ClearColour(kClear);
    for (size_t k = 0; k < std::size(order); ++k) {
        const int32_t spot = order[k];
        // Spot 3 moves by (24, 20), so the square from 2 to 6 lands at x 26 to 30, y 22 to 26. The
        // probe below reads its middle, (28, 24).
        Graphics_SetMatrix(MATRIX_WORLD, Matrix_Build(float(spot * 8), float(spot % 2) * 20, 0, 0, 0, 0, 1, 1, 1));
        // Every draw gets its own colour. With 14 draws, k reaches 13, which gives green 241 and
        // red 60, so neither channel leaves its byte.
        const uint32_t colour = 0xFF000000u | uint32_t(k * 17 + 20) << 8 | uint32_t(255 - k * 15);
        Draw_Rectangle(2, 2, 6, 6, colour, colour, colour, colour, false);
        // A spot drawn more than once must show its latest colour: spot 0 is drawn at k = 0, 2 and
        // 9, and the check expects the colour from k = 9.
        last[spot] = colour;
    }
    Graphics_SetMatrix(MATRIX_WORLD, Matrix_Identity());
    const std::vector<uint32_t> px = ReadScreen();
    for (int32_t spot = 0; spot < kSpots; ++spot)
        EXPECT_EQ(px[size_t(4 + (spot % 2) * 20) * kWidth + size_t(4 + spot * 8)], last[spot]) << "spot " << spot;
    // This pixel lies between the two rows of squares, so a draw with a wrong vertical offset may
    // show up here.
    EXPECT_EQ(px[size_t(14) * kWidth + 4], kClear);
    Graphics_EndFrame(false);
}

TEST_F(D3DDrawTest, SplashImageIsStretchedOverItsRectangleOnBlack) {
    // 2 x 2 image: red, green / blue, white; point sampling keeps quadrants.
    const uint32_t image[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    // With interpolation on, the four texels would blend into each other across the enlarged image
    // and the probes could miss the pure colours.
    Graphics_SetTextureInterpolation(false);
    // The last four numbers are left, top, right and bottom. The image covers x 16 to 48 and y 8
    // to 40, so its quadrants meet at (32, 24) and (60, 44) is already in the black surround.
    ASSERT_TRUE(Graphics_DrawSplash(image, 2, 2, 16, 8, 48, 40));
    const std::vector<uint32_t> px = ReadScreen();
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    };
    const Probe probes[] = {{20, 12, 0xFF0000FFu}, {44, 12, 0xFF00FF00u}, {20, 36, 0xFFFF0000u},
                            {44, 36, 0xFFFFFFFFu}, {4, 4, 0xFF000000u},   {60, 44, 0xFF000000u}};
    for (const Probe& p : probes) EXPECT_EQ(px[size_t(p.y) * kWidth + p.x], p.colour) << p.x << "," << p.y;
    EXPECT_FALSE(Graphics_DrawSplash(nullptr, 2, 2, 0, 0, 1, 1));
}

// A hundred rectangles under one state must share a single draw call, while a state change before
// each must give a hundred. The call counter keeps running across frames, so the test takes the
// difference over one frame.
TEST_F(D3DDrawTest, DrawCallCountsForBatchedAndBrokenBatches) {
    struct Case {
        const char* what;
        bool breakEach;
        uint32_t draws;
    };
    const Case cases[] = {{"one state: one draw", false, 1}, {"a state change each time", true, 100}};
    for (const Case& c : cases) {
      // The first frames grow the staging buffer; the third is the steady state.
      for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(Graphics_BeginFrame());
        const uint32_t before = g_Batch.drawCalls;
        for (int i = 0; i < 100; ++i) {
            // The mask alternates between 7 and 15, starting with 7. As each frame ends by
            // restoring 15, the first rectangle also brings a real change.
            if (c.breakEach) g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, (i % 2) ? 15u : 7u);
            const float x = float(i % 10) * 6, y = float(i / 10) * 4;
            Draw_Rectangle(x, y, x + 4, y + 3, ~0u, ~0u, ~0u, ~0u, false);
        }
        Graphics_FlushBatch();
        if (frame == 2) {
            EXPECT_EQ(g_Batch.drawCalls - before, c.draws) << c.what;
        }
        g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, 15);
        Graphics_EndFrame(false);
      }
    }
}

// A long run of blended textured quads spans several batches, those after
// the first written straight into mapped buffers: the frame reads back as the
// same quads drawn in short runs, each flushed (every batch staged).
TEST_F(D3DDrawTest, LongRunReadsBackAsTheSameRunDrawnInShortBatches) {
    constexpr int kRects = 12000;  // 72000 vertices: several batches
    const uint32_t white = 0xFFFFFFFFu;
    CTexture* texture = Texture_Create(1, 1, TEXTURE_FORMAT_RGBA8, &white, false);
    ASSERT_NE(texture, nullptr);
    // Draws the same run three times and reads back the third. flushEvery is the number of quads
    // between flushes, with 0 meaning no flush until the end. *mapped is only ever set to true, so
    // a single mapped batch in any pass is enough to be seen.
    auto frame = [&](int flushEvery, bool* mapped) {
        for (int pass = 0; pass < 3; ++pass) {  // the staging buffer grows in the first frames
            EXPECT_TRUE(Graphics_BeginFrame());
            Graphics_ClearColour(kClear);
            const uint32_t before = g_Batch.drawCalls;
            for (int i = 0; i < kRects; ++i) {
                // The positions repeat over a small area, so the half-transparent quads pile up
                // many deep. A quad lost, doubled or drawn out of order between two batches
                // changes the blended result.
                const float x = float((i * 7) % 60), y = float((i * 3) % 44);
                const uint32_t c =
                    0x80000000u | uint32_t(i * 37 % 256) | uint32_t(i * 11 % 256) << 8 | uint32_t(i * 5 % 256) << 16;
                Texture_BatchQuad(texture, x, y, x + 5, y, x + 5, y + 4, x, y + 4, 0, 0, 1, 1, c, c ^ 0x00FF00u, c,
                                  c ^ 0xFF0000u);
                if (g_Batch.mapped) *mapped = true;
                if (flushEvery && (i + 1) % flushEvery == 0) Graphics_FlushBatch();
            }
            Graphics_FlushBatch();
            // Proves that the unflushed run really was split over more than two draw calls; a
            // single batch would leave the joins between batches untested.
            if (pass == 2 && !flushEvery) {
                EXPECT_GT(g_Batch.drawCalls - before, 2u);
            }
            // The last pass stays open so that the screen can be read before its frame ends.
            if (pass < 2) Graphics_EndFrame(false);
        }
        std::vector<uint32_t> px = ReadScreen();
        Graphics_EndFrame(false);
        return px;
    };
    bool longMapped = false, shortMapped = false;
    const std::vector<uint32_t> inPlace = frame(0, &longMapped);
    const std::vector<uint32_t> staged = frame(100, &shortMapped);
    // These two checks confirm that the runs took different paths. If both were staged or both
    // mapped, equal pictures would prove nothing.
    EXPECT_TRUE(longMapped);
    EXPECT_FALSE(shortMapped);
    size_t differ = 0;
    // No tolerance is given: both runs draw the same quads on the same device, so every pixel must
    // be identical.
    for (size_t i = 0; i < inPlace.size(); ++i) differ += inPlace[i] != staged[i];
    EXPECT_EQ(differ, 0u);
    std::vector<uint32_t> colours = inPlace;
    // std::unique drops only neighbouring duplicates, so the copy is sorted first. More than 100
    // distinct colours rules out two equally empty frames.
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100) << "the quads were drawn";
    Texture_Free(texture);
}

// The window and the requested size are changed first, and Graphics_ResetDevice then brings the
// back buffer and the screen texture to that size. Drawing into the new corner shows that the
// larger area is usable and not just reported.
TEST_F(D3DDrawTest, WindowResizeResizesTheBuffers) {
    int32_t w = 0, h = 0;
    D3D11Device_BackBufferSize(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    SetWindowPos(window, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER);
    g_WindowState.requestedWidth = 120;
    g_WindowState.requestedHeight = 90;
    ASSERT_TRUE(Graphics_ResetDevice());
    D3D11Device_BackBufferSize(&w, &h);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 90);
    ASSERT_NE(g_Device.screenTexture, nullptr);
    EXPECT_EQ(g_Device.screenTexture->width, 120);
    // The new far corner is drawn into and read back.
    ASSERT_TRUE(Graphics_BeginFrame());
    Graphics_ClearColour(kClear);
    Draw_Rectangle(110, 80, 119, 89, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
    Graphics_FlushBatch();
    uint32_t pixel = 0;
    ASSERT_TRUE(g_GpuDevice->ReadPixels(g_Device.screenTexture, 115, 85, 1, 1, &pixel));
    EXPECT_EQ(pixel, 0xFF00FF00u);
    // draw_getpixel's read of the screen texture; outside it reads 0.
    EXPECT_EQ(Graphics_ReadPixel(115, 85), 0xFF00FF00u);
    EXPECT_EQ(Graphics_ReadPixel(5, 5), kClear);
    // The width is now 120, so the last valid column is 119 and x = 120 is the first one outside.
    EXPECT_EQ(Graphics_ReadPixel(120, 5), 0u);
    EXPECT_EQ(Graphics_ReadPixel(-1, 5), 0u);
    Graphics_EndFrame(true);
}

// Goes to borderless full screen and back through the shared settings block, with a device reset
// for each step. After each reset the back buffer and the window's client area must agree on the
// size.
TEST_F(D3DDrawTest, FullScreenCoversTheMonitorAndLeavingItGivesBackTheWindowedSize) {
    SharedVorrelBlock& block = SharedBlock();
    // A copy by value, since block refers to the shared settings themselves; it is written back at
    // the end so that later tests find them unchanged.
    const SharedVorrelBlock saved = block;
    int32_t monitorW = 0, monitorH = 0;
    Display_GetMonitorSize(window, &monitorW, &monitorH);
    // On a monitor no wider than the test window, going full screen would not change the width and
    // the checks below would show little.
    ASSERT_GT(monitorW, kWidth);
    block.fullscreen = 1;
    block.borderlessFullscreen = 1;
    block.windowedWidth = kWidth;
    block.windowedHeight = kHeight;
    // The test's window has no frame (a captioned window has a minimum width).
    g_WindowState.windowedStyle = kStyleBorderless;
    g_WindowState.graphicsResetPending = true;
    ASSERT_TRUE(Graphics_ResetDevice());
    int32_t w = 0, h = 0;
    D3D11Device_BackBufferSize(&w, &h);
    EXPECT_EQ(w, monitorW);
    EXPECT_EQ(h, monitorH);
    RECT client{};
    // GetClientRect gives a left and top of 0, so right and bottom are the client width and
    // height.
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, monitorW);
    EXPECT_EQ(client.bottom, monitorH);
    EXPECT_EQ(g_Device.screenTexture->width, monitorW);
    EXPECT_FALSE(g_WindowState.graphicsResetPending);

    block.fullscreen = 0;
    g_WindowState.graphicsResetPending = true;
    ASSERT_TRUE(Graphics_ResetDevice());
    D3D11Device_BackBufferSize(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, kWidth);
    EXPECT_EQ(client.bottom, kHeight);
    block = saved;
}

// At speed 60, 120 frames should take 120 / 60 = 2.0 seconds. The lower bound of 1.94 allows 60 ms
// for timer and start-up error.
TEST_F(D3DDrawTest, FramesFollowTheGameSpeed) {
    g_GameClock.targetSpeed = 60.0;
    g_MainLoopSettings.timingMethod = 1;
    // Vertical sync is not asked for, so that the game clock sets the pace and not the display's
    // refresh rate.
    g_Device.vsyncWanted = false;
    auto frame = [] {
        Graphics_BeginFrame();
        Graphics_ClearColour(kClear);
        Draw_Rectangle(1, 1, 10, 10, ~0u, ~0u, ~0u, ~0u, false);
        Graphics_EndFrame(true);
    };
    frame();  // the first frame sets the pacing reference
    const int64_t start = Timing_GetTime();
    for (int i = 0; i < 120; ++i) frame();
    // The timer counts in microseconds, hence the division by 1e6.
    const double seconds = double(Timing_GetTime() - start) / 1e6;
    RecordProperty("seconds_for_120_frames", std::to_string(seconds));
    std::printf("[ pacing   ] 120 frames at speed 60: %.3f s (last present %lld us, wait %lld us)\n", seconds,
                (long long)g_FramePresent.presentDuration, (long long)g_FramePresent.presentWaitTime);
    // Pacing never runs the frames faster than the game speed; a loaded
    // machine may run them slower, which is no pacing fault.
    EXPECT_GE(seconds, 1.94);
    EXPECT_LT(seconds, 3.0);
}

// Reads the desktop's pixels at the window's client area through GDI.
std::vector<uint32_t> ReadDesktop(HWND window, int32_t w, int32_t h) {
    // The window's client origin is turned into screen coordinates, and that part of the desktop
    // is copied into a memory bitmap whose bits can be read. The result is row by row from the
    // top, w pixels to a row.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so the first row in memory is the top of the
    // window. With a positive one the probes would read the picture upside down.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
    // GDI may queue its calls, so the copy has to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    std::vector<uint32_t> out(size_t(w) * h);
    // Rows of 32-bit pixels need no padding, so one copy takes the whole image. It must come
    // before DeleteObject, which frees the memory bits points to.
    std::memcpy(out.data(), bits, out.size() * 4);  // 0xXXRRGGBB
    // A bitmap must not be deleted while it is selected into a device context, so the old one goes
    // back in first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

class D3DPresentTest : public D3DGraphicsTest {
protected:
    void SetUp() override { Start(true, 200, 150); }
};

// Checks what reaches the desktop, not the screen texture. Three frames are presented, each
// followed by message handling and a short wait, to give the window system time to show the
// picture before it is read.
TEST_F(D3DPresentTest, PresentedFrameAppearsOnTheDisplayAtTheWindow) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(0xFF000080u);  // dark red
        Draw_Rectangle(16, 12, 47, 35, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
        ASSERT_TRUE(Graphics_EndFrame(true));
        MessagePump_Process();
        Sleep(50);
    }
    const std::vector<uint32_t> desk = ReadDesktop(window, kWidth, kHeight);
    // GDI pixels hold red in the third byte, the reverse of the drawing colours, and their top
    // byte carries no colour, so it is masked off. The clear colour 0xFF000080 therefore reads as
    // 0x800000.
    auto rgb = [&](int32_t x, int32_t y) { return desk[size_t(y) * kWidth + x] & 0xFFFFFF; };
    EXPECT_EQ(rgb(30, 20), 0x00FF00u) << "inside the rectangle";
    EXPECT_EQ(rgb(2, 2), 0x800000u) << "cleared corner";
    EXPECT_EQ(rgb(60, 44), 0x800000u) << "cleared far corner";
}

// ---- failure paths ---------------------------------------------------------------------

TEST(D3DFailures, StartUpFailsCleanlyWithoutADeviceOrASwapChain) {
    PlatformDialog_SetScripted(true);
    const char* calls[] = {"D3D11CreateDevice", "CreateSwapChain"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        GraphicsTest_Reset();
        g_GpuDevice = GpuDevice_CreatePlatform();
        D3D11Device_InjectFailure("", 0);
        D3D11Device_InjectFailure(call, int32_t(E_FAIL), 10);
        // The swap chain can also be made by a second, legacy call. Both have to fail, or start-up
        // could still succeed by the other route.
        if (std::string(call) == "CreateSwapChain") D3D11Device_InjectFailure("CreateSwapChain (legacy)", int32_t(E_FAIL));
        HWND window = D3DTest_CreateWindow(64, 48, false);
        GraphicsStartInfo info;
        info.window = window;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        EXPECT_FALSE(GR_D3D_Init(info));
        EXPECT_FALSE(g_GpuDevice->HasDevice());
        // After a failed start, the frame functions must report failure and the drawing calls in
        // between must simply return, though there is no device to draw with.
        EXPECT_FALSE(Graphics_BeginFrame());
        Draw_Rectangle(0, 0, 10, 10, ~0u, ~0u, ~0u, ~0u, false);
        Graphics_FlushBatch();
        EXPECT_FALSE(Graphics_EndFrame(true));
        D3D11Device_InjectFailure("", 0);
        GraphicsTest_Reset();
        DestroyWindow(window);
    }
}

using D3DFailureTest = D3DGraphicsTest;

// Makes one device call fail in each case, draws a frame through the failure, then expects the
// next frame to draw correctly. The frame hit by the failure need not show anything; only its
// bookkeeping is checked.
TEST_F(D3DFailureTest, FailedCallsEndTheirOperationAndDrawingRecovers) {
    struct Case {
        const char* call;
        HRESULT result;
        bool reported;  // a message box names the call
    };
    const Case cases[] = {
        {"GR_D3D_Device->CreateBuffer", E_OUTOFMEMORY, true},
        {"GR_D3D_Context->Map", E_FAIL, true},
        {"GR_D3D_Device->CreateBlendState", E_FAIL, true},
        {"GR_D3D_Device->CreateRasterizerState", E_FAIL, true},
        {"GR_D3D_Device->CreateDepthStencilState", E_FAIL, true},
        {"GR_D3D_Device->CreateSamplerState", E_FAIL, true},
        {"Present", DXGI_ERROR_INVALID_CALL, false},
        {"Present", DXGI_ERROR_DEVICE_REMOVED, false},
        {"Present", DXGI_ERROR_WAS_STILL_DRAWING, false},
        {"Present", E_FAIL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(unsigned(c.result)));
        // Fresh buffers and state objects so that the failing call is made.
        Graphics_ReleaseBatchObjects();
        Graphics_CreateBuiltInShaders();
        // Marks every state group as changed, so that the next draw sets them all again and has to
        // ask for its state objects, which is where the Create...State cases fail.
        g_DeviceStateDirty = DSG_ALL;
        const size_t boxes = PlatformDialog_MessageBoxCount();
        D3D11Device_InjectFailure(c.call, int32_t(c.result));
        // The counter is cumulative, so it is noted before the frame. Exactly one more afterwards
        // shows that the chosen call was reached and failed once; otherwise a case could pass
        // without testing anything.
        const int32_t taken = D3D11Device_InjectedFailuresTaken();
        ASSERT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(kClear);
        Draw_Rectangle(10, 10, 20, 20, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
        Graphics_EndFrame(true);
        EXPECT_EQ(D3D11Device_InjectedFailuresTaken(), taken + 1) << "the failure path ran";
        EXPECT_EQ(PlatformDialog_MessageBoxCount() > boxes, c.reported);
        if (c.reported) {
            EXPECT_NE(PlatformDialog_LastMessageBoxText().find("HRESULT"), std::string::npos);
        }
        // The next frame draws again.
        D3D11Device_InjectFailure("", 0);
        // Holds for DXGI_ERROR_DEVICE_REMOVED as well: by the end of the frame that met the error
        // there must be a device for the next one.
        ASSERT_TRUE(g_GpuDevice->HasDevice());
        ASSERT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(kClear);
        Draw_Rectangle(10, 10, 20, 20, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
        Graphics_FlushBatch();
        uint32_t pixel = 0;
        ASSERT_TRUE(g_GpuDevice->ReadPixels(g_Device.screenTexture, 15, 15, 1, 1, &pixel));
        EXPECT_EQ(pixel, 0xFF00FF00u);
        Graphics_EndFrame(true);
        // This flag is global and outlasts the frame, so it is cleared to keep one case's device
        // loss from affecting the cases after it.
        g_Device.deviceLostReported = false;
    }
}

}  // namespace
