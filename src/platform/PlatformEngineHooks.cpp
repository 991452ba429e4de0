/*
 * Keeps the table of callbacks through which platform code reaches the engine, filled with
 * defaults until others are assigned. Platform_Print formats its text and passes it to the table's
 * print entry, and PlatformEngineHooks_Reset puts every default back.
 */
#include "platform/PlatformEngineHooks.h"

#include <cstdarg>
#include <cstdio>

#include "platform/App.h"

namespace {

void DefaultPrint(PlatformChannel channel, const char* text) {
    // Startup trace text is dropped unless another print hook is installed.
    if (channel == PlatformChannel::StartupTrace || !text) return;
    std::fputs(text, stdout);
}
void DefaultRaiseError(const char* text) { std::fprintf(stderr, "%s", text ? text : ""); }
void DefaultQuitReceived() { App_Quit(); }
void DefaultClientResized(int, int) {}
void DefaultFocusLostPause() {}
void DefaultCrashScriptStack() {}
void NoModalDialog() {}
void NoDeviceChange() {}
void NoWallpaperFrame() {}
int DefaultGameExitCode() { return 0; }

constexpr PlatformEngineHooks kDefaults = {
    .print = DefaultPrint,
    .raiseError = DefaultRaiseError,
    .quitReceived = DefaultQuitReceived,
    .clientResized = DefaultClientResized,
    .focusLostPause = DefaultFocusLostPause,
    .crashScriptStack = DefaultCrashScriptStack,
    .gameExitCode = DefaultGameExitCode,
    .modalDialogStart = NoModalDialog,
    .modalDialogEnd = NoModalDialog,
    .deviceChanged = NoDeviceChange,
    .wallpaperFrame = NoWallpaperFrame,
};

}  // namespace

PlatformEngineHooks g_PlatformEngineHooks = kDefaults;

void PlatformEngineHooks_Reset() { g_PlatformEngineHooks = kDefaults; }

void Platform_Print(PlatformChannel channel, const char* format, ...) {
    // Longer text is cut to 2047 characters plus the terminator. The buffer ends with this call,
    // so a print hook must copy what it keeps.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_PlatformEngineHooks.print(channel, text);
}
