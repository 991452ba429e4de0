// Script access to the file system through the file sandbox: tests,
// deletion, renaming and copying of files, folders, file lists, attributes,
// file-name parts, the command line and the environment. Queries look in
// the save area and beside the executable; changes happen in the save area
// only. Main thread only.
#pragma once

#include "core/RValue.h"

class CInstance;

// Ends any file search (a new game run).
void FileFind_Reset();

void F_FileExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileRename(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DirectoryExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DirectoryCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DirectoryDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileFindFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileFindNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileFindClose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FileAttributes(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenameName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenamePath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenameDir(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenameDrive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenameExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FilenameChangeExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParameterCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParameterString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EnvironmentGetVariable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Windows wildcard matching of one name ('*' any run, '?' one character,
// ASCII letters without regard to case; "*.*" matches every name).
bool FileFind_Matches(const char* pattern, const char* name);
