// A filter drawn around its layer: in single-layer mode the layer is drawn
// alone into a temporary surface that is then composited through the
// filter's shader (premultiplied alpha); otherwise everything drawn so far
// is run through the shader into a temporary surface and copied back.
#include <cmath>

#include "gamedata/EventKinds.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Effects.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/RoomRender.h"
#include "graphics/Shaders.h"
#include "graphics/SurfacePool.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"

namespace {

// Needs event number 0 as well as the draw type. A draw event with another number makes LayerBegin
// and LayerEnd return at once.
bool InRoomDrawPass() { return g_CurrentEvent.eventType == EV_DRAW && g_CurrentEvent.eventNumber == 0; }

// A missing or unset member means false, which selects the mode that filters everything drawn so
// far.
bool SingleLayer(FilterHost* h) {
    if (!h->m_members) return false;
    const RValue* v = h->FindMember("lkAffectsSingleLayerOnly");
    return v && RValue_GetKind(v) != VALUE_UNSET && ZBGetBool(v, 0);
}

// Target -1 stands for the back buffer, which has no surface to ask for its size.
void TargetSize(int32_t target, int32_t* w, int32_t* h) {
    if (target == -1) {
        *w = g_Device.backBufferWidth;
        *h = g_Device.backBufferHeight;
    } else {
        *w = Surface_GetWidth(target);
        *h = Surface_GetHeight(target);
    }
}

// A uniform write of the filter: only into the current shader's uniforms.
bool UniformOk(int32_t index) {
    // Slots of uniforms the shader lacks stay -1 and are dropped here. The upper bound is checked
    // against the program now current, so an index taken from another shader cannot run past its
    // list.
    const ShaderProgram* p = Shader_CurrentProgram();
    return index >= 0 && p && size_t(index) < p->uniforms.size();
}
void SetFloats(int32_t index, int32_t count, const float* v) {
    if (UniformOk(index)) Shader_SetUniformFloats(index, count, v);
}
void SetInt(int32_t index, int32_t v) {
    const int32_t values[4] = {v, 0, 0, 0};
    if (UniformOk(index)) Shader_SetUniformInts(index, 1, values);
}

// With three identity matrices, vertex positions reach the target as clip coordinates. DrawWhole
// relies on this for its -1 to 1 range.
void SetIdentityMatrices() {
    const Matrix id = Matrix_Identity();
    Graphics_SetMatrix(MATRIX_WORLD, id);
    Graphics_SetMatrix(MATRIX_VIEW, id);
    Graphics_SetMatrix(MATRIX_PROJECTION, id);
}

// Binds a sprite's first frame to the parameter's sampler slot and sends its size. When the member
// names no sprite, or one whose kind is not 0, it returns before touching the slot, so the earlier
// texture stays bound.
void BindSampler(FilterHost* h, const FxParameterInfo& p, size_t i, const RValue* member) {
    const int32_t count = g_EffectSpriteHooks.count();
    const int32_t sprite = ZBGetRefInRange(member, 0, REFTAG_SPRITE, count, nullptr, false, false);
    EffectSpriteInfo info;
    if (sprite < 0 || !g_EffectSpriteHooks.info(sprite, &info) || info.kind != 0) return;
    const int32_t slot = h->m_paramIndex[i];
    if (slot >= 0 && slot < TEXTURE_STAGES) {
        const TexturePageEntry* entry = nullptr;
        const int32_t page = TextureValue_Resolve(info.texture, &entry);
        CTexture* texture = nullptr;
        if (page >= 0 && TexturePage_EnsureLoaded(page, false, false, false, true))
            texture = TexturePage_GetTexture(page);
        // A page that cannot be resolved or loaded binds null, so the slot does not keep the
        // texture of an earlier draw.
        Graphics_SetTexture(slot, texture);
        const uint32_t address = p.repeat ? 0 : 1, filter = p.filter ? 1 : 0;
        g_RenderStateManager.SetSamplerState(slot, 2, address);
        g_RenderStateManager.SetSamplerState(slot, 3, address);
        g_RenderStateManager.SetSamplerState(slot, 0, filter);
        g_RenderStateManager.SetSamplerState(slot, 1, filter);
    }
    const float dims[2] = {info.width, info.height};
    // A zero size gives a texel size of 0 instead of a division by zero; a width of 64 gives
    // 0.015625.
    const float texel[2] = {info.width > 0 ? 1.0f / info.width : 0.0f, info.height > 0 ? 1.0f / info.height : 0.0f};
    SetFloats(h->m_dimensionsIndex[i], 2, dims);
    SetFloats(h->m_texelIndex[i], 2, texel);
}

// Reads the host's members at draw time, so a script's change shows in the next filtered frame.
// Entry i of the definition's list matches entry i of the index vectors, and a size mismatch means
// they do not belong together, so nothing is sent.
void SendParameters(FilterHost* h) {
    const FxDefinition* d = h->m_definition;
    if (!d || h->m_paramIndex.size() != d->parameters.size()) return;
    const double t = h->ElapsedSeconds();
    for (size_t i = 0; i < d->parameters.size(); ++i) {
        const FxParameterInfo& p = d->parameters[i];
        if (!p.hasName) continue;
        const RValue* m = h->FindMember(p.name.c_str());
        if (!m || RValue_GetKind(m) == VALUE_UNSET) continue;
        const int32_t index = h->m_paramIndex[i];
        if (RValue_GetKind(m) == VALUE_ARRAY) {
            if (!m->arr) continue;
            const ValueArray* a = m->arr;
            if (p.type == FX_PARAM_FLOAT) {
                std::vector<float> v(size_t(a->length));
                // Each element is modulated on its own, so in one array the elements can run
                // through their phases at different speeds.
                for (int32_t k = 0; k < a->length; ++k)
                    v[size_t(k)] = Filter_TimeModulate(RValue_ToReal(&a->values[k]), p.period, t);
                if (UniformOk(index)) Shader_SetUniformFloatArray(index, a->length, v.data());
            } else if (p.type == FX_PARAM_INT || p.type == FX_PARAM_BOOL) {
                std::vector<int32_t> v(size_t(a->length));
                for (int32_t k = 0; k < a->length; ++k) v[size_t(k)] = RValue_ToInt32(&a->values[k]);
                if (UniformOk(index)) Shader_SetUniformIntArray(index, a->length, v.data());
            }
            continue;
        }
        switch (p.type) {
        case FX_PARAM_FLOAT: {
            const float f = Filter_TimeModulate(RValue_ToReal(m), p.period, t);
            SetFloats(index, 1, &f);
            break;
        }
        case FX_PARAM_INT:
        case FX_PARAM_BOOL: SetInt(index, RValue_ToInt32(m)); break;
        case FX_PARAM_SAMPLER: BindSampler(h, p, i, m); break;
        default: break;
        }
    }
}

// Limits the composite to the current view. A view with its own existing surface gets that
// surface's full size; otherwise the port rectangle is scaled to the target, so a 320 wide port at
// scale 1.5 gives 480.
void ApplyScissor() {
    CRoom* room = g_CurrentRoom;
    if (!room || !room->viewsEnabled) return;
    const int32_t v = g_FrameRender.currentView;
    if (v < 0 || v >= 8) return;
    const RoomView& view = room->views[v];
    if (view.surfaceId != -1 && Surface_Exists(view.surfaceId)) {
        Graphics_SetScissor(0, 0, Surface_GetWidth(view.surfaceId), Surface_GetHeight(view.surfaceId));
        return;
    }
    const float sx = g_FrameRender.portScaleX, sy = g_FrameRender.portScaleY;
    Graphics_SetScissor(int32_t(float(view.portX) * sx), int32_t(float(view.portY) * sy),
                        int32_t(float(view.portWidth) * sx), int32_t(float(view.portHeight) * sy));
}

// Stretches the surface over the clip square. For w = 640 the x scale is 2 / 640, so 640 pixels
// span -1 to 1. The y scale is negative because clip space runs upwards while surface rows run
// downwards. The flush draws it before the caller changes shader, target or state.
void DrawWhole(int32_t surface, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    Surface_DrawExt(surface, -1.0f, 1.0f, 2.0f / float(w), -2.0f / float(h), 0.0f, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
}

// Applies the request at once. The shader may still not become current, which is why LayerEnd
// compares g_Shaders.current before it writes uniforms.
void MakeCurrent(CShader* shader) {
    g_Shaders.requested = shader;
    Shader_Apply();
}

}  // namespace

// For value 2 and period 1 one cycle lasts 0.5 seconds, so at 0.6 seconds the phase is 0.1 / 0.5 =
// 0.2; value -2 gives -0.2. A value of 0 skips the division and comes back as 0.
float Filter_TimeModulate(double value, float period, double seconds) {
    if (period > 0 && std::fabs(value) > 0) {
        const double span = double(period) / std::fabs(value);
        const double phase = std::fmod(seconds, span) / span;
        return float(value > 0 ? phase : -phase);
    }
    return float(value);
}

// Redirects the layer's drawing into a temporary surface. FilterHost_LayerEnd must follow on the
// same host: it pops the state pushed here, resets the target and releases the surface.
void FilterHost_LayerBegin(FilterHost* h) {
    if (!h || !InRoomDrawPass() || !SingleLayer(h)) return;
    int32_t w = 0, ht = 0;
    TargetSize(g_Surfaces.stageTargets[0], &w, &ht);
    const int32_t surface = TempSurface_Acquire(w, ht);
    if (surface < 0) return;
    h->m_tempSurface = surface;
    // World, view and projection are read before the target switch, because they must describe the
    // layer's own camera and not what the switch sets up.
    h->m_savedWorld = g_Matrices[MATRIX_WORLD];
    h->m_savedView = g_Matrices[MATRIX_VIEW];
    // Negates y in the projection, so the layer lies in the surface the way round that LayerEnd's
    // composite expects.
    Matrix flip = Matrix_Identity();
    flip.m[5] = -1.0f;
    h->m_targetProjection = Matrix_Multiply(g_Matrices[MATRIX_PROJECTION], flip);
    // When the switch fails the surface goes back to the pool and the index returns to -1, which
    // tells LayerEnd that no layer was captured.
    if (!Surface_SetTarget(0, surface, -1)) {
        TempSurface_Release(surface);
        h->m_tempSurface = -1;
        return;
    }
    // Cleared to zero alpha, so pixels the layer does not touch add nothing when the surface is
    // composited.
    Graphics_ClearColourAlpha(0, 0.0f);
    Graphics_SetMatrix(MATRIX_WORLD, h->m_savedWorld);
    if (CCamera* cam = g_CameraManager.activeCamera) {
        cam->SetViewMat(h->m_savedView);
        cam->SetProjMat(h->m_targetProjection);
        cam->Apply();
    }
    RenderStateManager& r = g_RenderStateManager;
    r.PushState();
    // Separate alpha factors are switched on just for the blend pair 5 and 6 with shared alpha. A
    // layer that has chosen another blend keeps it.
    if (r.RenderState(RS_SEPARATEALPHABLENDENABLE) == 0 && r.RenderState(RS_SRCBLEND) == 5 &&
        r.RenderState(RS_DESTBLEND) == 6) {
        r.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        r.SetRenderState(RS_SRCBLENDALPHA, 8);
        r.SetRenderState(RS_DESTBLENDALPHA, 2);
    }
}

void FilterHost_LayerEnd(FilterHost* h) {
    if (!h || !InRoomDrawPass()) return;
    const int32_t target = g_Surfaces.stageTargets[0];
    // Judged by the surface LayerBegin left behind, not by the script's member. A script that
    // flips the member between the two calls therefore cannot unbalance the push and pop.
    const bool single = h->m_tempSurface != -1;
    // Nothing is filtered on the back buffer (a single-layer filter draws
    // into its own surface, so it never meets it here).
    if (target == -1) return;
    int32_t w = 0, ht = 0;
    TargetSize(target, &w, &ht);
    RenderStateManager& r = g_RenderStateManager;
    int32_t source = target, destination = -1;
    if (single) {
        // Vertices still queued belong to the layer, so they are flushed before its state and its
        // target are taken away.
        Graphics_FlushBatch();
        r.PopState(true);
        Surface_ResetTarget();
        Graphics_SetMatrix(MATRIX_WORLD, h->m_savedWorld);
        CCamera* cam = Camera_DefaultOrFallback();
        if (cam) {
            cam->SetViewMat(h->m_savedView);
            cam->SetProjMat(h->m_targetProjection);
            cam->Apply();
        }
        source = h->m_tempSurface;
    } else {
        // The shader cannot read the surface it is drawing to, so the filtered picture goes to a
        // second surface of the same size first.
        destination = TempSurface_Acquire(w, ht);
        if (destination < 0) return;
    }
    // The caller's shader, render state, depth and matrices are kept from here on, and the end of
    // the function puts them back.
    CShader* savedShader = g_Shaders.requested;
    r.PushState();
    const float savedDepth = g_DrawState.depth;
    const Matrix savedWorld = g_Matrices[MATRIX_WORLD], savedView = g_Matrices[MATRIX_VIEW],
                 savedProjection = g_Matrices[MATRIX_PROJECTION];
    // The camera position is taken before the switch to the temporary surface, so the shader gets
    // the offset of the room's camera. Without an active camera it is 0, 0.
    float camOffset[2] = {0, 0};
    if (const CCamera* cam = g_CameraManager.activeCamera) camOffset[0] = cam->viewX, camOffset[1] = cam->viewY;
    if (!single && !Surface_SetTarget(0, destination, -1)) {
        r.PopState(true);
        TempSurface_Release(destination);
        return;
    }
    MakeCurrent(h->m_shader);
    r.SetRenderState(RS_ZENABLE, 0);
    r.SetRenderState(RS_ZWRITEENABLE, 0);
    r.SetRenderState(RS_ALPHABLENDENABLE, 0);
    r.SetRenderState(RS_COLORWRITEENABLE, 0xFFFFFFFFu);
    r.SetRenderState(RS_CULLMODE, 0);
    SetIdentityMatrices();
    // Uniforms are written when the filter's own shader is the current one. With a null shader the
    // block is skipped and the draw below is a plain copy.
    if (h->m_shader && g_Shaders.current == h->m_shader) {
        const int32_t sw = Surface_GetWidth(source), sh = Surface_GetHeight(source);
        const float seconds = float(h->ElapsedSeconds());
        const float dims[2] = {float(sw), float(sh)};
        const float texel[2] = {sw > 0 ? 1.0f / float(sw) : 0.0f, sh > 0 ? 1.0f / float(sh) : 0.0f};
        const float premultiply = single ? 1.0f : 0.0f;
        SetFloats(h->m_builtins[FILTER_VTIME], 1, &seconds);
        SetFloats(h->m_builtins[FILTER_PTIME], 1, &seconds);
        SetFloats(h->m_builtins[FILTER_SURFACE_DIMENSIONS], 2, dims);
        SetFloats(h->m_builtins[FILTER_SURFACE_TEXEL_SIZE], 2, texel);
        SetFloats(h->m_builtins[FILTER_CAM_OFFSET], 2, camOffset);
        SetFloats(h->m_builtins[FILTER_PREMULTIPLY_ALPHA], 1, &premultiply);
        SendParameters(h);
    }
    // The single layer is blended over what is already on the target. The other mode leaves
    // blending off, so its result replaces the pixels, alpha included.
    if (single) {
        r.SetRenderState(RS_ALPHABLENDENABLE, 1);
        r.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
        r.SetRenderState(RS_SRCBLEND, 2);
        r.SetRenderState(RS_DESTBLEND, 6);
    }
    g_DrawState.depth = 0;
    ApplyScissor();
    DrawWhole(source, w, ht);
    if (single) {
        TempSurface_Release(source);
        h->m_tempSurface = -1;
    } else {
        Surface_ResetTarget();
        int32_t viewport[4];
        // The viewport is remembered after the target is reset and put back once the copy is done,
        // because the copy needs one that covers the full target.
        for (int i = 0; i < 4; ++i) viewport[i] = g_View.viewport[i];
        Graphics_SetViewport(0, 0, w, ht);
        SetIdentityMatrices();
        // The picture is already filtered, so it is copied back without the shader; otherwise the
        // effect would be applied twice.
        MakeCurrent(nullptr);
        DrawWhole(destination, w, ht);
        TempSurface_Release(destination);
        Graphics_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    // The state goes back first, then the caller's shader, depth and matrices, so the next layer
    // draws as if no filter had run.
    r.PopState(true);
    MakeCurrent(savedShader);
    g_DrawState.depth = savedDepth;
    Graphics_SetMatrix(MATRIX_WORLD, savedWorld);
    Graphics_SetMatrix(MATRIX_VIEW, savedView);
    Graphics_SetMatrix(MATRIX_PROJECTION, savedProjection);
}
