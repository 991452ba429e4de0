// Glyph quads per second through draw_text's path into the primitive batch
// on the null device: 10,000 glyphs of the default (sheet) font and of a
// warm FreeType font per iteration, and the first draw of 2,000 distinct
// glyphs (grey and SDF), which renders each into the glyph cache. Layout:
// characters per second of Text_BreakLines and Text_Layout on 10 KB and
// 1 MB texts, against a greedy breaker over FreeType's own advances
// (FT_Get_Advance) on the same text and width. A 1,000-line text shows
// that drawing walks its lines once.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/host/NullDevice.h"
#include "runtime/BuiltinVariables.h"
#include "text/Font.h"
#include "text/TextDraw.h"
#include "text/TextLayout.h"

namespace {

const char* const kDir = "/usr/share/fonts/truetype/dejavu/";

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    FreeType_Init();
    Font_SetSystemFolder(kDir);
}

std::string Words(size_t bytes) {
    static const char* const kWords[] = {"lorem",      "ipsum", "dolor", "sit", "amet",    "consectetur",
                                         "adipiscing", "elit",  "sed",   "do",  "eiusmod", "tempor"};
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) {
        s += kWords[i % 12];
        s += (i % 17 == 16) ? '\n' : ' ';
    }
    return s;
}

void DrawGlyphs(benchmark::State& state, int32_t font) {
    Start();
    g_TextDrawState.font = font;
    const std::string line(100, 'x');
    std::string text;
    for (int i = 0; i < 100; ++i) text += line + "\n";  // 10,000 glyphs
    Text_Draw(0, 0, text.c_str(), -1, -1);              // warm
    for (auto _ : state) {
        Text_Draw(0, 0, text.c_str(), -1, -1);
        Graphics_FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

void BM_DrawSheetFont(benchmark::State& state) { DrawGlyphs(state, -1); }
BENCHMARK(BM_DrawSheetFont);

void BM_DrawWarmFreeTypeFont(benchmark::State& state) {
    Start();
    static const int32_t font = Font_Add("DejaVuSans.ttf", 16, false, false, 32, 127);
    DrawGlyphs(state, font);
}
BENCHMARK(BM_DrawWarmFreeTypeFont);

// 2,000 distinct glyphs drawn for the first time: each is rendered into the
// cache (a font made anew per iteration, outside the timing).
void FirstDraw(benchmark::State& state, bool sdf) {
    Start();
    g_FontTexturePageSize = 4096;
    std::string text;
    for (uint32_t c = 0x100; c < 0x100 + 2000; ++c) Text_AppendUtf8(&text, c);
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t font = Font_Add("DejaVuSans.ttf", 16, false, false, 32, 127);
        CFont* f = Font_Get(font);
        f->sdfEnabled = f->glyphCache.sdf = sdf;
        g_TextDrawState.font = font;
        state.ResumeTiming();
        Text_Draw(0, 0, text.c_str(), -1, -1);
        Graphics_FlushBatch();
        state.PauseTiming();
        Font_Delete(font);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
void BM_FirstDrawGrey(benchmark::State& state) { FirstDraw(state, false); }
void BM_FirstDrawSdf(benchmark::State& state) { FirstDraw(state, true); }
BENCHMARK(BM_FirstDrawGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDrawSdf)->Unit(benchmark::kMillisecond);

// ---- layout -------------------------------------------------------------------------------------
void BM_BreakLines(benchmark::State& state) {
    Start();
    g_CurrentFont = Font_EnsureDefault();
    const std::string text = Words(size_t(state.range(0)));
    for (auto _ : state) {
        TextLineList list;
        Text_BreakLines(text.c_str(), 400, &list);
        benchmark::DoNotOptimize(list.count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BreakLines)->Arg(10 << 10)->Arg(1 << 20);

void BM_Layout(benchmark::State& state) {
    Start();
    g_CurrentFont = Font_EnsureDefault();
    const std::string text = Words(size_t(state.range(0)));
    for (auto _ : state) {
        TextLineList list;
        Text_Layout(text.c_str(), &list, 400, 100000, 3, true, 0, 0, 0, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(list.count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Layout)->Arg(10 << 10)->Arg(1 << 20);

// The baseline: greedy breaking at spaces with FreeType's advances.
void BM_GreedyFreeType(benchmark::State& state) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, (std::string(kDir) + "DejaVuSansMono-Bold.ttf").c_str(), 0, &face);
    FT_Set_Char_Size(face, 0, 11 * 64, 96, 96);
    const std::string text = Words(size_t(state.range(0)));
    for (auto _ : state) {
        int64_t lines = 0, width = 0, lastSpace = -1, widthAtSpace = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\n') {
                ++lines, width = 0, lastSpace = -1;
                continue;
            }
            FT_Fixed advance = 0;
            FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(c)), FT_LOAD_DEFAULT, &advance);
            width += advance >> 16;
            if (c == ' ') lastSpace = int64_t(i), widthAtSpace = width;
            if (width > 400 && lastSpace >= 0) ++lines, width -= widthAtSpace, lastSpace = -1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_GreedyFreeType)->Arg(10 << 10)->Arg(1 << 20);

// Drawing a text of N lines: time per line stays flat as N grows.
void BM_DrawLines(benchmark::State& state) {
    Start();
    g_TextDrawState.font = -1;
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += "line\n";
    for (auto _ : state) {
        Text_Draw(0, 0, text.c_str(), -1, -1);
        Graphics_FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DrawLines)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
