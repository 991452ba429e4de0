// Test host: the scripted pads and devices of HostGamepadSystem.
#include <algorithm>
#include <cstring>

#include "input/gamepad/GamepadSystem.h"

namespace {

// Answers the gamepad system calls from one shared g_system, which a test fills in beforehand and
// reads back afterwards. A device handle is the address of that device's entry in
// g_system.devices, so calls made through a handle take their results from the entry and leave
// their counts in it. Calls that take a handle use it unchecked, so it must come from
// DInputSystem_CreateDevice and the entry must still exist.
HostGamepadSystem g_system;

HostDInputDevice* Device(DInputHandle handle) { return static_cast<HostDInputDevice*>(handle); }

// Matches on all 16 bytes and returns the first hit, so entries sharing an instance GUID resolve
// to the earliest one. The attached flag is not looked at: a detached device can still be opened.
HostDInputDevice* FindByInstance(const uint8_t guid[16]) {
    for (HostDInputDevice& d : g_system.devices)
        if (std::memcmp(d.instance.instanceGuid, guid, 16) == 0) return &d;
    return nullptr;
}

}  // namespace

HostGamepadSystem& GamepadSystem_Host() { return g_system; }

bool XInputSystem_Load() { return g_system.xinputPresent; }
void XInputSystem_Unload() {}

uint32_t XInputSystem_GetState(uint32_t user, XInputReading* out) {
    if (user >= 4 || !g_system.xinput[user].present) return kXInputNotConnected;
    // Counts successful reads only; an absent pad or a user above 3 leaves the counter alone.
    ++g_system.xinput[user].reads;
    *out = g_system.xinput[user].reading;
    return kXInputSuccess;
}

uint32_t XInputSystem_GetCapabilities(uint32_t user, uint8_t* subType) {
    if (user >= 4 || !g_system.xinput[user].present || g_system.xinput[user].capabilitiesFail)
        return kXInputNotConnected;
    *subType = g_system.xinput[user].subType;
    return kXInputSuccess;
}

// Motor values are recorded even for a pad that is not present.
void XInputSystem_SetState(uint32_t user, uint16_t leftMotor, uint16_t rightMotor) {
    if (user >= 4) return;
    g_system.xinput[user].leftMotor = leftMotor;
    g_system.xinput[user].rightMotor = rightMotor;
}

bool DInputSystem_Load() { return g_system.dinputPresent; }

bool DInputSystem_Create() {
    if (g_system.interfaceMade) return true;
    // Consulted only while no interface exists, so setting createFails later has no effect until
    // DInputSystem_Destroy.
    if (g_system.createFails) return false;
    g_system.interfaceMade = true;
    return true;
}

bool DInputSystem_Exists() { return g_system.interfaceMade; }
void DInputSystem_Destroy() { g_system.interfaceMade = false; }

bool DInputSystem_EnumDevices(std::vector<DInputDeviceInstance>* out) {
    if (!g_system.interfaceMade || g_system.enumFails) return false;
    // Appends in list order without clearing what the caller's vector already holds.
    for (const HostDInputDevice& d : g_system.devices)
        if (d.attached) out->push_back(d.instance);
    return true;
}

DInputHandle DInputSystem_CreateDevice(const uint8_t instanceGuid[16]) {
    HostDInputDevice* d = FindByInstance(instanceGuid);
    if (!d || d->createFails) return nullptr;
    // Opening one device twice gives the same handle with live at 2; each release takes one off,
    // so 0 means every handle was given back.
    ++d->live;
    return d;
}

bool DInputSystem_DevicePath(DInputHandle device, std::string* path) {
    if (!Device(device)->pathOk) return false;
    *path = Device(device)->path;
    // Only ASCII letters change, so the bytes of longer UTF-8 sequences stay intact.
    std::transform(path->begin(), path->end(), path->begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
    return true;
}

bool DInputSystem_VendorProduct(DInputHandle device, uint32_t* value) {
    if (!Device(device)->idsOk) return false;
    *value = Device(device)->vendorProduct;
    return true;
}

bool DInputSystem_Prepare(DInputHandle device) { return !Device(device)->prepareFails; }

bool DInputSystem_EnumObjects(DInputHandle device, std::vector<DInputObjectInstance>* out) {
    *out = Device(device)->objects;
    return true;
}

bool DInputSystem_SetAxisRange(DInputHandle device, uint32_t objectId) {
    const auto& refused = Device(device)->rangeRefused;
    return std::find(refused.begin(), refused.end(), objectId) == refused.end();
}

int32_t DInputSystem_Poll(DInputHandle device) { return Device(device)->pollResult; }

int32_t DInputSystem_Acquire(DInputHandle device) {
    ++Device(device)->acquires;
    return Device(device)->acquireResult;
}

int32_t DInputSystem_GetState(DInputHandle device, uint8_t state[kDInputStateSize]) {
    HostDInputDevice* d = Device(device);
    ++d->reads;
    // A negative result is a failure and leaves the caller's buffer untouched; zero or a positive
    // one copies the state and reports 0.
    if (d->getStateResult < 0) return d->getStateResult;
    std::memcpy(state, d->state, kDInputStateSize);
    return 0;
}

void DInputSystem_Release(DInputHandle device) { --Device(device)->live; }
