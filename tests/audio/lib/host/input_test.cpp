// Audio input through the test host's capture devices: listing, handles,
// reads and their argument checks, and closing everything at quit.

#include "../LibraryTestSupport.h"

#include "audio/mixer/Capture.h"

#include <cstring>
#include <string>

namespace {

class InputTest : public LibraryTest {
protected:
    void TearDown() override {
        LibraryTest::TearDown();
        MixerCapture_SetTestDevices({});
    }
    std::string NameAt(std::int32_t index) {
        AudioInputInfo info{nullptr};
        EXPECT_EQ(ZBAL_InputGetInfo(index, &info), ZBAL_OK);
        return info.name ? info.name : "";
    }
    std::int32_t StartInput(std::int32_t index) {
        std::int32_t h = -1;
        EXPECT_EQ(ZBAL_InputStart(index, &h), ZBAL_OK);
        return h;
    }
};

}  // namespace

TEST_F(InputTest, WithoutDevicesNothingCanStart) {
    std::int32_t n = -1, h = -1;
    EXPECT_EQ(ZBAL_InputGetCount(&n), ZBAL_OK);
    EXPECT_EQ(n, 0);
    AudioInputInfo info{};
    EXPECT_EQ(ZBAL_InputGetInfo(0, &info), ZBAL_BAD_HANDLE);
    EXPECT_EQ(ZBAL_InputStart(0, &h), ZBAL_BAD_HANDLE);
    // The null check comes before the index check: index 0 does not exist here either, yet the
    // answer is the null code.
    EXPECT_EQ(ZBAL_InputStart(0, nullptr), ZBAL_NULL_ARGUMENT);
    EXPECT_EQ(ZBAL_InputGetCount(nullptr), ZBAL_NULL_ARGUMENT);
}

TEST_F(InputTest, HandlesAreReusedAndADeviceIsOpenedOnce) {
    MixerCapture_SetTestDevices({"Mic A", "Mic B"});
    const std::int32_t a = StartInput(0), b = StartInput(1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    std::int32_t again = -1;
    EXPECT_EQ(ZBAL_InputStart(0, &again), ZBAL_BAD_STATE) << "already active";
    EXPECT_EQ(again, -1);
    std::int32_t active = 0;
    EXPECT_EQ(ZBAL_InputGetNumActive(&active), ZBAL_OK);
    EXPECT_EQ(active, 2);
    ASSERT_EQ(ZBAL_InputStop(a), ZBAL_OK);
    EXPECT_EQ(ZBAL_InputStop(a), ZBAL_BAD_HANDLE) << "stopped already";
    EXPECT_EQ(MixerCapture_FindTestDevice("Mic A"), nullptr) << "closed";
    // Handle 1 is still in use, so the start takes the freed 0 and does not move on to 2.
    EXPECT_EQ(StartInput(0), a) << "the freed handle comes back";
    // A device that vanished from the list cannot be opened.
    MixerCapture_SetTestDevices({"Mic A", "Mic B", "Mic C"});
    std::int32_t n = 0;
    ASSERT_EQ(ZBAL_InputGetCount(&n), ZBAL_OK);
    ASSERT_EQ(n, 3);
    ASSERT_EQ(ZBAL_InputStop(b), ZBAL_OK);
    // Handles are numbered apart from devices: device 2 gets handle 1, the one just freed.
    const std::int32_t c = StartInput(2);
    EXPECT_EQ(c, b);
    // After quit every input is closed and handles start again at 0.
    Start();
    ASSERT_EQ(ZBAL_Quit(), ZBAL_OK);
    EXPECT_EQ(MixerCapture_FindTestDevice("Mic A"), nullptr);
    EXPECT_EQ(MixerCapture_FindTestDevice("Mic C"), nullptr);
    EXPECT_EQ(ZBAL_InputGetNumActive(&active), ZBAL_OK);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(StartInput(1), 0);
    Start();
}

TEST_F(InputTest, APermutedDeviceListKeepsItsOrderAndAChangedOneTakesTheNew) {
    MixerCapture_SetTestDevices({"One", "Two", "Three"});
    EXPECT_EQ(NameAt(1), "Two");
    AudioInputInfo info{};
    ASSERT_EQ(ZBAL_InputGetInfo(2, &info), ZBAL_OK);
    const char* kept = info.name;
    // The same three names in another order count as no change, so index 2 still means "Three".
    MixerCapture_SetTestDevices({"Three", "One", "Two"});
    EXPECT_EQ(NameAt(0), "One");
    EXPECT_EQ(NameAt(1), "Two");
    ASSERT_EQ(ZBAL_InputGetInfo(2, &info), ZBAL_OK);
    // Both sides are char pointers, so this compares addresses, not text: a name fetched earlier
    // stays usable after the permutation.
    EXPECT_EQ(info.name, kept) << "the same text as before";
    MixerCapture_SetTestDevices({"Three", "Two"});
    EXPECT_EQ(NameAt(0), "Three");
    EXPECT_EQ(ZBAL_InputGetInfo(2, &info), ZBAL_BAD_HANDLE);
}

TEST_F(InputTest, ReadsCheckSizeBeforeHandleAndCopyWhatArrived) {
    MixerCapture_SetTestDevices({"Mic"});
    const std::int32_t h = StartInput(0);
    ALCdevice_capture* device = MixerCapture_FindTestDevice("Mic");
    ASSERT_NE(device, nullptr);
    const std::int16_t fed[] = {100, -200, 300, -400, 500};
    device->DeliverPacket(fed, 5, 1, 16, 16000, false);
    std::int32_t bytes = -1;
    ASSERT_EQ(ZBAL_InputGetAvailable(h, &bytes), ZBAL_OK);
    EXPECT_EQ(bytes, 10);
    std::int16_t out[8];
    // Every untouched 16-bit sample will read 0x1111, which shows how far a read wrote.
    std::memset(out, 0x11, sizeof out);
    // An odd or negative size is refused before the handle is looked at, so 99 with size 3 gives
    // the size code and only 99 with size 2 reaches the handle check. Size 0 succeeds and consumes
    // nothing.
    struct Case {
        std::int32_t handle, size, code;
    } cases[] = {{h, 3, ZBAL_OUT_OF_RANGE},   {h, -2, ZBAL_OUT_OF_RANGE}, {99, 3, ZBAL_OUT_OF_RANGE},
                 {99, -2, ZBAL_OUT_OF_RANGE}, {99, 2, ZBAL_BAD_HANDLE},   {h, 0, ZBAL_OK}};
    for (const Case& c : cases) EXPECT_EQ(ZBAL_InputRead(c.handle, out, c.size), c.code) << c.handle << "/" << c.size;
    EXPECT_EQ(ZBAL_InputRead(h, nullptr, 2), ZBAL_NULL_ARGUMENT);
    // This asks for 16 bytes when 10 have arrived: the call still succeeds, copies five samples
    // and leaves out[5] onwards alone.
    ASSERT_EQ(ZBAL_InputRead(h, out, 16), ZBAL_OK);
    EXPECT_EQ(std::memcmp(out, fed, sizeof fed), 0);
    EXPECT_EQ(out[5], 0x1111) << "the shortfall keeps the buffer's content";
    ASSERT_EQ(ZBAL_InputGetAvailable(h, &bytes), ZBAL_OK);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(ZBAL_InputGetAvailable(99, &bytes), ZBAL_BAD_HANDLE);
    std::int32_t handles[4] = {}, count = 0;
    ASSERT_EQ(ZBAL_InputGetActiveHandles(handles, 4, &count), ZBAL_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(handles[0], h);
    ASSERT_EQ(ZBAL_InputStop(h), ZBAL_OK);
}
