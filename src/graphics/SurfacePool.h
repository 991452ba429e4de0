// Temporary render surfaces of the layer filters, kept by exact size: a
// released surface stays for the next frames, so a filter that draws every
// frame gets the same surface back instead of a new one.
#pragma once

#include <cstdint>
#include <vector>

struct TempSurfaceRecord {
    int32_t width = 0, height = 0;
    int32_t surface = -1;
    int32_t releaseFrame = -1;  // effects frame of the last release
    bool inUse = false;
};

// A surface of exactly this size (RGBA8, no depth buffer): a free pooled
// one, else a new one. -1 when no surface can be made.
int32_t TempSurface_Acquire(int32_t width, int32_t height);
// Gives a pooled surface back (stamped with the effects frame); releasing
// one that is not in use only writes a warning.
void TempSurface_Release(int32_t surface);
// Destroys the records neither in use nor released within the last frame,
// and those whose surface is gone.
void TempSurface_Sweep(int32_t frame);
// Destroys every pooled surface (game end).
void TempSurface_FreeAll();
// The pool in order (tests).
const std::vector<TempSurfaceRecord>& TempSurface_Records();
