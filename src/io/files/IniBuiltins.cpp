/*
 * Keeps a single INI in g_current and lets scripts read, change and close it. The two open
 * builtins first pass through CloseCurrent, so changes to the INI open before them are written out
 * before it is dropped. Reads and edits work on the copy in memory; text reaches the save area
 * only through IniFile_Flush, on closing or on the flush command that IniFile_SetValue recognises.
 * Ini_Reset skips that path and discards unsaved changes.
 */
#include "io/files/IniBuiltins.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

std::unique_ptr<IniFile> g_current;

constexpr const char* kNoIniRead = "Trying to read from undefined INI file";
constexpr const char* kNoIniWrite = "Trying to write to undefined INI file";
constexpr const char* kNoIniChange = "Trying to change undefined INI file";

void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// Raises the given error when no INI is open and then yields null, so callers still test the
// pointer before using it.
IniFile* Current(const char* error) {
    if (!g_current) Error_Raise("%s", error);
    return g_current.get();
}

// Closes the current INI, writing it back when it changed; its text.
std::string CloseCurrent() {
    if (!g_current) return std::string();
    std::string text = IniFile_Flush(g_current.get());
    g_current.reset();
    return text;
}

}  // namespace

IniFile IniFile_Open(const char* name, bool readMappingOnly) {
    IniFile ini;
    ini.name = name ? name : "";
    std::string path;
    // `path` stays empty when no file is found, and the INI is then returned with its name but no
    // content.
    if (readMappingOnly) File_MapToBundleArea(&path, name);
    else File_FindForReading(name, &path);
    uint32_t size = 0;
    if (uint8_t* block = path.empty() ? nullptr : File_ReadAll(path.c_str(), &size)) {
        ini.ParseText(std::string_view(reinterpret_cast<const char*>(block), size));
        MEM_FREE(block);
    }
    return ini;
}

std::string IniFile_Flush(IniFile* ini) {
    std::string text = ini->BuildText();
    // An unnamed INI has nowhere to go, so it is only turned into text.
    if (ini->dirty && !ini->name.empty()) File_WriteAll(ini->name.c_str(), text.data(), text.size());
    ini->dirty = false;
    return text;
}

void IniFile_SetValue(IniFile* ini, const char* section, const char* key, const char* value) {
    // Set before the command test because IniFile_Flush skips a clean INI; the flush command thus
    // writes even when nothing changed.
    ini->dirty = true;
    if (std::string_view(section) == "SYSTEM_COMMAND") {
        if (std::string_view(key) == "INI_FILE_FLUSH" && std::string_view(value) == "NOW") IniFile_Flush(ini);
        // Nothing under this section is ever stored as a value, whatever its key.
        return;
    }
    ini->SetValue(section, key, value);
}

void Ini_Reset() { g_current.reset(); }

void F_IniOpenFromString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ZBGetString(args, 0);
    CloseCurrent();
    g_current = std::make_unique<IniFile>(IniFile::Parse(text ? text : ""));
}

void F_IniOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    // Returns before CloseCurrent, so an empty name leaves the INI that is open as it was.
    if (!name || !*name) return;
    CloseCurrent();
    g_current = std::make_unique<IniFile>(IniFile_Open(name, false));
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const std::string text = CloseCurrent();
    RValue_SetString(&result, text.c_str());
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniRead);
    const IniFile::Key* key = ini ? ini->FindKey(ZBGetString(args, 0), ZBGetString(args, 1)) : nullptr;
    if (key) {
        RValue_SetString(&result, key->value.c_str());
        return;
    }
    // Without the key the third argument is the answer, formatted as text, so a default need not
    // be a string.
    std::string text;
    RValue_FormatText(text, &args[2]);
    RValue_SetString(&result, text.c_str());
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniRead);
    const IniFile::Key* key = ini ? ini->FindKey(ZBGetString(args, 0), ZBGetString(args, 1)) : nullptr;
    // The default serves only for a missing key. A key that exists goes through strtod, which
    // reads the leading number: "12abc" gives 12 and "abc" gives 0.
    SetReal(result, key ? std::strtod(key->value.c_str(), nullptr) : ZBGetReal(args, 2));
}

void F_IniWriteString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniWrite);
    if (ini) IniFile_SetValue(ini, ZBGetString(args, 0), ZBGetString(args, 1), ZBGetString(args, 2));
}

void F_IniWriteReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniWrite);
    if (!ini) return;
    // Room for the longest "%f" output: a sign, 309 digits, the point and 6 decimals make 317
    // characters. Six decimals also limit what is kept, so 0.1234567 is stored as "0.123457".
    char text[400];
    std::snprintf(text, sizeof text, "%f", ZBGetReal(args, 2));
    IniFile_SetValue(ini, ZBGetString(args, 0), ZBGetString(args, 1), text);
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniRead);
    SetReal(result, ini && ini->FindKey(ZBGetString(args, 0), ZBGetString(args, 1)) ? 1 : 0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniRead);
    SetReal(result, ini && ini->FindSection(ZBGetString(args, 0)) ? 1 : 0);
}

void F_IniKeyDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniChange);
    if (ini) ini->DeleteKey(ZBGetString(args, 0), ZBGetString(args, 1));
}

void F_IniSectionDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    IniFile* ini = Current(kNoIniChange);
    if (ini) ini->DeleteSection(ZBGetString(args, 0));
}
