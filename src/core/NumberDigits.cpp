// Shortest round-trip digits by exact big-integer arithmetic: the value and
// the half-way points to its neighbours are scaled to integers, and digits are
// produced one by one until the digits so far (or the next one rounded up)
// fall strictly inside the rounding interval of the value. Integers below
// 10^15 take a direct path.
#include "core/NumberDigits.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

const DtoaFormat g_DtoaDoubleFormat = {53, -1074, 971, 1, false};

namespace {

// ---- arbitrary-precision integers -------------------------------------------

struct Bigint {
    Bigint* next;  // free-list link
    int32_t k;     // capacity class: maxWords = 2^k
    int32_t maxWords;
    int32_t sign;
    int32_t words;  // used words
    uint32_t x[1];  // least significant first
};

constexpr int BIGINT_MAX_POOLED_CLASS = 9;
constexpr size_t PRIVATE_AREA_BYTES = 2304;

Bigint* g_freeLists[BIGINT_MAX_POOLED_CLASS + 1];
alignas(8) double g_privateArea[PRIVATE_AREA_BYTES / sizeof(double)];
double* g_privateNext = g_privateArea;
Bigint* g_pow5Cache;          // 625, 625^2, ... linked through `next`
char* g_lastResult;           // released at the start of the next conversion

size_t BigintBytes(int32_t k) { return offsetof(Bigint, x) + (size_t(1) << k) * sizeof(uint32_t); }

Bigint* Bigint_Alloc(int32_t k) {
    Bigint* b = nullptr;
    if (k <= BIGINT_MAX_POOLED_CLASS && (b = g_freeLists[k]) != nullptr) {
        g_freeLists[k] = b->next;
    } else {
        const size_t doubles = (BigintBytes(k) + sizeof(double) - 1) / sizeof(double);
        if (k <= BIGINT_MAX_POOLED_CLASS &&
            size_t(g_privateNext - g_privateArea) + doubles <= sizeof(g_privateArea) / sizeof(double)) {
            b = reinterpret_cast<Bigint*>(g_privateNext);
            g_privateNext += doubles;
        } else {
            b = static_cast<Bigint*>(std::malloc(doubles * sizeof(double)));
            if (!b) std::abort();  // a few hundred bytes: nothing sensible is left to do
        }
        b->k = k;
        b->maxWords = int32_t(1) << k;
    }
    b->next = nullptr;
    b->sign = 0;
    b->words = 0;
    return b;
}

void Bigint_Free(Bigint* b) {
    if (!b) return;
    if (b->k > BIGINT_MAX_POOLED_CLASS) {
        std::free(b);
        return;
    }
    b->next = g_freeLists[b->k];
    g_freeLists[b->k] = b;
}

void Bigint_CopyInto(Bigint* dst, const Bigint* src) {
    dst->sign = src->sign;
    dst->words = src->words;
    std::memcpy(dst->x, src->x, size_t(src->words) * sizeof(uint32_t));
}

Bigint* Bigint_Clone(const Bigint* src) {
    Bigint* b = Bigint_Alloc(src->k);
    Bigint_CopyInto(b, src);
    return b;
}

Bigint* Bigint_FromInt(uint32_t i) {
    Bigint* b = Bigint_Alloc(1);
    b->x[0] = i;
    b->words = 1;
    return b;
}

// b * m + a, in place when it fits.
Bigint* Bigint_MulAdd(Bigint* b, uint32_t m, uint32_t a) {
    uint64_t carry = a;
    const int32_t n = b->words;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t y = uint64_t(b->x[i]) * m + carry;
        carry = y >> 32;
        b->x[i] = uint32_t(y);
    }
    if (carry) {
        if (n >= b->maxWords) {
            Bigint* bigger = Bigint_Alloc(b->k + 1);
            Bigint_CopyInto(bigger, b);
            Bigint_Free(b);
            b = bigger;
        }
        b->x[n] = uint32_t(carry);
        b->words = n + 1;
    }
    return b;
}

// A new a * b.
Bigint* Bigint_Mul(const Bigint* a, const Bigint* b) {
    if (a->words < b->words) {
        const Bigint* t = a;
        a = b;
        b = t;
    }
    const int32_t wa = a->words;
    const int32_t wb = b->words;
    int32_t wc = wa + wb;
    int32_t k = a->k;
    if (wc > a->maxWords) ++k;
    Bigint* c = Bigint_Alloc(k);
    std::memset(c->x, 0, size_t(wc) * sizeof(uint32_t));
    for (int32_t j = 0; j < wb; ++j) {
        const uint64_t y = b->x[j];
        if (!y) continue;
        uint64_t carry = 0;
        for (int32_t i = 0; i < wa; ++i) {
            const uint64_t z = uint64_t(a->x[i]) * y + c->x[i + j] + carry;
            carry = z >> 32;
            c->x[i + j] = uint32_t(z);
        }
        c->x[j + wa] = uint32_t(carry);
    }
    while (wc > 1 && c->x[wc - 1] == 0) --wc;
    c->words = wc;
    return c;
}

// b * 5^k; b is consumed.
Bigint* Bigint_MulPow5(Bigint* b, int32_t k) {
    static const uint32_t smallPowers[3] = {5, 25, 125};
    if (const int32_t i = k & 3) b = Bigint_MulAdd(b, smallPowers[i - 1], 0);
    k >>= 2;
    if (!k) return b;
    if (!g_pow5Cache) g_pow5Cache = Bigint_FromInt(625);
    Bigint* p5 = g_pow5Cache;
    for (;;) {
        if (k & 1) {
            Bigint* product = Bigint_Mul(b, p5);
            Bigint_Free(b);
            b = product;
        }
        k >>= 1;
        if (!k) break;
        if (!p5->next) p5->next = Bigint_Mul(p5, p5);
        p5 = p5->next;
    }
    return b;
}

// b << k; b is consumed.
Bigint* Bigint_ShiftLeft(Bigint* b, int32_t k) {
    if (k <= 0) return b;
    const int32_t wordShift = k >> 5;
    const int32_t bitShift = k & 31;
    const int32_t n = b->words + wordShift + 1;
    int32_t cls = b->k;
    while (n > (int32_t(1) << cls)) ++cls;
    Bigint* c = Bigint_Alloc(cls);
    std::memset(c->x, 0, size_t(wordShift) * sizeof(uint32_t));
    if (bitShift) {
        uint32_t carry = 0;
        for (int32_t i = 0; i < b->words; ++i) {
            c->x[wordShift + i] = (b->x[i] << bitShift) | carry;
            carry = b->x[i] >> (32 - bitShift);
        }
        c->x[wordShift + b->words] = carry;
        c->words = carry ? n : n - 1;
    } else {
        std::memcpy(c->x + wordShift, b->x, size_t(b->words) * sizeof(uint32_t));
        c->words = n - 1;
    }
    Bigint_Free(b);
    return c;
}

int Bigint_Compare(const Bigint* a, const Bigint* b) {
    if (a->words != b->words) return a->words < b->words ? -1 : 1;
    for (int32_t i = a->words - 1; i >= 0; --i) {
        if (a->x[i] != b->x[i]) return a->x[i] < b->x[i] ? -1 : 1;
    }
    return 0;
}

// A new |a - b| whose sign is set when a < b.
Bigint* Bigint_Diff(const Bigint* a, const Bigint* b) {
    int cmp = Bigint_Compare(a, b);
    if (cmp == 0) {
        Bigint* zero = Bigint_Alloc(0);
        zero->words = 1;
        zero->x[0] = 0;
        return zero;
    }
    int32_t sign = 0;
    if (cmp < 0) {
        const Bigint* t = a;
        a = b;
        b = t;
        sign = 1;
    }
    Bigint* c = Bigint_Alloc(a->k);
    c->sign = sign;
    int64_t borrow = 0;
    int32_t i = 0;
    for (; i < b->words; ++i) {
        const int64_t y = int64_t(a->x[i]) - b->x[i] - borrow;
        borrow = y < 0;
        c->x[i] = uint32_t(y);
    }
    for (; i < a->words; ++i) {
        const int64_t y = int64_t(a->x[i]) - borrow;
        borrow = y < 0;
        c->x[i] = uint32_t(y);
    }
    int32_t wc = a->words;
    while (wc > 1 && c->x[wc - 1] == 0) --wc;
    c->words = wc;
    return c;
}

// Three-way comparison of a + b with c, without allocating.
int Bigint_CompareSum(const Bigint* a, const Bigint* b, const Bigint* c) {
    const int32_t n = (a->words > b->words ? a->words : b->words) + 1;
    if (n < c->words) return -1;
    if (n - 1 > c->words) return 1;
    // Mostly decided by the top two words of c's width: the words below add
    // less than 2 units of the second word to a + b.
    const int32_t w = c->words;
    if (w >= 2 && a->words <= w && b->words <= w) {
        auto top = [w](const Bigint* x) {
            const uint64_t hi = w - 1 < x->words ? x->x[w - 1] : 0;
            const uint64_t lo = w - 2 < x->words ? x->x[w - 2] : 0;
            return (unsigned __int128)((hi << 32) | lo);
        };
        const auto sum = top(a) + top(b);
        const auto ct = top(c);
        if (sum + 2 <= ct) return -1;
        if (sum > ct) return 1;
    }
    uint32_t sum[512];
    if (n > 512) {  // beyond any double's range; fall back to the allocating form
        Bigint* d = Bigint_Diff(c, b);
        const int r = d->sign ? 1 : Bigint_Compare(a, d);
        Bigint_Free(d);
        return r;
    }
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t x = (i < a->words ? a->x[i] : 0) + uint64_t(i < b->words ? b->x[i] : 0) + carry;
        sum[i] = uint32_t(x);
        carry = x >> 32;
    }
    int32_t used = n;
    while (used > 1 && sum[used - 1] == 0) --used;
    if (used != c->words) return used < c->words ? -1 : 1;
    for (int32_t i = used - 1; i >= 0; --i) {
        if (sum[i] != c->x[i]) return sum[i] < c->x[i] ? -1 : 1;
    }
    return 0;
}

// Leading zero bits of a 32-bit word (32 for zero).
int Bigint_HighZeroBits(uint32_t x) {
    if (!x) return 32;
    int n = 0;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        ++n;
    }
    return n;
}

// b -= s * q for a single-word q; b >= s * q is required.
void SubtractMultiple(Bigint* b, const Bigint* s, uint32_t q) {
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (int32_t i = 0; i < s->words; ++i) {
        const uint64_t ys = uint64_t(s->x[i]) * q + carry;
        carry = ys >> 32;
        const int64_t y = int64_t(b->x[i]) - int64_t(uint32_t(ys)) - borrow;
        borrow = y < 0;
        b->x[i] = uint32_t(y);
    }
    for (int32_t i = s->words; i < b->words && (carry || borrow); ++i) {
        const int64_t y = int64_t(b->x[i]) - int64_t(carry) - borrow;
        carry = 0;
        borrow = y < 0;
        b->x[i] = uint32_t(y);
    }
    int32_t n = b->words;
    while (n > 1 && b->x[n - 1] == 0) --n;
    b->words = n;
}

// The digit b / s (below 10) with b becoming the remainder. The divisor's top
// word has four leading zero bits, so the estimate is at most one short.
uint32_t Bigint_QuoRem(Bigint* b, const Bigint* s) {
    const int32_t n = s->words;
    if (b->words < n) return 0;
    uint32_t q = 0;
    if (b->words == n) {
        q = b->x[n - 1] / (s->x[n - 1] + 1);
        if (q) SubtractMultiple(b, s, q);
    }
    while (Bigint_Compare(b, s) >= 0) {
        SubtractMultiple(b, s, 1);
        ++q;
    }
    return q;
}


// ---- result buffers -----------------------------------------------------------

char* ResultAlloc(size_t bytes) {
    int32_t k = 0;
    for (size_t room = sizeof(uint32_t); offsetof(Bigint, x) - sizeof(int32_t) + room <= bytes; room <<= 1) ++k;
    Bigint* b = Bigint_Alloc(k);
    int32_t* classWord = reinterpret_cast<int32_t*>(b);
    *classWord = k;
    return reinterpret_cast<char*>(classWord + 1);
}

char* ResultFromText(const char* text, size_t length, char** end) {
    char* r = ResultAlloc(length + 1);
    std::memcpy(r, text, length);
    r[length] = '\0';
    if (end) *end = r + length;
    g_lastResult = r;
    return r;
}

// ---- digit generation ---------------------------------------------------------

// Integers below 10^15: the digits themselves.
size_t IntegerDigits(uint64_t v, char* out, int32_t* position) {
    char tmp[24];
    size_t n = 0;
    while (v) {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    }
    *position = int32_t(n);
    size_t first = 0;
    while (first < n && tmp[first] == '0') ++first;  // trailing zeros of the number
    size_t len = 0;
    for (size_t i = n; i > first; --i) out[len++] = tmp[i - 1];
    return len;
}

// Upper bound of the bit length of 5^n.
int32_t Pow5Bits(int32_t n) { return (n * 2322 + 999) / 1000 + 1; }

// The digit loop in fixed-width integers U, when r, s and the gap (given as
// powers of 2 and 5) stay below 2^(bits of U - 7), so that ten times any of
// them fits. Returns the digit count (and raises *k when its estimate was one
// too low), or 0 when the values do not fit: the caller then takes a wider
// type or big integers.
template <typename U>
size_t ShortestDigitsFixed(uint64_t f, bool unequalGaps, bool inclusive, int32_t r2, int32_t r5, int32_t s2,
                           int32_t s5, int32_t m2, char* out, int32_t* k) {
    using u128 = U;
    int32_t fBits = 64;
    while (fBits > 0 && !(f >> (fBits - 1))) --fBits;
    constexpr int32_t kLimit = int32_t(sizeof(U) * 8) - 7;
    if (fBits + r2 + Pow5Bits(r5) > kLimit || s2 + Pow5Bits(s5) > kLimit || m2 + 1 + Pow5Bits(r5) > kLimit) return 0;
    auto pow5 = [](int32_t n) {
        u128 p = 1;
        while (n-- > 0) p *= 5;
        return p;
    };
    u128 r = (u128(f) * pow5(r5)) << r2;
    const u128 s = pow5(s5) << s2;
    u128 mlo = pow5(r5) << m2;
    u128 mhi = unequalGaps ? mlo << 1 : mlo;
    auto reachesHigh = [&](u128 rem) { return inclusive ? rem + mhi >= s : rem + mhi > s; };
    if (r >= s || reachesHigh(r)) {
        ++*k;
    } else {
        r *= 10;
        mlo *= 10;
        mhi = unequalGaps ? mlo << 1 : mlo;
    }
    size_t n = 0;
    for (;;) {
        uint32_t digit = uint32_t(r / s);
        r %= s;
        const bool low = inclusive ? r <= mlo : r < mlo;
        const bool high = reachesHigh(r);
        if (low || high) {
            if (low && high) {
                const u128 twice = r << 1;
                if (twice > s || (twice == s && (digit & 1))) ++digit;
            } else if (high) {
                ++digit;
            }
            out[n++] = char('0' + digit);
            break;
        }
        out[n++] = char('0' + digit);
        r *= 10;
        mlo *= 10;
        mhi = unequalGaps ? mlo << 1 : mlo;
    }
    while (n > 1 && out[n - 1] == '0') --n;
    return n;
}

// Shortest digits of f * 2^e (f > 0) into out; returns their count.
size_t ShortestDigits(uint64_t f, int32_t e, int32_t minExponent, int32_t mantissaBits, char* out,
                      int32_t* position) {
    // Boundaries: the gap below a power of two is half the gap above it,
    // except at the smallest exponent.
    const bool unequalGaps = f == (uint64_t(1) << (mantissaBits - 1)) && e > minExponent;
    const bool inclusive = (f & 1) == 0;  // round-half-even reading accepts the boundaries

    // Estimate k with 10^(k-1) <= v < 10^k, never too high.
    const double v = std::ldexp(double(f), e);
    int32_t k = int32_t(std::ceil(std::log10(v) - 1e-10));

    // r / s = v / 10^k; m = half the gap below (in r's units); m+ twice that
    // with unequal gaps.
    const int32_t u = unequalGaps ? 1 : 0;
    int32_t r2 = (e > 0 ? e : 0) + 1 + u;
    int32_t s2 = (e < 0 ? -e : 0) + 1 + u;
    int32_t m2 = e > 0 ? e : 0;
    int32_t r5 = 0;
    int32_t s5 = 0;
    if (k >= 0) {
        s5 = k;
        s2 += k;
    } else {
        r5 = -k;
        r2 += -k;
        m2 += -k;
    }
    int32_t common = r2 < s2 ? r2 : s2;
    if (m2 < common) common = m2;
    r2 -= common;
    s2 -= common;
    m2 -= common;

    // Small scales run the same steps in 64- or 128-bit integers.
    size_t n = ShortestDigitsFixed<uint64_t>(f, unequalGaps, inclusive, r2, r5, s2, s5, m2, out, &k);
    if (!n) n = ShortestDigitsFixed<unsigned __int128>(f, unequalGaps, inclusive, r2, r5, s2, s5, m2, out, &k);
    if (n) {
        *position = k;
        return n;
    }

    Bigint* s = Bigint_MulPow5(Bigint_FromInt(1), s5);
    s = Bigint_ShiftLeft(s, s2);
    // Normalise the divisor so its top word has four leading zero bits.
    const int32_t shift = (Bigint_HighZeroBits(s->x[s->words - 1]) - 4 + 32) % 32;
    s = Bigint_ShiftLeft(s, shift);

    Bigint* r = Bigint_Alloc(1);
    r->x[0] = uint32_t(f);
    r->x[1] = uint32_t(f >> 32);
    r->words = r->x[1] ? 2 : 1;
    if (r5) r = Bigint_MulPow5(r, r5);
    r = Bigint_ShiftLeft(r, r2 + shift);
    Bigint* mlo = Bigint_FromInt(1);
    if (r5) mlo = Bigint_MulPow5(mlo, r5);
    mlo = Bigint_ShiftLeft(mlo, m2 + shift);
    Bigint* mhi = mlo;
    if (unequalGaps) mhi = Bigint_ShiftLeft(Bigint_Clone(mlo), 1);

    auto reachesHigh = [&](const Bigint* rem) {  // rem + mhi >= s (> when exclusive)
        const int c = Bigint_CompareSum(rem, mhi, s);
        return inclusive ? c >= 0 : c > 0;
    };

    // Fix the estimate when it was one too low.
    if (Bigint_Compare(r, s) >= 0 || reachesHigh(r)) {
        ++k;
    } else {
        r = Bigint_MulAdd(r, 10, 0);
        mlo = Bigint_MulAdd(mlo, 10, 0);
        if (unequalGaps) mhi = Bigint_MulAdd(mhi, 10, 0);
        else mhi = mlo;
    }
    // When k was low, r < 10 s still holds, so each digit stays below 10.
    n = 0;
    for (;;) {
        uint32_t digit = Bigint_QuoRem(r, s);
        const int lowCmp = Bigint_Compare(r, mlo);
        const bool low = inclusive ? lowCmp <= 0 : lowCmp < 0;
        const bool high = reachesHigh(r);
        if (low || high) {
            if (low && high) {
                r = Bigint_ShiftLeft(r, 1);
                const int c = Bigint_Compare(r, s);
                if (c > 0 || (c == 0 && (digit & 1))) ++digit;
            } else if (high) {
                ++digit;
            }
            out[n++] = char('0' + digit);
            break;
        }
        out[n++] = char('0' + digit);
        r = Bigint_MulAdd(r, 10, 0);
        mlo = Bigint_MulAdd(mlo, 10, 0);
        if (unequalGaps) mhi = Bigint_MulAdd(mhi, 10, 0);
        else mhi = mlo;
    }
    Bigint_Free(r);
    Bigint_Free(s);
    if (mhi != mlo) Bigint_Free(mhi);
    Bigint_Free(mlo);
    // A carry out of the last digit ("...9" rounded up) was ruled out by the
    // termination test; strip zeros it may leave.
    while (n > 1 && out[n - 1] == '0') --n;
    *position = k;
    return n;
}

}  // namespace

char* Dtoa_Digits(const DtoaFormat* format, int32_t exponent, const uint32_t* mantissa, int32_t* kind,
                  int32_t /*mode*/, int32_t /*digitCount*/, int32_t* decimalPosition, char** end) {
    if (g_lastResult) Dtoa_FreeDigits(g_lastResult);
    *kind &= ~DTOA_KIND_INEXACT;
    switch (*kind & DTOA_KIND_MASK) {
    case DTOA_KIND_ZERO:
        *decimalPosition = 1;
        return ResultFromText("0", 1, end);
    case DTOA_KIND_NORMAL:
    case DTOA_KIND_DENORMAL: break;
    case DTOA_KIND_INFINITE:
        *decimalPosition = DTOA_SPECIAL_POSITION;
        return ResultFromText("Infinity", 8, end);
    case DTOA_KIND_NAN:
        *decimalPosition = DTOA_SPECIAL_POSITION;
        return ResultFromText("NaN", 3, end);
    default: return nullptr;
    }
    const uint64_t f = uint64_t(mantissa[0]) | (uint64_t(mantissa[1]) << 32);
    if (f == 0) {
        *decimalPosition = 1;
        return ResultFromText("0", 1, end);
    }
    char digits[40];
    size_t n;
    // Integers below 10^15 (trailing zero bits moved into the exponent).
    uint64_t trimmed = f;
    int32_t trimmedExp = exponent;
    while (!(trimmed & 1)) {
        trimmed >>= 1;
        ++trimmedExp;
    }
    if (trimmedExp >= 0 && trimmedExp < 50 && (trimmed << trimmedExp) >> trimmedExp == trimmed &&
        (trimmed << trimmedExp) < 1000000000000000ull) {
        n = IntegerDigits(trimmed << trimmedExp, digits, decimalPosition);
    } else {
        n = ShortestDigits(f, exponent, format->minExponent, format->mantissaBits, digits, decimalPosition);
    }
    return ResultFromText(digits, n, end);
}

void Dtoa_FreeDigits(char* digits) {
    if (!digits) return;
    int32_t* classWord = reinterpret_cast<int32_t*>(digits) - 1;
    Bigint* b = reinterpret_cast<Bigint*>(classWord);
    const int32_t k = *classWord;
    b->k = k;
    b->maxWords = int32_t(1) << k;
    if (g_lastResult == digits) g_lastResult = nullptr;
    Bigint_Free(b);
}

char* Dtoa_DigitsOfDouble(double value, int32_t* decimalPosition, char** end) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int32_t biased = int32_t((bits >> 52) & 0x7FF);
    uint32_t words[2] = {uint32_t(bits), uint32_t((bits >> 32) & 0xFFFFF)};
    int32_t kind = (bits >> 63) ? DTOA_KIND_NORMAL | DTOA_KIND_NEGATIVE : DTOA_KIND_NORMAL;
    int32_t exponent;
    if (biased == 0x7FF) {
        kind = (kind & DTOA_KIND_NEGATIVE) | ((words[0] | words[1]) ? DTOA_KIND_NAN : DTOA_KIND_INFINITE);
        exponent = 0;
    } else if (biased == 0) {
        if (!(words[0] | words[1])) kind = (kind & DTOA_KIND_NEGATIVE) | DTOA_KIND_ZERO;
        exponent = 1 - 1075;
    } else {
        words[1] |= 0x100000;
        exponent = biased - 1075;
    }
    return Dtoa_Digits(&g_DtoaDoubleFormat, exponent, words, &kind, 0, 0, decimalPosition, end);
}
