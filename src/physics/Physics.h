// The physics world of a room, its bodies, fixtures and contacts, over the
// rigid-body library. Lengths are metres inside the library and room pixels
// for scripts: metres = pixels * scale. Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "physics/PhysicsParticles.h"

class CBuffer;
class CInstance;
class CRoom;
struct RValue;

constexpr float kPhysicsPi = 3.1415927f;
constexpr int32_t kPhysicsCategorySlots = 32;
constexpr int32_t kPhysicsMaxManifolds = 8;
// The most sub-steps one frame's world update takes, whatever the update speed.
constexpr int32_t kPhysicsMaxSubSteps = 1000;
// Points a polygon fixture record or a particle region takes.
constexpr int32_t kPhysicsPolygonPoints = 32;
static_assert(b2_maxPolygonVertices >= kPhysicsPolygonPoints,
              "the rigid-body library must be built with src/physics/box2d/b2_user_settings.h");

// The kit's assertion path: (condition, text). Ignored until physics_debug(true).
using PhysicsAssertFn = void (*)(bool condition, const wchar_t* text);
extern PhysicsAssertFn g_PhysicsAssertHook;
void Physics_AssertIgnore(bool condition, const wchar_t* text);
void Physics_AssertRaise(bool condition, const wchar_t* text);

struct CollisionCategorySlot {
    int32_t objectIndex = -1;
    uint32_t categoryBits = 0;
    uint32_t maskBits = 0;
};

struct PhysicsWorldManifold {
    b2Vec2 normal;
    b2Vec2 points[2];
};

struct PhysicsContactRecord {
    int32_t manifoldCount = 0;
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    b2Manifold manifolds[kPhysicsMaxManifolds];
    PhysicsWorldManifold worldManifolds[kPhysicsMaxManifolds];
};

class CPhysicsWorld;

class PhysicsContactListener final : public b2ContactListener {
public:
    explicit PhysicsContactListener(CPhysicsWorld* w) : world(w) {}
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
    CPhysicsWorld* world;
};

// 32-bit category and mask words per fixture (the library's filter words are
// 16-bit): kept in the fixture's user data and decided here, with the
// library's group-index rule.
class PhysicsContactFilter final : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// Physics state drawn with the engine's primitives in room pixels.
class PhysicsDebugDraw final : public b2Draw {
public:
    explicit PhysicsDebugDraw(CPhysicsWorld* w) : world(w) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

    // The engine colour of a library colour, with the current draw alpha.
    static uint32_t Colour(const b2Color& colour);
    // The library's draw flags for the script's flags word.
    static uint32_t FlagsFromScript(uint32_t flags);

    CPhysicsWorld* world;

private:
    float Factor() const;
};

uint32_t PhysicsFixture_Category(const b2Fixture* fixture);
uint32_t PhysicsFixture_Mask(const b2Fixture* fixture);
void PhysicsFixture_SetBits(b2Fixture* fixture, uint32_t category, uint32_t mask);

class CPhysicsObject;
class CPhysicsFixture;
class CPhysicsJoint;

enum class PhysicsJointKind { Distance, Rope, Revolute, Prismatic, Pulley, Wheel, Gear, Weld, Friction };

class CPhysicsWorld {
public:
    CPhysicsWorld(float scale, int32_t updateSpeed);
    // A fresh world with the settings and current gravity of another.
    explicit CPhysicsWorld(const CPhysicsWorld& source, int);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void CreateListeners();
    void Destroy();
    void Update(int32_t gameSpeed, bool anyPath);
    // The phases of a running world's update, in order (public for the
    // benchmark's split): destroyed instances' bodies go and previous
    // positions are kept; the sub-steps with the particles, forces cleared;
    // bodies into instances; the Collision events of the records.
    void PreStep();
    void StepWorld(int32_t gameSpeed);
    void WriteBack();
    void RaiseCollisionEvents();
    void SetGravity(float x, float y);
    int32_t AssignCollisionCategory(int32_t objectIndex);
    void RefreshCollisionFilters();

    // Binds a fixture record to one instance: the bind id, or -1.
    int32_t CreateBody(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY, bool objectBody);

    // A library joint under a new joint id; null when the world is locked.
    CPhysicsJoint* CreateJoint(const b2JointDef* def, PhysicsJointKind kind);
    // False when the id names no joint; gears over the joint go first.
    bool DestroyJoint(int32_t id);

    void AddContact(b2Contact* contact);
    // Every record naming the fixture forgets it (it raises no event).
    void ForgetFixture(const b2Fixture* fixture);
    bool GetContactPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
    bool GetContactNormal(const CInstance* instance, int32_t index, float* nx, float* ny) const;
    int32_t ContactPointCount(const CInstance* instance) const;

    // Sub-step time steps of one frame (fractions of 1 / updateSpeed), at
    // most kPhysicsMaxSubSteps of them.
    static std::vector<float> SubSteps(int32_t updateSpeed, int32_t gameSpeed);

    // ---- particles (lengths in pixels unless said) ----
    // The lowest free group slot; a full table grows to (count * 3 + 3) / 2.
    int32_t AllocGroupSlot();
    // The group of a slot, null for a free slot or one outside the table.
    PhysicsParticleGroup* Group(int32_t slot) const;
    int32_t GroupCount() const { return static_cast<int32_t>(groups.size()); }
    // Flags the group's particles for deletion; the slot is freed.
    void DeleteGroup(int32_t slot);
    // Deletes the particles inside the hull of up to 32 points (x, y pairs).
    void DeleteParticlesInPolygon(const float* points, int32_t count);
    // Deletes the particles inside a shape in metres placed at (x, y) metres.
    void DeleteParticlesInShape(const b2Shape& shape, float x, float y);
    // Particle data of [first, last) into the buffer, its cursor kept.
    void WriteParticleData(CBuffer* buffer, uint32_t fields, int32_t first, int32_t last) const;
    // Sprite quads of the particles of a type mask and category (0: any).
    void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage) const;
    void DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage, float xscale,
                          float yscale, float angle, int32_t colour, float alpha) const;

    std::vector<PhysicsContactRecord> contacts;  // size() is the capacity
    int32_t contactCount = 0;
    PhysicsContactRecord* currentContact = nullptr;
    b2World* world = nullptr;
    PhysicsContactListener* contactListener = nullptr;
    PhysicsContactFilter contactFilter;
    PhysicsDebugDraw debugDraw{this};
    int32_t updateSpeed = 60;
    int32_t iterations = 10;
    float scale = 0.1f;
    bool paused = false;
    CollisionCategorySlot categories[kPhysicsCategorySlots];
    std::unique_ptr<PhysicsParticleSystem> particles;
    PhysicsParticleGroupDef groupDef;           // the pending group of the group builtins
    std::vector<PhysicsParticleGroup*> groups;  // group slots; null = free

private:
    // This frame's records by fixture pair: open addressing over slots that
    // a stamp empties, kept from frame to frame. The pair a slot was made
    // for stays its key when a record forgets a removed fixture.
    struct ContactSlot {
        const b2Fixture* a = nullptr;
        const b2Fixture* b = nullptr;
        int32_t record = -1;
        uint32_t stamp = 0;
    };
    void ClearContactIndex();
    void GrowContactIndex();
    int32_t FindContact(const b2Fixture* a, const b2Fixture* b, size_t* slot) const;
    std::vector<ContactSlot> m_contactSlots;
    std::vector<std::pair<const b2Fixture*, const b2Fixture*>> m_keys;  // per record
    uint32_t m_indexStamp = 1;
};

class CPhysicsObject {
public:
    int32_t AddFixture(b2Fixture* fixture);
    bool RemoveFixture(int32_t bindId);
    b2Fixture* Fixture(int32_t bindId) const;
    // Destroys the joints, the body (in the current room's world) and the map.
    void Destroy();
    void SetPosition(float x, float y);
    void SetLinearVelocity(float vx, float vy);
    // Outlines of the body's circles and polygons, and its joints, in the
    // current draw colour; factor turns metres into pixels.
    void DrawFixtures(float factor) const;
    void DrawJoints(float factor) const;

    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0;
    float previousX = 0, previousY = 0;
    int32_t categorySlot = -1;
    int32_t nextBindId = 0;
    std::unordered_map<int32_t, b2Fixture*> fixtures;
};

enum class FixtureShape { None, Circle, Edge, Polygon, Chain };

class CPhysicsFixture {
public:
    void SetCircleShape(float radius);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    bool AddPoint(float x, float y);
    void TranslateShape(float dx, float dy);

    float linearDamping = 0;
    float angularDamping = 0;
    bool awake = true;
    std::vector<b2Vec2> points;
    bool hasPointList = false;
    bool kinematic = false;
    bool chainLoop = false;
    int32_t id = 0;
    FixtureShape shape = FixtureShape::None;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    b2ChainShape chain;
    float friction = 0.2f;
    float restitution = 0;
    float density = 0;
    bool sensor = false;
    int16_t group = 0;
};

class CPhysicsJoint {
public:
    void EnableMotor(bool on);
    float GetValue(int32_t number) const;
    void SetValue(int32_t number, float value);

    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    PhysicsJointKind kind = PhysicsJointKind::Distance;
    // The script's spring settings (the library keeps stiffness and damping).
    float frequency = 0;
    float ratio = 0;
};

CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByKitJoint(const b2Joint* joint);
void PhysicsJoint_FreeAll();
// Destroys every joint record on a body (before the body goes).
void Physics_DestroyJointsOf(CPhysicsWorld* world, b2Body* body);
// Destroys every joint record of a world (before the world goes).
void Physics_DestroyWorldJoints(CPhysicsWorld* world);
void Physics_RegisterJointBuiltins();
void Physics_RegisterDebugDrawBuiltins();
void Physics_RegisterParticleBuiltins();
// A polygon the library can take: 3 to 32 finite points with an area.
bool Physics_PolygonFits(const b2Vec2* points, int32_t count);

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Get(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
void PhysicsFixture_FreeAll();
int32_t PhysicsFixture_Bind(CInstance* self, int32_t fixtureId, int32_t target, float offsetX, float offsetY);

// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
inline CPhysicsObject* Physics_Body(const CInstance* instance);
// The instance a body belongs to (its user data), or null.
CInstance* Physics_BodyInstance(const b2Body* body);
// Destroys and frees an instance's body record and clears its pointer.
void Physics_DestroyBody(CInstance* instance);
// The object settings of an instance made into a body (instance creation,
// room start, object change).
void Physics_CreateInstanceBody(CInstance* instance, CRoom* room);

// Whether A's shapes at (x, y, angle) in metres touch B's where B is.
bool Physics_TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);

// The hook side of the runtime (rooms, frame, variables).
void Physics_InstallHooks();
void Physics_RegisterBuiltins();
bool Physics_GetVariable(CInstance* instance, int32_t variable, int32_t index, RValue* out);
bool Physics_SetVariable(CInstance* instance, int32_t variable, int32_t index, const RValue* value);

#include "runtime/Instance.h"
inline CPhysicsObject* Physics_Body(const CInstance* instance) {
    return static_cast<CPhysicsObject*>(instance->physics_body);
}
