#pragma once
// Digests, checksums, the string hash and Base64 over byte ranges.

#include <cstddef>
#include <cstdint>

// ---- MD5 --------------------------------------------------------------------

struct MD5Context {
  uint32_t count[2];   // message length in bits, low word first
  uint32_t state[4];   // A, B, C, D
  uint8_t buffer[64];  // pending input block
  uint8_t digest[16];  // set by MD5_Final
};

// Standard initial state, zero length.
void MD5_Init(MD5Context* ctx);
// Adds `length` bytes; every full 64-byte block goes through MD5_Transform.
void MD5_Update(MD5Context* ctx, const void* data, uint32_t length);
// Pads (0x80, zeros to 56 mod 64, 64-bit little-endian bit count) and stores
// the 16-byte digest in ctx->digest.
void MD5_Final(MD5Context* ctx);
// One block round over sixteen little-endian words.
void MD5_Transform(uint32_t state[4], const uint32_t block[16]);

// ---- SHA-1 ------------------------------------------------------------------

struct SHA1Context {
  uint32_t intermediateHash[5];
  uint32_t lengthLow;   // message length in bits
  uint32_t lengthHigh;
  uint8_t messageBlock[64];
  int32_t messageBlockIndex;
  int32_t computed;
  int32_t corrupted;
};

enum SHA1Result : int32_t {
  SHA1_Success = 0,
  SHA1_Null = 1,       // a null argument
  SHA1_InputTooLong = 2,
  SHA1_StateError = 3, // input after the result was taken
};

// Initial hash values, zero length.
SHA1Result SHA1_Reset(SHA1Context* ctx);
// Adds bytes; full blocks go through SHA1_Transform.
SHA1Result SHA1_Input(SHA1Context* ctx, const void* data, size_t length);
// Pads the message and writes the 20-byte digest.
SHA1Result SHA1_Result(SHA1Context* ctx, uint8_t digest[20]);
// Processes the 64-byte message block as sixteen big-endian words into the
// intermediate hash and resets the block index to 0.
void SHA1_Transform(SHA1Context* ctx);

// ---- CRC-32 -----------------------------------------------------------------

// The one CRC-32 of the engine (the reflected polynomial 0xedb88320, as
// zlib's crc32): packets, buffers, hashes of keys and strings all use it.
// Its tables are constants; any thread may call it.

// The 256-entry byte-wise table.
const uint32_t* Crc32_Table();
// Runs the register over bytes, as crc <- (crc >> 8) ^ table[(crc ^ byte)
// & 0xff] would byte by byte (eight bytes a step through slicing tables,
// long runs folded with carry-less multiplication where the CPU has it).
// Start value and final treatment are the caller's: the standard CRC-32 is
// ~Crc32_Update(0xffffffff, data, length).
uint32_t Crc32_Update(uint32_t crc, const void* data, size_t length);

// ---- MurmurHash3 (x86, 32-bit) -----------------------------------------------

// Hash of a byte range with a seed.
uint32_t Hash_Murmur3Bytes(const void* data, size_t length, uint32_t seed);
// Hash of a NUL-terminated text's bytes without the NUL, seed 0 (null: as
// the empty text).
uint32_t Hash_Murmur3(const char* text);

// ---- Base64 -----------------------------------------------------------------

// The encoded length of `length` bytes: 4 x ceil(length / 3).
uint64_t Base64_EncodedSize(uint64_t length);

// Writes the encoded text and a NUL into `out`. When the encoded text and its
// NUL do not fit in `bufferSize` bytes, reports "base64_encode:: error too
// small a buffer passed in to base64_encode, ..." as a runtime error, writes nothing and returns false.
bool Base64_Encode(const void* data, uint32_t length, char* out, size_t bufferSize);

// Decodes `text` into `out` (`bufferSize` bytes). Decoding stops at the NUL,
// at the first "=" or at the first character outside the alphabet; a final
// group of 2 or 3 characters gives 1 or 2 bytes, a single one nothing.
// Without `terminate` bytes are stored up to the buffer's last byte; with it
// only below the last byte, and a NUL follows the data when it ended below
// the last byte (the last byte itself is never written). Bytes that do not fit
// are dropped. Null text decodes as empty. Returns the number of data bytes
// stored.
size_t Base64_Decode(const char* text, size_t bufferSize, uint8_t* out, bool terminate);

// An upper bound of what Base64_Decode produces for `text` (exact for
// well-formed text): the full groups before the last one give 3 bytes each,
// the last group one less than its count of alphabet characters.
size_t Base64_DecodedSize(const char* text);
