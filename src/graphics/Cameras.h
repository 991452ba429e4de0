// Cameras: the view rectangle, follow settings, matrices and scripts that
// decide which part of the room a view shows, the camera list with its ids,
// the views' camera table, following, the game-save record and the camera
// and view builtins.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"
#include "graphics/Matrices.h"

class CInstance;
class CRoom;
class BufferValueStream;

struct CCamera {
    Matrix projMat = Matrix_Identity();
    Matrix viewMat = Matrix_Identity();
    Matrix viewProjMat = Matrix_Identity();
    Matrix invProjMat = Matrix_Identity();
    Matrix invViewMat = Matrix_Identity();
    Matrix invViewProjMat = Matrix_Identity();
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float speedX = 0, speedY = 0;
    float borderX = 0, borderY = 0;
    float angle = 0;
    int32_t targetId = -1;
    int32_t id = -1;
    RValue beginScript = RValue_MakeReal(-1);
    RValue endScript = RValue_MakeReal(-1);
    RValue updateScript = RValue_MakeReal(-1);
    bool is2D = true;
    bool dirty = false;
    bool roomOwned = false;
    bool keepAfterRoom = false;

    CCamera() = default;
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void SetViewMat(const Matrix& m);
    void SetProjMat(const Matrix& m);
    void UpdateIs2D();
    void BuildOrthoMatrices(float cx, float cy);
    void BuildPerspectiveMatrices(float cx, float cy);
    void RebuildMatrices();
    // Makes the camera's matrices the renderer's (its projection y-flipped).
    void Apply();
    // Update script, or following of the target.
    void Update();
    // Runs one script value; whether a script counted as run.
    bool RunScript(const RValue& script);
    // Checks (the builtin's name in the error) and stores a script value.
    bool SetScript(RValue* slot, const RValue* value, const char* builtinName);
    void CopyTransformsFrom(const CCamera& source);
    void Save(BufferValueStream& stream) const;
    bool Load(BufferValueStream& stream);
};

struct CameraManager {
    CCamera* activeCamera = nullptr;
    std::vector<CCamera*> cameras = std::vector<CCamera*>(1, nullptr);
    CCamera* viewCameras[9] = {};
    int32_t searchStart = 0;
    int32_t lastIndex = -1;
    CCamera* fallbackCamera = nullptr;
};
extern CameraManager g_CameraManager;
extern int32_t g_DefaultCameraId;

CCamera* Camera_Create();
void CameraManager_AddAt(CCamera* camera, int32_t index);
CCamera* Camera_Find(int32_t id);
int32_t Camera_IndexOf(int32_t id);
void Camera_Destroy(int32_t id);
void CameraManager_Clear();
void View_RefreshCameras();
// The default camera, else the fallback camera (made when missing).
CCamera* Camera_DefaultOrFallback();
// The instance camera scripts run as (the room's internal instance).
CInstance* Camera_ScriptInstance();

// The room hooks of the runtime and the game-save slots.
void Cameras_InstallHooks();
void Cameras_MarkRoots();
// Game data loading: the list is emptied and the default camera made.
void Cameras_LoadBegin();
void Cameras_Shutdown();

void Camera_RegisterBuiltins();
