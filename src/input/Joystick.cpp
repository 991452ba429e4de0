/*
 * Turns readings of two legacy joysticks into mouse-type events. The first dispatch counts the
 * objects that use such events; with none, neither polling nor dispatch touches a device.
 * Otherwise presence bits in g_flags, refreshed by polling, decide which sticks are read each
 * time.
 */
#include "input/Joystick.h"

#include "input/Input.h"
#include "platform/CommandLine.h"
#include "runtime/Events.h"
#include "runtime/ObjectTypes.h"

namespace {

constexpr uint32_t kJoystick1 = 1, kJoystick2 = 2;
// Kept apart from the presence bits, so the flags start nonzero and the first dispatch that finds
// events in use polls once.
constexpr uint32_t kDetectPending = 0x10000;
// A stick below or above these is pushed to that side.
constexpr uint32_t kLowSide = 20000, kHighSide = 44000;

struct JoystickSet {
    int32_t id;
    uint32_t bit;
    int32_t left;         // left, right, up, down follow in order
    int32_t firstButton;  // eight button events follow in order
};
constexpr JoystickSet kSets[] = {{0, kJoystick1, 16, 21}, {1, kJoystick2, 31, 36}};

uint32_t g_flags = kDetectPending;
bool g_eventsUsed = false;
bool g_counted = false;

void CountEvents() {
    int32_t sum = 0;
    for (const JoystickSet& set : kSets) {
        // For the first stick this covers events 16 to 19, then 21 to 28 below; 20 is left out.
        for (int32_t s = set.left; s < set.left + 4; ++s) sum += Object_EventObjectCount(EV_MOUSE, s);
        for (int32_t s = set.firstButton; s < set.firstButton + 8; ++s) sum += Object_EventObjectCount(EV_MOUSE, s);
    }
    g_eventsUsed = sum > 0;
    g_counted = true;
}

void RunEvents(const JoystickSet& set) {
    JoystickReading r;
    if (!LegacyJoystick_Read(set.id, &r)) return;
    // Both comparisons are strict, so 20000 to 44000 is the centre; x = 15000 with y = 50000 runs
    // left and down.
    if (r.x < kLowSide) Input_DispatchMouseEvent(set.left);
    if (r.x > kHighSide) Input_DispatchMouseEvent(set.left + 1);
    if (r.y < kLowSide) Input_DispatchMouseEvent(set.left + 2);
    if (r.y > kHighSide) Input_DispatchMouseEvent(set.left + 3);
    // Any button held runs all eight button events.
    if (r.buttons != 0)
        for (int32_t s = set.firstButton; s < set.firstButton + 8; ++s) Input_DispatchMouseEvent(s);
}

}  // namespace

void Joystick_Poll() {
    if (!g_eventsUsed) return;
    for (const JoystickSet& set : kSets) {
        if (LegacyJoystick_Present(set.id)) {
            g_flags |= set.bit;
        } else {
            g_flags &= ~set.bit;
        }
    }
}

void Joystick_DispatchEvents() {
    if (g_CommandLine.noDirectInput) return;
    if (!g_counted) CountEvents();
    if (!g_eventsUsed) return;
    if (g_flags & kDetectPending) {
        g_flags &= ~kDetectPending;
        Joystick_Poll();
    }
    if (g_flags == 0) return;
    for (const JoystickSet& set : kSets)
        if (g_flags & set.bit) RunEvents(set);
}

// Forces a new event count and a new detection at the next dispatch.
void Joystick_Reset() {
    g_flags = kDetectPending;
    g_eventsUsed = g_counted = false;
}
