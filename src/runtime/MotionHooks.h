// The hook table of instance motion along paths: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// ---- instance motion along paths and its arithmetic ----------------------------------------
struct MotionHooks {
    // The point at fraction t of a path's length and the path's speed
    // factor there (100 = normal); false when the id names no path.
    // Default: false (no paths).
    bool (*pathPosition)(int32_t path, float t, float* x, float* y, float* speed);
    // The length of a path; -1 when the id names no path. Default: -1.
    float (*pathLength)(int32_t path);
    // ds_grid_to_mp_grid: a motion-planning grid's cells from a ds_grid
    // (callable null: 0 free, else forbidden). Default: nothing.
    void (*mpGridFromDsGrid)(int32_t grid, int32_t dsGrid, const RValue* callable, CInstance* self, CInstance* other);
};
extern MotionHooks g_MotionHooks;
