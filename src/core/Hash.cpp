/*
 * Turns byte ranges into MD5 and SHA-1 digests, CRC-32 register values, MurmurHash3 hashes and
 * Base64 text, and decodes that text again. The two digests keep their progress in a context the
 * caller owns: it must be initialised first, then takes input in pieces of varying size, and the
 * finishing call pads the message and produces the digest. The CRC keeps no progress of its own,
 * so the caller carries the register from one call to the next; long runs are folded 128 bits at a
 * time and what remains goes through lookup tables. The MurmurHash3 and Base64 functions do their
 * work in a single call.
 */
#include "core/Hash.h"

#include "core/CoreServices.h"

#include <immintrin.h>

#include <climits>
#include <cstring>

// ---- MD5 --------------------------------------------------------------------

namespace {

// Needs n between 1 and 31: with n = 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word from single bytes, so p needs no alignment and the host's byte order does not
// matter.
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Copies the block into words first, so callers can pass input at any address.
void MD5_TransformBytes(uint32_t state[4], const uint8_t* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = LoadLE32(block + 4 * i);
  MD5_Transform(state, words);
}

}  // namespace

void MD5_Init(MD5Context* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
}

void MD5_Transform(uint32_t state[4], const uint32_t x[16]) {
  static constexpr uint32_t kT[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each run of 16 steps has its own mixing function f and its own order g of reading the words.
  // Every order visits each word once, because the multipliers 5, 3 and 7 are odd.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Steps 16, 17 and 18 read words 1, 6 and 11: 5 * 16 + 1 = 81, and 81 & 15 = 1.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // The old d is saved because d is overwritten at once, while the old a is still needed for the
    // new b.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl32(a + f + kT[i] + x[g], kS[i]);
    a = t;
  }
  // Adding to the incoming state, instead of replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5_Update(MD5Context* ctx, const void* data, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The count is in bits, so >> 3 gives bytes and the mask gives the fill level of the buffer, 0
  // to 63.
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  const uint32_t bitsLow = length << 3;
  // An unsigned sum smaller than its addend has wrapped: 0xFFFFFFF8 + 16 gives 8, so one is
  // carried into the high word.
  if ((ctx->count[0] += bitsLow) < bitsLow) ctx->count[1]++;
  // These are the top three bits of length, which the shift by 3 above pushed out.
  ctx->count[1] += length >> 29;

  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  // With index 60 and length 70, 4 bytes complete the buffer, 64 are hashed straight from the
  // input, and the last 2 go to the start of the buffer.
  if (length >= partLen) {
    std::memcpy(&ctx->buffer[index], in, partLen);
    MD5_TransformBytes(ctx->state, ctx->buffer);
    for (i = partLen; length - i >= 64; i += 64) MD5_TransformBytes(ctx->state, in + i);
    index = 0;
  }
  // Here index + (length - i) is below 64, so the copy stays inside the buffer and never leaves it
  // full.
  if (length > i) std::memcpy(&ctx->buffer[index], in + i, length - i);
}

void MD5_Final(MD5Context* ctx) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  // The bit count must be saved before padding, because MD5_Update also counts the padding bytes.
  StoreLE32(bits, ctx->count[0]);
  StoreLE32(bits + 4, ctx->count[1]);
  const uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  // The result is 1 to 64, which is why kPadding has 64 bytes: index 55 needs 1 byte, index 56
  // needs 64 and runs into another block.
  const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5_Update(ctx, kPadding, padLen);
  // These 8 bytes fill offsets 56 to 63, so this call hashes the last block and the state is final
  // afterwards.
  MD5_Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLE32(ctx->digest + 4 * i, ctx->state[i]);
}

// ---- SHA-1 ------------------------------------------------------------------

namespace {

// Relies on messageBlockIndex being below 64 on entry, which holds because SHA1_Input hashes a
// block as soon as it is full.
void SHA1_PadMessage(SHA1Context* ctx) {
  // Room for the 0x80 marker and the 8-byte length: otherwise pad this
  // block and put the length into the next one.
  ctx->messageBlock[ctx->messageBlockIndex++] = 0x80;
  // A 55-byte message leaves the index at 56 and still fits; a 56-byte one reaches 57 and needs a
  // second block.
  if (ctx->messageBlockIndex > 56) {
    while (ctx->messageBlockIndex < 64) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
    // This resets the index to 0, so the next loop zeroes the first 56 bytes of the new block.
    SHA1_Transform(ctx);
  }
  while (ctx->messageBlockIndex < 56) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
  // The length is stored high byte first, the opposite of MD5's order.
  const uint32_t hi = ctx->lengthHigh, lo = ctx->lengthLow;
  const uint8_t len[8] = {static_cast<uint8_t>(hi >> 24), static_cast<uint8_t>(hi >> 16),
                          static_cast<uint8_t>(hi >> 8),  static_cast<uint8_t>(hi),
                          static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(lo >> 16),
                          static_cast<uint8_t>(lo >> 8),  static_cast<uint8_t>(lo)};
  std::memcpy(&ctx->messageBlock[56], len, 8);
  SHA1_Transform(ctx);
}

}  // namespace

SHA1Result SHA1_Reset(SHA1Context* ctx) {
  if (!ctx) return SHA1_Null;
  // Also clears computed and corrupted, so a context that was finished or has failed can be used
  // again.
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->intermediateHash[0] = 0x67452301u;
  ctx->intermediateHash[1] = 0xEFCDAB89u;
  ctx->intermediateHash[2] = 0x98BADCFEu;
  ctx->intermediateHash[3] = 0x10325476u;
  ctx->intermediateHash[4] = 0xC3D2E1F0u;
  return SHA1_Success;
}

void SHA1_Transform(SHA1Context* ctx) {
  static constexpr uint32_t kK[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    const uint8_t* p = &ctx->messageBlock[t * 4];
    w[t] = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  // Each later word depends on four earlier ones, so w must be filled in ascending order.
  for (int t = 16; t < 80; ++t) w[t] = Rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = ctx->intermediateHash[0], b = ctx->intermediateHash[1],
           c = ctx->intermediateHash[2], d = ctx->intermediateHash[3],
           e = ctx->intermediateHash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20) {
      f = (b & c) | (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | (b & d) | (c & d);
    }
    // t / 20 picks the constant for the current run of 20 steps, 0 to 3.
    const uint32_t temp = Rotl32(a, 5) + f + e + w[t] + kK[t / 20];
    e = d;
    d = c;
    c = Rotl32(b, 30);
    b = a;
    a = temp;
  }
  ctx->intermediateHash[0] += a;
  ctx->intermediateHash[1] += b;
  ctx->intermediateHash[2] += c;
  ctx->intermediateHash[3] += d;
  ctx->intermediateHash[4] += e;
  ctx->messageBlockIndex = 0;
}

SHA1Result SHA1_Input(SHA1Context* ctx, const void* data, size_t length) {
  // Tested before the pointers and flags, so empty input succeeds even with null data or after the
  // digest was taken.
  if (length == 0) return SHA1_Success;
  if (!ctx || !data) return SHA1_Null;
  if (ctx->computed) {
    // The error is sticky: later SHA1_Input calls with data and SHA1_Result return it until
    // SHA1_Reset.
    ctx->corrupted = SHA1_StateError;
    return SHA1_StateError;
  }
  if (ctx->corrupted) return static_cast<SHA1Result>(ctx->corrupted);

  // The bit length is kept in 64 bits; a message of 2^64 bits or more is
  // refused.
  const uint64_t bitsSoFar = (static_cast<uint64_t>(ctx->lengthHigh) << 32) | ctx->lengthLow;
  // The complement is the number of bits still free below 2^64; a fresh context therefore accepts
  // up to 2^61 - 1 bytes. Testing in bytes keeps the multiplication by 8 below from overflowing.
  const uint64_t maxBytes = (~bitsSoFar) >> 3;
  if (static_cast<uint64_t>(length) > maxBytes) {
    ctx->corrupted = SHA1_InputTooLong;
    return SHA1_InputTooLong;
  }
  const uint64_t bits = bitsSoFar + static_cast<uint64_t>(length) * 8u;
  ctx->lengthLow = static_cast<uint32_t>(bits);
  ctx->lengthHigh = static_cast<uint32_t>(bits >> 32);

  const uint8_t* in = static_cast<const uint8_t*>(data);
  // With the index at 60 and 70 bytes of input, the passes copy 4, 64 and 2 bytes.
  while (length > 0) {
    size_t n = 64 - static_cast<size_t>(ctx->messageBlockIndex);
    if (n > length) n = length;
    std::memcpy(&ctx->messageBlock[ctx->messageBlockIndex], in, n);
    ctx->messageBlockIndex += static_cast<int32_t>(n);
    in += n;
    length -= n;
    if (ctx->messageBlockIndex == 64) SHA1_Transform(ctx);
  }
  return SHA1_Success;
}

SHA1Result SHA1_Result(SHA1Context* ctx, uint8_t digest[20]) {
  if (!ctx || !digest) return SHA1_Null;
  if (ctx->corrupted) return static_cast<SHA1Result>(ctx->corrupted);
  // Padding runs once; further calls skip it and write the same digest again.
  if (!ctx->computed) {
    SHA1_PadMessage(ctx);
    // The digest is read from intermediateHash, so the leftover message bytes can be wiped here.
    std::memset(ctx->messageBlock, 0, sizeof(ctx->messageBlock));
    ctx->lengthLow = 0;
    ctx->lengthHigh = 0;
    ctx->computed = 1;
  }
  for (int i = 0; i < 20; ++i) {
    // Writes each word high byte first: i = 5 takes word 1 shifted right by 16, its second-highest
    // byte.
    digest[i] = static_cast<uint8_t>(ctx->intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
  }
  return SHA1_Success;
}

// ---- CRC-32 -----------------------------------------------------------------

namespace {

// Slicing tables: tables[0] is the byte-wise table; tables[k][i] is the
// register after byte i followed by k zero bytes, so that eight bytes are
// taken in one step.
struct Crc32Tables {
    uint32_t entries[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One pass per bit, lowest first, as the reflected polynomial requires.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xedb88320u : (c >> 1);
        t.entries[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = t.entries[k - 1][i];
            // Advances the previous table's entry by one zero byte, so row k - 1 must be complete
            // before row k.
            t.entries[k][i] = (prev >> 8) ^ t.entries[0][prev & 0xffu];
        }
    }
    return t;
}

// Built at compile time, so the tables need no start-up order and no locking.
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

uint32_t Crc32_Bytes(uint32_t crc, const uint8_t* p, size_t length) {
    const auto& t = kCrc32.entries;
    while (length >= 8) {
        // The register only affects the next four bytes, so hi is used as loaded.
        const uint32_t lo = LoadLE32(p) ^ crc;
        const uint32_t hi = LoadLE32(p + 4);
        // The first byte has seven more after it in this step and uses t[7]; the eighth has none
        // and uses t[0].
        crc = t[7][lo & 0xffu] ^ t[6][(lo >> 8) & 0xffu] ^ t[5][(lo >> 16) & 0xffu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xffu] ^ t[2][(hi >> 8) & 0xffu] ^ t[1][(hi >> 16) & 0xffu] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xffu];
    return crc;
}

// Carry-less multiplication folding (the reflected polynomial's folding
// constants x^(k*64 +- 32) mod P, bit-reflected): four 128-bit lanes are
// folded 512 bits at a time, then into one lane, then 16 bytes at a time;
// the 128-bit remainder is reduced to 64 and then, by Barrett reduction, to
// the 32-bit register. Takes a multiple of 16 bytes, at least 64.
#define VORREL_CRC_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VORREL_CRC_FOLD_TARGET inline __m128i Crc32_Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One lane moved on by the constants' distance, with the next bytes added.
VORREL_CRC_FOLD_TARGET inline __m128i Crc32_Fold(__m128i lane, __m128i by, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

VORREL_CRC_FOLD_TARGET uint32_t Crc32_Folded(uint32_t crc, const uint8_t* p, size_t length) {
    // _mm_set_epi64x takes the high half first, so in Crc32_Fold the lane's low half meets the
    // second constant and its high half the first.
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596ll, 0x0154442bd4ll);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124ll);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641ll, 0x01db710641ll);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    // The register enters through the first four message bytes, just as in the table version.
    __m128i a = _mm_xor_si128(Crc32_Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = Crc32_Load(p + 16);
    __m128i c = Crc32_Load(p + 32);
    __m128i d = Crc32_Load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        a = Crc32_Fold(a, fold4, Crc32_Load(p));
        b = Crc32_Fold(b, fold4, Crc32_Load(p + 16));
        c = Crc32_Fold(c, fold4, Crc32_Load(p + 32));
        d = Crc32_Fold(d, fold4, Crc32_Load(p + 48));
        p += 64;
        length -= 64;
    }
    // The lanes hold consecutive 16-byte pieces, so they must be merged in the order b, c, d, each
    // step moving a on by 16 bytes.
    a = Crc32_Fold(a, fold1, b);
    a = Crc32_Fold(a, fold1, c);
    a = Crc32_Fold(a, fold1, d);
    while (length >= 16) {
        a = Crc32_Fold(a, fold1, Crc32_Load(p));
        p += 16;
        length -= 16;
    }
    // 128 -> 64 bits.
    __m128i x = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, fold1, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00));
    // Barrett reduction to 32 bits.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    // Element 1, bits 32 to 63, holds the reduced register.
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

#undef VORREL_CRC_FOLD_TARGET

bool Crc32_CpuFolds() {
    // The CPU is queried on the first call only; the static keeps the answer.
    static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return folds;
}

}  // namespace

const uint32_t* Crc32_Table() { return kCrc32.entries[0]; }

uint32_t Crc32_Update(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Short runs (keys, names, small packets) are quicker through the tables
    // than through the folding's set-up.
    if (length >= 128 && Crc32_CpuFolds()) {
        // Rounds down to a multiple of 16: of 200 bytes, 192 are folded and 8 go through the
        // tables. The 128-byte threshold also keeps the folding's 64-byte minimum.
        const size_t folded = length & ~size_t(15);
        crc = Crc32_Folded(crc, p, folded);
        p += folded;
        length -= folded;
    }
    return Crc32_Bytes(crc, p, length);
}

// ---- MurmurHash3 ------------------------------------------------------------

uint32_t Hash_Murmur3Bytes(const void* data, size_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
  uint32_t h = seed;
  const size_t blocks = length / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k = LoadLE32(p + 4 * i);
    k *= c1;
    k = Rotl32(k, 15);
    k *= c2;
    h ^= k;
    h = Rotl32(h, 13);
    h = h * 5u + 0xe6546b64u;
  }
  const uint8_t* tail = p + blocks * 4;
  uint32_t k = 0;
  // The cases fall through to gather the 1 to 3 leftover bytes in little-endian order: for length
  // 7, bytes 6, 5 and 4 go to bits 16, 8 and 0 of k.
  switch (length & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = Rotl32(k, 15);
      k *= c2;
      h ^= k;
      break;
    default:
      break;
  }
  // The length enters as 32 bits, as in the reference.
  h ^= static_cast<uint32_t>(length);
  // The final mixing spreads every input bit over the whole result, so the low bits alone can
  // serve as a table index.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint32_t Hash_Murmur3(const char* text) {
  // Empty text also hashes to 0, since seed, length and final mixing all leave h at 0.
  return text ? Hash_Murmur3Bytes(text, std::strlen(text), 0) : 0;
}

// ---- Base64 -----------------------------------------------------------------

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of a character, or -1 for anything else.
inline int Base64_Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The error text prints with %d, so 64-bit sizes are capped at INT_MAX to remain valid int
// arguments.
int ClampToInt(uint64_t v) { return v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

}  // namespace

uint64_t Base64_EncodedSize(uint64_t length) { return 4 * ((length + 2) / 3); }

bool Base64_Encode(const void* data, uint32_t length, char* out, size_t bufferSize) {
  // Computed in 64 bits because 4/3 of a large 32-bit length can exceed 32 bits.
  const uint64_t encoded = Base64_EncodedSize(length);
  // Equality fails too, since the NUL needs a byte: 3 input bytes need a buffer of at least 5.
  if (encoded >= static_cast<uint64_t>(bufferSize)) {
    Core_RaiseError(
        "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, "
        "buffer size %d\n",
        ClampToInt(encoded), ClampToInt(bufferSize));
    return false;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  char* o = out;
  uint32_t i = 0;
  // Comparing length - i avoids the wrap that i + 3 could have near the 32-bit limit. The bytes
  // 77, 97, 110 become values 19, 22, 5, 46, which is "TWFu".
  for (; length - i >= 3; i += 3) {
    const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *o++ = kBase64Alphabet[b0 >> 2];
    *o++ = kBase64Alphabet[((b0 & 3) << 4) + (b1 >> 4)];
    *o++ = kBase64Alphabet[((b1 & 15) << 2) + (b2 >> 6)];
    *o++ = kBase64Alphabet[b2 & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=": the single
  // byte 77 becomes "TQ==".
  const uint32_t rest = length - i;
  if (rest > 0) {
    const uint8_t b0 = in[i];
    const uint8_t b1 = rest > 1 ? in[i + 1] : 0;
    *o++ = kBase64Alphabet[b0 >> 2];
    *o++ = kBase64Alphabet[((b0 & 3) << 4) + (b1 >> 4)];
    *o++ = rest > 1 ? kBase64Alphabet[(b1 & 15) << 2] : '=';
    *o++ = '=';
  }
  *o = '\0';
  return true;
}

size_t Base64_Decode(const char* text, size_t bufferSize, uint8_t* out, bool terminate) {
  // Bytes may be stored below `limit`.
  size_t limit = bufferSize;
  if (terminate && limit > 0) --limit;
  size_t stored = 0;
  // The cast to uint8_t drops the bits above the low eight, so callers need not mask the shifted
  // group values.
  auto put = [&](uint32_t byte) {
    if (stored < limit) out[stored++] = static_cast<uint8_t>(byte);
  };

  int group[4];
  int collected = 0;
  if (!text) text = "";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const int v = Base64_Value(*p);
    if (v < 0) break;  // "=" or any character outside the alphabet
    group[collected++] = v;
    if (collected == 4) {
      // Four 6-bit values make three bytes: 19 and 22 give 76 + 1 = 77, undoing the encoder's
      // split.
      put((group[0] << 2) + (group[1] >> 4));
      put((group[1] << 4) + (group[2] >> 2));
      put((group[2] << 6) + group[3]);
      collected = 0;
    }
  }
  // A single leftover character carries only 6 bits, too few for a byte, so it is ignored.
  if (collected >= 2) {
    if (collected == 2) group[2] = 0;
    put((group[0] << 2) + (group[1] >> 4));
    if (collected == 3) put((group[1] << 4) + (group[2] >> 2));
  }
  // To keep N data bytes and also get the NUL, bufferSize must be at least N + 2.
  if (terminate && stored < limit) out[stored] = 0;
  return stored;
}

size_t Base64_DecodedSize(const char* text) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  if (n == 0) return 0;
  // g is the index where the last group starts, whole or partial: 4 for both n = 6 and n = 8.
  const size_t g = ((n + 3) / 4) * 4 - 4;
  size_t count = 0;
  // Starting at g + 1 makes the count one less than the group's characters. For "TWFuTQ==" it
  // counts only "Q", giving 1 + 3 = 4 bytes.
  for (size_t i = g + 1; i < n && Base64_Value(static_cast<unsigned char>(text[i])) >= 0; ++i) {
    ++count;
  }
  return count + (g / 4) * 3;
}
