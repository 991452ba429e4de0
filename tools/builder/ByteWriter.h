// Little-endian byte buffer with back-patching, used to lay out the game
// data file. Positions are byte offsets from the start of the buffer, which
// is the start of the file, so a position is also a file offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorrel::builder {

class ByteWriter {
public:
    size_t size() const { return m_bytes.size(); }
    uint32_t pos32() const;  // the current position as a 32-bit file offset

    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void f32(float v);
    void bytes(const void* data, size_t n);
    void bytes(const std::vector<uint8_t>& data) { bytes(data.data(), data.size()); }
    void text(std::string_view s) { bytes(s.data(), s.size()); }
    void zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    void align(size_t n);

    // Writes a zero word and returns its position for a later patch.
    size_t reserve32();
    void patch32(size_t pos, uint32_t v);
    uint32_t read32(size_t pos) const;

    std::vector<uint8_t>& data() { return m_bytes; }
    const std::vector<uint8_t>& data() const { return m_bytes; }
    std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads and writes little-endian words in a finished image.
uint32_t ReadU32(const std::vector<uint8_t>& image, size_t pos);
void WriteU32(std::vector<uint8_t>& image, size_t pos, uint32_t v);

}  // namespace vorrel::builder
