// The hook table of the physics worlds and bodies: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
struct RValue;

// ---- physics ----------------------------------------------------------------------------
struct PhysicsHooks {
    void (*createBody)(CInstance* instance, CRoom* room);  // default: no body
    void (*destroyBody)(CInstance* instance);              // default: nothing
    void (*freeWorld)(CRoom* room);                        // default: nothing
    // The physics world of a room read from the file, with the header's game
    // speed (whole frames per second). Default: none (null).
    void* (*createWorld)(CRoom* room, int32_t gameSpeed);
    // A new world with the settings of a room copy's source world. Default: none (null).
    void* (*copyWorld)(const void* sourceWorld);
    // The room's world steps instead of instance motion; false when the room
    // has no world. Default: false.
    bool (*updateWorld)(int32_t speed, bool anyPath);
    // The physics builtin variables (phy_rotation ... phy_col_normal_y, in
    // their registration order 0..27) of an instance. Default: reads 0,
    // writes are accepted and dropped.
    bool (*getVariable)(CInstance* instance, int32_t variable, int32_t index, RValue* out);
    bool (*setVariable)(CInstance* instance, int32_t variable, int32_t index, const RValue* value);
};
extern PhysicsHooks g_PhysicsHooks;
// The physics builtin variables' numbers (their registration order) as the
// two tables above take them.
namespace PhysicsVar {
enum : int32_t {
    ROTATION,
    POSITION_X,
    POSITION_Y,
    ANGULAR_VELOCITY,
    LINEAR_VELOCITY_X,
    LINEAR_VELOCITY_Y,
    SPEED_X,
    SPEED_Y,
    ANGULAR_DAMPING,
    LINEAR_DAMPING,
    BULLET,
    FIXED_ROTATION,
    ACTIVE,
    MASS,
    INERTIA,
    COM_X,
    COM_Y,
    SPEED,
    DYNAMIC,
    KINEMATIC,
    SLEEPING,
    POSITION_XPREVIOUS,
    POSITION_YPREVIOUS,
    COLLISION_POINTS,
    COLLISION_X,
    COLLISION_Y,
    COL_NORMAL_X,
    COL_NORMAL_Y,
};
}  // namespace PhysicsVar
