// The hook table of the input devices: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

struct KeyboardFrameState;

// ---- input --------------------------------------------------------------------------------------------------
// The input state that the mouse and keyboard variables read and write.
struct InputVariables {
    int32_t mouseButton = 0;
    int32_t mouseLastButton = 0;
    int32_t key = 0;
    int32_t lastKey = 0;
    int32_t lastChar = 0;
    // Typed text: up to 1024 code points and a terminating zero.
    uint32_t text[1025] = {};
    int32_t textLength = 0;
};

struct InputHooks {
    void (*clearAll)();           // every key and button state (game start); default: nothing
    void (*deleteVirtualKeys)();  // room end; default: nothing
    // Restart: posts the "gamepad discovered" system event for every
    // connected pad. Default: nothing.
    void (*gamepadsRediscovered)();
    void (*update)();  // start of the frame; default: nothing
    // Fills the frame's keyboard state; false: no keyboard input this frame.
    // Default: false.
    bool (*keyboardState)(KeyboardFrameState* out);
    // Runs the keyboard event (type, key) on the instances. Default: nothing.
    void (*dispatchKeyboardEvent)(int32_t type, int32_t key);
    void (*legacyJoystickEvents)();  // default: no events
    void (*mouseEvents)();           // default: no events
    void (*drawVirtualKeys)();       // default: nothing
    // The mouse position in the window. Default: (0, 0).
    void (*mouseWindowPosition)(float* x, float* y);
    // The mouse movement of the frame in window pixels. Default: (0, 0).
    void (*mouseDelta)(int32_t* x, int32_t* y);
    // The mouse lock was switched: a locked mouse reports no movement for
    // the next frames. Default: nothing.
    void (*mouseLockChanged)();
    // The input state behind the mouse and keyboard builtin variables.
    // Default: a state of the runtime's own that only the variables change.
    struct InputVariables* (*variables)();
    // keyboard_lastkey, keyboard_lastchar or keyboard_string was written: the
    // window-message copy takes the new values. Default: nothing.
    void (*variablesWritten)();
};
extern InputHooks g_InputHooks;
