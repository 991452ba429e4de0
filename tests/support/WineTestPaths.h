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
