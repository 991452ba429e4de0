// Vector sprite data as the editor hands it over: shapes already cut into
// triangles (fills, gradients, bitmap fills and strokes with their
// anti-aliasing edges and normals), bitmap characters, the frames of a
// kind-1 timeline or the frame-to-shape list of kind 3, and run-length
// coded collision masks. The writers lay the data out as it follows the
// sprite record's prefix (and, for kind 1, as a whole ".zbs" file); the
// tessellation helpers make the triangles of simple figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorrel::builder {

struct VectorFillDesc {
    int32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap (others: a fill of an unknown type)
    uint32_t colour = 0xFFFFFFFFu;
    int32_t gradientKind = 0;  // 0 linear, 1 radial
    int32_t tpeIndex = -1;
    float matrix[6] = {1, 0, 0, 0, 1, 0};             // a, b, tx, c, d, ty
    std::vector<std::pair<int32_t, uint32_t>> stops;  // ratio, colour
    int32_t bitmapKind = 0;
    int32_t characterId = 0;
};

struct VectorSubshapeDesc {
    int32_t reserved = 0;
    int32_t fill = -1, line = -1;
    std::vector<float> fillVertices;
    std::vector<uint32_t> vertexColours;
    std::vector<uint16_t> edges;
    std::vector<uint16_t> fillTriangles;
    std::vector<float> lineVertices;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillAAEdges;
    std::vector<float> fillAANormals;
    std::vector<uint16_t> lineAAEdges;
    std::vector<float> lineAANormals;
};

struct VectorGroupDesc {
    std::vector<VectorFillDesc> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorSubshapeDesc> subshapes;
};

struct VectorShapeDesc {
    float bounds[4] = {0, 0, 0, 0};  // min x, max x, min y, max y
    std::vector<VectorGroupDesc> groups;
};

struct VectorCharacterDesc {
    int32_t type = 1;  // 1 shape, 2 bitmap
    int32_t id = 0;
    VectorShapeDesc shape;
    int32_t format = 6, width = 0, height = 0;  // bitmaps
    int32_t tpeIndex = -1;                      // bitmaps from version 8
    std::vector<uint8_t> blobA, blobB, blobC;   // bitmaps below version 8
};

struct VectorObjectDesc {
    int32_t drawn = 1, character = 0, depth = 1, clipDepth = 0;
    int32_t mul[4] = {256, 256, 256, 256};  // red, green, blue, alpha
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0};        // twips
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // twips
};

struct VectorFrameDesc {
    float bounds[4] = {0, 0, 0, 0};  // twips
    std::vector<VectorObjectDesc> objects;
};

struct VectorSpriteDesc {
    int32_t kind = 1;     // 1 SWF, 3 SVG
    int32_t version = 8;  // kind 1: 4..8 (4 is written as a plain header); kind 3: 3 or more
    std::vector<uint8_t> jpegTables;
    std::vector<VectorCharacterDesc> characters;  // kind 1
    float bounds[4] = {0, 0, 0, 0};               // kind 1: the timeline's, twips
    std::vector<VectorFrameDesc> frames;          // kind 1
    std::vector<VectorShapeDesc> shapes;          // kind 3
    std::vector<int32_t> frameShapes;             // kind 3 from version 4
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length coded
    // The image sprite whose frames become the sprite's page entries (fills
    // and bitmaps kept on texture pages name them by index); empty: none.
    std::string pages;
};

// Kind-1 data (after the record's prefix; also a whole ".zbs" file).
std::vector<uint8_t> VectorSprite_WriteSwf(const VectorSpriteDesc& sprite);
// Kind-3 data after the version word and the page entries.
std::vector<uint8_t> VectorSprite_WriteSvg(const VectorSpriteDesc& sprite);
// Run-length codes mask bits (rows of whole bytes, most significant bit first).
std::vector<uint8_t> VectorMask_Encode(const std::vector<bool>& bits);

// Tessellation: a subshape filling a convex polygon (a fan from its first
// point), its outline as anti-aliasing edges with outward normals.
VectorSubshapeDesc VectorTess_Polygon(const std::vector<float>& points, int32_t fill);
// A stroke of `width` along a polyline (closed: back to its first point):
// one quad per segment in the line arrays, its long sides as edges.
void VectorTess_Stroke(VectorSubshapeDesc& subshape, const std::vector<float>& points, float width, bool closed,
                       int32_t line);
// The points of a circle's outline.
std::vector<float> VectorTess_Circle(float x, float y, float radius, int32_t segments);

}  // namespace vorrel::builder

namespace vorrel::builder {

// One line of a [vector_sprite] section (tools/builder/README.md) into
// the description; coordinates are pixels (kind 1 stores them as twips).
// Throws BuildError with the reason.
void VectorSprite_ParseLine(VectorSpriteDesc& sprite, const std::string& key, const std::string& rest, bool assignment);
// Fills what the lines leave out: the timeline's bounds from its shapes.
void VectorSprite_Finish(VectorSpriteDesc& sprite);

}  // namespace vorrel::builder
