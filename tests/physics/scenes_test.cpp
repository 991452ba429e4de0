// Scenes built as a game (pixels, a scale, the world's update) and as the
// same calls on the library's world in metres: positions and angles agree
// frame by frame.
#include <cmath>

#include "PhysicsTest.h"

#include <box2d/b2_distance.h>

#include "core/Properties.h"
#include "runtime/Instance.h"

namespace {

// Metres per pixel on the library's side, so 320 pixels become 32 metres. It has to equal the
// scale of the world under test, or the positions compared below disagree.
constexpr float kScale = 0.1f;

// Centre and half sizes in pixels, converted by AddRaw. The density also picks the body type: 0
// makes a static body.
struct RawBox {
    float x, y, hw, hh, density;
};

b2Body* AddRaw(b2World& w, const RawBox& b) {
    b2BodyDef def;
    def.type = b.density > 0 ? b2_dynamicBody : b2_staticBody;
    def.position.Set(b.x * kScale, b.y * kScale);
    b2Body* body = w.CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(b.hw * kScale, b.hh * kScale);
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.density = b.density;
    // Friction affects how a stack slides and settles, so it has to match the friction of the
    // fixtures BindBox makes.
    fd.friction = 0.5f;
    body->CreateFixture(&fd);
    return body;
}

class SceneTest : public PhysicsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SceneTest, BoxStackMatchesTheLibraryFrameByFrame) {
    const int32_t updateSpeed = GetParam();
    Pair(0, 0);
    Pair(0, 1);
    std::vector<RawBox> boxes = {{320, 400, 300, 10, 0}};
    // The floor's top is at 400 - 10 = 390 and the lowest box ends at 379 + 10 = 389, so it drops
    // 1 pixel. A pitch of 21 leaves the same gap between boxes 20 high, and the sideways shift of
    // 2 keeps the contacts off centre.
    for (int i = 0; i < 5; ++i) boxes.push_back({320.0f + 2 * i, 379.0f - 21.0f * i, 10, 10, 1});

    world->updateSpeed = updateSpeed;
    b2World raw(b2Vec2(0, 10));
    std::vector<CInstance*> engine;
    std::vector<b2Body*> bodies;
    for (size_t i = 0; i < boxes.size(); ++i) {
        CInstance* inst = Make(boxes[i].x, boxes[i].y, i == 0 ? 1 : 0);
        ASSERT_EQ(BindBox(inst, boxes[i].hw, boxes[i].hh, boxes[i].density), 0);
        engine.push_back(inst);
        bodies.push_back(AddRaw(raw, boxes[i]));
    }
    const float dt = 1.0f / static_cast<float>(updateSpeed);
    // Exact only for multiples of 60: 120 gives two steps of 1/120 s. A speed of 90 would give one
    // step here and lose the half step that SubSteps adds.
    const int stepsPerFrame = updateSpeed / 60;
    for (int frame = 0; frame < 240; ++frame) {
        world->Update(60, false);
        for (int s = 0; s < stepsPerFrame; ++s) raw.Step(dt, 10, 10);
        for (size_t i = 1; i < boxes.size(); ++i) {
            const b2Vec2 p = bodies[i]->GetPosition();
            ASSERT_NEAR(engine[i]->x, p.x / kScale, 1e-3) << "frame " << frame << " box " << i;
            ASSERT_NEAR(engine[i]->y, p.y / kScale, 1e-3) << "frame " << frame << " box " << i;
            // Instance angles are degrees with the opposite sign to the body's radians.
            ASSERT_NEAR(engine[i]->image_angle, -bodies[i]->GetAngle() * 180.0f / kPhysicsPi, 1e-3);
        }
    }
    // The stack came to rest on the ground.
    EXPECT_NEAR(engine[1]->y, 400 - 10 - 10, 1.0);
    EXPECT_TRUE(raised.empty());
}

INSTANTIATE_TEST_SUITE_P(UpdateSpeeds, SceneTest, ::testing::Values(60, 120));

TEST_F(PhysicsTest, RayCastAndOverlapMatchTheLibrary) {
    Pair(0, 0);
    CInstance* a = Make(100, 50);
    ASSERT_EQ(BindBox(a, 10, 10, 0), 0);
    // The library's answer for the same ray in metres.
    b2World raw(b2Vec2(0, 10));
    b2Body* body = AddRaw(raw, {100, 50, 10, 10, 0});
    b2RayCastInput in{{0, 5}, {20, 5}, 1};
    b2RayCastOutput out;
    // The box spans 9 to 11 metres on a 20 metre ray, so the fraction is 9 / 20 = 0.45, the same
    // as 90 of 200 pixels.
    ASSERT_TRUE(body->GetFixtureList()->RayCast(&out, in, 0));

    RValue r = CallValue("physics_raycast", {Num(0), Num(50), Num(200), Num(50), Num(-1)}, a);
    ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.arr->length, 1);
    RValue hit = r.arr->values[0];
    ASSERT_EQ(RValue_GetKind(&hit), VALUE_OBJECT);
    RValue v = RValue_MakeUndefined();
    Object_GetNamedProperty(hit.obj, &v, "fraction");
    EXPECT_NEAR(v.real, out.fraction, 1e-6);
    Object_GetNamedProperty(hit.obj, &v, "hitpointX");
    EXPECT_NEAR(v.real, 90.0, 0.2);  // the box's left side, less the skin
    Object_GetNamedProperty(hit.obj, &v, "normalX");
    EXPECT_NEAR(v.real, -1, 1e-6);
    Object_GetNamedProperty(hit.obj, &v, "instance");
    EXPECT_EQ(v.real, a->id);
    RValue_Free(&r);

    // A max fraction short of the box: no hit, the result is not set.
    RValue none = CallValue("physics_raycast", {Num(0), Num(50), Num(200), Num(50), Num(-1), Num(0), Num(0.3)}, a);
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);

    // Overlap: the instance tested against itself where the shapes meet,
    // against the library's distance for the same transforms.
    struct Case {
        float x, y, angle;
    } cases[] = {{10.5f, 5, 0}, {11.9f, 5, 0}, {12.5f, 5, 0}, {12.3f, 5, 0.785f}, {30, 5, 0.785f}};
    // In metres, with the fixed box centred on 10 and half sizes of 1. At 11.9 the centres are 1.9
    // apart, less than 2, so the boxes meet. At 12.3 they would miss, but the turn puts a corner
    // at about 12.3 - 1.41 = 10.89, inside the side at 11.
    for (const Case& c : cases) {
        b2DistanceInput in2;
        in2.proxyA.Set(body->GetFixtureList()->GetShape(), 0);
        in2.proxyB.Set(body->GetFixtureList()->GetShape(), 0);
        in2.transformA = b2Transform(b2Vec2(c.x, c.y), b2Rot(c.angle));
        in2.transformB = body->GetTransform();
        in2.useRadii = true;
        b2SimplexCache cache;
        // b2Distance reads the cache as a starting guess, so the count must be zero before the
        // first call.
        cache.count = 0;
        b2DistanceOutput d;
        b2Distance(&d, &cache, &in2);
        EXPECT_EQ(Physics_TestOverlap(a, a, c.x, c.y, c.angle), d.distance < 10 * b2_epsilon) << c.x;
    }
    EXPECT_TRUE(Physics_TestOverlap(a, a, 10.5f, 5, 0));
    EXPECT_FALSE(Physics_TestOverlap(a, a, 30, 5, 0));
}

}  // namespace
