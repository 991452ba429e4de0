// Joints: scenes against the library's joints stepped directly, the value
// table, ids, and the records' lifetime with bodies and gears.
#include <cmath>

#include "PhysicsTest.h"

#include "runtime/Instance.h"

namespace {

// Compares joints made through the builtins with the same joints made directly in a second
// b2World. JointTest sets up a static anchor and a moving bob in both worlds, a test adds one
// joint to each, and CompareFrames steps the two side by side. Other tests read and write joint
// values, provoke error reports, and delete joints and bodies under a gear, looking ids up with
// PhysicsJoint_Find. The raw world works in metres, so pixel values are multiplied by this scale
// on the way in: 100 pixels are 10 metres.
constexpr float kScale = 0.1f;

// Takes the centre and half sizes in pixels. A density of 0 gives a static body, anything above it
// a dynamic one. The body belongs to the world passed in.
b2Body* RawBox(b2World& w, float x, float y, float hw, float hh, float density) {
    b2BodyDef def;
    def.type = density > 0 ? b2_dynamicBody : b2_staticBody;
    def.position.Set(x * kScale, y * kScale);
    b2Body* body = w.CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(hw * kScale, hh * kScale);
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.density = density;
    fd.friction = 0.5f;
    // The fixture clones the shape, so the local b2PolygonShape may go out of scope afterwards.
    body->CreateFixture(&fd);
    return body;
}

class JointTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        anchor = Make(100, 100, 0);
        BindBox(anchor, 5, 5, 0);
        bob = Make(200, 100, 1);
        BindBox(bob, 5, 5, 1);
        // The raw bodies must repeat the place, half sizes and density of the instances above;
        // otherwise the two simulations part from the first frame.
        rawAnchor = RawBox(raw, 100, 100, 5, 5, 0);
        rawBob = RawBox(raw, 200, 100, 5, 5, 1);
    }
    // Steps both for a number of frames and compares the bob.
    void CompareFrames(int frames) {
        for (int f = 0; f < frames; ++f) {
            world->Update(60, false);
            // Step length and both iteration counts have to agree with what one Update at game
            // speed 60 does, since the solver's result depends on them.
            raw.Step(1 / 60.0f, 10, 10);
            // ASSERT stops at the first frame that differs, because the error carries over into
            // the later ones. The comparison is in pixels.
            ASSERT_NEAR(bob->x, rawBob->GetPosition().x / kScale, 1e-3) << "frame " << f;
            ASSERT_NEAR(bob->y, rawBob->GetPosition().y / kScale, 1e-3) << "frame " << f;
            // image_angle is in degrees and turns the opposite way to the body's angle in radians,
            // hence the minus sign.
            ASSERT_NEAR(bob->image_angle, -rawBob->GetAngle() * 180 / kPhysicsPi, 1e-3) << "frame " << f;
        }
    }
    // Num(-1) and Num(-2) name the two instances handed to Call after the arguments, here anchor
    // and bob. The joint sits at pixel (100, 100), and the result is its id.
    double Revolute(double lower, double upper, bool limit) {
        return Call(
            "physics_joint_revolute_create",
            {Num(-1), Num(-2), Num(100), Num(100), Num(lower), Num(upper), Num(limit), Num(0), Num(0), Num(0), Num(0)},
            anchor, bob);
    }
    CInstance* anchor = nullptr;
    CInstance* bob = nullptr;
    // Gravity is 10 metres per second squared along positive y, which is down on the screen.
    b2World raw{b2Vec2(0, 10)};
    b2Body* rawAnchor = nullptr;
    b2Body* rawBob = nullptr;
};

TEST_F(JointTest, RevolutePendulumMatchesTheLibrary) {
    ASSERT_GT(Revolute(0, 0, false), 0);
    b2RevoluteJointDef def;
    def.Initialize(rawAnchor, rawBob, b2Vec2(10, 10));
    raw.CreateJoint(&def);
    CompareFrames(180);
    // It swung below the anchor at its length.
    EXPECT_NEAR(std::hypot(bob->x - 100, bob->y - 100), 100, 0.5);
}

TEST_F(JointTest, PrismaticSliderWithLimitsMatchesTheLibrary) {
    const double id = Call("physics_joint_prismatic_create",
                           {Num(-1), Num(-2), Num(200), Num(100), Num(0), Num(1), Num(-20), Num(30), Num(1), Num(0),
                            Num(0), Num(0), Num(0)},
                           anchor, bob);
    ASSERT_GT(id, 0);
    b2PrismaticJointDef def;
    def.Initialize(rawAnchor, rawBob, b2Vec2(20, 10), b2Vec2(0, 1));
    // The limits -20 and 30 pixels from the call above, in metres. The axis (0, 1) makes positive
    // travel point down.
    def.lowerTranslation = -2;
    def.upperTranslation = 3;
    def.enableLimit = true;
    raw.CreateJoint(&def);
    CompareFrames(120);
    // The bob starts at y 100 and may slide 30 pixels along the axis.
    EXPECT_NEAR(bob->y, 130, 0.5);  // stopped at the upper limit
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(id), Num(11)}), 30, 0.5);
}

TEST_F(JointTest, WheelMatchesTheLibrary) {
    const double id =
        Call("physics_joint_wheel_create",
             {Num(-1), Num(-2), Num(200), Num(100), Num(0), Num(1), Num(0), Num(0), Num(0), Num(4), Num(0.7), Num(0)},
             anchor, bob);
    ASSERT_GT(id, 0);
    b2WheelJointDef def;
    def.Initialize(rawAnchor, rawBob, b2Vec2(20, 10), b2Vec2(0, 1));
    // The builtin is given a frequency of 4 and a damping ratio of 0.7, while the library wants
    // stiffness and damping. The conversion uses the masses of both bodies, so their fixtures must
    // exist by now.
    b2LinearStiffness(def.stiffness, def.damping, 4, 0.7f, rawAnchor, rawBob);
    raw.CreateJoint(&def);
    CompareFrames(120);
    // Numbers 18 and 17 give back the frequency and ratio as passed in, not the stiffness derived
    // from them.
    EXPECT_FLOAT_EQ(Call("physics_joint_get_value", {Num(id), Num(18)}), 4);
    EXPECT_FLOAT_EQ(Call("physics_joint_get_value", {Num(id), Num(17)}), 0.7f);
}

TEST_F(JointTest, ValueReadsAndWrites) {
    const double r = Revolute(-45, 45, true);
    ASSERT_GT(r, 0);
    struct Case {
        int32_t number;
        double value;
    } reads[] = {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {19, -45}, {20, 45}, {21, 1}, {8, 0}, {15, 0}, {99, 0}};
    for (const Case& c : reads) {
        EXPECT_NEAR(Call("physics_joint_get_value", {Num(r), Num(c.number)}), c.value, 1e-4) << c.number;
    }
    Call("physics_joint_set_value", {Num(r), Num(19), Num(-10)});
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(r), Num(19)}), -10, 1e-4);

    const double d = Call("physics_joint_distance_create",
                          {Num(-1), Num(-2), Num(100), Num(100), Num(200), Num(100), Num(0)}, anchor, bob);
    EXPECT_EQ(d, r + 1);  // ids count up
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(d), Num(15)}), 100, 1e-3);
    Call("physics_joint_set_value", {Num(d), Num(15), Num(2)});  // metres in, pixels out
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(d), Num(15)}), 20, 1e-3);

    const double w = Call("physics_joint_weld_create",
                          {Num(-1), Num(-2), Num(150), Num(100), Num(90), Num(0), Num(0), Num(0)}, anchor, bob);
    // The 90 degrees passed in come back negated and in radians, unlike the limits read above.
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(w), Num(8)}), -kPhysicsPi / 2, 1e-5);

    const double rope = Call("physics_joint_rope_create",
                             {Num(-1), Num(-2), Num(100), Num(100), Num(200), Num(100), Num(150), Num(0)}, anchor, bob);
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(rope), Num(22)}), 150, 1e-3);
    // Number 15 was the length of the distance joint; a rope reads 0 there and has its maximum
    // length under 22.
    EXPECT_NEAR(Call("physics_joint_get_value", {Num(rope), Num(15)}), 0, 1e-6);
}

TEST_F(JointTest, BadRequestsReportAndReturnMinusOne) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;  // null: reported through the assertion hook
    } cases[] = {
        {"physics_joint_distance_create", {-1, 7, 0, 0, 0, 0, 0}, "Unable to find instance: 7"},
        {"physics_joint_pulley_create", {-1, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {"physics_joint_friction_create", {-1, -2, 0, 0, -1, 0, 0}, nullptr},
        {"physics_joint_prismatic_create", {-1, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {"physics_joint_gear_create", {-1, -2, 50, 51, 1}, "A joint does not exist"},
    };
    // Sends failed assertions to the raised list, where the cases with a null error look for them.
    g_PhysicsAssertHook = Physics_AssertRaise;
    for (const Case& c : cases) {
        raised.clear();
        std::vector<RValue> args;
        for (const double a : c.args) args.push_back(Num(a));
        EXPECT_EQ(Call(c.name, args, anchor, bob), -1) << c.name;
        ASSERT_FALSE(raised.empty()) << c.name;
        if (c.error) {
            EXPECT_NE(raised[0].find(c.error), std::string::npos) << raised[0];
        }
    }
    raised.clear();
    // This instance gets no BindBox, so it can be found but has no body to attach a joint to.
    CInstance* plain = Make(0, 0, 2);
    EXPECT_EQ(Call("physics_joint_distance_create", {Num(-1), Num(-2), Num(0), Num(0), Num(0), Num(0), Num(0)}, anchor,
                   plain),
              -1);
    ASSERT_FALSE(raised.empty());
    EXPECT_NE(raised[0].find("physics_joint_distance_create: An instance does not have"), std::string::npos);
}

TEST_F(JointTest, DeletingAJointUnderAGearDeletesTheGearFirst) {
    CInstance* wheel = Make(300, 100, 1);
    BindBox(wheel, 5, 5, 1);
    // The gear couples this joint with j2, and the library requires a gear to be destroyed before
    // the joints it refers to.
    const double j1 = Revolute(0, 0, false);
    const double j2 = Call(
        "physics_joint_revolute_create",
        {Num(-1), Num(-2), Num(300), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}, anchor, wheel);
    const double gear = Call("physics_joint_gear_create", {Num(-1), Num(-2), Num(j1), Num(j2), Num(2)}, bob, wheel);
    ASSERT_GT(gear, 0);
    Call("physics_joint_delete", {Num(j1)});
    // Only j1 was named in the delete, yet the gear's id must no longer be found.
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int32_t>(gear)), nullptr);
    for (int i = 0; i < 30; ++i) world->Update(60, false);  // no gear left over a freed joint
    // Destroying the wheel's body takes its joint with it.
    Physics_DestroyBody(wheel);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int32_t>(j2)), nullptr);
    raised.clear();
    Call("physics_joint_get_value", {Num(j2), Num(0)});
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].find("A joint does not exist") != std::string::npos, true);
    // A third joint never reuses an id.
    EXPECT_GT(Revolute(0, 0, false), gear);
}

TEST_F(JointTest, DestroyingABodyUnderAGearLeavesNoGear) {
    CInstance* wheel = Make(300, 100, 1);
    BindBox(wheel, 5, 5, 1);
    CInstance* hub = Make(300, 200, 1);
    BindBox(hub, 5, 5, 0);
    const double j1 = Revolute(0, 0, false);
    const double j2 = Call(
        "physics_joint_revolute_create",
        {Num(-1), Num(-2), Num(300), Num(200), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}, hub, wheel);
    // The gear is made with bob and wheel. The hub is tied to it only through j2, so destroying
    // the hub has to reach the gear by way of that joint.
    const double gear = Call("physics_joint_gear_create", {Num(-1), Num(-2), Num(j1), Num(j2), Num(1)}, bob, wheel);
    ASSERT_GT(gear, 0);
    // The hub is the gear's third body: its joint goes, and the gear with it.
    Physics_DestroyBody(hub);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int32_t>(gear)), nullptr);
    // Stepping on would touch the freed joint if the gear were still in the world.
    for (int i = 0; i < 30; ++i) world->Update(60, false);
}

}  // namespace
