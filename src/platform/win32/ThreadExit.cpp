#include <windows.h>

#include "platform/Thread.h"

// Fiber-local storage: its callback runs when a thread ends, with that
// thread's value.
std::int32_t Thread_CreateExitKey(ThreadExitFunction onExit) {
    // The callback's calling convention is the one of every x64 function.
    const DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void (*)()>(onExit)));
    if (index == FLS_OUT_OF_INDEXES || index > 0x7FFFFFFF) return -1;
    return static_cast<std::int32_t>(index);
}

bool Thread_SetExitValue(std::int32_t key, void* value) {
    if (key < 0) return false;
    return FlsSetValue(static_cast<DWORD>(key), value) != 0;
}
