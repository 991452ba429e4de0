// The hook table of the cameras and views: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CRoom;
struct RoomView;

// ---- cameras and views ------------------------------------------------------------------------------
struct CameraHooks {
    void (*roomStart)(CRoom* room);  // refresh views and cameras; default: nothing
    void (*roomEnd)(CRoom* room);    // destroy the room's cameras; default: nothing
    // A camera for a view read from the ROOM chunk: the view rectangle,
    // speeds, borders, angle 0 and the followed object as target, looking at
    // the view's centre. Returns its id. Default: -1 (none).
    int32_t (*createViewCamera)(const RoomView& view);
    // A room-copy camera made from an existing camera (its keep flag taken
    // over). Default: -1 (no camera has that id).
    int32_t (*copyViewCamera)(int32_t sourceCameraId);
    // The ROOM chunk is read: cameras made from now on never take the slots
    // of the resources' view cameras. Default: nothing.
    void (*roomCamerasLoaded)();
    // A window position in room coordinates through the views. Default: the
    // window position unchanged.
    void (*windowToRoom)(float windowX, float windowY, int32_t* roomX, int32_t* roomY);
    // A window position in view space (collision space 1): the room position
    // through the views minus the view position of the camera of the view
    // under it; with no such view, the room position the views give without
    // their cameras. Default: the window position unchanged.
    void (*windowToViewSpace)(float windowX, float windowY, float* x, float* y);
    // Whether a camera that is not 2D is active (tiled entries then draw
    // once). Default: false (no camera).
    bool (*is3D)();
    // The room size a perspective view covers. Default: the running room's
    // size, 1 x 1 without a room.
    void (*roomSize)(float* width, float* height);
    // The corners of a camera's view in room coordinates (its inverse
    // view-projection applied to the clip-space corners (-1, 1), (1, 1),
    // (1, -1), (-1, -1)), brought up to date first. False when the id names
    // no camera. Default: false.
    bool (*viewQuad)(int32_t cameraId, float corners[4][2]);
    // The view width and height of a camera; false when the id names no
    // camera. Default: false.
    bool (*viewSize)(int32_t cameraId, float* width, float* height);
};
extern CameraHooks g_CameraHooks;
