// libFuzzer entry: every input is a font file handed to dbg_add_font_glyphs
// (the last two bytes pick the size in pixels and the glyph ranges). The
// builtin queues only what its bytes check lets through; the overlay's next
// frame builds its font atlas with what was queued, on the test host's null
// device. After each input the atlas is emptied again, and exactly one font
// texture is left.
#include <imgui.h>

#include <filesystem>

#include "FuzzSupport.h"
#include "NullGraphics.h"
#include "core/DebugOverlayState.h"
#include "graphics/Texture.h"
#include "io/FileArea.h"
#include "overlay/DebugOverlay.h"
#include "overlay/OverlayModule.h"
#include "platform/Thread.h"

namespace {

int32_t TextureCount() {
    int32_t n = 0;
    for (const CTexture* t = g_TextureList; t; t = t->next) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ResetScripts();
    Thread_SetMainMarker();
    fuzz::StartNullGraphics();
    std::filesystem::create_directories(fuzz::ScratchDir() + "/save");
    FileArea_SetSaveDirectory((fuzz::ScratchDir() + "/save/").c_str());
    g_OverlayModule.registerBuiltins();
    DebugOverlay_InstallHooks();
    // Fonts are added when the kit's frame begins, which it does while shown.
    g_DebugOverlay.flags = OVERLAY_SHOWN;
    DebugOverlay_BeginFrame();
    DebugOverlay_Draw();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static const int32_t textures = TextureCount();
    fuzz::WriteFile(fuzz::ScratchDir() + "/save/fuzz.ttf", data, size);
    const double pixels = size ? double(data[size - 1] % 40) : 8.0;
    const double ranges = size > 1 ? double(int32_t(data[size - 2] % 10) - 1) : -1.0;
    fuzz::Call("dbg_add_font_glyphs", {fuzz::Val(std::string("fuzz.ttf")), pixels, ranges});
    if (g_Overlay.pendingFonts) {
        DebugOverlay_BeginFrame();
        DebugOverlay_Draw();
        // The next input starts from the kit's default font alone.
        ImGui::GetIO().Fonts->Clear();
    }
    // The font texture of the last atlas is the only one left.
    if (TextureCount() != textures) __builtin_trap();
    return 0;
}
