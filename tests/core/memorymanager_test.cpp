#include <gtest/gtest.h>

#include <cstring>

#include "core/MemoryManager.h"

namespace {

// A block of 4 GiB and more keeps its whole size: releasing it gives back
// exactly what it took, and resizing it reads the full old size.
TEST(MemoryManagerTest, BlocksOfFourGibibytesAndMoreKeepTheirSize) {
    const uint64_t big = (uint64_t(1) << 32) + 48;
    const uint64_t before = MemoryManager_BytesInUse();
    // Not zero-filled, so the pages are never touched.
    void* p = MemoryManager_AllocBlock(big, __FILE__, __LINE__, false);
    if (!p) GTEST_SKIP() << "the heap refused a block of 4 GiB";
    EXPECT_EQ(MemoryManager_BytesInUse(), before + big);
    std::memset(p, 0x5a, 64);
    // Shrinking copies from the start of the block only.
    auto* small = static_cast<unsigned char*>(MemoryManager_Realloc(p, 64, __FILE__, __LINE__, false));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(MemoryManager_BytesInUse(), before + 64);
    EXPECT_EQ(small[63], 0x5a);
    MemoryManager_Free(small);
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
}

}  // namespace
