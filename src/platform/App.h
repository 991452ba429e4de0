#pragma once
// Application-level requests that script-layer code makes of the platform.

// Asks the application to quit; the main loop ends after the current frame.
void App_Quit();
bool App_QuitRequested();
// Forgets a quit request (a new game run, tests).
void App_ResetQuit();

// Ends the process at once with the exit code.
[[noreturn]] void Platform_ExitProcess(int code);
