// Vorrel.exe under Wine draws text: a sheet font the builder rendered and a
// font_add font read from beside the game, white on black, read back from
// the window and compared pixel by pixel with the glyph images FreeType
// gives for the same pen positions; a bar string_width pixels wide ends
// where the pen ends.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>
#include "WineTestPaths.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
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

}  // namespace
#endif
