// The engine's in-place comparison sort. Every index it touches stays inside
// the range it was given, whatever the comparison answers: an inconsistent
// comparison (a < b and b < a both true, or a value that compares below
// itself) yields some permutation of the elements, never a read or write
// outside them. Elements are moved with their own swap (no copies made by
// the caller's rules), so a comparison that throws leaves a permutation too.
// Not stable.
#pragma once

#include <cstdint>
#include <utility>

namespace sort_detail {

template <typename T, typename Less>
void InsertionSort(T* a, int64_t lo, int64_t hi, Less& less) {
    for (int64_t i = lo + 1; i <= hi; ++i) {
        for (int64_t j = i; j > lo && less(a[j], a[j - 1]); --j) std::swap(a[j], a[j - 1]);
    }
}

template <typename T, typename Less>
void SiftDown(T* a, int64_t base, int64_t start, int64_t n, Less& less) {
    int64_t root = start;
    for (;;) {
        int64_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && less(a[base + child], a[base + child + 1])) ++child;
        if (!less(a[base + root], a[base + child])) return;
        std::swap(a[base + root], a[base + child]);
        root = child;
    }
}

template <typename T, typename Less>
void HeapSort(T* a, int64_t lo, int64_t hi, Less& less) {
    const int64_t n = hi - lo + 1;
    for (int64_t start = n / 2 - 1; start >= 0; --start) SiftDown(a, lo, start, n, less);
    for (int64_t end = n - 1; end > 0; --end) {
        std::swap(a[lo], a[lo + end]);
        SiftDown(a, lo, 0, end, less);
    }
}

// Moves the median of a[lo], a[mid], a[hi] to a[lo].
template <typename T, typename Less>
void MedianToFront(T* a, int64_t lo, int64_t hi, Less& less) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (less(a[mid], a[lo])) std::swap(a[mid], a[lo]);
    if (less(a[hi], a[mid])) std::swap(a[hi], a[mid]);
    if (less(a[mid], a[lo])) std::swap(a[mid], a[lo]);
    std::swap(a[lo], a[mid]);
}

template <typename T, typename Less>
void IntroSort(T* a, int64_t lo, int64_t hi, int depth, Less& less) {
    while (hi - lo > 16) {
        if (depth-- == 0) {
            HeapSort(a, lo, hi, less);
            return;
        }
        MedianToFront(a, lo, hi, less);
        // Hoare partition around a[lo]; the pivot stays at lo while the
        // scans run, and both scans are bounded by the range.
        int64_t i = lo + 1;
        int64_t j = hi;
        for (;;) {
            while (i <= hi && less(a[i], a[lo])) ++i;
            while (j > lo && less(a[lo], a[j])) --j;
            if (i >= j) break;
            std::swap(a[i], a[j]);
            ++i;
            --j;
        }
        std::swap(a[lo], a[j]);
        // Recurse into the smaller side, loop on the larger one.
        if (j - lo < hi - j) {
            IntroSort(a, lo, j - 1, depth, less);
            lo = j + 1;
        } else {
            IntroSort(a, j + 1, hi, depth, less);
            hi = j - 1;
        }
    }
    InsertionSort(a, lo, hi, less);
}

}  // namespace sort_detail

// Sorts a[0 .. n-1] so that no element is `less` than the one before it
// (for a consistent `less`).
template <typename T, typename Less>
void Sort_InPlace(T* a, int64_t n, Less less) {
    if (!a || n < 2) return;
    int depth = 0;
    for (int64_t m = n; m > 1; m >>= 1) depth += 2;
    sort_detail::IntroSort(a, 0, n - 1, depth, less);
}
