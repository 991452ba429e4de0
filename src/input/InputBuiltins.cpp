/*
 * Implements the script functions for keyboard, mouse, virtual keys, input recording and high
 * scores, and binds them to their script names. Ordinary queries read g_Input, which Input_Update
 * commits once per frame, while the direct key check and Num Lock ask the system at the moment of
 * the call. The clearing calls pump the window's messages first and then wipe both g_Input and the
 * pending g_WindowInput, because the next commit copies pending state over the committed one. Keys
 * that scripts press are remembered in g_scriptHeld, so that Input_ProcessEnd can let them go
 * before it saves the scores.
 */
#include "input/InputBuiltins.h"

#include <cstdio>

#include "input/Highscore.h"
#include "input/Input.h"
#include "input/InputRecorder.h"
#include "input/InputSystem.h"
#include "input/VirtualKeys.h"
#include "platform/Dialog.h"
#include "platform/WindowInput.h"
#include "runtime/CameraHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

constexpr int32_t kNumLock = 0x90;
// Both ends are inclusive. Checking a code against them also keeps the index into g_scriptHeld
// within its 256 entries.
constexpr int32_t kFirstScriptKey = 1, kLastScriptKey = 254;
// Codes keyboard_check_direct(1) looks at: the mouse buttons (1..7) are no keys.
constexpr int32_t kFirstDirectKey = 8;

// keyboard_key_press flags, by code, until keyboard_key_release.
bool g_scriptHeld[256] = {};
// keyboard_virtual_show / hide.
bool g_virtualKeyboardShown = true;

// The two instance parameters are unnamed, so no body can depend on the calling instance.
// Functions without a value leave result as the caller set it.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define UNUSED_ARGS ((void)result, (void)argc, (void)args)

// A missing argument reads as 0 instead of reaching past the end of args, so a short call acts on
// key, device or handle 0.
int32_t Arg(int argc, RValue* args, int i) { return argc > i ? ZBGetInt32(args, i) : 0; }

// ---- virtual keys ----

BUILTIN(F_VirtualKeyAdd) {
    result = RValue_MakeReal(VirtualKeys_Add(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2),
                                             Arg(argc, args, 3), Arg(argc, args, 4)));
}

// The action reports by its return value whether it accepted the handle; false becomes a script
// error. Delete, show and hide share this path, so they reject a handle with the same message.
void HandleCall(bool (*action)(int32_t), int argc, RValue* args) {
    if (!action(Arg(argc, args, 0))) Error_Raise("Illegal virtual key handle");
}

BUILTIN(F_VirtualKeyDelete) {
    (void)result;
    HandleCall(VirtualKeys_Delete, argc, args);
}
BUILTIN(F_VirtualKeyShow) {
    (void)result;
    HandleCall(VirtualKeys_Show, argc, args);
}
BUILTIN(F_VirtualKeyHide) {
    (void)result;
    HandleCall(VirtualKeys_Hide, argc, args);
}

// ---- system keyboard ----

bool NumLockOn() { return InputSystem_KeyState(kNumLock) > 0; }

BUILTIN(F_KeyboardGetNumlock) {
    UNUSED_ARGS;
    result = RValue_MakeReal(NumLockOn() ? 1.0 : 0.0);
}

BUILTIN(F_KeyboardSetNumlock) {
    (void)result;
    const bool on = argc > 0 && ZBGetBool(args, 0);
    // A Num Lock stroke toggles the light, so one sent when the state is already as asked would
    // switch it the wrong way.
    if (NumLockOn() == on) return;
    // Down, then up: the two calls make one complete stroke. The second argument is true for a
    // release.
    InputSystem_SendKey(kNumLock, false);
    InputSystem_SendKey(kNumLock, true);
}

// The press goes to the system and nothing is written to g_Input here, so this call does not
// itself change what keyboard_check answers.
BUILTIN(F_KeyboardKeyPress) {
    (void)result;
    const int32_t key = Arg(argc, args, 0);
    if (key < kFirstScriptKey || key > kLastScriptKey) return;
    InputSystem_SendKey(key, false);
    // The mark stays until the script releases the key or Input_ReleaseScriptHeldKeys does it at
    // process end.
    g_scriptHeld[key] = true;
}

BUILTIN(F_KeyboardKeyRelease) {
    (void)result;
    const int32_t key = Arg(argc, args, 0);
    if (key < kFirstScriptKey || key > kLastScriptKey) return;
    // Sent whether or not a script pressed the key before; the mark only matters for the cleanup
    // at the end.
    InputSystem_SendKey(key, true);
    g_scriptHeld[key] = false;
}

// Bypasses the committed state, so within one frame the answer can differ from keyboard_check and
// can change between two calls.
BUILTIN(F_KeyboardCheckDirect) {
    const int32_t key = Arg(argc, args, 0);
    bool down = false;
    if (key == 1) {
        // Stops at the first key found down.
        for (int32_t k = kFirstDirectKey; k <= kLastScriptKey && !down; ++k) down = InputSystem_AsyncKeyDown(k);
    } else {
        // Key 0 has no "no key" meaning here, unlike in Input_CheckKey; the code is passed on as
        // it is.
        down = InputSystem_AsyncKeyDown(key);
    }
    result = RValue_MakeReal(down ? 1.0 : 0.0);
}

BUILTIN(F_KeyboardVirtualShow) {
    UNUSED_ARGS;
    InputSystem_ImeAttach();
    g_virtualKeyboardShown = true;
}

BUILTIN(F_KeyboardVirtualHide) {
    UNUSED_ARGS;
    InputSystem_ImeDetach();
    g_virtualKeyboardShown = false;
}

// Reports which of show and hide was called last, and true before either; the system is not asked.
BUILTIN(F_KeyboardVirtualStatus) {
    UNUSED_ARGS;
    result = RValue_MakeBool(g_virtualKeyboardShown);
}

BUILTIN(F_KeyboardVirtualHeight) {
    UNUSED_ARGS;
    result = RValue_MakeReal(0);
}

// ---- mouse ----

BUILTIN(F_MouseCheckButton) { result = RValue_MakeReal(Mouse_CheckButton(g_Input.mouseDown, Arg(argc, args, 0), 0)); }
BUILTIN(F_MouseCheckButtonPressed) {
    result = RValue_MakeReal(Mouse_CheckButton(g_Input.mousePressed, Arg(argc, args, 0), 0));
}
BUILTIN(F_MouseCheckButtonReleased) {
    result = RValue_MakeReal(Mouse_CheckButton(g_Input.mouseReleased, Arg(argc, args, 0), 0));
}
// Scripts pass the device first and the button second, while Mouse_CheckButton takes them the
// other way round, hence the swapped indices here and in the next two functions.
BUILTIN(F_DeviceMouseCheckButton) {
    result = RValue_MakeReal(Mouse_CheckButton(g_Input.mouseDown, Arg(argc, args, 1), Arg(argc, args, 0)));
}
BUILTIN(F_DeviceMouseCheckButtonPressed) {
    result = RValue_MakeReal(Mouse_CheckButton(g_Input.mousePressed, Arg(argc, args, 1), Arg(argc, args, 0)));
}
BUILTIN(F_DeviceMouseCheckButtonReleased) {
    result = RValue_MakeReal(Mouse_CheckButton(g_Input.mouseReleased, Arg(argc, args, 1), Arg(argc, args, 0)));
}

// Guards the indexing of the per-device arrays by a script's number.
bool ValidDevice(int32_t device) { return device >= 0 && device < INPUT_DEVICE_COUNT; }

// A device's position in the room, through the views of the room shown.
void DeviceRoomPosition(int32_t device, int32_t* x, int32_t* y) {
    *x = *y = 0;
    // An unknown device keeps the 0, 0 set above.
    if (!ValidDevice(device)) return;
    g_CameraHooks.windowToRoom(static_cast<float>(g_Input.deviceX[device]), static_cast<float>(g_Input.deviceY[device]),
                               x, y);
}

BUILTIN(F_DeviceMouseX) {
    int32_t x = 0, y = 0;
    DeviceRoomPosition(Arg(argc, args, 0), &x, &y);
    result = RValue_MakeReal(x);
}
BUILTIN(F_DeviceMouseY) {
    int32_t x = 0, y = 0;
    DeviceRoomPosition(Arg(argc, args, 0), &x, &y);
    result = RValue_MakeReal(y);
}
// Window coordinates as committed, without the conversion to room space that device_mouse_x makes.
BUILTIN(F_DeviceMouseRawX) {
    const int32_t d = Arg(argc, args, 0);
    result = RValue_MakeReal(ValidDevice(d) ? g_Input.deviceX[d] : 0);
}
BUILTIN(F_DeviceMouseRawY) {
    const int32_t d = Arg(argc, args, 0);
    result = RValue_MakeReal(ValidDevice(d) ? g_Input.deviceY[d] : 0);
}

// ---- recording ----

BUILTIN(F_DebugInputRecord) {
    (void)result;
    InputRecord_Start(Arg(argc, args, 0));
}
BUILTIN(F_DebugInputSave) {
    (void)result;
    InputRecord_Save(argc > 0 ? ZBGetString(args, 0) : "");
}
BUILTIN(F_DebugInputPlayback) {
    (void)result;
    InputPlayback_Start(argc > 0 ? ZBGetString(args, 0) : "");
}

// ---- high scores ----

BUILTIN(F_HighscoreClear) {
    UNUSED_ARGS;
    // Set along with the clear, so that the emptied table counts as loaded for the queries that
    // follow.
    g_Highscores.loaded = true;
    Highscore_Clear();
}

BUILTIN(F_HighscoreAdd) {
    (void)result;
    // Both name and score are required; a shorter call adds nothing instead of an entry with score
    // 0.
    if (argc < 2) return;
    Highscore_Add(ZBGetString(args, 0), ZBGetInt32(args, 1));
}

// A place 1..10; outside them there is no entry.
const HighscoreEntry* Place(int argc, RValue* args) {
    // Must come before the lookup, so that the pointer refers to an entry of the loaded table.
    Highscore_EnsureLoaded();
    const int32_t place = Arg(argc, args, 0);
    // Places count from 1, so place 1 is places[0]. A missing argument becomes place 0 and gives
    // nullptr, which the callers turn into 0 or an empty name.
    return place >= 1 && place <= kHighscorePlaces ? &g_Highscores.places[place - 1] : nullptr;
}

BUILTIN(F_HighscoreValue) {
    const HighscoreEntry* e = Place(argc, args);
    result = RValue_MakeReal(e ? e->score : 0);
}

BUILTIN(F_HighscoreName) {
    const HighscoreEntry* e = Place(argc, args);
    RValue_InitString(&result, e ? e->name.c_str() : "");
}

// draw_highscore: each place's name at the left edge and its score ending
// at the right edge of its tenth of the height, in the current font.
BUILTIN(F_DrawHighscore) {
    (void)result;
    Highscore_EnsureLoaded();
    const int32_t x1 = Arg(argc, args, 0), y1 = Arg(argc, args, 1);
    const int32_t x2 = Arg(argc, args, 2), y2 = Arg(argc, args, 3);
    // In 64 bits: corners at the ends of the int32 range do not overflow.
    const int64_t h = (int64_t{y2} - y1) / kHighscorePlaces;
    // With y1 = 100 and y2 = 405, h is 305 / 10 = 30: rows start at 100, 130 and so on to 370, and
    // the remainder of 5 stays below the last one. If y2 is above y1, h is negative and the rows
    // run upwards.
    for (int32_t p = 0; p < kHighscorePlaces; ++p) {
        const float y = float(y1 + p * h);
        const HighscoreEntry& e = g_Highscores.places[p];
        g_HighscoreText.draw(float(x1), y, e.name.c_str());
        char score[256];
        std::snprintf(score, sizeof score, "%d", e.score);
        // Measured for each score so that the right ends line up: a score 40 wide with x2 = 300
        // starts at 260.
        g_HighscoreText.draw(float(x2) - g_HighscoreText.measureWidth(score), y, score);
    }
}

// ---- key map, key queries, wheel, clearing ----

BUILTIN(F_KeyboardSetMap) {
    (void)result;
    const int32_t key = Arg(argc, args, 0);
    // The unsigned cast turns negative codes into huge ones, so one comparison rejects both ends.
    // Only the map changes; key states already recorded stay as they are.
    if (static_cast<uint32_t>(key) < 256) g_WindowInput.keyMap[key] = Arg(argc, args, 1);
}

BUILTIN(F_KeyboardGetMap) {
    const int32_t key = Arg(argc, args, 0);
    // A code outside the table counts as mapped to itself.
    result = RValue_MakeReal(static_cast<uint32_t>(key) < 256 ? g_WindowInput.keyMap[key] : key);
}

BUILTIN(F_KeyboardUnsetMap) {
    UNUSED_ARGS;
    // Restores the identity map that Input_Init sets up.
    for (int32_t k = 0; k < 256; ++k) g_WindowInput.keyMap[k] = k;
}

BUILTIN(F_KeyboardCheck) { result = RValue_MakeReal(Input_CheckKey(g_Input.keyHeld, Arg(argc, args, 0)) ? 1.0 : 0.0); }
// Key 0 is true here in every frame without a new press, even while keys are being held;
// keyboard_check(0) is true only when none is held.
BUILTIN(F_KeyboardCheckPressed) {
    result = RValue_MakeReal(Input_CheckKey(g_Input.keyPressed, Arg(argc, args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_KeyboardCheckReleased) {
    result = RValue_MakeReal(Input_CheckKey(g_Input.keyReleased, Arg(argc, args, 0)) ? 1.0 : 0.0);
}

BUILTIN(F_MouseWheelUp) {
    UNUSED_ARGS;
    result = RValue_MakeReal(g_Input.wheelUp[0]);
}
BUILTIN(F_MouseWheelDown) {
    UNUSED_ARGS;
    result = RValue_MakeReal(g_Input.wheelDown[0]);
}

BUILTIN(F_KeyboardVirtualSetPosition) {
    (void)result;
    InputSystem_ImeSetPosition(Arg(argc, args, 0), Arg(argc, args, 1));
}

BUILTIN(F_KeyboardClear) {
    (void)result;
    // Takes in messages already waiting, so that the clear covers them too; processed afterwards,
    // they could set the key again.
    MessagePump_Process();
    const int32_t key = Arg(argc, args, 0);
    if (static_cast<uint32_t>(key) >= 256) return;
    g_Input.keyHeld[key] = g_Input.keyPressed[key] = g_Input.keyReleased[key] = 0;
    // The pending side has to go as well: Input_CommitPending copies down into keyHeld and merges
    // the edges, which would bring the key back in the next frame.
    g_WindowInput.down[key] = g_WindowInput.pressed[key] = g_WindowInput.released[key] = 0;
}

BUILTIN(F_MouseClear) {
    (void)result;
    MessagePump_Process();
    const int32_t button = Arg(argc, args, 0);
    // Other values, 0 included, go to Input_ClearMouseButton, which ignores anything outside 1..5.
    if (button != -1) {
        Input_ClearMouseButton(button);
        return;
    }
    // Covers the buttons only; the wheel flags survive, whereas io_clear resets them too.
    for (int32_t b = 1; b <= INPUT_BUTTON_COUNT; ++b) Input_ClearMouseButton(b);
}

BUILTIN(F_IoClear) {
    UNUSED_ARGS;
    MessagePump_Process();
    Input_ClearAll();
}

BUILTIN(F_DeviceMouseDbclickEnable) {
    (void)result;
    // The argument is still read as a bool, but its value changes nothing.
    if (argc > 0) (void)ZBGetBool(args, 0);
}

BUILTIN(F_BrowserInputCapture) { UNUSED_ARGS; }

}  // namespace

// Button -1 asks for any button, 0 for none, 1..5 for that one. An invalid device counts as having
// nothing down: for device 12, button 0 gives true and button 1 gives false.
bool Mouse_CheckButton(const uint8_t (&buttons)[10][5], int32_t button, int32_t device) {
    const bool valid = ValidDevice(device);
    bool any = false;
    if (valid)
        for (const uint8_t b : buttons[device]) any = any || b == 1;
    if (button == -1) return valid && any;
    if (button == 0) return !(valid && any);
    // Buttons count from 1, so button 2 of device 0 is buttons[0][1]. The && keeps an invalid
    // device from being used as an index.
    if (button >= 1 && button <= INPUT_BUTTON_COUNT) return valid && buttons[device][button - 1] == 1;
    return false;
}

// Unlike highscore_clear, this does not itself mark the table as loaded.
void Input_ProcessStart() { Highscore_Clear(); }

void Input_ProcessEnd() {
    // Comes first, so the keys are let go before any saving is attempted.
    Input_ReleaseScriptHeldKeys();
    Highscore_Save();
}

void Input_ReleaseScriptHeldKeys() {
    for (int32_t k = kFirstScriptKey; k <= kLastScriptKey; ++k) {
        // Only keys pressed by scripts get a release; one the player is holding is left alone.
        // Clearing the mark below makes a second call send nothing.
        if (!g_scriptHeld[k]) continue;
        InputSystem_SendKey(k, true);
        g_scriptHeld[k] = false;
    }
}

// The virtual keys, device mice and input recording take their places in
// the platform group.
void Input_RegisterVirtualKeyBuiltins() {
    Function_Add("virtual_key_add", F_VirtualKeyAdd, 5);
    Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1);
    Function_Add("virtual_key_show", F_VirtualKeyShow, 1);
    Function_Add("virtual_key_hide", F_VirtualKeyHide, 1);
}

void Input_RegisterDeviceMouseBuiltins() {
    Function_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1);
    Function_Add("device_mouse_raw_x", F_DeviceMouseRawX, 1);
    Function_Add("device_mouse_raw_y", F_DeviceMouseRawY, 1);
}

void Input_RegisterDebugInputBuiltins() {
    Function_Add("debug_input_record", F_DebugInputRecord, 1);
    Function_Add("debug_input_save", F_DebugInputSave, 1);
    Function_Add("debug_input_playback", F_DebugInputPlayback, 1);
}

// Does not cover virtual keys, device mice and input recording: their functions above have to be
// called separately.
void Input_RegisterBuiltins() { Interaction_RegisterBuiltins(); }

void Interaction_RegisterBuiltins() {
    // The dialogs of the group are the platform's (app/Dialogs.cpp).
    Function_Add("highscore_clear", F_HighscoreClear, 0);
    Function_Add("highscore_add", F_HighscoreAdd, 2);
    Function_Add("highscore_value", F_HighscoreValue, 1);
    Function_Add("highscore_name", F_HighscoreName, 1);
    Function_Add("draw_highscore", F_DrawHighscore, 4);
    Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
    Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
    Function_Add("keyboard_check", F_KeyboardCheck, 1);
    Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1);
    Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1);
    Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1);
    Function_Add("mouse_check_button", F_MouseCheckButton, 1);
    Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1);
    Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
    Function_Add("keyboard_virtual_show", F_KeyboardVirtualShow, 4);
    Function_Add("keyboard_virtual_hide", F_KeyboardVirtualHide, 0);
    Function_Add("keyboard_virtual_status", F_KeyboardVirtualStatus, 0);
    Function_Add("keyboard_virtual_height", F_KeyboardVirtualHeight, 0);
    Function_Add("keyboard_virtual_set_position", F_KeyboardVirtualSetPosition, 2);
    Function_Add("keyboard_clear", F_KeyboardClear, 1);
    Function_Add("mouse_clear", F_MouseClear, 1);
    Function_Add("io_clear", F_IoClear, 0);
    // This and the next entry have no effect on input, but registering them lets scripts that use
    // the names find a function.
    Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0);
    Function_Add("browser_input_capture", F_BrowserInputCapture, 1);
}
