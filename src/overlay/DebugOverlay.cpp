#include "overlay/DebugOverlay.h"

#include <imgui.h>

#include <cstdlib>
#include <cstring>

#include "assets/TextureImages.h"
#include "core/DebugOverlayState.h"
#include "core/MemoryManager.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "input/Input.h"
#include "input/gamepad/Gamepad.h"
#include "overlay/DebugViews.h"
#include "overlay/OverlayConsole.h"
#include "overlay/OverlayWindows.h"
#include "overlay/plot/Plot.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "platform/WindowInput.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/OverlayHooks.h"
#include "vm/VMServices.h"

DebugOverlayState g_Overlay;

namespace {

constexpr uint32_t kTotalColour = 0xff000080u;
constexpr int32_t kSavedStates[4] = {RS_CULLMODE, RS_ZENABLE, RS_LIGHTING, RS_FOGENABLE};

// The render-state save area: one set, not a stack.
struct SavedRenderState {
    uint32_t states[4] = {};
    Matrix view = Matrix_Identity();
    Matrix projection = Matrix_Identity();
};
SavedRenderState g_saved;

ImGuiContext* g_context = nullptr;
DbgWindow* g_windows = nullptr;
// The keyboard string as the last kit frame saw it: characters typed since
// then are handed to the kit.
int32_t g_seenKeyboardLength = 0;

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

int64_t Now() { return Timing_GetTime(); }

void MapKeys(ImGuiIO& io);

void CreateContext() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    g_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(g_context);
    Plot_CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "imgui_impl_LK";
    io.BackendRendererName = "imgui_impl_lk_gfx";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    MapKeys(io);
    // The kit has no docking: its windows float.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // The settings file keeps the kit's own name in the working directory.
    io.IniFilename = "imgui.ini";
    if (previous) ImGui::SetCurrentContext(previous);
    OverlayConsole_InstallLogHook();
    g_windows = OverlayWindows_Create();
    g_Overlay.contextCreated = true;
}

void MakeCurrent() {
    if (g_context && ImGui::GetCurrentContext() != g_context) ImGui::SetCurrentContext(g_context);
}

// The screen-space matrices: window pixels with y down.
void SetScreenSpace() {
    const int32_t W = g_Device.backBufferWidth, H = g_Device.backBufferHeight;
    if (!HaveDevice() || W <= 0 || H <= 0) return;
    Graphics_FlushBatch();
    Matrix view = Matrix_Identity();
    view.m[12] = -float(W / 2) - 1.0f / float(W);
    view.m[13] = -float(H / 2) + 1.0f / float(H);
    view.m[14] = 16000.0f;
    g_Matrices[MATRIX_VIEW] = view;
    g_Matrices[MATRIX_PROJECTION] = Matrix_Ortho(float(W), -float(H), 1.0f, 32000.0f);
    g_Matrices[MATRIX_WORLD] = Matrix_Identity();
    Graphics_UpdateDerivedMatrices();
}

void SetOverlayStates() {
    for (int32_t s : kSavedStates) g_RenderStateManager.SetRenderState(s, 0);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
}

void RestoreSaved() {
    for (int32_t i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kSavedStates[i], g_saved.states[i]);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    if (HaveDevice()) {
        Graphics_FlushBatch();
        g_Matrices[MATRIX_VIEW] = g_saved.view;
        g_Matrices[MATRIX_PROJECTION] = g_saved.projection;
        Graphics_UpdateDerivedMatrices();
    }
}

void SaveStates() {
    for (int32_t i = 0; i < 4; ++i) g_saved.states[i] = g_RenderStateManager.RenderState(kSavedStates[i]);
}

// ---- Platform binding ----------------------------------------------------------------------

// The virtual keys the overlay passes on (the kit's keys are the virtual
// key codes themselves).
bool KnownKey(int32_t vk) {
    if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 96 && vk <= 107) || (vk >= 109 && vk <= 123))
        return true;
    if ((vk >= 32 && vk <= 40) || (vk >= 160 && vk <= 165) || (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 222))
        return true;
    switch (vk) {
    case 8:
    case 9:
    case 13:
    case 19:
    case 27:
    case 44:
    case 45:
    case 46:
    case 91:
    case 92: return true;
    default: return false;
    }
}

void MapKeys(ImGuiIO& io) {
    struct Pair {
        ImGuiKey key;
        int32_t vk;
    };
    constexpr Pair kMap[] = {
        {ImGuiKey_Tab, 9},        {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
        {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},    {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
        {ImGuiKey_End, 35},       {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
        {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_KeyPadEnter, 13},
        {ImGuiKey_A, 65},         {ImGuiKey_C, 67},         {ImGuiKey_V, 86},          {ImGuiKey_X, 88},
        {ImGuiKey_Y, 89},         {ImGuiKey_Z, 90}};
    for (const Pair& p : kMap) io.KeyMap[p.key] = p.vk;
}

// Gamepad buttons: the kit's navigation input, then the button number for
// slots 0-3 and for slots 4 and up. The kit's navigation has no inputs of
// its own for Start and Back: Start toggles the menu layer as the left face
// button does, Back cancels as the right one does. The sticks' clicks take
// no part in navigation.
struct PadButton {
    ImGuiNavInput input;
    int32_t low, high;
};
constexpr PadButton kPadButtons[] = {
    {ImGuiNavInput_Menu, 4, 9},       {ImGuiNavInput_Cancel, 5, 8},     {ImGuiNavInput_Menu, 14, 2},
    {ImGuiNavInput_Cancel, 13, 1},    {ImGuiNavInput_Input, 15, 3},     {ImGuiNavInput_Activate, 12, 0},
    {ImGuiNavInput_DpadLeft, 2, 14},  {ImGuiNavInput_DpadRight, 3, 15}, {ImGuiNavInput_DpadUp, 0, 12},
    {ImGuiNavInput_DpadDown, 1, 13},  {ImGuiNavInput_FocusPrev, 8, 4},  {ImGuiNavInput_FocusNext, 9, 5},
    {ImGuiNavInput_TweakSlow, 10, 6}, {ImGuiNavInput_TweakFast, 11, 7},
};

float Centred(float v) { return v >= -0.1f && v <= 0.1f ? 0.0f : v; }

// A stick held towards a side holds that navigation input; both sticks
// feed the kit's one stick input (it scrolls and, with Menu held, moves the
// window).
void SendStick(ImGuiIO& io, float value, ImGuiNavInput negative, ImGuiNavInput positive) {
    if (value < 0) io.NavInputs[negative] = 1.0f;
    if (value > 0) io.NavInputs[positive] = 1.0f;
}

void FeedGamepad(ImGuiIO& io) {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    if (!g_DebugOverlay.setting4) return;
    const double index = g_DebugOverlay.setting5;
    const int32_t wanted = index >= 0 && index < 1e9 ? int32_t(index) : -1;
    for (int32_t slot = 0; slot < Gamepad_Count(); ++slot) {
        CGamepad* pad = Gamepad_Slot(slot);
        if (!pad || !pad->connected || (wanted != -1 && slot != wanted)) continue;
        for (const PadButton& b : kPadButtons) io.NavInputs[b.input] = 0.0f;
        for (const PadButton& b : kPadButtons)
            if (pad->IsButtonDown(slot < 4 ? b.low : b.high)) io.NavInputs[b.input] = 1.0f;
        for (ImGuiNavInput n :
             {ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight, ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown})
            io.NavInputs[n] = 0.0f;
        const int32_t flip = slot < 4 ? 0x8000 : 0;
        SendStick(io, Centred(pad->GetAxisValue(0)), ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight);
        SendStick(io, Centred(pad->GetAxisValue(1 + flip)), ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown);
        SendStick(io, Centred(pad->GetAxisValue(2)), ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight);
        SendStick(io, Centred(pad->GetAxisValue(3 + flip)), ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown);
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        return;
    }
}

// Characters typed since the last kit frame (the window's keyboard string
// grew): the kit's input queue takes them.
void FeedCharacters(ImGuiIO& io) {
    const WindowInputState& w = g_WindowInput;
    const int32_t length = w.keyboardLength;
    if (length > g_seenKeyboardLength) {
        for (int32_t i = g_seenKeyboardLength; i < length; ++i)
            io.AddInputCharacterUTF16(ImWchar16(w.keyboardString[i]));
    }
    g_seenKeyboardLength = length;
}

// ---- Menu bar ------------------------------------------------------------------------------

void DrawMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        for (DbgWindow* w = g_windows; w; w = w->next) {
            if (ImGui::MenuItem(w->name.c_str(), nullptr, w->open)) w->open = !w->open;
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        DebugViews_MenuItems();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        float& scale = g_DebugOverlay.scale;
        float& alpha = g_DebugOverlay.alpha;
        if (ImGui::BeginMenu("Scale")) {
            if (ImGui::MenuItem("x0.5", nullptr, scale <= 0.5f)) scale = 0.5f;
            if (ImGui::MenuItem("x1", nullptr, scale == 1.0f)) scale = 1.0f;
            if (ImGui::MenuItem("x2", nullptr, scale == 2.0f)) scale = 2.0f;
            if (ImGui::MenuItem("x3", nullptr, scale == 3.0f)) scale = 3.0f;
            if (ImGui::MenuItem("x4", nullptr, scale == 4.0f)) scale = 4.0f;
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            if (ImGui::MenuItem("0.5", nullptr, alpha <= 0.5f)) alpha = 0.5f;
            if (ImGui::MenuItem("0.8", nullptr, alpha == 0.8f)) alpha = 0.8f;
            if (ImGui::MenuItem("1.0", nullptr, alpha == 1.0f)) alpha = 1.0f;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Lumenkast v%d.%d.%d.%d", VORREL_VERSION_MAJOR, VORREL_VERSION_MINOR, VORREL_VERSION_REVISION,
                VORREL_VERSION_BUILD);
    if (g_GameHeader.present) {
        ImGui::SameLine();
        ImGui::Text(" - v%d.%d.%d.%d %s", g_GameOptions.versionMajor, g_GameOptions.versionMinor,
                    g_GameOptions.versionRevision, g_GameOptions.versionBuild, g_CommandLine.gameFile.c_str());
    }
    ImGui::EndMainMenuBar();
}

}  // namespace

bool DebugOverlay_Shown() { return g_Overlay.contextCreated && (g_DebugOverlay.flags & OVERLAY_SHOWN) != 0; }
bool DebugOverlay_WantsMouse() { return DebugOverlay_Shown() && g_Overlay.wantMouse; }
bool DebugOverlay_WantsKeyboard() { return DebugOverlay_Shown() && g_Overlay.wantKeyboard; }

int32_t DebugOverlay_VirtualKeyToKey(int32_t vk) { return vk >= 0 && vk < 256 && KnownKey(vk) ? vk : 0; }

namespace {

// The keys passed on, looked up once per key rather than tested every frame.
struct KnownKeyTable {
    bool known[256] = {};
    KnownKeyTable() {
        for (int32_t vk = 0; vk < 256; ++vk) known[vk] = KnownKey(vk);
    }
};
const KnownKeyTable g_knownKeys;

}  // namespace

void DebugOverlay_FeedInput() {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = g_DebugOverlay.scale > 0 ? g_DebugOverlay.scale : 1.0f;
    io.DisplaySize = ImVec2(float(g_Device.backBufferWidth) / scale, float(g_Device.backBufferHeight) / scale);
    const double step = double(g_FrameTiming.deltaTime) / 1000000.0;
    // The kit refuses a step that is not positive.
    io.DeltaTime = step > 0 ? float(step) : 1.0f / 60.0f;
    const InputState& in = g_Input;
    io.MousePos = ImVec2(float(in.mouseWindowX) / scale, float(in.mouseWindowY) / scale);
    // Buttons left, right, middle (device 0's first three).
    for (int32_t b = 0; b < 3; ++b) io.MouseDown[b] = in.mouseDown[0][b] != 0;
    io.MouseWheel = in.wheelNotches;
    io.MouseWheelH = in.wheelNotchesHorizontal;
    for (int32_t vk = 0; vk < 256; ++vk) {
        // A key pressed and released again within one frame (a quick tap)
        // counts as down for this frame.
        const bool held = in.keyHeld[vk] != 0 || in.keyPressed[vk] != 0;
        if (held) {
            io.KeyCtrl = in.keyHeld[17] != 0;
            io.KeyShift = in.keyHeld[16] != 0;
            io.KeyAlt = in.keyHeld[18] != 0;
            io.KeySuper = in.keyHeld[91] != 0 || in.keyHeld[92] != 0;
        }
        if (g_knownKeys.known[vk]) io.KeysDown[vk] = held;
    }
    FeedCharacters(io);
    FeedGamepad(io);
}

void DebugOverlay_BeginFrame() {
    DebugOverlayState& o = g_Overlay;
    o.openDepth = 0;
    o.frameBegun = true;
    o.frameBeginTime = Now();
    o.markerCount = 0;
    g_TextureSwapCount = 0;
    g_Batch.drawCalls = 0;
    g_Batch.allocations = 0;
    if (!o.contextCreated) CreateContext();
    if (o.contextCreated && o.kitFrameBegun == 0 && (g_DebugOverlay.flags & OVERLAY_SHOWN)) {
        MakeCurrent();
        DebugOverlay_LoadPendingFonts();
        DebugOverlay_FeedInput();
        if (!o.fontTexture) DebugOverlay_CreateFontTexture();
        ImGui::NewFrame();
        o.kitFrameBegun = 1;
    }
    DebugOverlay_BeginTiming(kTotalColour, "Total");
}

void DebugOverlay_BeginTiming(uint32_t colour, const char* name) {
    DebugOverlayState& o = g_Overlay;
    if (!o.frameBegun) DebugOverlay_BeginFrame();
    if (o.markerCount >= OVERLAY_MARKER_COUNT) return;
    TimingMarker& m = o.markers[o.markerCount++];
    if (o.openDepth < OVERLAY_MARKER_DEPTH) o.open[o.openDepth++] = &m;
    m.start = Now();
    m.end = 0;
    m.colour = colour;
    m.name = name;
}

int64_t DebugOverlay_EndTiming() {
    DebugOverlayState& o = g_Overlay;
    const int64_t now = Now();
    if (o.openDepth > 0) o.open[--o.openDepth]->end = now;
    return now;
}

void DebugOverlay_Draw() {
    DebugOverlayState& o = g_Overlay;
    if (!o.frameBegun) DebugOverlay_BeginFrame();
    DebugOverlay_EndTiming();
    o.openDepth = 0;
    float fps = o.fps;
    if (o.markerCount > 0) {
        const int64_t span = o.markers[0].end - o.markers[0].start;
        fps = span > 0 ? float(1000000.0 / double(span)) : o.fps;
    }
    o.frameCounter += 1;
    if (o.contextCreated && o.kitFrameBegun && (g_DebugOverlay.flags & OVERLAY_SHOWN) && g_Game.drawEnabled) {
        MakeCurrent();
        // An error raised while the windows read and write the game's values
        // names the overlay, not the event that ran last.
        EngineStepScope step("the debug overlay");
        ImGuiIO& io = ImGui::GetIO();
        io.DisplayFramebufferScale = ImVec2(g_DebugOverlay.scale, g_DebugOverlay.scale);
        for (DbgWindow* w = g_windows; w; w = w->next) w->SyncOpen();
        DrawMenuBar();
        for (DbgWindow* w = g_windows; w; w = w->next) {
            if (!w->open) continue;
            w->PreBegin();
            w->Draw();
            w->AfterDraw();
        }
        ImGui::Render();
        ImDrawData* data = ImGui::GetDrawData();
        if (data && data->Valid) DebugOverlay_RenderDrawData(data);
        o.wantMouse = io.WantCaptureMouse;
        o.wantKeyboard = io.WantCaptureKeyboard;
        o.kitFrameBegun = 0;
        for (DbgWindow* w = g_windows; w; w = w->next) w->StoreOpen();
    }
    DebugOverlay_SaveRenderState();
    o.fps = fps;
    DebugOverlay_RestoreRenderState();
    o.frameBegun = false;
}

void DebugOverlay_SaveRenderState() {
    g_RenderStateManager.PushState();
    SaveStates();
    g_saved.view = g_Matrices[MATRIX_VIEW];
    g_saved.projection = g_Matrices[MATRIX_PROJECTION];
    SetScreenSpace();
    SetOverlayStates();
    Graphics_SetTexture(g_Batch.baseStage, g_Overlay.overlayTexture);
}

void DebugOverlay_RestoreRenderState() {
    Graphics_SetTexture(g_Batch.baseStage, nullptr);
    RestoreSaved();
    g_RenderStateManager.PopState(false);
}

void DebugOverlay_SetupRenderState() {
    g_saved.view = g_Matrices[MATRIX_VIEW];
    g_saved.projection = g_Matrices[MATRIX_PROJECTION];
    SetScreenSpace();
    SetOverlayStates();
}

void DebugOverlay_RenderDrawData(ImDrawData* data) {
    const ImVec2 scale = data->FramebufferScale;
    const int32_t fbWidth = int32_t(data->DisplaySize.x * scale.x);
    const int32_t fbHeight = int32_t(data->DisplaySize.y * scale.y);
    if (fbWidth == 0 || fbHeight == 0) return;
    g_RenderStateManager.PushState();
    SaveStates();
    DebugOverlay_SetupRenderState();
    const ImVec2 origin = data->DisplayPos;
    for (int32_t n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (int32_t c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) DebugOverlay_SetupRenderState();
                else cmd.UserCallback(list, &cmd);
                continue;
            }
            const float x0 = (cmd.ClipRect.x - origin.x) * scale.x, y0 = (cmd.ClipRect.y - origin.y) * scale.y;
            const float x1 = (cmd.ClipRect.z - origin.x) * scale.x, y1 = (cmd.ClipRect.w - origin.y) * scale.y;
            if (x1 - x0 <= 0 || y1 - y0 <= 0) continue;
            Graphics_FlushBatch();
            const int32_t left = int32_t(x0), top = int32_t(y0);
            Graphics_SetScissor(left, top, int32_t(x1 - x0), int32_t(y1 - y0));
            const int32_t count = int32_t(cmd.ElemCount);
            if (count <= 0) continue;
            auto* out = static_cast<VertexUVCXYZ*>(Graphics_AllocBatchVerticesWriteOnly(
                PRIM_TRIANGLELIST, static_cast<CTexture*>(cmd.TextureId), VERTEX_FORMAT_UVCXYZ, count));
            if (!out) continue;
            const ImDrawIdx* idx = indices + cmd.IdxOffset;
            const ImDrawVert* base = vertices + cmd.VtxOffset;
            if (scale.x == 1.0f && scale.y == 1.0f) {
                for (int32_t i = 0; i < count; ++i) {
                    const ImDrawVert& v = base[idx[i]];
                    out[i] = {v.uv.x, v.uv.y, v.col, v.pos.x, v.pos.y, 0.0f};
                }
            } else {
                for (int32_t i = 0; i < count; ++i) {
                    const ImDrawVert& v = base[idx[i]];
                    out[i] = {v.uv.x, v.uv.y, v.col, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
                }
            }
        }
    }
    RestoreSaved();
    g_RenderStateManager.PopState(false);
    Graphics_FlushBatch();
    Graphics_SetScissor(0, 0, g_Device.backBufferWidth, g_Device.backBufferHeight);
}

bool DebugOverlay_CreateFontTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int32_t width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) return true;
    CTexture* texture =
        Texture_Create(width, height, TEXTURE_FORMAT_RGBA8, reinterpret_cast<const uint32_t*>(pixels), false);
    g_Overlay.fontTexture = texture;
    io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
    return true;
}

namespace {

uint32_t FontU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t FontU32(const uint8_t* p) { return FontU16(p) << 16 | FontU16(p + 2); }

// One table of a font's directory: its place, or none.
struct FontTable {
    uint64_t offset = 0, length = 0;
    bool found = false;
};

}  // namespace

bool DebugOverlay_IsFontData(const uint8_t* data, size_t size) {
    if (!data || size < 12) return false;
    const uint32_t version = FontU32(data);
    // TrueType outlines only (below): a compact-outline font ("OTTO") is refused
    // here already.
    if (version != 0x00010000u && version != 0x74727565u /* true */) return false;
    const uint64_t tableCount = FontU16(data + 4);
    if (tableCount == 0 || 12 + 16 * tableCount > size) return false;
    const char* const kNames[] = {"cmap", "head", "hhea", "hmtx", "maxp", "loca", "glyf"};
    enum { CMAP, HEAD, HHEA, HMTX, MAXP, LOCA, GLYF, TABLES };
    FontTable tables[TABLES];
    for (uint64_t i = 0; i < tableCount; ++i) {
        const uint8_t* entry = data + 12 + 16 * i;
        const uint64_t offset = FontU32(entry + 8), length = FontU32(entry + 12);
        for (int32_t t = 0; t < TABLES; ++t) {
            // The builder takes the first table of a name: later ones are not read.
            if (std::memcmp(entry, kNames[t], 4) != 0 || tables[t].found) continue;
            if (offset > size || length > size - offset) return false;  // beyond the end of the data
            tables[t] = {offset, length, true};
        }
    }
    const auto has = [&](int32_t t, uint64_t least) { return tables[t].found && tables[t].length >= least; };
    if (!has(CMAP, 4) || !has(HEAD, 54) || !has(HHEA, 36) || !has(MAXP, 6)) return false;
    if (FontU32(data + tables[HEAD].offset + 12) != 0x5F0F3CF5u) return false;  // the header's magic number
    const uint64_t glyphs = FontU16(data + tables[MAXP].offset + 4);
    const uint64_t longMetrics = FontU16(data + tables[HHEA].offset + 34);
    if (glyphs == 0 || longMetrics == 0 || longMetrics > glyphs) return false;
    if (!has(HMTX, 4 * longMetrics + 2 * (glyphs - longMetrics))) return false;
    if (tables[GLYF].found) {
        // Every glyph's outline lies inside the glyph table.
        const bool longOffsets = FontU16(data + tables[HEAD].offset + 50) != 0;
        if (!has(LOCA, (glyphs + 1) * (longOffsets ? 4 : 2))) return false;
        const uint8_t* loca = data + tables[LOCA].offset;
        for (uint64_t g = 0; g <= glyphs; ++g) {
            const uint64_t at = longOffsets ? FontU32(loca + 4 * g) : uint64_t(FontU16(loca + 2 * g)) * 2;
            if (at > tables[GLYF].length) return false;
        }
    } else {
        // Compact outlines: the builder's reader of them stops the program on
        // a malformed index instead of failing, so only TrueType outlines
        // are taken.
        return false;
    }
    // A Unicode character map whose subtable lies inside the map table.
    const FontTable& cmap = tables[CMAP];
    const uint64_t maps = FontU16(data + cmap.offset + 2);
    if (4 + 8 * maps > cmap.length) return false;
    bool unicode = false;
    for (uint64_t i = 0; i < maps; ++i) {
        const uint8_t* record = data + cmap.offset + 4 + 8 * i;
        const uint32_t platform = FontU16(record), encoding = FontU16(record + 2);
        const uint64_t at = FontU32(record + 4);
        const bool wanted = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!wanted) continue;
        if (at + 8 > cmap.length) return false;
        const uint8_t* sub = data + cmap.offset + at;
        const uint32_t format = FontU16(sub);
        const uint64_t length = format == 14 ? FontU32(sub + 2) : format >= 8 ? FontU32(sub + 4) : FontU16(sub + 2);
        if (length < 8 || length > cmap.length - at) return false;
        // The builder reads the byte, segment, trimmed and group maps, and
        // stops on any other; their tables lie inside the subtable (the
        // reads a hostile segment or range offset can still reach past it
        // stay within the slack the font's copy carries).
        switch (format) {
        case 0:
        case 6: break;
        case 4:
            if (16 + 8 * uint64_t(FontU16(sub + 6) / 2) > length) return false;
            break;
        case 12:
        case 13:
            if (length < 16 || 16 + 12 * uint64_t(FontU32(sub + 12)) > length) return false;
            break;
        default: return false;
        }
        unicode = true;
    }
    return unicode;
}

// Basic Latin, Latin-1 and Greek (the kit of this version has no table of
// its own for it).
constexpr ImWchar kGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

// How far past a font's end the builder's unchecked reads can reach: a
// metrics entry of glyph 65535 (2 x 65536 bytes past the metrics table),
// or a segment map's range offset plus its codepoint span (65535 + 2 x
// 65535 bytes past the segment arrays).
constexpr size_t kFontReadSlack = 256 * 1024;

void DebugOverlay_LoadPendingFonts() {
    PendingFont* font = g_Overlay.pendingFonts;
    if (!font) return;
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->Fonts.Size == 0) io.Fonts->AddFontDefault();
    while (font) {
        PendingFont* next = font->next;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = true;
        config.OversampleH = 2;
        config.OversampleV = 1;
        config.MergeMode = true;
        config.EllipsisChar = ImWchar(0xFFFF);
        if (font->pixels > 0) config.SizePixels = float(font->pixels);
        const ImWchar* ranges = nullptr;
        switch (font->ranges) {
        case 0: ranges = kGreekRanges; break;
        case 1: ranges = io.Fonts->GetGlyphRangesKorean(); break;
        case 2: ranges = io.Fonts->GetGlyphRangesJapanese(); break;
        case 3: ranges = io.Fonts->GetGlyphRangesChineseFull(); break;
        case 4: ranges = io.Fonts->GetGlyphRangesChineseSimplifiedCommon(); break;
        case 5: ranges = io.Fonts->GetGlyphRangesCyrillic(); break;
        case 6: ranges = io.Fonts->GetGlyphRangesThai(); break;
        case 7: ranges = io.Fonts->GetGlyphRangesVietnamese(); break;
        default: ranges = io.Fonts->GetGlyphRangesDefault(); break;
        }
        // The atlas frees the data with the kit's allocator: hand it a copy,
        // followed by zeros as far as a glyph index or range offset of the
        // font can point past its tables (the builder reads such offsets
        // unchecked).
        void* data = IM_ALLOC(size_t(font->size) + kFontReadSlack);
        std::memcpy(data, font->data, size_t(font->size));
        std::memset(static_cast<uint8_t*>(data) + font->size, 0, kFontReadSlack);
        io.Fonts->AddFontFromMemoryTTF(data, font->size, config.SizePixels > 0 ? config.SizePixels : 13.0f, &config,
                                       ranges);
        MEM_FREE(font->data);
        delete font;
        font = next;
    }
    g_Overlay.pendingFonts = nullptr;
    if (!io.Fonts->Build()) {
        // A font the builder gave up on leaves no atlas: it is ignored, as a
        // file that is no font is, and the overlay goes on with the kit's
        // own font.
        io.Fonts->Clear();
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
    }
    if (g_Overlay.fontTexture) {
        // The new atlas replaces the old one's texture.
        Texture_Free(g_Overlay.fontTexture);
        g_Overlay.fontTexture = nullptr;
        io.Fonts->SetTexID(nullptr);
    }
    DebugOverlay_CreateFontTexture();
}

std::vector<uint8_t> DebugOverlay_TextureImage() {
    constexpr uint32_t kSide = 8;
    std::vector<uint8_t> blob(16 + kSide * kSide * 4, 0xFF);
    // The signature, then width, height and pixel format 0 (red, green, blue,
    // alpha), each a little-endian word.
    const uint32_t header[3] = {kSide, kSide, 0};
    std::memcpy(blob.data(), "RAW ", 4);
    std::memcpy(blob.data() + 4, header, sizeof header);
    return blob;
}

void DebugOverlay_DeviceStarted() {
    DebugOverlayState& o = g_Overlay;
    o.timelineSpan = 66666.664f;
    o.openDepth = 0;
    o.frameBegun = false;
    if (o.overlayTexture) return;
    const std::vector<uint8_t> image = DebugOverlay_TextureImage();
    int32_t w = 0, h = 0;
    o.overlayTexture = Texture_LoadFromMemory(image.data(), int64_t(image.size()), &w, &h, false);
}

void DebugOverlay_InstallHooks() {
    g_OverlayHooks.beginFrame = [] {
        if (!g_Overlay.frameBegun) DebugOverlay_BeginFrame();
    };
    g_OverlayHooks.sceneBegin = DebugOverlay_BeginFrame;
    g_OverlayHooks.sceneEnd = DebugOverlay_Draw;
    g_OverlayHooks.deviceStarted = DebugOverlay_DeviceStarted;
    g_OverlayHooks.markerBegin = [](const char* name, uint32_t colour) { DebugOverlay_BeginTiming(colour, name); };
    g_OverlayHooks.markerEnd = [] { DebugOverlay_EndTiming(); };
    g_OverlayHooks.usesKeyboard = DebugOverlay_WantsKeyboard;
    g_OverlayHooks.usesMouse = DebugOverlay_WantsMouse;
    g_GraphicsHooks.framesPerSecondReal = [] { return g_Overlay.fps; };
}
