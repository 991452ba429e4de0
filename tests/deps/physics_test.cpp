// Box2D: a body falls under gravity and comes to rest on the ground.
#include <box2d/box2d.h>

#include <gtest/gtest.h>

namespace {

TEST(DepsBox2D, FallingBodyLandsOnTheGround) {
  b2World world(b2Vec2(0.0f, -10.0f));

  b2BodyDef groundDef;
  b2Body* ground = world.CreateBody(&groundDef);
  b2PolygonShape groundBox;
  groundBox.SetAsBox(50.0f, 0.5f);  // top at y = 0.5
  ground->CreateFixture(&groundBox, 0.0f);

  b2BodyDef boxDef;
  boxDef.type = b2_dynamicBody;
  boxDef.position.Set(0.0f, 10.0f);
  b2Body* box = world.CreateBody(&boxDef);
  b2PolygonShape shape;
  shape.SetAsBox(0.5f, 0.5f);
  b2FixtureDef fix;
  fix.shape = &shape;
  fix.density = 1.0f;
  fix.friction = 0.3f;
  box->CreateFixture(&fix);

  const float dt = 1.0f / 60.0f;
  for (int i = 0; i < 30; ++i) world.Step(dt, 8, 3);
  // Free fall for half a second: 10 - g t^2 / 2 = 8.75 (semi-implicit Euler
  // runs slightly ahead).
  EXPECT_NEAR(box->GetPosition().y, 8.75f, 0.1f);
  EXPECT_NEAR(box->GetLinearVelocity().y, -5.0f, 0.05f);

  for (int i = 0; i < 270; ++i) world.Step(dt, 8, 3);
  EXPECT_NEAR(box->GetPosition().y, 1.0f, 0.02f);  // resting on the ground
  EXPECT_NEAR(box->GetPosition().x, 0.0f, 0.01f);
  EXPECT_NEAR(box->GetLinearVelocity().y, 0.0f, 0.05f);
  EXPECT_NE(box->GetContactList(), nullptr);
}

}  // namespace
