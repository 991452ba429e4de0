/*
 * Draws text from distance-field fonts: it picks one of three shaders for a pass, computes that
 * shader's thresholds and colours from the effect settings and uploads them. SDF_InitShaders has
 * to run first, since no pass starts without a known shader index. Font_BeginSDF applies the
 * shader and changes the sampler states of the glyph texture, and Font_EndSDF puts both back; the
 * mode and the saved states in file-level variables link the two calls, so passes do not nest. The
 * remaining functions copy effect settings between a font and a script struct.
 */
#include "text/FontEffects.h"

#include <algorithm>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/TexturePages.h"
#include "text/Font.h"
#include "vm/ArgReaders.h"

namespace {

// Indexed by SdfShaderMode, so the order has to stay plain, effect, blur.
const char* const kShaderNames[3] = {"__zb_sdf_shader", "__zb_sdf_effect_shader", "__zb_sdf_blur_shader"};

// Uniform indices of the three shaders, -1 when a shader lacks one.
enum SdfUniform : int32_t {
    U_DIST_UV,
    U_DRAW_GLOW,
    U_GLOW_MINMAX,
    U_GLOW_COL,
    U_DRAW_OUTLINE,
    U_OUTLINE_THRESH,
    U_OUTLINE_COL,
    U_CORE_THRESH,
    U_CORE_COL,
    U_BLUR_MINMAX,
    U_BLUR_COL,
    U_COUNT,
};
// Must keep the order of SdfUniform: SDF_InitShaders uses one index for both.
const char* const kUniformNames[U_COUNT] = {
    "lk_SDF_Dist_UV",     "lk_SDF_DrawGlow",       "lk_SDF_Glow_MinMax", "lk_SDF_Glow_Col",
    "lk_SDF_DrawOutline", "lk_SDF_Outline_Thresh", "lk_SDF_Outline_Col", "lk_SDF_Core_Thresh",
    "lk_SDF_Core_Col",    "lk_SDF_Blur_MinMax",    "lk_SDF_Blur_Col",
};
// The uniforms each mode's shader is asked for.
const std::vector<int32_t> kModeUniforms[3] = {
    {U_DIST_UV},
    {U_DIST_UV, U_DRAW_GLOW, U_GLOW_MINMAX, U_GLOW_COL, U_DRAW_OUTLINE, U_OUTLINE_THRESH, U_OUTLINE_COL, U_CORE_THRESH,
     U_CORE_COL},
    {U_BLUR_MINMAX, U_BLUR_COL},
};

struct SdfShader {
    int32_t index = -1;  // in the shader table
    int32_t uniforms[U_COUNT];
    // Upload takes 0 as a valid uniform index, so each entry needs its own -1; an initialiser of
    // {-1} would set the first and leave the rest 0.
    SdfShader() {
        for (int32_t& u : uniforms) u = -1;
    }
};
SdfShader g_shaders[3];
// The open pass. SDF_MODE_NONE makes Font_EndSDF a no-op and is what Font_BeginSDF requires to
// start.
int32_t g_mode = SDF_MODE_NONE;
// The texture stage whose sampler states the open pass changed; the array below holds the two
// values to put back there.
int32_t g_savedStage = -1;
uint32_t g_savedInterpolation[2] = {0, 0};

// The mode itself is not checked and must be 0 to 2. The table index is, so a shader that was not
// found (-1) gives null.
CShader* ShaderOf(int32_t mode) {
    const int32_t i = g_shaders[mode].index;
    return i >= 0 && size_t(i) < g_Shaders.table.size() ? g_Shaders.table[size_t(i)].get() : nullptr;
}

void Upload(const SdfShader& sh, int32_t uniform, int32_t count, const float* values) {
    if (sh.uniforms[uniform] >= 0) Shader_SetUniformFloats(sh.uniforms[uniform], count, values);
}

// Turns a distance d from the glyph's edge into a field value to compare with: the edge lies at
// 0.5 and one spread outwards at 0. With a spread of 8, s is 1/16, so d = 0 gives 0.5, d = 4 gives
// 0.25 and d = 32 gives -1.5, which is clamped to 0.001.
float Threshold(float d, float s) { return std::clamp(1.0f - (d * s + 0.5f), 0.001f, 0.9999f); }

// Red sits in the lowest byte, so 0x0000FF becomes 1, 0, 0. The top byte is ignored because alpha
// is a setting of its own.
void Colour(float out[4], uint32_t c, float a) {
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = a;
}

}  // namespace

int32_t SDF_PassMode(const FontEffectParams& p, bool dropShadowPass) {
    if (!p.enabled) return SDF_MODE_PLAIN;
    return dropShadowPass && p.dropShadowEnable ? SDF_MODE_BLUR : SDF_MODE_EFFECT;
}

SdfUniforms SDF_ComputeUniforms(const FontEffectParams& p, int32_t mode, int32_t spread, float width, float height) {
    SdfUniforms u;
    // A spread of 0 or less counts as 1, which keeps the two divisions below finite.
    const float S = float(spread > 0 ? spread : 1);
    const float k = 0.4f / S, s = 1.0f / (2.0f * S);
    // On a page 512 texels wide with spread 8, k is 0.05 and distUV[0] becomes 25.6.
    u.distUV[0] = width * k;
    u.distUV[1] = height * k;
    if (mode == SDF_MODE_EFFECT) {
        u.drawGlow = p.glowEnable ? 1.0f : 0.0f;
        // The outer end of the glow has the lower field value, so glowEnd gives the minimum: with
        // thickness 0 and spread 8, a glow from 0 to 4 yields 0.25 and 0.5.
        u.glowMinMax[0] = Threshold(p.thickness + p.glowEnd, s);
        u.glowMinMax[1] = Threshold(p.thickness + p.glowStart, s);
        Colour(u.glowCol, p.glowColour, p.glowAlpha);
        u.drawOutline = p.outlineEnable ? 1.0f : 0.0f;
        u.outlineThresh = Threshold(p.thickness + p.outlineDistance, s);
        Colour(u.outlineCol, p.outlineColour, p.outlineAlpha);
        u.coreThresh = Threshold(p.thickness, s);
        Colour(u.coreCol, p.coreColour, p.coreAlpha);
    } else if (mode == SDF_MODE_BLUR) {
        // Softness is split evenly around the edge: 4 with thickness 0 and spread 8 gives h = 2
        // and the limits 0.375 and 0.625.
        const float h = p.dropShadowSoftness * 0.5f;
        u.blurMinMax[0] = Threshold(p.thickness + h, s);
        u.blurMinMax[1] = 1.0f - ((p.thickness - h) * s + 0.5f);
        Colour(u.blurCol, p.dropShadowColour, p.dropShadowAlpha);
    }
    return u;
}

void SDF_InitShaders() {
    // Indices of an earlier game's table would name other shaders now.
    for (SdfShader& sh : g_shaders) sh = SdfShader{};
    for (int32_t m = 0; m < 3; ++m) {
        const int32_t index = Shader_FindByName(kShaderNames[m]);
        // The index stays -1 for a shader the game lacks, and Font_BeginSDF then starts no pass in
        // that mode.
        if (index < 0) continue;
        SdfShader& sh = g_shaders[m];
        // Stored before the call below, because ShaderOf reads it.
        sh.index = index;
        const CShader* shader = ShaderOf(m);
        for (int32_t u : kModeUniforms[m]) sh.uniforms[u] = Shader_GetUniformIndex(shader, kUniformNames[u]);
    }
}

int32_t SDF_ShaderIndex(int32_t mode) { return mode >= 0 && mode < 3 ? g_shaders[mode].index : -1; }
// Also true inside an SDF pass, since Font_BeginSDF opens one only once its own shader is the
// current one.
bool Font_UserShaderApplied() { return g_Shaders.current != nullptr; }
int32_t SDF_CurrentMode() { return g_mode; }

// Each early return leaves g_mode as it was, so a Font_EndSDF after a pass that did not start
// changes nothing.
void Font_BeginSDF(bool dropShadowPass, const FontEffectParams* params) {
    CFont* font = g_CurrentFont;
    if (!font) return;
    const int32_t id = font->TextureId();
    if (id < 0) return;
    CTexturePage* page = TexturePage_Get(id);
    if (!page || page->width == 0 || page->height == 0) return;
    // The spread is one setting for the whole library, so it is switched when this font's differs.
    // This comes before the user shader test, so it also happens for text drawn with a shader of
    // the game. A refusal is printed and the pass goes on.
    if (font->IsFreeType() && font->sdfSpread != g_FontSpreadDefault && !FreeType_SetSpread(font->sdfSpread))
        g_OutputChannel.Printf("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                               font->hasName ? font->fontName.c_str() : "unknown");
    // Params given by the caller replace the font's own settings entirely; the two are not merged.
    const FontEffectParams& p = params ? *params : font->effects;
    if (Font_UserShaderApplied()) return;
    const int32_t mode = SDF_PassMode(p, dropShadowPass);
    CShader* shader = ShaderOf(mode);
    if (!shader || g_mode != SDF_MODE_NONE) return;
    if (g_Shaders.requested != shader) g_Shaders.requested = shader;
    Shader_Apply();
    if (g_Shaders.current != shader) return;  // a shader that failed to build raised its error
    const SdfUniforms u = SDF_ComputeUniforms(p, mode, font->sdfSpread, float(page->width), float(page->height));
    const SdfShader& sh = g_shaders[mode];
    if (mode == SDF_MODE_PLAIN) {
        Upload(sh, U_DIST_UV, 2, u.distUV);
    } else if (mode == SDF_MODE_EFFECT) {
        Upload(sh, U_DIST_UV, 2, u.distUV);
        Upload(sh, U_DRAW_GLOW, 1, &u.drawGlow);
        Upload(sh, U_GLOW_MINMAX, 2, u.glowMinMax);
        Upload(sh, U_GLOW_COL, 4, u.glowCol);
        Upload(sh, U_DRAW_OUTLINE, 1, &u.drawOutline);
        Upload(sh, U_OUTLINE_THRESH, 1, &u.outlineThresh);
        Upload(sh, U_OUTLINE_COL, 4, u.outlineCol);
        Upload(sh, U_CORE_THRESH, 1, &u.coreThresh);
        Upload(sh, U_CORE_COL, 4, u.coreCol);
    } else {
        Upload(sh, U_BLUR_MINMAX, 2, u.blurMinMax);
        Upload(sh, U_BLUR_COL, 4, u.blurCol);
    }
    // Distance fields are read interpolated.
    const int32_t stage = shader->builtins[LK_BASE_TEXTURE];
    // Remembered for Font_EndSDF, which has no other record of the stage. A stage outside 0 to 7
    // gets no sampler change here and no restore there.
    g_savedStage = stage;
    const bool known = stage >= 0 && stage <= 7;
    g_savedInterpolation[0] = known ? g_RenderStateManager.SamplerState(stage, 0) : 0;
    g_savedInterpolation[1] = known ? g_RenderStateManager.SamplerState(stage, 1) : 0;
    if (known) {
        g_RenderStateManager.SetSamplerState(stage, 0, 1);
        g_RenderStateManager.SetSamplerState(stage, 1, 1);
    }
    g_mode = mode;
}

// Undoes Font_BeginSDF: the sampler states first, then the shader, and the mode last.
void Font_EndSDF() {
    if (g_mode == SDF_MODE_NONE) return;
    if (g_savedStage >= 0 && g_savedStage <= 7) {
        g_RenderStateManager.SetSamplerState(g_savedStage, 0, g_savedInterpolation[0]);
        g_RenderStateManager.SetSamplerState(g_savedStage, 1, g_savedInterpolation[1]);
    }
    // With no shader requested but one still current, applyPending tells Shader_Apply that there
    // is a change to carry out.
    if (g_Shaders.requested) {
        g_Shaders.requested = nullptr;
        g_Shaders.applyPending = g_Shaders.current != nullptr;
    }
    Shader_Apply();
    g_mode = SDF_MODE_NONE;
}

// ---- effect structs -----------------------------------------------------------------------------
namespace {

// Treats a member that exists but is unset like a missing one, so the Read functions leave the
// field at its old value.
const RValue* SetMember(CScriptObject* s, const char* name) {
    const RValue* v = s->FindMember(name);
    return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
}

void ReadFloat(CScriptObject* s, const char* name, float* field, float lo, float hi) {
    if (const RValue* v = SetMember(s, name)) *field = std::clamp(ZBGetFloat(v, 0), lo, hi);
}
void ReadFree(CScriptObject* s, const char* name, float* field) {
    if (const RValue* v = SetMember(s, name)) *field = ZBGetFloat(v, 0);
}
void ReadBool(CScriptObject* s, const char* name, bool* field) {
    if (const RValue* v = SetMember(s, name)) *field = ZBGetBool(v, 0);
}
// The British spelling wins when a struct has both.
void ReadColour(CScriptObject* s, const char* british, const char* american, uint32_t* field) {
    const RValue* v = SetMember(s, british);
    if (!v) v = SetMember(s, american);
    if (v) *field = ZBGetUint32(v, 0);
}

}  // namespace

// Updates only what the struct names, so settings from earlier calls stay in force: a struct with
// just glowEnd leaves glowStart alone. The enabled flag is not touched, and it is what
// SDF_PassMode tests first.
void Font_EnableEffects(CFont* font, CScriptObject* s) {
    if (!font || !s) return;
    FontEffectParams& e = font->effects;
    ReadFloat(s, "thickness", &e.thickness, -32, 32);
    ReadColour(s, "coreColour", "coreColor", &e.coreColour);
    ReadFloat(s, "coreAlpha", &e.coreAlpha, 0, 1);
    ReadBool(s, "glowEnable", &e.glowEnable);
    ReadFloat(s, "glowStart", &e.glowStart, 0, 64);
    ReadFloat(s, "glowEnd", &e.glowEnd, 0, 64);
    ReadColour(s, "glowColour", "glowColor", &e.glowColour);
    ReadFloat(s, "glowAlpha", &e.glowAlpha, 0, 1);
    ReadBool(s, "outlineEnable", &e.outlineEnable);
    ReadFloat(s, "outlineDistance", &e.outlineDistance, 0, 64);
    ReadColour(s, "outlineColour", "outlineColor", &e.outlineColour);
    ReadFloat(s, "outlineAlpha", &e.outlineAlpha, 0, 1);
    ReadBool(s, "dropShadowEnable", &e.dropShadowEnable);
    ReadFloat(s, "dropShadowSoftness", &e.dropShadowSoftness, 0, 64);
    ReadFree(s, "dropShadowOffsetX", &e.dropShadowOffsetX);
    ReadFree(s, "dropShadowOffsetY", &e.dropShadowOffsetY);
    ReadColour(s, "dropShadowColour", "dropShadowColor", &e.dropShadowColour);
    ReadFloat(s, "dropShadowAlpha", &e.dropShadowAlpha, 0, 1);
}

// A null font still yields a struct, but an empty one. Colours go out under the British names that
// ReadColour looks for first, as doubles, which hold every 32-bit value exactly.
void Font_GetEffectsStruct(const CFont* font, RValue* out) {
    Struct_CreateValue(out);
    CScriptObject* s = out->obj;
    if (!s || !font) return;
    const FontEffectParams& e = font->effects;
    s->SetMemberReal("thickness", e.thickness);
    s->SetMemberReal("coreColour", double(e.coreColour));
    s->SetMemberReal("coreAlpha", e.coreAlpha);
    s->SetMemberBool("glowEnable", e.glowEnable);
    s->SetMemberReal("glowStart", e.glowStart);
    s->SetMemberReal("glowEnd", e.glowEnd);
    s->SetMemberReal("glowColour", double(e.glowColour));
    s->SetMemberReal("glowAlpha", e.glowAlpha);
    s->SetMemberBool("outlineEnable", e.outlineEnable);
    s->SetMemberReal("outlineDistance", e.outlineDistance);
    s->SetMemberReal("outlineColour", double(e.outlineColour));
    s->SetMemberReal("outlineAlpha", e.outlineAlpha);
    s->SetMemberBool("dropShadowEnable", e.dropShadowEnable);
    s->SetMemberReal("dropShadowSoftness", e.dropShadowSoftness);
    s->SetMemberReal("dropShadowOffsetX", e.dropShadowOffsetX);
    s->SetMemberReal("dropShadowOffsetY", e.dropShadowOffsetY);
    s->SetMemberReal("dropShadowColour", double(e.dropShadowColour));
    s->SetMemberReal("dropShadowAlpha", e.dropShadowAlpha);
}
