// The file area's record: once the header names the game, its save, cache
// and temporary folders follow that name, the working directory is the game
// file's folder, and the options may turn the sandbox off.
#include "io/IoModule.h"

#include "io/FileArea.h"
#include "io/Path.h"
#include "io/buffer/BufferTable.h"
#include "platform/Directories.h"

namespace {

void HeaderRead(const ModuleGame& game) {
    // Naming the area drops the platform's cached folders (the game file's
    // record stays).
    FileArea_SetProjectName(game.projectName, false);
    WorkingDirectory_Init(*game.gameFile ? game.gameFile : nullptr);
    // The run's temporary folder is named after the game.
    TempDirectory_Create(Path_SanitiseComponent(game.projectName));
}

void GameLoaded(const ModuleGame& game) {
    // The options ask for the roaming save folder: the area is named again.
    if (game.saveRoaming) {
        FileArea_SetProjectName(game.projectName, true);
    }
    FileArea_SetSandboxDisabled(game.fileSandboxOff);
}

}  // namespace

extern const Module g_IoModule = {
    .name = "io",
    .registerBuiltins = Buffer_RegisterBuiltins,
    .headerRead = HeaderRead,
    .gameLoaded = GameLoaded,
    .unload = TempDirectory_Delete,
};
