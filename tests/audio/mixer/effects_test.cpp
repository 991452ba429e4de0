// Bus effects on hand-made blocks: the factory and its clamping, the
// smoothing devices, the oscillator and follower, each effect's defining
// cases, device changes between channel counts, and non-finite input.
// (Whole-signal agreement with independent models lives in
// effect_models_test.py.)

#include "audio/mixer/effects/Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace effects;

namespace {

// Drives the bus effects directly, without a mixer: the helpers build an effect from its default
// parameters plus a few overrides, feed it interleaved float blocks that it changes in place, and
// the tests compare the result with values worked out by hand. Effects keep state between calls
// (delay lines, filter history, envelopes, gain slides), so a reference run needs an instance of
// its own and the order of blocks matters. Parameters are addressed by their row index, and index
// 0 is the bypass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// The values follow the row order, so a position in the vector is also the parameter index that
// Make overrides.
std::vector<double> Defaults(std::int32_t type) {
    const EffectParameterList list = EffectParameters(type);
    std::vector<double> v;
    for (int i = 0; i < list.count; ++i) v.push_back(list.rows[i].defaultValue);
    return v;
}

// Overrides go in before creation, so they pass through the factory's clamping and the effect
// starts with them instead of sliding towards them. The cast gives null if T isn't the class the
// factory made for this type.
template <class T>
std::shared_ptr<T> Make(std::int32_t type, std::vector<std::pair<int, double>> set = {},
                        AudioDeviceFormat format = {}) {
    std::vector<double> p = Defaults(type);
    for (auto& [i, v] : set) p[static_cast<std::size_t>(i)] = v;
    return std::dynamic_pointer_cast<T>(AudioEffect_Create(type, p.data(), format));
}

// An interleaved block holding `frames` frames of `channels` channels,
// with an impulse of 1 in frame 0 of every channel.
std::vector<float> Impulse(int channels, int frames) {
    std::vector<float> b(static_cast<std::size_t>(channels * frames), 0.0f);
    for (int c = 0; c < channels; ++c) b[static_cast<std::size_t>(c)] = 1.0f;
    return b;
}

// Works in place and lets the last block be shorter: 28813 frames run as 60 blocks of 480 and one
// of 13. State that fails to carry over a block border shows up this way.
void RunBlocks(AudioEffect& e, std::vector<float>& block, int channels, int blockFrames = 480) {
    const int frames = static_cast<int>(block.size()) / channels;
    for (int f = 0; f < frames; f += blockFrames)
        e.Process(block.data() + static_cast<std::ptrdiff_t>(f) * channels, channels,
                  std::min(blockFrames, frames - f));
}

// Returns a frame number, not a sample index, or -1 if the channel stays silent. The comparison is
// exact, so even a tiny trace counts; `from` steps over the dry impulse in frame 0.
int FirstNonZero(const std::vector<float>& b, int channels, int channel, int from = 0) {
    for (std::size_t f = static_cast<std::size_t>(from); f * channels < b.size(); ++f)
        if (b[f * channels + channel] != 0.0f) return static_cast<int>(f);
    return -1;
}

}  // namespace

// ---- factory, ids, clamping and bypass ----

TEST(EffectBaseTest, FactoryMakesTheTwelveTypesAndNothingElse) {
    for (std::int32_t type = 0; type < kTypeCount; ++type) {
        auto e = AudioEffect_Create(type, nullptr, {});
        ASSERT_NE(e, nullptr) << type;
        EXPECT_EQ(e->GetType(), type);
        EXPECT_FALSE(e->GetBypass());
        std::vector<float> block(16, 0.25f);
        e->Process(block.data(), 2, 0);  // 0 frames change nothing
        EXPECT_EQ(block, std::vector<float>(16, 0.25f)) << type;
    }
    // 12 is the first id past the valid range and -1 the last one before it.
    for (std::int32_t type : {-1, 12, 1000}) EXPECT_EQ(AudioEffect_Create(type, nullptr, {}), nullptr) << type;
}

TEST(EffectBaseTest, IdsComeFromOneCounterThatEveryEffectAdvances) {
    auto a = AudioEffect_Create(kGain, nullptr, {});
    auto b = AudioEffect_Create(kDelay, nullptr, {});
    // Ids are compared by difference, because other tests in the same process may have advanced
    // the counter already.
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
    GainEffect busStage;  // a bus's own gain stage takes an id too
    auto c = AudioEffect_Create(kGain, nullptr, {});
    EXPECT_EQ(c->GetId(), b->GetId() + 2);
    EXPECT_EQ(busStage.GetId(), b->GetId() + 1);
}

TEST(EffectBaseTest, ValuesAreClampedIntegersTruncatedAndNaNTakesTheMinimum) {
    // Integer parameters are cut, not rounded (16.7 gives 16), and then held to the row's range,
    // so a resolution of 1 becomes 2. 1e308 * 10 overflows to infinity and lands on the gain's
    // maximum, the largest finite double.
    struct Case {
        std::int32_t type;
        int index;
        double in, out;
    } cases[] = {
        {kGain, 1, -3.0, 0.0},       {kLowPass, 1, kNaN, 10.0},  {kBitcrusher, 3, 16.7, 16.0},
        {kBitcrusher, 2, 2.9, 2.0},  {kBitcrusher, 3, 1.0, 2.0}, {kCompressor, 2, 5.0, 1.0},
        {kCompressor, 3, kNaN, 1.0}, {kTremolo, 4, 2.9, 2.0},    {kPeakEq, 3, 0.0, 1e-6},
        {kDelay, 1, 1e300, 5.0},     {kReverb, 3, -0.5, 0.0},    {kGain, 1, 1e308 * 10, 1.7976931348623157e308},
    };
    for (const Case& c : cases) {
        const EffectParameterInfo& row = EffectParameters(c.type).rows[c.index];
        EXPECT_EQ(ClampParameter(row, c.in), c.out) << c.type << "/" << row.name;
    }
    // Through the effects themselves.
    EXPECT_EQ(Make<GainEffect>(kGain, {{1, -3}})->Gain().Target(), 0.0);
    // The same rules apply at creation: NaN becomes the lowest frequency, 10.
    EXPECT_EQ(Make<BiquadEffect>(kLowPass, {{1, kNaN}})->Frequency(), 10.0);
    EXPECT_EQ(Make<BitcrusherEffect>(kBitcrusher, {{3, 16.7}})->Resolution(), 16);
}

TEST(EffectBaseTest, BypassTakesAnyNonZeroClampedValueAndUnknownIndicesAreIgnored) {
    auto g = Make<GainEffect>(kGain, {{1, 0.5}});
    // The value is clamped first and then tested against zero. -1 and NaN both clamp to 0 and
    // leave the effect active, while 0.0001 isn't truncated and so bypasses.
    struct {
        double value;
        bool bypass;
    } cases[] = {{0.0001, true}, {0.5, true}, {7.0, true}, {0.0, false}, {-1.0, false}, {kNaN, false}};
    for (auto& c : cases) {
        g->SetParameter(0, c.value);
        EXPECT_EQ(g->GetBypass(), c.bypass) << c.value;
    }
    g->SetParameter(9, 3.0);
    g->SetParameter(-1, 3.0);
    EXPECT_EQ(g->Gain().Target(), 0.5);
}

// ---- smoothing ----

TEST(SmoothingTest, GainSlidesByTheSmootherFactorPerFrame) {
    auto g = Make<GainEffect>(kGain, {{1, 1.0}});
    // Only the target moves here; the audible gain still stands at 1.
    g->SetParameter(1, 0.0);
    std::vector<float> block(240, 1.0f);  // mono, 240 frames
    g->Process(block.data(), 1, 240);
    double expect = 1.0;
    for (int f = 0; f < 240; ++f) {
        // The factor is applied before the first frame is scaled, so frame f carries kA to the
        // power f + 1. After 240 frames about 0.2 % of the old gain is left.
        expect *= SmoothedValue::kA;
        ASSERT_NEAR(block[static_cast<std::size_t>(f)], expect, 1e-7) << f;
    }
    EXPECT_NEAR(block[239], 0.0019, 0.0001);
}

TEST(SmoothingTest, RampReachesItsTargetAfter720FramesAndRestartsFromWhereItIs) {
    RampedParameter r(0.0f);
    r.Set(1.0);
    float v = 0.0f;
    for (int i = 0; i < 720; ++i) v = r.Next();
    // 720 float additions of the step leave a rounding error, hence the tolerance. The next call
    // sets the exact target and clears the step.
    EXPECT_NEAR(v, 1.0f, 1e-5f);
    EXPECT_EQ(r.Next(), 1.0f) << "the 721st frame lands exactly";
    EXPECT_EQ(r.Step(), 0.0f);
    r.Set(0.0);
    for (int i = 0; i < 360; ++i) v = r.Next();
    r.Set(1.0);  // a fresh ramp from about 0.5
    EXPECT_EQ(r.Remaining(), 720);
    // A new target starts from the current value with the full 720 frames: from about 0.5 up to 1
    // the step is roughly 0.5 / 720, or 0.0007.
    EXPECT_NEAR(r.Step(), (1.0 - v) / 720, 1e-9);
}

// ---- oscillator and follower ----

TEST(LfoTest, ShapesRatesPhasesAndOffsets) {
    WavetableLfo sine;
    sine.SetShape(kSine);
    sine.SetSampleRate(48000);
    sine.SetRate(1.0);
    // Next reads the table before it advances the phase, so the first value belongs to phase 0.
    EXPECT_EQ(sine.Next(), 0.0);
    // With the call above this makes 24000 calls at 1 Hz and 48000 frames per second, so the
    // following one reads phase 0.5, the top of the sine shape.
    for (int i = 1; i < 24000; ++i) sine.Next();
    EXPECT_NEAR(sine.Next(), 1.0, 1e-4) << "half a period later";

    WavetableLfo square;
    square.SetShape(kSquare);
    const double* t = LfoTable(kSquare);
    EXPECT_EQ(t[255], 0.0);
    EXPECT_EQ(t[256], 1.0);
    // The phase lies halfway between entry 511, which is 1, and entry 0, which is 0. Without the
    // wrap the interpolation would read past the table.
    square.SetPhase(511.5 / 512.0, false);
    EXPECT_NEAR(square.Next(), 0.5, 1e-12) << "the last entry interpolates towards the first";

    WavetableLfo lfo;
    lfo.SetSampleRate(48000);
    // Rates are held to at most 20 Hz, and the increment is in periods per sample.
    lfo.SetRate(25);
    EXPECT_EQ(lfo.GetRate(), 20.0);
    EXPECT_EQ(lfo.GetIncrement(), 20.0 / 48000);
    lfo.SetRate(kNaN);
    EXPECT_EQ(lfo.GetRate(), 0.0);
    lfo.SetShape(9);
    EXPECT_EQ(lfo.GetShape(), 4);
    // Phases wrap into one period: -0.25 becomes 0.75, and below 0.9 + 0.25 becomes 0.15.
    lfo.SetPhase(-0.25, false);
    EXPECT_EQ(lfo.GetPhase(), 0.75);
    lfo.SetPhase(0.9, false);
    lfo.SetOffset(0.25);
    EXPECT_NEAR(lfo.GetPhase(), 0.15, 1e-12);
    lfo.SetOffset(0.25);
    EXPECT_NEAR(lfo.GetPhase(), 0.15, 1e-12) << "the same offset again does nothing";
}

TEST(LfoTest, TablesHoldTheFiveShapes) {
    for (int i = 0; i < kLfoTableSize; ++i) {
        const double x = i / 512.0;
        // Multiples of 1/512 are exact in binary, so the straight shapes can be compared for
        // equality; only the sine needs a tolerance.
        ASSERT_EQ(LfoTable(kInvertedSawtooth)[i], 1.0 - x);
        ASSERT_EQ(LfoTable(kSawtooth)[i], x);
        ASSERT_NEAR(LfoTable(kSine)[i], (1 - std::cos(2 * kPi * x)) / 2, 1e-12);
        ASSERT_EQ(LfoTable(kTriangle)[i], x < 0.5 ? 2 * x : 2 - 2 * x);
    }
    // An unknown shape has no table here, whereas SetShape clamps it to the last valid one.
    EXPECT_EQ(LfoTable(5), nullptr);
}

TEST(EnvelopeTest, CoefficientsFollowTheTimesAndChangeOnlyWithThem) {
    EnvelopeFollower e;
    e.Initialise(48000, 0.05, 0.25);
    // A time becomes a count of samples, and the coefficient is exp(-1 / count): 0.05 s at 48000
    // is 2400 samples, 0.25 s is 12000.
    EXPECT_EQ(e.AttackCoefficient(), std::exp(-1.0 / 2400));
    EXPECT_EQ(e.ReleaseCoefficient(), std::exp(-1.0 / 12000));
    e.SetAttack(0.01);
    EXPECT_EQ(e.AttackCoefficient(), std::exp(-1.0 / 480));
    // The first argument is the new level and the second the envelope so far. One attack step from
    // 0 towards 10 gives about 0.021; one release step from 10 towards 0 leaves about 9.999.
    EXPECT_EQ(e.Step(10.0, 0.0), 10.0 + (0.0 - 10.0) * std::exp(-1.0 / 480)) << "rising: attack";
    EXPECT_EQ(e.Step(0.0, 10.0), 10.0 * std::exp(-1.0 / 12000)) << "falling: release";
}

// ---- gain, bitcrusher, delay, compressor, tremolo ----

TEST(BitcrusherTest, QuantisesToStepsAndHoldsForTheFactor) {
    // Mix 1, factor 1, resolution 16: gain, clip, steps of 1/32767 above 0, 1/32768 at or below.
    auto b = Make<BitcrusherEffect>(kBitcrusher, {{1, 2.0}, {2, 1}, {3, 16}, {4, 1.0}});
    std::vector<float> in = {0.1f, -0.1f, 0.3f, -0.7f, 0.0f, 0.00001f};
    std::vector<float> block = in;
    b->Process(block.data(), 1, static_cast<int>(block.size()));
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Repeats the quantiser in double. -0.7 doubled is clipped to -1, and 0.00001 doubled is
        // 0.66 of a step, which rounds up to one whole step.
        double v = std::clamp(in[i] * 2.0, -1.0, 1.0);
        const double step = v > 0 ? 32767.0 : 32768.0;
        EXPECT_EQ(block[i], static_cast<float>(std::round(v * step) / step)) << i;
    }
    // Factor 3: each channel's held value for three frames in a row.
    auto held = Make<BitcrusherEffect>(kBitcrusher, {{1, 1.0}, {2, 3}, {3, 16}, {4, 1.0}});
    std::vector<float> ramp;
    // Opposite signs on the two channels would expose a hold value shared between them.
    for (int f = 0; f < 9; ++f) ramp.insert(ramp.end(), {0.1f * f, -0.1f * f});
    held->Process(ramp.data(), 2, 9);
    for (int f = 0; f < 9; ++f) {
        // Integer division finds the first frame of each group of three: frame 5 is compared with
        // frame 3.
        EXPECT_EQ(ramp[static_cast<std::size_t>(2 * f)], ramp[static_cast<std::size_t>(2 * (f / 3 * 3))]) << f;
        EXPECT_EQ(ramp[static_cast<std::size_t>(2 * f + 1)], ramp[static_cast<std::size_t>(2 * (f / 3 * 3) + 1)]) << f;
    }
    // Frame 3 must take a new value, or an output stuck on the first frame would pass the loop
    // above.
    EXPECT_NE(ramp[6], ramp[0]);
}

TEST(DelayTest, EchoesAtRateTimesTimePlusOneAndAgainWithFeedback) {
    auto d = Make<DelayEffect>(kDelay, {{1, 0.2}, {2, 0.5}, {3, 0.35}});
    // Long enough for three echoes, each 9601 frames after the last, and a few frames more.
    std::vector<float> block = Impulse(2, 9601 * 3 + 10);
    RunBlocks(*d, block, 2);
    // 0.2 s as a float is a hair over 9600 frames: a trace of each echo
    // lands one frame later.
    for (int c = 0; c < 2; ++c) {
        // The dry share is 1 - 0.35. The first echo has the mix level 0.35, and the second is
        // halved by the feedback.
        EXPECT_FLOAT_EQ(block[static_cast<std::size_t>(c)], 0.65f);
        EXPECT_EQ(FirstNonZero(block, 2, c, 1), 9601);
        EXPECT_NEAR(block[9601 * 2 + c], 0.35f, 1e-4);
        EXPECT_NEAR(block[9602 * 2 + c], 0.0f, 1e-4);
        // The search starts after the trace at 9602, which would otherwise be found first.
        EXPECT_EQ(FirstNonZero(block, 2, c, 9603), 19202);
        EXPECT_NEAR(block[19202 * 2 + c], 0.35f * 0.5f, 1e-4);
    }
    // Bypassed: the output is the input while the line keeps recording.
    d->SetParameter(0, 1);
    // The fourth echo would be due at frame 4 * 9601 = 38404, which is 9591 frames into this
    // block, so exact zeros prove that the line isn't heard.
    std::vector<float> quiet(2 * 9601, 0.0f);
    RunBlocks(*d, quiet, 2);
    EXPECT_EQ(quiet, std::vector<float>(2 * 9601, 0.0f));
}

TEST(CompressorTest, RatioOneAndThresholdOneLeaveTheSignalAlone) {
    std::vector<float> loud;
    for (int f = 0; f < 4800; ++f) loud.push_back(static_cast<float>(0.9 * std::sin(f * 0.05)));
    // Index 3 is the ratio and 2 the threshold. The first set goes far over a low threshold with
    // ratio 1; the second never reaches its threshold, as the tone peaks at 0.9.
    for (auto set : std::vector<std::vector<std::pair<int, double>>>{{{3, 1.0}, {2, 0.001}}, {{2, 1.0}}}) {
        auto c = Make<CompressorEffect>(kCompressor, set);
        std::vector<float> block = loud;
        c->Process(block.data(), 1, 4800);
        for (std::size_t i = 0; i < block.size(); ++i) ASSERT_FLOAT_EQ(block[i], loud[i]) << i;
    }
    // The default threshold (0.125) and ratio 4 reduce a loud tone.
    auto c = Make<CompressorEffect>(kCompressor);
    std::vector<float> block = loud;
    RunBlocks(*c, block, 1);
    // Checked near the end, when the envelope has had time to rise. The added 1e-3 keeps the bound
    // usable if the sample is close to zero.
    EXPECT_LT(std::fabs(block[4790]), 0.6 * std::fabs(loud[4790]) + 1e-3);
    EXPECT_GT(c->Envelope(), 10.0);
}

TEST(TremoloTest, IntensityZeroPassesAndOffsetHalfOnASinePutsStereoInAntiphase) {
    std::vector<float> ones(2 * 4800, 1.0f);
    auto none = Make<TremoloEffect>(kTremolo, {{2, 0.0}});
    std::vector<float> block = ones;
    none->Process(block.data(), 2, 4800);
    EXPECT_EQ(block, ones);

    // At offset 0.5 the right channel reads the sine half a period away from the left. (1 - cos x)
    // / 2 and (1 + cos x) / 2 add up to 1.
    auto anti = Make<TremoloEffect>(kTremolo, {{1, 10.0}, {2, 1.0}, {3, 0.5}, {4, kSine}});
    block = ones;
    anti->Process(block.data(), 2, 4800);
    for (std::size_t f = 0; f < 4800; f += 37)
        ASSERT_NEAR(block[2 * f] + block[2 * f + 1], 1.0, 1e-3) << "left and right swing against each other at " << f;

    auto gate = Make<TremoloEffect>(kTremolo, {{1, 10.0}, {2, 1.0}, {4, kSquare}});
    block = std::vector<float>(4800, 1.0f);
    gate->Process(block.data(), 1, 4800);
    // 10 Hz at 48000 is a period of 4800 frames. The square is 0 for the first 2400 and 1 after
    // that, so at full intensity the gate is shut at 100 and open at 2500.
    EXPECT_EQ(block[100], 0.0f);
    EXPECT_EQ(block[2500], 1.0f);
}

// ---- filters and the EQ ----

TEST(BiquadTest, FrequencyLimitFollowsTheRateAndIsKeptOverDeviceChanges) {
    auto lp48 = Make<BiquadEffect>(kLowPass, {{1, 30000}});
    // The limit is 0.45 of the rate: 21600 at 48000 and 19845 at 44100.
    EXPECT_EQ(lp48->Frequency(), 21600);
    auto lp44 = Make<BiquadEffect>(kLowPass, {{1, 30000}}, {44100, 2});
    EXPECT_EQ(lp44->Frequency(), 19845);
    lp48->OnDeviceChange({44100, 2});
    EXPECT_EQ(lp48->Frequency(), 21600) << "not clamped again";
    double k[5];
    lp48->Coefficients(k);
    // The coefficients use the kept 21600 with the new rate. The constant is two pi rounded to
    // float and widened again; the exact double would miss the tight comparison.
    const double w = 21600 * 6.2831854820251465 / 44100, c = std::cos(w), alpha = std::sin(w) / 3.0;
    EXPECT_DOUBLE_EQ(k[0], (1 - c) * 0.5 / (1 + alpha));
    EXPECT_DOUBLE_EQ(k[4], (1 - alpha) / (1 + alpha));
    // Far below the kept frequency's Nyquist rate the filter stays stable.
    lp48->OnDeviceChange({22050, 2});
    std::vector<float> noise;
    std::uint32_t s = 1;
    // A fixed seed makes the noise repeatable. The upper 24 bits divided by 2^23, less 1, give
    // values from -1 to just under 1.
    for (int i = 0; i < 48000; ++i) noise.push_back(((s = s * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f);
    RunBlocks(*lp48, noise, 1);
    for (float v : noise) ASSERT_LT(std::fabs(v), 4.0f);
}

TEST(BiquadTest, PeakOfGainOneAndBypassPassTheBlock) {
    auto peak = Make<BiquadEffect>(kPeakEq, {{3, 1.0}});
    double k[5];
    peak->Coefficients(k);
    // At gain 1 the numerator equals the denominator, so the filter is an identity up to rounding.
    EXPECT_DOUBLE_EQ(k[0], 1.0);
    EXPECT_DOUBLE_EQ(k[1], k[3]);
    EXPECT_DOUBLE_EQ(k[2], k[4]);
    std::vector<float> in;
    for (int f = 0; f < 960; ++f) in.push_back(static_cast<float>(std::sin(f * 0.3) * 0.5));
    std::vector<float> block = in;
    RunBlocks(*peak, block, 2);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(block[i], in[i], 1e-6);
    auto hp = Make<BiquadEffect>(kHighPass, {{0, 1}});
    block = in;
    RunBlocks(*hp, block, 2);
    EXPECT_EQ(block, in) << "bypassed: bit for bit";
}

TEST(EqTest, RunsItsLiveBandsAndBypassRestoresTheDryBlock) {
    auto eq = Make<EQEffect>(kEq);
    std::vector<float> in;
    for (int f = 0; f < 960; ++f) in.push_back(static_cast<float>(std::sin(f * 0.7) * 0.5));
    std::vector<float> block = in;
    RunBlocks(*eq, block, 2);
    EXPECT_EQ(block, in) << "no bands";

    auto half = std::shared_ptr<AudioEffect>(Make<GainEffect>(kGain, {{1, 0.5}}));
    auto lp = std::shared_ptr<AudioEffect>(Make<BiquadEffect>(kLowPass, {{1, 1000}}));
    // The filter keeps history, so the expected signal needs a second instance that hasn't seen
    // any samples.
    auto lpAlone = Make<BiquadEffect>(kLowPass, {{1, 1000}});
    eq->SetBand(1, lp);
    {
        // A gain of 0 would silence the block, so a run of the freed band couldn't go unnoticed.
        auto freed = std::shared_ptr<AudioEffect>(Make<GainEffect>(kGain, {{1, 0.0}}));
        eq->SetBand(3, freed);
    }  // slot 3 now refers to a freed effect and is skipped
    eq->SetBand(6, half);
    block = in;
    RunBlocks(*eq, block, 2);
    std::vector<float> expect = in;
    RunBlocks(*lpAlone, expect, 2);
    for (float& v : expect) v = static_cast<float>(v * 0.5);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(block[i], expect[i]) << i;

    eq->SetParameter(0, 1);
    block = in;
    RunBlocks(*eq, block, 2);
    EXPECT_EQ(block, in) << "bypassed EQ outputs its input";
    // Containment is one-way: the EQ holds the filter, not the reverse.
    EXPECT_TRUE(eq->Contains(lp.get()));
    EXPECT_FALSE(lp->Contains(eq.get()));
}

// ---- reverb ----

TEST(ReverbTest, FilterSizesFollowTheRate) {
    auto r = Make<Reverb1Effect>(kReverb);
    // Tunings are scaled from 44100: 1116 * 48000 / 44100 = 1214.7 gives 1215. The second row, for
    // odd channels, is 25 frames longer here, which makes the two sides differ.
    const std::int32_t combs[2][8] = {{1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760},
                                      {1240, 1318, 1415, 1501, 1573, 1648, 1720, 1785}};
    const std::int32_t allpasses[2][4] = {{605, 480, 371, 245}, {630, 505, 396, 270}};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r->Comb(c, i).size, combs[c][i]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r->Allpass(c, i).size, allpasses[c][i]);
    }
    EXPECT_EQ(Reverb1Effect::FilterSize(1277, 22050), 639) << "638.5 rounds away from zero";
    r->SetSize(1);
    // Size 0 to 1 spans feedback 0.7 to 0.98; staying below 1 lets the tail die away.
    EXPECT_FLOAT_EQ(r->Feedback(), 0.98f);
    r->SetSize(0);
    EXPECT_FLOAT_EQ(r->Feedback(), 0.7f);
    r->SetDamp(1);
    EXPECT_FLOAT_EQ(r->Damp1(), 0.4f);
    EXPECT_FLOAT_EQ(r->Damp2(), 0.6f);
}

TEST(ReverbTest, FirstArrivalAndMixZero) {
    auto r = Make<Reverb1Effect>(kReverb, {{3, 1.0}}, {44100, 2});
    std::vector<float> block = Impulse(2, 2000);
    // Blocks of 441 put the first arrival, frame 1116, into the third call, so the combs have to
    // carry over.
    RunBlocks(*r, block, 2, 441);
    EXPECT_EQ(FirstNonZero(block, 2, 0, 1), 1116);
    EXPECT_FLOAT_EQ(block[1116 * 2], 0.015f);
    EXPECT_EQ(FirstNonZero(block, 2, 1, 1), 1139) << "odd channels use the longer tunings";

    auto dry = Make<Reverb1Effect>(kReverb, {{3, 0.0}});
    // 3000 frames outlast the longest comb, 1785, so a leaking tail would be visible.
    std::vector<float> in = Impulse(2, 3000);
    block = in;
    RunBlocks(*dry, block, 2);
    EXPECT_EQ(block, in);
}

// ---- device changes and bad input ----

TEST(DeviceChangeTest, DelayAndReverbFollowTwoEightTwoChannelsWithinTheBlock) {
    auto d = Make<DelayEffect>(kDelay, {{1, 0.01}, {3, 1.0}});
    auto r = Make<Reverb1Effect>(kReverb, {{3, 1.0}});
    // Growing and shrinking are both covered, and from the second pass on the first Process call
    // comes with a channel count the effects don't know yet.
    for (int channels : {2, 8, 2, 8}) {
        // The new device's first block may come before the effects heard of
        // it: nothing outside either block is touched (ASan watches).
        std::vector<float> block = Impulse(channels, 960);
        d->Process(block.data(), channels, 960);
        r->Process(block.data(), channels, 960);
        d->OnDeviceChange({48000, channels});
        r->OnDeviceChange({48000, channels});
        EXPECT_EQ(d->Line().Channels(), channels);
        EXPECT_EQ(r->Channels(), channels);
        block = Impulse(channels, 960);
        d->Process(block.data(), channels, 960);
        // 0.01 s is 480 frames plus one, so the echo is in frame 481; with 8 channels the last one
        // sits at index 481 * 8 + 7 = 3855.
        EXPECT_NEAR(block[481 * channels + channels - 1], 1.0f, 1e-4) << "the last channel echoes " << channels;
    }
    r->OnDeviceChange({48000, 1});
    EXPECT_TRUE(r->Comb(1, 0).buffer.empty()) << "channel 1 released";
    r->OnDeviceChange({48000, 2});
    EXPECT_EQ(r->Comb(1, 0).size, 1240) << "rebuilt with the odd tunings";
    // Twelve channels are cut to 8, and the sizes follow the new rate, where the tunings apply
    // unscaled.
    r->OnDeviceChange({44100, 12});
    EXPECT_EQ(r->Channels(), 8);
    EXPECT_EQ(r->Comb(0, 0).size, 1116);
}

TEST(NonFiniteInputTest, OneBadBlockDoesNotSilenceAnEffectForGood) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // The EQ is absent because without bands it just hands its input through.
    for (std::int32_t type : {kDelay, kReverb, kHighPass, kLowPass, kPeakEq, kHighShelf, kLowShelf, kCompressor,
                              kBitcrusher, kTremolo, kGain}) {
        std::vector<double> p = Defaults(type);
        // 48 frames of delay bring whatever was stored back within the very next block.
        if (type == kDelay) p[1] = 0.001;
        auto e = AudioEffect_Create(type, p.data(), {});
        std::vector<float> block(2 * 480);
        // Three values over two channels alternate, so both channels receive every kind.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = bad[i % 3];
        e->Process(block.data(), 2, 480);
        // Afterwards a tone comes out finite and audible.
        double energy = 0;
        for (int round = 0; round < 40; ++round) {
            for (int f = 0; f < 480; ++f)
                block[2 * f] = block[2 * f + 1] = static_cast<float>(0.5 * std::sin((round * 480 + f) * 0.05));
            e->Process(block.data(), 2, 480);
            for (float v : block) {
                ASSERT_TRUE(std::isfinite(v)) << "type " << type;
                // Energy counts only after 30 blocks, 0.3 s of recovery. An unchanged tone would
                // reach about 1200 in the last ten, so the limit of 1 leaves room for strong
                // filtering.
                if (round >= 30) energy += v * v;
            }
        }
        EXPECT_GT(energy, 1.0) << "type " << type;
    }
}
