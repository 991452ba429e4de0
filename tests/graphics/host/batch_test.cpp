// Batch splitting, fan expansion, the vertex ring and device failures while
// flushing, on the null device.
#include <cstring>
#include <vector>

#include "host/NullFixture.h"

namespace {

using BatchTest = NullGraphicsTest;

// Room for n vertices of 16 bytes that the caller may also read, so such a batch stays in staging
// memory and is not mapped. The pointer belongs to the batch: fill it before the next request or
// flush.
VertexXYZC* Alloc(int32_t type, int32_t n, CTexture* t = nullptr) {
    return static_cast<VertexXYZC*>(Graphics_AllocBatchVertices(type, t, VERTEX_FORMAT_XYZC, n));
}

// The room may lie inside a mapped device chunk, so the caller must only write to it, never read
// it back. Compatible requests in a row share a batch.
VertexXYZC* AllocWriteOnly(int32_t n) {
    return static_cast<VertexXYZC*>(
        Graphics_AllocBatchVerticesWriteOnly(PRIM_TRIANGLELIST, nullptr, VERTEX_FORMAT_XYZC, n));
}

// Gives vertex i the x value base + i, so a drawn vertex tells which request it came from and its
// place there: base 10 and n 3 give 10, 11, 12. Floats hold whole numbers exactly up to 2^24, well
// above the 89999 reached in the longest run below.
void Fill(VertexXYZC* v, int32_t n, float base) {
    for (int32_t i = 0; i < n; ++i) v[i] = VertexXYZC{base + float(i), 0, 0, 0xFF000000u};
}

// Each case makes two requests of 3 vertices and runs its own step between them. One draw at the
// end means the requests were merged, two that the step or the primitive type split them.
TEST_F(BatchTest, SplittingRules) {
    CTexture* other = Texture_Create(1, 1, TEXTURE_FORMAT_RGBA8, nullptr, false);
    struct Case {
        const char* what;
        // The step either changes global state or, through the pointers, the arguments of the
        // second request.
        void (*between)(CTexture* other, int32_t* type, CTexture** texture, int32_t* format);
        int32_t firstType;
        int32_t draws;
    };
    const Case cases[] = {
        {"compatible lists share one draw", [](CTexture*, int32_t*, CTexture**, int32_t*) {}, PRIM_TRIANGLELIST, 1},
        {"a render state change splits",
         [](CTexture*, int32_t*, CTexture**, int32_t*) { g_RenderStateManager.SetRenderState(RS_CULLMODE, 2); },
         PRIM_TRIANGLELIST, 2},
        {"a state set back to its committed value does not split",
         [](CTexture*, int32_t*, CTexture**, int32_t*) {
             // Cull mode goes 0, 2, 0 between the requests. One draw is expected, so what counts
             // is the value when the second request arrives, not that a setter was called.
             g_RenderStateManager.SetRenderState(RS_CULLMODE, 2);
             g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
         },
         PRIM_TRIANGLELIST, 1},
        {"a sampler change splits",
         [](CTexture*, int32_t*, CTexture**, int32_t*) { g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, 0); },
         PRIM_TRIANGLELIST, 2},
        {"another texture splits", [](CTexture* o, int32_t*, CTexture** t, int32_t*) { *t = o; }, PRIM_TRIANGLELIST, 2},
        {"another type splits", [](CTexture*, int32_t* type, CTexture**, int32_t*) { *type = PRIM_LINELIST; },
         PRIM_TRIANGLELIST, 2},
        {"line strips never merge", [](CTexture*, int32_t*, CTexture**, int32_t*) {}, PRIM_LINESTRIP, 2},
        {"triangle strips never merge", [](CTexture*, int32_t*, CTexture**, int32_t*) {}, PRIM_TRIANGLESTRIP, 2},
    };
    // Staging room for both requests (it only grows).
    Fill(Alloc(PRIM_TRIANGLELIST, 64), 64, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev->ClearRecords();
        // Every case starts from cull mode 0 and address mode 1. Without this a value left by the
        // case before would make a later change to the same value no change at all.
        g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
        g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, 1);
        Graphics_FlushBatch();
        dev->ClearRecords();
        Fill(Alloc(c.firstType, 3), 3, 0);
        int32_t type = c.firstType;
        CTexture* texture = nullptr;
        int32_t format = VERTEX_FORMAT_XYZC;
        c.between(other, &type, &texture, &format);
        Fill(static_cast<VertexXYZC*>(Graphics_AllocBatchVertices(type, texture, format, 3)), 3, 10);
        Graphics_FlushBatch();
        EXPECT_EQ(int32_t(dev->draws.size()), c.draws);
    }
    Texture_Free(other);
}

// A fan of n vertices becomes n - 2 triangles, each made of vertex 0 and two neighbours. Here 5
// vertices give 3 triangles, so 9 list vertices.
TEST_F(BatchTest, FanIsDrawnAsAListInFanOrder) {
    Fill(Alloc(PRIM_TRIANGLEFAN, 5), 5, 0);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    const NullDrawRecord& d = dev->draws[0];
    EXPECT_EQ(d.call.topology, PRIM_TRIANGLELIST);
    ASSERT_EQ(d.call.count, 9u);
    const float want[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) {
        VertexXYZC v;
        std::memcpy(&v, d.vertices.data() + 16 * i, 16);
        EXPECT_EQ(v.x, want[i]) << "vertex " << i;
    }
}

// Two vertices make 2 - 2 = 0 triangles. The list drawn afterwards starts at offset 0, which shows
// that the empty fan did not move the write position in the ring.
TEST_F(BatchTest, FanOfTwoVerticesDrawsNothingAndUsesNoBufferSpace) {
    Fill(Alloc(PRIM_TRIANGLEFAN, 2), 2, 0);
    Graphics_FlushBatch();
    EXPECT_TRUE(dev->draws.empty());
    Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    EXPECT_EQ(dev->draws[0].call.offset, 0u);
}

TEST_F(BatchTest, StagingGrowsInPowersOfTwoAndKeepsNoReserveBeyondTheLimit) {
    Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
    const size_t small = g_Batch.staging.size();
    // A power of two has a single bit set, so clearing its lowest bit with small - 1 leaves zero.
    EXPECT_EQ(small & (small - 1), 0u);
    // 20000 more vertices do not fit: the old batch is flushed and no room
    // is kept for it (together they exceed 16384).
    ASSERT_NE(Alloc(PRIM_TRIANGLELIST, 20001), nullptr);
    // 20001 x 16 is 320016 bytes, and the next power of two is 524288.
    EXPECT_EQ(g_Batch.staging.size(), 512u * 1024u);  // 20001 x 16 rounded up
    // The first batch has been drawn already, before any explicit flush: the large request itself
    // pushed it out.
    EXPECT_EQ(dev->draws.size(), 1u);
    Graphics_FlushBatch();
    EXPECT_EQ(dev->draws.size(), 2u);
}

TEST_F(BatchTest, RingReusesAChunkOnlyAfterAFrameEnded) {
    // Fill the first chunk (0x90000 bytes = 36864 vertices of 16 bytes).
    const int32_t perChunk = int32_t(BATCH_CHUNK_MIN_BYTES / 16);
    // Two batches of 18432 vertices, 0x48000 bytes each, fill the chunk of 0x90000 bytes exactly.
    for (int i = 0; i < 2; ++i) {
        Fill(Alloc(PRIM_TRIANGLELIST, perChunk / 2), perChunk / 2, 0);
        Graphics_FlushBatch();
    }
    EXPECT_EQ(dev->buffersCreated, 1);
    Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
    Graphics_FlushBatch();
    EXPECT_EQ(dev->buffersCreated, 2) << "the full chunk is still in use this frame";
    // Counting a frame as ended is what makes the first chunk free for reuse; no real frame is
    // presented here.
    g_FramesEnded += 1;
    // Fill the second chunk; the next flush wraps to the first, now a frame old.
    Fill(Alloc(PRIM_TRIANGLELIST, perChunk - 3), perChunk - 3, 0);
    // The second chunk already holds 3 vertices, so perChunk - 3 = 36861 more leave no room in it.
    Graphics_FlushBatch();
    const int32_t discardsBefore = dev->discardMaps;
    Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
    Graphics_FlushBatch();
    EXPECT_EQ(dev->buffersCreated, 2);
    // Reuse shows as one more discarding map at offset 0, with the buffer count still at 2.
    EXPECT_EQ(dev->discardMaps, discardsBefore + 1);
    EXPECT_EQ(dev->draws.back().call.offset, 0u);
}

// The x of every vertex drawn, draw after draw.
std::vector<float> DrawnX(const NullDevice& dev) {
    // Reads the recorded bytes as 16-byte XYZC vertices, so it suits only draws in that format.
    std::vector<float> xs;
    for (const NullDrawRecord& d : dev.draws)
        for (size_t i = 0; i + 16 <= d.vertices.size(); i += 16) {
            VertexXYZC v;
            std::memcpy(&v, d.vertices.data() + i, 16);
            xs.push_back(v.x);
        }
    return xs;
}

// A run of compatible write-only requests longer than a batch holds: every
// batch after the first is written straight into a mapped chunk, mapped
// once; the draws hold every vertex in order and the tap sees what is drawn.
// The same run of requests that may read their room stays staged.
TEST_F(BatchTest, LongRunIsWrittenInPlaceAfterItsFirstBatch) {
    // Static because the tap is a lambda without captures, which cannot reach an ordinary local.
    // It is cleared by hand since it outlives the test body.
    static std::vector<float> tapped;
    tapped.clear();
    g_BatchTap = [](int32_t, const uint8_t* v, uint32_t count, int32_t, CTexture*) {
        for (uint32_t i = 0; i < count; ++i) {
            VertexXYZC q;
            std::memcpy(&q, v + size_t(i) * 16, 16);
            tapped.push_back(q.x);
        }
    };
    constexpr int32_t kTriangles = 30000;
    bool readingMapped = false;
    for (int32_t i = 0; i < kTriangles; ++i) {
        Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, float(i * 3));
        // Remembers whether any batch of the reading run was ever mapped; one such batch would
        // hand out room that must not be read.
        readingMapped = readingMapped || g_Batch.mapped;
    }
    Graphics_FlushBatch();
    EXPECT_FALSE(readingMapped);
    // Drop the records of the reading run, so that the draws, the tapped values and the map count
    // below belong to the write-only run alone.
    dev->ClearRecords();
    tapped.clear();
    const int32_t mapsBefore = dev->maps;
    int32_t openedMapped = 0;
    for (int32_t i = 0; i < kTriangles; ++i) {
        VertexXYZC* v = AllocWriteOnly(3);
        ASSERT_NE(v, nullptr);
        Fill(v, 3, float(i * 3));
        // A count of 3 straight after a request for 3 means that this request opened a new batch,
        // so each mapped batch is counted once.
        if (g_Batch.count == 3 && g_Batch.mapped) ++openedMapped;
    }
    Graphics_FlushBatch();
    g_BatchTap = nullptr;
    const std::vector<float> drawn = DrawnX(*dev);
    ASSERT_EQ(drawn.size(), size_t(kTriangles) * 3);
    size_t wrong = 0;
    // Counts the mismatches instead of checking each of the 90000 vertices, so a fault gives one
    // failure and not thousands.
    for (size_t k = 0; k < drawn.size(); ++k) wrong += drawn[k] != float(k);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tapped, drawn);
    ASSERT_GT(dev->draws.size(), 2u);
    // Every draw but the first comes from a batch that was mapped when it opened.
    EXPECT_EQ(openedMapped, int32_t(dev->draws.size()) - 1);
    // One map for each draw: the first batch is mapped when its staged vertices are copied over,
    // the others when they open.
    EXPECT_EQ(dev->maps - mapsBefore, int32_t(dev->draws.size()));
    EXPECT_EQ(g_Batch.mapped, nullptr);
}

// A batch that would be written in place while its map fails, while the
// device objects are released, with vertices handed back or met by a
// request that may read its room (which gets staging room in a batch of its
// own): every vertex given and kept is drawn, in order.
TEST_F(BatchTest, BatchWrittenInPlaceKeepsItsVertices) {
    // Each step disturbs the third batch, either as it opens or after it has taken two triangles.
    enum class Step { FailedMap, Release, HandBack, ReadingRequest };
    for (const Step step : {Step::FailedMap, Step::Release, Step::HandBack, Step::ReadingRequest}) {
        SCOPED_TRACE(int(step));
        Graphics_FlushBatch();
        dev->ClearRecords();
        std::vector<float> given;
        float x = 0;
        // Adds one triangle and notes its x values in given, the list the draws must match. The
        // ASSERT inside leaves only the lambda, not the test.
        auto add = [&] {
            VertexXYZC* v = AllocWriteOnly(3);
            ASSERT_NE(v, nullptr);
            Fill(v, 3, x);
            for (int j = 0; j < 3; ++j) given.push_back(x + float(j));
            x += 3;
        };
        // A staged batch, then a mapped one, both filled.
        add();
        // The first pass fills the staged batch and opens a mapped one with one more triangle. The
        // second pass fills that one, so the next add must open a third batch.
        for (int batch = 0; batch < 2; ++batch) {
            while (g_Batch.count + 3 <= g_Batch.capacity) add();
            if (batch == 0) {
                add();
                ASSERT_NE(g_Batch.mapped, nullptr);
            }
        }
        // Armed just before the add that opens the third batch, so it is that batch's map which
        // fails. The batch is then staged instead and its vertices are still drawn.
        if (step == Step::FailedMap) dev->FailNext(NullCall::Map, GPU_E_OUTOFMEMORY);
        add();
        EXPECT_EQ(g_Batch.mapped != nullptr, step != Step::FailedMap);
        add();
        if (step == Step::Release) {
            // The open batch loses its mapped chunk here, yet its vertices stay in given and must
            // appear in the final draws.
            Graphics_ReleaseBatchObjects();
            EXPECT_EQ(g_Batch.mapped, nullptr);
        }
        if (step == Step::HandBack) {
            // Takes back the last triangle. Because x is not wound back, the next triangle leaves
            // a gap of 3 in the values, and a returned vertex that was drawn after all would show.
            Graphics_ReturnBatchVertices(3);
            given.resize(given.size() - 3);
        }
        if (step == Step::ReadingRequest) {
            VertexXYZC* v = Alloc(PRIM_TRIANGLELIST, 3);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(g_Batch.mapped, nullptr);
            // The room starts at the very beginning of staging, so the request opened a new batch
            // and did not join the mapped one.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(v), g_Batch.staging.data());
            Fill(v, 3, x);
            for (int j = 0; j < 3; ++j) given.push_back(x + float(j));
            x += 3;
        }
        add();
        Graphics_FlushBatch();
        // The reading request ends the mapped third batch early and starts a fourth, which the
        // last add joins. The other steps stay at three draws.
        EXPECT_EQ(dev->draws.size(), step == Step::ReadingRequest ? 4u : 3u);
        EXPECT_EQ(DrawnX(*dev), given);
        EXPECT_EQ(g_Batch.mapped, nullptr);
    }
}

// A failed flush drops its batch but leaves the batch state usable, so the same request succeeds
// the next time.
TEST_F(BatchTest, FailedBufferCreationOrMapDrawsNothingAndKeepsGoing) {
    struct Case {
        NullCall call;
        const char* what;
    };
    for (const Case& c : {Case{NullCall::CreateVertexBuffer, "buffer creation"}, Case{NullCall::Map, "map"}}) {
        SCOPED_TRACE(c.what);
        // Without a kept buffer the next flush has to create one and map it, which is where the
        // armed failure strikes.
        Graphics_ReleaseBatchObjects();
        dev->ClearRecords();
        dev->FailNext(c.call, GPU_E_OUTOFMEMORY);
        Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
        Graphics_FlushBatch();
        EXPECT_TRUE(dev->draws.empty());
        // Type -1 means that no batch is open, so the lost vertices cannot turn up in the next
        // draw.
        EXPECT_EQ(g_Batch.type, -1);
        Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);
        Graphics_FlushBatch();
        EXPECT_EQ(dev->draws.size(), 1u);
    }
}

// The request itself succeeds for a user format nobody registered; the two messages come only when
// the flush looks for its layout.
TEST_F(BatchTest, UnknownUserFormatReportsAndDrawsNothing) {
    void* room = Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, nullptr, VERTEX_FORMAT_USER | 7, 3);
    ASSERT_NE(room, nullptr);
    std::memset(room, 0, 3);
    Graphics_FlushBatch();
    EXPECT_NE(Output().find("Invalid vertex format: 0x1000007\n"), std::string::npos);
    EXPECT_NE(Output().find("Draw failed due to invalid input layout\n"), std::string::npos);
    EXPECT_TRUE(dev->draws.empty());
}

TEST_F(BatchTest, BuiltinShaderPairFollowsFormatAndLighting) {
    struct Case {
        int32_t format;
        bool lighting;
        int32_t pair;
    };
    // These format values are also the vertex sizes in bytes, which is why the memset below can
    // use c.format x 3.
    const Case cases[] = {{16, false, SHADER_PAIR_UNTEXTURED},
                          {24, false, SHADER_PAIR_TEXTURED},
                          {36, false, SHADER_PAIR_UNLIT},
                          {36, true, SHADER_PAIR_LIT}};
    for (const Case& c : cases) {
        dev->ClearRecords();
        // Set before the request so that the state is in place for the batch it opens. Lighting
        // decides the pair only for the 36-byte format here.
        g_RenderStateManager.SetRenderState(RS_LIGHTING, c.lighting);
        void* room = Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, nullptr, c.format, 3);
        std::memset(room, 0, size_t(c.format) * 3);
        Graphics_FlushBatch();
        ASSERT_EQ(dev->draws.size(), 1u);
        EXPECT_EQ(dev->draws[0].call.pair, c.pair) << c.format << " lighting " << c.lighting;
    }
}

}  // namespace

namespace {

TEST_F(BatchTest, UserVertexBufferIsWrittenUpToItsSizeAndDrawnAfterTheBatch) {
    VertexBufferChunk chunk;
    ASSERT_TRUE(VertexBuffer_CreateDeviceBuffer(&chunk, VERTEX_FORMAT_XYZC, 3, 0));
    EXPECT_EQ(chunk.size, 48u);
    std::vector<uint8_t> data(64, 0xAB);
    // 64 bytes are offered to a buffer of 3 x 16 = 48, and the last 16 must be left out.
    VertexBuffer_UpdateDeviceBuffer(&chunk, data.data(), uint32_t(data.size()));  // longer than the buffer
    EXPECT_EQ(NullDevice::BufferBytes(chunk.buffer), std::vector<uint8_t>(48, 0xAB));
    CTexture* t = Texture_Create(1, 1, TEXTURE_FORMAT_RGBA8, nullptr, false);
    Fill(Alloc(PRIM_TRIANGLELIST, 3), 3, 0);  // pending batch
    // Drawing a buffer flushes the pending batch first to keep the drawing order, so the batch is
    // draws[0] and the buffer draws[1].
    Graphics_DrawBuffer(PRIM_TRIANGLELIST, 3, 0, VERTEX_FORMAT_XYZC, t, &chunk);
    ASSERT_EQ(dev->draws.size(), 2u);
    EXPECT_EQ(dev->draws[1].call.buffer, chunk.buffer);
    EXPECT_EQ(dev->draws[1].texture, t);
    // A chunk without a device buffer draws nothing.
    VertexBufferChunk empty;
    Graphics_DrawBuffer(PRIM_TRIANGLELIST, 3, 0, VERTEX_FORMAT_XYZC, t, &empty);
    EXPECT_EQ(dev->draws.size(), 2u);
    dev->ReleaseBuffer(chunk.buffer);
    Texture_Free(t);
}

}  // namespace
