// Texture stage bindings and the render-target stack: the eight pixel-shader
// stages textures are bound to, and the levels of colour and depth targets
// that surfaces push and pop, with the rule that a texture is never bound to
// a stage while it is a target of the current level.
#pragma once

#include <cstdint>

struct CTexture;

constexpr int32_t RENDER_TARGET_LEVELS = 9;  // levels 0..8
constexpr int32_t RENDER_TARGET_COLOURS = 4;

struct RenderTargetLevel {
    CTexture* colour[RENDER_TARGET_COLOURS] = {};
    CTexture* depth = nullptr;
};
struct RenderTargetStackState {
    RenderTargetLevel levels[RENDER_TARGET_LEVELS];
    int32_t current = 0;
};
extern RenderTargetStackState g_RenderTargetStack;
// Textures bound to pixel-shader stages (null: nothing or the blank texture).
extern CTexture* g_StageTextures[8];
// Stage bindings made (the debug overlay shows it per frame).
extern uint32_t g_TextureSwapCount;

// Binds a texture (null: the blank texture) to stage 0..7. Without force a
// stage that already holds it is left alone, and a texture that is a target
// of a pushed level is refused with a message (the stage keeps its texture).
void Graphics_SetTexture(int32_t stage, CTexture* texture, bool force = false);
// The blank texture on every stage.
void Graphics_ResetTextureStages();
// Empties every stage slot holding the texture (it is being freed).
void Graphics_ForgetStageTexture(const CTexture* texture);
// Makes the device objects when missing, or again when the mip mode of the
// stage (-1 only missing, 0 none, 1 always, 2 when wanted) asks for levels
// the texture does not have or has levels it does not want; then, with
// resolve, brings a multisampled target's drawing into the texture.
// False when the texture has no device objects afterwards.
bool Texture_Prepare(CTexture* texture, int32_t mipMode, bool resolve = true);

// A new level copying the current one; false when 8 levels are pushed.
bool RenderTarget_PushLevel();
// Drops a level (never below 0) and binds the level below.
void RenderTarget_PopLevel();
// Colour target of stage 0..3 on the current level; stage 0 also sets the
// depth target (the colour texture itself when depth is null: its own depth
// buffer if it has one). False for a stage above 3.
bool RenderTarget_Set(int32_t stage, CTexture* colour, CTexture* depth);
// Binds the current level on the device (the back buffer when it holds no target).
void RenderTarget_Apply();
// Whether a level 0..current holds the texture as a colour target.
bool RenderTarget_HoldsColour(const CTexture* texture);
// Removes the texture from every colour and depth slot of levels 0..current.
void RenderTarget_Forget(const CTexture* texture);
// Back to level 0 with no targets (device start-up, tests).
void RenderTarget_Reset();
