#pragma once

#include "core/Module.h"

// Gamepads: slots, back ends, mapping database and the "Gamepad.." builtins.
extern const Module g_GamepadModule;
