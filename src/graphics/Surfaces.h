// Surfaces: off-screen render targets that scripts make, draw into and draw
// with by id; their id map, the four colour-target stages and the depth
// target bound now, and the 17-entry surface stack that saves and restores
// the viewport, scissor, view and targets around each stage-0 target change.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/Matrices.h"

// The application surface id when there is none.
constexpr int32_t SURFACE_NONE_ID = int32_t(0xfeeedead);
constexpr int32_t SURFACE_STACK_SIZE = 17;

struct CSurface {
    int32_t id = -1;
    int32_t colourTexture = -1;  // texture page id
    int32_t depthTexture = -1;   // texture page id, -1 none
    int32_t width = 0, height = 0;
};

struct SurfaceStackEntry {
    int32_t viewport[4] = {};
    int32_t scissor[4] = {};
    float viewRect[5] = {};
    Matrix viewMat = Matrix_Identity();
    Matrix projMat = Matrix_Identity();
    int32_t cameraId = -1;
    bool spriteCull = true;
    int32_t stageTargets[4] = {-1, -1, -1, -1};
    int32_t depthTarget = -1;
};

struct SurfaceState {
    int32_t idCounter = 0;
    int32_t stageTargets[4] = {-1, -1, -1, -1};
    int32_t depthTarget = -1;
    SurfaceStackEntry stack[SURFACE_STACK_SIZE];
    int32_t stackCount = 0;
    bool depthByDefault = true;
    // Last scissor set through the surface code or the layer walk.
    int32_t scissor[4] = {0, 0, 0, 0};
};
extern SurfaceState g_Surfaces;

// The sprite-cull switch the stack saves and restores (kept by the sprite
// code; the default keeps its own flag).
extern bool* g_SurfaceSpriteCullFlag;

CSurface* Surface_Find(int32_t id);
bool Surface_Exists(int32_t id);
bool Surface_IsFormatValid(int32_t format);
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
bool Surface_Resize(int32_t id, int32_t width, int32_t height);
CSurface* Surface_FreeTextures(int32_t id);
bool Surface_RemoveRecord(int32_t id);
void Surface_FreeAll();
// Every surface id in ascending order (tests, the debugger).
std::vector<int32_t> Surface_Ids();
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
int32_t Surface_GetTextureId(int32_t id);
int32_t Surface_GetFormat(int32_t id);
bool Surface_IsInUse(int32_t id);
bool Surface_SetTarget(int32_t stage, int32_t colourId, int32_t depthId);
bool Surface_ResetTarget();
// Pops every entry left on the stack (the frame's end after an unbalanced
// frame); returns how many there were.
int32_t Surface_EmptyStack();
void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha);
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha);
void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, float left, float top, float width,
                       float height, uint32_t colour, float alpha);
// The rectangle's RGBA8 pixels (0xAABBGGRR, rows of w), zeros where it
// leaves the surface; false without a device, for a missing surface or one
// that is not RGBA8.
bool GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint32_t>* pixels);
// Stack entries that saved the camera get -2 there.
void Surface_ForgetCamera(int32_t cameraId);
// Back to no surfaces and an empty stack (device start-up, tests).
void Surfaces_Reset();
