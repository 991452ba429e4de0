#include "input/Input.h"

#include <cstring>

#include "gamedata/GameHeader.h"
#include "graphics/GuiBuiltins.h"
#include "input/Gestures.h"
#include "input/InputFile.h"
#include "input/InputRecorder.h"
#include "input/Joystick.h"
#include "input/VirtualKeys.h"
#include "input/gamepad/GamepadBackends.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Frame.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/OverlayHooks.h"
#include "runtime/Room.h"
#include "runtime/SaveLoadHooks.h"

InputState g_Input;

namespace {

// Mouse event subtypes.
constexpr int32_t kMouseHeldAtCursor = 0;      // + button 0..2
constexpr int32_t kMouseNoButton = 3;
constexpr int32_t kMousePressedAtCursor = 4;   // + button
constexpr int32_t kMouseReleasedAtCursor = 7;  // + button
constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;
constexpr int32_t kMouseGlobalHeld = 50;       // + button
constexpr int32_t kMouseGlobalPressed = 53;
constexpr int32_t kMouseGlobalReleased = 56;
constexpr int32_t kMouseWheelUp = 60;
constexpr int32_t kMouseWheelDown = 61;

constexpr int32_t kKeyShift = 16;
constexpr int32_t kKeyLeftShift = 160;
constexpr int32_t kKeyRightShift = 161;

// The window's messages only say "shift": each side's state comes from the
// system, while shift is held. A side that is not down is released when it
// was held.
void FixUpShiftSides() {
    WindowInputState& w = g_WindowInput;
    for (const int32_t key : {kKeyLeftShift, kKeyRightShift}) {
        const bool down = Window_SystemKeyDown(key);
        const uint8_t wasHeld = g_Input.keyHeld[key];
        if (down && w.down[kKeyShift]) {
            w.down[key] = 1;
            w.released[key] = 0;
            w.pressed[key] = wasHeld ? 0 : 1;
        } else {
            w.down[key] = 0;
            w.pressed[key] = 0;
            w.released[key] = wasHeld;
        }
    }
}

// The buttons (bit b: button b + 1) pressed and let go since the last
// commit that were not down at it: clicks within one frame.
uint32_t ClickedButtons(const uint8_t (&wasDown)[INPUT_BUTTON_COUNT]) {
    const WindowInputState& w = g_WindowInput;
    uint32_t clicked = 0;
    for (int b = 0; b < INPUT_BUTTON_COUNT; ++b)
        if (w.mousePressed[b + 1] && w.mouseReleased[b + 1] && !w.mouseDown[b + 1] && !wasDown[b]) clicked |= 1u << b;
    return clicked;
}

// The system mouse's position and button edges go to the device whose
// pointer record holds its left button; without one to device 0 unless a
// touch holds that record, in which case to no device this frame. A click
// within one frame raises its press now and its release in the next frame.
void CommitSystemMouseDevice(int32_t x, int32_t y, uint32_t clicked) {
    WindowInputState& w = g_WindowInput;
    for (int b = 0; b < INPUT_BUTTON_COUNT; ++b) {
        int8_t& due = g_Input.clickReleaseDevice[b];
        if (due > 0 && due <= INPUT_DEVICE_COUNT) g_Input.mouseReleased[due - 1][b] = 1;
        due = 0;
    }
    int32_t device = -1;
    for (int32_t i = 0; i < kTouchDevices && device < 0; ++i) {
        PointerRecord& r = w.pointers[i];
        if (r.flags < 0 && r.id == kSystemMousePointer) {
            r.x = x;
            r.y = y;
            r.flags = kPointerMoved;
            device = i;
        }
    }
    if (device < 0) {
        if (w.pointers[0].flags < 0) return;
        device = 0;
    }
    g_Input.deviceX[device] = x;
    g_Input.deviceY[device] = y;
    for (int b = 0; b < INPUT_BUTTON_COUNT; ++b) {
        g_Input.mousePressed[device][b] |= w.mousePressed[b + 1];
        if (clicked >> b & 1) g_Input.clickReleaseDevice[b] = int8_t(device + 1);
        else g_Input.mouseReleased[device][b] |= w.mouseReleased[b + 1];
    }
}

// Button 1 of every device from its contact: held while down, pressed and
// released on the changes since the last commit (no release after
// mouse_clear). A contact that went down and up since the last commit is
// held for this frame, so that its release (and a tap gesture) follows in
// the next. A touch's position is its device's position.
void CommitContacts() {
    const WindowInputState& w = g_WindowInput;
    for (int32_t d = 0; d < INPUT_DEVICE_COUNT; ++d) {
        const bool down = w.touchDown[d] != 0 || (w.touchWentDown[d] != 0 && !g_Input.contactDownPrevious[d]);
        const bool was = g_Input.contactDownPrevious[d] != 0;
        if (down) {
            g_Input.mouseDown[d][0] = 1;
            if (!was) g_Input.mousePressed[d][0] = 1;
        } else {
            g_Input.mouseDown[d][0] = 0;
            if (was && !g_Input.contactReleaseCleared[d]) g_Input.mouseReleased[d][0] = 1;
        }
        g_Input.contactReleaseCleared[d] = 0;
        g_Input.contactDownPrevious[d] = down ? 1 : 0;
        const PointerRecord& r = w.pointers[d];
        if (r.flags < 0 && r.id != kSystemMousePointer) {
            g_Input.deviceX[d] = r.x;
            g_Input.deviceY[d] = r.y;
        }
    }
}

// Copies the committed text state into the pending one (first commit, and
// scripts that wrote keyboard_lastkey, keyboard_lastchar or keyboard_string).
void CommittedTextToPending() {
    WindowInputState& w = g_WindowInput;
    const InputVariables& v = g_Input.vars;
    w.lastKey = v.lastKey;
    w.lastChar = static_cast<uint32_t>(v.lastChar);
    w.currentKey = v.key;
    const int32_t n = v.textLength < 0 ? 0 : (v.textLength > kKeyboardStringCapacity - 1 ? kKeyboardStringCapacity - 1 : v.textLength);
    for (int32_t i = 0; i < n; ++i) w.keyboardString[i] = v.text[i];
    w.keyboardString[n] = 0;
    w.keyboardLength = n;
}

// Runs an event on the instances of the objects that have it, at the
// cursor or everywhere. Instances made during the pass are not visited.
void DispatchByObjectList(int32_t type, int32_t subtype) { Event_PerformObjectPass(type, subtype); }

// ---- hooks ------------------------------------------------------------------------------

bool KeyboardState(KeyboardFrameState* out) {
    out->anyHeld = g_Input.anyKeyHeldFlag;
    out->anyPressed = g_Input.anyKeyPressedFlag;
    out->anyReleased = g_Input.anyKeyReleasedFlag;
    for (int k = 0; k < 256; ++k) {
        out->held[k] = g_Input.keyHeld[k] != 0;
        out->pressed[k] = g_Input.keyPressed[k] != 0;
        out->released[k] = g_Input.keyReleased[k] != 0;
    }
    return true;
}

void MouseWindowPosition(float* x, float* y) {
    *x = static_cast<float>(g_Input.deviceX[0]);
    *y = static_cast<float>(g_Input.deviceY[0]);
}

void MouseDelta(int32_t* x, int32_t* y) {
    *x = g_Input.mouseDeltaX;
    *y = g_Input.mouseDeltaY;
}

// A switched lock reports no movement for ten frames.
void MouseLockChanged() { g_Input.mouseLockSkipFrames = 10; }

InputVariables* Variables() { return &g_Input.vars; }

}  // namespace

void Input_Init() {
    g_Input = InputState();
    Input_ClearAll();
    for (int32_t k = 0; k < 256; ++k) g_WindowInput.keyMap[k] = k;
    InputFile_Open();
    VirtualKeys_Init();
}

void Input_ClearKeyboard() {
    InputVariables& v = g_Input.vars;
    v.lastKey = v.key = v.lastChar = 0;
    g_Input.anyKeyPressedFlag = g_Input.anyKeyReleasedFlag = g_Input.anyKeyHeldFlag = 0;
    std::memset(g_Input.keyHeld, 0, sizeof g_Input.keyHeld);
    std::memset(g_Input.keyPressed, 0, sizeof g_Input.keyPressed);
    std::memset(g_Input.keyReleased, 0, sizeof g_Input.keyReleased);
    // The window side's pending keyboard state.
    WindowInput_ClearKeyboard();
    g_WindowInput.lastKey = 0;
    g_WindowInput.lastChar = 0;
}

void Input_ClearMouseState() {
    g_Input.vars.mouseLastButton = g_Input.vars.mouseButton = 0;
    g_Input.lastButton[0] = g_Input.button[0] = 0;
    std::memset(g_Input.mouseDown[0], 0, sizeof g_Input.mouseDown[0]);
    std::memset(g_Input.mousePressed[0], 0, sizeof g_Input.mousePressed[0]);
    std::memset(g_Input.mouseReleased[0], 0, sizeof g_Input.mouseReleased[0]);
    std::memset(g_Input.clickReleaseDevice, 0, sizeof g_Input.clickReleaseDevice);
    g_Input.wheelUp[0] = g_Input.wheelDown[0] = 0;
    g_WindowInput.touchDown[0] = 0;
    WindowInput_ClearMouse();
    g_WindowInput.lastMouseButton = 0;
}

void Input_ClearAll() {
    g_Input.vars.text[0] = 0;
    g_Input.vars.textLength = 0;
    g_WindowInput.keyboardString[0] = 0;
    g_WindowInput.keyboardLength = 0;
    Input_ClearKeyboard();
    Input_ClearMouseState();
}

void Input_ClearMouseButton(int32_t b) {
    if (b < 1 || b > INPUT_BUTTON_COUNT) return;
    g_Input.mouseDown[0][b - 1] = g_Input.mousePressed[0][b - 1] = g_Input.mouseReleased[0][b - 1] = 0;
    g_WindowInput.mouseDown[b] = g_WindowInput.mousePressed[b] = g_WindowInput.mouseReleased[b] = 0;
    g_Input.clickReleaseDevice[b - 1] = 0;
    if (b == 1) {
        g_WindowInput.touchDown[0] = 0;
        g_WindowInput.touchWentDown[0] = 0;
        g_Input.contactReleaseCleared[0] = 1;
    }
}

bool Input_IsKeyDown(int32_t key) { return static_cast<uint32_t>(key) < 256 && g_Input.keyHeld[key] != 0; }

bool Input_CheckKey(const uint8_t (&keys)[256], int32_t key) {
    if (key == 0 || key == 1) {
        bool any = false;
        for (const uint8_t k : keys) any = any || k == 1;
        return key == 1 ? any : !any;
    }
    return static_cast<uint32_t>(key) < 256 && keys[key] == 1;
}

void Input_CommitPending() {
    WindowInputState& w = g_WindowInput;
    InputVariables& v = g_Input.vars;
    if (g_Input.syncOnFirstCommit) {
        // Values scripts wrote before the first frame survive it.
        g_Input.syncOnFirstCommit = false;
        CommittedTextToPending();
    }
    FixUpShiftSides();
    // Keyboard.
    v.lastChar = static_cast<int32_t>(w.lastChar);
    const int32_t n = w.keyboardLength < 0 ? 0 : (w.keyboardLength > 1024 ? 1024 : w.keyboardLength);
    for (int32_t i = 0; i < n; ++i) v.text[i] = w.keyboardString[i];
    v.text[n] = 0;
    v.textLength = n;
    v.lastKey = w.lastKey;
    v.key = w.currentKey;
    for (int k = 0; k < 256; ++k) {
        g_Input.keyHeld[k] = w.down[k];
        g_Input.keyPressed[k] |= w.pressed[k];
        g_Input.keyReleased[k] |= w.released[k];
    }
    // The system mouse is device 0.
    v.mouseLastButton = g_Input.lastButton[0] = w.lastMouseButton;
    uint8_t wasDown[INPUT_BUTTON_COUNT];
    std::memcpy(wasDown, g_Input.mouseDown[0], sizeof wasDown);
    const uint32_t clicked = ClickedButtons(wasDown);
    // A button clicked within the frame is the one held for it.
    v.mouseButton = g_Input.button[0] = clicked ? w.lastMouseButton : w.mouseButton;
    for (int b = 0; b < INPUT_BUTTON_COUNT; ++b) g_Input.mouseDown[0][b] = w.mouseDown[b + 1] | (clicked >> b & 1);
    g_Input.wheelUp[0] = w.wheelUp;
    g_Input.wheelDown[0] = w.wheelDown;
    g_Input.wheelNotches = w.wheelDelta;
    // With the direct-cursor option the system cursor itself, while the
    // window is in front; otherwise where the last mouse message put it.
    int32_t x = w.mouseX, y = w.mouseY;
    if (g_GameOptions.mouseFromSystemCursor && PlatformWindow_Handle() && Window_IsForeground()) {
        int32_t cx = 0, cy = 0;
        if (Window_CursorClientPosition(&cx, &cy)) {
            x = cx;
            y = cy;
        }
    }
    g_Input.mouseWindowX = x;
    g_Input.mouseWindowY = y;
    CommitSystemMouseDevice(x, y, clicked);
    CommitContacts();
    // The edges are taken.
    std::memset(w.pressed, 0, sizeof w.pressed);
    std::memset(w.released, 0, sizeof w.released);
    std::memset(w.mousePressed, 0, sizeof w.mousePressed);
    std::memset(w.mouseReleased, 0, sizeof w.mouseReleased);
    std::memset(w.touchWentDown, 0, sizeof w.touchWentDown);
    w.wheelUp = w.wheelDown = false;
    w.wheelDelta = 0;
}

void Input_Update() {
    std::memset(g_Input.keyPressed, 0, sizeof g_Input.keyPressed);
    std::memset(g_Input.keyReleased, 0, sizeof g_Input.keyReleased);
    std::memset(g_Input.wheelUp, 0, sizeof g_Input.wheelUp);
    std::memset(g_Input.wheelDown, 0, sizeof g_Input.wheelDown);
    std::memset(g_Input.mousePressed, 0, sizeof g_Input.mousePressed);
    std::memset(g_Input.mouseReleased, 0, sizeof g_Input.mouseReleased);
    if (InputFile_PlaybackMode()) {
        // The file's input replaces the live input; once it is used up
        // only the cleared edges remain.
        InputFile_PlayFrame();
        InputFile_RecordFrame();
        return;
    }
    Input_CommitPending();
    if (g_WindowState.mouseLocked) {
        // A locked mouse reports its movement from the client centre and
        // is put back there.
        int32_t width = 0, height = 0;
        if (!PlatformWindow_ClientSize(&width, &height)) width = height = 0;
        const int32_t cx = width / 2, cy = height / 2;
        if (g_Input.mouseLockSkipFrames > 0) {
            --g_Input.mouseLockSkipFrames;
            g_Input.mouseDeltaX = g_Input.mouseDeltaY = 0;
        } else {
            g_Input.mouseDeltaX = g_Input.mouseWindowX - cx;
            g_Input.mouseDeltaY = g_Input.mouseWindowY - cy;
        }
        Window_SetMousePosition(cx, cy);
    } else {
        g_Input.mouseDeltaX = g_Input.mouseWindowX - g_Input.mousePreviousX;
        g_Input.mouseDeltaY = g_Input.mouseWindowY - g_Input.mousePreviousY;
    }
    g_Input.mousePreviousX = g_Input.mouseWindowX;
    g_Input.mousePreviousY = g_Input.mouseWindowY;
    Gamepad_ReadFrame();
    VirtualKeys_Process();
    if (g_InputRecorder.recording) {
        InputRecord_Frame();
    } else if (g_InputRecorder.playing) {
        InputPlayback_Frame();
    }
    InputFile_RecordFrame();
}

void Input_DispatchKeyEvent(int32_t type, int32_t key) { DispatchByObjectList(type, key); }

void Input_DispatchMouseEvent(int32_t subtype) { DispatchByObjectList(EV_MOUSE, subtype); }

void Input_DispatchMouseEvents() {
    // The debug overlay has the mouse: the game sees none of it.
    if (g_OverlayHooks.usesMouse()) return;
    Gesture_Update();
    const float wx = static_cast<float>(g_Input.deviceX[0]);
    const float wy = static_cast<float>(g_Input.deviceY[0]);
    g_Input.cursorWindowX = wx;
    g_Input.cursorWindowY = wy;
    g_Input.cursorRoomX = wx;
    g_Input.cursorRoomY = wy;
    if (g_CurrentRoom) {
        int32_t rx = 0, ry = 0;
        g_CameraHooks.windowToRoom(wx, wy, &rx, &ry);
        g_Input.cursorRoomX = static_cast<float>(rx);
        g_Input.cursorRoomY = static_cast<float>(ry);
    }
    // The cursor in an instance's collision space: GUI space through the
    // window-to-GUI matrix, view space through the view under it, else the
    // room.
    float viewX = 0, viewY = 0;
    g_CameraHooks.windowToViewSpace(wx, wy, &viewX, &viewY);
    auto cursorOf = [wx, wy, viewX, viewY](const CInstance* inst, float* x, float* y) {
        if (inst->flags & INSTFLAG_SPACE2) {
            float m[16];
            g_GraphicsHooks.guiMatrix(m);
            *x = wx * m[0] + wy * m[4] + m[12];
            *y = wx * m[1] + wy * m[5] + m[13];
        } else if (inst->flags & INSTFLAG_UI_LAYER) {
            *x = viewX, *y = viewY;
        } else {
            *x = g_Input.cursorRoomX, *y = g_Input.cursorRoomY;
        }
    };
    auto under = [&cursorOf](CInstance* inst) {
        float x, y;
        cursorOf(inst, &x, &y);
        return g_CollisionHooks.pointInInstance(inst, x, y);
    };
    // Walks the live instances of the objects with mouse event `subtype`.
    auto forEach = [](int32_t subtype, int64_t stamp, auto&& visit) {
        for (int32_t i = 0; i < Object_EventObjectCount(EV_MOUSE, subtype); ++i) {
            CObject* object = Object_Find(Object_EventObjectAt(EV_MOUSE, subtype, i));
            if (!object) continue;
            for (InstanceListNode* node = object->ownInstances.first; node;) {
                CInstance* inst = node->instance;
                node = node->next;
                if (inst && !inst->IsDestroyed() && !inst->IsDeactivated() && !Instance_IsNewerThan(inst, stamp))
                    visit(inst);
                if (!g_CurrentRoom) return;
            }
        }
    };
    auto atCursor = [&](int32_t subtype) {
        forEach(subtype, EventPass_TakeStamp(), [&](CInstance* inst) {
            if (under(inst)) Instance_PerformEvent(inst, inst, EV_MOUSE, subtype);
        });
    };
    for (int b = 0; b < 3; ++b)
        if (g_Input.mousePressed[0][b]) {
            atCursor(kMousePressedAtCursor + b);
            Input_DispatchMouseEvent(kMouseGlobalPressed + b);
        }
    bool anyHeld = false;
    for (int b = 0; b < 3; ++b)
        if (g_Input.mouseDown[0][b] || g_Input.mousePressed[0][b]) {
            anyHeld = true;
            atCursor(kMouseHeldAtCursor + b);
            Input_DispatchMouseEvent(kMouseGlobalHeld + b);
        }
    if (!anyHeld) atCursor(kMouseNoButton);
    for (int b = 0; b < 3; ++b)
        if (g_Input.mouseReleased[0][b]) {
            atCursor(kMouseReleasedAtCursor + b);
            Input_DispatchMouseEvent(kMouseGlobalReleased + b);
        }
    // Enter and leave: bits 0-1 of mouse_over_state hold the last test (1
    // inside, 2 outside), bits 2-3 what changed since the one before.
    const int64_t tested = EventPass_TakeStamp();
    auto test = [&](CInstance* inst) {
        if (inst->event_stamp >= tested) return;
        inst->event_stamp = tested;
        const uint16_t n = under(inst) ? 1 : 2;
        inst->mouse_over_state = uint16_t((((inst->mouse_over_state & 3) ^ n) << 2) | n);
    };
    forEach(kMouseEnter, tested, test);
    forEach(kMouseLeave, tested, test);
    forEach(kMouseEnter, EventPass_TakeStamp(), [](CInstance* inst) {
        if ((inst->mouse_over_state & 5) == 5) Instance_PerformEvent(inst, inst, EV_MOUSE, kMouseEnter);
    });
    forEach(kMouseLeave, EventPass_TakeStamp(), [](CInstance* inst) {
        if ((inst->mouse_over_state & 10) == 10) Instance_PerformEvent(inst, inst, EV_MOUSE, kMouseLeave);
    });
    if (g_Input.wheelUp[0]) Input_DispatchMouseEvent(kMouseWheelUp);
    if (g_Input.wheelDown[0]) Input_DispatchMouseEvent(kMouseWheelDown);
}

void Input_Install() {
    g_GuiInputHooks.deviceMouse = [](int32_t device, float* x, float* y) {
        if (device < 0 || device >= INPUT_DEVICE_COUNT) return false;
        *x = float(g_Input.deviceX[device]), *y = float(g_Input.deviceY[device]);
        return true;
    };
    g_GuiInputHooks.dotsPerInch = GestureScreen_PixelsPerInch;
    InputHooks& h = g_InputHooks;
    h.clearAll = Input_ClearAll;
    h.update = Input_Update;
    h.keyboardState = KeyboardState;
    h.dispatchKeyboardEvent = Input_DispatchKeyEvent;
    h.mouseEvents = Input_DispatchMouseEvents;
    h.mouseWindowPosition = MouseWindowPosition;
    h.mouseDelta = MouseDelta;
    h.mouseLockChanged = MouseLockChanged;
    h.variables = Variables;
    h.variablesWritten = CommittedTextToPending;
    h.deleteVirtualKeys = VirtualKeys_Clear;
    h.drawVirtualKeys = VirtualKeys_Draw;
    h.legacyJoystickEvents = Joystick_DispatchEvents;
    SaveLoadHooks& save = g_SaveLoadHooks;
    save.saveVirtualKeys = VirtualKeys_Save;
    save.parseVirtualKeys = VirtualKeys_Parse;
    save.applyVirtualKeys = VirtualKeys_Apply;
    save.freeVirtualKeys = VirtualKeys_FreeParsed;
}
