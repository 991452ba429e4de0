/*
 * Builds chunk bytes whose positions are file offsets, so a word can point at data before the body
 * joins the file. AppendChunk must run while the file still has the size the body's base was taken
 * from, or those offsets miss.
 */
#include "ChunkBody.h"

#include <cstring>

namespace vtest {

uint32_t ChunkBody::U32(uint32_t v) {
    const uint32_t at = Zeros(4);
    Set(at, v);
    return at;
}

uint32_t ChunkBody::F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

uint32_t ChunkBody::Text(const char* text) {
    const uint32_t at = Here();
    // Padding counts from the body's start: "abc" takes 4 bytes, "abcd" 8.
    m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
    while (m_bytes.size() % 4) m_bytes.push_back(0);
    return at;
}

uint32_t ChunkBody::Zeros(uint32_t length) {
    const uint32_t at = Here();
    m_bytes.resize(m_bytes.size() + length, 0);
    return at;
}

void ChunkBody::Set(uint32_t at, uint32_t v) {
    // With base 108, offset 112 writes bytes 4 to 7, which must already exist.
    for (int k = 0; k < 4; ++k) m_bytes[at - m_base + uint32_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}

void ChunkBody::SetF32(uint32_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Set(at, bits);
}

void SetU32(std::vector<uint8_t>& file, uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) file[at + uint32_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}

void AppendChunk(std::vector<uint8_t>& file, const char* tag, const ChunkBody& body) {
    file.insert(file.end(), tag, tag + 4);
    const uint32_t at = static_cast<uint32_t>(file.size());
    file.resize(file.size() + 4);
    SetU32(file, at, static_cast<uint32_t>(body.Bytes().size()));
    file.insert(file.end(), body.Bytes().begin(), body.Bytes().end());
    // The form size leaves out the first 8 bytes, which the file must already hold.
    SetU32(file, 4, static_cast<uint32_t>(file.size() - 8));
}

void RetagChunk(std::vector<uint8_t>& file, const vorrel::builder::ImageLayout& layout, const char* tag,
                const char* newTag) {
    const vorrel::builder::ChunkInfo* c = layout.find(tag);
    if (!c) return;
    // Size and body stay, so the offsets in the layout still hold.
    for (int k = 0; k < 4; ++k) file[c->header + uint32_t(k)] = static_cast<uint8_t>(newTag[k]);
}

}  // namespace vtest
