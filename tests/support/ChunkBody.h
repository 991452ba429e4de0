// Hand-made chunks for tests of the readers: a chunk body written word by
// word, appended to a game data file the builder wrote (or to a bare header).
#pragma once

#include <cstdint>
#include <vector>

#include "GameDataBuilder.h"

namespace vtest {

// The body of a chunk. The offsets it gives and takes are file offsets:
// it knows where in the file it will start.
class ChunkBody {
public:
    // A body that starts at file offset `base`.
    explicit ChunkBody(uint32_t base) : m_base(base) {}
    // A body to be appended to `file`, after its 8-byte chunk header.
    explicit ChunkBody(const std::vector<uint8_t>& file) : m_base(static_cast<uint32_t>(file.size()) + 8) {}

    uint32_t Here() const { return m_base + static_cast<uint32_t>(m_bytes.size()); }
    // Appends a little-endian word; returns its file offset.
    uint32_t U32(uint32_t v);
    uint32_t F32(float v);
    // Appends a NUL-terminated text (padded to 4 bytes); returns the file
    // offset of its first character.
    uint32_t Text(const char* text);
    // Appends `length` zero bytes; returns the file offset of the first.
    uint32_t Zeros(uint32_t length);
    // Overwrites the word at a file offset inside this body.
    void Set(uint32_t at, uint32_t v);
    void SetF32(uint32_t at, float v);
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    uint32_t m_base;
    std::vector<uint8_t> m_bytes;
};

// Overwrites the little-endian word at a file offset.
void SetU32(std::vector<uint8_t>& file, uint32_t at, uint32_t v);
// Appends a chunk and sets the form size again.
void AppendChunk(std::vector<uint8_t>& file, const char* tag, const ChunkBody& body);
// Renames the chunk the builder wrote with `tag` (to one the walk skips).
void RetagChunk(std::vector<uint8_t>& file, const vorrel::builder::ImageLayout& layout, const char* tag,
                const char* newTag);

}  // namespace vtest
