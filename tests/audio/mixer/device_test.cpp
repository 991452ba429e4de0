// Speaker layouts and panning tables, opening with the null fall-back, the
// null device against the clock, and catch-up after a device change.

#include "MixerTestSupport.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace mixer;

// Exercises output devices: the panning tables and channel orders built from a format, the parser
// for speaker layout text, playback without an endpoint, and the switch to a new device after a
// gap. The layout tests need no context, while the fixture tests put a device into the shared
// context, render or wait, and then look at source positions and states. In the catch-up test the
// order matters: the last mix time and the change signal are recorded before the next device is
// opened.
TEST(MixerLayout, StereoPanningTableAndSurroundOrders) {
    ALCdevice_memory stereo(kFormatStereo16, 48000);
    const float c = std::cos(3.14159265f / 4);
    EXPECT_NEAR(stereo.panning[0][kFrontLeft], c, 1e-6f);
    EXPECT_NEAR(stereo.panning[0][kFrontRight], c, 1e-6f);
    // A quarter turn is 128 entries: 0 is the front, 128 right, 256 behind and 384 left. At 128
    // the right speaker therefore carries everything.
    EXPECT_NEAR(stereo.panning[128][kFrontRight], 1.0f, 1e-6f);
    EXPECT_NEAR(stereo.panning[128][kFrontLeft], 0.0f, 1e-6f);
    EXPECT_NEAR(stereo.panning[384][kFrontLeft], 1.0f, 1e-6f);
    EXPECT_NEAR(stereo.panning[256][kFrontLeft], c, 1e-5f);  // behind: between both again

    ALCdevice_memory surround(kFormat51_16, 48000);
    EXPECT_EQ(surround.outputChannels, 6);
    float power = 0;
    for (int k = 0; k < kPanDirections; ++k) {
        EXPECT_EQ(surround.panning[k][kLFE], 0.0f) << k;
        float sum = 0;
        for (float g : surround.panning[k]) sum += g * g;
        power += sum;
    }
    EXPECT_NEAR(power / kPanDirections, 1.0f, 1e-4f);  // constant power in every direction

    struct Case { int format; int channels; std::vector<std::int32_t> order; } cases[] = {
        {kFormatMono16, 1, {kFrontCenter}},
        {kFormatStereoFloat, 2, {kFrontLeft, kFrontRight}},
        {kFormatQuad16, 4, {kFrontLeft, kFrontRight, kBackLeft, kBackRight}},
        {kFormat51_32, 6, {kFrontLeft, kFrontRight, kFrontCenter, kLFE, kBackLeft, kBackRight}},
        {kFormat61_8, 7, {kFrontLeft, kFrontRight, kFrontCenter, kLFE, kBackCenter, kSideLeft, kSideRight}},
        {kFormat71_32, 8, {kFrontLeft, kFrontRight, kFrontCenter, kLFE, kBackLeft, kBackRight, kSideLeft, kSideRight}},
    };
    for (const Case& cs : cases) {
        ALCdevice_memory d(cs.format, 48000);
        EXPECT_EQ(d.outputChannels, cs.channels) << std::hex << cs.format;
        EXPECT_EQ(std::vector<std::int32_t>(d.channelOrder, d.channelOrder + cs.channels), cs.order) << std::hex << cs.format;
    }
}

TEST(MixerLayout, SpeakerLayoutTextMovesAndSortsSpeakers) {
    MixerCapture capture;
    MixerCapture_Install(&capture);
    float angles[2] = {-1.5707964f, 1.5707964f};
    std::int32_t speakers[2] = {kFrontLeft, kFrontRight};
    // Entries are applied first and sorted by angle afterwards: fl at 120 and front-right at -60
    // degrees come out as front-right, then front-left. The bad angle of sl is logged and skipped
    // without making the call fail.
    EXPECT_TRUE(ParseSpeakerLayout("layout", " fl = 120 , front-right=-60, sl=400", angles, speakers, 2));
    EXPECT_EQ(speakers[0], kFrontRight);
    EXPECT_NEAR(angles[0], -60 * 3.14159265f / 180, 1e-6f);
    EXPECT_EQ(speakers[1], kFrontLeft);
    EXPECT_EQ(capture.CountLog("Invalid angle for speaker \"sl\": 400\n"), 1);
    // With no usable entry the result is false.
    EXPECT_FALSE(ParseSpeakerLayout("layout", "xx=10", angles, speakers, 2));
    EXPECT_EQ(capture.CountLog("Unknown speaker for layout: \"xx\"\n"), 1);
    MixerCapture_Remove();
}

TEST_F(MixerTest, OpenWithoutAnEndpointFallsBackToTheNullDeviceOnce) {
    zbalListenerf(kGain, -1.0f);  // an old pending error
    ALCdevice_struct* d = zbalcOpenDevice(nullptr);
    ASSERT_NE(d, nullptr);
    if (std::string(d->KindName()) != "null") {
        // GTEST_SKIP returns from the test, so the real device has to be closed before it.
        zbalcCloseDevice(d);
        GTEST_SKIP() << "this machine has an output endpoint";
    }
    EXPECT_EQ(d->format, static_cast<std::uint32_t>(kFormatStereo16));
    EXPECT_EQ(d->sampleRate, 48000u);
    EXPECT_EQ(d->outputChannels, 2);
    EXPECT_EQ(capture.CountLog("Warning: Could not initialize audio output device. Falling back to dummy device.\n"), 1);
    EXPECT_EQ(capture.CountLog("Note: No audio will be heard.\n"), 1);
    EXPECT_EQ(zbalGetError(), 0);
    EXPECT_TRUE(zbalcCloseDevice(d));
}

TEST_F(MixerTest, NullDeviceFinishesSoundsInRealTime) {
    ALCdevice_struct* d = new ALCdevice_null();
    // Built directly instead of through zbalcOpenDevice, so the layout and the start are done by
    // hand before the context gets the device.
    InitSpeakerLayout(d);
    d->Start();
    context->SetDevice(d);
    // 0.1 s of sound: the null device mixes 1600-frame blocks against the clock.
    std::vector<std::int16_t> tone(4800, 3000);
    std::int32_t buffer = NewMono16(tone);
    std::int32_t s = NewSource();
    // Taken before the play call, so the measured time can't come out shorter than the playback.
    auto start = std::chrono::steady_clock::now();
    zbalSourcei(s, kSourceType, static_cast<std::int32_t>(kTypeStatic));
    zbalSourcei(s, kBuffer, buffer);
    zbalSourcePlay(s);
    std::uint32_t state = 0;
    for (int i = 0; i < 500; ++i) {  // up to five seconds
        {
            // The device mixes while this loop polls, so the state is read under the context lock.
            // The inner scope releases it before the sleep; otherwise mixing would be held up.
            PlatformLockGuard guard(context->lock);
            state = State(s);
        }
        if (state == kStateStopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zbalcCloseDevice(d);
    // The fixture's device goes back before the assertions, as a failing ASSERT would leave the
    // context with the closed one.
    context->SetDevice(device.get());
    EXPECT_EQ(state, kStateStopped);
    EXPECT_GE(elapsed, 0.09);  // not before its time
    ASSERT_EQ(capture.finished.size(), 1u);
    EXPECT_EQ(capture.finished[0], s);
}

TEST_F(MixerTest, DeviceOpenedAfterAChangeCatchesUpOverTheGap) {
    // Ten seconds of sound, far more than the catch-up can skip, so the source can't end during
    // the test.
    std::vector<std::int16_t> tone(480000, 1000);
    std::int32_t buffer = NewMono16(tone);
    std::int32_t s = NewSource();
    StartPlaying(s, buffer, 480);
    EXPECT_EQ(Source(s)->readPosition, 480u);
    // The output went away for a while: record a last mix 0.2 s ago.
    ZBAL_SetLastMixTime(Mixer_ClockNs() - 200000000LL, 480, 48000);
    ZBAL_SignalDeviceChanged();
    EXPECT_FALSE(ZBAL_IsInitialDevice());
    // Consuming clears the flag, so one signal is seen once.
    EXPECT_TRUE(ZBAL_ConsumeDeviceChanged());
    EXPECT_FALSE(ZBAL_ConsumeDeviceChanged());
    ALCdevice_memory* next = UseDevice(kFormatStereoFloat, 48000);
    EXPECT_TRUE(next->catchUpPending);
    next->Render(480);
    EXPECT_FALSE(next->catchUpPending);
    // 0.2 s is 9600 frames; one block of them is the block itself.
    EXPECT_GE(Source(s)->readPosition, 480u + 9600u);
    // Time also passes between recording the mix time and rendering, so the skip may exceed 9600
    // frames; a second of slack covers a slow machine.
    EXPECT_LT(Source(s)->readPosition, 480u + 9600u + 48000u);
    std::uint32_t after = Source(s)->readPosition;
    // The gap is made up once: the second block advances by its own 480 frames only.
    next->Render(480);
    EXPECT_EQ(Source(s)->readPosition, after + 480u);
}
