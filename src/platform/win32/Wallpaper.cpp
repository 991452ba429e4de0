// Wallpaper mode on Windows: the desktop layer behind the icons, the
// low-level mouse hook (the window behind the icons gets no mouse messages
// of its own), the frame timer whose firing runs the frames in the main
// loop's wait, and the test whether other windows cover the wallpaper.
#include "platform/Wallpaper.h"

#include <dwmapi.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/Monitors.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/TimeBase.h"
#include "platform/Timing.h"
#include "platform/Window.h"
#include "platform/win32/WallpaperWindow.h"

LRESULT CALLBACK Window_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

HHOOK g_hook = nullptr;
HANDLE g_timer = nullptr;
int64_t g_nextDue = 0;  // when the armed timer fires (Timing_GetTime), 0 before the first
bool g_covered = false;
HWND g_parent = nullptr;

LRESULT CALLBACK MouseHook(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = static_cast<HWND>(PlatformWindow_Handle());
    if (!g_covered && code == HC_ACTION && window) {
        const auto* data = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        RECT r{};
        GetWindowRect(window, &r);
        const int32_t x = data->pt.x - r.left;
        const int32_t y = data->pt.y - r.top;
        Window_Proc(window, static_cast<UINT>(wParam), 0,
                    static_cast<LPARAM>((uint32_t(x) & 0xFFFF) | (uint32_t(y) & 0xFFFF) << 16));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void TimerFired() { g_PlatformEngineHooks.wallpaperFrame(); }

struct FindState {
    WallpaperParent found;
};

BOOL CALLBACK FindWorkerW(HWND top, LPARAM param) {
    auto* state = reinterpret_cast<FindState*>(param);
    if (!FindWindowExW(top, nullptr, L"SHELLDLL_DefView", nullptr)) return TRUE;
    state->found.shell = top;
    HWND worker = FindWindowExW(nullptr, top, L"WorkerW", nullptr);
    if (!worker) worker = FindWindowExW(top, nullptr, L"WorkerW", nullptr);
    state->found.parent = worker;
    return FALSE;
}

// ---- occlusion ---------------------------------------------------------------------------

struct CoverState {
    HWND game = nullptr;
    std::vector<HRGN> regions;
    std::vector<bool> visible;
    bool anyVisible = true;
};

bool Cloaked(HWND window) {
    DWORD cloaked = 0;
    return SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

bool SeeThrough(HWND window) {
    if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
    BYTE alpha = 255;
    DWORD flags = 0;
    return GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) && alpha < 255;
}

BOOL CALLBACK CoverWindow(HWND window, LPARAM param) {
    auto* state = reinterpret_cast<CoverState*>(param);
    if (window == state->game || (g_parent && window == g_parent)) return FALSE;
    if (!IsWindowVisible(window) || Cloaked(window) || SeeThrough(window)) return TRUE;
    RECT r{};
    if (!GetWindowRect(window, &r)) return TRUE;
    HRGN cover = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    bool emptied = false;
    for (size_t i = 0; i < state->regions.size(); ++i) {
        if (!state->visible[i]) continue;
        if (CombineRgn(state->regions[i], state->regions[i], cover, RGN_DIFF) == NULLREGION) {
            state->visible[i] = false;
            emptied = true;
        }
    }
    DeleteObject(cover);
    if (emptied) {
        state->anyVisible = false;
        for (bool v : state->visible) state->anyVisible = state->anyVisible || v;
        if (!state->anyVisible) return FALSE;
    }
    return TRUE;
}

}  // namespace

WallpaperParent Wallpaper_FindParent() {
    FindState state;
    if (HWND progman = FindWindowA("Progman", nullptr)) {
        // Asks the shell to make its WorkerW layer behind the icons.
        DWORD_PTR unused = 0;
        SendMessageTimeoutW(progman, 0x52C, 13, 0, SMTO_NORMAL, 1000, &unused);
        SendMessageTimeoutW(progman, 0x52C, 13, 1, SMTO_NORMAL, 1000, &unused);
        EnumWindows(FindWorkerW, reinterpret_cast<LPARAM>(&state));
    }
    return state.found;
}

void Wallpaper_SetParentWindow(HWND parent) { g_parent = parent; }

bool WallpaperInput_Start() {
    if (!g_hook) g_hook = SetWindowsHookExW(WH_MOUSE_LL, MouseHook, GetModuleHandleW(nullptr), 0);
    if (!g_timer) g_timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return g_hook != nullptr || g_timer != nullptr;
}

void WallpaperInput_Stop() {
    if (g_hook) UnhookWindowsHookEx(g_hook);
    if (g_timer) {
        CancelWaitableTimer(g_timer);
        CloseHandle(g_timer);
    }
    g_hook = nullptr;
    g_timer = nullptr;
    g_nextDue = 0;
}

bool WallpaperInput_Active() { return g_hook != nullptr || g_timer != nullptr; }
bool WallpaperInput_TimerDriven() { return g_timer != nullptr; }

void WallpaperTimer_Arm(int64_t periodMicros) {
    if (!g_timer) return;
    // One period a frame: each firing is due a period after the one before,
    // not a period after the frame it ran ended.
    const int64_t now = Timing_GetTime();
    const int64_t next = TimeBase_NextPeriodDue(g_nextDue, now, periodMicros);
    g_nextDue = next;
    LARGE_INTEGER due;
    due.QuadPart = -std::max<int64_t>(next - now, 0) * 10;  // relative, 100 ns units
    if (!SetWaitableTimer(g_timer, &due, 0, nullptr, nullptr, FALSE))
        Platform_Print(PlatformChannel::Main, "Unable to setup timer %08x\n", unsigned(GetLastError()));
}

void WallpaperTimer_Wait() {
    if (!g_timer) return;
    // Messages or the timer end the wait; a timer that fired runs the frame
    // here, whose arming of the next period resets it. (A completion routine
    // would run only when an alertable wait begins or ends: under Wine, on a
    // busy machine, often a whole wait of 33 ms after the timer fired.)
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &g_timer, 33, QS_ALLINPUT | QS_TOUCH | QS_POINTER,
                                                   MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) TimerFired();
}

void Wallpaper_SetCovered(bool covered) { g_covered = covered; }

bool Window_FullyCovered() {
    HWND game = static_cast<HWND>(PlatformWindow_Handle());
    if (!game) return false;
    RECT r{};
    if (!GetWindowRect(game, &r)) return false;
    CoverState state;
    state.game = game;
    for (const MonitorRect& m : Display_ListMonitors()) {
        RECT part{};
        const RECT monitor{m.left, m.top, m.right, m.bottom};
        if (!IntersectRect(&part, &r, &monitor)) continue;
        state.regions.push_back(CreateRectRgn(part.left, part.top, part.right, part.bottom));
        state.visible.push_back(true);
    }
    if (state.regions.empty()) return false;
    EnumWindows(CoverWindow, reinterpret_cast<LPARAM>(&state));
    for (HRGN region : state.regions) DeleteObject(region);
    return !state.anyVisible;
}
