// Mixed blocks against a small reference model of the mix: linear
// interpolation at a 14-bit fractional step, ramped gains and the pan law.

#include "MixerTestSupport.h"

#include "audio/mixer/MixLoop.h"

#include <cmath>

using namespace mixer;

namespace {

// Renders blocks through the fixture's memory device and compares them with a plain model that
// steps through the source frames and applies gains sample by sample. The model and the real
// source start from the same position and are advanced in step, so samples, read position and
// fraction can be compared after a block. The later tests pin down edges the model leaves out:
// loops without length, the end of a buffer, output encodings, scheduled starts, listener masks
// and bad samples. Source and buffer settings go in before the render that should hear them.
constexpr double kPi = 3.14159265358979323846;

// What the mix should produce for one source: linear resampling of the
// source frames, then per output channel a gain ramped linearly from `from`
// to `to` over the block.
struct Reference {
    std::vector<float> frames;  // interleaved, `channels` per frame, as floats
    int channels = 1;
    std::uint32_t length = 0;
    bool looping = false;
    std::uint32_t loopStart = 0, loopEnd = 0;
    // Position in whole frames plus a fraction in 1/16384 of a frame. Both survive between calls,
    // so consecutive blocks join without a seam.
    std::uint64_t pos = 0;
    std::uint32_t frac = 0;

    // Renders `count` frames of the source at `step`; returns them (channels
    // per frame) and stops early at the end of the data.
    std::vector<float> Resample(int count, std::uint32_t step) {
        std::vector<float> out;
        for (int i = 0; i < count; ++i) {
            std::uint64_t next = pos + 1;
            // The last frame of a loop blends into its start, and the last frame of the data
            // blends with itself, so nothing past the end is read. A position already behind the
            // loop isn't pulled back into it.
            if (looping && pos < loopEnd && next >= loopEnd) next = loopStart;
            else if (next >= length) next = pos;
            double f = frac / 16384.0;
            for (int c = 0; c < channels; ++c)
                out.push_back(static_cast<float>(frames[pos * channels + c] * (1.0 - f) + frames[next * channels + c] * f));
            std::uint64_t prev = pos;
            frac += step;
            // The upper bits are whole frames. At step 22446 (pitch 1.37, equal rates) the first
            // advance moves 1 frame and leaves a fraction of 6062.
            pos += frac >> 14;
            frac &= 0x3FFF;
            // Wraps only when this step crossed the loop end, keeping the overshoot: on a loop
            // from 100 to 200, 205 becomes 105. The loop must not be empty, since its length is
            // the divisor.
            if (looping && prev < loopEnd && pos >= loopEnd) pos = loopStart + (pos - loopEnd) % (loopEnd - loopStart);
            else if (pos >= length) break;
        }
        return out;
    }
};

// Gains of a source at (1, 0, -1) seen by the default listener on a stereo
// device: 45 degrees to the right, distance sqrt(2), inverse clamped model
// with reference distance 1. The pan law puts it at t = 3/8 pi between the
// left and right speakers.
void DiagonalGains(float gain, float* left, float* right) {
    // The speakers sit a quarter turn to either side, so 45 degrees right is three quarters of the
    // way across, hence 3/8 pi. Left becomes 0.383 * 0.707 = 0.271 and right 0.924 * 0.707 =
    // 0.653, before the source gain.
    double attenuation = 1.0 / std::sqrt(2.0);
    double t = 3.0 * kPi / 8.0;
    *left = static_cast<float>(std::cos(t) * attenuation * gain);
    *right = static_cast<float>(std::sin(t) * attenuation * gain);
}

struct MixCase {
    int channels;
    float pitch;
};

class MixAgainstReference : public MixerTest, public ::testing::WithParamInterface<MixCase> {};

}  // namespace

TEST_P(MixAgainstReference, BlocksMatchTheModelIncludingAGainRamp) {
    const MixCase mc = GetParam();
    // Three blocks at the faster pitch use about 1813 source frames, so the source can't end
    // inside the comparison.
    const int length = 3000;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(length * mc.channels));
    Reference ref;
    ref.channels = mc.channels;
    ref.length = length;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Different tones per channel so a swapped channel shows.
        double ch = static_cast<double>(i % static_cast<std::size_t>(mc.channels));
        double t = static_cast<double>(i / static_cast<std::size_t>(mc.channels)) / 44100.0;
        // 440 Hz on the first channel and 660 Hz on the second.
        pcm[i] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * kPi * (440.0 + 220.0 * ch) * t)));
        ref.frames.push_back(static_cast<float>(pcm[i]) / 32768.0f);
    }
    std::int32_t buffer = NewBuffer(mc.channels == 1 ? kFormatMono16 : kFormatStereo16, pcm.data(), pcm.size() * 2, 44100);
    std::int32_t s = NewSource();
    // Placed before the first render, because block 0 takes its gains at once, without a ramp.
    zbalSource3f(s, kPosition, 1.0f, 0.0f, -1.0f);
    zbalSourcef(s, kPitch, mc.pitch);
    zbalSourcei(s, kSourceType, static_cast<std::int32_t>(kTypeStatic));
    zbalSourcei(s, kBuffer, buffer);
    zbalSourcePlay(s);

    // Same float arithmetic and truncation as the mixer: pitch 1 gives 15052.8, so 15052. Rounding
    // instead would make the two positions drift apart.
    const std::uint32_t step = static_cast<std::uint32_t>(mc.pitch * 44100.0f / 48000.0f * 16384.0f);
    EXPECT_EQ(MixStep(1.0f, mc.pitch, 44100, 48000), step);
    const int frames = 480;
    float gains[3][2];
    DiagonalGains(1.0f, &gains[0][0], &gains[0][1]);
    DiagonalGains(0.25f, &gains[1][0], &gains[1][1]);

    float from[2] = {gains[0][0], gains[0][1]};
    for (int block = 0; block < 3; ++block) {
        // Block 0 starts at its gains (no ramp), block 1 ramps to gain 0.25
        // over the whole block, block 2 holds it.
        const float* to = gains[block == 0 ? 0 : 1];
        // Set between renders, so the whole of block 1 serves as the ramp.
        if (block == 1) zbalSourcef(s, kGain, 0.25f);
        std::vector<float> scratch = ref.Resample(frames, step);
        const float* out = device->RenderFloat(frames);
        float g[2] = {from[0], from[1]};
        // The right gain falls from 0.653 to 0.163, about 0.001 per frame.
        float d[2] = {(to[0] - from[0]) / frames, (to[1] - from[1]) / frames};
        for (int i = 0; i < frames; ++i) {
            for (int k = 0; k < 2; ++k) {
                // A stereo source sends left to the left speaker only, right to the right.
                float x = mc.channels == 1 ? scratch[static_cast<std::size_t>(i)] : scratch[static_cast<std::size_t>(i * 2 + k)];
                float want = x * g[k];
                ASSERT_NEAR(out[i * 2 + k], want, 2e-6f) << "block " << block << " frame " << i << " channel " << k;
            }
            // Slopes no larger than the float epsilon aren't applied. The gain moves after the
            // frame is compared, so frame 0 still has the old gain and the target is reached only
            // at the start of the next block.
            if (std::fabs(d[0]) > 1.1920929e-7f) g[0] += d[0];
            if (std::fabs(d[1]) > 1.1920929e-7f) g[1] += d[1];
        }
        from[0] = to[0];
        from[1] = to[1];
        // Exact equality, as position and fraction are integers; one wrong step would stay visible
        // in the following blocks.
        EXPECT_EQ(Source(s)->readPosition, ref.pos) << "block " << block;
        EXPECT_EQ(Source(s)->fraction, ref.frac) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(MonoStereoPitches, MixAgainstReference,
                         ::testing::Values(MixCase{1, 1.0f}, MixCase{1, 1.37f}, MixCase{2, 1.0f}, MixCase{2, 1.37f}),
                         [](const auto& info) {
                             // Test names can't contain a dot, so the pitch appears in hundredths.
                             return std::string(info.param.channels == 1 ? "Mono" : "Stereo") +
                                    (info.param.pitch == 1.0f ? "Pitch100" : "Pitch137");
                         });

TEST_F(MixerTest, LoopingSourceWrapsAtItsLoopEndLikeTheModel) {
    std::vector<float> samples(300);
    Reference ref;
    ref.length = 300;
    for (int i = 0; i < 300; ++i) {
        // The pattern repeats every 37 samples, which doesn't divide the loop of 100, so a wrap to
        // the wrong frame changes the values.
        samples[static_cast<std::size_t>(i)] = static_cast<float>(i % 37) / 40.0f - 0.4f;
        ref.frames.push_back(samples[static_cast<std::size_t>(i)]);
    }
    std::int32_t buffer = NewMonoFloat(samples);
    // The loop end is exclusive: frame 199 is the last one played before 100 comes again.
    Buffer(buffer)->loopStart = 100;
    Buffer(buffer)->loopEnd = 200;
    ref.looping = true;
    ref.loopStart = 100;
    ref.loopEnd = 200;
    std::int32_t s = NewSource();
    // Without spatial gains the left output equals the source sample, so the model needs no pan
    // law here.
    zbalSourcei(s, kNonSpatial, 1);
    zbalSourcei(s, kLooping, 1);
    zbalSourcef(s, kPitch, 1.37f);
    StartPlaying(s, buffer, 0);
    const std::uint32_t step = MixStep(1.0f, 1.37f, 48000, 48000);
    // Four blocks cover about 701 source frames, enough to go around the loop several times.
    for (int block = 0; block < 4; ++block) {
        std::vector<float> want = ref.Resample(128, step);
        const float* out = device->RenderFloat(128);
        // The model stops early only at the end of the data, so a full block shows that its loop
        // holds as well.
        ASSERT_EQ(want.size(), 128u);
        for (int i = 0; i < 128; ++i) ASSERT_NEAR(out[i * 2], want[static_cast<std::size_t>(i)], 1e-6f) << block << ":" << i;
        EXPECT_EQ(Source(s)->readPosition, ref.pos);
        EXPECT_EQ(State(s), kStatePlaying);
    }
}

TEST_F(MixerTest, AdvanceWrapsAroundTheLoopWithTheModulo) {
    std::vector<std::int16_t> pcm(300, 0);
    std::int32_t buffer = NewMono16(pcm);
    Buffer(buffer)->loopStart = 100;
    Buffer(buffer)->loopEnd = 200;
    std::int32_t s = NewSource();
    zbalSourcei(s, kLooping, 1);
    StartPlaying(s, buffer, 0);
    zbalSourcef(s, kSampleOffset, 195.0f);
    // 195 + 10 passes the end by 5 and lands on 105.
    device->Render(10);
    EXPECT_EQ(Source(s)->readPosition, 105u);

    // A step of hundreds of frames on a 100-frame loop stays inside it.
    zbalSourcef(s, kPitch, 1000.0f);
    for (int i = 0; i < 20; ++i) {
        device->Render(7);
        // An overshoot can span several loop lengths; subtracting the length once would leave the
        // position beyond 200.
        EXPECT_GE(Source(s)->readPosition, 100u);
        EXPECT_LT(Source(s)->readPosition, 200u);
    }
    EXPECT_EQ(State(s), kStatePlaying);
}

TEST_F(MixerTest, HighPitchOnATinyLoopNeverReadsPastTheBuffer) {
    // A buffer of exactly three frames in its own allocation: reading a
    // fourth is caught by the address checker.
    auto* tiny = static_cast<std::int16_t*>(std::malloc(6));
    tiny[0] = 1000;
    tiny[1] = 2000;
    tiny[2] = 3000;
    std::int32_t buffer = 0;
    zbalGenBuffers(1, &buffer);
    zbalBufferData(buffer, kFormatMono16, tiny, 6, 48000);
    // The buffer takes over the malloc block, so the test doesn't free it.
    zbalBufferOwnData(buffer);
    Buffer(buffer)->loopStart = 1;
    // The loop ends exactly where the data ends: interpolating from frame 2 has to turn back to
    // frame 1 instead of reading frame 3.
    Buffer(buffer)->loopEnd = 3;
    std::int32_t s = NewSource();
    zbalSourcei(s, kLooping, 1);
    zbalSourcef(s, kPitch, 77.7f);
    StartPlaying(s, buffer, 0);
    for (int i = 0; i < 10; ++i) device->Render(33);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_LT(Source(s)->readPosition, 3u);
}

TEST_F(MixerTest, LoopWithoutRoomDoesNotWrapAndTheSourceEnds) {
    std::vector<std::int16_t> pcm(100, 500);
    std::int32_t buffer = NewMono16(pcm);
    // An empty loop would make the wrap divide by zero, so such a buffer has to play through as if
    // it weren't looping.
    Buffer(buffer)->loopStart = 50;
    Buffer(buffer)->loopEnd = 50;
    std::int32_t s = NewSource();
    zbalSourcei(s, kLooping, 1);
    StartPlaying(s, buffer, 0);
    device->Render(60);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_EQ(Source(s)->readPosition, 60u);
    // 60 + 60 runs past the 100 frames, so the source ends inside this block and is reported once.
    device->Render(60);
    EXPECT_EQ(State(s), kStateStopped);
    ASSERT_EQ(capture.finished.size(), 1u);
}

TEST_F(MixerTest, StaticSourceEndsMidBlockWithSilenceAfterIt) {
    std::vector<float> samples(50, 0.5f);
    std::int32_t buffer = NewMonoFloat(samples);
    std::int32_t s = NewSource();
    zbalSourcei(s, kNonSpatial, 1);
    StartPlaying(s, buffer, 0);
    const float* out = device->RenderFloat(80);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[49 * 2], 0.5f);
    // After frame 49 the rest of the block is exact silence, not a held last sample.
    EXPECT_EQ(out[50 * 2], 0.0f);
    EXPECT_EQ(out[79 * 2 + 1], 0.0f);
    EXPECT_EQ(State(s), kStateStopped);
}

TEST_F(MixerTest, StepForAHalfRateBuffer) {
    // 22050 / 48000 * 16384 is 7526.4, cut to 7526. NaN gives no movement at all, and a huge pitch
    // stops at 2^30, which is 65536 source frames per output frame and still fits 32 bits.
    EXPECT_EQ(MixStep(1.0f, 1.0f, 22050, 48000), 7526u);
    EXPECT_EQ(MixStep(1.0f, std::nanf(""), 22050, 48000), 0u);
    EXPECT_EQ(MixStep(1.0f, 1e30f, 22050, 48000), 1073741824u);
}

TEST_F(MixerTest, Int16OutputClampsAndTruncates) {
    UseDevice(kFormatStereo16, 48000);
    const float values[] = {1.0f, -1.0f, -1.5f, 0.00001f, 0.5f, 2.0f, std::nanf("")};
    // Samples are scaled by 32768: 1.0 would be 32768 and is held to 32767, 0.00001 gives 0.33 and
    // is cut to 0, and NaN turns into silence.
    const std::int16_t want[] = {32767, -32768, -32768, 0, 16384, 32767, 0};
    std::vector<float> samples(std::begin(values), std::end(values));
    std::int32_t buffer = NewMonoFloat(samples);
    std::int32_t s = NewSource();
    zbalSourcei(s, kNonSpatial, 1);
    StartPlaying(s, buffer, 0);
    const auto* out = reinterpret_cast<const std::int16_t*>(device->Render(7));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(out[i * 2], want[i]) << values[i];
        EXPECT_EQ(out[i * 2 + 1], want[i]) << values[i];
    }
}

TEST_F(MixerTest, OtherEndpointEncodingsGetTheirOwnSamples) {
    std::vector<float> samples = {0.5f, -1.0f, 1.0f};
    // The bytes of 0.5 in each encoding: 128 + 64 = 192 for unsigned 8 bit, and 0x40 in the top
    // byte, stored last, for the wider ones.
    struct Case { SampleEncoding encoding; std::vector<std::uint8_t> first; } cases[] = {
        {SampleEncoding::kUInt8, {192}},
        {SampleEncoding::kInt24, {0x00, 0x00, 0x40}},
        {SampleEncoding::kInt32, {0x00, 0x00, 0x00, 0x40}},
    };
    for (const Case& c : cases) {
        // The encoding is replaced before anything is rendered, so the sample size asked for below
        // already follows it.
        UseDevice(kFormatMono16, 48000)->encoding = c.encoding;
        std::int32_t buffer = NewMonoFloat(samples);
        std::int32_t s = NewSource();
        zbalSourcei(s, kNonSpatial, 1);
        StartPlaying(s, buffer, 0);
        const std::uint8_t* out = device->Render(3);
        int bps = device->BytesPerSample();
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + bps), c.first);
        // -1.0 is the most negative value, 1.0 the largest that fits.
        EXPECT_EQ(out[bps], 0);
        // Looks at the most significant byte of the third sample, the last of its bytes.
        EXPECT_EQ(out[2 * bps + bps - 1], c.encoding == SampleEncoding::kUInt8 ? 255 : 0x7F);
    }
}

TEST_F(MixerTest, SourceScheduledInsideTheBlockStartsAtItsFrame) {
    std::vector<float> samples(1000, 0.25f);
    std::int32_t buffer = NewMonoFloat(samples);
    std::int32_t s = NewSource();
    zbalSourcei(s, kNonSpatial, 1);
    device->Render(16);  // sets the last mix time
    // A hundred frames are 2083333 ns after integer division, a hair short of frame 100; the extra
    // 1000 ns, about 0.05 frame, keeps the start from being rounded down to 99. The tick time is
    // set before the play call that picks it up.
    context->tickTime = Mixer_GetLastMixTime() + 100 * 1000000000LL / 48000 + 1000;
    zbalSourcei(s, kBuffer, buffer);
    zbalSourcePlay(s);
    const float* out = device->RenderFloat(480);
    EXPECT_EQ(out[99 * 2], 0.0f);
    EXPECT_FLOAT_EQ(out[100 * 2], 0.25f);
    // 480 frames less the 100 of silence.
    EXPECT_EQ(Source(s)->readPosition, 380u);
}

TEST_F(MixerTest, DeviceWithAnotherListenerMaskGetsTheDirectMixAndKeepsTheMixTime) {
    UseDevice(kFormatStereoFloat, 48000, 2);
    std::vector<float> samples(100, 0.5f);
    std::int32_t heard = NewSource(), unheard = NewSource();
    zbalSourcei(heard, kNonSpatial, 1);
    zbalSourcei(unheard, kNonSpatial, 1);
    // The mask applies to the play call that follows, so it is set anew for each source.
    zbalSetNextListenerMask(2);
    StartPlaying(heard, NewMonoFloat(samples), 0);
    zbalSetNextListenerMask(1);
    StartPlaying(unheard, NewMonoFloat(samples), 0);
    EXPECT_EQ(Mixer_GetLastMixTime(), 0);
    const float* out = device->RenderFloat(4);
    EXPECT_FLOAT_EQ(out[0], 0.5f);  // only the source with a shared bit
    // A device outside the default mask leaves the shared mix time alone.
    EXPECT_EQ(Mixer_GetLastMixTime(), 0);
    EXPECT_EQ(Source(heard)->readPosition, 4u);
    EXPECT_EQ(Source(unheard)->readPosition, 0u);  // no device mixed it: no step yet
}

TEST_F(MixerTest, BufferWithoutAMixingFunctionIsSkippedWithAMessageEachBlock) {
    std::vector<double> samples(20, 0.5);
    // The size is in bytes: 20 doubles make 10 stereo frames.
    std::int32_t buffer = NewBuffer(kFormatStereoDouble, samples.data(), samples.size() * 8, 48000);
    std::int32_t s = NewSource();
    StartPlaying(s, buffer, 8);
    const float* out = device->RenderFloat(8);
    EXPECT_EQ(out[0], 0.0f);
    // One message from the 8 frames rendered while starting and one from the block above.
    EXPECT_EQ(capture.CountLog("no mixing function for 2 source channels 8 source bytes\n"), 2);
}

TEST_F(MixerTest, NonFiniteSamplesAndDenormalsDoNotReachTheOutput) {
    // 1e-40 is below the smallest normal float, about 1.2e-38, so with flushing on it has to come
    // out as exact zero.
    Mixer_FlushDenormals();
    std::vector<float> samples = {std::nanf(""), INFINITY, 1e-40f, 0.5f};
    std::int32_t buffer = NewMonoFloat(samples);
    std::int32_t s = NewSource();
    zbalSourcei(s, kNonSpatial, 1);
    StartPlaying(s, buffer, 0);
    const float* out = device->RenderFloat(4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    // The good sample right after the bad ones is untouched.
    EXPECT_FLOAT_EQ(out[6], 0.5f);
}

TEST_F(MixerTest, StereoSourceOnSurroundDevicesUsesTheFixedChannelGains) {
    // Expected output for a left-only source, in device channel order: full level front and back
    // left, 0.707 in the centre, 0.5 on the side, and nothing on the right.
    struct Case { int format; std::vector<float> left; } cases[] = {
        {kFormatMonoFloat, {0.707f}},
        {kFormatQuad32, {1, 0, 1, 0}},
        {kFormat51_32, {1, 0, 0.707f, 0, 1, 0}},
        {kFormat71_32, {1, 0, 0.707f, 0, 1, 0, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        UseDevice(c.format, 48000);
        std::vector<float> frames = {1.0f, 0.0f, 1.0f, 0.0f};  // left only
        std::int32_t buffer = NewBuffer(kFormatStereoFloat, frames.data(), frames.size() * 4, 48000);
        std::int32_t s = NewSource();
        zbalSourcei(s, kNonSpatial, 1);
        StartPlaying(s, buffer, 0);
        const float* out = device->RenderFloat(1);
        for (std::size_t k = 0; k < c.left.size(); ++k) {
            // The LFE takes both channels at 0 for stereo sources.
            EXPECT_NEAR(out[k], c.left[k], 1e-6f) << std::hex << c.format << " position " << k;
        }
        // One of two frames is still unplayed, so without the stop this source would also sound on
        // the next device.
        zbalSourceStop(s);
    }
}
