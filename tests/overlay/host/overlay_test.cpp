// The debug overlay on the test host's null device: what the renderer
// binding draws is what the kit's draw lists hold, each command under its
// own scissor; the window bits travel between the flags and the windows;
// debug references read and write the variables they name.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/DebugOverlayState.h"
#include "graphics/host/NullDevice.h"
#include "host/NullFixture.h"
#include "overlay/DebugOverlay.h"
#include "runtime/SubsystemHooks.h"

namespace {

struct DrawnBatch {
    uint32_t vertices = 0;
    CTexture* texture = nullptr;
    int32_t scissor[4] = {};
    std::vector<VertexUVCXYZ> data;
};
std::vector<DrawnBatch> g_drawn;

void Tap(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format, CTexture* texture) {
    EXPECT_EQ(type, PRIM_TRIANGLELIST);
    EXPECT_EQ(format, VERTEX_FORMAT_UVCXYZ);
    DrawnBatch b;
    b.vertices = count;
    b.texture = texture;
    std::memcpy(b.scissor, NullDevice_Get().scissor, sizeof b.scissor);
    b.data.resize(count);
    std::memcpy(b.data.data(), vertices, count * sizeof(VertexUVCXYZ));
    g_drawn.push_back(std::move(b));
}

class OverlayTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        g_Overlay.fontTexture = nullptr;  // the device of the last case is gone
        g_DebugOverlay = DebugOverlaySettings{};
        DebugOverlay_InstallHooks();
        g_drawn.clear();
    }
    void TearDown() override {
        g_DebugOverlay = DebugOverlaySettings{};
        g_Overlay.fontTexture = nullptr;
        NullGraphicsTest::TearDown();
    }
    // One overlay frame as a scene makes it.
    void Frame() {
        DebugOverlay_BeginFrame();
        DebugOverlay_Draw();
    }
};

TEST_F(OverlayTest, HiddenItDrawsNothingButTheFrameRateAndCounterMove) {
    g_BatchTap = Tap;
    const int32_t before = g_Overlay.frameCounter;
    Frame();
    DebugOverlay_BeginFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the "Total" marker spans some time
    DebugOverlay_Draw();
    EXPECT_TRUE(g_drawn.empty());
    EXPECT_EQ(g_Overlay.frameCounter, before + 2);
    EXPECT_TRUE(g_Overlay.contextCreated);
    EXPECT_GT(g_Overlay.fps, 0.0f);
    EXPECT_LT(g_Overlay.fps, 501.0f);
    EXPECT_FLOAT_EQ(g_GraphicsHooks.framesPerSecondReal(), g_Overlay.fps);
    EXPECT_STREQ(g_Overlay.markers[0].name, "Total");
    EXPECT_FLOAT_EQ(g_DebugOverlay.alpha, 0.8f);
}

TEST_F(OverlayTest, TheRendererDrawsEveryCommandOfTheDrawListsUnderItsScissor) {
    g_DebugOverlay.flags = OVERLAY_SHOWN | 4u;  // the Log window
    Frame();                                    // the kit's frame begins with this one
    g_BatchTap = Tap;
    Frame();
    ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->Valid);
    // Each command with a clip of positive size is one batch of ElemCount
    // vertices (the engine merges nothing across a scissor change).
    std::vector<const ImDrawCmd*> commands;
    std::vector<const ImDrawList*> lists;
    for (int32_t n = 0; n < data->CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
            const float w = cmd.ClipRect.z - cmd.ClipRect.x, h = cmd.ClipRect.w - cmd.ClipRect.y;
            if (w > 0 && h > 0 && cmd.ElemCount > 0) {
                commands.push_back(&cmd);
                lists.push_back(data->CmdLists[n]);
            }
        }
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(g_drawn.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        const ImDrawCmd& cmd = *commands[i];
        const DrawnBatch& b = g_drawn[i];
        EXPECT_EQ(b.vertices, cmd.ElemCount) << i;
        EXPECT_EQ(b.texture, static_cast<CTexture*>(cmd.TextureId)) << i;
        EXPECT_EQ(b.scissor[0], int32_t(cmd.ClipRect.x)) << i;
        EXPECT_EQ(b.scissor[1], int32_t(cmd.ClipRect.y)) << i;
        EXPECT_EQ(b.scissor[2], int32_t(cmd.ClipRect.z - cmd.ClipRect.x)) << i;
        EXPECT_EQ(b.scissor[3], int32_t(cmd.ClipRect.w - cmd.ClipRect.y)) << i;
        // The vertices are the indexed ones, in index order.
        const ImDrawList* list = lists[i];
        for (uint32_t k = 0; k < cmd.ElemCount; k += 7) {
            const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[int32_t(cmd.IdxOffset + k)] + cmd.VtxOffset];
            EXPECT_FLOAT_EQ(b.data[k].x, v.pos.x);
            EXPECT_FLOAT_EQ(b.data[k].y, v.pos.y);
            EXPECT_EQ(b.data[k].colour, v.col);
            EXPECT_FLOAT_EQ(b.data[k].u, v.uv.x);
        }
    }
    // The font atlas is the engine texture the commands use.
    EXPECT_EQ(static_cast<CTexture*>(ImGui::GetIO().Fonts->TexID), g_Overlay.fontTexture);
    // The whole back buffer is the scissor again afterwards.
    EXPECT_EQ(NullDevice_Get().scissor[2], kWidth);
    EXPECT_EQ(NullDevice_Get().scissor[3], kHeight);
}

// A window is drawn while its bit is set and collapsed while its collapsed
// bit is; hiding the overlay changes no bit.
TEST_F(OverlayTest, WindowBitsOpenAndCollapseTheWindows) {
    // Log, Memory, Audio, Texture Groups, Texture and FlexPanel.
    g_DebugOverlay.flags = OVERLAY_SHOWN | 4u | 512u | 16u | 128u | 1024u | 4096u;
    // Audio is off here: the Audio window shows no mix and no sources.
    g_DebugOverlay.flags2 = 512u;  // Memory collapsed
    Frame();
    Frame();
    ImGuiWindow* log = ImGui::FindWindowByName("console");
    ImGuiWindow* memory = ImGui::FindWindowByName("Memory");
    ASSERT_NE(log, nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(log->WasActive);
    EXPECT_FALSE(log->Collapsed);
    EXPECT_TRUE(memory->Collapsed);
    EXPECT_EQ(ImGui::FindWindowByName("FPS"), nullptr);
    for (const char* title : {"Audio", "TextureGroup", "Textures", "FlexPanel"})
        EXPECT_NE(ImGui::FindWindowByName(title), nullptr) << title;
    g_DebugOverlay.flags &= ~(16u | 128u | 1024u | 4096u);
    EXPECT_EQ(g_DebugOverlay.flags, OVERLAY_SHOWN | 4u | 512u);
    EXPECT_EQ(g_DebugOverlay.flags2, 512u);
    // The Log window's bit cleared by a builtin: it is not drawn from then on.
    g_DebugOverlay.flags &= ~4u;
    Frame();
    Frame();
    EXPECT_FALSE(log->WasActive);
    g_DebugOverlay.flags &= ~OVERLAY_SHOWN;
    Frame();
    EXPECT_EQ(g_DebugOverlay.flags, 512u);
    EXPECT_EQ(g_DebugOverlay.flags2, 512u);
}

}  // namespace
