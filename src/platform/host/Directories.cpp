// Directories on the test host (POSIX).
#include "platform/Directories.h"
#include "platform/DirectoriesOs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Empties the directory but leaves it in place, so the caller follows with rmdir. It stops at the
// first failure, and what was deleted by then stays deleted.
bool DeleteTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        // Following these two would recurse into the directory itself and its parent.
        if (name == "." || name == "..") continue;
        const std::string full = path + "/" + name;
        struct stat info {};
        if (lstat(full.c_str(), &info) != 0) {
            ok = false;
            break;
        }
        // lstat: a symbolic link is removed itself, never followed.
        if (S_ISDIR(info.st_mode)) ok = DeleteTree(full) && rmdir(full.c_str()) == 0;
        else ok = unlink(full.c_str()) == 0;
    }
    closedir(dir);
    return ok;
}

}  // namespace

char DirectoriesOs_Separator() { return '/'; }

std::string DirectoriesOs_SaveBase(bool) {
    // A variable that is set but empty counts as unset. With neither variable the result is an
    // empty string.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share";
    return std::string();
}

std::optional<std::string> DirectoriesOs_TempBase() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    return base;
}

DirectoryMake DirectoriesOs_MakeDirectory(const std::string& path, uint32_t* error) {
    // Open to the owner only. An existing entry of any kind, even a plain file, reports Exists,
    // and the error is written only for Failed.
    if (mkdir(path.c_str(), 0700) == 0) return DirectoryMake::Created;
    if (errno == EEXIST) return DirectoryMake::Exists;
    if (error) *error = static_cast<uint32_t>(errno);
    return DirectoryMake::Failed;
}

std::string Platform_GetCurrentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool Directory_DeleteRecursive(const std::string& path) {
    if (path.empty()) return false;
    // With a trailing slash lstat would follow a symbolic link to its directory. Without it the
    // link itself is seen and refused below. A lone "/" is kept.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat info {};
    if (lstat(p.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return DeleteTree(p) && rmdir(p.c_str()) == 0;
}

int32_t FolderMove_Apply(const std::string& folder) {
    std::string base = folder.empty() ? "./" : folder;
    if (base.back() != '/') base += '/';
    DIR* dir = opendir(base.c_str());
    if (!dir) return 0;
    // Names are collected before anything moves, because the moves and new folders change the
    // directory being read.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        // Plain, writable, not hidden files only.
        if (name.empty() || name[0] == '.' || lstat((base + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !(info.st_mode & S_IWUSR))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    int32_t moved = 0;
    for (const std::string& name : names) {
        // A file without a plan stays where it is.
        std::optional<FolderMove> plan = FolderMove_Plan(name);
        if (!plan) continue;
        for (std::string f : plan->folders) {
            for (char& c : f)
                if (c == '\\') c = '/';
            // The result is not checked: the folder may already exist, and if it could not be made
            // the link below fails and the file stays. mkdir makes one level, so parents must come
            // earlier in the list.
            mkdir((base + f).c_str(), 0755);
        }
        std::string target = plan->target;
        for (char& c : target)
            if (c == '\\') c = '/';
        // link + unlink: fails instead of replacing an existing target.
        if (link((base + name).c_str(), (base + target).c_str()) == 0) {
            unlink((base + name).c_str());
            ++moved;
        }
    }
    return moved;
}
