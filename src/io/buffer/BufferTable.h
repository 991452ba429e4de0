// The process-wide buffer table: buffers are named by index (32 slots
// first, then doubling); scripts hold them as buffer references.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "io/buffer/Buffer.h"

class PlatformLock;

extern CBuffer** g_BufferTable;
extern int32_t g_BufferTableCount;

// Guards slot reservation, release and buffer_delete.
PlatformLock& Buffer_Lock();
// Held by the main loop for each whole frame; extension threads take it
// before touching buffers.
PlatformLock& Buffer_FrameLock();

// Reserves the lowest empty slot (growing the table when full); the caller
// stores its buffer with Buffer_StoreSlot. -1 when memory runs out.
int32_t Buffer_AllocSlot();
void Buffer_StoreSlot(int32_t index, CBuffer* buffer);
// Raised each time a buffer is stored in the slot: a holder that noted it
// can tell its buffer from a later one in the same slot.
uint32_t Buffer_SlotGeneration(int32_t index);
// A buffer as a holder noted it: the buffer and its slot's generation, so
// that a later buffer in the same slot, even one at the same address, is
// told apart. An empty identity (no buffer) stands for none.
struct BufferIdentity {
    const CBuffer* buffer = nullptr;
    uint32_t generation = 0;
    explicit operator bool() const { return buffer != nullptr; }
};
// The identity of the slot's buffer (empty when the slot holds none).
BufferIdentity Buffer_Identity(int32_t index);
// True while the slot still holds the buffer the identity names.
bool Buffer_Holds(int32_t index, const BufferIdentity& identity);
// Destroys the slot's buffer (ignoring its use count) and empties the slot.
void Buffer_FreeSlot(int32_t index);
// A new buffer in a new slot; -1 and an error for an unknown type.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A buffer over memory (type 3: a copy); its used size is the size.
int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment);
// The buffer in a slot, or null.
CBuffer* Buffer_Get(int32_t index);
// Lowers a buffer's use count (a background operation let go of it).
void Buffer_ReleaseUse(CBuffer* buffer);
// Destroys every buffer and the table (tests, game end of the process).
void Buffer_FreeTable();

inline RValue Buffer_MakeRef(int32_t index) { return RValue_MakeRef(0x08000001u, index); }

// Registers the buffer builtins.
void Buffer_RegisterBuiltins();

// Services of the graphics subsystem that the surface and vertex-buffer
// builtins use. Defaults: no surface and no vertex buffer exists.
struct BufferGraphicsHooks {
    bool (*surfaceExists)(int32_t surface);
    // Copies the surface's pixels (or depth values) into the buffer at
    // `offset`; the cursor ends after them. False when nothing was copied.
    bool (*getSurface)(CBuffer* buffer, int32_t surface, int32_t offset, bool depth);
    bool (*setSurface)(CBuffer* buffer, int32_t surface, int32_t offset, bool depth);
    // A live vertex buffer's bytes: frozen flag, vertex count, stride
    // (0: the format is unknown), format known, data. False when there is no
    // such vertex buffer.
    bool (*vertexBufferInfo)(int32_t vertexBuffer, bool* frozen, int32_t* vertexCount, int32_t* stride,
                             bool* hasFormat, const uint8_t** data);
};
extern BufferGraphicsHooks g_BufferGraphicsHooks;
void BufferGraphicsHooks_Reset();
