// Contexts, the error latch, listener calls, device queries, source and
// buffer calls, the source state machine and the WAVE reader.

#include "MixerTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace mixer;

// The refused -0.5 leaves the gain at 0.5 and latches a code. The first zbalGetError returns that
// code and clears it, so the second returns 0, while context->lastError still holds the last
// failure for inspection.
TEST_F(MixerTest, ErrorLatchKeepsTheFirstFailureUntilAskedAndListenerKeepsOldValues) {
    zbalListenerf(kGain, 0.5f);
    zbalListenerf(kGain, -0.5f);
    EXPECT_FLOAT_EQ(context->listenerGain, 0.5f);
    zbalListenerf(kGain, 0.25f);  // a good call does not clear the code
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    EXPECT_EQ(zbalGetError(), 0);
    EXPECT_EQ(context->lastError, kInvalidValue);

    // NaN compares false with everything, so a check written only as "less than zero" would let it
    // through. The gain must stay at the 0.25 set above.
    zbalListenerf(kGain, std::nanf(""));
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    EXPECT_FLOAT_EQ(context->listenerGain, 0.25f);
    // The number of values has to fit the parameter: three floats for a gain, or one for a
    // position, is an enum error and not a value error.
    zbalListener3f(kGain, 1, 2, 3);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidEnum));
    zbalListenerf(kPosition, 1.0f);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidEnum));

    // The first three floats are the forward vector and the last three the up vector. The up
    // vector has length 2, so scaling it to unit length would show.
    const float orientation[6] = {1, 0, 0, 0, 0, 2};
    zbalListenerfv(kOrientation, orientation);
    EXPECT_EQ(context->listenerForward[0], 1.0f);
    EXPECT_EQ(context->listenerUp[2], 2.0f);  // stored unchanged, not normalised
    const float position[3] = {4, 5, 6};
    zbalListenerfv(kPosition, position);
    EXPECT_EQ(context->listenerPosition[1], 5.0f);
    EXPECT_EQ(zbalGetError(), 0);
}

TEST_F(MixerTest, CallsWithoutACurrentContextDoNothing) {
    zbalcMakeContextCurrent(nullptr);
    // 77 marks an output that must not be written. The negative gain further down would latch an
    // error if a context were current, so reading 0 shows that the call was dropped whole.
    std::int32_t id = 77;
    zbalGenSources(1, &id);
    EXPECT_EQ(id, 77);
    zbalListenerf(kGain, -1.0f);
    EXPECT_EQ(zbalGetError(), 0);
    EXPECT_EQ(zbalIsBuffer(1), 0);
    zbalcMakeContextCurrent(context);
}

TEST_F(MixerTest, DeviceQueries) {
    EXPECT_EQ(zbalcGetString(nullptr, kDeviceSpecifier), nullptr);
    EXPECT_STREQ(zbalcGetString(device.get(), kDeviceSpecifier), "ZBOpenAL Device");
    EXPECT_EQ(capture.log.size(), 0u);
    // -5 marks an untouched slot: with a size of 0 nothing may be written, and with a size of 1
    // the sample count of 0 replaces it.
    std::int32_t values[1] = {-5};
    zbalcGetIntegerv(device.get(), kCaptureSamples, 0, values);
    EXPECT_EQ(values[0], -5);
    zbalcGetIntegerv(device.get(), kCaptureSamples, 1, values);
    EXPECT_EQ(values[0], 0);
    zbalcGetIntegerv(device.get(), 1234, 1, values);
    // An unsupported query is reported through the log hook only; the error latch stays at 0.
    EXPECT_EQ(capture.CountLog("ZBOpenAl zbalcGetIntegerv currently does not support parameter 1234\n"), 1);
    EXPECT_EQ(zbalGetError(), 0);
}

// Deleted sources are parked and handed out again last in, first out: deleting 1, 2, 3 gives back
// 3, 2, 1. A new number is made only once none is parked, hence 4. A reused source keeps its old
// settings, so callers can't count on defaults after zbalGenSources.
TEST_F(MixerTest, SourceIdsCountFromOneAndParkedSourcesComeBackNewestFirst) {
    std::int32_t ids[3] = {};
    zbalGenSources(3, ids);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    zbalSourcef(2, kPitch, 1.5f);
    zbalDeleteSources(3, ids);
    EXPECT_TRUE(context->sources.empty());
    std::int32_t again[3] = {};
    zbalGenSources(3, again);
    EXPECT_EQ(again[0], 3);
    EXPECT_EQ(again[1], 2);
    EXPECT_EQ(again[2], 1);
    EXPECT_FLOAT_EQ(Source(2)->pitch, 1.5f);  // settings are kept
    std::int32_t fresh = NewSource();
    EXPECT_EQ(fresh, 4);

    // Buffers are numbered apart from sources: they start at 1 although the sources have reached
    // 4.
    std::int32_t buffers[2] = {};
    zbalGenBuffers(2, buffers);
    EXPECT_EQ(buffers[0], 1);
    EXPECT_EQ(buffers[1], 2);
}

// Puts a source into a state by the calls that lead there.
enum class Setup { Initial, Waiting, Playing, Paused, Stopped, Fading };

// One row: the state the source starts from, the call made on it, and what must hold right after.
// The field pending is compared with savedState, the state a waiting source is to go on to, and
// active means that activeIndex is not negative.
struct TransitionCase {
    Setup from;
    const char* op;
    std::uint32_t state;
    std::uint32_t pending;
    bool active;
    bool finished;  // reported as finished by the next advance
};

class SourceTransitions : public MixerTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(SourceTransitions, CallMovesSourceAsTheTableSays) {
    const TransitionCase& tc = GetParam();
    // One second of sound at 48 kHz, far more than the 64 frames mixed in set-up, so the source
    // can't run out and each change of state comes from the calls.
    std::vector<std::int16_t> tone(48000, 1000);
    std::int32_t buffer = NewMono16(tone);
    std::int32_t s = NewSource();
    zbalSourcei(s, kSourceType, static_cast<std::int32_t>(kTypeStatic));
    zbalSourcei(s, kBuffer, buffer);
    switch (tc.from) {
    case Setup::Initial: break;
    // Nothing is mixed here, so the source stays waiting; StartPlaying differs by rendering a
    // block after the play call.
    case Setup::Waiting: zbalSourcePlay(s); break;
    case Setup::Playing: StartPlaying(s, buffer); break;
    case Setup::Paused: StartPlaying(s, buffer); zbalSourcePause(s); break;
    case Setup::Stopped: StartPlaying(s, buffer); zbalSourceStop(s); break;
    case Setup::Fading: {
        StartPlaying(s, buffer);
        // 9 is a value the call does not write itself, so 0 here proves that the flag was set and
        // that the source is fading, not stopped.
        std::uint8_t stopped = 9;
        zbalSourceFadeStop(s, &stopped);
        EXPECT_EQ(stopped, 0);
        break;
    }
    }
    // Advancing by zero frames delivers the finished reports without moving the sound on. Without
    // this and the clear below, a source stopped by the set-up would be counted against the call
    // under test.
    AdvanceSources(device.get(), 0);  // reports what the set-up stopped
    capture.finished.clear();
    std::string op = tc.op;
    std::uint8_t flag = 9;
    if (op == "play") zbalSourcePlay(s);
    else if (op == "pause") zbalSourcePause(s);
    else if (op == "stop") zbalSourceStop(s);
    else if (op == "fade") zbalSourceFadeStop(s, &flag);
    else if (op == "invalidate") zbalSourceInvalidate(s);
    // State is read before the next advance, so these checks see the effect of the call alone.
    EXPECT_EQ(State(s), tc.state) << op;
    EXPECT_EQ(Source(s)->savedState, tc.pending) << op;
    EXPECT_EQ(Source(s)->activeIndex >= 0, tc.active) << op;
    if (op == "fade") {
        // The flag has three outcomes: 0 when a playing source starts to fade, 1 when a paused or
        // waiting source is stopped at once because there is no sound to ramp down, and untouched,
        // still 9, when the source is initial, stopped or already fading.
        std::uint8_t want = tc.from == Setup::Playing                                 ? 0
                            : (tc.from == Setup::Paused || tc.from == Setup::Waiting) ? 1
                                                                                      : 9;
        EXPECT_EQ(flag, want);
    }
    // A source ended by the call is reported here. One that was already stopped had its report
    // taken before the call, so stopping it again must add none.
    AdvanceSources(device.get(), 0);
    EXPECT_EQ(!capture.finished.empty(), tc.finished) << op;
    EXPECT_EQ(zbalGetError(), 0);
}

// Play on an initial or stopped source only queues it, as Waiting with Playing pending, while play
// on a paused source takes effect at once. Pausing a waiting source changes just the pending
// state. Invalidate parks the source as Waiting and saves where it was, so Paused becomes Waiting
// with Paused pending; a source that is already waiting keeps its pending Playing instead of
// saving Waiting, which would lose the state to return to.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceTransitions,
    ::testing::Values(
        TransitionCase{Setup::Initial, "play", kStateWaiting, kStatePlaying, false, false},
        TransitionCase{Setup::Initial, "pause", kStateInitial, 0, false, false},
        TransitionCase{Setup::Initial, "stop", kStateInitial, 0, false, false},
        TransitionCase{Setup::Initial, "fade", kStateInitial, 0, false, false},
        TransitionCase{Setup::Initial, "invalidate", kStateWaiting, kStateInitial, false, false},
        TransitionCase{Setup::Playing, "play", kStatePlaying, 0, true, false},
        TransitionCase{Setup::Playing, "pause", kStatePaused, 0, false, false},
        TransitionCase{Setup::Playing, "stop", kStateStopped, 0, false, true},
        TransitionCase{Setup::Playing, "fade", kStateFading, 0, true, false},
        TransitionCase{Setup::Playing, "invalidate", kStateWaiting, kStatePlaying, false, false},
        TransitionCase{Setup::Paused, "play", kStatePlaying, 0, true, false},
        TransitionCase{Setup::Paused, "stop", kStateStopped, 0, false, true},
        TransitionCase{Setup::Paused, "fade", kStateStopped, 0, false, true},
        TransitionCase{Setup::Paused, "invalidate", kStateWaiting, kStatePaused, false, false},
        TransitionCase{Setup::Stopped, "play", kStateWaiting, kStatePlaying, false, false},
        TransitionCase{Setup::Stopped, "stop", kStateStopped, 0, false, false},
        TransitionCase{Setup::Stopped, "fade", kStateStopped, 0, false, false},
        TransitionCase{Setup::Waiting, "play", kStateWaiting, kStatePlaying, false, false},
        TransitionCase{Setup::Waiting, "pause", kStateWaiting, kStatePaused, false, false},
        TransitionCase{Setup::Waiting, "stop", kStateStopped, 0, false, true},
        TransitionCase{Setup::Waiting, "fade", kStateStopped, 0, false, true},
        TransitionCase{Setup::Waiting, "invalidate", kStateWaiting, kStatePlaying, false, false},
        TransitionCase{Setup::Fading, "play", kStateFading, 0, true, false},
        TransitionCase{Setup::Fading, "pause", kStateFading, 0, false, false},
        TransitionCase{Setup::Fading, "stop", kStateStopped, 0, false, true},
        TransitionCase{Setup::Fading, "fade", kStateFading, 0, true, false},
        TransitionCase{Setup::Fading, "invalidate", kStateWaiting, kStateFading, false, false}));

TEST_F(MixerTest, WaitingSourceBecomesPlayingAtTheNextMixAndFadeEndsInStop) {
    std::vector<std::int16_t> tone(48000, 8000);
    std::int32_t buffer = NewMono16(tone);
    std::int32_t s = NewSource();
    // Source and device both run at 48 kHz and the pitch is unchanged, so 32 mixed frames move the
    // read position by exactly 32.
    StartPlaying(s, buffer, 32);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_EQ(Source(s)->readPosition, 32u);

    // Gain: the asked value is reported only once a block was mixed with it.
    zbalSourcef(s, kGain, 0.5f);
    float g = 0;
    zbalGetSourcef(s, kGain, &g);
    EXPECT_FLOAT_EQ(g, 1.0f);
    device->Render(32);
    zbalGetSourcef(s, kGain, &g);
    EXPECT_FLOAT_EQ(g, 0.5f);

    std::uint8_t stopped = 9;
    // The fade works by setting the gain to 0 and letting the next block ramp down to it. A gain
    // change accepted now would undo the fade, which is why the 0.8 below must have no effect.
    zbalSourceFadeStop(s, &stopped);
    zbalSourcef(s, kGain, 0.8f);  // ignored while fading, no error
    EXPECT_EQ(Source(s)->gain, 0.0f);
    EXPECT_EQ(zbalGetError(), 0);
    const float* out = device->RenderFloat(32);
    EXPECT_GT(std::fabs(out[0]), 0.0f);          // ramps down from the old gain ...
    // The output is interleaved stereo, so index 31 * 2 is the left sample of the last of the 32
    // frames.
    EXPECT_NEAR(out[31 * 2], 0.0f, 0.01f);       // ... to silence over the block
    EXPECT_EQ(State(s), kStateStopped);
    // The stop at the end of the fade is reported exactly once, and within the same render call.
    ASSERT_EQ(capture.finished.size(), 1u);
    EXPECT_EQ(capture.finished[0], s);
}

// An error of 0 means that the value must be accepted.
struct ParamCase {
    int param;
    float value;
    std::uint32_t error;
};

TEST_F(MixerTest, FloatParametersRefuseOutOfRangeValuesAndKeepTheOldOne) {
    std::int32_t s = NewSource();
    // The cases run in order on one source, so an accepted value stays in force for the cases
    // after it. Each refusal is compared with the value read just before it, not with a default.
    const ParamCase cases[] = {
        {kConeInnerAngle, 361.0f, kInvalidValue}, {kConeInnerAngle, 90.0f, 0},
        {kConeOuterAngle, -1.0f, kInvalidValue},  {kPitch, -0.1f, kInvalidValue},
        {kPitch, std::nanf(""), kInvalidValue},   {kPitch, 2.0f, 0},
        {kGain, -1.0f, kInvalidValue},            {kMinGain, 1.5f, kInvalidValue},
        {kMaxGain, 0.5f, 0},                      {kConeOuterGain, 2.0f, kInvalidValue},
        {kReferenceDistance, -2.0f, kInvalidValue}, {kRolloffFactor, 0.0f, 0},
        {kDopplerFactor, 1.5f, kInvalidValue},    {kDopplerFactor, 0.5f, 0},
        {kSecOffset, -1.0f, kInvalidValue},       {kSourceState, 1.0f, kInvalidEnum},
    };
    for (const ParamCase& pc : cases) {
        float before = 0;
        zbalGetSourcef(s, pc.param, &before);
        // Empties the latch after the read above, so the code checked below can only come from the
        // set call.
        zbalGetError();
        zbalSourcef(s, pc.param, pc.value);
        EXPECT_EQ(static_cast<std::uint32_t>(zbalGetError()), pc.error) << std::hex << pc.param;
        if (pc.error == kInvalidValue) {
            float after = 0;
            zbalGetSourcef(s, pc.param, &after);
            EXPECT_EQ(after, before) << std::hex << pc.param;
        }
    }
    std::int32_t i = 0;
    zbalGetSourcei(s, kMaxDistance, &i);
    EXPECT_EQ(i, 2147483647);  // the largest float, saturated
    zbalGetSourcei(s, kSyncLeader, &i);
    EXPECT_EQ(i, -1);
    zbalGetSourcei(s, kSourceState, nullptr);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    // The getter and the setter differ for an unknown id: the getter latches an invalid name,
    // while the setter further down does nothing and latches nothing.
    zbalGetSourcei(999, kSourceState, &i);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidName));
    zbalSourcef(999, kPitch, 1.0f);  // silent for unknown ids
    EXPECT_EQ(zbalGetError(), 0);
    zbalSourcei(s, kLooping, 2);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    zbalDistanceModel(0xD009);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
}

TEST_F(MixerTest, BufferOfAPlayingSourceCannotBeReplacedAndOffsetsAreCapped) {
    std::vector<std::int16_t> tone(4800, 100);
    std::int32_t a = NewMono16(tone);
    std::int32_t b = NewMono16(tone);
    std::int32_t s = NewSource();
    StartPlaying(s, a, 16);
    // A source that is playing refuses a new buffer with a value error and keeps reading from the
    // first one.
    zbalSourcei(s, kBuffer, b);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    EXPECT_EQ(Source(s)->currentBuffer, Buffer(a));

    // 0.05 s at 48,000 samples a second is sample 2,400. Seeking is allowed while the source
    // plays, and seconds and samples end up in the same read position.
    zbalSourcef(s, kSecOffset, 0.05f);
    EXPECT_EQ(Source(s)->readPosition, 2400u);
    std::int32_t off = 0;
    zbalGetSourcei(s, kSampleOffset, &off);
    EXPECT_EQ(off, 2400);
    // An offset past the end is not an error: it is cut to the buffer's length, 4800.
    zbalSourcef(s, kSampleOffset, 1e9f);
    EXPECT_EQ(Source(s)->readPosition, 4800u);

    // Once the source has stopped, the offset reads as 0 and not as the place where it stopped.
    zbalSourceStop(s);
    zbalGetSourcei(s, kSampleOffset, &off);
    EXPECT_EQ(off, 0);
}

TEST_F(MixerTest, BufferDataChecksSizeFormatAndRate) {
    std::uint8_t bytes[16] = {};
    std::int32_t id = 0;
    zbalGenBuffers(1, &id);
    // A stereo 16-bit frame takes 4 bytes, so 6 bytes are one and a half frames and are refused.
    // The good case comes last because the checks after the loop look at the buffer it leaves.
    struct Case { int format; std::int64_t size; std::int64_t rate; std::uint32_t error; } cases[] = {
        {kFormatStereo16, 6, 44100, kInvalidValue},   // not whole frames
        {kFormatQuad16, 8, 44100, kInvalidEnum},      // a device-side layout
        {kFormatStereo16, 0, 44100, kInvalidValue},
        {kFormatStereo16, 8, 0, kInvalidValue},       // no rate
        {kFormatStereo16, 8, -44100, kInvalidValue},
        {kFormatStereo16, 8, 44100, 0},
    };
    for (const Case& c : cases) {
        zbalBufferData(id, c.format, bytes, c.size, c.rate);
        EXPECT_EQ(static_cast<std::uint32_t>(zbalGetError()), c.error) << c.format << " " << c.size << " " << c.rate;
    }
    // 8 bytes at 4 bytes a frame give a length of 2 frames, and new data sets the loop to the
    // whole buffer, 0 to 2.
    MixerBuffer* b = Buffer(id);
    EXPECT_EQ(b->length, 2u);
    EXPECT_EQ(b->loopStart, 0u);
    EXPECT_EQ(b->loopEnd, 2u);
    // 0 is not a usable buffer id. Data for it is a value error even though the size, format and
    // rate are fine.
    zbalBufferData(0, kFormatMono16, bytes, 2, 44100);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
}

TEST_F(MixerTest, LoopPointsInSecondsAreHeldInsideTheBuffer) {
    std::vector<std::int16_t> samples(100000, 0);
    MixerBuffer* b = Buffer(NewMono16(samples, 44100));
    // 1.5 s at 44,100 Hz is sample 66,150. The rate used is the buffer's own.
    b->SetLoopEnd(1.5);
    EXPECT_EQ(b->loopEnd, 66150u);
    // 2.0 s would be sample 88,200, beyond the loop end at 66,150. Holding the start one sample
    // below the end keeps the loop from being empty.
    b->SetLoopStart(2.0);  // past the end: pulled back to end - 1
    EXPECT_EQ(b->loopStart, 66149u);
    // An end of zero, a negative end and an end past the data all select the whole buffer. 1e12 s
    // is far more samples than 32 bits can count, so it has to be limited before it becomes an
    // integer.
    b->SetLoopEnd(0.0);
    EXPECT_EQ(b->loopEnd, 100000u);
    b->SetLoopEnd(-3.0);
    EXPECT_EQ(b->loopEnd, 100000u);
    b->SetLoopEnd(1e12);
    EXPECT_EQ(b->loopEnd, 100000u);
    b->SetLoopStart(0.5);
    EXPECT_EQ(b->loopStart, 22050u);
}

// ---- WAVE images --------------------------------------------------------------

namespace {
// WAVE numbers are stored low byte first: 22050 is 0x5622 and goes out as 22 56 00 00, whatever
// the byte order of the host.
void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
// The size field counts the body without padding. An odd body gets one extra zero byte, so "abc"
// is written with size 3 but takes 4 bytes, and the next chunk starts at an even offset.
std::string Chunk(const char* id, const std::string& body) {
    std::string s(id, 4);
    Put32(s, static_cast<std::uint32_t>(body.size()));
    s += body;
    if (body.size() & 1) s.push_back('\0');
    return s;
}
// Builds the 16-byte body of a format chunk. The byte rate and the frame size are derived from the
// other values: mono 16-bit at 22,050 Hz gives 44,100 bytes a second and 2 bytes a frame.
std::string Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    std::string s;
    Put16(s, tag);
    Put16(s, channels);
    Put32(s, rate);
    Put32(s, rate * channels * bits / 8);
    Put16(s, static_cast<std::uint16_t>(channels * bits / 8));
    Put16(s, bits);
    return s;
}
std::string Riff(const std::string& chunks) {
    std::string s = "RIFF";
    // The 4 added bytes are the word "WAVE", which the RIFF size includes; the 8 bytes of "RIFF"
    // and the size itself are not counted.
    Put32(s, static_cast<std::uint32_t>(chunks.size() + 4));
    return s + "WAVE" + chunks;
}
}  // namespace

TEST_F(MixerTest, WaveImagesAreReadOrRefused) {
    const std::string pcm(8, '\x10');
    struct Case { const char* name; std::string image; bool ok; int format; std::uint32_t length; };
    // The data chunk is put together by hand because Chunk would write the true size. A reader
    // that adds the claimed size to its position in 32 bits could wrap round and take the chunk as
    // fitting.
    std::string huge = Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16)));
    huge += "data";
    Put32(huge, 0xFFFFFFF0u);  // claims far more than the image holds
    huge += pcm;
    // Lengths are in frames: the 8 data bytes make 4 frames both as mono 16-bit and as stereo
    // 8-bit. The LIST chunk has an odd size, so the reader must step over its pad byte to find the
    // format. The short format chunk is cut to 14 bytes, which removes the bits field, and the
    // 11-byte image needs an explicit length because its literal holds zero bytes.
    const Case cases[] = {
        {"mono16", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16)) + Chunk("data", pcm)), true, kFormatMono16, 4},
        {"stereo8 after LIST", Riff(Chunk("LIST", "abc") + Chunk("fmt ", Fmt(1, 2, 8000, 8)) + Chunk("data", pcm)),
         true, kFormatStereo8, 4},
        {"float tag", Riff(Chunk("fmt ", Fmt(3, 1, 22050, 32)) + Chunk("data", pcm)), false, 0, 0},
        {"data before fmt", Riff(Chunk("data", pcm) + Chunk("fmt ", Fmt(1, 1, 22050, 16))), false, 0, 0},
        {"short fmt", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16).substr(0, 14)) + Chunk("data", pcm)), false, 0, 0},
        {"24-bit", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 24)) + Chunk("data", pcm)), false, 0, 0},
        {"rate 0", Riff(Chunk("fmt ", Fmt(1, 1, 0, 16)) + Chunk("data", pcm)), false, 0, 0},
        {"chunk past the end", huge, false, 0, 0},
        {"truncated header", Riff("fmt "), false, 0, 0},
        {"not RIFF", std::string("RIFX") + std::string(20, '\0'), false, 0, 0},
        {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), false, 0, 0},
        {"no data chunk", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16))), false, 0, 0},
    };
    for (const Case& c : cases) {
        // A copy exactly as long as the image, so reading past it is caught.
        std::vector<std::uint8_t> bytes(c.image.begin(), c.image.end());
        std::int32_t id = zbalCreateBufferFromImage(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(id != 0, c.ok) << c.name;
        if (id) {
            EXPECT_EQ(Buffer(id)->format, c.format) << c.name;
            EXPECT_EQ(Buffer(id)->length, c.length) << c.name;
            zbalDeleteBuffers(1, &id);
        }
        // A refused image is told by the id 0 alone; the error latch must stay empty for good and
        // bad images alike.
        EXPECT_EQ(zbalGetError(), 0) << c.name;
    }
    EXPECT_EQ(zbalCreateBufferFromImage(nullptr, 100), 0);
}

TEST_F(MixerTest, PcmBufferCreationKeepsAnEarlierPendingError) {
    std::int16_t pcm[4] = {};
    zbalListenerf(kGain, -1.0f);  // leaves 0xA003 pending
    // Creation must not mistake the pending code for a failure of its own, nor clear it: the id is
    // valid and the old code is still there to be read afterwards.
    std::int32_t id = zbalCreateBufferFromPcm(pcm, sizeof pcm, 1, 16, 44100.0f);
    EXPECT_NE(id, 0);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
    // Three channels and a rate of 0 are refused by returning 0, and neither leaves an error
    // behind.
    EXPECT_EQ(zbalCreateBufferFromPcm(pcm, sizeof pcm, 3, 16, 44100.0f), 0);
    EXPECT_EQ(zbalCreateBufferFromPcm(pcm, sizeof pcm, 1, 16, 0.0f), 0);
    EXPECT_EQ(zbalGetError(), 0);
}
