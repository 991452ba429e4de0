#pragma once
// Hooks the debugger link into the main loop (its tick), the room change
// (breakpoints armed again after a restart), the runtime's messages for the
// editor and the script error report (pause on error while attached).
void Debug_Install();

// Start-up's step for the debug server, run once the game's header is read:
// unless the header disables the debugger, starts the server on the
// header's debugger port with the token of the command line ("-debugtoken")
// or of options.ini (DEFAULT's DebugToken), makes the editor's ping socket
// when an address is configured, and holds the game until the editor
// resumes it. Without a token nothing is started. True when the server runs.
bool Debug_StartForGame();
