/*
 * Loads and runs a test game in the real runtime, with builtins through which the game's code
 * reports back. A load resets the error state, the hooks and the captured text, prepares the
 * modules, builds the image from text and hands its bytes to the loader; Start and Frame then
 * drive the game. The builtins write to g_log and g_created, which each load empties, so a test
 * reads them before it loads again. Loading, starting, frames and unloading share the runtime's
 * globals, so one game runs at a time.
 */
#include "RuntimeTestSupport.h"
#include "GameEnd.h"

#include "TestGames.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/CoreModule.h"
#include "core/RValue.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataModule.h"
#include "io/IoModule.h"
#include "platform/Thread.h"
#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "runtime/RuntimeModule.h"
#include "runtime/SubsystemHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMModule.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"

namespace rttest {

std::vector<std::string> g_log;
std::vector<CInstance*> g_created;

namespace {

// Both strings are handed to the output capture by address, so they live at file scope and are
// cleared, not replaced, between loads.
std::string g_output;
std::string g_debug;

// A fatal load error fails the load (ASSERT below) instead of ending the
// test program.
void NoExit(int) {}

// ---- test builtins ----

void T_Log(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    g_log.emplace_back(ZBGetString(args, 0));
}
void T_LogNum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    char text[32];
    // Six significant digits without trailing zeros: 17.0 is logged as 17 and 0.125 as 0.125, but
    // 1234567 as 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", ZBGetReal(args, 0));
    g_log.emplace_back(text);
}
void T_LogEvent(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_log.emplace_back(Event_CurrentName());
}
void T_LogGlobals(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_log.push_back(std::to_string(g_CurrentEvent.eventType) + "/" + std::to_string(g_CurrentEvent.eventNumber) + "/" +
                    std::to_string(g_CurrentEvent.objectIndex));
}
void T_Create(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    CInstance* made = Instance_CreateDepth(ZBGetInt32(args, 0), 0, 0, 0, nullptr, nullptr);
    // A creation that returns null leaves no entry, so g_created can be shorter than the number of
    // t_create calls.
    if (made) g_created.push_back(made);
}
void T_Destroy(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    Instance_Destroy(self);
}
void T_DestroyId(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    Instance_Destroy(Instance_Find(ZBGetInt32(args, 0)));
}
void T_Change(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    Instance_Change(self, ZBGetInt32(args, 0), true);
}
void T_Recurse(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    // The check comes before object_index is read, because self may be something other than an
    // instance. An event handler for User Defined 0 that calls t_recurse again goes one dispatch
    // deeper with each call.
    if (!Event_IsInstanceObject(self)) return;
    PerformEvent(self, self, self->object_index, EV_OTHER, 10);
}
void T_Deactivate(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    if (Event_IsInstanceObject(self)) self->Deactivate();
}

// t_array(n...) : an array of its number arguments.
void T_Array(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<double> reals;
    // Reads the real field without looking at the kind, so the game's code must pass doubles, as
    // push.d followed by conv.d.v does.
    for (int i = 0; i < argc; ++i) reals.push_back(args[i].real);
    Array_CreateFromReals(&result, argc, reals.data());
}

void RegisterBuiltins() {
    // Runs both as a module's hook and directly from LoadBroken. Since t_log is added first,
    // finding it means that an earlier call has already added the whole set.
    if (Function_IsRegistered("t_log")) return;
    Function_Add("t_log", T_Log, 1);
    Function_Add("t_log_num", T_LogNum, 1);
    Function_Add("t_array", T_Array, -1);
    Function_Add("t_log_event", T_LogEvent, 0);
    Function_Add("t_log_globals", T_LogGlobals, 0);
    Function_Add("t_create", T_Create, 1);
    Function_Add("t_destroy", T_Destroy, 0);
    Function_Add("t_destroy_id", T_DestroyId, 1);
    Function_Add("t_change", T_Change, 1);
    Function_Add("t_recurse", T_Recurse, 0);
    Function_Add("t_deactivate", T_Deactivate, 0);
}

// The test builtins first (their indices stay those of a test game), then
// the engine's own levels under the runtime.
const Module kTestModule = {.name = "runtime tests", .registerBuiltins = RegisterBuiltins};
const Module* const kModules[] = {&kTestModule,      &g_CoreModule, &g_VMModule,
                                  &g_GameDataModule, &g_IoModule,   &g_RuntimeModule};

}  // namespace

void (*g_installSubsystems)() = nullptr;
std::vector<const Module*> g_moreModules;

void Unload() { Runtime_UnloadGame(); }

void GameTest::SetUp() { Thread_SetMainMarker(); }

void (*g_mutateImage)(const vorrel::builder::GameImage& image, std::vector<uint8_t>& bytes) = nullptr;

// The order matters: the old game goes first, then the errors, capture and hooks are set up, and
// only then is the loader prepared and given the bytes. A refused load returns false with the
// reason in why and does not itself fail the test, so that broken files can be tested.
bool LoadBroken(LoadedGame& game, const std::string& text, vorrel::builder::BrokenVariant variant, std::string* why) {
    Unload();
    Error_ResetState();
    g_ErrorState.headless = true;
    g_output.clear();
    g_debug.clear();
    VMOutput_SetCapture(&g_output, &g_debug);
    SubsystemHooks_Reset();
    // Installed after the reset, which would otherwise wipe the subsystem's hooks.
    if (g_installSubsystems) g_installSubsystems();
    std::vector<const Module*> modules(std::begin(kModules), std::end(kModules));
    modules.insert(modules.end(), g_moreModules.begin(), g_moreModules.end());
    GameRunSetup setup;
    setup.modules = modules;
    setup.fatalExit = NoExit;
    Runtime_PrepareGameLoad(setup);
    vtest::CatchGameEnd();
    RegisterBuiltins();
    g_log.clear();
    g_created.clear();

    game.image = vtest::BuildGame(text, "test.txt");
    game.bytes = variant == kNoBrokenVariant ? game.image.bytes : vorrel::builder::MakeBrokenVariant(game.image, variant);
    // Runs on the bytes of the chosen variant, so a test can combine both changes; the size passed
    // on is taken afterwards, so the change may also lengthen or shorten the file.
    if (g_mutateImage) g_mutateImage(game.image, game.bytes);
    GameData_UseImage(game.bytes.data(), game.bytes.size());
    game.loaded = Runtime_LoadGameImage(why);
    return game.loaded;
}

void Load(LoadedGame& game, const std::string& text) {
    std::string why;
    LoadBroken(game, text, kNoBrokenVariant, &why);
    // A failed ASSERT leaves this function but not its caller. Called from a fixture's SetUp it
    // still keeps the test body from running; called inside a test, the statements after it go on.
    ASSERT_TRUE(game.loaded) << why << "\n" << g_output << g_debug;
}

bool Start() { return Runtime_StartGame(); }

// A stopped game returns false before any event runs. Otherwise destroyed instances are removed
// before the room change, and when that reports the end of the game the closing work runs here,
// once, as long as it clears the running flag.
bool Frame() {
    if (!g_Game.running) return false;
    Event_PerformObjectPass(EV_STEP, 0);
    Frame_SubTick();
    Room_RemoveDestroyedInstances();
    if (Game_ProcessRoomChange()) {
        Runtime_EndGame();
        return false;
    }
    return true;
}

std::string LogCode(const std::string& name, const std::string& text) { return vtest::LogCode(name, text, "t_log"); }

std::string CallCode(const std::string& name, const std::string& builtin) {
    return "[code " + name + "]\ncall.i " + builtin + "(0)\npopz.v\n\n";
}

// The number is pushed as a double, converted to a value, passed as the one argument, and the
// result is dropped. For t_create and 3 the body is push.d 3, conv.d.v, call.i t_create(1),
// popz.v.
std::string CallCode(const std::string& name, const std::string& builtin, int argument) {
    return "[code " + name + "]\npush.d " + std::to_string(argument) + "\nconv.d.v\ncall.i " + builtin +
           "(1)\npopz.v\n\n";
}

const std::string& Output() { return g_output; }
const std::string& DebugOutput() { return g_debug; }

// Must be called outside any event, since it expects a dispatch depth of 0 afterwards. The saved
// event globals come back at the end even when a check fails, because EXPECT does not return;
// argument_relative is set to false, whatever it was before.
void RunPassGivingTheEventStateBack(const std::function<void()>& pass) {
    const CurrentEventState before = g_CurrentEvent;
    g_CurrentEvent.eventType = EV_DRAW;
    g_CurrentEvent.eventNumber = 64;
    g_CurrentEvent.objectIndex = 5;
    g_ArgumentRelative = true;
    pass();
    EXPECT_EQ(g_CurrentEvent.eventType, EV_DRAW);
    EXPECT_EQ(g_CurrentEvent.eventNumber, 64);
    EXPECT_EQ(g_CurrentEvent.objectIndex, 5);
    EXPECT_TRUE(g_ArgumentRelative);
    EXPECT_EQ(Event_Depth(), 0);
    EXPECT_FALSE(VM_ScriptsRunning());
    EXPECT_EQ(Exception_TryDepth(), 0);
    g_CurrentEvent = before;
    g_ArgumentRelative = false;
}

std::string LogText() {
    std::string all;
    for (const std::string& line : g_log) {
        // Tests the joined text, not the position, so empty lines at the start add no space: an
        // empty line and then a give "a", while a and then an empty line give "a ".
        if (!all.empty()) all += ' ';
        all += line;
    }
    return all;
}

}  // namespace rttest
