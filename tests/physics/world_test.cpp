// The world's frame update, collision categories, fixtures and their
// binding, contact records and the phy_* variables.
#include <cmath>
#include <limits>

#include "PhysicsTest.h"

#include "core/DebugOutput.h"
#include "gamedata/Objects.h"
#include "runtime/Instance.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"

namespace {

// Indexes that Read and Write take to pick a phy_* variable, limited to those used here. The
// values are fixed by the variable table, so they must not be renumbered to close the gaps.
enum {
    ROTATION = 0,
    POSITION_X = 1,
    LINEAR_VELOCITY_X = 4,
    SPEED_X = 6,
    BULLET = 10,
    FIXED_ROTATION = 11,
    COLLISION_POINTS = 23,
    COLLISION_X = 24
};

// Matches a part of the message, so callers can leave out the details that vary. It searches
// everything gathered since the last clear, which is why tests clear raised before the step whose
// error they expect.
bool Raised(const std::string& text) {
    for (const std::string& r : PhysicsTest::raised) {
        if (r.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(PhysicsSubSteps, OneFrameSimulatesOneFrameTime) {
    struct Case {
        int32_t updateSpeed, gameSpeed;
        std::vector<float> steps;
    } cases[] = {
        {60, 60, {1 / 60.0f}},
        {120, 60, {1 / 120.0f, 1 / 120.0f}},
        {90, 60, {1 / 90.0f, 0.5f / 90.0f}},
        {30, 60, {0.5f / 30.0f}},
        {0, 60, {}},
        {60, 0, {}},
    };
    // One frame at 60 lasts 1/60 s. At 90 that is one and a half steps, so a full 1/90 is followed
    // by half of one; at 30 it is a single half step. A zero on either side gives no steps, which
    // also avoids dividing by it.
    for (const Case& c : cases) {
        const std::vector<float> got = CPhysicsWorld::SubSteps(c.updateSpeed, c.gameSpeed);
        ASSERT_EQ(got.size(), c.steps.size()) << c.updateSpeed << "/" << c.gameSpeed;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.steps[i], 1e-7);
    }
}

TEST(PhysicsSubSteps, AHugeUpdateSpeedSharesTheFrameAmongTheMostStepsAFrameTakes) {
    // The first speed needs one step more than the limit, and the last is the largest the type
    // holds, where careless integer arithmetic would overflow. Steps get longer instead of being
    // dropped, so their sum is still one frame.
    for (const int32_t speed : {60 * kPhysicsMaxSubSteps + 1, 2000000000, INT32_MAX}) {
        const std::vector<float> got = CPhysicsWorld::SubSteps(speed, 60);
        ASSERT_EQ(got.size(), size_t(kPhysicsMaxSubSteps)) << speed;
        double total = 0;
        for (const float dt : got) total += dt;
        EXPECT_NEAR(total, 1 / 60.0, 1e-6) << speed;
    }
    // Exactly at the limit the frame divides evenly, and no extra remainder step may appear.
    EXPECT_EQ(CPhysicsWorld::SubSteps(60 * kPhysicsMaxSubSteps, 60).size(), size_t(kPhysicsMaxSubSteps));
}

TEST_F(PhysicsTest, GameSpeedZeroAndPausedWorldsLeaveBodiesWhereTheyAre) {
    Pair(0, 0);
    CInstance* box = Make(100, 100);
    ASSERT_EQ(BindBox(box, 8, 8, 1), 0);
    // A game speed of 0 yields no steps, so gravity has no time to act even though the world is
    // not paused.
    world->Update(0, false);
    EXPECT_EQ(box->y, 100);
    Call("physics_pause_enable", {Num(1)});
    world->Update(60, false);
    EXPECT_EQ(box->y, 100);
    Call("physics_pause_enable", {Num(0)});
    // The same update moves the box once the pause ends, which proves that the pause held it and
    // not a static body or missing gravity.
    world->Update(60, false);
    EXPECT_GT(box->y, 100);
}

TEST_F(PhysicsTest, CategoriesAreSharedByTypeAndRunOutAtTheThirtyThirdType) {
    // Object types 0 to 32 each collide with themselves. Pairs have to exist before the bind,
    // because a type without any gets no slot.
    for (int32_t o = 0; o < 33; ++o) Pair(o, o);
    CInstance* first = Make(0, 0, 0);
    CInstance* second = Make(50, 0, 0);
    BindBox(first, 4, 4, 1);
    BindBox(second, 4, 4, 1);
    // Slots belong to the object type and not the instance, so a second instance of type 0 uses up
    // nothing.
    EXPECT_EQ(Physics_Body(first)->categorySlot, Physics_Body(second)->categorySlot);
    // Types 1 to 31 take the slots left after type 0, filling all 32 bits of the category mask
    // without an error.
    for (int32_t o = 1; o < 32; ++o) BindBox(Make(100.0f * o, 0, o), 4, 4, 1);
    EXPECT_TRUE(raised.empty());
    CInstance* last = Make(5000, 0, 32);
    // Running out of slots is reported but does not fail the bind: the fixture gets index 0 with
    // an empty category and mask, so the filter lets it touch nothing.
    EXPECT_EQ(BindBox(last, 4, 4, 1), 0);
    EXPECT_TRUE(Raised("Unable to assign a collision category for object"));
    const b2Fixture* f = Physics_Body(last)->body->GetFixtureList();
    EXPECT_EQ(PhysicsFixture_Category(f), 0u);
    EXPECT_EQ(PhysicsFixture_Mask(f), 0u);
    // A type without collision pairs gets no slot at all.
    g_CollisionPairSet.clear();
    CInstance* lonely = Make(0, 500, 40);
    BindBox(lonely, 4, 4, 1);
    EXPECT_EQ(Physics_Body(lonely)->categorySlot, -1);
}

TEST_F(PhysicsTest, MasksCatchUpWhenAPartnerClaimsItsSlotLater) {
    Pair(0, 1);
    CInstance* a = Make(0, 0, 0);
    BindBox(a, 4, 4, 1);
    const b2Fixture* fa = Physics_Body(a)->body->GetFixtureList();
    // Type 1 has not claimed a slot yet, so there is no bit to put in this mask.
    EXPECT_EQ(PhysicsFixture_Mask(fa), 0u);
    CInstance* b = Make(0, 100, 1);
    BindBox(b, 4, 4, 0);
    const b2Fixture* fb = Physics_Body(b)->body->GetFixtureList();
    // Binding b has to update fixtures that already exist. If masks were set only at creation, a
    // would keep its zero mask and the pair would never collide.
    EXPECT_EQ(PhysicsFixture_Mask(fa), PhysicsFixture_Category(fb));
    EXPECT_EQ(PhysicsFixture_Mask(fb), PhysicsFixture_Category(fa));
}

TEST_F(PhysicsTest, PolygonPointsFollowTheClockwiseRuleAndTheLimit) {
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {Num(f)});
    // With y pointing down, right, then down, then left is clockwise on the screen. The turn at
    // (10, 0) has a cross product of 10 * 10 - 0 * 0 = 100, which is positive.
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}, {0, 10}}) {
        Call("physics_fixture_add_point", {Num(f), Num(x), Num(y)});
    }
    EXPECT_TRUE(raised.empty());

    const double g = Call("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {Num(g)});
    Call("physics_fixture_add_point", {Num(g), Num(0), Num(10)});
    Call("physics_fixture_add_point", {Num(g), Num(10), Num(10)});
    EXPECT_TRUE(raised.empty());
    // Two points have no turn, so the third is the first that can break the rule. The edges (10,
    // 0) and (0, -10) give 10 * -10 = -100, anti-clockwise. One bad point raises two messages, and
    // the second speaks of the point limit although only three exist.
    Call("physics_fixture_add_point", {Num(g), Num(10), Num(0)});
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_NE(raised[0].find("is concave or ordered anti-clockwise"), std::string::npos);
    EXPECT_NE(raised[1].find("no more than 8 points"), std::string::npos);
    EXPECT_EQ(PhysicsFixture_Get(static_cast<int32_t>(g))->points.size(), 3u);  // kept

    // The 33rd point is refused with the builtin's message alone.
    CPhysicsFixture* rec = PhysicsFixture_Get(static_cast<int32_t>(f));
    // Filling the record directly reaches the limit without 28 more calls and their turn checks.
    rec->points.resize(32);
    raised.clear();
    Call("physics_fixture_add_point", {Num(f), Num(5), Num(5)});
    EXPECT_EQ(rec->points.size(), 32u);
    ASSERT_EQ(raised.size(), 1u);
}

// Polygons of up to 32 points reach the library whole; a 33rd point never
// reaches it: the builtin refuses it, and a record that holds more is
// refused at the bind through the assertion hook.
TEST_F(PhysicsTest, ThirtyTwoPointPolygonsCollideAndThirtyThreeAreRefused) {
    Pair(0, 0);
    auto ring = [&](double f, int n) {
        Call("physics_fixture_set_polygon_shape", {Num(f)});
        for (int k = 0; k < n; ++k) {
            // A growing angle runs clockwise on a screen with y down, so the ring passes the turn
            // check at each point.
            const double a = 2 * 3.141592653589793 * k / n;
            Call("physics_fixture_add_point", {Num(f), Num(40 * std::cos(a)), Num(40 * std::sin(a))});
        }
    };
    const double f = Call("physics_fixture_create", {});
    ring(f, 32);
    // Density has to be set before the bind: with none the body would be static and the wheel
    // would never fall.
    Call("physics_fixture_set_density", {Num(f), Num(1)});
    EXPECT_TRUE(raised.empty());
    CInstance* wheel = Make(100, 0);
    ASSERT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, wheel), 0);
    const auto* poly = static_cast<const b2PolygonShape*>(Physics_Body(wheel)->body->GetFixtureList()->GetShape());
    EXPECT_EQ(poly->m_count, 32);
    // Point 31 sits one step short of a full turn, so its y is -40 * sin(11.25 degrees), about
    // -7.8 pixels or -0.78 metres. This relies on the library keeping the points in the order they
    // were added.
    EXPECT_NEAR(poly->m_vertices[31].y, -40 * 0.1 * std::sin(2 * 3.141592653589793 / 32), 1e-4);

    // It falls onto a floor and comes to rest on it, 40 pixels above it.
    CInstance* floor = Make(100, 200);
    const double g = Call("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Num(g), Num(200), Num(10)});
    Call("physics_fixture_bind", {Num(g), Num(-1)}, floor);
    for (int frame = 0; frame < 240; ++frame) world->Update(60, false);
    // The floor's top is at 200 - 10 = 190. The wheel settles on a flat side, whose distance from
    // the centre is 40 * cos(5.625 degrees), about 39.8, so y ends near 150.2.
    EXPECT_NEAR(wheel->y, 200 - 10 - 40 * std::cos(3.141592653589793 / 32), 1.0);

    raised.clear();
    Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)});
    EXPECT_EQ(PhysicsFixture_Get(static_cast<int32_t>(f))->points.size(), 32u);
    EXPECT_TRUE(Raised("no more than 8 points"));

    raised.clear();
    Call("physics_debug", {RValue_MakeBool(true)});
    // Pushed straight into the record, because the builtin has just shown that it stops at 32.
    // This tests the second barrier, at the bind.
    PhysicsFixture_Get(static_cast<int32_t>(f))->points.emplace_back(4.0f, 0.0f);
    CInstance* other = Make(300, 0);
    EXPECT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, other), -1);
    EXPECT_TRUE(Raised("polygon vertex count"));
    EXPECT_EQ(other->physics_body, nullptr);
}

TEST_F(PhysicsTest, BindFailuresBindNothing) {
    Pair(0, 0);
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; the running
        // test is passed in for them to reach Call.
        void (*shape)(PhysicsTest*, double);
        const char* error;
    } cases[] = {
        {"no shape", [](PhysicsTest*, double) {}, "No fixture shape data present for"},
        {"two points",
         [](PhysicsTest* t, double f) {
             t->Call("physics_fixture_set_polygon_shape", {Num(f)});
             t->Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)});
             t->Call("physics_fixture_add_point", {Num(f), Num(10), Num(0)});
         },
         "Too few vertices in polygon shape fixture for"},
    };
    for (const Case& c : cases) {
        raised.clear();
        CInstance* inst = Make(10, 10);
        const double f = Call("physics_fixture_create", {});
        c.shape(this, f);
        EXPECT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, inst), -1) << c.what;
        EXPECT_TRUE(Raised(c.error)) << c.what;
        // A failed bind must not leave an empty body behind, since code elsewhere takes a non-null
        // physics_body to mean the instance is simulated.
        EXPECT_EQ(inst->physics_body, nullptr) << c.what;
    }
}

TEST_F(PhysicsTest, APolygonSetAfterABoxTakesNewPoints) {
    Pair(0, 0);
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Num(f), Num(5), Num(5)});
    Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)});
    Call("physics_fixture_set_polygon_shape", {Num(f)});
    for (auto [x, y] : {std::pair{0, 0}, {20, 0}, {0, 20}}) Call("physics_fixture_add_point", {Num(f), Num(x), Num(y)});
    CInstance* inst = Make(0, 0);
    EXPECT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, inst), 0);
    const auto* poly = static_cast<const b2PolygonShape*>(Physics_Body(inst)->body->GetFixtureList()->GetShape());
    // A box has four corners, so a count of 3 shows that nothing of the earlier shape stays in the
    // polygon.
    EXPECT_EQ(poly->m_count, 3);
}

TEST_F(PhysicsTest, TwoBindsShareOneBodyAndOffsetsTurnWithTheInstance) {
    Pair(0, 0);
    CInstance* inst = Make(100, 100);
    inst->image_angle = 90;
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {Num(f), Num(4)});
    EXPECT_EQ(Call("physics_fixture_bind_ext", {Num(f), Num(-1), Num(32), Num(0)}, inst), 0);
    // Binding returns the fixture's index on the instance: 0 for the first and 1 for the second,
    // on the same body.
    EXPECT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, inst), 1);
    b2Body* body = Physics_Body(inst)->body;
    // No density was set on the fixture, so the body is static and the update below cannot move
    // it.
    EXPECT_EQ(body->GetType(), b2_staticBody);
    EXPECT_NEAR(body->GetPosition().x, 10, 1e-5);
    // Fixtures are prepended: the first bound is last in the list.
    const b2Fixture* first = body->GetFixtureList()->GetNext();
    const b2Vec2 centre = body->GetWorldPoint(static_cast<const b2CircleShape*>(first->GetShape())->m_p);
    // The offset is turned into the body's frame and turns again with the
    // body: 32 px from the origin, the instance stays on the origin.
    EXPECT_NEAR(b2Distance(centre, body->GetPosition()), 3.2, 1e-5);
    // An image_angle of 90 is a body angle of -90 degrees. The offset (3.2, 0) becomes (0, -3.2)
    // in the body's frame, and the body's own turn makes it (-3.2, 0), so the centre lies at x =
    // 6.8.
    EXPECT_NEAR(centre.x, 10 - 3.2, 1e-5);
    EXPECT_NEAR(centre.y, 10, 1e-5);
    world->Update(60, false);
    EXPECT_NEAR(inst->x, 100, 1e-3);
}

TEST_F(PhysicsTest, FrictionSettersDiffer) {
    Pair(0, 0);
    CInstance* inst = Make(0, 0);
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Num(f), Num(5), Num(5)});
    Call("physics_fixture_set_friction", {Num(f), Num(-1)});
    const double bind = Call("physics_fixture_bind", {Num(f), Num(-1)}, inst);
    // The setter on an unbound fixture clamps -1 to 0, while the one for a bound fixture stores -1
    // as given. Both results are pinned, so sharing one code path between them would fail here.
    EXPECT_EQ(Call("physics_get_friction", {Num(bind)}, inst), 0);
    Call("physics_set_friction", {Num(bind), Num(-1)}, inst);
    EXPECT_EQ(Call("physics_get_friction", {Num(bind)}, inst), -1);
    EXPECT_EQ(Call("physics_get_friction", {Num(7)}, inst), 0);  // not bound
}

// Two boxes resting on a static floor, stepped at twice the game speed.
class ContactTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        // The pair is registered before the binds so that both types can claim slots. The box's
        // bottom, 90 + 10, meets the floor's top, 110 - 10, and ten frames let the contact settle
        // before a test looks at it.
        Pair(0, 1);
        floor = Make(100, 110, 1);
        BindBox(floor, 100, 10, 0);
        box = Make(100, 90, 0);
        BindBox(box, 10, 10, 1);
        for (int i = 0; i < 10; ++i) world->Update(60, false);
    }
    // One frame's steps without the event pass.
    void StepOnly() {
        // Update empties the records once its event pass is done, so a test could not inspect them
        // afterwards. Stepping the library directly leaves them in place, and the count is reset
        // first so that they come from this frame alone.
        world->contactCount = 0;
        for (const float dt : CPhysicsWorld::SubSteps(world->updateSpeed, 60)) {
            world->world->Step(dt, world->iterations, world->iterations);
        }
    }
    CInstance* floor = nullptr;
    CInstance* box = nullptr;
};

TEST_F(ContactTest, ARestingPairGathersOneManifoldPerStepInOneRecord) {
    // Twice the game speed means two steps in the frame. Each adds a manifold to the record of the
    // same fixture pair instead of opening a new record.
    world->updateSpeed = 120;
    StepOnly();
    ASSERT_EQ(world->contactCount, 1);
    EXPECT_EQ(world->contacts[0].manifoldCount, 2);
}

TEST_F(ContactTest, PointsAndNormalsAreSeenFromEachInstance) {
    StepOnly();
    ASSERT_EQ(world->contactCount, 1);
    // The collision variables and contact getters read the current contact, which has to be set by
    // hand because no event is running.
    world->currentContact = &world->contacts[0];
    const PhysicsContactRecord& r = *world->currentContact;
    const int32_t points = r.manifolds[0].pointCount;
    EXPECT_EQ(points, 2);
    RValue n = Read(box, COLLISION_POINTS);
    EXPECT_EQ(n.real, points);
    float x = 0, y = 0;
    ASSERT_TRUE(world->GetContactPoint(box, 1, &x, &y));
    EXPECT_NEAR(y, 100, 0.5);
    // Indexes start at 0, so with two points index 1 is the last valid one and 2 is refused.
    EXPECT_FALSE(world->GetContactPoint(box, 2, &x, &y));
    float ax = 0, ay = 0, bx = 0, by = 0;
    ASSERT_TRUE(world->GetContactNormal(box, 0, &ax, &ay));
    ASSERT_TRUE(world->GetContactNormal(floor, 0, &bx, &by));
    // One normal is stored per manifold and its sign is flipped for the other instance, so the two
    // must be exact opposites.
    EXPECT_EQ(ax, -bx);
    EXPECT_EQ(ay, -by);
    EXPECT_NEAR(std::fabs(ay), 1, 1e-5);
    // Each sees the normal pointing towards the other: the box down to the floor.
    EXPECT_GT(ay, 0);
    world->currentContact = nullptr;
}

TEST_F(ContactTest, DestroyingABodyForgetsItsContactRecords) {
    StepOnly();
    ASSERT_EQ(world->contactCount, 1);
    Physics_DestroyBody(box);
    EXPECT_EQ(box->physics_body, nullptr);
    const PhysicsContactRecord& r = world->contacts[0];
    // The record stays in the list with a cleared fixture pointer. Removing it would shift the
    // others, and keeping the pointer would leave it dangling once the library frees the fixture.
    EXPECT_TRUE(r.fixtureA == nullptr || r.fixtureB == nullptr);
    world->Update(60, false);  // the event pass skips the record
    EXPECT_EQ(world->contactCount, 0);
}

TEST_F(ContactTest, RemovingAFixtureForgetsItsContactRecords) {
    StepOnly();
    ASSERT_EQ(world->contactCount, 1);
    EXPECT_EQ(Call("physics_remove_fixture", {Num(-1), Num(0)}, box), 1);
    const PhysicsContactRecord& r = world->contacts[0];
    EXPECT_TRUE(r.fixtureA == nullptr || r.fixtureB == nullptr);
    // The first call returned 1 for a removed fixture. Index 0 no longer exists, so repeating it
    // returns 0 and must not touch the freed fixture.
    EXPECT_EQ(Call("physics_remove_fixture", {Num(-1), Num(0)}, box), 0);
}

TEST_F(ContactTest, ASensorIsRecordedOnceWhenTheOverlapBegins) {
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {Num(f), Num(20)});
    Call("physics_fixture_set_sensor", {Num(f), Num(1)});
    // The sensor shares the floor's type, which is paired with the box's type alone, so the box is
    // what it can report.
    CInstance* sensor = Make(100, 100, 1);
    Call("physics_fixture_bind", {Num(f), Num(-1)}, sensor);
    int frames = 0;
    for (int i = 0; i < 5; ++i) {
        StepOnly();
        for (int32_t k = 0; k < world->contactCount; ++k) {
            const PhysicsContactRecord& r = world->contacts[static_cast<size_t>(k)];
            // The resting box and floor add a record in each frame, so only records with a sensor
            // are counted. The overlap lasts all five frames, yet the sum stays at 1.
            if (r.fixtureA->IsSensor() || r.fixtureB->IsSensor()) ++frames;
        }
    }
    EXPECT_EQ(frames, 1);
}

TEST_F(PhysicsTest, TooManyManifoldsWarnOnce) {
    Pair(0, 1);
    CInstance* floor = Make(100, 110, 1);
    BindBox(floor, 100, 10, 0);
    CInstance* box = Make(100, 90, 0);
    BindBox(box, 10, 10, 1);
    for (int i = 0; i < 10; ++i) world->Update(60, false);
    world->updateSpeed = 600;  // ten steps a frame
    world->contactCount = 0;
    // 600 / 60 gives ten steps, so the one pair produces ten manifolds. The record has room for 8
    // and the rest are dropped with a warning instead of being written past its end.
    for (const float dt : CPhysicsWorld::SubSteps(600, 60)) world->world->Step(dt, 10, 10);
    ASSERT_EQ(world->contactCount, 1);
    EXPECT_EQ(world->contacts[0].manifoldCount, 8);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("WARNING: Too many manifolds in collision"),
              std::string::npos);
}

// ---- phy_* variables -------------------------------------------------------------------------

TEST_F(PhysicsTest, VariablesWithoutABodyOrWorld) {
    CInstance* plain = Make(0, 0);
    RValue r = Read(plain, ROTATION);
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_FALSE(Write(plain, ROTATION, 10));
    EXPECT_TRUE(Raised("Can not set the physics property for object"));
    // The point count is 0 for an instance without a body, while the other variables read as
    // undefined. Once the world is gone, the count is undefined too.
    RValue points = Read(plain, COLLISION_POINTS);
    EXPECT_EQ(points.real, 0);
    raised.clear();
    Read(plain, COLLISION_X, -1);
    EXPECT_TRUE(Raised("Invalid index passed to phy_collision_x -1"));

    g_PhysicsHooks.freeWorld(room);
    raised.clear();
    EXPECT_FALSE(Write(plain, POSITION_X, 10));
    EXPECT_TRUE(Raised("Can not set any physics properties as physics has not been in this room."));
    RValue none = Read(plain, COLLISION_POINTS);
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    g_CurrentRoom = nullptr;
    raised.clear();
    // Without a room the write counts as handled and raises nothing, unlike the case of a room
    // without a world.
    EXPECT_TRUE(Write(plain, POSITION_X, 10));  // no room: nothing happens
    EXPECT_TRUE(raised.empty());
    g_CurrentRoom = room;
}

TEST_F(PhysicsTest, VariablesScaleAndConvert) {
    Pair(0, 0);
    CInstance* inst = Make(50, 0);
    BindBox(inst, 5, 5, 1);
    b2Body* b = Physics_Body(inst)->body;
    EXPECT_EQ(Read(inst, POSITION_X).real, 50);
    EXPECT_TRUE(Write(inst, POSITION_X, 100));
    EXPECT_NEAR(b->GetPosition().x, 10, 1e-5);
    b->SetLinearVelocity(b2Vec2(6, 0));
    // 6 metres per second at 0.1 metres per pixel is 60 pixels per second. The speed variables are
    // per frame, so at 60 frames they read 60 / 60 = 1.
    EXPECT_NEAR(Read(inst, LINEAR_VELOCITY_X).real, 60, 1e-4);
    EXPECT_NEAR(Read(inst, SPEED_X).real, 1, 1e-6);
    Write(inst, SPEED_X, 2);
    // Back the other way: 2 pixels per frame * 60 * 0.1 = 12 metres per second.
    EXPECT_NEAR(b->GetLinearVelocity().x, 12, 1e-4);
    // Reals become booleans by being greater than 0.5, so exactly 0.5 is still false.
    Write(inst, BULLET, 0.5);
    EXPECT_FALSE(b->IsBullet());
    Write(inst, BULLET, 0.6);
    EXPECT_TRUE(b->IsBullet());
    Write(inst, ROTATION, 90);
    // Degrees turn into radians without the sign change that image_angle gets.
    EXPECT_FLOAT_EQ(b->GetAngle(), 90 * kPhysicsPi / 180);
    EXPECT_NEAR(Read(inst, ROTATION).real, 90, 1e-4);
    b->SetAngularVelocity(3);
    // The library clears the spin when the flag changes but returns early when it does not, so
    // writing the value it already has is harmless.
    Write(inst, FIXED_ROTATION, 0);  // unchanged: keeps the spin
    EXPECT_EQ(b->GetAngularVelocity(), 3);
    Write(inst, FIXED_ROTATION, 1);
    EXPECT_EQ(b->GetAngularVelocity(), 0);
}

TEST_F(PhysicsTest, HostileArgumentsReachNoAssertion) {
    Pair(0, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CInstance* inst = Make(0, 0);
    BindBox(inst, 5, 5, 1);
    // These values go to a live body. One NaN in its force, mass or position would spread through
    // later steps, which the check at the end of the test would catch.
    Call("physics_apply_force", {Num(nan), Num(0), Num(inf), Num(0)}, inst);
    Call("physics_apply_impulse", {Num(0), Num(0), Num(nan), Num(nan)}, inst);
    Call("physics_mass_properties", {Num(nan), Num(0), Num(0), Num(1)}, inst);
    Call("physics_set_density", {Num(0), Num(nan)}, inst);
    Write(inst, POSITION_X, nan);
    Write(inst, ROTATION, inf);
    CInstance* other = Make(nan, 0);
    EXPECT_EQ(BindBox(other, 5, 5, 1), -1);
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {Num(f)});
    // The bind must refuse the shape whether the NaN points were turned away or kept.
    for (int i = 0; i < 40; ++i) Call("physics_fixture_add_point", {Num(f), Num(nan), Num(i)});
    EXPECT_EQ(Call("physics_fixture_bind", {Num(f), Num(-1)}, Make(0, 0)), -1);
    for (const auto& shape : std::vector<std::vector<double>>{{nan}, {inf}, {-4}}) {
        const double c = Call("physics_fixture_create", {});
        Call("physics_fixture_set_circle_shape", {Num(c), Num(shape[0])});
        EXPECT_EQ(Call("physics_fixture_bind", {Num(c), Num(-1)}, Make(0, 0)), -1) << shape[0];
        const double b = Call("physics_fixture_create", {});
        Call("physics_fixture_set_box_shape", {Num(b), Num(shape[0]), Num(5)});
        // The box with a half width of -4 is created but not bound here; the next test binds a
        // negative size with a density.
        if (!std::isfinite(shape[0])) {
            EXPECT_EQ(Call("physics_fixture_bind", {Num(b), Num(-1)}, Make(0, 0)), -1) << shape[0];
        }
    }
    // A 32-point polygon is more than the library takes: reported, not bound.
    const double g = Call("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {Num(g)});
    for (int i = 0; i < 32; ++i) {
        const double a = -2 * 3.14159265 * i / 32;
        Call("physics_fixture_add_point", {Num(g), Num(50 * std::cos(a)), Num(50 * std::sin(a))});
    }
    g_PhysicsAssertHook = Physics_AssertRaise;
    raised.clear();
    const double bind = Call("physics_fixture_bind", {Num(g), Num(-1)}, Make(0, 0));
    // The outcome depends on the vertex limit the library is built with. Where 32 fit, the bind
    // succeeds although the ring runs anti-clockwise, because the library builds its own hull from
    // the points.
    if (b2_maxPolygonVertices < 32) {
        EXPECT_EQ(bind, -1);
        EXPECT_FALSE(raised.empty());
    } else {
        EXPECT_EQ(bind, 0);
    }
    for (int i = 0; i < 60; ++i) world->Update(60, false);
    const b2Vec2 p = Physics_Body(inst)->body->GetPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

// What the library would divide by zero is refused through the assertion
// hook, so positions stay finite.
TEST_F(PhysicsTest, ZeroAreaMassiveBoxesAndAZeroScaleAreRefused) {
    g_PhysicsAssertHook = Physics_AssertRaise;
    struct Case {
        float hw, hh, density;
        bool binds;
    } cases[] = {
        {0, 5, 1, false}, {5, 0, 1, false}, {0, 0, 1, false}, {-5, 5, 1, false}, {0, 5, 0, true}, {5, 5, 1, true},
    };
    // Mass is worked out from the area, so a flat box with a density is refused. With density 0 no
    // mass is computed and the same shape binds. A negative half width reverses the winding and
    // makes the signed area negative, which fails the same condition.
    for (const Case& c : cases) {
        raised.clear();
        CInstance* inst = Make(100, 100);
        EXPECT_EQ(BindBox(inst, c.hw, c.hh, c.density) >= 0, c.binds) << c.hw << "x" << c.hh;
        EXPECT_EQ(Raised("area > b2_epsilon"), !c.binds) << c.hw << "x" << c.hh;
        for (int i = 0; i < 3; ++i) {
            world->Update(60, false);
            world->WriteBack();
        }
        EXPECT_TRUE(std::isfinite(inst->x) && std::isfinite(inst->y)) << c.hw << "x" << c.hh;
    }
    for (const double scale : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        raised.clear();
        Call("physics_world_create", {Num(scale)});
        EXPECT_TRUE(Raised("world scale is zero or not a finite number")) << scale;
        // A refused scale must leave the old one in force, since pixel positions are found by
        // dividing by it.
        EXPECT_FLOAT_EQ(world->scale, 0.1f) << "the world keeps its scale";
    }
    g_PhysicsHooks.freeWorld(room);
    Call("physics_world_create", {Num(0)});
    EXPECT_EQ(room->physicsWorldObject, nullptr) << "no world with a zero scale";
}

TEST_F(PhysicsTest, RoomCopiesGetAFreshWorldWithTheSameSettings) {
    Pair(0, 0);
    BindBox(Make(0, 0), 5, 5, 1);
    world->updateSpeed = 90;
    world->iterations = 4;
    Call("physics_world_gravity", {Num(3), Num(-2)});
    // The source has a body and a claimed category by now, so the checks below can tell copied
    // settings from contents that must not carry over. The caller owns the copy and deletes it.
    auto* copy = static_cast<CPhysicsWorld*>(g_PhysicsHooks.copyWorld(world));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->updateSpeed, 90);
    EXPECT_EQ(copy->iterations, 4);
    EXPECT_FLOAT_EQ(copy->scale, 0.1f);
    EXPECT_EQ(copy->world->GetGravity(), b2Vec2(3, -2));
    EXPECT_EQ(copy->world->GetBodyCount(), 0);
    // An object index of -1 marks a free slot; types claim slots afresh in the new world.
    EXPECT_EQ(copy->categories[0].objectIndex, -1);
    delete copy;
}

TEST_F(PhysicsTest, GravityWakesDynamicBodiesUnlessItIsZero) {
    Pair(0, 0);
    CInstance* inst = Make(0, 0);
    BindBox(inst, 5, 5, 1);
    b2Body* b = Physics_Body(inst)->body;
    b->SetAwake(false);
    Call("physics_world_gravity", {Num(0), Num(0)});
    // Zero gravity gives a sleeping body no reason to move, so it stays asleep.
    EXPECT_FALSE(b->IsAwake());
    Call("physics_world_gravity", {Num(0), Num(1)});
    EXPECT_TRUE(b->IsAwake());
    // A new scale on the same world: bodies keep their metres and the
    // instance shows up at the new pixel position after the next update.
    Call("physics_pause_enable", {Num(1)});
    Call("physics_world_create", {Num(0.05)});
    EXPECT_EQ(room->physicsWorldObject, world);
    Call("physics_pause_enable", {Num(0)});
    world->updateSpeed = 0;  // no step: only the write-back
    world->Update(60, false);
    EXPECT_NEAR(inst->x, 0, 1e-4);
    b->SetTransform(b2Vec2(1, 0), 0);
    world->Update(60, false);
    // 1 metre at the new scale is 1 / 0.05 = 20 pixels; the old scale would give 10.
    EXPECT_NEAR(inst->x, 20, 1e-3);
}

TEST_F(PhysicsTest, WorldBuiltinsNeedARoomAndAWorld) {
    g_PhysicsHooks.freeWorld(room);
    Call("physics_world_gravity", {Num(0), Num(5)});
    EXPECT_TRUE(Raised("The current room does not have a physics world representation"));
    Call("physics_world_create", {Num(0.05)});
    ASSERT_NE(room->physicsWorldObject, nullptr);
    // Read through the room, because the fixture's own world pointer was set before the world was
    // freed.
    EXPECT_FLOAT_EQ(static_cast<CPhysicsWorld*>(room->physicsWorldObject)->scale, 0.05f);
    g_CurrentRoom = nullptr;
    raised.clear();
    Call("physics_world_create", {Num(0.1)});
    EXPECT_TRUE(Raised("No room is available to create a physics world for"));
    g_CurrentRoom = room;
}

}  // namespace
