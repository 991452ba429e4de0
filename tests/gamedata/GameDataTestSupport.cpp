/*
 * Puts the process-wide loader and interpreter state back to a known start, then builds and loads
 * games for the tests. A test resets first, then calls LoadProject, which builds the text into an
 * image and passes its bytes to LoadBytes for the header pre-pass and the main walk. Code that
 * runs in a loaded game reports through t_ran, and exits requested by the loader are recorded as
 * numbers. These records are globals, emptied by the next reset, so a test has to read them before
 * resetting again.
 */
#include "GameDataTestSupport.h"
#include "GameEnd.h"

#include <algorithm>

#include "AsmRun.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "platform/App.h"
#include "platform/Thread.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

namespace gdtest {

std::vector<std::string> g_executed;
std::vector<std::string> g_failingCodes;
std::vector<int> g_exitCodes;

namespace {

// t_ran(name): records that the code named `name` ran; a name listed in
// g_failingCodes raises an error instead, so that the run fails.
void T_Ran(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    const std::string name = argc > 0 ? ZBGetString(args, 0) : "";
    g_executed.push_back(name);
    if (std::find(g_failingCodes.begin(), g_failingCodes.end(), name) != g_failingCodes.end())
        Error_Raise("stand-in failure");
}
void RecordExit(int code) { g_exitCodes.push_back(code); }

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void RegisterTestBuiltins() {
    // The builtin table outlives a reset. t_ran is added last, so finding it means the other names
    // are there too.
    if (Function_IsRegistered("t_ran")) return;
    for (const char* name : {"show_debug_message", "instance_create", "irandom"}) Function_Add(name, Nothing, -1);
    Function_Add("t_ran", T_Ran, 1);
}

}  // namespace

int32_t BlockCodeIndex(const CCodeBlock* block) { return block ? block->m_codeIndex : -1; }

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
    // Set a second time because GameDataServices_Reset ran in between; the recorder then stands
    // whatever that reset leaves in the field.
    g_GameDataServices.fatalExit = RecordExit;
    vtest::CatchGameEnd();
    RegisterTestBuiltins();
    g_executed.clear();
    g_failingCodes.clear();
    g_exitCodes.clear();
}

}  // namespace

void ResetInterpreterEnvironment(std::string* output, std::string* debug) {
    ResetCommon(output, debug);
    vorrel::assembler::Asm_PrepareRuntime();
    // Repeated after Asm_PrepareRuntime, so that the headless settings hold whatever the
    // preparation did to them.
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
}

void ResetLoaderEnvironment(std::string* output, std::string* debug) {
    ResetInterpreterEnvironment(output, debug);
    g_GameDataServices.registerBuiltins = RegisterTestBuiltins;
}

void LoadBytes(LoadedGame& game, std::vector<uint8_t> bytes) {
    game.bytes = std::move(bytes);
    // The loader works on game.bytes in place, so the vector must not be resized or replaced while
    // the loaded tables are in use.
    GameData_UseImage(game.bytes.data(), game.bytes.size());
    game.header = Game_LoadHeader();
    game.loaded = LoadGameData(game.bytes.data(), game.bytes.size());
}

LoadedGame LoadProject(const std::string& text) {
    LoadedGame game;
    game.image = vtest::BuildGame(text);
    LoadBytes(game, game.image.bytes);
    // Returning the struct elides or moves it, so the byte vector keeps its storage and pointers
    // into it stay good.
    return game;
}

}  // namespace gdtest
