#include "GameDataTestSupport.h"

#include <algorithm>

#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMOutput.h"
#include "AsmRun.h"
#include "platform/App.h"
#include "platform/Thread.h"
#include "vm/VMServices.h"

namespace gdtest {

std::vector<int32_t> g_executed;
std::vector<int32_t> g_failingCodes;
std::vector<int> g_exitCodes;

namespace {

// Token blocks: addresses inside this array, never dereferenced.
alignas(16) char g_tokens[1 << 16];

CCodeBlock* TokenCreate(int32_t codeIndex) {
    if (codeIndex < 0 || codeIndex >= static_cast<int32_t>(sizeof g_tokens)) return nullptr;
    return reinterpret_cast<CCodeBlock*>(g_tokens + codeIndex);
}
void TokenFree(CCodeBlock*) {}
bool TokenExecute(CInstance*, CInstance*, CCodeBlock* block, RValue*, bool) {
    const int32_t code = TokenCodeIndex(block);
    g_executed.push_back(code);
    return std::find(g_failingCodes.begin(), g_failingCodes.end(), code) == g_failingCodes.end();
}
bool TokenIsEmpty(CCodeBlock*) { return false; }
const char* LastError() { return "stand-in failure"; }
void RecordExit(int code) { g_exitCodes.push_back(code); }

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void RegisterTestBuiltins() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const char* name : {"show_debug_message", "instance_create", "irandom"}) Function_Add(name, Nothing, -1);
}

}  // namespace

int32_t TokenCodeIndex(const CCodeBlock* block) {
    if (!block) return -1;
    return static_cast<int32_t>(reinterpret_cast<const char*>(block) - g_tokens);
}

namespace {

void ResetCommon(std::string* output, std::string* debug) {
    Thread_SetMainMarker();
    // Blocks of the last load are freed by the services that made them, and
    // nothing keeps pointing into its bytes.
    g_GameDataServices.fatalExit = RecordExit;
    GameData_Reset();
    GameData_UseImage(nullptr, 0);
    Error_ResetState();
    g_ErrorState.headless = true;
    g_ErrorState.dialogsEnabled = false;
    g_PendingRoom = PENDING_ROOM_NONE;
    App_ResetQuit();
    VMOutput_SetCapture(output, debug);
    GameDataServices_Reset();
    g_GameDataServices.fatalExit = RecordExit;
    RegisterTestBuiltins();
    g_executed.clear();
    g_failingCodes.clear();
    g_exitCodes.clear();
}

}  // namespace

void ResetInterpreterEnvironment(std::string* output, std::string* debug) {
    ResetCommon(output, debug);
    vorrel::assembler::Asm_PrepareRuntime();
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
}

void ResetLoaderEnvironment(std::string* output, std::string* debug) {
    ResetCommon(output, debug);
    g_GameDataServices.codeCreate = TokenCreate;
    g_GameDataServices.codeFree = TokenFree;
    g_GameDataServices.codeExecute = TokenExecute;
    g_GameDataServices.codeIsEmpty = TokenIsEmpty;
    g_GameDataServices.lastErrorText = LastError;
    g_GameDataServices.registerBuiltins = RegisterTestBuiltins;
}

void LoadBytes(LoadedGame& game, std::vector<uint8_t> bytes) {
    game.bytes = std::move(bytes);
    GameData_UseImage(game.bytes.data(), game.bytes.size());
    game.header = Game_LoadHeader();
    game.loaded = LoadGameData(game.bytes.data(), game.bytes.size());
}

LoadedGame LoadProject(const std::string& text) {
    LoadedGame game;
    game.image = vtest::BuildGame(text);
    LoadBytes(game, game.image.bytes);
    return game;
}

}  // namespace gdtest
