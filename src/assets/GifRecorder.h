// Animated GIF recording: recordings made by gif_open, frames appended from
// RGBA8 surfaces (colour-reduced to the fixed 256-colour palette or to a
// palette of their own from the neural-net quantiser), and the finished
// stream written by giflib into a grow buffer, then saved to a file in the
// save area or handed to the script as that buffer.
#pragma once

#include <cstdint>

// The fixed palette: index r * 32 + g * 4 + b (r, g in 0..7, b in 0..3).
int32_t Gif_FixedIndex(int32_t red, int32_t green, int32_t blue);
// The fixed palette's colour of an index as 0xBBGGRR.
uint32_t Gif_FixedColour(int32_t index);

// Slots of the recording table (tests): the count and whether one is open.
int32_t GifRecorder_SlotCount();
bool GifRecorder_IsOpen(int32_t recording);
// Closes every open recording and empties the table (their buffers stay).
void GifRecorder_FreeAll();

void Gif_RegisterBuiltins();
