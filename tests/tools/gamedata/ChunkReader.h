// A small reader of game data files for the builder's tests, written apart
// from the builder so that it checks the layout rather than repeats it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdtest {

struct Chunk {
    std::string tag;
    uint32_t header = 0;
    uint32_t body = 0;
    uint32_t length = 0;
};

class FileView {
public:
    explicit FileView(const std::vector<uint8_t>& bytes) : b(bytes) {}

    uint32_t size() const { return static_cast<uint32_t>(b.size()); }
    uint32_t u32(uint64_t at) const
    {
        if (at + 4 > b.size())
            throw std::out_of_range("u32 read at " + std::to_string(at) + " past the end");
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    int32_t i32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(u32(at) & 0xFFFF); }
    float f32(uint64_t at) const
    {
        uint32_t v = u32(at);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    std::string tag(uint64_t at) const { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }

    // Chunks from offset 8 to the end; throws when a length runs past it.
    std::vector<Chunk> chunks() const
    {
        std::vector<Chunk> out;
        uint64_t at = 8;
        while (at < b.size()) {
            if (at + 8 > b.size())
                throw std::out_of_range("chunk header past the end");
            Chunk c{tag(at), static_cast<uint32_t>(at), static_cast<uint32_t>(at + 8), u32(at + 4)};
            if (c.body + uint64_t(c.length) > b.size())
                throw std::out_of_range("chunk " + c.tag + " runs past the end");
            out.push_back(c);
            at = c.body + uint64_t(c.length);
        }
        return out;
    }

    Chunk chunk(const std::string& t) const
    {
        for (const auto& c : chunks())
            if (c.tag == t)
                return c;
        throw std::runtime_error("no chunk " + t);
    }

    // STRG texts by the offset of their first character.
    std::map<uint32_t, std::string> strings() const
    {
        std::map<uint32_t, std::string> out;
        Chunk s = chunk("STRG");
        uint32_t n = u32(s.body);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t rec = u32(s.body + 4 + 4ull * i);
            uint32_t len = u32(rec);
            if (rec < s.body || rec + 4ull + len + 1 > s.body + uint64_t(s.length))
                throw std::out_of_range("string record outside STRG");
            if (b[rec + 4 + len] != 0)
                throw std::runtime_error("string record without its NUL");
            out[rec + 4] = std::string(reinterpret_cast<const char*>(&b[rec + 4]), len);
        }
        return out;
    }

    // Text of a string reference; throws unless it points at a STRG text.
    std::string str(uint32_t ref) const
    {
        auto all = strings();
        auto it = all.find(ref);
        if (it == all.end())
            throw std::runtime_error("reference " + std::to_string(ref) + " is not a STRG text");
        return it->second;
    }

    // Entries of an offset list at `at`.
    std::vector<uint32_t> list(uint32_t at) const
    {
        std::vector<uint32_t> out;
        uint32_t n = u32(at);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(u32(at + 4 + 4ull * i));
        return out;
    }

    const std::vector<uint8_t>& b;
};

}  // namespace gdtest
