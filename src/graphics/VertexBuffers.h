// Script vertex buffers: vertices written element by element against a
// vertex format (checked writers that validate the element order, and fast
// writers that write sequentially), submitted through the primitive batch
// in chunks, or frozen into a device buffer and drawn from there; loads and
// updates from byte buffers and other vertex buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/Batch.h"

struct RValue;
struct CInstance;

struct CVertexBuffer {
    uint8_t* data = nullptr;  // null after freezing
    uint32_t capacity = 0;    // bytes allocated
    uint32_t cursor = 0;
    int32_t elementCounter = 0;
    int32_t elementTotal = 0;
    uint32_t writtenMask = 0;
    int32_t vertexCount = 0;
    bool frozen = false;
    int32_t buildingFormatId = -1;
    uint32_t buildingStride = 0;  // the open format's stride (the fast writers' only need)
    int32_t formatId = -1;
    VertexBufferChunk* device = nullptr;
    ~CVertexBuffer();
};

extern std::vector<std::unique_ptr<CVertexBuffer>> g_VertexBuffers;

// Largest vertex count one batch allocation of a submit takes.
constexpr uint32_t VERTEX_SUBMIT_CHUNK_VERTICES = 16384;

// A new buffer in the first empty slot; its index.
int32_t VertexBuffer_Create(uint32_t capacity);
CVertexBuffer* VertexBuffer_Get(int32_t index);
// Sets the data block to `bytes` bytes keeping the contents (new bytes
// zeroed). False (reported, the buffer left with no data) when the block
// cannot be allocated.
bool VertexBuffer_Resize(CVertexBuffer* vb, uint64_t bytes);
int32_t VertexBuffer_Freeze(CVertexBuffer* vb);
void VertexBuffer_Submit(int32_t index, int32_t type, CTexture* texture, int64_t first, int64_t count);
// Fills a buffer from `count` vertices (negative: to the end) of a byte
// buffer's used bytes from `offset`; a count beyond the data is cut.
void VertexBuffer_LoadFromBuffer(CVertexBuffer* vb, const uint8_t* bytes, uint32_t used, int32_t format, int64_t offset,
                                 int64_t count);
bool VertexBuffer_FindElementAt(const CVertexBuffer* vb, uint64_t offset);
// Drops every frozen buffer's device buffer (device release, game end).
void VertexBuffer_ReleaseDeviceBuffers();
// Frees every buffer and empties the table.
void VertexBuffer_FreeAll();
void VertexBuffer_InstallHooks();
void VertexBuffer_RegisterBuiltins();

// The writers by script name: the checked form (registered) and the fast
// form (for the release-mode swap).
using VertexWriterFn = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
struct VertexWriterForms {
    const char* name;
    VertexWriterFn checked;
    VertexWriterFn fast;
};
const std::vector<VertexWriterForms>& VertexBuffer_WriterForms();
// Puts the fast writers (release) or the checked ones under the writers' names.
void VertexBuffer_SetReleaseMode(bool release);
