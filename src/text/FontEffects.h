// SDF text: the three SDF shaders found by name, the uniforms that drawing
// an SDF font sets around every pass, and the per-font effect settings read
// from and written to script structs.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CFont;
class CScriptObject;
struct FontEffectParams;

enum SdfShaderMode : int32_t { SDF_MODE_NONE = -1, SDF_MODE_PLAIN = 0, SDF_MODE_EFFECT = 1, SDF_MODE_BLUR = 2 };

// The values a pass uploads, named after the shaders' uniforms.
struct SdfUniforms {
    float distUV[2] = {0, 0};
    float drawGlow = 0;
    float glowMinMax[2] = {0, 0};
    float glowCol[4] = {0, 0, 0, 0};
    float drawOutline = 0;
    float outlineThresh = 0;
    float outlineCol[4] = {0, 0, 0, 0};
    float coreThresh = 0;
    float coreCol[4] = {0, 0, 0, 0};
    float blurMinMax[2] = {0, 0};
    float blurCol[4] = {0, 0, 0, 0};
};

// The mode of a pass: plain without effects, the blur shader for an enabled
// drop shadow's pass, else the effect shader.
int32_t SDF_PassMode(const FontEffectParams& params, bool dropShadowPass);
// The uniforms of a pass over a page of width x height texels.
SdfUniforms SDF_ComputeUniforms(const FontEffectParams& params, int32_t mode, int32_t spread, float width,
                                float height);

// The shaders of the game data that SDF passes use. Game shaders are not
// part of the engine yet: the lookup is a seam that finds none, so SDF
// fonts draw their glyph images as plain alpha.
struct SdfShaderHooks {
    // The shader of a game by name, null when none. Default: null.
    void* (*findShader)(const char* name);
    // Whether a script shader is applied now. Default: false.
    bool (*userShaderApplied)();
    // Applies a shader with the pass's uniforms (null: the default
    // shaders). Default: nothing.
    void (*applyShader)(void* shader, int32_t mode, const SdfUniforms* uniforms);
};
extern SdfShaderHooks g_SdfShaderHooks;
void SdfShaderHooks_Reset();

// Finds the three shaders by name (game load).
void SDF_InitShaders();
// Sets up and ends an SDF pass of the current font.
void Font_BeginSDF(bool dropShadowPass, const FontEffectParams* params);
void Font_EndSDF();
int32_t SDF_CurrentMode();
// Whether text of the current font takes SDF passes now.
bool Font_UserShaderApplied();

// Effect settings from a struct's members (clamped); the effects as a new struct.
void Font_EnableEffects(CFont* font, CScriptObject* settings);
void Font_GetEffectsStruct(const CFont* font, RValue* out);
