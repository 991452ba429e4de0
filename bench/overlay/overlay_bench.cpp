// CPU time per frame of the debug overlay with all its windows open and a
// debug view of 200 controls (sliders and checkboxes on a struct's
// variables), on the null device; the peer is a plain program of the GUI
// kit that builds the same frame (the menu bar, the view's window, its
// section header with its buttons, the same labels and widgets) on plain
// floats and copies its draw lists' indexed vertices out, as any renderer
// must. Engine
// heap growth in steady state is read from the memory manager.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "PairedRuns.h"
#include "ScriptState.h"
#include "core/DebugOverlayState.h"
#include "core/MemoryManager.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/host/NullDevice.h"
#include "overlay/DebugOverlay.h"
#include "overlay/DebugRefs.h"
#include "overlay/DebugViews.h"
#include "runtime/MainLoop.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

constexpr int32_t kControls = 200;

RValue Call(const char* name, std::vector<RValue> args) { return vtest::CallBuiltin(name, std::move(args)); }
RValue Text(const char* s) { return vtest::TextValue(s); }

void StartOverlay() {
    static bool started = false;
    if (started) return;
    started = true;
    vtest::ResetScriptState(nullptr);
    NullDevice_Start(1280, 1024, false);
    g_MainLoopSettings.timingMethod = 0;
    g_FrameTiming.deltaTime = 16666;
    DebugViews_RegisterBuiltins();
    DebugOverlay_InstallHooks();
    CScriptObject* owner = CScriptObject::Create(kControls, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_InitPlain(owner);
    Call("dbg_view", {Text("Bench"), RValue_MakeBool(true)});
    Call("dbg_section", {Text("Controls")});
    for (int32_t i = 0; i < kControls; ++i) {
        const std::string name = "v" + std::to_string(i);
        const RValue zero = RValue_MakeReal(i % 2);
        Variable_Instance_Set(owner, Variable_FindOrAddId(name.c_str()), ARRAY_INDEX_WHOLE_VALUE, &zero);
        RValue o = RValue_MakeUndefined();
        o.obj = owner, o.flags = 0, o.kind = VALUE_OBJECT;
        const RValue ref = Call("ref_create", {o, Text(name.c_str())});
        if (i % 2) Call("dbg_checkbox", {ref});
        else Call("dbg_slider", {ref, RValue_MakeReal(0), RValue_MakeReal(10)});
    }
    // Every built-in window open (the FPS window expanded); OVERLAY_BENCH_BITS
    // in the environment picks others (256: the debug view alone, the
    // frame the plain program builds).
    const char* bits = std::getenv("OVERLAY_BENCH_BITS");
    g_DebugOverlay.flags = OVERLAY_SHOWN | (bits ? uint32_t(std::strtoul(bits, nullptr, 10))
                                                 : 2u | 4u | 16u | 128u | 256u | 512u | 1024u | 4096u);
    g_DebugOverlay.flags2 = 0;
    for (int32_t i = 0; i < 10; ++i) {  // past the FPS window's first frames
        Graphics_BeginScene();
        Graphics_EndScene();
    }
}

double OverlayFrame() {
    // A scene's begin and end: the overlay's frame starts and draws there.
    const auto t0 = std::chrono::steady_clock::now();
    Graphics_BeginScene();
    Graphics_EndScene();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The plain program: its own context, the same view of 200 widgets and the
// main menu bar, and a copy of every indexed vertex.
struct Plain {
    ImGuiContext* context = nullptr;
    std::vector<float> values = std::vector<float>(kControls, 0.0f);
    std::vector<bool> flags = std::vector<bool>(kControls, false);
    std::vector<std::string> labels = [] {
        std::vector<std::string> names;
        for (int32_t i = 0; i < kControls; ++i) names.push_back("v" + std::to_string(i));
        return names;
    }();
    std::vector<ImDrawVert> out;
    bool open = true;  // the view's close button

    double Frame() {
        const auto t0 = std::chrono::steady_clock::now();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        if (!context) {
            context = ImGui::CreateContext();
            ImGui::SetCurrentContext(context);
            ImGui::GetIO().IniFilename = nullptr;
            unsigned char* pixels;
            int w, h;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 1024);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        // The overlay's menu bar: three menus and the version text.
        if (ImGui::BeginMainMenuBar()) {
            for (const char* menu : {"Debug", "Views", "System"})
                if (ImGui::BeginMenu(menu)) ImGui::EndMenu();
            ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
            ImGui::Text("Lumenkast v%d.%d.%d.%d", 1, 0, 0, 1);
            ImGui::EndMainMenuBar();
        }
        // The view: a window named by the view with a close button, its
        // section's header with the Copy and Paste buttons, and a label and a
        // widget per control.
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        char title[64];
        std::snprintf(title, sizeof title, "%.200s##%p", "Bench", static_cast<void*>(this));
        if (ImGui::Begin(title, &open)) {
            ImGui::BeginChild("##Sections");
            const bool shown = ImGui::CollapsingHeader(
                "Controls", ImGuiTreeNodeFlags_AllowItemOverlap | ImGuiTreeNodeFlags_DefaultOpen);
            const float right = ImGui::GetWindowContentRegionMax().x;
            ImGui::SameLine(right - 122);
            ImGui::Button("Copy##foo", ImVec2(60, 20));
            ImGui::SameLine(right - 60);
            ImGui::Button("Paste##foo", ImVec2(60, 20));
            if (shown) {
                ImGui::Columns(2);
                for (int32_t i = 0; i < kControls; ++i) {
                    ImGui::PushID(i);
                    ImGui::TextUnformatted(labels[size_t(i)].c_str());
                    ImGui::NextColumn();
                    if (i % 2) {
                        bool b = flags[size_t(i)];
                        if (ImGui::Checkbox("##w", &b)) flags[size_t(i)] = b;
                    } else {
                        ImGui::SliderFloat("##w", &values[size_t(i)], 0, 10, "%.3f");
                    }
                    ImGui::NextColumn();
                    ImGui::PopID();
                }
                ImGui::Columns(1);
            }
            ImGui::EndChild();
        }
        ImGui::End();
        ImGui::Render();
        const ImDrawData* data = ImGui::GetDrawData();
        out.clear();
        for (int32_t n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            for (const ImDrawCmd& cmd : list->CmdBuffer)
                for (uint32_t i = 0; i < cmd.ElemCount; ++i)
                    out.push_back(list->VtxBuffer[list->IdxBuffer[int32_t(cmd.IdxOffset + i)] + cmd.VtxOffset]);
        }
        ImGui::SetCurrentContext(previous);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_OverlayFrame(benchmark::State& state) {
    StartOverlay();
    for (auto _ : state) OverlayFrame();
}

void BM_PlainKitFrame(benchmark::State& state) {
    static Plain plain;
    for (auto _ : state) plain.Frame();
}

// Paired frames and the allocations of the overlay's steady state.
void BM_OverlayAgainstPlain(benchmark::State& state) {
    StartOverlay();
    static Plain plain;
    for (int32_t i = 0; i < 5; ++i) plain.Frame();
    PairedRuns runs;
    for (auto _ : state) runs.Add(OverlayFrame(), plain.Frame());
    runs.Print("overlay frame, 200 controls", "plain kit program", "us");
    for (int32_t i = 0; i < 1000; ++i) OverlayFrame();
    const int64_t before = int64_t(MemoryManager_BytesInUse());
    for (int32_t i = 0; i < 100; ++i) OverlayFrame();
    const int64_t grown = int64_t(MemoryManager_BytesInUse()) - before;
    state.counters["engine_bytes_grown_per_frame"] = double(grown) / 100.0;
    std::printf("engine heap growth per overlay frame in steady state: %.2f bytes\n", double(grown) / 100.0);
}

}  // namespace

BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainKitFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayAgainstPlain)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK_MAIN();
