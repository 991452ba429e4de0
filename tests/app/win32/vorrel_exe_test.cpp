// Vorrel.exe run under Wine as a player runs it: games made by the builder,
// the process's exit code and output, the start-up trace, the window found
// by its class with posted input and WM_CLOSE, a second pass, the
// temporary folder, failed loads and a forced crash under -minidump.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"
#include "WineTestPaths.h"
#include "platform/win32/WideText.h"

namespace {

using namespace std::chrono_literals;

// Arguments are UTF-8 text.
std::wstring Widen(const std::string& s) { return WideText_FromUtf8(s); }

std::string WriteGame(const std::string& name, const std::string& text) {
    const std::string path = TempFolder() + "vorrel_exe_" + name + ".win";
    const auto image = vtest::BuildGame(text);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.bytes.data()),
                                                static_cast<std::streamsize>(image.bytes.size()));
    return path;
}

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // standard output and error
    bool timedOut = false;
};

// Starts a program with the dialogs routed to the log, its output in a
// file; `whileRunning` is called with the process once it started.
RunResult Start(
    const std::wstring& program, const std::string& arguments,
    const std::function<void(const PROCESS_INFORMATION&, const std::string& outPath)>& whileRunning = nullptr,
    DWORD limitMs = 60000, const std::wstring& directory = std::wstring()) {
    RunResult run;
    static int serial = 0;
    const std::string outPath = TempFolder() + "vorrel_exe_out_" + std::to_string(++serial) + ".txt";
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    PROCESS_INFORMATION process;
    if (!StartWithOutput(program, L"\"" + program + L"\" " + Widen(arguments), outPath, &process, directory)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return run;
    }
    if (whileRunning) whileRunning(process, outPath);
    if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
        run.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    return run;
}

RunResult RunVorrel(const std::string& arguments) { return Start(HostPath(VORREL_EXE), arguments); }

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

std::string Game(const std::string& name, const std::string& code, const std::string& events,
                 const std::string& extra = "") {
    return "[game]\nname = " + name + "\ndisplay_name = " + name +
           "\nformat_version = 17\ngame_speed = 60\ndebugger_disabled = true\n" + extra + "\n" + code +
           "\n[object o]\n" + events + "\n[room r0]\ninstance o 0 0\n";
}

const std::string kLogCreated = vtest::LogCode("c_create", "probe: created");
const std::string kStepEnds3 =
    "[code c_step]\npush.s \"probe: step\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
    "push.i.e 3\nconv.i.v\ncall.i game_end(1)\npopz.v\n";

TEST(VorrelExe, RunsAGameToItsEndWithTheStartUpTraceAndExitCode) {
    const std::string game = WriteGame("trace", Game("probe", kLogCreated + kStepEnds3,
                                                     "event create = c_create\nevent step 0 = c_step\n"));
    const std::string trace = TempFolder() + "vorrel_exe_trace.txt";
    DeleteFileA(trace.c_str());
    RunResult r = RunVorrel("-game " + Quote(game) + " -debugoutput " + Quote(trace));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3u) << r.out;
    EXPECT_NE(r.out.find("probe: created"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe: step"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("###game_end###3"), std::string::npos) << r.out;
    // The start-up steps in their order.
    std::string steps = ReadAll(trace);
    std::erase(steps, '\r');  // the log file is written in text mode
    size_t at = 0;
    // The header pre-pass prints the builtin groups' labels, "Fini" last.
    for (const char* step : {"Create Error Form\n", "Get Resolution\n",
                             "Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
                             "Physics..Gamepad..Buffers..Networking..Shaders..Zubo..Wallpaper..Fini\n",
                             "Create Window\n", "RegisterClassEx\n", "CreateWindowEx\n", "Init Graphics\n",
                             "GR_D3D_Init()\n", "IO Init\n", "Process Messages\n", "Splash!\n", "Start Frame\n",
                             "VM Init\n", "Do The Work\n", "LoadGameData()\n", "Run_Start\n"}) {
        const size_t next = steps.find(step, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step << steps;
        at = next;
    }
    DeleteFileA(trace.c_str());
}

// The timer period Vorrel.exe sets at start-up (the system's shortest, 1 ms
// under Wine) lowers the sleep margin to it: the pacing spins at most that
// long before a frame instead of the default 10 ms.
TEST(VorrelExe, TheTimerPeriodLowersTheSleepMargin) {
    const std::string code =
        "[code c_create]\ncall.i display_get_sleep_margin(0)\npush.s \"probe: margin {0}\"\nconv.s.v\n"
        "call.i show_debug_message(2)\npopz.v\ncall.i game_end(0)\npopz.v\n";
    const std::string game = WriteGame("margin", Game("probe", code, "event create = c_create\n"));
    RunResult r = RunVorrel("-game " + Quote(game));
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    const size_t set = r.out.find("Setting scheduler resolution to ");
    ASSERT_NE(set, std::string::npos) << r.out;
    const std::string period = r.out.substr(set + 32, r.out.find_first_of("\r\n", set) - set - 32);
    EXPECT_NE(r.out.find("probe: margin " + period), std::string::npos) << r.out;
    EXPECT_LT(std::atoi(period.c_str()), 10) << r.out;
}

TEST(VorrelExe, HeadlessRunsStartUpAndNoFrame) {
    const std::string game = WriteGame("headless", Game("probe", kLogCreated + kStepEnds3,
                                                        "event create = c_create\nevent step 0 = c_step\n"));
    RunResult r = RunVorrel("-headless -game " + Quote(game));
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find("probe: created"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("probe: step"), std::string::npos) << r.out;
}

// -frames N ends a game that would go on with the end line that game_end
// and a closed window print, and the exit code it gives.
TEST(VorrelExe, TheFrameLimitEndsTheGameWithItsEndLine) {
    const std::string code = "[code c_step]\npush.s \"probe: step\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    const std::string game = WriteGame("frames", Game("probe", code, "event step 0 = c_step\n"));
    RunResult r = RunVorrel("-game " + Quote(game) + " -frames 20");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find("probe: step"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("###game_end###0"), std::string::npos) << r.out;
}

// Case mapping goes through the system's tables: the same answers as on the
// test host (the UTF-8 texts are printed as their bytes in hexadecimal, so
// that the console's code page plays no part).
TEST(VorrelExe, CaseMappingMatchesTheTestHost) {
    const struct {
        const char* builtin;
        const char* in;
        const char* out;
    } cases[] = {
        {"string_lower",
         "\xC3\x80"
         "B",
         "\xC3\xA0"
         "b"},
        {"string_upper",
         "\xC3\xA0"
         "b",
         "\xC3\x80"
         "B"},
        {"string_upper", "\xC3\x9F", "\xC3\x9F"},
        {"string_lower", "\xCE\xA9", "\xCF\x89"},
        {"string_upper", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},
        {"string_upper", "\xC5\xBF", "S"},
        {"string_lower", "\xC8\xBA", "\xE2\xB1\xA5"},
        {"string_lower", "\xE2\x84\xAA", "k"},
    };
    std::string code = "[code c_create]\n";
    for (const auto& c : cases) {
        // show_debug_message(string_byte_at(...)) for every byte of the result.
        code += std::string("push.s \"") + c.in + "\"\nconv.s.v\ncall.i " + c.builtin + "(1)\npop.v.v global.$r$\n";
        for (int i = 1; i <= 4; ++i)
            code += "push.i.e " + std::to_string(i) +
                    "\nconv.i.v\npush.v global.$r$\ncall.i string_byte_at(2)\n"
                    "call.i show_debug_message(1)\npopz.v\n";
        code += "push.s \"--\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    }
    code += "push.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\n";
    const std::string game = WriteGame("case", Game("cases", code, "event create = c_create\n"));
    RunResult r = RunVorrel("-game " + Quote(game));
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    std::string expected;
    for (const auto& c : cases) {
        const std::string out = c.out;
        for (size_t i = 0; i < 4; ++i) {
            // string_byte_at past the end reads the last byte.
            const unsigned char byte = static_cast<unsigned char>(out[std::min(i, out.size() - 1)]);
            expected += std::to_string(byte) + "\n";
        }
        expected += "--\n";
    }
    std::string printed = r.out;
    std::erase(printed, '\r');
    EXPECT_NE(printed.find(expected), std::string::npos) << printed << "\nexpected:\n" << expected;
}

// An error that nothing catches ends the program at once with exit code 1
// after its report (a log line here); the game's handler decides the code.
TEST(VorrelExe, AnUncaughtErrorEndsTheProgramWithItsExitCode) {
    const std::string bad =
        "[code c_bad]\npush.i.e 99\nconv.i.v\ncall.i room_goto(1)\npopz.v\n"
        "push.s \"probe: after\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    const std::string plain =
        WriteGame("uncaught", Game("uncaught", kLogCreated + bad, "event create = c_create\nevent step 0 = c_bad\n"));
    RunResult r = RunVorrel("-game " + Quote(plain));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    EXPECT_NE(r.out.find("probe: created"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("room_goto argument 1 invalid reference"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[dialog]"), std::string::npos) << "the report is the fatal dialog\n" << r.out;
    EXPECT_EQ(r.out.find("probe: after"), std::string::npos) << r.out;

    const std::string handler =
        "[code c_handler]\npush.i.e 5\nconv.i.v\nret.v\n[script scr_handler]\n"
        "code = c_handler\n[code c_install]\npush.i @scr_handler\nconv.i.v\n"
        "call.i exception_unhandled_handler(1)\npopz.v\n";
    const std::string handled =
        WriteGame("handled", Game("handled", bad + handler, "event create = c_install\nevent step 0 = c_bad\n"));
    RunResult h = RunVorrel("-game " + Quote(handled));
    EXPECT_EQ(h.exitCode, 5u) << h.out;
    EXPECT_EQ(h.out.find("probe: after"), std::string::npos) << h.out;
}

// Calls that once crashed the program with a page fault, read garbage past
// their arguments, hung or overflowed its stack: each gives its error report
// (exit code 1) or ends normally.
TEST(VorrelExe, ScriptFaultsAreReportedNotCrashes) {
    for (const vtest::ScriptFaultCase& c : vtest::ScriptFaultCases()) {
        const std::string game = WriteGame("fault_probe", vtest::ScriptFaultGame(c));
        RunResult r = RunVorrel("-game " + Quote(game));
        std::string printed = r.out;
        std::erase(printed, '\r');
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitCode, static_cast<DWORD>(c.exitCode)) << c.what << "\n" << printed.substr(0, 4000);
        EXPECT_NE(printed.find(c.expected), std::string::npos) << c.what << "\n" << printed.substr(0, 4000);
    }
}

// A game that cannot be loaded is never a silent exit 0: the fatal message
// (routed to the log here) in one box and exit code 1; -noerrors keeps the
// message box away but not the exit code. A file cut short gets the
// loader's refusal, not a script error report.
TEST(VorrelExe, FailedLoadsAreVisibleAndExitWithCode1) {
    std::string garbage = TempFolder() + "vorrel_exe_garbage.win";
    std::ofstream(garbage, std::ios::binary) << std::string(64, 'Z');
    const auto whole = vtest::BuildGame(Game("probe", kLogCreated, "event create = c_create\n")).bytes;
    const std::string cut = TempFolder() + "vorrel_exe_cut.win";
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
    const struct {
        std::string arguments;
        int dialogs;
        const char* boxText;
    } cases[] = {
        {"-game " + Quote(TempFolder() + "vorrel_exe_no_such_game.win"), 1, "Unable to find game!!"},
        {"-game " + Quote(garbage), 1, "Failed to load the game"},
        {"-game " + Quote(cut), 1, "the file is cut short"},
        {"-noerrors -game " + Quote(garbage), 0, ""},
        {"-headless -game " + Quote(garbage), 0, ""},
    };
    for (const auto& c : cases) {
        RunResult r = RunVorrel(c.arguments);
        EXPECT_EQ(r.exitCode, 1u) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find("Failed to load the game"), std::string::npos) << c.arguments << "\n" << r.out;
        int dialogs = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("[dialog]", 0) != 0) continue;
            ++dialogs;
            EXPECT_NE(line.find(c.boxText), std::string::npos) << c.arguments << "\n" << r.out;
        }
        EXPECT_EQ(dialogs, c.dialogs) << c.arguments << "\n" << r.out;
        EXPECT_EQ(r.out.find("Create Event"), std::string::npos) << c.arguments << "\n" << r.out;
    }
}

// Each game ends itself in its fifth step: the second pass runs its game
// to that end too (the first pass's quit does not stop it early).
TEST(VorrelExe, ExitRunsTheNamedGameInASecondPass) {
    auto game = [](const std::string& name, int code) {
        return Game(name,
                    "[code c_create]\npush.s \"" + name +
                        " runs\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\npush.i.e 0\nconv.i.v\n"
                        "pop.v.v global.$n$\n"
                        "[code c_step]\npush.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n"
                        "push.v global.$n$\npush.i.e 5\nset.i.v eq\nbf done\npush.i.e " +
                        std::to_string(code) + "\nconv.i.v\ncall.i game_end(1)\npopz.v\ndone:\n",
                    "event create = c_create\nevent step 0 = c_step\n");
    };
    const std::string first = WriteGame("first", game("first", 4));
    const std::string second = WriteGame("second", game("second", 6));
    RunResult r = RunVorrel("-game " + Quote(first) + " -exit " + Quote(second));
    EXPECT_EQ(r.exitCode, 6u) << r.out;
    const size_t a = r.out.find("first runs");
    const size_t b = r.out.find("second runs");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(b, std::string::npos) << r.out;
    EXPECT_LT(a, b);
    EXPECT_NE(r.out.find("###game_end###4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("###game_end###6"), std::string::npos) << r.out;
}

// The per-run temporary folders of games named `project`.
std::set<std::string> TemporaryFolders(const std::string& project) {
    std::set<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((TempFolder() + project + ".*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) found.insert(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

// The game's window, found by its class: caption and client size from the
// game, F5 and a character posted to it (the game logs what it got), then
// WM_CLOSE ends the game. The temporary folder exists during the run and
// is gone after it.
TEST(VorrelExe, WindowByClassTakesInputAndClosesOnWmClose) {
    const std::string code =
        "[global_init]\ncode = c_init\n\n[code c_init]\npush.i.e 0\npop.v.i global.$logged$\n\n"
        "[code c_step]\npush.v global.$logged$\npush.i.e 0\nset.i.v eq\nbf done\n"
        "push.i.e 116\nconv.i.v\ncall.i keyboard_check(1)\npush.i.e 0\nset.i.v gt\nbf done\n"
        "push.v builtin.$keyboard_string$\npush.v builtin.$keyboard_lastchar$\npush.v builtin.$keyboard_lastkey$\n"
        "push.s \"probe: key {0} char {1} string {2}\"\nconv.s.v\ncall.i show_debug_message(4)\npopz.v\n"
        "push.i.e 1\npop.v.i global.$logged$\ndone:\n";
    const std::string game = WriteGame(
        "window", Game("probe_window", code, "event step 0 = c_step\n",
                       "display_name = Window Probe\nwindow_width = 320\nwindow_height = 200\ngame_speed = 30\n"));
    // The run's temporary folder is named after the game.
    const std::set<std::string> before = TemporaryFolders("probe_window");
    bool sawWindow = false;
    bool sawTemporary = false;
    std::wstring caption;
    RECT client{};
    RunResult r = Start(HostPath(VORREL_EXE), "-game " + Quote(game), [&](const PROCESS_INFORMATION& p, const std::string& out) {
        HWND window = nullptr;
        for (int i = 0; i < 400 && !window; ++i) {
            for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w; w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == p.dwProcessId && IsWindowVisible(w)) window = w;
            }
            if (!window) std::this_thread::sleep_for(50ms);
        }
        if (!window) return;
        sawWindow = true;
        wchar_t text[128] = {};
        GetWindowTextW(window, text, 128);
        caption = text;
        GetClientRect(window, &client);
        for (const std::string& folder : TemporaryFolders("probe_window"))
            if (!before.count(folder)) sawTemporary = true;
        // Input that arrives before the game has started is cleared by the
        // start (starting the audio can take a while under Wine): post it
        // once the first room has begun (its memory report is printed then).
        for (int i = 0; i < 400; ++i) {
            if (ReadAll(out).find("Total memory used") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        PostMessageW(window, WM_CHAR, L'\u00e9', 1);
        PostMessageW(window, WM_KEYDOWN, VK_F5, 1);
        for (int i = 0; i < 200; ++i) {
            if (ReadAll(out).find("probe: key") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(sawWindow) << r.out;
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(caption, L"Window Probe");
    EXPECT_EQ(client.right - client.left, 320);
    EXPECT_EQ(client.bottom - client.top, 200);
    EXPECT_NE(r.out.find("probe: key 116 char \xc3\xa9 string \xc3\xa9"), std::string::npos) << r.out;
    // A close ends the game with its exit code, and the end line says so.
    EXPECT_NE(r.out.find("###game_end###0"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_TRUE(sawTemporary);
    EXPECT_EQ(TemporaryFolders("probe_window"), before);
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(WideText_FromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Files named with '@' in the working directory the program starts in move
// into the folders the '@' stand for; the game file's folder is left alone.
TEST(VorrelExe, AtSignFilesMoveIntoFoldersOfTheWorkingDirectory) {
    const std::string root = TempFolder() + "vorrel_exe_at_" + std::to_string(GetCurrentProcessId());
    const std::string work = root + "\\work", games = root + "\\games";
    for (const std::string& f : {root, work, games}) CreateDirectoryA(f.c_str(), nullptr);
    std::ofstream(work + "\\sub@file.txt") << "moved";
    std::ofstream(games + "\\near@game.txt") << "stays";
    const std::string game = games + "\\at.win";
    const auto image = vtest::BuildGame(Game("at_probe", kStepEnds3, "event step 0 = c_step\n"));
    std::ofstream(game, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    RunResult r = Start(HostPath(VORREL_EXE), "-game " + Quote(game), nullptr, 60000, WideText_FromUtf8(work));
    EXPECT_EQ(r.exitCode, 3u) << r.out;
    EXPECT_EQ(ReadAll(work + "\\sub\\file.txt"), "moved") << r.out;
    EXPECT_FALSE(Exists(work + "\\sub@file.txt"));
    EXPECT_TRUE(Exists(games + "\\near@game.txt"));
    EXPECT_FALSE(Exists(games + "\\near"));
    for (const std::string& f : {work + "\\sub\\file.txt", work + "\\sub@file.txt", games + "\\near@game.txt", game})
        DeleteFileA(f.c_str());
    for (const std::string& f : {work + "\\sub", work, games, root}) RemoveDirectoryA(f.c_str());
}

// Vorrel.exe's game writes a file, reads it back, saves and loads the game
// in its save folder (under %LOCALAPPDATA%, pointed at a folder of the test);
// its folder variables read real folders, and a write outside the save
// folder is refused unless the game turns the sandbox off.
TEST(VorrelExe, AGameWritesReadsBackAndSavesFilesInItsOwnFolders) {
    const std::string root = TempFolder() + "vorrel_exe_files";
    const std::string gameFolder = root + "\\game", data = root + "\\data";
    for (const std::string& f : {root, gameFolder, data}) CreateDirectoryA(f.c_str(), nullptr);
    wchar_t saved[MAX_PATH] = {};
    const bool hadLocal = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH) > 0;
    SetEnvironmentVariableW(L"LOCALAPPDATA", WideText_FromUtf8(data).c_str());
    const std::string save = data + "\\probe_game\\", outside = root + "\\outside.txt";
    const struct {
        bool sandboxOff;
        bool outsideWritten;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sandboxOff ? "sandbox off" : "sandbox on");
        for (const std::string& f : {outside, save + "probe.txt", save + "x.sav"}) DeleteFileA(f.c_str());
        const std::string game = gameFolder + "\\probe.win";
        const auto image = vtest::BuildGame(vtest::FileProbeGame(outside, c.sandboxOff));
        std::ofstream(game, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
        RunResult r = RunVorrel("-game " + Quote(game));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0u) << r.out;
        EXPECT_NE(r.out.find("saved text"), std::string::npos) << r.out;
        EXPECT_EQ(ReadAll(save + "probe.txt").substr(0, 10), "saved text") << r.out;
        EXPECT_TRUE(Exists(save + "x.sav")) << r.out;
        EXPECT_EQ(Exists(outside), c.outsideWritten) << r.out;
        for (const char* name : {"'probe.txt'", "'x.sav'"})
            EXPECT_EQ(r.out.find(std::string("not allowing file operation with filename ") + name), std::string::npos)
                << r.out;
        EXPECT_EQ(vtest::LineAfter(r.out, "working:"), gameFolder + "\\");
        EXPECT_EQ(vtest::LineAfter(r.out, "save:"), save);
        EXPECT_EQ(vtest::LineAfter(r.out, "program:"), gameFolder + "\\");
        const std::string cache = vtest::LineAfter(r.out, "cache:");
        EXPECT_EQ(cache.rfind(TempFolder(), 0), 0u) << cache;
        EXPECT_TRUE(Exists(cache)) << cache;
        const std::string temp = vtest::LineAfter(r.out, "temp:");
        EXPECT_EQ(temp.rfind(TempFolder() + "probe_game.", 0), 0u) << temp;
        EXPECT_FALSE(Exists(temp)) << temp;
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", hadLocal ? saved : nullptr);
}

// A process told to take over a window block it cannot map ends at once.
TEST(VorrelExe, UnmappableInheritedWindowBlockExitsWithCode1) {
    const std::string game = WriteGame("block", Game("probe", kLogCreated, "event create = c_create\n"));
    SetEnvironmentVariableW(L"LUMENKAST_VORREL_BLOCK_HANDLE", L"7ffe1234");
    RunResult r = RunVorrel("-game " + Quote(game));
    SetEnvironmentVariableW(L"LUMENKAST_VORREL_BLOCK_HANDLE", nullptr);
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    EXPECT_NE(r.out.find("Unable to map inherited SharedVorrelBlock (error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("probe: created"), std::string::npos) << r.out;
}

// A crash forced through the test seam once the game has started: with
// -minidump the dump is written into -minidumpdir and the exit code is 1.
TEST(VorrelExe, CrashUnderMinidumpLeavesADumpAndExitCode1) {
    const std::string game = WriteGame("crash", Game("probe", kLogCreated, "event create = c_create\n"));
    const std::string dumps = TempFolder() + "vorrel_exe_dumps";
    CreateDirectoryA(dumps.c_str(), nullptr);
    auto dumpFiles = [&] {
        std::vector<std::string> files;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((dumps + "\\*.dmp").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return files;
        do {
            if (entry.nFileSizeLow > 0 || entry.nFileSizeHigh > 0) files.push_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        return files;
    };
    for (const std::string& f : dumpFiles()) DeleteFileA((dumps + "\\" + f).c_str());
    // Wine's dump writer reads the program's whole debug information first,
    // which takes well over a minute on a loaded machine.
    RunResult r = Start(HostPath(VORREL_CRASH_PROBE),
                        "-minidump -minidumpdir " + Quote(dumps + "\\") + " -game " + Quote(game), nullptr, 240000);
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    EXPECT_NE(r.out.find("Minidump created."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exception happened code=c0000005"), std::string::npos) << r.out;
    const std::vector<std::string> files = dumpFiles();
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(files[0].size(), 36u + 4u);  // GUID text and ".dmp"
    for (const std::string& f : files) DeleteFileA((dumps + "\\" + f).c_str());
    RemoveDirectoryA(dumps.c_str());
}

// The game's window found by its class (0 when none showed within 20 s).
HWND FindGameWindow(DWORD processId) {
    for (int i = 0; i < 400; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == processId && IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

bool WaitForOutput(const std::string& outPath, const char* text) {
    for (int i = 0; i < 400; ++i) {
        if (ReadAll(outPath).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A game stuck in an endless loop inside an event is ended by its window's
// close: the end line at once, then the watchdog ends the process a few
// seconds later with the game's exit code (the one the end line gave), and
// the run's temporary folder is gone. (Ctrl-C, which reaches the program
// as SIGINT under Wine, is tried by the run script's test.)
TEST(VorrelExe, AStuckGameEndsOnClose) {
    const std::string stuck =
        WriteGame("stuck", Game("probe_stuck",
                                "[code c_step]\npush.s \"probe: looping\"\nconv.s.v\ncall.i show_debug_message(1)\n"
                                "popz.v\nforever:\nb forever\n",
                                "event step 0 = c_step\n"));
    const std::set<std::string> before = TemporaryFolders("probe_stuck");
    bool asked = false;
    std::chrono::steady_clock::time_point askedAt;
    RunResult r = Start(
        HostPath(VORREL_EXE), "-game " + Quote(stuck),
        [&](const PROCESS_INFORMATION& p, const std::string& out) {
            HWND window = FindGameWindow(p.dwProcessId);
            if (!window || !WaitForOutput(out, "probe: looping")) return;
            asked = PostMessageW(window, WM_CLOSE, 0, 0) != 0;
            askedAt = std::chrono::steady_clock::now();
        },
        30000);
    ASSERT_TRUE(asked) << r.out;
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - askedAt, 15s);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find("###game_end###0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("did not end when asked"), std::string::npos) << r.out;
    EXPECT_EQ(TemporaryFolders("probe_stuck"), before);
}

bool WriteFileUtf8Path(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE f =
        CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool ok =
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
    CloseHandle(f);
    return ok;
}

// A game in a folder named with Greek and CJK letters (outside the ANSI code
// page), its project name Greek too: it loads, reads a file shipped beside
// it, and its output log (-output) is written into that folder.
TEST(VorrelExe, GameInANonAsciiFolderLoadsReadsAndWritesItsFiles) {
    const std::string folder =
        TempFolder() + "vorrel_\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1_\xe7\x9b\xae\xe5\xbd\x95";
    CreateDirectoryW(Widen(folder).c_str(), nullptr);
    const std::string read = "push.i.e 11\nconv.i.v\npush.v global.$c$\ncall.i buffer_read(2)\n";
    const std::string code =
        "[code c_create]\n"
        // the shipped file, read from the game's folder
        "push.s \"shipped.bin\"\nconv.s.v\ncall.i buffer_load(1)\npop.v.v global.$c$\n" +
        read +
        "push.s \"probe: shipped {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        // saved into the game's save folder (named after the Greek project
        // name), loaded back and read
        "push.s \"saved.bin\"\nconv.s.v\npush.v global.$c$\ncall.i buffer_save(2)\npopz.v\n"
        "push.s \"saved.bin\"\nconv.s.v\ncall.i buffer_load(1)\npop.v.v global.$d$\n"
        "push.i.e 11\nconv.i.v\npush.v global.$d$\ncall.i buffer_read(2)\n"
        "push.s \"probe: saved {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n";
    const std::string text =
        "[game]\nname = \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1\ndisplay_name = Omega\n"
        "format_version = 17\ngame_speed = 60\ndebugger_disabled = true\n\n" +
        code + "\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    const std::string game = folder + "\\game.win";
    ASSERT_TRUE(WriteFileUtf8Path(game, vtest::BuildGame(text).bytes));
    const std::string shipped = "shipped \xce\x94";
    ASSERT_TRUE(WriteFileUtf8Path(folder + "\\shipped.bin", std::vector<uint8_t>(shipped.begin(), shipped.end() + 1)));
    const std::string log = folder + "\\log.txt";
    DeleteFileW(Widen(log).c_str());
    RunResult r = RunVorrel("-output " + Quote(log) + " -game " + Quote(game));
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_EQ(r.out.find("Unable to find game"), std::string::npos) << r.out;
    // The output channel's copy, written into the same folder.
    std::string written;
    HANDLE f = CreateFileW(Widen(log).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) written.append(buffer, got);
        CloseHandle(f);
    }
    EXPECT_NE(written.find("probe: shipped shipped \xce\x94"), std::string::npos) << written;
    EXPECT_NE(r.out.find("probe: shipped shipped \xce\x94"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe: saved shipped \xce\x94"), std::string::npos) << r.out;
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    const std::wstring saved =
        std::wstring(local) + L"\\" + Widen("\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1") + L"\\saved.bin";
    EXPECT_NE(GetFileAttributesW(saved.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(saved.c_str());
}

// The program carries its icon: no start-up complaint about it.
TEST(VorrelExe, StartsWithoutIconComplaints) {
    const std::string game =
        WriteGame("icon", Game("probe", kLogCreated + kStepEnds3, "event create = c_create\nevent step 0 = c_step\n"));
    RunResult r = RunVorrel("-game " + Quote(game));
    EXPECT_EQ(r.exitCode, 3u) << r.out;
    EXPECT_EQ(r.out.find("Unable to load"), std::string::npos) << r.out;
}

}  // namespace
