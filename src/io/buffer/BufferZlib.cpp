// zlib compression of a buffer's used range (built when zlib is available).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/ZStream.h"

// Clamps the request to the used range first: a negative offset becomes 0, one past the end
// becomes the last used byte, and a negative count means everything from the offset on. With 100
// bytes used, offset 90 and count -1, n starts at 100 and is cut to 10. The block comes from
// MEM_ALLOC and is the caller's to free; null with *outSize at 0 means nothing was compressed.
uint8_t* CBuffer::Compress(int32_t offset, int32_t count, uint32_t* outSize) {
    *outSize = 0;
    if (m_usedSize == 0) return nullptr;
    int64_t off = offset < 0 ? 0 : offset;
    if (off > int64_t(m_usedSize) - 1) off = int64_t(m_usedSize) - 1;
    int64_t n = count < 0 ? int64_t(m_usedSize) : count;
    if (n > int64_t(m_usedSize) - off) n = int64_t(m_usedSize) - off;
    if (n <= 0) return nullptr;
    // compressBound gives the worst-case size, so compress2 has enough room; it then lowers
    // capacity to the bytes really written, and that becomes *outSize. The block keeps its larger
    // allocation.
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

namespace {

// Grows an inflate output block without the allocator's fatal report; null
// (the old block kept) when the heap refuses.
uint8_t* GrowBlock(uint8_t* block, uint64_t used, uint64_t size) {
    auto* grown = static_cast<uint8_t*>(MemoryManager_AllocBlock(size, __FILE__, __LINE__, false));
    if (!grown) return nullptr;
    if (block) {
        std::memcpy(grown, block, used);
        MEM_FREE(block);
    }
    return grown;
}

void ReportInflateFailure(int code, const char* message) {
    g_DebugOutputChannel.Printf("inflate failed with error:%d %s\n", code, message ? message : "");
}

}  // namespace

// With prefix false, output above BUFFER_MAX_SIZE is a failure rather than a shortened result.
uint8_t* CBuffer::Decompress(uint32_t* outSize) {
    *outSize = 0;
    if (!m_data || m_usedSize == 0) return nullptr;
    return ZStream_Inflate(m_data, m_usedSize, BUFFER_MAX_SIZE, false, outSize);
}

uint8_t* ZStream_Inflate(const uint8_t* data, uint32_t size, uint32_t maxOutput, bool prefix, uint32_t* outSize) {
    *outSize = 0;
    if (!data || size == 0) return nullptr;
    z_stream z{};
    const int init = inflateInit(&z);
    if (init != Z_OK) {
        g_DebugOutputChannel.Printf("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = size;
    // Starts at twice the input and doubles, up to the cap.
    uint64_t capacity = std::max<uint64_t>(8192, uint64_t(size) * 2);
    // For 1000 input bytes the first block is 8192, for 10000 it is 20000; a smaller maxOutput
    // wins. A cap of 0 still allocates one byte, so a null block can only mean that memory ran
    // out.
    if (capacity > maxOutput) capacity = maxOutput;
    uint8_t* block = GrowBlock(nullptr, 0, std::max<uint64_t>(capacity, 1));
    int status = block ? Z_OK : Z_MEM_ERROR;
    const char* failure = block ? nullptr : "out of memory";
    while (status == Z_OK) {
        // The block is full but the stream has not ended: grow, or stop at the cap. With prefix
        // the status stays Z_OK, which the check after the loop accepts.
        if (z.total_out == capacity) {
            if (capacity >= maxOutput) {
                if (prefix) break;
                status = Z_BUF_ERROR;
                failure = maxOutput == BUFFER_MAX_SIZE ? "output larger than the largest buffer"
                                                       : "output larger than the stream may hold";
                break;
            }
            const uint64_t next = std::min<uint64_t>(capacity * 2, maxOutput);
            uint8_t* grown = GrowBlock(block, z.total_out, next);
            if (!grown) {
                status = Z_MEM_ERROR;
                failure = "out of memory";
                break;
            }
            block = grown;
            capacity = next;
        }
        // Set anew each round because growing moves the block; total_out marks where the output
        // continues.
        z.next_out = block + z.total_out;
        z.avail_out = static_cast<uInt>(capacity - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
        // No progress possible: the input ended before the stream did.
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_BUF_ERROR;
    }
    // Z_OK is left here only by the prefix stop at the cap. An input that ended early was turned
    // into Z_BUF_ERROR, so it fails even with prefix.
    if (status != Z_STREAM_END && !(prefix && status == Z_OK)) {
        ReportInflateFailure(status, failure ? failure : z.msg);
        inflateEnd(&z);
        MEM_FREE(block);
        return nullptr;
    }
    *outSize = static_cast<uint32_t>(z.total_out);
    inflateEnd(&z);
    return block;
}

bool ZDecompressStream(MemoryValueStream& in, MemoryValueStream* out, size_t maxOutput) {
    out->Bytes().clear();
    out->Rewind();
    int32_t n = 0;
    if (!in.ReadInt32(&n)) n = 0;
    std::vector<uint8_t> view;
    if (n != 0) {
        // A prefix larger than what follows (or negative) covers the rest.
        const uint64_t take = n < 0 ? in.Remaining() : std::min<uint64_t>(uint64_t(n), in.Remaining());
        view.resize(size_t(take));
        in.ReadBytes(view.data(), view.size());
    } else {
        // A stream too short to hold the length also lands here, since the failed read leaves n at
        // 0.
        in.Rewind();
        view.resize(size_t(in.Remaining()));
        in.ReadBytes(view.data(), view.size());
    }
    g_DebugOutputChannel.Printf("ZDecompressStream %d\n", n);

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    constexpr size_t kChunk = 16384;
    uint8_t chunk[kChunk];
    std::vector<uint8_t>& result = out->Bytes();
    size_t fed = 0;
    int status = Z_OK;
    bool ok = true;
    while (ok && status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (fed == view.size()) {
                ok = false;  // the input ended before the stream did
                break;
            }
            const size_t part = std::min(kChunk, view.size() - fed);
            z.next_in = view.data() + fed;
            z.avail_in = static_cast<uInt>(part);
            fed += part;
        }
        do {
            z.next_out = chunk;
            z.avail_out = kChunk;
            // Z_BUF_ERROR is not a failure below: it arises when the previous call filled the
            // chunk exactly and nothing more was pending. It yields no bytes, ends the inner loop
            // and lets the outer one feed more input or find that there is none.
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const size_t produced = kChunk - z.avail_out;
            // Checked before the append, so the result never grows past maxOutput.
            if (result.size() + produced > maxOutput) {
                ok = false;
                break;
            }
            result.insert(result.end(), chunk, chunk + produced);
        } while (z.avail_out == 0 && status != Z_STREAM_END);
    }
    inflateEnd(&z);
    if (!ok) {
        result.clear();
        return false;
    }
    g_DebugOutputChannel.Printf("Done ZDecompressStream\n");
    out->Rewind();
    return true;
}
