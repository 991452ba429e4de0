// Touch gestures: one track of timed samples per touching device, small
// recognisers (touch, tap, double tap, drag, pinch, rotate) run once per
// frame, and the gesture events (type 13) they post, delivered with a ds_map
// of details in event_data. Distances are screen inches, times microseconds.
#pragma once

#include <cstdint>

#include "core/Module.h"

struct GestureSettings {
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;
    float pinchAngleAway = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

enum GestureKind : int32_t {
    GESTURE_TAP,
    GESTURE_DOUBLE_TAP,
    GESTURE_DRAG_START,
    GESTURE_DRAGGING,
    GESTURE_DRAG_END,
    GESTURE_FLICK,
    GESTURE_PINCH_START,
    GESTURE_PINCH_IN,
    GESTURE_PINCH_OUT,
    GESTURE_PINCH_END,
    GESTURE_ROTATE_START,
    GESTURE_ROTATING,
    GESTURE_ROTATE_END,
    GESTURE_KIND_COUNT
};

// Once per frame, first in the mouse event pass; does nothing (and keeps no
// track) while no object has a gesture event.
void Gesture_Update();
// The same at a given clock reading.
void Gesture_UpdateAt(int64_t now);

float Gesture_PixelsToInchesX(float pixels);
float Gesture_PixelsToInchesY(float pixels);
float Gesture_DistanceInInches(int32_t dx, int32_t dy);
// The event subtype of a kind: kind, or kind + 64 for the global event; -1
// for a kind outside 0..12.
int32_t Gesture_SubtypeForKind(int32_t kind, bool global);

// Destroys the queued events and their maps.
void GestureEvents_Clear();
// Drops every track, recogniser and queued event; the listener count is set
// to `listenerCount` (-1: counted again at the next update).
void Gesture_Reset(int32_t listenerCount = -1);

// The events queued by the last update (valid until the next one).
int32_t GestureEvents_Count();
// Kind and ds_map of the queued event i; false past the end.
bool GestureEvents_At(int32_t i, int32_t* kind, int32_t* map);

// Screen pixels per logical inch, horizontally or vertically (96 without a
// screen device).
int32_t GestureScreen_PixelsPerInch(bool vertical);

void Gesture_RegisterBuiltins();
