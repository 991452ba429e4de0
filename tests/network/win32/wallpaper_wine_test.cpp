// Vorrel.exe under Wine in wallpaper mode against the Python wallpaper host
// of the tests (peers/wallpaper_host.py, started as a program of the build
// machine): the window goes behind the desktop icons where the shell has a
// layer for it, else stays a top-level window over the area (Wine has no
// such layer); the messages pass both ways; with the "desktop_mouse"
// subscription the mouse hook is in and the frame timer runs the frames.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../WallpaperGame.h"
#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"
#include "platform/win32/WideText.h"

namespace {

// Starts the host (python3 of the build machine) on a free port with the
// steps; its output goes to host.txt of the folder. The port, or 0.
int StartHost(const SharedFolder& folder, const std::string& stepsText) {
    std::ofstream(folder.windowsPath + "\\steps.json") << stepsText;
    const std::string hostOut = folder.windowsPath + "\\host.txt";
    const std::wstring line = L"python3 " + WideText_FromUtf8(std::string(VORREL_SOURCE_DIR)) +
                              L"/tests/network/peers/wallpaper_host.py 0 " + WideText_FromUtf8(folder.unixPath) +
                              L"/steps.json";
    if (!StartOnBuildMachine(L"Z:\\usr\\bin\\python3", line, hostOut)) return 0;
    const std::string greeting = WaitForText(hostOut, "\n", 20000);
    int port = 0;
    return sscanf(greeting.c_str(), "port %d", &port) == 1 ? port : 0;
}

// Starts Vorrel.exe -wallpaper on the game with the link on `port`; its
// output goes to game.txt of the folder.
PROCESS_INFORMATION StartVorrel(const SharedFolder& folder, int port, const char* text = nettest::kWallpaperGame) {
    const std::string game = folder.windowsPath + "\\wallpaper.win";
    const auto image = vtest::BuildGame(text);
    std::ofstream(game, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    SetEnvironmentVariableW(L"VORREL_WALLPAPER_PORT", std::to_wstring(port).c_str());
    PROCESS_INFORMATION run;
    if (!VorrelExe_Start(VORREL_EXE, game, folder.windowsPath + "\\game.txt", &run, L" -wallpaper"))
        run = PROCESS_INFORMATION{};
    SetEnvironmentVariableW(L"VORREL_WALLPAPER_PORT", nullptr);
    return run;
}

TEST(WallpaperWine, VorrelExeAndTheHostExchangeTheirMessagesWhileTheTimerRunsTheFrames) {
    if (!UnderWine()) GTEST_SKIP() << "the host is a program of the build machine";
    SharedFolder folder("vorrel_wallpaper_wine_");
    const int port = StartHost(folder, R"([{"accept": 60},
        {"send": {"type": "connected", "value": {"look": {"speed": 5, "glow": 0}, "title": "from host"}}},
        {"expect": "config_definition", "count": 2}, {"expect": "config", "count": 2},
        {"expect": "subscriptions", "count": 2},
        {"send": {"type": "config_update", "value": {"title": "t2"}}},
        {"send": {"type": "config_reset"}}, {"expect": "config"},
        {"raw": "00000080"}, {"accept": 30}, {"send": {"type": "connected"}}, {"expect": "subscriptions"},
        {"send": {"type": "subscription_data", "value": {"quit": 1}}}, {"sleep": 1}])");
    ASSERT_NE(port, 0);
    PROCESS_INFORMATION run = StartVorrel(folder, port);
    ASSERT_TRUE(run.hProcess);
    // The link drops the connection on the length it cannot follow and
    // comes back at the next ping time (10 s).
    const DWORD exitCode = VorrelExe_Wait(run, 90000);
    const std::string hostOut = folder.windowsPath + "\\host.txt";
    const std::string gameOut = folder.windowsPath + "\\game.txt";
    const std::string said = WaitForText(hostOut, "done\n", 10000);
    const std::string shown = ReadAll(gameOut);
    EXPECT_EQ(exitCode, 0u) << shown;
    EXPECT_NE(said.find("done\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("missing"), std::string::npos) << said;

    EXPECT_NE(
        said.find(
            R"(recv {"type":"subscriptions","value":{"subscriber":"win_vorrel","subscriptions":["desktop_mouse","weather"]}})"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find(R"(recv {"type": "ping"})"), std::string::npos) << said;
    // Wine's desktop has no layer behind icons: the window stays on top level.
    EXPECT_TRUE(shown.find("Wallpaper window: behind the desktop icons") != std::string::npos ||
                shown.find("Wallpaper window: no desktop layer") != std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Hooking Mouse Input"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Unable to setup timer"), std::string::npos) << shown;
    size_t at = 0;
    for (const char* text : {R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})",
                             R"(config {"look":{"speed":5.0,"glow":0.0},"title":"from host"})",
                             R"(config {"title":"t2"})", R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})",
                             "sent a message length outside", R"(data {"quit":1.0})"}) {
        const size_t found = shown.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << shown;
        at = found;
    }
}

// Windows of this test over the wallpaper. Over half of it, the game still
// runs, and a press on that window reaches the game through the mouse hook
// alone. Over all of it, the game's covered-window test finds it and the
// game runs no frames (what the host sends meanwhile waits); once the window
// goes, the frames and the link go on.
TEST(WallpaperWine, TheMouseHookAndACoveredWallpaper) {
    if (!UnderWine()) GTEST_SKIP() << "the host is a program of the build machine";
    SharedFolder folder("vorrel_wallpaper_wine_");
    const int port = StartHost(folder, R"([{"accept": 60}, {"send": {"type": "connected"}},
        {"expect": "subscriptions"}, {"send": {"type": "subscription_data", "value": {"phase": 1}}},
        {"sleep": 8}, {"send": {"type": "subscription_data", "value": {"phase": 2}}},
        {"sleep": 5}, {"send": {"type": "subscription_data", "value": {"quit": 1}}}, {"sleep": 1}])");
    ASSERT_NE(port, 0);
    PROCESS_INFORMATION run = StartVorrel(folder, port);
    ASSERT_TRUE(run.hProcess);
    const std::string gameOut = folder.windowsPath + "\\game.txt";
    std::string shown = WaitForText(gameOut, R"(data {"phase":1.0})", 30000);
    ASSERT_NE(shown.find(R"(data {"phase":1.0})"), std::string::npos) << shown;
    const DWORD phaseOne = GetTickCount();
    const auto pump = [](int ms) {
        for (int waited = 0; waited < ms; waited += 50) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            Sleep(50);
        }
    };

    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HWND cover = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"cover", WS_POPUP | WS_VISIBLE, 0, 0, w / 2, h, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(cover);
    pump(1000);
    SetCursorPos(w / 4, h / 2);
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &press[0], sizeof(INPUT));
    pump(200);
    SendInput(1, &press[1], sizeof(INPUT));
    shown = WaitForText(gameOut, "click", 3000);
    EXPECT_NE(shown.find("click"), std::string::npos) << shown;

    // Phase 2 comes 8 s after phase 1; covered, the game does not take it.
    SetWindowPos(cover, HWND_TOPMOST, 0, 0, w, h, SWP_SHOWWINDOW);
    const DWORD past = GetTickCount() - phaseOne;
    pump(past < 10000 ? int(10000 - past) : 0);
    shown = ReadAll(gameOut);
    EXPECT_EQ(shown.find(R"(data {"phase":2.0})"), std::string::npos) << shown;
    DestroyWindow(cover);

    const DWORD exitCode = VorrelExe_Wait(run, 30000);
    shown = ReadAll(gameOut);
    EXPECT_EQ(exitCode, 0u) << shown;
    const size_t second = shown.find(R"(data {"phase":2.0})");
    EXPECT_NE(second, std::string::npos) << shown;
    EXPECT_NE(shown.find(R"(data {"quit":1.0})", second == std::string::npos ? 0 : second), std::string::npos) << shown;
}

// While the timer drives the frames (the "desktop_mouse" subscription),
// they run at the pace they had before it: one period a frame, neither the
// frame's own time nor a wait for the display's blank added to it. The game
// times 120 frames paced by the main loop, subscribes, and times 120 frames
// paced by the timer (no host is listening). On a busy machine a frame of
// the screen-sized window may take longer than the period: the two then
// run as fast as the frames go, and still alike.
TEST(WallpaperWine, TimerDrivenFramesKeepTheGamePace) {
    if (!UnderWine()) GTEST_SKIP() << "the frame timer is Windows's";
    SharedFolder folder("vorrel_wallpaper_wine_");
    static constexpr char kTimedGame[] = R"(
[game]
name = wallpaper_pace
format_version = 17
game_speed = 60
debugger_disabled = true

[code c_create]
push.i.e 0
pop.v.i global.$steps$

[code c_step]
push.v global.$steps$
push.i.e 1
add.i.v
pop.v.v global.$steps$
push.v global.$steps$
push.i.e 30
set.i.v eq
bf not_start
call.i get_timer(0)
pop.v.v global.$start$
not_start:
push.v global.$steps$
push.i.e 150
set.i.v eq
bf not_plain
call.i get_timer(0)
push.v global.$start$
sub.v.v
push.s "pace: plain {0} us"
conv.s.v
call.i show_debug_message(2)
popz.v
push.s "[\"desktop_mouse\"]"
conv.s.v
call.i json_parse(1)
call.i wallpaper_set_subscriptions(1)
popz.v
not_plain:
push.v global.$steps$
push.i.e 180
set.i.v eq
bf not_timed
call.i get_timer(0)
pop.v.v global.$start$
not_timed:
push.v global.$steps$
push.i.e 300
set.i.v eq
bf done
call.i get_timer(0)
push.v global.$start$
sub.v.v
push.s "pace: timer {0} us"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 0
conv.i.v
call.i game_end(1)
popz.v
done:

[object o]
event create = c_create
event step 0 = c_step

[room r0]
instance o 0 0
)";
    PROCESS_INFORMATION run = StartVorrel(folder, 9, kTimedGame);
    ASSERT_TRUE(run.hProcess);
    const DWORD exitCode = VorrelExe_Wait(run, 90000);
    const std::string shown = ReadAll(folder.windowsPath + "\\game.txt");
    EXPECT_EQ(exitCode, 0u) << shown;
    EXPECT_NE(shown.find("Hooking Mouse Input"), std::string::npos) << shown;
    const size_t plain = shown.find("pace: plain ");
    const size_t timer = shown.find("pace: timer ");
    ASSERT_NE(plain, std::string::npos) << shown;
    ASSERT_NE(timer, std::string::npos) << shown;
    const double plainSeconds = std::atof(shown.c_str() + plain + 12) / 1e6;
    const double timerSeconds = std::atof(shown.c_str() + timer + 12) / 1e6;
    // 2 s each at the game's speed; a frame that waited twice took half as
    // long again or more.
    EXPECT_GT(timerSeconds, 1.8) << "the timer does not pace the frames";
    EXPECT_LT(timerSeconds, plainSeconds * 1.25 + 0.1)
        << "timer-driven frames " << timerSeconds << " s, paced by the main loop " << plainSeconds << " s";
}

}  // namespace
