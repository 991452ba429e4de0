#include "input/GesturesModule.h"

#include "input/Gestures.h"

namespace {
// A new game counts its gesture listeners again; the events of the last
// game are dropped when it ends.
void GameStart() { Gesture_Reset(); }
}  // namespace

extern const Module g_GesturesModule = {
    .name = "gestures",
    .registerBuiltins = Gesture_RegisterBuiltins,
    .gameStart = GameStart,
    .gameEnd = GestureEvents_Clear,
    .processEnd = GestureEvents_Clear,
};
