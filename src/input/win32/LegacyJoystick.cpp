// The multimedia joystick calls.
#include <windows.h>

// Needs the types of windows.h.
#include <mmsystem.h>

#include "input/Joystick.h"

namespace {
HostJoysticks g_unused;
}  // namespace

HostJoysticks& LegacyJoystick_Host() { return g_unused; }

bool LegacyJoystick_Present(int32_t id) {
    JOYINFO info{};
    // Any error code counts as absent, not only that of an unplugged stick.
    return joyGetPos(static_cast<UINT>(id), &info) == JOYERR_NOERROR;
}

bool LegacyJoystick_Read(int32_t id, JoystickReading* out) {
    JOYINFOEX info{};
    // joyGetPosEx needs the structure's size and the wanted fields filled in before the call.
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    // On failure `out` keeps its old values.
    if (joyGetPosEx(static_cast<UINT>(id), &info) != JOYERR_NOERROR) return false;
    out->x = info.dwXpos;
    out->y = info.dwYpos;
    out->buttons = info.dwButtons;
    return true;
}
