// Vertex formats and script vertex buffers on the null device: format
// layout and semantic indexes, checked and fast writers, submits in batch
// chunks, frozen buffers, loads and updates from byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NullFixture.h"
#include "ScriptState.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "graphics/Shaders.h"
#include "graphics/VertexBuffers.h"
#include "graphics/VertexFormats.h"
#include "io/buffer/BufferTable.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Script errors end up here instead of stopping the run: the hook stores the message and returns.
// Tests compare the whole list, so a missing, extra or reordered message fails, and they clear it
// between steps.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

class VertexBufferTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        VertexFormat_RegisterBuiltins();
        VertexBuffer_RegisterBuiltins();
        VertexBuffer_InstallHooks();
    }
    // Buffers and formats are released before the base class takes the device down, because a
    // frozen buffer holds a device copy. The tables they were registered in follow.
    void TearDown() override {
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        BufferGraphicsHooks_Reset();
        Buffer_FreeTable();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    // Runs a builtin by its script name, as a script would reach it, so that registration is
    // tested too. The arguments are freed here after the call; the result belongs to the test,
    // which must free it when it holds an object.
    RValue Call(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue N(double d) { return RValue_MakeReal(d); }
    static RValue VB(int32_t i) { return RValue_MakeRef(REFTAG_VERTEX_BUFFER, i); }
    static RValue VF(int32_t id) { return RValue_MakeRef(REFTAG_VERTEX_FORMAT, id); }
    // A format from named adds ("position", "colour", "texcoord", ...).
    int32_t Format(const std::vector<const char*>& adds) {
        Call("vertex_format_begin", {});
        for (const char* a : adds) Call((std::string("vertex_format_add_") + a).c_str(), {});
        RValue r = Call("vertex_format_end", {});
        return Ref_Index(&r);
    }
    int32_t NewBuffer() {
        RValue r = Call("vertex_create_buffer", {});
        return Ref_Index(&r);
    }
    // n vertices of position (x = i) and colour, ended.
    int32_t FilledBuffer(int32_t format, int32_t n) {
        const int32_t b = NewBuffer();
        // Beginning an existing buffer gives it the format; each vertex is then complete after one
        // position and one colour. With these 12-byte vertices, x equals the vertex index, so
        // tests can tell from x which vertex they are looking at.
        Call("vertex_begin", {VB(b), VF(format)});
        for (int32_t i = 0; i < n; ++i) {
            Call("vertex_position", {VB(b), N(i), N(2)});
            Call("vertex_colour", {VB(b), N(0xFF), N(1)});
        }
        Call("vertex_end", {VB(b)});
        return b;
    }
    // Lists vertex counts in draw order. Batched vertices appear here after Graphics_FlushBatch,
    // so tests flush before they ask.
    std::vector<uint32_t> DrawCounts() const {
        std::vector<uint32_t> out;
        for (const NullDrawRecord& d : dev->draws) out.push_back(d.call.count);
        return out;
    }
};

TEST_F(VertexBufferTest, FormatsLayOutTheirElementsAndNumberTheirSemantics) {
    const int32_t a = Format({"position", "colour", "texcoord"});
    const VertexFormat* f = VertexFormat_Find(a);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(a & 0xFF000000, VERTEX_FORMAT_USER);
    // Elements are packed in the order they were added: position 2 * 4 bytes, colour 4, texcoord 2
    // * 4. That gives offsets 0, 8 and 12 and a stride of 20.
    EXPECT_EQ(f->stride, 20u);
    // The mask has one bit for each usage present: 22 is 2 + 4 + 16, so bits 1, 2 and 4, the last
    // being the texcoord usage.
    EXPECT_EQ(f->usageMask, 22u);
    ASSERT_EQ(f->elements.size(), 3u);
    EXPECT_EQ(f->elements[1].offset, 8u);
    EXPECT_EQ(f->elements[2].offset, 12u);
    EXPECT_EQ(f->descs[2].semanticIndex, 0);  // the first texcoord, beside a position
    const int32_t b = Format({"texcoord", "texcoord"});
    EXPECT_EQ(b, a + 1);
    // Semantic indexes count within one usage, not across the format. The second texcoord
    // therefore gets 1, while the texcoord that came third in the format above still got 0.
    EXPECT_EQ(VertexFormat_Find(b)->descs[1].semanticIndex, 1);

    // Custom (6, 5): four bytes, stored as usage 4.
    Call("vertex_format_begin", {});
    Call("vertex_format_add_custom", {N(6), N(5)});
    RValue c = Call("vertex_format_end", {});
    const VertexFormat* custom = VertexFormat_Find(Ref_Index(&c));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->stride, 4u);
    EXPECT_EQ(custom->elements[0].usage, VERTEX_USAGE_TEXCOORD);

    // vertex_format_get_info.
    RValue info = Call("vertex_format_get_info", {VF(a)});
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    EXPECT_EQ(info.obj->FindMember("stride")->real, 20);
    EXPECT_EQ(info.obj->FindMember("num_elements")->real, 3);
    const RValue* elements = info.obj->FindMember("elements");
    ASSERT_EQ(RValue_GetKind(elements), VALUE_ARRAY);
    EXPECT_EQ(elements->arr->values[2].obj->FindMember("offset")->real, 12);
    EXPECT_EQ(elements->arr->values[1].obj->FindMember("size")->real, 4);
    RValue_Free(&info);
    EXPECT_TRUE(g_raised.empty());

    // Errors and deletion.
    Call("vertex_format_end", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_begin", {});
    // One "Too many elements" message for 33 calls means that 32 elements fit and the 33rd is
    // refused.
    for (int i = 0; i < 33; ++i) Call("vertex_format_add_normal", {});
    Call("vertex_format_begin", {});
    // The refused begin left the open format alone, so this end still closes it and adds no fifth
    // message.
    Call("vertex_format_end", {});
    const std::vector<std::string> expected = {
        "vertex_format_end(): Can't end format, you haven't started one yet.",
        "vertex_format_add_position(): haven't started a new format.", "vertex_format_add_normal(): Too many elements",
        "vertex_format_begin(): Can't start a new format, still creating another one."};
    EXPECT_EQ(g_raised, expected);
    // An id that belongs to no format is passed first; the format made at the start must survive
    // that call.
    Call("vertex_format_delete", {VF(0x1FFFFFF)});
    RValue exists = Call("vertex_format_exists", {VF(a)});
    EXPECT_TRUE(exists.real != 0);
    Call("vertex_format_delete", {VF(a)});
    exists = Call("vertex_format_exists", {VF(a)});
    EXPECT_EQ(exists.real, 0);
}

TEST_F(VertexBufferTest, CheckedWritersFollowTheFormatAndReportMisuse) {
    const int32_t f = Format({"position", "colour"});
    const int32_t b = NewBuffer();
    Call("vertex_begin", {VB(b), VF(f)});
    DebugOutput_ClearCapture();
    // Colour before position: one warning, and the vertex still completes.
    Call("vertex_colour", {VB(b), N(0x0000FF), N(1.5)});
    Call("vertex_position", {VB(b), N(3), N(4)});
    EXPECT_EQ(Output().find("warning - vertex_colour - vertex buffer is being filled out of order"), 0u);
    EXPECT_EQ(Output().find("warning", 10), std::string::npos);
    Call("vertex_position", {VB(b), N(5), N(6)});
    // The second vertex already has its position, so this call is refused and must write nothing.
    // The values 5, 6 read back below show that the first write stayed.
    Call("vertex_position", {VB(b), N(7), N(8)});
    Call("vertex_colour", {VB(b), N(0x00FF00), N(-0.2)});
    Call("vertex_normal", {VB(b), N(0), N(0), N(1)});
    Call("vertex_colour", {VB(b), N(0)});
    const std::vector<std::string> expected = {
        "VERTEX BUILDER: element already written, must write the whole vertex first",
        "VERTEX BUILDER: Vertex format does not contain selected type.", "VERTEX BUILDER: Illegal argument count"};
    EXPECT_EQ(g_raised, expected);
    Call("vertex_end", {VB(b)});
    const CVertexBuffer* vb = VertexBuffer_Get(b);
    // Two vertices are complete. The three refused calls at the end neither added one nor left one
    // half written.
    ASSERT_EQ(vb->vertexCount, 2);
    uint32_t colours[2];
    std::memcpy(&colours[0], vb->data + 8, 4);
    // The stride is 12 and the colour lies at offset 8, so the second colour starts at byte 20.
    // Alpha is clamped to 0..1 before it becomes the top byte.
    std::memcpy(&colours[1], vb->data + 12 + 8, 4);
    EXPECT_EQ(colours[0], 0xFF0000FFu);  // alpha 1.5 -> 255
    EXPECT_EQ(colours[1], 0x0000FF00u);  // alpha -0.2 -> 0
    float xy[2];
    std::memcpy(xy, vb->data + 12, 8);
    EXPECT_EQ(xy[0], 5.0f);

    // Two texture coordinate elements take one call each.
    const int32_t t = Format({"texcoord", "texcoord", "colour", "position"});
    g_raised.clear();
    Call("vertex_begin", {VB(b), VF(t)});
    // Repeated calls fill the elements of one usage in format order: the first goes to bytes 0 to
    // 7, the second to bytes 8 to 15. uv[3] is the last float of the second, so it would be wrong
    // if both calls hit the same element.
    Call("vertex_texcoord", {VB(b), N(1), N(2)});
    Call("vertex_texcoord", {VB(b), N(3), N(4)});
    Call("vertex_argb", {VB(b), N(0x80FFFFFF)});
    Call("vertex_position", {VB(b), N(0), N(0)});
    Call("vertex_end", {VB(b)});
    EXPECT_TRUE(g_raised.empty());
    EXPECT_EQ(VertexBuffer_Get(b)->vertexCount, 1);
    float uv[4];
    std::memcpy(uv, VertexBuffer_Get(b)->data, 16);
    EXPECT_EQ(uv[3], 4.0f);

    RValue ext = Call("vertex_create_buffer_ext", {N(10)});
    RValue size = Call("vertex_get_buffer_size", {VB(Ref_Index(&ext))});
    // A request for 10 bytes still gives 256, so scripts can't rely on the buffer having the size
    // they asked for.
    EXPECT_EQ(size.real, 256);
}

TEST_F(VertexBufferTest, LargeSubmitsGoInBatchChunksAndStripsRefuse) {
    const int32_t f = Format({"position", "colour"});
    const int32_t b = FilledBuffer(f, 20000);
    // Two batch requests of 16383 and 3617 vertices (the batch may join them
    // into one draw).
    const uint32_t before = g_Batch.allocations;
    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLELIST), N(-1)});
    // Read before the flush, while the batch still holds its vertices; 20000 shows that the two
    // requests were joined.
    const uint32_t last = g_Batch.count;
    Graphics_FlushBatch();
    // A chunk of 16383 vertices is 5461 whole triangles, so the cut at that point splits none of
    // them.
    EXPECT_EQ(g_Batch.allocations - before, 2u);
    EXPECT_EQ(last, 20000u);
    uint32_t drawn = 0;
    for (uint32_t n : DrawCounts()) drawn += n;
    EXPECT_EQ(drawn, 20000u);
    ASSERT_FALSE(dev->draws.empty());
    ASSERT_EQ(dev->draws[0].layout.size(), 2u);  // the built-in pair's layout for the user format
    EXPECT_EQ(dev->draws[0].layout[0].dxgiFormat, DXGI_FORMAT_CODE_R32G32_FLOAT);
    EXPECT_EQ(dev->draws[0].call.pair, SHADER_PAIR_UNTEXTURED);
    float x;
    std::memcpy(&x, dev->draws.back().vertices.data() + (dev->draws.back().vertices.size() - 12), 4);
    EXPECT_EQ(x, 19999.0f);  // every vertex in order, the last one last

    dev->ClearRecords();
    DebugOutput_ClearCapture();
    // In a strip each triangle uses two vertices of the one before, so the plain cut that serves a
    // list would lose triangles. Strips of this size are refused with a log line, and nothing is
    // drawn.
    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLESTRIP), N(-1)});
    Graphics_FlushBatch();
    EXPECT_TRUE(dev->draws.empty());
    EXPECT_NE(Output().find("vertex_submit()::size exceeds maximum allowable size"), std::string::npos);

    // vertex_submit_ext: cut at the end, nothing past it.
    const int32_t small = FilledBuffer(f, 50);
    dev->ClearRecords();
    Call("vertex_submit_ext", {VB(small), N(PRIM_POINTLIST), N(-1), N(10), N(100)});
    Graphics_FlushBatch();
    // From vertex 10 on there are 50 - 10 = 40 vertices, so the requested 100 become 40.
    EXPECT_EQ(DrawCounts(), (std::vector<uint32_t>{40}));
    dev->ClearRecords();
    Call("vertex_submit_ext", {VB(small), N(PRIM_POINTLIST), N(-1), N(60), N(5)});
    // The two bad offsets differ: 60 lies past the end and draws nothing in silence, while -1
    // raises the one message expected below.
    Call("vertex_submit_ext", {VB(small), N(PRIM_POINTLIST), N(-1), N(-1), N(5)});
    Graphics_FlushBatch();
    EXPECT_TRUE(dev->draws.empty());
    EXPECT_EQ(g_raised, std::vector<std::string>{"vertex_submit_ext: offset cannot be a negative number!"});

    // A format without colour cannot use the built-in shaders.
    g_raised.clear();
    const int32_t p = Format({"position"});
    const int32_t pb = NewBuffer();
    Call("vertex_begin", {VB(pb), VF(p)});
    Call("vertex_position", {VB(pb), N(1), N(1)});
    Call("vertex_end", {VB(pb)});
    Call("vertex_submit", {VB(pb), N(PRIM_POINTLIST), N(-1)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].find("vertex_submit: vertex format not supported by fixed function emulation"), 0u);
}

TEST_F(VertexBufferTest, FrozenBuffersDrawTheSameVerticesFromTheDevice) {
    const int32_t f = Format({"position", "colour"});
    const int32_t b = FilledBuffer(f, 6);
    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLELIST), N(-1)});
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    // Copied before freezing, because a frozen buffer gives up its CPU data. Comparing the bytes
    // proves that both paths draw the same vertices.
    const std::vector<uint8_t> unfrozen = dev->draws[0].vertices;
    RValue r = Call("vertex_freeze", {VB(b)});
    EXPECT_EQ(r.real, 0);
    EXPECT_EQ(VertexBuffer_Get(b)->data, nullptr);
    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLELIST), N(-1)});
    // No flush comes before this check: a frozen buffer is drawn directly from its device copy and
    // doesn't pass through the batch.
    ASSERT_EQ(dev->draws.size(), 2u);
    EXPECT_EQ(dev->draws[1].vertices, unfrozen);
    EXPECT_TRUE(g_raised.empty());

    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLEFAN), N(-1)});
    const int32_t empty = NewBuffer();
    Call("vertex_begin", {VB(empty), VF(f)});
    Call("vertex_end", {VB(empty)});
    Call("vertex_freeze", {VB(empty)});
    // This buffer is frozen already. Its CPU data are gone, so a second freeze is reported as an
    // error rather than passed over.
    Call("vertex_freeze", {VB(b)});
    const std::vector<std::string> expected = {"vertex_submit: Primitive type error.",
                                               "vertex_freeze: can't freeze an empty vertex buffer",
                                               "vertex_freeze: Illegal vertex buffer specified."};
    EXPECT_EQ(g_raised, expected);
    // A device release drops the frozen buffer's device copy: nothing to draw.
    VertexBuffer_ReleaseDeviceBuffers();
    dev->ClearRecords();
    Call("vertex_submit", {VB(b), N(PRIM_TRIANGLELIST), N(-1)});
    EXPECT_TRUE(dev->draws.empty());
}

TEST_F(VertexBufferTest, LoadsFromByteBuffersComputeInSixtyFourBits) {
    const int32_t f = Format({"position", "colour"});  // stride 12
    const int32_t buffer = Buffer_Create(120, 0, 1);
    CBuffer* bytes = Buffer_Get(buffer);
    // Each byte holds its own offset, so the first byte of a loaded buffer tells where the load
    // began.
    for (uint32_t i = 0; i < 120; ++i) bytes->m_data[i] = uint8_t(i);
    bytes->m_usedSize = 120;
    struct Case {
        double offset, count;
        int32_t vertices;
        uint8_t firstByte;
    };
    // The data hold 120 / 12 = 10 vertices, so offset 24 leaves 96 / 12 = 8 and offset 12 leaves
    // 9. The huge count times 12 is a multiple of 2^32; in 32 bits it would become 0 and look like
    // an empty request.
    const Case cases[] = {
        {0, 4, 4, 0},
        {24, -1, 8, 24},                 // negative: to the end, at any offset
        {24, 1000, 8, 24},               // beyond the data: cut
        {12, 4294967296.0 * 16, 9, 12},  // a count whose byte size overflows 32 bits
        {200, 3, 0, 0},                  // past the data: empty
    };
    for (const Case& c : cases) {
        RValue r = Call("vertex_create_buffer_from_buffer_ext",
                        {RValue_MakeRef(REFTAG_BUFFER, buffer), VF(f), N(c.offset), N(c.count)});
        const CVertexBuffer* vb = VertexBuffer_Get(Ref_Index(&r));
        ASSERT_NE(vb, nullptr) << c.offset << " " << c.count;
        EXPECT_EQ(vb->vertexCount, c.vertices) << c.offset << " " << c.count;
        // A loaded buffer is allocated to fit, with no spare room. With 0 vertices there may be no
        // data, which is why the byte check below is conditional.
        EXPECT_EQ(vb->capacity, uint32_t(c.vertices) * 12u);
        if (c.vertices) {
            EXPECT_EQ(vb->data[0], c.firstByte);
        }
    }
    RValue whole = Call("vertex_create_buffer_from_buffer", {RValue_MakeRef(REFTAG_BUFFER, buffer), VF(f)});
    EXPECT_EQ(VertexBuffer_Get(Ref_Index(&whole))->vertexCount, 10);
    EXPECT_TRUE(g_raised.empty());

    // Updates land on element components only.
    const int32_t target = FilledBuffer(f, 2);
    // Offset 2 falls inside the first float of the position. Writing there would mix bytes of two
    // values, so the update is refused.
    Call("vertex_update_buffer_from_buffer", {VB(target), N(2), RValue_MakeRef(REFTAG_BUFFER, buffer)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    g_raised.clear();
    Call("vertex_update_buffer_from_buffer", {VB(target), N(12), RValue_MakeRef(REFTAG_BUFFER, buffer), N(0), N(24)});
    EXPECT_TRUE(g_raised.empty());
    // Writing 24 bytes at offset 12 ends at 36, past the two vertices the buffer had. It grows to
    // 36 / 12 = 3 vertices, with source bytes 0 and 23 at either end of the written range.
    EXPECT_EQ(VertexBuffer_Get(target)->vertexCount, 3);
    EXPECT_EQ(VertexBuffer_Get(target)->data[12], 0);
    EXPECT_EQ(VertexBuffer_Get(target)->data[35], 23);

    // One buffer's vertices into another's.
    const int32_t copy = NewBuffer();
    Call("vertex_update_buffer_from_vertex", {VB(copy), N(1), VB(target), N(1), N(5)});
    EXPECT_TRUE(g_raised.empty());
    // Five vertices are asked for but the source has two from index 1 on. Placed at index 1 of the
    // new buffer, they make 1 + 2 = 3.
    EXPECT_EQ(VertexBuffer_Get(copy)->vertexCount, 3);
    EXPECT_EQ(std::memcmp(VertexBuffer_Get(copy)->data + 12, VertexBuffer_Get(target)->data + 12, 24), 0);
}

TEST_F(VertexBufferTest, FastWritersWriteInOrderAndNeverPastTheBlock) {
    const int32_t f = Format({"position", "colour"});
    const int32_t b = NewBuffer();
    const std::vector<VertexWriterForms>& forms = VertexBuffer_WriterForms();
    // Calls the fast form straight from the table, whatever form is registered under the name at
    // the time.
    auto fast = [&](const char* name, std::vector<RValue> args) {
        for (const VertexWriterForms& w : forms)
            if (std::strcmp(w.name, name) == 0) {
                RValue r = RValue_MakeUndefined();
                w.fast(r, nullptr, nullptr, int(args.size()), args.data());
            }
    };
    // Release mode puts the fast forms under the writers' names, and back.
    auto entry = [](const char* name) {
        int32_t index = -1;
        Function_Find(name, &index);
        return Function_GetEntry(index)->function;
    };
    VertexBuffer_SetReleaseMode(true);
    // Index 2 must stay the vertex_colour row; adding a row before it to the writers' table would
    // break this check.
    EXPECT_EQ(entry("vertex_colour"), forms[2].fast);
    VertexBuffer_SetReleaseMode(false);
    EXPECT_EQ(entry("vertex_colour"), forms[2].checked);
    // Before vertex_begin: nothing at all.
    fast("vertex_position", {VB(b), N(1), N(2)});
    EXPECT_EQ(VertexBuffer_Get(b)->cursor, 0u);
    Call("vertex_begin", {VB(b), VF(f)});
    // 5000 vertices of 12 bytes are 60000 bytes. The fast writers must grow the buffer themselves
    // and keep what was written before, which the count and the last x confirm.
    for (int i = 0; i < 5000; ++i) {  // past the first 32768 bytes: grows
        fast("vertex_position", {VB(b), N(i), N(0)});
        fast("vertex_colour", {VB(b), N(0xFFFFFF), N(1)});
    }
    Call("vertex_end", {VB(b)});
    const CVertexBuffer* vb = VertexBuffer_Get(b);
    EXPECT_EQ(vb->vertexCount, 5000);
    EXPECT_GE(vb->capacity, 60000u);
    float x;
    std::memcpy(&x, vb->data + 4999 * 12, 4);
    EXPECT_EQ(x, 4999.0f);
    // A buffer that could not grow stays empty and is written nowhere.
    CVertexBuffer* held = VertexBuffer_Get(b);
    Call("vertex_begin", {VB(b), VF(f)});
    // 2^33 bytes don't fit in 32 bits, so the size is compared before it is narrowed. On failure
    // the old block is given up and the capacity becomes 0, so pointer and capacity agree.
    EXPECT_FALSE(VertexBuffer_Resize(held, uint64_t(1) << 33));
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Memory allocation failed: Attempting to allocate 8589934592 bytes\n");
    EXPECT_EQ(held->capacity, 0u);
    EXPECT_EQ(held->data, nullptr);
    fast("vertex_float4", {VB(b), N(1), N(2), N(3), N(4)});  // a 16-byte write into a 12-byte vertex
    Call("vertex_position", {VB(b), N(1), N(2)});
    // With a capacity of 0 the cursor must be 0 as well: neither the fast writer nor the checked
    // one may move it past the block.
    EXPECT_LE(uint64_t(held->cursor), uint64_t(held->capacity));
}

}  // namespace
