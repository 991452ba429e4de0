/*
 * Holds an atomic quit flag and offers an immediate process exit.
 */
#include "platform/App.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<bool> g_quitRequested{false};
}

void App_Quit() { g_quitRequested.store(true); }
bool App_QuitRequested() { return g_quitRequested.load(); }
void App_ResetQuit() { g_quitRequested.store(false); }

void Platform_ExitProcess(int code) {
    // _Exit need not flush stdio, so open output streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(code);
}
