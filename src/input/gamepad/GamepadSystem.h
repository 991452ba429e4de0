// The two narrow ways the gamepad layer reaches the system: the XInput
// library and the DirectInput 8 library. On Windows they are thin calls
// (win32/, libraries loaded from the system folder only); the test host
// answers from a scripted set of pads and devices (HostGamepadSystem).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// ---- XInput ----
struct XInputReading {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};
constexpr uint32_t kXInputSuccess = 0;
constexpr uint32_t kXInputNotConnected = 0x48F;

// Loads the library (1.3, else 1.4) and takes its entry points; true when loaded.
bool XInputSystem_Load();
void XInputSystem_Unload();
uint32_t XInputSystem_GetState(uint32_t user, XInputReading* out);
// The capabilities' subtype byte.
uint32_t XInputSystem_GetCapabilities(uint32_t user, uint8_t* subType);
void XInputSystem_SetState(uint32_t user, uint16_t leftMotor, uint16_t rightMotor);

// ---- DirectInput 8 ----
constexpr int32_t kDInputStateSize = 272;
constexpr int32_t kDInputInputLost = int32_t(0x8007001E);
constexpr int32_t kDInputOtherApplicationHasPriority = int32_t(0x80070005);
constexpr uint32_t kDInputHidDevice = 0x10000;

struct DInputDeviceInstance {
    uint8_t instanceGuid[16] = {};
    uint8_t productGuid[16] = {};
    uint32_t deviceType = 0;
    std::string instanceName;  // UTF-8
    std::string productName;
};

enum DInputAxisType : int32_t {
    DINPUT_AXIS_X,
    DINPUT_AXIS_Y,
    DINPUT_AXIS_Z,
    DINPUT_AXIS_RX,
    DINPUT_AXIS_RY,
    DINPUT_AXIS_RZ,
    DINPUT_AXIS_SLIDER,
    DINPUT_AXIS_OTHER,
};
constexpr uint32_t kDInputObjectAxis = 0x03, kDInputObjectButton = 0x0C, kDInputObjectPov = 0x10;

struct DInputObjectInstance {
    uint32_t type = 0;  // the object type bits (axis 0x03, buttons 0x0C, POV 0x10)
    int32_t axisType = DINPUT_AXIS_OTHER;
    uint32_t id = 0;
};

using DInputHandle = void*;

// dinput8.dll loaded.
bool DInputSystem_Load();
// The one interface, made when there is none yet; false when creation fails.
bool DInputSystem_Create();
bool DInputSystem_Exists();
void DInputSystem_Destroy();  // releases and forgets the interface, unloads
// The attached game controllers in enumeration order; false when enumeration fails.
bool DInputSystem_EnumDevices(std::vector<DInputDeviceInstance>* out);
DInputHandle DInputSystem_CreateDevice(const uint8_t instanceGuid[16]);
// The device path, upper-cased, UTF-8.
bool DInputSystem_DevicePath(DInputHandle device, std::string* path);
// Vendor id in the low 16 bits, product id in the high 16 bits.
bool DInputSystem_VendorProduct(DInputHandle device, uint32_t* value);
// Extended joystick data format, exclusive foreground level on the main
// window, capabilities read.
bool DInputSystem_Prepare(DInputHandle device);
bool DInputSystem_EnumObjects(DInputHandle device, std::vector<DInputObjectInstance>* out);
// Range -1000..1000 and dead zone 0 for one axis object.
bool DInputSystem_SetAxisRange(DInputHandle device, uint32_t objectId);
int32_t DInputSystem_Poll(DInputHandle device);
int32_t DInputSystem_Acquire(DInputHandle device);
int32_t DInputSystem_GetState(DInputHandle device, uint8_t state[kDInputStateSize]);
// Unacquires and releases.
void DInputSystem_Release(DInputHandle device);

// ---- the test host's scripted system ----
struct HostXInputPad {
    bool present = false;
    bool capabilitiesFail = false;
    uint8_t subType = 1;
    XInputReading reading;
    uint16_t leftMotor = 0, rightMotor = 0;
    int32_t reads = 0;
};

struct HostDInputDevice {
    DInputDeviceInstance instance;
    bool attached = true;
    bool createFails = false;
    bool pathOk = true;
    std::string path = "\\\\?\\HID#VID_0000&PID_0000";
    bool idsOk = true;
    uint32_t vendorProduct = 0;
    bool prepareFails = false;
    std::vector<DInputObjectInstance> objects;
    std::vector<uint32_t> rangeRefused;  // object ids whose range is refused
    uint8_t state[kDInputStateSize] = {};
    int32_t pollResult = 0;
    int32_t acquireResult = 0;  // every Acquire answers this
    int32_t getStateResult = 0;
    // Counters.
    int32_t acquires = 0, reads = 0;
    int32_t live = 0;  // handles made and not released
};

struct HostGamepadSystem {
    bool xinputPresent = true;
    HostXInputPad xinput[4];
    bool dinputPresent = true;
    bool createFails = false;
    bool enumFails = false;
    bool interfaceMade = false;
    std::deque<HostDInputDevice> devices;  // stable addresses: devices may be added between rescans
};
HostGamepadSystem& GamepadSystem_Host();
