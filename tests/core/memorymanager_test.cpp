#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/BlockPool.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"

namespace {

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Runs first in this program: until the pools are switched on, even the
// smallest request is a heap block with a header.
TEST(MemoryManagerTest, BeforeThePoolsAreEnabledSmallRequestsAreHeapBlocks) {
    if (MemoryManager_PoolsEnabled()) GTEST_SKIP() << "pools already enabled in this process";
    const uint64_t before = MemoryManager_BytesInUse();
    void* p = MemoryManager_Alloc(8, __FILE__, __LINE__, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager_FindPool(p), nullptr);
    EXPECT_EQ(MemoryManager_BytesInUse(), before + 8);
    MemoryManager_Free(p);
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
}

// A block of 4 GiB and more keeps its whole size: releasing it gives back
// exactly what it took, and resizing it reads the full old size.
TEST(MemoryManagerTest, BlocksOfFourGibibytesAndMoreKeepTheirSize) {
    const uint64_t big = (uint64_t(1) << 32) + 48;
    const uint64_t before = MemoryManager_BytesInUse();
    // Not zero-filled, so the pages are never touched.
    void* p = MemoryManager_AllocBlock(big, __FILE__, __LINE__, false);
    if (!p) GTEST_SKIP() << "the heap refused a block of 4 GiB";
    EXPECT_EQ(MemoryManager_BytesInUse(), before + big);
    std::memset(p, 0x5a, 640);
    // Shrinking copies from the start of the block only.
    auto* small = static_cast<unsigned char*>(MemoryManager_Realloc(p, 640, __FILE__, __LINE__, false));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(MemoryManager_BytesInUse(), before + 640);
    EXPECT_EQ(small[639], 0x5a);
    MemoryManager_Free(small);
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
}

// Which requests the pools serve: every size up to 512 rounds up to its
// class, exactly 16384 has a class of its own, everything else is a heap
// block counted in the bytes in use.
TEST(MemoryManagerTest, SizeClassesAndHeapBlocks) {
    MemoryManager_SetPoolsEnabled(true);
    const struct {
        uint64_t size;
        uint32_t poolBlock;  // 0: heap block
    } cases[] = {{1, 8},     {8, 8},   {9, 16},    {17, 32},       {33, 48},   {48, 48},
                 {49, 64},   {65, 96}, {96, 96},   {97, 128},      {129, 256}, {257, 512},
                 {512, 512}, {513, 0}, {16383, 0}, {16384, 16384}, {16385, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The class's first chunk is itself a heap block.
        MemoryManager_Free(MemoryManager_Alloc(c.size, __FILE__, __LINE__, false));
        const uint64_t before = MemoryManager_BytesInUse();
        void* p = MemoryManager_Alloc(c.size, __FILE__, __LINE__, true);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsZero(p, c.size));
        BlockPool* pool = MemoryManager_FindPool(p);
        if (c.poolBlock) {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->BlockSize(), c.poolBlock);
            // Aligned to the class size, or to 16 for the 48-byte class.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.poolBlock & (~c.poolBlock + 1)), 0u);
            EXPECT_EQ(MemoryManager_BytesInUse(), before);
        } else {
            EXPECT_EQ(pool, nullptr);
            EXPECT_EQ(MemoryManager_BytesInUse(), before + c.size);
        }
        // Dirty the block: the next zero-filled request of the class must
        // not see it.
        std::memset(p, 0xee, c.size);
        MemoryManager_Free(p);
        EXPECT_EQ(MemoryManager_BytesInUse(), before);
        void* again = MemoryManager_Alloc(c.size, __FILE__, __LINE__, true);
        EXPECT_TRUE(IsZero(again, c.size));
        MemoryManager_Free(again);
    }
}

TEST(MemoryManagerTest, ResizingPoolAndHeapBlocks) {
    MemoryManager_SetPoolsEnabled(true);
    auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(1, __FILE__, __LINE__, true));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "ABCDEFGH", 8);
    // The old size of a pool block is its class size.
    EXPECT_EQ(MemoryManager_Realloc(p, 8, __FILE__, __LINE__, true), p);
    auto* q = static_cast<unsigned char*>(MemoryManager_Realloc(p, 9, __FILE__, __LINE__, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(MemoryManager_FindPool(q)->BlockSize(), 16u);
    EXPECT_EQ(std::memcmp(q, "ABCDEFGH", 8), 0);
    EXPECT_EQ(q[8], 0);
    // Growing into the heap and back.
    auto* big = static_cast<unsigned char*>(MemoryManager_Realloc(q, 4000, __FILE__, __LINE__, true));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::memcmp(big, "ABCDEFGH", 8), 0);
    EXPECT_TRUE(IsZero(big + 16, 4000 - 16));
    // Size 0 releases; null grows from nothing.
    EXPECT_EQ(MemoryManager_Realloc(big, 0, __FILE__, __LINE__, true), nullptr);
    void* fresh = MemoryManager_Realloc(nullptr, 24, __FILE__, __LINE__, true);
    ASSERT_NE(fresh, nullptr);
    MemoryManager_Free(fresh);
    // A failed resize leaves the block as it was.
    void* kept = MemoryManager_Alloc(700, __FILE__, __LINE__, true);
    std::memset(kept, 7, 700);
    MemoryManager_FailNextAllocations(1);
    EXPECT_EQ(MemoryManager_Realloc(kept, 900, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(kept)[699], 7);
    MemoryManager_Free(kept);
}

// Heap blocks resized between heap sizes (through the C library) keep their
// bytes, clear what a zero-filled growth adds and keep the count of bytes in
// use.
TEST(MemoryManagerTest, HeapBlocksResizedWithinTheHeap) {
    MemoryManager_SetPoolsEnabled(true);
    const uint64_t before = MemoryManager_BytesInUse();
    auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(1000, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) p[i] = static_cast<unsigned char>(i * 7);
    const uint64_t sizes[] = {4000, 1 << 20, 3 << 20, 2000, 1000};
    uint64_t kept = 1000;
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        p = static_cast<unsigned char*>(MemoryManager_Realloc(p, size, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager_FindPool(p), nullptr);
        EXPECT_EQ(MemoryManager_BytesInUse(), before + size);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
        if (size > kept) {
            EXPECT_TRUE(IsZero(p + kept, size - kept));
        }
        std::memset(p + 1000, 0x5A, size - 1000);  // the next growth must clear past this
        kept = size;
    }
    MemoryManager_Free(p);
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
}

// A zero-filled resize clears the whole pool block it moves to: a later
// resize within the class keeps the block, and element storage grown that way
// (40 then 48 bytes, 80 then 96, 112 then 128) must not find what the block's earlier
// owner left there.
TEST(MemoryManagerTest, ZeroFilledResizeLeavesNoOldBytesInTheClassSlack) {
    MemoryManager_SetPoolsEnabled(true);
    const struct { uint64_t start, grown, whole; } cases[] = {{32, 40, 48}, {64, 80, 96}, {96, 112, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grown);
        auto* used = static_cast<unsigned char*>(MemoryManager_Alloc(c.whole, __FILE__, __LINE__, false));
        ASSERT_NE(used, nullptr);
        std::memset(used, 0xAB, c.whole);
        MemoryManager_Free(used);
        void* p = MemoryManager_Alloc(c.start, __FILE__, __LINE__, true);
        auto* grown = static_cast<unsigned char*>(MemoryManager_Realloc(p, c.grown, __FILE__, __LINE__, true));
        ASSERT_NE(grown, nullptr);
        ASSERT_EQ(MemoryManager_FindPool(grown)->BlockSize(), c.whole);
        auto* again = static_cast<unsigned char*>(MemoryManager_Realloc(grown, c.whole, __FILE__, __LINE__, true));
        ASSERT_EQ(again, grown);
        EXPECT_TRUE(IsZero(again, c.whole));
        MemoryManager_Free(again);
    }
}

TEST(MemoryManagerTest, ForeignNullAndAlignedBlocks) {
    MemoryManager_Free(nullptr);
    // A block of the C runtime heap goes back there. (Telling it apart reads
    // the bytes in front of it, which AddressSanitizer rightly reports.)
    if (!MemoryManager_IsSystemAllocatorBuild()) MemoryManager_Free(std::malloc(48));

    const uint64_t before = MemoryManager_BytesInUse();
    for (uint64_t alignment : {16u, 64u, 256u, 4096u}) {
        SCOPED_TRACE(alignment);
        auto* a = static_cast<unsigned char*>(MemoryManager_AllocAligned(100, alignment, true));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignment, 0u);
        EXPECT_TRUE(IsZero(a, 100));
        std::memset(a, 0x11, 100);
        auto* r = static_cast<unsigned char*>(MemoryManager_Realloc(a, 2000, __FILE__, __LINE__, true));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[99], 0x11);
        MemoryManager_Free(r);
        MemoryManager_Free(MemoryManager_AllocAligned(32, alignment, false));
    }
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
    EXPECT_EQ(MemoryManager_AllocAligned(16, 24, false), nullptr);  // not a power of two
}

TEST(MemoryManagerTest, CallocRefusesAnOverflowingProduct) {
    EXPECT_EQ(MemoryManager_Calloc(0, 16), nullptr);
    EXPECT_EQ(MemoryManager_Calloc(uint64_t(1) << 33, uint64_t(1) << 33), nullptr);
    void* p = MemoryManager_Calloc(4, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsZero(p, 40));
    MemoryManager_Free(p);
}

// Threads allocating and releasing at once leave every pool's free list
// inside its chunks and every block they were handed distinct.
// Heap bytes of two chunks of every class of the manager (a chunk is about
// 64 KiB; one of 16384-byte blocks holds nine of them): the most that may
// stay behind once every block of a test went back.
uint64_t PoolChunkBytesBound() { return 2 * (8 * 80 * 1024 + 9 * 16384 + 1024); }

TEST(MemoryManagerTest, ThreadsShareThePools) {
    MemoryManager_SetPoolsEnabled(true);
    std::vector<void*> probes;  // one block of each class: the threads cannot empty its chunk
    for (uint64_t size : {8, 16, 32, 48, 64, 128, 256, 512, 16384})
        probes.push_back(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
    const uint64_t before = MemoryManager_BytesInUse();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::vector<unsigned char*> held;
            uint32_t seed = 12345u + uint32_t(t);
            for (int i = 0; i < 20000; ++i) {
                seed = seed * 1103515245u + 12345u;
                const uint64_t size = (seed >> 16) % 5 == 0 ? 16384 : 1 + (seed >> 8) % 600;
                auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
                if (!p) continue;
                p[0] = static_cast<unsigned char>(t);
                p[size - 1] = static_cast<unsigned char>(t);
                held.push_back(p);
                if (held.size() > 64) {
                    unsigned char* old = held[(seed >> 4) % held.size()];
                    EXPECT_EQ(old[0], static_cast<unsigned char>(t));
                    held.erase(std::find(held.begin(), held.end(), old));
                    MemoryManager_Free(old);
                }
            }
            for (unsigned char* p : held) MemoryManager_Free(p);
        });
    }
    for (std::thread& th : threads) th.join();
    const int64_t checked = MemoryManager_CheckedFreeBlocks();
    MemoryManager_CheckPools();
    EXPECT_GT(MemoryManager_CheckedFreeBlocks(), checked);
    // Every block went back and the threads' caches with them: the chunks
    // the threads made are wholly free, and each pool keeps one spare at
    // most (the main thread's cache may still hold blocks of a chunk).
    EXPECT_LE(MemoryManager_BytesInUse(), before + PoolChunkBytesBound());
    for (void* p : probes) MemoryManager_Free(p);
}

// Each thread keeps a few free blocks of its own: released blocks still
// count as free memory, blocks released by another thread than the one that
// took them are reused, and a thread that ends gives all of its blocks back
// to the pools.
TEST(MemoryManagerTest, ThreadBlockCachesGiveEverythingBack) {
    MemoryManager_SetPoolsEnabled(true);
    void* probe = MemoryManager_Alloc(400, __FILE__, __LINE__, false);
    ASSERT_NE(probe, nullptr);
    BlockPool* pool = MemoryManager_FindPool(probe);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->BlockSize(), 512u);
    MemoryManager_Free(probe);

    // The report counts a released block as free at once.
    std::vector<void*> held;
    for (int i = 0; i < 300; ++i) held.push_back(MemoryManager_Alloc(300 + i % 200, __FILE__, __LINE__, false));
    const uint64_t freeBefore = MemoryManager_PoolFreeBytes();
    for (void* p : held) MemoryManager_Free(p);
    EXPECT_EQ(MemoryManager_PoolFreeBytes(), freeBefore + 300 * 512);
    held.clear();

    // One thread takes, another releases; both end.
    const int32_t usedBefore = pool->UsedCount();
    const int32_t chunksBefore = pool->ChunkCount();
    constexpr int kBlocks = 5000;
    std::vector<unsigned char*> handed(kBlocks, nullptr);
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            handed[i] = static_cast<unsigned char*>(MemoryManager_Alloc(512, __FILE__, __LINE__, true));
            if (handed[i]) handed[i][511] = 0x5a;
        }
        produced.store(true);
    });
    // The usage report may be asked for while other threads use the pools.
    while (!produced.load()) EXPECT_GT(MemoryManager_PoolFreeBytes() + 1, 0u);
    producer.join();
    std::thread consumer([&] {
        for (unsigned char* p : handed) {
            EXPECT_EQ(p ? p[511] : 0, 0x5a);
            MemoryManager_Free(p);
        }
    });
    consumer.join();
    EXPECT_EQ(pool->UsedCount(), usedBefore);
    // The chunks the producer needed are wholly free again: one stays as
    // the spare, the others went back.
    EXPECT_LE(pool->ChunkCount(), chunksBefore + 1);
    const int64_t checked = MemoryManager_CheckedFreeBlocks();
    MemoryManager_CheckPools();
    EXPECT_GE(MemoryManager_CheckedFreeBlocks() - checked, pool->FreeCountLocked());
}

TEST(MemoryManagerTest, UsageReportLeavesOutZeroLines) {
    void* held = MemoryManager_Alloc(1000, __FILE__, __LINE__, false);
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    MemoryManager_DumpUsage();
    const std::string text = DebugOutput_CapturedText();
    DebugOutput_ResetSinks();
    MemoryManager_Free(held);
    EXPECT_NE(text.find("Peak memory used = "), std::string::npos) << text;
    EXPECT_NE(text.find("MB\n"), std::string::npos);
    if (MemoryManager_PoolFreeBytes() == 0) {
        EXPECT_EQ(text.find("Free memory"), std::string::npos);
    }
}

// The program's own operator new (not in the sanitizer builds, which keep
// the C++ runtime's): zero-filled storage, a unique block for 0 bytes and
// std::bad_alloc, never null, when the heap refuses.
TEST(MemoryManagerTest, OperatorNewNeverYieldsNull) {
    if (MemoryManager_IsSystemAllocatorBuild()) GTEST_SKIP() << "system allocator build";
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    auto* words = static_cast<uint64_t*>(::operator new(24 * sizeof(uint64_t)));
    EXPECT_TRUE(IsZero(words, 24 * sizeof(uint64_t)));
    ::operator delete(words);
    MemoryManager_FailNextNew(1);
    EXPECT_THROW(static_cast<void>(::operator new(64)), std::bad_alloc);
    MemoryManager_FailNextNew(1);
    EXPECT_EQ(::operator new(64, std::nothrow), nullptr);
}

// The calling thread's count of blocks handed out: pool and heap blocks,
// aligned blocks and heap resizes count, frees and resizes that keep the
// block do not, and another thread's blocks are its own.
TEST(MemoryManagerTest, EachThreadCountsTheBlocksItIsHanded) {
    const uint64_t start = MemoryManager_ThreadAllocations();
    void* small = MemoryManager_Alloc(24, __FILE__, __LINE__, false);
    void* large = MemoryManager_Alloc(100000, __FILE__, __LINE__, false);
    void* aligned = MemoryManager_AllocAligned(64, 64, false);
    EXPECT_EQ(MemoryManager_ThreadAllocations(), start + 3);
    large = MemoryManager_Realloc(large, 200000, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager_ThreadAllocations(), start + 4);
    EXPECT_EQ(MemoryManager_Realloc(large, 200000, __FILE__, __LINE__, false), large);
    MemoryManager_Free(small);
    MemoryManager_Free(large);
    MemoryManager_Free(aligned);
    EXPECT_EQ(MemoryManager_ThreadAllocations(), start + 4);
    if (!MemoryManager_IsSystemAllocatorBuild()) {
        const uint64_t before = MemoryManager_ThreadAllocations();
        ::operator delete(::operator new(16));
        EXPECT_EQ(MemoryManager_ThreadAllocations(), before + 1);
    }
    uint64_t other = 0;
    std::thread([&] {
        const uint64_t mine = MemoryManager_ThreadAllocations();
        MemoryManager_Free(MemoryManager_Alloc(24, __FILE__, __LINE__, false));
        other = MemoryManager_ThreadAllocations() - mine;
    }).join();
    EXPECT_EQ(other, 1u);
}

// A new chunk's blocks are handed out highest first, each filled with 0x78
// when it is first handed out; those not handed out yet count as free and
// pass the free-list check.
TEST(MemoryManagerTest, NewChunkBlocksAreFilledAsTheyAreHandedOut) {
    MemoryManager_SetPoolsEnabled(true);
    MemoryManager_Free(MemoryManager_Alloc(64, __FILE__, __LINE__, false));  // the chunk table exists
    static BlockPool* pool = new BlockPool(128, 32);                         // pools live as long as the process
    auto* a = static_cast<unsigned char*>(pool->Alloc(false));
    auto* b = static_cast<unsigned char*>(pool->Alloc(false));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a - b, 128);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 128, 0u);
    for (unsigned char* block : {a, b})
        EXPECT_EQ(std::count(block, block + 128, 0x78), 128) << "filled whole when first handed out";
    EXPECT_EQ(pool->FreeCount(), 29);
    const int64_t before = MemoryManager_CheckedFreeBlocks();
    pool->CheckFreeList();
    EXPECT_EQ(MemoryManager_CheckedFreeBlocks() - before, 29);
    // Released blocks come back first; the rest of the chunk after them.
    EXPECT_TRUE(pool->Free(a));
    EXPECT_EQ(pool->Alloc(true), a);
    void* first = nullptr;
    void* last = nullptr;
    EXPECT_EQ(pool->TakeBlocks(100, &first, &last), 29);
    EXPECT_EQ(first, b - 128);
    EXPECT_EQ(pool->FreeCount(), 0);
    // Then a new chunk.
    EXPECT_NE(pool->Alloc(false), nullptr);
    EXPECT_EQ(pool->FreeCount(), 30);
}

// Blocks walk through a chain by their first words; the chain's last link is
// whatever the block held.
std::vector<void*> ChainBlocks(void* first, int32_t count) {
    std::vector<void*> blocks;
    for (void* b = first; int32_t(blocks.size()) < count; std::memcpy(&b, b, sizeof b)) blocks.push_back(b);
    return blocks;
}

// Chains handed back to a pool come out again whole, split when a taker
// wants fewer, block by block when the free list is empty; every block of a
// kept chain counts as free and passes the free-list check.
TEST(MemoryManagerTest, ReturnedBlockChainsAreHandedOutAgainIntact) {
    MemoryManager_SetPoolsEnabled(true);
    MemoryManager_Free(MemoryManager_Alloc(64, __FILE__, __LINE__, false));  // the chunk table exists
    static BlockPool* pool = new BlockPool(64, 64);                          // pools live as long as the process
    auto checkedFree = [] {
        const int64_t before = MemoryManager_CheckedFreeBlocks();
        pool->CheckFreeList();
        return MemoryManager_CheckedFreeBlocks() - before;
    };
    void* first = nullptr;
    void* last = nullptr;
    // Take every block of the first chunk: the free list is empty.
    const int32_t all = pool->TakeBlocks(1000, &first, &last);
    ASSERT_GT(all, 20);
    EXPECT_EQ(pool->FreeCount(), 0);
    std::vector<void*> taken = ChainBlocks(first, all);
    EXPECT_EQ(taken.back(), last);

    // A returned chain of ten (its last link left pointing elsewhere).
    std::memcpy(taken[9], &taken[20], sizeof(void*));
    pool->ReturnBlocks(taken[0], taken[9], 10);
    EXPECT_EQ(pool->FreeCount(), 10);
    EXPECT_EQ(checkedFree(), 10);
    ASSERT_EQ(pool->TakeBlocks(10, &first, &last), 10);
    EXPECT_EQ(first, taken[0]);
    EXPECT_EQ(last, taken[9]);
    EXPECT_EQ(pool->FreeCount(), 0);

    // Fewer wanted than the chain holds: the rest stays free.
    std::memcpy(taken[9], &taken[20], sizeof(void*));
    pool->ReturnBlocks(taken[0], taken[9], 10);
    ASSERT_EQ(pool->TakeBlocks(4, &first, &last), 4);
    EXPECT_EQ(ChainBlocks(first, 4), std::vector<void*>(taken.begin(), taken.begin() + 4));
    EXPECT_EQ(last, taken[3]);
    EXPECT_EQ(pool->FreeCount(), 6);
    EXPECT_EQ(checkedFree(), 6);
    ASSERT_EQ(pool->TakeBlocks(100, &first, &last), 6);
    EXPECT_EQ(ChainBlocks(first, 6), std::vector<void*>(taken.begin() + 4, taken.begin() + 10));

    // Single allocations take from a kept chain before a new chunk is made.
    pool->ReturnBlocks(taken[0], taken[2], 3);
    std::vector<void*> singles;
    for (int i = 0; i < 3; ++i) singles.push_back(pool->Alloc(true));
    EXPECT_EQ(singles, std::vector<void*>(taken.begin(), taken.begin() + 3));
    EXPECT_EQ(pool->FreeCount(), 0);
    EXPECT_EQ(static_cast<unsigned char*>(singles[2])[63], 0);

    // Many chains at once (more than any fixed set): all kept, all counted.
    for (int i = 0; i + 1 < all; i += 2) pool->ReturnBlocks(taken[size_t(i)], taken[size_t(i)], 1);
    EXPECT_EQ(pool->FreeCount(), all / 2);
    EXPECT_EQ(checkedFree(), pool->FreeCount());
}

// A chunk goes back to the heap once its last block is released while
// blocks of other chunks stay in use; the pool keeps one wholly free chunk
// as a spare and hands its blocks out again before it makes a new chunk.
TEST(MemoryManagerTest, AWhollyFreeChunkIsKeptAsTheSpareOrGivenBack) {
    MemoryManager_SetPoolsEnabled(true);
    MemoryManager_Free(MemoryManager_Alloc(64, __FILE__, __LINE__, false));  // the chunk table exists
    static BlockPool* pool = new BlockPool(64, 16);                          // 15 blocks a chunk
    auto checkedFree = [] {
        const int64_t before = MemoryManager_CheckedFreeBlocks();
        pool->CheckFreeList();
        return MemoryManager_CheckedFreeBlocks() - before;
    };
    // Three chunks, full: a new chunk is made only once the last is used up.
    std::vector<void*> chunk[3];
    for (auto& blocks : chunk)
        for (int i = 0; i < 15; ++i) blocks.push_back(pool->Alloc(false));
    ASSERT_EQ(pool->ChunkCount(), 3);
    EXPECT_EQ(pool->FreeCount(), 0);
    for (int c = 0; c < 3; ++c)
        for (void* b : chunk[c]) ASSERT_EQ(MemoryManager_FindPool(b), pool);

    // The first chunk empties: it is the spare and stays.
    for (void* b : chunk[0]) EXPECT_TRUE(pool->Free(b));
    EXPECT_EQ(pool->ChunkCount(), 3);
    EXPECT_EQ(pool->SpareChunkCount(), 1);
    EXPECT_EQ(pool->FreeCount(), 15);

    // The second one empties while the third stays in use: it goes back,
    // out of the chunk table too, and its bytes leave the heap count.
    const uint64_t heapBefore = MemoryManager_BytesInUse();
    for (size_t i = 0; i + 1 < chunk[1].size(); ++i) pool->Free(chunk[1][i]);
    EXPECT_EQ(pool->ChunkCount(), 3) << "one block still in use";
    pool->Free(chunk[1].back());
    EXPECT_EQ(pool->ChunkCount(), 2);
    EXPECT_EQ(pool->SpareChunkCount(), 1);
    EXPECT_EQ(pool->FreeCount(), 15);
    EXPECT_EQ(pool->UsedCount(), 15);
    EXPECT_LT(MemoryManager_BytesInUse(), heapBefore);
    EXPECT_EQ(MemoryManager_FindPool(chunk[1][0]), nullptr);
    EXPECT_EQ(MemoryManager_FindPool(chunk[2][0]), pool);
    EXPECT_EQ(checkedFree(), 15);

    // The spare's blocks come out before a new chunk is made.
    std::vector<void*> again;
    for (int i = 0; i < 15; ++i) again.push_back(pool->Alloc(true));
    std::vector<void*> sortedAgain = again, sortedFirst = chunk[0];
    std::sort(sortedAgain.begin(), sortedAgain.end());
    std::sort(sortedFirst.begin(), sortedFirst.end());
    EXPECT_EQ(sortedAgain, sortedFirst);
    EXPECT_EQ(pool->SpareChunkCount(), 0);
    EXPECT_TRUE(IsZero(again[14], 64));
    void* fresh = pool->Alloc(false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(pool->ChunkCount(), 3);

    // Everything back, in chains that mix the chunks: one chunk stays.
    again.push_back(fresh);
    for (void* b : chunk[2]) again.push_back(b);
    std::reverse(again.begin() + 8, again.end());
    for (size_t i = 0; i + 1 < again.size(); ++i) std::memcpy(again[i], &again[i + 1], sizeof(void*));
    pool->ReturnBlocks(again.front(), again.back(), int32_t(again.size()));
    EXPECT_EQ(pool->UsedCount(), 0);
    EXPECT_EQ(pool->ChunkCount(), 1);
    EXPECT_EQ(pool->SpareChunkCount(), 1);
    EXPECT_EQ(checkedFree(), pool->FreeCount());
}

// While many blocks are in use a pool keeps more than one spare (a steady
// churn does not give chunks back and take them again every time); once the
// blocks are gone the spares beyond one go back as well.
TEST(MemoryManagerTest, SparesFollowTheBlocksInUse) {
    MemoryManager_SetPoolsEnabled(true);
    MemoryManager_Free(MemoryManager_Alloc(64, __FILE__, __LINE__, false));  // the chunk table exists
    static BlockPool* pool = new BlockPool(32, 9);                           // 8 blocks a chunk
    std::vector<void*> blocks;
    for (int i = 0; i < 8 * 40; ++i) blocks.push_back(pool->Alloc(false));
    ASSERT_EQ(pool->ChunkCount(), 40);
    // Empty every other chunk: 20 stay in use (160 blocks), so up to ten
    // spares are kept.
    for (int c = 0; c < 40; c += 2)
        for (int i = 0; i < 8; ++i) pool->Free(blocks[size_t(c * 8 + i)]);
    EXPECT_EQ(pool->SpareChunkCount(), 10);
    EXPECT_EQ(pool->ChunkCount(), 30);
    // Then the rest: one spare is left.
    for (int c = 1; c < 40; c += 2)
        for (int i = 0; i < 8; ++i) pool->Free(blocks[size_t(c * 8 + i)]);
    EXPECT_EQ(pool->UsedCount(), 0);
    EXPECT_EQ(pool->ChunkCount(), 1);
    EXPECT_EQ(pool->SpareChunkCount(), 1);
    EXPECT_EQ(pool->FreeCount(), 8);
}

// Through the manager, for every class: the chunks a burst of blocks needed
// go back once the blocks are released (the thread's block cache and the
// spare may keep a few), and blocks made afterwards are sound.
TEST(MemoryManagerTest, EveryClassGivesBackTheChunksOfABurst) {
    MemoryManager_SetPoolsEnabled(true);
    for (uint64_t size : {1, 16, 24, 40, 60, 100, 200, 500, 16384}) {
        SCOPED_TRACE(size);
        void* probe = MemoryManager_Alloc(size, __FILE__, __LINE__, false);
        BlockPool* pool = MemoryManager_FindPool(probe);
        ASSERT_NE(pool, nullptr);
        const int32_t chunksBefore = pool->ChunkCount();
        // About ten chunks' worth. The list is made first: where the C++
        // heap is the manager's (the Windows build), it counts in use too.
        const int32_t count = pool->BlockSize() == 16384 ? 70 : int32_t(10 * 65536 / pool->BlockSize());
        std::vector<unsigned char*> held;
        held.reserve(size_t(count));
        const uint64_t heapBefore = MemoryManager_BytesInUse();
        for (int32_t i = 0; i < count; ++i) {
            auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
            ASSERT_NE(p, nullptr);
            p[0] = static_cast<unsigned char>(i);
            held.push_back(p);
        }
        EXPECT_GE(pool->ChunkCount(), chunksBefore + 8);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(held[size_t(i)][0], static_cast<unsigned char>(i));
            MemoryManager_Free(held[size_t(i)]);
        }
        EXPECT_LE(pool->ChunkCount(), chunksBefore + 3);
        EXPECT_LE(MemoryManager_BytesInUse(), heapBefore + 3 * 160 * 1024);
        const int64_t checked = MemoryManager_CheckedFreeBlocks();
        MemoryManager_CheckPools();
        EXPECT_GT(MemoryManager_CheckedFreeBlocks(), checked);
        void* after = MemoryManager_Alloc(size, __FILE__, __LINE__, true);
        EXPECT_TRUE(IsZero(after, size));
        MemoryManager_Free(after);
        MemoryManager_Free(probe);
    }
}

// A chunk the heap refuses is reported by the caller that asked for the
// block, after the pool's lock is let go (the report reads every pool).
TEST(MemoryManagerTest, ARefusedChunkLeavesThePoolUsable) {
    MemoryManager_SetPoolsEnabled(true);
    MemoryManager_Free(MemoryManager_Alloc(64, __FILE__, __LINE__, false));  // the chunk table exists
    static BlockPool* pool = new BlockPool(32, 16);
    MemoryManager_FailNextAllocations(1);
    EXPECT_EQ(pool->Alloc(false), nullptr);
    EXPECT_EQ(pool->ChunkCount(), 0);
    void* first = nullptr;
    void* last = nullptr;
    MemoryManager_FailNextAllocations(1);
    EXPECT_EQ(pool->TakeBlocks(4, &first, &last), 0);
    void* block = pool->Alloc(false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pool->ChunkCount(), 1);
    EXPECT_TRUE(pool->Free(block));
}

}  // namespace
