// The input builtins: virtual keys, the system keyboard (Num Lock,
// synthetic presses, the key state now, the on-screen keyboard) and the
// per-device mouse queries.
#pragma once

#include <cstdint>

void Input_RegisterBuiltins();
// The "Interaction.." group in its order: dialogs, high scores, the key
// map, key and mouse queries, the on-screen keyboard and the clear calls.
// Called by Input_RegisterBuiltins, last.
void Interaction_RegisterBuiltins();
// Start-up: the high-score table cleared. Exit: script-pressed keys
// released, the high-score table written when it changed.
void Input_ProcessStart();
void Input_ProcessEnd();
// Releases every key a script pressed with keyboard_key_press and never
// released (program exit).
void Input_ReleaseScriptHeldKeys();

// A mouse-button query over one of the 10 x 5 button arrays: button -1 any
// button of the device, 0 none, 1..5 that button; 0 for other buttons and
// devices (button 0 of a device outside 0..9 is 1).
bool Mouse_CheckButton(const uint8_t (&buttons)[10][5], int32_t button, int32_t device);
