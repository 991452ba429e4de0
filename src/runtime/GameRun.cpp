// The one route of a game run: the module list walked at each level, and
// the loader's steps between them.
#include "runtime/GameRun.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "platform/Directories.h"
#include "platform/Thread.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/TimeSource.h"
#include "vm/BuiltinOrder.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"

namespace {

// The run's modules (copied from the setup), the modules whose process start
// ran and whose builtins are registered (once per process each).
std::vector<const Module*>& g_modules = *new std::vector<const Module*>();
std::vector<const Module*>& g_started = *new std::vector<const Module*>();
std::vector<const Module*>& g_registered = *new std::vector<const Module*>();
std::vector<const Module*>& g_installed = *new std::vector<const Module*>();
bool (*g_windowStep)(std::string* why) = nullptr;
void (*g_trace)(const char*) = nullptr;
bool g_listedBuiltinsOnly = false;
void (*g_programFatalExit)(int) = nullptr;
bool g_fatalCalled = false;
// A load was prepared and not unloaded since.
bool g_prepared = false;
ModuleGame g_game;
std::string g_projectName;
std::string g_gameFile;

void Trace(const char* text) {
    if (g_trace) g_trace(text);
}

bool Contains(const std::vector<const Module*>& list, const Module* m) {
    return std::find(list.begin(), list.end(), m) != list.end();
}

template <typename F>
void Forward(F&& f) {
    for (const Module* m : g_modules) f(*m);
}
template <typename F>
void Backward(F&& f) {
    for (auto it = g_modules.rbegin(); it != g_modules.rend(); ++it) f(**it);
}

void RecordFatalExit(int code) {
    g_fatalCalled = true;
    if (g_programFatalExit) g_programFatalExit(code);
}

// The builtin order's names in their places, then the builtins of every
// module (each module's once per process), in list order. With
// `listedOnly`, a name the order does not list is an error when a module
// registers it; names the program added by itself between two loads (a test
// program's own builtins) keep their places after the order.
void RegisterBuiltinsOf(ModuleList modules, bool listedOnly) {
    Function_UseOrder();
    const int32_t first = std::max(Function_ListedCount(), g_BuiltinFunctionCount);
    for (const Module* m : modules) {
        if (!m->registerBuiltins || Contains(g_registered, m)) continue;
        g_registered.push_back(m);
        m->registerBuiltins();
    }
    if (!listedOnly || Function_ListedCount() == 0) return;
    for (int32_t i = first; i < g_BuiltinFunctionCount; ++i)
        Error_Raise("Function_Add: %s is not in the builtin order (vm/BuiltinOrder.cpp)", g_BuiltinFunctions[i].name);
}

// The header pre-pass's registrar: the order's group labels on the start-up
// trace (a group without one prints nothing), "Fini" after the last.
void RegisterRunBuiltins() {
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups())
        if (group.label[0] != '\0') Trace(group.label);
    RegisterBuiltinsOf(g_modules, g_listedBuiltinsOnly);
    Trace("Fini\n");
}

std::string Refusal(const char* fallback) {
    const char* text = GameData_RefusalText();
    return std::string(text && *text ? text : fallback);
}

bool Refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    Runtime_UnloadGame();
    return false;
}

}  // namespace

void Runtime_RegisterBuiltinVariables() {
    if (Variable_BuiltIn_Find("argument") >= 0) return;
    Variable_RegisterInstanceBuiltins();
    Variable_RegisterGlobalBuiltins();
}

void Runtime_RegisterModuleBuiltins(ModuleList modules, bool listedOnly) {
    for (const Module* m : modules)
        if (m->installHooks) m->installHooks();
    RegisterBuiltinsOf(modules, listedOnly);
}

void Runtime_FreeModuleBuiltins() {
    Function_FreeTable();
    g_registered.clear();
}

void Runtime_InstallModules(ModuleList modules) {
    for (const Module* m : modules) {
        if (!Contains(g_installed, m)) {
            g_installed.push_back(m);
            if (m->rootProvider) GC_AddRootProvider(m->rootProvider);
            if (m->loaderReset) GameData_AddResetHook(m->loaderReset);
            if (m->imageFreed) GameData_AddFreeHook(m->imageFreed);
        }
        if (m->installHooks) m->installHooks();
        for (const ModuleChunkReader* r = m->chunkReaders; r && r->tag; ++r) {
            const unsigned char* t = reinterpret_cast<const unsigned char*>(r->tag);
            GameData_SetChunkReader(uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24,
                                    r->read);
        }
    }
}

void Runtime_PrepareGameLoad(const GameRunSetup& setup) {
    Thread_SetMainMarker();
    Function_UseOrder();
    g_modules.assign(setup.modules.begin(), setup.modules.end());
    g_windowStep = setup.window;
    g_trace = setup.trace;
    g_listedBuiltinsOnly = setup.listedBuiltinsOnly;
    g_programFatalExit = setup.fatalExit;
    g_fatalCalled = false;
    GameDataServices_Reset();
    g_GameDataServices.registerBuiltins = RegisterRunBuiltins;
    if (setup.fatalExit) g_GameDataServices.fatalExit = RecordFatalExit;
    Forward([](const Module& m) {
        if (Contains(g_started, &m)) return;
        g_started.push_back(&m);
        if (m.processStart) m.processStart();
    });
    Runtime_InstallModules(g_modules);
    // Variable names of the game resolve against the builtin table, so it is
    // complete before the header pre-pass reads them.
    Forward([](const Module& m) {
        if (m.registerVariables) m.registerVariables();
    });
    Forward([](const Module& m) {
        if (m.loadBegin) m.loadBegin();
    });
    g_prepared = true;
}

namespace {

// The load of the image that is set; g_gameFile names its file ("" for an
// image handed over).
bool LoadImage(std::string* why) {
    Trace("Get Resolution\n");
    // A refused file leaves nothing behind: the rooms, code and tables that
    // were read before the refusal are freed with the image.
    if (!Game_LoadHeader() || g_fatalCalled) return Refuse(why, "is not valid: " + Refusal("it could not be read"));
    g_projectName = g_GameHeader.projectName;
    g_game = ModuleGame{g_projectName.c_str(), g_gameFile.c_str(), false};
    Forward([](const Module& m) {
        if (m.headerRead) m.headerRead(g_game);
    });
    if (g_windowStep) {
        std::string reason;
        if (!g_windowStep(&reason)) return Refuse(why, reason);
    }
    Forward([](const Module& m) {
        if (m.loadStart) m.loadStart(g_game);
    });
    Trace("Create Load Form\n");
    Trace("Do The Work\n");
    Trace("LoadGameData()\n");
    if (!LoadGameData(g_GameImage.start, g_GameImage.size)) {
        GameData_Log(LogChannel::Debug, "Failed to load the game\n");
        return Refuse(why, "is not valid: " + Refusal("it could not be read"));
    }
    g_game.fileSandboxOff = g_GameOptions.fileSandboxOff;
    g_game.saveRoaming = g_GameOptions.saveRoaming;
    Forward([](const Module& m) {
        if (m.gameLoaded) m.gameLoaded(g_game);
    });
    if (!PrepareGame()) return Refuse(why, "could not be prepared: " + Refusal("its scripts failed"));
    for (const Module* m : g_modules)
        if (m->prepared && !m->prepared())
            return Refuse(why, "could not be prepared: " + Refusal("its scripts failed"));
    GameData_Log(LogChannel::Output, "Finished PrepareGame() \n");
    if (g_fatalCalled) return Refuse(why, "could not be prepared: a fatal error ended the load");
    return true;
}

}  // namespace

bool Runtime_LoadGameFile(const std::string& path, std::string* why) {
    g_gameFile = path;
    Directories_SetGameFile(path);
    if (!VorrelLoadGame(path)) return Refuse(why, "cannot read the game data file " + path);
    return LoadImage(why);
}

bool Runtime_LoadGameImage(std::string* why) {
    g_gameFile.clear();
    return LoadImage(why);
}

bool Runtime_StartGame() {
    Trace("Run_Start\n");
    GameSpeed_Set(g_RuntimeGame.gameSpeed);
    g_Game.running = true;
    // Finalisers ("@@Dispose@@") run while the game runs.
    g_GCFinalisersEnabled = true;
    MainLoop_ResetTiming();
    Forward([](const Module& m) {
        if (m.gameStart) m.gameStart();
    });
    return Run_Start(false) == RunStartResult::RoomStarted;
}

int32_t Runtime_EndGame() {
    g_GCFinalisersEnabled = false;
    Backward([](const Module& m) {
        if (m.gameEnd) m.gameEnd();
    });
    Run_End();
    g_Game.running = false;
    return g_Game.exitCode;
}

void Runtime_RunEndLevel() {
    Backward([](const Module& m) {
        if (m.runEnd) m.runEnd();
    });
}

void Runtime_UnloadGame() {
    if (!g_prepared) return;
    g_prepared = false;
    g_GCFinalisersEnabled = false;
    Backward([](const Module& m) {
        if (m.unload) m.unload();
    });
}

void Runtime_EndProcess() {
    Runtime_UnloadGame();
    for (auto it = g_started.rbegin(); it != g_started.rend(); ++it)
        if ((*it)->processEnd) (*it)->processEnd();
    g_started.clear();
}
