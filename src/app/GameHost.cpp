#include "GameHost.h"

#include <vector>

#include "core/DebugOutput.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Scripts.h"
#include "library/DebugBuiltins.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

std::vector<CodeEntryInfo> g_codeInfos;
uint32_t g_publishedGeneration = UINT32_MAX;
GameChunkReaderFn g_roomReader = nullptr;
bool g_fatalExit = false;

// The interpreter's view of the loaded code (once per image).
void PublishCode() {
    if (g_publishedGeneration == g_GameImageGeneration && g_CodeTables.entries) return;
    g_publishedGeneration = g_GameImageGeneration;
    g_codeInfos.clear();
    GameCode_BuildEntryInfos(g_codeInfos);
    g_CodeTables = CodeGameTables{};
    g_CodeTables.entries = g_codeInfos.empty() ? nullptr : g_codeInfos.data();
    g_CodeTables.entryCount = static_cast<int32_t>(g_codeInfos.size());
    g_CodeTables.newFormat = g_GameHeader.newBytecode;
    g_CodeTables.strings = g_GameCode.strings.empty() ? nullptr : g_GameCode.strings.data();
    g_CodeTables.stringCount = static_cast<int32_t>(g_GameCode.strings.size());
}

CCodeBlock* CreateBlock(int32_t codeIndex) {
    PublishCode();
    auto* block = new CCodeBlock();
    Code_InitBlock(block, codeIndex);
    return block;
}
void FreeBlock(CCodeBlock* block) { delete block; }
bool ExecuteBlock(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, bool eventCall) {
    return Code_Execute(self, other, block, result, eventCall ? 1 : 0);
}
bool BlockIsEmpty(CCodeBlock* block) {
    return !block || (!block->m_native && (!block->m_body || block->m_body->length == 0));
}
const char* LastError() { return Error_LastText(); }
void PublishScripts(CScriptEntry** table, int32_t count) {
    g_ScriptTable = table;
    g_ScriptCount = count;
}
void FatalExit(int) { g_fatalExit = true; }
int32_t PendingRoom() { return g_PendingRoom; }

bool RoomReader(uint8_t* body, uint32_t length, uint8_t* start) {
    PublishCode();
    return g_roomReader ? g_roomReader(body, length, start) : false;
}

void AttachServices() {
    GameDataServices_Reset();
    g_GameDataServices.codeCreate = CreateBlock;
    g_GameDataServices.codeFree = FreeBlock;
    g_GameDataServices.codeExecute = ExecuteBlock;
    g_GameDataServices.codeIsEmpty = BlockIsEmpty;
    g_GameDataServices.lastErrorText = LastError;
    g_GameDataServices.publishScripts = PublishScripts;
    g_GameDataServices.registerBuiltins = Host_RegisterBuiltins;
    g_GameDataServices.fatalExit = FatalExit;
    g_GameDataServices.pendingRoom = PendingRoom;
    Runtime_Init();
    Runtime_AttachToLoader();
    g_roomReader = GameData_GetChunkReader(ChunkTag("ROOM"));
    GameData_SetChunkReader(ChunkTag("ROOM"), RoomReader);
    g_VMServices.globalStruct = GameData_GlobalObject;
}

std::string RefusalOr(const char* fallback) {
    const char* text = GameData_RefusalText();
    return text && *text ? text : fallback;
}

}  // namespace

void Host_RegisterBuiltins() {
    static bool done = false;
    if (done) return;
    done = true;
    Runtime_RegisterGameBuiltins();
    Library_RegisterEventAndDebugBuiltins();
    Library_RegisterAlarmBuiltins();
    Host_RegisterStandInBuiltins();
}

void Host_ApplyCommandLine() {
    const CommandLineSettings& s = g_CommandLine;
    g_ErrorState.headless = s.headless;
    if (s.noErrors) g_ErrorState.dialogsEnabled = false;
    g_VMHeadless = s.headless;
    g_VMTrace = s.trace;
    g_VMOldExec = !s.newExecution;
    if (!s.outputFile.empty()) DebugOutput_SetLogFile(LOG_SELECTOR_OUTPUT, s.outputFile.c_str());
    if (!s.debugOutputFile.empty()) DebugOutput_SetLogFile(LOG_SELECTOR_DEBUGOUTPUT, s.debugOutputFile.c_str());
    if (s.startupTrace) g_StartupTraceChannel = &g_DebugOutputChannel;
    if (s.outputDebugString) g_DebugOutputSinks.debuggerOutput = true;
    g_GameCommandLine.inAWindow = s.inAWindow;
    g_GameCommandLine.steam = s.storeBuild;
    g_GameCommandLine.manualVSync = s.manualVsync;
    g_GameCommandLine.sleepMarginGiven = s.sleepMarginSet;
    g_GameCommandLine.noAudio = s.audioOff;
    g_GameCommandLine.headless = s.headless;
    g_GameCommandLine.wallpaperMode = s.wallpaper;
    // Without a window nothing paces the frames: a headless game runs as
    // fast as its frames go.
    if (s.headless) g_MainLoopSettings.sleepPacingAllowed = false;
}

bool Host_LoadGame(const std::string& gameFile, std::string* error) {
    Thread_SetMainMarker();
    Timing_Init();
    VM_InstallCoreServices();
    Game_InitState();
    AttachServices();
    g_fatalExit = false;

    g_GameFileName = gameFile;
    if (!VorrelLoadGame()) {
        *error = "cannot read the game data file " + gameFile;
        return false;
    }
    const bool header = Game_LoadHeader();
    PublishCode();
    const bool walked = header && LoadGameData(g_GameImage.start, g_GameImage.size);
    PublishCode();
    if (!walked || g_fatalExit) {
        *error = "the game data file " + gameFile + " is not valid: " + RefusalOr("it could not be read");
        return false;
    }
    if (!PrepareGame()) {
        *error = "the game data file " + gameFile + " could not be prepared: " + RefusalOr("its scripts failed");
        return false;
    }
    return true;
}

bool Host_StartGame() {
    GameSpeed_Set(g_RuntimeGame.gameSpeed);
    g_Game.running = true;
    MainLoop_ResetTiming();
    return Run_Start(false) == RunStartResult::RoomStarted;
}

int32_t Host_EndGame() {
    Run_End();
    g_Game.running = false;
    Runtime_Shutdown();
    Code_FreeTable();
    GameData_FreeImage();
    return g_Game.exitCode;
}

HostRunResult Host_RunGame(const std::string& gameFile, int64_t frameLimit) {
    HostRunResult out;
    out.loaded = Host_LoadGame(gameFile, &out.error);
    if (!out.loaded) return out;
    // Without a room there is no frame to run: the game goes straight to its end.
    if (Host_StartGame()) {
        while (g_Game.running && !g_FrameTiming.stopRequested && (frameLimit <= 0 || out.frames < frameLimit)) {
            MainLoop_Tick();
            ++out.frames;
        }
    }
    out.exitCode = Host_EndGame();
    return out;
}
