/*
 * Lets scripts test, change and search for files and folders, take file names apart, and read the
 * command line and environment. Script names are mapped to the save area or the bundle area:
 * lookups try both, while delete, rename and the folder changes go through ChangeablePath, which
 * yields only link-free save-area paths. The file search keeps its state in one shared list that
 * the first call fills, the next calls walk and the close call empties.
 */
#include "io/files/FileSystemBuiltins.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/FileHost.h"
#include "platform/CommandLine.h"
#include "platform/Directories.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"

namespace {

// The attribute bits that take part in a search; other bits of an entry are dropped before the
// comparison.
constexpr uint32_t kAttributeMask = 0x37;
constexpr uint32_t kFolderBit = 16;
constexpr size_t kMaxFoundName = 8191;

// The names of the running file search.
struct FileFindList {
    // Index of the name returned last; it equals the number of names once the search has run out.
    int32_t current = 0;
    std::vector<std::string> names;
    // True only after a first call that found at least one name, so names[0] exists whenever it is
    // set.
    bool active = false;
};
// There is a single search at a time: starting another one discards the list of the first.
FileFindList g_find;

void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

void SetBool(RValue& result, bool b) {
    RValue_Free(&result);
    result = RValue_MakeBool(b);
}

void SetString(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// The save-area path of a name that may be changed: mapped, and with no
// link or junction on the way below the save folder. Empty when refused.
std::string ChangeablePath(const char* name) {
    std::string path;
    // The tests run in this order because the link check needs a path that was mapped
    // successfully.
    if (File_MapToSaveArea(&path, name) != 0 || path.empty() || !File_PathFreeOfLinks(path)) return std::string();
    return path;
}

bool IsFolder(const std::string& path) { return !path.empty() && Directory_Exists(path.c_str()); }

// Adds the entries of one mapped mask that the requested attributes take.
void Search(const std::string& mask, uint32_t requested) {
    if (mask.empty()) return;
    const std::string folder = File_GetDirectory(mask.c_str(), true);
    // The folder keeps its separator, so its length is where the pattern starts: "C:\save\*.txt"
    // splits into "C:\save\" and "*.txt".
    const std::string pattern = mask.substr(folder.size());
    std::vector<FileHostEntry> entries;
    if (!FileHost_ListDirectory(folder.c_str(), &entries)) return;
    for (const FileHostEntry& e : entries) {
        if (!FileFind_Matches(pattern.c_str(), e.name.c_str())) continue;
        const uint32_t a = e.attributes & kAttributeMask;
        // A folder is taken only when bit 16 is requested. A file is taken when no other bit is
        // requested or when it shares one. So 0 gives all files and no folders, 16 gives all files
        // and the folders too, 2 gives only files with bit 2, and 18 gives those files plus the
        // folders.
        const bool take =
            (a & kFolderBit) ? (requested & kFolderBit) != 0 : (requested & ~kFolderBit) == 0 || (requested & a) != 0;
        if (!take || e.name == "." || e.name == ".." || e.name.size() > kMaxFoundName) continue;
        bool seen = false;
        // A name present in both areas is listed once, at the place where the save area, searched
        // first, put it. The comparison is exact, so names that differ in case both stay.
        for (const std::string& n : g_find.names) seen = seen || n == e.name;
        if (!seen) g_find.names.push_back(e.name);
    }
}

// The folder part of a path, or of the file a bare name means (save area
// first); empty when a bare name is found nowhere.
std::string FolderOf(const char* path, bool keepSeparator) {
    if (!*path) return std::string();
    // A path that names a folder is answered from its text alone; the disk is consulted only for a
    // bare name.
    std::string folder = File_GetDirectory(path, keepSeparator);
    if (!folder.empty()) return folder;
    std::string mapped;
    if (File_MapToSaveArea(&mapped, path) == 0 && File_IsRegularFile(mapped.c_str()))
        return File_GetDirectory(mapped.c_str(), keepSeparator);
    File_MapToBundleArea(&mapped, path);
    if (File_IsRegularFile(mapped.c_str())) return File_GetDirectory(mapped.c_str(), keepSeparator);
    return std::string();
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

// tolower is undefined for negative values, which a plain char above 127 may be, hence the cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// Matches without regard to case; * stands for any run of characters and ? for exactly one. The
// pattern *.* is a special case that also accepts names without a dot.
bool FileFind_Matches(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
    // Iterative wildcard match with one saved star position.
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            // Lets the star match nothing at first and remembers both places for a retry. Only the
            // latest star needs this, because a longer match for an earlier one could not help.
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && Lower(*p) == Lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            // A mismatch after a star: let the star swallow one more character and try again. With
            // a*b against "axbb", the star first takes "x", then "xb", and the last b matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // Only trailing stars may be left over, as they match nothing; a? therefore does not match
    // "a".
    return *p == 0;
}

void FileFind_Reset() { g_find = FileFindList(); }

void F_FileExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    std::string path;
    File_MapToBundleArea(&path, name);
    bool found = File_IsRegularFile(path.c_str());
    // File_MapToSaveArea returns 0 on success, so path is used only when the mapping worked.
    // Folders do not count as files in either area.
    if (!found && File_MapToSaveArea(&path, name) == 0) found = File_IsRegularFile(path.c_str());
    SetReal(result, found ? 1 : 0);
}

void F_FileDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    const std::string path = ChangeablePath(name);
    // The mapped path serves only for the checks; File_Delete is handed the name as the script
    // gave it.
    SetBool(result, !path.empty() && File_IsRegularFile(path.c_str()) && File_Delete(name));
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string from = ChangeablePath(ZBGetString(args, 0));
    const std::string to = ChangeablePath(ZBGetString(args, 1));
    // Never over an existing entry, never through a link.
    const bool ok = !from.empty() && !to.empty() && File_IsRegularFile(from.c_str()) &&
                    FileHost_Kind(to.c_str()) == FileKind::None && File_Rename(from.c_str(), to.c_str()) == 0;
    SetBool(result, ok);
}

void F_FileCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const char* source = ZBGetString(args, 0);
    const char* destination = ZBGetString(args, 1);
    std::string from;
    uint32_t size = 0;
    uint8_t* block = nullptr;
    // The source may come from either area and is read whole into memory before the destination is
    // touched.
    if (File_FindForReading(source, &from)) block = File_ReadAll(from.c_str(), &size);
    if (!block) {
        g_OutputChannel.Printf("Unable to open source file %s\n", source);
        return;
    }
    // File_WriteAll writes a temporary file beside the target, checks every
    // write and renames it over the target: a failed copy leaves the old
    // file whole.
    const bool written = File_WriteAll(destination, block, size);
    // Freed before the result is examined, so that both outcomes release the block.
    MEM_FREE(block);
    if (!written) {
        g_OutputChannel.Printf("Unable to open destination file %s\n", destination);
        return;
    }
    // Success is 0 and failure -1, unlike the true or false of rename and delete.
    SetReal(result, 0);
}

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    std::string path;
    // The bundle area is asked only if the save area has no such folder.
    bool found = File_MapToSaveArea(&path, name) == 0 && IsFolder(path);
    if (!found) {
        File_MapToBundleArea(&path, name);
        found = IsFolder(path);
    }
    SetReal(result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string path = ChangeablePath(ZBGetString(args, 0));
    SetBool(result, !path.empty() && Directory_Create(path.c_str()));
}

void F_DirectoryDestroy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A link or junction on the way, or the folder itself being one, stops
    // the deletion: nothing outside the save area is ever reached.
    const std::string path = ChangeablePath(ZBGetString(args, 0));
    if (!path.empty() && FileHost_Kind(path.c_str()) == FileKind::Directory) Directory_DeleteRecursive(path);
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, "");
    const char* mask = ZBGetString(args, 0);
    const uint32_t requested = static_cast<uint32_t>(ZBGetInt32(args, 1));
    // Must come before the searches, because Search appends to the list and checks for duplicates
    // against it.
    FileFind_Reset();
    std::string saveMask, readMask;
    File_MapToSaveArea(&saveMask, mask);
    File_MapToBundleArea(&readMask, mask);
    Search(saveMask, requested);
    Search(readMask, requested);
    if (g_find.names.empty()) return;
    g_find.active = true;
    SetString(result, g_find.names[0]);
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetString(result, "");
    if (!g_find.active) return;
    // With three names, the first call returns index 0 and the next two return 1 and 2. The one
    // after gives an empty string and parks current at 3, and further calls stay there.
    if (g_find.current + 1 >= static_cast<int32_t>(g_find.names.size())) {
        g_find.current = static_cast<int32_t>(g_find.names.size());
        return;
    }
    SetString(result, g_find.names[static_cast<size_t>(++g_find.current)]);
}

void F_FileFindClose(RValue& result, CInstance*, CInstance*, int, RValue*) { FileFind_Reset(); }

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    const uint32_t requested = static_cast<uint32_t>(ZBGetInt32(args, 1));
    // Returns just those requested bits that the file has: asking for 3 when the attributes are 33
    // gives 1.
    SetReal(result, requested & File_GetAttributes(name));
}

void F_FilenameName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* path = ZBGetString(args, 0);
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Both separators are accepted and the later one wins: "a/b\c.txt" gives "c.txt", and a path
    // that ends in a separator gives an empty string.
    if (!slash || (back && back > slash)) slash = back;
    SetString(result, slash ? slash + 1 : path);
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string folder = FolderOf(ZBGetString(args, 0), true);
    // An empty folder stays empty, since adding a separator would turn it into the root.
    if (!folder.empty() && !EndsWithSeparator(folder)) folder += '\\';
    SetString(result, folder);
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string folder = FolderOf(ZBGetString(args, 0), false);
    // A lone separator is kept because removing it would lose the root.
    if (folder.size() >= 2 && EndsWithSeparator(folder)) folder.pop_back();
    SetString(result, folder);
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* path = ZBGetString(args, 0);
    // The second character is read only after a letter was found, so an empty path is not read
    // past its terminator.
    const bool drive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    SetString(result, drive ? std::string(path, 2) : std::string());
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, Path_GetExtension(ZBGetString(args, 0)));
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string path = ZBGetString(args, 0);
    const std::string ext = ZBGetString(args, 1);
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        // Cuts at the last dot and appends ext as given: "save.dat" with ".bak" gives "save.bak",
        // and with an empty ext it gives "save".
        SetString(result, path.substr(0, dot) + ext);
    } else if (!ext.empty() && ext[0] != '.') {
        // A name without a dot gets one if ext lacks it, so "save" with "bak" becomes "save.bak".
        SetString(result, path + "." + ext);
    } else {
        SetString(result, path + ext);
    }
}

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, CommandLine_ArgCount()); }

void F_ParameterString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = ZBGetInt32(args, 0);
    // An index outside the argument list gives an empty string, not an error.
    const char* arg = index >= 0 && index < CommandLine_ArgCount() ? CommandLine_Arg(index) : nullptr;
    SetString(result, arg ? arg : "");
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::string value;
    // A variable that cannot be read gives an empty string, so scripts cannot tell it from one
    // that is set but empty.
    if (!Environment_GetVariable(ZBGetString(args, 0), &value)) value.clear();
    SetString(result, value);
}
