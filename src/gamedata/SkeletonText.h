// The form in which the game data stores the atlas and skeleton texts of a
// skeleton sprite, shared by the builder and the reader: each text on its
// own, a key byte that starts at a fixed seed is added to every byte (8-bit)
// and then becomes key * (key + 1) modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kSkeletonTextSeed = 0x5B;

inline void SkeletonText_Scramble(uint8_t* text, size_t length) {
    uint8_t key = kSkeletonTextSeed;
    for (size_t i = 0; i < length; ++i) {
        text[i] = uint8_t(text[i] + key);
        key = uint8_t(unsigned(key) * (unsigned(key) + 1u));
    }
}

inline void SkeletonText_Unscramble(uint8_t* text, size_t length) {
    uint8_t key = kSkeletonTextSeed;
    for (size_t i = 0; i < length; ++i) {
        text[i] = uint8_t(text[i] - key);
        key = uint8_t(unsigned(key) * (unsigned(key) + 1u));
    }
}
