// The camera_* and view_* builtins.
#include <cmath>

#include "core/RValue.h"
#include "graphics/Cameras.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// A camera builtin of fixed argument count: the wrong count raises
// "<name>() - wrong number of arguments"; a missing camera does nothing.
template <int Count>
CCamera* CameraArg(const char* name, int argc, RValue* args, RValue& result) {
    // Set before the checks, so a wrong count or a missing camera leaves -1. A setter that
    // succeeds writes no result of its own and leaves -1 too.
    result = RValue_MakeReal(-1);
    // The count is tested before args[0] is read, since a call without arguments has none. Both
    // failures come back as null, so callers need a single test.
    if (argc != Count) {
        Error_Raise("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return Camera_Find(ZBGetInt32(args, 0));
}

// The id handed back is the camera's slot number in the camera table; the fields keep what the
// constructor gave them.
void F_CameraCreate(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) return Error_Raise("camera_create() - doesn't take any arguments");
    result = RValue_MakeReal(Camera_Create()->id);
}

// Takes four to ten arguments: position and size are required, the others may be left off from the
// right, and anything past the tenth is ignored.
void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc < 4) return Error_Raise("camera_create_view() - must have at least 4 arguments");
    CCamera* c = Camera_Create();
    c->viewX = ZBGetFloat(args, 0);
    c->viewY = ZBGetFloat(args, 1);
    c->viewW = ZBGetFloat(args, 2);
    c->viewH = ZBGetFloat(args, 3);
    // Optional arguments are read when argc shows that they are present. The defaults leave
    // following off: target -1 names nothing, and a negative speed means no limit to FollowAxis.
    // With six arguments the script supplies angle and target, while the speeds become -1 and the
    // borders 0.
    c->angle = argc > 4 ? ZBGetFloat(args, 4) : 0.0f;
    c->targetId = argc > 5 ? ZBGetInt32(args, 5) : -1;
    c->speedX = argc > 6 ? ZBGetFloat(args, 6) : -1.0f;
    c->speedY = argc > 7 ? ZBGetFloat(args, 7) : -1.0f;
    c->borderX = argc > 8 ? ZBGetFloat(args, 8) : 0.0f;
    c->borderY = argc > 9 ? ZBGetFloat(args, 9) : 0.0f;
    // Has to come after the fields are set, because the matrices are derived from them: x 100 and
    // width 640 put the centre at 420.
    c->RebuildMatrices();
    result = RValue_MakeReal(c->id);
}

void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<1>("camera_destroy", argc, args, result)) {
        // activeCamera is a plain pointer that owns nothing, so it must be cleared before the
        // camera is deleted; camera_get_active and Is3D read through it.
        if (g_CameraManager.activeCamera == c) g_CameraManager.activeCamera = nullptr;
        Camera_Destroy(c->id);
    }
}

// Apply brings stale matrices up to date and passes them to the renderer. The camera then becomes
// the one that camera_get_active reports and Is3D tests.
void F_CameraApply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<1>("camera_apply", argc, args, result)) {
        c->Apply();
        g_CameraManager.activeCamera = c;
    }
}

// A missing camera raises an error here, where the CameraArg builtins stay silent. The destination
// keeps its own target and scripts.
void F_CameraCopyTransforms(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 2) return Error_Raise("camera_copy_transforms() - wrong number of arguments");
    CCamera* d = Camera_Find(ZBGetInt32(args, 0));
    if (!d) return Error_Raise("camera_copy_transforms() - camera to copy to doesn't exist");
    CCamera* s = Camera_Find(ZBGetInt32(args, 1));
    if (!s) return Error_Raise("camera_copy_transforms() - camera to copy from doesn't exist");
    if (s == d) return Error_Raise("camera_copy_transforms() - source and destination cameras are the same");
    d->viewX = s->viewX, d->viewY = s->viewY, d->viewW = s->viewW, d->viewH = s->viewH;
    d->speedX = s->speedX, d->speedY = s->speedY, d->borderX = s->borderX, d->borderY = s->borderY;
    d->angle = s->angle;
    // Each setter recomputes the combined matrix and its inverse. After the first call these still
    // mix the new view with the old projection; the second call replaces them with the matching
    // pair.
    d->SetViewMat(s->viewMat);
    d->SetProjMat(s->projMat);
}

void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_CameraManager.activeCamera ? g_CameraManager.activeCamera->id : -1);
}

// Looks the stored id up instead of returning it directly, so a default id that matches no camera
// reads as -1.
void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CCamera* c = Camera_Find(g_DefaultCameraId);
    result = RValue_MakeReal(c ? c->id : -1);
}

// An id without a camera leaves the default as it was, so passing -1 does not clear it. The result
// is not written.
void F_CameraSetDefault(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = ZBGetInt32(args, 0);
    if (Camera_Find(id)) g_DefaultCameraId = id;
}

// The 16 floats of a matrix argument; false after the error.
bool MatrixArg(const char* name, int argc, RValue* args, Matrix* out) {
    // A missing argument, a value of another kind and a null array all become null here and share
    // one error.
    ValueArray* a = argc > 1 && RValue_GetKind(&args[1]) == VALUE_ARRAY ? args[1].arr : nullptr;
    if (!a) {
        Error_Raise("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    if (a->length != 16) {
        Error_Raise("%s() - must be 16 entries in array", name);
        return false;
    }
    // Entries are taken in the order given and narrowed to float, without a sign change for either
    // matrix.
    for (int i = 0; i < 16; ++i) out->m[i] = float(RValue_ToReal(&a->values[i]));
    return true;
}

template <bool View>
void F_CameraSetMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    CCamera* c = CameraArg<2>(name, argc, args, result);
    if (!c) return;
    Matrix m;
    if (!MatrixArg(name, argc, args, &m)) return;
    // A pending rebuild must be done first. If the dirty flag stayed set, the next Apply would
    // rebuild both matrices from the fields and overwrite the one set here.
    if (c->dirty) c->RebuildMatrices();
    // A later change of position, size or angle rebuilds both matrices and so replaces a view
    // matrix set here. Entry 11 of a projection set here decides whether that rebuild is
    // orthographic or perspective.
    if (View) c->SetViewMat(m);
    else c->SetProjMat(m);
}

template <bool View>
void F_CameraGetMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CCamera* c = CameraArg<1>(View ? "camera_get_view_mat" : "camera_get_proj_mat", argc, args, result);
    if (!c) return;
    // Setters such as camera_set_view_pos just mark the camera dirty, so its matrices can lag
    // behind its fields until this runs.
    if (c->dirty) c->RebuildMatrices();
    double v[16];
    for (int i = 0; i < 16; ++i) v[i] = View ? c->viewMat.m[i] : c->projMat.m[i];
    // Negates entries 1, 5, 9 and 13, the column that FlipY negates when Apply fills g_Matrices. A
    // stored entry 5 of 0.5 is returned as -0.5, while the camera's own matrix stays unchanged.
    if (!View)
        for (int row = 0; row < 4; ++row) v[row * 4 + 1] = -v[row * 4 + 1];
    Array_CreateFromReals(&result, 16, v);
}

// The values index kScriptSetters and kScriptGetters, so both tables must keep this order.
enum ScriptSlot { SCRIPT_UPDATE, SCRIPT_BEGIN, SCRIPT_END };
constexpr const char* kScriptSetters[] = {"camera_set_update_script", "camera_set_begin_script",
                                          "camera_set_end_script"};
constexpr const char* kScriptGetters[] = {"camera_get_update_script", "camera_get_begin_script",
                                          "camera_get_end_script"};
// A slot that is neither update nor begin yields endScript.
RValue* ScriptOf(CCamera* c, int slot) {
    return slot == SCRIPT_UPDATE ? &c->updateScript : slot == SCRIPT_BEGIN ? &c->beginScript : &c->endScript;
}

// When SetScript rejects the value, the slot keeps its old script; the result is -1 either way.
template <int Slot>
void F_CameraSetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<2>(kScriptSetters[Slot], argc, args, result))
        c->SetScript(ScriptOf(c, Slot), &args[1], kScriptSetters[Slot]);
}

template <int Slot>
void F_CameraGetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<1>(kScriptGetters[Slot], argc, args, result)) RValue_Assign(&result, ScriptOf(c, Slot));
}

// Field setters of two values (x/y pairs) and one value.
enum Pair { PAIR_POS, PAIR_SIZE, PAIR_SPEED, PAIR_BORDER };
// Indexed by Pair, so the names must stay in the order of the enum.
constexpr const char* kPairNames[] = {"camera_set_view_pos", "camera_set_view_size", "camera_set_view_speed",
                                      "camera_set_view_border"};
template <int P>
void F_CameraSetPair(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CCamera* c = CameraArg<3>(kPairNames[P], argc, args, result);
    if (!c) return;
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2);
    switch (P) {
    // RebuildMatrices works from position and size, so these two cases mark the matrices stale
    // instead of rebuilding them at once; several setters in a row then cost one rebuild.
    case PAIR_POS: c->viewX = a, c->viewY = b, c->dirty = true; break;
    case PAIR_SIZE: c->viewW = a, c->viewH = b, c->dirty = true; break;
    // Speed and border are used in FollowAxis and not in the matrices, so nothing becomes stale.
    case PAIR_SPEED: c->speedX = a, c->speedY = b; break;
    default: c->borderX = a, c->borderY = b; break;
    }
}

// The angle turns the up vector in LookAt, so the view matrix has to be rebuilt before its next
// use.
void F_CameraSetViewAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<2>("camera_set_view_angle", argc, args, result)) {
        c->angle = ZBGetFloat(args, 1);
        c->dirty = true;
    }
}

// The number is stored unchecked and resolved at each following step by FollowedInstance, so the
// target may appear or vanish later.
void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<2>("camera_set_view_target", argc, args, result)) c->targetId = ZBGetInt32(args, 1);
}

// The nine float getters.
struct FieldGetter {
    const char* name;
    // A pointer to member, so one template can read whichever float its table row names.
    float CCamera::*field;
};
// Camera_RegisterBuiltins picks rows by number, 0 to 8, so a row inserted in the middle shifts the
// builtins after it.
constexpr FieldGetter kGetters[] = {
    {"camera_get_view_x", &CCamera::viewX},          {"camera_get_view_y", &CCamera::viewY},
    {"camera_get_view_width", &CCamera::viewW},      {"camera_get_view_height", &CCamera::viewH},
    {"camera_get_view_speed_x", &CCamera::speedX},   {"camera_get_view_speed_y", &CCamera::speedY},
    {"camera_get_view_border_x", &CCamera::borderX}, {"camera_get_view_border_y", &CCamera::borderY},
    {"camera_get_view_angle", &CCamera::angle},
};
template <int I>
void F_CameraGetField(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<1>(kGetters[I].name, argc, args, result))
        result = RValue_MakeReal(double(c->*kGetters[I].field));
}

// A negative target goes back as a plain number, since it names no instance; from 0 up it is
// wrapped as an instance reference.
void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CCamera* c = CameraArg<1>("camera_get_view_target", argc, args, result))
        result = c->targetId < 0 ? RValue_MakeReal(c->targetId) : RValue_MakeRef(REFTAG_INSTANCE, c->targetId);
}

// ---- views ----

RoomView* ViewArg(RValue* args) {
    // Without a room there are no views, and each caller picks its own fallback for null.
    if (!g_CurrentRoom) return nullptr;
    int32_t i = ZBGetInt32(args, 0);
    // An index outside 0 to 7 selects view 0 and raises no error, so both -1 and 8 read or change
    // the first view.
    if (i < 0 || i > 7) i = 0;
    return &g_CurrentRoom->views[i];
}
int32_t Rounded(RValue* args, int i) { return int32_t(std::nearbyint(ZBGetReal(args, i))); }

// Without a room the answer is 0, where the other view getters use -1.
void F_ViewGetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewArg(args);
    result = RValue_MakeReal(v ? v->cameraId : 0);
}
void F_ViewGetVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewArg(args);
    result = RValue_MakeReal(v ? (v->visible ? 1 : 0) : -1);
}
template <int F>
void F_ViewGetPort(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewArg(args);
    // F picks from x, y, width, height in that order; F_ViewSetPort and the registrations use the
    // same numbering.
    const int32_t values[4] = {v ? v->portX : -1, v ? v->portY : -1, v ? v->portWidth : -1, v ? v->portHeight : -1};
    result = RValue_MakeReal(values[F]);
}
void F_ViewGetSurfaceId(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewArg(args);
    result = RValue_MakeRef(REFTAG_SURFACE, v ? v->surfaceId : -1);
}
// The id is not checked against the camera list; View_RefreshCameras turns an id without a camera
// into a null entry.
void F_ViewSetCamera(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (RoomView* v = ViewArg(args)) v->cameraId = Rounded(args, 1);
}
void F_ViewSetVisible(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The value is already a whole number here, so 1 or more means visible: 0.5 rounds to 0 and
    // hides the view, 0.6 rounds to 1 and shows it.
    if (RoomView* v = ViewArg(args)) v->visible = Rounded(args, 1) > 0.5;
}
template <int F>
void F_ViewSetPort(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewArg(args);
    if (!v) return;
    int32_t* fields[4] = {&v->portX, &v->portY, &v->portWidth, &v->portHeight};
    *fields[F] = Rounded(args, 1);
}
void F_ViewSetSurfaceId(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (RoomView* v = ViewArg(args)) v->surfaceId = ZBGetInt32(args, 1);
}

}  // namespace

// The counts must agree with the Count that each function passes to CameraArg. The view functions
// do not look at argc themselves and read as many arguments as are listed here.
void Camera_RegisterBuiltins() {
    Function_Add("camera_create", F_CameraCreate, 0);
    // Given -1 in place of a fixed count because it accepts optional arguments and checks argc
    // itself.
    Function_Add("camera_create_view", F_CameraCreateView, -1);
    Function_Add("camera_destroy", F_CameraDestroy, 1);
    Function_Add("camera_apply", F_CameraApply, 1);
    Function_Add("camera_copy_transforms", F_CameraCopyTransforms, 2);
    Function_Add("camera_get_active", F_CameraGetActive, 0);
    Function_Add("camera_get_default", F_CameraGetDefault, 0);
    Function_Add("camera_set_default", F_CameraSetDefault, 1);
    Function_Add("camera_set_view_mat", F_CameraSetMat<true>, 2);
    Function_Add("camera_set_proj_mat", F_CameraSetMat<false>, 2);
    Function_Add("camera_set_update_script", F_CameraSetScript<SCRIPT_UPDATE>, 2);
    Function_Add("camera_set_begin_script", F_CameraSetScript<SCRIPT_BEGIN>, 2);
    Function_Add("camera_set_end_script", F_CameraSetScript<SCRIPT_END>, 2);
    Function_Add("camera_set_view_pos", F_CameraSetPair<PAIR_POS>, 3);
    Function_Add("camera_set_view_size", F_CameraSetPair<PAIR_SIZE>, 3);
    Function_Add("camera_set_view_speed", F_CameraSetPair<PAIR_SPEED>, 3);
    Function_Add("camera_set_view_border", F_CameraSetPair<PAIR_BORDER>, 3);
    Function_Add("camera_set_view_angle", F_CameraSetViewAngle, 2);
    Function_Add("camera_set_view_target", F_CameraSetViewTarget, 2);
    Function_Add("camera_get_view_mat", F_CameraGetMat<true>, 1);
    Function_Add("camera_get_proj_mat", F_CameraGetMat<false>, 1);
    Function_Add("camera_get_update_script", F_CameraGetScript<SCRIPT_UPDATE>, 1);
    Function_Add("camera_get_begin_script", F_CameraGetScript<SCRIPT_BEGIN>, 1);
    Function_Add("camera_get_end_script", F_CameraGetScript<SCRIPT_END>, 1);
    // The template numbers are row positions in kGetters.
    Function_Add("camera_get_view_x", F_CameraGetField<0>, 1);
    Function_Add("camera_get_view_y", F_CameraGetField<1>, 1);
    Function_Add("camera_get_view_width", F_CameraGetField<2>, 1);
    Function_Add("camera_get_view_height", F_CameraGetField<3>, 1);
    Function_Add("camera_get_view_speed_x", F_CameraGetField<4>, 1);
    Function_Add("camera_get_view_speed_y", F_CameraGetField<5>, 1);
    Function_Add("camera_get_view_border_x", F_CameraGetField<6>, 1);
    Function_Add("camera_get_view_border_y", F_CameraGetField<7>, 1);
    Function_Add("camera_get_view_angle", F_CameraGetField<8>, 1);
    Function_Add("camera_get_view_target", F_CameraGetViewTarget, 1);
    Function_Add("view_get_camera", F_ViewGetCamera, 1);
    Function_Add("view_get_visible", F_ViewGetVisible, 1);
    Function_Add("view_get_xport", F_ViewGetPort<0>, 1);
    Function_Add("view_get_yport", F_ViewGetPort<1>, 1);
    Function_Add("view_get_wport", F_ViewGetPort<2>, 1);
    Function_Add("view_get_hport", F_ViewGetPort<3>, 1);
    Function_Add("view_get_surface_id", F_ViewGetSurfaceId, 1);
    Function_Add("view_set_camera", F_ViewSetCamera, 2);
    Function_Add("view_set_visible", F_ViewSetVisible, 2);
    Function_Add("view_set_xport", F_ViewSetPort<0>, 2);
    Function_Add("view_set_yport", F_ViewSetPort<1>, 2);
    Function_Add("view_set_wport", F_ViewSetPort<2>, 2);
    Function_Add("view_set_hport", F_ViewSetPort<3>, 2);
    Function_Add("view_set_surface_id", F_ViewSetSurfaceId, 2);
}
