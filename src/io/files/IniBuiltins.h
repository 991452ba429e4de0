// The ini_ builtins: one INI file open at a time, read whole at open and
// written whole into the save area when it is closed after a change.
// Main thread only.
#pragma once

#include <string>

#include "core/IniFile.h"
#include "core/RValue.h"

class CInstance;

// Reads an INI file: the save-area copy when there is one, else the file
// beside the executable (with `readMappingOnly`, only the latter). A file
// that cannot be read gives an empty INI. The INI keeps `name` for
// write-back.
IniFile IniFile_Open(const char* name, bool readMappingOnly);
// The INI's text; written to the save area under its name when it is dirty
// and named (dirty is cleared).
std::string IniFile_Flush(IniFile* ini);
// Sets a value of the current INI; the section "SYSTEM_COMMAND" with the key
// "INI_FILE_FLUSH" and the value "NOW" writes the INI at once instead.
void IniFile_SetValue(IniFile* ini, const char* section, const char* key, const char* value);
// Drops the current INI without writing it (a game's end).
void Ini_Reset();

void F_IniOpenFromString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniClose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniReadString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniReadReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniWriteString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniWriteReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniKeyExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniSectionExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniKeyDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IniSectionDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
