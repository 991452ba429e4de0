/*
 * Fills one table of libzip function pointers, by opening the shared library or by taking linked
 * addresses, and hands out that table.
 */
#include "library/files/ZipLibrary.h"

#include <string>

#include "core/DebugOutput.h"

#ifdef VORREL_ZIP_SONAME
#include "platform/host/SharedLibrary.h"
#endif

namespace {

#ifdef VORREL_ZIP_SONAME
bool Open(ZipFunctions* zip) {
    std::string error;
    void* library = SharedLibrary_Open(VORREL_ZIP_SONAME, &error);
    bool ok = library != nullptr;
// After a failed lookup the && skips the rest, so error keeps the first failure's text.
#define VORREL_ZIP_FIND(name) ok = ok && SharedLibrary_Find(library, #name, &zip->name, &error);
    VORREL_ZIP_FUNCTIONS(VORREL_ZIP_FIND)
#undef VORREL_ZIP_FIND
    if (!ok) g_DebugOutputChannel.Printf("Unable to load libzip, zip archives are not available (%s)\n", error.c_str());
    return ok;
}
#else
bool Open(ZipFunctions* zip) {
#define VORREL_ZIP_TAKE(name) zip->name = &::name;
    VORREL_ZIP_FUNCTIONS(VORREL_ZIP_TAKE)
#undef VORREL_ZIP_TAKE
    return true;
}
#endif

}  // namespace

const ZipFunctions* Zip_Library() {
    static ZipFunctions functions;
    // Initialised once, even with several threads calling; a failure is remembered and not
    // retried.
    static const bool opened = Open(&functions);
    return opened ? &functions : nullptr;
}
