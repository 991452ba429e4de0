// Vorrel.exe's entry, crashing on purpose once the game has started (the
// crash-handling tests run it with -minidump).
#include <windows.h>

#include "app/win32/VorrelMain.h"

namespace {
void CrashNow() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Vorrel_Main(CrashNow); }
