// The operating-system side of file access: directories, file kinds, whole
// file replacement, deletion and the environment. One implementation per
// build: io/win32/ (wide-character Win32 calls) and io/host/ (POSIX).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/Path.h"

// Separator style of this build's paths.
extern const PathStyle kHostPathStyle;

enum class FileKind { None, File, Directory, Link, Other };

// The process's current directory without a trailing separator.
bool FileHost_CurrentDirectory(std::string* out);
// Folder of the running executable with a trailing separator.
bool FileHost_ExecutableDirectory(std::string* out);
// The user's local (or roaming) application-data folder, no trailing separator.
bool FileHost_UserDataFolder(bool roaming, std::string* out);
// The system's temporary folder with a trailing separator.
bool FileHost_TempFolder(std::string* out);
// Kind of the entry itself (a link is reported as a link, not followed).
FileKind FileHost_Kind(const char* path);
// Creates one directory; on failure *error gets the system's code and
// *alreadyExists tells whether something was there.
bool FileHost_MakeDirectory(const char* path, uint32_t* error, bool* alreadyExists);
// C stdio stream of a UTF-8 path and mode (no mapping).
std::FILE* FileHost_Open(const char* path, const char* mode);
// Writes the bytes to a new temporary file beside `path` (created
// exclusively, links not followed), checks the write and the close, then
// renames it over `path`: `path` never names a partly written file. With
// `syncFirst` the bytes reach the disk before the rename; without, the
// caller syncs a batch of such files afterwards (FileHost_SyncFiles). On
// failure the old file is untouched.
bool FileHost_ReplaceFile(const char* path, const void* data, uint64_t size, bool syncFirst = true);
// Makes a file that does not exist yet as an unnamed file in its folder and
// gives it its name once the bytes are written (and synced when asked):
// nothing is left behind if the process ends on the way. False, with
// nothing made, when the name exists or the system has no unnamed files;
// the caller then uses FileHost_ReplaceFile.
bool FileHost_CreateFile(const char* path, const void* data, uint64_t size, bool sync);
// Brings written files to the disk: one sync of each file system that holds
// them (POSIX), or each file flushed (Windows). Missing files are passed over.
void FileHost_SyncFiles(const std::vector<std::string>& paths);
// Removes a file (a link is removed itself, never its target).
bool FileHost_DeleteFile(const char* path);
// 0 on success.
int FileHost_Rename(const char* from, const char* to);
// Attribute bits (read-only 1, hidden 2, system 4, directory 16, archive 32);
// false when the entry does not exist.
bool FileHost_Attributes(const char* path, uint32_t* out);
// One entry of a folder listing: its name and attribute bits (as above).
struct FileHostEntry {
    std::string name;
    uint32_t attributes = 0;
};
// The entries of a folder ("." and ".." left out); false when the folder
// cannot be read.
bool FileHost_ListDirectory(const char* folder, std::vector<FileHostEntry>* out);
// Value of an environment variable; false when it is not set.
bool FileHost_GetEnvironment(const char* name, std::string* out);
// The system's last error code.
uint32_t FileHost_LastError();

// FileHost_ReplaceFile written piece by piece: Begin makes the temporary
// file (null when it cannot), Write appends to it (any thread, one at a
// time), Commit syncs, closes and renames it over `path` (false, the
// temporary removed and the old file untouched, on any failure), Abort
// closes and removes it. Commit and Abort free the replacement.
struct FileHostReplacement;
FileHostReplacement* FileHost_BeginReplace(const char* path);
bool FileHost_WriteReplace(FileHostReplacement* replacement, const void* data, uint64_t size);
bool FileHost_CommitReplace(FileHostReplacement* replacement);
void FileHost_AbortReplace(FileHostReplacement* replacement);
