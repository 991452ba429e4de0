// Vorrel.exe's program entry: process preparation, the '@' folder moves,
// the passes and the fatal message of a game that cannot be loaded.
#include "app/win32/VorrelMain.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/GameHost.h"
#include "app/StartUp.h"
#include "core/DebugOutput.h"
#include "platform/CommandLine.h"
#include "platform/Dialog.h"
#include "platform/Directories.h"
#include "platform/Process.h"

bool Vorrel_DialogsToLog() {
    const char* value = std::getenv("VORREL_DIALOGS");
    return value && std::strcmp(value, "log") == 0;
}

int Vorrel_Main(void (*afterStart)()) {
    Process_Prepare();
    // Tests and CI route every blocking dialog to the log with one switch.
    if (Vorrel_DialogsToLog()) PlatformDialog_SetScripted(true);
    // Files named with '@' in the working directory move into its folders.
    FolderMove_Apply(Platform_GetCurrentDirectory());

    ProgramConfig config;
    config.window = true;
    config.defaultGameFile = Platform_GetModuleDirectory() + "data.win";
    config.afterStart = afterStart;
    const ProgramResult result = App_RunProgram(Process_CommandLine(), config);
    if (!result.loaded) {
        // No game named and none beside the program: one box that says so
        // (the loader has nothing to name and shows none).
        const bool unnamed = g_CommandLine.gameFile.empty();
        const std::string text =
            unnamed ? "Failed to load the game: no game data file was given and there is no " + config.defaultGameFile
                    : "Failed to load the game: " + result.error;
        g_OutputChannel.Printf("%s\n", text.c_str());
        std::fprintf(stderr, "Vorrel: %s\n", result.error.c_str());
        std::fflush(nullptr);
        // A load that already reported its failure (the loader's "Unable to
        // find game!!" box, a name it could not resolve) shows no second box.
        if (!g_CommandLine.headless && !g_CommandLine.noErrors && (unnamed || !Host_FatalExitCalled()))
            Platform_MessageBoxUtf8(text.c_str());
        return 1;
    }
    std::fflush(nullptr);
    return result.exitCode;
}
