#pragma once
// Hooks the debugger link into the main loop (its tick), the room change
// (breakpoints armed again after a restart), the runtime's messages for the
// editor and the script error report (pause on error while attached).
void Debug_Install();
