// The UI example in Vorrel.exe under Wine, read back from its window at
// three sizes set in the game and after a resize of the running window:
// the three buttons share the height the title and the icon row
// leave (the column grows with the window) and the icon row wraps onto as
// many lines as its width gives. And a real click (xdotool) on a button of a
// view-space UI layer while the view is scrolled into the room reaches the
// button's instance.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the one line `from` of `text` by `to`; false when it is missing.
bool ReplaceLine(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from + "\n");
    if (at == std::string::npos) return false;
    text->replace(at, from.size(), to);
    return true;
}

// The example's game with its room, and so its window, w x h.
std::string ExampleAt(int w, int h) {
    std::string text = ReadText(std::string(VORREL_SOURCE_DIR) + "/examples/ui/game.txt");
    const std::string room = "[room rm_menu]\nwidth = 640\nheight = 480";
    const size_t at = text.find(room);
    if (at == std::string::npos || !ReplaceLine(&text, "window_width = 640", "window_width = " + std::to_string(w)) ||
        !ReplaceLine(&text, "window_height = 480", "window_height = " + std::to_string(h)))
        return "";
    text.replace(text.find(room), room.size(),
                 "[room rm_menu]\nwidth = " + std::to_string(w) + "\nheight = " + std::to_string(h));
    return text;
}

// Where the example's flex rules put things in a w x h window: a column
// with padding 16 and gaps of 12 holding the title (48 high), the buttons'
// panel (half the inner width, growing into what is left; three buttons
// with gaps of 8) and the icon row (four fifths of the inner width; 14
// icons of 32 with gaps of 8, wrapping).
struct ExpectedLayout {
    double left = 0, right = 0;  // the buttons' columns, right exclusive
    double top[3] = {}, bottom[3] = {};
    int iconsPerLine = 0, iconLines = 0;
};

ExpectedLayout Expect(int w, int h) {
    ExpectedLayout e;
    const double innerW = w - 32.0, innerH = h - 32.0;
    const double iconsW = innerW * 0.8;
    e.iconsPerLine = std::min(14, int((iconsW + 8) / 40));
    e.iconLines = (14 + e.iconsPerLine - 1) / e.iconsPerLine;
    const double iconsH = e.iconLines * 32.0 + (e.iconLines - 1) * 8.0;
    const double buttonsH = innerH - 48 - iconsH - 2 * 12;
    const double each = (buttonsH - 2 * 8) / 3;
    const double width = innerW * 0.5;
    e.left = 16 + (innerW - width) / 2;
    e.right = e.left + width;
    for (int i = 0; i < 3; ++i) {
        e.top[i] = 16 + 48 + 12 + i * (each + 8);
        e.bottom[i] = e.top[i] + each;
    }
    return e;
}

// The client area of a window as read from the screen.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // top row first, 3 bytes a pixel
    const uint8_t* At(int x, int y) const { return &bgr[(size_t(y) * width + x) * 3]; }
};

Shot Capture(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    POINT o{0, 0};
    ClientToScreen(window, &o);
    Shot shot;
    shot.width = r.right, shot.height = r.bottom;
    if (shot.width <= 0 || shot.height <= 0) return shot;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, shot.width, shot.height);
    SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, shot.width, shot.height, screen, o.x, o.y, SRCCOPY);
    BITMAPINFOHEADER info{sizeof info, shot.width, -shot.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const int stride = (shot.width * 3 + 3) & ~3;
    std::vector<uint8_t> rows(size_t(stride) * shot.height);
    GetDIBits(mem, bmp, 0, shot.height, rows.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    shot.bgr.resize(size_t(shot.width) * shot.height * 3);
    for (int y = 0; y < shot.height; ++y)
        std::copy_n(&rows[size_t(y) * stride], shot.width * 3, &shot.bgr[size_t(y) * shot.width * 3]);
    return shot;
}

// The button sprite's orange, under its grey or white blend; the icons'
// amber; the title's white text.
bool IsButton(const uint8_t* p) { return p[0] < 0x40 && p[1] >= 0x38 && p[1] <= 0x70 && p[2] >= 0x80; }
bool IsIcon(const uint8_t* p) { return p[0] < 0x80 && p[1] >= 0x90 && p[2] >= 0xD0; }
bool IsWhite(const uint8_t* p) { return p[0] >= 0xE0 && p[1] >= 0xE0 && p[2] >= 0xE0; }

// The runs [start, end) of positions 0..n-1 where `hit` holds.
template <typename Hit>
std::vector<std::pair<int, int>> Runs(int n, Hit hit) {
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < n; ++i) {
        if (!hit(i)) continue;
        if (!runs.empty() && runs.back().second == i) runs.back().second = i + 1;
        else runs.push_back({i, i + 1});
    }
    return runs;
}

// What the window shows of the layout.
struct SeenLayout {
    std::vector<std::pair<int, int>> buttonRows;  // down the middle column
    std::pair<int, int> buttonColumns{0, 0};      // across the first button
    std::vector<std::pair<int, int>> iconRows;    // rows holding icon pixels
    int iconsOnFirstLine = 0;
    int titleWhite = 0;  // white pixels inside the title's bar
};

SeenLayout Read(const Shot& s) {
    SeenLayout seen;
    if (s.width == 0) return seen;
    // The title: four fifths of the inner width, rows 16 to 63.
    const int inner = s.width - 32;
    for (int y = 16; y < 64 && y < s.height; ++y)
        for (int x = 16 + inner / 10; x < 16 + inner * 9 / 10; ++x) seen.titleWhite += IsWhite(s.At(x, y)) ? 1 : 0;
    seen.buttonRows = Runs(s.height, [&](int y) { return IsButton(s.At(s.width / 2, y)); });
    if (!seen.buttonRows.empty()) {
        const int y = (seen.buttonRows[0].first + seen.buttonRows[0].second) / 2;
        const auto across = Runs(s.width, [&](int x) { return IsButton(s.At(x, y)); });
        if (across.size() == 1) seen.buttonColumns = across[0];
    }
    seen.iconRows = Runs(s.height, [&](int y) {
        for (int x = 0; x < s.width; ++x)
            if (IsIcon(s.At(x, y))) return true;
        return false;
    });
    if (!seen.iconRows.empty()) {
        const int y = (seen.iconRows[0].first + seen.iconRows[0].second) / 2;
        seen.iconsOnFirstLine = int(Runs(s.width, [&](int x) { return IsIcon(s.At(x, y)); }).size());
    }
    return seen;
}

// Writes a shot as a 24-bit BMP (VORREL_UI_SHOT_DIR: for a person to look at).
void SaveShot(const Shot& s, const std::string& name) {
    const char* dir = std::getenv("VORREL_UI_SHOT_DIR");
    if (!dir || s.width == 0) return;
    const int stride = (s.width * 3 + 3) & ~3;
    BITMAPINFOHEADER info{sizeof info, s.width, -s.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof file + sizeof info + size_t(stride) * s.height), 0, 0,
                          DWORD(sizeof file + sizeof info)};
    std::ofstream f(std::string(dir) + "/" + name + ".bmp", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&file), sizeof file);
    f.write(reinterpret_cast<const char*>(&info), sizeof info);
    const char pad[3] = {};
    for (int y = 0; y < s.height; ++y) {
        f.write(reinterpret_cast<const char*>(s.At(0, y)), s.width * 3);
        f.write(pad, stride - s.width * 3);
    }
}

// Reads the window until all three buttons, the icons' lines and the
// title show (generous: a loaded machine); the last shot is kept.
SeenLayout WaitForLayout(HWND window, const ExpectedLayout& want, Shot* shot) {
    SeenLayout seen;
    for (int i = 0; i < 300; ++i) {
        *shot = Capture(window);
        seen = Read(*shot);
        if (seen.buttonRows.size() == 3 && int(seen.iconRows.size()) == want.iconLines && seen.titleWhite > 0) break;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

void ExpectLayout(const SeenLayout& seen, const ExpectedLayout& want, const std::string& log) {
    ASSERT_EQ(seen.buttonRows.size(), 3u) << log;
    // The kit rounds the edges to whole pixels.
    constexpr double kSlack = 1.5;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(seen.buttonRows[i].first, want.top[i], kSlack) << "button " << i << " top";
        EXPECT_NEAR(seen.buttonRows[i].second, want.bottom[i], kSlack) << "button " << i << " bottom";
    }
    EXPECT_NEAR(seen.buttonColumns.first, want.left, kSlack) << "the buttons' left edge";
    EXPECT_NEAR(seen.buttonColumns.second, want.right, kSlack) << "the buttons' right edge";
    // The title's text is drawn over its bar, not hidden under it.
    EXPECT_GT(seen.titleWhite, 100) << "the title's text";
    EXPECT_EQ(int(seen.iconRows.size()), want.iconLines) << "icon lines";
    EXPECT_EQ(seen.iconsOnFirstLine, want.iconsPerLine) << "icons on the first line";
    if (!seen.iconRows.empty()) {
        // The icon row sits below the buttons' panel, after the gap.
        EXPECT_NEAR(seen.iconRows[0].first, want.bottom[2] + 12, kSlack + 1) << "the icon row's top";
    }
}

struct SizeCase {
    int width, height;
};

class UIExampleExe : public testing::TestWithParam<SizeCase> {};

TEST_P(UIExampleExe, TheButtonsAndIconsAreWhereTheFlexLayoutPutsThem) {
    const SizeCase size = GetParam();
    const std::string text = ExampleAt(size.width, size.height);
    ASSERT_FALSE(text.empty()) << "the example's window and room sizes were not found";
    const std::string name = "vorrel_ui_example_" + std::to_string(size.width);
    const ExpectedLayout want = Expect(size.width, size.height);
    SeenLayout seen;
    int clientW = 0, clientH = 0;
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(text, "ui/game.txt").bytes, name, 0, [&](HWND window) {
            // The pointer away from the buttons.
            RunXdotool("mousemove 1279 1023");
            Shot shot;
            seen = WaitForLayout(window, want, &shot);
            clientW = shot.width, clientH = shot.height;
            SaveShot(shot, name);
        });
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    ASSERT_EQ(clientW, size.width) << run.log;
    ASSERT_EQ(clientH, size.height) << run.log;
    ExpectLayout(seen, want, run.log);
}

// The example as it is, its window resized while it runs: from
// 640 x 480 (two icon lines) to a wider, taller window (one icon line and
// taller buttons), laid out again over the new client size.
TEST(UIExampleResizeExe, AResizedWindowLaysTheMenuOutAgain) {
    const std::string text = ReadText(std::string(VORREL_SOURCE_DIR) + "/examples/ui/game.txt");
    ASSERT_FALSE(text.empty());
    const std::string name = "vorrel_ui_example_resized";
    const ExpectedLayout before = Expect(640, 480);
    SeenLayout seenBefore, seenAfter;
    ExpectedLayout after;
    bool resized = false;
    int clientW = 0, clientH = 0;
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(text, "ui/game.txt").bytes, name, 0, [&](HWND window) {
            RunXdotool("mousemove 1279 1023");
            Shot shot;
            seenBefore = WaitForLayout(window, before, &shot);
            // Wine does not follow an outside resize of its unmanaged X
            // windows: the window is resized as the system resizes it, its
            // frame to 960 x 720, and it gets its WM_SIZE.
            SetWindowPos(window, nullptr, 0, 0, 960, 720, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // The client area takes its new size (the frame's own edges off it).
            for (int i = 0; i < 200 && !resized; ++i) {
                RECT r{};
                GetClientRect(window, &r);
                resized = r.right > 700 && r.bottom > 520;
                if (!resized) std::this_thread::sleep_for(50ms);
            }
            if (!resized) return;
            RECT r{};
            GetClientRect(window, &r);
            clientW = r.right, clientH = r.bottom;
            after = Expect(clientW, clientH);
            seenAfter = WaitForLayout(window, after, &shot);
            SaveShot(shot, name);
        });
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    ExpectLayout(seenBefore, before, run.log);
    ASSERT_TRUE(resized) << "the window kept its size\n" << run.log;
    ASSERT_LT(after.iconLines, before.iconLines) << clientW << " x " << clientH;
    ExpectLayout(seenAfter, after, run.log);
}

// 640 x 480: two icon lines (12 + 2); 900 x 600: one line; 360 x 640:
// three lines (6 + 6 + 2) and taller buttons.
INSTANTIATE_TEST_SUITE_P(Sizes, UIExampleExe,
                         testing::Values(SizeCase{640, 480}, SizeCase{900, 600}, SizeCase{360, 640}),
                         [](const testing::TestParamInfo<SizeCase>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

// A button on a view-space UI layer at (40, 60) to (120, 100) of a view
// scrolled 300 pixels into a 1000-wide room. Its instance prints its mouse
// presses; F3 and F2 mark the start and end of the xdotool script.
std::string ScrolledViewGame() {
    auto log = [](const std::string& code, const std::string& text) {
        return "[code " + code + "]\npush.s \"ui: " + text + "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n\n";
    };
    return "[game]\nname = ui_view_click\ndisplay_name = UIViewClick\nformat_version = 17\n"
           "window_width = 320\nwindow_height = 240\ngame_speed = 60\ndebugger_disabled = true\n\n"
           "[sprite spr_button]\nsize = 32 16\nshape = box\ncolour = 0xFF2060C0\n\n" +
           log("pressed", "pressed") + log("released", "released") + log("on_f2", "end") + log("on_f3", "start") +
           "[object o_button]\nsprite = spr_button\nevent mouse 4 = pressed\nevent mouse 7 = released\n\n"
           "[object o_keys]\nevent keypress 113 = on_f2\nevent keypress 114 = on_f3\n\n"
           "[ui_layer Menu]\ndisplay = view\n"
           "panel Button position=absolute left=40 top=60 width=80 height=40\n"
           "instance o_button stretch_width=1 stretch_height=1\n\n"
           "[room r0]\nwidth = 1000\nheight = 480\nviews_enabled = true\n"
           "view visible=1 x=300 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 "
           "speed_x=-1 speed_y=-1\n"
           "instance o_keys 0 0\n";
}

// The lines the game printed after "ui: start", without the prefix.
std::vector<std::string> After(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("ui: ", 0) != 0) continue;
        if (line == "ui: start") started = true;
        else if (started) lines.push_back(line.substr(4));
    }
    return lines;
}

TEST(UIViewLayerExe, ARealClickOnAButtonOfTheScrolledViewReachesItsInstance) {
    const std::string name = "vorrel_ui_view_click";
    const std::string outPath = TempFolder() + name + "_out.txt";
    bool played = false, ended = false;
    RunXdotool("mousemove 0 0");
    const VorrelExeRun run = VorrelExe_RunGame(
        VORREL_EXE, vtest::BuildGame(ScrolledViewGame(), "ui_view_click.txt").bytes, name, 500, [&](HWND window) {
            auto at = [window](int x, int y) {
                POINT p{x, y};
                ClientToScreen(window, &p);
                return std::to_string(p.x) + " " + std::to_string(p.y);
            };
            // xdotool runs unwaited (Wine gives no handle for it): its focus
            // gets a second before the script that needs it.
            if (!RunXdotool("search --sync --name ^UIViewClick$ windowfocus --sync")) return;
            std::this_thread::sleep_for(1s);
            // A press beside the button, then one on it (room x 380: the
            // button only in the scrolled view's own coordinates).
            played = RunXdotool("mousemove " + at(200, 180) +
                                " sleep 0.3 key F3 sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 "
                                "sleep 0.3 mousemove " +
                                at(80, 80) + " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 key F2");
            for (int i = 0; played && i < 600 && !ended; ++i) {
                ended = ReadAll(outPath).find("ui: end") != std::string::npos;
                if (!ended) std::this_thread::sleep_for(50ms);
            }
        });
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    ASSERT_TRUE(played) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(ended) << run.log;
    const std::vector<std::string> expected = {"pressed", "released", "end"};
    EXPECT_EQ(After(run.log), expected) << run.log;
}

}  // namespace
#endif
