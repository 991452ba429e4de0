// Crash handling on Windows: the unhandled-exception filter writes a
// minidump through DbgHelp first, then reports what the script was doing.
#include "platform/Process.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <dbghelp.h>
#include <rpc.h>

#include <cstdio>
#include <cwchar>

#include "platform/PlatformEngineHooks.h"
#include "platform/Thread.h"

namespace {

bool g_installed = false;
// Read only when a dump is written; it chooses between the two sets of dump contents.
bool g_fullDump = false;
std::wstring g_directory;
// Goes from 0 to 1 at the first crash and is never reset, since the filter ends the process.
LONG g_crashing = 0;

// DbgHelp calls this while it writes the dump. It keeps every module in the dump but drops the
// data sections of those other than the two named below, which keeps the file small. TRUE accepts
// the item as output describes it.
BOOL CALLBACK Crash_MinidumpCallback(PVOID, PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output) {
    if (!input || !output) return FALSE;
    switch (input->CallbackType) {
    case ModuleCallback: {
        // The flag is set only when the dump type asks for data sections, which both types in
        // Crash_WriteMinidump do.
        if ((output->ModuleWriteFlags & ModuleWriteDataSeg) && input->Module.FullPath) {
            const wchar_t* path = input->Module.FullPath;
            const wchar_t* name = path;
            for (const wchar_t* p = path; *p; ++p)
                if (*p == L'\\' || *p == L'/') name = p + 1;
            wchar_t stem[MAX_PATH];
            std::swprintf(stem, MAX_PATH, L"%ls", name);
            // Cuts at the last dot only: "C:\Windows\kernel32.dll" gives the name "kernel32.dll"
            // and the stem "kernel32", which matches neither name, so its data sections go.
            if (wchar_t* dot = std::wcsrchr(stem, L'.')) *dot = L'\0';
            if (_wcsicmp(stem, L"Vorrel") != 0 && _wcsicmp(stem, L"ntdll") != 0) {
                std::printf("Excluding module data sections: %s \n", WideText_ToUtf8(path).c_str());
                output->ModuleWriteFlags &= ~ModuleWriteDataSeg;
            }
        }
        return TRUE;
    }
    case ThreadCallback:
    case ThreadExCallback:
    case IncludeThreadCallback:
    case IncludeModuleCallback: return TRUE;
    default: return FALSE;
    }
}

void RuntimeCheck_ErrorHook(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                            uintptr_t) {
    std::printf("Error type %d at %s line %d in %s", 0, file ? WideText_ToUtf8(file).c_str() : "",
                static_cast<int>(line), function ? WideText_ToUtf8(function).c_str() : "");
    (void)expression;
    // ExitProcess skips the C runtime's own exit steps, so all streams are flushed first.
    std::fflush(nullptr);
    ExitProcess(1);
}

LONG WINAPI Exception_Filter(EXCEPTION_POINTERS* pointers) {
    // A second crash while reporting the first ends the process at once.
    if (InterlockedExchange(&g_crashing, 1) != 0) ExitProcess(1);
    // The dump first: it is what survives when reporting crashes again.
    if (g_installed) Crash_WriteMinidump(pointers);
    std::printf("\nException detected during headless!\n");
    // The script stack is reported only for a crash on the main thread; other threads skip to the
    // exception code.
    if (Thread_IsMain()) {
        std::printf("LKL stack frame is!\n");
        // The hook may crash in its turn, and the second entry exits without a flush, so what is
        // printed so far goes out now.
        std::fflush(stdout);
        g_PlatformEngineHooks.crashScriptStack();
    }
    // Without exception data the report still appears, with code 0 and a null address.
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    char text[128];
    std::snprintf(text, sizeof text, "Exception happened code=%08x address=%p",
                  record ? static_cast<unsigned>(record->ExceptionCode) : 0u,
                  record ? record->ExceptionAddress : nullptr);
    Platform_Print(PlatformChannel::Main, "%s\n", text);
    std::fflush(nullptr);
    ExitProcess(1);
}

}  // namespace

// Builds directory, separator if needed, guid and ".dmp". The buffer holds 263 characters and the
// terminator: a 36-character guid, ".dmp" and an added separator take 41, so a directory of up to
// 222 characters fits. A longer one gives an empty string, not a cut path.
std::wstring Crash_DumpName(const std::wstring& directory, const std::wstring& guid) {
    wchar_t name[264];
    const bool trailing = !directory.empty() && (directory.back() == L'\\' || directory.back() == L'/');
    const int n = std::swprintf(name, 264, trailing ? L"%ls%ls.dmp" : L"%ls\\%ls.dmp", directory.c_str(), guid.c_str());
    if (n < 0 || n >= 264) return std::wstring();
    return std::wstring(name, static_cast<size_t>(n));
}

// The settings are stored before the filter is registered, because a crash may enter the filter
// from then on and it reads them.
void Crash_Install(bool fullDump, const std::string& directory) {
    g_fullDump = fullDump;
    g_directory = WideText_FromUtf8(directory);
    g_installed = true;
    // Adds one flag to the current error mode, so that the system's fault box does not hold up the
    // process; the other flags stay.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(Exception_Filter);
    _set_invalid_parameter_handler(RuntimeCheck_ErrorHook);
}

bool Crash_Installed() { return g_installed; }

// Returns the UTF-8 name of the dump file. The result is empty when no guid text can be made, the
// name is too long or the file cannot be created. A null argument writes a dump without exception
// data.
std::string Crash_WriteMinidump(void* exceptionPointers) {
    UUID uuid;
    UuidCreate(&uuid);
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text) return std::string();
    // Copied into a string of its own, because the RPC runtime's buffer is released on the next
    // line.
    const std::wstring guid = reinterpret_cast<wchar_t*>(text);
    RpcStringFreeW(&text);
    Platform_Print(PlatformChannel::Diagnostic, "CreateMiniDump called...\n");
    Platform_Print(PlatformChannel::Diagnostic, "minidump - %s\n", WideText_ToUtf8(guid.c_str()).c_str());

    const std::wstring name = Crash_DumpName(g_directory, guid);
    if (name.empty()) {
        std::printf("Minidump directory name is too long\n");
        return std::string();
    }
    // The result is not checked: the directory usually exists already, and if it is truly missing
    // CreateFileW fails and reports it. Only the last level of the path is created.
    CreateDirectoryW(g_directory.c_str(), nullptr);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("CreateFile %s failed. Error: %u \n", WideText_ToUtf8(name.c_str()).c_str(),
                    static_cast<unsigned>(GetLastError()));
        return std::string();
    }
    // Names the calling thread as the one that crashed, so this must run on that thread, as it
    // does from the filter. FALSE says that the pointers belong to this process's own memory.
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), static_cast<EXCEPTION_POINTERS*>(exceptionPointers),
                                        FALSE};
    MINIDUMP_CALLBACK_INFORMATION callback{Crash_MinidumpCallback, nullptr};
    const MINIDUMP_TYPE type = static_cast<MINIDUMP_TYPE>(
        g_fullDump ? (MiniDumpWithDataSegs | MiniDumpWithHandleData | MiniDumpWithUnloadedModules |
                      MiniDumpWithPrivateReadWriteMemory | MiniDumpWithFullMemoryInfo | MiniDumpWithThreadInfo)
                   : (MiniDumpWithDataSegs | MiniDumpWithHandleData));
    if (MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type,
                          exceptionPointers ? &info : nullptr, nullptr, &callback))
        std::printf("Minidump created.\n");
    else
        std::printf("MiniDumpWriteDump failed. Error: %u \n", static_cast<unsigned>(GetLastError()));
    wchar_t final[260];
    std::string written = WideText_ToUtf8(name.c_str());
    // A result of 260 or more is the size the path would need, with nothing usable in the buffer,
    // so only smaller results are printed. The query needs the file handle, hence it comes before
    // CloseHandle.
    if (GetFinalPathNameByHandleW(file, final, 260, 0) > 0 && GetFinalPathNameByHandleW(file, final, 260, 0) < 260) {
        std::printf("Minidump filepath is %s.\n", WideText_ToUtf8(final).c_str());
    }
    CloseHandle(file);
    std::fflush(stdout);
    return written;
}
