// On-screen virtual keys: rectangles in GUI space that hold a key (or a
// mouse button of device 0) down while a pointer touches them. The table
// has 128 records; only the first 32 can be touched (one bit each in the
// frame's hit mask), the rest can still be shown and saved.
#pragma once

#include <cstdint>

class BufferValueStream;

constexpr int32_t kVirtualKeyTableSize = 128;
constexpr int32_t kVirtualKeyTouchable = 32;
constexpr int32_t kVirtualKeySaveVersion = 854;
constexpr int16_t kVirtualKeyInUse = 1;
constexpr int16_t kVirtualKeyShown = 2;

struct VirtualKey {
    int16_t flags;                     // kVirtualKeyInUse, kVirtualKeyShown
    int16_t index;                     // own position; the script handle is index + 1
    int32_t left, top, right, bottom;  // GUI space; right and bottom exclusive
    int32_t width, height;
    int32_t reserved1, reserved2;  // 0; kept for the save block
    int32_t key;                   // key code held while touched; 0: act as mouse button `button`
    int32_t button;                // 1..5 when key is 0
};

struct VirtualKeyTable {
    int32_t count = 0;  // 0 until Input_Init allocates the table
    VirtualKey keys[kVirtualKeyTableSize] = {};
    uint32_t hitBits = 0;  // keys touched in the previous frame
};
extern VirtualKeyTable g_VirtualKeys;

// A zero-filled table of 128 records, record i with index i.
void VirtualKeys_Init();
// The handle of a new key (first free record), -1 when none is free.
int32_t VirtualKeys_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
// Delete, show or hide by handle; false for a handle outside 1..count.
bool VirtualKeys_Delete(int32_t handle);
bool VirtualKeys_Show(int32_t handle);
bool VirtualKeys_Hide(int32_t handle);
// Room end: every key is removed.
void VirtualKeys_Clear();
// The hit test of the frame over the pointer snapshot.
void VirtualKeys_Process();

// Where a shown key lies in the window: its GUI rectangle scaled from the
// GUI size (gw, gh) to the client size (W, H), inside the letterbox offsets
// (ox, oy) of an application surface drawn with its aspect ratio kept.
struct VirtualKeyRect {
    float left, top, right, bottom;
};
void VirtualKeys_LetterboxOffsets(int32_t clientWidth, int32_t clientHeight, int32_t surfaceWidth,
                                  int32_t surfaceHeight, int32_t* ox, int32_t* oy);
VirtualKeyRect VirtualKeys_WindowRect(const VirtualKey& key, float guiWidth, float guiHeight, int32_t clientWidth,
                                      int32_t clientHeight, int32_t ox, int32_t oy);
// After the frame is drawn: every shown key as a plain white rectangle in
// window pixels, over everything else.
void VirtualKeys_Draw();

// The game save's block: version, count, then each record.
void VirtualKeys_Save(BufferValueStream& stream);
// Reads a block without applying it; false (nothing kept) for another
// version, a count outside 0..128 or records past the end of the buffer.
bool VirtualKeys_Parse(BufferValueStream& stream, void** parsed);
void VirtualKeys_Apply(void* parsed);
void VirtualKeys_FreeParsed(void* parsed);
