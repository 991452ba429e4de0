// The layer walks of the frame: every element of the selected layers
// (deepest layer first), and the Draw event passes over their instances,
// with each layer's depth, scripts, effect calls and clip rectangles.
#include <cmath>
#include <cstring>

#include "core/MethodCall.h"
#include "core/ScriptObject.h"
#include "gamedata/EventKinds.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Effects.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "graphics/Shaders.h"
#include "graphics/Surfaces.h"
#include "layers/Layers.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/FunctionIndex.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

// The layer's kind doubles as its pass bit, so a mask with several bits selects several kinds in
// one walk.
bool Selected(const CLayer* l, int32_t mask) { return l->visible && (Layer_PassMask(l) & mask) != 0; }

void SetLayerDepth(const CLayer* l) {
    if (g_LayerSystem.forcedDrawDepthEnabled) Draw_SetDepth(g_LayerSystem.forcedDrawDepth);
    else Draw_SetDepth(float(l->depth));
}

struct SavedDrawState {
    int32_t viewport[4];
    float viewRect[5];
};
SavedDrawState SaveDrawState() {
    SavedDrawState s;
    std::memcpy(s.viewport, g_View.viewport, sizeof s.viewport);
    std::memcpy(s.viewRect, g_View.viewRect, sizeof s.viewRect);
    return s;
}
void RestoreDrawState(const SavedDrawState& s) {
    // Compared first, so that a layer which left the viewport alone costs no device call.
    if (std::memcmp(s.viewport, g_View.viewport, sizeof s.viewport) != 0)
        Graphics_SetViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
}

// A view-pass UI layer draws in the coordinates of the view it is drawn
// into: the view's own area from (0, 0). Other layers draw as they are.
void UILayerDrawState_Save(CLayer* l) {
    if (l->kind != LAYER_KIND_UI_VIEW) return;
    // Vertices queued so far belong to the old viewport and view, so they are drawn before either
    // changes.
    Graphics_FlushBatch();
    LayerDrawState& d = l->drawState;
    d.viewportX = g_View.viewport[0], d.viewportY = g_View.viewport[1];
    d.viewportW = g_View.viewport[2], d.viewportH = g_View.viewport[3];
    CCamera* cam = g_CameraManager.activeCamera;
    if (cam) {
        // The begin script runs before the view is saved, so the saved area includes whatever the
        // script changed.
        cam->RunScript(cam->beginScript);
        cam->Apply();
        d.viewX = cam->viewX, d.viewY = cam->viewY, d.viewW = cam->viewW, d.viewH = cam->viewH;
    }
    CRoom* room = g_CurrentRoom;
    // Without room views the viewport and camera stay as they are. The saved values are already
    // filled in for UILayerDrawState_Restore.
    if (!room || !room->viewsEnabled) return;
    const int32_t index = g_FrameRender.currentView;
    if (index < 0 || index >= 8) return;
    const RoomView& v = room->views[index];
    const float sx = g_FrameRender.portScaleX, sy = g_FrameRender.portScaleY;
    // Port rectangles are in room units and are scaled to the target: a port x of 100 at a scale
    // of 1.5 lands on pixel 150.
    Graphics_SetViewport(int32_t(float(v.portX) * sx), int32_t(float(v.portY) * sy), int32_t(float(v.portWidth) * sx),
                         int32_t(float(v.portHeight) * sy));
    const float w = cam ? d.viewW : float(v.portWidth), h = cam ? d.viewH : float(v.portHeight);
    View_SetupCamera(0, 0, w, h, 0, cam);
}

// Undoes UILayerDrawState_Save from the values kept in the layer, so the two must be called in
// pairs on the same layer. The camera's end script runs before its view is set up again, with the
// saved size cut to whole units.
void UILayerDrawState_Restore(CLayer* l) {
    if (l->kind != LAYER_KIND_UI_VIEW) return;
    const LayerDrawState& d = l->drawState;
    if (g_CurrentRoom && g_CurrentRoom->viewsEnabled)
        Graphics_SetViewport(d.viewportX, d.viewportY, d.viewportW, d.viewportH);
    if (CCamera* cam = g_CameraManager.activeCamera) {
        cam->RunScript(cam->endScript);
        View_SetupCamera(d.viewX, d.viewY, float(int32_t(d.viewW)), float(int32_t(d.viewH)), 0, cam);
    }
}

// Layer effects: "layer_begin" / "layer_end" on the host of the layer's FX
// struct, with the layer id as argument (self: the method's bound self, else
// the host).
void CallFx(CLayer* l, const char* name, int32_t subtype) {
    // A disabled effect, a missing host and a member that is absent or not a method all end the
    // call silently, so an effect need not define both functions.
    if (!l->fxEnabled) return;
    FxStruct* fx = FxStruct_FromValue(&l->fx);
    CScriptObject* host = fx ? fx->m_host : nullptr;
    if (!host) return;
    const RValue* member = host->FindMember(name);
    if (!member || RValue_GetKind(member) != VALUE_OBJECT || !member->obj ||
        member->obj->m_objectKind != OBJECT_KIND_METHOD)
        return;
    auto* method = static_cast<CScriptMethod*>(member->obj);
    CScriptObject* self = host;
    if (RValue_GetKind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.obj) self = method->m_boundSelf.obj;
    // A named local, so that the scope lasts until the method has returned.
    EventGlobalsScope scope(EV_DRAW, subtype, l->id);
    RValue arg = RValue_MakeInt32(l->id), result = RValue_MakeUndefined();
    Method_Invoke(self, host, &result, method, 1, &arg);
    RValue_Free(&result);
}

// The layer's shader becomes the requested one (-1: the layer has none).
void Layer_ApplyShader(int32_t id) {
    if (id == -1) return;
    RValue v = RValue_MakeReal(id);
    // The layer holds a shader id from script, which is resolved to an index here; one that
    // resolves to -1 clears the current shader.
    const int32_t index = ZBGetRef(&v, 0, REFTAG_SHADER, true);
    if (index == -1) {
        Shader_Set(-1);
        return;
    }
    Shader_Set(index);
}

// After a layer that had a shader: none is requested any more.
void Layer_ResetShader(int32_t id) {
    if (id == -1) return;
    // The layer's vertices may still be queued and must be drawn while its shader is set.
    Graphics_FlushBatch();
    Shader_Set(-1);
}

// Runs a layer's begin or end script, given either as a method value or as a script number. A
// method runs on the camera script instance, a number on the layer system's shared instance; an
// object that is not a method is ignored.
void RunLayerScript(CLayer* l, const RValue& v, int32_t subtype) {
    EventGlobalsScope scope(EV_DRAW, subtype, l->id);
    if (RValue_GetKind(&v) == VALUE_OBJECT) {
        if (v.obj && v.obj->m_objectKind == OBJECT_KIND_METHOD) {
            CInstance* si = Camera_ScriptInstance();
            RValue result = RValue_MakeUndefined();
            Method_InvokeValue(si, si, &result, &v, 0, nullptr);
            RValue_Free(&result);
        }
        return;
    }
    const int32_t id = RValue_ToInt32(&v);
    if (id == -1) return;
    CInstance* si = g_LayerSystem.scriptInstance;
    // Created at the first numbered script and kept. Its existence also tells Layer_DrawEventPass
    // and Layer_PreDrawPass that scripts are in play, which turns their shortcuts off from then
    // on.
    if (!si) si = g_LayerSystem.scriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    // The shared instance belongs to this layer only for the length of the call and is detached
    // afterwards, so it carries no stale layer id into the next one.
    si->flags |= INSTFLAG_ON_LAYER;
    si->layer = l->id;
    RValue result = RValue_MakeUndefined();
    // Numbers below the script base are raised by it, so a plain script index and a full function
    // index reach the same script.
    Script_Perform(id < FUNCTION_INDEX_SCRIPT_BASE ? id + FUNCTION_INDEX_SCRIPT_BASE : id, si, si, 0, &result, nullptr);
    RValue_Free(&result);
    si->flags &= ~INSTFLAG_ON_LAYER;
    si->layer = -1;
}

bool Drawable(const CInstance* inst) {
    const uint32_t f = inst->flags;
    // Either sequence flag alone does not hide an instance; only both together leave it out here.
    return (f & INSTFLAG_VISIBLE) && !(f & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) &&
           !((f & INSTFLAG_DRAWN_BY_SEQUENCE) && (f & INSTFLAG_SEQUENCE_TRACK));
}

void DrawInstance(CInstance* inst) {
    if (!Drawable(inst)) return;
    // An object with its own Draw event takes over its drawing; the default drawing is used only
    // without one.
    if (Event_TypeHas(inst->object_index, EV_DRAW, 0)) Instance_PerformEvent(inst, inst, EV_DRAW, 0);
    else g_SpriteHooks.drawInstance(inst);
}

// The clip rectangle of an element, as a scissor.
void ApplyClip(const CLayer* l, const float* c) {
    // The scissor applies when vertices are drawn, not when they are queued, so earlier elements
    // must go out first.
    Graphics_FlushBatch();
    const int32_t mask = Layer_PassMask(l);
    CCamera* cam = g_CameraManager.activeCamera;
    float sx = 1, sy = 1;
    if (!(mask == 1 || mask == 4 || !cam)) {
        // Converts view units to viewport pixels: a viewport 1280 wide over a view 640 wide gives
        // 2. A zero view size falls back to 1 instead of dividing by zero.
        sx = cam->viewW != 0 ? float(g_View.viewport[2]) / cam->viewW : 1.0f;
        sy = cam->viewH != 0 ? float(g_View.viewport[3]) / cam->viewH : 1.0f;
    }
    const bool views = g_CurrentRoom && g_CurrentRoom->viewsEnabled;
    const float ox = views ? float(g_View.viewport[0]) : 0, oy = views ? float(g_View.viewport[1]) : 0;
    float x = c[0] * sx + ox, y = c[1] * sy + oy;
    // The right and bottom edges are inclusive, hence the + 1: a clip from 10 to 19 is 10 units
    // wide, or 20 pixels at a scale of 2.
    float w = (c[2] - c[0] + 1) * sx, h = (c[3] - c[1] + 1) * sy;
    // For this kind two opposite corners go through the view matrix and are shifted by half the
    // window, which puts the origin at its centre. The size is then taken from the moved corners.
    if (mask == 4) {
        const float* m = g_Matrices[MATRIX_VIEW].m;
        const float hw = g_Device.windowWidth * 0.5f, hh = g_Device.windowHeight * 0.5f;
        const float x0 = x * m[0] + y * m[4] + m[12] + hw, y0 = x * m[1] + y * m[5] + m[13] + hh;
        const float x1 = (x + w) * m[0] + (y + h) * m[4] + m[12] + hw;
        const float y1 = (x + w) * m[1] + (y + h) * m[5] + m[13] + hh;
        x = x0, y = y0, w = x1 - x0, h = y1 - y0;
    }
    const int32_t r[4] = {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
    std::memcpy(g_Surfaces.scissor, r, sizeof r);
    Graphics_SetScissor(r[0], r[1], r[2], r[3]);
}

}  // namespace

int32_t Layer_PassMask(const CLayer* layer) { return layer->kind; }

// Draws the elements of the selected layers. Each layer is opened with effect, shader and begin
// script, and closed in the reverse order, so a layer's script runs inside its shader and both run
// inside its effect.
void Room_DrawLayers(const float bounds[4], int32_t mask) {
    CRoom* room = g_CurrentRoom;
    if (!room || !room->layers) return;
    int32_t savedScissor[4];
    // The scissor in force on entry, put back whenever clipping stops.
    std::memcpy(savedScissor, g_View.deviceScissor, sizeof savedScissor);
    RoomLayers* rl = Room_Layers(room);
    for (CLayer* l = rl->layers.last; l; l = l->prev) {
        if (!Selected(l, mask)) continue;
        SetLayerDepth(l);
        const SavedDrawState saved = SaveDrawState();
        UILayerDrawState_Save(l);
        CallFx(l, "layer_begin", 0);
        Layer_ApplyShader(l->shader);
        RunLayerScript(l, l->scriptBegin, 0);
        // Null while the entry scissor is in force. Rectangles are compared by value, so
        // neighbours with equal clips share one scissor and avoid a flush.
        const float* lastClip = nullptr;
        for (CLayerElement* e = l->elements.first; e; e = e->next) {
            if (!e->visible) continue;
            if (e->clipRect) {
                if (!lastClip || std::memcmp(lastClip, e->clipRect, sizeof(float) * 4) != 0) ApplyClip(l, e->clipRect);
                lastClip = e->clipRect;
            } else if (lastClip) {
                Graphics_FlushBatch();
                Graphics_SetScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
                lastClip = nullptr;
            }
            switch (e->Kind()) {
            case LAYER_ELEMENT_BACKGROUND: Layer_DrawBackground(bounds, l, e); break;
            case LAYER_ELEMENT_INSTANCE: {
                CInstance* inst = e->instance;
                if (!inst) break;
                if (inst->IsDeactivated()) {
                    // On a layer of kind 1 a deactivated instance ends the element loop, while
                    // other kinds merely skip it. The jump leaves the switch and the loop together
                    // but still reaches the closing steps below.
                    if (Layer_PassMask(l) == 1) goto layerDone;
                    break;
                }
                DrawInstance(inst);
                break;
            }
            case LAYER_ELEMENT_TILE_BATCH:
            case LAYER_ELEMENT_TILE: g_RoomElementHooks.tile(bounds, l, e); break;
            case LAYER_ELEMENT_SPRITE: g_RoomElementHooks.sprite(l, e); break;
            case LAYER_ELEMENT_TILEMAP: g_RoomElementHooks.tilemap(bounds, l, e); break;
            case LAYER_ELEMENT_PARTICLES: g_RoomElementHooks.particles(e); break;
            case LAYER_ELEMENT_SEQUENCE: g_RoomElementHooks.sequence(e); break;
            case LAYER_ELEMENT_TEXT: g_RoomElementHooks.text(e); break;
            default: break;
            }
        }
    layerDone:
        // The last element drawn may have been clipped, and the end script and effect must not
        // inherit its scissor.
        if (lastClip) {
            Graphics_FlushBatch();
            Graphics_SetScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
        }
        RunLayerScript(l, l->scriptEnd, 0);
        Layer_ResetShader(l->shader);
        CallFx(l, "layer_end", 0);
        // The layer's remaining vertices must be drawn before its viewport and camera are
        // replaced.
        Graphics_FlushBatch();
        UILayerDrawState_Restore(l);
        RestoreDrawState(saved);
    }
    Graphics_FlushBatch();
}

namespace {

// The walk over the selected layers' instances for one event subtype.
void EventWalk(int32_t subtype, int32_t mask, bool allVisible, bool scripts, bool clear, bool* cleared) {
    CRoom* room = g_CurrentRoom;
    if (!room || !room->layers) return;
    RoomLayers* rl = Room_Layers(room);
    for (CLayer* l = rl->layers.last; l; l = l->prev) {
        if (allVisible ? !l->visible : !Selected(l, mask)) continue;
        CallFx(l, "layer_begin", subtype);
        Layer_ApplyShader(l->shader);
        if (scripts) RunLayerScript(l, l->scriptBegin, subtype);
        if (!allVisible) SetLayerDepth(l);
        for (CLayerElement* e = l->elements.first; e; e = e->next) {
            if (e->Kind() != LAYER_ELEMENT_INSTANCE) {
                // A layer of kind 1 stops at its first element that is not an instance; other
                // kinds look further. The break leaves only the element loop, so the end script
                // and layer_end still run.
                if (Layer_PassMask(l) == 1) break;
                continue;
            }
            CInstance* inst = e->instance;
            if (!inst) continue;
            if (inst->IsDeactivated()) {
                if (Layer_PassMask(l) == 1) break;
                continue;
            }
            if (!(inst->flags & INSTFLAG_VISIBLE) || inst->IsDestroyed()) continue;
            if (!Event_TypeHas(inst->object_index, EV_DRAW, subtype)) continue;
            // Placed after all the tests, so the target is cleared only if an instance really runs
            // the event. The window colour gets full alpha: 0x204060 becomes 0xFF204060.
            if (clear && !*cleared) {
                Graphics_FlushBatch();
                Graphics_Clear(g_GameOptions.windowColour | 0xFF000000u, 1.0f, 0, 7);
                *cleared = true;
            }
            Instance_PerformEvent(inst, inst, EV_DRAW, subtype);
        }
        if (scripts) RunLayerScript(l, l->scriptEnd, subtype);
        Layer_ResetShader(l->shader);
        CallFx(l, "layer_end", subtype);
    }
}

// Without layer scripts in play, a pass whose event one object type has,
// with one live instance, runs on that instance's layer alone (true); a
// pass that no listed type has a live instance for ends too. False: the
// whole walk is needed.
bool OneInstancePass(int32_t subtype, int32_t mask, bool preDraw, bool clear, bool* cleared) {
    const int32_t n = Object_EventObjectCount(EV_DRAW, subtype);
    bool anyLive = false;
    for (int32_t i = 0; i < n && !anyLive; ++i) {
        const CObject* o = Object_Find(Object_EventObjectAt(EV_DRAW, subtype, i));
        const InstanceListNode* first = o ? o->ownInstances.first : nullptr;
        anyLive = first && first->instance && !first->instance->IsDestroyed();
    }
    // True means nothing is left to do, not that something was drawn.
    if (!anyLive) return true;
    const CObject* o = n == 1 ? Object_Find(Object_EventObjectAt(EV_DRAW, subtype, 0)) : nullptr;
    if (!o || o->ownInstances.count != 1) return false;
    // Not null here: with a single object type, anyLive has already proved that its first instance
    // exists and is live.
    CInstance* inst = o->ownInstances.first->instance;
    CLayer* l = g_CurrentRoom ? Room_FindLayer(g_CurrentRoom, inst->layer) : nullptr;
    // The only candidate sits on a layer that is missing, hidden or outside the mask, so a full
    // walk would draw nothing either.
    if (!l || (preDraw ? !l->visible : !Selected(l, mask))) return true;
    CallFx(l, "layer_begin", subtype);
    if (preDraw) RunLayerScript(l, l->scriptBegin, subtype);
    else SetLayerDepth(l);
    // Tested again after the effect and begin script, since either can hide, destroy or deactivate
    // the instance.
    if ((inst->flags & INSTFLAG_VISIBLE) && !inst->IsDestroyed() && !inst->IsDeactivated() &&
        Event_TypeHas(inst->object_index, EV_DRAW, subtype)) {
        if (clear) {
            Graphics_FlushBatch();
            Graphics_Clear(g_GameOptions.windowColour | 0xFF000000u, 1.0f, 0, 7);
            *cleared = true;
        }
        Instance_PerformEvent(inst, inst, EV_DRAW, subtype);
    }
    if (preDraw) RunLayerScript(l, l->scriptEnd, subtype);
    CallFx(l, "layer_end", subtype);
    return true;
}

}  // namespace

void Layer_DrawEventPass(const float bounds[4], int32_t subtype, int32_t mask) {
    std::memcpy(g_View.viewBounds, bounds, sizeof(float) * 4);
    // The shared script instance appears with the first numbered layer script, so null means none
    // has run yet and the shortcuts may be tried.
    const bool scripts = g_LayerSystem.scriptInstance != nullptr;
    // Without layer scripts in play a pass no object has ends at once.
    if (!scripts && Object_EventObjectCount(EV_DRAW, subtype) < 1) return;
    bool cleared = false;
    if (!scripts && OneInstancePass(subtype, mask, false, false, &cleared)) return;
    EventWalk(subtype, mask, false, scripts, false, &cleared);
}

bool Layer_PreDrawPass(const float bounds[4], bool clear) {
    std::memcpy(g_View.viewBounds, bounds, sizeof(float) * 4);
    const bool scripts = g_LayerSystem.scriptInstance != nullptr;
    if (!scripts && Object_EventObjectCount(EV_DRAW, 76) < 1) return false;
    bool cleared = false;
    if (!scripts && OneInstancePass(76, 0, true, clear, &cleared)) return cleared;
    // Takes every visible layer whatever its kind, so the mask of 0 has no effect. Layer scripts
    // are always run here, even if the script instance does not exist yet.
    EventWalk(76, 0, true, true, clear, &cleared);
    return cleared;
}

void Layer_DrawBackground(const float bounds[4], CLayer* layer, CLayerElement* element) {
    BackgroundInfo* b = element->background;
    if (!b || !b->visible) return;
    // A true result means the hook has dealt with the background, and the plain fill is skipped.
    if (g_RoomElementHooks.backgroundSprite(bounds, layer, element)) return;
    // No sprite: the whole target in the element's colour.
    float a = b->alpha * 255.0f;
    // Written as !(a > 0) so that NaN gives 0 as well. An alpha of 0.5 becomes 127.5 and is cut to
    // 127, so a blend of 0x0000FF gives 0x7F0000FF.
    const uint32_t alpha = !(a > 0) ? 0u : a >= 255 ? 255u : uint32_t(a);
    const uint32_t colour = (uint32_t(b->blend) & 0xFFFFFFu) | alpha << 24;
    if (!HaveDevice()) return;
    // Earlier vertices still need the old matrices and render state, so they are drawn before both
    // change.
    Graphics_FlushBatch();
    Matrix saved[3] = {g_Matrices[0], g_Matrices[1], g_Matrices[2]};
    // With all three matrices at identity the vertices are already clip coordinates, so corners at
    // -1 and 1 cover the whole viewport whatever the camera shows.
    for (int i = 0; i < 3; ++i) g_Matrices[i] = Matrix_Identity();
    Graphics_UpdateDerivedMatrices();
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
    auto* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 4));
    if (v) {
        v[0] = VertexXYZC{-1, -1, 1, colour};
        v[1] = VertexXYZC{-1, 1, 1, colour};
        v[2] = VertexXYZC{1, -1, 1, colour};
        v[3] = VertexXYZC{1, 1, 1, colour};
    }
    // The quad must be drawn before the matrices and render state come back, or it would be placed
    // by the camera.
    Graphics_FlushBatch();
    for (int i = 0; i < 3; ++i) g_Matrices[i] = saved[i];
    Graphics_UpdateDerivedMatrices();
    g_RenderStateManager.PopState(false);
}
