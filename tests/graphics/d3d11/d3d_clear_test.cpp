// Depth and stencil clears on the Direct3D 11 device: a clear that repeats
// the values a buffer already holds may be left out, one after a draw that
// wrote depth or stencil (or one to other values) may not. Read back through
// the depth and stencil tests: a marker over the whole target drawn only
// where the test passes. Draws that neither test nor write depth leave the
// depth-stencil view out of the output stage; the first that does brings it
// in.
#include "d3d11/D3DFixture.h"

#include <d3d11.h>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"

namespace {

constexpr uint32_t kClear = 0xFF402010u;
constexpr uint32_t kMarker = 0xFFFF00FFu;
constexpr uint32_t kInk = 0xFF00FF00u;
constexpr uint32_t kDepthAndStencil = 6;

using D3DClearTest = D3DGraphicsTest;

// What the draw between the two clears writes.
enum class Between { Nothing, StencilWrite, StencilTestOnly, DepthWrite, DepthTestOnly };

void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    Draw_Rectangle(float(x0), float(y0), float(x1), float(y1), colour, colour, colour, colour, false);
    Graphics_FlushBatch();
}

void ResetStates() {
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_STENCILENABLE, 0);
    m.SetRenderState(RS_ZENABLE, 0);
    m.SetRenderState(RS_ZWRITEENABLE, 0);
    m.SetRenderState(RS_STENCILFUNC, 8);  // always
    m.SetRenderState(RS_STENCILPASS, 1);  // keep
    m.SetRenderState(RS_ZFUNC, 8);        // always
    Graphics_FlushBatch();
}

TEST_F(D3DClearTest, RepeatedClearsAreSkippedOnlyWhileTheBufferStillHoldsTheirValues) {
    struct Case {
        const char* what;
        Between between;
        uint8_t firstStencil, secondStencil;
        bool markerInRect;  // the probe passes inside the rectangle drawn between
    };
    // Stencil cases probe "stencil == second value"; depth cases probe
    // "depth of the rectangle < buffer", which holds after a real clear to 1.
    const Case cases[] = {
        {"stencil written between equal clears", Between::StencilWrite, 0, 0, true},
        {"stencil only tested between equal clears", Between::StencilTestOnly, 0, 0, true},
        {"nothing drawn, stencil cleared to a new value", Between::Nothing, 0, 2, true},
        {"depth written between equal clears", Between::DepthWrite, 0, 0, true},
        {"depth only tested between equal clears", Between::DepthTestOnly, 0, 0, true},
    };
    RenderStateManager& m = g_RenderStateManager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Graphics_BeginFrame());
        ResetStates();
        Graphics_Clear(kClear, 1.0f, c.firstStencil, 7);
        switch (c.between) {
        case Between::Nothing: break;
        case Between::StencilWrite:
            m.SetRenderState(RS_STENCILENABLE, 1);
            m.SetRenderState(RS_STENCILPASS, 3);  // replace
            m.SetRenderState(RS_STENCILREF, 1);
            break;
        case Between::StencilTestOnly:
            m.SetRenderState(RS_STENCILENABLE, 1);
            m.SetRenderState(RS_STENCILREF, 1);
            break;
        case Between::DepthWrite:
            m.SetRenderState(RS_ZENABLE, 1);
            m.SetRenderState(RS_ZWRITEENABLE, 1);
            break;
        case Between::DepthTestOnly: m.SetRenderState(RS_ZENABLE, 1); break;
        }
        if (c.between != Between::Nothing) Fill(8, 8, 40, 40, kInk);
        ResetStates();
        Graphics_Clear(kClear, 1.0f, c.secondStencil, kDepthAndStencil);
        // The probe.
        const bool depthProbe = c.between == Between::DepthWrite || c.between == Between::DepthTestOnly;
        if (depthProbe) {
            m.SetRenderState(RS_ZENABLE, 1);
            m.SetRenderState(RS_ZFUNC, 2);  // less
        } else {
            m.SetRenderState(RS_STENCILENABLE, 1);
            m.SetRenderState(RS_STENCILFUNC, 3);  // equal
            m.SetRenderState(RS_STENCILREF, c.secondStencil);
        }
        Fill(0, 0, kWidth, kHeight, kMarker);
        const std::vector<uint32_t> px = ReadScreen();
        EXPECT_EQ(px[size_t(20) * kWidth + 20] == kMarker, c.markerInRect) << "inside the rectangle";
        EXPECT_EQ(px[size_t(44) * kWidth + 60], kMarker) << "outside it";
        ResetStates();
        Graphics_EndFrame(false);
    }
}

// The depth-stencil view in the device's output stage now (released).
bool DepthViewBound() {
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    static_cast<ID3D11DeviceContext*>(D3D11Device_Context())->OMGetRenderTargets(1, &rtv, &dsv);
    if (rtv) rtv->Release();
    if (dsv) dsv->Release();
    return dsv != nullptr;
}

TEST_F(D3DClearTest, TheDepthViewJoinsTheOutputWithTheFirstDrawThatUsesIt) {
    RenderStateManager& m = g_RenderStateManager;
    ASSERT_TRUE(Graphics_BeginFrame());
    ResetStates();
    Fill(0, 0, 4, 4, kInk);  // the 2D state applied
    Graphics_SetRenderTarget(g_Device.screenTexture);
    Graphics_Clear(kClear, 1.0f, 0, 7);
    Fill(0, 0, 4, 4, kInk);
    EXPECT_FALSE(DepthViewBound()) << "after a 2D draw";
    // Depth written by the first draw that uses it, then tested.
    m.SetRenderState(RS_ZENABLE, 1);
    m.SetRenderState(RS_ZWRITEENABLE, 1);
    Fill(8, 8, 40, 40, kInk);
    EXPECT_TRUE(DepthViewBound()) << "after a depth-writing draw";
    m.SetRenderState(RS_ZWRITEENABLE, 0);
    m.SetRenderState(RS_ZFUNC, 2);  // less
    Fill(0, 0, kWidth, kHeight, kMarker);
    std::vector<uint32_t> px = ReadScreen();
    EXPECT_EQ(px[size_t(20) * kWidth + 20], kInk) << "the depth written holds the marker off";
    EXPECT_EQ(px[size_t(44) * kWidth + 60], kMarker);
    // The target set again while the state drawn with last uses depth: the
    // view goes in at once. Set after a 2D draw, it stays out until the
    // stencil alone brings it in.
    Graphics_SetRenderTarget(g_Device.screenTexture);
    EXPECT_TRUE(DepthViewBound()) << "set while depth is tested";
    ResetStates();
    Fill(0, 0, 4, 4, kInk);
    Graphics_SetRenderTarget(g_Device.screenTexture);
    Graphics_Clear(kClear, 1.0f, 0, 7);
    Fill(0, 0, 4, 4, kInk);
    EXPECT_FALSE(DepthViewBound()) << "set after a 2D draw";
    m.SetRenderState(RS_STENCILENABLE, 1);
    m.SetRenderState(RS_STENCILPASS, 3);  // replace
    m.SetRenderState(RS_STENCILREF, 1);
    Fill(8, 8, 40, 40, kInk);
    EXPECT_TRUE(DepthViewBound()) << "after a stencil-writing draw";
    m.SetRenderState(RS_STENCILPASS, 1);  // keep
    m.SetRenderState(RS_STENCILFUNC, 3);  // equal
    Fill(0, 0, kWidth, kHeight, kMarker);
    px = ReadScreen();
    EXPECT_EQ(px[size_t(20) * kWidth + 20], kMarker) << "inside the stencilled rectangle";
    EXPECT_EQ(px[size_t(44) * kWidth + 60], kClear) << "outside it";
    ResetStates();
    Graphics_EndFrame(false);
}

}  // namespace
