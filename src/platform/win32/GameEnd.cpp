// Ending the game from outside it on Windows: the window's close (WM_CLOSE,
// Alt+F4) and the console's control events (Ctrl-C, Ctrl-Break, the
// console closing). The request reaches the frame loop as WM_QUIT on the
// main thread; a watchdog thread ends the process when the game does not
// end in time (a script stuck in an endless loop never returns to it).
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/Directories.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Process.h"

namespace {

DWORD g_mainThread = 0;
HANDLE g_ended = nullptr;  // manual reset: set when the program shuts down
std::atomic<int> g_requests{0};

[[noreturn]] void EndNow(int code, const char* why) {
    Platform_Print(PlatformChannel::Main, "%s\n", why);
    // The script thread may still be running: only the temporary folder
    // is tidied, nothing the game holds is released.
    TempDirectory_Delete();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

DWORD WINAPI Watchdog(void*) {
    if (WaitForSingleObject(g_ended, kGameEndGraceMs) == WAIT_OBJECT_0) return 0;
    EndNow(g_PlatformEngineHooks.gameExitCode(), "The game did not end when asked to: ending the process");
}

BOOL WINAPI ConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Process_RequestGameEnd();
        // The system ends the process once a close handler returns: give the
        // game its time to end first (the watchdog ends it otherwise).
        if (g_ended) WaitForSingleObject(g_ended, kGameEndGraceMs + 1000);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// Called by Process_Prepare on the main thread.
void GameEnd_Install() {
    g_mainThread = GetCurrentThreadId();
    if (!g_ended) g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started from a console (a terminal, a test program): join it so its
    // Ctrl-C and Ctrl-Break reach the handler. The standard handles the
    // program was given stay as they are.
    if (!GetConsoleWindow()) {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE),
               in = GetStdHandle(STD_INPUT_HANDLE);
        bool joined = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
        // Wine hands a terminal's Ctrl-C (SIGINT) to the console handlers
        // only of a program that has a console: a hidden one is made there.
        if (!joined && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") && AllocConsole()) {
            joined = true;
            if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
        }
        if (joined) {
            if (out && out != INVALID_HANDLE_VALUE) SetStdHandle(STD_OUTPUT_HANDLE, out);
            if (err && err != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, err);
            if (in && in != INVALID_HANDLE_VALUE) SetStdHandle(STD_INPUT_HANDLE, in);
        }
    }
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

// Called by Process_Init and Process_Shutdown.
void GameEnd_Rearm() {
    g_requests = 0;
    if (g_ended) ResetEvent(g_ended);
}
void GameEnd_Ended() {
    if (g_ended) SetEvent(g_ended);
}

void Process_RequestGameEnd() {
    const int code = g_PlatformEngineHooks.gameExitCode();
    if (g_requests.fetch_add(1) > 0) EndNow(code, "The game was asked to end again: ending the process");
    Platform_Print(PlatformChannel::Main, "###game_end###%d\n", code);
    std::fflush(nullptr);
    if (g_mainThread) PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
    else PostMessageW(nullptr, WM_QUIT, 0, 0);
    if (!g_ended) return;  // no watchdog outside the program (tests)
    HANDLE thread = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}
