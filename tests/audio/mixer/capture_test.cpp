// The capture ring and the packet conversions to 16 kHz mono int16.

#include "audio/mixer/Capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A capturing device record without a backend.
struct TestCapture : ALCdevice_capture {
    // Starts capturing at once, because packets delivered before a start are stored as silence.
    TestCapture() { StartCapture(); }
};

// Empties the device. AvailableSamples counts samples but CaptureSamples returns bytes, hence the
// factor of 2.
std::vector<std::int16_t> Drain(ALCdevice_capture& d) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(d.AvailableSamples()));
    if (!out.empty()) {
        EXPECT_EQ(d.CaptureSamples(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()) * 2);
    }
    return out;
}

}  // namespace

TEST(CaptureRingTest, HoldsCapacityLessOneWholeSamplesAndKeepsItsOldestData) {
    // Two seconds of silence unread (the thread's packets before a start).
    ALCdevice_capture idle;
    std::vector<float> packet(160, 0.5f);  // 10 ms of 16 kHz mono float
    // 210 packets of 160 make 33,600 samples, more than the ring can hold, so the last ones don't
    // fit and are lost while the older data stays.
    for (int i = 0; i < 210; ++i) idle.DeliverPacket(packet.data(), 160, 1, 32, 16000, false);
    EXPECT_EQ(idle.ring.Available(), 63998) << "whole samples only: never the odd 63,999th byte";
    EXPECT_EQ(idle.AvailableSamples(), 31999);
    std::vector<std::int16_t> all(32000, 7);
    EXPECT_EQ(idle.CaptureSamples(all.data(), 32000), 63998) << "only what is there";
    EXPECT_EQ(all[0], 0) << "not capturing: silence";
    EXPECT_EQ(all[31999], 7) << "the shortfall keeps the buffer's content";

    // A ring of 10 bytes holds 9, so that full and empty can be told apart. After 4 bytes are
    // stored 5 are free, and the 7 offered are cut to 5 and then to the whole samples, 4.
    CaptureRing ring(10);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(ring.Write(bytes, 5), 4) << "an odd count stores its whole samples";
    EXPECT_EQ(ring.Write(bytes + 4, 7), 4) << "9 bytes free at most, 8 whole";
    std::uint8_t out[16] = {};
    EXPECT_EQ(ring.Read(out, 3), 3);
    // Reads may split a sample, unlike writes: 3 bytes and then the remaining 5 come back in
    // order.
    EXPECT_EQ(ring.Read(out + 3, 16), 5);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(bytes, bytes + 8));
    EXPECT_EQ(ring.Write(bytes, 8), 8) << "wraps around the end";
    EXPECT_EQ(ring.Read(out, 16), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(bytes, bytes + 8));
}

TEST(CaptureConvertTest, LayoutsRatesAndClamping) {
    struct Case {
        const char* what;
        int channels, bits, rate, frames;
        int expectSamples;
    } cases[] = {
        {"16 kHz mono float: one to one", 1, 32, 16000, 480, 480},
        {"48 kHz stereo float: every third frame", 2, 32, 48000, 480, 160},
        {"44.1 kHz mono float", 1, 32, 44100, 441, 161},
        {"mono int16 as it is", 1, 16, 48000, 300, 300},
    };
    for (const Case& c : cases) {
        TestCapture d;
        std::vector<float> f;
        std::vector<std::int16_t> s;
        for (int i = 0; i < c.frames * c.channels; ++i) {
            f.push_back(static_cast<float>(i % 7) / 10.0f - 0.3f);
            s.push_back(static_cast<std::int16_t>(i * 3));
        }
        // Mono int16 is stored as it comes, whatever its rate, so 300 frames at 48 kHz stay 300
        // samples.
        const void* data = c.bits == 16 ? static_cast<const void*>(s.data()) : f.data();
        d.DeliverPacket(data, c.frames, c.channels, c.bits, c.rate, false);
        std::vector<std::int16_t> out = Drain(d);
        EXPECT_NEAR(static_cast<int>(out.size()), c.expectSamples, 1) << c.what;
        if (c.bits == 16) {
            EXPECT_EQ(out, s) << c.what;
        } else if (c.rate == 16000) {
            for (int i = 0; i < c.frames; ++i) ASSERT_EQ(out[i], static_cast<std::int16_t>(f[i] * 32767.0f)) << i;
        } else if (c.channels == 2) {
            // Keeping every third stereo frame moves the float index by 6. For k = 2 the samples
            // are 0.2 and 0.3, and their mean scaled by 32767 is 8191.75, which is cut to 8191.
            for (std::size_t k = 0; k < out.size(); ++k) {
                const float l = f[6 * k], r = f[6 * k + 1];
                ASSERT_EQ(out[k], static_cast<std::int16_t>((l * 32767.0f + r * 32767.0f) * 0.5f)) << k;
            }
        }
    }
    // Out-of-range and non-finite floats are clamped before the conversion.
    TestCapture d;
    // Values are held to -1 to 1 first, so -3 gives -32767 and not -32768, infinity gives full
    // scale and NaN gives 0. Converting any of them unclamped would be outside the range of int16.
    const float loud[] = {1.5f, -3.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    d.DeliverPacket(loud, 4, 1, 32, 16000, false);
    EXPECT_EQ(Drain(d), (std::vector<std::int16_t>{32767, -32767, 32767, 0}));
    // Layouts without a conversion give nothing.
    d.DeliverPacket(loud, 2, 2, 16, 16000, false);
    d.DeliverPacket(loud, 1, 4, 32, 16000, false);
    EXPECT_EQ(d.AvailableSamples(), 0);
}

TEST(CaptureConvertTest, OversizedAndShortPacketsAreBounded) {
    // An endpoint delivering 10,000 frames at once (far past the 8,192-byte
    // scratch) still converts all of them, chunk by chunk.
    TestCapture d;
    std::vector<float> big(10000 * 2);
    // Both channels carry the same value, so the mix keeps it, and the sign changes with each
    // frame. A frame lost or repeated where two chunks meet would flip the signs of all that
    // follow.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = (i / 2) % 2 ? 0.25f : -0.25f;
    d.DeliverPacket(big.data(), 10000, 2, 32, 16000, false);
    std::vector<std::int16_t> out = Drain(d);
    ASSERT_EQ(out.size(), 10000u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 2 ? 8191 : -8191) << i;
    // 48 kHz packets of odd lengths keep taking every third frame across packets.
    TestCapture e;
    std::vector<float> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4096.0f;
    int at = 0;
    // The lengths add up to 3000 but mostly don't divide by 3. The first packet yields frames 0, 3
    // and 6; the next one holds only frame 7 and yields nothing, so the position between kept
    // frames has to carry over from packet to packet.
    for (int n : {7, 1, 100, 2, 890, 1000, 1000}) {
        e.DeliverPacket(ramp.data() + at, n, 1, 32, 48000, false);
        at += n;
    }
    out = Drain(e);
    ASSERT_EQ(out.size(), 1000u);
    for (std::size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], static_cast<std::int16_t>(ramp[3 * k] * 32767.0f)) << k;
    // A low rate repeats samples but never writes past one chunk's output.
    TestCapture slow;
    std::vector<float> few(2048, 0.5f);
    // At 4 kHz each frame becomes four samples at 16 kHz, so 2,048 frames give 8,192.
    slow.DeliverPacket(few.data(), 2048, 1, 32, 4000, false);
    EXPECT_EQ(slow.AvailableSamples(), 8192);
    // Silent packets and packets before a start are zero.
    TestCapture quiet;
    // The silent flag overrides the 0.5 in the data, and a null pointer counts as silence even
    // without the flag. Both still add their 100 samples, which keeps the timing.
    quiet.DeliverPacket(few.data(), 100, 1, 32, 16000, true);
    quiet.DeliverPacket(nullptr, 100, 1, 32, 16000, false);
    EXPECT_EQ(Drain(quiet), std::vector<std::int16_t>(200, 0));
}
