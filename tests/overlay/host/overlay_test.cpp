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
#include "overlay/OverlayWindows.h"
#include "runtime/SubsystemHooks.h"
#include "ui/Flexpanel.h"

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
        Flexpanel_Reset();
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

// The corners of the first filled rectangle of a colour in a window's
// draw list (its vertices in order: top left, top right, bottom right, ...).
bool FilledRect(const ImGuiWindow* window, ImU32 colour, ImVec2* topLeft, ImVec2* bottomRight) {
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    for (int32_t i = 0; i + 3 < v.Size; ++i)
        if (v[i].col == colour && v[i + 2].col == colour) {
            *topLeft = v[i].pos;
            *bottomRight = v[i + 2].pos;
            return true;
        }
    return false;
}

// The FlexPanel window lists the game's node trees with names and layouts
// and draws the chosen tree nested, each node in the next palette colour.
TEST_F(OverlayTest, FlexPanelWindowShowsTheGamesNodeTrees) {
    std::vector<OverlayFlexPanelRow> rows;
    OverlayFlexPanel_Collect(rows);
    EXPECT_TRUE(rows.empty());

    flex::Node* root = Flexpanel_CreateNode();
    flex::Node* panel = Flexpanel_CreateNode();
    flex::Node* button = Flexpanel_CreateNode();
    flex::Node* loose = Flexpanel_CreateNode();  // a second tree, never laid out
    ASSERT_TRUE(root && panel && button && loose);
    FlexpanelNode_Of(root)->SetName("menu");
    FlexpanelNode_Of(panel)->SetName("panel");
    FlexpanelNode_Of(button)->SetName("ok");
    root->SetWidth(flex::Length::Points(100));
    root->SetHeight(flex::Length::Points(60));
    root->SetPadding(flex::Edge::All, flex::Length::Points(10));
    panel->SetWidth(flex::Length::Points(40));
    panel->SetHeight(flex::Length::Points(30));
    panel->SetPadding(flex::Edge::All, flex::Length::Points(5));
    button->SetWidth(flex::Length::Points(12));
    button->SetHeight(flex::Length::Points(8));
    ASSERT_TRUE(root->InsertChild(panel, 0));
    ASSERT_TRUE(panel->InsertChild(button, 0));
    root->CalculateLayout(__builtin_nanf(""), __builtin_nanf(""), flex::Direction::LTR);

    OverlayFlexPanel_Collect(rows);
    ASSERT_EQ(rows.size(), 4u);
    struct Expected {
        const char* name;
        int32_t depth;
        float left, top, width, height;
    };
    const Expected expected[] = {
        {"menu", 0, 0, 0, 100, 60}, {"panel", 1, 10, 10, 40, 30}, {"ok", 2, 5, 5, 12, 8}, {"(no name)", 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < rows.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(rows[i].name, e.name) << i;
        EXPECT_EQ(rows[i].depth, e.depth) << i;
        EXPECT_FLOAT_EQ(rows[i].left, e.left) << i;
        EXPECT_FLOAT_EQ(rows[i].top, e.top) << i;
        EXPECT_FLOAT_EQ(rows[i].width, e.width) << i;
        EXPECT_FLOAT_EQ(rows[i].height, e.height) << i;
    }
    EXPECT_EQ(rows[0].handle, FlexpanelNode_Of(root)->index);
    // The extent: the furthest edges below the root (the button ends at 27 x 23).
    EXPECT_EQ(rows[0].extentX, 50);
    EXPECT_EQ(rows[0].extentY, 40);
    EXPECT_EQ(rows[3].extentX, -1);
    EXPECT_EQ(rows[3].extentY, -1);

    g_DebugOverlay.flags = OVERLAY_SHOWN | 4096u;
    Frame();
    Frame();
    ImGuiWindow* window = ImGui::FindWindowByName("FlexPanel");
    ASSERT_NE(window, nullptr);
    ImVec2 panelTl, panelBr, buttonTl, buttonBr;
    ASSERT_TRUE(FilledRect(window, 0xff000080u, &panelTl, &panelBr));
    ASSERT_TRUE(FilledRect(window, 0xff008000u, &buttonTl, &buttonBr));
    EXPECT_FLOAT_EQ(panelBr.x - panelTl.x, 40);
    EXPECT_FLOAT_EQ(panelBr.y - panelTl.y, 30);
    EXPECT_FLOAT_EQ(buttonTl.x - panelTl.x, 5);
    EXPECT_FLOAT_EQ(buttonTl.y - panelTl.y, 5);
    EXPECT_FLOAT_EQ(buttonBr.x - buttonTl.x, 12);
    // The window reads the layout and writes none.
    EXPECT_FALSE(root->IsDirty());
    EXPECT_FLOAT_EQ(button->Left(), 5);
}

}  // namespace
