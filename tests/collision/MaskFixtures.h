// Sprites for the collision tests, their masks drawn as ASCII art ('#'
// solid, '.' clear), one picture per frame covering the sprite's mask box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/Sprite.h"

// The sprite specs are written with designated initialisers naming only what a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace coltest {

struct SpriteSpec {
    int32_t width = 0, height = 0;
    int32_t xorigin = 0, yorigin = 0;
    float box[4] = {0, 0, -1, -1};  // left top right bottom; right < left: the whole frame
    int32_t maskType = 1;           // 0 box, 1 precise, 2 rotated box
    bool separate = true;
    std::vector<std::vector<std::string>> frames;  // mask pictures; empty: no masks
    int32_t frameCount = -1;                       // -1: one per picture (at least 1)
};

// A sprite made from the fixture description; the test owns it.
inline CSprite* MakeSprite(const SpriteSpec& s) {
    auto* sp = new CSprite;
    sp->m_width = s.width, sp->m_height = s.height;
    sp->m_xOrigin = s.xorigin, sp->m_yOrigin = s.yorigin;
    if (s.box[2] < s.box[0]) {
        sp->m_bboxLeft = 0, sp->m_bboxTop = 0, sp->m_bboxRight = float(s.width - 1);
        sp->m_bboxBottom = float(s.height - 1);
    } else {
        sp->m_bboxLeft = s.box[0], sp->m_bboxTop = s.box[1], sp->m_bboxRight = s.box[2], sp->m_bboxBottom = s.box[3];
    }
    sp->m_maskType = s.maskType;
    sp->m_separateMasks = s.separate;
    sp->m_numFrames = s.frameCount >= 0 ? s.frameCount : std::max<int32_t>(1, int32_t(s.frames.size()));
    if (!s.frames.empty()) {
        const int32_t w = int32_t(sp->m_bboxRight - sp->m_bboxLeft + 1),
                      h = int32_t(sp->m_bboxBottom - sp->m_bboxTop + 1);
        const int32_t rowBytes = (w + 7) >> 3;
        sp->m_numMasks = int32_t(s.frames.size());
        sp->m_masks = new SpriteMask[s.frames.size()];
        for (size_t f = 0; f < s.frames.size(); ++f) {
            sp->m_masks[f].size = rowBytes * h;
            sp->m_masks[f].bits = new uint8_t[size_t(rowBytes * h)]();
            for (int32_t y = 0; y < h && y < int32_t(s.frames[f].size()); ++y)
                for (int32_t x = 0; x < w && x < int32_t(s.frames[f][size_t(y)].size()); ++x)
                    if (s.frames[f][size_t(y)][size_t(x)] == '#')
                        sp->m_masks[f].bits[y * rowBytes + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        sp->m_masksOwned = true;
    }
    return sp;
}

// A picture of w x h, solid everywhere.
inline std::vector<std::string> Solid(int32_t w, int32_t h) {
    return std::vector<std::string>(size_t(h), std::string(size_t(w), '#'));
}

// Puts sprites in the sprite table for the test and takes them out after.
struct SpriteTable {
    std::vector<CSprite*> saved;
    SpriteTable() { saved.swap(g_Sprites); }
    int32_t Add(CSprite* s) {
        g_Sprites.push_back(s);
        return int32_t(g_Sprites.size()) - 1;
    }
    ~SpriteTable() {
        for (CSprite* s : g_Sprites) delete s;
        g_Sprites.swap(saved);
    }
};

}  // namespace coltest
