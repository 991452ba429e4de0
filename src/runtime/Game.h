// Running the game: the pending room change and its codes, room switching
// (end of one room, start of the next), the instances carried between
// rooms, game start, end and restart, the game-state start values and the
// Game group builtins that change rooms or end or restart the game.
//
// The main loop acts on the pending change between frames:
//   Run_Start(false) once the game is loaded (check its result!), then per
//   pass the frame, then Game_ProcessRoomChange(); when that returns true,
//   the loop stops and calls Run_End().
#pragma once

#include <cstdint>

#include "vm/VMServices.h"

class CInstance;

// Kind of the messages queued for the editor's debugger on room switches
// and restarts.
constexpr int32_t DEBUGGER_MESSAGE_KIND = 2;

// True while a room change, end, restart or abort is pending.
inline bool Room_ChangePending() { return g_PendingRoom != PENDING_ROOM_NONE; }

struct GameState {
    bool running = false;
    bool ending = false;            // the end scripts are running
    bool debuggerRestart = false;   // a debugger restart is in progress
    bool debuggerWaits = false;     // the editor's debugger asked the game to wait
    bool uiLayersLaidOut = false;
    bool endScriptsRun = false;
    int32_t exitCode = 0;
    bool debuggerPaused = false;
    double score = 0;
    double lives = -1;
    double health = 100;
    bool showScore = true, showLives = false, showHealth = false;
    const char* captionHealth = "Health: ";
    int32_t transitionKind = 0;
    int32_t viewCurrent = 0;
    bool drawEnabled = true;
    int32_t gameId = 0;
    int64_t frameCount = 0;
    uint32_t applicationSurface = 0xFEEEDEADu;
    int32_t requestedSurfaceWidth = -1, requestedSurfaceHeight = -1;
    int32_t requestedGuiWidth = -1, requestedGuiHeight = -1;
    bool applicationSurfaceEnabled = true;
};

extern GameState g_Game;
// Builtin `room`: the index of the room being run.
extern int32_t g_RoomIndexBuiltin;

void Game_InitState();

void Room_Goto(int32_t index);
void Room_GotoPrevious();
void Room_GotoNext();
// Room before / after index in the room order, or -1.
int32_t Room_Previous(int32_t index);
int32_t Room_Next(int32_t index);
void Game_RequestEnd();
// Acts on the pending change; true when the main loop must stop.
bool Game_ProcessRoomChange();
void Room_Switch();
void Room_Start(int32_t index, bool gameStart);
// Runs an instance's pre-creation code (after its Pre-Create event) or its
// creation code (after Create), as a new room's creation pass does for its
// instances and a UI layer's attach for its own: nothing without code, or
// while the room is changing for an instance that does not go along.
void Instance_RunCreationCode(CInstance* instance, bool preCreation);
void Room_End(bool endingGame);

// Result of Run_Start: whether a room is running afterwards.
enum class RunStartResult {
    RoomStarted,   // a room runs; frames may run
    NoRoom,        // no room was entered (extensions failed, the debugger waits,
                   // or the game ended before its first room): run no frame
};
RunStartResult Run_Start(bool restart);
void Run_End();

void Room_CollectCarried(bool withPersistent);
void Room_CarryInstance(CInstance* instance);
void Room_AddCarriedInstances();
int32_t Room_CarriedCount();
CInstance* Room_CarriedAt(int32_t index);
// True when an instance of the carry list has that id.
bool Room_IsCarriedId(int32_t id);
// True when the instance is in the carry list.
bool Room_IsCarried(const CInstance* instance);

// The internal instance (engine callbacks' self), made at room start.
CInstance* Room_InternalInstance();

// The system timer period asked for by scheduler_resolution_set: ends the
// active one, then begins the new one (clamped to the system's range) when
// it is positive. A period in force lowers the sleep margin to it; the
// margin it found comes back when the period is unset.
void Scheduler_SetResolution(int32_t milliseconds);
// The period in force, or -1 when none is set.
int32_t Scheduler_GetResolution();

// room_goto, room_goto_previous, room_goto_next, room_previous, room_next,
// room_restart, game_end and game_restart.
void Runtime_RegisterRoomBuiltins();
// game_change, sleep, scheduler_resolution_set and scheduler_resolution_get.
void Runtime_RegisterGameChangeBuiltins();
// The room builtins, the game save builtins and the game change ones (the
// runtime's record registers them).
void Runtime_RegisterGameBuiltins();

// Copies the header values that rooms read (format version, room order,
// end scripts, ...) from the loaded game header.
void Runtime_SyncGameHeader();

// Installs the runtime's services into the vm (instance lookup, event
// names, room names) and resets every runtime table.
void Runtime_Init();
// Marks the objects the runtime holds outside any script object (the
// runtime record's collector roots).
void Runtime_MarkRoots();
// Frees every room, instance and table of the runtime.
void Runtime_Shutdown();
