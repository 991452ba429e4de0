// The "Gamepad.." builtin group.
#pragma once

#include <cstdint>

void Gamepad_RegisterBuiltins();
// Script constants to raw reading codes, by pad kind (slots 0..3 are XInput).
int32_t Gamepad_ButtonConstantToIndex(int32_t pad, int32_t constant);
int32_t Gamepad_AxisConstantToIndex(int32_t pad, int32_t constant);
// Forgets the once-per-run warning (tests).
void Gamepad_ResetWarning();
