#include "collision/GameGroup.h"

#include "collision/CollisionBuiltins.h"
#include "collision/InstanceLifecycle.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/ShapeTestBuiltins.h"

void Game_RegisterBuiltins() {
    static bool done = false;
    if (done) return;
    done = true;
    // Not here yet, in their places: move_random ... distance_to_object (the
    // motion family), sphere_is_visible (the drawing code), path_start,
    // path_end and the mp_linear_* / mp_potential_* step planners.
    // Not here yet: mp_grid_create ... mp_grid_to_ds_grid.
    Collision_RegisterBuiltins();  // collision_point ... instance_place_list
    Lifecycle_RegisterBuiltins();  // instance_create_depth ... instance_activate_region
    Runtime_RegisterRoomBuiltins();
    GameSave_RegisterBuiltins();
    Runtime_RegisterGameChangeBuiltins();
    Runtime_RegisterShapeTestBuiltins();
}
