#pragma once
// The window state block that survives a game change: 136 bytes in an
// inheritable file mapping, read and written by the window code and the
// graphics device. Little-endian 32-bit fields unless noted.

#include <cstddef>
#include <cstdint>

struct SharedVorrelBlock {
    int32_t clientWidth;     //  0: client area / back buffer
    int32_t clientHeight;    //  4
    int32_t windowWidth;     //  8: outer size
    int32_t windowHeight;    // 12
    int32_t x;               // 16: window left
    int32_t y;               // 20: window top
    int32_t windowedWidth;   // 24: client size for leaving fullscreen (-1 none)
    int32_t windowedHeight;  // 28
    uint32_t style;          // 32: style at a hand-over, without WS_VISIBLE
    uint32_t windowedStyle;  // 36
    uint32_t borderlessStyle;  // 40
    uint32_t normalStyle;    // 44
    int32_t minWidth;        // 48: <= 0 none
    int32_t maxWidth;        // 52
    int32_t minHeight;       // 56
    int32_t maxHeight;       // 60
    uint8_t focus;           // 64
    uint8_t fullscreen;      // 65
    uint8_t swapChainFullscreen;   // 66
    uint8_t borderlessFullscreen;  // 67
    uint8_t reserved68[4];   // 68
    uint64_t windowHandle;   // 72
    uint32_t childProcessId; // 80
    uint8_t reserved84[4];   // 84
    uint32_t presentCounter; // 88
    uint8_t placement[44];   // 92: WINDOWPLACEMENT of the parent's window
};
static_assert(sizeof(SharedVorrelBlock) == 136, "the shared block is 136 bytes");
static_assert(offsetof(SharedVorrelBlock, focus) == 64, "focus at 64");
static_assert(offsetof(SharedVorrelBlock, windowHandle) == 72, "handle at 72");
static_assert(offsetof(SharedVorrelBlock, placement) == 92, "placement at 92");

// The default block (640 x 480, no limits, focus on).
SharedVorrelBlock SharedBlock_Default();
// The block in use: the mapped one, or a process-local copy of the default.
SharedVorrelBlock& SharedBlock();
// Points SharedBlock() at a mapped view (null: back to the local copy).
void SharedBlock_Use(SharedVorrelBlock* mapped);
