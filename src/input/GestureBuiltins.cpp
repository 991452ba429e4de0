// The gesture_* builtins: set and read the recognition thresholds. Values
// are stored as given; times are seconds to scripts and microseconds inside.
#include "core/RValue.h"
#include "input/Gestures.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// The two instance parameters stay unnamed because the thresholds are global: the result does not
// depend on which instance runs the script.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// A call without arguments reads as 0.0, so a setter called that way stores zero instead of
// leaving the old threshold in place.
double Arg(int argc, RValue* args) { return argc > 0 ? ZBGetReal(args, 0) : 0.0; }
// The cast cuts towards zero, so fractions of a microsecond are lost: 0.25 becomes 250000, and
// 0.0000019 becomes 1.
int64_t Microseconds(double seconds) { return int64_t(seconds * 1000000.0); }
double Seconds(int64_t microseconds) { return double(microseconds) / 1000000.0; }

// Defines a setter and getter pair for a field held in whole microseconds. The setter leaves
// result as the caller prepared it. Setting 0.25 stores 250000, and the getter divides that back
// to 0.25.
#define TIME_SETTING(setter, getter, field)                         \
    BUILTIN(setter) {                                               \
        (void)result;                                               \
        g_GestureSettings.field = Microseconds(Arg(argc, args));    \
    }                                                               \
    BUILTIN(getter) {                                               \
        (void)argc, (void)args;                                     \
        result = RValue_MakeReal(Seconds(g_GestureSettings.field)); \
    }
// Same pair for a float field, without any scaling. Narrowing to float means a script can read
// back a slightly different number than it set: 0.1 comes back as about 0.100000001.
#define FLOAT_SETTING(setter, getter, field)                       \
    BUILTIN(setter) {                                              \
        (void)result;                                              \
        g_GestureSettings.field = float(Arg(argc, args));          \
    }                                                              \
    BUILTIN(getter) {                                              \
        (void)argc, (void)args;                                    \
        result = RValue_MakeReal(double(g_GestureSettings.field)); \
    }

// The units follow from how the recognisers compare these fields: distances are in inches, the
// flick speed in inches per second and the angles in degrees.
TIME_SETTING(F_GestureDragTime, F_GestureGetDragTime, dragTime)
FLOAT_SETTING(F_GestureDragDistance, F_GestureGetDragDistance, dragDistance)
FLOAT_SETTING(F_GestureFlickSpeed, F_GestureGetFlickSpeed, flickSpeed)
TIME_SETTING(F_GestureDoubleTapTime, F_GestureGetDoubleTapTime, doubleTapTime)
FLOAT_SETTING(F_GestureDoubleTapDistance, F_GestureGetDoubleTapDistance, doubleTapDistance)
FLOAT_SETTING(F_GesturePinchDistance, F_GestureGetPinchDistance, pinchDistance)
FLOAT_SETTING(F_GesturePinchAngleTowards, F_GestureGetPinchAngleTowards, pinchAngleTowards)
FLOAT_SETTING(F_GesturePinchAngleAway, F_GestureGetPinchAngleAway, pinchAngleAway)
TIME_SETTING(F_GestureRotateTime, F_GestureGetRotateTime, rotateTime)
FLOAT_SETTING(F_GestureRotateAngle, F_GestureGetRotateAngle, rotateAngle)

BUILTIN(F_GestureTapCount) {
    (void)result;
    // A missing argument turns counting off, in line with Arg giving zero to the numeric setters.
    g_GestureSettings.tapCount = argc > 0 && ZBGetBool(args, 0);
}
BUILTIN(F_GestureGetTapCount) {
    (void)argc, (void)args;
    // Scripts get a real 1.0 or 0.0 here, not a boolean value.
    result = RValue_MakeReal(g_GestureSettings.tapCount ? 1.0 : 0.0);
}

}  // namespace

// The functions above have internal linkage, so this table is the way scripts reach them. The last
// number matches what the function reads: 1 for the setters, 0 for the getters. A new setting
// needs both of its names added here.
void Gesture_RegisterBuiltins() {
    Function_Add("gesture_drag_time", F_GestureDragTime, 1);
    Function_Add("gesture_drag_distance", F_GestureDragDistance, 1);
    Function_Add("gesture_flick_speed", F_GestureFlickSpeed, 1);
    Function_Add("gesture_double_tap_time", F_GestureDoubleTapTime, 1);
    Function_Add("gesture_double_tap_distance", F_GestureDoubleTapDistance, 1);
    Function_Add("gesture_pinch_distance", F_GesturePinchDistance, 1);
    Function_Add("gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1);
    Function_Add("gesture_pinch_angle_away", F_GesturePinchAngleAway, 1);
    Function_Add("gesture_rotate_time", F_GestureRotateTime, 1);
    Function_Add("gesture_rotate_angle", F_GestureRotateAngle, 1);
    Function_Add("gesture_tap_count", F_GestureTapCount, 1);
    Function_Add("gesture_get_drag_time", F_GestureGetDragTime, 0);
    Function_Add("gesture_get_drag_distance", F_GestureGetDragDistance, 0);
    Function_Add("gesture_get_flick_speed", F_GestureGetFlickSpeed, 0);
    Function_Add("gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0);
    Function_Add("gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0);
    Function_Add("gesture_get_pinch_distance", F_GestureGetPinchDistance, 0);
    Function_Add("gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0);
    Function_Add("gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0);
    Function_Add("gesture_get_rotate_time", F_GestureGetRotateTime, 0);
    Function_Add("gesture_get_rotate_angle", F_GestureGetRotateAngle, 0);
    Function_Add("gesture_get_tap_count", F_GestureGetTapCount, 0);
}
