// The engine-wide byte buffer: one block of bytes with a buffer type that
// decides what happens at its end, an alignment that typed reads and writes
// respect, a cursor and a used size. Scripts reach buffers through the
// buffer table (io/buffer/BufferTable.h); other subsystems use the class
// directly. No operation takes a lock: a buffer is used by one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RValue.h"

// Buffer types.
enum BufferType : uint32_t {
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,  // behaves as a fixed buffer
};

// Data types of typed reads and writes (all little-endian).
enum BufferDataType : int32_t {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// Return codes of the typed operations.
constexpr int32_t BUFFER_OK = 0;
constexpr int32_t BUFFER_ERROR = -1;        // bad data type or value, size beyond the cap
constexpr int32_t BUFFER_NO_ROOM = -2;      // fixed, vbuffer, fast buffer (or WriteBytes) without room
constexpr int32_t BUFFER_ONLY_U8 = -4;      // only buffer_u8 is accepted here
// A read outside the buffer leaves this number in the result.
constexpr double BUFFER_READ_OUTSIDE = -3.0;

// Largest size a buffer may reach.
constexpr uint32_t BUFFER_MAX_SIZE = 0x7FFFFFFFu;

// Seek bases.
constexpr int32_t BUFFER_SEEK_START = 0;
constexpr int32_t BUFFER_SEEK_RELATIVE = 1;
constexpr int32_t BUFFER_SEEK_END = 2;

class CBuffer {
public:
    // A buffer with its own zero-filled block of size + alignment bytes; the
    // alignment (1..1024) is rounded up to a power of two.
    CBuffer(int32_t size, uint32_t type, uint32_t alignment);
    virtual ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Typed write of a script value at the aligned cursor (return code).
    virtual int32_t Write(int32_t dataType, const RValue* value);
    // Copies count bytes at the cursor, unaligned (dataType must be buffer_u8).
    virtual int32_t WriteBytes(int32_t dataType, const void* bytes, int32_t count);
    // Typed read at the aligned cursor into *result (released first).
    virtual int32_t Read(int32_t dataType, RValue* result);
    // Moves the cursor; returns the new cursor.
    virtual uint32_t Seek(int32_t base, int32_t offset);
    // Reads at an offset without moving anything.
    virtual void Peek(int32_t offset, int32_t dataType, RValue* result);
    // Writes at an offset without moving anything; never grows.
    virtual void Poke(int32_t offset, int32_t dataType, const RValue* value);
    // Writes the used range [offset, offset + count) as a file in the save
    // area; true when the file was written.
    virtual bool SaveToFile(const char* name, int32_t offset, int32_t count);
    // Reads [sourceOffset, +count) of a file into the buffer at
    // destinationOffset (grow, wrap or clip by type); true when the file was read.
    virtual bool LoadFromFile(const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset);
    virtual void Base64Encode(RValue* result, int32_t offset, int32_t count);
    virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t count);
    virtual void Md5(RValue* result, int32_t offset, int32_t count);
    virtual void Sha1(RValue* result, int32_t offset, int32_t count);
    virtual void Crc32(RValue* result, int32_t offset, int32_t count);
    // New block of newSize bytes; keeps the common part, zero-fills the rest.
    virtual void Resize(int32_t newSize);
    // Copies [sourceOffset, +count) into another buffer (see Buffer_CopyIn).
    virtual void CopyTo(int32_t sourceOffset, int32_t count, CBuffer* destination, int32_t destinationOffset,
                        bool requireUsed);
    // Fills with a repeated value laid out as aligned writes would lay it out.
    virtual void Fill(int32_t offset, int32_t count, int32_t dataType, const RValue* value);
    // zlib stream of the used range: a new engine block and its size, null
    // when there was nothing to compress.
    virtual uint8_t* Compress(int32_t offset, int32_t count, uint32_t* outSize);
    // The inflated used part: a new engine block and its size, null when the
    // data is not a valid zlib stream.
    virtual uint8_t* Decompress(uint32_t* outSize);

    // buffer_string write of a text (null writes the text "\x04").
    int32_t WriteString(const char* text);
    // buffer_string read: an engine copy of the text (free with MEM_FREE), or null.
    char* ReadString();
    // Untyped block write at the cursor; bytes written.
    int32_t WriteRaw(const void* bytes, int32_t elementSize, int32_t count);
    // Untyped block read at the cursor; bytes read.
    int32_t ReadRaw(void* destination, int32_t count);

    // Frees an owned block and clears the sizes.
    void FreeStorage();

    // Raises the used size to cover `end` (never above the size).
    void TouchUsed(uint64_t end);

    uint8_t* m_rawBlock = nullptr;
    uint32_t m_blockSize = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_alignment = 1;
    uint32_t m_type = BUFFER_FIXED;
    uint32_t m_cursor = 0;
    uint32_t m_usedSize = 0;
    uint32_t m_alignPhase = 0;
    bool m_ownsMemory = false;
    // Pending background operations that hold the buffer.
    int32_t m_refCount = 0;

protected:
    CBuffer() = default;
    // Aligns the cursor; false when the operation cannot go on.
    bool AlignCursor(bool forWrite);
    friend void Buffer_InitOverMemory(CBuffer* buffer, void* memory, int32_t size, uint32_t type,
                                      uint32_t alignment, bool ownsMemory);
    friend CBuffer* Buffer_NewOverMemory(void* memory, int32_t size, uint32_t type, uint32_t alignment,
                                         bool ownsMemory);
};

// Type 3: buffer_u8 only, no alignment, no wrap, no growth.
class CBufferFast : public CBuffer {
public:
    CBufferFast(int32_t size, uint32_t alignment) : CBuffer(size, BUFFER_FAST, alignment) {}
    int32_t Write(int32_t dataType, const RValue* value) override;
    int32_t Read(int32_t dataType, RValue* result) override;
    void Peek(int32_t offset, int32_t dataType, RValue* result) override;
    void Poke(int32_t offset, int32_t dataType, const RValue* value) override;
};

// Makes `buffer` (a freshly constructed one) use caller memory as it is.
void Buffer_InitOverMemory(CBuffer* buffer, void* memory, int32_t size, uint32_t type, uint32_t alignment,
                           bool ownsMemory);
// A new CBuffer over caller memory (freed with the buffer when owned).
CBuffer* Buffer_NewOverMemory(void* memory, int32_t size, uint32_t type, uint32_t alignment, bool ownsMemory);

// Fills a buffer from memory; the destination position after the copy, or -1.
int64_t Buffer_CopyIn(CBuffer* destination, const void* source, int64_t sourceSize, int64_t sourceOffset,
                      int64_t count, int64_t destinationOffset, bool grow, bool destinationWraps, bool sourceWraps);
// Copies out of a byte block; bytes copied (or the final position when
// wrapping), -1 on bad arguments.
int64_t Buffer_CopyOut(void* destination, int64_t destinationSize, const void* source, int64_t sourceSize,
                       int64_t sourceOffset, int64_t count, bool sourceWraps);
// Byte size of a data type (0 for string, text and unknown types).
int32_t Buffer_DataTypeSize(int32_t dataType);
// Rounds an alignment up to a power of two (1..1024).
uint32_t Buffer_RoundAlignment(uint32_t alignment);

// IEEE 754 binary16 <-> binary32 bits / double.
uint32_t Half_ToFloat(uint16_t half);
uint16_t Half_FromFloat(double value);
