// The file sandbox: every file name a game gives the runtime is mapped
// before it is opened, for reading into the program's folder (or an allowed
// path) and for writing into the game's save area (or an allowed path).
// Also the directories the mappings compare against, the allowed-path
// lists, whole-file reading and writing and the in-memory files.
// Main thread, except File_ReadAll, which any thread may call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CBuffer;

// ---- directories ------------------------------------------------------------

// The game's project name: names the save folder, the cache folder and the
// temporary folder (after Path_SanitiseComponent). `roaming` picks the
// roaming data folder. Forgets a computed save directory.
void FileArea_SetProjectName(const char* name, bool roaming);
const std::string& FileArea_ProjectName();
// Program directory (trailing separator): the platform's program directory
// (the game file's folder) unless set here.
void FileArea_SetProgramDirectory(const char* directory);
const std::string& FileArea_ProgramDirectory();
// The save directory (trailing separator): the platform's save folder for
// the sanitised project name; empty when the game has no usable name or no
// data folder is known.
const std::string& FileArea_SaveDirectory();
// Tests: replaces the save directory (empty: none).
void FileArea_SetSaveDirectory(const char* directory);
// Sets the working directory from the game file's path once per run.
void WorkingDirectory_Init(const char* gameFilePath);
const std::string& WorkingDirectory_Get();  // empty: unset
// The per-run temporary folder is the platform's (start-up makes it): reads
// and writes inside it are allowed.
// The cache folder "<temp><name>/", created on first successful call; empty
// (and retried next time) when it cannot be had.
const std::string& CacheDirectory_Get();
// The sandbox-disabled flag (game option bit).
void FileArea_SetSandboxDisabled(bool disabled);
bool FileArea_SandboxDisabled();
// Forgets directories, lists and flags (tests, new process state).
void FileArea_Reset();

// ---- allowed paths and mapping ------------------------------------------------

enum class AllowedList { Read, Write };
void File_AddAllowedPath(AllowedList list, const char* path, bool prefix);
bool File_IsPathAllowed(AllowedList list, const char* path);
// Maps a name for reading; -1 only for a null name. An empty output means
// that no file may be read.
int32_t File_MapToBundleArea(std::string* out, const char* name);
// Maps a name for writing, deleting, renaming and listing; -1 (empty
// output) when refused.
int32_t File_MapToSaveArea(std::string* out, const char* name);

// The file a name means for reading: the save-area path when a regular file
// is there, else the read-mapped path when one is there; false (empty) when
// neither.
bool File_FindForReading(const char* name, std::string* out);

// False when a folder below the save directory on the way to `path`, or the
// entry itself, is a link or junction: changes never go through one.
bool File_PathFreeOfLinks(const std::string& path);

// ---- whole files and small operations -------------------------------------------

// The whole file (engine block with a NUL after the data; free with
// MEM_FREE) and its size, or null. Reads an already mapped path.
uint8_t* File_ReadAll(const char* path, uint32_t* outSize);
// Maps the name into the save area, creates missing folders and replaces the
// file with the bytes (old file kept on failure; the name never holds a
// partly written file). True when written. With `deferredSync` the bytes
// are not synced before the file takes its name: its mapped path is added
// to the list, which the caller syncs once the batch is written
// (FileHost_SyncFiles: one sync for many files).
bool File_WriteAll(const char* name, const void* data, uint64_t size, std::vector<std::string>* deferredSync = nullptr);
std::FILE* File_OpenUtf8(const char* path, const char* mode);
bool File_IsRegularFile(const char* path);
bool File_ExistsInBundle(const char* name);
bool Directory_Exists(const char* path);
bool Directory_CreateSingle(const char* path);
bool Directory_Create(const char* path);
// File_WriteAll written piece by piece (FileHost_WriteReplace) for a path
// already mapped into the save area whose folder is there: Begin is null
// when no link-free temporary file can be made beside it; Commit checks the
// path again and puts the file under its name (false when not written).
struct FileHostReplacement;
FileHostReplacement* File_BeginReplace(const std::string& path);
bool File_CommitReplace(const std::string& path, FileHostReplacement* replacement);
int32_t File_Rename(const char* from, const char* to);
// Maps the name into the save area and deletes that file.
bool File_Delete(const char* name);
uint32_t File_GetAttributes(const char* name);
std::string Path_GetExtension(const char* path);
// The directory part of a path (with or without its last separator).
std::string File_GetDirectory(const char* path, bool keepSeparator);
bool Environment_GetVariable(const char* name, std::string* out);

// ---- in-memory files -------------------------------------------------------------

struct MemFile {
    CBuffer* buffer = nullptr;
    bool text = false;
    char* saveName = nullptr;
    bool writeBack = false;
};
MemFile* MemFile_Open(const char* name, const char* mode);
bool MemFile_Close(MemFile* file);
int32_t MemFile_WriteText(MemFile* file, const char* text);
