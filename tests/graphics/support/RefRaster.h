// A small CPU reference rasteriser for tests: turns recorded batches (the
// vertex formats 16 and 24, untextured or sampling a texture's nearest
// texel) into RGBA8 pixels inside a viewport, and marks the pixels near
// primitive edges, and textured pixels near a texel boundary, where GPU
// rasterisers may differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/Matrices.h"

struct RefImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAABBGGRR
    std::vector<uint8_t> edge;     // 1: within a pixel of an edge or on a line
    RefImage(int32_t w, int32_t h, uint32_t clear) : width(w), height(h), pixels(size_t(w) * h, clear), edge(size_t(w) * h, 0) {}
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
};

struct RefDraw {
    int32_t type = 4;  // list types after fan expansion: 1 points, 2 lines, 3 strip, 4 triangles, 5 strip
    int32_t format = 16;
    std::vector<uint8_t> vertices;
    uint32_t count = 0;
    Matrix wvp;
    bool blend = true;  // source alpha, inverse source alpha
    bool alphaTest = false;
    uint32_t alphaRef = 0;
    // Format 24 only: the texture sampled at the vertices' u, v (nearest
    // texel, clamped), multiplying the vertex colour; null: white.
    const RefImage* texture = nullptr;
    // x, y, width, height the primitives map to and are clipped by; a
    // width of 0 is the whole image.
    int32_t viewport[4] = {0, 0, 0, 0};
};

// Draws into the image with the viewport covering it.
void RefRaster_Draw(RefImage& image, const RefDraw& draw);

// Compares a GPU image with the reference: pixels off the edge mask must
// match within `tolerance` per channel. Returns "" or a description of the
// first mismatches.
std::string RefRaster_Compare(const RefImage& reference, const uint32_t* gpu, int32_t tolerance, int32_t* mismatches);
