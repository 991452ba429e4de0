/*
 * Keeps the id map of surfaces and switches drawing between them. A record refers to its textures
 * by page id, one for colour and perhaps one for depth. Surface_SetTarget at stage 0 pushes the
 * present view, scissor and targets before it binds a surface, and Surface_ResetTarget pops them,
 * so the two calls must pair up. Resizing and freeing look at the same target state in g_Surfaces
 * before they touch a texture. The application surface's requested size is held apart from its
 * record, in g_FrameRender, and is updated here.
 */
#include "graphics/Surfaces.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/QuadDraw.h"
#include "graphics/RenderTargets.h"
#include "graphics/RoomRender.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "vm/Error.h"

SurfaceState g_Surfaces;
namespace {
bool g_ownSpriteCull = true;
}
bool* g_SurfaceSpriteCullFlag = &g_ownSpriteCull;

namespace {
constexpr double kDegToRad = 0.017453292;

std::map<int32_t, CSurface*>& Map() {
    static std::map<int32_t, CSurface*> map;
    return map;
}

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

// The second test matters when there is no application surface: the stored id is then
// SURFACE_NONE_ID, and passing that value must not count as a match.
bool IsAppSurface(int32_t id) { return id == g_FrameRender.appSurfaceId && id != SURFACE_NONE_ID; }

void AddRecord(CSurface* s) { Map()[s->id] = s; }

void SetAppRequested(int32_t w, int32_t h) {
    g_FrameRender.requestedWidth = w;
    g_FrameRender.requestedHeight = h;
}
}  // namespace

CSurface* Surface_Find(int32_t id) {
    auto it = Map().find(id);
    return it == Map().end() ? nullptr : it->second;
}

bool Surface_Exists(int32_t id) { return Surface_Find(id) != nullptr; }

// These are the uncompressed colour formats of Texture_FormatToDXGI; depth (8) and the
// block-compressed formats are left out.
bool Surface_IsFormatValid(int32_t f) { return f == 6 || (f >= 9 && f <= 15); }

// A negative id makes a new record; any other id must name an existing one, whose textures must
// already be freed, as Surface_Resize does, because their ids are overwritten here. Returns the
// surface id, or -1 on failure, and a failed texture also removes the record, even one that
// existed before the call.
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    CSurface* s = nullptr;
    if (id < 0) {
        // The search starts at the counter: with 5 there and 5 and 6 taken, the new id is 7 and
        // the counter becomes 8. Ids of freed surfaces are therefore not handed out again until
        // Surfaces_Reset.
        int32_t next = g_Surfaces.idCounter;
        while (Surface_Exists(next)) ++next;
        s = new CSurface();
        s->id = next;
        g_Surfaces.idCounter = next + 1;
        AddRecord(s);
    } else {
        s = Surface_Find(id);
        if (!s) return -1;
    }
    const int32_t colour = TexturePage_CreateEmpty(width, height, true, format);
    int32_t depth = -1;
    bool failed = colour < 0;
    if (!failed && g_Surfaces.depthByDefault) {
        depth = TexturePage_CreateEmpty(width, height, false, TEXTURE_FORMAT_DEPTH_STENCIL);
        if (depth < 0) {
            // A half-made surface never stays: its colour texture goes too.
            TexturePage_Free(colour);
            failed = true;
        }
    }
    if (failed) {
        // Must come before the removal, which deletes s. The application surface then reports 1 x
        // 1, since its size getters do not read the record.
        if (IsAppSurface(s->id)) SetAppRequested(1, 1);
        Surface_RemoveRecord(s->id);
        return -1;
    }
    s->colourTexture = colour;
    s->depthTexture = depth;
    s->width = width;
    s->height = height;
    if (IsAppSurface(s->id)) {
        SetAppRequested(width, height);
        g_FrameRender.frameTargetW = width;
        g_FrameRender.frameTargetH = height;
    }
    return s->id;
}

// Keeps the id and the format but not the contents. If the new textures cannot be made,
// Surface_Create removes the record and the id stops existing.
bool Surface_Resize(int32_t id, int32_t width, int32_t height) {
    if (Surface_IsInUse(id)) {
        Error_Raise(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from "
            "the surface stack.");
        return false;
    }
    // Read before the textures are freed, because the format is known only through the colour
    // texture.
    const int32_t format = Surface_GetFormat(id);
    Graphics_FlushBatch();
    CSurface* s = Surface_FreeTextures(id);
    if (!s) return false;
    s->colourTexture = -1;
    s->depthTexture = -1;
    s->width = s->height = 0;
    if (IsAppSurface(id)) SetAppRequested(1, 1);
    return Surface_Create(width, height, id, format) >= 0;
}

// Frees the textures but keeps the record, so that Surface_Resize can fill it again; null means
// there is no such surface. Just the targets bound now are checked, not those saved in the stack.
CSurface* Surface_FreeTextures(int32_t id) {
    CSurface* s = Surface_Find(id);
    if (!s) return nullptr;
    bool bound = id == g_Surfaces.depthTarget;
    for (int32_t t : g_Surfaces.stageTargets) bound = bound || t == id;
    // Texture_Free refuses a texture still held as a colour target, so one stack entry is popped
    // first.
    if (bound) Surface_ResetTarget();
    if (s->colourTexture >= 0) TexturePage_Free(s->colourTexture);
    if (s->depthTexture >= 0) TexturePage_Free(s->depthTexture);
    s->colourTexture = s->depthTexture = -1;
    return s;
}

// Deletes the record alone. Call Surface_FreeTextures before it, or the texture ids are lost with
// the record.
bool Surface_RemoveRecord(int32_t id) {
    auto it = Map().find(id);
    if (it == Map().end()) return false;
    delete it->second;
    Map().erase(it);
    return true;
}

void Surface_FreeAll() {
    for (int32_t id : Surface_Ids()) Surface_FreeTextures(id);
    for (auto& [id, s] : Map()) delete s;
    Map().clear();
    g_FrameRender.appSurfaceId = SURFACE_NONE_ID;
}

std::vector<int32_t> Surface_Ids() {
    std::vector<int32_t> ids;
    for (auto& [id, s] : Map()) ids.push_back(id);
    return ids;
}

// The application surface answers with its requested width, even when its record is gone; another
// missing surface gives -1.
int32_t Surface_GetWidth(int32_t id) {
    if (IsAppSurface(id)) return g_FrameRender.requestedWidth;
    CSurface* s = Surface_Find(id);
    return s ? s->width : -1;
}

int32_t Surface_GetHeight(int32_t id) {
    if (IsAppSurface(id)) return g_FrameRender.requestedHeight;
    CSurface* s = Surface_Find(id);
    return s ? s->height : -1;
}

int32_t Surface_GetTextureId(int32_t id) {
    CSurface* s = Surface_Find(id);
    return s ? s->colourTexture : -1;
}

int32_t Surface_GetFormat(int32_t id) {
    CSurface* s = Surface_Find(id);
    CTexture* t = s ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    return t ? t->format : 0;
}

bool Surface_IsInUse(int32_t id) {
    const SurfaceState& st = g_Surfaces;
    if (id >= 0 && id == st.depthTarget) return true;
    for (int32_t t : st.stageTargets)
        if (t == id) return true;
    // Saved targets count as in use too, since a later Surface_ResetTarget makes them current
    // again.
    for (int32_t i = st.stackCount - 1; i >= 0; --i) {
        const SurfaceStackEntry& e = st.stack[i];
        if (e.depthTarget == id) return true;
        for (int32_t t : e.stageTargets)
            if (t == id) return true;
    }
    return false;
}

// Stage 0 pushes a stack entry even when the targets stay the same, so each successful call needs
// its own Surface_ResetTarget. Stages 1 to 3 push nothing: they change one slot, and the pop of an
// earlier stage-0 entry restores the slots as they were at its push.
bool Surface_SetTarget(int32_t stage, int32_t colourId, int32_t depthId) {
    SurfaceState& st = g_Surfaces;
    // At stage 0 a depth id of -1 means the depth texture of the colour surface itself.
    if (stage == 0 && depthId == -1) depthId = colourId;
    if (stage < 0 || stage > 3) {
        g_DebugOutputChannel.Printf("surface_set_target failing as stage not valid %d %d\n", stage, st.stackCount);
        return false;
    }
    const bool change = colourId != st.stageTargets[stage] || (stage == 0 && depthId != st.depthTarget);
    if (change) {
        if (!HaveDevice()) {
            g_DebugOutputChannel.Printf("surface_set_target failing as graphics are not valid %d\n", st.stackCount);
            return false;
        }
        // Quads queued so far belong to the old target and must be drawn before the switch.
        Graphics_FlushBatch();
    }
    // The surface, texture and stack-room checks come before the push, so failing one of them
    // leaves the stack as it was.
    CSurface* colour = Surface_Find(colourId);
    if (!colour) {
        Error_Raise("Trying to set a surface target that does not exist.");
        return false;
    }
    CTexture* depthTexture = nullptr;
    if (depthId != -1) {
        CSurface* d = Surface_Find(depthId);
        if (!d) {
            Error_Raise("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
        depthTexture = d->depthTexture >= 0 ? TexturePage_GetTexture(d->depthTexture) : nullptr;
    }
    CTexture* colourTexture = TexturePage_GetTexture(colour->colourTexture);
    if (!colourTexture) {
        g_DebugOutputChannel.Printf("surface_set_target failing as texture is NULL\n");
        return false;
    }
    if (st.stackCount >= SURFACE_STACK_SIZE) {
        Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (stage > 0) {
        if (!change) return true;
        st.stageTargets[stage] = colourId;
        return RenderTarget_Set(stage, colourTexture, nullptr);
    }
    SurfaceStackEntry& e = st.stack[st.stackCount++];
    std::memcpy(e.viewport, g_View.viewport, sizeof e.viewport);
    // The scissor on the device now (the frame's views set it without the
    // surface code), so that the pop gives it back.
    std::memcpy(e.scissor, g_View.deviceScissor, sizeof e.scissor);
    CCamera* cam = g_CameraManager.activeCamera;
    // Without an active camera the matrices of the entry are not written; cameraId -1 tells the
    // pop not to use them.
    if (cam) {
        const float r[5] = {cam->viewX, cam->viewY, cam->viewW, cam->viewH, cam->angle};
        std::memcpy(e.viewRect, r, sizeof r);
        e.viewMat = cam->viewMat;
        e.projMat = cam->projMat;
        e.cameraId = cam->id;
    } else {
        std::memcpy(e.viewRect, g_View.viewRect, sizeof e.viewRect);
        e.cameraId = -1;
    }
    e.spriteCull = *g_SurfaceSpriteCullFlag;
    std::memcpy(e.stageTargets, st.stageTargets, sizeof e.stageTargets);
    e.depthTarget = st.depthTarget;
    if (!change) return true;
    if (!RenderTarget_PushLevel()) {
        Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // A surface without a depth texture binds no depth buffer of its own.
    if (!RenderTarget_Set(0, colourTexture, depthTexture ? depthTexture : nullptr)) {
        g_DebugOutputChannel.Printf("surface_set_target failing as SetRenderTarget failed %d\n", st.stackCount);
        return false;
    }
    // The new target starts with a view of its whole area: a 320 x 240 surface gets the viewport
    // 0, 0, 320, 240 and a view of the same size without rotation.
    Graphics_SetViewport(0, 0, colour->width, colour->height);
    View_SetupForArea(0, 0, float(colour->width), float(colour->height), 0);
    st.stageTargets[0] = colourId;
    st.depthTarget = depthId;
    return true;
}

// Undoes the latest stage-0 Surface_SetTarget. When the saved targets equal the current ones, the
// device viewport, camera and scissor are left alone, because the matching push did not change
// them either.
bool Surface_ResetTarget() {
    SurfaceState& st = g_Surfaces;
    if (st.stackCount <= 0) {
        Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // The reference stays valid after stackCount drops, as the entry lives in a fixed array; a new
    // push would overwrite it.
    const SurfaceStackEntry& e = st.stack[st.stackCount - 1];
    bool change = e.depthTarget != st.depthTarget;
    for (int i = 0; i < 4; ++i) change = change || e.stageTargets[i] != st.stageTargets[i];
    if (change) {
        // The entry stays on the stack here, and Surface_EmptyStack handles this failure itself.
        if (!HaveDevice()) {
            g_DebugOutputChannel.Printf("surface_reset_target failing as graphics not valid %d\n", st.stackCount);
            return false;
        }
        Graphics_FlushBatch();
        Graphics_FlushBatch();
        if (g_RenderTargetStack.current > 0) g_RenderTargetStack.current -= 1;
        RenderTarget_Apply();
    }
    st.stackCount -= 1;
    std::memcpy(st.stageTargets, e.stageTargets, sizeof st.stageTargets);
    st.depthTarget = e.depthTarget;
    *g_SurfaceSpriteCullFlag = e.spriteCull;
    // Back at the bottom of the stack during the GUI pass, the view comes from
    // Graphics_BeginGUIPass instead of the saved camera and viewport.
    if (g_FrameRender.guiPassActive && st.stackCount == 0) {
        Graphics_BeginGUIPass();
        if (!change) return true;
    } else {
        if (!change) return true;
        Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
        // -1 means no camera was active at the push, -2 that Surface_ForgetCamera struck it out;
        // neither is looked up.
        CCamera* cam = (e.cameraId != -1 && e.cameraId != -2) ? Camera_Find(e.cameraId) : nullptr;
        bool done = false;
        if (cam) {
            g_CameraManager.activeCamera = cam;
            cam->SetViewMat(e.viewMat);
            cam->SetProjMat(e.projMat);
            cam->Apply();
            // For the default camera done stays false, so its view is also set up again from the
            // saved rectangle below.
            done = cam->id != g_DefaultCameraId;
        }
        if (!done) {
            CCamera* current = g_CameraManager.activeCamera;
            View_SetupCamera(e.viewRect[0], e.viewRect[1], e.viewRect[2], e.viewRect[3], e.viewRect[4], current);
            // The saved matrices are applied only if the entry still names a camera; otherwise the
            // view built from the rectangle stands.
            if (current && e.cameraId >= 0) {
                current->SetViewMat(e.viewMat);
                current->SetProjMat(e.projMat);
                current->Apply();
            }
        }
    }
    std::memcpy(st.scissor, e.scissor, sizeof st.scissor);
    Graphics_SetScissor(e.scissor[0], e.scissor[1], e.scissor[2], e.scissor[3]);
    return true;
}

// The count is taken before popping, as the loop brings it to zero.
int32_t Surface_EmptyStack() {
    const int32_t n = g_Surfaces.stackCount;
    while (g_Surfaces.stackCount > 0)
        if (!Surface_ResetTarget()) {
            // No device to pop on: drop the entries without device work.
            g_Surfaces.stackCount = 0;
            RenderTarget_Reset();
            for (int32_t& t : g_Surfaces.stageTargets) t = -1;
            g_Surfaces.depthTarget = -1;
        }
    return n;
}

void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha) {
    CSurface* s = Surface_Find(id);
    if (!s) return;
    TexturePage_DrawExt(s->colourTexture, 0, 0, x, y, xscale, yscale, float(angle * kDegToRad), colour, alpha);
}

// The size becomes a scale: a 100 pixel wide surface drawn 250 wide gets 2.5. The checks on the
// surface's own size keep out a division by zero.
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    CSurface* s = Surface_Find(id);
    if (!s || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return;
    TexturePage_DrawExt(s->colourTexture, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour,
                        alpha);
}

bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha) {
    CSurface* s = Surface_Find(id);
    if (!s) {
        Error_Raise("Trying to use non-existing surface.");
        return false;
    }
    TexturePage_DrawPartExt(s->colourTexture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    return true;
}

void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, float left, float top, float width,
                       float height, uint32_t colour, float alpha) {
    CSurface* s = Surface_Find(id);
    if (!s) return;
    TexturePage_DrawTiled(s->colourTexture, 0, 0, x, y, xscale, yscale, true, true, left, top, width, height, colour,
                          alpha);
}

bool GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint32_t>* pixels) {
    if (!HaveDevice() || w <= 0 || h <= 0) return false;
    Graphics_FlushBatch();
    CSurface* s = Surface_Find(id);
    CTexture* t = s ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    if (!t) return false;
    // The copy below counts 4 bytes for each pixel, which holds for this format.
    if (t->format != TEXTURE_FORMAT_RGBA8) {
        g_DebugOutputChannel.Printf("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                                    Surface_FormatName(t->format), "surface_rgba8unorm");
        return false;
    }
    // A rectangle that leaves the surface is only reported, and the read still goes ahead. The
    // 64-bit sums keep a large x + w from overflowing.
    if (x < 0 || y < 0 || int64_t(x) + w > t->width || int64_t(y) + h > t->height)
        g_DebugOutputChannel.Printf("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n",
                                    x, y, w, h);
    // Zeroed before the read, so that a null result still returns true with a full-size, blank
    // array.
    pixels->assign(size_t(w) * size_t(h), 0u);
    void* read = Texture_ReadRect(t, x, y, w, h);
    if (!read) return true;
    std::memcpy(pixels->data(), read, pixels->size() * 4);
    MEM_FREE(read);
    return true;
}

// With -2 stored, a later pop does not look the id up, and takes the view from the saved
// rectangle.
void Surface_ForgetCamera(int32_t cameraId) {
    for (int32_t i = g_Surfaces.stackCount - 1; i >= 0; --i)
        if (g_Surfaces.stack[i].cameraId == cameraId) g_Surfaces.stack[i].cameraId = -2;
}

// Unlike Surface_FreeAll this frees no textures. It also clears the targets, restarts the ids at 0
// and turns depthByDefault back on.
void Surfaces_Reset() {
    for (auto& [id, s] : Map()) delete s;
    Map().clear();
    g_Surfaces = SurfaceState();
    g_FrameRender.appSurfaceId = SURFACE_NONE_ID;
}
