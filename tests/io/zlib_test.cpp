// Inflating buffers and value streams: the failure messages, output growth
// and the bounds on what a damaged stream can make the engine read or
// allocate.
#include <zlib.h>

#include <cstring>

#include "IoTestSupport.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/ZStream.h"

namespace {

// Packs generated bytes with zlib's compress2 and gives them, whole or damaged, to
// ZStream_Inflate, CBuffer::Decompress and ZDecompressStream. Results are compared with the plain
// bytes, and printed messages are read from the captured debug output, which is cleared before a
// call whose messages matter. The first two functions return a block that the test must release
// with MEM_FREE, while the third fills a stream owned by the caller.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf n = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(n);
    // On entry n is the room in out, and on return it is the packed size, so the resize below
    // drops the unused rest.
    compress2(out.data(), &n, data.data(), uLong(data.size()), Z_BEST_COMPRESSION);
    out.resize(n);
    return out;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The product alone would repeat every 256 bytes and could hide a misplaced chunk. The shifted
    // term changes the sequence every 512 bytes: byte 0 is 0, byte 512 is 1.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7) ^ (i >> 9));
    return v;
}

// A buffer whose used part holds the bytes.
struct Filled {
    explicit Filled(const std::vector<uint8_t>& bytes) : buffer(int32_t(bytes.size()), BUFFER_FIXED, 1) {
        if (!bytes.empty()) std::memcpy(buffer.m_data, bytes.data(), bytes.size());
        // The bytes were copied straight into m_data, so the used size has to be set by hand.
        buffer.m_usedSize = uint32_t(bytes.size());
    }
    CBuffer buffer;
};

class ZlibTest : public IoTest {};

// A cap on the output: past it the inflation fails, or, asked for a prefix,
// ends there with the first bytes.
TEST_F(ZlibTest, InflationStopsAtItsCapOrGivesThePrefixUpToIt) {
    const std::vector<uint8_t> plain = Pattern(300000);
    const std::vector<uint8_t> packed = Deflate(plain);
    // A cap equal to the plain size passes and one byte less is refused. With prefix set, a cap of
    // 16 gives the first 16 bytes, and a cap of 400000 gives all 300000 because the stream ends
    // first.
    struct Case {
        uint32_t cap;
        bool prefix;
        uint32_t size;  // 0: refused
    } cases[] = {
        {300000, false, 300000}, {299999, false, 0},     {16, false, 0},
        {16, true, 16},          {200000, true, 200000}, {400000, true, 300000},
    };
    for (const Case& c : cases) {
        DebugOutput_ClearCapture();
        // Starts away from 0, so a refused call must write the 0 itself.
        uint32_t size = 7;
        uint8_t* block = ZStream_Inflate(packed.data(), uint32_t(packed.size()), c.cap, c.prefix, &size);
        ASSERT_EQ(block != nullptr, c.size > 0) << c.cap << " " << c.prefix;
        EXPECT_EQ(size, c.size) << c.cap << " " << c.prefix;
        if (!block) {
            EXPECT_NE(Output().find("output larger than the stream may hold"), std::string::npos) << c.cap;
            continue;
        }
        EXPECT_EQ(0, std::memcmp(block, plain.data(), size)) << c.cap << " " << c.prefix;
        MEM_FREE(block);
    }
}

TEST_F(ZlibTest, DecompressGivesBackTheBytesAndReportsDamage) {
    const std::vector<uint8_t> plain = Pattern(300000);
    std::vector<uint8_t> packed = Deflate(plain);
    // Bytes after the end of the stream are ignored.
    std::vector<uint8_t> trailing = packed;
    trailing.insert(trailing.end(), {1, 2, 3});
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + long(packed.size() / 2));
    std::vector<uint8_t> notZlib = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // The codes are zlib's own: -5 is Z_BUF_ERROR, here input that ends too early, and -3 is
    // Z_DATA_ERROR. A zlib header read as a big-endian 16-bit number must be a multiple of 31, and
    // "he" is 0x6865 = 26725, which leaves a remainder of 3.
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        bool ok;
        const char* message;
    } cases[] = {
        {"whole stream", packed, true, ""},
        {"trailing bytes", trailing, true, ""},
        {"cut short", cut, false, "inflate failed with error:-5 "},
        {"not zlib", notZlib, false, "inflate failed with error:-3 incorrect header check\n"},
    };
    for (const Case& c : cases) {
        DebugOutput_ClearCapture();
        Filled f(c.input);
        uint32_t size = 0;
        uint8_t* block = f.buffer.Decompress(&size);
        EXPECT_EQ(block != nullptr, c.ok) << c.what;
        if (block) {
            ASSERT_EQ(size, plain.size()) << c.what;
            EXPECT_EQ(0, std::memcmp(block, plain.data(), size)) << c.what;
            MEM_FREE(block);
        } else {
            EXPECT_EQ(size, 0u);
        }
        // Only as much output as the expected message is long gets compared, so a row with an
        // empty message asks nothing of the output.
        EXPECT_EQ(Output().substr(0, std::strlen(c.message)), c.message) << c.what;
    }
    // Nothing used: nothing to inflate, nothing printed.
    DebugOutput_ClearCapture();
    Filled empty({});
    uint32_t size = 7;
    EXPECT_EQ(empty.buffer.Decompress(&size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Output(), "");
}

TEST_F(ZlibTest, DecompressGrowsWellPastItsFirstBlock) {
    // 64 MB of zeros pack into about 64 KB: many doublings of the block.
    const std::vector<uint8_t> plain(size_t(64) << 20, 0);
    Filled f(Deflate(plain));
    uint32_t size = 0;
    uint8_t* block = f.buffer.Decompress(&size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, plain.size());
    // The first block cannot have held this byte, so it also has to survive the moves to larger
    // blocks.
    EXPECT_EQ(block[size - 1], 0);
    MEM_FREE(block);
}

// Builds a stream of a 32-bit count followed by the bytes. The count is written as given, so a
// case can state one that does not match the data. The rewind puts the cursor back in front of the
// count for the reader.
MemoryValueStream Prefixed(int32_t n, const std::vector<uint8_t>& bytes) {
    MemoryValueStream s;
    s.WriteInt32(n);
    s.WriteBytes(bytes.data(), bytes.size());
    s.Rewind();
    return s;
}

TEST_F(ZlibTest, StreamPrefixIsBoundedAndOutputCapped) {
    const std::vector<uint8_t> plain = Pattern(100000);
    const std::vector<uint8_t> packed = Deflate(plain);
    const int32_t n = int32_t(packed.size());
    std::vector<uint8_t> garbage(64, 0xAB);
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + 40);
    // A count that is negative or larger than the rest of the stream does not fail the call by
    // itself, as the zlib data behind it is still whole. The cap is inclusive: 100000 passes for
    // 100000 plain bytes and 99999 fails.
    struct Case {
        const char* what;
        MemoryValueStream in;
        size_t cap;
        bool ok;
    } cases[] = {
        {"exact prefix", Prefixed(n, packed), ZSTREAM_MAX_OUTPUT, true},
        {"prefix past the end", Prefixed(0x7FFFFFFF, packed), ZSTREAM_MAX_OUTPUT, true},
        {"negative prefix", Prefixed(-5, packed), ZSTREAM_MAX_OUTPUT, true},
        {"not zlib", Prefixed(64, garbage), ZSTREAM_MAX_OUTPUT, false},
        {"cut short", Prefixed(40, cut), ZSTREAM_MAX_OUTPUT, false},
        {"over the cap", Prefixed(n, packed), plain.size() - 1, false},
        {"at the cap", Prefixed(n, packed), plain.size(), true},
    };
    for (Case& c : cases) {
        MemoryValueStream out;
        // Old content that must be gone afterwards: success replaces it instead of appending, and
        // failure leaves the stream empty.
        out.WriteInt32(99);
        EXPECT_EQ(ZDecompressStream(c.in, &out, c.cap), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out.Bytes(), plain) << c.what;
            int32_t first = 0;
            ASSERT_TRUE(out.ReadInt32(&first));  // cursor at the start
            // The value is put together with the lowest byte first. The pattern starts 0, 7, 14,
            // 21, which makes 0x150E0700.
            EXPECT_EQ(uint32_t(first), uint32_t(plain[0]) | uint32_t(plain[1]) << 8 | uint32_t(plain[2]) << 16 |
                                           uint32_t(plain[3]) << 24);
        } else {
            EXPECT_TRUE(out.Bytes().empty()) << c.what;
        }
    }
    // No prefix left to read counts as 0: the whole stream from its start is
    // the zlib data.
    MemoryValueStream whole;
    whole.WriteBytes(packed.data(), packed.size());
    whole.Rewind();
    std::vector<uint8_t> skip(packed.size());
    // The bytes read are not used; the read only moves the cursor to the end.
    ASSERT_TRUE(whole.ReadBytes(skip.data(), skip.size()));
    MemoryValueStream out;
    DebugOutput_ClearCapture();
    EXPECT_TRUE(ZDecompressStream(whole, &out));
    EXPECT_EQ(out.Bytes(), plain);
    EXPECT_NE(Output().find("Done ZDecompressStream\n"), std::string::npos);
    // This stream holds nothing but the four bytes of its count, so there is no zlib data to find
    // from any position.
    MemoryValueStream zero = Prefixed(0, {});
    EXPECT_FALSE(ZDecompressStream(zero, &out));
}

}  // namespace
