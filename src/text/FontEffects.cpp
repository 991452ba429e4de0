#include "text/FontEffects.h"

#include <algorithm>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "graphics/RenderState.h"
#include "graphics/TexturePages.h"
#include "text/Font.h"
#include "vm/ArgReaders.h"

namespace {

void* NoShader(const char*) { return nullptr; }
bool NoUserShader() { return false; }
void NoApply(void*, int32_t, const SdfUniforms*) {}

constexpr SdfShaderHooks kDefaultHooks = {
    .findShader = NoShader,
    .userShaderApplied = NoUserShader,
    .applyShader = NoApply,
};

const char* const kShaderNames[3] = {"__zb_sdf_shader", "__zb_sdf_effect_shader", "__zb_sdf_blur_shader"};
void* g_shaders[3] = {nullptr, nullptr, nullptr};
int32_t g_mode = SDF_MODE_NONE;
uint32_t g_savedInterpolation[2] = {0, 0};

float Threshold(float d, float s) { return std::clamp(1.0f - (d * s + 0.5f), 0.001f, 0.9999f); }

void Colour(float out[4], uint32_t c, float a) {
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = a;
}

}  // namespace

SdfShaderHooks g_SdfShaderHooks = kDefaultHooks;
void SdfShaderHooks_Reset() { g_SdfShaderHooks = kDefaultHooks; }

int32_t SDF_PassMode(const FontEffectParams& p, bool dropShadowPass) {
    if (!p.enabled) return SDF_MODE_PLAIN;
    return dropShadowPass && p.dropShadowEnable ? SDF_MODE_BLUR : SDF_MODE_EFFECT;
}

SdfUniforms SDF_ComputeUniforms(const FontEffectParams& p, int32_t mode, int32_t spread, float width, float height) {
    SdfUniforms u;
    const float S = float(spread > 0 ? spread : 1);
    const float k = 0.4f / S, s = 1.0f / (2.0f * S);
    u.distUV[0] = width * k;
    u.distUV[1] = height * k;
    if (mode == SDF_MODE_EFFECT) {
        u.drawGlow = p.glowEnable ? 1.0f : 0.0f;
        u.glowMinMax[0] = Threshold(p.thickness + p.glowEnd, s);
        u.glowMinMax[1] = Threshold(p.thickness + p.glowStart, s);
        Colour(u.glowCol, p.glowColour, p.glowAlpha);
        u.drawOutline = p.outlineEnable ? 1.0f : 0.0f;
        u.outlineThresh = Threshold(p.thickness + p.outlineDistance, s);
        Colour(u.outlineCol, p.outlineColour, p.outlineAlpha);
        u.coreThresh = Threshold(p.thickness, s);
        Colour(u.coreCol, p.coreColour, p.coreAlpha);
    } else if (mode == SDF_MODE_BLUR) {
        const float h = p.dropShadowSoftness * 0.5f;
        u.blurMinMax[0] = Threshold(p.thickness + h, s);
        u.blurMinMax[1] = 1.0f - ((p.thickness - h) * s + 0.5f);
        Colour(u.blurCol, p.dropShadowColour, p.dropShadowAlpha);
    }
    return u;
}

void SDF_InitShaders() {
    for (int i = 0; i < 3; ++i)
        if (void* shader = g_SdfShaderHooks.findShader(kShaderNames[i])) g_shaders[i] = shader;
}

bool Font_UserShaderApplied() { return g_SdfShaderHooks.userShaderApplied(); }
int32_t SDF_CurrentMode() { return g_mode; }

void Font_BeginSDF(bool dropShadowPass, const FontEffectParams* params) {
    CFont* font = g_CurrentFont;
    if (!font) return;
    const int32_t id = font->TextureId();
    if (id < 0) return;
    CTexturePage* page = TexturePage_Get(id);
    if (!page || page->width == 0 || page->height == 0) return;
    if (font->IsFreeType() && font->sdfSpread != g_FontSpreadDefault && !FreeType_SetSpread(font->sdfSpread))
        g_OutputChannel.Printf("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                               font->hasName ? font->fontName.c_str() : "unknown");
    const FontEffectParams& p = params ? *params : font->effects;
    if (Font_UserShaderApplied()) return;
    const int32_t mode = SDF_PassMode(p, dropShadowPass);
    if (!g_shaders[mode] || g_mode != SDF_MODE_NONE) return;
    const SdfUniforms u = SDF_ComputeUniforms(p, mode, font->sdfSpread, float(page->width), float(page->height));
    g_SdfShaderHooks.applyShader(g_shaders[mode], mode, &u);
    g_savedInterpolation[0] = g_RenderStateManager.SamplerState(0, 0);
    g_savedInterpolation[1] = g_RenderStateManager.SamplerState(0, 1);
    g_RenderStateManager.SetSamplerState(0, 0, 1);
    g_RenderStateManager.SetSamplerState(0, 1, 1);
    g_mode = mode;
}

void Font_EndSDF() {
    if (g_mode == SDF_MODE_NONE) return;
    g_RenderStateManager.SetSamplerState(0, 0, g_savedInterpolation[0]);
    g_RenderStateManager.SetSamplerState(0, 1, g_savedInterpolation[1]);
    g_SdfShaderHooks.applyShader(nullptr, SDF_MODE_NONE, nullptr);
    g_mode = SDF_MODE_NONE;
}

// ---- effect structs -----------------------------------------------------------------------------
namespace {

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
void ReadColour(CScriptObject* s, const char* british, const char* american, uint32_t* field) {
    const RValue* v = SetMember(s, british);
    if (!v) v = SetMember(s, american);
    if (v) *field = ZBGetUint32(v, 0);
}

}  // namespace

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
