// The debug overlay's settings: one state that the command line (-debug,
// -audiodebug), options.ini (Debug=1) and the overlay builtins all write
// and the overlay code reads.
#pragma once

#include <cstdint>

struct DebugOverlaySettings {
    uint32_t flags = 0;   // 0x40000000: open; low bits: the views shown
    uint32_t flags2 = 0;
    float scale = 1.0f;
    float alpha = 0.8f;
    bool setting4 = true;
    double setting5 = -1;
};
extern DebugOverlaySettings g_DebugOverlay;
