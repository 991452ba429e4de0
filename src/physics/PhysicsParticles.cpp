// The particle system of a physics world: buffers, groups as index ranges,
// deletion with compaction, and the liquid solver.
#include "physics/PhysicsParticles.h"

#include <algorithm>
#include <cmath>

namespace {

// Share of the critical velocity (one diameter per step) that a unit of
// excess weight pushes a pair apart with.
constexpr float kPressureStrength = 0.05f;
// Weight (sum over neighbours of 1 - distance / diameter) above which a
// particle is under pressure.
constexpr float kMinWeight = 1.0f;
// Leaves room in int32_t for the cx + 1 and cy + 1 that FindPairs forms, and a float holds it
// exactly.
constexpr int32_t kCellLimit = 1 << 30;

// The grid cell of a coordinate already divided by the diameter; floor puts -0.5 in cell -1, not
// 0. The negated comparisons send NaN to -kCellLimit and clamp huge values before the cast, which
// is undefined outside the integer's range.
int32_t Cell(float v) {
    const float c = std::floor(v);
    if (!(c > -static_cast<float>(kCellLimit))) return -kCellLimit;
    if (!(c < static_cast<float>(kCellLimit))) return kCellLimit;
    return static_cast<int32_t>(c);
}

// Packs a cell so that keys sort row by row, and by x inside a row. Adding 0x80000000 turns signed
// order into unsigned order: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000.
uint64_t CellKey(int32_t x, int32_t y) {
    const uint32_t ux = static_cast<uint32_t>(x) + 0x80000000u, uy = static_cast<uint32_t>(y) + 0x80000000u;
    return static_cast<uint64_t>(uy) << 32 | ux;
}

template <typename T>
void RotateBuffer(std::vector<T>& v, int32_t start, int32_t mid, int32_t end) {
    std::rotate(v.begin() + start, v.begin() + mid, v.begin() + end);
}

template <typename T>
void EraseFlagged(std::vector<T>& v, const std::vector<uint8_t>& keep) {
    size_t w = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (keep[i]) v[w++] = v[i];
    }
    v.resize(w);
}

// Collects solid fixtures whose broad-phase boxes overlap the query; these are candidates, not
// hits. A chain shape may be listed once per edge, which FirstHit tolerates because a repeat gives
// no smaller fraction.
class FixtureQuery final : public b2QueryCallback {
public:
    explicit FixtureQuery(std::vector<b2Fixture*>* found) : m_found(found) {}
    bool ReportFixture(b2Fixture* fixture) override {
        if (!fixture->IsSensor()) m_found->push_back(fixture);
        return true;
    }

private:
    std::vector<b2Fixture*>* m_found;
};

// The first fixture surface that the move from p to t crosses.
bool FirstHit(b2World* world, std::vector<b2Fixture*>* scratch, b2Vec2 p, b2Vec2 t, b2RayCastOutput* hit,
              b2Fixture** hitFixture) {
    b2AABB box;
    box.lowerBound = b2Min(p, t) - b2Vec2(b2_linearSlop, b2_linearSlop);
    box.upperBound = b2Max(p, t) + b2Vec2(b2_linearSlop, b2_linearSlop);
    scratch->clear();
    FixtureQuery query(scratch);
    world->QueryAABB(&query, box);
    if (scratch->empty()) return false;
    b2RayCastInput input;
    input.p1 = p;
    input.p2 = t;
    input.maxFraction = 1.0f;
    bool any = false;
    for (b2Fixture* f : *scratch) {
        const int32 children = f->GetShape()->GetChildCount();
        for (int32 c = 0; c < children; ++c) {
            b2RayCastOutput out;
            if (!f->RayCast(&out, input, c)) continue;
            if (!any || out.fraction < hit->fraction) {
                *hit = out;
                *hitFixture = f;
                any = true;
            }
        }
    }
    return any;
}

}  // namespace

PhysicsParticleSystem::PhysicsParticleSystem(b2World* world) : m_world(world) {}

PhysicsParticleSystem::~PhysicsParticleSystem() = default;

int32_t PhysicsParticleSystem::Capacity() const {
    return maxCount > 0 ? std::min(maxCount, kParticleHardLimit) : kParticleHardLimit;
}

// The solver mixes all three values, so they must change together. ParticleMass follows from them,
// so existing particles change mass as well.
void PhysicsParticleSystem::SetRadius(float radius) {
    diameter = radius * 2.0f;
    invDiameter = 1.0f / diameter;
    squaredDiameter = diameter * diameter;
}

void PhysicsParticleSystem::SetDensity(float d) {
    density = d;
    invDensity = 1.0f / d;
}

// Appends to all five buffers, whose equal length is what makes one index valid in each of them.
// The index holds until Compact or Rotate moves particles.
int32_t PhysicsParticleSystem::CreateParticle(uint32_t f, b2Vec2 position, b2Vec2 velocity,
                                              PhysicsParticleColour colour, int32_t data) {
    if (Count() >= Capacity()) return -1;
    flags.push_back(f);
    positions.push_back(position);
    velocities.push_back(velocity);
    colours.push_back(colour);
    userData.push_back(data);
    return Count() - 1;
}

PhysicsParticleGroup* PhysicsParticleSystem::CreateGroup(const PhysicsParticleGroupDef& def) {
    const b2Transform xf(def.position, b2Rot(def.angle));
    auto group = std::make_unique<PhysicsParticleGroup>();
    group->first = Count();
    if (def.shape) {
        const b2Shape& shape = *def.shape;
        b2Transform identity;
        identity.SetIdentity();
        b2AABB box;
        shape.ComputeAABB(&box, identity, 0);
        const float stride = diameter;
        // The grid lies on multiples of the diameter from the shape's local origin. With a stride
        // of 0.2 and a box from -0.5 to 0.5, x0 is -3 and nx is 2 + 3 + 1 = 6, giving points from
        // -0.6 to 0.4.
        const double x0 = std::floor(box.lowerBound.x / stride), y0 = std::floor(box.lowerBound.y / stride);
        const double nx = std::floor(box.upperBound.x / stride) - x0 + 1;
        const double ny = std::floor(box.upperBound.y / stride) - y0 + 1;
        // Counted in double so that a huge box cannot overflow an integer, and negated so that NaN
        // is refused too. No particle exists yet here.
        if (!(nx * ny <= 4.0 * kParticleHardLimit)) return nullptr;
        for (int64_t j = 0; j < static_cast<int64_t>(ny); ++j) {
            for (int64_t i = 0; i < static_cast<int64_t>(nx); ++i) {
                const b2Vec2 local(static_cast<float>((x0 + static_cast<double>(i)) * stride),
                                   static_cast<float>((y0 + static_cast<double>(j)) * stride));
                if (!shape.TestPoint(identity, local)) continue;
                const b2Vec2 at = b2Mul(xf, local);
                const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, at - def.position);
                // When the system is full this ends the row, and later rows fail at their first
                // inside point. The group keeps what fitted.
                if (CreateParticle(def.flags, at, v, def.colour, def.userData) < 0) break;
            }
        }
    }
    group->last = Count();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->destroyAutomatically = def.destroyAutomatically;
    group->userData = def.userData;
    group->transform = xf;
    m_groups.push_back(std::move(group));
    return m_groups.back().get();
}

bool PhysicsParticleSystem::Owns(const PhysicsParticleGroup* group) const {
    for (const auto& g : m_groups) {
        if (g.get() == group) return true;
    }
    return false;
}

// The hook runs first, while group can still be read. Erasing then frees it, but its particles
// stay in the buffers.
void PhysicsParticleSystem::DestroyGroup(PhysicsParticleGroup* group) {
    if (groupDestroyed) groupDestroyed(groupDestroyedContext, group);
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (it->get() == group) {
            m_groups.erase(it);
            return;
        }
    }
}

// Swaps the blocks [start, mid) and [mid, end). Needs start <= mid <= end and no group cut by a
// block's edge, since a range can only follow particles that stay together.
void PhysicsParticleSystem::Rotate(int32_t start, int32_t mid, int32_t end) {
    if (start == mid || mid == end) return;
    RotateBuffer(flags, start, mid, end);
    RotateBuffer(positions, start, mid, end);
    RotateBuffer(velocities, start, mid, end);
    RotateBuffer(colours, start, mid, end);
    RotateBuffer(userData, start, mid, end);
    auto map = [&](int32_t i) {
        if (i < start || i >= end) return i;
        return i < mid ? i + (end - mid) : i - (mid - start);
    };
    for (const auto& g : m_groups) {
        if (g->first < g->last) {
            g->first = map(g->first);
            // last is exclusive, so the last member is mapped and one added. For Rotate(2, 5, 9)
            // the group [2, 5) becomes [6, 9), as 4 maps to 8; mapping 5 itself would give 2.
            g->last = map(g->last - 1) + 1;
        } else {
            g->first = g->last = map(g->first);
        }
    }
}

void PhysicsParticleSystem::JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b) {
    if (a == b) return;
    // With a at [0, 3), b at [5, 8) and ten particles, this moves b to [7, 10) and the next call
    // moves a to [4, 7), right in front of it. The joined range is [4, 10).
    Rotate(b->first, b->last, Count());
    Rotate(a->first, a->last, b->first);
    a->first = b->first - (a->last - a->first);
    a->last = b->last;
    a->groupFlags |= b->groupFlags;
    // Emptied first, so the groupDestroyed hook does not see b claiming particles that are now
    // a's.
    b->first = b->last = a->last;
    DestroyGroup(b);
}

void PhysicsParticleSystem::DestroyInShape(const b2Shape& shape, const b2Transform& xf) {
    b2AABB box;
    shape.ComputeAABB(&box, xf, 0);
    // Only flags, so indices and group ranges stay valid until Compact runs in the next Step.
    for (int32_t i = 0; i < Count(); ++i) {
        const b2Vec2 p = positions[static_cast<size_t>(i)];
        if (p.x < box.lowerBound.x || p.y < box.lowerBound.y || p.x > box.upperBound.x || p.y > box.upperBound.y) {
            continue;
        }
        if (shape.TestPoint(xf, p)) flags[static_cast<size_t>(i)] |= kParticleZombieFlag;
    }
}

// Two passes, because inertia and spin are taken about the centre and mean velocity that the first
// one produces. Particles have equal mass, so plain averages suffice. An empty group gets zeros.
void PhysicsParticleSystem::UpdateStatistics(PhysicsParticleGroup* g) const {
    const int32_t n = g->last - g->first;
    const float m = ParticleMass();
    g->mass = m * static_cast<float>(n);
    g->centre.SetZero();
    g->linearVelocity.SetZero();
    g->inertia = 0;
    g->angularVelocity = 0;
    if (n <= 0) return;
    for (int32_t i = g->first; i < g->last; ++i) {
        g->centre += positions[static_cast<size_t>(i)];
        g->linearVelocity += velocities[static_cast<size_t>(i)];
    }
    g->centre *= 1.0f / static_cast<float>(n);
    g->linearVelocity *= 1.0f / static_cast<float>(n);
    float spin = 0;
    for (int32_t i = g->first; i < g->last; ++i) {
        const b2Vec2 r = positions[static_cast<size_t>(i)] - g->centre;
        const b2Vec2 v = velocities[static_cast<size_t>(i)] - g->linearVelocity;
        g->inertia += m * b2Dot(r, r);
        spin += m * b2Cross(r, v);
    }
    g->angularVelocity = g->inertia > 0 ? spin / g->inertia : 0.0f;
}

void PhysicsParticleSystem::Compact() {
    const auto n = static_cast<size_t>(Count());
    std::vector<uint8_t> keep(n, 1);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (flags[i] & kParticleZombieFlag) {
            keep[i] = 0;
            any = true;
        }
    }
    if (any) {
        std::vector<int32_t> before(n + 1, 0);
        // before[i] counts the kept particles below old index i, which is the new place of a range
        // boundary at i. Keeping 1, 0, 1, 1 gives 0, 1, 1, 2, 3, so a group [1, 4) becomes [1, 3).
        for (size_t i = 0; i < n; ++i) before[i + 1] = before[i] + keep[i];
        for (const auto& g : m_groups) {
            g->first = before[static_cast<size_t>(std::clamp<int32_t>(g->first, 0, static_cast<int32_t>(n)))];
            g->last = before[static_cast<size_t>(std::clamp<int32_t>(g->last, 0, static_cast<int32_t>(n)))];
        }
        EraseFlagged(flags, keep);
        EraseFlagged(positions, keep);
        EraseFlagged(velocities, keep);
        EraseFlagged(colours, keep);
        EraseFlagged(userData, keep);
    }
    // Collected first, because DestroyGroup erases from m_groups and would invalidate a loop over
    // it. Groups created empty can go here too.
    std::vector<PhysicsParticleGroup*> empty;
    for (const auto& g : m_groups) {
        if (g->first >= g->last && g->destroyAutomatically) empty.push_back(g.get());
    }
    for (PhysicsParticleGroup* g : empty) DestroyGroup(g);
}

void PhysicsParticleSystem::FindPairs() {
    m_pairs.clear();
    m_proxies.clear();
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i) {
        const b2Vec2 p = positions[static_cast<size_t>(i)];
        m_proxies.emplace_back(CellKey(Cell(p.x * invDiameter), Cell(p.y * invDiameter)), i);
    }
    // Sorting brings the particles of a cell together. Cells are one diameter wide, so a pair
    // closer than that lies in the same or adjacent cells.
    std::sort(m_proxies.begin(), m_proxies.end());
    auto test = [&](int32_t a, int32_t b) {
        const b2Vec2 d = positions[static_cast<size_t>(b)] - positions[static_cast<size_t>(a)];
        const float d2 = b2Dot(d, d);
        if (!(d2 < squaredDiameter)) return;
        const float dist = std::sqrt(d2);
        // Particles at the same spot have no direction between them; a fixed one still lets
        // pressure part them.
        const b2Vec2 normal = dist > b2_epsilon ? (1.0f / dist) * d : b2Vec2(1, 0);
        m_pairs.push_back({a, b, 1.0f - dist * invDiameter, normal});
    };
    const size_t count = m_proxies.size();
    for (size_t k = 0; k < count; ++k) {
        const int32_t a = m_proxies[k].second;
        const b2Vec2 p = positions[static_cast<size_t>(a)];
        const int32_t cx = Cell(p.x * invDiameter), cy = Cell(p.y * invDiameter);
        const uint64_t right = CellKey(cx + 1, cy);
        // Half of the neighbourhood is enough: the rest of this cell, the cell to the right and
        // three cells of the next row. The other neighbours find a from their side, so a pair is
        // listed once and pushed once.
        for (size_t j = k + 1; j < count && m_proxies[j].first <= right; ++j) test(a, m_proxies[j].second);
        const uint64_t low = CellKey(cx - 1, cy + 1), high = CellKey(cx + 1, cy + 1);
        auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), std::pair<uint64_t, int32_t>(low, INT32_MIN));
        for (; it != m_proxies.end() && it->first <= high; ++it) test(a, it->second);
    }
}

void PhysicsParticleSystem::SolveCollisions(float dt) {
    std::vector<b2Fixture*> scratch;
    const float mass = ParticleMass();
    for (size_t i = 0; i < flags.size(); ++i) {
        const b2Vec2 p = positions[i];
        b2Vec2& v = velocities[i];
        const b2Vec2 target = p + dt * v;
        b2RayCastOutput hit;
        b2Fixture* fixture = nullptr;
        if (!FirstHit(m_world, &scratch, p, target, &hit, &fixture)) continue;
        // With p (0, 1), target (1, -1) and a floor at y = 0, at is (0.5, 0) and the normal (0,
        // 1). Dropping the normal part of the remaining move gives next = (1, 0), then lifted off
        // the surface by the slop.
        const b2Vec2 at = p + hit.fraction * (target - p);
        // The rest of the move slides along the surface, unless that
        // crosses another one.
        b2Vec2 next = target - b2Dot(target - at, hit.normal) * hit.normal + b2_linearSlop * hit.normal;
        b2RayCastOutput second;
        b2Fixture* other = nullptr;
        if (FirstHit(m_world, &scratch, p, next, &second, &other)) next = at + b2_linearSlop * hit.normal;
        const b2Vec2 before = v;
        // Stored as a velocity because Step afterwards moves the particle by dt * v, which brings
        // it to next.
        v = (1.0f / dt) * (next - p);
        b2Body* body = fixture->GetBody();
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(mass * (before - v), at, true);
    }
}

void PhysicsParticleSystem::Step(float dt) {
    // Runs before the dt check, so flagged particles go even in a step of zero length. Counts and
    // indices must be taken afterwards.
    Compact();
    const auto n = static_cast<size_t>(Count());
    if (n == 0 || !(dt > 0)) return;
    const b2Vec2 fall = (dt * gravityScale) * m_world->GetGravity();
    for (b2Vec2& v : velocities) v += fall;

    FindPairs();
    m_weights.assign(n, 0.0f);
    for (const Pair& pair : m_pairs) {
        m_weights[static_cast<size_t>(pair.a)] += pair.weight;
        m_weights[static_cast<size_t>(pair.b)] += pair.weight;
    }
    const float critical = diameter / dt;
    for (const Pair& pair : m_pairs) {
        const float excess = std::max(0.0f, m_weights[static_cast<size_t>(pair.a)] - kMinWeight) +
                             std::max(0.0f, m_weights[static_cast<size_t>(pair.b)] - kMinWeight);
        b2Vec2& va = velocities[static_cast<size_t>(pair.a)];
        b2Vec2& vb = velocities[static_cast<size_t>(pair.b)];
        // With a diameter of 0.1 and a dt of 1/60, critical is 6. A pair of weight 0.5 whose
        // particles both weigh 1.5 has an excess of 1 and a push of 0.15.
        const float push = kPressureStrength * critical * pair.weight * excess;
        va -= push * pair.normal;
        vb += push * pair.normal;
        const float approach = b2Dot(vb - va, pair.normal);
        if (approach < 0) {
            // approach is negative, so d is too, and each side takes half. At a closing speed of 4
            // and a factor of 1, d is -2 and the closing speed becomes 0; the cap keeps damping
            // from reversing the pair.
            const float d = std::min(damping * pair.weight, 1.0f) * approach * 0.5f;
            va += d * pair.normal;
            vb -= d * pair.normal;
        }
    }
    // No particle moves more than one diameter in a step.
    const float limit2 = critical * critical;
    for (b2Vec2& v : velocities) {
        const float s2 = b2Dot(v, v);
        if (s2 > limit2) v *= critical / std::sqrt(s2);
    }
    // Comes after the speed limit, so the move tested is the move made. Velocities must not change
    // between here and the loop below.
    SolveCollisions(dt);
    for (size_t i = 0; i < n; ++i) {
        const b2Vec2 next = positions[i] + dt * velocities[i];
        // An infinite velocity became NaN in the limit above, as infinity times 0, and IsValid
        // rejects both.
        if (next.IsValid() && velocities[i].IsValid()) {
            positions[i] = next;
        } else {
            // A value out of range (enormous gravity): the particle goes.
            velocities[i].SetZero();
            flags[i] |= kParticleZombieFlag;
        }
    }
}
