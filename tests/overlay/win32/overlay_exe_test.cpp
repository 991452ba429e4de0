// The overlay example in Vorrel.exe under Wine: the overlay is read back
// from the window (its menu bar and the view's title bar), a real click
// (xdotool) on the view's button and a drag on its slider change the game's
// variables, and the clicks the overlay takes never reach the game while a
// click beside the overlay does. Lines typed into the console run and print
// their results.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

namespace {

using namespace std::chrono_literals;

std::string ExampleText() {
    std::ifstream in(std::string(VORREL_SOURCE_DIR) + "/examples/overlay/game.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The game's window while it runs, and its output so far.
struct Running {
    HWND window = nullptr;
    std::string outPath;

    std::string Output() const {
        std::string text;
        for (char c : ReadAll(outPath))
            if (c != '\r') text += c;
        return text;
    }
    COLORREF Pixel(int x, int y) const {
        const POINT p = Screen(x, y);
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, p.x, p.y);
        ReleaseDC(nullptr, dc);
        return c;
    }
    POINT Screen(int x, int y) const {
        POINT p{x, y};
        ClientToScreen(window, &p);
        return p;
    }
    bool WaitFor(const std::string& text, int ms = 4000) const {
        for (int i = 0; i < ms / 50; ++i) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Moves the pointer to a client point, then plays `then`.
    bool At(int x, int y, const std::string& then) const {
        const POINT p = Screen(x, y);
        return RunXdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.3 " + then);
    }
};

// The client area as 24-bit rows, bottom row first (blue, green, red).
struct Shot {
    BITMAPINFOHEADER info{};
    int stride = 0;
    std::string pixels;
    bool Has(int r, int g, int b) const {
        for (int y = 0; y < info.biHeight; ++y)
            for (int x = 0; x < info.biWidth; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + size_t(y) * stride + x * 3;
                if (p[0] == b && p[1] == g && p[2] == r) return true;
            }
        return false;
    }
};

Shot Capture(const Running& run) {
    RECT r{};
    GetClientRect(run.window, &r);
    const int w = r.right, h = r.bottom;
    const POINT o = run.Screen(0, 0);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, o.x, o.y, SRCCOPY);
    Shot shot;
    shot.info = BITMAPINFOHEADER{sizeof shot.info, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    shot.stride = (w * 3 + 3) & ~3;
    shot.pixels.assign(size_t(shot.stride) * h, '\0');
    GetDIBits(mem, bmp, 0, h, shot.pixels.data(), reinterpret_cast<BITMAPINFO*>(&shot.info), DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return shot;
}

// Writes the client area as a 24-bit BMP (for a person to look at).
void SaveShot(const Running& run, const char* path) {
    const Shot shot = Capture(run);
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof file + sizeof shot.info + shot.pixels.size()), 0, 0,
                          DWORD(sizeof file + sizeof shot.info)};
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&file), sizeof file);
    f.write(reinterpret_cast<const char*>(&shot.info), sizeof shot.info);
    f.write(shot.pixels.data(), std::streamsize(shot.pixels.size()));
}

bool Near(COLORREF c, int r, int g, int b, int tolerance = 12) {
    return std::abs(GetRValue(c) - r) <= tolerance && std::abs(GetGValue(c) - g) <= tolerance &&
           std::abs(GetBValue(c) - b) <= tolerance;
}

// Places in the example's view "Tuning" at (40, 120), 360 wide: the kit's
// default style lays out its rows 19 pixels high, 4 apart.
constexpr int kTitleY = 129;
constexpr int kSliderY = 179;
constexpr int kButtonY = 252;

TEST(OverlayExe, TheOverlayIsSeenAndItsControlsChangeTheGame) {
    const auto image = vtest::BuildGame(ExampleText(), "overlay/game.txt");
    const char* name = "vorrel_overlay_example";
    const VorrelExeRun result = VorrelExe_RunGame(VORREL_EXE, image.bytes, name, 1500, [&](HWND window) {
        Running run{window, TempFolder() + name + "_out.txt"};
        if (const char* shot = std::getenv("VORREL_OVERLAY_SHOT")) SaveShot(run, shot);
        // The menu bar along the top, in the kit's dark menu colour.
        const COLORREF bar = run.Pixel(200, 6);
        EXPECT_TRUE(Near(bar, 36, 36, 36)) << std::hex << bar;
        // The view's title bar: the kit's title colour, not the room's.
        const COLORREF room = run.Pixel(600, 400), title = run.Pixel(300, kTitleY);
        EXPECT_FALSE(Near(title, GetRValue(room), GetGValue(room), GetBValue(room), 4)) << std::hex << title;

        ASSERT_TRUE(RunXdotool("search --sync --name ^Overlay.Example$ windowfocus --sync"))
            << "xdotool could not be started (scripts/setup.sh installs it)";
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(run.At(120, kButtonY, "click 1"));
        EXPECT_TRUE(run.WaitFor("button clicked")) << run.Output();
        EXPECT_TRUE(run.WaitFor("clicks=1")) << run.Output();
        ASSERT_TRUE(run.At(240, kSliderY, "mousedown 1 sleep 0.3 mousemove_relative 380 0 sleep 0.3 mouseup 1"));
        EXPECT_TRUE(run.WaitFor("speed=10 ")) << run.Output();
        // The overlay took both: the game saw none of them.
        EXPECT_EQ(run.Output().find("game click"), std::string::npos) << run.Output();
        // A click beside the overlay is the game's.
        ASSERT_TRUE(run.At(600, 440, "click 1"));
        EXPECT_TRUE(run.WaitFor("game click")) << run.Output();
    });
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.windowShown) << result.log;
}

// A game that opens the overlay's console: scr_add returns the sum of its
// two arguments; scr_fail hands script_execute_ext a number where it wants
// an array, which raises an error.
constexpr const char* kConsoleGame = R"([game]
name = console
display_name = Console Game
format_version = 17
game_speed = 30
debugger_disabled = true

[code c_add]
.code c_add args=2
push.v argument.$argument0$
push.v argument.$argument1$
add.v.v
ret.v

[script scr_add]
code = c_add

[code c_fail]
.code c_fail
push.i.e 0
conv.i.v
push.i @scr_add
conv.i.v
call.i script_execute_ext(2)
popz.v

[script scr_fail]
code = c_fail

[code c_create]
.code c_create
push.i.e 1
conv.i.v
call.i show_debug_overlay(1)
popz.v
push.i.e 1
conv.i.v
call.i show_debug_log(1)
popz.v

[object obj_console]
event create = c_create

[room rm_main]
width = 640
height = 480
instance obj_console 0 0
)";

// Text typed into the console (it has the keyboard focus once it opens),
// then keys pressed one after another. xdotool's type takes every word
// after it as text, so each runs on its own; the process Wine starts for it
// ends before xdotool does, so each waits for the keys to be played.
bool Type(const std::string& text) {
    if (!RunXdotool("type --delay 40 \"" + text + "\"")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(600 + 40 * text.size()));
    return true;
}
bool Keys(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!RunXdotool(std::string("key ") + key)) return false;
        std::this_thread::sleep_for(600ms);
    }
    return true;
}
bool TypeLine(const std::string& line) { return Type(line) && Keys({"Return"}); }

// Typed lines run a script with its arguments, report an unknown command
// and print the error a script raised, and the game goes on reading a
// builtin variable; Tab completes a name, and the up arrow brings the last
// line back. Then windows opened from the Debug menu draw: FlexPanel its
// own laid-out description, Memory its plots.
// The Debug menu's items, 17 pixels a row: Memory the fourth, FlexPanel
// the seventh.
constexpr int kMemoryItemY = 84;
constexpr int kFlexPanelItemY = 135;

TEST(OverlayExe, TheConsoleRunsTypedLinesAndPrintsTheirResults) {
    const auto image = vtest::BuildGame(kConsoleGame, "console.txt");
    const char* name = "vorrel_overlay_console";
    const VorrelExeRun result = VorrelExe_RunGame(VORREL_EXE, image.bytes, name, 1500, [&](HWND window) {
        Running run{window, TempFolder() + name + "_out.txt"};
        ASSERT_TRUE(RunXdotool("search --sync --name ^Console.Game$ windowfocus --sync", 10000))
            << "xdotool could not be started (scripts/setup.sh installs it)";
        std::this_thread::sleep_for(800ms);
        ASSERT_TRUE(run.At(200, 442, "click 1"));  // on the command line
        std::this_thread::sleep_for(800ms);
        for (const char* line : {"scr_add 2 3", "nope 1", "scr_fail", "fps"}) ASSERT_TRUE(TypeLine(line)) << line;
        if (const char* shot = std::getenv("VORREL_CONSOLE_SHOT")) SaveShot(run, shot);
        EXPECT_TRUE(run.WaitFor(">scr_add 2 3\n5\n")) << run.Output();
        EXPECT_TRUE(run.WaitFor(">nope 1\nERROR : unknown command \"nope\"\n")) << run.Output();
        EXPECT_TRUE(run.WaitFor(">scr_fail\nERROR : script_execute_ext : argument 2 is not an array\n"))
            << run.Output();
        EXPECT_TRUE(run.WaitFor(">fps\n")) << run.Output();
        // Tab lists the names holding "fps_rea"; Return picks the first, the
        // next Return runs it. Then the up arrow brings it back.
        ASSERT_TRUE(Type("fps_rea"));
        ASSERT_TRUE(Keys({"Tab", "Return", "Return", "Up", "Return"}));
        EXPECT_TRUE(run.WaitFor(">fps_real\n")) << run.Output();
        const std::string out = run.Output();
        const size_t first = out.find(">fps_real\n");
        EXPECT_NE(out.find(">fps_real\n", first + 1), std::string::npos) << out;
        // The FlexPanel window from the Debug menu: its own description drawn,
        // the two bodies in the palette's navy and olive.
        ASSERT_TRUE(run.At(28, 9, "click 1"));
        std::this_thread::sleep_for(800ms);
        ASSERT_TRUE(run.At(60, kFlexPanelItemY, "click 1"));
        std::this_thread::sleep_for(1500ms);
        if (const char* shot = std::getenv("VORREL_FLEXPANEL_SHOT")) SaveShot(run, shot);
        const Shot shot = Capture(run);
        EXPECT_TRUE(shot.Has(0, 0, 128));
        EXPECT_TRUE(shot.Has(128, 128, 0));
        // FlexPanel closed again and Memory opened: its plots draw their
        // lines and legend swatches in the colormap's first two colours.
        for (int item : {kFlexPanelItemY, kMemoryItemY}) {
            ASSERT_TRUE(run.At(28, 9, "click 1"));
            std::this_thread::sleep_for(800ms);
            ASSERT_TRUE(run.At(60, item, "click 1"));
            std::this_thread::sleep_for(800ms);
        }
        std::this_thread::sleep_for(1500ms);
        if (const char* path = std::getenv("VORREL_MEMORY_SHOT")) SaveShot(run, path);
        const Shot plots = Capture(run);
        EXPECT_TRUE(plots.Has(0, 119, 180));
        EXPECT_TRUE(plots.Has(255, 127, 14));
    });
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.windowShown) << result.log;
}

}  // namespace
