#pragma once
// The program, save and temporary directories, recursive deletion of a
// folder tree and the folder moves start-up does for files named with '@'.
// Paths are UTF-8; the Windows build goes through the wide-character APIs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The game file path the directories derive from (set by each load of a
// file), and the drop of the folders cached from it and from the project
// name (the game file itself stays).
void Directories_SetGameFile(const std::string& path);
void Directories_ResetCaches();

// The folder of a game file with a trailing separator: the text before the
// last '/', or when there is none the last '\\'; just the separator when the
// name has neither. The one-argument form uses the system's separator ('\\'
// on Windows, '/' on the test host).
std::string Directories_ProgramDirectoryOf(const std::string& gameFile, char separator);
std::string Directories_ProgramDirectoryOf(const std::string& gameFile);
// The same for the game file set, cached for the pass.
const std::string& Platform_GetProgramDirectory();
// The per-user save folder prefix "<base>\\<project>\\" (roaming: the
// roaming application-data folder); empty when the project has no name or
// no base folder is known. Cached until Directories_ResetCaches.
const std::string& Platform_GetSaveDirectory(const std::string& projectName, bool roaming);
// The working directory (empty when it cannot be read).
std::string Platform_GetCurrentDirectory();

// The temporary folder's path for a base folder, name and number: "<base>
// <name>.<n>\\"; none when it does not fit in 260 bytes (no retry could
// make it fit).
std::optional<std::string> TempDirectory_Name(const std::string& base, const std::string& name, int64_t n);
// Creates the per-run temporary folder (project name, or "Lumenkast");
// logs and leaves none on failure. Returns the path or "".
std::string TempDirectory_Create(const std::string& projectName);
// The folder made by TempDirectory_Create ("" when none).
const std::string& TempDirectory_Path();
// Deletes the temporary folder tree when one was made.
void TempDirectory_Delete();

// Deletes a folder and everything in it; read-only files too. Only the
// entries "." and ".." are skipped; a link or junction inside is removed
// itself, never followed. False at the first failure.
bool Directory_DeleteRecursive(const std::string& path);

// Folder moves: a file name holding '@' names a place below the program's
// folder, each '@' standing for a folder separator. The folders on the way
// (in order) and the final relative path; none when a part is empty, "."
// or "..", holds a drive or path separator, or the name holds no '@'.
struct FolderMove {
    std::vector<std::string> folders;  // "a", "a\\b", ...
    std::string target;                // "a\\b\\file"
};
std::optional<FolderMove> FolderMove_Plan(const std::string& name);
// Applies the moves to the plain files (not read-only, hidden or system)
// of `folder` (the working directory at start-up); an existing target is never
// overwritten. Returns the number of files moved.
int32_t FolderMove_Apply(const std::string& folder);
