// Windows: DLLs through LoadLibraryExW with the safe search flags: the DLL's
// own folder, the application folder, System32 and the folders added by
// AddDllDirectory serve its dependencies; never the current directory or
// PATH. A path that is not absolute is refused.
#include "platform/NativeLibrary.h"

#include "platform/win32/WideText.h"

#include <windows.h>

namespace {

DWORD g_lastError = 0;

bool IsAbsolute(const wchar_t* path) { return (path[0] && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')); }

}  // namespace

NativeLibraryHandle NativeLibrary_Open(const char* path) {
    const std::wstring wide = WideText_FromUtf8(path);
    if (wide.empty() || !IsAbsolute(wide.c_str())) {
        g_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    HMODULE module =
        LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (!module) g_lastError = GetLastError();
    return reinterpret_cast<NativeLibraryHandle>(module);
}

void* NativeLibrary_Symbol(NativeLibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void NativeLibrary_Close(NativeLibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

int32_t NativeLibrary_LastError(std::string* text) {
    if (text) {
        char* buffer = nullptr;
        const DWORD n = FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            g_lastError, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&buffer), 0, nullptr);
        std::string message = n && buffer ? std::string(buffer, n) : std::string();
        if (buffer) LocalFree(buffer);
        while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.pop_back();
        *text = message.empty() ? "?" : message;
    }
    return static_cast<int32_t>(g_lastError);
}
