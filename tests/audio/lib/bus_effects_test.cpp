// Effects in bus slots change what the memory device renders: the order of
// slots and gain stage, bypass and idle buses, one effect in two slots, a
// freed effect still in a slot, EQ bands that would reach themselves, and
// device changes between stereo and 7.1 with a delay and a reverb in slots.

#include "LibraryTestSupport.h"

#include "audio/lib/ZbalInternal.h"
#include "audio/mixer/MixerServices.h"

#include <cmath>
#include <complex>

namespace {

constexpr int kFrames = 480;
constexpr double kPi = 3.14159265358979323846;

// RMS of the left channel of a rendered block.
double Rms(const std::vector<float>& left) {
    double sum = 0;
    for (float v : left) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(left.size()));
}

std::vector<std::int16_t> Sine(double hz, double amplitude, int frames, int rate = 48000) {
    std::vector<std::int16_t> s;
    for (int i = 0; i < frames; ++i)
        s.push_back(static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * i / rate))));
    return s;
}

std::int32_t NewEffect(std::int32_t type, std::vector<std::pair<int, double>> set = {}) {
    const effects::EffectParameterList list = effects::EffectParameters(type);
    std::vector<double> p;
    for (int i = 0; i < list.count; ++i) p.push_back(list.rows[i].defaultValue);
    for (auto& [i, v] : set) p[static_cast<std::size_t>(i)] = v;
    std::int32_t id = -1;
    EXPECT_EQ(ZBAL_EffectCreate(type, p.data(), &id), ZBAL_OK);
    return id;
}

class BusEffectsTest : public LibraryTest {
protected:
    // The steady RMS of a looping 0.5 sine at 1 kHz, played plainly or on an emitter.
    double Measure(std::int32_t sound, std::int32_t emitter = -1, int blocks = 6) {
        AudioPlayOptions o;
        o.sound = sound;
        o.loop = true;
        if (emitter >= 0) {
            o.kind = 2;
            o.emitter = emitter;
        }
        std::uint32_t id = 0;
        EXPECT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
        std::vector<float> last;
        for (int b = 0; b < blocks; ++b) last = TickAndRender(kFrames);
        ZBAL_AudioStopAll(true);
        TickAndRender(kFrames);
        return Rms(last);
    }
};

}  // namespace

TEST_F(BusEffectsTest, MainBusGainEffectHalvesTheToneAndSlotsRunBeforeTheGainStage) {
    const std::int32_t tone = AddSound("snd_tone", MakeWavBlock(Sine(1000, 0.5, 48000)));
    Start();
    const double unity = Measure(tone);
    ASSERT_NEAR(unity, 0.25, 0.01) << "0.5 sine, equal-power centre pan";
    const std::int32_t half = NewEffect(effects::kGain, {{1, 0.5}});
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 0, half), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity * 0.5, unity * 0.01);
    // The same effect in a second slot runs twice.
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 5, half), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity * 0.25, unity * 0.01);
    // Bypassing the effect, then the bus.
    ASSERT_EQ(ZBAL_EffectSetParameter(half, 0, 1), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity, unity * 0.01);
    ASSERT_EQ(ZBAL_EffectSetParameter(half, 0, 0), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetParameter(0, 0, 1), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity, unity * 0.01);
    ASSERT_EQ(ZBAL_BusSetParameter(0, 0, 0), ZBAL_OK);
    // Freed from the registry, the effect lives on in its slots.
    ASSERT_EQ(ZBAL_EffectFree(half), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity * 0.25, unity * 0.01);
    ASSERT_EQ(ZBAL_BusClearSlot(0, 0), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusClearSlot(0, 5), ZBAL_OK);
    EXPECT_NEAR(Measure(tone), unity, unity * 0.01);
}

TEST_F(BusEffectsTest, AnIdleOrBypassedUserBusPassesItsDryBlock) {
    const std::int32_t tone = AddSound("snd_tone", MakeWavBlock(Sine(1000, 0.5, 48000)));
    Start();
    std::int32_t bus = -1, e = -1;
    ASSERT_EQ(ZBAL_BusCreate(&bus), ZBAL_OK);
    ASSERT_EQ(ZBAL_EmitterCreate(&e), ZBAL_OK);
    const double unity = Measure(tone, e);
    const std::int32_t silence = NewEffect(effects::kGain, {{1, 0.0}});
    ASSERT_EQ(ZBAL_BusSetSlotEffect(bus, 2, silence), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 1, 0.5), ZBAL_OK);
    // No emitter on the bus: its effects and gain do not run on the main mix.
    EXPECT_NEAR(Measure(tone, e), unity, unity * 0.01);
    ASSERT_EQ(ZBAL_EmitterSetBus(e, bus), ZBAL_OK);
    EXPECT_LT(Measure(tone, e), unity * 0.01);
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 0, 1), ZBAL_OK);
    EXPECT_NEAR(Measure(tone, e), unity, unity * 0.01) << "bypassed: dry, without its gain";
}

TEST_F(BusEffectsTest, LowPassOnTheMainBusAttenuatesAHighTone) {
    const std::int32_t high = AddSound("snd_high", MakeWavBlock(Sine(4000, 0.5, 48000)));
    Start();
    const double unity = Measure(high);
    const std::int32_t lp = NewEffect(effects::kLowPass, {{1, 500}, {2, 1.0}});
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 0, lp), ZBAL_OK);
    // Second-order low-pass one octave... three octaves above its cutoff: about -36 dB.
    const double w = 500 * 6.2831854820251465 / 48000, c = std::cos(w), a = std::sin(w) / 2;
    const double b0 = (1 - c) / 2 / (1 + a), b1 = (1 - c) / (1 + a), a1 = -2 * c / (1 + a), a2 = (1 - a) / (1 + a);
    const double wt = 2 * kPi * 4000 / 48000;
    const std::complex<double> z = std::polar(1.0, -wt);
    const double response = std::abs((b0 + b1 * z + b0 * z * z) / (1.0 + a1 * z + a2 * z * z));
    EXPECT_NEAR(20 * std::log10(Measure(high) / unity), 20 * std::log10(response), 0.2);
}

TEST_F(BusEffectsTest, AnEqRefusesToBecomeItsOwnBand) {
    Start();
    const std::int32_t outer = NewEffect(effects::kEq), inner = NewEffect(effects::kEq);
    const std::int32_t gain = NewEffect(effects::kGain);
    EXPECT_EQ(ZBAL_EffectSetChild(outer, 0, outer), ZBAL_BAD_STATE) << "itself";
    ASSERT_EQ(ZBAL_EffectSetChild(outer, 1, inner), ZBAL_OK);
    ASSERT_EQ(ZBAL_EffectSetChild(inner, 2, gain), ZBAL_OK);
    EXPECT_EQ(ZBAL_EffectSetChild(inner, 3, outer), ZBAL_BAD_STATE) << "a band of one of its bands";
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 0, outer), ZBAL_OK);
    TickAndRender(kFrames);  // would recurse without end with a cycle
    ASSERT_EQ(ZBAL_EffectSetChild(outer, 1, -1), ZBAL_OK);
    EXPECT_EQ(ZBAL_EffectSetChild(inner, 3, outer), ZBAL_OK) << "no cycle once the link is gone";
}

namespace {
ALCdevice_memory* g_nextDevice = nullptr;
ALCdevice_struct* OpenNext(const char*) { return g_nextDevice; }
}  // namespace

TEST_F(BusEffectsTest, DelayAndReverbFollowDeviceChangesBetweenStereoAndSevenOne) {
    const std::int32_t tone = AddSound("snd_tone", MakeWavBlock(Sine(440, 0.5, 48000)));
    Start();
    const std::int32_t delay = NewEffect(effects::kDelay, {{1, 0.05}});
    const std::int32_t reverb = NewEffect(effects::kReverb);
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 0, delay), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 1, reverb), ZBAL_OK);
    Play(tone, 0, true);
    TickAndRender(kFrames);
    for (int format : {mixer::kFormat71_32, mixer::kFormatStereoFloat, mixer::kFormat71_32}) {
        g_nextDevice = new ALCdevice_memory(format, 44100);
        zbal::ReopenOutputDevice(OpenNext);
        device = g_nextDevice;
        const int channels = device->outputChannels;
        auto& r = dynamic_cast<effects::Reverb1Effect&>(*zbal::L().effects.at(reverb));
        auto& d = dynamic_cast<effects::DelayEffect&>(*zbal::L().effects.at(delay));
        EXPECT_EQ(r.Channels(), channels);
        EXPECT_EQ(d.Line().Channels(), channels);
        EXPECT_EQ(d.Line().Frames(), 5 * 44100 + 1);
        for (int b = 0; b < 4; ++b) {
            const float* out = device->RenderFloat(kFrames);
            for (int i = 0; i < kFrames * channels; ++i) ASSERT_TRUE(std::isfinite(out[i]));
        }
    }
    ZBAL_AudioStopAll(true);
}
