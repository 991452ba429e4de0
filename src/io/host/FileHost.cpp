// POSIX file layer of the test host.
#include "io/FileHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

const PathStyle kHostPathStyle = PathStyle::Posix;

namespace {
// The errno of the latest recorded failure on this thread. A success does not clear it, so it
// means something only after a call that failed and records it.
thread_local uint32_t t_lastError = 0;
}

// Gives the folder without a trailing slash, except that the root stays "/".
bool FileHost_CurrentDirectory(std::string* out) {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) {
        t_lastError = static_cast<uint32_t>(errno);
        return false;
    }
    *out = buffer;
    while (out->size() > 1 && out->back() == '/') out->pop_back();
    return true;
}

bool FileHost_ExecutableDirectory(std::string* out) {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    buffer[n] = 0;
    char* slash = std::strrchr(buffer, '/');
    if (!slash) return false;
    // Cuts after the last slash and keeps it: "/opt/game/run" becomes "/opt/game/".
    slash[1] = 0;
    *out = buffer;
    return true;
}

// An XDG variable counts only when it holds an absolute path; otherwise the folder is built from
// HOME, so "/home/a" gives "/home/a/.config" when roaming and "/home/a/.local/share" when not.
// Nothing is created here.
bool FileHost_UserDataFolder(bool roaming, std::string* out) {
    const char* xdg = std::getenv(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        *out = xdg;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    *out = std::string(home) + (roaming ? "/.config" : "/.local/share");
    return true;
}

bool FileHost_TempFolder(std::string* out) {
    const char* tmp = std::getenv("TMPDIR");
    *out = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // `out` cannot be empty here, since TMPDIR is taken only when it starts with a slash. The
    // result thus ends in a slash whichever source was used.
    if (out->back() != '/') *out += '/';
    return true;
}

FileKind FileHost_Kind(const char* path) {
    struct stat st;
    // lstat looks at the link itself, so a link is reported as Link even when it points to a
    // folder or to nothing.
    if (!path || lstat(path, &st) != 0) return FileKind::None;
    if (S_ISLNK(st.st_mode)) return FileKind::Link;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    if (S_ISREG(st.st_mode)) return FileKind::File;
    return FileKind::Other;
}

// Makes one level only; a missing parent is a failure. `alreadyExists` is written only on failure,
// and it is also true when something other than a folder holds the name.
bool FileHost_MakeDirectory(const char* path, uint32_t* error, bool* alreadyExists) {
    if (mkdir(path, 0755) == 0) return true;
    t_lastError = static_cast<uint32_t>(errno);
    if (error) *error = t_lastError;
    if (alreadyExists) *alreadyExists = errno == EEXIST;
    return false;
}

std::FILE* FileHost_Open(const char* path, const char* mode) {
    std::FILE* f = std::fopen(path, mode);
    if (!f) t_lastError = static_cast<uint32_t>(errno);
    return f;
}

namespace {

// Writes the whole block (and syncs it when asked); false on any failure.
bool WriteWhole(int fd, const void* data, uint64_t size, bool sync) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t left = size;
    while (left > 0) {
        // write may take fewer bytes than offered, so the loop advances by what it reports. Pieces
        // are capped at 1 GiB; a 3 GiB block needs at least three calls.
        const ssize_t n = write(fd, p, left > (1u << 30) ? (1u << 30) : size_t(left));
        // Interrupted by a signal before any byte was written: the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= uint64_t(n);
    }
    return !sync || fsync(fd) == 0;
}

}  // namespace

// State of one replacement between FileHost_BeginReplace and its end. Commit and abort both close
// `fd` and delete the object, so exactly one of them must be called, and the pointer is dead
// afterwards.
struct FileHostReplacement {
    // `temp` is `path` plus a suffix and so lies in the same folder, which lets the final rename
    // swap the file in one step.
    std::string path, temp;
    int fd = -1;
    // Once false it stays false: later writes do nothing and the commit discards the temporary
    // file.
    bool ok = true;
    bool sync = true;                   // synced before it takes its name
    uint64_t written = 0, flushed = 0;  // bytes written, and handed to write-back
};

// An unnamed file in the folder, given its name once it is whole.
bool FileHost_CreateFile(const char* path, const void* data, uint64_t size, bool sync) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    // "/data/a.txt" gives "/data"; "/a.txt" would give an empty name, so the root is spelled out.
    const std::string folder = slash == path ? std::string("/") : std::string(path, size_t(slash - path));
    // O_TMPFILE needs support from the file system; where that is lacking the open fails and the
    // function returns false with nothing left behind.
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, data, size, sync);
    if (ok) {
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // The entry under /proc is a symbolic link, hence AT_SYMLINK_FOLLOW to reach the open
        // file. linkat does not overwrite, so an existing `path` makes the call fail and stays as
        // it was.
        ok = linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
    }
    // If the write or the link failed, the file has no name and closing it is enough to discard
    // it.
    if (close(fd) != 0 && ok) {
        // The name holds the bytes already; a failed close of a file that
        // was written is still reported.
        unlink(path);
        ok = false;
    }
    return ok;
}

bool FileHost_ReplaceFile(const char* path, const void* data, uint64_t size, bool syncFirst) {
    FileHostReplacement* r = FileHost_BeginReplace(path);
    if (!r) return false;
    r->sync = syncFirst;
    // The result can be ignored: a failure is kept in `r->ok`, and the commit acts on it.
    FileHost_WriteReplace(r, data, size);
    return FileHost_CommitReplace(r);
}

// syncfs flushes a whole file system, so one call per device is enough: for three files on one
// disk the first triggers the flush and the other two are skipped.
void FileHost_SyncFiles(const std::vector<std::string>& paths) {
    std::vector<dev_t> synced;
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        bool seen = false;
        for (dev_t d : synced) seen = seen || d == st.st_dev;
        if (seen) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // The device is recorded only when syncfs worked. Otherwise just this file is synced, and
        // the next file on the device tries syncfs again.
        if (syncfs(fd) == 0) synced.push_back(st.st_dev);
        else fsync(fd);
        close(fd);
    }
}

bool FileHost_DeleteFile(const char* path) {
    // Refuses folders without recording an error. A link to a folder counts as Link, so the link
    // itself is removed and its target stays.
    if (FileHost_Kind(path) == FileKind::Directory) return false;
    if (unlink(path) == 0) return true;
    t_lastError = static_cast<uint32_t>(errno);
    return false;
}

int FileHost_Rename(const char* from, const char* to) {
    // An existing file at `to` is replaced.
    if (rename(from, to) == 0) return 0;
    t_lastError = static_cast<uint32_t>(errno);
    return -1;
}

// Follows links, unlike FileHost_Kind, so a link to nothing gives false. The bits add up: a
// writable plain file gives 32, and a folder that cannot be written and whose name starts with a
// dot gives 16 + 1 + 2 = 19.
bool FileHost_Attributes(const char* path, uint32_t* out) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    uint32_t bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= 16;
    else bits |= 32;
    if (access(path, W_OK) != 0) bits |= 1;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (base[0] == '.') bits |= 2;
    *out = bits;
    return true;
}

bool FileHost_ListDirectory(const char* folder, std::vector<FileHostEntry>* out) {
    out->clear();
    DIR* dir = opendir(folder && *folder ? folder : ".");
    if (!dir) {
        t_lastError = static_cast<uint32_t>(errno);
        return false;
    }
    // `base` stays empty for an empty folder, so entries are then looked up relative to the
    // current directory, matching the "." opened above.
    std::string base = folder ? folder : "";
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FileHostEntry e;
        e.name = name;
        // An entry whose attributes cannot be read, such as a link to nothing, stays in the list
        // as a plain file.
        if (!FileHost_Attributes((base + name).c_str(), &e.attributes)) e.attributes = 32;
        out->push_back(std::move(e));
    }
    closedir(dir);
    return true;
}

bool FileHost_GetEnvironment(const char* name, std::string* out) {
    const char* v = std::getenv(name);
    // Only an unset variable is a failure; one set to nothing gives true and an empty string.
    if (!v) return false;
    *out = v;
    return true;
}

uint32_t FileHost_LastError() { return t_lastError; }

// ---- replacements written piece by piece ----

FileHostReplacement* FileHost_BeginReplace(const char* path) {
    // Temporary names from a generator seeded once per thread (a collision
    // only costs another attempt: the file is created exclusively).
    thread_local std::mt19937 names{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        // With the number 0x1a2b, "save.ini" gets the temporary name "save.ini.00001a2b.tmp".
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(names()));
        temp = std::string(path) + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name is worth another attempt; errors such as a missing folder would
        // repeat.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        t_lastError = static_cast<uint32_t>(errno);
        return nullptr;
    }
    auto* r = new FileHostReplacement;
    r->path = path;
    r->temp = temp;
    r->fd = fd;
    return r;
}

// Appends one piece and may be called repeatedly before the commit. After a failed write, further
// calls write nothing and return false.
bool FileHost_WriteReplace(FileHostReplacement* r, const void* data, uint64_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t left = size;
    while (r->ok && left > 0) {
        const ssize_t n = write(r->fd, p, left > (1u << 30) ? (1u << 30) : size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r->ok = false;
            t_lastError = static_cast<uint32_t>(errno);
        } else {
            p += n;
            left -= uint64_t(n);
            r->written += uint64_t(n);
        }
    }
#ifdef __linux__
    // Long files are handed to write-back as they grow: the sync of the
    // commit then waits for little.
    constexpr uint64_t kWriteBackStep = 8u << 20;
    // With 5 MiB pieces the first call stays below the step; the second reaches 10 MiB, hands over
    // all 10 and moves `flushed` there. This only starts the writing, so the commit still needs
    // its fsync.
    if (r->ok && r->written - r->flushed >= kWriteBackStep) {
        sync_file_range(r->fd, off_t(r->flushed), off_t(r->written - r->flushed), SYNC_FILE_RANGE_WRITE);
        r->flushed = r->written;
    }
#endif
    return r->ok;
}

// The order matters: the data is synced before the rename, so the name does not move to content
// that is still unwritten. Any failure before or in the rename leaves the old file in place and
// removes the temporary one.
bool FileHost_CommitReplace(FileHostReplacement* r) {
    bool ok = r->ok;
    if (ok && r->sync && fsync(r->fd) != 0) ok = false;
    if (close(r->fd) != 0) ok = false;
    if (ok && rename(r->temp.c_str(), r->path.c_str()) != 0) ok = false;
    if (!ok) {
        if (errno) t_lastError = static_cast<uint32_t>(errno);
        unlink(r->temp.c_str());
    }
    delete r;
    return ok;
}

void FileHost_AbortReplace(FileHostReplacement* r) {
    close(r->fd);
    unlink(r->temp.c_str());
    delete r;
}
