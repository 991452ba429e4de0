/*
 * Feeds the gamepad slots from XInput and DirectInput. Gamepad_InitBackends loads both, opens the
 * listed DirectInput devices and fills the slots; after that Gamepad_ReadFrame copies readings
 * into the pads, and Gamepad_DeviceChanged looks for pads that came or went. A DirectInput device
 * lives in the list g_devices and borrows a pad from the pool, which goes back when a rescan no
 * longer finds the device. Devices recognised as served by XInput are left out of that list, so
 * that one controller does not fill two slots.
 */
#include "input/gamepad/GamepadBackends.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "input/InputRecorder.h"
#include "input/Joystick.h"
#include "input/gamepad/Gamepad.h"
#include "input/gamepad/GamepadMapping.h"
#include "platform/CommandLine.h"
#include "platform/Window.h"

namespace {

constexpr int32_t kXInputUsers = 4;
constexpr int32_t kXInputButtons = 16, kXInputAxes = 4;
// The triggers take button entries 10 and 11 with their analog value, replacing bits 10 and 11 of
// the button word.
constexpr int32_t kXInputLeftTrigger = 10, kXInputRightTrigger = 11;
constexpr uint64_t kUsageGamepads = 4;
// Acquire is tried again while the input is lost, a bounded number of times
// (a device that keeps answering "lost" must not hold the frame).
constexpr int32_t kAcquireTries = 8;
// Byte offsets into the device state: axes from 0, sliders from 24, hats from 32 and one byte for
// each button from 48. Open lays the objects out with them and DInput_Poll reads by them.
constexpr int32_t kDInputButtonBytes = 48, kDInputPovBytes = 32, kDInputSliderBytes = 24;
constexpr int32_t kMappedButtons = 28, kMappedAxes = 4;

constexpr uint8_t kPidVid[6] = {'P', 'I', 'D', 'V', 'I', 'D'};
constexpr uint8_t kRefusedSwitchGuid[16] = {3, 0, 0, 0, 0x7E, 5, 0, 0, 0x0E, 0x20, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLimitedSwitchGuid[16] = {3, 0, 0, 0, 0x7E, 5, 0, 0, 0x09, 0x20, 0, 0, 0, 0, 0, 0};
constexpr int32_t kLimitedSwitchButtons = 21;

struct KnownController {
    // Vendor in the upper 16 bits, product in the lower: vendor 0x045E with product 0x028E is
    // 0x045E028E.
    uint32_t id;
    int32_t type;
};
// Types 31 and 32: served by XInput.
constexpr KnownController kKnownControllers[] = {
    {0x045E028E, 31},
    {0x045E02EA, 32},
    {0x045E0B12, 32},
    {0x054C05C4, 34},
#ifdef VORREL_GAMEPAD_TABLES
// The rows generated from the controller table at configure time.
#include "KnownControllerRows.inc"
#endif
};

bool g_xinputLoaded = false;
bool g_dinputInUse = false;
// Head of the device list; the list owns its devices, while their pads belong to the pool.
DInputDevice* g_devices = nullptr;

bool GamepadsUsed() { return (g_GameHeader.featureMask & kUsageGamepads) != 0; }

// The pad is not returned here; a caller that goes on using the pool has to do that first.
void FreeDevice(DInputDevice* d) {
    if (d->device) DInputSystem_Release(d->device);
    delete d;
}

// The pad description: the mapping's name, else the product name.
void DescribeBound(DInputDevice* d) {
    const GamepadMapping* m = d->pad->mapping;
    d->pad->SetDescription(m ? m->name.c_str() : d->productName.c_str());
}

void FreeList(DInputDevice** head) {
    while (*head) {
        DInputDevice* next = (*head)->next;
        FreeDevice(*head);
        *head = next;
    }
}

void Bind(DInputDevice* d) {
    d->pad = GamepadPool_Take();
    // With the pool used up the device stays in the list without a pad, and DInput_Poll stores no
    // readings for it.
    if (!d->pad) return;
    d->pad->FindMapping(d->controllerGuid);
    DescribeBound(d);
}

// Enumerates into a fresh list; false when the enumeration fails.
bool Enumerate(DInputDevice** head) {
    std::vector<DInputDeviceInstance> found;
    if (!DInputSystem_EnumDevices(&found)) return false;
    // Each accepted device is put at the head, so the list runs in reverse order of enumeration.
    for (const DInputDeviceInstance& instance : found) DInput_EnumDeviceCallback(instance, head);
    return true;
}

uint32_t StateU32(const uint8_t* state, uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, state + offset, 4);
    return v;
}

}  // namespace

// ---- start-up and shutdown ----

void Gamepad_InitBackends() {
    g_xinputLoaded = XInputSystem_Load();
    int32_t directInputSlots = 0;
    g_dinputInUse = !g_CommandLine.noDirectInput;
    if (g_dinputInUse) {
        directInputSlots = kGamepadPoolSize;
        // If the library does not load, the eight slots are still made, with no device behind
        // them.
        if (DInputSystem_Load()) {
            // Without an interface or a device list DirectInput is left out:
            // the XInput slots still exist.
            if (!DInputSystem_Create()) {
                g_DebugOutputChannel.Printf("DirectInput could not be created\n");
                g_dinputInUse = false;
            } else if (!Enumerate(&g_devices)) {
                g_DebugOutputChannel.Printf("DirectInput could not list the game controllers\n");
                FreeList(&g_devices);
                DInputSystem_Destroy();
                g_dinputInUse = false;
            } else {
                // link points at the pointer that leads to d, so a device that fails to open is
                // cut out without a special case for the head.
                for (DInputDevice** link = &g_devices; *link;) {
                    DInputDevice* d = *link;
                    if (d->Open()) {
                        link = &d->next;
                    } else {
                        *link = d->next;
                        FreeDevice(d);
                    }
                }
            }
        }
        if (!g_dinputInUse) directInputSlots = 0;
    }
    // Gamepad_CreateSlots takes pads from the pool, so the pool comes first.
    if (g_dinputInUse) GamepadPool_Create();
    Gamepad_CreateSlots(directInputSlots);
}

void Gamepad_CreateSlots(int32_t n) {
    Gamepad_SetCount(n + kXInputUsers);
    for (int32_t i = 0; i < kXInputUsers; ++i) Gamepad_SetSlot(i, new CGamepad(kXInputButtons, kXInputAxes));
    if (g_dinputInUse) {
        int32_t bound = 0;
        // On a fresh pool device i gets record i and so slot 4 + i; with n = 8 the table has 12
        // slots. Devices past n get no pad.
        for (DInputDevice* d = g_devices; d && bound < n; d = d->next, ++bound) Bind(d);
        for (int32_t i = 0; i < n; ++i) Gamepad_SetSlot(kGamepadFirstPoolSlot + i, GamepadPool_Record(i));
    }
    // Comes last, because a connection event carries the slot number and the pads must be in the
    // table by then.
    XInput_Poll();
}

void Gamepad_Shutdown() {
    Gamepad_FreeSlots();
    GamepadPool_Forget();
    // Releases the devices while DirectInput still exists.
    FreeList(&g_devices);
    if (DInputSystem_Exists()) DInputSystem_Destroy();
    if (g_xinputLoaded) XInputSystem_Unload();
    g_xinputLoaded = g_dinputInUse = false;
}

void Gamepad_ReadFrame() {
    if (!g_CommandLine.noDirectInput) DInput_Poll();
    XInput_ReadFrame();
}

void Gamepad_DeviceChanged() {
    XInput_Poll();
    if (!g_CommandLine.noDirectInput) DInput_Rescan();
    Joystick_Poll();
}

// ---- XInput ----

bool XInput_Available() { return g_xinputLoaded; }

void XInput_Poll() {
    if (!g_xinputLoaded || !GamepadsUsed()) return;
    for (int32_t i = 0; i < kXInputUsers; ++i) {
        CGamepad* pad = Gamepad_Slot(i);
        if (!pad) continue;
        XInputReading state;
        if (XInputSystem_GetState(uint32_t(i), &state) != kXInputSuccess) {
            if (pad->connected) pad->SetDescription("");
            pad->SetConnected(false);
        } else if (!pad->connected) {
            pad->SetConnected(true);
            XInput_SetDescription(i);
        }
    }
}

void XInput_ReadFrame() {
    // While a recording plays or the window is in the background, the pads keep their last values.
    if (!g_xinputLoaded || !GamepadsUsed() || g_InputRecorder.playing || !Window_IsForeground()) return;
    for (int32_t i = 0; i < kXInputUsers; ++i) {
        CGamepad* pad = Gamepad_Slot(i);
        // Pads that are not connected are passed over here; XInput_Poll is what finds new ones.
        if (!pad || !pad->connected) continue;
        XInputReading state;
        if (XInputSystem_GetState(uint32_t(i), &state) != kXInputSuccess) {
            pad->SetDescription("");
            pad->SetConnected(false);
        } else {
            XInput_UpdatePad(i, state);
        }
    }
}

void XInput_UpdatePad(int32_t user, const XInputReading& state) {
    CGamepad* pad = Gamepad_Slot(user);
    if (!pad) return;
    pad->Resize(kXInputButtons, kXInputAxes);
    float buttons[kXInputButtons];
    for (int32_t b = 0; b < kXInputButtons; ++b) buttons[b] = (state.buttons >> b) & 1 ? 1.0f : 0.0f;
    buttons[kXInputLeftTrigger] = float(state.leftTrigger) / 255.0f;
    buttons[kXInputRightTrigger] = float(state.rightTrigger) / 255.0f;
    const int16_t sticks[kXInputAxes] = {state.thumbLX, state.thumbLY, state.thumbRX, state.thumbRY};
    // The old values are saved before the new ones are written; afterwards the last frame would be
    // gone.
    pad->buttonsPrevious = pad->buttons;
    pad->axesPrevious = pad->axes;
    for (int32_t b = 0; b < kXInputButtons; ++b) pad->buttons[size_t(b)] = buttons[b];
    // -32768 gives -1 and 32767 gives 1. As the range is uneven, a raw 0 gives about 0.000015 and
    // not exactly 0.
    for (int32_t a = 0; a < kXInputAxes; ++a)
        pad->axes[size_t(a)] = float(((double(sticks[a]) + 32768.0) / 65535.0 - 0.5) * 2.0);
    // The motor levels are sent with each reading; 0.5 becomes 32767, since the cast cuts off the
    // fraction. The clamp keeps the product within 16 bits.
    XInputSystem_SetState(uint32_t(user), uint16_t(Gamepad_VibrationLevel(pad->vibrationLeft) * 65535.0f),
                          uint16_t(Gamepad_VibrationLevel(pad->vibrationRight) * 65535.0f));
}

void XInput_SetDescription(int32_t user) {
    CGamepad* pad = Gamepad_Slot(user);
    uint8_t subType = 0;
    if (!pad || XInputSystem_GetCapabilities(uint32_t(user), &subType) != kXInputSuccess) return;
    const char* text = "XInput device";
    switch (subType) {
    case 1: text = "XInput STANDARD GAMEPAD"; break;
    case 2: text = "XInput WHEEL"; break;
    case 3: text = "XInput ARCADE STICK"; break;
    case 4: text = "XInput FLIGHT STICK"; break;
    case 5: text = "XInput DANCE PAD"; break;
    case 6:
    case 7:
    case 11: text = "XInput GUITAR"; break;
    case 8: text = "XInput DRUM KIT"; break;
    case 19: text = "XInput ARCADE PAD"; break;
    default: break;
    }
    pad->SetDescription(text);
}

// ---- DirectInput ----

DInputDevice* DInput_DeviceList() { return g_devices; }

int32_t DInput_KnownControllerType(uint32_t id) {
    for (const KnownController& k : kKnownControllers)
        if (k.id == id) return k.type;
    return 0;
}

void DInput_ControllerGuid(const uint8_t productGuid[16], uint16_t vendor, uint16_t product, uint8_t out[16]) {
    std::memcpy(out, productGuid, 16);
    // When the product GUID ends in kPidVid, its first four bytes are taken as vendor and product.
    // With 34 12 78 56 in front, the result starts 03 00 00 00, has 34 12 at bytes 4 and 5, 78 56
    // at bytes 8 and 9 and zeros from byte 10 on.
    if (std::memcmp(productGuid + 10, kPidVid, 6) == 0) {
        const uint8_t v0 = productGuid[0], v1 = productGuid[1], p0 = productGuid[2], p1 = productGuid[3];
        out[0] = 3;
        out[1] = out[2] = out[3] = 0;
        out[4] = v0;
        out[5] = v1;
        out[8] = p0;
        out[9] = p1;
        std::memset(out + 10, 0, 6);
    }
    // Runs last, so it overrides the 3 set above when the vendor or product is not known.
    if (vendor == 0 || product == 0) out[0] = 5;
}

void DInput_EnumDeviceCallback(const DInputDeviceInstance& instance, DInputDevice** head) {
    if (!(instance.deviceType & kDInputHidDevice)) return;
    DInputHandle device = DInputSystem_CreateDevice(instance.instanceGuid);
    if (!device) return;
    uint16_t vendor = 0, product = 0;
    std::string path;
    uint32_t ids = 0;
    if (DInputSystem_DevicePath(device, &path) && DInputSystem_VendorProduct(device, &ids)) {
        vendor = uint16_t(ids & 0xFFFF);
        product = uint16_t(ids >> 16);
        const int32_t type = DInput_KnownControllerType(uint32_t(vendor) << 16 | product);
        // "IG_" in the path marks a device that XInput serves, as do types 31 and 32; listing it
        // here too would give one controller two slots.
        if (vendor == 0x0531 || path.find("IG_") != std::string::npos || type == 31 || type == 32) {
            DInputSystem_Release(device);
            return;
        }
    }
    uint8_t controller[16];
    DInput_ControllerGuid(instance.productGuid, vendor, product, controller);
    if (std::memcmp(controller, kRefusedSwitchGuid, 16) == 0) {
        DInputSystem_Release(device);
        return;
    }
    // The record now owns the handle, which the earlier returns had to release themselves.
    auto* d = new DInputDevice;
    d->device = device;
    std::memcpy(d->instanceGuid, instance.instanceGuid, 16);
    std::memcpy(d->controllerGuid, controller, 16);
    d->productName = instance.productName;
    d->instanceName = instance.instanceName;
    d->next = *head;
    *head = d;
}

bool DInputDevice::Open() {
    if (!DInputSystem_Prepare(device)) return false;
    std::vector<DInputObjectInstance> found;
    if (!DInputSystem_EnumObjects(device, &found)) return false;
    for (const DInputObjectInstance& o : found) {
        if (objectCount >= kDInputMaxObjects) break;
        DInputObject& out = objects[objectCount];
        if (o.type & kDInputObjectButton) {
            // The third button gets offset 50 and the second hat, below, offset 36. The last
            // number is the index, which is set after the sort.
            out = {uint32_t(kDInputButtonBytes + buttonCount), 0, 0};
            ++buttonCount;
        } else if (o.type & kDInputObjectPov) {
            out = {uint32_t(kDInputPovBytes + 4 * hatCount), 2, 0};
            ++hatCount;
        } else if (o.type & kDInputObjectAxis) {
            uint32_t offset = 0;
            if (o.axisType >= DINPUT_AXIS_X && o.axisType <= DINPUT_AXIS_RZ) {
                offset = uint32_t(4 * o.axisType);
            } else if (o.axisType == DINPUT_AXIS_SLIDER) {
                offset = uint32_t(kDInputSliderBytes + 4 * sliderCount);
            } else {
                continue;
            }
            // An axis whose range cannot be set is left out. A slider is counted only after this,
            // so the next slider takes the offset that was not used.
            if (!DInputSystem_SetAxisRange(device, o.id)) continue;
            if (o.axisType == DINPUT_AXIS_SLIDER) ++sliderCount;
            out = {offset, 1, 0};
            ++axisCount;
        } else {
            continue;
        }
        ++objectCount;
    }
    if (std::memcmp(controllerGuid, kLimitedSwitchGuid, 16) == 0 && buttonCount > kLimitedSwitchButtons) return false;
    // Indices follow the order in the device state and not the order of enumeration: with axes at
    // offsets 4 and 0 listed in that order, the one at 4 becomes axis 1. Each kind (0 button, 1
    // axis, 2 hat) counts by itself.
    std::stable_sort(objects, objects + objectCount,
                     [](const DInputObject& a, const DInputObject& b) { return a.offset < b.offset; });
    uint8_t next[3] = {};
    for (int32_t i = 0; i < objectCount; ++i) objects[i].index = next[objects[i].kind]++;
    return true;
}

void DInput_Rescan() {
    if (!DInputSystem_Exists()) return;
    DInputDevice* candidates = nullptr;
    if (!Enumerate(&candidates)) {
        // A failed enumeration leaves the present devices and their pads as they are.
        FreeList(&candidates);
        return;
    }
    DInputDevice* old = g_devices;
    g_devices = nullptr;
    while (candidates) {
        DInputDevice* c = candidates;
        candidates = c->next;
        DInputDevice** link = &old;
        while (*link && std::memcmp((*link)->instanceGuid, c->instanceGuid, 16) != 0) link = &(*link)->next;
        if (*link) {
            // The device already open is kept with its pad, so its slot stays the same and no
            // event is posted; the new record is a second handle to the same device and is
            // dropped.
            DInputDevice* kept = *link;
            *link = kept->next;
            kept->next = g_devices;
            g_devices = kept;
            FreeDevice(c);
        } else if (c->Open()) {
            c->next = g_devices;
            g_devices = c;
            Bind(c);
        } else {
            FreeDevice(c);
        }
    }
    // What is left went away; only now are their records free again.
    while (old) {
        DInputDevice* gone = old;
        old = gone->next;
        if (gone->pad) {
            // The lost event goes out and the readings are cleared before the record is free for
            // another device.
            gone->pad->SetConnected(false);
            gone->pad->SetDescription("");
            GamepadPool_Return(gone->pad);
        }
        FreeDevice(gone);
    }
}

int32_t DInput_PovToHat(uint32_t value) {
    static constexpr int32_t kDirections[8] = {1, 3, 2, 6, 4, 12, 8, 9};
    if ((value & 0xFFFF) == 0xFFFF) return 0;
    // Adding 2250, half a sector, centres the eight sectors of 4500 on their directions: 9000
    // gives 11250 / 4500 = 2 and so the value 2, while 35000 wraps to 1250, sector 0 and the value
    // 1. Diagonals are the sum of two directions, as 4500 gives 3 = 1 + 2.
    return kDirections[((value + 2250) % 36000) / 4500];
}

void DInput_Poll() {
    for (DInputDevice* d = g_devices; d; d = d->next) {
        int32_t hr = DInputSystem_Poll(d->device);
        if (hr < 0) {
            hr = DInputSystem_Acquire(d->device);
            for (int32_t tries = 1; hr == kDInputInputLost && tries < kAcquireTries; ++tries)
                hr = DInputSystem_Acquire(d->device);
        }
        // In this case the pad keeps its last readings and its connection state.
        if (hr == kDInputOtherApplicationHasPriority) continue;
        if (hr >= 0) hr = DInputSystem_GetState(d->device, d->state);
        if (hr < 0) {
            std::memset(d->state, 0, sizeof d->state);
            if (d->pad) {
                d->pad->SetConnected(false);
                g_DebugOutputChannel.Printf("Lost device -> %s - %08x\n", d->instanceName.c_str(), uint32_t(hr));
            }
            continue;
        }
        if (!d->pad) continue;
        std::vector<float> buttons(size_t(d->buttonCount)), axes(size_t(d->axisCount));
        std::vector<int32_t> hats(size_t(d->hatCount));
        for (int32_t i = 0; i < d->objectCount; ++i) {
            const DInputObject& o = d->objects[i];
            if (o.kind == 0) {
                // For an offset below 48 the unsigned subtraction wraps to a large number, which
                // the test against 128 turns into 0.
                const uint32_t byte = o.offset - kDInputButtonBytes;
                const float v = byte < 128 && d->state[kDInputButtonBytes + byte] != 0 ? 1.0f : 0.0f;
                if (o.index < d->buttonCount) buttons[o.index] = v;
            } else if (o.kind == 1) {
                float v = 0.0f;
                // A raw -500 becomes -0.5. The limit of 28 keeps the four-byte read inside the
                // axis and slider area, which ends at byte 31.
                if (o.offset <= 28) v = float(int16_t(StateU32(d->state, o.offset) & 0xFFFF)) / 1000.0f;
                if (o.index < d->axisCount) axes[o.index] = v;
            } else {
                const uint32_t pov = (o.offset - kDInputPovBytes) / 4;
                const int32_t v = pov < 4 ? DInput_PovToHat(StateU32(d->state, kDInputPovBytes + 4 * pov)) : 0;
                if (o.index < d->hatCount) hats[o.index] = v;
            }
        }
        CGamepad* pad = d->pad;
        if (pad->mapping) {
            DInput_ApplyMapping(d, axes.data(), buttons.data(), hats.data());
        } else {
            // Without a mapping the pad takes the device's own counts. It is resized first so that
            // the previous arrays get the new length too.
            pad->Resize(d->buttonCount, d->axisCount);
            if (d->hatCount != pad->hatCount) pad->ResizeHats(d->hatCount);
            pad->buttonsPrevious = pad->buttons;
            pad->axesPrevious = pad->axes;
            pad->hatsPrevious = pad->hats;
            pad->buttons = buttons;
            pad->axes = axes;
            pad->hats = hats;
        }
        // Set after the readings are in, so a newly found pad already has its values when the
        // event is posted.
        pad->SetConnected(true);
    }
}

void DInput_ApplyMapping(DInputDevice* d, const float* axes, const float* buttons, const int32_t* hats) {
    // The position here is the button index that the pad reports, so changing the order changes
    // what a button code means.
    static constexpr int32_t kButtonInputs[kMappedButtons] = {
        MI_A,
        MI_B,
        MI_X,
        MI_Y,
        MI_LEFTSHOULDER,
        MI_RIGHTSHOULDER,
        MI_LEFTTRIGGER,
        MI_RIGHTTRIGGER,
        MI_BACK,
        MI_START,
        MI_LEFTSTICK,
        MI_RIGHTSTICK,
        MI_DPUP,
        MI_DPDOWN,
        MI_DPLEFT,
        MI_DPRIGHT,
        MI_GUIDE,
        MI_MISC1,
        MI_MISC2,
        MI_MISC3,
        MI_MISC4,
        MI_PADDLE1,
        MI_PADDLE2,
        MI_PADDLE3,
        MI_PADDLE4,
        MI_TOUCHPAD,
        MI_MISC5,
        MI_MISC6,
    };
    static constexpr int32_t kAxisInputs[kMappedAxes] = {MI_LEFTX, MI_LEFTY, MI_RIGHTX, MI_RIGHTY};
    CGamepad* pad = d->pad;
    const GamepadMapping* m = pad->mapping;
    const int32_t nb = d->buttonCount, na = d->axisCount, nh = d->hatCount;
    // Sized for the case where the mapping uses no raw input; cut to the real length below.
    std::vector<float> outButtons(size_t(nb + kMappedButtons)), outAxes(size_t(na + kMappedAxes));
    for (int32_t i = 0; i < kMappedButtons; ++i)
        outButtons[size_t(i)] = getMappedPadValueForMappingInput(m, kButtonInputs[i], axes, na, buttons, nb, hats, nh);
    for (int32_t i = 0; i < kMappedAxes; ++i)
        outAxes[size_t(i)] = getMappedPadValueForMappingInput(m, kAxisInputs[i], axes, na, buttons, nb, hats, nh);
    std::vector<uint8_t> usedAxes(size_t(na) + 1), usedButtons(size_t(nb) + 1);
    GamepadMapping_MarkUsedAxes(m, usedAxes.data(), na);
    GamepadMapping_MarkUsedButtons(m, usedButtons.data(), nb);
    int32_t extraButtons = 0, extraAxes = 0;
    // Raw inputs that the mapping does not use are added behind the fixed ones: with 12 buttons of
    // which 10 are used, the other two become buttons 28 and 29 and the pad has 30.
    for (int32_t b = 0; b < nb; ++b)
        if (!usedButtons[size_t(b)]) outButtons[size_t(kMappedButtons + extraButtons++)] = buttons[b];
    for (int32_t a = 0; a < na; ++a)
        if (!usedAxes[size_t(a)]) outAxes[size_t(kMappedAxes + extraAxes++)] = axes[a];
    outButtons.resize(size_t(kMappedButtons + extraButtons));
    outAxes.resize(size_t(kMappedAxes + extraAxes));
    pad->Resize(kMappedButtons + extraButtons, kMappedAxes + extraAxes);
    // Copied after Resize, so the previous arrays match the new length. The hats feed the mapping
    // but are not stored in the pad.
    pad->buttonsPrevious = pad->buttons;
    pad->axesPrevious = pad->axes;
    pad->buttons = std::move(outButtons);
    pad->axes = std::move(outAxes);
}
