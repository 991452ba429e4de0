// libFuzzer entry: every input is a font file added by font_add (FreeType
// through the glyph cache, on the test host's null device), then measured
// and drawn with a few texts in it.
#include <filesystem>

#include "FuzzSupport.h"
#include "NullGraphics.h"
#include "io/FileArea.h"
#include "platform/Thread.h"
#include "text/Font.h"
#include "text/TextDraw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_ErrorState.headless = true;
    fuzz::StartNullGraphics();
    FreeType_Init();
    std::filesystem::create_directories(fuzz::ScratchDir() + "/save");
    FileArea_SetSaveDirectory((fuzz::ScratchDir() + "/save/").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    fuzz::WriteFile(fuzz::ScratchDir() + "/save/fuzz.ttf", data, size);
    // The size and range come from the last bytes (so they mutate too).
    const float points = size ? float(4 + data[size - 1] % 40) : 12.0f;
    const int32_t id = Font_Add("fuzz.ttf", points, size > 1 && (data[size - 2] & 1), false, 32, 0x2FF);
    if (CFont* font = Font_Get(id)) {
        g_CurrentFont = font;
        for (const char* text : {"Hello, world", "AVAV Wa fi\xC3\xA9\xC3\x9F", "#\n##\t \xE2\x82\xAC"}) {
            Text_MeasureWidth(text, -1, 0);
            Text_Draw(1, 2, text, -1, 40);
        }
        Graphics_FlushBatch();
        g_CurrentFont = nullptr;
        Font_Delete(id);
    } else if (id >= 0) {
        Font_Delete(id);
    }
    NullDevice_Get().ClearRecords();
    return 0;
}
