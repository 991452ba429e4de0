// The two back ends that fill the pad slots: XInput (slots 0..3, fixed
// layout, no mapping) and DirectInput (slots 4..11, any controller XInput
// does not serve, turned into the standard layout by its mapping).
#pragma once

#include <cstdint>
#include <string>

#include "input/gamepad/GamepadSystem.h"

class CGamepad;

struct DInputObject {
    uint32_t offset = 0;
    int32_t kind = 0;  // 0 button, 1 axis, 2 POV hat
    uint8_t index = 0;
};
constexpr int32_t kDInputMaxObjects = 256;

struct DInputDevice {
    DInputDevice* next = nullptr;
    uint8_t instanceGuid[16] = {};
    uint8_t controllerGuid[16] = {};
    DInputHandle device = nullptr;
    uint8_t state[kDInputStateSize] = {};
    std::string instanceName;
    std::string productName;
    CGamepad* pad = nullptr;
    int32_t buttonCount = 0;
    int32_t hatCount = 0;
    int32_t axisCount = 0;
    DInputObject objects[kDInputMaxObjects];
    int32_t objectCount = 0;
    int32_t sliderCount = 0;

    bool Open();
};

// Start-up (the game is being prepared): libraries, devices, slots.
void Gamepad_InitBackends();
void Gamepad_CreateSlots(int32_t directInputSlots);
void Gamepad_Shutdown();
// The frame's reads (input update): DirectInput devices, then XInput pads.
void Gamepad_ReadFrame();
// A device-change message: XInput users polled, DirectInput re-enumerated,
// the legacy joysticks detected again.
void Gamepad_DeviceChanged();

bool XInput_Available();
void XInput_Poll();
void XInput_ReadFrame();
void XInput_UpdatePad(int32_t user, const XInputReading& state);
void XInput_SetDescription(int32_t user);

// Adds the device of an enumerated instance at the head of the list unless
// it is skipped (XInput devices, unreadable or refused ones).
void DInput_EnumDeviceCallback(const DInputDeviceInstance& instance, DInputDevice** head);
void DInput_Rescan();
void DInput_Poll();
void DInput_ApplyMapping(DInputDevice* record, const float* axes, const float* buttons, const int32_t* hats);
DInputDevice* DInput_DeviceList();
// The controller GUID of a product GUID and its ids (0 when unknown).
void DInput_ControllerGuid(const uint8_t productGuid[16], uint16_t vendor, uint16_t product, uint8_t out[16]);
// The direction bits of a POV value.
int32_t DInput_PovToHat(uint32_t value);
// Known controllers: the type of vendor << 16 | product (0 when unknown).
int32_t DInput_KnownControllerType(uint32_t id);
