// The frame of the running room: the application surface, the views with
// their ports, cameras and view surfaces, the Pre-Draw / Draw / Post-Draw /
// GUI passes, the letterboxed blit into the window, the GUI transform, the
// view set-up cache and the window-to-room mapping over these views; and
// the layer walks that draw the room's layers and run the Draw events.
#pragma once

#include <cstdint>

#include "graphics/Matrices.h"

class CInstance;
class CRoom;
struct CLayer;
struct CLayerElement;
struct CCamera;
struct CTexture;

struct FrameRenderState {
    int32_t appSurfaceId = int32_t(0xfeeedead);
    bool appSurfaceEnabled = true;
    bool appSurfaceActive = false;
    bool appSurfaceDrawEnabled = true;
    int32_t requestedWidth = 0, requestedHeight = 0;
    bool resizePending = false;
    int32_t resizeWidth = 0, resizeHeight = 0;
    int32_t frameTargetW = 0, frameTargetH = 0;
    float portScaleX = 1, portScaleY = 1;
    bool guiPassActive = false;
    int32_t currentView = 0;  // view_current
    int64_t frameNumber = 0;
    // Set-up cache statistics (benchmarks).
    int64_t setupCacheHits = 0, setupCacheMisses = 0;
};
extern FrameRenderState g_FrameRender;

// GUI size settings (display_set_gui_size / display_set_gui_maximise).
constexpr float GUI_OFFSET_NONE = 2147483648.0f;
struct GuiSettings {
    int32_t width = -1, height = -1;
    bool maximise = false;
    float xscale = 1, yscale = 1;
    float xoffset = GUI_OFFSET_NONE, yoffset = GUI_OFFSET_NONE;
};
extern GuiSettings g_GuiSettings;
// Window pixel to GUI: (x m0 + y m4 + m12, x m1 + y m5 + m13).
extern Matrix g_InverseGUIMatrix;

struct ActiveViewEntry {
    bool active = false;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
constexpr int32_t ACTIVE_VIEW_COUNT = 32;
extern ActiveViewEntry g_ActiveViews[ACTIVE_VIEW_COUNT];
extern int32_t g_ActiveViewCount;

// Element draws that live above the graphics code (sprites, tilesets,
// particle systems, sequences, text). Defaults: nothing is drawn.
struct RoomElementHooks {
    // A background element with a sprite; false when it has none (the walk
    // then fills the target with its colour).
    bool (*backgroundSprite)(const float bounds[4], CLayer* layer, CLayerElement* element);
    void (*sprite)(CLayer* layer, CLayerElement* element);
    void (*tile)(const float bounds[4], CLayer* layer, CLayerElement* element);
    void (*tilemap)(const float bounds[4], CLayer* layer, CLayerElement* element);
    void (*particles)(CLayerElement* element);
    void (*sequence)(CLayerElement* element);
    void (*text)(const CLayerElement* element);
    // The cursor sprite at window pixel (x, y); false when it names no sprite.
    bool (*cursor)(int32_t sprite, float image, float x, float y);
};
extern RoomElementHooks g_RoomElementHooks;
void RoomElementHooks_Reset();

// ---- the frame ---------------------------------------------------------------------------
void Graphics_DrawFrame();
CCamera* View_SetupForArea(float x, float y, float w, float h, float angle);
void View_SetupCamera(float x, float y, float w, float h, float angle, CCamera* camera);
void View_UpdateAll();
void View_DrawOne(const float bounds[4], float width, float height);
void AppSurface_DrawToWindow(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_BeginGUIPass();
void Graphics_BuildGUIMatrices(Matrix* view, Matrix* inverse, float* xscale, float* yscale, float* xoffset,
                               float* yoffset);
void Graphics_GetGUIRect(int32_t rect[4]);
void Graphics_SetGUIMatrices();
void Graphics_FitWindowToRoom(CRoom* room);
// The window pixel in room coordinates through the active views.
void Frame_WindowToRoom(float x, float y, int32_t* roomX, int32_t* roomY);
// The window pixel in view space (collision space 1): through the views,
// less the view position of the camera of the view under it; without one,
// through the views without their cameras.
void Frame_WindowToViewSpace(float x, float y, float* viewX, float* viewY);
// One view's mapping of a window pixel; false (outputs untouched) for a view
// out of range, invisible or with an empty port.
bool Frame_ViewWindowToRoom(int32_t view, float x, float y, int32_t* roomX, int32_t* roomY);
// A room position in window pixels through the view that shows it (the
// first active view whose view rectangle holds it), the port scale and the
// letterbox; without views through the room's scaling to the window.
void Frame_RoomToWindow(float x, float y, int32_t* windowX, int32_t* windowY);
// The texture the frame draws the room position into and its pixel there:
// the application surface while the room is drawn into it, else the
// screen texture at the window pixel. Null without either.
CTexture* Frame_PixelTarget(float x, float y, int32_t* pixelX, int32_t* pixelY);
// The window rectangle (left, top, right, bottom) the application surface
// is shown in: letterboxed when it keeps its aspect ratio, else the window.
void AppSurface_WindowRect(int32_t rect[4]);
// The window's size (W, H of the frame).
void Frame_WindowSize(int32_t* w, int32_t* h);
// Back to the start state (tests, a new run).
void RoomRender_Reset();
void RoomRender_InstallHooks();

// ---- layer walks -------------------------------------------------------------------------
// Layer pass masks: 3 room and "gui_layer" layers, 4 "gui_gui_layer" layers.
constexpr int32_t LAYER_PASS_ROOM = 3;
constexpr int32_t LAYER_PASS_GUI = 4;
void Room_DrawLayers(const float bounds[4], int32_t mask);
void Layer_DrawEventPass(const float bounds[4], int32_t subtype, int32_t mask);
bool Layer_PreDrawPass(const float bounds[4], bool clear);
void Layer_DrawBackground(const float bounds[4], CLayer* layer, CLayerElement* element);
// The pass mask of a layer: 4 when its name holds "gui_gui_layer", 2 for
// "gui_layer", else 1.
int32_t Layer_PassMask(const CLayer* layer);
