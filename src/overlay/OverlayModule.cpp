#include "overlay/OverlayModule.h"

#include <string>

#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "overlay/DebugOverlay.h"
#include "overlay/DebugViews.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Queues a font file's glyphs for the overlay's font; a file in neither the
// save nor the bundle area, or one that is no font, is ignored.
void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* name = ZBGetString(args, 0);
    if (!name) return;
    const int32_t pixels = argc > 1 && RValue_GetKind(&args[1]) != VALUE_UNDEFINED ? ZBGetInt32(args, 1) : 8;
    const int32_t ranges = argc > 2 && RValue_GetKind(&args[2]) != VALUE_UNDEFINED ? ZBGetInt32(args, 2) : -1;
    std::string path;
    File_MapToSaveArea(&path, name);
    if (!File_IsRegularFile(path.c_str())) {
        path.clear();
        File_MapToBundleArea(&path, name);
        if (!File_IsRegularFile(path.c_str())) return;
    }
    uint32_t size = 0;
    uint8_t* data = File_ReadAll(path.c_str(), &size);
    // A file the font builder cannot read is ignored, as one that cannot be opened.
    if (!data || size == 0 || size > 0x7FFFFFFF || !DebugOverlay_IsFontData(data, size)) {
        MEM_FREE(data);
        return;
    }
    auto* font = new PendingFont();
    font->data = data;
    font->size = int32_t(size);
    font->pixels = pixels;
    font->ranges = ranges;
    font->next = g_Overlay.pendingFonts;
    g_Overlay.pendingFonts = font;
}

void RegisterBuiltins() {
    DebugViews_RegisterBuiltins();
    if (!Function_IsRegistered("dbg_add_font_glyphs")) Function_Add("dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1);
}

}  // namespace

extern const Module g_OverlayModule = {
    .name = "overlay",
    .installHooks = DebugOverlay_InstallHooks,
    .registerBuiltins = RegisterBuiltins,
};
