// The member table against the full open-addressing table it stands for:
// whatever the changes, both hold the same members in the same slot order
// (the order scripts see), the same count and the same capacity.
#include "core/MemberMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/CoreServices.h"
#include "core/MemoryManager.h"

namespace {

using FullTable = CHashMap<int32_t, RValue*, MemberKeyTraits>;

RValue* Tag(int32_t n) { return reinterpret_cast<RValue*>(uintptr_t(n) * 16 + 16); }

// The keys in slot order, as a walk over the slots and as an iteration.
template <typename Map>
std::vector<int32_t> SlotOrder(const Map& map) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < map.Capacity(); ++i)
        if (map.SlotAt(i).hash != 0) keys.push_back(map.SlotAt(i).key);
    return keys;
}
template <typename Map>
std::vector<int32_t> IterationOrder(const Map& map) {
    std::vector<int32_t> keys;
    for (const auto& e : map) keys.push_back(e.key);
    return keys;
}

void ExpectSame(const CMemberMap& map, const FullTable& full, const std::string& step) {
    ASSERT_EQ(map.Count(), full.Count()) << step;
    ASSERT_EQ(map.Capacity(), full.Capacity()) << step;
    ASSERT_EQ(map.Mask(), full.Mask()) << step;
    const std::vector<int32_t> order = SlotOrder(full);
    ASSERT_EQ(SlotOrder(map), order) << step;
    ASSERT_EQ(IterationOrder(map), order) << step;
    for (int32_t key : order) {
        RValue* const* value = map.Find(key);
        ASSERT_NE(value, nullptr) << step << " key " << key;
        EXPECT_EQ(*value, *full.Find(key)) << step << " key " << key;
        // The same slot index, which reaches the member through SlotAt (the
        // interpreter's slot hints).
        EXPECT_EQ(map.FindIndex(key), full.FindIndex(key)) << step;
        EXPECT_EQ(map.SlotAt(map.FindIndex(key)).key, key) << step;
    }
}

// Random inserts (new and present keys), removals (present and absent, by
// key and by slot) and clears over a pool of keys, checked after each step.
void RunAgainstFullTable(const std::vector<int32_t>& pool, uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    CMemberMap map(8);
    FullTable full(8);
    for (int step = 0; step < steps; ++step) {
        const int32_t key = pool[rng() % pool.size()];
        const uint32_t what = rng() % 100;
        std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(step);
        if (what < 60) {
            name += " insert " + std::to_string(key);
            ASSERT_TRUE(map.Insert(key, Tag(step)));
            ASSERT_TRUE(full.Insert(key, Tag(step)));
        } else if (what < 80) {
            name += " remove " + std::to_string(key);
            RValue* a = nullptr;
            RValue* b = nullptr;
            ASSERT_EQ(map.Remove(key, &a), full.Remove(key, &b)) << name;
            EXPECT_EQ(a, b) << name;
        } else if (what < 98) {
            if (map.Count() == 0) continue;
            // The n-th member in slot order, removed by its slot index.
            const std::vector<int32_t> order = SlotOrder(full);
            const int32_t victim = order[rng() % order.size()];
            name += " remove at the slot of " + std::to_string(victim);
            RValue* a = nullptr;
            RValue* b = nullptr;
            map.RemoveAt(map.FindIndex(victim), &a);
            full.RemoveAt(full.FindIndex(victim), &b);
            EXPECT_EQ(a, b) << name;
        } else {
            name += " clear";
            map.Clear();
            full.Clear();
        }
        ExpectSame(map, full, name);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(MemberMap, KeepsTheFullTablesSlotOrderThroughEveryChange) {
    struct Case {
        const char* what;
        std::vector<int32_t> pool;
        int steps;
    };
    std::vector<int32_t> wide;
    for (int32_t i = 0; i < 64; ++i) wide.push_back(100000 + i * 3);
    const Case cases[] = {
        // Few keys: the table stays at 8 slots, held packed.
        {"small ids", {0, 1, 2, 3, 4, 5}, 400},
        {"user ids", {100000, 100001, 100002, 100003, 100004}, 400},
        // Keys sharing home slots (equal modulo 8 and 16), displaced and
        // wrapping past the last slot, and the ids whose hash would be 0.
        {"shared homes", {7, 15, 23, 31, 6, 14, 39, -1, 0x7FFFFFFE}, 800},
        // Enough keys to pass the growth threshold and back.
        {"growing", {5, 13, 21, 2, 10, 18, 26, 34, 1, 9, 42, 50}, 1500},
        {"wide", wide, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            RunAgainstFullTable(c.pool, seed, c.steps);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(MemberMap, MembersComeOutInSlotOrderNotInsertionOrder) {
    CMemberMap map(8);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.SlotAt(0).hash, 0) << "an empty table has no member";
    ASSERT_TRUE(map.Insert(100003, Tag(1)));
    ASSERT_TRUE(map.Insert(100001, Tag(2)));
    ASSERT_TRUE(map.Insert(100006, Tag(3)));  // home slot 7 is taken by nothing: it stays last
    ASSERT_TRUE(map.Insert(100007, Tag(4)));  // home slot 0
    EXPECT_EQ(SlotOrder(map), (std::vector<int32_t>{100007, 100001, 100003, 100006}));
    EXPECT_EQ(map.Capacity(), 8);
}

int g_raises = 0;
void CountRaise(const char*) { ++g_raises; }

TEST(MemberMap, FailedAllocationsLeaveTheTableAsItWas) {
    g_CoreServices.raiseError = CountRaise;
    CMemberMap map(8);
    FullTable full(8);
    ASSERT_TRUE(map.Insert(1, Tag(1)) && full.Insert(1, Tag(1)));
    // The packed storage cannot grow: the new key is refused, nothing moves.
    MemoryManager_FailNextAllocations(1);
    EXPECT_FALSE(map.Insert(2, Tag(2)));
    ExpectSame(map, full, "refused insert");
    // A present key is replaced without any allocation.
    MemoryManager_FailNextAllocations(1);
    ASSERT_TRUE(map.Insert(1, Tag(10)));
    MemoryManager_FailNextAllocations(0);
    ASSERT_TRUE(full.Insert(1, Tag(10)));
    ExpectSame(map, full, "replaced");
    for (int32_t k = 2; k <= 5; ++k) ASSERT_TRUE(map.Insert(k, Tag(k)) && full.Insert(k, Tag(k)));
    // Growth to 16 slots fails: the member still goes in while a slot is left.
    MemoryManager_FailNextAllocations(1);
    ASSERT_TRUE(map.Insert(6, Tag(6)));
    MemoryManager_FailNextAllocations(1);
    ASSERT_TRUE(full.Insert(6, Tag(6)));
    ExpectSame(map, full, "growth refused");
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Count(), 6);
    // With memory back it grows, and holds the full table's order.
    ASSERT_TRUE(map.Insert(7, Tag(7)) && full.Insert(7, Tag(7)));
    ExpectSame(map, full, "grown after a failure");
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_GT(g_raises, 0);
    CoreServices_Reset();
}

}  // namespace
