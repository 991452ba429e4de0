/* The block a test program shares with the stand-in XInput library: what
   the four users report, and what the game sent back. */
#pragma once

#include <windows.h>

#define PAD_STANDIN_BLOCK_NAME L"Local\\VorrelPadStandIn"

typedef struct PadStandInBlock {
    volatile LONG connected[4];
    volatile LONG subType[4];
    volatile LONG buttons[4];
    volatile LONG leftTrigger[4], rightTrigger[4];
    volatile LONG thumbs[4][4]; /* LX, LY, RX, RY */
    volatile LONG packet[4];
    volatile LONG leftMotor[4], rightMotor[4];
    volatile LONG getStateCalls;
} PadStandInBlock;

/* The one game controller the stand-in DirectInput library lists. */
#define DINPUT_STANDIN_BLOCK_NAME L"Local\\VorrelDInputStandIn"
#define DINPUT_STANDIN_STATE_SIZE 272

typedef struct DInputStandInBlock {
    volatile LONG attached;      /* listed by the enumeration */
    volatile LONG vendorProduct; /* vendor in the low 16 bits, product in the high */
    volatile LONG buttons;       /* buttons, then axes X..RZ, then one POV */
    volatile LONG axes;          /* 0..6 */
    volatile LONG povs;          /* 0..1 */
    volatile LONG enumerations, reads;
    BYTE state[DINPUT_STANDIN_STATE_SIZE];
} DInputStandInBlock;
