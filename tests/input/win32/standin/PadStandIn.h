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
