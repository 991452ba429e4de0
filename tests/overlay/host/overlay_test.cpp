// The debug overlay on the test host's null device: what the renderer
// binding draws is what the kit's draw lists hold, each command under its
// own scissor; the window bits travel between the flags and the windows;
// debug references read and write the variables they name.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FontFixture.h"
#include "ScriptState.h"
#include "core/DebugOverlayState.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "gamedata/Textures.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/host/NullDevice.h"
#include "host/NullFixture.h"
#include "input/Input.h"
#include "input/gamepad/Gamepad.h"
#include "overlay/DebugOverlay.h"
#include "overlay/OverlayConsole.h"
#include "overlay/OverlayWindows.h"
#include "overlay/plot/Plot.h"
#include "platform/WindowInput.h"
#include "runtime/GraphicsHooks.h"
#include "ui/Flexpanel.h"
#include "vm/VMInit.h"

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
        g_Overlay.overlayTexture = nullptr;
        g_DebugOverlay = DebugOverlaySettings{};
        DebugOverlay_InstallHooks();
        g_drawn.clear();
    }
    void TearDown() override {
        g_DebugOverlay = DebugOverlaySettings{};
        g_Overlay.fontTexture = nullptr;
        g_Overlay.overlayTexture = nullptr;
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

// Graphics start-up loads the overlay texture once, from the overlay's
// built-in white image, and starts the overlay's frame state afresh; while
// the overlay draws, the texture is bound to the base stage, and afterwards
// no longer.
TEST_F(OverlayTest, GraphicsStartUpLoadsTheOverlayTexture) {
    g_Overlay.timelineSpan = 5;
    g_Overlay.openDepth = 3;
    GraphicsStartInfo info;
    info.width = info.clientWidth = kWidth;
    info.height = info.clientHeight = kHeight;
    ASSERT_TRUE(GR_D3D_Init(info));
    CTexture* texture = g_Overlay.overlayTexture;
    ASSERT_NE(texture, nullptr);
    EXPECT_FLOAT_EQ(g_Overlay.timelineSpan, 66666.664f);
    EXPECT_EQ(g_Overlay.openDepth, 0);
    ASSERT_TRUE(GR_D3D_Init(info));
    EXPECT_EQ(g_Overlay.overlayTexture, texture);
    const std::vector<uint8_t> image = DebugOverlay_TextureImage();
    ASSERT_EQ(image.size(), 16u + 8 * 8 * 4);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RAW ");
    EXPECT_EQ(image.back(), 0xFF);
    DebugOverlay_SaveRenderState();
    EXPECT_EQ(g_StageTextures[g_Batch.baseStage], texture);
    DebugOverlay_RestoreRenderState();
    EXPECT_NE(g_StageTextures[g_Batch.baseStage], texture);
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

// Text typed into the open console and Return run the line: the overlay
// takes the characters and keys the window gives the game, a key tapped
// between two frames included.
TEST_F(OverlayTest, TheConsoleRunsALineTypedIntoIt) {
    VM_InstallCoreServices();  // the console prints on the debug output channel
    OverlayConsole_InstallLogHook();
    OverlayConsole_ClearLog();
    g_DebugOverlay.flags = OVERLAY_SHOWN | 4u;
    Frame();
    Frame();
    for (char c : std::string("no_such 1")) Window_Char(uint32_t(uint8_t(c)));
    Frame();
    // Return pressed and released again between two frames.
    g_Input.keyPressed[13] = 1;
    Frame();
    g_Input.keyPressed[13] = 0;
    Frame();
    EXPECT_NE(OverlayConsole_Text().find(">no_such 1\nERROR : unknown command \"no_such\"\n"), std::string::npos)
        << OverlayConsole_Text();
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

    // The FlexPanel window reads the game's layouts and writes none.
    g_DebugOverlay.flags = OVERLAY_SHOWN | 4096u;
    Frame();
    Frame();
    EXPECT_FALSE(root->IsDirty());
    EXPECT_FLOAT_EQ(button->Left(), 5);
}

// Opened, the FlexPanel window applies its starting description to a node of
// its own and draws it laid out, scaled into the column: a 250 x 475 panel
// with a header, two bodies in the ratio 1 : 2 and four squares in a row.
TEST_F(OverlayTest, FlexPanelWindowDrawsItsOwnDescriptionLaidOut) {
    // The description becomes a struct of the game's values on the main thread.
    vtest::ResetScriptState([](const ScriptErrorInfo&) {});
    g_DebugOverlay.flags = OVERLAY_SHOWN | 4096u;
    Frame();
    Frame();
    ImGuiWindow* window = ImGui::FindWindowByName("FlexPanel");
    ASSERT_NE(window, nullptr);
    ImVec2 tl[10], br[10];
    const ImU32 colours[10] = {0xff808080, 0xff000080, 0xff008000, 0xff800000, 0xff008080,
                               0xff808000, 0xff800080, 0xffc0c0c0, 0xff0000c0, 0xff00c000};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(FilledRect(window, colours[i], &tl[i], &br[i])) << i;
    const auto w = [&](int i) { return br[i].x - tl[i].x; };
    const auto h = [&](int i) { return br[i].y - tl[i].y; };
    EXPECT_NEAR(w(0) / h(0), 250.0f / 475.0f, 0.01f);
    EXPECT_LT(w(0), 250.0f);  // scaled into the column
    EXPECT_NEAR(h(4) / h(3), 2.0f, 0.02f);
    for (int i = 6; i < 10; ++i) {
        EXPECT_NEAR(w(i), h(i), 0.01f) << i;
        EXPECT_NEAR(br[i].y, br[0].y - (br[0].y - tl[0].y) * (10 + 12) / 475.0f, 1.0f) << i;
    }
    EXPECT_LT(tl[6].x, tl[7].x);
}

// The text a window drew in the last frame, read back from the glyph quads
// of its draw list in the order they were drawn (spaces draw nothing and
// are left out).
std::string DrawnText(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (!window) return "(no window)";
    const ImFont* font = ImGui::GetFont();
    std::string text;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    for (int32_t i = 0; i + 3 < v.Size; ++i) {
        for (const ImFontGlyph& g : font->Glyphs) {
            if (!g.Visible || g.Codepoint > 0x7E) continue;
            if (v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 1].uv.x == g.U1 && v[i + 2].uv.y == g.V1) {
                text += char(g.Codepoint);
                i += 3;
                break;
            }
        }
    }
    return text;
}

// A text as DrawnText reads it.
std::string Unspaced(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Presses a widget of a window by its label, as the kit's navigation does:
// the press lands in the next frame.
void Press(const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    ASSERT_NE(w, nullptr) << window;
    ImGui::ActivateItem(w->GetID(label));
}

// The Memory window's two columns of figures, its collector rows with the
// count of every generation, and its buttons: "Toggle GC" flips the
// collector's switch each time.
TEST_F(OverlayTest, MemoryWindowShowsItsRowsAndItsButtonsDriveTheCollector) {
    g_Device.backBufferWidth = 1280;  // room for the whole window
    g_Device.backBufferHeight = 960;
    g_DebugOverlay.flags = OVERLAY_SHOWN | 512u;
    Frame();
    ImGui::SetWindowSize("Memory", ImVec2(600, 940));
    Frame();
    Frame();
    const std::string text = DrawnText("Memory");
    for (const char* row : {"Memory", "Allocated memory", "Free memory", "Garbage Collector", "Force Collection",
                            "Toggle GC", "GC Enabled", "Objects Touched", "Objects Collected", "Traversal Time",
                            "Collection Time", "GC Frame", "Generation Collected", "Generation 0", "Generation 4"})
        EXPECT_NE(text.find(Unspaced(row)), std::string::npos) << row << "\n" << text;
    EXPECT_NE(text.find("(0x"), std::string::npos) << text;
    EXPECT_NE(text.find(")bytes"), std::string::npos) << text;
    const bool enabled = GC_IsEnabled();
    for (int i = 0; i < 2; ++i) {
        Press("Memory", "Toggle GC");
        Frame();
        Frame();
        EXPECT_EQ(GC_IsEnabled(), i == 0 ? !enabled : enabled) << i;
    }
    GC_SetEnabled(enabled);
}

// The Texture window shows a page's record in rows and the page itself at
// the largest power of two that fits, in the page's proportions; with the
// alpha view on, a white square under it and the blend callbacks around it.
// The Texture Groups window lists the game's groups with their load state
// and the button the state allows, and hides the runtime's own groups.
TEST_F(OverlayTest, TextureWindowsShowThePagesAndGroupsAsTheLoaderHasThem) {
    g_Device.backBufferWidth = 1280;
    g_Device.backBufferHeight = 960;
    // The window starts at page 0: the white page gives its slot to one of 96 x 48.
    TexturePage_Free(0);
    g_WhitePixelPage = -1;
    const int32_t page = TexturePage_CreateEmpty(96, 48, false, TEXTURE_FORMAT_RGBA8);
    ASSERT_EQ(page, 0);
    const int32_t level = TextureGroup_AllocSlot(), loaded = TextureGroup_AllocSlot(),
                  internal = TextureGroup_AllocSlot();
    TextureGroup_Get(level)->name = "tg_level";
    TextureGroup_Get(level)->loadType = TEXTUREGROUP_DYNAMIC;
    TextureGroup_Get(loaded)->name = "tg_menus";
    TextureGroup_Get(loaded)->loaded = true;
    TextureGroup_Get(internal)->name = "__zb__pages";
    g_DebugOverlay.flags = OVERLAY_SHOWN | 128u | 1024u;
    Frame();
    ImGui::SetWindowSize("Textures", ImVec2(900, 700));
    // The table's columns fit their content again (an earlier case showed
    // the table without groups).
    if (ImGuiTable* table = ImGui::TableFindByID(ImGui::FindWindowByName("TextureGroup")->GetID("Texture Groups")))
        ImGui::TableResetSettings(table);
    for (int i = 0; i < 3; ++i) Frame();
    const std::string text = DrawnText("Textures") + DrawnText("TextureGroup");
    for (const char* row : {"Texture Index",
                            "width",
                            "96",
                            "height",
                            "48",
                            "group",
                            "<unknown>",
                            "index in group",
                            "num mips",
                            "Grid Enable",
                            "Draw Alpha Enable",
                            "Tooltip Zoom Enable",
                            "zoom",
                            "Autoload textures",
                            "Async textures",
                            "Default Sprite : -1",
                            "tg_level",
                            "Unloaded",
                            "Load",
                            "tg_menus",
                            "Loaded",
                            "Unload",
                            "prefetch"})
        EXPECT_NE(text.find(Unspaced(row)), std::string::npos) << row << "\n" << text;
    EXPECT_EQ(text.find("__zb__"), std::string::npos) << text;

    // The page's quad: a power of two wide, half as high.
    CTexture* texture = TexturePage_GetTexture(page);
    ASSERT_NE(texture, nullptr);
    const auto imageQuad = [&](ImVec2* size, int32_t* callbacks) {
        ImGuiWindow* window = ImGui::FindWindowByName("Textures");
        const ImDrawList* list = window->DrawList;
        *callbacks = 0;
        bool found = false;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) ++*callbacks;
            if (found || cmd.TextureId != static_cast<ImTextureID>(texture) || cmd.ElemCount != 6) continue;
            const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[int32_t(cmd.IdxOffset)] + cmd.VtxOffset];
            const ImDrawVert& c = list->VtxBuffer[list->IdxBuffer[int32_t(cmd.IdxOffset + 2)] + cmd.VtxOffset];
            *size = ImVec2(c.pos.x - a.pos.x, c.pos.y - a.pos.y);
            found = true;
        }
        return found;
    };
    ImVec2 size;
    int32_t callbacks = 0;
    ASSERT_TRUE(imageQuad(&size, &callbacks));
    const int32_t width = int32_t(size.x);
    EXPECT_GT(width, 64);
    EXPECT_EQ(width & (width - 1), 0) << width;
    EXPECT_FLOAT_EQ(size.y, size.x / 2);
    EXPECT_EQ(callbacks, 4);  // point filter and saved blend, then both restored
    Press("Textures", "Draw Alpha Enable");
    Frame();
    Frame();
    ASSERT_TRUE(imageQuad(&size, &callbacks));
    EXPECT_EQ(callbacks, 5);  // and the alpha blend
    // Drawn through the renderer, the callbacks leave the blend and filter
    // states as they found them.
    const uint32_t blend = g_RenderStateManager.RenderState(RS_DESTBLEND);
    const uint32_t filter = g_RenderStateManager.SamplerState(0, 0);
    Frame();
    EXPECT_EQ(g_RenderStateManager.RenderState(RS_DESTBLEND), blend);
    EXPECT_EQ(g_RenderStateManager.SamplerState(0, 0), filter);
    // A page slot without a record.
    TexturePage_Free(page);
    Frame();
    EXPECT_NE(DrawnText("Textures").find("textureisNULL"), std::string::npos) << DrawnText("Textures");
    for (int32_t id : {level, loaded, internal}) TextureGroup_ReleaseSlot(id);
}

// A pad's buttons and both sticks reach the kit's navigation inputs: Start
// toggles the menu layer and Back cancels (the kit has no inputs of their
// own), the right stick scrolls as the left one does, a value of 0.1 is
// centred, and the y axes of slots 0-3 are read with their sign flipped.
TEST_F(OverlayTest, GamepadButtonsAndBothSticksDriveTheKitsNavigation) {
    Frame();
    const struct {
        const char* what;
        int32_t button;  // -1: none
        int32_t axis;    // -1: none
        float value;
        ImGuiNavInput expected;  // -1: nothing held
    } cases[] = {
        {"Start", 4, -1, 0, ImGuiNavInput_Menu},
        {"Back", 5, -1, 0, ImGuiNavInput_Cancel},
        {"face down", 12, -1, 0, ImGuiNavInput_Activate},
        {"left stick right", -1, 0, 0.5f, ImGuiNavInput_LStickRight},
        {"right stick left", -1, 2, -0.5f, ImGuiNavInput_LStickLeft},
        {"right stick down", -1, 3, -0.5f, ImGuiNavInput_LStickDown},
        {"right stick up", -1, 3, 0.5f, ImGuiNavInput_LStickUp},
        {"right stick centred", -1, 2, 0.1f, ImGuiNavInput(-1)},
    };
    Gamepad_SetCount(1);
    for (const auto& c : cases) {
        auto* pad = new CGamepad(16, 4);
        pad->SetConnected(true);
        if (c.button >= 0) pad->buttons[size_t(c.button)] = 1;
        if (c.axis >= 0) pad->axes[size_t(c.axis)] = c.value;
        Gamepad_SetSlot(0, pad);
        ImGuiIO& io = ImGui::GetIO();
        for (float& n : io.NavInputs) n = 0;
        DebugOverlay_FeedInput();
        EXPECT_NE(io.BackendFlags & ImGuiBackendFlags_HasGamepad, 0) << c.what;
        for (int32_t n = 0; n < ImGuiNavInput_InternalStart_; ++n)
            EXPECT_EQ(io.NavInputs[n], n == c.expected ? 1.0f : 0.0f) << c.what << " input " << n;
        Gamepad_SetSlot(0, nullptr);
        delete pad;
    }
    Gamepad_FreeSlots();
}

// Fonts the fuzzer made that passed the bytes check and stopped the font
// builder (character maps of a kind it stops on, glyph indices and range
// offsets pointing past the tables, compact outlines with a bad index, a
// font whose atlas cannot be built): each is refused, or added without
// harm, and the overlay goes on drawing with a built atlas.
TEST_F(OverlayTest, FuzzedFontsNeverStopTheFontBuilder) {
    g_DebugOverlay.flags = OVERLAY_SHOWN;
    Frame();
    int32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VORREL_FUZZED_FONTS)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ++files;
        if (!DebugOverlay_IsFontData(bytes.data(), bytes.size())) continue;
        auto* pending = new PendingFont();
        pending->data = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
        std::memcpy(pending->data, bytes.data(), bytes.size());
        pending->size = int32_t(bytes.size());
        pending->pixels = bytes.empty() ? 8 : bytes.back() % 40;
        g_Overlay.pendingFonts = pending;
        Frame();
        EXPECT_EQ(g_Overlay.pendingFonts, nullptr);
        EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
        Frame();
    }
    EXPECT_GT(files, 0);
}

// Only data the font builder can read is queued: the font made here is, a
// text, the font cut short anywhere, or with a table pointing past its end
// or fewer glyph offsets than glyphs is not. The font that passes is added
// to the overlay's atlas.
TEST_F(OverlayTest, OnlyFontsTheBuilderCanReadAreAdded) {
    const std::vector<uint8_t> font = vtest::SmallTrueTypeFont();
    ASSERT_TRUE(DebugOverlay_IsFontData(font.data(), font.size()));
    const auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> copy = font;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + std::ptrdiff_t(at));
        return copy;
    };
    const std::string text = "this is not a font\n";
    const std::vector<uint8_t> refused[] = {
        std::vector<uint8_t>(text.begin(), text.end()),
        {},
        std::vector<uint8_t>(font.begin(), font.begin() + 12),
        std::vector<uint8_t>(font.begin(), font.begin() + 100),
        std::vector<uint8_t>(font.begin(), font.end() - 4),
        patched(12 + 8, {0x7F, 0xFF, 0xFF, 0xF0}),  // the first table (cmap) far beyond the end
        patched(0, {'w', 'O', 'F', 'F'}),
        patched(0, {'O', 'T', 'T', 'O'}),  // the compact-outline header: TrueType outlines only
    };
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_FALSE(DebugOverlay_IsFontData(refused[i].data(), refused[i].size())) << i;
    // More glyphs than the glyph offsets and metrics cover.
    std::vector<uint8_t> more = font;
    for (size_t at = 12; at < 12 + 16 * 7; at += 16)
        if (std::memcmp(&more[at], "maxp", 4) == 0) {
            const size_t table =
                size_t(more[at + 8]) << 24 | size_t(more[at + 9]) << 16 | more[at + 10] << 8 | more[at + 11];
            more[table + 4] = 0x40;
        }
    EXPECT_FALSE(DebugOverlay_IsFontData(more.data(), more.size()));

    g_DebugOverlay.flags = OVERLAY_SHOWN;  // fonts are added when the kit's frame begins
    Frame();
    const int32_t sources = ImGui::GetIO().Fonts->ConfigData.Size;
    auto* pending = new PendingFont();
    pending->data = static_cast<uint8_t*>(MEM_ALLOC(font.size()));
    std::memcpy(pending->data, font.data(), font.size());
    pending->size = int32_t(font.size());
    pending->pixels = 13;
    g_Overlay.pendingFonts = pending;
    Frame();
    EXPECT_EQ(g_Overlay.pendingFonts, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, sources + 1);

    // Each font added builds a new atlas, whose texture replaces the old one.
    const auto textures = [] {
        int32_t n = 0;
        for (const CTexture* t = g_TextureList; t; t = t->next) ++n;
        return n;
    };
    const int32_t before = textures();
    for (int32_t round = 0; round < 3; ++round) {
        auto* again = new PendingFont();
        again->data = static_cast<uint8_t*>(MEM_ALLOC(font.size()));
        std::memcpy(again->data, font.data(), font.size());
        again->size = int32_t(font.size());
        again->pixels = 10 + round;
        g_Overlay.pendingFonts = again;
        Frame();
        EXPECT_EQ(textures(), before) << "round " << round;
        EXPECT_NE(g_Overlay.fontTexture, nullptr);
    }
}

}  // namespace

namespace {

// Ticks fall on multiples of 1, 2 or 5 times a power of ten inside the range;
// a range that is empty or not a number has none.
TEST(PlotTest, TicksFallOnRoundValuesInsideTheRange) {
    const struct {
        double minimum, maximum;
        int32_t count;
        std::vector<double> ticks;
    } cases[] = {
        {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {-1, 1, 4, {-1, -0.5, 0, 0.5, 1}},
        {3, 97, 4, {20, 40, 60, 80}},
        {990, 1990, 2, {1000, 1500}},
        {5, 5, 4, {}},
        {1, 0, 4, {}},
        {0, NAN, 4, {}},
    };
    std::vector<double> out;
    for (const auto& c : cases) {
        Plot_Ticks(c.minimum, c.maximum, c.count, out);
        ASSERT_EQ(out.size(), c.ticks.size()) << c.minimum << ".." << c.maximum;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.ticks[i], 1e-9) << c.minimum << ".." << c.maximum;
    }
}

// Over the plot's area the pointer's position reads in plot units, x growing
// to the right and y upwards; beside the plot it is not hovered.
TEST(PlotTest, ThePointerOverAPlotReadsInPlotUnits) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    struct Reading {
        bool hovered;
        double x, y;
    };
    auto frame = [&](ImVec2 mouse) {
        io.MousePos = mouse;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("plots");
        Reading r{false, 0, 0};
        if (Plot_BeginPlot("##p", -1, 300)) {
            Plot_SetupAxes("frames", "MB", PLOT_AXIS_NO_HIGHLIGHT, PLOT_AXIS_NO_HIGHLIGHT);
            Plot_SetupAxesLimits(0, 100, -1, 1);
            const float values[] = {0, 0.5f, -0.5f};
            Plot_PlotLine("line", values, 3);
            r.hovered = Plot_IsPlotHovered();
            if (r.hovered) Plot_GetPlotMousePos(&r.x, &r.y);
            Plot_EndPlot();
        }
        ImGui::End();
        ImGui::Render();
        return r;
    };
    frame(ImVec2(300, 150));
    const Reading a = frame(ImVec2(300, 150)), b = frame(ImVec2(400, 100)), outside = frame(ImVec2(700, 500));
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    ASSERT_TRUE(a.hovered);
    ASSERT_TRUE(b.hovered);
    EXPECT_FALSE(outside.hovered);
    EXPECT_GT(a.x, 0);
    EXPECT_LT(a.x, 100);
    EXPECT_GT(a.y, -1);
    EXPECT_LT(a.y, 1);
    EXPECT_GT(b.x, a.x);
    EXPECT_GT(b.y, a.y);
}

}  // namespace
