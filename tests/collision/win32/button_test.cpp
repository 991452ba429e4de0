// A button under real X input in Vorrel.exe under Wine: xdotool moves the
// cursor onto the button's sprite in the game window, presses and releases
// the left button a few frames apart, moves away and presses beside it; the
// game logs the mouse events the button and the global pass receive.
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

std::string LogCode(const std::string& name, const std::string& text) {
    return "[code " + name + "]\npush.s \"in: " + text + "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
}

// The button: a 40x40 precise box at (80, 50) in a 200x150 room.
std::string Game() {
    std::string text =
        "[game]\nname = button_probe\ndisplay_name = ButtonProbe\nformat_version = 17\n"
        "window_width = 200\nwindow_height = 150\ngame_speed = 60\ndebugger_disabled = true\n\n"
        "[sprite spr_button]\nsize = 40 40\nmask_type = 1\n\n";
    const std::pair<const char*, const char*> events[] = {
        {"mouse 10", "Mouse Enter"}, {"mouse 4", "Left Pressed"},  {"mouse 53", "Glob Left Pressed"},
        {"mouse 0", "Left Button"},  {"mouse 7", "Left Released"}, {"mouse 11", "Mouse Leave"},
    };
    std::string object = "[object o_button]\nsprite = spr_button\n";
    int n = 0;
    for (const auto& [event, name] : events) {
        const std::string code = "log_" + std::to_string(n++);
        text += LogCode(code, name);
        object += "event " + std::string(event) + " = " + code + "\n";
    }
    text += LogCode("on_f2", "end") + LogCode("on_f3", "start");
    object += "event keypress 113 = on_f2\nevent keypress 114 = on_f3\n";
    return text + object + "\n[room r0]\nwidth = 200\nheight = 150\ninstance o_button 80 50\n";
}

// The lines the game logged, in order.
std::vector<std::string> LoggedLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("in: ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

// Runs xdotool on the build machine. Wine starts a program that is not a
// Windows image as a plain Unix process and gives no handle for it: the
// caller waits for what the program's input makes the game log.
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

// The lines logged after "start", with repeats of a held event (one per
// frame) folded.
std::vector<std::string> Folded(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& l : lines) {
        if (l == "start") {
            started = true;
            continue;
        }
        if (started && (out.empty() || out.back() != l)) out.push_back(l);
    }
    return out;
}

TEST(RealMouse, ButtonSeesEnterPressHoldReleaseLeaveAndNothingBesideIt) {
    const std::string path = TempFolder() + "vorrel_button_probe.win";
    const auto image = vtest::BuildGame(Game(), "button_probe.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + "vorrel_button_probe_out.txt";

    // The pointer starts in a screen corner, away from where the window opens.
    RunXdotool("mousemove 0 0");
    std::this_thread::sleep_for(300ms);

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
    bool started = false;
    bool ended = false;
    if (window) {
        std::this_thread::sleep_for(500ms);
        POINT away{10, 10}, on{100, 70};
        ClientToScreen(window, &away);
        ClientToScreen(window, &on);
        auto at = [](POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
        // F3 marks the start: whatever the pointer did before is not compared.
        const std::string script = "mousemove " + at(away) + " sleep 0.3 key F3 sleep 0.3 mousemove " + at(on) +
                                   " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 mousemove " + at(away) +
                                   " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 key F2";
        started = RunXdotool("search --sync --name ^ButtonProbe$ windowfocus --sync");
        std::this_thread::sleep_for(1s);
        started = started && RunXdotool(script);
        for (int i = 0; started && i < 400 && !ended; ++i) {
            ended = ReadAll(outPath).find("in: end") != std::string::npos;
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());

    ASSERT_NE(window, nullptr) << "no visible game window\n" << log;
    ASSERT_TRUE(started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(ended) << log;
    const std::vector<std::string> expected = {
        "Mouse Enter",   "Left Pressed", "Glob Left Pressed", "Left Button",
        "Left Released", "Mouse Leave",  "Glob Left Pressed",  // the press beside the button
        "end",
    };
    EXPECT_EQ(Folded(LoggedLines(log)), expected) << log;
}

}  // namespace
#endif
