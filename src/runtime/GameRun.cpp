// The runtime's part of loading a game: the ROOM chunk reader, the reset of
// the room and instance tables, the header values the rooms read, and the
// one start-up path of a game run (prepare, load, start, end, unload).
#include "runtime/GameRun.h"
#include "runtime/SubsystemHooks.h"

#include <string>
#include <utility>

#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/RValue.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/InterpreterSetup.h"
#include "gamedata/Scripts.h"
#include "io/FileArea.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "runtime/Async.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/TimeSource.h"
#include "vm/Error.h"
#include "vm/VMInit.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ArgumentVariables.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

bool RoomChunkReader(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    Runtime_SyncGameHeader();
    g_LastInstanceId = g_GameHeader.lastInstanceId;
    const uint64_t size = imageStart == g_GameImage.start ? g_GameImage.size : static_cast<uint64_t>(body - imageStart) + length;
    return ROOM_Load(body, length, imageStart, size);
}

// The loader has already freed the object types when its reset hooks run:
// instances forget them before the rooms go, and no event runs.
void ResetRuntimeTables() {
    InstanceRoots_ForgetObjectTypes();
    Runtime_Shutdown();
}

}  // namespace

void Runtime_SyncGameHeader() {
    g_RuntimeGame.headerFormatVersion = g_GameHeader.formatVersion;
    g_RuntimeGame.hasCode = g_GameCode.codeCount > 0 || g_GameCode.codeArray != 0;
    g_RuntimeGame.debuggerDisabled = g_GameHeader.debuggerDisabled != 0;
    g_RuntimeGame.gameSpeed = g_GameHeader.gameSpeed;
    g_RuntimeGame.roomOrder = g_GameHeader.roomOrder;
    g_RuntimeGame.endScripts = Script_GameEndCodes();
}

void Runtime_AttachToLoader() {
    static bool resetAdded = false;
    GameData_SetChunkReader(ChunkTag("ROOM"), RoomChunkReader);
    if (!resetAdded) {
        resetAdded = true;
        GameData_AddResetHook(ResetRuntimeTables);
    }
}

// ---- the start-up path -------------------------------------------------------------------

void Runtime_RegisterBuiltinVariables() {
    if (Variable_BuiltIn_Find("argument") >= 0) return;
    Variable_RegisterInstanceBuiltins();
    Variable_RegisterGlobalBuiltins();
}
namespace {
void (*g_headerLoaded)() = nullptr;
}  // namespace

void Runtime_PrepareGameLoad(const GameRunSetup& setup) {
    static bool timeBase = false;
    if (!timeBase) {
        timeBase = true;
        Timing_Init();
    }
    Thread_SetMainMarker();
    GameData_InitInterpreter();
    VM_InstallCoreServices();
    // Variable names of the game resolve against the builtin table, so it is
    // complete before the header pre-pass reads them.
    Runtime_RegisterBuiltinVariables();
    GameDataServices_Reset();
    g_GameDataServices.registerBuiltins = setup.registerBuiltins;
    if (setup.fatalExit) g_GameDataServices.fatalExit = setup.fatalExit;
    g_headerLoaded = setup.headerLoaded;
    Runtime_Init();
    TimeSource_InitBuiltins();
    Runtime_AttachToLoader();
}

bool Runtime_LoadGameImage(std::string* why) {
    auto refusal = [](const char* fallback) {
        const char* text = GameData_RefusalText();
        return std::string(text && *text ? text : fallback);
    };
    // A refused file leaves nothing behind: the rooms, code and tables that
    // were read before the refusal are freed with the image.
    if (!Game_LoadHeader()) {
        if (why) *why = "is not valid: " + refusal("it could not be read");
        Runtime_UnloadGame();
        return false;
    }
    // The file sandbox follows the game: its name names the save, cache and
    // temporary folders, its options may turn the sandbox off.
    FileArea_SetProjectName(g_GameHeader.projectName.c_str(), false);
    WorkingDirectory_Init(g_CommandLine.gameFile.empty() ? nullptr : g_CommandLine.gameFile.c_str());
    if (g_headerLoaded) g_headerLoaded();
    if (!LoadGameData(g_GameImage.start, g_GameImage.size)) {
        GameData_Log(LogChannel::Debug, "Failed to load the game\n");
        if (why) *why = "is not valid: " + refusal("it could not be read");
        Runtime_UnloadGame();
        return false;
    }
    FileArea_SetSandboxDisabled(g_GameOptions.fileSandboxOff);
    g_AudioHooks.init();
    if (!PrepareGame()) {
        if (why) *why = "could not be prepared: " + refusal("its scripts failed");
        Runtime_UnloadGame();
        return false;
    }
    return true;
}

bool Runtime_StartGame() {
    GameSpeed_Set(g_RuntimeGame.gameSpeed);
    g_Game.running = true;
    // Finalisers ("@@Dispose@@") run while the game runs.
    g_GCFinalisersEnabled = true;
    MainLoop_ResetTiming();
    g_AudioHooks.gameLoaded();
    return Run_Start(false) == RunStartResult::RoomStarted;
}

int32_t Runtime_EndGame() {
    g_GCFinalisersEnabled = false;
    g_AudioHooks.endRun();
    Run_End();
    g_Game.running = false;
    return g_Game.exitCode;
}

void Runtime_UnloadGame() {
    g_GCFinalisersEnabled = false;
    // The sounds of group 0 point into the image freed below.
    g_AudioHooks.quit();
    Runtime_Shutdown();
    Game_ResetLoadQueue();
    Async_Shutdown();
    Code_FreeTable();
    GameData_FreeImage();
    // What the game's load and its roots held goes now, before another game
    // loads or the program ends.
    GameData_ReleaseObjects();
    GC_CollectNow();
    GC_Reset();
}
