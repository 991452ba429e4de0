#pragma once
// Window pixel to room position: the letterbox of the application surface,
// the visible views' ports and their cameras. The views, ports and cameras
// belong to the frame renderer; it describes them here in a MapState.
// Every division by a client size, port extent or scale is guarded: a
// minimised window (client size 0) maps without scaling.

#include <cstdint>

constexpr int32_t kMapViewCount = 32;
constexpr int32_t kRoomViewCount = 8;  // only views 0..7 have a room view record

struct MapView {
    bool visible = false;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    // The room's view record (views 0..7): visible, drawn to the screen
    // (surface id -1).
    bool roomViewVisible = false;
    int32_t surfaceId = -1;
    // The camera's inverse view-projection matrix (16 floats, row vectors
    // on the left: elements 0, 1, 4, 5, 12, 13 are used); null: no camera.
    const float* inverseViewProjection = nullptr;
};

struct MapState {
    int32_t clientWidth = 0, clientHeight = 0;    // the window's client area
    int32_t displayWidth = 0, displayHeight = 0;  // the device's display size
    int32_t appWidth = 0, appHeight = 0;          // application surface
    bool appSurfaceInUse = false;
    bool keepAspect = true;
    float scaleX = 1.0f, scaleY = 1.0f;  // port scale factors
    bool hasRoom = false;
    int32_t roomWidth = 0, roomHeight = 0;
    MapView views[kMapViewCount];
};

// The letterbox offsets (nearest integers) around a kept-aspect application
// surface; 0, 0 otherwise.
void Letterbox_Offsets(const MapState& state, int32_t* x, int32_t* y);
// One view's mapping; false (outputs untouched) for a view out of range,
// invisible or with an empty port.
bool View_WindowToRoom(const MapState& state, int32_t view, int32_t x, int32_t y, int32_t* outX, int32_t* outY,
                       bool throughCamera);
// A window pixel through the visible views (the highest-numbered whose
// port holds it, else the lowest-numbered one), or scaled to the room.
void Window_MapToRoom(const MapState& state, int32_t x, int32_t y, int32_t* outX, int32_t* outY,
                      bool throughCamera);
// The index of the view whose port holds the point, -1 when none.
int32_t View_FindAtWindowPoint(const MapState& state, int32_t x, int32_t y);
