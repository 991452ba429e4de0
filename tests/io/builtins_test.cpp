// The buffer table and the buffer builtins as scripts call them.
#include <cstring>

#include "IoTestSupport.h"
#include "io/buffer/BufferTable.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

// Create hands back the raw result, so a test can look at its kind and index. Call boils a result
// down to one number. The messages that the builtins raise gather in raised and stay there until a
// test clears it.
class BufferBuiltinsTest : public IoTest {
protected:
    // The result starts as undefined, so a builtin that sets nothing cannot pass for a reference
    // or a number.
    RValue Create(int32_t size, int32_t type, int32_t alignment) {
        RValue r = RValue_MakeUndefined();
        CallBuiltin("buffer_create", r, {RValue_MakeReal(size), RValue_MakeReal(type), RValue_MakeReal(alignment)});
        return r;
    }
    // An undefined result becomes -999, which keeps it apart from the codes 0, -1 and -2 that the
    // tests below compare with.
    double Call(const char* name, std::vector<RValue> args) {
        Value r;
        CallBuiltin(name, r.v, std::move(args));
        return RValue_GetKind(&r.v) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&r.v);
    }
};

// The first buffer takes slot 0 and brings the table to 32 slots. A full table grows to 64, and a
// freed slot is filled again before higher ones.
TEST_F(BufferBuiltinsTest, TableStartsAt32SlotsAndReusesTheLowestFreeSlot) {
    RValue first = Create(4, BUFFER_FIXED, 1);
    EXPECT_EQ(RValue_GetKind(&first), VALUE_REF);
    EXPECT_EQ(Ref_Tag(&first), REFTAG_BUFFER);
    EXPECT_EQ(Ref_Index(&first), 0);
    EXPECT_EQ(g_BufferTableCount, 32);
    // With the first buffer this makes 33 in all, one more than 32 slots can hold, so the last
    // creation has to grow the table.
    for (int i = 1; i < 33; ++i) Create(1, BUFFER_GROW, 1);
    EXPECT_EQ(g_BufferTableCount, 64);
    Call("buffer_delete", {Buffer_MakeRef(3)});
    // Slots 33 to 63 are empty as well at this point, so index 3 shows that the search takes the
    // lowest free slot and does not append.
    RValue again = Create(1, BUFFER_FIXED, 1);
    EXPECT_EQ(Ref_Index(&again), 3);
}

// Refusals come in two shapes: an unknown type gives a buffer reference with index -1, while a bad
// alignment or size gives the plain number -1. A caller that checks only one shape misses the
// other.
TEST_F(BufferBuiltinsTest, CreateRefusesBadArguments) {
    RValue unknown = Create(16, 7, 1);
    EXPECT_EQ(RValue_GetKind(&unknown), VALUE_REF);
    EXPECT_EQ(Ref_Index(&unknown), -1);
    RValue badAlign = Create(16, BUFFER_GROW, 0);
    EXPECT_EQ(RValue_GetKind(&badAlign), VALUE_REAL);
    EXPECT_EQ(badAlign.real, -1);
    RValue badSize = Create(-1, BUFFER_GROW, 1);
    EXPECT_EQ(badSize.real, -1);
    // The lines below index into raised, so a wrong count has to stop the test here. The messages
    // stand in the order of the three calls.
    ASSERT_EQ(raised.size(), 3u);
    EXPECT_EQ(raised[0],
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    EXPECT_EQ(raised[1], "buffer_create: Illegal alignment size 0");
    EXPECT_EQ(raised[2], "buffer_create: Illegal size -1");
    EXPECT_EQ(g_BufferTableCount, 0);  // no slot was reserved
}

// One buffer brings the table to 32 slots, which is the "max is 32" in the messages. An index
// outside 0 to 31 raises a reference error and then the illegal index error; slot 5 is within
// range but empty, so it raises only the second.
TEST_F(BufferBuiltinsTest, LookupErrors) {
    Create(4, BUFFER_FIXED, 1);
    struct Case {
        RValue ref;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {Buffer_MakeRef(-2),
         {"buffer_tell argument 1 invalid reference to (buffer) - requested -2 max is 32", "Illegal Buffer Index -2"}},
        {Buffer_MakeRef(40),
         {"buffer_tell argument 1 invalid reference to (buffer) - requested 40 max is 32", "Illegal Buffer Index 40"}},
        {Buffer_MakeRef(5), {"Illegal Buffer Index 5"}},
    };
    for (const Case& c : cases) {
        // Messages pile up from call to call, so without this the second case would be compared
        // with the errors of the first as well.
        raised.clear();
        EXPECT_EQ(Call("buffer_tell", {c.ref}), -1);
        EXPECT_EQ(raised, c.errors);
    }
}

// A buffer with a use count above zero survives buffer_delete, and the refusal names that count.
// Once the use is released, the same call empties the slot.
TEST_F(BufferBuiltinsTest, DeleteKeepsABufferInUse) {
    RValue b = Create(4, BUFFER_FIXED, 1);
    // Setting the count by hand plays the part of one other user holding the buffer.
    Buffer_Get(Ref_Index(&b))->m_refCount = 1;
    Call("buffer_delete", {b});
    EXPECT_EQ(raised, std::vector<std::string>{"Cannot delete buffer, it's in use by 1 others"});
    EXPECT_NE(Buffer_Get(Ref_Index(&b)), nullptr);
    // This undoes the count of 1 set above; without it the next delete would be refused as well.
    Buffer_ReleaseUse(Buffer_Get(Ref_Index(&b)));
    Call("buffer_delete", {b});
    EXPECT_EQ(Buffer_Get(Ref_Index(&b)), nullptr);
    raised.clear();
    Call("buffer_delete", {b});  // an empty slot is ignored
    EXPECT_TRUE(raised.empty());
}

// buffer_write answers 0 on success, -2 when the value does not fit and -1 for an unknown type. A
// failed read gives 0, while a failed peek gives undefined. The steps share one cursor, so their
// order matters.
TEST_F(BufferBuiltinsTest, WriteReadPeekAndTheirFailures) {
    RValue fixed = Create(2, BUFFER_FIXED, 1);
    EXPECT_EQ(Call("buffer_write", {fixed, RValue_MakeReal(BUFFER_U16), RValue_MakeReal(513)}), 0);
    // The 16-bit value 513 took both bytes of the buffer, so not even one more byte fits.
    EXPECT_EQ(Call("buffer_write", {fixed, RValue_MakeReal(BUFFER_U8), RValue_MakeReal(1)}), -2);
    // The buffer is still full here, so -1 instead of -2 shows that the type is checked before the
    // room.
    EXPECT_EQ(Call("buffer_write", {fixed, RValue_MakeReal(99), RValue_MakeReal(1)}), -1);
    // The writes left the cursor at the end; the read below needs it back at offset 0 to find 513.
    Call("buffer_seek", {fixed, RValue_MakeReal(0), RValue_MakeReal(0)});
    EXPECT_EQ(Call("buffer_read", {fixed, RValue_MakeReal(BUFFER_U16)}), 513);
    raised.clear();
    // Reading 513 moved the cursor to 2, the end of the buffer. The 0 returned looks like real
    // data, so the message is the only sign of the failure.
    EXPECT_EQ(Call("buffer_read", {fixed, RValue_MakeReal(BUFFER_U8)}), 0);
    EXPECT_EQ(raised, std::vector<std::string>{"Attempting to read from outside the buffer, returning 0"});
    // A fast buffer read past its end also gives 0, but raises no message: the cursor goes to 5 in
    // a buffer of one byte.
    RValue fast = Create(1, BUFFER_FAST, 1);
    raised.clear();
    Call("buffer_seek", {fast, RValue_MakeReal(0), RValue_MakeReal(5)});
    EXPECT_EQ(Call("buffer_read", {fast, RValue_MakeReal(BUFFER_U8)}), 0);
    EXPECT_TRUE(raised.empty());
    // The raw result is needed here, since Call would turn undefined into -999. Offset 5 lies
    // outside the two bytes of the buffer.
    Value peek;
    CallBuiltin("buffer_peek", peek.v, {fixed, RValue_MakeReal(5), RValue_MakeReal(BUFFER_U8)});
    EXPECT_EQ(RValue_GetKind(&peek.v), VALUE_UNDEFINED);
    // An undefined value is reported and still written.
    raised.clear();
    // The cursor is at the end of the full buffer, so -2 is the answer of a write that was tried
    // after the type error and found no room.
    EXPECT_EQ(Call("buffer_write", {fixed, RValue_MakeReal(BUFFER_U8), RValue_MakeUndefined()}), -2);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised[0], "buffer_write: argument 3 incorrect type (undefined) expecting a Number (ZBGR)");
}

// These queries answer for a wrong or empty reference without raising a message, so scripts can
// use them to probe.
TEST_F(BufferBuiltinsTest, ExistsAndTypeQueriesAreQuiet) {
    RValue b = Create(4, BUFFER_WRAP, 8);
    Value r;
    CallBuiltin("buffer_exists", r.v, {b});
    EXPECT_EQ(RValue_GetKind(&r.v), VALUE_BOOL);
    EXPECT_TRUE(RValue_ToBool(&r.v));
    // The index is 0, the same as that of the buffer, so only the tag can make the answer false.
    CallBuiltin("buffer_exists", r.v, {RValue_MakeRef(REFTAG_DS_MAP, 0)});
    EXPECT_FALSE(RValue_ToBool(&r.v));
    // A plain number carries no tag and is taken as a table index, so 0 finds the buffer created
    // above.
    CallBuiltin("buffer_exists", r.v, {RValue_MakeReal(0)});
    EXPECT_TRUE(RValue_ToBool(&r.v));
    EXPECT_EQ(Call("buffer_get_type", {b}), BUFFER_WRAP);
    EXPECT_EQ(Call("buffer_get_alignment", {b}), 8);
    // Slot 7 is empty. buffer_tell raises an illegal index error for such a slot; this query just
    // answers -1.
    EXPECT_EQ(Call("buffer_get_type", {RValue_MakeReal(7)}), -1);
    EXPECT_TRUE(raised.empty());
}

// The used size goes to 10, ignores the request for 0, and stops at the buffer size of 100 when
// asked for 1000. Only the negative size raises a message, as the exact list at the end shows.
TEST_F(BufferBuiltinsTest, UsedSizeOnlyRises) {
    RValue b = Create(100, BUFFER_FIXED, 1);
    Call("buffer_set_used_size", {b, RValue_MakeReal(10)});
    Call("buffer_set_used_size", {b, RValue_MakeReal(0)});
    EXPECT_EQ(Call("buffer_get_used_size", {b}), 10);
    Call("buffer_set_used_size", {b, RValue_MakeReal(1000)});
    EXPECT_EQ(Call("buffer_get_used_size", {b}), 100);
    Call("buffer_set_used_size", {b, RValue_MakeReal(-1)});
    EXPECT_EQ(raised, std::vector<std::string>{"Illegal size passed to buffer_set_used_size -1"});
}

TEST_F(BufferBuiltinsTest, CopyAndStrideCopy) {
    RValue src = Create(8, BUFFER_FIXED, 1);
    RValue dst = Create(0, BUFFER_GROW, 1);
    for (int i = 0; i < 8; ++i) Call("buffer_write", {src, RValue_MakeReal(BUFFER_U8), RValue_MakeReal(i + 1)});
    // A negative source offset copies nothing and raises nothing. The growing buffer stays at size
    // 0, and the message list checked further down holds only the error for copying onto itself.
    Call("buffer_copy", {src, RValue_MakeReal(-1), RValue_MakeReal(4), dst, RValue_MakeReal(0)});
    EXPECT_EQ(Call("buffer_get_size", {dst}), 0);
    // Four bytes from source offset 2 go to offset 1, so the destination grows to 1 + 4 = 5 bytes.
    // The byte at 1 comes from source offset 2, which holds 3.
    Call("buffer_copy", {src, RValue_MakeReal(2), RValue_MakeReal(4), dst, RValue_MakeReal(1)});
    EXPECT_EQ(Call("buffer_get_size", {dst}), 5);
    EXPECT_EQ(Buffer_Get(Ref_Index(&dst))->m_data[1], 3);
    Call("buffer_copy", {src, RValue_MakeReal(0), RValue_MakeReal(1), src, RValue_MakeReal(0)});
    EXPECT_EQ(raised, std::vector<std::string>{"Source and Destination buffers can't be the same"});
    // Stride copy from a fixed source that runs out keeps what it copied.
    RValue out = Create(16, BUFFER_FIXED, 1);
    // Blocks of 2 bytes are read at 0, 3 and 6 and written at 0, 4 and 8. The fourth would start
    // at 9, past the 8 source bytes, so three blocks remain. The last one ends at 8 + 2 = 10,
    // which is the used size.
    Call("buffer_copy_stride", {src, RValue_MakeReal(0), RValue_MakeReal(2), RValue_MakeReal(3), RValue_MakeReal(4),
                                out, RValue_MakeReal(0), RValue_MakeReal(4)});
    CBuffer* o = Buffer_Get(Ref_Index(&out));
    EXPECT_EQ((std::vector<uint8_t>(o->m_data, o->m_data + 12)),
              (std::vector<uint8_t>{1, 2, 0, 0, 4, 5, 0, 0, 7, 8, 0, 0}));
    EXPECT_EQ(o->m_usedSize, 10u);
}

// The packed buffer takes over the type and alignment of its source and has no spare room.
// Unpacking gives back the used bytes of the source, not its whole allocated size.
TEST_F(BufferBuiltinsTest, CompressRoundTripKeepsTypeAndAlignment) {
    RValue b = Create(64, BUFFER_GROW, 4);
    for (int i = 0; i < 64; ++i) Call("buffer_write", {b, RValue_MakeReal(BUFFER_U8), RValue_MakeReal(i % 3)});
    Value packed;
    CallBuiltin("buffer_compress", packed.v, {b, RValue_MakeReal(0), RValue_MakeReal(-1)});
    CBuffer* p = Buffer_Get(Ref_Index(&packed.v));
    // Without zlib no buffer is made and the lookup gives null, so the test is skipped before p is
    // used.
    if (!p) GTEST_SKIP() << "built without zlib";
    EXPECT_EQ(p->m_type, uint32_t(BUFFER_GROW));
    EXPECT_EQ(p->m_alignment, 4u);
    EXPECT_EQ(p->m_usedSize, p->m_size);
    Value unpacked;
    CallBuiltin("buffer_decompress", unpacked.v, {packed.v});
    CBuffer* u = Buffer_Get(Ref_Index(&unpacked.v));
    ASSERT_NE(u, nullptr);
    // Byte writes with alignment 4 land on every fourth byte: 253 used bytes.
    CBuffer* source = Buffer_Get(Ref_Index(&b));
    ASSERT_EQ(u->m_size, source->m_usedSize);
    EXPECT_EQ(0, memcmp(u->m_data, source->m_data, u->m_size));
    // Offset 20 holds the write with i = 5, since 5 * 4 = 20, and 5 % 3 is 2.
    EXPECT_EQ(u->m_data[20], 2);
    // Invalid data leaves the -1 reference.
    RValue junk = Create(4, BUFFER_FIXED, 1);
    // Four bytes of value 7 do not form a valid zlib stream, so unpacking has to fail.
    Call("buffer_fill", {junk, RValue_MakeReal(0), RValue_MakeReal(BUFFER_U8), RValue_MakeReal(7), RValue_MakeReal(4)});
    Value none;
    CallBuiltin("buffer_decompress", none.v, {junk});
    EXPECT_EQ(Ref_Index(&none.v), -1);
}

TEST_F(BufferBuiltinsTest, DigestsAndBase64) {
    RValue b = Create(3, BUFFER_FIXED, 1);
    Value abc("abc");
    // The text type writes no terminator: the three letters fill the buffer exactly, and the
    // digests below are those of "abc" alone.
    Call("buffer_write", {b, RValue_MakeReal(BUFFER_TEXT), abc.v});
    Value r;
    // Offset 0 with size -1 covers all that was written, here and in the calls below.
    CallBuiltin("buffer_md5", r.v, {b, RValue_MakeReal(0), RValue_MakeReal(-1)});
    EXPECT_STREQ(RValue_GetStringText(&r.v), "900150983cd24fb0d6963f7d28e17f72");
    CallBuiltin("buffer_sha1", r.v, {b, RValue_MakeReal(0), RValue_MakeReal(-1)});
    EXPECT_STREQ(RValue_GetStringText(&r.v), "a9993e364706816aba3e25717850c26c9cd0d89d");
    CallBuiltin("buffer_crc32", r.v, {b, RValue_MakeReal(0), RValue_MakeReal(-1)});
    // The result is an unsigned 32-bit value, which a double holds exactly. Its top bit is set
    // here, so passing it through a signed integer would turn it negative.
    EXPECT_EQ(RValue_ToReal(&r.v), double(~0x352441C2u));  // the complement of the common CRC-32
    CallBuiltin("buffer_base64_encode", r.v, {b, RValue_MakeReal(0), RValue_MakeReal(-1)});
    EXPECT_STREQ(RValue_GetStringText(&r.v), "YWJj");
    Value text("YWJjZA==");
    Value decoded;
    CallBuiltin("buffer_base64_decode", decoded.v, {text.v});
    CBuffer* d = Buffer_Get(Ref_Index(&decoded.v));
    ASSERT_NE(d, nullptr);
    // Eight characters with two padding signs decode to 3 + 1 = 4 bytes, and the new buffer is
    // made exactly that large.
    EXPECT_EQ(d->m_size, 4u);
    EXPECT_EQ(d->m_data[3], 'd');
}

TEST_F(BufferBuiltinsTest, SurfaceAndVertexBuiltinsUseTheGraphicsSeam) {
    RValue b = Create(8, BUFFER_FIXED, 1);
    Call("buffer_get_surface", {b, RValue_MakeRef(REFTAG_SURFACE, 3), RValue_MakeReal(0)});
    EXPECT_EQ(raised, std::vector<std::string>{"surface does not exist 3"});
    // The array is static so that the hook below can use it without a capture. It holds three
    // vertices of 4 bytes.
    static const uint8_t kVertices[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    g_BufferGraphicsHooks.vertexBufferInfo = [](int32_t vb, bool* frozen, int32_t* count, int32_t* stride,
                                                bool* hasFormat, const uint8_t** data) {
        // Only vertex buffer 2 exists for this hook; returning false leaves the out parameters
        // unset.
        if (vb != 2) return false;
        *frozen = false;
        *count = 3;
        *stride = 4;
        *hasFormat = true;
        *data = kVertices;
        return true;
    };
    raised.clear();
    Value made;
    // Start vertex 1 leaves two of the three, so the count of 10 is cut to 2. That makes 2 * 4 = 8
    // bytes, beginning at byte 4 of the array, which holds 5.
    CallBuiltin("buffer_create_from_vertex_buffer_ext", made.v,
                {RValue_MakeRef(REFTAG_VERTEX_BUFFER, 2), RValue_MakeReal(BUFFER_FIXED), RValue_MakeReal(1),
                 RValue_MakeReal(1), RValue_MakeReal(10)});
    CBuffer* m = Buffer_Get(Ref_Index(&made.v));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_size, 8u);
    EXPECT_EQ(m->m_usedSize, 8u);
    EXPECT_EQ(m->m_data[0], 5);
    // Vertices are numbered 0 to 2, so a start equal to the count of 3 is refused, even when one
    // vertex is asked for.
    CallBuiltin("buffer_create_from_vertex_buffer_ext", made.v,
                {RValue_MakeRef(REFTAG_VERTEX_BUFFER, 2), RValue_MakeReal(BUFFER_FIXED), RValue_MakeReal(1),
                 RValue_MakeReal(3), RValue_MakeReal(1)});
    EXPECT_EQ(raised, std::vector<std::string>{
                          "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."});
}

}  // namespace
