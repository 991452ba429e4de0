// Test host: scripted joysticks.
#include "input/Joystick.h"

namespace {
HostJoysticks g_joysticks;
}  // namespace

HostJoysticks& LegacyJoystick_Host() { return g_joysticks; }

bool LegacyJoystick_Present(int32_t id) {
    // Counts each query, even one for an id out of range, so a test can see how often the sticks
    // were asked.
    ++g_joysticks.asked;
    return id >= 0 && id < 2 && g_joysticks.present[id];
}

bool LegacyJoystick_Read(int32_t id, JoystickReading* out) {
    ++g_joysticks.asked;
    // A failed read leaves `out` as it was.
    if (id < 0 || id >= 2 || !g_joysticks.present[id]) return false;
    *out = g_joysticks.reading[id];
    return true;
}
