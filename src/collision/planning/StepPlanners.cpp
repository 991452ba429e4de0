#include "collision/planning/StepPlanners.h"

#include <cmath>

#include "collision/Queries.h"
#include "collision/planning/Path.h"
#include "core/RValue.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

MPPotentialSettings g_MPPotentialSettings;

namespace {

#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

constexpr float kPi = 3.1415927f;

bool IsInstance(const CInstance* self) { return Event_IsInstanceObject(self); }

// Whether self placed at (px, py) meets no obstacle of the target.
bool FreeAt(CInstance* self, float px, float py, int32_t target, bool checkAll) {
    if (target == QUERY_TARGET_ALL)
        return checkAll ? Collision_PlaceEmpty(self, px, py) : Collision_PlaceFree(self, px, py);
    return Collision_InstancePlace(self, px, py, target, nullptr) == nullptr;
}

float Wrap360(float d) {
    d = std::fmod(d, 360.0f);
    return d < 0 ? d + 360.0f : d;
}

// Turns self towards a point and moves onto it.
void FaceAndMove(CInstance* self, float tx, float ty) {
    self->direction = Wrap360(MP_PointDirection(self->x, self->y, tx, ty));
    self->UpdateSpeedsFromDirection();
    self->SetPosition(tx, ty);
}

enum class StepStart { Refused, AtGoal, Go };

// The start of a step: an object target needs self to be an instance (else
// "current self is not an instance"); self may already be at the goal; else
// the way to the goal and its length.
StepStart BeginStep(CInstance* self, float xg, float yg, int32_t target, float* dx, float* dy, float* d) {
    if (target != QUERY_TARGET_ALL && !IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return StepStart::Refused;
    }
    if (self->x == xg && self->y == yg) return StepStart::AtGoal;
    *dx = xg - self->x, *dy = yg - self->y;
    *d = std::sqrt(*dx * *dx + *dy * *dy);
    return StepStart::Go;
}

}  // namespace

float MP_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    return a <= 0 ? -a : 360.0f - a;
}

bool Collision_LinearStep(CInstance* self, float xg, float yg, float stepSize, int32_t target, bool checkAll) {
    float dx = 0, dy = 0, d = 0;
    if (const StepStart start = BeginStep(self, xg, yg, target, &dx, &dy, &d); start != StepStart::Go)
        return start == StepStart::AtGoal;
    float tx = xg, ty = yg;
    const bool reached = stepSize >= d;
    if (!reached) tx = self->x + dx * stepSize / d, ty = self->y + dy * stepSize / d;
    if (FreeAt(self, tx, ty, target, checkAll)) FaceAndMove(self, tx, ty);
    return reached;
}

bool Collision_PotentialTryDirection(CInstance* self, float heading, float stepSize, int32_t target, bool checkAll) {
    const MPPotentialSettings& st = g_MPPotentialSettings;
    auto normalise = [](float h) {
        // Bounded: a heading far outside one turn is reduced first.
        if (!std::isfinite(h)) return h;
        if (std::fabs(h) > 3600) h = std::fmod(h, 360.0f);
        while (h <= 0) h += 360;
        while (h >= 360) h -= 360;
        return h;
    };
    float turn = std::fabs(normalise(self->direction) - normalise(heading));
    if (turn > 180) turn = 360 - turn;
    if (!(turn <= st.maxRotation)) return false;
    const float a = heading * kPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    if (!FreeAt(self, self->x + c * stepSize * st.ahead, self->y - s * stepSize * st.ahead, target, checkAll))
        return false;
    const float nx = self->x + c * stepSize, ny = self->y - s * stepSize;
    if (!FreeAt(self, nx, ny, target, checkAll)) return false;
    self->SetDirection(heading);
    self->SetPosition(nx, ny);
    return true;
}

bool Collision_PotentialStep(CInstance* self, float xg, float yg, float stepSize, int32_t target, bool checkAll) {
    float dx = 0, dy = 0, d = 0;
    if (const StepStart start = BeginStep(self, xg, yg, target, &dx, &dy, &d); start != StepStart::Go)
        return start == StepStart::AtGoal;
    if (stepSize >= d) {
        if (FreeAt(self, xg, yg, target, checkAll)) FaceAndMove(self, xg, yg);
        return true;
    }
    const MPPotentialSettings& st = g_MPPotentialSettings;
    const float m = MP_PointDirection(self->x, self->y, xg, yg);
    for (float o = 0; o < 180; o += st.rotationStep) {
        if (Collision_PotentialTryDirection(self, m - o, stepSize, target, checkAll)) return false;
        if (Collision_PotentialTryDirection(self, m + o, stepSize, target, checkAll)) return false;
    }
    if (st.onSpot) {
        self->direction = Wrap360(self->direction + st.maxRotation);
        self->UpdateSpeedsFromDirection();
    }
    return false;
}

namespace {

// ---- builtins ---------------------------------------------------------------------------------

// Whether self is an instance; raises "current self is not an instance" when
// it is not.
bool SelfIsInstance(const CInstance* self) {
    if (IsInstance(self)) return true;
    Error_Raise("current self is not an instance");
    return false;
}

using StepFunction = bool (*)(CInstance* self, float xg, float yg, float stepSize, int32_t target, bool checkAll);

// The step builtins: one step of `Step` towards the goal, against every solid
// instance (the fourth argument: against every instance) or, for the object
// forms, against the object or instance the fourth argument names.
template <StepFunction Step, bool Object>
void F_Step(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    if (!SelfIsInstance(self)) return;
    const bool r =
        Object ? Step(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetInt32(args, 3), true)
               : Step(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1), ZBGetFloat(args, 2), QUERY_TARGET_ALL,
                      ZBGetBool(args, 3));
    result = RValue_MakeReal(r ? 1 : 0);
}

void F_MPPotentialSettings(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    MPPotentialSettings& st = g_MPPotentialSettings;
    st.maxRotation = std::fmax(1.0f, ZBGetFloat(args, 0));
    st.rotationStep = std::fmax(1.0f, ZBGetFloat(args, 1));
    st.ahead = std::fmax(1.0f, ZBGetFloat(args, 2));
    st.onSpot = ZBGetBool(args, 3);
}

// The path argument of a planner path builtin, emptied and made an open
// straight path; null (after the message) when it names no path.
CPath* PlannerPath(const RValue* args) {
    CPath* p = Path_Get(ZBGetRef(args, 0, REFTAG_PATH, false));
    if (!p) Error_Raise("Trying to assign to a non-existing path.");
    return p;
}

void ResetPath(CPath* p) {
    p->Clear();
    p->SetKind(PATH_KIND_STRAIGHT);
    p->SetClosed(false);
}

// The most steps a planned path takes: a goal further away in steps than
// that is not found, and the game goes on. The path is computed once, when
// all its points are in.
constexpr int32_t kMaxPlannedSteps = 1 << 16;

// Records linear steps from self's place into the path; self is put back.
bool LinearPath(CInstance* self, CPath* p, float xg, float yg, float stepSize, int32_t target, bool checkAll) {
    if (stepSize <= 0) return false;
    const float kx = self->x, ky = self->y, kd = self->direction;
    ResetPath(p);
    bool ok = false;
    for (int32_t step = 0; step < kMaxPlannedSteps; ++step) {
        const float px = self->x, py = self->y;
        p->AppendPointUncomputed(px, py, 100);
        if (Collision_LinearStep(self, xg, yg, stepSize, target, checkAll)) {
            p->AppendPointUncomputed(xg, yg, 100);
            ok = true;
            break;
        }
        if (self->x == px && self->y == py) break;
    }
    p->Compute();
    self->SetPosition(kx, ky);
    self->SetDirection(kd);
    return ok;
}

// Records potential steps; fails past factor times the straight distance or
// after 101 steps in a row that did not lengthen the path.
bool PotentialPath(CInstance* self, CPath* p, float xg, float yg, float stepSize, float factor, int32_t target,
                   bool checkAll) {
    if (!(factor >= 1) || !(stepSize > 0)) return false;
    const float dx = xg - self->x, dy = yg - self->y;
    const float limit = std::sqrt(dx * dx + dy * dy) * factor;
    const float kx = self->x, ky = self->y, kd = self->direction;
    ResetPath(p);
    p->AppendPointUncomputed(self->x, self->y, 100);
    bool ok = false;
    // The length of the straight path so far, summed as its computation sums it.
    float length = 0, lastX = self->x, lastY = self->y;
    float seen = length;
    int32_t stalls = 0;
    for (int32_t step = 0; step < kMaxPlannedSteps; ++step) {
        if (Collision_PotentialStep(self, xg, yg, stepSize, target, checkAll)) {
            p->AppendPointUncomputed(xg, yg, 100);
            ok = true;
            break;
        }
        p->AppendPointUncomputed(self->x, self->y, 100);
        const float ex = self->x - lastX, ey = self->y - lastY;
        length += std::sqrt(ex * ex + ey * ey);
        lastX = self->x, lastY = self->y;
        if (length > limit) break;
        if (length != seen) {
            stalls = 0;
        } else if (++stalls > 100) {
            break;
        }
        seen = length;
    }
    p->Compute();
    self->SetPosition(kx, ky);
    self->SetDirection(kd);
    return ok;
}

// The path builtins: the path of argument 0 planned towards the goal with
// linear or potential steps (the potential form takes its length factor as
// argument 4).
template <bool Potential>
void PathBuiltin(RValue& result, CInstance* self, RValue* args, int32_t target, bool checkAll) {
    if (!SelfIsInstance(self)) return;
    CPath* p = PlannerPath(args);
    if (!p) return;
    result = RValue_MakeReal(0);
    const bool ok = Potential ? PotentialPath(self, p, ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3),
                                              ZBGetFloat(args, 4), target, checkAll)
                              : LinearPath(self, p, ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3),
                                           target, checkAll);
    result = RValue_MakeReal(ok ? 1 : 0);
}

void F_MPLinearPath(BUILTIN_ARGS) { PathBuiltin<false>(result, self, args, QUERY_TARGET_ALL, ZBGetBool(args, 4)); }
void F_MPLinearPathObject(BUILTIN_ARGS) { PathBuiltin<false>(result, self, args, ZBGetInt32(args, 4), true); }
void F_MPPotentialPath(BUILTIN_ARGS) { PathBuiltin<true>(result, self, args, QUERY_TARGET_ALL, ZBGetBool(args, 5)); }
void F_MPPotentialPathObject(BUILTIN_ARGS) { PathBuiltin<true>(result, self, args, ZBGetInt32(args, 5), true); }
}  // namespace

void StepPlanner_RegisterBuiltins() {
    Function_Add("mp_linear_step", F_Step<Collision_LinearStep, false>, 4);
    Function_Add("mp_linear_path", F_MPLinearPath, 5);
    Function_Add("mp_linear_step_object", F_Step<Collision_LinearStep, true>, 4);
    Function_Add("mp_linear_path_object", F_MPLinearPathObject, 5);
    Function_Add("mp_potential_settings", F_MPPotentialSettings, 4);
    Function_Add("mp_potential_step", F_Step<Collision_PotentialStep, false>, 4);
    Function_Add("mp_potential_path", F_MPPotentialPath, 6);
    Function_Add("mp_potential_step_object", F_Step<Collision_PotentialStep, true>, 4);
    Function_Add("mp_potential_path_object", F_MPPotentialPathObject, 6);
}
