#pragma once
// Calls the platform layer makes up into the engine: printing on the debug
// output channels, the quit request of the message pump and the error
// reporter. The program fills the table at start-up; the defaults keep the
// platform usable on its own (tests, tools).

enum class PlatformChannel { Main, Diagnostic, StartupTrace };

struct PlatformEngineHooks {
    // Prints a text on a debug output channel. Default: main and diagnostic
    // lines to stdout, the start-up trace dropped.
    void (*print)(PlatformChannel channel, const char* text);
    // A script-visible error (job token misuse). Default: the text on stderr.
    void (*raiseError)(const char* text);
    // WM_QUIT reached the pump. Default: App_Quit().
    void (*quitReceived)();
    // The window's client size changed (resizable game, not minimised).
    // Default: nothing (no graphics device to reset yet).
    void (*clientResized)(int width, int height);
    // The focus-lost pause the frame loop turns into an event. Default: nothing.
    void (*focusLostPause)();
    // After a crash, on the main thread: prints the running script's call
    // stack and function on stdout. Default: nothing (no interpreter).
    void (*crashScriptStack)();
    // The exit code the game ends with now (printed and used when the game
    // is ended from outside). Default: 0.
    int (*gameExitCode)();
    // A modal message box is about to block the main thread, and it has
    // ended: services that must keep running meanwhile (the debugger link)
    // move to a thread of their own. Default: nothing.
    void (*modalDialogStart)();
    void (*modalDialogEnd)();
    // The system reported a device change (WM_DEVICECHANGE): pads and
    // joysticks are looked for again. Default: nothing.
    void (*deviceChanged)();
    // Wallpaper mode: the frame timer fired; runs one pass of the main loop
    // and arms the timer again. Default: nothing.
    void (*wallpaperFrame)();
};

extern PlatformEngineHooks g_PlatformEngineHooks;
// Puts every hook back to its default.
void PlatformEngineHooks_Reset();

// printf-style print through g_PlatformEngineHooks.print (bounded to 2 KiB).
[[gnu::format(printf, 2, 3)]] void Platform_Print(PlatformChannel channel, const char* format, ...);
