// The Game group builtins that change rooms and end or restart the game.
#include "core/RValue.h"
#include "runtime/Game.h"
#include "runtime/Room.h"
#include "runtime/RuntimeLog.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace {

constexpr uint32_t kRoomTag = 0x01000003;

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
    if (argc >= 1) g_Game.exitCode = ZBGetInt32(args, 0);
    if (g_Game.ending) return;
    Game_RequestEnd();
    Runtime_LogOutput("###game_end###%d\n", g_Game.exitCode);
}

void F_GameRestart(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    g_PendingRoom = PENDING_RESTART;
}

}  // namespace

void Runtime_RegisterGameBuiltins() {
    Function_Add("room_goto", F_RoomGoto, 1);
    Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
    Function_Add("room_goto_next", F_RoomGotoNext, 0);
    Function_Add("room_previous", F_RoomPrevious, 1);
    Function_Add("room_next", F_RoomNext, 1);
    Function_Add("room_restart", F_RoomRestart, 0);
    Function_Add("game_end", F_GameEnd, -1);
    Function_Add("game_restart", F_GameRestart, 0);
}
