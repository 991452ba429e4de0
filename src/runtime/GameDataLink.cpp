// The runtime's part of loading a game: the ROOM chunk reader, the reset of
// the room and instance tables, the header values the rooms read, and the
// one start-up path of a game run (prepare, load, start, end, unload).
#include "runtime/GameDataLink.h"

#include <string>
#include <utility>

#include "core/RValue.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/InterpreterLink.h"
#include "gamedata/Scripts.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/VMInit.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ValueAccess.h"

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

// ---- argument variables ----------------------------------------------------------------
// The running script call's arguments: g_VMArgCount values at g_VMArgBase.

constexpr int32_t kArgumentSlots = 16;

RValue* ArgumentSlot(int32_t n) {
    if (n < 0 || n >= g_VMArgCount || !g_VMArgBase) return nullptr;
    return &g_VMArgBase[n];
}

// argumentK: undefined past the count; the whole value, or element [index].
bool ReadArgumentK(int32_t k, int32_t index, RValue* out) {
    RValue* slot = ArgumentSlot(k);
    if (!slot) {
        RValue_Free(out);
        *out = RValue_MakeUndefined();
        return true;
    }
    if (index == VM_WHOLE_VALUE) {
        RValue_Free(out);
        RValue_InitCopy(out, slot);
        return true;
    }
    return Variable_ReadSlot(out, slot, index);
}

// Assigns argument K (whole, or element [index]); fails past the count.
bool WriteArgumentK(int32_t k, int32_t index, const RValue* value) {
    RValue* slot = ArgumentSlot(k);
    if (!slot) return false;
    if (index == VM_WHOLE_VALUE) {
        RValue_Copy(slot, value);
        return true;
    }
    return Variable_WriteSlot(slot, value, nullptr, index);
}

template <int K>
bool GetArgumentK(CInstance*, int32_t index, RValue* out) {
    return ReadArgumentK(K, index, out);
}
template <int K>
bool SetArgumentK(CInstance*, int32_t index, RValue* value) {
    return WriteArgumentK(K, index, value);
}

// `argument[i]`: a copy of argument i; an index outside the count is an error.
bool GetArgument(CInstance*, int32_t index, RValue* out) {
    RValue* slot = ArgumentSlot(index);
    if (!slot) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Free(out);
    RValue_InitCopy(out, slot);
    return true;
}

// `argument[i] = v` assigns the whole value to argument i (0 for an index
// outside 0..15).
bool SetArgument(CInstance*, int32_t index, RValue* value) {
    const int32_t n = index >= 0 && index < kArgumentSlots ? index : 0;
    return WriteArgumentK(n, VM_WHOLE_VALUE, value);
}

bool GetArgumentCount(CInstance*, int32_t, RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeReal(g_VMArgCount > 0 ? g_VMArgCount : 0);
    return true;
}

template <int... K>
void AddArgumentK(std::integer_sequence<int, K...>) {
    (Variable_BuiltIn_Add(("argument" + std::to_string(K)).c_str(), GetArgumentK<K>, SetArgumentK<K>), ...);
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
    // Every variable registered here is a global one.
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("argument", GetArgument, SetArgument);
    AddArgumentK(std::make_integer_sequence<int, kArgumentSlots>{});
    Variable_BuiltIn_Add("argument_count", GetArgumentCount, nullptr);
}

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
    Runtime_Init();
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
    if (!LoadGameData(g_GameImage.start, g_GameImage.size)) {
        GameData_Log(LogChannel::Debug, "Failed to load the game\n");
        if (why) *why = "is not valid: " + refusal("it could not be read");
        Runtime_UnloadGame();
        return false;
    }
    if (!PrepareGame()) {
        if (why) *why = "could not be prepared: " + refusal("its scripts failed");
        Runtime_UnloadGame();
        return false;
    }
    return true;
}

bool Runtime_StartGame() {
    g_MainLoopSettings.sleepMargin = g_CommandLine.sleepMarginSet ? g_CommandLine.sleepMargin : g_GameOptions.sleepMargin;
    GameSpeed_Set(g_RuntimeGame.gameSpeed);
    g_Game.running = true;
    MainLoop_ResetTiming();
    return Run_Start(false) == RunStartResult::RoomStarted;
}

int32_t Runtime_EndGame() {
    Run_End();
    g_Game.running = false;
    return g_Game.exitCode;
}

void Runtime_UnloadGame() {
    Runtime_Shutdown();
    Code_FreeTable();
    GameData_FreeImage();
}
