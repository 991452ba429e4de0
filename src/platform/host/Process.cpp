// Test host: the process set-up has nothing to do beyond finding paths;
// crashes are left to the sanitizers.
#include "platform/Process.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

void Process_Prepare() {}

std::string Process_CommandLine() { return std::string(); }

// Private bytes on this host: the resident anonymous memory the kernel
// reports for the process.
int64_t Process_PrivateBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 8, "RssAnon:") != 0) continue;
        const long long kib = std::atoll(line.c_str() + 8);
        return kib > 0 ? static_cast<int64_t>(kib) * 1024 : -1;
    }
    return -1;
}

const std::string& Platform_GetModulePath() {
    static const std::string path = [] {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

std::string Platform_GetModuleDirectory() {
    const std::string& path = Platform_GetModulePath();
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool Platform_FileReadable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string Platform_FullPath(const std::string& path) {
    if (path.empty()) return path;
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// GameEnd.cpp: SIGINT and SIGTERM end the game, with a watchdog.
void GameEnd_Rearm();
void GameEnd_Ended();

void Process_Init() { GameEnd_Rearm(); }
void* Process_BlockMapping() { return nullptr; }
bool Process_TakeInheritedBlock() { return false; }
void Process_Shutdown() { GameEnd_Ended(); }
void Process_RaisePriorities() {}

void Crash_Install(bool, const std::string&) {}
bool Crash_Installed() { return false; }
std::string Crash_WriteMinidump(void*) { return std::string(); }
std::wstring Crash_DumpName(const std::wstring& directory, const std::wstring& guid) {
    const bool trailing = !directory.empty() && (directory.back() == L'\\' || directory.back() == L'/');
    std::wstring name = directory + (trailing ? L"" : L"\\") + guid + L".dmp";
    return name.size() < 264 ? name : std::wstring();
}
