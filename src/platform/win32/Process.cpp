// Process-wide set-up on Windows.
#include "platform/Process.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <avrt.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>
#include <psapi.h>

#include <cstdlib>
#include <cwchar>

#include "platform/PlatformEngineHooks.h"
#include "platform/SharedBlock.h"

namespace {

// 0 while GDI+ is not running; Process_Init and Process_Shutdown both test it.
ULONG_PTR g_gdiplusToken = 0;
// The handle of the shared block's mapping, whether created here or inherited; g_mapped is the
// view of it in this process.
HANDLE g_mapping = nullptr;
SharedVorrelBlock* g_mapped = nullptr;
// The variable's value is the mapping handle as hexadecimal text, which Process_Init reads and
// then removes.
const wchar_t kBlockVariable[] = L"LUMENKAST_VORREL_BLOCK_HANDLE";
bool g_inherited = false;

}  // namespace

void* Process_BlockMapping() { return g_mapping; }
// Reading clears the flag, so an inherited block is reported to one caller only; later calls
// return false.
bool Process_TakeInheritedBlock() {
    const bool was = g_inherited;
    g_inherited = false;
    return was;
}

// GameEnd.cpp: the close and console-control requests and their watchdog.
void GameEnd_Install();
void GameEnd_Rearm();
void GameEnd_Ended();

// DPI awareness has to be set before the process creates any window, so this belongs ahead of the
// rest of the set-up.
void Process_Prepare() {
    SetProcessDPIAware();
    GameEnd_Install();
}

std::string Process_CommandLine() { return WideText_ToUtf8(GetCommandLineW()); }

// Returns -1 both when the query fails and when the system reports no figure at all.
int64_t Process_PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return -1;
    // Some systems leave PrivateUsage empty; the commit charge of the
    // process's private pages is the same figure.
    const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    return bytes ? static_cast<int64_t>(bytes) : -1;
}

// The path is looked up on the first call and kept, so the returned reference stays valid and a
// failure is kept as well.
const std::string& Platform_GetModulePath() {
    static const std::string path = [] {
        wchar_t buffer[1024];
        const DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
        // A result equal to the buffer size means the path was cut off; an empty string is
        // returned rather than a partial path.
        if (n == 0 || n >= 1024) return std::string();
        return WideText_ToUtf8(buffer);
    }();
    return path;
}

std::string Platform_GetModuleDirectory() {
    const std::string& path = Platform_GetModulePath();
    const size_t cut = path.find_last_of("\\/");
    // The separator is kept so a file name can be appended directly: C:\Games\a.exe gives
    // C:\Games\. A path without a separator gives an empty string.
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Tests by really opening the file. A directory fails, and so does a file that another process
// holds open for writing, since only read sharing is offered.
bool Platform_FileReadable(const std::string& path) {
    if (path.empty()) return false;
    HANDLE file = CreateFileW(WideText_FromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// Makes the path absolute without checking that it exists. Any failure returns the path as given.
std::string Platform_FullPath(const std::string& path) {
    if (path.empty()) return path;
    const std::wstring wide = WideText_FromUtf8(path);
    // With no buffer the call returns the size including the terminator, while the second call
    // returns the length without it: for C:\a.txt, n is 9 and got is 8.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring buffer(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    // The current directory can change between the two calls and make the result longer than the
    // buffer; got is then not below n.
    if (got == 0 || got >= n) return path;
    buffer.resize(got);
    return WideText_ToUtf8(buffer.c_str());
}

// Can run more than once: GDI+ is started only while its token is 0, and a block already mapped is
// left alone. The block comes from a handle named in the environment if there is one, otherwise a
// new one is created.
void Process_Init() {
    GameEnd_Rearm();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    if (!g_gdiplusToken) {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
    }
    if (g_mapped) return;  // a later pass keeps the block

    wchar_t value[32];
    const DWORD n = GetEnvironmentVariableW(kBlockVariable, value, 32);
    // 0 means the variable is missing or empty, and 32 or more that its text did not fit; both
    // lead to a new block.
    if (n > 0 && n < 32) {
        // An inherited handle has the same numeric value in the child process, so the text can be
        // turned straight back into a handle: "1a4" becomes 0x1a4.
        const unsigned long long handle = std::wcstoull(value, nullptr, 16);
        void* view = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), FILE_MAP_WRITE, 0, 0,
                                   sizeof(SharedVorrelBlock));
        if (!view) {
            Platform_Print(PlatformChannel::Main, "Unable to map inherited SharedVorrelBlock (error %u)!\n",
                           static_cast<unsigned>(GetLastError()));
            // ExitProcess does not go through the C library's exit, so the message is flushed
            // first. A handle that was passed on but can't be mapped ends the process; failing to
            // make a new block does not.
            std::fflush(nullptr);
            ExitProcess(1);
        }
        g_mapped = static_cast<SharedVorrelBlock*>(view);
        g_mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
        g_inherited = true;
        // The contents are taken over as they are; only a newly created block is filled with
        // defaults.
        SharedBlock_Use(g_mapped);
        // Removed so that processes started later don't inherit the variable and take its number
        // for a handle of their own.
        SetEnvironmentVariableW(kBlockVariable, nullptr);
        return;
    }
    // TRUE marks the handle as inheritable, which a child process needs to receive the block.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a file on disk.
    g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, SEC_COMMIT | PAGE_READWRITE, 0,
                                   sizeof(SharedVorrelBlock), nullptr);
    if (!g_mapping) {
        Platform_Print(PlatformChannel::Main,
                       "Unable to create file mapping for SharedVorrelBlock (error %u), game_change() will be unavailable\n",
                       static_cast<unsigned>(GetLastError()));
        // g_mapped stays null here, so a later Process_Init tries again.
        return;
    }
    void* view = MapViewOfFile(g_mapping, FILE_MAP_WRITE, 0, 0, sizeof(SharedVorrelBlock));
    if (!view) {
        Platform_Print(PlatformChannel::Main,
                       "Unable to map SharedVorrelBlock (error %u), game_change() will be unavailable\n",
                       static_cast<unsigned>(GetLastError()));
        return;
    }
    g_mapped = static_cast<SharedVorrelBlock*>(view);
    *g_mapped = SharedBlock_Default();
    // The defaults are written before the block is handed over, so its users never see it
    // unfilled.
    SharedBlock_Use(g_mapped);
}

// Zeroing the token lets a later Process_Init start GDI+ again. The shared block stays mapped,
// since that later pass expects to keep it.
void Process_Shutdown() {
    GameEnd_Ended();
    if (g_gdiplusToken) Gdiplus::GdiplusShutdown(g_gdiplusToken);
    g_gdiplusToken = 0;
}

// Must be called on the thread that is to be raised, as the thread and MMCSS calls act on the
// current one. Each failure is only logged and the next step still runs, except that without an
// MMCSS task there is no priority to set on it.
void Process_RaisePriorities() {
    const auto diag = PlatformChannel::Diagnostic;
    Platform_Print(diag, "Attempting to use high process priority settings\n");
    HANDLE process = GetCurrentProcess();
    if (SetPriorityClass(process, HIGH_PRIORITY_CLASS)) {
        Platform_Print(diag, "Set process priority to HIGH_PRIORITY_CLASS\n");
    } else {
        Platform_Print(diag,
                       "!!! Couldn't set priority class of process to HIGH_PRIORITY_CLASS (error: 0x%08x), trying "
                       "ABOVE_NORMAL_PRIORITY_CLASS\n",
                       static_cast<unsigned>(GetLastError()));
        if (SetPriorityClass(process, ABOVE_NORMAL_PRIORITY_CLASS))
            Platform_Print(diag, "Set process priority to ABOVE_NORMAL_PRIORITY_CLASS\n");
        else
            Platform_Print(diag, "!!! Couldn't set priority class of process to ABOVE_NORMAL_PRIORITY_CLASS (error: 0x%08x)\n",
                           static_cast<unsigned>(GetLastError()));
    }
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST))
        Platform_Print(diag, "Set main thread priority to HIGHEST\n");
    else
        Platform_Print(diag, "!!! Couldn't set thread priority to HIGHEST (error: 0x%08x)\n",
                       static_cast<unsigned>(GetLastError()));
    PROCESS_POWER_THROTTLING_STATE power{};
    power.Version = 1;
    power.ControlMask = 4;  // timer-resolution requests count in the background too
    // A bit set in ControlMask but clear in StateMask turns that kind of throttling off, rather
    // than leaving the choice to the system.
    power.StateMask = 0;
    if (!SetProcessInformation(process, ProcessPowerThrottling, &power, sizeof power))
        Platform_Print(diag, "!!! Couldn't set process power settings\n");
    // The index must be 0 on a thread's first registration; the call fills in the one assigned.
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("Games", &taskIndex);
    if (!task) {
        Platform_Print(diag, "Couldn't set main thread characteristics with AvSetMmThreadCharacteristicsA() - error: 0x%08x\n",
                       static_cast<unsigned>(GetLastError()));
        return;
    }
    Platform_Print(diag, "Registered with MMCSS 'Games' task\n");
    if (AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL))
        Platform_Print(diag, "Set MMCSS thread priority to CRITICAL\n");
    else
        Platform_Print(diag, "!!! Couldn't set MMCSS thread priority to CRITICAL (error: 0x%08x)\n",
                       static_cast<unsigned>(GetLastError()));
}
