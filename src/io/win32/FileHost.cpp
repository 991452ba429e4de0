// Win32 file layer: UTF-8 names become UTF-16 at every system call.
#include "io/FileHost.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

const PathStyle kHostPathStyle = PathStyle::Windows;

bool FileHost_CurrentDirectory(std::string* out) {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return false;
    // With no buffer the call returns the size needed, including the terminator.
    std::vector<wchar_t> buffer(n + 1);
    if (GetCurrentDirectoryW(n + 1, buffer.data()) == 0) return false;
    *out = WideText_ToUtf8(buffer.data());
    while (out->size() > 3 && (out->back() == '\\' || out->back() == '/')) out->pop_back();
    return true;
}

bool FileHost_ExecutableDirectory(std::string* out) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means the path was cut off, so it is refused. The result
    // below keeps its trailing separator.
    if (n == 0 || n >= buffer.size()) return false;
    std::string path = WideText_ToUtf8(buffer.data());
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return false;
    *out = path.substr(0, slash + 1);
    return true;
}

bool FileHost_UserDataFolder(bool roaming, std::string* out) {
    wchar_t buffer[MAX_PATH];
    const wchar_t* variable = roaming ? L"%APPDATA%" : L"%LOCALAPPDATA%";
    const DWORD n = ExpandEnvironmentStringsW(variable, buffer, MAX_PATH);
    // An undefined variable is left unexpanded, so a leading '%' means there is no value. A count
    // above MAX_PATH is the size needed, with the buffer not usable.
    if (n == 0 || n > MAX_PATH || buffer[0] == L'%') return false;
    *out = WideText_ToUtf8(buffer);
    while (out->size() > 3 && (out->back() == '\\' || out->back() == '/')) out->pop_back();
    return !out->empty();
}

bool FileHost_TempFolder(std::string* out) {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // A count above the size passed in is the length needed and not a path.
    if (n == 0 || n > MAX_PATH + 1) return false;
    *out = WideText_ToUtf8(buffer);
    if (out->empty()) return false;
    if (out->back() != '\\' && out->back() != '/') *out += '\\';
    return true;
}

FileKind FileHost_Kind(const char* path) {
    const DWORD a = GetFileAttributesW(WideText_FromUtf8(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FileKind::None;
    // Tested before the folder bit because a junction or folder link carries both bits and must be
    // reported as Link.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    return FileKind::File;
}

// Makes one level only. The "already exists" error also comes up when a file holds the name, so it
// does not prove that there is a folder.
bool FileHost_MakeDirectory(const char* path, uint32_t* error, bool* alreadyExists) {
    if (CreateDirectoryW(WideText_FromUtf8(path).c_str(), nullptr)) return true;
    const DWORD e = GetLastError();
    if (error) *error = e;
    if (alreadyExists) *alreadyExists = e == ERROR_ALREADY_EXISTS;
    return false;
}

std::FILE* FileHost_Open(const char* path, const char* mode) {
    return _wfopen(WideText_FromUtf8(path).c_str(), WideText_FromUtf8(mode).c_str());
}

// Windows has no unnamed files to name afterwards: new files go by a
// temporary name as replacements do.
bool FileHost_CreateFile(const char*, const void*, uint64_t, bool) { return false; }

// State of one replacement, with names already in UTF-16. It lives from FileHost_BeginReplace
// until commit or abort, which both close the handle and delete the object.
struct FileHostReplacement {
    std::wstring target, temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Cleared by a failed write and not set again; the commit then deletes the temporary file
    // instead of moving it.
    bool ok = true;
    bool sync = true;  // flushed and moved write-through
};

bool FileHost_ReplaceFile(const char* path, const void* data, uint64_t size, bool syncFirst) {
    FileHostReplacement* r = FileHost_BeginReplace(path);
    if (!r) return false;
    // Must be set before the commit, which reads it both for the flush and for the move flags.
    r->sync = syncFirst;
    FileHost_WriteReplace(r, data, size);
    return FileHost_CommitReplace(r);
}

void FileHost_SyncFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // FlushFileBuffers needs a handle with write access. The wide sharing lets the open
        // succeed beside other handles that allow writing, and the reparse flag opens a link
        // itself instead of its target. Files that cannot be opened are skipped.
        HANDLE h = CreateFileW(WideText_FromUtf8(path.c_str()).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        FlushFileBuffers(h);
        CloseHandle(h);
    }
}

bool FileHost_DeleteFile(const char* path) { return DeleteFileW(WideText_FromUtf8(path).c_str()) != 0; }

int FileHost_Rename(const char* from, const char* to) {
    // _wrename fails with a nonzero result when `to` already exists.
    return _wrename(WideText_FromUtf8(from).c_str(), WideText_FromUtf8(to).c_str());
}

bool FileHost_Attributes(const char* path, uint32_t* out) {
    const DWORD a = GetFileAttributesW(WideText_FromUtf8(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    *out = static_cast<uint32_t>(a);
    return true;
}

bool FileHost_ListDirectory(const char* folder, std::vector<FileHostEntry>* out) {
    out->clear();
    std::wstring base = WideText_FromUtf8(folder);
    // The separator keeps the wildcard inside the folder: "C:\data" searches "C:\data\*". An empty
    // folder name searches "*", the current directory.
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    // FindFirstFileW already delivers the first entry, so the body runs before the next one is
    // fetched.
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
        out->push_back(FileHostEntry{WideText_ToUtf8(found.cFileName), static_cast<uint32_t>(found.dwFileAttributes)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

bool FileHost_GetEnvironment(const char* name, std::string* out) {
    const std::wstring w = WideText_FromUtf8(name);
    const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return false;
    std::vector<wchar_t> buffer(n + 1);
    // A variable set to nothing also returns 0 here, so the error code decides whether it vanished
    // between the two calls.
    if (GetEnvironmentVariableW(w.c_str(), buffer.data(), n + 1) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return false;
    }
    *out = WideText_ToUtf8(buffer.data());
    return true;
}

// Reads the thread's live error value, so it must be asked right after the failing call, before
// another system call can change it.
uint32_t FileHost_LastError() { return static_cast<uint32_t>(GetLastError()); }

// ---- replacements written piece by piece ----

FileHostReplacement* FileHost_BeginReplace(const char* path) {
    const std::wstring target = WideText_FromUtf8(path);
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[32];
        // The attempt number is multiplied before it is mixed in, so names differ even within one
        // clock tick: attempt 0 adds nothing, attempt 1 mixes in 9e3779b1.
        swprintf(suffix, 32, L".%08lx.tmp",
                 static_cast<unsigned long>(GetTickCount() ^ (GetCurrentProcessId() << 8) ^ attempt * 2654435761u));
        temp = target + suffix;
        // CREATE_NEW refuses an existing name, so the file is surely this replacement's own.
        // Sharing is 0, which keeps others from opening it until the handle is closed.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // Only a name collision is retried; other errors end the loop at once.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* r = new FileHostReplacement;
    r->target = target;
    r->temp = temp;
    r->handle = h;
    return r;
}

bool FileHost_WriteReplace(FileHostReplacement* r, const void* data, uint64_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t left = size;
    while (r->ok && left > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so large blocks go out in pieces of at most 1 GiB; 5
        // GiB takes five or more calls.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        // A write that succeeds with zero bytes counts as failure, since the loop would otherwise
        // never end.
        if (!WriteFile(r->handle, p, chunk, &written, nullptr) || written == 0) r->ok = false;
        p += written;
        left -= written;
    }
    return r->ok;
}

bool FileHost_CommitReplace(FileHostReplacement* r) {
    bool ok = r->ok;
    if (ok && r->sync && !FlushFileBuffers(r->handle)) ok = false;
    // Closed before the move, and even after a failure: the file was opened without sharing, so it
    // could be neither moved nor deleted while this handle is open.
    if (!CloseHandle(r->handle)) ok = false;
    // The move replaces an existing target. With `sync` it also returns only once the move has
    // reached the disk.
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (r->sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (ok && !MoveFileExW(r->temp.c_str(), r->target.c_str(), moveFlags)) ok = false;
    if (!ok) DeleteFileW(r->temp.c_str());
    delete r;
    return ok;
}

void FileHost_AbortReplace(FileHostReplacement* r) {
    // Closing comes first because the unshared handle would block the deletion. The target has not
    // been touched at this point.
    CloseHandle(r->handle);
    DeleteFileW(r->temp.c_str());
    delete r;
}
