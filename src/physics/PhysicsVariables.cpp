// The phy_* instance variables over the instance's body.
#include <cmath>

#include "gamedata/Objects.h"
#include "physics/Physics.h"
#include "runtime/MainLoop.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

using namespace PhysicsVar;

// Variables whose read or write needs the world's scale (or game speed).
bool NeedsWorld(int32_t v) {
    switch (v) {
    case POSITION_X:
    case POSITION_Y:
    case LINEAR_VELOCITY_X:
    case LINEAR_VELOCITY_Y:
    case SPEED_X:
    case SPEED_Y:
    case SPEED:
    case COM_X:
    case COM_Y:
    case POSITION_XPREVIOUS:
    case POSITION_YPREVIOUS: return true;
    default: return false;
    }
}

// Frees the old value before overwriting it, so out must already hold an initialised value.
void Put(RValue* out, double d) {
    RValue_Free(out);
    *out = RValue_MakeReal(d);
}
void PutUndefined(RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeUndefined();
}

float Speed() { return static_cast<float>(GameSpeed_Get()); }

const char* ObjectName(const CInstance* instance) {
    const char* n = Object_GetName(instance->object_index);
    return n ? n : "<undefined>";
}

// Rounds a script's number to single precision, the precision the body stores.
double Single(const RValue* v) { return static_cast<float>(RValue_ToReal(v)); }

// Indexed by v - COLLISION_X, so the order must match the four consecutive constants that
// Physics_GetVariable tests as a range.
const char* const kContactNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"};

}  // namespace

bool Physics_GetVariable(CInstance* instance, int32_t v, int32_t index, RValue* out) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (v == COLLISION_POINTS) {
        if (!w) PutUndefined(out);
        else Put(out, w->ContactPointCount(instance));
        return true;
    }
    if (v >= COLLISION_X && v <= COL_NORMAL_Y) {
        if (!g_CurrentRoom) {
            PutUndefined(out);
            return true;
        }
        // Checked between room and world: without a room even a bad index reads as undefined,
        // while with a room it raises even if there is no world.
        if (index < 0) {
            Error_Raise("Invalid index passed to %s %d", kContactNames[v - COLLISION_X], index);
            return false;
        }
        if (!w) {
            PutUndefined(out);
            return true;
        }
        float x = 0, y = 0;
        const bool point = v == COLLISION_X || v == COLLISION_Y;
        // When the lookup returns false, out keeps what the caller put in it and the read still
        // counts as handled.
        if (point ? w->GetContactPoint(instance, index, &x, &y) : w->GetContactNormal(instance, index, &x, &y)) {
            Put(out, (v == COLLISION_X || v == COL_NORMAL_X) ? x : y);
        }
        return true;
    }
    CPhysicsObject* o = instance ? Physics_Body(instance) : nullptr;
    // Without a world, variables that need no scale can still be read from a body. The ones
    // multiplied by s below must be listed in NeedsWorld, or they would come out unscaled.
    if (!o || !o->body || (NeedsWorld(v) && !w)) {
        PutUndefined(out);
        return true;
    }
    b2Body* b = o->body;
    // Reading divides by the scale and writing multiplies by it. At a scale of 0.1, a body at 5
    // metres reads as 50, and writing 50 puts it back at 5.
    const float s = w ? 1.0f / w->scale : 1.0f;
    switch (v) {
    case ROTATION: Put(out, b->GetAngle() * 180.0f / kPhysicsPi); break;
    case POSITION_X: Put(out, b->GetPosition().x * s); break;
    case POSITION_Y: Put(out, b->GetPosition().y * s); break;
    case ANGULAR_VELOCITY: Put(out, b->GetAngularVelocity() * 180.0f / kPhysicsPi); break;
    case LINEAR_VELOCITY_X: Put(out, b->GetLinearVelocity().x * s); break;
    case LINEAR_VELOCITY_Y: Put(out, b->GetLinearVelocity().y * s); break;
    // The library keeps velocity per second; dividing by the game speed gives it per game step. At
    // a game speed of 60, a scaled velocity of 300 reads as 5.
    case SPEED_X: Put(out, b->GetLinearVelocity().x * s / Speed()); break;
    case SPEED_Y: Put(out, b->GetLinearVelocity().y * s / Speed()); break;
    case SPEED: {
        const float sx = b->GetLinearVelocity().x * s / Speed(), sy = b->GetLinearVelocity().y * s / Speed();
        Put(out, std::sqrt(sx * sx + sy * sy));
        break;
    }
    case ANGULAR_DAMPING: Put(out, b->GetAngularDamping()); break;
    case LINEAR_DAMPING: Put(out, b->GetLinearDamping()); break;
    case BULLET: Put(out, b->IsBullet() ? 1 : 0); break;
    case FIXED_ROTATION: Put(out, b->IsFixedRotation() ? 1 : 0); break;
    case ACTIVE: Put(out, b->IsEnabled() ? 1 : 0); break;
    case MASS: Put(out, b->GetMass()); break;
    case INERTIA: Put(out, b->GetInertia()); break;
    case COM_X: Put(out, b->GetWorldCenter().x * s); break;
    case COM_Y: Put(out, b->GetWorldCenter().y * s); break;
    case DYNAMIC: Put(out, b->GetType() == b2_dynamicBody ? 1 : 0); break;
    case KINEMATIC: Put(out, b->GetType() == b2_kinematicBody ? 1 : 0); break;
    case SLEEPING: Put(out, b->IsAwake() ? 0 : 1); break;
    case POSITION_XPREVIOUS: Put(out, o->previousX * s); break;
    case POSITION_YPREVIOUS: Put(out, o->previousY * s); break;
    default: PutUndefined(out); break;
    }
    return true;
}

bool Physics_SetVariable(CInstance* instance, int32_t v, int32_t, const RValue* value) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    // Outside a room these writes are silently ignored, but in a room without a physics world they
    // raise an error. The other variables skip both checks and need only a body.
    if (NeedsWorld(v)) {
        if (!g_CurrentRoom) return true;
        if (!w) {
            Error_Raise("Can not set any physics properties as physics has not been in this room.");
            return false;
        }
    }
    CPhysicsObject* o = instance ? Physics_Body(instance) : nullptr;
    if (!o || !o->body) {
        Error_Raise(
            "Can not set the physics property for object \"%s\", as physics have not been enabled for this "
            "object.",
            instance ? ObjectName(instance) : "<undefined>");
        return false;
    }
    b2Body* b = o->body;
    const auto f = static_cast<float>(Single(value));
    // Values the library would turn into an assertion or a poisoned body.
    if (!std::isfinite(f) && v != BULLET && v != FIXED_ROTATION && v != ACTIVE) {
        // The hook is told and the assignment dropped, yet the call reports success. The three
        // switches are exempt because they only compare the value with 0.5, so NaN reads as off.
        g_PhysicsAssertHook(false, L"physics property value is not a finite number");
        return true;
    }
    // The world is locked while it steps, including during contact callbacks, and the library does
    // not allow a transform or enabled state to change then.
    if (b->GetWorld()->IsLocked()) {
        g_PhysicsAssertHook(false, L"IsLocked() == false");
        return true;
    }
    const float s = w ? w->scale : 1.0f;
    const b2Vec2 vel = b->GetLinearVelocity();
    switch (v) {
    case ROTATION:
        // SetTransform does not wake a sleeping body, hence the call after it. SetAngularVelocity
        // below likewise wakes only for a nonzero value.
        b->SetTransform(b->GetPosition(), f * kPhysicsPi / 180.0f);
        b->SetAwake(true);
        break;
    // Only the assigned coordinate is scaled; the other comes straight from the body and is
    // already in metres.
    case POSITION_X: o->SetPosition(f * s, b->GetPosition().y); break;
    case POSITION_Y: o->SetPosition(b->GetPosition().x, f * s); break;
    case ANGULAR_VELOCITY:
        b->SetAngularVelocity(f * kPhysicsPi / 180.0f);
        b->SetAwake(true);
        break;
    case LINEAR_VELOCITY_X: o->SetLinearVelocity(f * s, vel.y); break;
    case LINEAR_VELOCITY_Y: o->SetLinearVelocity(vel.x, f * s); break;
    // The reverse of the read: 5 per step at a scale of 0.1 and a game speed of 60 becomes 30
    // metres per second.
    case SPEED_X: o->SetLinearVelocity(f * s * Speed(), vel.y); break;
    case SPEED_Y: o->SetLinearVelocity(vel.x, f * s * Speed()); break;
    case ANGULAR_DAMPING: b->SetAngularDamping(f); break;
    case LINEAR_DAMPING: b->SetLinearDamping(f); break;
    case BULLET: b->SetBullet(RValue_ToReal(value) > 0.5); break;
    case FIXED_ROTATION: {
        const bool on = RValue_ToReal(value) > 0.5;
        // Assigning the current state again leaves the spin alone; a real change, on or off,
        // leaves the body with none.
        if (on != b->IsFixedRotation()) {
            b->SetFixedRotation(on);
            b->SetAngularVelocity(0);
        }
        break;
    }
    case ACTIVE: {
        const bool on = RValue_ToReal(value) > 0.5;
        if (on != b->IsEnabled()) b->SetEnabled(on);
        break;
    }
    // A write to a variable without a case is ignored, but it has already passed the checks above,
    // so it can still raise for a missing body.
    default: break;  // read-only
    }
    return true;
}
