// The primitive batch: callers ask for room for vertices of a primitive
// type, texture and vertex format; consecutive compatible requests share one
// draw call. A flush copies the batch into a ring of dynamic vertex buffers
// and draws it with the built-in shaders. A list batch that continues one
// which ran out of room (a long run of compatible write-only requests) is
// written straight into a mapped buffer of the ring instead; its flush only
// unmaps and draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"

struct CTexture;
struct GpuBuffer;

struct VertexBufferChunk {
    VertexBufferChunk* next = nullptr;
    GpuBuffer* buffer = nullptr;
    uint32_t flags = 0;  // bit 1: dynamic
    int32_t format = 0;
    uint32_t stride = 0;
    uint32_t bytesUsed = 0;
    uint32_t size = 0;
    uint64_t lastUse = 0;  // frames-ended count of the last write
};

struct BatchState {
    int32_t type = -1;
    CTexture* texture = nullptr;
    int32_t format = 0;
    uint32_t stride = 0;
    uint32_t count = 0;
    bool unmergeable = true;
    std::vector<uint8_t> staging;  // size is a power of two
    uint32_t capacity = 0;         // vertices
    // The open batch's vertices: the staging buffer, or the mapped room of
    // `mapped` (a chunk with room for `capacity` vertices at its bytesUsed).
    uint8_t* base = nullptr;
    VertexBufferChunk* mapped = nullptr;
    int32_t baseStage = 0;
    VertexBufferChunk* ring = nullptr;
    VertexBufferChunk* current = nullptr;
    uint32_t allocations = 0;
    uint32_t flushes = 0;
    uint32_t drawCalls = 0;
};
extern BatchState g_Batch;
// Scenes ended (the ring's reuse rule compares chunk stamps with it).
extern uint64_t g_FramesEnded;

constexpr uint32_t BATCH_CHUNK_MIN_BYTES = 0x90000;
constexpr uint32_t BATCH_RESERVE_LIMIT = 16384;

// Room for `count` vertices; null when the request cannot be met (a count
// too large for the staging buffer or an unknown format of stride 0).
// writeOnly: the caller only stores into the room and never reads it back
// (the room may then be a device's mapped memory, which can be
// write-combined: reading it is very slow).
void* Batch_AllocVertices(int32_t type, CTexture* texture, int32_t format, int32_t count, bool writeOnly = false);
// The same, with a request that continues the open batch (same type,
// texture and format, no state change, room left) answered in place: the
// per-quad path of every drawing form. The room is always staging memory:
// a request that meets a mapped batch ends it.
inline void* Graphics_AllocBatchVertices(int32_t type, CTexture* texture, int32_t format, int32_t count) {
    BatchState& b = g_Batch;
    if (count > 0 && texture == b.texture && type == b.type && format == b.format && !b.unmergeable &&
        uint64_t(b.count) + uint64_t(count) <= b.capacity && g_RenderStateManager.AnyDirty() == 0 && !b.mapped) {
        // Within the capacity the staging buffer already holds the room.
        b.allocations += 1;
        uint8_t* room = b.base + size_t(b.stride) * b.count;
        b.count += uint32_t(count);
        return room;
    }
    return Batch_AllocVertices(type, texture, format, count);
}
// The same for a caller that writes its room and never reads it: the room
// may be in a mapped device buffer.
inline void* Graphics_AllocBatchVerticesWriteOnly(int32_t type, CTexture* texture, int32_t format, int32_t count) {
    BatchState& b = g_Batch;
    if (count > 0 && texture == b.texture && type == b.type && format == b.format && !b.unmergeable &&
        uint64_t(b.count) + uint64_t(count) <= b.capacity && g_RenderStateManager.AnyDirty() == 0) {
        b.allocations += 1;
        uint8_t* room = b.base + size_t(b.stride) * b.count;
        b.count += uint32_t(count);
        return room;
    }
    return Batch_AllocVertices(type, texture, format, count, true);
}
void Graphics_FlushBatch();
// Hands back the last `count` vertices of the latest allocation that the
// caller did not fill (never more than the batch holds).
void Graphics_ReturnBatchVertices(uint32_t count);
// One draw call from a device buffer.
void Graphics_DrawVertices(int32_t type, uint32_t count, uint32_t offset, int32_t format, GpuBuffer* buffer);
// Bytes per vertex of a format (1 after a message for an unknown user format).
uint32_t Graphics_FormatStride(int32_t format);
// The device buffer of a chunk (also the device side of a user vertex
// buffer): format, flags (bit 1 dynamic) and count x stride bytes. False
// (the chunk keeps no buffer) when the device could not make it.
bool VertexBuffer_CreateDeviceBuffer(VertexBufferChunk* chunk, int32_t format, uint32_t count, uint32_t flags);
// Writes the first min(length, size) bytes of a default-usage chunk.
void VertexBuffer_UpdateDeviceBuffer(VertexBufferChunk* chunk, const void* data, uint32_t length);
// Flushes the batch, binds the texture on the base stage and draws a user
// vertex buffer; nothing for a chunk without a buffer.
void Graphics_DrawBuffer(int32_t type, uint32_t count, uint32_t offset, int32_t format, CTexture* texture,
                         VertexBufferChunk* chunk);
void Graphics_CreateBuiltInShaders();
void Graphics_ReleaseBatchObjects();

// Test seam: sees every batch as it is drawn (list vertices after fan
// expansion). Null in the product.
extern void (*g_BatchTap)(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format,
                          CTexture* texture);
