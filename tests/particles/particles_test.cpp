// Types, systems, emitters, bursts and the update step, on a room made in
// the test.
#include <cmath>
#include <set>

#include "ParticlesTest.h"

#include "core/Random.h"
#include "layers/Layers.h"
#include "runtime/Room.h"

namespace {

using ParticleTypesTest = ParticlesTest;

// A type's id is its slot in the table. Destroying a type leaves an empty slot that the next
// creation fills, so other ids stay valid.
TEST_F(ParticleTypesTest, SlotsAreReusedAndTheTableNeverShrinks) {
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    ParticleType_Destroy(0);
    EXPECT_EQ(ParticleType_Get(0), nullptr);
    EXPECT_EQ(ParticleType_Create(), 0);
    // Three creations and one destruction leave two slots, because the third creation went into
    // the slot freed by the first.
    EXPECT_EQ(ParticleType_TableSize(), 2);
    ParticleType_FreeAll();
    EXPECT_EQ(ParticleType_Get(0), nullptr);
    EXPECT_EQ(ParticleType_Create(), 0);
}

// A reset works in place on the same object, so the pointer taken here stays good throughout the
// test.
TEST_F(ParticleTypesTest, DefaultsAndAResetThatKeepsBlendAndTheRangeColours) {
    const int32_t t = ParticleType_Create();
    CParticleType* p = ParticleType_Get(t);
    EXPECT_TRUE(p->animate);
    EXPECT_EQ(p->shape, 0);
    EXPECT_EQ(p->sprite, -1);
    EXPECT_EQ(p->life_min, 100);
    EXPECT_EQ(p->life_max, 100);
    // Direction 270 points down the screen, so gravity pulls downwards unless a type says
    // otherwise.
    EXPECT_EQ(p->grav_dir, 270);
    EXPECT_EQ(p->alpha1 + p->alpha2 + p->alpha3, 3);
    EXPECT_EQ(p->color[3], 0);
    EXPECT_FALSE(p->additive);
    // Two fields that a reset leaves alone and two that it restores are changed together, so one
    // reset shows both behaviours.
    p->additive = true;
    p->color[3] = 7;
    p->color[0] = 1;
    p->life_min = 3;
    ParticleType_Reset(t);
    EXPECT_TRUE(p->additive);
    EXPECT_EQ(p->color[3], 7);
    EXPECT_EQ(p->color[0], 0xFFFFFF);
    EXPECT_EQ(p->life_min, 100);
}

using ParticleSystemsTest = ParticlesTest;

// Systems get their ids in two ways. Without a wish they take the lowest free number from 0 up;
// with an explicit id they go into a separate array kept sorted by id, whose capacity grows and
// shrinks with use.
TEST_F(ParticleSystemsTest, DenseIdsAreReusedAndExplicitIdsAreSortedAndChecked) {
    const int32_t a = NewSystem(), b = NewSystem();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ParticleSystem_Destroy(a);
    EXPECT_EQ(NewSystem(), 0);

    const int32_t base = PARTICLE_SYSTEM_EXPLICIT_ID_BASE;
    // The ids are given out of order so that inserting has to move entries. When the array is full
    // it grows by half, rounded down: 2, 3, 4, then 6.
    const int32_t order[] = {base + 3, base + 1, base + 5, base + 2, base + 4};
    const int32_t capacities[] = {2, 2, 3, 4, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), order[i]), order[i]);
        EXPECT_EQ(ParticleSystem_SortedCapacity(), capacities[i]) << "after insert " << i;
    }
    for (int32_t id : order) EXPECT_EQ(ParticleSystem_Get(id)->id, id);
    // Refused: below the explicit range, and an id in use.
    EXPECT_EQ(ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), 5), -1);
    EXPECT_EQ(ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), base + 2), -1);
    // The list of ids runs through the dense systems first and then the explicit ones in rising
    // order, whatever order they were made in.
    const std::vector<int32_t> ids = ParticleSystem_Ids();
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, base + 1, base + 2, base + 3, base + 4, base + 5}));

    // Removal does not shrink the array at once: with four, three and two systems left it keeps
    // room for six, and it drops to three when only one remains.
    const int32_t capacityAfterRemoval[] = {6, 6, 6, 3};
    for (int i = 0; i < 4; ++i) {
        ParticleSystem_Destroy(order[i]);
        EXPECT_EQ(ParticleSystem_Get(order[i]), nullptr);
        EXPECT_EQ(ParticleSystem_SortedCapacity(), capacityAfterRemoval[i]) << "after removal " << i;
    }
    // The last system must still be found after the array has shrunk around it.
    EXPECT_EQ(ParticleSystem_Get(base + 4)->id, base + 4);
}

TEST_F(ParticleSystemsTest, EverySystemHoldsOneElementOnTheDynamicLayerAtDepthZero) {
    const int32_t a = NewSystem(), b = NewSystem();
    CLayer* la = nullptr;
    CLayer* lb = nullptr;
    // The lookup also hands back the layer that holds the element, which is what the test
    // compares.
    ASSERT_NE(Room_FindElement(room, ParticleSystem_Get(a)->elementId, &la), nullptr);
    ASSERT_NE(Room_FindElement(room, ParticleSystem_Get(b)->elementId, &lb), nullptr);
    // Both systems sit on one dynamic layer at depth 0; a second system does not bring a second
    // layer.
    EXPECT_EQ(la, lb);
    EXPECT_TRUE(la->dynamic);
    EXPECT_EQ(la->depth, 0);
    EXPECT_EQ(Room_Layers(room)->layers.count, 1);
    ParticleSystem_Destroy(a);
    ParticleSystem_Destroy(b);
    EXPECT_EQ(Room_Layers(room)->layers.count, 0);  // the emptied dynamic layer went with them
}

TEST_F(ParticleSystemsTest, DepthChangesWaitForTheSubTick) {
    const int32_t s = NewSystem();
    const int32_t before = ParticleSystem_Get(s)->elementId;
    // A new depth is only noted here and the last one noted wins: 150.7 is overwritten, and 200.9
    // is cut to the whole depth 200.
    ParticleSystem_SetDepth(s, 150.7f);
    ParticleSystem_SetDepth(s, 200.9f);
    // Until the depths are applied the system keeps its old element, so code running in between
    // sees no change.
    EXPECT_EQ(ParticleSystem_Get(s)->elementId, before);
    ParticleSystem_ApplyDepths();
    CLayer* layer = nullptr;
    // The element id is read again after the change, since the move to another layer need not keep
    // the old element.
    ASSERT_NE(Room_FindElement(room, ParticleSystem_Get(s)->elementId, &layer), nullptr);
    EXPECT_EQ(layer->depth, 200);
    EXPECT_TRUE(layer->dynamic);
}

// Covers the four cases of a room change: a persistent system on a named layer, one on the dynamic
// layer, and a room-bound system on each of the two.
TEST_F(ParticleSystemsTest, RoomChangesKeepPersistentSystemsOnTheirNamedLayers) {
    CLayer* named = Layer_CreateNamed(room, 40, "Effects", LAYER_KIND_ROOM);
    // Made first and destroyed at the room end: the later systems keep their layers all the same.
    const int32_t earlier = ParticleSystem_Create(-1, false, ParticleSystem_CreateElement(-1), -1);
    const int32_t onNamed = ParticleSystem_Create(named->id, true, ParticleSystem_CreateElement(named->id), -1);
    const int32_t onDynamic = NewSystem();
    const int32_t roomBound = ParticleSystem_Create(named->id, false, ParticleSystem_CreateElement(named->id), -1);
    // Taken now because the system is destroyed at the room end and can't be asked for its element
    // afterwards.
    const int32_t leftElement = ParticleSystem_Get(roomBound)->elementId;

    ParticleSystem_DetachAllFromRoom();
    EXPECT_EQ(ParticleSystem_Get(roomBound), nullptr);
    CLayerElement* left = Room_FindElement(room, leftElement, nullptr);
    ASSERT_NE(left, nullptr);  // the room's own layer keeps its element
    // The element outlives its system, so its link must be reset to -1; the old id could later be
    // given to another system.
    EXPECT_EQ(left->particles.system, -1);
    EXPECT_EQ(ParticleSystem_Get(earlier), nullptr);

    CRoom* next = Room_Create();
    g_CurrentRoom = next;
    // The new room has no layers, so attaching must build them again from what was remembered at
    // detaching: the name "Effects" and depth 40 for the one system, a dynamic layer at depth 0
    // for the other.
    ParticleSystem_AttachAllToRoom();
    CLayer* layer = nullptr;
    ASSERT_NE(Room_FindElement(next, ParticleSystem_Get(onNamed)->elementId, &layer), nullptr);
    ASSERT_NE(layer->name, nullptr);
    EXPECT_STREQ(layer->name, "Effects");
    EXPECT_EQ(layer->depth, 40);
    EXPECT_FALSE(layer->dynamic);
    ASSERT_NE(Room_FindElement(next, ParticleSystem_Get(onDynamic)->elementId, &layer), nullptr);
    EXPECT_TRUE(layer->dynamic);
    EXPECT_EQ(layer->depth, 0);

    // The systems are freed while the second room is still current, so their elements are taken
    // out of the room they are in. Only then is the test's room put back and the second one
    // dismantled.
    Particles_FreeAll();
    g_CurrentRoom = room;
    Room_ClearLayers(next);
    delete static_cast<RoomLayers*>(next->layers);
    // The layer data was just deleted by hand, so the pointer is cleared before Room_Delete gets
    // the room.
    next->layers = nullptr;
    Room_Delete(next);
}

using EmitterTest = ParticlesTest;

// Steps at which an emitter burst in the first ten updates.
std::vector<int> BurstSteps(int32_t system, int32_t emitter) {
    // Notes a step whenever the particle count has risen since the step before, counting steps
    // from 1. This is reliable only if no particle dies during the ten updates, as a death could
    // hide a birth; the caller sets a life of 1000 for that reason.
    std::vector<int> steps;
    int32_t last = 0;
    for (int step = 1; step <= 10; ++step) {
        ParticleSystem_Update(system);
        const int32_t now = ParticleSystem_Get(system)->emitters[static_cast<size_t>(emitter)]->count;
        if (now > last) steps.push_back(step);
        last = now;
    }
    return steps;
}

TEST_F(EmitterTest, DelayAndIntervalTiming) {
    struct Case {
        double delay, interval;
        int32_t mode;
        std::vector<int> steps;
    } cases[] = {
        {3, 2, -1, {3, 5, 7, 9}},
        {3, 2, 1, {3}},
        {0, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0.5, 0.5, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // a range below one frame takes its minimum
    };
    // A delay of 3 and an interval of 2 burst at steps 3, 5, 7 and 9. Mode 1 stops after the first
    // burst, while -1 goes on. A delay and interval of 0 burst at every step.
    for (const Case& c : cases) {
        const int32_t t = ParticleType_Create();
        ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 1000;
        const int32_t s = NewSystem();
        const int32_t e = ParticleEmitter_Create(s);
        CParticleEmitter* em = ParticleEmitter_GetInUse(s, e);
        ParticleEmitter_Stream(s, e, t, 1);
        // The mode is written after the stream call, so the value from the case holds whatever
        // that call has set.
        em->mode = c.mode;
        em->delay_min = em->delay_max = c.delay;
        em->interval_min = c.interval;
        // The range is half a frame wide, too narrow to hold a choice of whole frames, so the roll
        // takes the minimum and the steps can be foretold.
        em->interval_max = c.interval + 0.5;
        // The ranges were changed directly, so both values must be rolled again; otherwise the
        // emitter would go on counting with those rolled before.
        ParticleEmitter_RollDelay(em);
        ParticleEmitter_RollInterval(em);
        EXPECT_EQ(BurstSteps(s, e), c.steps) << "delay " << c.delay << " interval " << c.interval;
    }
}

TEST_F(EmitterTest, FrameDelaysAreWholeFramesFromTheMinimum) {
    CParticleEmitter e;
    // The bounds are given the wrong way round on purpose: the roll works from the smaller one.
    // The larger one is left out, so 2 to 5 gives 2, 3 or 4.
    e.delay_min = 5;
    e.delay_max = 2;
    std::set<double> seen;
    // With three equally likely results, 200 rolls make it practically certain that each turns up.
    for (int i = 0; i < 200; ++i) seen.insert(ParticleEmitter_RollDelay(&e));
    EXPECT_EQ(seen, (std::set<double>{2, 3, 4}));
    e.delay_min = e.delay_max = 0;
    EXPECT_EQ(ParticleEmitter_RollDelay(&e), 0);
}

TEST_F(EmitterTest, ADestroyedEmitterDrainsBeforeItsSlotIsReused) {
    const int32_t t = ParticleType_Create();
    ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 3;
    const int32_t s = NewSystem();
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_Burst(s, e, t, 4);
    // Destroying the emitter takes it out of use at once but leaves its four particles to live out
    // their three steps. Its slot is not free during that time, so the next emitter gets slot 1.
    ParticleEmitter_Destroy(s, e);
    EXPECT_EQ(ParticleEmitter_InUseCount(), 0);
    EXPECT_EQ(ParticleEmitter_Create(s), 1);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->count, 4);  // still moving
    ParticleSystem_Update(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->count, 0);
    // The particles are gone after the third update, and now slot 0 is given out again.
    EXPECT_EQ(ParticleEmitter_Create(s), 0);
}

// Prepares one system with one emitter and one type of default settings, for tests that burst
// particles and check them.
class BurstTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        system = NewSystem();
        emitter = ParticleEmitter_Create(system);
        type = ParticleType_Create();
    }
    // Looks the emitter up afresh at each use, so a test does not hold on to a pointer.
    CParticleEmitter* Emitter() { return ParticleEmitter_GetInUse(system, emitter); }
    // Sets the emitter's rectangle, shape and distribution directly in its fields.
    void Region(float x0, float x1, float y0, float y1, int32_t shape, int32_t distribution) {
        CParticleEmitter* e = Emitter();
        e->xmin = x0, e->xmax = x1, e->ymin = y0, e->ymax = y1, e->shape = shape, e->distribution = distribution;
    }
    int32_t system = -1, emitter = -1, type = -1;
};

TEST_F(BurstTest, FractionalNegativeAndRelativeNumbers) {
    Region(0, 100, 0, 100, 0, 0);
    std::vector<int32_t> counts;
    int threes = 0;
    for (int i = 0; i < 400; ++i) {
        const int32_t before = Emitter()->count;
        // A fraction is the chance of one particle more: 2.5 gives 2 or 3 with equal chance. Of
        // 400 bursts about 200 should give 3, and the bounds of 150 and 250 lie five standard
        // deviations away.
        ParticleEmitter_Burst(system, emitter, type, 2.5f);
        const int32_t n = Emitter()->count - before;
        EXPECT_TRUE(n == 2 || n == 3) << n;
        threes += n == 3;
    }
    EXPECT_GT(threes, 150);
    EXPECT_LT(threes, 250);
    int ones = 0;
    for (int i = 0; i < 400; ++i) {
        const int32_t before = Emitter()->count;
        // A negative number is a chance of one in that many: -4 gives a single particle in a
        // quarter of the bursts, so about 100 of 400.
        ParticleEmitter_Burst(system, emitter, type, -4);
        ones += Emitter()->count - before;
    }
    EXPECT_GT(ones, 60);
    EXPECT_LT(ones, 140);
    const int32_t before = Emitter()->count;
    ParticleEmitter_Burst(system, emitter, type, -0.5f);  // a chance of one in zero: nothing
    EXPECT_EQ(Emitter()->count, before);
    // When relative is set, the number is a density that is multiplied by the area of the region,
    // so a larger region gets more particles.
    Emitter()->relative = true;
    ParticleEmitter_Burst(system, emitter, type, 10);  // 100 x 100 x 10 x 0.00003
    EXPECT_EQ(Emitter()->count, before + 3);
}

TEST_F(BurstTest, RegionShapesKeepParticlesInside) {
    // The tests take positions scaled to the range 0 to 1, and allow a little for rounding. In
    // order they describe an ellipse of radius one half, twice, then a diamond, the diagonal line
    // from corner to corner, and the full rectangle.
    struct Case {
        int32_t shape, distribution;
        bool (*inside)(float a, float b);
    } cases[] = {
        {1, 0, [](float a, float b) { return (a - .5f) * (a - .5f) + (b - .5f) * (b - .5f) <= 0.2501f; }},
        {1, 1, [](float a, float b) { return (a - .5f) * (a - .5f) + (b - .5f) * (b - .5f) <= 0.2501f; }},
        {2, 2, [](float a, float b) { return std::fabs(a - .5f) + std::fabs(b - .5f) <= 0.5001f; }},
        {3, 0, [](float a, float b) { return std::fabs(a - b) < 1e-5f; }},
        {0, 2, [](float a, float b) { return a >= 0 && a <= 1 && b >= 0 && b <= 1; }},
    };
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(system);
        // The region is twice as wide as it is high, so mixing up the two axes would put particles
        // outside.
        Region(0, 100, 0, 50, c.shape, c.distribution);
        ParticleEmitter_Burst(system, emitter, type, 500);
        ASSERT_EQ(Emitter()->count, 500);
        for (int32_t i = 0; i < Emitter()->count; ++i) {
            const CParticle& p = Emitter()->particles[static_cast<size_t>(i)];
            EXPECT_TRUE(c.inside(p.x / 100, p.y / 50)) << "shape " << c.shape << " at " << p.x << "," << p.y;
        }
    }
}

// The order in which a burst takes its random numbers is part of its result: with the same state,
// one draw more or fewer would shift all later values. The test fixes that order by replaying it.
TEST_F(BurstTest, TheDrawsFollowTheModelledOrder) {
    CParticleType* t = ParticleType_Get(type);
    t->speed_min = 1, t->speed_max = 3, t->dir_min = 0, t->dir_max = 360, t->life_min = 10, t->life_max = 20;
    t->size_xmin = 1, t->size_xmax = 3, t->size_ymin = 2, t->size_ymax = 6;
    Region(10, 30, 20, 60, 0, 0);
    // The random state is saved, used by the burst and then put back, so the loop below draws the
    // same numbers again.
    const RandomState saved = g_RandomState;
    ParticleEmitter_Burst(system, emitter, type, 3);
    g_RandomState = saved;
    auto real = [] { return static_cast<float>(Random_Real(1.0)); };
    for (int i = 0; i < 3; ++i) {
        // Position comes first, x before y, then speed, direction, life, size and seed. One
        // particle is finished before the next begins.
        const float a = real(), b = real();
        const float speed = 1 + real() * 2, direction = real() * 360;
        // The life is cut to a whole number: a draw of 0.37 gives 10 + 3.7 and so 13.
        const auto life = static_cast<int32_t>(10 + real() * 10.0f);
        // A single draw sets both sizes, which keeps their proportion: with ranges 1 to 3 and 2 to
        // 6, the y size is twice the x size for any draw.
        const float r = static_cast<float>(Random_Next() * (1.0 / 4294967296.0));
        const auto seed = static_cast<int32_t>(Random_Next() % 100000);
        const CParticle& p = Emitter()->particles[static_cast<size_t>(i)];
        EXPECT_FLOAT_EQ(p.x, 10 + a * 20);
        EXPECT_FLOAT_EQ(p.y, 20 + b * 40);
        EXPECT_FLOAT_EQ(p.speed, speed);
        EXPECT_FLOAT_EQ(p.direction, direction);
        EXPECT_EQ(p.life, life);
        EXPECT_FLOAT_EQ(p.xsize, 1 + r * 2);
        EXPECT_FLOAT_EQ(p.ysize, 2 * p.xsize);
        EXPECT_EQ(p.seed, seed);
    }
}

TEST_F(BurstTest, TooLargeABurstIsRefusedAndChangesNothing) {
    Region(0, 10, 0, 10, 0, 0);
    // 3e9 does not fit into an int32_t, so the number has to be refused before it is converted.
    // The next line shows that the slot limit itself is already too many.
    EXPECT_FALSE(ParticleEmitter_Burst(system, emitter, type, 3e9f));
    EXPECT_FALSE(ParticleEmitter_Burst(system, emitter, type, static_cast<float>(PARTICLE_EMITTER_MAX_SLOTS)));
    EXPECT_EQ(Emitter()->count, 0);
}

using UpdateTest = BurstTest;

TEST_F(UpdateTest, GravityLifeAndCompaction) {
    ParticleType_Get(type)->grav_amount = 0.5f;
    ParticleType_Get(type)->life_min = ParticleType_Get(type)->life_max = 5;
    ParticleEmitter_Burst(system, emitter, type, 1);
    ParticleSystem_Update(system);
    // This reference points into the emitter's array and is read before anything could move or
    // remove the particle.
    const CParticle& p = Emitter()->particles[0];
    EXPECT_FLOAT_EQ(p.direction, 270);
    // Gravity acts before the move: the particle starts at rest, gains 0.5 downwards and moves by
    // that much in the same step.
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
    EXPECT_NEAR(p.y, 0.5f, 1e-5f);
    // With a life of 5 the particle is still there after four updates, and the fifth removes it.
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(system);
    EXPECT_EQ(Emitter()->count, 1);
    ParticleSystem_Update(system);
    EXPECT_EQ(Emitter()->count, 0);
}

TEST_F(UpdateTest, SpawnsAtStepAndDeathAndTheirLimits) {
    const int32_t child = ParticleType_Create();
    CParticleType* t = ParticleType_Get(type);
    t->life_min = t->life_max = 2;
    t->step_type = child, t->step_number = 2;
    t->death_type = child, t->death_number = 3;
    // The children live long enough not to die during the test, so the counts change only by
    // spawning and by the parent's death.
    ParticleType_Get(child)->life_min = ParticleType_Get(child)->life_max = 100;
    ParticleEmitter_Burst(system, emitter, type, 1);
    ParticleSystem_Update(system);
    EXPECT_EQ(Emitter()->count, 3);  // the parent and two step spawns
    ParticleSystem_Update(system);
    // On the step in which it dies the parent makes its death spawns but no step spawns: the two
    // earlier children and three new ones remain.
    EXPECT_EQ(Emitter()->count, 2 + 3);  // the parent died with three more
    EXPECT_TRUE(raised.empty());

    t->step_type = type;  // spawning its own type is an error and spawns nothing
    t->life_min = t->life_max = 100;
    t->death_number = 0;
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_Burst(system, emitter, type, 2);
    ParticleSystem_Update(system);
    EXPECT_EQ(Emitter()->count, 2);
    // The error is raised once for each particle that tries, so two particles give two messages.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0], "Error: a particle cannot spawn another of the same type");

    // A type that spawns itself at death with no life: the walk is cut.
    raised.clear();
    // With no life at all, each particle dies in the update that reaches it and leaves two more of
    // its own type. The walk also reaches the new ones, so without a limit it would not end.
    t->step_number = 0;
    t->life_min = t->life_max = 0;
    t->death_type = type, t->death_number = 2;
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_Burst(system, emitter, type, 1);
    ParticleSystem_Update(system);
    EXPECT_NE(Output().find("Particle spawns cut"), std::string::npos);
    ParticleType_Destroy(child);
    // With no death spawns left, the next update clears out whatever the cut walk had left behind.
    t->death_number = 0;
    ParticleSystem_Update(system);
    EXPECT_EQ(Emitter()->count, 0);
}

TEST_F(UpdateTest, TheFramePhaseStepsOnlyAutomaticSystems) {
    const int32_t manual = NewSystem();
    const int32_t explicitId =
        ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), PARTICLE_SYSTEM_EXPLICIT_ID_BASE + 9);
    // The three systems cover an ordinary system, one with automatic updates off and one with an
    // explicit id, because the frame phase has to step both kinds of id.
    for (int32_t s : {system, manual, explicitId}) Particles_CreateAt(s, 0, 0, type, 1, false, 0);
    ParticleSystem_Get(manual)->automaticUpdate = false;
    Particles_UpdateAll();
    Particles_UpdateAll();
    // Age counts the updates a particle has been through: 2 after two frames, and 0 where the
    // system waits to be stepped by hand.
    EXPECT_EQ(ParticleSystem_Get(system)->emitters[0]->particles[0].age, 2);
    EXPECT_EQ(ParticleSystem_Get(manual)->emitters[0]->particles[0].age, 0);
    EXPECT_EQ(ParticleSystem_Get(explicitId)->emitters[0]->particles[0].age, 2);
}

TEST_F(UpdateTest, TheSystemMatrixTurnsCounterClockwise) {
    CParticleSystem* s = ParticleSystem_Get(system);
    s->xdraw = 100, s->ydraw = 100, s->angle = 90;
    // The matrix is worked out from position and angle here, so it must be called after they are
    // changed and before the matrix is read.
    ParticleSystem_PrepareDraw(s);
    const float x = 10 + s->xdraw, y = 0 + s->ydraw;
    const float* m = s->matrix;
    // A point 10 to the right of the system's position ends up 10 above it: 110, 100 goes to 100,
    // 90. As y grows downwards, that is a counter-clockwise turn on the screen.
    EXPECT_NEAR(x * m[0] + y * m[4] + m[12], 100, 1e-3);
    EXPECT_NEAR(x * m[1] + y * m[5] + m[13], 90, 1e-3);
}

TEST_F(UpdateTest, ColourModesOverTheLife) {
    CParticleType* t = ParticleType_Get(type);
    t->life_min = t->life_max = 4;
    // Mode 2 blends from the first colour to the second over the first half of the life and to the
    // third over the other half. With a life of 4, age 1 is midway in the first half, giving
    // 0x000080, and age 3 midway in the second, giving 0x800080.
    t->color_mode = 2, t->color[0] = 0x000000, t->color[1] = 0x0000FF, t->color[2] = 0xFF0000;
    ParticleEmitter_Burst(system, emitter, type, 1);
    std::vector<int32_t> colours{Emitter()->particles[0].colour};
    // Three updates only, since the fourth would end the particle's life and leave nothing to
    // read.
    for (int i = 0; i < 3; ++i) {
        ParticleSystem_Update(system);
        colours.push_back(Emitter()->particles[0].colour);
    }
    EXPECT_EQ(colours, (std::vector<int32_t>{0x000000, 0x000080, 0x0000FF, 0x800080}));
    // Mode 3 picks red, green and blue from three ranges, held as pairs in the first six entries.
    // Equal bounds leave nothing to chance, so the colour is exact: 10 in the low byte, then 20,
    // then 30.
    t->color_mode = 3, t->color[0] = 10, t->color[1] = 10, t->color[2] = 20, t->color[3] = 20, t->color[4] = 30,
    t->color[5] = 30;
    ParticleEmitter_Burst(system, emitter, type, 1);
    // Index 1, because the particle from the first burst is still alive at index 0.
    EXPECT_EQ(Emitter()->particles[1].colour, 10 + 20 * 256 + 30 * 65536);
}

}  // namespace
