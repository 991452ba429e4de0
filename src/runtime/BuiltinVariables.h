// The builtin variables: names that scripts read and write like ordinary
// variables but that engine code serves through a getter and, when they can
// be written, a setter. The per-instance group takes the first slots, the
// global group follows (from g_BuiltinVariableInstanceMark).
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

class CInstance;

// Game-state values of the global group (reset at start-up, saved with a
// game save).
struct GameValues {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100;
    bool showScore = true;
    bool captionChanged = false;
    bool showLives = false;
    bool showHealth = false;
    RValue captionScore;   // strings
    RValue captionLives;
    RValue captionHealth;
    int32_t transitionKind = 0;
    int32_t cursorSprite = -1;
    int32_t cursorFrame = 0;  // frame of the cursor sprite, advanced by the renderer
};
extern GameValues g_GameValues;
// Initial values set once per process.
extern int32_t g_FontTexturePageSize;
// The ds_map of the event-data event being dispatched, -1 otherwise.
extern int32_t g_EventDataMap;
// Date parts follow UTC instead of local time (date_set_timezone).
extern bool g_DateTimezoneUTC;

// Start-up reset of the game-state values.
void GameValues_Reset();
// Frees the three caption texts (the unload of a game; a reset makes them
// again).
void GameValues_FreeCaptions();

// Registers the per-instance group (92 variables, slots 0..91).
void Variable_RegisterInstanceBuiltins();
// Registers the global group from the current count on.
void Variable_RegisterGlobalBuiltins();

// A directory text with a trailing separator (unless it ends with one).
void RValue_SetDirectoryString(RValue* result, const std::string& path);
// The getter of instance_id: the n-th instance of the room's active list.
bool Instance_GetNthActive(CInstance* self, int32_t n, RValue* result);

// The nearest 32-bit integer, ties to even (NaN and out-of-range values give
// INT32_MIN, as the processor's conversion does).
int32_t Real_Nearest(double x);
