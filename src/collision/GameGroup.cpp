#include "collision/GameGroup.h"

#include "collision/CollisionBuiltins.h"
#include "collision/InstanceLifecycle.h"
#include "collision/planning/GridPlanning.h"
#include "collision/planning/MotionBuiltins.h"
#include "collision/planning/StepPlanners.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/ShapeTestBuiltins.h"

void Game_RegisterBuiltins() {
    static bool done = false;
    if (done) return;
    done = true;
    // move_random ... distance_to_object, path_start and path_end.
    // Not here yet: sphere_is_visible (the drawing code's), between
    // distance_to_object and path_start.
    Motion_RegisterBuiltins();
    StepPlanner_RegisterBuiltins();  // mp_linear_* and mp_potential_*
    MPGrid_RegisterBuiltins();       // mp_grid_create ... mp_grid_to_ds_grid
    Collision_RegisterBuiltins();    // collision_point ... instance_place_list
    Lifecycle_RegisterBuiltins();    // instance_create_depth ... instance_activate_region
    Runtime_RegisterRoomBuiltins();
    GameSave_RegisterBuiltins();
    Runtime_RegisterGameChangeBuiltins();
    Runtime_RegisterShapeTestBuiltins();
}
