/*
 * Compares the MD5, SHA-1, CRC-32, Murmur3 and Base64 routines with fixed expected outputs, then
 * probes the places where an implementation is likely to slip. The streaming hashes get the same
 * input whole and in pieces, so state carried between calls must not depend on how the data was
 * cut. Small helpers run a full init, update and finish sequence and return hex text or strings,
 * which keeps the cases as plain tables. The Base64 buffer tests fill memory with a marker first,
 * so untouched bytes stay visible. The refusal test swaps the global error handler and has to put
 * it back.
 */
#include "core/Hash.h"

#include "core/CoreServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  // Two hex digits and the NUL that snprintf adds; the zero padding in the format keeps each byte
  // at two digits.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", bytes[i]);
    s += buf;
  }
  return s;
}

// Hashes data in pieces of chunk bytes, where 0 means all in one call. Empty data makes no update
// call at all, so that digest comes from init and final alone.
std::string Md5Hex(const std::string& data, size_t chunk = 0) {
  MD5Context ctx;
  MD5_Init(&ctx);
  // The added 1 keeps the step above zero even for empty data, while one step still covers the
  // whole input.
  if (chunk == 0) chunk = data.size() + 1;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    MD5_Update(&ctx, data.data() + at, static_cast<uint32_t>(n));
  }
  MD5_Final(&ctx);
  return Hex(ctx.digest, 16);
}

// Feeds data repeat times into one context, so a long message needs no buffer of its full length.
// The checks are EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a
// function returning void.
std::string Sha1Hex(const std::string& data, size_t chunk = 0, size_t repeat = 1) {
  SHA1Context ctx;
  EXPECT_EQ(SHA1_Reset(&ctx), SHA1_Success);
  if (chunk == 0) chunk = data.size() + 1;
  for (size_t r = 0; r < repeat; ++r) {
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      EXPECT_EQ(SHA1_Input(&ctx, data.data() + at, n), SHA1_Success);
    }
  }
  uint8_t digest[20];
  EXPECT_EQ(SHA1_Result(&ctx, digest), SHA1_Success);
  return Hex(digest, 20);
}

struct DigestCase {
  std::string input;
  const char* hex;
};

TEST(Md5, PublishedVectors) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         // Eighty characters, so the message runs over from one 64-byte block into a second.
         std::string s;
         for (int i = 0; i < 8; ++i) s += "1234567890";
         return s;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // Md5Hex returns a std::string, so the comparison with the char pointer goes by content and
    // not by address.
    EXPECT_EQ(Md5Hex(c.input), c.hex) << '"' << c.input << '"';
    // Fed in pieces that straddle block boundaries: same digest.
    for (size_t chunk : {1u, 7u, 63u, 64u}) EXPECT_EQ(Md5Hex(c.input, chunk), c.hex);
  }
}

TEST(Md5, PaddingBoundaryLengthsMatchPiecewiseInput) {
  // 55, 56, 63, 64 and 119/120 bytes put the padding and length in one or
  // two blocks.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string data(len, '\0');
    // 31 is odd, so the bytes stay distinct over these lengths (at most 128) and a byte put in the
    // wrong place changes the input seen by the hash.
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<char>(i * 31 + 7);
    EXPECT_EQ(Md5Hex(data), Md5Hex(data, 1)) << len;
  }
  // The loop above only shows that both ways of feeding agree; these two fixed digests also pin
  // the value. With 56 bytes, the 0x80 mark and the 8-byte length no longer fit in the first
  // block; with 64, the padding takes a block of its own.
  EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 characters long, so the padding spills into a second block here too.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha1Hex(two), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex(two, 1), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // One million times "a", fed in pieces of 1000.
  EXPECT_EQ(Sha1Hex(std::string(1000, 'a'), 0, 1000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // "01234567" x 8, ten times.
  std::string eighth;
  for (int i = 0; i < 8; ++i) eighth += "01234567";
  // Each pass cuts 64 bytes into twelve pieces of 5 and a last one of 4, so every block is
  // gathered from thirteen calls.
  EXPECT_EQ(Sha1Hex(eighth, 5, 10), "dea356a2cddd90c7a7ecedc5ebb563934f460452");
  EXPECT_EQ(Sha1Hex("The quick brown fox jumps over the lazy dog"),
            "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(Sha1, PaddingBoundariesAndStateErrors) {
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    std::string data(len, 'x');
    EXPECT_EQ(Sha1Hex(data), Sha1Hex(data, 1)) << len;
  }
  // The calls on this context build on each other: input, result, a second result, then input that
  // is refused. Their order must be kept.
  SHA1Context ctx;
  uint8_t digest[20], again[20];
  SHA1_Reset(&ctx);
  SHA1_Input(&ctx, "abc", 3);
  ASSERT_EQ(SHA1_Result(&ctx, digest), SHA1_Success);
  // The result can be read again; more input after it is refused.
  ASSERT_EQ(SHA1_Result(&ctx, again), SHA1_Success);
  EXPECT_EQ(0, std::memcmp(digest, again, 20));
  EXPECT_EQ(SHA1_Input(&ctx, "d", 1), SHA1_StateError);
  // The refused input leaves the context in error, so even the result that could be read before is
  // now withheld.
  EXPECT_EQ(SHA1_Result(&ctx, again), SHA1_StateError);
  EXPECT_EQ(SHA1_Reset(nullptr), SHA1_Null);
  // Reset takes the context out of its error state, so the null pointer is tested on a fresh one.
  SHA1_Reset(&ctx);
  EXPECT_EQ(SHA1_Input(&ctx, nullptr, 4), SHA1_Null);
}

TEST(Crc32, TableAndCheckValues) {
    const uint32_t* table = Crc32_Table();
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    // Entry 128 is the reflected polynomial itself: seven shifts bring 0x80 down to 1, and the
    // eighth shifts that bit out and applies the XOR.
    EXPECT_EQ(table[128], 0xedb88320u);
    EXPECT_EQ(table[255], 0x2d02ef8du);

    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        // Crc32_Update works on the raw register, so the caller supplies the all-ones start and
        // inverts the end value. For empty text the register comes back unchanged and its inverse
        // is 0.
        EXPECT_EQ(~Crc32_Update(0xffffffffu, c.text, std::strlen(c.text)), c.crc) << c.text;
    }
    // Running the table piece by piece gives the same value.
    uint32_t crc = 0xffffffffu;
    // The register is passed on uninverted between calls; inverting it at each step would break
    // the chain.
    for (const char* p = "123456789"; *p; ++p) crc = Crc32_Update(crc, p, 1);
    EXPECT_EQ(~crc, 0xCBF43926u);
}

// Every length and alignment the slicing and folding paths split runs into
// (below, at and above their block sizes, odd tails) against the register
// taken bit by bit; a run split anywhere continues to the same value.
TEST(Crc32, EveryPathMatchesTheBitwiseRegister) {
    // Reference without a table: 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied only when a 1 is shifted out.
    auto bitwise = [](uint32_t crc, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc;
    };
    // The spare 64 bytes leave room for the largest offset: 13 + 70000 stays inside the vector.
    std::vector<uint8_t> data(70000 + 64);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Takes higher bits of the generator, since the low bits of a power-of-two congruential
        // sequence repeat after short periods.
        b = uint8_t(seed >> 23);
    }
    const size_t lengths[] = {0,   1,   7,   8,   9,   15,  16,  17,   63,   64,   65,    127,  128,
                              129, 143, 191, 192, 255, 256, 257, 1000, 4095, 4096, 65537, 70000};
    for (size_t offset : {size_t(0), size_t(1), size_t(3), size_t(13)}) {
        for (size_t n : lengths) {
            const uint8_t* p = data.data() + offset;
            const uint32_t want = bitwise(0xffffffffu, p, n);
            EXPECT_EQ(Crc32_Update(0xffffffffu, p, n), want) << n << " at " << offset;
            for (size_t cut : {size_t(1), size_t(5), size_t(64), size_t(200)}) {
                // A cut beyond the run would wrap n - cut to a huge size. A cut equal to n is kept
                // and checks that an empty second piece changes nothing.
                if (cut > n) continue;
                EXPECT_EQ(Crc32_Update(Crc32_Update(0xffffffffu, p, cut), p + cut, n - cut), want)
                    << n << " cut " << cut;
            }
        }
    }
    // Starts from zero as well, so a path that assumes the usual all-ones register would show up.
    EXPECT_EQ(Crc32_Update(0u, data.data(), 300), bitwise(0u, data.data(), 300));
}

TEST(Murmur3, ReferenceOutputs) {
  struct Case {
    // A std::string carries its length, so inputs made of NUL bytes keep their size; those cases
    // pass an explicit count to the constructor.
    std::string data;
    uint32_t seed;
    uint32_t hash;
  };
  // The length is mixed into the hash, so zero bytes count: one NUL with seed 0 gives the same
  // value as empty input with seed 1, because both reach the final mix with a state of 1.
  const Case cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7u},
      {"", 0xffffffffu, 0x81F16F39u},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
      {std::string("\0", 1), 0, 0x514E28B7u},
      {std::string("\0\0", 2), 0, 0x30F4C306u},
      {std::string("\0\0\0", 3), 0, 0x85F0B427u},
      {"\xff\xff\xff\xff", 0, 0x76293B50u},
      {"\x21\x43\x65\x87", 0, 0xF55B516Bu},
      {"\x21\x43\x65\x87", 0x5082EDEEu, 0x2362F9DEu},
      {"\x21\x43\x65", 0, 0x7E4A8634u},
      {"\x21\x43", 0, 0xA0F7B07Au},
      {"\x21", 0, 0x72661CF4u},
      {"a", 0x9747b28cu, 0x7FA09EA6u},
      {"aa", 0x9747b28cu, 0x5D211726u},
      {"aaa", 0x9747b28cu, 0x283E0130u},
      {"aaaa", 0x9747b28cu, 0x5A97808Au},
      {"ab", 0x9747b28cu, 0x74875592u},
      {"abc", 0x9747b28cu, 0xC84A62DDu},
      {"abcd", 0x9747b28cu, 0xF0478627u},
      {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hash_Murmur3Bytes(c.data.data(), c.data.size(), c.seed), c.hash)
        << "len " << c.data.size() << " seed " << c.seed;
  }
  EXPECT_EQ(Hash_Murmur3(""), 0u);
  EXPECT_EQ(Hash_Murmur3(nullptr), 0u);
  // The text form stops at the NUL and uses seed 0.
  EXPECT_EQ(Hash_Murmur3("abcd"), Hash_Murmur3Bytes("abcd", 4, 0));
  // Unaligned input hashes the same as aligned.
  alignas(8) char buf[16] = " abcdefgh";
  EXPECT_EQ(Hash_Murmur3(buf + 1), Hash_Murmur3Bytes("abcdefgh", 8, 0));
}

// ---- Base64 -----------------------------------------------------------------

std::string g_reported;

// Appends instead of replacing, so a second message would make an exact comparison fail; tests
// clear g_reported before the call they watch.
void Record(const char* message) { g_reported += message; }

// Base64_EncodedSize leaves out the terminator, hence the extra byte. Since the buffer starts as
// '#', a NUL at its end proves that the encoder wrote it.
std::string Encode(const std::string& data) {
  std::vector<char> out(Base64_EncodedSize(data.size()) + 1, '#');
  EXPECT_TRUE(Base64_Encode(data.data(), static_cast<uint32_t>(data.size()), out.data(), out.size()));
  EXPECT_EQ(out.back(), '\0');
  return std::string(out.data());
}

// The extra byte keeps the buffer non-empty when nothing decodes. The result is built from the
// returned count, so decoded NUL bytes are kept.
std::string Decode(const char* text) {
  std::vector<uint8_t> out(Base64_DecodedSize(text) + 1, 0xAA);
  const size_t n = Base64_Decode(text, out.size(), out.data(), false);
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(Base64, PublishedVectorsRoundTrip) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"ab", "YWI="},       {"a", "YQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.plain), c.encoded);
    EXPECT_EQ(Decode(c.encoded), c.plain) << c.encoded;
    EXPECT_EQ(Base64_DecodedSize(c.encoded), std::strlen(c.plain)) << c.encoded;
  }
  // Every byte value survives a round trip, at each tail length.
  for (size_t len : {255u, 256u, 257u}) {
    std::string all(len, '\0');
    // Counts down from 255 and wraps after 256 bytes. The three lengths leave 0, 1 and 2 bytes
    // after the last full group of three.
    for (size_t i = 0; i < len; ++i) all[i] = static_cast<char>(255 - (i % 256));
    EXPECT_EQ(Decode(Encode(all).c_str()), all);
  }
  // The bits split into 62, 63 and 60, which reaches the last two characters of the alphabet, '+'
  // and '/'.
  EXPECT_EQ(Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodeStopsAtFirstCharacterOutsideAlphabet) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"YW Jj", "a"},          // stops at the space
      {"YWI=", "ab"},          // stops at the pad
      {"YWI", "ab"},           // unpadded final group
      {"YWJjY", "abc"},        // a single leftover character gives nothing
      {"Zm9v!Zm9v", "foo"},    // any other character ends the text
      {"Zm9v\xc3\xa9Zm9v", "foo"},  // bytes above 127 as well
      {"YQ==YWJj", "a"},       // data after padding is not read
      {"=YWJj", ""},
      {"-_-_", ""},            // the URL-safe alphabet is not accepted
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodedSizeNeverUnderstatesDecodedBytes) {
  struct Case {
    const char* text;
    size_t size;
  };
  const Case cases[] = {{"YWJj", 3}, {"YWI=", 2}, {"YQ==", 1}, {"YWI", 2}, {"", 0},
                        {"Y", 0},    {"YWJjYQ", 4}, {"YWJjY", 3}};
  for (const auto& c : cases) EXPECT_EQ(Base64_DecodedSize(c.text), c.size) << c.text;

  // Callers size their buffers with it: for any text the decoder must fit.
  std::mt19937 rng(7);
  // Mixes alphabet characters with pads, whitespace and bytes outside the alphabet; the - 1 below
  // keeps the literal's own NUL out of the draw.
  const char pool[] = "ABCDEFabcdef0189+/= \n!\x80";
  for (int i = 0; i < 5000; ++i) {
    std::string text(rng() % 14, 'A');
    for (char& ch : text) ch = pool[rng() % (sizeof(pool) - 1)];
    // Texts have at most 13 characters and so decode to at most 9 bytes; this buffer never limits
    // the result.
    std::vector<uint8_t> big(64, 0);
    const size_t produced = Base64_Decode(text.c_str(), big.size(), big.data(), false);
    // Only an upper bound is required, as decoding may stop early at a stray character.
    ASSERT_LE(produced, Base64_DecodedSize(text.c_str())) << text;
  }
}

TEST(Base64, DecodeRespectsBufferSizeAndTerminateFlag) {
  struct Case {
    const char* text;
    size_t bufferSize;
    bool terminate;
    std::vector<int> buffer;  // after decoding into 0xAA-filled bytes (plus one guard byte)
  };
  const int G = 0xAA;
  // With terminate set, data may use at most bufferSize - 1 bytes, and a NUL follows only if it
  // also fits before the last byte. For "YWJj", size 4 holds three bytes and no NUL, while size 5
  // puts the NUL at index 3 and leaves index 4 alone.
  const Case cases[] = {
      {"YWJj", 3, false, {'a', 'b', 'c', G}},
      {"YWJj", 3, true, {'a', 'b', G, G}},        // last byte never written
      {"YWJj", 4, true, {'a', 'b', 'c', G}},      // data reaches the last byte: no NUL
      {"YWJj", 5, true, {'a', 'b', 'c', 0, G, G}},  // NUL after data
      {"YWJjZGVm", 2, false, {'a', 'b', G}},      // the rest is dropped
      {"YWJj", 1, true, {G, G}},
      {"YWJj", 0, true, {G}},
      {"YWJj", 0, false, {G}},
      {"", 3, true, {0, G, G, G}},
      {nullptr, 3, true, {0, G, G, G}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.buffer.size(), 0xAA);
    Base64_Decode(c.text, c.bufferSize, buf.data(), c.terminate);
    // Widened to int to match the expected vector, whose marker 0xAA is an int.
    std::vector<int> got(buf.begin(), buf.end());
    EXPECT_EQ(got, c.buffer) << (c.text ? c.text : "(null)") << " size " << c.bufferSize << " terminate " << c.terminate;
  }
}

TEST(Base64, EncodeRefusesTooSmallBuffer) {
  // The handler is global, so it stays in place for later tests until CoreServices_Reset below;
  // the checks in between are non-fatal, so that call is reached.
  g_CoreServices.raiseError = Record;
  g_reported.clear();
  char out[8];
  std::memset(out, '#', sizeof(out));
  // "abcd" needs 8 characters and a NUL.
  EXPECT_FALSE(Base64_Encode("abcd", 4, out, 8));
  EXPECT_EQ(g_reported,
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, "
            "buffer size 8\n");
  // A refused call leaves the output buffer as it was.
  EXPECT_EQ(std::string(out, 8), "########");
  g_reported.clear();
  // Even empty input needs one byte for the NUL, so size 0 is refused and size 1 is enough further
  // down.
  EXPECT_FALSE(Base64_Encode("", 0, out, 0));
  EXPECT_FALSE(g_reported.empty());

  // Exactly eight characters and the NUL: the smallest buffer that is accepted.
  char fits[9];
  g_reported.clear();
  EXPECT_TRUE(Base64_Encode("abcd", 4, fits, sizeof(fits)));
  EXPECT_STREQ(fits, "YWJjZA==");
  EXPECT_TRUE(g_reported.empty());
  EXPECT_TRUE(Base64_Encode("", 0, fits, 1));
  EXPECT_STREQ(fits, "");
  CoreServices_Reset();

  // Sizes are computed in 64 bits: the largest length does not wrap.
  EXPECT_EQ(Base64_EncodedSize(0xFFFFFFFFu), 5726623060ull);
}

}  // namespace
