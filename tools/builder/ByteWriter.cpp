/*
 * Appends numbers to a growing byte vector and reads or patches words already in it. The integer
 * writers put the lowest byte first through u8, and f32 passes its bit pattern to u32, so the
 * result does not depend on the byte order of the machine. For a value not yet known, reserve32
 * leaves a zero word and patch32 later fills it at the returned position.
 */
#include "ByteWriter.h"

#include <cstring>
#include <limits>

#include "BuildError.h"

namespace vorrel::builder {

uint32_t ByteWriter::pos32() const {
    if (m_bytes.size() > std::numeric_limits<uint32_t>::max()) throw BuildError("the game data file grew past 4 GiB");
    return static_cast<uint32_t>(m_bytes.size());
}

void ByteWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void ByteWriter::f32(float v) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
}

void ByteWriter::bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void ByteWriter::align(size_t n) {
    while (m_bytes.size() % n != 0) m_bytes.push_back(0);
}

size_t ByteWriter::reserve32() {
    size_t at = m_bytes.size();
    u32(0);
    return at;
}

void ByteWriter::patch32(size_t pos, uint32_t v) { WriteU32(m_bytes, pos, v); }

uint32_t ByteWriter::read32(size_t pos) const { return ReadU32(m_bytes, pos); }

uint32_t ReadU32(const std::vector<uint8_t>& image, size_t pos) {
    // Subtracting after the first test avoids pos + 4, which could wrap around for a huge pos and
    // pass the check.
    if (pos > image.size() || image.size() - pos < 4) throw BuildError("read past the end of the image");
    return static_cast<uint32_t>(image[pos]) | static_cast<uint32_t>(image[pos + 1]) << 8 |
           static_cast<uint32_t>(image[pos + 2]) << 16 | static_cast<uint32_t>(image[pos + 3]) << 24;
}

void WriteU32(std::vector<uint8_t>& image, size_t pos, uint32_t v) {
    if (pos > image.size() || image.size() - pos < 4) throw BuildError("write past the end of the image");
    for (int i = 0; i < 4; ++i) image[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vorrel::builder
