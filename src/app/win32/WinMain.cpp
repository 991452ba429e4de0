// Vorrel.exe
#include <windows.h>

#include "app/win32/VorrelMain.h"

// Runs Vorrel_Main without a start callback and returns its exit code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Vorrel_Main(nullptr); }
