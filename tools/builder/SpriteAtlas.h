// The builder's sprite pictures: frames generated or cut from PNG strips,
// trimmed when asked, packed onto one texture page that is stored as PNG,
// and the collision masks of the sprites that keep them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GameProject.h"

namespace vorrel::builder {

// One frame on the page, in the TPAG entry's terms.
struct AtlasFrame {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
};

struct AtlasSprite {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint32_t>> frames;  // full frames, width x height each
    std::vector<AtlasFrame> placed;
    int32_t bbox[4] = {0, 0, 0, 0};  // left, top, right, bottom (inclusive)
    std::vector<uint8_t> masks;      // stored masks, back to back
    int32_t maskCount = 0;
};

struct Atlas {
    std::vector<AtlasSprite> sprites;  // one per described sprite
    int32_t pageWidth = 0, pageHeight = 0;
    std::vector<uint32_t> page;  // pageWidth x pageHeight pixels
    std::vector<uint8_t> png;    // the page as PNG
};

// Builds the frames, boxes, masks and the page; throws BuildError on a
// picture that cannot be read or placed.
Atlas BuildAtlas(const std::vector<SpriteDesc>& sprites);
// PNG bytes of RGBA pixels (0xAABBGGRR), and back (tests and strips).
std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& pixels, int32_t width, int32_t height);
bool DecodePngFile(const std::string& path, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);
// A whole file as text; throws BuildError naming `what` when it cannot be read.
std::string ReadTextFile(const std::string& path, const std::string& what);
// The page names of a skeleton atlas text, in order.
std::vector<std::string> SkeletonAtlas_PageNames(const std::string& text);

}  // namespace vorrel::builder
