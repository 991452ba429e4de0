// The legacy effects: the speed factor, recipes, the shared systems and the
// per-layer effect systems of the effect builtins.
#include "ParticlesTest.h"

#include "layers/Layers.h"
#include "particles/LegacyEffects.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"

namespace {

// Shares one setup across the effect tests: each starts at game speed 30 with a measured rate of
// 30, where the speed factor is 1, so expected speeds and lives can be written unscaled.
class LegacyEffectsTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        Pace(30, 30);
    }
    // The pace lives in globals that outlast a test, so both are put back to their defaults before
    // the base teardown; otherwise a later test would start at this one's speed.
    void TearDown() override {
        g_FrameTiming = FrameTiming{};
        g_MainLoopSettings = MainLoopSettings{};
        ParticlesTest::TearDown();
    }
    // Sets the two inputs of the speed factor together: the speed the game asks for and the frame
    // rate it is measured to reach.
    static void Pace(double speed, int32_t fps) {
        GameSpeed_Set(speed);
        g_FrameTiming.fps = fps;
    }
    // Every live particle of a system.
    static std::vector<CParticle> Particles(int32_t system) {
        // Only the first count entries of an emitter's particle array are live, so the copy stops
        // there instead of at the end of the array. The system must exist, since the lookup result
        // is used without a check.
        std::vector<CParticle> out;
        for (const CParticleEmitter* e : ParticleSystem_Get(system)->emitters) {
            out.insert(out.end(), e->particles.begin(), e->particles.begin() + e->count);
        }
        return out;
    }
};

TEST_F(LegacyEffectsTest, SpeedFactorFollowsTheGameSpeedAndTheMeasuredRate) {
    struct Case {
        double speed;
        int32_t fps;
        float factor;
    } cases[] = {{30, 30, 1}, {60, 60, 0.5f}, {60, 45, 30.0f / 45}, {60, 25, 1}, {20, 60, 1}, {60, 55, 0.5f}};
    // The factor is 30 over the rate and does not exceed 1 here: 60 at 25 and 20 at 60 both give
    // 1. A measured rate close to the game speed counts as the game speed, so 60 at 55 gives 30/60
    // = 0.5, while 60 at 45 uses the measured rate and gives 30/45.
    for (const Case& c : cases) {
        Pace(c.speed, c.fps);
        EXPECT_FLOAT_EQ(LegacyEffect_SpeedFactor(), c.factor) << c.speed << " at " << c.fps;
    }
}

TEST_F(LegacyEffectsTest, ASmallExplosionAtThirtyAndSixty) {
    struct Case {
        double speed;
        int32_t fps;
        float particleSpeed;
        int32_t lifeMin, lifeMax, blackLife;
    } cases[] = {{30, 30, 2, 10, 15, 15}, {60, 60, 1, 20, 30, 30}};
    // With factor 0.5 the speed is halved and the lives are doubled: 2 becomes 1, and 10 to 15
    // steps become 20 to 30. The effect then covers the same distance in the same time at either
    // pace.
    for (const Case& c : cases) {
        Pace(c.speed, c.fps);
        // Both passes use the same shared system, so the particles of the first must go before the
        // second is counted.
        LegacyEffects_Clear();
        Call("effect_create_below", {Num(0), Num(50), Num(60), Num(0), Num(0x00FF00)});
        const std::vector<CParticle> ps = Particles(LegacyEffects_BelowSystem());
        ASSERT_EQ(ps.size(), 21u);
        // The twenty coloured particles are made first and the single black one last, so index 20
        // picks out the black one, which does not move.
        for (size_t i = 0; i < 20; ++i) {
            EXPECT_FLOAT_EQ(ps[i].speed, c.particleSpeed);
            EXPECT_GE(ps[i].life, c.lifeMin);
            EXPECT_LE(ps[i].life, c.lifeMax);
            EXPECT_EQ(ps[i].colour, 0x00FF00);
        }
        EXPECT_EQ(ps[20].colour, 0);
        EXPECT_EQ(ps[20].life, c.blackLife);
        EXPECT_EQ(ps[20].speed, 0);
    }
    // The count is the same after two effects at two paces, so the types are made once and set
    // again, not added for each effect.
    EXPECT_EQ(ParticleType_Count(), 35);
}

TEST_F(LegacyEffectsTest, SizesKindsAndRain) {
    room->width = 1000, room->height = 600;
    // Sizes other than 0 and 2 give the middle amount: 3 and -1 both yield 150 particles, just as
    // 1 does.
    const std::pair<int32_t, size_t> fireworks[] = {{0, 75}, {1, 150}, {3, 150}, {-1, 150}, {2, 250}};
    for (const auto& [size, count] : fireworks) {
        LegacyEffects_Clear();
        Call("effect_create_above", {Num(3), Num(0), Num(0), Num(size), Num(0xFFFFFF)});
        EXPECT_EQ(Particles(LegacyEffects_AboveSystem()).size(), count) << "size " << size;
    }
    LegacyEffects_Clear();
    // An effect kind of 12 is accepted and makes nothing.
    Call("effect_create_above", {Num(12), Num(0), Num(0), Num(0), Num(0)});
    EXPECT_TRUE(Particles(LegacyEffects_AboveSystem()).empty());
    // Rain takes its place from the room, not from the arguments: asked for at 5000, 5000, the
    // drops still start just above the top edge, with x from 0 to 1200 for a room 1000 wide.
    Call("effect_create_above", {Num(10), Num(5000), Num(5000), Num(2), Num(0)});
    const std::vector<CParticle> drops = Particles(LegacyEffects_AboveSystem());
    ASSERT_EQ(drops.size(), 9u);
    for (const CParticle& p : drops) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 1200);
        EXPECT_GE(p.y, -30);
        EXPECT_LE(p.y, -10);
        EXPECT_EQ(p.life, 120);
    }
}

TEST_F(LegacyEffectsTest, LayerSystemsAreMadeOnceAndClearLeavesThem) {
    // A named layer already stands at depth 100, to show that an effect placed by depth does not
    // settle on it but gets a dynamic layer of its own.
    CLayer* fixed = Layer_CreateNamed(room, 100, "Fixed", LAYER_KIND_ROOM);
    Call("effect_create_depth", {Num(100), Num(6), Num(0), Num(0), Num(1), Num(0xFF)});
    Call("effect_create_depth", {Num(100), Num(6), Num(0), Num(0), Num(1), Num(0xFF)});
    CLayer* dynamic = nullptr;
    int32_t layersAt100 = 0;
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
        if (l->depth != 100) continue;
        ++layersAt100;
        if (l->dynamic) dynamic = l;
    }
    // Two layers after two calls, the named one and one dynamic one, mean that the second call
    // found and used the layer made by the first.
    EXPECT_EQ(layersAt100, 2);
    ASSERT_NE(dynamic, nullptr);
    // The value -1 marks a layer that has no effect system yet; the system is made at the first
    // effect on that layer.
    EXPECT_EQ(fixed->effectSystem, -1);
    ASSERT_NE(ParticleSystem_Get(dynamic->effectSystem), nullptr);
    EXPECT_TRUE(ParticleSystem_Get(dynamic->effectSystem)->roomBound);
    EXPECT_EQ(Particles(dynamic->effectSystem).size(), 2u);

    Call("effect_create_layer", {Num(fixed->id), Num(8), Num(0), Num(0), Num(1), Num(0xFF)});
    EXPECT_EQ(Particles(fixed->effectSystem).size(), 1u);
    Call("effect_create_below", {Num(8), Num(0), Num(0), Num(1), Num(0xFF)});
    // Clearing empties the shared system below but leaves the layer's own effects, so the dynamic
    // layer still holds its two particles.
    Call("effect_clear", {});
    EXPECT_TRUE(Particles(LegacyEffects_BelowSystem()).empty());
    EXPECT_EQ(Particles(dynamic->effectSystem).size(), 2u);

    Call("effect_create_layer", {Num(98765), Num(8), Num(0), Num(0), Num(1), Num(0xFF)});
    // One call with an unknown layer id raises two messages in this order. The size is asserted
    // first because the lines below index the list.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0], "effect_create_layer invalid argument 1 layer ID (98765) does not exist");
    EXPECT_EQ(raised[1], "Specified layer does not exist");

    // Freed types and systems are made again by the next effect.
    Particles_FreeAll();
    EXPECT_EQ(LegacyEffects_BelowSystem(), -1);
    Call("effect_create_below", {Num(8), Num(0), Num(0), Num(1), Num(0xFF)});
    EXPECT_EQ(ParticleType_Count(), 35);
    EXPECT_EQ(Particles(LegacyEffects_BelowSystem()).size(), 1u);
}

}  // namespace
