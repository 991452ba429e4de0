// The overlay example in Vorrel.exe under Wine: the overlay is read back
// from the window (its menu bar and the view's title bar), a real click
// (xdotool) on the view's button and a drag on its slider change the game's
// variables, and the clicks the overlay takes never reach the game while a
// click beside the overlay does.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "WineTestPaths.h"

namespace {

using namespace std::chrono_literals;

bool RunXdotool(const std::string& arguments) {
    const wchar_t* const program = L"Z:\\usr\\bin\\xdotool";
    if (GetFileAttributesW(program) == INVALID_FILE_ATTRIBUTES) return false;
    std::wstring line = L"xdotool " + std::wstring(arguments.begin(), arguments.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

std::string ExampleText() {
    std::ifstream in(std::string(VORREL_SOURCE_DIR) + "/examples/overlay/game.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Running {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    std::string outPath, gamePath;
    bool started = false;

    std::string Output() const {
        std::string text;
        for (char c : ReadAll(outPath))
            if (c != '\r') text += c;
        return text;
    }
    COLORREF Pixel(int x, int y) const {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, origin.x + x, origin.y + y);
        ReleaseDC(nullptr, dc);
        return c;
    }
    POINT Screen(int x, int y) const {
        POINT p{x, y};
        ClientToScreen(window, &p);
        return p;
    }
    // Waits for a text in the output.
    bool WaitFor(const std::string& text, int ms = 4000) const {
        for (int i = 0; i < ms / 50; ++i) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    ~Running() {
        if (!started) return;
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        DeleteFileA(outPath.c_str());
        DeleteFileA(gamePath.c_str());
    }
};

void Start(Running& run) {
    run.gamePath = TempFolder() + "vorrel_overlay_example.win";
    run.outPath = TempFolder() + "vorrel_overlay_example_out.txt";
    const auto image = vtest::BuildGame(ExampleText(), "overlay/game.txt");
    std::ofstream(run.gamePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(run.outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(run.gamePath.begin(), run.gamePath.end()) + L"\"";
    run.started =
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &run.process);
    CloseHandle(out);
    ASSERT_TRUE(run.started);
    for (int i = 0; i < 400 && !run.window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == run.process.dwProcessId && IsWindowVisible(w)) run.window = w;
        }
        if (!run.window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(run.window, nullptr) << run.Output();
}

// Writes the client area as a 24-bit BMP (for a person to look at).
void SaveShot(const Running& run, const char* path) {
    RECT r{};
    GetClientRect(run.window, &r);
    const int w = r.right, h = r.bottom;
    const POINT o = run.Screen(0, 0);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, o.x, o.y, SRCCOPY);
    BITMAPINFOHEADER info{sizeof info, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const int stride = (w * 3 + 3) & ~3;
    std::string pixels(size_t(stride) * h, '\0');
    GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof file + sizeof info + pixels.size()), 0, 0,
                          DWORD(sizeof file + sizeof info)};
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&file), sizeof file);
    f.write(reinterpret_cast<const char*>(&info), sizeof info);
    f.write(pixels.data(), std::streamsize(pixels.size()));
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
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
    Running run;
    Start(run);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(1500ms);
    if (const char* shot = std::getenv("VORREL_OVERLAY_SHOT")) SaveShot(run, shot);
    // The menu bar along the top, in the kit's dark menu colour.
    const COLORREF bar = run.Pixel(200, 6);
    EXPECT_TRUE(Near(bar, 36, 36, 36)) << std::hex << bar;
    // The view's title bar: the kit's title colour, not the room's.
    const COLORREF title = run.Pixel(300, kTitleY);
    EXPECT_FALSE(
        Near(title, GetRValue(run.Pixel(600, 400)), GetGValue(run.Pixel(600, 400)), GetBValue(run.Pixel(600, 400)), 4))
        << std::hex << title;

    ASSERT_TRUE(RunXdotool(std::string("search --sync --name ^Overlay.Example$ windowfocus --sync")))
        << "xdotool could not be started (scripts/setup.sh installs it)";
    std::this_thread::sleep_for(500ms);
    const POINT button = run.Screen(120, kButtonY);
    ASSERT_TRUE(
        RunXdotool("mousemove " + std::to_string(button.x) + " " + std::to_string(button.y) + " sleep 0.3 click 1"));
    EXPECT_TRUE(run.WaitFor("button clicked")) << run.Output();
    EXPECT_TRUE(run.WaitFor("clicks=1")) << run.Output();

    const POINT from = run.Screen(240, kSliderY), to = run.Screen(620, kSliderY);
    ASSERT_TRUE(RunXdotool("mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                           " sleep 0.3 mousedown 1 sleep 0.3 mousemove " + std::to_string(to.x) + " " +
                           std::to_string(to.y) + " sleep 0.3 mouseup 1"));
    EXPECT_TRUE(run.WaitFor("speed=10 ")) << run.Output();
    // The overlay took both: the game saw none of them.
    EXPECT_EQ(run.Output().find("game click"), std::string::npos) << run.Output();

    // A click beside the overlay is the game's.
    const POINT beside = run.Screen(600, 440);
    ASSERT_TRUE(
        RunXdotool("mousemove " + std::to_string(beside.x) + " " + std::to_string(beside.y) + " sleep 0.3 click 1"));
    EXPECT_TRUE(run.WaitFor("game click")) << run.Output();
}

}  // namespace
