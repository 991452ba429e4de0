// Shared libraries that the test host opens on first use rather
// than links (the transports, the video decoder), so that a game that never
// uses the facility never maps them.
#pragma once

#include <dlfcn.h>

#include <string>

// Opens `soname` (it stays open for the life of the process); null with the
// reason in *error.
inline void* SharedLibrary_Open(const char* soname, std::string* error) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        *error = why ? why : std::string("cannot open ") + soname;
    }
    return library;
}

// Finds the function `name` in `library` as *out; false with the reason in
// *error.
template <typename Fn>
bool SharedLibrary_Find(void* library, const char* name, Fn* out, std::string* error) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        *error = std::string("no ") + name + " in the library";
        return false;
    }
    *out = reinterpret_cast<Fn>(symbol);
    return true;
}
