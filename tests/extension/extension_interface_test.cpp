// Entries of the interface table a DLL receives, called as a DLL calls
// them: by slot, through the function types the table promises.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "extension/ExtensionInterface.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "platform/Thread.h"

namespace {

// Fills an interface table for each test and calls its entries by slot number, with debug output
// captured for the entries that report through it. The tests cover text encoding, values, maps and
// buffers, and check the refusals as well as the results. Maps and buffers live outside the table
// and are named by index, so a test has to destroy what it creates.
class InterfaceTable : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        ExtensionInterface_Fill(&m_table);
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        g_DebugOutputSinks.captureEnabled = false;
        DebugOutput_ClearCapture();
    }
    template <typename F>
    F At(int slot) {
        // The cast is unchecked: F must match the real signature of the slot exactly, or the call
        // is undefined behaviour.
        return reinterpret_cast<F>(m_table.slots[slot]);
    }
    ZBVorrelInterface m_table;
};

TEST_F(InterfaceTable, EverySlotIsFilled) {
    for (int i = 0; i < EXTENSION_INTERFACE_SLOTS; ++i) EXPECT_NE(m_table.slots[i], nullptr) << "slot " << i;
}

TEST_F(InterfaceTable, Base64RefusesADestinationWithoutRoomForItsEnd) {
    auto encode = At<bool (*)(const void*, int32_t, char*, int32_t)>(65);
    char out[16] = {};
    // Three bytes encode to four characters, "YWJj", and the terminating zero needs a fifth byte.
    // A size of 4 is therefore refused, while 8 is enough.
    EXPECT_FALSE(encode("abc", 3, out, 4));
    EXPECT_TRUE(encode("abc", 3, out, 8));
    EXPECT_STREQ(out, "YWJj");
}

// (The struct entries are used by the callback DLL in the run tests.)
TEST_F(InterfaceTable, AValueOfAnotherKindHasNoArrayLength) {
    RValue real = RValue_MakeReal(2);
    // The answer is -1, which no real array length can be.
    EXPECT_EQ(At<int32_t (*)(const RValue*)>(98)(&real), -1);
    RValue text = RValue_MakeUndefined();
    At<void (*)(RValue*, const char*)>(28)(&text, "abc");
    EXPECT_STREQ(RValue_GetStringText(&text), "abc");
    EXPECT_EQ(At<int32_t (*)(const RValue*)>(98)(&text), -1);
    // Slot 27 clears the string that slot 28 stored, and the value must then read as undefined.
    At<void (*)(RValue*)>(27)(&text);
    EXPECT_EQ(RValue_GetKind(&text), VALUE_UNDEFINED);
}

TEST_F(InterfaceTable, MapsAndBuffersAreReachedByIndex) {
    const int32_t map = DsMap_CreateFromArgs(0);
    ASSERT_GE(map, 0);
    // 1 << 40 does not fit in 32 bits, so the value has to travel as int64_t.
    EXPECT_TRUE(At<bool (*)(int32_t, const char*, int64_t)>(50)(map, "big", 1LL << 40));
    EXPECT_FALSE(At<bool (*)(int32_t, const char*, int64_t)>(50)(map, "big", 1)) << "the key is there";
    At<void (*)(int32_t, const char*, bool)>(72)(map, "on", true);
    At<void (*)(int32_t)>(74)(map);
    // The second destroy is deliberate: it must only print the message checked below.
    At<void (*)(int32_t)>(74)(map);
    EXPECT_NE(
        std::string(DebugOutput_CapturedText())
            .find("DestroyDsMap Attempting to destroy map that has already been destroyed " + std::to_string(map)),
        std::string::npos);

    const int32_t buffer = At<int32_t (*)(int32_t, int32_t, int32_t)>(53)(8, 1, 1);  // a growing buffer
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(
        At<int32_t (*)(int32_t, int32_t, const void*, int32_t, bool, bool)>(52)(buffer, 0, "hello", 5, true, false), 5);
    void* data = nullptr;
    int32_t size = 0;
    EXPECT_TRUE(At<bool (*)(int32_t, void**, int32_t*)>(51)(buffer, &data, &size));
    ASSERT_EQ(size, 5);
    EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
    // The block from slot 51 goes back through slot 6, apart from the buffer itself, which is
    // freed at the end. Its bytes must be compared before this call.
    At<void (*)(void*)>(6)(data);
    // An unknown index gives false here, -1 from the write in slot 52 and null from slot 85.
    EXPECT_FALSE(At<bool (*)(int32_t, void**, int32_t*)>(51)(buffer + 1000, &data, &size));
    EXPECT_EQ(At<int32_t (*)(int32_t, int32_t, const void*, int32_t, bool, bool)>(52)(-1, 0, "x", 1, false, false), -1);
    EXPECT_EQ(At<void* (*)(int32_t)>(85)(-5), nullptr);
    Buffer_FreeSlot(buffer);
}

}  // namespace
