// Directory rules shared by both builds.
#include "platform/Directories.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/DirectoriesOs.h"
#include "platform/PlatformEngineHooks.h"

namespace {
std::string g_gameFile;
std::string g_programDirectory;
bool g_programDirectoryCached = false;
// Empty means not worked out yet; there is no separate flag as for the program directory.
std::string g_savePrefix;
std::string g_tempDirectory;
// The folder may be deleted by the main thread's end and by the watchdog
// that ends a stuck game at the same time: the second waits for the first,
// so the process never ends half-way through a deletion.
std::mutex g_tempDeleteLock;
}  // namespace

// Only marks the cached program directory as stale; the next Platform_GetProgramDirectory derives
// it from the new path.
void Directories_SetGameFile(const std::string& path) {
    g_gameFile = path;
    g_programDirectoryCached = false;
}

void Directories_ResetCaches() {
    g_programDirectory.clear();
    g_programDirectoryCached = false;
    g_savePrefix.clear();
}

// The first call that succeeds fixes the result: later calls get the same prefix whatever project
// name or roaming value they pass, until Directories_ResetCaches. A missing name or base caches
// nothing, so a later call tries again.
const std::string& Platform_GetSaveDirectory(const std::string& projectName, bool roaming) {
    if (!g_savePrefix.empty() || projectName.empty()) return g_savePrefix;
    const std::string base = DirectoriesOs_SaveBase(roaming);
    if (base.empty()) return g_savePrefix;
    const char sep = DirectoriesOs_Separator();
    g_savePrefix = base + sep + projectName + sep;
    Platform_Print(PlatformChannel::StartupTrace, "SavePrePend = %s\n", g_savePrefix.c_str());
    return g_savePrefix;
}

std::string TempDirectory_Create(const std::string& projectName) {
    g_tempDirectory.clear();
    const std::optional<std::string> base = DirectoriesOs_TempBase();
    if (!base) return "";
    const std::string name = projectName.empty() ? "Lumenkast" : projectName;
    // Numbers start at the current time in seconds and count up: when "<name>.1000" exists,
    // "<name>.1001" is tried next.
    int64_t n = static_cast<int64_t>(std::time(nullptr));
    // Each try takes the next number; a folder that keeps existing after
    // this many tries is not worth waiting for.
    for (int tries = 0; tries < 10000; ++tries, ++n) {
        std::optional<std::string> path = TempDirectory_Name(*base, name, n);
        if (!path) {
            Platform_Print(PlatformChannel::Diagnostic,
                           "Unable to create temporary directory - buffer too short for GetTempPath() path\n");
            return "";
        }
        // TempDirectory_Name ends its path with a backslash in both builds, so the last character
        // is swapped where the system uses another separator.
        if (DirectoriesOs_Separator() != '\\') path->back() = DirectoriesOs_Separator();
        uint32_t error = 0;
        const DirectoryMake made = DirectoriesOs_MakeDirectory(*path, &error);
        if (made == DirectoryMake::Created) {
            // Recorded only after the folder was created here, so TempDirectory_Delete cannot
            // remove a folder that merely had one of the tried names.
            g_tempDirectory = *path;
            return g_tempDirectory;
        }
        // Exists is the one outcome that goes on to the next number. Other failures end the search
        // at once.
        if (made == DirectoryMake::Failed) {
            Platform_Print(PlatformChannel::Diagnostic, "Unable to create temporary directory %s (%u)\n", path->c_str(),
                           error);
            return "";
        }
    }
    return "";
}

const std::string& TempDirectory_Path() { return g_tempDirectory; }

void TempDirectory_Delete() {
    std::lock_guard<std::mutex> hold(g_tempDeleteLock);
    if (g_tempDirectory.empty()) return;
    Directory_DeleteRecursive(g_tempDirectory);
    // Cleared while the lock is still held: a second caller that waited for it finds the path
    // empty and returns without deleting again.
    g_tempDirectory.clear();
}

std::string Directories_ProgramDirectoryOf(const std::string& gameFile, char separator) {
    size_t cut = gameFile.rfind('/');
    // Backslashes count only when there is no '/' at all: with '/' as separator, "x/y\z" gives
    // "x/", not "x/y/".
    if (cut == std::string::npos) cut = gameFile.rfind('\\');
    if (cut == std::string::npos) return std::string(1, separator);
    return gameFile.substr(0, cut) + separator;
}

std::string Directories_ProgramDirectoryOf(const std::string& gameFile) {
    return Directories_ProgramDirectoryOf(gameFile, DirectoriesOs_Separator());
}

// The reference is to the cached string itself, whose content changes when a call follows a new
// Directories_SetGameFile.
const std::string& Platform_GetProgramDirectory() {
    if (!g_programDirectoryCached) {
        g_programDirectory = Directories_ProgramDirectoryOf(g_gameFile);
        g_programDirectoryCached = true;
    }
    return g_programDirectory;
}

std::optional<std::string> TempDirectory_Name(const std::string& base, const std::string& name, int64_t n) {
    char text[261];
    const int length = std::snprintf(text, sizeof text, "%s%s.%" PRId64 "\\", base.c_str(), name.c_str(), n);
    // snprintf returns the length the whole text would need, so a cut-off path is noticed here.
    // The longest accepted path has 259 characters, which with the terminator makes 260 bytes.
    if (length < 0 || length >= 260) return std::nullopt;
    return std::string(text, static_cast<size_t>(length));
}

std::optional<FolderMove> FolderMove_Plan(const std::string& name) {
    if (name.find('@') == std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = name.find('@', start);
        // An '@' at the start or end, or two in a row, yields an empty part here, which the check
        // below turns into no plan.
        parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    FolderMove move;
    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // Each part must be a plain name. This keeps the target below the starting folder, since
        // no part can climb up, name a drive or bring in a separator of its own.
        if (p.empty() || p == "." || p == ".." || p.find_first_of(":/\\") != std::string::npos) return std::nullopt;
        if (!path.empty()) path += '\\';
        path += p;
        // The last part is the file, so it is not listed as a folder. Parents come before their
        // children, the order in which they have to be created.
        if (i + 1 < parts.size()) move.folders.push_back(path);
    }
    move.target = path;
    return move;
}
