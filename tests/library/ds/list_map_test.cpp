// Lists, maps and the cascade that destroys the containers their marked
// values own.
#include "DsTestSupport.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "vm/Values.h"

namespace {

// Appending grows the storage in steps of 16 up to 144, then by 18, an eighth of 144, to 162. The
// 145th append is the one that needs that last step, so 146 appends are enough to see it.
TEST_F(DsTest, ListGrowthFollowsTheAppendAndSetRules) {
    Val l = Call("ds_list_create");
    DsList* list = g_DsLists.entries[0];
    std::vector<int> capacities;
    for (int i = 0; i < 146; ++i) {
        Call("ds_list_add", {l, Val(i)});
        // A capacity is noted when it differs from the last one, which leaves one entry for each
        // growth.
        if (capacities.empty() || capacities.back() != list->capacity) capacities.push_back(list->capacity);
    }
    const std::vector<int> expected = {16, 32, 48, 64, 80, 96, 112, 128, 144, 162};
    EXPECT_EQ(capacities, expected);

    Val s = Call("ds_list_create");
    // Setting position 5 of an empty list makes the count 6 and the capacity 6 + 16 = 22, a
    // different rule from appending. The skipped positions read as 0.
    Call("ds_list_set", {s, Val(5), Val("x")});
    DsList* set = g_DsLists.entries[1];
    EXPECT_EQ(set->count, 6);
    EXPECT_EQ(set->capacity, 22);
    EXPECT_EQ(Call("ds_list_find_value", {s, Val(4)}).Real(), 0);
}

// The count goes from 2 to 4 when position 3 is set, to 5 when the insert at 4 appends, and stays
// 5 when the insert at 6 is ignored.
TEST_F(DsTest, ListPositionsEdges) {
    Val l = Call("ds_list_create");
    Call("ds_list_add", {l, Val(1), Val(2)});
    EXPECT_EQ(Call("ds_list_set_post", {l, Val(3), Val("x")}).Real(), 0);  // past the old end
    EXPECT_EQ(Call("ds_list_set_post", {l, Val(3), Val("y")}).Text(), "x");
    Call("ds_list_insert", {l, Val(4), Val(9)});  // at count: appends
    Call("ds_list_insert", {l, Val(6), Val(9)});  // past count: nothing
    EXPECT_EQ(Call("ds_list_size", {l}).Real(), 5);
    Call("ds_list_delete", {l, Val(4)});
    // Position 4 is now just past the count of 4. The storage is kept, and the slot left there
    // must still hold a plain number.
    EXPECT_EQ(g_DsLists.entries[0]->values[4].kind, uint32_t(VALUE_REAL));
    // Beyond the end the two calls answer differently: asking whether a value is a map gives
    // undefined, while marking one gives -1.
    EXPECT_TRUE(Call("ds_list_is_map", {l, Val(10)}).IsUndefined());
    EXPECT_EQ(Call("ds_list_mark_as_map", {l, Val(10)}).Real(), -1);
    TakeErrors();
    Call("ds_list_replace", {l, Val(9), Val(1)});
    std::vector<std::string> e = TakeErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "ds_list_replace :: Trying to access an out-of-bounds index [| 9]");
    // A negative position is reported on the main output, whereas the failed replace above raised
    // an error.
    Call("ds_list_set", {l, Val(-2), Val(1)});
    EXPECT_NE(mainOutput.find("LIST 0 index is negative (-2)"), std::string::npos);
}

TEST_F(DsTest, ListFindSortAndShuffle) {
    Val l = Call("ds_list_create");
    RValue i1 = RValue_MakeInt32(1);
    Call("ds_list_add", {l, Val(3), Val(i1), Val(2)});
    // The list holds an int32 1 and the search is for a real that differs by 0.000000001. It is
    // still found at position 1, so the search compares across number kinds and with a tolerance.
    EXPECT_EQ(Call("ds_list_find_index", {l, Val(1.000000001)}).Real(), 1);
    // A second argument of 0 sorts downwards, giving 3, 2, 1.
    Call("ds_list_sort", {l, Val(0)});
    DsList* list = g_DsLists.entries[0];
    EXPECT_EQ(RValue_ToReal(&list->values[0]), 3);
    EXPECT_EQ(RValue_ToReal(&list->values[1]), 2);
    EXPECT_EQ(RValue_ToReal(&list->values[2]), 1);
    Call("ds_list_shuffle", {l});
    // The order after a shuffle is not predictable, so the sum is checked: 3 + 2 + 1 = 6 as long
    // as the values were only moved around.
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += RValue_ToReal(&list->values[i]);
    EXPECT_EQ(sum, 6);
}

TEST_F(DsTest, ListSortStaysInBoundsWithValuesThatDoNotCompare) {
    // Arrays compare as "greater" both ways: the sort must still only permute.
    Val l = Call("ds_list_create");
    // Every third value from 0 to 198 is an array, which makes 67 arrays among the 200 values.
    for (int i = 0; i < 200; ++i) Call("ds_list_add", {l, i % 3 == 0 ? ArrayOf({double(i)}) : Val(i)});
    // A comparison without a consistent order breaks what std::sort requires and could take it
    // outside its range, so a sort used here must tolerate such answers. Both directions are run.
    Call("ds_list_sort", {l, Val(1)});
    Call("ds_list_sort", {l, Val(0)});
    EXPECT_EQ(Call("ds_list_size", {l}).Real(), 200);
    int arrays = 0;
    // The size alone would not notice one value written over another; counting the arrays catches
    // such a loss when it changes the mix.
    for (int i = 0; i < 200; ++i) arrays += g_DsLists.entries[0]->values[i].kind == VALUE_ARRAY;
    EXPECT_EQ(arrays, 67);
}

// A copy that emptied its target before reading the source would lose everything here, since both
// are the same container. Maps behave differently: copying a map onto itself empties it.
TEST_F(DsTest, CopyingAListOrStackOntoItselfChangesNothing) {
    Val l = Call("ds_list_create");
    Call("ds_list_add", {l, Val("a"), Val(2)});
    Call("ds_list_copy", {l, l});
    EXPECT_EQ(Call("ds_list_find_value", {l, Val(0)}).Text(), "a");
    Val s = Call("ds_stack_create");
    Call("ds_stack_push", {s, Val("a")});
    Call("ds_stack_copy", {s, s});
    EXPECT_EQ(Call("ds_stack_top", {s}).Text(), "a");
}

TEST_F(DsTest, SizesTooLargeAreRefusedAndLeaveTheContainer) {
    Val l = Call("ds_list_create");
    Call("ds_list_add", {l, Val(1)});
    TakeErrors();
    // Position 0x7FFFFFFF would need a count one higher, which does not fit a signed 32-bit
    // integer. The call must fail before the list is changed, so its one value remains.
    Call("ds_list_set", {l, Val(0x7FFFFFFF), Val(2)});
    EXPECT_FALSE(TakeErrors().empty());
    EXPECT_EQ(Call("ds_list_size", {l}).Real(), 1);

    Val g = Call("ds_grid_create", {Val(3), Val(3)});
    Call("ds_grid_resize", {g, Val(0x7FFFFFFF), Val(0x7FFFFFFF)});
    EXPECT_FALSE(TakeErrors().empty());
    EXPECT_EQ(Call("ds_grid_width", {g}).Real(), 3);
    // 100000 x 100000 is ten thousand million cells, more than 32 bits can count. The create is
    // refused and hands back the index -1, while the refused resize above left the old grid in
    // place.
    Val big = Call("ds_grid_create", {Val(100000), Val(100000)});
    EXPECT_EQ(Ref_Index(&big.v), -1);
}

// ---- cascade ----------------------------------------------------------------

TEST_F(DsTest, CascadeDestroysOwnedContainersOnceThroughCycles) {
    Val a = Call("ds_list_create");
    Val b = Call("ds_list_create");
    Call("ds_list_add", {a, b});
    // Without the mark the stored handle is an ordinary value and destroying the list would leave
    // the other one alone. With both marked, destroying a reaches b, which leads back to a, and
    // the cascade has to end there.
    Call("ds_list_mark_as_list", {a, Val(0)});
    Call("ds_list_add", {b, a});
    Call("ds_list_mark_as_list", {b, Val(0)});
    Call("ds_list_destroy", {a});
    EXPECT_EQ(g_DsLists.entries[0], nullptr);
    EXPECT_EQ(g_DsLists.entries[1], nullptr);

    Val m = Call("ds_map_create");
    // Adding through ds_map_add_map marks the value by itself, so the map owns itself without a
    // separate mark call.
    Call("ds_map_add_map", {m, Val("self"), m});
    Call("ds_map_destroy", {m});
    EXPECT_EQ(g_DsMaps.entries[0], nullptr);
}

TEST_F(DsTest, ClearCascadesButDeleteAndOverwriteDoNot) {
    Val l = Call("ds_list_create");
    Val kept = Call("ds_map_create");
    Val owned = Call("ds_map_create");
    Call("ds_list_add", {l, kept, owned});
    Call("ds_list_mark_as_map", {l, Val(0)});
    Call("ds_list_mark_as_map", {l, Val(1)});
    EXPECT_EQ(Call("ds_list_is_map", {l, Val(1)}).Real(), 1);
    // Deleting the entry leaves map 0 alive although it was marked. The second value moves to
    // position 0 with its mark, so the clear below still destroys map 1.
    Call("ds_list_delete", {l, Val(0)});
    EXPECT_NE(g_DsMaps.entries[0], nullptr);
    Call("ds_list_clear", {l});
    EXPECT_EQ(g_DsMaps.entries[1], nullptr);

    // A map clearing itself through a value that names it ends.
    Call("ds_map_add_map", {kept, Val("me"), kept});
    Val inner = Call("ds_list_create");
    Call("ds_map_add_list", {kept, Val("l"), inner});
    Call("ds_map_clear", {kept});
    // The map names itself as an owned value, yet clearing it neither loops nor destroys it. The
    // list it owned is destroyed.
    EXPECT_NE(g_DsMaps.entries[0], nullptr);
    EXPECT_EQ(g_DsLists.entries[Ref_Index(&inner.v)], nullptr);
}

// ---- maps ----------------------------------------------------------------------

TEST_F(DsTest, MapAddSetAndKeyEquality) {
    Val m = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_add", {m, Val("a"), Val(1)}).Real(), 1);
    // Adding an existing key answers 0 and keeps the first value; replacing it takes ds_map_set.
    EXPECT_EQ(Call("ds_map_add", {m, Val("a"), Val(2)}).Real(), 0);
    EXPECT_EQ(Call("ds_map_find_value", {m, Val("a")}).Real(), 1);
    // An int32 1 and a real 1.0 are the same key, but the string "1" is a different one.
    RValue one = RValue_MakeInt32(1);
    Call("ds_map_set", {m, Val(one), Val("x")});
    EXPECT_EQ(Call("ds_map_exists", {m, Val(1.0)}).Real(), 1);
    EXPECT_EQ(Call("ds_map_exists", {m, Val("1")}).Real(), 0);
    // For a new key the answer is the value just stored, 5. For a key already there it is the
    // previous value, so storing 6 answers 5 again.
    EXPECT_EQ(Call("ds_map_set_post", {m, Val("new"), Val(5)}).Real(), 5);
    EXPECT_EQ(Call("ds_map_set_post", {m, Val("new"), Val(6)}).Real(), 5);
    TakeErrors();
    RValue undef = RValue_MakeUndefined();
    RValue vec = undef;
    // Changing the kind word alone is enough to make a value that ds_map_set refuses as a key.
    vec.kind = VALUE_VEC3;
    Call("ds_map_set", {m, Val(vec), Val(1)});
    std::vector<std::string> e = TakeErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "Illegal key type for ds_map");
    // The result is 1 even for this illegal kind of key, so the return value alone does not tell
    // that a key was acceptable.
    EXPECT_EQ(Call("ds_map_add", {m, Val(vec), Val(1)}).Real(), 1);
}

TEST_F(DsTest, MapKeyHashIsTheUninvertedCrcOfTheKeyBytes) {
    RValue key;
    RValue_InitString(&key, "a");
    // CRC register after 'a' from 0xFFFFFFFF, no final inversion.
    uint32_t crc = 0xFFFFFFFFu;
    crc ^= 'a';
    // The inner subtraction gives all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in just for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    EXPECT_EQ(DsMap_KeyHash(&key), crc);
    RValue_Free(&key);
    // Keys that compare equal must have equal hashes, or a lookup would search the wrong bucket.
    // So the integer 1 and true hash like the real 1.0.
    RValue i = RValue_MakeInt32(1), b = RValue_MakeBool(true), r = RValue_MakeReal(1.0);
    EXPECT_EQ(DsMap_KeyHash(&i), DsMap_KeyHash(&r));
    EXPECT_EQ(DsMap_KeyHash(&b), DsMap_KeyHash(&r));
    RValue u = RValue_MakeUndefined();
    EXPECT_EQ(DsMap_KeyHash(&u), 0u);
}

TEST_F(DsTest, MapIterationFollowsBucketsThenInsertion) {
    // With a single bucket every key shares it, so the walk is plain insertion order: c, a, b.
    Val m = Call("ds_map_create", {Val(1)});
    for (const char* k : {"c", "a", "b"}) Call("ds_map_add", {m, Val(k), Val(0)});
    EXPECT_EQ(Call("ds_map_find_first", {m}).Text(), "c");
    EXPECT_EQ(Call("ds_map_find_next", {m, Val("c")}).Text(), "a");
    EXPECT_EQ(Call("ds_map_find_previous", {m, Val("b")}).Text(), "a");
    EXPECT_EQ(Call("ds_map_find_last", {m}).Text(), "b");
    EXPECT_TRUE(Call("ds_map_find_next", {m, Val("b")}).IsUndefined());
    // A key that is not in the map gives undefined, the same answer as stepping past either end.
    EXPECT_TRUE(Call("ds_map_find_next", {m, Val("zz")}).IsUndefined());
    EXPECT_TRUE(Call("ds_map_find_previous", {m, Val("c")}).IsUndefined());
    // Deleting keeps the order of the rest.
    Call("ds_map_add", {m, Val("d"), Val(0)});
    Call("ds_map_delete", {m, Val("a")});
    EXPECT_EQ(Call("ds_map_find_next", {m, Val("c")}).Text(), "b");
    EXPECT_EQ(Call("ds_map_find_next", {m, Val("b")}).Text(), "d");
    EXPECT_EQ(Call("ds_map_find_previous", {m, Val("d")}).Text(), "b");
    // Here the last node is removed, so the map's idea of its end has to move back to b.
    Call("ds_map_delete", {m, Val("d")});
    EXPECT_EQ(Call("ds_map_find_last", {m}).Text(), "b");

    // 256 buckets: the first key is that of the lowest non-empty bucket.
    Val big = Call("ds_map_create");
    std::vector<std::string> keys = {"k1", "k2", "k3", "k4", "k5"};
    for (const std::string& k : keys) Call("ds_map_add", {big, Val(k), Val(0)});
    std::string lowest;
    // Bucket numbers run from 0 to 255, so 256 lets the first key win. The strict comparison below
    // keeps the earlier key when two share a bucket, as the map's own order does.
    uint32_t lowestBucket = 256;
    for (const std::string& k : keys) {
        Val kv(k);
        const uint32_t b = DsMap_KeyHash(&kv.v) & 255u;
        if (b < lowestBucket) lowestBucket = b, lowest = k;
    }
    EXPECT_EQ(Call("ds_map_find_first", {big}).Text(), lowest);
}

TEST_F(DsTest, MapToArrayAppendsAndChecksItsArgument) {
    Val m = Call("ds_map_create", {Val(1)});
    Call("ds_map_add", {m, Val("k1"), Val(1)});
    Call("ds_map_add", {m, Val("k2"), Val(2)});
    Val a = ArrayOf({10, 20});
    // The keys go behind the 10 and 20 already in the array, giving length 4 with k2 last. Without
    // an array argument, as for the values below, a new array is returned.
    Val r = Call("ds_map_keys_to_array", {m, a});
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_ARRAY));
    ASSERT_EQ(r.v.arr->length, 4);
    EXPECT_EQ(RValue_GetStringText(&r.v.arr->values[3]), std::string("k2"));
    Val v = Call("ds_map_values_to_array", {m});
    EXPECT_EQ(v.v.arr->length, 2);
    TakeErrors();
    Call("ds_map_keys_to_array", {m, Val(3)});
    std::vector<std::string> e = TakeErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "expected array got number\n");
}

TEST_F(DsTest, MapCopyReplaceAndDestroyRules) {
    Val d = Call("ds_map_create", {Val(4)});
    Val s = Call("ds_map_create");
    Val owned = Call("ds_list_create");
    Call("ds_map_add_list", {d, Val("l"), owned});
    Call("ds_map_add", {s, Val("x"), Val(1)});
    Call("ds_map_copy", {d, s});
    EXPECT_NE(g_DsLists.entries[0], nullptr);  // copy does not cascade
    // The target keeps its own 4 buckets, hence the mask 4 - 1 = 3, even though the source was
    // made with the default number.
    EXPECT_EQ(g_DsMaps.entries[0]->mask, 3);
    EXPECT_EQ(Call("ds_map_size", {d}).Real(), 1);
    // Copying a map onto itself leaves it empty.
    Call("ds_map_copy", {s, s});
    EXPECT_EQ(Call("ds_map_size", {s}).Real(), 0);

    TakeErrors();
    // Both calls are refused with 0 and an error: a map may not be stored in itself this way, and
    // list 9 does not exist. Neither adds the key m.
    EXPECT_EQ(Call("ds_map_replace_map", {d, Val("m"), d}).Real(), 0);
    EXPECT_EQ(Call("ds_map_replace_list", {d, Val("m"), Val(9)}).Real(), 0);
    std::vector<std::string> e = TakeErrors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "Unable to use same map for replace");
    EXPECT_EQ(e[1], "Invalid list index for value");
    // Replacing answers 1 for a key that exists and 0 for one that does not.
    EXPECT_EQ(Call("ds_map_replace", {d, Val("x"), Val(2)}).Real(), 1);
    EXPECT_EQ(Call("ds_map_replace", {d, Val("y"), Val(2)}).Real(), 0);

    Call("ds_map_destroy", {s});
    Call("ds_map_destroy", {s});
    EXPECT_NE(mainOutput.find("ds_map_destroy::Attempting to destroy a dsmap that is already null at index 1"),
              std::string::npos);
}

}  // namespace

// A map far fuller than its buckets finds through its index: every answer,
// and the iteration order, stay those of the bucket lists.
TEST_F(DsTest, ACrowdedMapAnswersAsItsBucketsDo) {
    // The class is used directly here, without the builtins. Two buckets for up to 3000 different
    // keys force long buckets, and the model picks the bucket with the same hash and a mask of 1.
    DsMap map(2);
    std::vector<std::vector<std::pair<std::string, double>>> model(2);
    auto keyOf = [](int k) { return k % 3 == 0 ? Val(double(k)) : Val("key" + std::to_string(k)); };
    auto text = [](const RValue* v) {
        return RValue_GetKind(v) == VALUE_STRING ? std::string(v->str->text) : std::to_string(v->real);
    };
    auto findModel = [&](const Val& key) -> std::pair<std::string, double>* {
        auto& bucket = model[DsMap_KeyHash(&key.v) & 1u];
        for (auto& kv : bucket)
            if (kv.first == text(&key.v)) return &kv;
        return nullptr;
    };
    uint32_t seed = 12345;
    // The fixed seed repeats the same steps on each run. The low 8 bits are dropped because in
    // this kind of generator they repeat after very short cycles.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int step = 0; step < 6000; ++step) {
        const int k = int(next() % 3000);
        Val key = keyOf(k);
        // Two of four outcomes set, one deletes and one looks up, so the map fills faster than it
        // empties.
        const uint32_t op = next() % 4;
        if (op < 2) {
            const Val value{double(step)};
            map.Set(&key.v, &value.v, nullptr);
            // Setting an existing key changes its value and leaves its place in the walk, so the
            // model updates the pair where it is and appends new keys alone.
            if (auto* kv = findModel(key)) kv->second = step;
            else model[DsMap_KeyHash(&key.v) & 1u].push_back({text(&key.v), double(step)});
        } else if (op == 2) {
            map.Delete(&key.v);
            auto& bucket = model[DsMap_KeyHash(&key.v) & 1u];
            for (size_t i = 0; i < bucket.size(); ++i) {
                if (bucket[i].first == text(&key.v)) {
                    bucket.erase(bucket.begin() + long(i));
                    break;
                }
            }
        } else {
            DsMapNode* n = map.Find(&key.v);
            auto* kv = findModel(key);
            // This must stop the test on a mismatch, since the value check below reads through the
            // model's pointer whenever the map found a node.
            ASSERT_EQ(n != nullptr, kv != nullptr) << "key " << k << " at step " << step;
            if (n) {
                EXPECT_EQ(n->value.real, kv->second);
            }
        }
        // The whole walk is compared every 1000 steps: bucket 0 from oldest to newest key, then
        // bucket 1. This catches a node linked in the wrong place, which single lookups would
        // miss.
        if (step % 1000 == 999) {
            std::vector<std::string> walked, expected;
            for (DsMapNode* n = map.First(); n; n = map.Next(n)) walked.push_back(text(&n->key));
            for (auto& bucket : model)
                for (auto& kv : bucket) expected.push_back(kv.first);
            ASSERT_EQ(walked, expected);
        }
    }
    // Emptied and refilled, the map finds again.
    map.ClearEntries();
    for (int k = 0; k < 100; ++k) {
        Val key = keyOf(k);
        // Some of these keys were probably in the map before the clear, so an index still pointing
        // at old nodes would be noticed here.
        EXPECT_EQ(map.Find(&key.v), nullptr);
        const Val value{double(k)};
        map.Set(&key.v, &value.v, nullptr);
    }
    // The lookups run after all 100 inserts, so keys stored early must still be found once the
    // later ones have filled the map.
    for (int k = 0; k < 100; ++k) {
        Val key = keyOf(k);
        ASSERT_NE(map.Find(&key.v), nullptr);
        EXPECT_EQ(map.Find(&key.v)->value.real, k);
    }
}
