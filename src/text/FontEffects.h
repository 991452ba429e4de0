// SDF text: the three SDF shaders found by name among the game's shaders,
// the shader and uniforms that drawing an SDF font sets around every pass,
// and the per-font effect settings read from and written to script structs.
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

// Finds the three shaders by name among the game's shaders and their
// uniforms (game load); shaders of an earlier game are forgotten first.
void SDF_InitShaders();
// The shader of a mode, -1 when the game has none (tests).
int32_t SDF_ShaderIndex(int32_t mode);
// Sets up and ends an SDF pass of the current font.
void Font_BeginSDF(bool dropShadowPass, const FontEffectParams* params);
void Font_EndSDF();
int32_t SDF_CurrentMode();
// Whether a shader of the game is applied now (SDF text then draws with it).
bool Font_UserShaderApplied();

// Effect settings from a struct's members (clamped); the effects as a new struct.
void Font_EnableEffects(CFont* font, CScriptObject* settings);
void Font_GetEffectsStruct(const CFont* font, RValue* out);
