// The operations that move a whole range of a buffer between the buffer and
// something outside it: files, base64 texts and digests.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Hash.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"

namespace {

// The used range: offset clamped into the used part, count clipped to it.
void UsedRange(const CBuffer* b, int32_t offset, int32_t count, uint32_t* start, uint32_t* length) {
    *start = 0;
    *length = 0;
    // With nothing used, the clamp below would turn the offset into -1, so the range stays at
    // start 0 and length 0.
    if (b->m_usedSize == 0) return;
    int64_t off = offset < 0 ? 0 : offset;
    // An offset past the end lands on the last used byte rather than giving an empty range: with
    // 10 bytes used, offset 50 and count -1 give start 9 and length 1.
    if (off > int64_t(b->m_usedSize) - 1) off = int64_t(b->m_usedSize) - 1;
    int64_t n = count < 0 ? int64_t(b->m_usedSize) : count;
    if (n > int64_t(b->m_usedSize) - off) n = int64_t(b->m_usedSize) - off;
    *start = static_cast<uint32_t>(off);
    *length = static_cast<uint32_t>(n);
}

// Feeds the whole range (wrapping in a wrap buffer) to `sink`.
template <typename Sink>
void ForWholeRange(const CBuffer* b, int32_t offset, int32_t count, Sink sink) {
    // Works on m_size, the full allocation, where UsedRange stops at m_usedSize. The signed 64-bit
    // copy also keeps the remainder and comparisons below signed for negative offsets.
    const int64_t size = b->m_size;
    if (size == 0) return;
    if (b->m_type == BUFFER_WRAP) {
        // The remainder keeps the sign of the offset, so -3 in a buffer of 10 gives -3 and the
        // next line moves it to 7.
        int64_t off = offset % size;
        if (off < 0) off += size;
        int64_t left = count < 0 ? size : count;
        while (left > 0) {
            // A piece ends at the end of the buffer at the latest, and the next one starts at 0.
            // Size 10, offset 7 and count 15 give pieces of 3, 10 and 2 bytes, so a count above
            // the size feeds bytes again.
            const int64_t piece = left < size - off ? left : size - off;
            sink(b->m_data + off, static_cast<uint32_t>(piece));
            left -= piece;
            off = 0;
        }
        return;
    }
    int64_t off = offset < 0 ? 0 : offset;
    if (off > size - 1) off = size - 1;
    int64_t n = count < 0 ? size : count;
    if (n > size - off) n = size - off;
    // The sink is not called for a count of 0, so a digest then covers an empty message.
    if (n > 0) sink(b->m_data + off, static_cast<uint32_t>(n));
}

void SetString(RValue* result, const char* text) {
    // The old value is released first, since initializing over it would lose whatever it held.
    RValue_Free(result);
    RValue_InitString(result, text);
    result->flags = 0;
}

}  // namespace

bool CBuffer::SaveToFile(const char* name, int32_t offset, int32_t count) {
    uint32_t start = 0, length = 0;
    UsedRange(this, offset, count, &start, &length);
    return File_WriteAll(name, m_data + start, length);
}

bool CBuffer::LoadFromFile(const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset) {
    if (!name || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    std::string path;
    // The save area is tried before the bundle, so a saved file hides a bundled one of the same
    // name.
    File_MapToSaveArea(&path, name);
    if (!File_IsRegularFile(path.c_str())) {
        File_MapToBundleArea(&path, name);
        if (!File_IsRegularFile(path.c_str())) return false;
    }
    uint32_t length = 0;
    uint8_t* block = File_ReadAll(path.c_str(), &length);
    if (!block) return false;
    // An empty file, or a source offset at or past its end, copies nothing but still counts as a
    // successful load.
    if (length > 0 && sourceOffset < int64_t(length)) {
        const int64_t src = sourceOffset < 0 ? 0 : sourceOffset;
        Buffer_CopyIn(this, block, length, src, count, destinationOffset < 0 ? 0 : destinationOffset,
                      m_type == BUFFER_GROW, m_type == BUFFER_WRAP, false);
    }
    MEM_FREE(block);
    return true;
}

void CBuffer::Base64Encode(RValue* result, int32_t offset, int32_t count) {
    if (!result) return;
    uint32_t start = 0, length = 0;
    UsedRange(this, offset, count, &start, &length);
    // Base64 turns each started group of 3 bytes into 4 characters, and the extra 4 covers the
    // padding and the NUL: 4 bytes give 16 / 3 + 4 = 9, exactly 8 characters and the NUL. The
    // 64-bit product can't overflow for a 32-bit length.
    const uint64_t capacity = uint64_t(length) * 4 / 3 + 4;
    char* text = static_cast<char*>(MemoryManager_AllocBlock(capacity, __FILE__, __LINE__, false));
    if (!text) {
        SetString(result, "");
        return;
    }
    // A failed encoding ends as an empty string, the same result as a failed allocation.
    if (!Base64_Encode(m_data + start, length, text, capacity)) text[0] = 0;
    SetString(result, text);
    MEM_FREE(text);
}

bool CBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t count) {
    if (!text) return false;
    // The size is worked out from the text before anything is allocated, so empty or oversized
    // results are refused without touching the buffer.
    const size_t size = Base64_DecodedSize(text);
    if (size == 0 || size > BUFFER_MAX_SIZE) return false;
    uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(size));
    if (!block) return false;
    const size_t n = Base64_Decode(text, size, block, false);
    if (n > 0) {
        Buffer_CopyIn(this, block, int64_t(n), 0, count, destinationOffset, m_type == BUFFER_GROW,
                      m_type == BUFFER_WRAP, false);
    }
    MEM_FREE(block);
    return true;
}

void CBuffer::Md5(RValue* result, int32_t offset, int32_t count) {
    // A buffer of size 0 leaves the result as the caller passed it; no digest of an empty message
    // is stored.
    if (!result || m_size == 0) return;
    MD5Context ctx;
    MD5_Init(&ctx);
    // Every piece updates the same context, so a range that wraps is hashed as one continuous
    // message.
    ForWholeRange(this, offset, count, [&](const uint8_t* p, uint32_t n) { MD5_Update(&ctx, p, n); });
    MD5_Final(&ctx);
    // Room for 32 hex digits and a NUL. Each snprintf writes two digits and a NUL, which the next
    // round overwrites.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", ctx.digest[i]);
    SetString(result, text);
}

void CBuffer::Sha1(RValue* result, int32_t offset, int32_t count) {
    if (!result || m_size == 0) return;
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    ForWholeRange(this, offset, count, [&](const uint8_t* p, uint32_t n) { SHA1_Input(&ctx, p, n); });
    uint8_t digest[20];
    SHA1_Result(&ctx, digest);
    // Twenty digest bytes give 40 hex digits, plus the final NUL.
    char text[41];
    for (int i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    SetString(result, text);
}

void CBuffer::Crc32(RValue* result, int32_t offset, int32_t count) {
    if (!result) return;
    // This is also the result when no bytes are fed: unlike the digests above, a buffer of size 0
    // still stores a number, 4294967295. A double holds any 32-bit value exactly.
    uint32_t crc = 0xFFFFFFFFu;
    ForWholeRange(this, offset, count, [&](const uint8_t* p, uint32_t n) { crc = Crc32_Update(crc, p, n); });
    RValue_Free(result);
    *result = RValue_MakeReal(static_cast<double>(crc));
}
