// Paths and files for the Windows test programs that run under Wine and
// start Vorrel.exe.
#pragma once

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Whether the test runs under Wine (programs of the build machine can then
// be started through its Z: drive).
inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Waits up to `ms` for `text` in the file; the file's text.
inline std::string WaitForText(const std::string& file, const std::string& text, int ms) {
    std::string all;
    for (int waited = 0; waited <= ms; waited += 100) {
        all = ReadAll(file);
        if (all.find(text) != std::string::npos) break;
        Sleep(100);
    }
    return all;
}

// A folder of the build machine (/tmp/<prefix><process id>), seen as
// Z:\tmp\... here, for files both sides read; removed with its files.
struct SharedFolder {
    explicit SharedFolder(const std::string& prefix) {
        unixPath = "/tmp/" + prefix + std::to_string(GetCurrentProcessId());
        windowsPath = "Z:" + unixPath;
        for (char& c : windowsPath)
            if (c == '/') c = '\\';
        CreateDirectoryA(windowsPath.c_str(), nullptr);
    }
    ~SharedFolder() {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((windowsPath + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA(Windows(found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(windowsPath.c_str());
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    std::string Unix(const std::string& name) const { return unixPath + "/" + name; }
    std::string Windows(const std::string& name) const { return windowsPath + "\\" + name; }
    std::string unixPath, windowsPath;
};

// Starts `program` with the command line `line` (in `directory` when one
// is given), its output and errors going to the file at `outPath` (made
// anew); false when either cannot be made. The handles of a program of the
// build machine cannot be waited on: callers of such a program close them
// and watch its output.
inline bool StartWithOutput(const std::wstring& program, std::wstring line, const std::string& outPath,
                            PROCESS_INFORMATION* process, const std::wstring& directory = std::wstring()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    *process = PROCESS_INFORMATION{};
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.empty() ? nullptr : directory.c_str(), &startup, process);
    CloseHandle(out);
    return started;
}

// Starts a program of the build machine with its output in `outPath`.
// Its handles cannot be waited on: callers watch its output.
inline bool StartOnBuildMachine(const wchar_t* program, const std::wstring& line, const std::string& outPath) {
    PROCESS_INFORMATION process;
    if (!StartWithOutput(program, line, outPath, &process)) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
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
