// Test host: shared objects through the dynamic linker. A path with a
// separator is opened as it is, so no search applies. ELF gives '@' in a
// symbol name to versions, so a Windows export name that holds '@' (the
// decorated forms) is looked up with '$' in place of each '@'. The file's
// headers are checked before the dynamic linker sees it: it maps a file
// that ends early and faults when it touches the missing pages.
#include "platform/NativeLibrary.h"

#include "platform/NativeImage.h"

#include <dlfcn.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::string g_lastError;

// The start of a file (at most NATIVE_IMAGE_HEAD_BYTES) and its size.
bool ReadHead(const char* path, std::vector<uint8_t>* head, uint64_t* size) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(f) : -1;
    ok = end >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        *size = uint64_t(end);
        head->resize(size_t(std::min<uint64_t>(*size, NATIVE_IMAGE_HEAD_BYTES)));
        ok = std::fread(head->data(), 1, head->size(), f) == head->size();
    }
    std::fclose(f);
    return ok;
}

// The machine this program was built for, from its own header.
uint16_t OwnMachine() {
    static const uint16_t machine = [] {
        std::vector<uint8_t> head;
        uint64_t size = 0;
        if (!ReadHead("/proc/self/exe", &head, &size) || head.size() < 20) return uint16_t(0);
        return uint16_t(head[18] | head[19] << 8);
    }();
    return machine;
}

}  // namespace

NativeLibraryHandle NativeLibrary_Open(const char* path) {
    if (!path || path[0] != '/') {
        g_lastError = "not an absolute path";
        return nullptr;
    }
    std::vector<uint8_t> head;
    uint64_t size = 0;
    if (!ReadHead(path, &head, &size)) {
        g_lastError = "cannot read the file";
        return nullptr;
    }
    std::string why;
    if (!NativeImage_Check(NATIVE_IMAGE_ELF, OwnMachine(), head.data(), head.size(), size, &why)) {
        g_lastError = why;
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
