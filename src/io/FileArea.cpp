/*
 * Maps the names a game uses onto real paths and does the file work on them. A name is resolved to
 * a full path and compared with the save, current, working and program folders: reads are led to
 * the program folder, writes to the save folder, and a path elsewhere needs an allowed-list entry,
 * the temporary folder or the disabled sandbox. The folders, lists and flag share one process-wide
 * state, so they have to be set before the mappings that depend on them. Whole-file writes and
 * deletes also check the mapped path for links, and in-memory files are loaded through these
 * mappings and stored on close.
 */
#include "io/FileArea.h"

#include "platform/Directories.h"

#include <cstring>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileHost.h"
#include "io/Path.h"
#include "io/buffer/Buffer.h"

namespace {

// One allowed path: with `prefix` a folder whose contents are allowed, otherwise a single file
// compared without regard to case.
struct AllowedPathEntry {
    std::string path;
    bool prefix;
};

struct FileAreaState {
    std::string projectName;
    bool roaming = false;
    std::string programDirectory;
    bool programDirectoryKnown = false;
    std::string platformProgramDirectory;  // the platform's, in this build's style
    std::string saveDirectory;
    // Kept apart from the string because an empty directory can be a deliberate setting (no save
    // area) and must not fall back to the platform's folder.
    bool saveDirectoryKnown = false;
    std::string workingDirectory;
    std::string tempDirectory;
    std::string cacheDirectory;
    bool sandboxDisabled = false;
    // Newest entries first.
    std::vector<AllowedPathEntry> readList;
    std::vector<AllowedPathEntry> writeList;
};

// Built on the first call, so static initialisers elsewhere may call in here in any order.
FileAreaState& State() {
    static FileAreaState state;
    return state;
}

const PathStyle kStyle = kHostPathStyle;

// Empty when the host cannot tell: the read mapping then finds nothing, and the save mapping skips
// its comparison with this folder.
std::string CurrentDirectory() {
    std::string cwd;
    if (!FileHost_CurrentDirectory(&cwd)) return std::string();
    return cwd;
}

// Decodes one UTF-8 code point (invalid bytes give U+FFFD, one byte each).
uint32_t NextCodePoint(const char*& p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The lead byte tells how many bytes follow: 0xC3 >> 5 is 6, so one. -1 marks a stray
    // continuation byte or an invalid lead.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
        ++p;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits. For C3 A9 that is 0xC3 & 0x1F = 3, and the loop then
    // makes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i <= extra; ++i) {
        const unsigned char d = static_cast<unsigned char>(p[i]);
        // A terminating NUL fails this test too, so a sequence cut off at the end of the string is
        // never read past it. Only the lead byte is skipped, and decoding resumes at the next one.
        if ((d & 0xC0) != 0x80) {
            ++p;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    p += extra + 1;
    return cp;
}

// Both strings advance by one code point per round, not one byte, so letters whose two cases
// differ in encoded length still line up. They are equal only when both end together.
bool EqualsIgnoringCase(const char* a, const char* b) {
    while (*a && *b) {
        const uint32_t ca = NextCodePoint(a);
        const uint32_t cb = NextCodePoint(b);
        // towlower follows the current C locale, which decides the letters outside ASCII that
        // fold.
        if (std::towlower(static_cast<wint_t>(ca)) != std::towlower(static_cast<wint_t>(cb))) return false;
    }
    return *a == 0 && *b == 0;
}

}  // namespace

// ---- directories ------------------------------------------------------------

void FileArea_SetProjectName(const char* name, bool roaming) {
    // The platform's save folder follows the new name.
    Directories_ResetCaches();
    State().projectName = name ? name : "";
    State().roaming = roaming;
    // Also drops a directory given by FileArea_SetSaveDirectory, so the next query asks the
    // platform with the new name.
    State().saveDirectoryKnown = false;
    State().saveDirectory.clear();
}

const std::string& FileArea_ProjectName() { return State().projectName; }

// Null withdraws the override and brings the platform's folder back.
void FileArea_SetProgramDirectory(const char* directory) {
    State().programDirectory = directory ? Path_WithSeparator(directory, kStyle) : std::string();
    State().programDirectoryKnown = directory != nullptr;
}

const std::string& FileArea_ProgramDirectory() {
    FileAreaState& s = State();
    if (s.programDirectoryKnown) return s.programDirectory;
    // The mappings compare folders at this build's separators: a platform
    // folder that ends in another separator ('\\' on the test host) ends in
    // this build's one here.
    const std::string& platform = Platform_GetProgramDirectory();
    // Copied on each call so that a change of the platform's folder is picked up. Callers hold a
    // reference to this one string, which the next call rewrites.
    s.platformProgramDirectory = platform;
    if (!platform.empty() && platform.back() == '\\' && !Path_IsSeparator('\\', kStyle)) {
        s.platformProgramDirectory.back() = Path_PreferredSeparator(kStyle);
    }
    return s.platformProgramDirectory;
}

const std::string& FileArea_SaveDirectory() {
    FileAreaState& s = State();
    if (s.saveDirectoryKnown) return s.saveDirectory;
    return Platform_GetSaveDirectory(Path_SanitiseComponent(s.projectName.c_str()), s.roaming);
}

// Null counts as a directory that is set but empty: MapToSaveArea then refuses every name.
void FileArea_SetSaveDirectory(const char* directory) {
    State().saveDirectory = directory ? Path_WithSeparator(directory, kStyle) : std::string();
    State().saveDirectoryKnown = true;
}

void WorkingDirectory_Init(const char* gameFilePath) {
    FileAreaState& s = State();
    // The first path that yields a folder wins. One without a separator, or with its only one at
    // the very start, leaves the directory unset for a later call.
    if (!s.workingDirectory.empty() || !gameFilePath) return;
    const char* slash = std::strrchr(gameFilePath, '/');
    // Backslashes count only in a path without any forward slash: "C:\games\demo.dat" gives
    // "C:\games\".
    if (!slash) slash = std::strrchr(gameFilePath, '\\');
    if (!slash || slash == gameFilePath) return;
    s.workingDirectory.assign(gameFilePath, static_cast<size_t>(slash - gameFilePath) + 1);
}

const std::string& WorkingDirectory_Get() { return State().workingDirectory; }

namespace {

// Makes the game's cache folder under the temporary folder and records it;
// leaves it empty when it cannot be made.
void MakeCacheDirectory(FileAreaState& s) {
    const std::string name = Path_SanitiseComponent(s.projectName.c_str());
    // Without a name the path below would be the temporary folder itself, which would then be
    // recorded and allowed as a whole.
    if (name.empty()) return;
    std::string temp;
    if (!FileHost_TempFolder(&temp)) {
        g_DebugOutputChannel.Printf("Unable to create cache directory - GetTempPath() failed with error %u\n",
                                    FileHost_LastError());
        return;
    }
    const std::string path = Path_WithSeparator(temp, kStyle) + name + Path_PreferredSeparator(kStyle);
    uint32_t error = 0;
    bool exists = false;
    // A folder left by an earlier run is accepted, but a file or link that holds the name is not.
    if (!FileHost_MakeDirectory(path.c_str(), &error, &exists) &&
        !(exists && FileHost_Kind(path.c_str()) == FileKind::Directory)) {
        g_DebugOutputChannel.Printf("Unable to create cache directory %s (%u)\n", path.c_str(), error);
        return;
    }
    // The folder need not lie in the program or save area, so both lists must name it before
    // mapped reads and writes reach it. The entries are added once, since a recorded directory
    // keeps CacheDirectory_Get from coming here again.
    File_AddAllowedPath(AllowedList::Read, path.c_str(), true);
    File_AddAllowedPath(AllowedList::Write, path.c_str(), true);
    s.cacheDirectory = path;
}

}  // namespace

const std::string& CacheDirectory_Get() {
    FileAreaState& s = State();
    if (s.cacheDirectory.empty()) MakeCacheDirectory(s);
    return s.cacheDirectory;
}

void FileArea_SetSandboxDisabled(bool disabled) { State().sandboxDisabled = disabled; }
bool FileArea_SandboxDisabled() { return State().sandboxDisabled; }

// Assigns to the same object, so references handed out earlier stay valid but now see the emptied
// strings.
void FileArea_Reset() { State() = FileAreaState(); }

// ---- allowed paths -------------------------------------------------------------

void File_AddAllowedPath(AllowedList list, const char* path, bool prefix) {
    if (!path) return;
    auto& entries = list == AllowedList::Read ? State().readList : State().writeList;
    // The path is stored as given, while the mappings compare fully resolved paths with it, so an
    // entry should be a full path too.
    entries.insert(entries.begin(), AllowedPathEntry{path, prefix});
}

bool File_IsPathAllowed(AllowedList list, const char* path) {
    if (!path) return false;
    // The per-run temporary folder is open to both.
    const std::string& temp = TempDirectory_Path();
    if (!temp.empty() && Path_InDirectory(path, temp, kStyle)) return true;
    const auto& entries = list == AllowedList::Read ? State().readList : State().writeList;
    for (const AllowedPathEntry& e : entries) {
        // With the folder entry "/data/mods", "/data/mods/a.txt" passes and "/data/mods2/a.txt"
        // does not.
        if (e.prefix) {
            // Case-sensitive, and only a whole folder: the entry is followed by
            // a separator in the path (or ends with one itself).
            if (Path_InDirectory(path, e.path, kStyle)) return true;
        } else if (EqualsIgnoringCase(path, e.path.c_str())) {
            return true;
        }
    }
    return false;
}

// ---- mapping -------------------------------------------------------------------

int32_t File_MapToBundleArea(std::string* out, const char* name) {
    out->clear();
    if (!name) return -1;
    if (!*name) return 0;
    // Devices and data streams are no files of the game's: reading one could
    // block on a console or read what the area does not hold.
    if (Path_IsDeviceOrStream(name)) return 0;
    // A drive or network name lies outside every area on this build too.
    if (kStyle == PathStyle::Posix && Path_HasWindowsRoot(name)) return 0;
    // The areas are compared on the resolved full path, not on the name as given. Without a
    // current directory nothing can be resolved and the output stays empty.
    const std::string cwd = CurrentDirectory();
    std::string full;
    if (cwd.empty() || !Path_Resolve(cwd, name, kStyle, &full)) return 0;
    const std::string& program = FileArea_ProgramDirectory();
    const std::string& working = WorkingDirectory_Get();
    // Gives the part of the full path below `dir`, without leading separators, because the program
    // directory it is appended to brings its own.
    auto rest = [&](const std::string& dir) {
        size_t n = Path_DirectoryLength(dir, kStyle);
        while (n < full.size() && Path_IsSeparator(full[n], kStyle)) ++n;
        return full.substr(n);
    };
    // With current directory /run and program folder /app/, "img/a.png" resolves to /run/img/a.png
    // and becomes /app/img/a.png. A path already in the program folder is kept: were that folder
    // /run/app/, mapping /run/app/a.png again would give /run/app/app/a.png.
    if (Path_InDirectory(full, cwd, kStyle)) {
        *out = Path_InDirectory(full, program, kStyle) ? full : program + rest(cwd);
    } else if (!working.empty() && Path_InDirectory(full, working, kStyle)) {
        *out = program + rest(working);
    } else if (FileArea_SandboxDisabled() || File_IsPathAllowed(AllowedList::Read, full.c_str())) {
        *out = full;
    }
    // A path in no area and on no list also ends here with 0, so callers have to test the output
    // for being empty.
    return 0;
}

namespace {

std::string RefusalText(const std::string& name) {
    return "Error! not allowing file operation with filename '" + name + "'.\n";
}

// The save-area mapping; a refused name leaves its message in `refusal`.
int32_t MapToSaveArea(std::string* out, const char* name, std::string* refusal) {
    out->clear();
    // A null or empty name fails without a message; `refusal` is filled only for a real name that
    // was turned away.
    if (!name || !*name) return -1;
    if (Path_IsDeviceOrStream(name) || (kStyle == PathStyle::Posix && Path_HasWindowsRoot(name))) {
        *refusal = RefusalText(name);
        return -1;
    }
    const std::string& save = FileArea_SaveDirectory();
    // Relative names are resolved against the save folder here, not against the current directory
    // as for reading. A result of 520 bytes or more is refused.
    std::string combined;
    // Without a save folder there is nowhere a relative name may go.
    if (save.empty() || !Path_Resolve(save, name, kStyle, &combined) || combined.size() >= 520) {
        *refusal = RefusalText(combined.empty() ? name : combined);
        return -1;
    }
    // Needed twice: for the warning when an allowed path is mapped all the same, and as the last
    // way in when no folder matches.
    const bool allowed = File_IsPathAllowed(AllowedList::Write, combined.c_str());
    // With the sandbox disabled nothing is redirected, and the combined path is used as it stands.
    if (!FileArea_SandboxDisabled()) {
        const std::string& working = WorkingDirectory_Get();
        auto rest = [&](const std::string& dir) {
            size_t n = Path_DirectoryLength(dir, kStyle);
            while (n < combined.size() && Path_IsSeparator(combined[n], kStyle)) ++n;
            return combined.substr(n);
        };
        bool mapped = true;
        // The save folder is tested first: it may itself lie under the
        // current or working directory (which is asked of the system only
        // when needed).
        std::string cwd;
        // With save folder /save/ and current directory /run, the name /run/a.ini becomes
        // /save/a.ini, while /save/a.ini stays where it is.
        if (Path_InDirectory(combined, save, kStyle)) {
            *out = combined;
        } else if (cwd = CurrentDirectory(); !cwd.empty() && Path_InDirectory(combined, cwd, kStyle)) {
            *out = save + rest(cwd);
        } else if (!working.empty() && Path_InDirectory(combined, working, kStyle)) {
            *out = save + rest(working);
        } else {
            mapped = false;
        }
        // The folder mapping outranks the write list: an allowed path inside the current or
        // working folder still moves to the save folder.
        if (mapped) {
            if (allowed) g_OutputChannel.Printf("Warning! Save location - redirected to: '%s'\n", out->c_str());
            return 0;
        }
    }
    // Reached with the sandbox disabled, or by a path in none of the three folders, which then
    // needs the write list or the temporary folder.
    if (FileArea_SandboxDisabled() || allowed) {
        *out = combined;
        return 0;
    }
    *refusal = RefusalText(combined);
    return -1;
}

}  // namespace

int32_t File_MapToSaveArea(std::string* out, const char* name) {
    // MapToSaveArea hands its message back instead of printing it, so that File_FindForReading can
    // drop it when the file turns up in a read area.
    std::string refusal;
    const int32_t result = MapToSaveArea(out, name, &refusal);
    // Passed as an argument, not as the format, since the file name inside may hold percent signs.
    if (!refusal.empty()) g_OutputChannel.Printf("%s", refusal.c_str());
    return result;
}

namespace {

// A file the read list names (one chosen in the open dialog) is read where
// it lies: the area mappings would take a name in the current or working
// folder to the save or program folder instead. True with its full path.
bool ChosenForReading(const char* name, std::string* full) {
    if (!name || !*name || Path_IsDeviceOrStream(name)) return false;
    const std::string cwd = CurrentDirectory();
    // `full` may be filled even when the result is false, so it counts only on true; MemFile_Open
    // has the bundle mapping overwrite it otherwise.
    return !cwd.empty() && Path_Resolve(cwd, name, kStyle, full) &&
           File_IsPathAllowed(AllowedList::Read, full->c_str()) && File_IsRegularFile(full->c_str());
}

}  // namespace

bool File_FindForReading(const char* name, std::string* out) {
    out->clear();
    std::string path, refusal;
    if (std::string full; ChosenForReading(name, &full)) {
        *out = full;
        return true;
    }
    // The save area comes first, so a file the game has written hides the one of the same name in
    // the program folder.
    if (MapToSaveArea(&path, name, &refusal) == 0 && File_IsRegularFile(path.c_str())) {
        *out = path;
        return true;
    }
    // A file the read areas hold (a file chosen in the open dialog among
    // them) is no refused operation, though the save area would not take it.
    File_MapToBundleArea(&path, name);
    if (File_IsRegularFile(path.c_str())) {
        *out = path;
        return true;
    }
    // Held back until now, when no read area has the file either.
    if (!refusal.empty()) g_OutputChannel.Printf("%s", refusal.c_str());
    return false;
}

namespace {

// The walk of File_PathFreeOfLinks; also gives the kind of the entry, and
// the length and kind of the last folder checked on the way (0, None when
// none was).
bool WalkFreeOfLinks(const std::string& path, size_t* parentLength, FileKind* parent, FileKind* entry) {
    const std::string& save = FileArea_SaveDirectory();
    size_t start = 0;
    // The walk begins below the save folder: a link at that folder or above it does not stop
    // writes.
    if (Path_InDirectory(path, save, kStyle)) start = Path_DirectoryLength(save, kStyle);
    else start = path.size();  // outside the save area only the entry itself is checked
    *parentLength = 0;
    *parent = FileKind::None;
    // For /save/a/b.txt this checks /save/a, and the file itself follows after the loop. A missing
    // folder does not end the walk, as only a link does.
    for (size_t i = start + 1; i < path.size(); ++i) {
        if (!Path_IsSeparator(path[i], kStyle)) continue;
        *parentLength = i;
        *parent = FileHost_Kind(path.substr(0, i).c_str());
        // `entry` is still unset here, so callers must not read it after a false result.
        if (*parent == FileKind::Link) return false;
    }
    *entry = FileHost_Kind(path.c_str());
    return *entry != FileKind::Link;
}

}  // namespace

// False when a folder or the file itself below the save directory is a link:
// writes and deletes never go through one.
bool File_PathFreeOfLinks(const std::string& path) {
    size_t parentLength;
    FileKind parent, entry;
    return WalkFreeOfLinks(path, &parentLength, &parent, &entry);
}

// ---- whole files --------------------------------------------------------------------

uint8_t* File_ReadAll(const char* path, uint32_t* outSize) {
    if (outSize) *outSize = 0;
    if (!path || !*path) return nullptr;
    // Opening a directory for reading can succeed on POSIX systems, so it is turned away by its
    // kind first.
    if (FileHost_Kind(path) == FileKind::Directory) return nullptr;
    std::FILE* f = FileHost_Open(path, "rb");
    if (!f) return nullptr;
    // setvbuf is only valid before any other operation on the stream.
    std::setvbuf(f, nullptr, _IOFBF, 32768);
    uint8_t* block = nullptr;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // The limit keeps the size plus its NUL within a signed 32-bit value; MemFile_Open casts the
    // size to int32_t for its buffer. A stream that cannot seek leaves -1 and gives null.
    if (length >= 0 && length < 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0) {
        block = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(length) + 1));
        // A short read fails as a whole, so no caller gets a block that is partly filled.
        if (block && std::fread(block, 1, size_t(length), f) != size_t(length)) {
            MEM_FREE(block);
            block = nullptr;
        }
        if (block) {
            // An empty file still gives a block of one NUL byte with size 0, so the pointer, not
            // the size, tells success from failure.
            block[length] = 0;
            if (outSize) *outSize = static_cast<uint32_t>(length);
        }
    }
    std::fclose(f);
    return block;
}

bool File_WriteAll(const char* name, const void* data, uint64_t size, std::vector<std::string>* deferredSync) {
    std::string path;
    if (File_MapToSaveArea(&path, name) != 0 || path.empty()) return false;
    size_t parentLength;
    FileKind parent, entry;
    // What the walk saw is used again below: the parent's kind saves a second lookup, and the
    // entry's kind tells a new file from an existing one.
    if (!WalkFreeOfLinks(path, &parentLength, &parent, &entry)) return false;
    const std::string dir = File_GetDirectory(path.c_str(), false);
    // A folder the walk has just seen is not looked up again.
    const bool folderSeen = parent == FileKind::Directory && parentLength == dir.size();
    // For a path outside the save area the walk checks no folder, so its folder is looked up or
    // created here.
    if (!folderSeen && !dir.empty() && !Directory_Create(dir.c_str())) return false;
    const bool sync = deferredSync == nullptr;
    // `data` may be null when the size is 0, so an empty string serves as a valid pointer.
    const void* bytes = size ? data : "";
    // A name not yet taken is created directly. When it exists, or creating it fails because it
    // has appeared since the walk, the replacement below takes over.
    const bool made = entry == FileKind::None && FileHost_CreateFile(path.c_str(), bytes, size, sync);
    if (!made && !FileHost_ReplaceFile(path.c_str(), bytes, size, sync)) return false;
    // Added only after the write has succeeded, so the caller's later sync gets no path that was
    // never written.
    if (deferredSync) deferredSync->push_back(std::move(path));
    return true;
}

std::FILE* File_OpenUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return FileHost_Open(path, mode);
}

bool File_IsRegularFile(const char* path) {
    if (!path || !*path) return false;
    const FileKind k = FileHost_Kind(path);
    if (k == FileKind::File) return true;
    if (k != FileKind::Link) return false;
    std::FILE* f = FileHost_Open(path, "rb");  // a link counts when its target is a readable file
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool File_ExistsInBundle(const char* name) {
    std::string path;
    File_MapToBundleArea(&path, name);
    return File_IsRegularFile(path.c_str());
}

bool Directory_Exists(const char* path) { return path && *path && FileHost_Kind(path) == FileKind::Directory; }

bool Directory_CreateSingle(const char* path) {
    uint32_t error = 0;
    bool exists = false;
    return path && *path && FileHost_MakeDirectory(path, &error, &exists);
}

bool Directory_Create(const char* path) {
    if (!path || !*path) return false;
    if (Directory_Exists(path)) return true;
    // Parents come first: for a/b/c with only a present, the calls go up to a, then make a/b and
    // a/b/c on the way back.
    const std::string parent = File_GetDirectory(path, false);
    if (!parent.empty() && parent != path && !Directory_Create(parent.c_str())) return false;
    uint32_t error = 0;
    bool exists = false;
    // Asked again because a path ending in a separator has itself as parent: for "a/b/" the inner
    // call has just made "a/b".
    if (Directory_Exists(path) || FileHost_MakeDirectory(path, &error, &exists)) return true;
    g_OutputChannel.Printf("Error creating directory %s (error code %u)\n", path, error);
    return false;
}

FileHostReplacement* File_BeginReplace(const std::string& path) {
    if (path.empty() || !File_PathFreeOfLinks(path)) return nullptr;
    return FileHost_BeginReplace(path.c_str());
}

bool File_CommitReplace(const std::string& path, FileHostReplacement* replacement) {
    // Time has passed since File_BeginReplace, and a folder on the way may have become a link. The
    // pending replacement is then aborted, not left behind.
    if (!File_PathFreeOfLinks(path)) {
        FileHost_AbortReplace(replacement);
        return false;
    }
    return FileHost_CommitReplace(replacement);
}

// Nothing is mapped here, so both paths must already have gone through File_MapToSaveArea.
int32_t File_Rename(const char* from, const char* to) {
    if (!from || !to) return -1;
    return FileHost_Rename(from, to);
}

bool File_Delete(const char* name) {
    std::string path;
    // Goes through the save mapping, so a name in the current folder deletes the saved copy and
    // leaves the program folder's file alone.
    if (File_MapToSaveArea(&path, name) != 0 || path.empty() || !File_PathFreeOfLinks(path)) return false;
    return FileHost_DeleteFile(path.c_str());
}

uint32_t File_GetAttributes(const char* name) {
    std::string path;
    uint32_t bits = 0;
    // The save area answers first, as in File_FindForReading, and the read mapping is tried only
    // when it has no attributes to give.
    if (File_MapToSaveArea(&path, name) == 0 && !path.empty() && FileHost_Attributes(path.c_str(), &bits)) {
        return bits & 0x37u;
    }
    File_MapToBundleArea(&path, name);
    if (!path.empty() && FileHost_Attributes(path.c_str(), &bits)) return bits & 0x37u;
    // A file that has none of the masked bits also gives 0, so this value does not prove that the
    // file is missing.
    return 0;
}

std::string Path_GetExtension(const char* path) {
    if (!path) return std::string();
    // The last dot counts and stays in the result: "a.tar.gz" gives ".gz".
    const char* dot = std::strrchr(path, '.');
    return dot ? std::string(dot) : std::string();
}

std::string File_GetDirectory(const char* path, bool keepSeparator) {
    if (!path) return std::string();
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Whichever separator stands later wins, on every platform: "a/b\c" gives "a/b".
    if (!slash || (back && back > slash)) slash = back;
    if (!slash) return std::string();
    size_t n = static_cast<size_t>(slash - path);
    // An entry directly below the root: "/a" gives "/" with the separator and an empty string
    // without it, which ends the recursion of Directory_Create.
    if (n == 0) return keepSeparator ? std::string(1, *slash) : std::string();
    return std::string(path, keepSeparator ? n + 1 : n);
}

bool Environment_GetVariable(const char* name, std::string* out) {
    return name && FileHost_GetEnvironment(name, out);
}

// ---- in-memory files -------------------------------------------------------------------

MemFile* MemFile_Open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const bool text = std::strchr(mode, 't') != nullptr;
    const bool append = std::strchr(mode, 'a') != nullptr;
    // Append also reads, because closing writes the whole buffer back and would otherwise lose the
    // old content.
    const bool read = append || std::strchr(mode, 'r') != nullptr;
    const bool write = append || std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;
    MemFile* file = nullptr;
    if (read) {
        std::string path;
        if (!ChosenForReading(name, &path)) File_MapToBundleArea(&path, name);
        uint32_t size = 0;
        // Here the program folder is tried before the save area, the reverse of
        // File_FindForReading.
        uint8_t* block = path.empty() ? nullptr : File_ReadAll(path.c_str(), &size);
        if (!block && File_MapToSaveArea(&path, name) == 0) block = File_ReadAll(path.c_str(), &size);
        if (block) {
            file = new MemFile();
            file->buffer = new CBuffer(static_cast<int32_t>(size), BUFFER_GROW, 1);
            if (size) std::memcpy(file->buffer->m_data, block, size);
            // The copy goes straight into the buffer's memory, so the used size is set by hand;
            // the append position and the write on close both depend on it.
            file->buffer->m_usedSize = size;
            // Reading starts behind a UTF-8 byte order mark. The three bytes stay in the buffer,
            // so a write on close keeps them.
            if (text && size > 2 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF) file->buffer->Seek(0, 3);
            MEM_FREE(block);
        }
    }
    if (write) {
        // A file loaded for "r+" keeps its content. With "w", or when nothing was found, an empty
        // buffer is started instead.
        if (file) {
            if (append) file->buffer->Seek(0, static_cast<int32_t>(file->buffer->m_usedSize));
        } else {
            file = new MemFile();
            file->buffer = new CBuffer(0, BUFFER_GROW, 1);
        }
        file->buffer->TouchUsed(file->buffer->m_cursor);
        // Keeps the name as given, not the path it was read from: File_WriteAll maps it again on
        // close, so content loaded from the program folder is stored in the save area.
        file->saveName = String_Duplicate(name);
        file->writeBack = true;
    }
    // Still null when the file was wanted for reading only and neither area had it.
    if (file) file->text = text;
    return file;
}

bool MemFile_Close(MemFile* file) {
    if (!file) return false;
    // False is also the normal result for a file opened for reading only, not just for a failed
    // write.
    bool saved = false;
    if (file->writeBack && file->saveName) {
        CBuffer* b = file->buffer;
        // Writes the whole used part whatever the cursor's position. Nothing reaches the disk
        // before this, so a file that is never closed loses its changes.
        saved = File_WriteAll(file->saveName, b->m_data, b->m_usedSize);
    }
    // Everything is released even when the write failed, so the caller cannot retry with this
    // pointer.
    MEM_FREE(file->saveName);
    delete file->buffer;
    delete file;
    return saved;
}

int32_t MemFile_WriteText(MemFile* file, const char* text) {
    if (!file || !text || !*text) return 0;
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A lone \n gains a \r and an existing pair is left alone: "a\nb" and "a\r\nb" both become
        // the same four bytes.
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    return file->buffer->WriteRaw(out.data(), 1, static_cast<int32_t>(out.size()));
}
