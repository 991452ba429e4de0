#include "library/files/FilesModule.h"

#include "library/files/BufferAsync.h"
#include "library/files/FileFormats.h"
#include "library/files/Json.h"

extern const Module g_FilesModule = {
    .name = "files",
    .builtinGroup = "file formats",
    .installHooks = Json_InstallHooks,
    .registerBuiltins = FileFormats_RegisterBuiltins,
    // An async group or pending load of the run that ended is forgotten.
    .unload = BufferAsync_Reset,
};
