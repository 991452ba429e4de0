// XInput and DirectInput 8, loaded at run time from the system folder only
// (a library of the same name beside the game or in the working directory
// is never picked up).
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

// Need the types of windows.h.
#include <dinput.h>
#include <xinput.h>

#include <cstring>

#include "input/gamepad/GamepadSystem.h"
#include "platform/Window.h"

namespace {

using GetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);
using GetCapabilitiesFn = DWORD(WINAPI*)(DWORD, DWORD, XINPUT_CAPABILITIES*);
using SetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_VIBRATION*);
using DirectInput8CreateFn = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, LPVOID*, LPUNKNOWN);

// Binds XInput and DirectInput 8 at run time and turns their structures into the plain types of
// the shared header. The XInput calls go through pointers that XInputSystem_Load fills, and while
// a pointer is null they report a missing pad or do nothing. DirectInput needs its steps in order:
// load the library, create the interface, enumerate, then create, prepare and acquire each device
// before reading it. A handle is the raw device interface pointer, and its holder must end it with
// DInputSystem_Release.
HMODULE g_xinput = nullptr;
GetStateFn g_getState = nullptr;
GetCapabilitiesFn g_getCapabilities = nullptr;
SetStateFn g_setState = nullptr;

HMODULE g_dinputLibrary = nullptr;
IDirectInput8W* g_dinput = nullptr;

// Exists only so that GamepadSystem_Host has something to return here; the calls below neither
// read nor change it.
HostGamepadSystem g_unused;

HMODULE LoadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <typename T>
T Entry(HMODULE module, const char* name) {
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // compilers may warn about. A missing export comes out as null, which the users of these
    // pointers test for.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A bounded copy of a fixed-size wide name (the system does not promise a
// terminator) as UTF-8.
std::string Utf8(const wchar_t* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n]) ++n;
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (n == 0) return {};
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted and the result is the exact string size: one "é" is 1 wide character and gives 2
    // bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(n), out.data(), bytes, nullptr, nullptr);
    return out;
}

IDirectInputDevice8W* Device(DInputHandle handle) { return static_cast<IDirectInputDevice8W*>(handle); }

BOOL CALLBACK CollectDevice(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
    auto* out = static_cast<std::vector<DInputDeviceInstance>*>(context);
    if (!instance) return DIENUM_CONTINUE;
    DInputDeviceInstance d;
    // The GUID is kept as its 16 bytes in memory order; DInputSystem_CreateDevice copies them back
    // the same way, so the round trip is exact.
    std::memcpy(d.instanceGuid, &instance->guidInstance, 16);
    std::memcpy(d.productGuid, &instance->guidProduct, 16);
    d.deviceType = instance->dwDevType;
    d.instanceName = Utf8(instance->tszInstanceName, MAX_PATH);
    d.productName = Utf8(instance->tszProductName, MAX_PATH);
    out->push_back(std::move(d));
    return DIENUM_CONTINUE;
}

BOOL CALLBACK CollectObject(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID context) {
    auto* out = static_cast<std::vector<DInputObjectInstance>*>(context);
    if (!object) return DIENUM_CONTINUE;
    DInputObjectInstance o;
    // dwType packs the kind bits in the low byte and the instance number above them, so the one
    // value serves as both type and id. Absolute axis number 2, for example, is 0x202, and
    // DInputSystem_SetAxisRange can address it by that value.
    o.type = object->dwType;
    o.id = object->dwType;
    const GUID& g = object->guidType;
    // An object matching none of these GUIDs, such as a button or a hat, keeps DINPUT_AXIS_OTHER.
    if (IsEqualGUID(g, GUID_XAxis)) {
        o.axisType = DINPUT_AXIS_X;
    } else if (IsEqualGUID(g, GUID_YAxis)) {
        o.axisType = DINPUT_AXIS_Y;
    } else if (IsEqualGUID(g, GUID_ZAxis)) {
        o.axisType = DINPUT_AXIS_Z;
    } else if (IsEqualGUID(g, GUID_RxAxis)) {
        o.axisType = DINPUT_AXIS_RX;
    } else if (IsEqualGUID(g, GUID_RyAxis)) {
        o.axisType = DINPUT_AXIS_RY;
    } else if (IsEqualGUID(g, GUID_RzAxis)) {
        o.axisType = DINPUT_AXIS_RZ;
    } else if (IsEqualGUID(g, GUID_Slider)) {
        o.axisType = DINPUT_AXIS_SLIDER;
    }
    out->push_back(o);
    // Tested after the push, so a list that starts empty ends at 1024 objects at most. Stopping
    // early still counts as a successful enumeration.
    return out->size() >= 1024 ? DIENUM_STOP : DIENUM_CONTINUE;
}

}  // namespace

HostGamepadSystem& GamepadSystem_Host() { return g_unused; }

// ---- XInput ----

bool XInputSystem_Load() {
    if (g_xinput) return true;
    g_xinput = LoadSystemLibrary(L"xinput1_3.dll");
    if (!g_xinput) g_xinput = LoadSystemLibrary(L"xinput1_4.dll");
    if (!g_xinput) return false;
    // A missing entry point does not fail the load; the wrapper that needs it checks its own
    // pointer on each call.
    g_getState = Entry<GetStateFn>(g_xinput, "XInputGetState");
    g_getCapabilities = Entry<GetCapabilitiesFn>(g_xinput, "XInputGetCapabilities");
    g_setState = Entry<SetStateFn>(g_xinput, "XInputSetState");
    return true;
}

// The libraries stay mapped until the process ends: a system library may
// still run code of its own (DirectInput's hook thread) after its last
// interface is released, and unmapping it under that code crashes the exit.
void XInputSystem_Unload() {
    g_xinput = nullptr;
    g_getState = nullptr;
    g_getCapabilities = nullptr;
    g_setState = nullptr;
}

uint32_t XInputSystem_GetState(uint32_t user, XInputReading* out) {
    if (!g_getState) return kXInputNotConnected;
    // Read into a local first, so a failed call leaves the caller's reading as it was.
    XINPUT_STATE state{};
    const DWORD r = g_getState(user, &state);
    // Passed through unchanged: Windows' own code for an unconnected pad,
    // ERROR_DEVICE_NOT_CONNECTED, equals kXInputNotConnected (0x48F).
    if (r != ERROR_SUCCESS) return r;
    out->buttons = state.Gamepad.wButtons;
    out->leftTrigger = state.Gamepad.bLeftTrigger;
    out->rightTrigger = state.Gamepad.bRightTrigger;
    out->thumbLX = state.Gamepad.sThumbLX;
    out->thumbLY = state.Gamepad.sThumbLY;
    out->thumbRX = state.Gamepad.sThumbRX;
    out->thumbRY = state.Gamepad.sThumbRY;
    return kXInputSuccess;
}

uint32_t XInputSystem_GetCapabilities(uint32_t user, uint8_t* subType) {
    if (!g_getCapabilities) return kXInputNotConnected;
    XINPUT_CAPABILITIES caps{};
    // Flags of 0 ask about any kind of controller, not just those reported as gamepads.
    const DWORD r = g_getCapabilities(user, 0, &caps);
    if (r != ERROR_SUCCESS) return r;
    *subType = caps.SubType;
    return kXInputSuccess;
}

void XInputSystem_SetState(uint32_t user, uint16_t leftMotor, uint16_t rightMotor) {
    if (!g_setState) return;
    XINPUT_VIBRATION v{leftMotor, rightMotor};
    g_setState(user, &v);
}

// ---- DirectInput ----

bool DInputSystem_Load() {
    if (!g_dinputLibrary) g_dinputLibrary = LoadSystemLibrary(L"dinput8.dll");
    return g_dinputLibrary != nullptr;
}

bool DInputSystem_Create() {
    if (g_dinput) return true;
    // Needs DInputSystem_Load to have succeeded, since the entry point is looked up in
    // g_dinputLibrary.
    auto create = Entry<DirectInput8CreateFn>(g_dinputLibrary, "DirectInput8Create");
    if (!create) return false;
    void* made = nullptr;
    if (FAILED(create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W, &made, nullptr)) || !made)
        return false;
    g_dinput = static_cast<IDirectInput8W*>(made);
    return true;
}

bool DInputSystem_Exists() { return g_dinput != nullptr; }

void DInputSystem_Destroy() {
    if (g_dinput) g_dinput->Release();
    // Only the interface is forgotten. g_dinputLibrary keeps its value, so a later
    // DInputSystem_Load succeeds at once and DInputSystem_Create can make a new interface.
    g_dinput = nullptr;
}

bool DInputSystem_EnumDevices(std::vector<DInputDeviceInstance>* out) {
    if (!g_dinput) return false;
    // The callback runs before EnumDevices returns, so passing the caller's vector as the context
    // is enough. Entries are appended to it.
    return SUCCEEDED(g_dinput->EnumDevices(DI8DEVCLASS_GAMECTRL, CollectDevice, out, DIEDFL_ATTACHEDONLY));
}

DInputHandle DInputSystem_CreateDevice(const uint8_t instanceGuid[16]) {
    if (!g_dinput) return nullptr;
    GUID guid;
    // Copied into a real GUID because a byte array need not have the alignment that type requires.
    std::memcpy(&guid, instanceGuid, 16);
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(g_dinput->CreateDevice(guid, &device, nullptr))) return nullptr;
    return device;
}

bool DInputSystem_DevicePath(DInputHandle device, std::string* path) {
    DIPROPGUIDANDPATH prop{};
    // DirectInput rejects a property whose sizes are wrong: dwSize covers the whole structure,
    // dwHeaderSize the header alone. With DIPH_DEVICE, dwObj must be 0, which the zero
    // initialisation provides.
    prop.diph.dwSize = sizeof prop;
    prop.diph.dwHeaderSize = sizeof prop.diph;
    prop.diph.dwHow = DIPH_DEVICE;
    if (FAILED(Device(device)->GetProperty(DIPROP_GUIDANDPATH, &prop.diph))) return false;
    // The path buffer is bounded at MAX_PATH, so a missing terminator cannot run the read past it.
    std::wstring upper(prop.wszPath, wcsnlen(prop.wszPath, MAX_PATH));
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    *path = Utf8(upper.c_str(), upper.size());
    return true;
}

bool DInputSystem_VendorProduct(DInputHandle device, uint32_t* value) {
    DIPROPDWORD prop{};
    prop.diph.dwSize = sizeof prop;
    prop.diph.dwHeaderSize = sizeof prop.diph;
    prop.diph.dwHow = DIPH_DEVICE;
    if (FAILED(Device(device)->GetProperty(DIPROP_VIDPID, &prop.diph))) return false;
    *value = prop.dwData;
    return true;
}

bool DInputSystem_Prepare(DInputHandle device) {
    IDirectInputDevice8W* d = Device(device);
    // Must come before the first Acquire, which fails without a data format. It also fixes the
    // layout that DInputSystem_GetState receives.
    if (FAILED(d->SetDataFormat(&c_dfDIJoystick2))) return false;
    // At the foreground level the device is lost whenever the window stops being the active one,
    // so it has to be acquired again afterwards.
    if (FAILED(d->SetCooperativeLevel(static_cast<HWND>(PlatformWindow_Handle()), DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        return false;
    DIDEVCAPS caps{};
    // GetCapabilities fails unless dwSize is set. The values themselves are dropped; only success
    // counts.
    caps.dwSize = sizeof caps;
    return SUCCEEDED(d->GetCapabilities(&caps));
}

bool DInputSystem_EnumObjects(DInputHandle device, std::vector<DInputObjectInstance>* out) {
    return SUCCEEDED(Device(device)->EnumObjects(CollectObject, out, DIDFT_AXIS | DIDFT_BUTTON | DIDFT_POV));
}

// Call before acquiring, as DirectInput refuses these property changes on an acquired device. A
// false result can also mean that the range was set and only the dead zone was refused.
bool DInputSystem_SetAxisRange(DInputHandle device, uint32_t objectId) {
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof range;
    range.diph.dwHeaderSize = sizeof range.diph;
    range.diph.dwObj = objectId;
    range.diph.dwHow = DIPH_BYID;
    range.lMin = -1000;
    range.lMax = 1000;
    if (FAILED(Device(device)->SetProperty(DIPROP_RANGE, &range.diph))) return false;
    DIPROPDWORD dead{};
    dead.diph.dwSize = sizeof dead;
    dead.diph.dwHeaderSize = sizeof dead.diph;
    dead.diph.dwObj = objectId;
    dead.diph.dwHow = DIPH_BYID;
    dead.dwData = 0;
    return SUCCEEDED(Device(device)->SetProperty(DIPROP_DEADZONE, &dead.diph));
}

// Success is any value from 0 up: a device that needs no polling answers DI_NOEFFECT, which is 1.
int32_t DInputSystem_Poll(DInputHandle device) { return int32_t(Device(device)->Poll()); }
int32_t DInputSystem_Acquire(DInputHandle device) { return int32_t(Device(device)->Acquire()); }

int32_t DInputSystem_GetState(DInputHandle device, uint8_t state[kDInputStateSize]) {
    // Ties the header's plain byte count to the structure chosen in DInputSystem_Prepare;
    // GetDeviceState fails if the size differs from the data format's.
    static_assert(sizeof(DIJOYSTATE2) == kDInputStateSize);
    return int32_t(Device(device)->GetDeviceState(kDInputStateSize, state));
}

void DInputSystem_Release(DInputHandle device) {
    // Gives up the exclusive hold before the reference goes; the handle must not be used after
    // this.
    Device(device)->Unacquire();
    Device(device)->Release();
}
