// Shared fixtures of the font and text tests: graphics on the null device,
// a small monospaced font built in memory, and FONT chunks written byte by
// byte into a game data image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/GraphicsTypes.h"
#include "host/NullFixture.h"
#include "text/Font.h"

namespace ttest {

// Glyph records of a font made by a test (18 bytes each plus pairs).
struct GlyphSpec {
    uint16_t ch;
    int16_t x, y, w, h, shift, offset, yoffset;
    std::vector<FontKerningPair> pairs;
};

// Fills `font` with records kept in `storage`, sorted as given.
void FillFont(CFont* font, std::vector<std::vector<uint8_t>>* storage, const std::vector<GlyphSpec>& glyphs,
              int32_t lineHeight);

// Every printable ASCII character and U+25AF advancing `advance` pixels,
// images advance x lineHeight at (10 * index, 0), no kerning.
std::vector<GlyphSpec> Monospaced(int16_t advance, int16_t height);

// A little-endian image writer whose offsets are file offsets.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);  // a bare container header
    uint32_t Here() const { return uint32_t(bytes.size()); }
    uint32_t U32(uint32_t v) {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return at;
    }
    uint32_t F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    uint32_t U16(uint16_t v) {
        const uint32_t at = Here();
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return at;
    }
    uint32_t Text(const char* t) {
        const uint32_t at = Here();
        for (const char* p = t; *p; ++p) bytes.push_back(uint8_t(*p));
        bytes.push_back(0);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    void Set(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
};

// Graphics on the null device, FreeType started and an empty font table.
class FontTest : public NullGraphicsTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Vertices of every textured draw so far (the batch is flushed).
    std::vector<VertexUVCXYZ> Vertices();
};

}  // namespace ttest
