// How a program brings the graphics up and hands its frames to them: the
// device on a window (or none on the test host), the draw state from the
// game's options, and the graphics entries of the runtime's hook table.
#pragma once

#include <cstdint>

// Starts the device on the window (null on the test host) with the game
// header's window size and flags limited to the client size, and installs
// the graphics hooks. False, after a message, when there is no device or
// swap chain: start-up must stop then.
bool Graphics_StartUp(void* window, int32_t clientWidth, int32_t clientHeight);
// Fills the runtime's graphics hook table (frame begin and end with the
// present, the pending display reset, render-state upkeep, the draw half).
void Graphics_InstallHooks();
// One splash frame: a clear to black and the image (width x height pixels,
// 0xAABBGGRR rows top first) stretched over the window rectangle (left,
// top, right, bottom), presented. False without a device.
bool Graphics_DrawSplash(const uint32_t* pixels, int32_t width, int32_t height, float left, float top, float right,
                         float bottom);
