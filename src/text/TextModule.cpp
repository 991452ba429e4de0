// Fonts and text plug in here: the FONT chunk, the font table's lifetime,
// the text state of a run and the text and font builtins.
#include "text/TextModule.h"

#include "graphics/RoomRender.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Layers.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextBuiltins.h"
#include "text/TextDraw.h"
#include "text/TextElement.h"

namespace {

const ModuleChunkReader kChunks[] = {{"FONT", FONT_Load}, {nullptr, nullptr}};

int32_t FontCount() { return g_Fonts.count; }

void MeasureElement(const CLayerElement* e, int32_t boxWidth, bool wrap, float* w, float* h) {
    const LayerText& t = e->text;
    const char* text = t.text ? t.text : "";
    if (wrap) {
        Text_MeasureWithFontExt(text, t.font, boxWidth, true, t.wrapMode, t.charSpacing, t.lineSpacing,
                                t.paragraphSpacing, w, h);
    } else {
        Text_MeasureWithFont(text, t.font, t.charSpacing, t.lineSpacing, t.paragraphSpacing, w, h);
    }
}

void InstallHooks() {
    g_LayerTextHooks.fontCount = FontCount;
    g_LayerTextHooks.measure = MeasureElement;
    g_RoomElementHooks.text = TextElement_Draw;
}

void RegisterBuiltins() {
    Text_RegisterBuiltins();
    Font_RegisterResourceBuiltins();
}

// The font table starts empty at every load, before the FONT chunk.
void LoadBegin() {
    FreeType_Init();
    g_TextDrawState = TextDrawState{};
}

void GameLoaded(const ModuleGame&) { SDF_InitShaders(); }

// The default font goes too: its page is a run-time page, which the next
// device start would free under it; it is made again on first need.
void Unload() {
    Font_DeleteAll();
    Font_FreeDefault();
    g_CurrentFont = nullptr;
}

}  // namespace

extern const Module g_TextModule = {
    .name = "text",
    .installHooks = InstallHooks,
    .chunkReaders = kChunks,
    .registerBuiltins = RegisterBuiltins,
    .loadBegin = LoadBegin,
    .gameLoaded = GameLoaded,
    .loaderReset = Font_DeleteAll,
    .gameStart = [] { g_TextDrawState = TextDrawState{}; },
    .runEnd = [] { g_TextDrawState = TextDrawState{}; },
    .unload = Unload,
    .processEnd = FreeType_Shutdown,
};
