// Paths and files for the Windows test programs that run under Wine and
// start Vorrel.exe.
#pragma once

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

// A path of the build machine as Wine's Z: drive shows it.
inline std::wstring HostPath(const char* path) {
    std::wstring out = L"Z:";
    for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return out;
}

// The temporary folder, ending in a separator.
inline std::string TempFolder() {
    char buffer[MAX_PATH + 1];
    GetTempPathA(MAX_PATH + 1, buffer);
    return buffer;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// xdotool of the build machine, as Wine's Z: drive shows it.
inline constexpr const wchar_t* kXdotoolPath = L"Z:\\usr\\bin\\xdotool";

// Runs xdotool on the build machine with `arguments`; false when it is not
// installed or cannot be started. Wine starts a program that is not a
// Windows image as a plain Unix process and gives no handle for it: the
// caller waits for what the program's input makes the game log. `waitMs`:
// how long to wait for the process where there is a handle (0: not at all).
inline bool RunXdotool(const std::string& arguments, DWORD waitMs = 0) {
    if (GetFileAttributesW(kXdotoolPath) == INVALID_FILE_ATTRIBUTES) return false;
    std::wstring line = L"xdotool " + std::wstring(arguments.begin(), arguments.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(kXdotoolPath, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (waitMs != 0 && process.hProcess) WaitForSingleObject(process.hProcess, waitMs);
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}
