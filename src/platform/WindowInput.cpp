/*
 * Collects keyboard, text, mouse and touch messages into the one global g_WindowInput. Key, button
 * and touch handlers keep a held state apart from latched press and release marks, which the
 * handlers here set but do not take back on the opposite event, so a short click is not lost.
 * Touches and the left mouse button share one pointer table, whose lower records are mirrored into
 * the touch device arrays. There is no locking, so callers must not run these functions
 * concurrently.
 */
#include "platform/WindowInput.h"

#include <cstring>

WindowInputState g_WindowInput;

namespace {
struct Init {
    Init() { WindowInput_Reset(); }
} g_init;
}  // namespace

void WindowInput_Reset() {
    WindowInputState& s = g_WindowInput;
    // Zero first, since the key map and the pointer ids need other values: each key maps to itself
    // and a free pointer has id -1.
    std::memset(&s, 0, sizeof s);
    for (int i = 0; i < 256; ++i) s.keyMap[i] = i;
    Pointer_ClearTable();
}

void Pointer_ClearTable() {
    WindowInputState& s = g_WindowInput;
    for (PointerRecord& r : s.pointers) r = PointerRecord{0, 0, 0, 0, -1};
    // The snapshot is cleared as well, so that comparing it with the table shows no change.
    std::memcpy(s.previousPointers, s.pointers, sizeof s.pointers);
}

void Pointer_TakeSnapshot() { std::memcpy(g_WindowInput.previousPointers, g_WindowInput.pointers, sizeof g_WindowInput.pointers); }

namespace {

int32_t FindPointer(int32_t id) {
    // A record is in use while its flags are negative; the id alone does not decide.
    for (int32_t i = 0; i < kPointerRecords; ++i)
        if (g_WindowInput.pointers[i].flags < 0 && g_WindowInput.pointers[i].id == id) return i;
    return -1;
}

void SetDevice(int32_t index, int32_t x, int32_t y, bool down) {
    // Records beyond the touch devices are still tracked as pointers but have no device to mirror.
    if (index < 0 || index >= kTouchDevices) return;
    g_WindowInput.touchX[index] = x;
    g_WindowInput.touchY[index] = y;
    // Only the change from up to down latches a press; moves of a held pointer pass down = true
    // again without adding one.
    if (down && !g_WindowInput.touchDown[index]) g_WindowInput.touchWentDown[index] = 1;
    g_WindowInput.touchDown[index] = down ? 1 : 0;
}

}  // namespace

bool Pointer_Down(int32_t id, int32_t x, int32_t y) {
    for (int32_t i = 0; i < kPointerRecords; ++i) {
        PointerRecord& r = g_WindowInput.pointers[i];
        if (r.flags < 0) continue;
        r = PointerRecord{kPointerWentDown, x, y, 0, id};
        SetDevice(i, x, y, true);
        return true;
    }
    return false;
}

bool Pointer_Update(int32_t id, int32_t x, int32_t y) {
    const int32_t i = FindPointer(id);
    if (i < 0) return false;
    PointerRecord& r = g_WindowInput.pointers[i];
    r.x = x;
    r.y = y;
    // This replaces the went-down flag, even when the press came just before; for a mirrored
    // record the press survives in touchWentDown.
    r.flags = kPointerMoved;
    SetDevice(i, x, y, true);
    return true;
}

bool Pointer_Up(int32_t id, int32_t x, int32_t y) {
    const int32_t i = FindPointer(id);
    if (i < 0) return false;
    SetDevice(i, x, y, false);
    // Flags of 0 free the record for the next press, while the last position stays readable.
    g_WindowInput.pointers[i] = PointerRecord{0, x, y, 0, -1};
    return true;
}

void Pointer_ReleaseAll() {
    for (PointerRecord& r : g_WindowInput.pointers)
        if (r.flags & 2) {
            r.flags = 0;
            r.id = -1;
        }
}

int32_t Window_LParamX(intptr_t lParam) {
    // The cast through int16_t keeps the sign: a low word of 0xFFF6 gives -10, as happens on a
    // monitor left of the primary one.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uintptr_t>(lParam) & 0xFFFFu));
}

int32_t Window_LParamY(intptr_t lParam) {
    return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uintptr_t>(lParam) >> 16) & 0xFFFFu));
}

void Window_KeyDown(int32_t key, bool noPressedEvent) {
    WindowInputState& s = g_WindowInput;
    if (key < 0 || key > 255) return;
    const int32_t index = s.keyMap[key];
    if (index < 0 || index > 255) return;
    s.previousKey = s.currentKey;
    s.lastKey = index;
    s.currentKey = index;
    // Auto-repeat sends further downs for a held key; those raise no new press.
    if (!s.down[index] && !noPressedEvent) s.pressed[index] = 1;
    s.down[index] = 1;
}

void Window_KeyUp(int32_t key) {
    WindowInputState& s = g_WindowInput;
    if (key < 0 || key > 255) return;
    const int32_t index = s.keyMap[key];
    if (index < 0 || index > 255) return;
    if (s.currentKey == index) {
        const int32_t previous = s.previousKey;
        // Falls back to the key held before: with 65 down, then 66, releasing 66 makes 65 current
        // again. If that key is up too, or is the same key, the result is 0.
        s.currentKey = (previous != index && previous >= 0 && previous <= 255 && s.down[previous]) ? previous : 0;
    }
    // A release without a recorded press, such as after WindowInput_ClearKeyboard, raises no
    // event.
    if (s.down[index]) {
        s.down[index] = 0;
        s.released[index] = 1;
    }
}

void Window_Char(uint32_t unit) {
    WindowInputState& s = g_WindowInput;
    s.lastChar = unit;
    // Checked before each unit, so the character and its terminating 0 written below stay under
    // the capacity.
    if (s.keyboardLength >= kKeyboardStringCapacity - 2) {
        // A long text restarts from its last value rather than dropping new ones.
        s.keyboardString[0] = s.keyboardString[s.keyboardLength - 1];
        s.keyboardLength = 1;
        s.keyboardString[1] = 0;
    }
    if (unit == 8) {
        if (s.keyboardLength > 0) s.keyboardString[--s.keyboardLength] = 0;
        return;
    }
    // Other control characters reach lastChar but not the string.
    if (unit < 32) return;
    s.keyboardString[s.keyboardLength++] = unit;
    s.keyboardString[s.keyboardLength] = 0;
}

void Window_MouseMove(intptr_t lParam) {
    g_WindowInput.mouseX = Window_LParamX(lParam);
    g_WindowInput.mouseY = Window_LParamY(lParam);
}

void Window_MouseWheel(int32_t delta) {
    WindowInputState& s = g_WindowInput;
    // One wheel notch is 120, so a delta of 60 gives 0.5. The delta holds the last message only,
    // while the up and down marks add up.
    s.wheelDelta = static_cast<float>(delta) / 120.0f;
    if (s.wheelDelta > 0) s.wheelUp = true;
    if (s.wheelDelta < 0) s.wheelDown = true;
}

void Input_OnMouseButtonDown(int32_t button, int32_t x, int32_t y) {
    WindowInputState& s = g_WindowInput;
    s.mouseX = x;
    s.mouseY = y;
    // The position above counts even for a button out of range; index 0 stands for no button.
    if (button <= 0 || button >= kMouseButtons) return;
    if (!s.mouseDown[button]) s.mousePressed[button] = 1;
    s.mouseDown[button] = 1;
    s.lastMouseButton = button;
    s.mouseButton = button;
    // The left button is a pointer too (id 0): it takes the first free of
    // the device records; with all ten in use it is no pointer.
    if (button != 1) return;
    for (int32_t i = 0; i < kTouchDevices; ++i) {
        PointerRecord& r = s.pointers[i];
        if (r.flags < 0) continue;
        r = PointerRecord{kPointerWentDown, x, y, 0, kSystemMousePointer};
        SetDevice(i, x, y, true);
        return;
    }
}

void Input_OnMouseButtonUp(int32_t button, int32_t x, int32_t y) {
    WindowInputState& s = g_WindowInput;
    s.mouseX = x;
    s.mouseY = y;
    if (button <= 0 || button >= kMouseButtons) return;
    // Any release leaves no button held. A press of the same frame stays:
    // the commit shows a click within one frame as a press, and its
    // release in the next frame. A button mouse_clear let go of raises no
    // release.
    s.mouseButton = 0;
    if (s.mouseDown[button]) s.mouseReleased[button] = 1;
    s.mouseDown[button] = 0;
    if (button != 1) return;
    for (int32_t i = 0; i < kTouchDevices; ++i) {
        PointerRecord& r = s.pointers[i];
        // Looks the record up by id, because touches may have taken the lower records before the
        // press.
        if (r.flags >= 0 || r.id != kSystemMousePointer) continue;
        r = PointerRecord{0, x, y, 0, -1};
        SetDevice(i, x, y, false);
        return;
    }
}

void WindowInput_ClearKeyboard() {
    WindowInputState& s = g_WindowInput;
    // The key map, lastKey and the typed text are kept. A key still physically held counts as a
    // new press at its next repeat, unless that down asks for no pressed event.
    std::memset(s.down, 0, sizeof s.down);
    std::memset(s.pressed, 0, sizeof s.pressed);
    std::memset(s.released, 0, sizeof s.released);
    s.currentKey = 0;
    s.previousKey = 0;
}

void WindowInput_ClearMouse() {
    WindowInputState& s = g_WindowInput;
    std::memset(s.mouseDown, 0, sizeof s.mouseDown);
    std::memset(s.mousePressed, 0, sizeof s.mousePressed);
    std::memset(s.mouseReleased, 0, sizeof s.mouseReleased);
    s.mouseButton = 0;
    // Device 0's button 1 too, or it would stay held after a release the
    // window never saw.
    s.touchDown[0] = 0;
    s.touchWentDown[0] = 0;
}
