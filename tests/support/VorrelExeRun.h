// Running Vorrel.exe under Wine on a built game: the game file is written to
// the temporary folder, the program started with its output collected, its
// window waited for, left to run a while and closed.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WineTestPaths.h"

struct VorrelExeRun {
    bool windowShown = false;  // a visible game window of the process appeared
    bool started = false;      // the process could be started
    std::string log;           // everything it printed
    DWORD exitCode = 99;       // its exit code (99 when it had to be ended)
};

// Starts `exe` on the game file at `path` (then `arguments`, each led by a
// space) with VORREL_DIALOGS=log, its output going to the file at
// `outPath`; false when it cannot be started.
inline bool VorrelExe_Start(const char* exe, const std::string& path, const std::string& outPath,
                            PROCESS_INFORMATION* process, const std::wstring& arguments = L"") {
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring program = HostPath(exe);
    return StartWithOutput(
        program, L"\"" + program + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"" + arguments, outPath,
        process);
}

// Waits up to `ms` for a started program to end, ending it after that, and
// closes its handles; its exit code (99 when it had to be ended).
inline DWORD VorrelExe_Wait(PROCESS_INFORMATION& process, DWORD ms) {
    DWORD exitCode = 99;
    if (WaitForSingleObject(process.hProcess, ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

// Runs `exe` on `image` (written as `<name>.win` in the temporary folder)
// with VORREL_DIALOGS=log, waits up to 20 s for its visible window, lets it
// run `lingerMs`, calls `whileShown` with the window (a test reads the screen
// there), posts WM_CLOSE and gives it 20 s to end (then ends it).
inline VorrelExeRun VorrelExe_RunGame(const char* exe, const std::vector<uint8_t>& image, const std::string& name,
                                      int lingerMs, const std::function<void(HWND)>& whileShown = nullptr) {
    using namespace std::chrono_literals;
    VorrelExeRun run;
    const std::string path = TempFolder() + name + ".win";
    const std::string outPath = TempFolder() + name + "_out.txt";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    PROCESS_INFORMATION process{};
    run.started = VorrelExe_Start(exe, path, outPath, &process);
    if (!run.started) return run;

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
    run.windowShown = window != nullptr;
    if (window) {
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        if (whileShown) whileShown(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    run.exitCode = VorrelExe_Wait(process, 20000);
    run.log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());
    return run;
}

// Runs `exe -game <game>` in `folder` with the local application-data folder
// (where saves go) set to `localAppData`, VORREL_DIALOGS=log and its output
// collected into *out, until it ends by itself (ended after two minutes);
// its exit code (0xFFFFFFFF when it could not start).
inline DWORD VorrelExe_RunToEnd(const char* exe, const std::wstring& game, const std::wstring& folder,
                                const std::wstring& localAppData, std::string* out) {
    const std::string outPath = TempFolder() + "vorrel_run_to_end_out.txt";
    wchar_t oldLocal[MAX_PATH + 1] = {};
    const DWORD hadLocal = GetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal, MAX_PATH + 1);
    SetEnvironmentVariableW(L"LOCALAPPDATA", localAppData.c_str());
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring program = HostPath(exe);
    PROCESS_INFORMATION process;
    DWORD code = 0xFFFFFFFF;
    if (StartWithOutput(program, L"\"" + program + L"\" -game \"" + game + L"\"", outPath, &process, folder))
        code = VorrelExe_Wait(process, 120000);
    SetEnvironmentVariableW(L"LOCALAPPDATA", hadLocal ? oldLocal : nullptr);
    *out = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    return code;
}

// The line after the last `label` line of a log ("" when there is none).
inline std::string Log_LineAfter(const std::string& log, const std::string& label) {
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
