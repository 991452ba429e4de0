// Test host: shared objects through the dynamic linker. A path with a
// separator is opened as it is, so no search applies. ELF gives '@' in a
// symbol name to versions, so a Windows export name that holds '@' (the
// decorated forms) is looked up with '$' in place of each '@'.
#include "platform/NativeLibrary.h"

#include <dlfcn.h>

namespace {

std::string g_lastError;

}  // namespace

NativeLibraryHandle NativeLibrary_Open(const char* path) {
    if (!path || path[0] != '/') {
        g_lastError = "not an absolute path";
        return nullptr;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        g_lastError = text && *text ? text : "?";
    }
    return library;
}

void* NativeLibrary_Symbol(NativeLibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    std::string spelled = name;
    for (char& c : spelled)
        if (c == '@') c = '$';
    return dlsym(library, spelled.c_str());
}

void NativeLibrary_Close(NativeLibraryHandle library) {
    if (library) dlclose(library);
}

int32_t NativeLibrary_LastError(std::string* text) {
    if (text) *text = g_lastError.empty() ? "?" : g_lastError;
    return g_lastError.empty() ? 0 : 1;
}
