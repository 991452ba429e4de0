// The world of a room: stepping, write-back, collision categories, contact
// records and the Collision event pass.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/DebugOutput.h"
#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "physics/Physics.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"
#include "vm/Error.h"

static_assert(sizeof(uintptr_t) == 8, "fixture filter words are packed into the fixture's user data");

// Failed conditions are ignored until this hook is pointed at another handler, such as
// Physics_AssertRaise.
PhysicsAssertFn g_PhysicsAssertHook = Physics_AssertIgnore;

void Physics_AssertIgnore(bool, const wchar_t*) {}

// Wide text is narrowed by hand: characters from 0x80 up become '?', a message is cut at 511
// characters, and null text gives an empty message. The result goes through "%s" so that a percent
// sign in the text is not read as a format.
void Physics_AssertRaise(bool condition, const wchar_t* text) {
    if (condition) return;
    char narrow[512];
    size_t n = 0;
    for (; text && text[n] && n + 1 < sizeof(narrow); ++n) {
        narrow[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    }
    narrow[n] = 0;
    Error_Raise("%s", narrow);
}

// ---- fixture filter words -------------------------------------------------------------------

uint32_t PhysicsFixture_Category(const b2Fixture* fixture) {
    // The category sits in the upper 32 bits of the user data word and the mask in the lower 32.
    // Category 0x2 with mask 0x5 is stored as 0x0000000200000005. The library's own filter fields
    // have only 16 bits, too few for one bit per category slot.
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer >> 32);
}
uint32_t PhysicsFixture_Mask(const b2Fixture* fixture) {
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer & 0xFFFFFFFFu);
}
void PhysicsFixture_SetBits(b2Fixture* fixture, uint32_t category, uint32_t mask) {
    // Both halves are written together, so a caller that changes one must pass the current value
    // of the other.
    fixture->GetUserData().pointer = (static_cast<uintptr_t>(category) << 32) | mask;
}

// A shared nonzero group decides alone: positive collides, negative does not. Otherwise each
// fixture's mask must accept the other's category. Category 2 with mask 4 meets category 4 with
// mask 2, but if either mask were 0 the pair would pass through.
bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const int16_t ga = a->GetFilterData().groupIndex;
    const int16_t gb = b->GetFilterData().groupIndex;
    if (ga == gb && ga != 0) return ga > 0;
    return (PhysicsFixture_Category(a) & PhysicsFixture_Mask(b)) != 0 &&
           (PhysicsFixture_Category(b) & PhysicsFixture_Mask(a)) != 0;
}

// ---- contacts ----------------------------------------------------------------------------------

void PhysicsContactListener::BeginContact(b2Contact* contact) {
    // Sensor contacts are never solved, so PostSolve does not see them and they are recorded here.
    // This callback comes once when a touch begins, so a sensor pair is recorded on that frame and
    // not on later frames of the same overlap.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) world->AddContact(contact);
}

// Called for each step that solves a solid contact, so a pair that stays in touch over several
// sub-steps of a frame adds a manifold to the same record each time.
void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { world->AddContact(contact); }

namespace {
size_t PairHash(const b2Fixture* a, const b2Fixture* b) {
    auto x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a));
    auto y = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b));
    // Ordering the two addresses makes the hash the same for (a, b) and (b, a), which FindContact
    // relies on to match a pair in either order.
    if (x > y) std::swap(x, y);
    const uint64_t h = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full);
    // Callers keep only the low bits of the hash. Aligned addresses have zeros there and
    // multiplying keeps those zeros, so high bits are folded down to spread the entries.
    return static_cast<size_t>(h ^ (h >> 29));
}
}  // namespace

void CPhysicsWorld::ClearContactIndex() {
    // A new stamp empties every slot at once; the slots are kept.
    if (++m_indexStamp == 0) {
        // When the counter wraps to 0, slots from long ago could carry a stamp that comes round
        // again. All are set to 0, which marks an empty slot, and counting restarts at 1.
        for (ContactSlot& slot : m_contactSlots) slot.stamp = 0;
        m_indexStamp = 1;
    }
}

// The record of this frame for the fixture pair (either order), or -1; *slot
// is where a new entry for the pair goes.
int32_t CPhysicsWorld::FindContact(const b2Fixture* a, const b2Fixture* b, size_t* slot) const {
    // Masking in place of a modulo needs a power-of-two size, which GrowContactIndex keeps by
    // starting at 64 and doubling. The table must not be empty here, as the mask would then be all
    // ones.
    const size_t mask = m_contactSlots.size() - 1;
    for (size_t i = PairHash(a, b) & mask;; i = (i + 1) & mask) {
        const ContactSlot& s = m_contactSlots[i];
        // Linear probing ends at the first slot without the current stamp, so the loop relies on
        // the table having free slots.
        if (s.stamp != m_indexStamp) {
            *slot = i;
            return -1;
        }
        if ((s.a == a && s.b == b) || (s.a == b && s.b == a)) {
            *slot = i;
            // A slot left from before the list was emptied names a record
            // that is gone or now holds another pair.
            const bool live = s.record < contactCount && m_keys[static_cast<size_t>(s.record)].first == s.a &&
                              m_keys[static_cast<size_t>(s.record)].second == s.b;
            return live ? s.record : -1;
        }
    }
}

// Doubling changes the mask and with it each entry's place, so the index is rebuilt from m_keys.
// Only the first contactCount records are put back, which also drops stale slots.
void CPhysicsWorld::GrowContactIndex() {
    const size_t size = std::max<size_t>(64, m_contactSlots.size() * 2);
    m_contactSlots.assign(size, ContactSlot{});
    m_indexStamp = 1;
    for (int32_t i = 0; i < contactCount; ++i) {
        const auto [a, b] = m_keys[static_cast<size_t>(i)];
        size_t at = 0;
        // The return value is not needed: the call is made for the free slot it leaves in `at`.
        FindContact(a, b, &at);
        m_contactSlots[at] = {a, b, i, m_indexStamp};
    }
}

// Gives each fixture pair one record per frame. Another contact of a known pair appends its
// manifold to that record, so the pair raises one round of Collision events however many sub-steps
// reported it.
void CPhysicsWorld::AddContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    const b2Manifold* m = contact->GetManifold();
    // Growth comes before the search, since it would make the found slot index invalid. It keeps
    // the live records within half of the table: with 64 slots the 33rd record gives 66 > 64 and
    // the table grows to 128. The first call grows it from 0 to 64.
    if (static_cast<size_t>(contactCount + 1) * 2 > m_contactSlots.size()) GrowContactIndex();
    size_t slot = 0;
    const int32_t found = FindContact(a, b, &slot);
    if (found >= 0) {
        PhysicsContactRecord& r = contacts[static_cast<size_t>(found)];
        // Manifolds beyond the limit are dropped with a warning; the ones already recorded stay,
        // and the pair still gets its events.
        if (r.manifoldCount >= kPhysicsMaxManifolds) {
            g_OutputChannel.Printf("WARNING: Too many manifolds in collision\n");
            return;
        }
        r.manifolds[r.manifoldCount] = *m;
        r.worldManifolds[r.manifoldCount] = {wm.normal, {wm.points[0], wm.points[1]}};
        ++r.manifoldCount;
        return;
    }
    // Records are reused from frame to frame and the vector only grows here, ten at a time. m_keys
    // follows its size so that one index serves both.
    if (contactCount >= static_cast<int32_t>(contacts.size())) contacts.resize(contacts.size() + 10);
    if (m_keys.size() < contacts.size()) m_keys.resize(contacts.size());
    PhysicsContactRecord& r = contacts[static_cast<size_t>(contactCount)];
    // The record may hold data of an earlier frame, so the count is set outright rather than
    // incremented.
    r.manifoldCount = 1;
    r.fixtureA = a;
    r.fixtureB = b;
    r.manifolds[0] = *m;
    r.worldManifolds[0] = {wm.normal, {wm.points[0], wm.points[1]}};
    // The keys repeat the fixture pointers because ForgetFixture can null those in the record,
    // while the index still has to recognise its entries.
    m_keys[static_cast<size_t>(contactCount)] = {a, b};
    m_contactSlots[slot] = {a, b, contactCount, m_indexStamp};
    ++contactCount;
}

// Clears the fixture from the pending records without removing them, so the positions held by the
// index stay right. RaiseCollisionEvents passes over a record with a null side.
void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
    for (int32_t i = 0; i < contactCount; ++i) {
        PhysicsContactRecord& r = contacts[static_cast<size_t>(i)];
        if (r.fixtureA == fixture) r.fixtureA = nullptr;
        if (r.fixtureB == fixture) r.fixtureB = nullptr;
    }
}

namespace {
// A null record, as currentContact is outside a Collision event, counts as no contact.
bool InContact(const PhysicsContactRecord* r, const CInstance* instance) {
    if (!r) return false;
    if (r->fixtureA && Physics_BodyInstance(r->fixtureA->GetBody()) == instance) return true;
    return r->fixtureB && Physics_BodyInstance(r->fixtureB->GetBody()) == instance;
}
// The manifold holding the index-th point and the point within it.
bool FindPoint(const PhysicsContactRecord* r, int32_t index, int32_t* manifold, int32_t* point) {
    // Points are numbered through all manifolds in order. With manifolds of 2 and 1 points, index
    // 2 passes the first (before becomes 2) and gives manifold 1, point 0. An index past the last
    // point returns false.
    if (index < 0) return false;
    int32_t before = 0;
    for (int32_t i = 0; i < r->manifoldCount; ++i) {
        const int32_t n = r->manifolds[i].pointCount;
        if (before + n > index) {
            *manifold = i;
            *point = index - before;
            return true;
        }
        before += n;
    }
    return false;
}
}  // namespace

// Gives 0 outside a Collision event and for an instance that is not a party to the current
// contact.
int32_t CPhysicsWorld::ContactPointCount(const CInstance* instance) const {
    if (!InContact(currentContact, instance)) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < currentContact->manifoldCount; ++i) n += currentContact->manifolds[i].pointCount;
    return n;
}

bool CPhysicsWorld::GetContactPoint(const CInstance* instance, int32_t index, float* x, float* y) const {
    int32_t m = 0, p = 0;
    if (!InContact(currentContact, instance) || !FindPoint(currentContact, index, &m, &p)) return false;
    // Contact points are in the physics world's units, so they are divided by scale to give room
    // coordinates. The outputs are left untouched when false is returned.
    const b2Vec2 at = currentContact->worldManifolds[m].points[p];
    *x = at.x * (1.0f / scale);
    *y = at.y * (1.0f / scale);
    return true;
}

bool CPhysicsWorld::GetContactNormal(const CInstance* instance, int32_t index, float* nx, float* ny) const {
    int32_t m = 0, p = 0;
    if (!InContact(currentContact, instance) || !FindPoint(currentContact, index, &m, &p)) return false;
    // The library's normal points from fixture A to fixture B. It is reversed when the asking
    // instance owns fixture B, so either party gets a normal pointing from itself to the other:
    // for (0, 1), A's owner gets (0, 1) and B's owner (0, -1).
    b2Vec2 n = currentContact->worldManifolds[m].normal;
    if (const CPhysicsObject* o = Physics_Body(instance); o && currentContact->fixtureB) {
        for (const b2Fixture* f = o->body->GetFixtureList(); f; f = f->GetNext()) {
            if (f == currentContact->fixtureB) {
                n = -n;
                break;
            }
        }
    }
    *nx = n.x;
    *ny = n.y;
    return true;
}

// ---- the world -------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float s, int32_t speed) : contacts(10), updateSpeed(speed), scale(s) {
    world = new b2World(b2Vec2(0, 10));
    particles = std::make_unique<PhysicsParticleSystem>(world);
    CreateListeners();
}

// Takes over the update speed, iterations, scale and gravity of another world, but none of its
// bodies, contacts or categories. The unused int parameter keeps this from being the copy
// constructor. A source that was already destroyed has no world, so the default gravity is used.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source, int)
    : contacts(10), updateSpeed(source.updateSpeed), iterations(source.iterations), scale(source.scale) {
    world = new b2World(source.world ? source.world->GetGravity() : b2Vec2(0, 10));
    particles = std::make_unique<PhysicsParticleSystem>(world);
    CreateListeners();
}

CPhysicsWorld::~CPhysicsWorld() { Destroy(); }

void CPhysicsWorld::CreateListeners() {
    paused = false;
    currentContact = nullptr;
    groups.clear();
    // A group the system destroys by itself (emptied, joined away) leaves
    // no slot pointing at it.
    particles->groupDestroyedContext = this;
    // The callback is a plain function pointer and can capture nothing, so the world reaches it
    // through the context set above.
    particles->groupDestroyed = [](void* context, PhysicsParticleGroup* group) {
        for (PhysicsParticleGroup*& slot : static_cast<CPhysicsWorld*>(context)->groups) {
            if (slot == group) slot = nullptr;
        }
    };
    delete contactListener;
    contactListener = new PhysicsContactListener(this);
    world->SetContactListener(contactListener);
    world->SetContactFilter(&contactFilter);
    debugDraw.SetFlags(0);
    world->SetDebugDraw(&debugDraw);
    // Categories start out unassigned in a new world; AssignCollisionCategory hands them out on
    // demand.
    for (CollisionCategorySlot& slot : categories) slot = CollisionCategorySlot{};
}

// May be called again, as the destructor does after an explicit call: the second time world is
// null and only the records are reset.
void CPhysicsWorld::Destroy() {
    if (world) {
        for (int32_t slot = 0; slot < GroupCount(); ++slot) DeleteGroup(slot);
        // The listener is detached before it is deleted, as destroying bodies ends their contacts
        // and the library reports that to whatever listener is set.
        world->SetContactListener(nullptr);
        delete contactListener;
        contactListener = nullptr;
        if (g_CurrentRoom && g_CurrentRoom->physicsWorldObject == this) {
            for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next) {
                CPhysicsObject* o = Physics_Body(inst);
                if (o && o->body && o->body->GetWorld() == world) Physics_DestroyBody(inst);
            }
        }
        Physics_DestroyWorldJoints(this);
        // Bodies of instances elsewhere lose their library body with the world.
        for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
            if (CInstance* inst = Physics_BodyInstance(b)) {
                if (CPhysicsObject* o = Physics_Body(inst); o && o->body == b) {
                    o->body = nullptr;
                    o->fixtures.clear();
                    delete o;
                    inst->physics_body = nullptr;
                }
            }
        }
        // The particle system was built on this world, so it goes first. The group slots are
        // cleared after it, because its groupDestroyed callback walks them.
        particles.reset();
        groups.clear();
        delete world;
        world = nullptr;
    }
    contacts.clear();
    contactCount = 0;
    currentContact = nullptr;
    ClearContactIndex();
}

void CPhysicsWorld::SetGravity(float x, float y) {
    world->SetGravity(b2Vec2(x, y));
    // Sleeping bodies are not simulated and would hang still under a new gravity, so dynamic ones
    // are woken. Zero gravity gives a resting body no reason to move.
    if (x == 0 && y == 0) return;
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
    }
}

// Splits one game frame of 1/gameSpeed seconds into steps of at most 1/speed seconds. Speed 60 at
// game speed 40 has ratio 1.5 and gives 1/60 and 0.5/60, together 1/40. Speed 30 at game speed 60
// gives the single step 0.5/30 = 1/60.
std::vector<float> CPhysicsWorld::SubSteps(int32_t speed, int32_t gameSpeed) {
    std::vector<float> steps;
    if (speed <= 0 || gameSpeed <= 0) return steps;
    // Past the limit the frame's time is shared among the most steps a
    // frame may take.
    if (int64_t(speed) > int64_t(gameSpeed) * kPhysicsMaxSubSteps) {
        // These steps are longer than 1/speed but still add up to 1/gameSpeed, so the simulation
        // keeps pace with the game.
        steps.assign(kPhysicsMaxSubSteps, 1.0f / (static_cast<float>(gameSpeed) * kPhysicsMaxSubSteps));
        return steps;
    }
    float ratio = static_cast<float>(speed) / static_cast<float>(gameSpeed);
    const float dt = 1.0f / static_cast<float>(speed);
    while (ratio > 0) {
        steps.push_back(ratio > 1 ? dt : ratio * dt);
        ratio -= 1;
    }
    return steps;
}

// One frame: paths move first, then bodies are prepared, stepped and copied back to their
// instances, and only then do events run, so that handlers see the positions after the step.
void CPhysicsWorld::Update(int32_t gameSpeed, bool anyPath) {
    const ProfileSection sample(PROFILE_SECTION_PHYSICS_WORLD_UPDATE);
    if (gameSpeed <= 0 || !world) return;
    if (anyPath && g_CurrentRoom) {
        for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next) {
            if (!inst->path_state) continue;
            CPhysicsObject* o = Physics_Body(inst);
            const bool ended = inst->FollowPath();
            if (ended) Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_END_OF_PATH);
            // A path moves the instance, so a static or kinematic body is placed after it before
            // the step. A dynamic body is left to the simulation, and WriteBack later overwrites
            // the position the path gave.
            if (o && o->body && o->body->GetType() != b2_dynamicBody) {
                o->body->SetTransform(b2Vec2(inst->x * scale, inst->y * scale), o->body->GetAngle());
                o->body->SetAwake(true);
            }
        }
    }
    // The check comes after the path pass, so instances go on following their paths while physics
    // is paused.
    if (paused) return;
    PreStep();
    StepWorld(gameSpeed);
    WriteBack();
    RaiseCollisionEvents();
}

void CPhysicsWorld::PreStep() {
    for (b2Body* b = world->GetBodyList(); b;) {
        // The next body is read first because destroying the instance's body unlinks b from the
        // list.
        b2Body* next = b->GetNext();
        if (CInstance* inst = Physics_BodyInstance(b)) {
            if (inst->IsDestroyed()) {
                Physics_DestroyBody(inst);
            } else if (CPhysicsObject* o = Physics_Body(inst)) {
                o->previousX = b->GetPosition().x;
                o->previousY = b->GetPosition().y;
            }
        }
        b = next;
    }
}

void CPhysicsWorld::StepWorld(int32_t gameSpeed) {
    // Records are reset once per frame, not per sub-step, so the contacts of all sub-steps gather
    // for one event pass.
    contactCount = 0;
    ClearContactIndex();
    for (const float dt : SubSteps(updateSpeed, gameSpeed)) {
        world->Step(dt, iterations, iterations);
        particles->Step(dt);
    }
    // Runs even when SubSteps gave no steps, so forces applied during such frames do not pile up.
    world->ClearForces();
}

void CPhysicsWorld::WriteBack() {
    const float inv = 1.0f / scale;
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        CInstance* inst = Physics_BodyInstance(b);
        CPhysicsObject* o = inst ? Physics_Body(inst) : nullptr;
        if (!o) continue;
        const float a = b->GetAngle();
        float ox = o->offsetX, oy = o->offsetY;
        // The offset from body position to instance origin turns with the body: offset (10, 0) at
        // a quarter turn becomes (0, 10). It is in room units, so it is added after the division
        // by scale.
        if (ox != 0 || oy != 0) {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        inst->x = b->GetPosition().x * inv + ox;
        inst->y = b->GetPosition().y * inv + oy;
        // Body angles are radians and image_angle is degrees with the opposite sign: a body angle
        // of pi/2 gives -90.
        const float angle = -a * 180.0f / kPhysicsPi;
        // NaN compares unequal to everything, so a NaN angle always enters this branch and is
        // reported.
        if (angle != inst->image_angle) {
            if (std::isnan(angle)) Error_Raise("Attempting to set image angle to NaN");
            inst->image_angle = angle;
            inst->UpdatePlainDrawFlag();
        }
        inst->flags |= INSTFLAG_BBOX_DIRTY;
        g_CollisionHooks.markTreeDirty(inst);
    }
}

// Works from the last record back to the first. Each instance gets a Collision event with the
// other as its partner, and currentContact is set meanwhile so that the contact point and normal
// queries answer.
void CPhysicsWorld::RaiseCollisionEvents() {
    while (contactCount > 0) {
        // The count drops before the handlers run, so the record being raised is no longer among
        // the pending ones.
        --contactCount;
        PhysicsContactRecord* r = &contacts[static_cast<size_t>(contactCount)];
        if (!r->fixtureA || !r->fixtureB) continue;
        currentContact = r;
        CInstance* a = Physics_BodyInstance(r->fixtureA->GetBody());
        CInstance* b = Physics_BodyInstance(r->fixtureB->GetBody());
        if (a && b && !a->IsDestroyed() && !b->IsDestroyed()) {
            Instance_PerformEvent(a, b, EV_COLLISION, b->object_index);
            // The first event may have destroyed either instance.
            if (!b->IsDestroyed() && !a->IsDestroyed()) {
                Instance_PerformEvent(b, a, EV_COLLISION, a->object_index);
            }
        }
        currentContact = nullptr;
    }
    ClearContactIndex();
}

// ---- collision categories -----------------------------------------------------------------

namespace {
void PartnersOf(int32_t o, std::vector<int32_t>* out) {
    out->clear();
    for (const uint64_t pair : g_CollisionPairSet) {
        // A pair is one 64-bit value with one object index in each half. For the pair of 7 and 3,
        // asking for 3 gives 7 and asking for 7 gives 3. An object paired with itself is listed
        // once.
        const auto big = static_cast<int32_t>(pair >> 32), small = static_cast<int32_t>(pair & 0xFFFFFFFFu);
        int32_t partner = -2;
        if (big == o) partner = small;
        else if (small == o) partner = big;
        if (partner == -2 || partner == -1) continue;
        out->push_back(partner);
    }
}
}  // namespace

// Gives the object a slot, with its own category bit, and returns the slot's index. An object
// without collision partners gets -1 and uses none.
int32_t CPhysicsWorld::AssignCollisionCategory(int32_t o) {
    std::vector<int32_t> partners, parentPartners;
    PartnersOf(o, &partners);
    if (partners.empty()) return -1;
    int32_t cur = o;
    // Slots are few, so the object shares that of its highest ancestor reached while the number of
    // partners stays equal from parent to parent. The guard ends the climb if the parent links
    // form a loop.
    for (int guard = 0; guard < 1 << 16; ++guard) {
        const CObject* rec = Object_Find(cur);
        if (!rec || rec->parentIndex < 0 || !Object_Find(rec->parentIndex)) break;
        PartnersOf(rec->parentIndex, &parentPartners);
        if (parentPartners.size() != partners.size()) break;
        cur = rec->parentIndex;
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < kPhysicsCategorySlots; ++i) {
        if (categories[i].objectIndex == cur) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        for (int32_t i = 0; i < kPhysicsCategorySlots; ++i) {
            if (categories[i].objectIndex == -1) {
                slot = i;
                // Slot i owns bit i, so slot 3 gets category 8. The mask starts at 0 and collides
                // with nothing until partners are linked below.
                categories[i] = {cur, 1u << i, 0};
                break;
            }
        }
    }
    if (slot < 0) {
        const char* name = Object_Find(cur) ? Object_GetName(cur) : "<undefined>";
        Error_Raise(
            "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
            "overheads where possible.",
            name);
        return -1;
    }
    // Links go both ways because ShouldCollide needs both masks. If slots 0 and 1 are partners,
    // slot 0's mask gains 2 and slot 1's gains 1. Partners with no slot under their own index are
    // passed over.
    for (const int32_t p : partners) {
        for (CollisionCategorySlot& s : categories) {
            if (s.objectIndex != p) continue;
            categories[slot].maskBits |= s.categoryBits;
            s.maskBits |= categories[slot].categoryBits;
        }
    }
    return slot;
}

// Fixtures hold copies of their slot's bits, and AssignCollisionCategory can widen the masks of
// slots already in use. This brings the copies up to date.
void CPhysicsWorld::RefreshCollisionFilters() {
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        CInstance* inst = Physics_BodyInstance(b);
        CPhysicsObject* o = inst ? Physics_Body(inst) : nullptr;
        if (!o || o->categorySlot < 0 || o->categorySlot >= kPhysicsCategorySlots) continue;
        const CollisionCategorySlot& s = categories[o->categorySlot];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            // Refilter makes the library judge the fixture's contacts again, so it is called only
            // where the bits changed, and after they are stored.
            if (PhysicsFixture_Category(f) != s.categoryBits || PhysicsFixture_Mask(f) != s.maskBits) {
                PhysicsFixture_SetBits(f, s.categoryBits, s.maskBits);
                f->Refilter();
            }
        }
    }
}
