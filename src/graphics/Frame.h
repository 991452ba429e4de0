// Frames: opening and closing the scene, presenting the screen texture
// through the swap chain by timing method, device-loss handling and frame
// pacing (sleeping, or counting vertical blanks).
#pragma once

#include <cstdint>

#include "graphics/GraphicsTypes.h"

struct FramePresentState {
    int32_t sceneDepth = 0;
    uint32_t presentCounter = 0;
    bool windowShown = false;
    float refreshRate = 60;
    float compositionRate = 60;
    int64_t vblankSamples[60] = {};
    int32_t sampleWrite = 0, sampleRead = 0;
    int32_t vblankErrors = 0;
    int64_t drift = 0;
    double fraction = 0;
    int64_t lastPaceTime = -1, previousPaceTime = -1;
    int64_t presentWaitTime = 0;
    int64_t presentDuration = 0;
    int64_t sceneEndTime = 0;
    uint32_t syncOverrides = 0;
    void* monitor = nullptr;
};
extern FramePresentState g_FramePresent;

// Platform services of presenting (defaults: none): show the window after
// its first frames, the composition and refresh rates, and the window's
// monitor.
struct PresentHooks {
    void (*showWindow)(void* window, int32_t pumps);
    void (*firstPresent)(void* window);
    bool (*compositionRates)(void* window, float* refresh, float* composition);
    void* (*windowMonitor)(void* window);
    float (*monitorFrequency)(void* monitor);  // 0: unknown
    // Microsecond clock and sleep of the pacing (defaults: the time base,
    // and the main loop's precise sleep: a coarse wait up to the sleep
    // margin, then a spin).
    int64_t (*now)();
    void (*sleepUntil)(int64_t time);
    // Idle work for up to a number of microseconds (timing method 3).
    void (*idleTasks)(int64_t micros);
};
extern PresentHooks g_PresentHooks;
void PresentHooks_Reset();

bool Graphics_BeginFrame();
bool Graphics_EndFrame(bool present);
void Graphics_BeginScene();
void Graphics_EndScene();
bool Flip();
void Graphics_BlitScreen();
void Graphics_Present();
void HandleDeviceLost(GpuResult result);
bool Graphics_PaceFrame();
bool Graphics_PaceFrameVBlank();
bool Graphics_WaitVBlanks(int32_t count);
// The frame period in microseconds for a game speed and composition rate
// (0 when neither gives a usable rate).
double Graphics_FramePeriod(double gameSpeed, double compositionRate);
