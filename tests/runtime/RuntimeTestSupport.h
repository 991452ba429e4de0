// Shared set-up of the room and instance tests: a game written by the
// builder from its text form, read by the loader with the real interpreter
// behind it, a few test builtins that log and act on instances, and a
// minimal frame (Step pass, sub-tick, removal, pending room change).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "core/Module.h"

class CInstance;

namespace rttest {

// Lines logged by t_log (and by the recorded-instance builtins).
extern std::vector<std::string> g_log;
// Instances that t_create made, in order.
extern std::vector<CInstance*> g_created;

struct LoadedGame {
    vorrel::builder::GameImage image;
    std::vector<uint8_t> bytes;
    bool loaded = false;
};

// Empties every runtime and loader table, then builds the game and loads it
// through the start-up path the program uses (Runtime_PrepareGameLoad,
// Runtime_LoadGameImage).
// Test builtins (callable from the game's code):
//   t_log(text)            appends text to g_log
//   t_log_num(x)           appends the number x (printf %g) to g_log
//   t_array(x...)          an array of its number arguments
//   t_create(object)       Instance_CreateDepth at (0, 0), depth 0
//   t_destroy()            destroys self
//   t_destroy_id(id)       destroys the instance with that id
//   t_change(object)       Instance_Change(self, object, true)
//   t_recurse()            PerformEvent(self, User Defined 0) of self's type
//   t_deactivate()         deactivates self
//   t_log_event()          appends Event_CurrentName() to g_log
//   t_log_globals()        appends "event_type/event_number/event_object"
void Load(LoadedGame& game, const std::string& text);
// Subsystems above the runtime that a test program links install their hook
// tables here; Load calls it after resetting the tables (null: none).
extern void (*g_installSubsystems)();
// Records of subsystems above the runtime that a test's loads run with,
// after the engine's own (empty: none).
extern std::vector<const Module*> g_moreModules;
// The same load of a file that differs from the built one as the variant
// says (kNoBrokenVariant: none); false with the reason when it is refused.
inline constexpr auto kNoBrokenVariant = static_cast<vorrel::builder::BrokenVariant>(-1);
// Changes the built bytes before the load when set (a test's own break).
extern void (*g_mutateImage)(const vorrel::builder::GameImage& image, std::vector<uint8_t>& bytes);
bool LoadBroken(LoadedGame& game, const std::string& text, vorrel::builder::BrokenVariant variant, std::string* why);
// Starts the game the way the program does (Runtime_StartGame); true when
// a room runs.
bool Start();
// A code entry that logs its text through t_log.
std::string LogCode(const std::string& name, const std::string& text);
// A code entry that calls a test builtin with no argument, or with one
// number argument.
std::string CallCode(const std::string& name, const std::string& builtin);
std::string CallCode(const std::string& name, const std::string& builtin, int argument);

// One frame: the Step pass, sub-tick, removal of destroyed instances and the
// pending room change. False once the game stopped (Run_End has run).
bool Frame();
// Frees the rooms, instances, code blocks and image of the run
// (Runtime_UnloadGame; also done by the next Load).
void Unload();

// Captured output and debug-output text.
const std::string& Output();
const std::string& DebugOutput();

// g_log joined with spaces.
std::string LogText();

// Runs a pass of events with event globals and argument_relative that it
// must give back, and checks that it did and that nothing of its runs is
// left behind (dispatch depth, running code, try records).
void RunPassGivingTheEventStateBack(const std::function<void()>& pass);

// A test on the main thread with a game to load; the run is unloaded after it.
class GameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { Unload(); }
    LoadedGame game;
};

}  // namespace rttest
