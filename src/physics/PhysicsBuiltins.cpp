// The physics builtins: world, fixtures, bound fixtures, body actions and
// the two queries.
#include <cmath>
#include <limits>

#include <box2d/b2_distance.h>

#include "core/Properties.h"
#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

using Args = RValue*;

// Releases whatever the result slot held before overwriting it, so a handler can call this several
// times on the same slot, as F_RemoveFixture does for each instance it visits.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// The current room's world after the room and world checks of the world builtins.
CPhysicsWorld* WorldOrRaise() {
    // The room is tested before the world so that the two cases get different messages. Control
    // can come back from Error_Raise, so the null return is what makes callers skip their work.
    if (!g_CurrentRoom) {
        Error_Raise("%s", kNoRoom);
        return nullptr;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Error_Raise("%s", kNoWorld);
    return w;
}

// Used by the shape setters, which need the world only for its scale. It skips the room check and
// reports a missing world alone.
CPhysicsWorld* ScaleWorld() {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Error_Raise("%s", kNoWorld);
    return w;
}

CPhysicsFixture* FixtureArg(Args args, int i) {
    CPhysicsFixture* f = PhysicsFixture_Get(ZBGetInt32(args, i));
    if (!f) Error_Raise("%s", kNoFixture);
    return f;
}

// A null instance, one with no physics object and one whose object has no b2Body all raise the
// same error. A non-null return therefore guarantees that o->body can be dereferenced, and callers
// rely on that.
CPhysicsObject* SelfBody(CInstance* self) {
    CPhysicsObject* o = self ? Physics_Body(self) : nullptr;
    if (!o || !o->body) {
        Error_Raise("%s", kNoBody);
        return nullptr;
    }
    return o;
}

// ---- world ---------------------------------------------------------------------------------

void F_WorldCreate(RValue&, CInstance*, CInstance*, int, Args args) {
    const float scale = ZBGetFloat(args, 0);
    if (!g_CurrentRoom) {
        Error_Raise("%s", kNoRoom);
        return;
    }
    // Positions go back to pixels through 1 / scale.
    if (scale == 0 || !std::isfinite(scale)) {
        // The hook only reports. The return that follows is what keeps the bad scale out, and a
        // world that already exists keeps its previous scale.
        g_PhysicsAssertHook(false, L"world scale is zero or not a finite number");
        return;
    }
    const auto speed = static_cast<int32_t>(GameSpeed_Get());
    // Creating a world twice in one room changes the settings of the existing one instead of
    // replacing it, so the bodies in it survive. The game speed is truncated to a whole number
    // first, so 59.9 is stored as 59.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) {
        w->scale = scale;
        w->updateSpeed = speed;
        return;
    }
    g_CurrentRoom->physicsWorldObject = new CPhysicsWorld(scale, speed);
}

void F_WorldGravity(RValue&, CInstance*, CInstance*, int, Args args) {
    // Both components are handed over as given. Unlike positions and sizes elsewhere in these
    // builtins, they are not multiplied by the world scale here.
    if (CPhysicsWorld* w = WorldOrRaise()) w->SetGravity(ZBGetFloat(args, 0), ZBGetFloat(args, 1));
}
void F_WorldUpdateSpeed(RValue&, CInstance*, CInstance*, int, Args args) {
    if (CPhysicsWorld* w = WorldOrRaise()) w->updateSpeed = ZBGetInt32(args, 0);
}
void F_WorldUpdateIterations(RValue&, CInstance*, CInstance*, int, Args args) {
    if (CPhysicsWorld* w = WorldOrRaise()) w->iterations = ZBGetInt32(args, 0);
}
void F_PauseEnable(RValue&, CInstance*, CInstance*, int, Args args) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("physics_pause_enable() The current room does not have a physics world representation");
        return;
    }
    w->paused = ZBGetBool(args, 0);
}
void F_Debug(RValue&, CInstance*, CInstance*, int, Args args) {
    // Swaps the global hook that the scale, density and argument checks call. Only the reporting
    // changes: those checks still reject the bad value whichever hook is installed.
    g_PhysicsAssertHook = ZBGetBool(args, 0) ? Physics_AssertRaise : Physics_AssertIgnore;
}

// ---- fixture records --------------------------------------------------------------------------

void F_FixtureCreate(RValue& result, CInstance*, CInstance*, int, Args) {
    // Scripts get the numeric id, not a pointer. Later calls turn it back into a record through
    // FixtureArg.
    SetReal(result, PhysicsFixture_Create()->id);
}

template <typename Apply>
void WithFixture(Args args, Apply apply) {
    // Looks up the fixture from argument 0 and runs apply only if it exists, so the remaining
    // arguments are not read for an unknown id. The call finishes before this returns, which is
    // why the lambdas may capture args by reference.
    if (CPhysicsFixture* f = FixtureArg(args, 0)) apply(f);
}

void F_FixtureSetKinematic(RValue&, CInstance*, CInstance*, int, Args args) {
    // There is no value argument: the call can only switch the flag on, never off again.
    WithFixture(args, [](CPhysicsFixture* f) { f->kinematic = true; });
}
void F_FixtureSetAwake(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->awake = ZBGetBool(args, 1); });
}
void F_FixtureSetDensity(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->density = ZBGetFloat(args, 1); });
}
void F_FixtureSetRestitution(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->restitution = ZBGetFloat(args, 1); });
}
void F_FixtureSetFriction(RValue&, CInstance*, CInstance*, int, Args args) {
    // Negative friction is raised to 0, so -0.5 is stored as 0 while 0.3 stays 0.3. Because fmax
    // returns its other operand when one is NaN, a NaN also ends up as 0.
    WithFixture(args, [&](CPhysicsFixture* f) { f->friction = std::fmax(0.0f, ZBGetFloat(args, 1)); });
}
void F_FixtureSetGroup(RValue&, CInstance*, CInstance*, int, Args args) {
    // Narrowed to 16 bits, the width of the group index in a Box2D filter. Groups should stay
    // within -32768 to 32767, since 70000 would wrap to 4464.
    WithFixture(args, [&](CPhysicsFixture* f) { f->group = static_cast<int16_t>(ZBGetInt32(args, 1)); });
}
void F_FixtureSetSensor(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->sensor = ZBGetBool(args, 1); });
}
void F_FixtureSetLinearDamping(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->linearDamping = ZBGetFloat(args, 1); });
}
void F_FixtureSetAngularDamping(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->angularDamping = ZBGetFloat(args, 1); });
}
void F_FixtureSetCircle(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) {
        // Sizes are converted from pixels when the shape is set, so a radius of 50 with a scale of
        // 0.5 is passed on as 25. This is why the world must exist before a circle, box or edge is
        // described, and why a later scale change does not reach values already passed.
        if (CPhysicsWorld* w = ScaleWorld()) f->SetCircleShape(ZBGetFloat(args, 1) * w->scale);
    });
}
void F_FixtureSetBox(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) {
        if (CPhysicsWorld* w = ScaleWorld())
            f->SetBoxShape(ZBGetFloat(args, 1) * w->scale, ZBGetFloat(args, 2) * w->scale);
    });
}
void F_FixtureSetEdge(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) {
        if (CPhysicsWorld* w = ScaleWorld()) {
            const float s = w->scale;
            f->SetEdgeShape(ZBGetFloat(args, 1) * s, ZBGetFloat(args, 2) * s, ZBGetFloat(args, 3) * s,
                            ZBGetFloat(args, 4) * s);
        }
    });
}
void F_FixtureSetPolygon(RValue&, CInstance*, CInstance*, int, Args args) {
    // Takes no coordinates. The corners arrive one at a time through F_FixtureAddPoint, as they do
    // for a chain.
    WithFixture(args, [](CPhysicsFixture* f) { f->SetPolygonShape(); });
}
void F_FixtureSetChain(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) { f->SetChainShape(ZBGetBool(args, 1)); });
}
void F_FixtureAddPoint(RValue&, CInstance*, CInstance*, int, Args args) {
    WithFixture(args, [&](CPhysicsFixture* f) {
        CPhysicsWorld* w = ScaleWorld();
        if (!w) return;
        // AddPoint answers only yes or no, so a single message has to list all the rules a
        // rejected point may have broken.
        if (!f->AddPoint(ZBGetFloat(args, 1) * w->scale, ZBGetFloat(args, 2) * w->scale)) {
            Error_Raise(
                "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
        }
    });
}
void F_FixtureBind(RValue& result, CInstance* self, CInstance*, int, Args args) {
    // Same call as the extended form below, with both offsets fixed at zero. The result is
    // whatever number PhysicsFixture_Bind returns.
    SetReal(result, PhysicsFixture_Bind(self, ZBGetInt32(args, 0), ZBGetInt32(args, 1), 0, 0));
}
void F_FixtureBindExt(RValue& result, CInstance* self, CInstance*, int, Args args) {
    SetReal(result, PhysicsFixture_Bind(self, ZBGetInt32(args, 0), ZBGetInt32(args, 1), ZBGetFloat(args, 2),
                                        ZBGetFloat(args, 3)));
}
void F_FixtureDelete(RValue&, CInstance*, CInstance*, int, Args args) { PhysicsFixture_Delete(ZBGetInt32(args, 0)); }

void F_RemoveFixture(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    // The result starts at -1 and stays there if no visited instance has a body. Otherwise each
    // instance with a body overwrites it with 1 or 0, so with several targets the last one
    // decides: a removal followed by a miss gives 0.
    SetReal(result, -1);
    const int32_t target = ZBGetInt32(args, 0);
    const int32_t bindId = ZBGetInt32(args, 1);
    if (!Physics_CurrentWorld()) {
        Error_Raise("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    Physics_ForEachTarget(target, self, other, [&](CInstance* inst) {
        if (CPhysicsObject* o = Physics_Body(inst); o && o->body) SetReal(result, o->RemoveFixture(bindId) ? 1 : 0);
    });
}

// ---- bound fixtures -----------------------------------------------------------------------------

template <typename Read>
void GetBound(RValue& result, CInstance* self, Args args, Read read) {
    // Shared by the getters of bound fixtures. A missing body yields -1 as well as the error,
    // while an unknown bind id quietly yields 0, which a script cannot tell from a real value of
    // 0. The read callback never sees a null fixture.
    CPhysicsObject* o = SelfBody(self);
    if (!o) {
        SetReal(result, -1);
        return;
    }
    const b2Fixture* f = o->Fixture(ZBGetInt32(args, 0));
    SetReal(result, f ? read(f) : 0);
}
template <typename Write>
void SetBound(RValue& result, CInstance* self, Args args, Write write) {
    // Counterpart of GetBound for the setters, with different results: without a body the result
    // is left untouched, and otherwise it is 0 whether or not the bind id was found. The new value
    // is read only for a fixture that exists.
    CPhysicsObject* o = SelfBody(self);
    if (!o) return;
    if (b2Fixture* f = o->Fixture(ZBGetInt32(args, 0))) write(f, ZBGetFloat(args, 1));
    SetReal(result, 0);
}
void F_GetFriction(RValue& r, CInstance* self, CInstance*, int, Args args) {
    GetBound(r, self, args, [](const b2Fixture* f) { return f->GetFriction(); });
}
void F_GetDensity(RValue& r, CInstance* self, CInstance*, int, Args args) {
    GetBound(r, self, args, [](const b2Fixture* f) { return f->GetDensity(); });
}
void F_GetRestitution(RValue& r, CInstance* self, CInstance*, int, Args args) {
    GetBound(r, self, args, [](const b2Fixture* f) { return f->GetRestitution(); });
}
void F_SetFriction(RValue& r, CInstance* self, CInstance*, int, Args args) {
    SetBound(r, self, args, [](b2Fixture* f, float v) { f->SetFriction(v); });
}
void F_SetDensity(RValue& r, CInstance* self, CInstance*, int, Args args) {
    SetBound(r, self, args, [](b2Fixture* f, float v) {
        // Checked before the call because Box2D asserts on a density that is not a finite number.
        if (!std::isfinite(v)) {
            g_PhysicsAssertHook(false, L"density is not a finite number");
            return;
        }
        f->SetDensity(v);
        // Box2D does not recompute a body's mass when a fixture's density changes, so without the
        // reset the body would keep its old mass. The reset is skipped while the world is locked,
        // which is during a step, for example in a contact callback. The density is stored even
        // then and counts at the next mass reset.
        if (!f->GetBody()->GetWorld()->IsLocked()) f->GetBody()->ResetMassData();
    });
}
void F_SetRestitution(RValue& r, CInstance* self, CInstance*, int, Args args) {
    SetBound(r, self, args, [](b2Fixture* f, float v) { f->SetRestitution(v); });
}

// ---- body actions -------------------------------------------------------------------------------

bool AllFinite(std::initializer_list<float> values) {
    // Stops at the first bad value, so the hook is called at most once per check. Callers must
    // return on false: a NaN or infinity passed to Box2D would spread into the body's velocity and
    // position.
    for (const float v : values) {
        if (!std::isfinite(v)) {
            g_PhysicsAssertHook(false, L"argument is not a finite number");
            return false;
        }
    }
    return true;
}

// The calling instance's dynamic body (woken), the world when needed.
b2Body* ActionBody(CInstance* self, bool needWorld, CPhysicsWorld** world) {
    CPhysicsObject* o = SelfBody(self);
    if (!o) return nullptr;
    CPhysicsWorld* w = Physics_CurrentWorld();
    // Callers that ask for the world may dereference it without a check of their own. With
    // needWorld false, the value written through the pointer may be null.
    if (needWorld && !w) {
        Error_Raise("%s", kNoWorld);
        return nullptr;
    }
    if (world) *world = w;
    // Static and kinematic bodies do not respond to forces, so they are skipped without an error.
    // A null return therefore does not always mean that something was raised.
    if (o->body->GetType() != b2_dynamicBody) return nullptr;
    // The body is woken before the callers check their numbers, so a call rejected for a bad
    // argument still wakes it.
    o->body->SetAwake(true);
    return o->body;
}

void F_MassProperties(RValue&, CInstance* self, CInstance*, int, Args args) {
    CPhysicsObject* o = SelfBody(self);
    if (!o) return;
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("%s", kNoWorld);
        return;
    }
    const float mass = ZBGetFloat(args, 0), cx = ZBGetFloat(args, 1), cy = ZBGetFloat(args, 2),
                inertia = ZBGetFloat(args, 3);
    // Only the centre is a position and gets scaled; mass and inertia are passed as given. The
    // scaled products are what is tested, since those are the values Box2D receives.
    if (!AllFinite({mass, cx * w->scale, cy * w->scale, inertia})) return;
    // Box2D asserts if mass data is set while the world is locked, and ignores it for bodies that
    // are not dynamic. Both cases end here with no error.
    if (o->body->GetWorld()->IsLocked() || o->body->GetType() != b2_dynamicBody) return;
    b2MassData data;
    data.mass = mass;
    data.center = b2Vec2(cx * w->scale, cy * w->scale);
    // Box2D takes this inertia about the body's origin, not its centre of mass, and subtracts mass
    // times the squared centre distance. With mass 2 and a scaled centre of (3, 0), an inertia of
    // 20 leaves 20 - 18 = 2, and the remainder has to stay above zero.
    data.I = inertia;
    o->body->SetMassData(&data);
}

// Common path of the four force and impulse builtins, which differ only in the two flags.
// Arguments 0 and 1 are the point in pixels, 2 and 3 the vector, which is not scaled.
void ApplyAt(CInstance* self, Args args, bool impulse, bool local) {
    CPhysicsWorld* w = nullptr;
    b2Body* b = ActionBody(self, true, &w);
    if (!b) return;
    const float s = w->scale;
    b2Vec2 point(ZBGetFloat(args, 0) * s, ZBGetFloat(args, 1) * s);
    b2Vec2 v(ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    if (!AllFinite({point.x, point.y, v.x, v.y})) return;
    if (local) {
        // The point is rotated and translated, the vector only rotated. For a body at (10, 0)
        // turned by 90 degrees, local point (1, 0) becomes (10, 1) and local vector (1, 0) becomes
        // (0, 1). This has to follow the scaling, because the body's transform is in world units.
        point = b->GetWorldPoint(point);
        v = b->GetWorldVector(v);
    }
    if (impulse) b->ApplyLinearImpulse(v, point, true);
    else b->ApplyForce(v, point, true);
}
void F_ApplyForce(RValue&, CInstance* self, CInstance*, int, Args args) { ApplyAt(self, args, false, false); }
void F_ApplyImpulse(RValue&, CInstance* self, CInstance*, int, Args args) { ApplyAt(self, args, true, false); }
void F_ApplyLocalForce(RValue&, CInstance* self, CInstance*, int, Args args) { ApplyAt(self, args, false, true); }
void F_ApplyLocalImpulse(RValue&, CInstance* self, CInstance*, int, Args args) { ApplyAt(self, args, true, true); }
void F_ApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int, Args args) {
    if (b2Body* b = ActionBody(self, true, nullptr); b && AllFinite({ZBGetFloat(args, 0)})) {
        b->ApplyAngularImpulse(ZBGetFloat(args, 0), true);
    }
}
void F_ApplyTorque(RValue&, CInstance* self, CInstance*, int, Args args) {
    // Torque has no position to scale, so a current world is not demanded here, whereas the
    // angular impulse above raises an error without one.
    if (b2Body* b = ActionBody(self, false, nullptr); b && AllFinite({ZBGetFloat(args, 0)})) {
        b->ApplyTorque(ZBGetFloat(args, 0), true);
    }
}

// ---- queries ----------------------------------------------------------------------------------

void ProxyOf(const b2Shape* shape, b2DistanceProxy* proxy) {
    if (shape->GetType() == b2Shape::e_chain) {
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        // A chain with no vertices has nothing to copy, so its proxy is marked empty and
        // Physics_TestOverlap skips the pair.
        if (chain->m_count <= 0) {
            proxy->m_count = 0;
            return;
        }
        // A chain is represented by its first segment only. With a single vertex, that vertex
        // fills both slots, so the count of 2 still holds.
        proxy->m_buffer[0] = chain->m_vertices[0];
        proxy->m_buffer[1] = chain->m_vertices[chain->m_count > 1 ? 1 : 0];
        // The proxy points into its own buffer, so it must be filled in place. A copy would still
        // point at the buffer of the original.
        proxy->m_vertices = proxy->m_buffer;
        proxy->m_count = 2;
        proxy->m_radius = chain->m_radius;
        return;
    }
    // Circles, edges and polygons have exactly one child, so index 0 covers the whole shape.
    proxy->Set(shape, 0);
}

}  // namespace

// Tests whether a would touch b if a stood at the given pose; b is taken where it is now. Neither
// body is moved. The position is in world units and the angle in radians, so callers convert
// first. Only the shapes are compared: sensor flags and collision groups play no part.
bool Physics_TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle) {
    CPhysicsObject* oa = Physics_Body(a);
    CPhysicsObject* ob = Physics_Body(b);
    if (!oa || !ob || !oa->body || !ob->body || !oa->body->GetFixtureList()) return false;
    const b2Transform ta(b2Vec2(x, y), b2Rot(angle));
    for (const b2Fixture* fa = oa->body->GetFixtureList(); fa; fa = fa->GetNext()) {
        for (const b2Fixture* fb = ob->body->GetFixtureList(); fb; fb = fb->GetNext()) {
            b2DistanceInput input;
            ProxyOf(fa->GetShape(), &input.proxyA);
            ProxyOf(fb->GetShape(), &input.proxyB);
            if (input.proxyA.m_count <= 0 || input.proxyB.m_count <= 0) continue;
            input.transformA = ta;
            input.transformB = ob->body->GetTransform();
            // A circle's proxy is a single point, so without the radii two overlapping circles
            // would count as apart unless their centres met.
            input.useRadii = true;
            b2SimplexCache cache;
            // An empty cache makes b2Distance start afresh. The struct has no initial values, so
            // leaving this out would make it read garbage indices.
            cache.count = 0;
            b2DistanceOutput output;
            b2Distance(&output, &cache, &input);
            // Overlapping shapes give a distance of 0. The margin, about 0.0000012, absorbs float
            // rounding for shapes that just touch.
            if (output.distance < 10.0f * b2_epsilon) return true;
        }
    }
    return false;
}

namespace {

void F_TestOverlap(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    // Set first, so every early exit below leaves 0 as the answer.
    SetReal(result, 0);
    if (!self || !Physics_Body(self)) {
        Error_Raise("%s", kNoBody);
        return;
    }
    int32_t target = ZBGetInt32(args, 3);
    if (target == TARGET_SELF) target = self->id;
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("%s", kNoWorld);
        return;
    }
    const float x = ZBGetFloat(args, 0) * w->scale, y = ZBGetFloat(args, 1) * w->scale;
    // Degrees to radians, so 90 becomes about 1.571. The position above is converted from pixels
    // to world units for the same reason: Physics_TestOverlap expects both.
    const float angle = ZBGetFloat(args, 2) * kPhysicsPi / 180.0f;
    if (!AllFinite({x, y, angle})) return;
    bool hit = false;
    Physics_ForEachTarget(target, self, other, [&](CInstance* inst) {
        // The callback has no way to end the iteration, so once something is hit the remaining
        // instances are still visited but the costly shape test is skipped.
        if (!hit && Physics_TestOverlap(self, inst, x, y, angle)) hit = true;
    });
    if (hit) SetReal(result, 1);
}

// Appends one struct describing a hit to the result, turning the result into an array on the first
// call. F_Raycast calls it only for actual hits, so a ray that hits nothing leaves the result as
// it was passed in.
void AddHit(RValue& result, double x1, double y1, double x2, double y2, b2Vec2 normal, double fraction, int32_t id) {
    RValue s = RValue_MakeUndefined();
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) return;
    Struct_InitPlain(obj);
    obj->m_className = "___struct___";
    s.obj = obj;
    s.flags = 0;
    s.kind = VALUE_OBJECT;
    auto put = [&](const char* name, double d) {
        RValue v = RValue_MakeReal(d);
        obj->SetMemberValue(name, &v, RVALUE_FLAGS_DEFAULT);
    };
    put("normalX", normal.x);
    put("normalY", normal.y);
    // The hit point is interpolated between the unscaled ray ends, so it comes out in pixels with
    // no division by the scale. From 100 to 300 with a fraction of 0.25 it is 150.
    put("hitpointX", x1 + (x2 - x1) * fraction);
    put("hitpointY", y1 + (y2 - y1) * fraction);
    put("fraction", fraction);
    put("instance", id);
    int32_t length = 0;
    // The current length is the index of the next free slot: with three hits stored, the new one
    // goes to index 3. Anything other than an array is released and replaced by an empty one.
    if (RValue_GetKind(&result) == VALUE_ARRAY && result.arr) length = result.arr->length;
    else {
        RValue_Free(&result);
        Array_CreateFromReals(&result, 0, nullptr);
    }
    ValueArray_SetElement(&result, &s, nullptr, length);
    RValue_Free(&s);
}

void F_Raycast(RValue& result, CInstance* self, CInstance* other, int argc, Args args) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("physics_raycast() The current room does not have a physics world representation");
        return;
    }
    if (argc < 5) {
        Error_Raise("physics_raycast() :: must have at least 5 parameters");
        return;
    }
    const double x1 = ZBGetReal(args, 0), y1 = ZBGetReal(args, 1), x2 = ZBGetReal(args, 2), y2 = ZBGetReal(args, 3);
    // The two trailing arguments are optional, and passing undefined counts as leaving them out.
    // The defaults are nearest hit only and a maximum fraction of 1, the end of the ray. A
    // fraction of 2 lets the ray reach twice as far.
    const bool allHits = argc >= 6 && RValue_GetKind(&args[5]) != VALUE_UNDEFINED && ZBGetBool(args, 5);
    const double maxFraction = argc >= 7 && RValue_GetKind(&args[6]) != VALUE_UNDEFINED ? ZBGetReal(args, 6) : 1.0;
    b2RayCastInput input;
    input.p1 = b2Vec2(static_cast<float>(x1 * w->scale), static_cast<float>(y1 * w->scale));
    input.p2 = b2Vec2(static_cast<float>(x2 * w->scale), static_cast<float>(y2 * w->scale));
    input.maxFraction = static_cast<float>(maxFraction);
    if (!AllFinite({input.p1.x, input.p1.y, input.p2.x, input.p2.y, input.maxFraction})) return;

    std::vector<int32_t> targets;
    // The target may be one value or an array of them. An empty array gives no targets and so no
    // hits.
    if (RValue_GetKind(&args[4]) == VALUE_ARRAY && args[4].arr) {
        for (int32_t i = 0; i < args[4].arr->length; ++i) targets.push_back(ZBGetInt32(args[4].arr->values, i));
    } else {
        targets.push_back(ZBGetInt32(args, 4));
    }
    // Starts above any possible fraction, so the first hit is accepted.
    double best = std::numeric_limits<double>::max();
    CInstance* bestInstance = nullptr;
    b2Vec2 bestNormal(0, 0);
    for (const int32_t target : targets) {
        Physics_ForEachTarget(target, self, other, [&](CInstance* inst) {
            CPhysicsObject* o = Physics_Body(inst);
            if (!o || !o->body) return;
            bool hit = false;
            float fraction = 0;
            b2Vec2 normal(0, 0);
            for (const b2Fixture* f = o->body->GetFixtureList(); f; f = f->GetNext()) {
                // A chain has one child per segment, and each must be cast separately. The other
                // shapes have just one.
                const int32 children = f->GetShape()->GetChildCount();
                for (int32 c = 0; c < children; ++c) {
                    b2RayCastOutput out;
                    if (!f->GetShape()->RayCast(&out, input, o->body->GetTransform(), c)) continue;
                    // Keeps the nearest hit over all fixtures and children, so an instance adds at
                    // most one entry per visit however many of its shapes the ray crosses.
                    if (!hit || out.fraction < fraction) {
                        hit = true;
                        fraction = out.fraction;
                        normal = out.normal;
                    }
                }
            }
            // In all-hits mode best never changes, so every hit passes and entries follow visiting
            // order, not distance; an instance listed twice is added twice. In nearest mode the
            // strict comparison keeps the first of two equal hits: fractions 0.6, 0.3 and 0.3
            // select the second instance.
            if (!hit || !(fraction < best)) return;
            if (allHits) {
                AddHit(result, x1, y1, x2, y2, normal, fraction, inst->id);
            } else {
                best = fraction;
                bestInstance = inst;
                bestNormal = normal;
            }
        });
    }
    // The nearest hit is known only after all targets have been visited. It is also returned in an
    // array, of length one, so scripts read both modes alike.
    if (!allHits && bestInstance) AddHit(result, x1, y1, x2, y2, bestNormal, best, bestInstance->id);
}

}  // namespace

// Binds each script name to its handler and argument count. Apart from F_Raycast, the handlers
// ignore argc and index args directly, so the count must cover the highest index read: the edge
// setter reads up to args[4] and is registered with 5.
void Physics_RegisterBuiltins() {
    Function_Add("physics_world_create", F_WorldCreate, 1);
    Function_Add("physics_world_gravity", F_WorldGravity, 2);
    Function_Add("physics_world_update_speed", F_WorldUpdateSpeed, 1);
    Function_Add("physics_world_update_iterations", F_WorldUpdateIterations, 1);
    Function_Add("physics_pause_enable", F_PauseEnable, 1);
    Function_Add("physics_debug", F_Debug, 1);
    Function_Add("physics_fixture_create", F_FixtureCreate, 0);
    Function_Add("physics_fixture_set_kinematic", F_FixtureSetKinematic, 1);
    Function_Add("physics_fixture_set_awake", F_FixtureSetAwake, 2);
    Function_Add("physics_fixture_set_density", F_FixtureSetDensity, 2);
    Function_Add("physics_fixture_set_restitution", F_FixtureSetRestitution, 2);
    Function_Add("physics_fixture_set_friction", F_FixtureSetFriction, 2);
    Function_Add("physics_fixture_set_collision_group", F_FixtureSetGroup, 2);
    Function_Add("physics_fixture_set_sensor", F_FixtureSetSensor, 2);
    Function_Add("physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2);
    Function_Add("physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2);
    Function_Add("physics_fixture_set_circle_shape", F_FixtureSetCircle, 2);
    Function_Add("physics_fixture_set_box_shape", F_FixtureSetBox, 3);
    Function_Add("physics_fixture_set_edge_shape", F_FixtureSetEdge, 5);
    Function_Add("physics_fixture_set_polygon_shape", F_FixtureSetPolygon, 1);
    Function_Add("physics_fixture_set_chain_shape", F_FixtureSetChain, 2);
    Function_Add("physics_fixture_add_point", F_FixtureAddPoint, 3);
    Function_Add("physics_fixture_bind", F_FixtureBind, 2);
    Function_Add("physics_fixture_bind_ext", F_FixtureBindExt, 4);
    Function_Add("physics_fixture_delete", F_FixtureDelete, 1);
    Function_Add("physics_remove_fixture", F_RemoveFixture, 2);
    Function_Add("physics_get_friction", F_GetFriction, 1);
    Function_Add("physics_get_density", F_GetDensity, 1);
    Function_Add("physics_get_restitution", F_GetRestitution, 1);
    Function_Add("physics_set_friction", F_SetFriction, 2);
    Function_Add("physics_set_density", F_SetDensity, 2);
    Function_Add("physics_set_restitution", F_SetRestitution, 2);
    Function_Add("physics_mass_properties", F_MassProperties, 4);
    Function_Add("physics_apply_torque", F_ApplyTorque, 1);
    Function_Add("physics_apply_force", F_ApplyForce, 4);
    Function_Add("physics_apply_impulse", F_ApplyImpulse, 4);
    Function_Add("physics_apply_angular_impulse", F_ApplyAngularImpulse, 1);
    Function_Add("physics_apply_local_force", F_ApplyLocalForce, 4);
    Function_Add("physics_apply_local_impulse", F_ApplyLocalImpulse, 4);
    Function_Add("physics_test_overlap", F_TestOverlap, 4);
    Function_Add("physics_raycast", F_Raycast, 5);
    // Joints, debug drawing and particles register their own builtins from here, so a single call
    // sets up all of them.
    Physics_RegisterJointBuiltins();
    Physics_RegisterDebugDrawBuiltins();
    Physics_RegisterParticleBuiltins();
}
