// Distance models, cones, panning and doppler against their formulas.

#include "MixerTestSupport.h"

#include "audio/mixer/Spatial.h"

#include <cmath>

using namespace mixer;

TEST(MixerSpatial, DistanceModelsFollowTheirFormulas) {
    const float big = 3.4028235e38f;
    struct Case { std::uint32_t model; float d, r, m, f, want; } cases[] = {
        {kInverseDistanceClamped, 0.5f, 1, 100, 1, 1.0f},
        {kInverseDistanceClamped, 4, 1, 100, 1, 0.25f},
        {kInverseDistanceClamped, 1000, 1, 100, 1, 0.01f},
        {kInverseDistanceClamped, 4, 10, 5, 1, 1.0f},  // maximum below reference
        {kInverseDistance, 0.5f, 1, 100, 1, 1.0f / 0.5f},
        {kInverseDistance, 4, 0, 100, 1, 1.0f},        // no reference distance
        {kLinearDistance, 6, 1, 11, 1, 0.5f},
        {kLinearDistance, 0.5f, 1, 11, 1, 1.05f},      // no clamp below the reference
        {kLinearDistance, 20, 1, 11, 1, 0.0f},
        {kLinearDistance, 5, 3, 3, 1, 1.0f},
        {kLinearDistanceClamped, 0.5f, 1, 11, 1, 1.0f},
        {kExponentDistance, 4, 1, big, 2, 1.0f / 16.0f},
        {kExponentDistance, 0, 1, big, 2, 1.0f},
        {kExponentDistanceClamped, 0.25f, 1, big, 2, 1.0f},
        {kInverseDistanceFaded, 10, 1, 10, 1, 0.0f},
        {kInverseDistanceFaded, 5.5f, 1, 10, 1, std::pow(4.5f / 9.0f, 0.55f) / 5.5f},
        {kExponentDistanceFaded, 5.5f, 1, 10, 1, std::pow(4.5f / 9.0f, 0.55f) / 5.5f},
        {kExponentDistanceFaded, 5, 1, 1, 1, 1.0f},
        {0x1234, 5, 1, 10, 1, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(DistanceAttenuation(c.model, c.d, c.r, c.m, c.f), c.want, 1e-5f)
            << std::hex << c.model << std::dec << " d=" << c.d;
}

TEST(MixerSpatial, ConeGainBetweenInnerAndOuterAngles) {
    struct Case { float angle, inner, outer, outerGain, want; } cases[] = {
        {30, 60, 120, 0.2f, 1.0f},
        {90, 60, 120, 0.2f, 0.6f},
        {150, 60, 120, 0.2f, 0.2f},
        {90, 360, 360, 0.0f, 1.0f},  // the default cone
        {150, 90, 90, 0.2f, 1.0f},   // no room between the angles: the inner gain
        {150, 100, 90, 0.2f, 1.0f},
    };
    for (const auto& c : cases) {
        float g = ConeGain(c.angle, c.inner, c.outer, c.outerGain);
        EXPECT_TRUE(std::isfinite(g));
        EXPECT_NEAR(g, c.want, 1e-6f) << c.angle << " " << c.inner << " " << c.outer;
    }
}

TEST(MixerSpatial, PanIndexOfTheFourDirections) {
    EXPECT_EQ(PanLutIndex(1, 0), 0);      // ahead
    EXPECT_EQ(PanLutIndex(0, 1), 128);    // right
    EXPECT_EQ(PanLutIndex(-1, 0), 256);   // behind
    EXPECT_EQ(PanLutIndex(0, -1), 384);   // left
    EXPECT_EQ(PanLutIndex(1, -1e-9f), 0); // 512 wraps to 0
    EXPECT_EQ(PanLutIndex(0, 0), 0);
    EXPECT_EQ(PanLutIndex(std::nanf(""), 1), 0);
}

class SpatialTest : public MixerTest {
protected:
    SourceGains Gains(std::int32_t id, float gain = 1.0f) {
        SourceGains g;
        CalcSourceGains(Source(id), context, device.get(), gain, &g, true);
        return g;
    }
};

TEST_F(SpatialTest, SourceToTheRightPansRightAndFollowsTheListenerOrientation) {
    std::int32_t s = NewSource();
    zbalSource3f(s, kPosition, 1, 0, 0);
    SourceGains g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.0f, 1e-6f);
    EXPECT_NEAR(g.gains[1], 1.0f, 1e-6f);
    EXPECT_EQ(g.gains[2], 0.0f);  // beyond the device's channels
    EXPECT_EQ(g.pitchFactor, 1.0f);

    const float turned[6] = {0, 0, 1, 0, 1, 0};
    zbalListenerfv(kOrientation, turned);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], 1.0f, 1e-6f);
    EXPECT_NEAR(g.gains[1], 0.0f, 1e-6f);

    // At the listener: spread evenly at 1/sqrt(N).
    zbalSource3f(s, kPosition, 0, 0, 0);
    g = Gains(s, 0.5f);
    EXPECT_NEAR(g.gains[0], 0.5f / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(g.gains[1], 0.5f / std::sqrt(2.0f), 1e-6f);

    // A listener-relative source ignores the listener's place.
    zbalListener3f(kPosition, 100, 0, 0);
    zbalSourcei(s, kSourceRelative, 1);
    zbalSource3f(s, kPosition, 0, 0, -2);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.5f * std::sqrt(2.0f) * 0.5f, 1e-5f);  // ahead, half the gain at distance 2
    EXPECT_NEAR(g.gains[1], g.gains[0], 1e-6f);
}

TEST_F(SpatialTest, MinimumGainListenerGainAndCone) {
    std::int32_t s = NewSource();
    zbalSource3f(s, kPosition, 0, 0, -10);  // ahead, A = 0.1
    zbalListenerf(kGain, 0.5f);
    SourceGains g = Gains(s);
    float c = std::cos(3.14159265f / 4);
    EXPECT_NEAR(g.gains[0], 0.1f * 0.5f * c, 1e-6f);
    zbalSourcef(s, kMinGain, 0.4f);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.4f * 0.5f * c, 1e-6f);
    zbalSourcef(s, kMinGain, 0.0f);

    // Facing away from the listener with a narrow cone: the outer gain.
    zbalSource3f(s, kDirection, 0, 0, -1);
    zbalSourcef(s, kConeInnerAngle, 30);
    zbalSourcef(s, kConeOuterAngle, 90);
    zbalSourcef(s, kConeOuterGain, 0.25f);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.1f * 0.25f * 0.5f * c, 1e-6f);
    // Facing the listener: full gain.
    zbalSource3f(s, kDirection, 0, 0, 1);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.1f * 0.5f * c, 1e-6f);
}

TEST_F(SpatialTest, SurroundDeviceGivesTheLfeTheFullGain) {
    UseDevice(kFormat51_32, 48000);
    std::int32_t s = NewSource();
    zbalSource3f(s, kPosition, 0, 0, -1);
    SourceGains g = Gains(s, 0.8f);
    EXPECT_FLOAT_EQ(g.gains[3], 0.8f);  // LFE
    EXPECT_NEAR(g.gains[2], 0.8f, 1e-5f);  // front centre takes a source straight ahead
    EXPECT_NEAR(g.gains[0], 0.0f, 1e-5f);
}

TEST_F(SpatialTest, DopplerFollowsTheVelocitiesAndItsFactors) {
    std::int32_t s = NewSource();
    zbalSource3f(s, kPosition, 0, 0, -10);
    EXPECT_EQ(Gains(s).pitchFactor, 1.0f);
    // Approaching at a tenth of the speed of sound.
    zbalSource3f(s, kVelocity, 0, 0, 34.33f);
    EXPECT_NEAR(Gains(s).pitchFactor, 343.3f / (343.3f - 34.33f), 1e-5f);
    // Listener moving towards the source.
    zbalSource3f(s, kVelocity, 0, 0, 0);
    zbalListener3f(kVelocity, 0, 0, -34.33f);
    EXPECT_NEAR(Gains(s).pitchFactor, (343.3f + 34.33f) / 343.3f, 1e-5f);
    zbalSourcef(s, kDopplerFactor, 0.0f);
    EXPECT_EQ(Gains(s).pitchFactor, 1.0f);
    zbalSourcef(s, kDopplerFactor, 1.0f);
    // Faster than sound is held just below it.
    zbalListener3f(kVelocity, 0, 0, 0);
    zbalSource3f(s, kVelocity, 0, 0, 5000.0f);
    EXPECT_NEAR(Gains(s).pitchFactor, 343.3f, 1e-2f);
    // No speed of sound: no shift rather than a broken pitch.
    context->speedOfSound = 0.0f;
    EXPECT_EQ(Gains(s).pitchFactor, 1.0f);
    // Same gain everywhere and no shift for a non-spatial source.
    context->speedOfSound = 343.3f;
    zbalSourcei(s, kNonSpatial, 1);
    SourceGains g = Gains(s, 0.5f);
    EXPECT_EQ(g.pitchFactor, 1.0f);
    EXPECT_FLOAT_EQ(g.gains[0], 0.05f);
    EXPECT_FLOAT_EQ(g.gains[1], 0.05f);
}

TEST_F(SpatialTest, DegenerateListenerAndFieldsGiveFiniteGains) {
    std::int32_t s = NewSource();
    zbalSource3f(s, kPosition, 3, 1, -2);
    const float parallel[6] = {0, 1, 0, 0, 1, 0};  // forward parallel to up
    zbalListenerfv(kOrientation, parallel);
    Source(s)->coneInnerAngle = 90;
    Source(s)->coneOuterAngle = 90;
    Source(s)->rolloffFactor = std::nanf("");
    SourceGains g = Gains(s);
    for (float v : g.gains) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(g.pitchFactor));
    EXPECT_GT(g.pitchFactor, 0.0f);
}
