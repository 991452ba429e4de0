/*
 * Gathers vertices into one open batch, held in g_Batch, and turns it into a draw call when a
 * request no longer fits it or a flush is asked for. Batch_AllocVertices hands out room;
 * Graphics_FlushBatch finds or makes a ring chunk, maps it, copies, unmaps and passes on to
 * Graphics_DrawVertices, which picks the shaders and issues the draw. Pending render states are
 * flushed after that draw, so a batch goes out before the changes that ended it. Releasing the
 * device objects moves a mapped batch back to staging memory first, so that its vertices are not
 * lost.
 */
#include "graphics/Batch.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/Texture.h"
#include "graphics/VertexFormats.h"

BatchState g_Batch;
uint64_t g_FramesEnded = 0;
void (*g_BatchTap)(int32_t, const uint8_t*, uint32_t, int32_t, CTexture*) = nullptr;

namespace {

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

// Largest staging buffer: 2^28 bytes (a request beyond it is refused).
constexpr size_t kStagingLimit = size_t(1) << 28;

// For example 100 gives 128, while 0 and 1 both give 1.
size_t PowerOfTwoAtLeast(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

VertexBufferChunk* FindChunk(uint32_t bytes) {
    BatchState& b = g_Batch;
    if (b.current) {
        VertexBufferChunk* c = b.current;
        // The write position is rounded up to a whole number of vertices of the new stride, as the
        // last batch may have had another: 100 bytes used with a stride of 24 become 120.
        const uint32_t used = (c->bytesUsed + b.stride - 1) / b.stride * b.stride;
        if (uint64_t(used) + bytes <= c->size) {
            c->bytesUsed = used;
            return c;
        }
    }
    if (!b.ring) return nullptr;
    // The search starts behind the current chunk and wraps at the end of the list, so the current
    // one is tried last. A chunk is rewritten from its start only when a frame has ended since its
    // last write: stamped 5, it is free again once g_FramesEnded is 6.
    VertexBufferChunk* start = b.current && b.current->next ? b.current->next : b.ring;
    VertexBufferChunk* c = start;
    do {
        if (c->size >= bytes && c->lastUse + 1 <= g_FramesEnded) {
            c->bytesUsed = 0;
            return c;
        }
        c = c->next ? c->next : b.ring;
    } while (c != start);
    return nullptr;
}

VertexBufferChunk* CreateChunk(uint32_t bytes) {
    BatchState& b = g_Batch;
    // Callers pass whole vertices, so the division never makes the chunk too small for them. At a
    // stride of 36 the minimum of 0x90000 bytes holds 16384 vertices.
    const uint32_t vertices = (bytes > BATCH_CHUNK_MIN_BYTES ? bytes : BATCH_CHUNK_MIN_BYTES) / b.stride;
    VertexBufferChunk* c = new VertexBufferChunk;
    if (!VertexBuffer_CreateDeviceBuffer(c, b.format, vertices, 2)) {
        delete c;  // reported by the device; nothing is drawn
        return nullptr;
    }
    // Linked only once its buffer exists, so the ring holds no chunk that failed. It becomes
    // current later, when the caller has mapped it.
    if (!b.ring) {
        b.ring = c;
    } else {
        VertexBufferChunk* last = b.ring;
        while (last->next) last = last->next;
        last->next = c;
    }
    return c;
}

void CloseBatch() {
    BatchState& b = g_Batch;
    // With type -1 the next flush only passes on render states, and unmergeable makes the next
    // request start a new batch. Texture, format, stride and capacity stay for comparison with
    // that request.
    b.flushes += 1;
    b.type = -1;
    b.unmergeable = true;
    b.count = 0;
}

// The open batch written straight into a chunk mapped with room for its
// whole capacity; it stays staged when there is no such chunk or no map.
void MapOpenBatch() {
    BatchState& b = g_Batch;
    // The room covers the full capacity, because later requests are only checked against that. A
    // staging buffer of 65536 bytes at stride 24 holds 2730 vertices, so 65520 bytes are needed.
    const uint64_t bytes = uint64_t(b.capacity) * b.stride;
    if (!HaveDevice() || bytes == 0 || bytes > 0x7FFFFFFFu) return;
    VertexBufferChunk* chunk = FindChunk(uint32_t(bytes));
    if (!chunk) chunk = CreateChunk(uint32_t(bytes));
    if (!chunk) return;
    auto* dest = static_cast<uint8_t*>(g_GpuDevice->Map(chunk->buffer, chunk->bytesUsed == 0));
    if (!dest) return;
    b.current = chunk;
    chunk->lastUse = g_FramesEnded;
    b.mapped = chunk;
    // bytesUsed is not advanced yet: the flush still needs it as the offset of the draw.
    b.base = dest + chunk->bytesUsed;
}

// A mapped batch moved back into the staging buffer (its room is as large
// as the capacity), still open: a slow read of the mapped memory, only when
// the device objects go.
void StageMappedBatch() {
    BatchState& b = g_Batch;
    if (!b.mapped) return;
    if (b.count) std::memcpy(b.staging.data(), b.base, size_t(b.count) * b.stride);
    if (g_GpuDevice && b.mapped->buffer) g_GpuDevice->Unmap(b.mapped->buffer);
    // Room handed out earlier lies in the unmapped chunk and must not be written any more.
    b.mapped = nullptr;
    b.base = b.staging.data();
}

// The flush of a mapped batch: the vertices are in place.
void FlushMappedBatch() {
    BatchState& b = g_Batch;
    VertexBufferChunk* chunk = b.mapped;
    uint8_t* vertices = b.base;
    b.mapped = nullptr;
    b.base = b.staging.data();
    const uint32_t bytes = b.count * b.stride;
    // The tap reads the vertices before the unmap, while their memory is still accessible.
    if (b.count && HaveDevice() && g_BatchTap) g_BatchTap(b.type, vertices, b.count, b.format, b.texture);
    if (g_GpuDevice && chunk->buffer) g_GpuDevice->Unmap(chunk->buffer);
    // The count can be 0 when callers have returned all their vertices. bytesUsed then stays, and
    // the next batch takes the same room.
    if (b.count == 0 || !HaveDevice()) {
        CloseBatch();
        g_RenderStateManager.Flush();
        return;
    }
    Graphics_SetTexture(b.baseStage, b.texture);
    // No fan expansion is needed: only a batch that continues a mergeable one gets mapped, and
    // fans are never mergeable.
    Graphics_DrawVertices(b.type, b.count, chunk->bytesUsed, b.format, chunk->buffer);
    CloseBatch();
    chunk->bytesUsed += bytes;
    g_RenderStateManager.Flush();
}

}  // namespace

uint32_t Graphics_FormatStride(int32_t format) {
    if (format == 16 || format == 24 || format == 36) return uint32_t(format);
    uint32_t stride = 0, mask = 0;
    if ((format & VERTEX_FORMAT_USER) && VertexFormat_StrideAndUsage(format, &stride, &mask) && stride) return stride;
    g_OutputChannel.Printf("Invalid vertex format: 0x%x\n", unsigned(format));
    // Falling back to 1 rather than 0 keeps the divisions by the stride valid in the allocation
    // and the chunk search.
    return 1;
}

// Clamped because the unsigned count would wrap: returning 15 of 10 vertices leaves 0.
void Graphics_ReturnBatchVertices(uint32_t count) { g_Batch.count -= count < g_Batch.count ? count : g_Batch.count; }

void* Batch_AllocVertices(int32_t type, CTexture* texture, int32_t format, int32_t n, bool writeOnly) {
    BatchState& b = g_Batch;
    b.allocations += 1;
    if (n <= 0) return nullptr;
    // Capacity is left out of this test, so that a run which merely filled its batch can be told
    // from a real change; only the former may go on in mapped memory.
    const bool compatible = texture == b.texture && type == b.type && format == b.format &&
                            g_RenderStateManager.AnyDirty() == 0 && !b.unmergeable;
    // A caller that may read its room does not continue a mapped batch.
    const bool continues = compatible && uint64_t(b.count) + uint64_t(n) <= b.capacity && (writeOnly || !b.mapped);
    size_t needed;
    if (continues) {
        needed = size_t(b.stride) * (size_t(b.count) + size_t(n));
    } else {
        // Saved before the flush, which sets the count to 0.
        const uint32_t old = b.count;
        const uint32_t oldCapacity = b.capacity;
        Graphics_FlushBatch();
        b.type = type;
        b.texture = texture;
        // The stride is looked up before b.format is overwritten, as the comparison needs the old
        // format.
        if (b.format != format || b.stride == 0) b.stride = Graphics_FormatStride(format);
        b.format = format;
        // Two strips or fans in one draw would be joined by unwanted primitives, so each request
        // of these types is drawn alone.
        b.unmergeable = type == PRIM_LINESTRIP || type == PRIM_TRIANGLESTRIP || type == PRIM_TRIANGLEFAN;
        const uint64_t together = uint64_t(old) + uint64_t(n);
        // A batch that ran out of room makes the next one larger. With 2700 of 2730 vertices held
        // and 60 more asked for at stride 24, room for 2760 is needed, 66240 bytes; the staging
        // buffer grows to 131072 and the capacity to 5461. Beyond the reserve limit only the
        // request itself counts.
        const uint32_t reserve = together > oldCapacity && together <= BATCH_RESERVE_LIMIT ? old : 0;
        needed = size_t(b.stride) * (size_t(n) + reserve);
        b.capacity = uint32_t(b.staging.size() / b.stride);
    }
    // The previous batch has been flushed by now, so a refusal loses only this request.
    if (needed > kStagingLimit) {
        b.count = 0;
        b.type = -1;
        return nullptr;
    }
    if (b.staging.size() < needed) {
        // Only a new batch grows (a continued one fits its capacity), and
        // a new batch starts staged.
        b.staging.resize(PowerOfTwoAtLeast(needed));
        b.capacity = uint32_t(b.staging.size() / b.stride);
    }
    if (!continues) {
        // Set before the attempt to map, so that a failed map leaves the batch in staging memory.
        b.base = b.staging.data();
        // A write-only run that filled the last batch goes on: this one is
        // written in place.
        if (compatible && writeOnly) MapOpenBatch();
    }
    // The pointer holds only until the batch is flushed or moved, or the staging buffer grows.
    uint8_t* room = b.base + size_t(b.stride) * b.count;
    b.count += uint32_t(n);
    return room;
}

void Graphics_FlushBatch() {
    BatchState& b = g_Batch;
    if (b.type == -1) {
        g_RenderStateManager.Flush();
        return;
    }
    if (b.mapped) {
        FlushMappedBatch();
        return;
    }
    int32_t drawType = b.type;
    uint32_t drawCount = b.count;
    if (b.type == PRIM_TRIANGLEFAN) {
        drawType = PRIM_TRIANGLELIST;
        // A fan of 5 vertices becomes 3 triangles, 9 list vertices. Fewer than 3 vertices give 0,
        // and the batch is closed without a draw.
        drawCount = b.count > 2 ? (b.count - 2) * 3 : 0;
    }
    const uint32_t bytes = drawCount * b.stride;
    if (drawCount == 0 || !HaveDevice()) {
        CloseBatch();
        g_RenderStateManager.Flush();
        return;
    }
    // FindChunk may change bytesUsed, so the offset is read from the chunk only after this call.
    VertexBufferChunk* chunk = FindChunk(bytes);
    if (!chunk) chunk = CreateChunk(bytes);
    uint8_t* dest = chunk ? static_cast<uint8_t*>(g_GpuDevice->Map(chunk->buffer, chunk->bytesUsed == 0)) : nullptr;
    if (!dest) {
        // No buffer to write: the batch is dropped, nothing is drawn.
        CloseBatch();
        g_RenderStateManager.Flush();
        return;
    }
    b.current = chunk;
    chunk->lastUse = g_FramesEnded;
    uint8_t* out = dest + chunk->bytesUsed;
    if (b.type == PRIM_TRIANGLEFAN) {
        const uint8_t* v = b.staging.data();
        // Each triangle takes the first vertex and two neighbours: 5 vertices give 0 1 2, 0 2 3
        // and 0 3 4.
        for (uint32_t i = 1; i + 1 < b.count; ++i) {
            std::memcpy(out, v, b.stride);
            std::memcpy(out + b.stride, v + size_t(i) * b.stride, b.stride);
            std::memcpy(out + 2 * b.stride, v + size_t(i + 1) * b.stride, b.stride);
            out += 3 * b.stride;
        }
    } else {
        std::memcpy(out, b.staging.data(), bytes);
    }
    if (g_BatchTap) g_BatchTap(drawType, dest + chunk->bytesUsed, drawCount, b.format, b.texture);
    g_GpuDevice->Unmap(chunk->buffer);
    Graphics_SetTexture(b.baseStage, b.texture);
    Graphics_DrawVertices(drawType, drawCount, chunk->bytesUsed, b.format, chunk->buffer);
    CloseBatch();
    // Advanced only after the draw, which took the old value as its offset. The next batch is
    // appended behind these vertices.
    chunk->bytesUsed += bytes;
    g_RenderStateManager.Flush();
}

void Graphics_DrawVertices(int32_t type, uint32_t n, uint32_t offset, int32_t format, GpuBuffer* buffer) {
    if (!HaveDevice() || !buffer) return;
    GpuDrawCall call;
    call.stride = Graphics_FormatStride(format);
    call.format = format;
    call.count = n;
    call.offset = offset;
    call.buffer = buffer;
    // A type outside the range from point list to triangle strip is drawn as points.
    call.topology = type >= PRIM_POINTLIST && type <= PRIM_TRIANGLESTRIP ? type : PRIM_POINTLIST;
    const bool lit = g_DeviceState.shaderLighting;
    GpuProgramBinding program;
    // Negative means the draw is given up, 0 that no game shader applies and a built-in pair is
    // chosen below, and positive that the filled-in program is used.
    const int32_t gameShader = Shader_BindForDraw(format, &program);
    if (gameShader < 0) return;  // reported
    if (gameShader > 0) call.program = &program;
    if (!call.program) switch (format) {
        case VERTEX_FORMAT_XYZC: call.pair = SHADER_PAIR_UNTEXTURED; break;
        case VERTEX_FORMAT_UVCXYZ: call.pair = SHADER_PAIR_TEXTURED; break;
        case VERTEX_FORMAT_XYZNCUV: call.pair = lit ? SHADER_PAIR_LIT : SHADER_PAIR_UNLIT; break;
        default: {
            // A user format: the built-in pair its usages fit, with a layout
            // made for that pair's vertex shader.
            uint32_t stride = 0, mask = 0;
            const bool known = VertexFormat_StrideAndUsage(format, &stride, &mask);
            // The lit or unlit pair needs both bits of 0x18. A mask with 0x10 alone gets the
            // textured pair, one with 0x08 alone the untextured pair.
            call.pair = (mask & 0x18) == 0x18 ? (lit ? SHADER_PAIR_LIT : SHADER_PAIR_UNLIT)
                        : (mask & 0x10)       ? SHADER_PAIR_TEXTURED
                                              : SHADER_PAIR_UNTEXTURED;
            call.layout = known ? Shader_BuiltinLayout(format, call.pair) : nullptr;
            if (!call.layout) {
                g_OutputChannel.Printf("Draw failed due to invalid input layout\n");
                return;
            }
        }
        }
    Graphics_ApplyStates(true);
    g_GpuDevice->Draw(call);
    // Counts only draws that reached the device; the early returns above leave it unchanged.
    g_Batch.drawCalls += 1;
}

bool VertexBuffer_CreateDeviceBuffer(VertexBufferChunk* chunk, int32_t format, uint32_t count, uint32_t flags) {
    if (!chunk) return false;
    chunk->format = format;
    chunk->flags = flags;
    chunk->stride = Graphics_FormatStride(format);
    const uint64_t size = uint64_t(count) * chunk->stride;
    // The size stays 0 unless the buffer is made, while format, flags and stride are set even on
    // failure. The buffer pointer is replaced without a release, so the caller first frees one the
    // chunk already has.
    chunk->size = 0;
    if (!HaveDevice() || size == 0 || size > 0x7FFFFFFFu) return false;
    chunk->buffer = g_GpuDevice->CreateVertexBuffer(uint32_t(size), (flags & 2) != 0);
    if (!chunk->buffer) return false;
    chunk->size = uint32_t(size);
    return true;
}

void VertexBuffer_UpdateDeviceBuffer(VertexBufferChunk* chunk, const void* data, uint32_t length) {
    if (!chunk || !chunk->buffer || !HaveDevice()) return;
    g_GpuDevice->UpdateBuffer(chunk->buffer, data, length < chunk->size ? length : chunk->size);
}

void Graphics_DrawBuffer(int32_t type, uint32_t count, uint32_t offset, int32_t format, CTexture* texture,
                         VertexBufferChunk* chunk) {
    // Returns before the flush, so a chunk without a buffer does not end the open batch.
    if (!chunk || !chunk->buffer) return;
    // Vertices batched earlier must reach the device before this draw to keep the drawing order.
    Graphics_FlushBatch();
    Graphics_SetTexture(g_Batch.baseStage, texture);
    Graphics_DrawVertices(type, count, offset, format, chunk->buffer);
}

void Graphics_CreateBuiltInShaders() {
    Graphics_ReleaseBatchObjects();
    if (HaveDevice()) g_GpuDevice->CreateBuiltinShaders();
}

void Graphics_ReleaseBatchObjects() {
    BatchState& b = g_Batch;
    // Comes before the loop, as the copy and the unmap need the mapped chunk alive. The batch
    // stays open and can be drawn later from a new chunk.
    StageMappedBatch();
    for (VertexBufferChunk* c = b.ring; c;) {
        VertexBufferChunk* next = c->next;
        if (g_GpuDevice && c->buffer) g_GpuDevice->ReleaseBuffer(c->buffer);
        delete c;
        c = next;
    }
    // Clearing current as well keeps FindChunk from following a pointer to a deleted chunk.
    b.ring = b.current = nullptr;
    if (g_GpuDevice) g_GpuDevice->ReleaseBuiltinShaders();
}
