/*
 * Registers the JSON, zip and CSV builtins under their script names, leaving alone each name that
 * is already taken.
 */
#include "library/files/FileFormats.h"

#include "library/files/Json.h"
#include "vm/Function.h"

namespace {

// The earlier function stays in place, so the order of registrars decides which one wins and
// repeated calls are harmless.
void AddOnce(const char* name, BuiltinFunction fn, int32_t argumentCount) {
    if (!Function_IsRegistered(name)) Function_Add(name, fn, argumentCount);
}

}  // namespace

void FileFormats_RegisterBuiltins() {
    AddOnce("json_encode", F_JsonEncode, -1);
    AddOnce("json_decode", F_JsonDecode, 1);
    AddOnce("json_stringify", F_JsonStringify, -1);
    AddOnce("json_parse", F_JsonParse, 1);
    AddOnce("zip_unzip", F_ZipUnzip, 2);
    AddOnce("zip_unzip_async", F_ZipUnzipAsync, 2);
    AddOnce("zip_create", F_ZipCreate, -1);
    AddOnce("zip_add_file", F_ZipAddFile, 3);
    AddOnce("zip_save", F_ZipSave, 2);
    AddOnce("load_csv", F_LoadCsv, 1);
}
