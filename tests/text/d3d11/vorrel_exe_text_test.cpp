// Vorrel.exe under Wine draws text: a sheet font the builder rendered and a
// font_add font read from beside the game, white on black, read back from
// the window and compared pixel by pixel with the glyph images FreeType
// gives for the same pen positions; a bar string_width pixels wide ends
// where the pen ends; a distance-field font with outline and drop shadow
// matches the shaders' arithmetic over its sheet.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>
#include "WineTestPaths.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FontSheet.h"
#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

const char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kText[] = "AVo Wh";
constexpr int kWidth = 200, kHeight = 100;

const char kGame[] = R"(
[game]
name = exe_text
display_name = Text
format_version = 17
window_width = 200
window_height = 100
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0

[font fnt_sheet]
file = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
size = 16
range = 32 127

[code text_create]
push.i 127
conv.i.v
push.i 32
conv.i.v
push.i 0
conv.i.v
push.i 0
conv.i.v
push.i 20
conv.i.v
push.s "DejaVuSans.ttf"
conv.s.v
call.i font_add(6)
pop.v.v global.$added$

[code text_draw]
push.i 16777215
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i 0
conv.i.v
call.i draw_set_font(1)
popz.v
push.s "AVo Wh"
conv.s.v
push.i 8
conv.i.v
push.i 8
conv.i.v
call.i draw_text(3)
popz.v
push.v global.$added$
call.i draw_set_font(1)
popz.v
push.s "AVo Wh"
conv.s.v
push.i 36
conv.i.v
push.i 8
conv.i.v
call.i draw_text(3)
popz.v
push.i 0
conv.i.v
push.i 90
conv.i.v
push.s "AVo Wh"
conv.s.v
call.i string_width(1)
push.i 8
add.i.v
push.i 80
conv.i.v
push.i 8
conv.i.v
call.i draw_rectangle(5)
popz.v

[object obj_text]
event create = text_create
event draw 0 = text_draw

[room rm_main]
width = 200
height = 100
instance obj_text 0 0
)";

// Expected coverage of the window's client area, 0..255 per pixel.
using Coverage = std::vector<uint8_t>;

void Put(Coverage& c, int x, int y, uint8_t a) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
        c[size_t(y * kWidth + x)] = std::max(c[size_t(y * kWidth + x)], a);
}

// The sheet font as the builder renders it, drawn at (x, y).
void ExpectSheet(Coverage& c, int x, int y) {
    vorrel::builder::FontDesc d;
    d.name = "fnt_sheet";
    d.file = kFontFile;
    d.size = 16;
    d.first = 32;
    d.last = 127;
    const vorrel::builder::FontPage page = vorrel::builder::BuildFontPage({d});
    const vorrel::builder::SheetFont& f = page.fonts[0];
    int prev = -1;
    for (const char* p = kText; *p; ++p) {
        const auto* g = &*std::find_if(f.glyphs.begin(), f.glyphs.end(), [&](const auto& s) { return s.ch == *p; });
        for (const auto& [other, amount] : g->kerning)
            if (other == prev) x += amount;
        for (int r = 0; r < g->h; ++r)
            for (int col = 0; col < g->w; ++col)
                Put(c, x + g->offset + col, y + g->yoffset + r,
                    uint8_t(page.page[size_t((f.y + g->y + r) * page.pageWidth + f.x + g->x + col)] >> 24));
        x += g->shift;
        prev = *p;
    }
}

// The FreeType font of font_add at 20 points drawn at (x, y); the pen's end.
int ExpectAdded(Coverage& c, int x, int y) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kFontFile, 0, &face);
    FT_Set_Char_Size(face, 0, 20 * 64, 96, 96);
    const long ascender = face->size->metrics.ascender;
    FT_UInt prev = 0;
    for (const char* p = kText; *p; ++p) {
        const FT_UInt gi = FT_Get_Char_Index(face, FT_ULong(*p));
        if (prev) {
            FT_Vector k{};
            FT_Get_Kerning(face, prev, gi, FT_KERNING_UNFITTED, &k);
            x += int((k.x + 32) >> 6);
        }
        FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT);
        const FT_Glyph_Metrics m = face->glyph->metrics;
        const int shift = int((face->glyph->advance.x + 63) >> 6);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int left = x + int((m.horiBearingX + 63) >> 6);
        const int top = y + std::max(0, int((ascender - m.horiBearingY + 63) >> 6));
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned col = 0; col < bm.width; ++col)
                Put(c, left + int(col), top + int(r), bm.buffer[r * unsigned(bm.pitch) + col]);
        x += shift;
        prev = gi;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return x;
}

// Runs a game in Vorrel.exe (with `extra` files beside it) until its window
// shows, and reads the client area; empty when no window showed.
std::vector<uint32_t> RunAndCapture(const char* game, const std::vector<std::pair<std::string, std::string>>& extra,
                                    int width, int height) {
    const std::string dir = TempFolder() + "vorrel_text_exe\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string path = dir + "game.win";
    const auto image = vtest::BuildGame(game, "exe_text.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    for (const auto& [name, bytes] : extra)
        std::ofstream(dir + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::vector<uint32_t> shot;
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return shot;
    HWND window = nullptr;
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    if (window) {
        shot.assign(size_t(width * height), 0);
        std::this_thread::sleep_for(1000ms);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        std::memcpy(shot.data(), bits, shot.size() * 4);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileA(path.c_str());
    for (const auto& [name, bytes] : extra) DeleteFileA((dir + name).c_str());
    RemoveDirectoryA(dir.c_str());
    return shot;
}

TEST(VorrelExeText, SheetAndAddedFontsMatchFreeTypesGlyphs) {
    // The font font_add opens lies beside the game.
    const std::string font = ReadAll(kFontFile);
    ASSERT_FALSE(font.empty());
    const std::vector<uint32_t> shot = RunAndCapture(kGame, {{"DejaVuSans.ttf", font}}, kWidth, kHeight);
    ASSERT_FALSE(shot.empty()) << "no visible game window";

    Coverage want(size_t(kWidth * kHeight), 0);
    ExpectSheet(want, 8, 8);
    const int penEnd = ExpectAdded(want, 8, 36);
    // Text rows: every pixel within a few levels of the expected coverage.
    int inked = 0, off = 0;
    for (int y = 0; y < 76; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int got = int(shot[size_t(y * kWidth + x)] & 0xFF);  // blue = grey level
            const int exp = want[size_t(y * kWidth + x)];
            inked += exp > 128;
            if (std::abs(got - exp) > 6) ++off;
        }
    EXPECT_GT(inked, 150);
    EXPECT_EQ(off, 0) << "pixels off by more than 6 levels";
    // The bar: string_width of the added font from x = 8.
    int right = -1;
    for (int x = 0; x < kWidth; ++x)
        if ((shot[size_t(85 * kWidth + x)] & 0xFF) > 128) right = x;
    EXPECT_GE(right, penEnd - 1);
    EXPECT_LE(right, penEnd);
}

const char kSpriteGame[] = R"(
[game]
name = exe_sprite_font
display_name = Sprite font
format_version = 17
window_width = 200
window_height = 100
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0

[sprite spr_letters]
size = 10 12
frames = 3
shape = box
colour = 0xFF00FF00

[code sprite_create]
push.i 2
conv.i.v
push.i 0
conv.i.v
push.i 65
conv.i.v
push.i 0
conv.i.v
call.i font_add_sprite(4)
pop.v.v global.$letters$

[code sprite_draw]
push.v global.$letters$
call.i draw_set_font(1)
popz.v
push.s "AB CA"
conv.s.v
push.i 20
conv.i.v
push.i 10
conv.i.v
call.i draw_text(3)
popz.v

[object obj_letters]
event create = sprite_create
event draw 0 = sprite_draw

[room rm_main]
width = 200
height = 100
instance obj_letters 0 0
)";

// A sprite font: frames 10 x 12 (the builder draws each frame's box a little
// smaller than the one before), advancing 10 + 2; the space advances as the
// widest glyph.
TEST(VorrelExeText, SpriteFontDrawsItsFramesAtThePen) {
    const std::vector<uint32_t> shot = RunAndCapture(kSpriteGame, {}, kWidth, kHeight);
    ASSERT_FALSE(shot.empty()) << "no visible game window";
    auto green = [&](int x, int y) { return (shot[size_t(y * kWidth + x)] & 0x00FFFFFF) == 0x0000FF00; };
    // Pens: A 10, B 22, space 34, C 46, A 58; each frame 10 wide from y 20.
    for (int pen : {10, 22, 46, 58}) {
        SCOPED_TRACE(pen);
        EXPECT_TRUE(green(pen + 5, 26));
        EXPECT_FALSE(green(pen + 10, 26));  // the separation stays empty
        EXPECT_FALSE(green(pen + 11, 26));
    }
    EXPECT_FALSE(green(38, 25));  // the space draws nothing
    EXPECT_FALSE(green(30, 5));
    // The first frame fills its whole box.
    EXPECT_TRUE(green(10, 20));
    EXPECT_TRUE(green(19, 31));
}

const char kSdfGame[] = R"(
[game]
name = exe_sdf_text
display_name = SDF text
format_version = 17
window_width = 200
window_height = 100
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0

[font fnt_sdf]
file = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
size = 24
range = 65 90
sdf_spread = 6

[code sdf_create]
push.s "{\"outlineEnable\": 1, \"outlineDistance\": 2, \"outlineColour\": 255, \"dropShadowEnable\": 1, \"dropShadowSoftness\": 2, \"dropShadowOffsetX\": 3, \"dropShadowOffsetY\": 4, \"dropShadowColour\": 65280}"
conv.s.v
call.i json_parse(1)
push.i 1
conv.i.v
push.i 0
conv.i.v
call.i font_enable_effects(3)
popz.v

[code sdf_draw]
push.i 16777215
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i 0
conv.i.v
call.i draw_set_font(1)
popz.v
push.s "AWB"
conv.s.v
push.i 20
conv.i.v
push.i 16
conv.i.v
call.i draw_text(3)
popz.v

[object obj_sdf]
event create = sdf_create
event draw 0 = sdf_draw

[room rm_main]
width = 200
height = 100
instance obj_sdf 0 0
)";

// The frame the SDF font draws: the builder's distance-field sheet (made
// with FreeType's SDF renderer) sampled at texel centres through each
// glyph quad (the image plus a one-texel border, placed at the pen plus
// the bearings), the shadow pass first and the outlined text over it, each
// pass as the text shaders compute it at scale 1, blended over black.
std::vector<float> ExpectSdf(int penX, int penY) {
    vorrel::builder::FontDesc d;
    d.name = "fnt_sdf";
    d.file = kFontFile;
    d.size = 24;
    d.first = 65;
    d.last = 90;
    d.sdfSpread = 6;
    const vorrel::builder::FontPage page = vorrel::builder::BuildFontPage({d});
    const vorrel::builder::SheetFont& f = page.fonts[0];
    const float S = 6, s = 1.0f / (2 * S), k = 0.4f / S;
    const float scale = 1.0f / (k * std::sqrt(2.0f));  // 1 / the distance a screen pixel spans
    auto thresh = [&](float dist) { return std::clamp(1.0f - (dist * s + 0.5f), 0.001f, 0.9999f); };
    auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    auto edge = [&](float v, float t) { return smooth(std::clamp((v - t) * scale + 0.5f, 0.0f, 1.0f)); };
    const float blurLo = thresh(1), blurHi = 1.0f - (-1 * s + 0.5f);
    std::vector<float> rgb(size_t(kWidth * kHeight * 3), 0.0f);
    for (int pass = 0; pass < 2; ++pass) {
        int x = penX + (pass == 0 ? 3 : 0);
        const int y = penY + (pass == 0 ? 4 : 0);
        int prev = -1;
        for (const char* p = "AWB"; *p; ++p) {
            const auto* g = &*std::find_if(f.glyphs.begin(), f.glyphs.end(), [&](const auto& e) { return e.ch == *p; });
            for (const auto& [other, amount] : g->kerning)
                if (other == prev) x += amount;
            const int left = x + g->offset - 6 - 1, top = y + g->yoffset - 6 - 1;
            for (int r = -1; r <= g->h; ++r)
                for (int c = -1; c <= g->w; ++c) {
                    const int px = left + 1 + c, py = top + 1 + r;
                    if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
                    const size_t texel = size_t((f.y + g->y + r) * page.pageWidth + f.x + g->x + c);
                    const float v = float(page.page[texel] >> 24) / 255.0f;
                    float* dst = &rgb[size_t(py * kWidth + px) * 3];
                    float src[3], a;
                    if (pass == 0) {
                        const float t = smooth(std::clamp((v - blurLo) / std::max(blurHi - blurLo, 1e-5f), 0.f, 1.f));
                        a = t;
                        src[0] = 0, src[1] = t, src[2] = 0;  // green, premultiplied
                    } else {
                        const float outline = edge(v, thresh(2)), core = edge(v, 0.5f);
                        a = outline * (1 - core) + core;
                        src[0] = outline * (1 - core) + core;  // red outline under a white core
                        src[1] = src[2] = core;
                    }
                    for (int ch = 0; ch < 3; ++ch) dst[ch] = src[ch] + dst[ch] * (1 - a);
                }
            x += g->shift;
            prev = *p;
        }
    }
    return rgb;
}

TEST(VorrelExeText, SdfFontWithOutlineAndDropShadowMatchesTheDistanceField) {
    const std::vector<uint32_t> shot = RunAndCapture(kSdfGame, {}, kWidth, kHeight);
    ASSERT_FALSE(shot.empty()) << "no visible game window";
    const std::vector<float> want = ExpectSdf(16, 20);
    int off = 0, red = 0, green = 0, white = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = shot[size_t(y * kWidth + x)];
            const int got[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
            const float* w = &want[size_t(y * kWidth + x) * 3];
            bool bad = false;
            for (int ch = 0; ch < 3; ++ch) bad |= std::abs(got[ch] - int(std::lround(w[ch] * 255))) > 12;
            if (bad && first.empty())
                first = std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(got[0]) + " " +
                        std::to_string(got[1]) + " " + std::to_string(got[2]) + " want " +
                        std::to_string(int(w[0] * 255)) + " " + std::to_string(int(w[1] * 255)) + " " +
                        std::to_string(int(w[2] * 255));
            off += bad;
            red += got[0] > 200 && got[1] < 50 && got[2] < 50;
            green += got[1] > 200 && got[0] < 50 && got[2] < 50;
            white += got[0] > 200 && got[1] > 200 && got[2] > 200;
        }
    // Each part of the effect shows: the core, its outline, the shadow.
    EXPECT_GT(white, 150);
    EXPECT_GT(red, 60);
    EXPECT_GT(green, 30);
    EXPECT_EQ(off, 0) << "pixels off by more than 12 levels, first " << first;
}

}  // namespace
#endif
