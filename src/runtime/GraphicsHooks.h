// The hook table of the graphics device, render state and drawing: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- graphics device, render state and drawing ------------------------------------------------------------------
struct GraphicsHooks {
    // Re-establishes the GPU state stack (pop, then push) at game start. Default: nothing.
    void (*renderStateReestablish)();
    void (*renderStateFlush)();  // start of the frame; default: nothing
    // Game end clean-up of the drawing, audio and effects state. Default: nothing.
    void (*gameEndCleanup)();
    void (*textureLoadUpdate)();  // default: nothing
    void (*drawFrame)();          // the draw half of the frame; default: nothing drawn
    void (*videoUpdate)();        // default: nothing
    void (*displayReset)();       // pending display reset countdown step; default: nothing
    void (*beginFrame)();         // default: nothing
    // Presents (when asked) and returns the present time (µs of the main
    // loop's time base). Default: the time base's now.
    int64_t (*endFrame)(bool present);
    void (*vectorCacheUpkeep)(int64_t frameNumber);  // default: nothing
    // The swap chain's presentation statistics (timing method 3): present
    // count and sync time in performanceFrequency ticks. Default: false
    // (unavailable).
    bool (*frameStatistics)(uint32_t* presentCount, int64_t* syncTime);
    int64_t (*performanceFrequency)();  // ticks per second of the sync time; default: 0 (unknown)
    int32_t (*currentView)();           // the view being drawn; default: 0
    int32_t (*applicationSurface)();    // default: -1 (none)
    int32_t (*multisampleCounts)();     // display_aa bits (2, 4, 8 ...); default: 0
    float (*framesPerSecondReal)();     // fps_real; default: 0
    // The window-to-GUI matrix (16 floats, column-major). Default: identity.
    void (*guiMatrix)(float* m);
    // The GUI rectangle (left, top, right, bottom) the GUI pass draws over.
    // Default: 0, 0, 0, 0.
    void (*guiRect)(float* rect);
    // The x and y offsets display_set_gui_maximise was given, 0 for one it
    // was not given. Default: 0, 0.
    void (*guiOffset)(float* x, float* y);
    // The width and height of a surface; false when the id names no
    // existing surface. Default: false.
    bool (*surfaceSize)(int32_t surfaceId, float* width, float* height);
};
extern GraphicsHooks g_GraphicsHooks;
