/*
 * Keeps the game's cameras in a table that owns them, where a camera's id is its slot number, and
 * derives their matrices from position, size and angle. A changed field marks a camera dirty, and
 * the matrices are rebuilt before Apply, Update or ViewQuad uses them. Update runs the camera's
 * script or, without one, follows an instance. The active, fallback and view pointers own nothing,
 * so deleting a camera must clear them. Cameras_InstallHooks connects all this to room changes and
 * to saving; a load is parsed into a separate list before the live cameras are replaced.
 */
#include "graphics/Cameras.h"

#include <cmath>

#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/MethodCall.h"
#include "core/ScriptObject.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/Surfaces.h"
#include "io/buffer/BufferStream.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/SaveLoadHooks.h"
#include "vm/FunctionIndex.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"

CameraManager g_CameraManager;
// -1 means that no default is chosen; Camera_DefaultOrFallback then supplies a camera.
int32_t g_DefaultCameraId = -1;

namespace {
constexpr double kDegToRad = 0.017453292;

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

bool HoldsObject(const RValue& v) { return RValue_GetKind(&v) == VALUE_OBJECT && v.obj; }

// The eye sits straight in front of the target on the z = 0 plane, so the angle turns the up
// vector alone: 0 degrees gives up (0, 1), 90 degrees gives (-1, 0).
Matrix LookAt(float cx, float cy, float eyeZ, float angle) {
    const double rad = -double(angle) * kDegToRad;
    const float eye[3] = {cx, cy, eyeZ};
    const float target[3] = {cx, cy, 0.0f};
    const float up[3] = {float(std::sin(rad)), float(std::cos(rad)), 0.0f};
    return Matrix_LookAt(eye, target, up);
}

// Works on a copy, so a camera's projMat stays unflipped and just the matrix given to the renderer
// has y reversed.
Matrix FlipY(const Matrix& m) {
    Matrix r = m;
    for (int row = 0; row < 4; ++row) r.at(row, 1) = -r.at(row, 1);
    return r;
}

}  // namespace

// ---- the camera record -------------------------------------------------------------------

CCamera::~CCamera() {
    // Each script value may hold a method object, so it has to be released along with the camera.
    RValue_Free(&beginScript);
    RValue_Free(&endScript);
    RValue_Free(&updateScript);
}

// With row vectors, entry 11 feeds z into w, and the other projection entries tested mix one axis
// into another. View entries 2 and 6 make depth depend on x or y. A turned view therefore still
// counts as 2D, while a perspective projection, with 1 in entry 11, does not.
void CCamera::UpdateIs2D() {
    const float* p = projMat.m;
    const float* v = viewMat.m;
    is2D = p[11] == 0.0f && p[4] == 0.0f && p[8] == 0.0f && p[1] == 0.0f && p[9] == 0.0f && p[2] == 0.0f &&
           p[6] == 0.0f && v[2] == 0.0f && v[6] == 0.0f;
}

// The way to change viewMat: a direct write would leave the inverses, the combined matrix and is2D
// behind. The product must be formed before its inverse is taken.
void CCamera::SetViewMat(const Matrix& m) {
    viewMat = m;
    Matrix_Inverse(viewMat, invViewMat);
    viewProjMat = Matrix_Multiply(viewMat, projMat);
    Matrix_Inverse(viewProjMat, invViewProjMat);
    UpdateIs2D();
}

// Besides refreshing what depends on it, the new projection fixes the kind of later rebuilds
// through its entry 11.
void CCamera::SetProjMat(const Matrix& m) {
    projMat = m;
    Matrix_Inverse(projMat, invProjMat);
    viewProjMat = Matrix_Multiply(viewMat, projMat);
    Matrix_Inverse(viewProjMat, invViewProjMat);
    UpdateIs2D();
}

// The eye at -16000 with a depth range of 32000 covers world z from -16000 to 16000, centred on
// the z = 0 plane.
void CCamera::BuildOrthoMatrices(float cx, float cy) {
    SetViewMat(LookAt(cx, cy, -16000.0f, angle));
    SetProjMat(Matrix_Ortho(viewW, viewH, 0.0f, 32000.0f));
    dirty = false;
}

void CCamera::BuildPerspectiveMatrices(float cx, float cy) {
    // The eye stands viewW away from the z = 0 plane, so that the view rectangle exactly fills the
    // screen there. For 640 by 480, a point 320 right of centre gets 2 * 320 / 640 = 1, the edge
    // of clip space.
    SetViewMat(LookAt(cx, cy, -viewW, angle));
    Matrix p = Matrix_Identity();
    // For 640 by 480 this is -0.75, which makes entry 5 about -2.67. A width or height of zero
    // gives 0 and keeps the identity projection, avoiding a division by zero.
    const float f = viewW != 0.0f ? -viewH / viewW : 0.0f;
    if (f != 0.0f) {
        p = Matrix{};
        p.m[0] = 2.0f;
        p.m[5] = 2.0f / f;
        p.m[10] = 1.0000312f;
        p.m[11] = 1.0f;
        p.m[14] = -1.0000312f;
    }
    SetProjMat(p);
    dirty = false;
}

// Entry 11 of the current projection is 0 for an orthographic camera and 1 after
// BuildPerspectiveMatrices, so a camera keeps its kind through rebuilds.
void CCamera::RebuildMatrices() {
    const float cx = viewX + viewW * 0.5f, cy = viewY + viewH * 0.5f;
    if (projMat.m[11] == 0.0f) BuildOrthoMatrices(cx, cy);
    else BuildPerspectiveMatrices(cx, cy);
}

void CCamera::Apply() {
    if (dirty) RebuildMatrices();
    Graphics_SetViewFromMatrices(viewMat, projMat, &invViewMat, &invViewProjMat);
    if (!HaveDevice()) return;
    // Geometry already batched belongs to the old matrices, so it is flushed before they change.
    // The derived matrices are updated last, once view and projection are both in place.
    Graphics_FlushBatch();
    g_Matrices[MATRIX_VIEW] = viewMat;
    g_Matrices[MATRIX_PROJECTION] = FlipY(projMat);
    g_View.frustumStale = true;
    Graphics_UpdateDerivedMatrices();
}

namespace {
// A target from 100000 up is an instance id; a smaller one is an object index and means that
// object's first instance that is neither destroyed nor deactivated. Negative means none.
CInstance* FollowedInstance(int32_t target) {
    if (target < 0) return nullptr;
    CInstance* inst = nullptr;
    if (target >= 100000) {
        inst = Instance_Find(target);
    } else if (CObject* o = Object_Find(target)) {
        for (InstanceListNode* n = o->allInstances.first; n; n = n->next)
            if (n->instance && !n->instance->IsDestroyed() && !n->instance->IsDeactivated()) {
                inst = n->instance;
                break;
            }
    }
    // The object branch has already filtered its choice; this test is for an instance found by id.
    if (!inst || inst->IsDestroyed() || inst->IsDeactivated()) return nullptr;
    return inst;
}

// One axis of following: the border rule, the room limit, the speed limit.
float FollowAxis(float pos, float size, float border, float speed, float target, float roomSize, bool haveRoom) {
    float n;
    // Borders that meet in the middle leave no free zone, so the view centres on the target: size
    // 640, border 320 and target 500 give 180.
    if (2.0f * border >= size) {
        n = target - size * 0.5f;
    } else {
        // Otherwise the view moves just far enough to keep the target a border away from the edge:
        // pos 0, size 640, border 100 and target 600 give 60.
        n = pos;
        if (pos > target - border) n = target - border;
        else if (target + border > pos + size) n = target + border - size;
    }
    // The far limit comes after the near one and so wins when the view is larger than the room:
    // size 640 in a room of 320 gives -320.
    n = std::max(0.0f, n);
    if (haveRoom && n + size > roomSize) n = roomSize - size;
    // A negative speed sets no limit and 0 holds the axis still. From 100 towards 150 at speed 8
    // the step ends at 108. Being last, this can keep a view outside the room limits for several
    // updates.
    if (speed >= 0) {
        if (pos > n && pos - n > speed) n = pos - speed;
        if (n > pos && n - pos > speed) n = pos + speed;
    }
    return n;
}
}  // namespace

// A camera with a script leaves its movement to that script, so following is skipped even if a
// target is set.
void CCamera::Update() {
    if (RunScript(updateScript)) {
        if (dirty) RebuildMatrices();
        return;
    }
    if (CInstance* inst = FollowedInstance(targetId)) {
        if (inst->flags & INSTFLAG_BBOX_DIRTY) g_CollisionHooks.computeBoundingBox(inst);
        // Rounded down to whole units, so fractional movement of the instance does not shift the
        // view: 100.7 counts as 100.
        const float tx = std::floor(inst->x), ty = std::floor(inst->y);
        const bool haveRoom = g_CurrentRoom != nullptr;
        const float rw = haveRoom ? float(g_CurrentRoom->width) : 0, rh = haveRoom ? float(g_CurrentRoom->height) : 0;
        const float nx = FollowAxis(viewX, viewW, borderX, speedX, tx, rw, haveRoom);
        const float ny = FollowAxis(viewY, viewH, borderY, speedY, ty, rh, haveRoom);
        viewX = nx;
        viewY = ny;
        const float cx = nx + viewW * 0.5f, cy = ny + viewH * 0.5f;
        if (projMat.m[11] == 0.0f) BuildOrthoMatrices(cx, cy);
        else BuildPerspectiveMatrices(cx, cy);
    }
    // The build methods clear the flag, so this does work just when nothing was followed.
    if (dirty) RebuildMatrices();
}

// The return value tells whether a script is set, not whether one ran. Update relies on this to
// choose between script and following.
bool CCamera::RunScript(const RValue& script) {
    EventGlobalsScope scope(g_CurrentEvent.eventType, g_CurrentEvent.eventNumber, id);
    CInstance* si = Camera_ScriptInstance();
    if (RValue_GetKind(&script) == VALUE_OBJECT) {
        // An object that is not a method, or a null one, runs nothing but still counts as a set
        // script.
        if (script.obj && script.obj->m_objectKind == OBJECT_KIND_METHOD) {
            RValue result = RValue_MakeUndefined();
            Method_InvokeValue(si, si, &result, &script, 0, nullptr);
            RValue_Free(&result);
        }
        return true;
    }
    const int32_t sid = RValue_ToInt32(&script);
    // -1 is the number for no script, also written by Save in place of a method.
    if (sid == -1) return false;
    if (si) {
        RValue result = RValue_MakeUndefined();
        // Script numbers below the base are raised by it, so plain and already offset indices
        // reach the same script.
        Script_Perform(sid < FUNCTION_INDEX_SCRIPT_BASE ? sid + FUNCTION_INDEX_SCRIPT_BASE : sid, si, si, 0, &result,
                       nullptr);
        RValue_Free(&result);
    }
    return true;
}

// A rejected value leaves the slot untouched and returns false.
bool CCamera::SetScript(RValue* slot, const RValue* value, const char* builtinName) {
    if (!Script_CheckReference(value, builtinName)) return false;
    // Cameras are no script objects: a stored method is reached by the
    // collector through the camera list's root provider.
    GCOwnerScope owner(nullptr);
    RValue_Assign(slot, value);
    return true;
}

// Copies the derived matrices and is2D as they stand, so nothing is recomputed. Speeds, borders,
// target, dirty flag and scripts are left to the caller, as CopyViewCamera shows.
void CCamera::CopyTransformsFrom(const CCamera& s) {
    projMat = s.projMat;
    viewMat = s.viewMat;
    viewProjMat = s.viewProjMat;
    invProjMat = s.invProjMat;
    invViewMat = s.invViewMat;
    invViewProjMat = s.invViewProjMat;
    viewX = s.viewX;
    viewY = s.viewY;
    viewW = s.viewW;
    viewH = s.viewH;
    angle = s.angle;
    is2D = s.is2D;
}

// Writes 112 values in a fixed order that Load must mirror exactly: id, 96 matrix entries, nine
// floats, target, three scripts and two flags.
void CCamera::Save(BufferValueStream& s) const {
    s.WriteInt32(id);
    for (const Matrix* m : {&projMat, &viewMat, &viewProjMat, &invProjMat, &invViewMat, &invViewProjMat})
        for (float f : m->m) s.WriteFloat(f);
    for (float f : {viewX, viewY, viewW, viewH, speedX, speedY, borderX, borderY, angle}) s.WriteFloat(f);
    s.WriteInt32(targetId);
    // A method object has no number to store, so it is saved as -1 and comes back as no script.
    for (const RValue* v : {&beginScript, &endScript, &updateScript})
        s.WriteInt32(RValue_GetKind(v) == VALUE_OBJECT ? -1 : RValue_ToInt32(v));
    s.WriteInt32(is2D ? 1 : 0);
    s.WriteInt32(dirty ? 1 : 0);
}

// Stops at the first failed read and leaves the camera partly filled; ParseCameras then discards
// it.
bool CCamera::Load(BufferValueStream& s) {
    if (!s.ReadInt32(&id)) return false;
    for (Matrix* m : {&projMat, &viewMat, &viewProjMat, &invProjMat, &invViewMat, &invViewProjMat})
        for (float& f : m->m)
            if (!s.ReadFloat(&f)) return false;
    for (float* f : {&viewX, &viewY, &viewW, &viewH, &speedX, &speedY, &borderX, &borderY, &angle})
        if (!s.ReadFloat(f)) return false;
    if (!s.ReadInt32(&targetId)) return false;
    for (RValue* v : {&beginScript, &endScript, &updateScript}) {
        int32_t sid = -1;
        if (!s.ReadInt32(&sid)) return false;
        RValue_Free(v);
        *v = RValue_MakeReal(sid);
    }
    int32_t a = 0, b = 0;
    if (!s.ReadInt32(&a) || !s.ReadInt32(&b)) return false;
    is2D = a != 0;
    dirty = b != 0;
    return true;
}

// ---- the camera list ---------------------------------------------------------------------

CCamera* Camera_Create() {
    CameraManager& m = g_CameraManager;
    CCamera* c = new CCamera();
    const int32_t capacity = int32_t(m.cameras.size());
    int32_t slot = -1;
    // Slots below searchStart are passed over even when empty, which keeps later cameras behind
    // the ones loaded with the room.
    for (int32_t i = std::max(0, m.searchStart); i < capacity; ++i)
        if (!m.cameras[size_t(i)]) {
            slot = i;
            break;
        }
    // With no free slot the table doubles and the first new slot is taken: 4 slots become 8 and
    // the camera gets id 4.
    if (slot < 0) {
        m.cameras.resize(size_t(capacity) * 2, nullptr);
        slot = capacity;
    }
    m.cameras[size_t(slot)] = c;
    c->id = slot;
    m.lastIndex = slot;
    return c;
}

void CameraManager_AddAt(CCamera* camera, int32_t index) {
    if (!camera) return;
    CameraManager& m = g_CameraManager;
    if (index == -1) {
        // Placed as a new camera is: the slot search of Camera_Create.
        CCamera* placeholder = Camera_Create();
        // The placeholder serves to claim a slot; the real camera then replaces it there under the
        // same id.
        const int32_t slot = placeholder->id;
        delete placeholder;
        m.cameras[size_t(slot)] = camera;
        camera->id = slot;
        return;
    }
    if (index < 0) return;
    const int64_t capacity = int64_t(m.cameras.size());
    // Doubles if that is enough, otherwise leaves 16 slots from the index on: with 4 slots, index
    // 6 gives 8 and index 100 gives 116.
    if (index >= capacity) m.cameras.resize(size_t(index < capacity * 2 ? capacity * 2 : int64_t(index) + 16), nullptr);
    // A camera already in the slot is destroyed, so that it does not leak and no pointer to it
    // remains.
    if (m.cameras[size_t(index)]) Camera_Destroy(index);
    m.cameras[size_t(index)] = camera;
    camera->id = index;
}

// Tries the last slot used, then the cameras of the current views, then the whole table. A hit in
// the scan is remembered for the next call.
CCamera* Camera_Find(int32_t id) {
    CameraManager& m = g_CameraManager;
    const int32_t n = int32_t(m.cameras.size());
    if (m.lastIndex >= 0 && m.lastIndex < n && m.cameras[size_t(m.lastIndex)] &&
        m.cameras[size_t(m.lastIndex)]->id == id)
        return m.cameras[size_t(m.lastIndex)];
    for (CCamera* c : m.viewCameras)
        if (c && c->id == id) return c;
    if (id == -1) return nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (m.cameras[size_t(i)] && m.cameras[size_t(i)]->id == id) {
            m.lastIndex = i;
            return m.cameras[size_t(i)];
        }
    return nullptr;
}

// Gives the slot instead of the pointer and leaves viewCameras out, since View_RefreshCameras
// fills those entries through this function.
int32_t Camera_IndexOf(int32_t id) {
    CameraManager& m = g_CameraManager;
    if (id == -1) return -1;
    const int32_t n = int32_t(m.cameras.size());
    if (m.lastIndex >= 0 && m.lastIndex < n && m.cameras[size_t(m.lastIndex)] &&
        m.cameras[size_t(m.lastIndex)]->id == id)
        return m.lastIndex;
    for (int32_t i = 0; i < n; ++i)
        if (m.cameras[size_t(i)] && m.cameras[size_t(i)]->id == id) {
            m.lastIndex = i;
            return i;
        }
    return -1;
}

// An unknown id does nothing. Pointers to the camera are cleared before the delete, so none is
// left dangling.
void Camera_Destroy(int32_t id) {
    CameraManager& m = g_CameraManager;
    const int32_t slot = Camera_IndexOf(id);
    if (slot < 0) return;
    CCamera* c = m.cameras[size_t(slot)];
    if (m.activeCamera == c) m.activeCamera = nullptr;
    if (m.fallbackCamera == c) m.fallbackCamera = nullptr;
    Surface_ForgetCamera(id);
    // Needed besides the refresh at the end, which returns early when there is no current room.
    for (CCamera*& v : m.viewCameras)
        if (v == c) v = nullptr;
    delete c;
    m.cameras[size_t(slot)] = nullptr;
    if (m.lastIndex == slot) m.lastIndex = -1;
    View_RefreshCameras();
}

void View_RefreshCameras() {
    if (!g_CurrentRoom) return;
    CameraManager& m = g_CameraManager;
    auto at = [&](int32_t id) {
        const int32_t i = Camera_IndexOf(id);
        return i >= 0 ? m.cameras[size_t(i)] : nullptr;
    };
    // Entry 0 is the default camera and entries 1 to 8 are the room's views, so view 3 is found in
    // entry 4.
    m.viewCameras[0] = at(g_DefaultCameraId);
    for (int32_t i = 0; i < 8; ++i) m.viewCameras[1 + i] = at(g_CurrentRoom->views[i].cameraId);
}

// Empties the slots but keeps the table's size, searchStart and the default id; callers reset
// those when they need to.
void CameraManager_Clear() {
    CameraManager& m = g_CameraManager;
    for (CCamera*& c : m.cameras) {
        delete c;
        c = nullptr;
    }
    for (CCamera*& v : m.viewCameras) v = nullptr;
    m.activeCamera = nullptr;
    m.fallbackCamera = nullptr;
    m.lastIndex = -1;
}

CCamera* Camera_DefaultOrFallback() {
    CameraManager& m = g_CameraManager;
    if (CCamera* c = Camera_Find(g_DefaultCameraId)) return c;
    // Made on first need and kept for later calls. It lives in the camera table like the others,
    // so Camera_Destroy has to clear this pointer as well.
    if (!m.fallbackCamera) m.fallbackCamera = Camera_Create();
    return m.fallbackCamera;
}

CInstance* Camera_ScriptInstance() { return g_CurrentRoom ? Room_InternalInstance() : nullptr; }

// Methods held by cameras have no owning script object, so without this the collector could free
// one still in use. Plain script numbers need no marking.
void Cameras_MarkRoots() {
    for (CCamera* c : g_CameraManager.cameras) {
        if (!c) continue;
        for (const RValue* v : {&c->beginScript, &c->endScript, &c->updateScript})
            if (HoldsObject(*v)) GC_MarkRootValue(v);
    }
}

// With the table empty and the search back at 0, the new default camera receives id 0.
void Cameras_LoadBegin() {
    CameraManager_Clear();
    g_CameraManager.searchStart = 0;
    g_DefaultCameraId = Camera_Create()->id;
}

void Cameras_Shutdown() {
    CameraManager_Clear();
    // One empty slot is kept because Camera_Create grows by doubling, and twice zero would stay
    // zero.
    g_CameraManager.cameras.assign(1, nullptr);
    g_CameraManager.searchStart = 0;
    g_DefaultCameraId = -1;
}

// ---- the runtime's hooks --------------------------------------------------------------------

namespace {

int32_t CreateViewCamera(const RoomView& v) {
    CCamera* c = Camera_Create();
    c->viewX = v.viewX;
    c->viewY = v.viewY;
    c->viewW = v.viewWidth;
    c->viewH = v.viewHeight;
    c->speedX = float(v.speedX);
    c->speedY = float(v.speedY);
    c->borderX = float(v.borderX);
    c->borderY = float(v.borderY);
    c->targetId = v.followed;
    c->angle = 0;
    // Builds orthographic matrices directly instead of through RebuildMatrices, so the kind does
    // not depend on the new camera's initial projection.
    c->BuildOrthoMatrices(v.viewX + v.viewWidth * 0.5f, v.viewY + v.viewHeight * 0.5f);
    return c->id;
}

int32_t CopyViewCamera(int32_t sourceId) {
    CCamera* s = Camera_Find(sourceId);
    if (!s) return -1;
    // The table stores pointers, so the source stays valid even if this call makes the table grow.
    CCamera* c = Camera_Create();
    c->CopyTransformsFrom(*s);
    c->speedX = s->speedX;
    c->speedY = s->speedY;
    c->borderX = s->borderX;
    c->borderY = s->borderY;
    c->targetId = s->targetId;
    c->dirty = s->dirty;
    // Goes through SetScript so the values are checked and stored without a collector owner, as
    // for scripts set by the game.
    c->SetScript(&c->beginScript, &s->beginScript, "camera_set_begin_script");
    c->SetScript(&c->endScript, &s->endScript, "camera_set_end_script");
    c->SetScript(&c->updateScript, &s->updateScript, "camera_set_update_script");
    // Marks the copy for removal by RoomEnd, unless keepAfterRoom is set.
    c->roomOwned = true;
    c->keepAfterRoom = s->keepAfterRoom;
    return c->id;
}

// Moves the start of the slot search to the last used index: if that is 5 and occupied, the next
// camera gets 6 or later.
void RoomCamerasLoaded() { g_CameraManager.searchStart = std::max(0, g_CameraManager.lastIndex); }

void RoomStart(CRoom*) { View_RefreshCameras(); }

void RoomEnd(CRoom* room) {
    CameraManager& m = g_CameraManager;
    // The flags must be updated before the sweep below reads them. Cameras not attached to a view
    // keep the flag they already have.
    if (room)
        for (const RoomView& v : room->views)
            if (CCamera* c = Camera_Find(v.cameraId)) c->keepAfterRoom = room->persistent;
    // Camera_Destroy empties a slot without resizing the table, so the index stays valid through
    // the loop.
    for (size_t i = size_t(std::max(0, m.searchStart)); i < m.cameras.size(); ++i) {
        CCamera* c = m.cameras[i];
        if (c && c->roomOwned && !c->keepAfterRoom) Camera_Destroy(c->id);
    }
    // Comes after the sweep because each Camera_Destroy refills these entries from the current
    // room.
    for (CCamera*& v : m.viewCameras) v = nullptr;
}

bool Is3D() { return g_CameraManager.activeCamera && !g_CameraManager.activeCamera->is2D; }

void RoomSize(float* w, float* h) {
    *w = g_CurrentRoom ? float(g_CurrentRoom->width) : 1.0f;
    *h = g_CurrentRoom ? float(g_CurrentRoom->height) : 1.0f;
}

// Maps the four clip corners back to world space, starting at (-1, 1) and going round by (1, 1).
// Returns false and leaves corners untouched when the camera is missing.
bool ViewQuad(int32_t id, float corners[4][2]) {
    CCamera* c = Camera_Find(id);
    if (!c) return false;
    if (c->dirty) c->RebuildMatrices();
    const float clip[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const float* m = c->invViewProjMat.m;
    for (int i = 0; i < 4; ++i) {
        const float x = clip[i][0], y = clip[i][1];
        // Clip z is taken as 0, so its terms drop out. Dividing by w undoes perspective; for a w
        // of 0 the division uses 1 instead.
        const float w = x * m[3] + y * m[7] + m[15];
        const float d = w != 0.0f ? w : 1.0f;
        corners[i][0] = (x * m[0] + y * m[4] + m[12]) / d;
        corners[i][1] = (x * m[1] + y * m[5] + m[13]) / d;
    }
    return true;
}

// Owns the parsed cameras until ApplyCameras moves them out and leaves null entries behind.
struct ParsedCameras {
    std::vector<CCamera*> cameras;
    ~ParsedCameras() {
        for (CCamera* c : cameras) delete c;
    }
};

// Empty slots are written as a 0 flag: four slots with cameras in 0 and 2 give 4, then 1 and a
// record, 0, 1 and a record, 0.
void SaveCameras(BufferValueStream& s) {
    const std::vector<CCamera*>& list = g_CameraManager.cameras;
    s.WriteInt32(int32_t(list.size()));
    for (CCamera* c : list) {
        s.WriteInt32(c ? 1 : 0);
        if (c) c->Save(s);
    }
}

// Touches no live camera, so a damaged stream leaves the running game's cameras as they were.
bool ParseCameras(BufferValueStream& s, void** parsed) {
    *parsed = nullptr;
    int32_t slots = 0;
    if (!s.ReadCount(&slots, 1 << 16, 4)) return false;
    auto* out = new ParsedCameras();
    for (int32_t i = 0; i < slots; ++i) {
        int32_t present = 0;
        bool ok = s.ReadInt32(&present) && (present == 0 || present == 1);
        if (ok && present == 1) {
            CCamera* c = new CCamera();
            // The id is bounded because CameraManager_AddAt grows the table to hold it.
            ok = c->Load(s) && c->id >= 0 && c->id < (1 << 16);
            // Added even when loading failed, so that deleting the list frees the partial camera
            // too.
            out->cameras.push_back(c);
        }
        if (!ok) {
            delete out;
            return false;
        }
    }
    *parsed = out;
    return true;
}

void ApplyCameras(void* parsed) {
    auto* p = static_cast<ParsedCameras*>(parsed);
    if (!p) return;
    CameraManager_Clear();
    for (CCamera*& c : p->cameras) {
        // Each camera returns to its saved id, so ids held by scripts and views still match. If
        // two records share an id, the later one replaces the earlier.
        CameraManager_AddAt(c, c->id);
        c = nullptr;
    }
    View_RefreshCameras();
}

// Needed after ApplyCameras too, which empties the list but does not delete it.
void FreeCameras(void* parsed) { delete static_cast<ParsedCameras*>(parsed); }

}  // namespace

void Cameras_InstallHooks() {
    g_CameraHooks.roomStart = RoomStart;
    g_CameraHooks.roomEnd = RoomEnd;
    g_CameraHooks.createViewCamera = CreateViewCamera;
    g_CameraHooks.copyViewCamera = CopyViewCamera;
    g_CameraHooks.roomCamerasLoaded = RoomCamerasLoaded;
    g_CameraHooks.is3D = Is3D;
    g_CameraHooks.roomSize = RoomSize;
    g_CameraHooks.viewQuad = ViewQuad;
    // Reads the size fields directly, which need no rebuild; a missing camera leaves the outputs
    // unchanged.
    g_CameraHooks.viewSize = [](int32_t id, float* w, float* h) {
        const CCamera* c = Camera_Find(id);
        if (!c) return false;
        *w = c->viewW, *h = c->viewH;
        return true;
    };
    g_SaveLoadHooks.saveCameras = SaveCameras;
    g_SaveLoadHooks.parseCameras = ParseCameras;
    g_SaveLoadHooks.applyCameras = ApplyCameras;
    g_SaveLoadHooks.freeCameras = FreeCameras;
}
