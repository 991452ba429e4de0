// zlib compression of a buffer's used range (built when zlib is available).
#include <zlib.h>

#include "core/MemoryManager.h"
#include "io/buffer/Buffer.h"

uint8_t* CBuffer::Compress(int32_t offset, int32_t count, uint32_t* outSize) {
    *outSize = 0;
    if (m_usedSize == 0) return nullptr;
    int64_t off = offset < 0 ? 0 : offset;
    if (off > int64_t(m_usedSize) - 1) off = int64_t(m_usedSize) - 1;
    int64_t n = count < 0 ? int64_t(m_usedSize) : count;
    if (n > int64_t(m_usedSize) - off) n = int64_t(m_usedSize) - off;
    if (n <= 0) return nullptr;
    uLongf capacity = compressBound(static_cast<uLong>(n));
    uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(capacity));
    if (!block) return nullptr;
    if (compress2(block, &capacity, m_data + off, static_cast<uLong>(n), Z_DEFAULT_COMPRESSION) != Z_OK) {
        MEM_FREE(block);
        return nullptr;
    }
    *outSize = static_cast<uint32_t>(capacity);
    return block;
}

uint8_t* CBuffer::Decompress(uint32_t* outSize) {
    *outSize = 0;
    if (m_usedSize == 0) return nullptr;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return nullptr;
    z.next_in = m_data;
    z.avail_in = m_usedSize;
    uint64_t capacity = uint64_t(m_usedSize) * 4 + 64;
    uint8_t* block = nullptr;
    int status = Z_OK;
    while (status == Z_OK) {
        if (capacity > BUFFER_MAX_SIZE) capacity = BUFFER_MAX_SIZE;
        uint8_t* grown = static_cast<uint8_t*>(MEM_REALLOC(block, capacity));
        if (!grown) break;
        block = grown;
        z.next_out = block + z.total_out;
        z.avail_out = static_cast<uInt>(capacity - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_OK && z.avail_out == 0) {
            if (capacity >= BUFFER_MAX_SIZE) break;
            capacity *= 2;
        } else if (status == Z_OK && z.avail_in == 0) {
            break;  // stream cut short
        }
    }
    const bool done = status == Z_STREAM_END;
    *outSize = done ? static_cast<uint32_t>(z.total_out) : 0;
    inflateEnd(&z);
    if (!done || *outSize == 0) {
        MEM_FREE(block);
        *outSize = 0;
        return nullptr;
    }
    return block;
}
