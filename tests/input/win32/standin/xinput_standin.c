/* Test-only stand-in for the system's XInput library: its four users answer
   from a block of shared memory that the test program fills. */
#include <windows.h>

#include "PadStandIn.h"

/* Serves the XInput entry points from a named block of shared memory, with structures declared
   here to match the layout callers pass in. State flows both ways: reads copy the block's pad
   values out to the caller, and XInputSetState writes the motor speeds back for the test program
   to see. Connected guards these calls, so a missing block, a user above 3 and an unplugged pad
   all look the same to the caller. */
typedef struct {
    WORD wButtons;
    BYTE bLeftTrigger, bRightTrigger;
    SHORT sThumbLX, sThumbLY, sThumbRX, sThumbRY;
} StandInGamepad;

typedef struct {
    DWORD dwPacketNumber;
    StandInGamepad Gamepad;
} StandInState;

typedef struct {
    BYTE Type, SubType;
    WORD Flags;
    StandInGamepad Gamepad;
    WORD wLeftMotorSpeed, wRightMotorSpeed;
} StandInCapabilities;

typedef struct {
    WORD wLeftMotorSpeed, wRightMotorSpeed;
} StandInVibration;

static PadStandInBlock* Block(void) {
    static PadStandInBlock* block;
    if (!block) {
        /* A failed open leaves the static null, so the block may also be created after this
           library is loaded. */
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, PAD_STANDIN_BLOCK_NAME);
        if (!mapping) return NULL;
        block = (PadStandInBlock*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(PadStandInBlock));
        CloseHandle(mapping);
    }
    return block;
}

static PadStandInBlock* Connected(DWORD user) {
    PadStandInBlock* b = Block();
    /* The range test comes before the array access, since user is the caller's number and
       connected has four entries. */
    return b && user < 4 && b->connected[user] ? b : NULL;
}

__declspec(dllexport) DWORD WINAPI XInputGetState(DWORD user, StandInState* state) {
    PadStandInBlock* b = Block();
    /* Counted before the connected test, so polls of empty slots show up too. */
    if (b) InterlockedIncrement(&b->getStateCalls);
    if (!Connected(user) || !state) return ERROR_DEVICE_NOT_CONNECTED;
    state->dwPacketNumber = (DWORD)b->packet[user];
    state->Gamepad.wButtons = (WORD)b->buttons[user];
    state->Gamepad.bLeftTrigger = (BYTE)b->leftTrigger[user];
    state->Gamepad.bRightTrigger = (BYTE)b->rightTrigger[user];
    state->Gamepad.sThumbLX = (SHORT)b->thumbs[user][0];
    state->Gamepad.sThumbLY = (SHORT)b->thumbs[user][1];
    state->Gamepad.sThumbRX = (SHORT)b->thumbs[user][2];
    state->Gamepad.sThumbRY = (SHORT)b->thumbs[user][3];
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI XInputGetCapabilities(DWORD user, DWORD flags, StandInCapabilities* caps) {
    PadStandInBlock* b = Connected(user);
    (void)flags;
    if (!b || !caps) return ERROR_DEVICE_NOT_CONNECTED;
    /* Flags, gamepad and motor fields are left zero. */
    ZeroMemory(caps, sizeof *caps);
    caps->Type = 1;
    caps->SubType = (BYTE)b->subType[user];
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI XInputSetState(DWORD user, StandInVibration* vibration) {
    PadStandInBlock* b = Connected(user);
    if (!b || !vibration) return ERROR_DEVICE_NOT_CONNECTED;
    b->leftMotor[user] = vibration->wLeftMotorSpeed;
    b->rightMotor[user] = vibration->wRightMotorSpeed;
    return ERROR_SUCCESS;
}

__declspec(dllexport) void WINAPI XInputEnable(BOOL enable) { (void)enable; }
