// Directories on Windows, through the wide-character APIs so that user,
// folder and game names outside ASCII work.
#include "platform/Directories.h"
#include "platform/DirectoriesOs.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/PlatformEngineHooks.h"

namespace {

// Deletes everything inside the folder but not the folder itself, which the caller removes
// afterwards. It stops at the first failure, and what was deleted before that stays deleted.
bool DeleteTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        // These two entries name the folder itself and its parent; following them would lead the
        // deletion back into itself or out of the tree.
        if (name == L"." || name == L"..") continue;
        const std::wstring full = path + L"\\" + name;
        const DWORD attributes = found.dwFileAttributes;
        // Windows refuses to delete a read-only file, so the attribute is cleared first.
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        // Tested before the plain directory case, since a junction carries both attributes and
        // would otherwise be entered.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A junction or link: remove the link, never what it points at.
            ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(full.c_str()) != 0
                                                         : DeleteFileW(full.c_str()) != 0;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The contents go first, because RemoveDirectoryW accepts only an empty folder.
            ok = DeleteTree(full) && RemoveDirectoryW(full.c_str()) != 0;
        } else {
            ok = DeleteFileW(full.c_str()) != 0;
        }
    } while (ok && FindNextFileW(search, &found));
    // Read before FindClose, which may change it. FindNextFileW returns zero both at the end of
    // the listing and on an error, and only this code tells them apart.
    const DWORD error = GetLastError();
    FindClose(search);
    if (!ok || error != ERROR_NO_MORE_FILES) return false;
    return true;
}

}  // namespace

char DirectoriesOs_Separator() { return '\\'; }

std::string DirectoriesOs_SaveBase(bool roaming) {
    wchar_t buffer[MAX_PATH];
    const wchar_t* variable = roaming ? L"%appdata%" : L"%localappdata%";
    DWORD n = ExpandEnvironmentStringsW(variable, buffer, MAX_PATH);
    // The count includes the terminator, so MAX_PATH itself still fits. An undefined variable is
    // left in the text as it is, so a leading '%' means there was no value and the shell is asked
    // instead.
    if (n > 0 && n <= MAX_PATH && buffer[0] != L'%') return WideText_ToUtf8(buffer);
    if (SUCCEEDED(SHGetFolderPathW(nullptr, roaming ? CSIDL_APPDATA : CSIDL_LOCAL_APPDATA, nullptr, 0, buffer)))
        return WideText_ToUtf8(buffer);
    return std::string();
}

std::optional<std::string> DirectoriesOs_TempBase() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0) {
        Platform_Print(PlatformChannel::Diagnostic,
                       "Unable to create temporary directory - GetTempPath() failed with error %u\n",
                       static_cast<unsigned>(GetLastError()));
        return std::nullopt;
    }
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed, and the buffer is not used.
    if (n > MAX_PATH) {
        Platform_Print(PlatformChannel::Diagnostic,
                       "Unable to create temporary directory - buffer too short for GetTempPath() path\n");
        return std::nullopt;
    }
    return WideText_ToUtf8(buffer, static_cast<int>(n));
}

// An existing name is kept apart from a failure, and *error is written only for Failed.
DirectoryMake DirectoriesOs_MakeDirectory(const std::string& path, uint32_t* error) {
    if (CreateDirectoryW(WideText_FromUtf8(path).c_str(), nullptr)) return DirectoryMake::Created;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS) return DirectoryMake::Exists;
    if (error) *error = e;
    return DirectoryMake::Failed;
}

std::string Platform_GetCurrentDirectory() {
    // With no buffer the call returns the size including the terminator, but the second call
    // returns the length without it: "C:\Games" gives 9, then 8.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    // A result as large as the buffer means the current directory changed to a longer one between
    // the two calls.
    if (got == 0 || got >= n) return std::string();
    return WideText_ToUtf8(buffer.c_str(), static_cast<int>(got));
}

bool Directory_DeleteRecursive(const std::string& path) {
    if (path.empty()) return false;
    // Trailing separators are dropped below, but three characters are kept, so a drive root such
    // as "C:\" stays whole.
    std::wstring wide = WideText_FromUtf8(path);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    return DeleteTree(wide) && RemoveDirectoryW(wide.c_str()) != 0;
}

// Moves files lying directly in the folder to the places that FolderMove_Plan gives them and
// returns how many were moved. A folder that cannot be listed gives 0.
int32_t FolderMove_Apply(const std::string& folder) {
    std::wstring base = WideText_FromUtf8(folder);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    // The names are gathered before anything moves, so the new folders and moved files cannot
    // disturb the listing.
    std::vector<std::wstring> names;
    do {
        // An entry with any of the masked attribute bits set is left where it is.
        if ((found.dwFileAttributes & 0x17) == 0) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    int32_t moved = 0;
    for (const std::wstring& name : names) {
        std::optional<FolderMove> plan = FolderMove_Plan(WideText_ToUtf8(name.c_str()));
        if (!plan) continue;
        // CreateDirectoryW makes one level per call, so the plan must list parents before
        // children. A folder that exists already is no obstacle; a missing one makes the move
        // below fail, and that file is not counted.
        for (const std::string& f : plan->folders) CreateDirectoryW((base + WideText_FromUtf8(f)).c_str(), nullptr);
        // MoveFileExW without MOVEFILE_REPLACE_EXISTING never overwrites.
        if (MoveFileExW((base + name).c_str(), (base + WideText_FromUtf8(plan->target)).c_str(), 0)) ++moved;
    }
    return moved;
}
