// game_change on Windows: a suspended child of this program on the new
// game, the window state in the shared block, only the block's mapping
// inherited, then the wait for the child's first present.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/GameChange.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Process.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "platform/win32/WideText.h"

namespace {

// The child finds the shared block through this variable, which holds the mapping's handle value
// in hex.
const wchar_t kBlockVariable[] = L"LUMENKAST_VORREL_BLOCK_HANDLE";
// Process handle of the started child, owned here from GameChange_Start until
// GameChange_TakeRelaunch closes it; null means no change is pending.
HANDLE g_child = nullptr;
uint32_t g_presentsBefore = 0;

// Leaves the block's fields untouched when there is no window, and those of a failed query as they
// were. The position is that of the client area in screen coordinates, not of the window frame.
void StoreWindowState(SharedVorrelBlock& b) {
    HWND window = static_cast<HWND>(PlatformWindow_Handle());
    if (!window) return;
    RECT client{};
    if (GetClientRect(window, &client)) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        b.clientWidth = client.right - client.left;
        b.clientHeight = client.bottom - client.top;
        b.x = origin.x;
        b.y = origin.y;
    }
    // Without the visible bit, a window created with this style stays hidden until it is shown.
    b.style = static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE)) & ~static_cast<uint32_t>(WS_VISIBLE);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(window, &placement))
        std::memcpy(b.placement, &placement, std::min(sizeof placement, sizeof b.placement));
}

}  // namespace

bool GameChange_Start(const std::string& workingDirectory, const std::vector<std::string>& arguments) {
    // A path that does not fit makes the call return the full buffer size, so n >= size means a
    // cut path and nothing is started.
    std::vector<wchar_t> exe(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size()) return false;
    Platform_Print(PlatformChannel::Diagnostic, "Setting workingdir to %s\n", workingDirectory.c_str());

    SharedVorrelBlock& b = SharedBlock();
    StoreWindowState(b);
    HANDLE mapping = static_cast<HANDLE>(Process_BlockMapping());
    if (mapping) {
        wchar_t value[32];
        // An inherited handle has the same value in the child, so the number is enough: handle
        // 0x1A4 is passed as "1A4".
        std::swprintf(value, 32, L"%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mapping)));
        SetEnvironmentVariableW(kBlockVariable, value);
    }
    // The program path quoted, then each launch argument quoted on its own.
    const std::wstring program(exe.data(), n);
    std::wstring line = L"\"" + program + L"\"";
    const std::string tail = GameChange_QuoteArguments(arguments);
    if (!tail.empty()) line += L" " + WideText_FromUtf8(tail);
    // CreateProcessW may write into its command line, so it gets a terminated copy of its own.
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');

    // Only the block's mapping is inherited.
    SIZE_T size = 0;
    // This call only asks for the size the list needs; it fails by design.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // The list keeps the address of mapping, not its value, so mapping must outlive it. If any
    // step fails, the child starts with no inherited handles.
    bool listReady = mapping && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                     UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &mapping, sizeof mapping,
                                               nullptr, nullptr);
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    info.StartupInfo.wShowWindow = SW_SHOW;
    info.lpAttributeList = listReady ? list : nullptr;
    PROCESS_INFORMATION process{};
    const std::wstring directory = WideText_FromUtf8(workingDirectory);
    // Read before the child exists, so that its first present shows as a change.
    g_presentsBefore = b.presentCounter;
    // Suspended, so that the block holds the child's process id before any of its code runs.
    const BOOL created = CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, listReady ? TRUE : FALSE,
                                        CREATE_SUSPENDED | (listReady ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                        directory.empty() ? nullptr : directory.c_str(), &info.StartupInfo, &process);
    if (listReady) DeleteProcThreadAttributeList(list);
    if (!created) {
        Platform_Print(PlatformChannel::Diagnostic, "CreateProcess() failed with error code: 0x%x\n",
                       static_cast<unsigned>(GetLastError()));
        SetEnvironmentVariableW(kBlockVariable, nullptr);
        return false;
    }
    // The child got its copy of the environment at creation; later children of this process must
    // not see the variable.
    SetEnvironmentVariableW(kBlockVariable, nullptr);
    b.childProcessId = process.dwProcessId;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    g_child = process.hProcess;
    return true;
}

bool GameChange_Pending() { return g_child != nullptr; }

// Windows: the child runs the next game; this process waits for its first
// present (or its end, or 30 s) and ends: 0 when the child took over, 1
// when it ended before drawing.
bool GameChange_TakeRelaunch(std::string*) {
    if (!g_child) return false;
    const ULONGLONG start = GetTickCount64();
    DWORD code = 0;
    bool failed = false;
    while (SharedBlock().presentCounter == g_presentsBefore) {
        if (WaitForSingleObject(g_child, 5) == WAIT_OBJECT_0) {
            // The child may present and exit between two polls, so the counter is read again.
            // Success needs both exit code 0 and a changed counter.
            failed =
                !(GetExitCodeProcess(g_child, &code) && code == 0) || SharedBlock().presentCounter == g_presentsBefore;
            break;
        }
        // A child still running after the time limit leaves failed false, so this process exits
        // with 0.
        if (GetTickCount64() - start > 30000) break;
    }
    CloseHandle(g_child);
    g_child = nullptr;
    std::fflush(nullptr);
    ExitProcess(failed ? 1 : 0);
}

bool GameChange_InProcess() { return false; }
