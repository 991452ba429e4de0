// Joints between the bodies of two instances, their records by id, the
// value table and the joint builtins.
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>

#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

// Lets scripts create, tune, read and delete Box2D joints through integer ids. A create builtin
// resolves two instances to bodies, checks and converts its arguments, and has the world make the
// joint together with a record in this map, which owns the record. The later builtins look the
// record up by id, and its kind decides which Box2D type the joint is cast to. Spring frequency
// and ratio live in the record, because Box2D is given only the stiffness and damping worked out
// from them. Gears point at other joints, so each path that destroys joints removes the gears
// first.
std::map<int32_t, std::unique_ptr<CPhysicsJoint>> g_joints;
// Raised before use, so the first id is 1 and a live id cannot be mistaken for the -1 that a
// failed create returns.
int32_t g_jointCounter = 0;

constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoJoint = "A joint does not exist";

void SetReal(RValue& result, double d) {
    // What the result held is released before it is overwritten. The create builtins pass through
    // here twice, first with -1 and then with the id.
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// Box2D does not simulate sleeping bodies, so a changed motor or limit would show no effect until
// something else woke them.
void WakeBoth(b2Joint* j) {
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

// The distance joint's spring: rigid at frequency 0, else a spring of the
// frequency and ratio with the length free around it.
void ApplyDistanceSpring(CPhysicsJoint* r) {
    auto* d = static_cast<b2DistanceJoint*>(r->joint);
    float stiffness = 0, damping = 0;
    if (r->frequency > 0) {
        // Converts using the two bodies' masses at this moment, so a later change of mass does not
        // reach the spring until it is applied again. For two dynamic bodies of mass 2 the
        // effective mass is 1; a frequency of 2 and a ratio of 0.5 then give a stiffness of about
        // 158 and a damping of about 12.6.
        b2LinearStiffness(stiffness, damping, r->frequency, r->ratio, d->GetBodyA(), d->GetBodyB());
        // A spring needs room to move: with both limits at the rest length the joint could neither
        // stretch nor shrink.
        d->SetMinLength(0);
        d->SetMaxLength(FLT_MAX);
    } else {
        d->SetMaxLength(d->GetLength());
        d->SetMinLength(d->GetLength());
    }
    d->SetStiffness(stiffness);
    d->SetDamping(damping);
}

// Recomputes stiffness and damping from the record's frequency and ratio, and must run after
// either changes. Kinds without a spring, Rope among them, are left alone although a rope is also
// a Box2D distance joint.
void ApplySpring(CPhysicsJoint* r) {
    float stiffness = 0, damping = 0;
    if (r->kind == PhysicsJointKind::Distance) {
        ApplyDistanceSpring(r);
    } else if (r->kind == PhysicsJointKind::Wheel) {
        // No test for 0 is needed here: a frequency of 0 yields a stiffness of 0, and the wheel
        // then has no suspension spring.
        b2LinearStiffness(stiffness, damping, r->frequency, r->ratio, r->joint->GetBodyA(), r->joint->GetBodyB());
        auto* w = static_cast<b2WheelJoint*>(r->joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
    } else if (r->kind == PhysicsJointKind::Weld) {
        // Without a positive frequency both values stay 0, which Box2D treats as a rigid weld. The
        // angular version is used because this spring resists rotation and depends on the bodies'
        // inertia.
        if (r->frequency > 0) {
            b2AngularStiffness(stiffness, damping, r->frequency, r->ratio, r->joint->GetBodyA(), r->joint->GetBodyB());
        }
        auto* w = static_cast<b2WeldJoint*>(r->joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
    }
}

}  // namespace

// Returns null for an unknown id. The map keeps ownership, so the pointer is good only until the
// record is destroyed or PhysicsJoint_FreeAll runs.
CPhysicsJoint* PhysicsJoint_Find(int32_t id) {
    auto it = g_joints.find(id);
    return it == g_joints.end() ? nullptr : it->second.get();
}

// Searches the records one by one, since the map is keyed by id and not by library joint. Null
// means the joint has no record.
CPhysicsJoint* PhysicsJoint_FindByKitJoint(const b2Joint* joint) {
    for (auto& [id, r] : g_joints) {
        if (r->joint == joint) return r.get();
    }
    return nullptr;
}

// The id counter is not reset, so an id kept from before the clear does not match a joint made
// later.
void PhysicsJoint_FreeAll() { g_joints.clear(); }

CPhysicsJoint* CPhysicsWorld::CreateJoint(const b2JointDef* def, PhysicsJointKind kind) {
    // Box2D refuses changes while it is stepping, for example inside a contact callback. The null
    // returned here makes Finish leave the script's result at -1.
    if (world->IsLocked()) {
        g_PhysicsAssertHook(false, L"IsLocked() == false");
        return nullptr;
    }
    auto r = std::make_unique<CPhysicsJoint>();
    r->world = this;
    r->joint = world->CreateJoint(def);
    r->id = ++g_jointCounter;
    r->kind = kind;
    // Taken before the move, which leaves r empty.
    CPhysicsJoint* raw = r.get();
    g_joints[raw->id] = std::move(r);
    return raw;
}

// Returns false when the id has no record, so callers may pass ids that an earlier call has
// already removed.
bool CPhysicsWorld::DestroyJoint(int32_t id) {
    auto it = g_joints.find(id);
    if (it == g_joints.end()) return false;
    // The record leaves the map before any gear is handled, so the nested calls below cannot find
    // it again, while r keeps it alive until this function returns.
    std::unique_ptr<CPhysicsJoint> r = std::move(it->second);
    g_joints.erase(it);
    if (r->joint && world) {
        // A gear keeps pointers to the joints it couples: it goes first.
        if (r->joint->GetType() == e_revoluteJoint || r->joint->GetType() == e_prismaticJoint) {
            // Ids are collected first because DestroyJoint erases from the map being walked. The
            // recursion is one level deep: a gear is neither revolute nor prismatic, so it skips
            // this block.
            std::vector<int32_t> gears;
            for (auto& [gid, g] : g_joints) {
                if (!g->joint || g->joint->GetType() != e_gearJoint) continue;
                auto* gear = static_cast<b2GearJoint*>(g->joint);
                if (gear->GetJoint1() == r->joint || gear->GetJoint2() == r->joint) gears.push_back(gid);
            }
            for (const int32_t gid : gears) DestroyJoint(gid);
        }
        if (!world->IsLocked()) world->DestroyJoint(r->joint);
    }
    return true;
}

// Removes the recorded joints attached to a body, plus gears that depend on it. Each round of the
// loop takes at least one record out of the map, so it ends; library joints without a record are
// passed over.
void Physics_DestroyJointsOf(CPhysicsWorld* w, b2Body* body) {
    for (;;) {
        // Destroying one joint may destroy gears on this body too: start over.
        bool again = false;
        for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
            if (CPhysicsJoint* r = PhysicsJoint_FindByKitJoint(e->joint)) {
                w->DestroyJoint(r->id);
                again = true;
                // Leaves before e->next is read, because the edge is part of the joint that was
                // just destroyed.
                break;
            }
        }
        if (!again) break;
    }
    // Gears that couple a joint of this body while attached elsewhere.
    std::vector<int32_t> stale;
    for (auto& [id, r] : g_joints) {
        if (!r->joint || r->joint->GetType() != e_gearJoint) continue;
        auto* gear = static_cast<b2GearJoint*>(r->joint);
        for (b2Joint* j : {gear->GetJoint1(), gear->GetJoint2()}) {
            // A gear whose two joints both touch the body is listed twice. That does no more than
            // make the second DestroyJoint return false.
            if (j->GetBodyA() == body || j->GetBodyB() == body) stale.push_back(id);
        }
    }
    for (const int32_t id : stale) w->DestroyJoint(id);
}

void Physics_DestroyWorldJoints(CPhysicsWorld* w) {
    // The ids are copied because DestroyJoint changes the map. The filter on the owning world
    // keeps joints of other worlds out of it.
    std::vector<int32_t> ids;
    for (auto& [id, r] : g_joints) {
        if (r->world == w) ids.push_back(id);
    }
    // Gears first, then the rest.
    for (const int32_t id : ids) {
        // Looked up again by id, not kept as a pointer, since an earlier step of the loop may have
        // freed the record.
        CPhysicsJoint* r = PhysicsJoint_Find(id);
        if (r && r->joint && r->joint->GetType() == e_gearJoint) w->DestroyJoint(id);
    }
    // Gears removed above are still in the list; for them DestroyJoint finds no record and returns
    // false.
    for (const int32_t id : ids) w->DestroyJoint(id);
}

// The casts trust kind, so a record's kind has to match the definition its joint was created from.
// Kinds without a motor ignore the call.
void CPhysicsJoint::EnableMotor(bool on) {
    switch (kind) {
    case PhysicsJointKind::Revolute:
        WakeBoth(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        break;
    case PhysicsJointKind::Prismatic:
        WakeBoth(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        break;
    case PhysicsJointKind::Wheel:
        WakeBoth(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        break;
    default: break;
    }
}

float CPhysicsJoint::GetValue(int32_t n) const {
    CPhysicsWorld* w = Physics_CurrentWorld();
    // Lengths are converted with the current room's scale, and with the scale of the joint's own
    // world only when no world is current.
    const float scale = w ? w->scale : world->scale;
    const float inv = 1.0f / static_cast<float>(w ? w->updateSpeed : world->updateSpeed);
    // Motor torque and force use the joint's own world, while the reaction values above use the
    // current one. The two differ only when the joint belongs to another world.
    const float own = 1.0f / static_cast<float>(world->updateSpeed);
    using K = PhysicsJointKind;
    // n picks the value. A number that the joint's kind does not have gives 0, so a script cannot
    // tell "not supported" from a real 0.
    switch (n) {
    // Anchors come back from Box2D in world coordinates; dividing undoes Point(), so 5 at a scale
    // of 0.1 reads as 50.
    case 0: return joint->GetAnchorA().x / scale;
    case 1: return joint->GetAnchorA().y / scale;
    case 2: return joint->GetAnchorB().x / scale;
    case 3: return joint->GetAnchorB().y / scale;
    case 4: return joint->GetReactionForce(inv).x;
    case 5: return joint->GetReactionForce(inv).y;
    case 6: return joint->GetReactionTorque(inv);
    case 7:
        if (kind == K::Revolute) return static_cast<b2RevoluteJoint*>(joint)->GetMotorSpeed();
        if (kind == K::Prismatic) return static_cast<b2PrismaticJoint*>(joint)->GetMotorSpeed();
        if (kind == K::Wheel) return static_cast<b2WheelJoint*>(joint)->GetMotorSpeed();
        return 0;
    case 8:
        // Box2D's radians are passed on as they are, whereas the limits in cases 19 and 20 are
        // turned into degrees.
        if (kind == K::Revolute) return static_cast<b2RevoluteJoint*>(joint)->GetJointAngle();
        if (kind == K::Weld) return static_cast<b2WeldJoint*>(joint)->GetReferenceAngle();
        return 0;
    case 9:
        if (kind == K::Revolute) return static_cast<b2RevoluteJoint*>(joint)->GetMotorTorque(own);
        if (kind == K::Wheel) return static_cast<b2WheelJoint*>(joint)->GetMotorTorque(own);
        return 0;
    case 10:
        if (kind == K::Revolute) return static_cast<b2RevoluteJoint*>(joint)->GetMaxMotorTorque();
        if (kind == K::Wheel) return static_cast<b2WheelJoint*>(joint)->GetMaxMotorTorque();
        return 0;
    case 11:
        if (kind == K::Prismatic) return static_cast<b2PrismaticJoint*>(joint)->GetJointTranslation() / scale;
        if (kind == K::Wheel) return static_cast<b2WheelJoint*>(joint)->GetJointTranslation() / scale;
        return 0;
    case 12:
        if (kind == K::Prismatic) return static_cast<b2PrismaticJoint*>(joint)->GetJointSpeed();
        // A wheel reports how fast B spins relative to A: with A at 2 and B at 5 the result is 3.
        if (kind == K::Wheel) return joint->GetBodyB()->GetAngularVelocity() - joint->GetBodyA()->GetAngularVelocity();
        return 0;
    case 13: return kind == K::Prismatic ? static_cast<b2PrismaticJoint*>(joint)->GetMotorForce(own) : 0;
    case 14: return kind == K::Prismatic ? static_cast<b2PrismaticJoint*>(joint)->GetMaxMotorForce() : 0;
    case 15:
        if (kind == K::Distance) return static_cast<b2DistanceJoint*>(joint)->GetLength() / scale;
        if (kind == K::Pulley) return static_cast<b2PulleyJoint*>(joint)->GetLengthA() / scale;
        return 0;
    case 16: return kind == K::Pulley ? static_cast<b2PulleyJoint*>(joint)->GetLengthB() / scale : 0;
    // Ratio and frequency are read from the record, since the library joint holds only the
    // stiffness and damping derived from them.
    case 17: return kind == K::Distance || kind == K::Wheel || kind == K::Weld ? ratio : 0;
    case 18: return kind == K::Distance || kind == K::Wheel || kind == K::Weld ? frequency : 0;
    case 19:
        return kind == K::Revolute ? static_cast<b2RevoluteJoint*>(joint)->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
    case 20:
        return kind == K::Revolute ? static_cast<b2RevoluteJoint*>(joint)->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
    case 21: return kind == K::Revolute && static_cast<b2RevoluteJoint*>(joint)->IsLimitEnabled() ? 1 : 0;
    case 22: return kind == K::Rope ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() / scale : 0;
    case 23: return kind == K::Friction ? static_cast<b2FrictionJoint*>(joint)->GetMaxTorque() : 0;
    case 24: return kind == K::Friction ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0;
    default: return 0;
    }
}

void CPhysicsJoint::SetValue(int32_t n, float v) {
    using K = PhysicsJointKind;
    // Stops NaN and infinity before the switch, so the cases below can compare and store v without
    // testing for them. The joint is left unchanged.
    if (!std::isfinite(v)) {
        g_PhysicsAssertHook(false, L"b2IsValid(value)");
        return;
    }
    // Uses the numbering of GetValue, but only the values listed here can be written; other
    // numbers, and numbers that do not fit the kind, are ignored without a report.
    switch (n) {
    case 7:
        if (kind == K::Revolute) WakeBoth(joint), static_cast<b2RevoluteJoint*>(joint)->SetMotorSpeed(v);
        if (kind == K::Prismatic) WakeBoth(joint), static_cast<b2PrismaticJoint*>(joint)->SetMotorSpeed(v);
        if (kind == K::Wheel) WakeBoth(joint), static_cast<b2WheelJoint*>(joint)->SetMotorSpeed(v);
        break;
    case 10:
        if (kind == K::Revolute) WakeBoth(joint), static_cast<b2RevoluteJoint*>(joint)->SetMaxMotorTorque(v);
        if (kind == K::Wheel) WakeBoth(joint), static_cast<b2WheelJoint*>(joint)->SetMaxMotorTorque(v);
        break;
    case 14:
        if (kind == K::Prismatic) WakeBoth(joint), static_cast<b2PrismaticJoint*>(joint)->SetMaxMotorForce(v);
        break;
    case 15:
        if (kind == K::Distance) {
            static_cast<b2DistanceJoint*>(joint)->SetLength(v);
            // Has to come after SetLength, because it reads the length back when it sets the
            // limits.
            ApplyDistanceSpring(this);
        }
        break;
    case 17:
    case 18:
        if (kind == K::Distance || kind == K::Wheel || kind == K::Weld) {
            (n == 17 ? ratio : frequency) = v;
            // Stiffness and damping are worked out from frequency and ratio together, so changing
            // either one means applying both again.
            ApplySpring(this);
        }
        break;
    case 19:
    case 20:
        if (kind == K::Revolute) {
            auto* r = static_cast<b2RevoluteJoint*>(joint);
            const float a = v * kPhysicsPi / 180.0f;
            // Only one limit changes and the other is read back from the joint, so the order of
            // two calls matters. Moving a range of 0 to 10 degrees up to 20 to 30 needs the upper
            // limit first: a lower limit of 20 would exceed the old upper 10 and be refused.
            const float lower = n == 19 ? a : r->GetLowerLimit(), upper = n == 20 ? a : r->GetUpperLimit();
            if (lower > upper) {
                g_PhysicsAssertHook(false, L"lower <= upper");
                return;
            }
            r->SetLimits(lower, upper);
        }
        break;
    case 21:
        if (kind == K::Revolute) {
            auto* r = static_cast<b2RevoluteJoint*>(joint);
            // Acts only on a real change, so setting the same state repeatedly does not keep the
            // bodies awake. A value of 1 means on; 0.5 and below mean off.
            if ((v > 0.5f) != r->IsLimitEnabled()) {
                WakeBoth(joint);
                r->EnableLimit(v > 0.5f);
            }
        }
        break;
    case 22:
        if (kind == K::Rope) {
            auto* d = static_cast<b2DistanceJoint*>(joint);
            d->SetMaxLength(v);
            d->SetLength(v);
        }
        break;
    case 23:
    case 24:
        if (kind == K::Friction) {
            // A negative limit is reported and the old one kept. The report text depends on which
            // of the two values was being set.
            if (!(v >= 0)) {
                g_PhysicsAssertHook(
                    false, n == 23 ? L"b2IsValid(torque) && torque >= 0.0f" : L"b2IsValid(force) && force >= 0.0f");
                return;
            }
            if (n == 23) static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(v);
            else static_cast<b2FrictionJoint*>(joint)->SetMaxForce(v);
        }
        break;
    default: break;
    }
}

// ---- builtins ---------------------------------------------------------------------------------

namespace {

// Resolves a script target to a single instance, or null. Numbers from 100000 up are instance ids;
// smaller non-negative ones are object indexes, which give the first active instance. Self and
// other are returned as passed in, without the test for destroyed or deactivated instances.
CInstance* FindInstance(int32_t which, CInstance* self, CInstance* other) {
    if (which == TARGET_SELF) return self;
    if (which == TARGET_OTHER) return other;
    if (which >= 100000) return Instance_Find(which);
    CInstance* first = nullptr;
    // Negative targets other than self and other become "no one", so "all" does not pick an
    // arbitrary instance. The walk cannot be stopped early, hence the test that keeps only the
    // first hit.
    Physics_ForEachTarget(which < 0 ? TARGET_NOONE : which, self, other, [&](CInstance* i) {
        if (!first) first = i;
    });
    return first;
}

// Plain pointers that own nothing. They are filled in by Setup and may be used only after it has
// returned true.
struct JointSetup {
    CPhysicsWorld* world = nullptr;
    b2Body* a = nullptr;
    b2Body* b = nullptr;
};

// The two instances' bodies and the world; false after the report.
bool Setup(const char* noBody, CInstance* self, CInstance* other, Args args, JointSetup* out) {
    const int32_t first = ZBGetInt32(args, 0), second = ZBGetInt32(args, 1);
    CInstance* ia = FindInstance(first, self, other);
    if (!ia) {
        Error_Raise("Unable to find instance: %d", first);
        return false;
    }
    CInstance* ib = FindInstance(second, self, other);
    if (!ib) {
        Error_Raise("Unable to find instance: %d", second);
        return false;
    }
    CPhysicsObject* oa = Physics_Body(ia);
    CPhysicsObject* ob = Physics_Body(ib);
    out->world = Physics_CurrentWorld();
    // Tested before the bodies, so that a room without a world is reported as such and not as an
    // instance without a body.
    if (!out->world) {
        Error_Raise("%s", kNoWorld);
        return false;
    }
    if (!oa || !ob || !oa->body || !ob->body) {
        Error_Raise("%s", noBody);
        return false;
    }
    out->a = oa->body;
    out->b = ob->body;
    // Creating a joint does not wake bodies in Box2D, so a sleeping pair would not react to it.
    // This happens before the caller checks its other arguments, so the bodies wake even if the
    // joint is then refused.
    out->a->SetAwake(true);
    out->b->SetAwake(true);
    return true;
}

// Stops at the first bad value, so one call makes at most one report. The create builtins run it
// before the definition reaches Box2D.
bool Finite(std::initializer_list<float> values) {
    for (const float v : values) {
        if (!std::isfinite(v)) {
            g_PhysicsAssertHook(false, L"b2IsValid(value)");
            return false;
        }
    }
    return true;
}

// Room units to physics units: x = 50 at a scale of 0.1 becomes 5. Directions, forces and angles
// must not go through it.
b2Vec2 Point(const JointSetup& s, float x, float y) { return b2Vec2(x * s.world->scale, y * s.world->scale); }

void Finish(RValue& result, CPhysicsJoint* r) {
    // A null record leaves the -1 that the builtin stored at its start.
    if (r) SetReal(result, r->id);
}

void F_Distance(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    // Set first, so that each early return below hands -1 to the script. The other create builtins
    // do the same.
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_distance_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const float x1 = ZBGetFloat(args, 2), y1 = ZBGetFloat(args, 3), x2 = ZBGetFloat(args, 4), y2 = ZBGetFloat(args, 5);
    // Tests the scaled numbers, because those are what Box2D receives and the multiplication
    // itself can overflow.
    if (!Finite({x1 * s.world->scale, y1 * s.world->scale, x2 * s.world->scale, y2 * s.world->scale})) return;
    b2DistanceJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    // Anchors are given in room coordinates and fixed to each body at its present position and
    // rotation, so they travel with the bodies from then on.
    def.localAnchorA = s.a->GetLocalPoint(Point(s, x1, y1));
    def.localAnchorB = s.b->GetLocalPoint(Point(s, x2, y2));
    // Measured in room units and then scaled: from (0,0) to (30,40) is 50, which at a scale of 0.1
    // makes 5.
    def.length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)) * s.world->scale;
    def.minLength = def.maxLength = def.length;
    def.collideConnected = ZBGetBool(args, 6);
    CPhysicsJoint* r = s.world->CreateJoint(&def, PhysicsJointKind::Distance);
    if (r) ApplyDistanceSpring(r);
    Finish(result, r);
}

void F_Rope(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_rope_distance_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const float x1 = ZBGetFloat(args, 2), y1 = ZBGetFloat(args, 3), x2 = ZBGetFloat(args, 4), y2 = ZBGetFloat(args, 5);
    const float maxLength = ZBGetFloat(args, 6) * s.world->scale;
    if (!Finite({x1 * s.world->scale, y1 * s.world->scale, x2 * s.world->scale, y2 * s.world->scale, maxLength}))
        return;
    b2DistanceJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(Point(s, x1, y1));
    def.localAnchorB = s.b->GetLocalPoint(Point(s, x2, y2));
    // A minimum of 0 lets the bodies come together freely, and only the maximum holds them, which
    // is what makes the distance joint act as a rope.
    def.minLength = 0;
    def.maxLength = maxLength;
    def.length = maxLength;
    def.collideConnected = ZBGetBool(args, 7);
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Rope));
}

void F_Revolute(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_revolute_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const b2Vec2 anchor = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    b2RevoluteJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(anchor);
    def.localAnchorB = s.b->GetLocalPoint(anchor);
    // Takes the present angle between the bodies as zero, so the limits count from the pose at
    // creation. With A held at 30 degrees and B at 90, limits of -45 and 45 let B turn between 45
    // and 135.
    def.referenceAngle = s.b->GetAngle() - s.a->GetAngle();
    def.lowerAngle = ZBGetFloat(args, 4) * kPhysicsPi / 180.0f;
    def.upperAngle = ZBGetFloat(args, 5) * kPhysicsPi / 180.0f;
    def.enableLimit = ZBGetBool(args, 6);
    def.maxMotorTorque = ZBGetFloat(args, 7);
    def.motorSpeed = ZBGetFloat(args, 8);
    def.enableMotor = ZBGetBool(args, 9);
    def.collideConnected = ZBGetBool(args, 10);
    if (!Finite({anchor.x, anchor.y, def.lowerAngle, def.upperAngle, def.maxMotorTorque, def.motorSpeed})) return;
    // Comparisons with NaN are false, so this test relies on Finite having run first. Equal limits
    // are allowed.
    if (def.lowerAngle > def.upperAngle) {
        g_PhysicsAssertHook(false, L"lower <= upper");
        return;
    }
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Revolute));
}

// The axis argument in body A's frame; false for an axis that has no direction.
bool LocalAxis(const JointSetup& s, float x, float y, b2Vec2* out) {
    if (!Finite({x, y})) return false;
    // GetLocalVector only rotates, so the axis needs no scaling, and it turns with body A once the
    // joint exists.
    b2Vec2 axis = s.a->GetLocalVector(b2Vec2(x, y));
    // An axis of (0,0) is finite but has no direction to slide along, so it needs its own test.
    if (axis.Length() < b2_epsilon) {
        g_PhysicsAssertHook(false, L"axis length > b2_epsilon");
        return false;
    }
    *out = axis;
    return true;
}

void F_Prismatic(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_prismatic_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const b2Vec2 anchor = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    b2PrismaticJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(anchor);
    def.localAnchorB = s.b->GetLocalPoint(anchor);
    if (!LocalAxis(s, ZBGetFloat(args, 4), ZBGetFloat(args, 5), &def.localAxisA)) return;
    def.referenceAngle = s.b->GetAngle() - s.a->GetAngle();
    // Travel limits are lengths and are scaled: 100 at a scale of 0.1 becomes 10. The motor's
    // force and speed go in unscaled.
    def.lowerTranslation = ZBGetFloat(args, 6) * s.world->scale;
    def.upperTranslation = ZBGetFloat(args, 7) * s.world->scale;
    def.enableLimit = ZBGetBool(args, 8);
    def.maxMotorForce = ZBGetFloat(args, 9);
    def.motorSpeed = ZBGetFloat(args, 10);
    def.enableMotor = ZBGetBool(args, 11);
    def.collideConnected = ZBGetBool(args, 12);
    if (!Finite({anchor.x, anchor.y, def.lowerTranslation, def.upperTranslation, def.maxMotorForce, def.motorSpeed}))
        return;
    if (def.lowerTranslation > def.upperTranslation) {
        g_PhysicsAssertHook(false, L"lower <= upper");
        return;
    }
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Prismatic));
}

void F_Pulley(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_pulley_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    b2PulleyJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.groundAnchorA = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    def.groundAnchorB = Point(s, ZBGetFloat(args, 4), ZBGetFloat(args, 5));
    def.localAnchorA = b2Vec2(ZBGetFloat(args, 6), ZBGetFloat(args, 7));
    def.localAnchorB = b2Vec2(ZBGetFloat(args, 8), ZBGetFloat(args, 9));
    // The rope lengths are measured from where the bodies are now, so the pulley starts in balance
    // and does not pull them at once.
    def.lengthA = b2Distance(def.groundAnchorA, s.a->GetWorldPoint(def.localAnchorA));
    def.lengthB = b2Distance(def.groundAnchorB, s.b->GetWorldPoint(def.localAnchorB));
    def.ratio = ZBGetFloat(args, 10);
    def.collideConnected = ZBGetBool(args, 11);
    // The local anchors are not listed, but a bad one would make lengthA or lengthB non-finite and
    // be caught that way.
    if (!Finite({def.groundAnchorA.x, def.groundAnchorA.y, def.groundAnchorB.x, def.groundAnchorB.y, def.lengthA,
                 def.lengthB, def.ratio}))
        return;
    // Refuses zero and negative ratios. Box2D keeps lengthA + ratio * lengthB constant, so with a
    // ratio of 2 side A moves 2 for each 1 that side B moves.
    if (!(def.ratio > b2_epsilon)) {
        g_PhysicsAssertHook(false, L"ratio > b2_epsilon");
        return;
    }
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Pulley));
}

void F_Wheel(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_wheel_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const b2Vec2 anchor = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    b2WheelJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(anchor);
    def.localAnchorB = s.b->GetLocalPoint(anchor);
    if (!LocalAxis(s, ZBGetFloat(args, 4), ZBGetFloat(args, 5), &def.localAxisA)) return;
    def.enableMotor = ZBGetBool(args, 6);
    def.maxMotorTorque = ZBGetFloat(args, 7);
    def.motorSpeed = ZBGetFloat(args, 8);
    // These are kept apart from the definition, which takes stiffness and damping; the conversion
    // waits until the joint exists.
    const float frequency = ZBGetFloat(args, 9), ratio = ZBGetFloat(args, 10);
    def.collideConnected = ZBGetBool(args, 11);
    if (!Finite({anchor.x, anchor.y, def.maxMotorTorque, def.motorSpeed, frequency, ratio})) return;
    CPhysicsJoint* r = s.world->CreateJoint(&def, PhysicsJointKind::Wheel);
    if (r) {
        // Both fields must be stored before ApplySpring, which reads them from the record.
        r->frequency = frequency;
        r->ratio = ratio;
        ApplySpring(r);
    }
    Finish(result, r);
}

void F_Weld(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_weld_create: An instance does not have an associated physics representation", self, other,
               args, &s))
        return;
    const b2Vec2 anchor = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    b2WeldJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(anchor);
    def.localAnchorB = s.b->GetLocalPoint(anchor);
    // Comes from the script, not from the present pose as in the revolute and prismatic joints.
    // The sign is turned and degrees become radians: 90 is stored as about -1.571, which is also
    // what value 8 reads back.
    def.referenceAngle = -ZBGetFloat(args, 4) * kPhysicsPi / 180.0f;
    const float frequency = ZBGetFloat(args, 5), ratio = ZBGetFloat(args, 6);
    def.collideConnected = ZBGetBool(args, 7);
    if (!Finite({anchor.x, anchor.y, def.referenceAngle, frequency, ratio})) return;
    CPhysicsJoint* r = s.world->CreateJoint(&def, PhysicsJointKind::Weld);
    if (r) {
        r->frequency = frequency;
        r->ratio = ratio;
        ApplySpring(r);
    }
    Finish(result, r);
}

void F_Friction(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    JointSetup s;
    if (!Setup("physics_joint_friction_create: An instance does not have an associated physics representation", self,
               other, args, &s))
        return;
    const b2Vec2 anchor = Point(s, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    b2FrictionJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    def.localAnchorA = s.a->GetLocalPoint(anchor);
    def.localAnchorB = s.b->GetLocalPoint(anchor);
    def.maxForce = ZBGetFloat(args, 4);
    def.maxTorque = ZBGetFloat(args, 5);
    def.collideConnected = ZBGetBool(args, 6);
    if (!Finite({anchor.x, anchor.y})) return;
    // Negating the comparison catches NaN as well as negative numbers. Infinity would pass it,
    // hence the second test. Force and torque are tested apart from the anchors so that each gets
    // its own report.
    if (!(def.maxForce >= 0) || !std::isfinite(def.maxForce)) {
        g_PhysicsAssertHook(false, L"b2IsValid(force) && force >= 0.0f");
        return;
    }
    if (!(def.maxTorque >= 0) || !std::isfinite(def.maxTorque)) {
        g_PhysicsAssertHook(false, L"b2IsValid(torque) && torque >= 0.0f");
        return;
    }
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Friction));
}

void F_Gear(RValue& result, CInstance* self, CInstance* other, int, Args args) {
    SetReal(result, -1);
    // Arguments 2 and 3 are ids of existing joints. They are looked up before the instances, so a
    // missing joint is the first error raised.
    CPhysicsJoint* j1 = PhysicsJoint_Find(ZBGetInt32(args, 2));
    CPhysicsJoint* j2 = PhysicsJoint_Find(ZBGetInt32(args, 3));
    if (!j1 || !j2 || !j1->joint || !j2->joint) {
        Error_Raise("%s", kNoJoint);
        return;
    }
    JointSetup s;
    if (!Setup("physics_joint_gear_create: An instance does not have an associated physics representation", self, other,
               args, &s))
        return;
    auto turns = [](const b2Joint* j) { return j->GetType() == e_revoluteJoint || j->GetType() == e_prismaticJoint; };
    // Box2D gears can couple only revolute and prismatic joints. For other types the script gets
    // -1 and no error is raised.
    if (!turns(j1->joint) || !turns(j2->joint)) return;
    const float ratio = ZBGetFloat(args, 4);
    if (!Finite({ratio})) return;
    b2GearJointDef def;
    def.bodyA = s.a;
    def.bodyB = s.b;
    // The gear stores these raw pointers, so it must never outlive either joint; DestroyJoint
    // searches for such gears for this reason.
    def.joint1 = j1->joint;
    def.joint2 = j2->joint;
    def.ratio = ratio;
    Finish(result, s.world->CreateJoint(&def, PhysicsJointKind::Gear));
}

// The lookup shared by the motor and value builtins. After a null the error has already been
// raised, so callers just skip their work.
CPhysicsJoint* JointArg(Args args) {
    CPhysicsJoint* r = PhysicsJoint_Find(ZBGetInt32(args, 0));
    // A joint whose library joint is missing counts as missing.
    if (!r || !r->joint) {
        Error_Raise("%s", kNoJoint);
        return nullptr;
    }
    return r;
}

void F_EnableMotor(RValue&, CInstance*, CInstance*, int, Args args) {
    if (CPhysicsJoint* r = JointArg(args)) r->EnableMotor(ZBGetBool(args, 1));
}
void F_GetValue(RValue& result, CInstance*, CInstance*, int, Args args) {
    // With a missing joint the result is not written at all, unlike the create builtins, which
    // store -1.
    if (CPhysicsJoint* r = JointArg(args)) SetReal(result, r->GetValue(ZBGetInt32(args, 1)));
}
void F_SetValue(RValue&, CInstance*, CInstance*, int, Args args) {
    if (CPhysicsJoint* r = JointArg(args)) r->SetValue(ZBGetInt32(args, 1), ZBGetFloat(args, 2));
}
void F_Delete(RValue&, CInstance*, CInstance*, int, Args args) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("%s", kNoWorld);
        return;
    }
    const int32_t id = ZBGetInt32(args, 0);
    CPhysicsJoint* r = PhysicsJoint_Find(id);
    // An unknown id is ignored without an error. The joint's own world does the destroying, since
    // the joint may not belong to the current one.
    if (r) r->world->DestroyJoint(id);
}

}  // namespace

// The last number is how many arguments each builtin takes and must match the highest index it
// reads plus one: F_Revolute reads up to args 10, so it is 11.
void Physics_RegisterJointBuiltins() {
    Function_Add("physics_joint_distance_create", F_Distance, 7);
    Function_Add("physics_joint_rope_create", F_Rope, 8);
    Function_Add("physics_joint_revolute_create", F_Revolute, 11);
    Function_Add("physics_joint_prismatic_create", F_Prismatic, 13);
    Function_Add("physics_joint_pulley_create", F_Pulley, 12);
    Function_Add("physics_joint_wheel_create", F_Wheel, 12);
    Function_Add("physics_joint_gear_create", F_Gear, 5);
    Function_Add("physics_joint_weld_create", F_Weld, 8);
    Function_Add("physics_joint_friction_create", F_Friction, 7);
    Function_Add("physics_joint_enable_motor", F_EnableMotor, 2);
    Function_Add("physics_joint_get_value", F_GetValue, 2);
    Function_Add("physics_joint_set_value", F_SetValue, 3);
    Function_Add("physics_joint_delete", F_Delete, 1);
}
