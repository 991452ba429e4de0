/*
 * Draws a frame of the current room and converts positions between window, GUI and room.
 * Graphics_DrawFrame settles the application surface, draws the views into it or into the window,
 * stretches it onto the window, then runs the GUI passes and the cursor. On the way View_UpdateAll
 * fills g_ActiveViews and the port scales, which the mapping functions read back, so between
 * frames they answer for the views last drawn. g_FrameRender carries the frame target size, scales
 * and current view through these steps. RoomRender_InstallHooks makes the drawing and mapping
 * reachable from the runtime.
 */
#include "graphics/RoomRender.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/DebugOutput.h"
#include "gamedata/EventKinds.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"
#include "platform/WindowMapping.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/CameraHooks.h"
#include "runtime/Deferred.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"
#include "runtime/UIHooks.h"
#include "runtime/WindowHooks.h"
#include "vm/Error.h"
#include "vm/VMServices.h"

FrameRenderState g_FrameRender;
GuiSettings g_GuiSettings;
Matrix g_InverseGUIMatrix = Matrix_Identity();
// Slot i mirrors view i of the room; g_ActiveViewCount is kept equal to the number of slots marked
// active.
ActiveViewEntry g_ActiveViews[ACTIVE_VIEW_COUNT];
int32_t g_ActiveViewCount = 0;

namespace {
constexpr RoomElementHooks kElementDefaults = {
    .backgroundSprite = [](const float*, CLayer*, CLayerElement*) { return false; },
    .sprite = [](CLayer*, CLayerElement*) {},
    .tile = [](const float*, CLayer*, CLayerElement*) {},
    .tilemap = [](const float*, CLayer*, CLayerElement*) {},
    .particles = [](CLayerElement*) {},
    .sequence = [](CLayerElement*) {},
    .text = [](const CLayerElement*) {},
    .cursor = [](int32_t, float, float, float) { return false; },
};
}  // namespace
RoomElementHooks g_RoomElementHooks = kElementDefaults;
void RoomElementHooks_Reset() { g_RoomElementHooks = kElementDefaults; }

namespace {

constexpr int32_t kSetupCacheSize = 16;
// The matrices built for one 2D view rectangle. The key is the rectangle and angle, not the
// camera, so 2D cameras showing the same area share an entry. The stamp is the frame that last
// used it and decides which entry is replaced.
struct SetupCacheEntry {
    bool used = false;
    int64_t stamp = -1;
    float x = 0, y = 0, w = 0, h = 0, angle = 0;
    Matrix view, projection, inverseView, inverseViewProjection, viewProjection, inverseProjection;
};
SetupCacheEntry g_setupCache[kSetupCacheSize];

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

// Flags of Graphics_Clear: colour, depth, stencil.
constexpr uint32_t kClearAll = 7;
// Leaves the colour bit out, so what is already drawn stays visible.
constexpr uint32_t kClearDepthStencil = 6;

// The flush comes first so that sprites batched before the clear are not drawn on top of it.
void ClearWithWindowColour() {
    Graphics_FlushBatch();
    // Opaque: what the window shows reads back as it is shown.
    Graphics_Clear(g_GameOptions.windowColour | 0xFF000000u, 1.0f, 0, kClearAll);
}

// The tolerance is absolute: 10 and 10.001 differ by more than 0.00001 and count as different
// areas.
bool Near(double a, double b) { return std::fabs(a - b) <= 0.00001; }

}  // namespace

void Frame_WindowSize(int32_t* w, int32_t* h) {
    *w = g_Device.windowWidth;
    *h = g_Device.windowHeight;
}

// ---- view set-up ------------------------------------------------------------------------

CCamera* View_SetupForArea(float x, float y, float w, float h, float angle) {
    // The camera active before is returned so that a caller can put it back. The new one is looked
    // up again by id, so activeCamera becomes null when there is no camera or the id is not found.
    CCamera* before = g_CameraManager.activeCamera;
    CCamera* camera = Camera_DefaultOrFallback();
    View_SetupCamera(x, y, w, h, angle, camera);
    g_CameraManager.activeCamera = camera ? Camera_Find(camera->id) : nullptr;
    return before;
}

void View_SetupCamera(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    if (camera->is2D) {
        // Looks for an entry built for the same area. A hit copies its matrices and rectangle into
        // the camera instead of building them again.
        for (SetupCacheEntry& e : g_setupCache) {
            if (!e.used || !Near(e.h, h) || !Near(e.w, w) || !Near(e.x, x) || !Near(e.y, y) || !Near(e.angle, angle))
                continue;
            // Refreshing the stamp keeps an area in steady use from being replaced.
            e.stamp = g_FrameRender.frameNumber;
            camera->viewMat = e.view;
            camera->projMat = e.projection;
            camera->invViewMat = e.inverseView;
            camera->invViewProjMat = e.inverseViewProjection;
            camera->viewProjMat = e.viewProjection;
            camera->invProjMat = e.inverseProjection;
            camera->viewX = e.x, camera->viewY = e.y, camera->viewW = e.w, camera->viewH = e.h;
            camera->angle = e.angle;
            // The copied matrices already match the copied rectangle, so no rebuild is due.
            camera->dirty = false;
            camera->UpdateIs2D();
            g_FrameRender.setupCacheHits += 1;
            camera->Apply();
            return;
        }
        g_FrameRender.setupCacheMisses += 1;
        camera->viewW = w, camera->viewH = h, camera->viewX = x, camera->viewY = y, camera->angle = angle;
        camera->BuildOrthoMatrices(cx, cy);
        camera->Apply();
        // Takes the first unused slot, or else the one with the lowest stamp; among equal stamps
        // the lowest index is reused. The matrices stored are the ones the camera has just built
        // for this area.
        SetupCacheEntry* slot = nullptr;
        for (SetupCacheEntry& e : g_setupCache)
            if (!e.used) {
                slot = &e;
                break;
            }
        if (!slot) {
            slot = &g_setupCache[0];
            for (SetupCacheEntry& e : g_setupCache)
                if (e.stamp < slot->stamp) slot = &e;
        }
        slot->used = true;
        slot->stamp = g_FrameRender.frameNumber;
        slot->x = x, slot->y = y, slot->w = w, slot->h = h, slot->angle = angle;
        slot->view = camera->viewMat;
        slot->projection = camera->projMat;
        slot->inverseView = camera->invViewMat;
        slot->inverseViewProjection = camera->invViewProjMat;
        slot->viewProjection = camera->viewProjMat;
        slot->inverseProjection = camera->invProjMat;
        return;
    }
    // A perspective camera keeps its own view rectangle.
    const double rad = -double(angle) * 0.017453292;
    // The eye stands w in front of the plane z = 0. The projection below is 1 wide at distance 1,
    // hence w wide at distance w, so the area fills the viewport across: x = w/2 gives 2 * (w/2) /
    // w = 1.
    const float eye[3] = {cx, cy, -w};
    const float target[3] = {cx, cy, 0};
    const float up[3] = {float(std::sin(rad)), float(std::cos(rad)), 0};
    camera->SetViewMat(Matrix_LookAt(eye, target, up));
    Matrix p{};
    // The minus sign turns y downwards. For 640 by 480, f is -0.75, and a point 240 below the
    // centre lands at (2 / -0.75) * 240 / 640 = -1, the bottom edge. A zero width or height gives
    // f = 0, which would divide by zero below, so the identity is used.
    const float f = w != 0 ? -h / w : 0;
    if (f == 0) {
        p = Matrix_Identity();
    } else {
        // Perspective(width 1, height f, near 1, far 32000).
        p.m[0] = 2.0f;
        p.m[5] = 2.0f / f;
        // Together with m[14] this maps distance 1 to depth 0 and distance 32000 to depth 1.
        p.m[10] = 32000.0f / 31999.0f;
        p.m[11] = 1.0f;
        p.m[14] = -32000.0f / 31999.0f;
    }
    camera->SetProjMat(p);
    camera->Apply();
    const float rect[5] = {x, y, w, h, angle};
    std::memcpy(g_View.viewRect, rect, sizeof rect);
    Graphics_SetViewBounds(x, y, w, h, angle);
}

void View_UpdateAll() {
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    // Lowers the count just for a slot that was active, so clearing a slot twice does not upset
    // it.
    auto clearEntry = [](int32_t i) {
        if (g_ActiveViews[i].active) g_ActiveViewCount -= 1;
        g_ActiveViews[i] = ActiveViewEntry();
    };
    if (!room->viewsEnabled) {
        for (int32_t i = 0; i < 8; ++i) clearEntry(i);
        return;
    }
    // Cameras are updated in a pass of their own, before the loop below copies their rectangles
    // into the view entries. currentView names the view while its camera updates.
    for (int32_t i = 0; i < 8; ++i) {
        const RoomView& v = room->views[i];
        if (!v.visible) continue;
        if (CCamera* c = Camera_Find(v.cameraId)) {
            g_FrameRender.currentView = i;
            c->Update();
            g_FrameRender.currentView = 0;
        }
    }
    // Start values that the first visible port replaces. With no visible view the extent stays
    // negative and the scales become 1.
    float minX = 999999, maxX = -999999, minY = 999999, maxY = -999999;
    for (int32_t i = 0; i < 8; ++i) {
        clearEntry(i);
        const RoomView& v = room->views[i];
        if (!v.visible) continue;
        ActiveViewEntry& e = g_ActiveViews[i];
        e.active = true;
        g_ActiveViewCount += 1;
        CCamera* c = Camera_Find(v.cameraId);
        // The camera's rectangle takes the place of the room view's own when the id resolves to a
        // camera.
        e.viewX = c ? c->viewX : v.viewX;
        e.viewY = c ? c->viewY : v.viewY;
        e.viewW = c ? c->viewW : v.viewWidth;
        e.viewH = c ? c->viewH : v.viewHeight;
        e.angle = c ? c->angle : v.angle;
        e.portX = float(v.portX), e.portY = float(v.portY), e.portW = float(v.portWidth), e.portH = float(v.portHeight);
        e.surfaceId = v.surfaceId;
        e.cameraId = v.cameraId;
        minX = std::min(minX, e.portX);
        maxX = std::max(maxX, e.portX + e.portW);
        minY = std::min(minY, e.portY);
        maxY = std::max(maxY, e.portY + e.portH);
    }
    // An empty or inverted extent keeps the port scale at 1.
    const float ex = maxX - minX, ey = maxY - minY;
    // Ports covering x 0 to 320 and 320 to 640 have an extent of 640; on a frame target 1280 wide
    // the scale is 2.
    g_FrameRender.portScaleX = ex > 0 ? float(g_FrameRender.frameTargetW) / ex : 1.0f;
    g_FrameRender.portScaleY = ey > 0 ? float(g_FrameRender.frameTargetH) / ey : 1.0f;
}

void View_DrawOne(const float bounds[4], float width, float height) {
    const ProfileSection sample(PROFILE_SECTION_DRAW_ROOM);
    std::memcpy(g_View.viewBounds, bounds, sizeof(float) * 4);
    // Depth and stencil alone are cleared, since earlier views of this frame may already have
    // drawn colour into the same target.
    if (g_CurrentRoom && g_CurrentRoom->clearDisplayBuffer) Graphics_Clear(0, 1.0f, 0, kClearDepthStencil);
    g_UIHooks.layoutPass(0, 0, width, height, 2);
    // A copy taken after the layout pass. The three passes below all get these bounds, even if an
    // event changes g_View in between.
    float b[4];
    std::memcpy(b, g_View.viewBounds, sizeof b);
    Layer_DrawEventPass(b, 72, LAYER_PASS_ROOM);
    Frame_SubTick();
    Room_DrawLayers(b, LAYER_PASS_ROOM);
    Frame_SubTick();
    Layer_DrawEventPass(b, 73, LAYER_PASS_ROOM);
    Frame_SubTick();
}

// ---- the application surface ------------------------------------------------------------

void AppSurface_DrawToWindow(int32_t x, int32_t y, int32_t w, int32_t h) {
    // What is waiting in the batch belongs under the surface, so it is drawn first.
    Graphics_FlushBatch();
    const int32_t tex = Surface_GetTextureId(g_FrameRender.appSurfaceId);
    if (tex < 0 || !TexturePage_Get(tex)) return;
    const float sw = float(g_FrameRender.frameTargetW), sh = float(g_FrameRender.frameTargetH);
    if (sw <= 0 || sh <= 0) return;
    // Marks the whole state record dirty, here and again at the end, so that neither this draw nor
    // the next relies on state objects bound earlier.
    g_DeviceStateDirty = DSG_ALL;
    float dx = float(x), dy = float(y), dw = float(w), dh = float(h);
    if (g_Device.keepAspectRatio) {
        // Fits the surface into the area and centres it. 640 by 360 in 800 by 600: 800 / a = 450
        // is less than 600, so the height becomes 450 and y moves down 75. 640 by 480 in 1920 by
        // 1080: 1440 is more than 1080, so the width becomes 1440 and x moves right 240.
        const float a = sw / sh;
        if (dh > dw / a) {
            const float drawn = dw * sh / sw;
            dy += (dh - drawn) * 0.5f;
            dh = drawn;
        } else if (dw / a > dh) {
            const float drawn = a * dh;
            dx += (dw - drawn) * 0.5f;
            dw = drawn;
        }
    }
    // The surface is drawn without blending: it replaces the window.
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    Surface_DrawStretched(g_FrameRender.appSurfaceId, dx, dy, dw, dh, 0xFFFFFF, 1.0f);
    // The batch must go out while blending is still off; after PopState the stretched surface
    // would be drawn with the restored states.
    Graphics_FlushBatch();
    g_RenderStateManager.PopState(false);
    g_DeviceStateDirty = DSG_ALL;
}

// ---- GUI ------------------------------------------------------------------------------------

void Graphics_BuildGUIMatrices(Matrix* view, Matrix* inverse, float* xscale, float* yscale, float* xoffset,
                               float* yoffset) {
    *view = Matrix_Identity();
    *inverse = Matrix_Identity();
    int32_t W = 0, H = 0;
    Frame_WindowSize(&W, &H);
    const bool app = g_FrameRender.appSurfaceId != SURFACE_NONE_ID && Surface_Exists(g_FrameRender.appSurfaceId);
    float gw = float(g_GuiSettings.width), gh = float(g_GuiSettings.height);
    // A negative GUI size means unset: the application surface's size is used if it exists,
    // otherwise the window's. A size of 0 is kept and handled below.
    if (gw < 0) gw = app ? float(Surface_GetWidth(g_FrameRender.appSurfaceId)) : float(W);
    if (gh < 0) gh = app ? float(Surface_GetHeight(g_FrameRender.appSurfaceId)) : float(H);
    // The part of the window the application surface covers, in pixels; with the aspect ratio
    // kept, the bars beside or above it are left out.
    double left = 0, top = 0, right = W, bottom = H;
    if (g_Device.keepAspectRatio && g_FrameRender.appSurfaceActive && g_FrameRender.frameTargetH > 0 &&
        g_FrameRender.frameTargetW > 0) {
        const double a = double(g_FrameRender.frameTargetW) / g_FrameRender.frameTargetH;
        if (H > W / a) {
            top = std::nearbyint((H - W / a) * 0.5);
            bottom = std::nearbyint(W / a + top);
        } else {
            left = std::nearbyint((W - a * H) * 0.5);
            right = std::nearbyint(a * H + left);
        }
    }
    // The GUI projection has its origin at the window centre, so the offsets pull the GUI origin
    // back by half the window, or by half the covered part when not maximised. Flooring keeps a
    // maximised GUI on whole pixels when the window size is odd: 1365 gives 682.
    if (g_GuiSettings.maximise) {
        *xoffset = (g_GuiSettings.xoffset == GUI_OFFSET_NONE ? 0.0f : g_GuiSettings.xoffset) - std::floor(W * 0.5f);
        *yoffset = (g_GuiSettings.yoffset == GUI_OFFSET_NONE ? 0.0f : g_GuiSettings.yoffset) - std::floor(H * 0.5f);
        *xscale = g_GuiSettings.xscale;
        *yscale = g_GuiSettings.yscale;
    } else {
        // A GUI size of 0 scales as 1.
        *xscale = gw > 0 ? float((right - left) / gw) : 1.0f;
        *yscale = gh > 0 ? float((bottom - top) / gh) : 1.0f;
        *xoffset = float(-(right - left) * 0.5);
        *yoffset = float(-(bottom - top) * 0.5);
    }
    // The inverse below divides by both scales, so a zero is replaced by 1.
    if (*xscale == 0) *xscale = 1;
    if (*yscale == 0) *yscale = 1;
    float* m = view->m;
    m[0] *= *xscale, m[4] *= *xscale, m[8] *= *xscale;
    m[1] *= *yscale, m[5] *= *yscale, m[9] *= *yscale;
    // 16000 puts the GUI plane about halfway into the depth range of 1 to 32000 set by
    // Graphics_BeginGUIPass, leaving room for depths on both sides.
    m[12] += *xoffset, m[13] += *yoffset, m[14] += 16000.0f;
    float* n = inverse->m;
    n[0] *= 1 / *xscale, n[4] *= 1 / *xscale, n[8] *= 1 / *xscale;
    n[1] *= 1 / *yscale, n[5] *= 1 / *yscale, n[9] *= 1 / *yscale;
    // This maps window pixels counted from the top left to GUI units, so it also takes out half
    // the window and is not the plain inverse of the view. With W = 1280, scale 2 and offset -640
    // the term is 0, and pixel 1280 becomes GUI 640.
    n[12] += -(W * 0.5f + *xoffset) / *xscale;
    n[13] += -(H * 0.5f + *yoffset) / *yscale;
    n[14] += -1;
}

void Graphics_GetGUIRect(int32_t rect[4]) {
    Matrix v, inv;
    float xs = 1, ys = 1, xo = 0, yo = 0;
    Graphics_BuildGUIMatrices(&v, &inv, &xs, &ys, &xo, &yo);
    int32_t W = 0, H = 0;
    Frame_WindowSize(&W, &H);
    // The window's edges in GUI units, rounded outwards so that partly covered units are included.
    // With bars the rectangle reaches past the GUI: a 1280 window, a covered width of 960 and a
    // GUI width of 480 give scale 2 and offset -480, hence -80 to 560.
    rect[0] = int32_t(std::floor((-W / 2.0f - xo) / xs));
    rect[1] = int32_t(std::floor((-H / 2.0f - yo) / ys));
    rect[2] = int32_t(std::ceil((W / 2.0f - xo) / xs));
    rect[3] = int32_t(std::ceil((H / 2.0f - yo) / ys));
}

void Graphics_SetGUIMatrices() {
    Matrix v, inv;
    float xs = 1, ys = 1, xo = 0, yo = 0;
    Graphics_BuildGUIMatrices(&v, &inv, &xs, &ys, &xo, &yo);
    // The inverse and the view bounds are updated even without a device, so position mapping keeps
    // working.
    g_InverseGUIMatrix = inv;
    if (HaveDevice()) {
        // Batched vertices were meant for the old view matrix and must be drawn before it is
        // replaced.
        Graphics_FlushBatch();
        g_Matrices[MATRIX_VIEW] = v;
        g_View.frustumStale = true;
        Graphics_UpdateDerivedMatrices();
    }
    int32_t r[4];
    Graphics_GetGUIRect(r);
    for (int i = 0; i < 4; ++i) g_View.viewBounds[i] = float(r[i]);
}

void Graphics_BeginGUIPass() {
    int32_t W = 0, H = 0;
    Frame_WindowSize(&W, &H);
    if (HaveDevice()) {
        Graphics_FlushBatch();
        Graphics_SetViewportAndScissor(0, 0, W, H);
        // One unit is one window pixel, and the negative height makes y run downwards. The GUI
        // scale comes from the view matrix set next.
        g_Matrices[MATRIX_PROJECTION] = Matrix_Ortho(float(W), -float(H), 1.0f, 32000.0f);
        Graphics_UpdateDerivedMatrices();
    }
    Graphics_SetGUIMatrices();
}

// ---- window fitting and mapping ------------------------------------------------------------

void Graphics_FitWindowToRoom(CRoom* room) {
    if (!room) return;
    // With views enabled but none visible, this 8 by 8 minimum is the size asked for.
    int32_t w = 8, h = 8;
    if (room->viewsEnabled) {
        bool first = true;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            // Measured from the window's corner, not from the leftmost port: a port at x = 100
            // with width 300 needs a window 400 wide.
            const int32_t r = v.portX + v.portWidth, b = v.portY + v.portHeight;
            if (first) {
                w = std::max(8, r), h = std::max(8, b);
                first = false;
            } else {
                w = std::max(w, r), h = std::max(h, b);
            }
        }
    } else {
        w = room->width;
        h = room->height;
    }
    const SharedVorrelBlock& block = SharedBlock();
    // The shared block caps the size; a value of 0 or less sets no cap.
    if (block.clientWidth > 0) w = std::min(w, block.clientWidth);
    if (block.clientHeight > 0) h = std::min(h, block.clientHeight);
    if (w != g_Device.windowWidth || h != g_Device.windowHeight) Graphics_SetRenderSize(w, h);
}

namespace {

// The frame's views, ports and cameras as the window mapping reads them.
const MapState& FrameMapState() {
    // One static object, refilled on each call. A reference kept from an earlier call shows the
    // new contents after the next, so callers use it up before asking again.
    static MapState s;
    s = MapState();
    int32_t cw = 0, ch = 0;
    // Falls back to the device's window size when the client size cannot be read or is empty, as
    // that size would be no use for scaling.
    if (!PlatformWindow_ClientSize(&cw, &ch) || cw <= 0 || ch <= 0) Frame_WindowSize(&cw, &ch);
    s.clientWidth = cw;
    s.clientHeight = ch;
    Frame_WindowSize(&s.displayWidth, &s.displayHeight);
    s.appSurfaceInUse = g_FrameRender.appSurfaceActive;
    // Without an active application surface the display size stands in for it.
    s.appWidth = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetW : s.displayWidth;
    s.appHeight = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetH : s.displayHeight;
    s.keepAspect = g_Device.keepAspectRatio;
    s.scaleX = g_FrameRender.portScaleX;
    s.scaleY = g_FrameRender.portScaleY;
    CRoom* room = g_CurrentRoom;
    s.hasRoom = room != nullptr;
    if (room) {
        s.roomWidth = room->width;
        s.roomHeight = room->height;
        // With views disabled the loop does not run and the map's views keep their defaults.
        for (int32_t i = 0; i < 8 && room->viewsEnabled; ++i) {
            const ActiveViewEntry& e = g_ActiveViews[i];
            MapView& m = s.views[i];
            m.visible = e.active;
            m.portX = e.portX, m.portY = e.portY, m.portW = e.portW, m.portH = e.portH;
            m.roomViewVisible = room->views[i].visible;
            m.surfaceId = room->views[i].surfaceId;
            CCamera* c = Camera_Find(e.cameraId);
            // A camera moved since its last rebuild would give an outdated inverse matrix. The
            // pointer stored next points into the camera, so it is good just as long as the camera
            // exists.
            if (c && c->dirty) c->RebuildMatrices();
            m.inverseViewProjection = c ? c->invViewProjMat.m : nullptr;
        }
    }
    return s;
}

}  // namespace

void Frame_WindowToRoom(float x, float y, int32_t* rx, int32_t* ry) {
    Window_MapToRoom(FrameMapState(), int32_t(x), int32_t(y), rx, ry, true);
}

void Frame_WindowToViewSpace(float x, float y, float* vx, float* vy) {
    const MapState& state = FrameMapState();
    const int32_t ix = int32_t(x), iy = int32_t(y);
    int32_t rx = ix, ry = iy;
    const CRoom* room = g_CurrentRoom;
    // With views on, the result is relative to the corner of the camera whose view lies under the
    // point. Without views, or when no view or camera is found there, the mapped position is
    // returned without that subtraction.
    if (room && room->viewsEnabled) {
        const int32_t view = View_FindAtWindowPoint(state, ix, iy);
        const CCamera* camera = view >= 0 && view < kRoomViewCount ? Camera_Find(room->views[view].cameraId) : nullptr;
        if (camera) {
            Window_MapToRoom(state, ix, iy, &rx, &ry, true);
            *vx = float(rx) - camera->viewX;
            *vy = float(ry) - camera->viewY;
            return;
        }
    }
    Window_MapToRoom(state, ix, iy, &rx, &ry, false);
    *vx = float(rx);
    *vy = float(ry);
}

bool Frame_ViewWindowToRoom(int32_t view, float x, float y, int32_t* rx, int32_t* ry) {
    return View_WindowToRoom(FrameMapState(), view, int32_t(x), int32_t(y), rx, ry, true);
}

void AppSurface_WindowRect(int32_t rect[4]) {
    const float W = float(g_Device.windowWidth), H = float(g_Device.windowHeight);
    const float w = float(g_FrameRender.frameTargetW), h = float(g_FrameRender.frameTargetH);
    // The rectangle holds edges, not a size. Without aspect fitting it is the whole window;
    // otherwise it follows the same fit as AppSurface_DrawToWindow: 640 by 480 in 1920 by 1080
    // gives 240, 0, 1680, 1080.
    rect[0] = rect[1] = 0;
    rect[2] = int32_t(W), rect[3] = int32_t(H);
    if (!g_Device.keepAspectRatio || !g_FrameRender.appSurfaceActive || w <= 0 || h <= 0) return;
    const float a = w / h;
    if (H > W / a) {
        rect[1] = int32_t(std::nearbyint((H - W / a) * 0.5f));
        rect[3] = int32_t(std::nearbyint(W / a + float(rect[1])));
    } else {
        rect[0] = int32_t(std::nearbyint((W - a * H) * 0.5f));
        rect[2] = int32_t(std::nearbyint(a * H + float(rect[0])));
    }
}

namespace {

// The room is being drawn into the application surface (between the
// frame's set and reset of it as the target).
bool g_roomOnAppSurface = false;

// A room position in pixels of the frame target (the application surface,
// or the window when it is not used) through the view that shows it.
void RoomToFrameTarget(float x, float y, double* outX, double* outY) {
    double fx = x, fy = y;
    CRoom* room = g_CurrentRoom;
    const double tw = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetW : g_Device.windowWidth;
    const double th = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetH : g_Device.windowHeight;
    bool viewed = false;
    if (room && room->viewsEnabled) {
        for (int32_t i = 0; i < 8 && !viewed; ++i) {
            const ActiveViewEntry& e = g_ActiveViews[i];
            // Views with a surface of their own do not appear on the frame target, and a zero view
            // size would divide by zero.
            if (!e.active || e.surfaceId != -1 || e.viewW == 0 || e.viewH == 0) continue;
            // The right and bottom edges are excluded, so a point on the border of two adjoining
            // views belongs to one of them. The first match ends the search.
            if (x < e.viewX || y < e.viewY || x >= e.viewX + e.viewW || y >= e.viewY + e.viewH) continue;
            // Room to port, then port to target. View x 100 and width 320, port x 0 and width 640,
            // scale 2: room x 260 gives (0 + 160 * 640 / 320) * 2 = 640.
            fx = (e.portX + (x - e.viewX) * e.portW / e.viewW) * g_FrameRender.portScaleX;
            fy = (e.portY + (y - e.viewY) * e.portH / e.viewH) * g_FrameRender.portScaleY;
            viewed = true;
        }
    }
    // No view shows the point, or views are off: the room is taken as stretched over the whole
    // target. If the room is missing or has no size, the position passes through unchanged.
    if (!viewed && room && room->width > 0 && room->height > 0) {
        fx = x * tw / room->width;
        fy = y * th / room->height;
    }
    *outX = fx, *outY = fy;
}

}  // namespace

void Frame_RoomToWindow(float x, float y, int32_t* wx, int32_t* wy) {
    // Room to frame-target pixels, then frame target to the window.
    double fx = 0, fy = 0;
    RoomToFrameTarget(x, y, &fx, &fy);
    const double tw = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetW : g_Device.windowWidth;
    const double th = g_FrameRender.appSurfaceActive ? g_FrameRender.frameTargetH : g_Device.windowHeight;
    int32_t r[4];
    AppSurface_WindowRect(r);
    // Scale from target to window, then the shift past the bars. A 640 wide target covering 240 to
    // 1680 has scale 2.25, so target x 100 becomes 2.25 * 100 + 240 = 465.
    const double sx = tw > 0 ? (r[2] - r[0]) / tw : 1.0, sy = th > 0 ? (r[3] - r[1]) / th : 1.0;
    *wx = int32_t(std::floor(fx * sx + r[0]));
    *wy = int32_t(std::floor(fy * sy + r[1]));
}

CTexture* Frame_PixelTarget(float x, float y, int32_t* px, int32_t* py) {
    // Which texture holds the pixel depends on the moment: the application surface while the room
    // is drawn into it, the screen texture otherwise. The coordinates are in pixels of the texture
    // chosen.
    if (g_roomOnAppSurface) {
        // What the room drew this frame is in the application surface.
        double fx = 0, fy = 0;
        RoomToFrameTarget(x, y, &fx, &fy);
        *px = int32_t(std::floor(fx));
        *py = int32_t(std::floor(fy));
        const CSurface* s = Surface_Find(g_FrameRender.appSurfaceId);
        return s ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    }
    Frame_RoomToWindow(x, y, px, py);
    return g_Device.screenTexture;
}

// ---- the frame -----------------------------------------------------------------------------

void Graphics_DrawFrame() {
    if (!HaveDevice()) return;
    FrameRenderState& f = g_FrameRender;
    // Counted before the first view set-up, so the cache stamps made below carry this frame's
    // number.
    f.frameNumber += 1;
    int32_t W = 0, H = 0;
    Frame_WindowSize(&W, &H);
    CRoom* room = g_CurrentRoom;

    // The application surface starts at the window's size.
    if (f.requestedWidth <= 0 || f.requestedHeight <= 0) f.requestedWidth = W, f.requestedHeight = H;
    if (f.appSurfaceEnabled) {
        // The requested size is taken up just while the surface is inactive, such as when it has
        // been switched on. Once it is active, a new size comes through resizePending.
        if (!f.appSurfaceActive) {
            f.frameTargetW = f.requestedWidth;
            f.frameTargetH = f.requestedHeight;
        }
        // A surface freed since the last frame is made again at the frame target's size. If that
        // fails the id becomes SURFACE_NONE_ID, the surface stays inactive and the room is drawn
        // straight into the window.
        if (!Surface_Exists(f.appSurfaceId)) {
            const int32_t w = f.frameTargetW, h = f.frameTargetH;
            const int32_t id = Surface_Create(w, h, -1, TEXTURE_FORMAT_RGBA8);
            f.appSurfaceId = id >= 0 ? id : SURFACE_NONE_ID;
            if (id >= 0) {
                f.requestedWidth = w, f.requestedHeight = h;
                f.frameTargetW = w, f.frameTargetH = h;
            }
        }
        if (f.resizePending) {
            // Cleared before the attempt, so a failed resize is not repeated in later frames and
            // the old target size stays.
            f.resizePending = false;
            if (Surface_Resize(f.appSurfaceId, f.resizeWidth, f.resizeHeight)) {
                f.frameTargetW = f.resizeWidth;
                f.frameTargetH = f.resizeHeight;
            }
        }
    } else {
        f.frameTargetW = W;
        f.frameTargetH = H;
        if (Surface_Exists(f.appSurfaceId)) {
            // The batch may still hold draws that use the surface, so it is emptied before the
            // textures are freed.
            Graphics_FlushBatch();
            Surface_FreeTextures(f.appSurfaceId);
            Surface_RemoveRecord(f.appSurfaceId);
            f.appSurfaceId = SURFACE_NONE_ID;
        }
    }
    // Settled once here after creation, resizing or removal; the rest of the frame and the mapping
    // functions go by this flag.
    f.appSurfaceActive = f.appSurfaceEnabled && Surface_Exists(f.appSurfaceId);

    float r[4] = {0, 0, float(W), float(H)};
    Graphics_SetViewport(0, 0, W, H);
    View_SetupForArea(0, 0, float(W), float(H), 0);
    // Pre-Draw works in window pixels; View_UpdateAll sets the scales for the views later.
    f.portScaleX = f.portScaleY = 1;

    // Pre-Draw, into the window.
    const bool wantClear = room && room->clearDisplayBuffer;
    bool clearLater = false;
    const bool cleared = Layer_PreDrawPass(r, wantClear);
    Frame_SubTick();
    // Skipped when the pass reports that it has cleared. With the application surface active the
    // window's clear waits until the room is finished, just before event pass 77.
    if (wantClear && !cleared) {
        if (f.appSurfaceActive) clearLater = true;
        else ClearWithWindowColour();
    }
    if (f.appSurfaceActive) {
        // Takes the result of the call, so Frame_PixelTarget turns to the surface only if it
        // really became the target.
        g_roomOnAppSurface = Surface_SetTarget(0, f.appSurfaceId, -1);
        // The room starts from the window colour in the application surface.
        if (wantClear) ClearWithWindowColour();
    }

    // Must follow the choice of frame target, because the port scales are worked out from its
    // size.
    View_UpdateAll();
    if (room && room->viewsEnabled) {
        if (room->clearViewportBackground) ClearWithWindowColour();
        // Put back after each visible view, so a change made while one view draws does not carry
        // over to the next.
        const float sx = f.portScaleX, sy = f.portScaleY;
        for (int32_t i = 0; i < 8; ++i) {
            f.currentView = i;
            g_Game.viewCurrent = i;
            const RoomView& v = room->views[i];
            if (!v.visible) continue;
            bool pushed = false;
            float aw = 0, ah = 0;
            CSurface* target = Surface_Find(v.surfaceId);
            // A view with its own surface fills that surface at its own size, without the port
            // scale.
            if (target) {
                Graphics_FlushBatch();
                g_CameraManager.activeCamera = Camera_Find(v.cameraId);
                if (TexturePage_Get(target->colourTexture)) pushed = Surface_SetTarget(0, v.surfaceId, -1);
                Graphics_SetViewport(0, 0, target->width, target->height);
                aw = float(target->width), ah = float(target->height);
            } else {
                // Adding 0.5 before the cut to an integer rounds to nearest: port x 101 at scale
                // 1.5 is 151.5 and becomes 152.
                Graphics_SetViewport(int32_t(v.portX * f.portScaleX + 0.5f), int32_t(v.portY * f.portScaleY + 0.5f),
                                     int32_t(v.portWidth * f.portScaleX + 0.5f),
                                     int32_t(v.portHeight * f.portScaleY + 0.5f));
                aw = float(v.portWidth), ah = float(v.portHeight);
            }
            CCamera* camera = Camera_Find(v.cameraId);
            g_CameraManager.activeCamera = camera;
            if (camera) {
                // The script runs before Apply so that its changes to the camera count for this
                // view. The size is read afterwards for the same reason.
                camera->RunScript(camera->beginScript);
                camera->Apply();
                aw = camera->viewW, ah = camera->viewH;
            }
            float b[4];
            std::memcpy(b, g_View.viewBounds, sizeof b);
            View_DrawOne(b, aw, ah);
            // Looked up again by id, since events run while drawing may have destroyed the camera
            // found above.
            camera = Camera_Find(v.cameraId);
            g_CameraManager.activeCamera = camera;
            if (camera) camera->RunScript(camera->endScript);
            g_CameraManager.activeCamera = nullptr;
            // Done just when the target was set above, which keeps the surface stack balanced.
            if (pushed) Surface_ResetTarget();
            f.portScaleX = sx, f.portScaleY = sy;
        }
        Graphics_FlushBatch();
    } else {
        f.currentView = 0;
        // Without views the default camera shows the whole room over the whole frame target. The
        // batch is emptied first because the viewport changes.
        Graphics_FlushBatch();
        Graphics_SetViewport(0, 0, f.frameTargetW, f.frameTargetH);
        const float rw = room ? float(room->width) : float(W), rh = room ? float(room->height) : float(H);
        View_SetupForArea(0, 0, rw, rh, 0);
        float aw = float(f.frameTargetW), ah = float(f.frameTargetH);
        if (CCamera* c = g_CameraManager.activeCamera) {
            c->RunScript(c->beginScript);
            c->Apply();
            aw = c->viewW, ah = c->viewH;
        }
        float b[4];
        std::memcpy(b, g_View.viewBounds, sizeof b);
        View_DrawOne(b, aw, ah);
        // Fetched afresh rather than kept from before the draw, as the events may have changed
        // which camera exists.
        if (CCamera* c = Camera_DefaultOrFallback()) c->RunScript(c->endScript);
        g_CameraManager.activeCamera = nullptr;
    }
    f.currentView = 0;
    g_Game.viewCurrent = 0;

    if (f.appSurfaceActive) {
        // From here on Frame_PixelTarget answers for the window again.
        g_roomOnAppSurface = false;
        Surface_ResetTarget();
    }

    Graphics_SetViewport(0, 0, W, H);
    Graphics_SetView2D(0, 0, float(W), float(H), 0);
    View_SetupForArea(0, 0, float(W), float(H), 0);

    // Event pass 77 draws in window pixels at scale 1. The views' scales return afterwards because
    // position mapping reads them until the next frame.
    const float psx = f.portScaleX, psy = f.portScaleY;
    f.portScaleX = f.portScaleY = 1;
    if (clearLater) ClearWithWindowColour();
    Layer_DrawEventPass(r, 77, LAYER_PASS_ROOM);
    Frame_SubTick();
    f.portScaleX = psx, f.portScaleY = psy;
    Draw_SetDepth(0);

    // With drawing switched off, the surface still receives the room but is not copied to the
    // window.
    if (f.appSurfaceDrawEnabled && f.appSurfaceActive) AppSurface_DrawToWindow(0, 0, W, H);

    f.guiPassActive = true;
    Graphics_BeginGUIPass();
    {
        int32_t gui[4];
        Graphics_GetGUIRect(gui);
        g_UIHooks.layoutPass(float(gui[0]), float(gui[1]), float(gui[2]), float(gui[3]), 4);
    }
    // Copied after the GUI layout pass, so the passes below share one set of bounds whatever the
    // events do to g_View.
    float g[4];
    std::memcpy(g, g_View.viewBounds, sizeof g);
    Layer_DrawEventPass(g, 72, LAYER_PASS_GUI);
    Frame_SubTick();
    Layer_DrawEventPass(g, 74, LAYER_PASS_ROOM);
    Frame_SubTick();
    Room_DrawLayers(g, LAYER_PASS_GUI);
    Frame_SubTick();
    Layer_DrawEventPass(g, 64, LAYER_PASS_ROOM);
    Frame_SubTick();
    Layer_DrawEventPass(g, 73, LAYER_PASS_GUI);
    Frame_SubTick();
    Layer_DrawEventPass(g, 75, LAYER_PASS_ROOM);
    Frame_SubTick();
    f.guiPassActive = false;

    // A count above zero means a target was set and not reset. The error comes before the stack is
    // emptied because its message gives the count, and the cursor is left out of such a frame.
    if (g_Surfaces.stackCount > 0) {
        EngineStepScope step("the end of the frame");
        Error_Raise("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n",
                    g_Surfaces.stackCount);
        // The frame must end on the window: the entries left are dropped.
        Surface_EmptyStack();
    } else if (g_GameValues.cursorSprite >= 0) {
        // The cursor sprite over everything, at the mouse in window pixels;
        // its image advances one frame per frame drawn.
        Graphics_FlushBatch();
        // Replaces the GUI view by one that just moves the origin to the window's top left: in a
        // 1280 wide window, mouse x 0 lands at -640, the left edge of the centred projection. The
        // GUI scale therefore does not affect the cursor.
        Matrix view = Matrix_Identity();
        view.m[12] = -W * 0.5f, view.m[13] = -H * 0.5f, view.m[14] = 16000.0f;
        g_Matrices[MATRIX_VIEW] = view;
        Graphics_UpdateDerivedMatrices();
        // The image advances only when the hook returns true, and goes back to 0 at INT32_MAX
        // rather than overflow.
        if (g_RoomElementHooks.cursor(g_GameValues.cursorSprite, float(g_GameValues.cursorFrame),
                                      float(g_WindowInput.mouseX), float(g_WindowInput.mouseY)))
            g_GameValues.cursorFrame = g_GameValues.cursorFrame == INT32_MAX ? 0 : g_GameValues.cursorFrame + 1;
    }
    // Nothing may stay in the batch past the end of the frame, as the next one begins by changing
    // viewport and matrices.
    Graphics_FlushBatch();
}

void RoomRender_Reset() {
    g_FrameRender = FrameRenderState();
    g_roomOnAppSurface = false;
    g_GuiSettings = GuiSettings();
    g_InverseGUIMatrix = Matrix_Identity();
    for (ActiveViewEntry& e : g_ActiveViews) e = ActiveViewEntry();
    g_ActiveViewCount = 0;
    // The frame number starts again with g_FrameRender, so stamps kept from before would look
    // newer than fresh ones and old entries would be the last replaced. The element hooks are not
    // touched here; they have their own reset.
    for (SetupCacheEntry& e : g_setupCache) e = SetupCacheEntry();
}

void RoomRender_InstallHooks() {
    g_GraphicsHooks.drawFrame = Graphics_DrawFrame;
    g_GraphicsHooks.currentView = [] { return g_FrameRender.currentView; };
    // The runtime gets -1 for "no surface" instead of the internal SURFACE_NONE_ID.
    g_GraphicsHooks.applicationSurface = [] {
        return g_FrameRender.appSurfaceId == SURFACE_NONE_ID ? int32_t(-1) : g_FrameRender.appSurfaceId;
    };
    // Callers map (x, y) to (x m0 + y m4 + m12, x m1 + y m5 + m13).
    g_GraphicsHooks.guiMatrix = [](float* m) { std::memcpy(m, g_InverseGUIMatrix.m, sizeof(float) * 16); };
    g_GraphicsHooks.guiRect = [](float* r) {
        int32_t gui[4];
        Graphics_GetGUIRect(gui);
        for (int i = 0; i < 4; ++i) r[i] = float(gui[i]);
    };
    // GUI_OFFSET_NONE marks an offset that was not set and reads as 0, just as in
    // Graphics_BuildGUIMatrices.
    g_GraphicsHooks.guiOffset = [](float* x, float* y) {
        *x = g_GuiSettings.xoffset == GUI_OFFSET_NONE ? 0.0f : g_GuiSettings.xoffset;
        *y = g_GuiSettings.yoffset == GUI_OFFSET_NONE ? 0.0f : g_GuiSettings.yoffset;
    };
    g_GraphicsHooks.surfaceSize = [](int32_t id, float* w, float* h) {
        // On false the width and height are left unwritten, so the caller must check the result
        // before using them.
        if (id == -1 || !Surface_Exists(id)) return false;
        *w = float(Surface_GetWidth(id)), *h = float(Surface_GetHeight(id));
        return true;
    };
    g_WindowHooks.fitToRoom = Graphics_FitWindowToRoom;
    g_CameraHooks.windowToRoom = Frame_WindowToRoom;
    g_CameraHooks.windowToViewSpace = Frame_WindowToViewSpace;
}
