// Maps far fuller than their buckets (their nodes live in the index by hash)
// against what a game sees of any map: iteration order through the builtins,
// the text form, copies, and the first of repeated keys answering.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DsTestSupport.h"
#include "library/ds/DsContainers.h"

namespace {

// Bucket lists kept by hand: what iteration must give.
struct OrderModel {
    explicit OrderModel(uint32_t bucketCount) : buckets(bucketCount) {}
    std::vector<std::vector<std::string>> buckets;

    static std::string Name(const Val& key) {
        return key.Kind() == VALUE_STRING ? key.Text() : std::to_string(key.Real());
    }
    std::vector<std::string>& Of(const Val& key) { return buckets[DsMap_KeyHash(&key.v) % buckets.size()]; }
    bool Has(const Val& key) {
        for (const std::string& k : Of(key))
            if (k == Name(key)) return true;
        return false;
    }
    void Add(const Val& key) {
        if (!Has(key)) Of(key).push_back(Name(key));
    }
    void Remove(const Val& key) {
        std::vector<std::string>& b = Of(key);
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i] == Name(key)) {
                b.erase(b.begin() + long(i));
                return;
            }
    }
    std::vector<std::string> Order() const {
        std::vector<std::string> out;
        for (const auto& b : buckets) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

class CrowdedMap : public DsTest {
protected:
    // Keys in the order find_first / find_next give them (a walk that goes
    // on past the map's size stops there).
    std::vector<std::string> Walk(const Val& m) {
        std::vector<std::string> out;
        const double size = Call("ds_map_size", {m}).Real();
        for (Val k = Call("ds_map_find_first", {m}); !k.IsUndefined() && double(out.size()) <= size;
             k = Call("ds_map_find_next", {m, k}))
            out.push_back(OrderModel::Name(k));
        return out;
    }
};

Val KeyOf(int k) { return k % 3 == 0 ? Val(double(k)) : Val("key" + std::to_string(k)); }

TEST_F(CrowdedMap, IterationTextAndCopiesFollowTheBucketsThroughInsertsAndDeletes) {
    // 4 buckets take their index beyond 32 keys; 4096 buckets never do here.
    for (int buckets : {4, 4096}) {
        SCOPED_TRACE(buckets);
        Val m = Call("ds_map_create", {Val(buckets)});
        OrderModel model{uint32_t(buckets)};
        uint32_t seed = 99;
        auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        for (int step = 0; step < 4000; ++step) {
            Val key = KeyOf(int(next() % 1500));
            if (next() % 3 < 2) {
                Call("ds_map_set", {m, key, Val(step)});
                model.Add(key);
            } else {
                Call("ds_map_delete", {m, key});
                model.Remove(key);
            }
            if (step % 500 != 499) continue;
            const std::vector<std::string> order = model.Order();
            ASSERT_EQ(Walk(m), order) << "step " << step;
            ASSERT_EQ(Call("ds_map_size", {m}).Real(), double(order.size()));
            ASSERT_FALSE(order.empty());
            EXPECT_EQ(OrderModel::Name(Call("ds_map_find_last", {m})), order.back());
            for (size_t i = 1; i < order.size(); i += order.size() / 7 + 1) {
                Val k = order[i].rfind("key", 0) == 0 ? Val(order[i]) : Val(std::stod(order[i]));
                EXPECT_EQ(OrderModel::Name(Call("ds_map_find_previous", {m, k})), order[i - 1]);
            }
            // A copy walks the same way and writes the same text.
            Val c = Call("ds_map_create", {Val(buckets)});
            Call("ds_map_copy", {c, m});
            EXPECT_EQ(Walk(c), order);
            EXPECT_EQ(Call("ds_map_write", {c}).Text(), Call("ds_map_write", {m}).Text());
            // The text read back gives the same walk.
            Val r = Call("ds_map_create", {Val(buckets)});
            Call("ds_map_read", {r, Call("ds_map_write", {m})});
            EXPECT_EQ(Walk(r), order);
            Call("ds_map_destroy", {c});
            Call("ds_map_destroy", {r});
        }
        // Emptied key by key, the map walks nothing and fills again.
        for (const std::string& k : model.Order())
            Call("ds_map_delete", {m, k.rfind("key", 0) == 0 ? Val(k) : Val(std::stod(k))});
        EXPECT_EQ(Call("ds_map_size", {m}).Real(), 0);
        EXPECT_TRUE(Call("ds_map_find_first", {m}).IsUndefined());
        for (int k = 0; k < 100; ++k) Call("ds_map_add", {m, KeyOf(k), Val(k)});
        for (int k = 0; k < 100; ++k) EXPECT_EQ(Call("ds_map_find_value", {m, KeyOf(k)}).Real(), k) << k;
        EXPECT_TRUE(TakeErrors().empty());
    }
}

// The colon form keeps a repeated key twice: finds answer the first, and
// after it is deleted the second; whether or not the map is crowded, and
// also after the index was rebuilt between the two.
TEST_F(CrowdedMap, TheFirstOfARepeatedKeyAnswers) {
    auto real = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(bits));
        return std::string(hex);
    };
    for (int fillers : {0, 40, 3000}) {
        SCOPED_TRACE(fillers);
        std::string text = "1:6162:" + real(1);  // "ab" -> 1
        for (int i = 0; i < fillers; ++i) text += ",0:" + real(i + 10) + ":" + real(i);
        text += ",1:6162:" + real(2);  // "ab" -> 2
        Val m = Call("ds_map_create", {Val(4)});
        Call("ds_map_read", {m, Val(text)});
        ASSERT_EQ(Call("ds_map_size", {m}).Real(), fillers + 2);
        EXPECT_EQ(Call("ds_map_find_value", {m, Val("ab")}).Real(), 1);
        Call("ds_map_delete", {m, Val("ab")});
        EXPECT_EQ(Call("ds_map_find_value", {m, Val("ab")}).Real(), 2);
        Call("ds_map_delete", {m, Val("ab")});
        EXPECT_TRUE(Call("ds_map_find_value", {m, Val("ab")}).IsUndefined());
        for (int i = 0; i < fillers; ++i) ASSERT_EQ(Call("ds_map_find_value", {m, Val(i + 10)}).Real(), i) << i;
        Call("ds_map_destroy", {m});
    }
}

}  // namespace
