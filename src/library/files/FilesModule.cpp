#include "library/files/FilesModule.h"

#include "io/files/FileHandles.h"
#include "io/files/FileSystemBuiltins.h"
#include "io/files/IniBuiltins.h"
#include "library/files/BufferAsync.h"
#include "library/files/FileBuiltins.h"
#include "library/files/Json.h"

namespace {

void RegisterBuiltins() {
    // The "File.." group, the file formats in their places among it.
    File_RegisterBuiltins();
    // What it does not list: the asynchronous buffer builtins.
    BufferAsync_RegisterBuiltins();
}

// Each game run starts with no file handle, search or INI of the last one
// (what a game left open is dropped, not written).
void ResetFiles() {
    FileHandles_Reset();
    FileFind_Reset();
    Ini_Reset();
}

}  // namespace

extern const Module g_FilesModule = {
    .name = "files",
    .installHooks = Json_InstallHooks,
    .registerBuiltins = RegisterBuiltins,
    .loadBegin = ResetFiles,
    // An async group or pending load of the run that ended is forgotten.
    .unload = BufferAsync_Reset,
    // Binary files still open are written back at program shutdown.
    .processEnd = File_CloseAll,
};
