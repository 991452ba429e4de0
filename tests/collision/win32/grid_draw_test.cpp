// Vorrel.exe under Wine draws a motion-planning grid with mp_grid_draw: the
// game's Draw event clears the screen, draws the grid and reads a forbidden
// and a free cell back with draw_getpixel.
#include <gtest/gtest.h>
#include "WineTestPaths.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// A 4 x 3 grid of 40-pixel cells with cell (1, 1) forbidden, drawn over a
// cleared screen: the forbidden cell's centre (60, 60) reads red, the free
// cell (0, 0) at (20, 20) green 128.
const char kGame[] = R"(
[game]
name = grid_draw
display_name = GridDraw
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[code create]
push.i.e 40
conv.i.v
push.i.e 40
conv.i.v
push.i.e 3
conv.i.v
push.i.e 4
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i mp_grid_create(6)
pop.v.v global.$grid$
push.i.e 1
conv.i.v
push.i.e 1
conv.i.v
push.v global.$grid$
call.i mp_grid_add_cell(3)
popz.v

[code draw]
push.i.e 0
conv.i.v
call.i draw_clear(1)
popz.v
push.v global.$grid$
call.i mp_grid_draw(1)
popz.v
push.s "forbidden"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 60
conv.i.v
push.i 60
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v
push.s "free"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 20
conv.i.v
push.i 20
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v

[object o_drawer]
event create = create
event draw 0 = draw

[room r0]
width = 160
height = 120
instance o_drawer 0 0
)";

// The line after the last `label` line of the log.
std::string After(const std::string& log, const std::string& label) {
    std::istringstream in(log);
    std::string line, value;
    bool next = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (next) value = line;
        next = line == label;
    }
    return value;
}

TEST(VorrelExeGrid, ForbiddenCellsDrawRedAndFreeCellsGreen) {
    const std::string path = TempFolder() + "vorrel_grid_draw.win";
    const std::string outPath = TempFolder() + "vorrel_grid_draw_out.txt";
    const auto image = vtest::BuildGame(kGame, "grid_draw.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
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
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"";
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(out);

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
        // A few frames, each drawing and reading again.
        std::this_thread::sleep_for(700ms);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());

    ASSERT_NE(window, nullptr) << "no visible game window\n" << log;
    EXPECT_EQ(After(log, "forbidden"), "255") << "pure red in the forbidden cell\n" << log;
    EXPECT_EQ(After(log, "free"), "32768") << "green 128 in a free cell\n" << log;
}

}  // namespace
#endif
