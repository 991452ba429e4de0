// Vector sprite data: artwork the editor has already cut into triangles.
// Kind 1 (SWF) holds a dictionary of characters (shapes and bitmaps) and a
// timeline of frames placing shape characters with a matrix, a colour
// transform, a depth and a clip depth, in twips; kind 3 (SVG) holds a list
// of shapes and the shape of each frame, in pixels. The readers check every
// count and index against the block they are given and refuse data that
// does not fit it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSprite;
struct CTexture;

enum VectorFillType : int32_t { VFILL_NONE = 0, VFILL_SOLID = 1, VFILL_GRADIENT = 2, VFILL_BITMAP = 3 };
enum SwfCharacterType : int32_t { SWFCHAR_EMPTY = 0, SWFCHAR_SHAPE = 1, SWFCHAR_BITMAP = 2 };

struct GradientStop {
    int32_t ratio = 0;
    uint32_t colour = 0;
};

// A 4 x 4 row-vector matrix from a, b, tx, c, d, ty: (x, y) maps to
// (a x + b y + tx, c x + d y + ty).
struct VectorMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static VectorMatrix FromSix(const float v[6]);
};

// One fill style; type VFILL_NONE stands for a fill of an unknown type.
struct VectorFill {
    int32_t type = VFILL_NONE;
    uint32_t colour = 0;       // solid
    int32_t gradientKind = 0;  // gradient: 0 linear, 1 radial
    int32_t tpeIndex = -1;     // gradient: a page entry holding it rendered
    std::vector<GradientStop> stops;
    int32_t textureId = -1;  // gradient texture made at load (kind 1)
    CTexture* texture = nullptr;
    int32_t bitmapKind = 0;  // bitmap: bit 0 set = clipped
    int32_t characterId = 0;
    int32_t characterIndex = -1;
    VectorMatrix matrix;
};

// The triangles of one fill style and one line style. Vertices are (x, y)
// pairs, triangles index triples, edges index pairs.
struct VectorSubshape {
    int32_t reserved = 0;
    int32_t fillIndex = -1;
    int32_t lineIndex = -1;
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

struct VectorStyleGroup {
    std::vector<VectorSubshape> subshapes;
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;
};

struct VectorShape {
    std::vector<VectorStyleGroup> groups;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    int32_t plainVertexCount = 0;  // vertices without anti-aliasing
    int32_t aaVertexCount = 0;     // with the anti-aliasing fringes
    bool needsTexture = false;     // a textured fill: never cached
    void* cacheKeys = nullptr;     // the drawing cache's keys of the shape
};

struct SwfCharacter {
    int32_t type = SWFCHAR_EMPTY;
    int32_t id = 0;
    VectorShape shape;       // shape characters
    int32_t textureId = -1;  // bitmap characters: the decoded page
    CTexture* texture = nullptr;
    int32_t tpeIndex = -1;
    int32_t width = 0, height = 0;
};

struct SwfDisplayObject {
    int32_t drawn = 0;
    int32_t characterIndex = -1;
    int32_t depth = 0;
    int32_t clipDepth = 0;
    int32_t mul[4] = {256, 256, 256, 256};  // red, green, blue, alpha; 256 = 1.0
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0};
    VectorMatrix matrix;  // twips
};

struct SwfFrame {
    std::vector<SwfDisplayObject> objects;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

struct SwfTimeline {
    std::vector<SwfFrame> frames;
    int32_t reserved = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// What a vector sprite holds besides the common sprite fields.
struct VectorSpriteData {
    int32_t version = 0;
    std::vector<SwfCharacter> characters;  // kind 1
    SwfTimeline timeline;                  // kind 1
    std::vector<VectorShape> shapes;       // kind 3
    std::vector<int32_t> frameShapes;      // kind 3: the shape of each frame
};

// Kind-1 data of `size` bytes into the sprite (its previous vector data
// released). False, with the reason in *error, for null data or data that
// does not fit the block; the sprite then holds no vector data.
bool VectorSprite_LoadSwf(CSprite* sprite, const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin,
                          std::string* error);
bool VectorSprite_LoadSvg(CSprite* sprite, const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin,
                          int32_t version, std::string* error);
// A ".zbs" file (kind-1 data as a whole file) found in the save area, else
// in the bundle; the sprite becomes kind 1. False when it is in neither, or
// cannot be read or parsed.
bool VectorSprite_LoadSwfFile(CSprite* sprite, const char* name, int32_t xorigin, int32_t yorigin);
// Releases the sprite's vector data, its gradient and bitmap pages included.
void VectorSprite_Free(CSprite* sprite);

// The colour of a gradient at a position 0..255.
uint32_t VectorGradient_ColourAt(const VectorFill& fill, int32_t position);
// The 256 x 1 (linear) or 64 x 64 (radial) pixels of a gradient; empty for
// other kinds. Width in *width.
std::vector<uint32_t> VectorGradient_Pixels(const VectorFill& fill, int32_t* width);
// Sets the shape's vertex totals and its textured flag.
void VectorShape_CountVertices(VectorShape& shape);
