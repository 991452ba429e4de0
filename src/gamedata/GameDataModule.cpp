#include "gamedata/GameDataModule.h"

#include "gamedata/GameData.h"
#include "gamedata/InterpreterSetup.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// The code blocks, then the image they point into, then the objects the
// engine names outside script objects (so the collection after frees them),
// then the loader's own tables of the game.
void Unload() {
    Code_FreeTable();
    GameData_FreeImage();
    GameData_ReleaseObjects();
    GameData_FreeTables();
}

}  // namespace

extern const Module g_GameDataModule = {
    .name = "gamedata",
    .processStart = GameData_InitInterpreter,
    .unload = Unload,
};
