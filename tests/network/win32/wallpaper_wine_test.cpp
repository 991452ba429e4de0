// Vorrel.exe under Wine in wallpaper mode against the Python wallpaper host
// of the tests (peers/wallpaper_host.py, started as a program of the build
// machine): the window goes behind the desktop icons where the shell has a
// layer for it, else stays a top-level window over the area (Wine has no
// such layer); the messages pass both ways; with the "desktop_mouse"
// subscription the mouse hook is in and the frame timer runs the frames.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "WineTestPaths.h"
#include "platform/win32/WideText.h"

namespace {

// The same game as the test host's link test: declares a section, a setting
// and the subscriptions, prints every change and ends on data with "quit".
const char kGame[] = R"(
[code c_create]
push.s "[{\"type\":\"section\",\"name\":\"look\",\"children\":[{\"name\":\"speed\",\"value\":2},{\"name\":\"glow\",\"value\":true}]},{\"name\":\"title\",\"value\":\"hi\"}]"
conv.s.v
call.i json_parse(1)
call.i wallpaper_set_config(1)
popz.v
push.s "[\"desktop_mouse\",\"weather\"]"
conv.s.v
call.i json_parse(1)
call.i wallpaper_set_subscriptions(1)
popz.v

[code c_config]
push.v builtin.$wallpaper_config$
call.i json_stringify(1)
push.s "config {0}"
conv.s.v
call.i show_debug_message(2)
popz.v

[code c_data]
push.v builtin.$wallpaper_subscription_data$
call.i json_stringify(1)
push.s "data {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.s "quit"
conv.s.v
push.v builtin.$wallpaper_subscription_data$
call.i variable_struct_exists(2)
conv.v.b
bf done
call.i game_end(0)
popz.v
done:

[object o]
event create = c_create
event other 79 = c_config
event other 81 = c_data

[room r0]
instance o 0 0
)";

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A folder of the build machine (/tmp/...), seen as Z:\tmp\... here.
struct SharedFolder {
    SharedFolder() {
        unixPath = "/tmp/vorrel_wallpaper_wine_" + std::to_string(GetCurrentProcessId());
        windowsPath = "Z:" + unixPath;
        for (char& c : windowsPath)
            if (c == '/') c = '\\';
        CreateDirectoryA(windowsPath.c_str(), nullptr);
    }
    std::string unixPath, windowsPath;
};

// Waits up to `ms` for `text` in the file; the file's text.
std::string WaitForText(const std::string& file, const std::string& text, int ms) {
    std::string all;
    for (int waited = 0; waited <= ms; waited += 100) {
        all = ReadAll(file);
        if (all.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return all;
}

TEST(WallpaperWine, VorrelExeAndTheHostExchangeTheirMessagesWhileTheTimerRunsTheFrames) {
    if (!UnderWine()) GTEST_SKIP() << "the host is a program of the build machine";
    SharedFolder folder;
    const std::string steps = folder.windowsPath + "\\steps.json";
    std::ofstream(steps) << R"([{"accept": 60},
        {"send": {"type": "connected", "value": {"look": {"speed": 5, "glow": 0}, "title": "from host"}}},
        {"expect": "config_definition", "count": 2}, {"expect": "config", "count": 2},
        {"expect": "subscriptions", "count": 2},
        {"send": {"type": "config_update", "value": {"title": "t2"}}},
        {"send": {"type": "config_reset"}}, {"expect": "config"},
        {"raw": "00000080"}, {"accept": 30}, {"send": {"type": "connected"}}, {"expect": "subscriptions"},
        {"send": {"type": "subscription_data", "value": {"quit": 1}}}, {"sleep": 1}])";

    // The host: python3 of the build machine, its output in the shared folder.
    const std::string hostOut = folder.windowsPath + "\\host.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(hostOut.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = L"python3 " + WideText_FromUtf8(std::string(VORREL_SOURCE_DIR)) +
                        L"/tests/network/peers/wallpaper_host.py 0 " + WideText_FromUtf8(folder.unixPath) +
                        L"/steps.json";
    PROCESS_INFORMATION host{};
    ASSERT_TRUE(CreateProcessW(L"Z:\\usr\\bin\\python3", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &host))
        << GetLastError();
    CloseHandle(out);
    CloseHandle(host.hThread);
    CloseHandle(host.hProcess);
    const std::string greeting = WaitForText(hostOut, "\n", 20000);
    int port = 0;
    ASSERT_EQ(sscanf(greeting.c_str(), "port %d", &port), 1) << greeting;

    // Vorrel.exe in wallpaper mode on the game.
    const std::string game = folder.windowsPath + "\\wallpaper.win";
    const auto image = vtest::BuildGame(kGame);
    std::ofstream(game, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string gameOut = folder.windowsPath + "\\game.txt";
    out = CreateFileA(gameOut.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.hStdOutput = out;
    startup.hStdError = out;
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    SetEnvironmentVariableW(L"VORREL_WALLPAPER_PORT", std::to_wstring(port).c_str());
    const std::wstring program = HostPath(VORREL_EXE);
    std::wstring command = L"\"" + program + L"\" -wallpaper -game \"" + WideText_FromUtf8(game) + L"\"";
    PROCESS_INFORMATION run{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &run));
    CloseHandle(out);
    SetEnvironmentVariableW(L"VORREL_WALLPAPER_PORT", nullptr);
    // The link drops the connection on the length it cannot follow and
    // comes back at the next ping time (10 s).
    const bool ended = WaitForSingleObject(run.hProcess, 90000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(run.hProcess, 99);
    DWORD exitCode = 99;
    GetExitCodeProcess(run.hProcess, &exitCode);
    CloseHandle(run.hThread);
    CloseHandle(run.hProcess);
    const std::string said = WaitForText(hostOut, "done\n", 10000);
    const std::string shown = ReadAll(gameOut);
    EXPECT_TRUE(ended) << shown;
    EXPECT_EQ(exitCode, 0u) << shown;
    EXPECT_NE(said.find("done\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("missing"), std::string::npos) << said;

    EXPECT_NE(said.find(R"(recv {"type":"subscriptions","value":{"subscriber":"win_vorrel","subscriptions":["desktop_mouse","weather"]}})"),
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
                             R"(config {"look":{"speed":5.0,"glow":0.0},"title":"from host"})", R"(config {"title":"t2"})",
                             R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})",
                             "sent a message length outside", R"(data {"quit":1.0})"}) {
        const size_t found = shown.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << shown;
        at = found;
    }
}

}  // namespace
