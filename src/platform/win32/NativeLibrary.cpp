// Windows: DLLs through LoadLibraryExW with the safe search flags: the DLL's
// own folder, the application folder, System32 and the folders added by
// AddDllDirectory serve its dependencies; never the current directory or
// PATH. A path that is not absolute is refused, and so is a file whose
// headers do not make a complete 64-bit DLL: the loader is never handed a
// truncated or foreign binary (Wine maps an ELF file as a library of its own).
#include "platform/NativeLibrary.h"

#include "platform/NativeImage.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <algorithm>
#include <vector>

namespace {

DWORD g_lastError = 0;

// The start of a file (at most NATIVE_IMAGE_HEAD_BYTES) and its size.
bool ReadHead(const std::wstring& path, std::vector<uint8_t>* head, uint64_t* size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    bool ok = GetFileSizeEx(file, &length) && length.QuadPart >= 0;
    if (ok) {
        *size = uint64_t(length.QuadPart);
        head->resize(size_t(std::min<uint64_t>(*size, NATIVE_IMAGE_HEAD_BYTES)));
        DWORD got = 0;
        ok = head->empty() || (ReadFile(file, head->data(), DWORD(head->size()), &got, nullptr) && got == head->size());
    }
    CloseHandle(file);
    return ok;
}

bool IsAbsolute(const wchar_t* path) { return (path[0] && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')); }

}  // namespace

NativeLibraryHandle NativeLibrary_Open(const char* path) {
    const std::wstring wide = WideText_FromUtf8(path);
    if (wide.empty() || !IsAbsolute(wide.c_str())) {
        g_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    std::vector<uint8_t> head;
    uint64_t size = 0;
    if (!ReadHead(wide, &head, &size)) {
        g_lastError = GetLastError();
        return nullptr;
    }
    if (!NativeImage_Check(NATIVE_IMAGE_PE, PE_MACHINE_AMD64, head.data(), head.size(), size, nullptr)) {
        g_lastError = ERROR_BAD_EXE_FORMAT;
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
