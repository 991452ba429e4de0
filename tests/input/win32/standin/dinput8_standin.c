/* Test-only stand-in for the system's DirectInput 8 library: one game
   controller described by a block of shared memory that the test program
   fills (its ids, buttons, axes, POV and current state). */
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>

#include "PadStandIn.h"

/* Gives the process that loads it one game controller whose answers come from a named block of
   shared memory. DirectInput8Create hands out an input object, InEnumDevices reports the
   controller while the block says it is attached, and InCreateDevice turns the reported GUID into
   a device object whose calls read the block afresh each time, so a change there shows at the next
   call. Both kinds of object start with one reference and free themselves when the count reaches
   zero. Block opens the mapping at first need and keeps the view in a static; a failed open is not
   remembered, so a later call tries again. */
static DInputStandInBlock* Block(void) {
    static DInputStandInBlock* block;
    if (!block) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, DINPUT_STANDIN_BLOCK_NAME);
        if (!mapping) return NULL;
        block = (DInputStandInBlock*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(DInputStandInBlock));
        /* The mapped view keeps the shared memory alive by itself, so the handle is not needed any
           longer. */
        CloseHandle(mapping);
    }
    return block;
}

/* The controller's instance GUID ties the two halves together: InEnumDevices reports it and
   InCreateDevice accepts no other. */
static const GUID kInstance = {0x5a5a0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

/* ---- the device ---- */

typedef struct {
    /* The interface must stay the first member: the methods cast the interface pointer straight to
       StandInDevice to reach refs. */
    IDirectInputDevice8W iface;
    LONG refs;
} StandInDevice;

static HRESULT WINAPI DevQueryInterface(IDirectInputDevice8W* self, REFIID riid, void** out) {
    (void)riid;
    *out = self;
    /* The caller gets a reference of its own and has to release it like the first one. */
    self->lpVtbl->AddRef(self);
    return S_OK;
}
static ULONG WINAPI DevAddRef(IDirectInputDevice8W* self) {
    return (ULONG)InterlockedIncrement(&((StandInDevice*)self)->refs);
}
static ULONG WINAPI DevRelease(IDirectInputDevice8W* self) {
    LONG n = InterlockedDecrement(&((StandInDevice*)self)->refs);
    /* The thread that takes the count to zero frees the object, so self must not be touched after
       this; n is a local copy for that reason. */
    if (n == 0) HeapFree(GetProcessHeap(), 0, self);
    return (ULONG)n;
}
static HRESULT WINAPI DevGetCapabilities(IDirectInputDevice8W* self, LPDIDEVCAPS caps) {
    DInputStandInBlock* b = Block();
    (void)self;
    if (!b || !caps) return E_FAIL;
    caps->dwAxes = (DWORD)b->axes;
    caps->dwButtons = (DWORD)b->buttons;
    caps->dwPOVs = (DWORD)b->povs;
    return DI_OK;
}
static HRESULT WINAPI DevEnumObjects(IDirectInputDevice8W* self, LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID ref,
                                     DWORD flags) {
    /* Indexed by axis number, so the block's axes may be 6 at most; with fewer, the list is cut
       from the end (2 gives X and Y). */
    static const GUID* const axisTypes[6] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,
                                             &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    DInputStandInBlock* b = Block();
    DIDEVICEOBJECTINSTANCEW o;
    LONG i;
    (void)self, (void)flags;
    if (!b) return E_FAIL;
    /* POV first, axes in reverse, buttons last: the reader orders them by offset. */
    for (i = 0; i < b->povs; ++i) {
        ZeroMemory(&o, sizeof o);
        o.dwSize = sizeof o;
        o.guidType = GUID_POV;
        o.dwType = DIDFT_POV | DIDFT_MAKEINSTANCE(i);
        /* The callback can end the listing early, and that still counts as success. */
        if (callback(&o, ref) == DIENUM_STOP) return DI_OK;
    }
    /* With 6 axes this reports Rz (i = 5) first and X (i = 0) last; with none the body never runs.
       The instance number in dwType stays the axis number whatever the order. */
    for (i = b->axes - 1; i >= 0; --i) {
        ZeroMemory(&o, sizeof o);
        o.dwSize = sizeof o;
        o.guidType = *axisTypes[i];
        o.dwType = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i);
        if (callback(&o, ref) == DIENUM_STOP) return DI_OK;
    }
    for (i = 0; i < b->buttons; ++i) {
        ZeroMemory(&o, sizeof o);
        o.dwSize = sizeof o;
        o.guidType = GUID_Button;
        o.dwType = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i);
        if (callback(&o, ref) == DIENUM_STOP) return DI_OK;
    }
    return DI_OK;
}
static HRESULT WINAPI DevGetProperty(IDirectInputDevice8W* self, REFGUID property, LPDIPROPHEADER header) {
    DInputStandInBlock* b = Block();
    (void)self;
    if (!b || !header) return E_FAIL;
    /* Properties are small numbers standing in for GUID pointers. */
    if (property == DIPROP_GUIDANDPATH) {
        DIPROPGUIDANDPATH* p = (DIPROPGUIDANDPATH*)header;
        /* The path is fixed and does not follow vendorProduct: a test that sets other ids still
           gets this one. sizeof path counts bytes and includes the terminating null. */
        const wchar_t path[] = L"\\\\?\\hid#vid_2dc8&pid_3105#standin";
        ZeroMemory(p->wszPath, sizeof p->wszPath);
        CopyMemory(p->wszPath, path, sizeof path);
        return DI_OK;
    }
    if (property == DIPROP_VIDPID) {
        ((DIPROPDWORD*)header)->dwData = (DWORD)b->vendorProduct;
        return DI_OK;
    }
    /* Any property other than the two above is refused, so the caller has to cope without it. */
    return DIERR_UNSUPPORTED;
}
static HRESULT WINAPI DevSetProperty(IDirectInputDevice8W* self, REFGUID property, LPCDIPROPHEADER header) {
    (void)self, (void)property, (void)header;
    return DI_OK;
}
static HRESULT WINAPI DevAcquire(IDirectInputDevice8W* self) {
    (void)self;
    return DI_OK;
}
static HRESULT WINAPI DevUnacquire(IDirectInputDevice8W* self) {
    (void)self;
    return DI_OK;
}
static HRESULT WINAPI DevGetDeviceState(IDirectInputDevice8W* self, DWORD size, LPVOID data) {
    DInputStandInBlock* b = Block();
    (void)self;
    /* The size must be exactly that of the block's state, since the bytes are handed over as they
       are, with no translation to another format. */
    if (!b || !data || size != DINPUT_STANDIN_STATE_SIZE) return E_FAIL;
    /* Tested before the count, so reads holds only the reads that delivered a state, not those
       made while unplugged. */
    if (!b->attached) return DIERR_UNPLUGGED;
    InterlockedIncrement(&b->reads);
    CopyMemory(data, b->state, size);
    return DI_OK;
}
static HRESULT WINAPI DevSetDataFormat(IDirectInputDevice8W* self, LPCDIDATAFORMAT format) {
    (void)self;
    /* Only the size of the format is compared; its object list is not looked at. It must match the
       size DevGetDeviceState insists on, or reading would fail later. */
    return format && format->dwDataSize == DINPUT_STANDIN_STATE_SIZE ? DI_OK : E_FAIL;
}
static HRESULT WINAPI DevSetCooperativeLevel(IDirectInputDevice8W* self, HWND window, DWORD flags) {
    (void)self, (void)window, (void)flags;
    return DI_OK;
}
static HRESULT WINAPI DevPoll(IDirectInputDevice8W* self) {
    DInputStandInBlock* b = Block();
    (void)self;
    /* DI_NOEFFECT is a success code: the device needs no polling. An unplugged controller is
       reported here as well as in DevGetDeviceState. */
    return b && b->attached ? DI_NOEFFECT : DIERR_UNPLUGGED;
}

/* Methods not named here are left null, so a caller may use only the ones listed. */
static IDirectInputDevice8WVtbl kDeviceVtbl = {
    .QueryInterface = DevQueryInterface,
    .AddRef = DevAddRef,
    .Release = DevRelease,
    .GetCapabilities = DevGetCapabilities,
    .EnumObjects = DevEnumObjects,
    .GetProperty = DevGetProperty,
    .SetProperty = DevSetProperty,
    .Acquire = DevAcquire,
    .Unacquire = DevUnacquire,
    .GetDeviceState = DevGetDeviceState,
    .SetDataFormat = DevSetDataFormat,
    .SetCooperativeLevel = DevSetCooperativeLevel,
    .Poll = DevPoll,
};

/* ---- the interface ---- */

typedef struct {
    /* First member for the same reason as in StandInDevice: InAddRef and InRelease cast the
       interface pointer back. */
    IDirectInput8W iface;
    LONG refs;
} StandInInput;

static HRESULT WINAPI InQueryInterface(IDirectInput8W* self, REFIID riid, void** out) {
    (void)riid;
    *out = self;
    self->lpVtbl->AddRef(self);
    return S_OK;
}
static ULONG WINAPI InAddRef(IDirectInput8W* self) { return (ULONG)InterlockedIncrement(&((StandInInput*)self)->refs); }
static ULONG WINAPI InRelease(IDirectInput8W* self) {
    LONG n = InterlockedDecrement(&((StandInInput*)self)->refs);
    if (n == 0) HeapFree(GetProcessHeap(), 0, self);
    return (ULONG)n;
}
static HRESULT WINAPI InCreateDevice(IDirectInput8W* self, REFGUID guid, LPDIRECTINPUTDEVICE8W* out, LPUNKNOWN outer) {
    StandInDevice* d;
    (void)self, (void)outer;
    /* The GUID has to come from the enumeration; whether the controller is still attached is not
       asked here, only when it is polled or read. */
    if (!IsEqualGUID(guid, &kInstance) || !out) return DIERR_DEVICENOTREG;
    d = (StandInDevice*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *d);
    if (!d) return E_OUTOFMEMORY;
    d->iface.lpVtbl = &kDeviceVtbl;
    /* This first reference belongs to the caller, whose Release without further AddRef calls frees
       the device. */
    d->refs = 1;
    *out = &d->iface;
    return DI_OK;
}
static HRESULT WINAPI InEnumDevices(IDirectInput8W* self, DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID ref,
                                    DWORD flags) {
    DInputStandInBlock* b = Block();
    DIDEVICEINSTANCEW d;
    const wchar_t name[] = L"Stand-in pad";
    (void)self, (void)type, (void)flags;
    /* Without a block the enumeration succeeds and lists nothing, as on a system with no
       controller. */
    if (!b) return DI_OK;
    /* Counted before the attached test, so a listing made while the controller is unplugged counts
       too. */
    InterlockedIncrement(&b->enumerations);
    if (!b->attached) return DI_OK;
    ZeroMemory(&d, sizeof d);
    d.dwSize = sizeof d;
    d.guidInstance = kInstance;
    /* The product GUID form that carries the ids: vendor, product, then "PIDVID". */
    d.guidProduct.Data1 = (DWORD)b->vendorProduct;
    /* Fills the last six bytes of Data4. With the ids 0x2DC8 and 0x3105, Data1 above is
       0x31052DC8. */
    CopyMemory(&d.guidProduct.Data4[2], "PIDVID", 6);
    d.dwDevType = DI8DEVTYPE_GAMEPAD | DIDEVTYPE_HID;
    CopyMemory(d.tszInstanceName, name, sizeof name);
    CopyMemory(d.tszProductName, name, sizeof name);
    /* With a single device there is nothing left to stop, so the callback's answer is not used. */
    callback(&d, ref);
    return DI_OK;
}

static IDirectInput8WVtbl kInputVtbl = {
    .QueryInterface = InQueryInterface,
    .AddRef = InAddRef,
    .Release = InRelease,
    .CreateDevice = InCreateDevice,
    .EnumDevices = InEnumDevices,
};

/* Exported under the system library's own name, so a program that loads this file in its place
   finds the entry point it expects. */
__declspec(dllexport) HRESULT WINAPI
    DirectInput8Create(HINSTANCE instance, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer) {
    StandInInput* in;
    (void)instance, (void)version, (void)riid, (void)outer;
    if (!out) return E_POINTER;
    in = (StandInInput*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *in);
    if (!in) return E_OUTOFMEMORY;
    in->iface.lpVtbl = &kInputVtbl;
    in->refs = 1;
    *out = &in->iface;
    return DI_OK;
}
