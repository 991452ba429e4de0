/*
 * Fills one table of FreeType functions on first use, from a shared library or from the linked
 * functions, and hands out its address.
 */
#include "text/FreeTypeLibrary.h"

#include <string>

#include "core/DebugOutput.h"

#ifdef VORREL_FREETYPE_SONAME
#include "platform/host/SharedLibrary.h"
#endif

namespace {

#ifdef VORREL_FREETYPE_SONAME
bool Open(FreeTypeFunctions* ft) {
    std::string error;
    void* library = SharedLibrary_Open(VORREL_FREETYPE_SONAME, &error);
    bool ok = library != nullptr;
// After the first failure ok skips the remaining lookups, so that error is the one printed.
#define VORREL_FREETYPE_FIND(name) ok = ok && SharedLibrary_Find(library, #name, &ft->name, &error);
    VORREL_FREETYPE_FUNCTIONS(VORREL_FREETYPE_FIND)
#undef VORREL_FREETYPE_FIND
    if (!ok) g_OutputChannel.Printf("Unable to load FreeType, font files cannot be used (%s)\n", error.c_str());
    return ok;
}
#else
bool Open(FreeTypeFunctions* ft) {
#define VORREL_FREETYPE_TAKE(name) ft->name = &::name;
    VORREL_FREETYPE_FUNCTIONS(VORREL_FREETYPE_TAKE)
#undef VORREL_FREETYPE_TAKE
    return true;
}
#endif

}  // namespace

const FreeTypeFunctions* FreeType_Library() {
    static FreeTypeFunctions functions;
    // Runs once: a failed open is not tried again, and later calls return null.
    static const bool opened = Open(&functions);
    return opened ? &functions : nullptr;
}
