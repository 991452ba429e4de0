// The engine sort that lists, grids and the array library use: in bounds and
// a permutation whatever the comparison answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/Sort.h"

namespace {

TEST(EngineSort, SortsAndKeepsEveryElement) {
    std::mt19937 rng(1);
    for (int n : {0, 1, 2, 3, 16, 17, 100, 5000}) {
        std::vector<int> v(static_cast<size_t>(n));
        for (int& x : v) x = int(rng() % 50);
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        Sort_InPlace(v.data(), n, [](int a, int b) { return a < b; });
        EXPECT_EQ(v, expected) << n;
    }
}

TEST(EngineSort, InconsistentComparisonsStayInBounds) {
    // Random answers, "always less" and "never less": the elements are only
    // permuted (ASan reports any access outside the vector).
    std::mt19937 rng(2);
    using Compare = bool (*)(int, int);
    static std::mt19937* r = &rng;
    const Compare compares[] = {
        [](int, int) { return ((*r)() & 1) != 0; },
        [](int, int) { return true; },
        [](int, int) { return false; },
    };
    for (Compare c : compares) {
        for (int n : {2, 17, 64, 1000}) {
            std::vector<int> v(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) v[size_t(i)] = i;
            Sort_InPlace(v.data(), n, c);
            std::sort(v.begin(), v.end());
            for (int i = 0; i < n; ++i) ASSERT_EQ(v[size_t(i)], i);
        }
    }
}

TEST(EngineSort, AThrowingComparisonLeavesAPermutation) {
    std::vector<int> v(300);
    for (int i = 0; i < 300; ++i) v[size_t(i)] = 300 - i;
    int calls = 0;
    EXPECT_THROW(Sort_InPlace(v.data(), 300,
                              [&calls](int a, int b) {
                                  if (++calls == 500) throw std::runtime_error("compare");
                                  return a < b;
                              }),
                 std::runtime_error);
    std::sort(v.begin(), v.end());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(v[size_t(i)], i + 1);
}

}  // namespace
