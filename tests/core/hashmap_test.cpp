#include "core/HashMap.h"

#include "core/CoreServices.h"
#include "core/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Checks the Robin Hood layout of a map: every entry is reachable from its
// home slot through occupied slots, and a displaced entry is never preceded by
// an entry that is further from home by less than one step (which is what
// lets a lookup stop early).
template <typename Map>
void ExpectRobinHoodLayout(const Map& map) {
  const int32_t cap = map.Capacity();
  const uint32_t mask = static_cast<uint32_t>(map.Mask());
  int32_t occupied = 0;
  for (int32_t i = 0; i < cap; ++i) {
    const auto& s = map.SlotAt(i);
    if (s.hash == 0) continue;
    ++occupied;
    ASSERT_GT(s.hash, 0);
    const uint32_t dist = (static_cast<uint32_t>(i) - static_cast<uint32_t>(s.hash)) & mask;
    if (dist == 0) continue;
    const auto& prev = map.SlotAt(static_cast<int32_t>((static_cast<uint32_t>(i) - 1) & mask));
    ASSERT_NE(prev.hash, 0) << "gap before displaced entry at slot " << i;
    const uint32_t prevDist =
        ((static_cast<uint32_t>(i) - 1) - static_cast<uint32_t>(prev.hash)) & mask;
    ASSERT_GE(prevDist + 1, dist) << "entry at slot " << i << " travelled too far";
  }
  ASSERT_EQ(occupied, map.Count());
}

// Runs a long random sequence of inserts, finds and removes against
// std::unordered_map. Phases of mostly-inserts and mostly-removes make the
// map grow and shrink several times.
template <typename Map, typename Key, typename KeyHash = std::hash<Key>>
void RunAgainstReference(Map& map, const std::vector<Key>& keys, uint32_t seed, bool shrink,
                         int32_t* maxCapacity, int32_t* minCapacityAfterMax) {
  std::unordered_map<Key, int64_t, KeyHash> ref;
  std::mt19937 rng(seed);
  *maxCapacity = map.Capacity();
  *minCapacityAfterMax = map.Capacity();
  for (int round = 0; round < 60000; ++round) {
    const bool growing = (round / 5000) % 2 == 0;
    const Key& key = keys[rng() % keys.size()];
    const uint32_t op = rng() % 10;
    if (op < (growing ? 6u : 2u)) {
      const int64_t value = static_cast<int64_t>(rng());
      ASSERT_TRUE(map.Insert(key, value));
      ref[key] = value;
    } else if (op < 8) {
      const bool removed = map.Remove(key);
      ASSERT_EQ(removed, ref.erase(key) == 1);
      if (shrink) map.Shrink();
    } else {
      const int64_t* found = map.Find(key);
      auto it = ref.find(key);
      ASSERT_EQ(found != nullptr, it != ref.end());
      if (found) {
        ASSERT_EQ(*found, it->second);
      }
    }
    ASSERT_EQ(static_cast<size_t>(map.Count()), ref.size());
    if (map.Capacity() > *maxCapacity) {
      *maxCapacity = map.Capacity();
      *minCapacityAfterMax = map.Capacity();
    }
    if (map.Capacity() < *minCapacityAfterMax) *minCapacityAfterMax = map.Capacity();
    if (round % 997 == 0) {
      ExpectRobinHoodLayout(map);
      size_t seen = 0;
      for (const auto& e : map) {
        auto it = ref.find(e.key);
        ASSERT_NE(it, ref.end());
        ASSERT_EQ(e.value, it->second);
        ++seen;
      }
      ASSERT_EQ(seen, ref.size());
    }
  }
  for (const auto& [k, v] : ref) {
    const int64_t* found = map.Find(k);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(*found, v);
  }
}

// Texts hashed by their first two bytes only: keys that start alike collide,
// so only the text comparison tells them apart.
struct TwoByteStringTraits {
  static uint32_t Hash(const char* t) {
    const uint32_t a = static_cast<unsigned char>(t[0]);
    return a == 0 ? 1u : (a << 8) + static_cast<unsigned char>(t[1]) + 1u;
  }
  static bool Equal(const char* a, const char* b) { return StringKeyTraits::Equal(a, b); }
  static constexpr bool kGrowOnLongProbe = true;
};

struct CStrHash {
  size_t operator()(const char* s) const { return std::hash<std::string>()(s); }
};

std::string Numbered(const char* prefix, size_t n) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%s%zu", prefix, n);
  return buf;
}

// Interned texts (the map keeps pointers): equal texts share one pointer so
// the reference map can key by pointer too.
std::vector<std::string> MakeNames(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(Numbered("name_", i * 7919 % 100003));
  return names;
}

CScriptObject* FakeObject(uintptr_t address) { return reinterpret_cast<CScriptObject*>(address); }

TEST(HashMapRandom, MemberIdsIncludingHashZeroIds) {
  int32_t maxCap = 0, minAfter = 0;
  CHashMap<int32_t, int64_t, MemberKeyTraits> map;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < 3000; ++i) keys.push_back(i * 8);  // shared home slots
  keys.push_back(-1);
  keys.push_back(0x7FFFFFFF);
  keys.push_back(0x7FFFFFFE);
  RunAgainstReference(map, keys, 1, true, &maxCap, &minAfter);
  EXPECT_GE(maxCap, 2048);
  EXPECT_LT(minAfter, maxCap);
}

TEST(HashMapRandom, IntKeysWithCollidingHashes) {
  // k and k + 2^31 have the same 31-bit hash.
  int32_t maxCap = 0, minAfter = 0;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < 1500; ++i) {
    keys.push_back(i * 3);
    keys.push_back(static_cast<int32_t>(static_cast<uint32_t>(i * 3) ^ 0x80000000u));
  }
  using Map = CHashMap<int32_t, int64_t, IntKeyTraits>;
  ASSERT_EQ(Map::HashOf(keys[2]), Map::HashOf(keys[3]));
  Map map;
  RunAgainstReference(map, keys, 2, true, &maxCap, &minAfter);
  EXPECT_LT(minAfter, maxCap);
}

TEST(HashMapRandom, PointerKeysWithSharedHomeSlots) {
  // Objects 64 bytes apart, and 4096 apart (which share home slots).
  int32_t maxCap = 0, minAfter = 0;
  CHashMap<CScriptObject*, int64_t, PtrKeyTraits> map;
  std::vector<CScriptObject*> keys;
  for (uintptr_t i = 1; i <= 1500; ++i) keys.push_back(FakeObject(0x10000000 + i * 64));
  for (uintptr_t i = 1; i <= 500; ++i) keys.push_back(FakeObject(0x40000000 + i * 4096));
  RunAgainstReference(map, keys, 3, true, &maxCap, &minAfter);
  EXPECT_LT(minAfter, maxCap);
}

TEST(HashMapRandom, TextKeys) {
  int32_t maxCap = 0, minAfter = 0;
  const std::vector<std::string> names = MakeNames(3000);
  std::vector<const char*> keys;
  for (const auto& n : names) keys.push_back(n.c_str());
  CStringHashMap<int64_t> map;
  RunAgainstReference<CStringHashMap<int64_t>, const char*, CStrHash>(map, keys, 4, false, &maxCap,
                                                                      &minAfter);
  EXPECT_GE(maxCap, 2048);
}

TEST(HashMapRandom, TextKeysThatAllCollide) {
  // About a hundred distinct hashes: entries are told apart by their text.
  int32_t maxCap = 0, minAfter = 0;
  const std::vector<std::string> names = MakeNames(600);
  std::vector<const char*> keys;
  for (const auto& n : names) keys.push_back(n.c_str() + 5);  // the digits
  CHashMap<const char*, int64_t, TwoByteStringTraits> map;
  RunAgainstReference<decltype(map), const char*, CStrHash>(map, keys, 5, false, &maxCap, &minAfter);
}

// Finds two different texts whose 31-bit text hashes are equal.
std::pair<std::string, std::string> FindCollidingNames() {
  std::unordered_map<uint32_t, std::string> seen;
  for (uint32_t i = 0;; ++i) {
    std::string name = Numbered("v", i);
    const uint32_t h = Hash_Murmur3(name.c_str()) & 0x7FFFFFFFu;
    auto [it, fresh] = seen.emplace(h, name);
    if (!fresh) return {it->second, name};
  }
}

TEST(HashMapText, NamesWithEqualHashesKeepSeparateEntries) {
  const auto [a, b] = FindCollidingNames();
  ASSERT_NE(a, b);
  ASSERT_EQ(Hash_Murmur3(a.c_str()) & 0x7FFFFFFF, Hash_Murmur3(b.c_str()) & 0x7FFFFFFF);

  CStringHashMap<int32_t> map;
  ASSERT_TRUE(map.Insert(a.c_str(), 100001));
  ASSERT_TRUE(map.Insert(b.c_str(), 100002));
  EXPECT_EQ(map.Count(), 2);

  // Lookups go by content, not by the stored pointer.
  const std::string aCopy = a, bCopy = b;
  ASSERT_NE(map.Find(aCopy.c_str()), nullptr);
  ASSERT_NE(map.Find(bCopy.c_str()), nullptr);
  EXPECT_EQ(*map.Find(aCopy.c_str()), 100001);
  EXPECT_EQ(*map.Find(bCopy.c_str()), 100002);

  // Replacing one leaves the other alone; removing one leaves the other.
  ASSERT_TRUE(map.Insert(bCopy.c_str(), 7));
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(*map.Find(a.c_str()), 100001);
  EXPECT_TRUE(map.Remove(aCopy.c_str()));
  EXPECT_EQ(map.Find(a.c_str()), nullptr);
  ASSERT_NE(map.Find(b.c_str()), nullptr);
  EXPECT_EQ(*map.Find(b.c_str()), 7);
}

TEST(HashMapMember, GrowsOnlyWhenCountPassesThreshold) {
  MemberMap map;
  RValue* slots[6];
  for (int i = 0; i < 6; ++i) slots[i] = reinterpret_cast<RValue*>(static_cast<uintptr_t>(16 * (i + 1)));
  ASSERT_EQ(map.Capacity(), 8);
  ASSERT_EQ(map.GrowThreshold(), 4);
  for (int32_t id = 0; id < 5; ++id) ASSERT_TRUE(map.Insert(id, slots[id]));
  EXPECT_EQ(map.Count(), 5);
  EXPECT_EQ(map.Capacity(), 8);
  ASSERT_TRUE(map.Insert(5, slots[5]));
  EXPECT_EQ(map.Count(), 6);
  EXPECT_EQ(map.Capacity(), 16);
  for (int32_t id = 0; id < 6; ++id) EXPECT_EQ(*map.Find(id), slots[id]);

  // The same id again: count unchanged, the later value slot wins.
  ASSERT_TRUE(map.Insert(3, slots[0]));
  EXPECT_EQ(map.Count(), 6);
  EXPECT_EQ(*map.Find(3), slots[0]);
}

TEST(HashMapMember, RemovingMiddleOfClusterShiftsBack) {
  // Ids 0, 8 and 16 share home slot 1 of an 8-slot map.
  MemberMap map;
  RValue* v = reinterpret_cast<RValue*>(uintptr_t{0x1000});
  for (int32_t id : {0, 8, 16}) ASSERT_TRUE(map.Insert(id, v));
  ASSERT_EQ(map.SlotAt(1).key, 0);
  ASSERT_EQ(map.SlotAt(2).key, 8);
  ASSERT_EQ(map.SlotAt(3).key, 16);

  ASSERT_TRUE(map.Remove(8));
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.SlotAt(1).key, 0);
  EXPECT_EQ(map.SlotAt(2).key, 16);
  EXPECT_EQ(map.SlotAt(3).hash, 0);
  EXPECT_NE(map.Find(0), nullptr);
  EXPECT_NE(map.Find(16), nullptr);
  EXPECT_EQ(map.Find(8), nullptr);
  EXPECT_FALSE(map.Remove(8));
}

TEST(HashMapMember, IdsWhoseHashIsZeroAreStoredApart) {
  // -1 and 0x7FFFFFFF hash to 0 (the empty mark); they must neither vanish
  // nor be confused with 0x7FFFFFFE, whose hash is the stand-in.
  MemberMap map;
  RValue* a = reinterpret_cast<RValue*>(uintptr_t{0x10});
  RValue* b = reinterpret_cast<RValue*>(uintptr_t{0x20});
  RValue* c = reinterpret_cast<RValue*>(uintptr_t{0x30});
  ASSERT_TRUE(map.Insert(0x7FFFFFFE, a));
  ASSERT_TRUE(map.Insert(-1, b));
  ASSERT_TRUE(map.Insert(0x7FFFFFFF, c));
  EXPECT_EQ(map.Count(), 3);
  EXPECT_EQ(*map.Find(0x7FFFFFFE), a);
  EXPECT_EQ(*map.Find(-1), b);
  EXPECT_EQ(*map.Find(0x7FFFFFFF), c);
  EXPECT_TRUE(map.Remove(-1));
  EXPECT_EQ(map.Find(-1), nullptr);
  EXPECT_EQ(*map.Find(0x7FFFFFFE), a);
  EXPECT_EQ(*map.Find(0x7FFFFFFF), c);
}

TEST(HashMapPointer, LongProbesMakeTheMapGrowEarly) {
  // Addresses 4096 apart all share home slot 1 of a 64-slot map.
  PtrHashMap map(64);
  ASSERT_EQ(map.GrowThreshold(), 38);
  ASSERT_EQ(map.SecondThreshold(), 25);
  for (uintptr_t i = 1; i <= 18; ++i) ASSERT_TRUE(map.Insert(FakeObject(i * 4096), nullptr));
  EXPECT_EQ(map.LongestProbe(), 17);
  // Past 16 steps, the map grows once its count passes 25 (0.4 x 64).
  for (uintptr_t i = 19; i <= 26; ++i) ASSERT_TRUE(map.Insert(FakeObject(i * 4096), nullptr));
  EXPECT_EQ(map.Capacity(), 64);
  ASSERT_TRUE(map.Insert(FakeObject(27 * 4096), nullptr));
  EXPECT_EQ(map.Capacity(), 128);
  for (uintptr_t i = 1; i <= 27; ++i) EXPECT_GE(map.FindIndex(FakeObject(i * 4096)), 0);
}

// Inserting without growth (the collector's moves inside a step) fills a
// map up to 7/8 of its capacity, always leaving a slot empty, and never
// reallocates; entries stay findable and an equal key replaces its value.
TEST(HashMapPointer, InsertWithoutGrowthStopsAtSevenEighths) {
    struct Case {
        int32_t capacity;
        int32_t most;
    };
    const Case cases[] = {{1, 0}, {2, 1}, {8, 7}, {64, 56}, {1024, 896}};
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        PtrHashMap map(c.capacity);
        ASSERT_EQ(map.Capacity(), c.capacity);
        const auto* slots = map.Slots();
        uintptr_t i = 1;
        // Addresses 4096 apart share home slots: long probes, which would make
        // Insert grow early, do not.
        while (map.InsertWithoutGrowth(FakeObject(i * 4096), FakeObject(i))) ++i;
        EXPECT_EQ(map.Count(), c.most);
        EXPECT_EQ(map.Capacity(), c.capacity);
        EXPECT_EQ(map.Slots(), slots) << "no reallocation";
        EXPECT_FALSE(map.Contains(FakeObject(i * 4096))) << "a refused entry is not stored";
        ExpectRobinHoodLayout(map);
        for (uintptr_t k = 1; k < i; ++k) {
            CScriptObject* const* v = map.Find(FakeObject(k * 4096));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(*v, FakeObject(k));
        }
        if (c.most >= 2) {
            map.Remove(FakeObject(4096));
            ASSERT_TRUE(map.InsertWithoutGrowth(FakeObject(2 * 4096), FakeObject(99)));
            EXPECT_EQ(map.Count(), c.most - 1) << "an equal key replaces";
            EXPECT_EQ(*map.Find(FakeObject(2 * 4096)), FakeObject(99));
        }
        // Insert grows where the moves stopped.
        ASSERT_TRUE(map.Insert(FakeObject(i * 4096), nullptr));
        EXPECT_GT(map.Capacity(), c.capacity);
    }
    PtrHashMap empty(8);
    empty.Destroy();
    EXPECT_FALSE(empty.InsertWithoutGrowth(FakeObject(4096), nullptr)) << "no slots at all";
}

TEST(HashMapPointer, ShrinkRebuildsAtSmallerPowerOfTwo) {
  PtrHashMap map(64);
  for (uintptr_t i = 1; i <= 30; ++i) ASSERT_TRUE(map.Insert(FakeObject(i * 64), FakeObject(i * 64)));
  ASSERT_EQ(map.Capacity(), 64);
  struct Step {
    int32_t count;
    int32_t capacity;
  };
  // 64 > 4 x 16 is false; at 15 entries int(15 x 1.6666666) = 24 -> 32.
  const Step steps[] = {{16, 64}, {15, 32}, {8, 32}, {7, 16}, {4, 16}, {3, 8}, {0, 8}};
  uintptr_t next = 30;
  for (const Step& s : steps) {
    while (map.Count() > s.count) {
      ASSERT_TRUE(map.Remove(FakeObject(next * 64)));
      --next;
      map.Shrink();
    }
    EXPECT_EQ(map.Capacity(), s.capacity) << "at count " << s.count;
  }
  for (uintptr_t i = 1; i <= next; ++i) EXPECT_GE(map.FindIndex(FakeObject(i * 64)), 0);
}

std::vector<std::pair<int32_t, int32_t>> g_deleted;

void RecordDelete(int32_t* key, CHashMap<int32_t, int32_t, IntKeyTraits>::Element* slot) {
  EXPECT_EQ(key, &slot->key);
  g_deleted.emplace_back(*key, slot->value);
}

TEST(HashMapCallback, SeesReplacedAndRemovedEntriesOnly) {
  g_deleted.clear();
  CHashMap<int32_t, int32_t, IntKeyTraits> map(8, RecordDelete);
  for (int32_t k = 0; k < 40; ++k) ASSERT_TRUE(map.Insert(k, k * 10));  // grows 3 times
  EXPECT_TRUE(g_deleted.empty());
  ASSERT_TRUE(map.Insert(7, 700));
  ASSERT_TRUE(map.Remove(9));
  EXPECT_FALSE(map.Remove(1000));
  const std::vector<std::pair<int32_t, int32_t>> want = {{7, 70}, {9, 90}};
  EXPECT_EQ(g_deleted, want);
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(g_deleted.size(), 2u + 39u);
  EXPECT_EQ(map.Find(7), nullptr);
}

TEST(HashMapEdges, TinyDestroyedAndMovedMaps) {
  CHashMap<int32_t, int32_t, IntKeyTraits> tiny(1);
  ASSERT_EQ(tiny.Capacity(), 1);
  for (int32_t k = 0; k < 10; ++k) ASSERT_TRUE(tiny.Insert(k, k));
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(*tiny.Find(k), k);

  tiny.Destroy();
  EXPECT_EQ(tiny.Capacity(), 0);
  EXPECT_EQ(tiny.Find(3), nullptr);
  EXPECT_FALSE(tiny.Remove(3));
  EXPECT_EQ(tiny.begin(), tiny.end());
  ASSERT_TRUE(tiny.Insert(3, 33));
  EXPECT_EQ(*tiny.Find(3), 33);

  CHashMap<int32_t, int32_t, IntKeyTraits> moved(std::move(tiny));
  EXPECT_EQ(*moved.Find(3), 33);
  EXPECT_EQ(tiny.Count(), 0);
  EXPECT_EQ(tiny.Find(3), nullptr);

  ASSERT_TRUE(moved.AllocBuckets(32));
  EXPECT_EQ(moved.Capacity(), 32);
  EXPECT_EQ(moved.Count(), 0);
  EXPECT_EQ(moved.Find(3), nullptr);
}

std::string g_raised;
void RecordRaise(const char* message) { g_raised += message; }

TEST(HashMapEdges, FailedAllocationsLeaveTheMapIntact) {
  g_CoreServices.raiseError = RecordRaise;
  g_raised.clear();
  CHashMap<int32_t, int32_t, IntKeyTraits> map(8);
  for (int32_t k = 0; k < 5; ++k) ASSERT_TRUE(map.Insert(k, k));
  // Growth fails: the entry still goes in while a slot is left over.
  MemoryManager_FailNextAllocations(1);
  ASSERT_TRUE(map.Insert(5, 5));
  EXPECT_EQ(map.Capacity(), 8);
  EXPECT_NE(g_raised.find("Memory allocation failed: Attempting to allocate 192 bytes"),
            std::string::npos)
      << g_raised;
  MemoryManager_FailNextAllocations(2);
  ASSERT_TRUE(map.Insert(6, 6));
  // One slot always stays empty: a new key is refused, a present one replaced.
  EXPECT_FALSE(map.Insert(7, 7));
  MemoryManager_FailNextAllocations(1);
  EXPECT_TRUE(map.Insert(6, 60));
  EXPECT_EQ(map.Count(), 7);
  for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(*map.Find(k), k == 6 ? 60 : k);
  EXPECT_EQ(map.Find(7), nullptr);
  // With memory back, it grows again.
  ASSERT_TRUE(map.Insert(7, 7));
  EXPECT_EQ(map.Capacity(), 16);

  MemoryManager_FailNextAllocations(1);
  EXPECT_FALSE(map.AllocBuckets(64));
  EXPECT_EQ(map.Capacity(), 0);
  EXPECT_EQ(map.Find(1), nullptr);
  ASSERT_TRUE(map.Insert(1, 1));
  EXPECT_EQ(*map.Find(1), 1);
  CoreServices_Reset();
}

TEST(HashMapEdges, IterationVisitsEachEntryOnceInSlotOrder) {
  IntHashMap map;
  std::unordered_map<int32_t, int> seen;
  for (int32_t k = -50; k < 50; ++k) map.Insert(k, FakeObject(static_cast<uintptr_t>(k + 100) * 8));
  const IntHashMap::Element* prev = nullptr;
  for (const auto& e : map) {
    ++seen[e.key];
    EXPECT_EQ(e.value, FakeObject(static_cast<uintptr_t>(e.key + 100) * 8));
    if (prev) {
      EXPECT_LT(prev, &e);
    }
    prev = &e;
  }
  EXPECT_EQ(seen.size(), 100u);
  for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
}

}  // namespace
