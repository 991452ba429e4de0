// The legacy joystick: two joysticks read each frame through the system's
// multimedia joystick calls; their sticks and buttons become the joystick
// events of the mouse event type (subtypes 16..19 and 21..28 for joystick
// 1, 31..34 and 36..43 for joystick 2). Only asked at all while some
// object has one of those events.
#pragma once

#include <cstdint>

struct JoystickReading {
    uint32_t x = 0, y = 0;
    uint32_t buttons = 0;
};

// The platform seam: the presence test and the extended read of a system
// joystick id (0, 1); false when the joystick does not answer.
bool LegacyJoystick_Present(int32_t id);
bool LegacyJoystick_Read(int32_t id, JoystickReading* out);

// Detection: which of the two joysticks answer (only once joystick events
// are known to be in use). Also for every device-change message.
void Joystick_Poll();
// The frame's joystick events.
void Joystick_DispatchEvents();
// Back to the start state (detection pending, events not yet counted).
void Joystick_Reset();

// The test host's joysticks: what the seam answers, and how often it was asked.
struct HostJoysticks {
    bool present[2] = {};
    JoystickReading reading[2];
    int32_t asked = 0;
};
HostJoysticks& LegacyJoystick_Host();
