// Ending the game from outside it on the test host: SIGINT (Ctrl-C) and
// SIGTERM. The handler only counts the request and wakes a watchdog
// thread; the message pump (run by the frame loop and by long-running
// scripts) turns the request into the quit the frame loop ends on, and the
// watchdog ends the process when the game does not end in time.
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/Directories.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace {

sem_t g_wake;
std::atomic<int> g_signals{0};   // requests made by signals
std::atomic<int> g_requests{0};  // requests of any kind this pass
std::atomic<bool> g_pending{false};
std::mutex g_lock;
std::condition_variable g_endedChanged;
bool g_ended = false;
int g_watchdogs = 0;  // watchdog threads not yet returned; guarded by g_lock

[[noreturn]] void EndNow(int code, const char* why) {
    Platform_Print(PlatformChannel::Main, "%s\n", why);
    TempDirectory_Delete();
    std::fflush(nullptr);
    _exit(code);
}

void OnSignal(int) {
    g_signals.fetch_add(1);
    sem_post(&g_wake);
}

// Waits for signals; each one is a request to end the game.
void SignalThread() {
    for (;;) {
        while (sem_wait(&g_wake) != 0) {}
        Process_RequestGameEnd();
    }
}

void Watchdog() {
    std::unique_lock<std::mutex> hold(g_lock);
    if (g_endedChanged.wait_for(hold, std::chrono::milliseconds(kGameEndGraceMs), [] { return g_ended; })) {
        // The last touch of the lock and the condition: GameEnd_Ended waits
        // for it, so the process never ends under a watchdog still using them.
        --g_watchdogs;
        g_endedChanged.notify_all();
        return;
    }
    hold.unlock();
    EndNow(g_PlatformEngineHooks.gameExitCode(), "The game did not end when asked to: ending the process");
}

}  // namespace

// Called by Process_Init: installs the handlers once per process and
// starts the pass with no request.
void GameEnd_Rearm() {
    static bool installed = [] {
        sem_init(&g_wake, 0, 0);
        std::thread(SignalThread).detach();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        return true;
    }();
    (void)installed;
    std::lock_guard<std::mutex> hold(g_lock);
    g_ended = false;
    g_requests = 0;
    g_pending = false;
}

// Called by Process_Shutdown: the game ended, the watchdog stands down, and
// the end waits until it has.
void GameEnd_Ended() {
    std::unique_lock<std::mutex> hold(g_lock);
    g_ended = true;
    g_endedChanged.notify_all();
    g_endedChanged.wait(hold, [] { return g_watchdogs == 0; });
}

void Process_RequestGameEnd() {
    const int code = g_PlatformEngineHooks.gameExitCode();
    if (g_requests.fetch_add(1) > 0) EndNow(code, "The game was asked to end again: ending the process");
    Platform_Print(PlatformChannel::Main, "###game_end###%d\n", code);
    std::fflush(nullptr);
    // The watchdog is counted and started before the frame loop may see the
    // request: from then on the frame loop, and the process's end, can run
    // while this thread does nothing more.
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_watchdogs;
    }
    std::thread(Watchdog).detach();
    g_pending = true;
}

// The quit of a request reaches the frame loop on the main thread.
bool GameEnd_TakePending() { return Thread_IsMain() && g_pending.exchange(false); }
