// The Game group builtins that change rooms, end, restart or change the
// game, and the ones that sleep or set the scheduler resolution. The group
// itself is registered in its order by the collision subsystem's record.
#include <algorithm>

#include "core/RValue.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/MainLoop.h"
#include "runtime/PlatformHooks.h"
#include "runtime/Room.h"
#include "runtime/RuntimeLog.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace {

// Used both to read room arguments and to build the references that room_previous and room_next
// return, so a result of theirs can be passed straight back to room_goto.
constexpr uint32_t kRoomTag = 0x01000003;

// Holds the period in force after clamping, or -1 for none; it turns positive only once the
// platform has accepted the period.
int32_t g_schedulerResolution = -1;
// The sleep margin before a period lowered it, restored when it is unset.
int32_t g_savedSleepMargin = 0;

int32_t ReadRoom(RValue* args) {
    return ZBGetRefInRange(args, 0, kRoomTag, g_RoomResources.Count(), nullptr, false, false);
}

void F_RoomGoto(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    Room_Goto(ReadRoom(args));
}

void F_RoomGotoPrevious(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    Room_GotoPrevious();
}

void F_RoomGotoNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    Room_GotoNext();
}

// At the start of the room order Room_Previous gives -1, so the script gets a room reference with
// index -1, not undefined. F_RoomNext does the same at the end.
void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeRef(kRoomTag, Room_Previous(ReadRoom(args)));
}

void F_RoomNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeRef(kRoomTag, Room_Next(ReadRoom(args)));
}

void F_RoomRestart(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    Room_Goto(g_RoomIndexBuiltin);
}

void F_GameEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    // The code is stored before the ending check, so an end script calling game_end(3) still
    // changes the exit code without requesting a second end. Without an argument the earlier value
    // stays, 0 by default.
    if (argc >= 1) g_Game.exitCode = ZBGetInt32(args, 0);
    if (g_Game.ending) return;
    Game_RequestEnd();
    Runtime_LogOutput("###game_end###%d\n", g_Game.exitCode);
}

void F_GameRestart(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    // Overwrites whatever change was pending: a room_goto earlier in the same frame is dropped.
    // The calling script runs on, since the change is acted on between frames.
    g_PendingRoom = PENDING_ROOM_RESTART;
    if (!g_RuntimeGame.debuggerDisabled) g_DebuggerHooks.message(DEBUGGER_MESSAGE_KIND, "Game restarted");
}

void F_GameChange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    if (g_CommandLine.wallpaper) {
        // Never relaunched from a wallpaper, even when the error returns.
        Error_Raise("game_change() is not valid in desktop wallpaper mode");
        return;
    }
    const char* directory = ZBGetString(args, 0);
    const char* parameters = ZBGetString(args, 1);
    g_PlatformHooks.gameChange(directory ? directory : "", parameters ? parameters : "");
}

void F_Sleep(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    // Microseconds, kept within what a sleep takes (nothing for 0 or less,
    // NaN included; at most 3 s) before the conversion.
    const double micros = ZBGetReal(args, 0) * 1000.0;
    // Written as a negated test because NaN fails every comparison; micros <= 0.0 would let it
    // through to the cast.
    if (!(micros > 0.0)) return;
    // The cap is tested on the double, since casting a value too large for int64_t is undefined. A
    // sleep of 16.5 ms passes 16500; 5000 ms would be 5000000 and becomes 3000000.
    MainLoop_SleepCoarse(micros >= 3000000.0 ? 3000000 : static_cast<int64_t>(micros));
}

void F_SchedulerResolutionSet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeUndefined();
    Scheduler_SetResolution(ZBGetInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(Scheduler_GetResolution());
}

}  // namespace

// The old period is fully undone before the new one begins, so the saved margin is never an
// already lowered one. With a margin of 10, setting 1 gives 1, then setting 4 restores 10 and
// lowers it to 4, and setting 0 brings back 10.
void Scheduler_SetResolution(int32_t milliseconds) {
    if (g_schedulerResolution > 0) {
        Platform_TimerEndPeriod(g_schedulerResolution);
        Runtime_LogOutput("Unsetting previous scheduler resolution of %d\n", g_schedulerResolution);
        g_schedulerResolution = -1;
        g_GameOptions.sleepMargin = g_savedSleepMargin;
    }
    if (milliseconds <= 0) return;
    int32_t minimum = 0, maximum = 0;
    // If the range can't be read, the request goes on unclamped.
    if (Platform_TimerPeriodRange(&minimum, &maximum)) {
        if (milliseconds < minimum) milliseconds = minimum;
        if (milliseconds > maximum) milliseconds = maximum;
    }
    // On failure no period is in force: the previous one has already ended and its margin is back.
    if (!Platform_TimerBeginPeriod(milliseconds)) return;
    Runtime_LogOutput("Setting scheduler resolution to %d\n", milliseconds);
    g_schedulerResolution = milliseconds;
    // A coarse wait now ends within the period: the precise sleep spins
    // only that last stretch.
    g_savedSleepMargin = g_GameOptions.sleepMargin;
    // The minimum means a period can only lower the margin: with a margin of 10, a period of 15
    // leaves it at 10.
    g_GameOptions.sleepMargin = std::min(g_GameOptions.sleepMargin, milliseconds);
}

int32_t Scheduler_GetResolution() { return g_schedulerResolution; }

void Runtime_RegisterRoomBuiltins() {
    Function_Add("room_goto", F_RoomGoto, 1);
    Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
    Function_Add("room_goto_next", F_RoomGotoNext, 0);
    Function_Add("room_previous", F_RoomPrevious, 1);
    Function_Add("room_next", F_RoomNext, 1);
    Function_Add("room_restart", F_RoomRestart, 0);
    // Registered with -1 rather than a fixed count because the exit code is optional; F_GameEnd
    // checks argc itself.
    Function_Add("game_end", F_GameEnd, -1);
    Function_Add("game_restart", F_GameRestart, 0);
}

void Runtime_RegisterGameChangeBuiltins() {
    Function_Add("game_change", F_GameChange, 2);
    Function_Add("sleep", F_Sleep, 1);
    Function_Add("scheduler_resolution_set", F_SchedulerResolutionSet, 1);
    Function_Add("scheduler_resolution_get", F_SchedulerResolutionGet, 0);
}

void Runtime_RegisterGameBuiltins() {
    Runtime_RegisterRoomBuiltins();
    GameSave_RegisterBuiltins();
    Runtime_RegisterGameChangeBuiltins();
}
