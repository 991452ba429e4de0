// The particle system of a physics world: particles in parallel buffers
// (index = handle), groups as index ranges, and a simple liquid solver run
// in the world's sub-steps (pressure within one diameter, damping of
// approaching pairs, collision with the world's fixtures). Lengths are
// metres. Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

// The one flag bit the engine itself uses: the particle goes at the next step.
constexpr uint32_t kParticleZombieFlag = 2;
// Particles a system holds at most whatever its maximum count says; more
// would be a script asking for memory it cannot have.
constexpr int32_t kParticleHardLimit = 1 << 20;

struct PhysicsParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A definition of a group; the shape is owned (null: a group without particles).
struct PhysicsParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    PhysicsParticleColour colour;
    float strength = 1.0f;
    std::unique_ptr<b2Shape> shape;
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

class PhysicsParticleGroup {
public:
    int32_t first = 0;  // particle indices [first, last)
    int32_t last = 0;
    uint32_t groupFlags = 0;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t userData = 0;
    b2Transform transform;
    // Filled by PhysicsParticleSystem::UpdateStatistics.
    float mass = 0;
    float inertia = 0;
    b2Vec2 centre{0, 0};
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
};

class PhysicsParticleSystem {
public:
    explicit PhysicsParticleSystem(b2World* world);
    ~PhysicsParticleSystem();
    PhysicsParticleSystem(const PhysicsParticleSystem&) = delete;
    PhysicsParticleSystem& operator=(const PhysicsParticleSystem&) = delete;

    int32_t Count() const { return static_cast<int32_t>(flags.size()); }
    // The index of a new particle, or -1 when the system is full.
    int32_t CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, PhysicsParticleColour colour,
                           int32_t userData);
    // A group of the particles on a grid of the diameter inside the shape;
    // null (after the report) when the shape would hold far more particles
    // than the system may.
    PhysicsParticleGroup* CreateGroup(const PhysicsParticleGroupDef& def);
    // Moves b's particles next to a's and makes them a's; b is destroyed.
    void JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);
    // Flags every particle inside the shape placed at xf for deletion.
    void DestroyInShape(const b2Shape& shape, const b2Transform& xf);
    bool Owns(const PhysicsParticleGroup* group) const;
    void UpdateStatistics(PhysicsParticleGroup* group) const;
    // One sub-step: flagged particles go (groups keep their ranges, emptied
    // groups that destroy themselves go), then the solver moves the rest.
    void Step(float dt);

    void SetRadius(float radius);
    void SetDensity(float density);
    float ParticleMass() const { return density * squaredDiameter; }

    float diameter = 1.0f;
    float invDiameter = 1.0f;
    float squaredDiameter = 1.0f;
    float density = 1.0f;
    float invDensity = 1.0f;
    float damping = 1.0f;
    float gravityScale = 1.0f;
    int32_t maxCount = 0;  // 0: no maximum (but kParticleHardLimit)

    std::vector<uint32_t> flags;
    std::vector<b2Vec2> positions;
    std::vector<b2Vec2> velocities;
    std::vector<PhysicsParticleColour> colours;
    std::vector<int32_t> userData;

    // Told when the system destroys a group by itself (emptied, joined away).
    void (*groupDestroyed)(void* context, PhysicsParticleGroup* group) = nullptr;
    void* groupDestroyedContext = nullptr;

private:
    struct Pair {
        int32_t a, b;
        float weight;
        b2Vec2 normal;  // from a to b
    };
    int32_t Capacity() const;
    void Compact();
    void DestroyGroup(PhysicsParticleGroup* group);
    // Rotates [start, end) so that mid comes first, in every buffer and range.
    void Rotate(int32_t start, int32_t mid, int32_t end);
    void FindPairs();
    void SolveCollisions(float dt);

    b2World* m_world;
    std::vector<std::unique_ptr<PhysicsParticleGroup>> m_groups;
    std::vector<Pair> m_pairs;
    std::vector<float> m_weights;
    std::vector<std::pair<uint64_t, int32_t>> m_proxies;
};
