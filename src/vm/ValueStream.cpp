/*
 * Encodes numbers and texts into a growing byte vector and decodes them again. Writes append at
 * the end, while reads share one cursor that moves only when a read succeeds. No type marks are
 * stored, so values must be read in the order and with the types they were written.
 */
#include "vm/ValueStream.h"

#include <cstring>

namespace {
void PutLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    // The lowest byte goes first on any host: 0x01020304 in 4 bytes becomes 04 03 02 01.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}
}  // namespace

bool MemoryValueStream::WriteInt32(int32_t v) {
    PutLE(m_bytes, static_cast<uint32_t>(v), 4);
    return true;
}
bool MemoryValueStream::WriteUInt64(uint64_t v) {
    PutLE(m_bytes, v, 8);
    return true;
}
bool MemoryValueStream::WriteDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return WriteUInt64(bits);
}
bool MemoryValueStream::WriteString(const char* text) {
    // Null is stored as a lone NUL and so reads back as an empty text.
    if (!text) text = "";
    m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
    return true;
}

void MemoryValueStream::WriteBytes(const void* data, size_t n) {
    if (n == 0) return;
    const auto* b = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), b, b + n);
}

bool MemoryValueStream::Take(void* out, size_t n) {
    // Testing before copying leaves the cursor where it was on failure.
    if (Remaining() < n) return false;
    std::memcpy(out, m_bytes.data() + m_cursor, n);
    m_cursor += n;
    return true;
}

bool MemoryValueStream::ReadInt32(int32_t* v) {
    uint8_t b[4];
    *v = 0;
    if (!Take(b, 4)) return false;
    *v = static_cast<int32_t>(static_cast<uint32_t>(GetLE(b, 4)));
    return true;
}
bool MemoryValueStream::ReadUInt64(uint64_t* v) {
    uint8_t b[8];
    *v = 0;
    if (!Take(b, 8)) return false;
    *v = GetLE(b, 8);
    return true;
}
bool MemoryValueStream::ReadDouble(double* v) {
    uint64_t bits = 0;
    bool ok = ReadUInt64(&bits);
    std::memcpy(v, &bits, sizeof bits);
    return ok;
}
bool MemoryValueStream::ReadString(std::string* text) {
    text->clear();
    if (Remaining() == 0) return false;
    const uint8_t* start = m_bytes.data() + m_cursor;
    const void* nul = std::memchr(start, 0, Remaining());
    if (!nul) return false;
    size_t n = static_cast<const uint8_t*>(nul) - start;
    text->assign(reinterpret_cast<const char*>(start), n);
    // Steps over the NUL too: "ab" moves the cursor by 3.
    m_cursor += n + 1;
    return true;
}
