// The runtime's record: the ROOM chunk reader and the reset of the room and
// instance tables, the header values the rooms read, the game clock, the
// builtin variables and the builtins of time sources, rooms, the game, game
// saves and the shape tests.
#include "runtime/RuntimeModule.h"

#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Scripts.h"
#include "platform/Timing.h"
#include "runtime/Async.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/GameSave.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/ShapeTestBuiltins.h"
#include "runtime/TimeSource.h"

namespace {

bool RoomChunkReader(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    Runtime_SyncGameHeader();
    g_LastInstanceId = g_GameHeader.lastInstanceId;
    const uint64_t size =
        imageStart == g_GameImage.start ? g_GameImage.size : static_cast<uint64_t>(body - imageStart) + length;
    return ROOM_Load(body, length, imageStart, size);
}

// The loader has already freed the object types when its reset hooks run:
// instances forget them before the rooms go, and no event runs.
void ResetRuntimeTables() {
    InstanceRoots_ForgetObjectTypes();
    Runtime_Shutdown();
}

void RegisterBuiltins() {
    TimeSource_RegisterBuiltins();
    Runtime_RegisterGameBuiltins();
    Runtime_RegisterShapeTestBuiltins();
}

void LoadBegin() {
    Runtime_Init();
    TimeSource_InitBuiltins();
}

void Unload() {
    Runtime_Shutdown();
    Game_ResetLoadQueue();
    Async_Shutdown();
    GameValues_FreeCaptions();
}

const ModuleChunkReader kReaders[] = {{"ROOM", RoomChunkReader}, {nullptr, nullptr}};

}  // namespace

void Runtime_SyncGameHeader() {
    g_RuntimeGame.headerFormatVersion = g_GameHeader.formatVersion;
    g_RuntimeGame.hasCode = g_GameCode.codeCount > 0 || g_GameCode.codeArray != 0;
    g_RuntimeGame.debuggerDisabled = g_GameHeader.debuggerDisabled != 0;
    g_RuntimeGame.gameSpeed = g_GameHeader.gameSpeed;
    g_RuntimeGame.roomOrder = g_GameHeader.roomOrder;
    g_RuntimeGame.endScripts = Script_GameEndCodes();
}

extern const Module g_RuntimeModule = {
    .name = "runtime",
    .chunkReaders = kReaders,
    .rootProvider = Runtime_MarkRoots,
    .registerVariables = Runtime_RegisterBuiltinVariables,
    .registerBuiltins = RegisterBuiltins,
    .processStart = Timing_Init,
    .loadBegin = LoadBegin,
    .loaderReset = ResetRuntimeTables,
    .unload = Unload,
};
