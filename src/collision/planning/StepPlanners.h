// Local step planners: the linear planner steps straight at a goal and
// stops when blocked; the potential planner turns around obstacles. Each
// comes as a one-step builtin and as a path builtin that records the steps.
#pragma once

#include <cstdint>

class CInstance;

struct MPPotentialSettings {
    float maxRotation = 30;
    float rotationStep = 10;
    float ahead = 3;
    bool onSpot = true;
};
extern MPPotentialSettings g_MPPotentialSettings;

// The heading in degrees [0, 360) from the first point to the second.
float MP_PointDirection(float x1, float y1, float x2, float y2);
// One step towards the goal; true when the goal lies within one step.
bool Collision_LinearStep(CInstance* self, float xg, float yg, float stepSize, int32_t target, bool checkAll);
bool Collision_PotentialTryDirection(CInstance* self, float heading, float stepSize, int32_t target, bool checkAll);
bool Collision_PotentialStep(CInstance* self, float xg, float yg, float stepSize, int32_t target, bool checkAll);

// mp_linear_step ... mp_potential_path_object, mp_potential_settings.
void StepPlanner_RegisterBuiltins();
