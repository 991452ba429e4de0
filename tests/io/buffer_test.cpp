// CBuffer: value encodings against hand tables, every buffer type at its
// end, cursor alignment, seeks, fills and copies.
#include <cmath>
#include <cstring>
#include <limits>

#include "IoTestSupport.h"
#include "core/MemoryManager.h"
#include "io/buffer/Buffer.h"
#include "vm/ArgReaders.h"
#include "vm/Values.h"

namespace {

class BufferTest : public IoTest {};

RValue Num(double d) { return RValue_MakeReal(d); }

// Reads the storage directly, leaving the cursor alone. The range must lie within the buffer.
std::vector<uint8_t> Bytes(const CBuffer& b, uint32_t from, uint32_t n) {
    return std::vector<uint8_t>(b.m_data + from, b.m_data + from + n);
}

TEST_F(BufferTest, EncodingsMatchHandTables) {
    struct Case {
        int32_t type;
        double value;
        std::vector<uint8_t> bytes;
    };
    // Bytes are little-endian and integers keep their low bits: 300 is 0x12C, stored in a U8 as
    // 0x2C. -16909061 is -0x01020305, or 0xFEFDFCFB in two's complement, stored from FB upwards.
    const Case cases[] = {
        {BUFFER_U8, 300, {0x2C}},
        {BUFFER_S8, -2, {0xFE}},
        {BUFFER_U16, 65535, {0xFF, 0xFF}},
        {BUFFER_S16, -2, {0xFE, 0xFF}},
        {BUFFER_U32, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {BUFFER_U32, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {BUFFER_S32, -16909061, {0xFB, 0xFC, 0xFD, 0xFE}},
        {BUFFER_F32, 1.5, {0x00, 0x00, 0xC0, 0x3F}},
        {BUFFER_F64, -2.0, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {BUFFER_BOOL, 0.6, {1}},
        {BUFFER_BOOL, 0.4, {0}},
        {BUFFER_U64, 4294967296.0, {0, 0, 0, 0, 1, 0, 0, 0}},
        {BUFFER_F16, 1.0, {0x00, 0x3C}},
    };
    for (const Case& c : cases) {
        // A new buffer for each case starts the cursor at 0, so afterwards it must equal the
        // number of bytes written.
        CBuffer b(16, BUFFER_FIXED, 1);
        RValue v = Num(c.value);
        ASSERT_EQ(b.Write(c.type, &v), BUFFER_OK) << c.type;
        EXPECT_EQ(Bytes(b, 0, uint32_t(c.bytes.size())), c.bytes) << "type " << c.type << " value " << c.value;
        EXPECT_EQ(b.m_cursor, c.bytes.size());
    }
}

TEST_F(BufferTest, ReadsGiveTheKindsScriptsExpect) {
    CBuffer b(32, BUFFER_FIXED, 1);
    Value out;
    struct Case {
        int32_t type;
        double written;
        uint32_t kind;
        double read;
    };
    // Narrow integers come back as INT32 with the sign of their type, so 255 written as S8 reads
    // as -1. U32 needs INT64, because 4294967295 does not fit a signed 32-bit value.
    const Case cases[] = {
        {BUFFER_U8, 255, VALUE_INT32, 255},       {BUFFER_S8, 255, VALUE_INT32, -1},
        {BUFFER_U16, 65535, VALUE_INT32, 65535},   {BUFFER_S16, 65535, VALUE_INT32, -1},
        {BUFFER_U32, -1, VALUE_INT64, 4294967295.0}, {BUFFER_S32, -5, VALUE_INT32, -5},
        {BUFFER_BOOL, 1, VALUE_INT32, 1},          {BUFFER_F32, 0.25, VALUE_REAL, 0.25},
        {BUFFER_F16, -2.5, VALUE_REAL, -2.5},      {BUFFER_U64, 12345678901.0, VALUE_INT64, 12345678901.0},
    };
    for (const Case& c : cases) {
        b.Seek(BUFFER_SEEK_START, 0);
        RValue v = Num(c.written);
        ASSERT_EQ(b.Write(c.type, &v), BUFFER_OK);
        // The write moved the cursor past the value, so it is rewound before reading.
        b.Seek(BUFFER_SEEK_START, 0);
        ASSERT_EQ(b.Read(c.type, &out.v), BUFFER_OK);
        EXPECT_EQ(RValue_GetKind(&out.v), c.kind) << c.type;
        EXPECT_EQ(RValue_ToReal(&out.v), c.read) << c.type;
    }
}

TEST_F(BufferTest, HalfFloatRounding) {
    struct Case {
        double value;
        uint16_t half;
    };
    // Near 1 the step is 2^-10, so 1.00048828125 is exactly half a step up; rounding ties to even
    // would give 0x3C00 instead of 0x3C01. Likewise 65520 lies midway between 65504 and 65536 and
    // becomes infinity. In the last case the value is 1023.5 subnormal steps, which rounds to
    // 1024, the smallest normal.
    const Case cases[] = {
        {1.0, 0x3C00},
        {-2.5, 0xC100},
        {65504.0, 0x7BFF},
        {65519.0, 0x7BFF},  // below the half-way point to the next step
        {65520.0, 0x7C00},
        {100000.0, 0x7C00},
        {-100000.0, 0xFC00},
        {1.00048828125, 0x3C01},  // half-way: away from zero
        {-1.00048828125, 0xBC01},
        {1.000244140625, 0x3C00},  // a quarter step: down
        {std::numeric_limits<double>::infinity(), 0x7C00},
        {std::nan(""), 0x7E00},
        {-0.0, 0x8000},
        {0.00006103515625, 0x0400},  // 2^-14, the smallest normal
        {0.000000059604644775390625, 0x0001},  // 2^-24, the smallest subnormal
        {0.00000001, 0x0000},  // too small for any subnormal
        {2047.0 / 2048.0 * 0.00006103515625, 0x0400},  // rounds up into the normal range
    };
    for (const Case& c : cases) EXPECT_EQ(Half_FromFloat(c.value), c.half) << c.value;
    // Decoding is exact, subnormals, infinities and NaN payloads included.
    float f;
    // Half_ToFloat returns the bits of a float, not a number, hence the copy into f before
    // comparing.
    uint32_t bits = Half_ToFloat(0x0001);
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, std::ldexp(1.0f, -24));
    // The largest subnormal: 1023 steps of 2^-24.
    bits = Half_ToFloat(0x03FF);
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, 1023 * std::ldexp(1.0f, -24));
    EXPECT_EQ(Half_ToFloat(0xFC00), 0xFF800000u);
    // Compared as bits because a NaN is not equal to itself. The mantissa 0x201 moves up 13 places
    // to 0x402000.
    EXPECT_EQ(Half_ToFloat(0x7E01), 0x7FC02000u);
    // Every finite binary16 value encodes back to itself.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        // Runs through the non-negative values up to 0x7BFF; 0x7C00 is infinity.
        const uint32_t b = Half_ToFloat(uint16_t(h));
        float x;
        std::memcpy(&x, &b, 4);
        ASSERT_EQ(Half_FromFloat(x), h);
    }
}

TEST_F(BufferTest, AlignmentRoundsToPowersOfTwo) {
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {3, 4}, {600, 1024}, {1024, 1024}, {5, 8}};
    for (auto [asked, got] : cases) {
        CBuffer b(8, BUFFER_FIXED, asked);
        EXPECT_EQ(b.m_alignment, got);
        // The storage address is aligned too, so an aligned offset is also an aligned address.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_data) % got, 0u);
    }
}

TEST_F(BufferTest, TypedWritesAlignTheCursor) {
    CBuffer b(10, BUFFER_FIXED, 4);
    RValue one = Num(1), big = Num(0x01020304);
    b.Write(BUFFER_U8, &one);
    b.Write(BUFFER_U32, &big);
    // The U8 leaves the cursor at 1. The buffer's alignment of 4 moves the next write to 4, and
    // four bytes later it stands at 8, with the skipped bytes 1 to 3 left zero.
    EXPECT_EQ(b.m_cursor, 8u);
    EXPECT_EQ(Bytes(b, 0, 8), (std::vector<uint8_t>{1, 0, 0, 0, 4, 3, 2, 1}));
}

TEST_F(BufferTest, FixedBufferRefusesAtItsEnd) {
    CBuffer b(3, BUFFER_FIXED, 1);
    b.Seek(BUFFER_SEEK_START, 2);
    RValue v = Num(0xFFFF);
    // Only one byte remains for a two-byte value. The write is refused whole, so not even the
    // first byte is stored.
    EXPECT_EQ(b.Write(BUFFER_U16, &v), BUFFER_NO_ROOM);
    EXPECT_EQ(Bytes(b, 0, 3), (std::vector<uint8_t>{0, 0, 0}));
    Value out;
    EXPECT_EQ(b.Read(BUFFER_U16, &out.v), BUFFER_ERROR);
    // A failed read also puts -3 in the output, besides returning the error.
    EXPECT_EQ(RValue_ToReal(&out.v), -3.0);
    CBuffer vb(3, BUFFER_VBUFFER, 1);
    vb.Seek(BUFFER_SEEK_START, 2);
    EXPECT_EQ(vb.Write(BUFFER_U16, &v), BUFFER_NO_ROOM);
}

TEST_F(BufferTest, GrowBufferDoublesFromFour) {
    CBuffer empty(0, BUFFER_GROW, 1);
    RValue v = Num(7);
    EXPECT_EQ(empty.Write(BUFFER_U8, &v), BUFFER_OK);
    // Doubling cannot start from 0, so the first growth gives 4 bytes.
    EXPECT_EQ(empty.m_size, 4u);
    CBuffer ten(10, BUFFER_GROW, 1);
    Value text("0123456789012345678901234");
    EXPECT_EQ(ten.Write(BUFFER_TEXT, &text.v), BUFFER_OK);
    // 25 characters do not fit in 10 or 20 bytes, so the size doubles twice to 40. The used size
    // stays 25 because BUFFER_TEXT adds no terminator.
    EXPECT_EQ(ten.m_size, 40u);
    EXPECT_EQ(ten.m_usedSize, 25u);
    // WriteBytes grows to twice the size or the end, whichever is more.
    CBuffer raw(4, BUFFER_GROW, 1);
    uint8_t bytes[20] = {};
    EXPECT_EQ(raw.WriteBytes(BUFFER_U8, bytes, 20), BUFFER_OK);
    // Twice the size would be 8, short of the 20 needed, so the size becomes exactly 20.
    EXPECT_EQ(raw.m_size, 20u);
    EXPECT_EQ(raw.WriteBytes(BUFFER_U16, bytes, 1), BUFFER_ONLY_U8);
}

TEST_F(BufferTest, WritesNeverPassTheSizeCap) {
    CBuffer grow(4, BUFFER_GROW, 1);
    // Four more bytes would end at 0x80000002, beyond the signed 32-bit range. Each write must
    // fail before allocating, which the unchanged size of 4 shows.
    grow.Seek(BUFFER_SEEK_START, 0x7FFFFFFE);
    uint8_t bytes[4] = {};
    EXPECT_EQ(grow.WriteBytes(BUFFER_U8, bytes, 4), BUFFER_ERROR);
    RValue v = Num(1);
    EXPECT_EQ(grow.Write(BUFFER_U32, &v), BUFFER_ERROR);
    EXPECT_EQ(grow.m_size, 4u);
    // WriteRaw returns a count, so failure shows as 0 and not as an error code.
    EXPECT_EQ(grow.WriteRaw(bytes, 1, 4), 0);
    EXPECT_EQ(grow.m_size, 4u);
    // A cursor far beyond the size of a fixed buffer, where 32-bit sums would wrap.
    CBuffer fixed(8, BUFFER_FIXED, 1);
    fixed.Seek(BUFFER_SEEK_START, 0x7FFFFFFF);
    // A second seek is needed to get this far. From 0xFFFFFFFE, adding 4 in 32 bits would wrap to
    // 2 and seem to fit in the 8-byte buffer.
    fixed.Seek(BUFFER_SEEK_RELATIVE, 0x7FFFFFFF);
    EXPECT_EQ(fixed.m_cursor, 0xFFFFFFFEu);
    EXPECT_EQ(fixed.WriteBytes(BUFFER_U8, bytes, 4), BUFFER_NO_ROOM);
    EXPECT_EQ(fixed.Write(BUFFER_U32, &v), BUFFER_NO_ROOM);
    EXPECT_EQ(fixed.WriteRaw(bytes, 1, 4), 0);
}

TEST_F(BufferTest, WrapBufferCarriesItsAlignmentPhase) {
    CBuffer b(10, BUFFER_WRAP, 4);
    RValue v1 = Num(0x11111111), v2 = Num(0x22222222), v3 = Num(0x44332211), v4 = Num(0x88776655);
    b.Write(BUFFER_U32, &v1);
    b.Write(BUFFER_U32, &v2);
    EXPECT_EQ(b.m_cursor, 8u);
    // Starts at 8 with two bytes left, so 0x11 and 0x22 go to the end and 0x33 and 0x44 to the
    // start.
    b.Write(BUFFER_U32, &v3);
    EXPECT_EQ(b.m_cursor, 2u);
    // One pass covers 10 bytes, and 10 mod 4 is 2. Without this phase the next write would be
    // aligned to offset 4 instead of 2.
    EXPECT_EQ(b.m_alignPhase, 2u);
    EXPECT_EQ(b.m_data[8], 0x11);
    EXPECT_EQ(b.m_data[9], 0x22);
    EXPECT_EQ(b.m_data[0], 0x33);
    EXPECT_EQ(b.m_data[1], 0x44);
    b.Write(BUFFER_U32, &v4);  // position 12 of the unrolled stream: offset 2
    EXPECT_EQ(Bytes(b, 2, 4), (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88}));
    // A write that wraps counts its used size from the cursor after the wrap.
    EXPECT_EQ(b.m_usedSize, 8u);
}

TEST_F(BufferTest, EmptyWrapBufferNeverLoops) {
    // Wrapping reduces offsets by the size, so a size of 0 has to be handled before any such step.
    CBuffer b(0, BUFFER_WRAP, 4);
    RValue v = Num(1);
    Value out;
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(b.Write(BUFFER_U8, &v), BUFFER_NO_ROOM);
    EXPECT_EQ(b.Read(BUFFER_U8, &out.v), BUFFER_ERROR);
    EXPECT_EQ(b.Seek(BUFFER_SEEK_RELATIVE, 5), 0u);
    // Poke and Fill give no result to check here; the test is that both return.
    b.Poke(0, BUFFER_U8, &v);
    b.Fill(0, 4, BUFFER_U8, &v);
    EXPECT_EQ(b.WriteRaw(bytes, 1, 4), 0);
    EXPECT_EQ(b.ReadRaw(bytes, 4), 0);
    // Resized to 0 after use.
    CBuffer r(8, BUFFER_WRAP, 1);
    // The size can also become 0 after creation, so checking it in the constructor alone would not
    // be enough.
    r.Resize(0);
    EXPECT_EQ(r.Write(BUFFER_U8, &v), BUFFER_NO_ROOM);
}

TEST_F(BufferTest, WrapSeeksOverManyPassesAreArithmetic) {
    CBuffer b(1, BUFFER_WRAP, 1);
    // With a size of 1 each position reduces to offset 0, where the 9 is expected.
    b.Seek(BUFFER_SEEK_START, 0x7FFFFFFF);
    RValue v = Num(9);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), BUFFER_OK);  // would take 2^31 steps as a loop
    EXPECT_EQ(b.m_data[0], 9);
    CBuffer c(10, BUFFER_WRAP, 4);
    c.Seek(BUFFER_SEEK_START, 2);
    // 2 - 5 is -3, which one pass of 10 bytes brings to 7. The phase goes from 0 to -2, which is 2
    // modulo 4.
    EXPECT_EQ(c.Seek(BUFFER_SEEK_RELATIVE, -5), 7u);
    EXPECT_EQ(c.m_alignPhase, 2u);  // one pass back: phase − (10 mod 4)
}

TEST_F(BufferTest, StringsAndTexts) {
    CBuffer b(16, BUFFER_FIXED, 1);
    Value abc("abc");
    // BUFFER_STRING adds a 0 byte, so "abc" takes four bytes; BUFFER_TEXT takes three.
    b.Write(BUFFER_STRING, &abc.v);
    EXPECT_EQ(b.m_cursor, 4u);
    b.Write(BUFFER_TEXT, &abc.v);
    EXPECT_EQ(b.m_cursor, 7u);
    b.Seek(BUFFER_SEEK_START, 0);
    Value out;
    // Although read as BUFFER_TEXT, it stops at the 0 byte and steps over it, so the cursor is 4
    // and not 3.
    b.Read(BUFFER_TEXT, &out.v);
    EXPECT_STREQ(RValue_GetStringText(&out.v), "abc");
    EXPECT_EQ(b.m_cursor, 4u);
    // No 0 byte before the end: the text runs to the end, the cursor one past it.
    CBuffer full(3, BUFFER_FIXED, 1);
    full.Write(BUFFER_TEXT, &abc.v);
    full.Seek(BUFFER_SEEK_START, 0);
    full.Read(BUFFER_STRING, &out.v);
    EXPECT_STREQ(RValue_GetStringText(&out.v), "abc");
    // The cursor is now beyond the 3-byte buffer, so the next read has to fail.
    EXPECT_EQ(full.m_cursor, 4u);
    EXPECT_EQ(full.Read(BUFFER_U8, &out.v), BUFFER_ERROR);
    // A null text is written as byte 4.
    CBuffer n(4, BUFFER_FIXED, 1);
    EXPECT_EQ(n.WriteString(nullptr), BUFFER_OK);
    EXPECT_EQ(Bytes(n, 0, 2), (std::vector<uint8_t>{4, 0}));
    n.Seek(BUFFER_SEEK_START, 0);
    // ReadString hands over an allocated text, which the caller releases with MEM_FREE.
    char* back = n.ReadString();
    EXPECT_STREQ(back, "\x04");
    MEM_FREE(back);
}

TEST_F(BufferTest, Seeks) {
    CBuffer b(10, BUFFER_FIXED, 1);
    // An offset from the end counts backwards: 10 - 3 is 7, and going back 20 stops at 0.
    EXPECT_EQ(b.Seek(BUFFER_SEEK_END, 3), 7u);
    EXPECT_EQ(b.Seek(BUFFER_SEEK_END, 20), 0u);
    // A seek from the start is not limited to the size, so reads and writes must check the cursor
    // themselves.
    EXPECT_EQ(b.Seek(BUFFER_SEEK_START, 50), 50u);
    b.Seek(BUFFER_SEEK_START, 2);
    EXPECT_EQ(b.Seek(BUFFER_SEEK_RELATIVE, -5), 0u);
    // 9 is no known seek mode; the cursor stays at 0 instead of moving by 5.
    EXPECT_EQ(b.Seek(9, 5), 0u);
}

TEST_F(BufferTest, PeekAndPokeNeverMoveOrGrow) {
    CBuffer b(4, BUFFER_GROW, 1);
    RValue v = Num(0x0102);
    // Two bytes at offset 3 would need a size of 5. Poke drops the value even though this buffer
    // type can grow.
    b.Poke(3, BUFFER_U16, &v);
    EXPECT_EQ(b.m_size, 4u);
    EXPECT_EQ(b.m_usedSize, 0u);
    b.Poke(2, BUFFER_U16, &v);
    // The used size is the end of the poked value, 2 + 2.
    EXPECT_EQ(b.m_usedSize, 4u);
    EXPECT_EQ(b.m_cursor, 0u);
    // Starts undefined, so an output that is still undefined proves that the refused Peek did not
    // touch it.
    Value out(RValue_MakeUndefined());
    b.Peek(3, BUFFER_U16, &out.v);
    EXPECT_EQ(RValue_GetKind(&out.v), VALUE_UNDEFINED);
    b.Peek(2, BUFFER_U16, &out.v);
    EXPECT_EQ(RValue_ToReal(&out.v), 0x0102);
    // An unknown type does write to the output: it gives 0.
    b.Peek(0, 99, &out.v);
    EXPECT_EQ(RValue_ToReal(&out.v), 0);
    // A wrap buffer reduces the offset and wraps the bytes.
    CBuffer w(4, BUFFER_WRAP, 1);
    RValue x = Num(0xAABBCCDD);
    // 7 mod 4 is 3, so the low byte 0xDD goes last and the other three continue from offset 0.
    w.Poke(7, BUFFER_U32, &x);
    EXPECT_EQ(Bytes(w, 0, 4), (std::vector<uint8_t>{0xCC, 0xBB, 0xAA, 0xDD}));
    w.Peek(3, BUFFER_U32, &out.v);
    EXPECT_EQ(RValue_ToReal(&out.v), double(0xAABBCCDDu));
}

TEST_F(BufferTest, FillLaysValuesOutAsAlignedWrites) {
    struct Case {
        int32_t offset;
        std::vector<uint8_t> bytes;
    };
    // Values start at multiples of 4 and the gaps are zeroed. From offset 1, byte 0 is left alone,
    // bytes 1 to 3 become padding and the first value lands at 4.
    const Case cases[] = {
        {0, {0x34, 0x12, 0, 0, 0x34, 0x12, 0, 0, 0x34, 0x12}},
        {1, {0xEE, 0, 0, 0, 0x34, 0x12, 0, 0, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        CBuffer b(10, BUFFER_FIXED, 4);
        // A non-zero background tells bytes that Fill zeroed from bytes it never reached.
        std::memset(b.m_data, 0xEE, 10);
        RValue v = Num(0x1234);
        b.Fill(c.offset, -1, BUFFER_U16, &v);
        EXPECT_EQ(Bytes(b, 0, 10), c.bytes) << c.offset;
        EXPECT_EQ(b.m_cursor, 0u);
    }
    // An empty text never advances: nothing is filled and the call returns.
    CBuffer t(8, BUFFER_WRAP, 1);
    Value empty("");
    t.Fill(0, -1, BUFFER_TEXT, &empty.v);
    EXPECT_EQ(t.m_usedSize, 0u);
}

TEST_F(BufferTest, CopyInGrowsWrapsOrClips) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    CBuffer grow(2, BUFFER_GROW, 1);
    // The source is read from 0 with length -1, meaning all the rest, and stored from 3. The
    // result is the offset after the last byte, 3 + 6, and the buffer grows to exactly that.
    EXPECT_EQ(Buffer_CopyIn(&grow, src, 6, 0, -1, 3, true, false, false), 9);
    EXPECT_EQ(grow.m_size, 9u);
    EXPECT_EQ(grow.m_usedSize, 9u);
    CBuffer wrap(4, BUFFER_WRAP, 1);
    // Target offset -1 wraps to 3. Bytes 5 and 6 overwrite 1 and 2 on the second pass, and the end
    // position 9 reduces to 1.
    EXPECT_EQ(Buffer_CopyIn(&wrap, src, 6, 0, -1, -1, false, true, false), 1);
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<uint8_t>{6, 3, 4, 5}));
    CBuffer fixed(4, BUFFER_FIXED, 1);
    // From source offset 4 only 5 and 6 remain; stored at 1, they end at 3.
    EXPECT_EQ(Buffer_CopyIn(&fixed, src, 6, 4, -1, 1, false, false, false), 3);
    EXPECT_EQ(Bytes(fixed, 0, 4), (std::vector<uint8_t>{0, 5, 6, 0}));
    // A target offset at the end of a fixed buffer gives -1, and so does a source offset at the
    // end of the source.
    EXPECT_EQ(Buffer_CopyIn(&fixed, src, 6, 0, -1, 4, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyIn(&fixed, src, 6, 6, -1, 0, false, false, false), -1);
    // A wrapping source continues from its start.
    CBuffer dst(5, BUFFER_FIXED, 1);
    Buffer_CopyIn(&dst, src, 6, 4, 5, 0, false, false, true);
    EXPECT_EQ(Bytes(dst, 0, 5), (std::vector<uint8_t>{5, 6, 1, 2, 3}));
}

TEST_F(BufferTest, CopyToNeedsUsedBytes) {
    CBuffer src(8, BUFFER_FIXED, 1);
    CBuffer dst(8, BUFFER_FIXED, 1);
    RValue v = Num(0x55);
    // Poking one byte makes the used size 1, so 0 is the only source offset accepted below.
    src.Poke(0, BUFFER_U8, &v);
    src.CopyTo(-1, 4, &dst, 0, true);
    src.CopyTo(1, 4, &dst, 0, true);  // at the used size
    EXPECT_EQ(dst.m_usedSize, 0u);
    // The used size limits the start but not the length: four bytes are copied although one is in
    // use, and the target's used size becomes 2 + 4.
    src.CopyTo(0, 4, &dst, 2, true);
    EXPECT_EQ(dst.m_data[2], 0x55);
    EXPECT_EQ(dst.m_usedSize, 6u);  // the whole source size is the source range
}

TEST_F(BufferTest, RawReadsAndWrites) {
    CBuffer wrap(4, BUFFER_WRAP, 1);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    wrap.Seek(BUFFER_SEEK_START, 2);
    // Six bytes from offset 2 go round once: 1 and 2 are overwritten by 5 and 6, and the cursor
    // ends at 8 mod 4, which is 0.
    EXPECT_EQ(wrap.WriteRaw(six, 1, 6), 6);
    EXPECT_EQ(wrap.m_cursor, 0u);
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
    uint8_t out[6] = {};
    wrap.Seek(BUFFER_SEEK_START, 3);
    EXPECT_EQ(wrap.ReadRaw(out, 6), 6);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{6, 3, 4, 5, 6, 3}));
    CBuffer fixed(4, BUFFER_FIXED, 1);
    fixed.Seek(BUFFER_SEEK_START, 1);
    // Six bytes are asked for and three are free. Unlike Write, WriteRaw stores what fits and
    // returns the number of bytes, not items. The cursor is then at the end, so the read gets
    // nothing.
    EXPECT_EQ(fixed.WriteRaw(six, 2, 3), 3);
    EXPECT_EQ(fixed.ReadRaw(out, 4), 0);
    CBuffer grow(0, BUFFER_GROW, 1);
    EXPECT_EQ(grow.WriteRaw(six, 3, 2), 6);
    EXPECT_EQ(grow.m_size, 6u);
}

TEST_F(BufferTest, FastBufferTakesBytesOnly) {
    // The alignment of 8 has no effect: two single bytes fill the two-byte buffer and the third is
    // refused.
    CBufferFast f(2, 8);
    RValue v = Num(200), w = Num(1);
    EXPECT_EQ(f.Write(BUFFER_U16, &v), BUFFER_ONLY_U8);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), BUFFER_OK);
    EXPECT_EQ(f.Write(BUFFER_U8, &w), BUFFER_OK);  // no alignment
    EXPECT_EQ(f.Write(BUFFER_U8, &w), BUFFER_NO_ROOM);
    f.Seek(BUFFER_SEEK_START, 0);
    Value out;
    EXPECT_EQ(f.Read(BUFFER_U8, &out.v), BUFFER_OK);
    // Unlike CBuffer, which reads a U8 as INT32, the fast buffer gives a real.
    EXPECT_EQ(RValue_GetKind(&out.v), VALUE_REAL);
    EXPECT_EQ(out.v.real, 200);
    // A Peek beyond the end gives 0 here, whereas CBuffer leaves the output as it was.
    f.Peek(5, BUFFER_U8, &out.v);
    EXPECT_EQ(out.v.real, 0);
}

TEST_F(BufferTest, ResizeKeepsDataAndResetsACursorBeyondIt) {
    CBuffer b(8, BUFFER_FIXED, 1);
    RValue v = RValue_MakeInt64(0x0807060504030201LL);
    b.Write(BUFFER_U64, &v);
    b.Resize(4);
    // The write left the cursor at 8. Beyond the new size it returns to 0 and is not moved to the
    // new end, while the used size is cut to 4.
    EXPECT_EQ(b.m_cursor, 0u);
    EXPECT_EQ(b.m_usedSize, 4u);
    b.Resize(6);
    // The four bytes that survived are kept and the added ones are zero.
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
    // A negative size is ignored, so the buffer keeps its 6 bytes.
    b.Resize(-1);
    EXPECT_EQ(b.m_size, 6u);
}

}  // namespace
