/*
 * Reads the two vector sprite formats, a character and timeline form (SWF) and a plain shape form
 * (SVG), from blocks of 32-bit words into a VectorSpriteData that the sprite then owns. Each
 * loader frees the sprite's old vector data, parses through one VectorReader whose first error
 * sticks, and checks that error before attaching anything. Gradient and bitmap pixels become
 * texture pages on the way. After attaching, box, origin and mask type are settled first, because
 * the mask decoding depends on them, and the cull radius comes last. VectorSprite_Free releases
 * the data together with its pages.
 */
#include "assets/VectorSprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "assets/ImageDecode.h"
#include "assets/Sprite.h"
#include "assets/VectorSpriteDraw.h"
#include "core/MemoryManager.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "io/buffer/ZStream.h"

namespace {

// Twenty twips make a pixel, so a bound stored as 200 becomes 10. The timeline, frame and display
// object bounds are scaled by it; shape bounds are read with a scale of 1.
constexpr float kTwipsToPixels = 0.05f;
// Used when the header does not announce a version word of its own.
constexpr int32_t kDefaultSwfVersion = 4;
// Sides of a collision mask the data may describe (bits per row, rows).
constexpr int64_t kMaxMaskSide = 65536;
// The longest run of one mask run header.
constexpr int64_t kMaskRunBits = 128;

// Words of a data block read in order; every read checks the block's end
// and the first failure is kept (later reads give zeros).
class VectorReader {
public:
    // The block is not copied. It must outlive the reader and the pointers Blob returns.
    VectorReader(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    void Fail(const std::string& why) {
        // Only the first reason is kept, since later failures would merely follow from it. The
        // text also serves as the error flag that ok() tests.
        if (m_error.empty()) m_error = why + " at byte " + std::to_string(m_pos);
    }
    uint64_t Remaining() const { return m_pos <= m_size ? m_size - m_pos : 0; }
    uint32_t U32() {
        if (!ok()) return 0;
        if (Remaining() < 4) {
            Fail("data ends early");
            return 0;
        }
        uint32_t v;
        // Copied instead of cast, because the block need not be aligned to four bytes.
        std::memcpy(&v, m_data + m_pos, 4);
        m_pos += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32() {
        // After a failure the word is 0, which as a float is 0.0.
        const uint32_t w = U32();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // A finite float (matrices and bounds).
    float Finite(const char* what) {
        const float f = F32();
        // The bad value is still returned, so callers have to test ok() before they rely on it.
        if (!std::isfinite(f)) Fail(std::string("non-finite ") + what);
        return f;
    }
    // A count of elements of `words` words each that the rest of the block
    // can hold.
    uint32_t Count(uint32_t words, const char* what) {
        const uint32_t n = U32();
        // Tested before anyone sizes a vector by the count, so a few bytes cannot ask for a huge
        // allocation. With 40 bytes left and 3 words per element, 3 passes (36 bytes) and 4 fails
        // (48). The product is taken in 64 bits so that a large count cannot wrap.
        if (ok() && uint64_t(n) * words * 4 > Remaining()) {
            Fail(std::string("too many ") + what + " (" + std::to_string(n) + ")");
            return 0;
        }
        return n;
    }
    // `length` bytes (then the reader moves to the next multiple of 4).
    const uint8_t* Blob(uint64_t length) {
        if (!ok()) return nullptr;
        // Rounds up to whole words: 5 bytes take 8. The padding must be present too, even after
        // the last blob of the block.
        const uint64_t padded = (length + 3) & ~uint64_t(3);
        if (padded > Remaining()) {
            Fail("blob past the end");
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += padded;
        return p;
    }
    void Skip(uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) U32();
    }

private:
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::string m_error;
};

VectorMatrix ReadMatrix(VectorReader& r, uint32_t skipped) {
    float v[6];
    // Six values are kept and the given number of words after them is passed over, so a call with
    // 3 consumes nine words.
    for (float& f : v) f = r.Finite("matrix value");
    r.Skip(skipped);
    return VectorMatrix::FromSix(v);
}

template <typename T>
void ReadArray(VectorReader& r, std::vector<T>& out, uint32_t count, uint32_t components) {
    // Nothing here limits the size. ReadSubshape compares the sum of its arrays with the remaining
    // bytes before the first call.
    out.resize(size_t(count) * components);
    for (T& v : out) {
        // A 16-bit element still takes a whole word in the data and only its low half is kept. The
        // index checks therefore look at the shortened value.
        if constexpr (std::is_same_v<T, float>) v = r.F32();
        else if constexpr (std::is_same_v<T, uint16_t>) v = uint16_t(r.U32() & 0xFFFF);
        else v = r.U32();
    }
}

bool IndicesBelow(const std::vector<uint16_t>& indices, size_t vertices) {
    // An empty list passes, so a subshape without triangles or edges needs no vertices.
    return std::all_of(indices.begin(), indices.end(), [&](uint16_t i) { return i < vertices; });
}

// Rules of the two kinds' shape data.
struct ShapeRules {
    // Set for the shape format, whose optional fields are then present whatever the version is.
    bool svg = false;
    int32_t version = kDefaultSwfVersion;
    const std::vector<SwfCharacter>* characters = nullptr;  // those read so far (kind 1)
};

// The type word decides how much follows. Any other type than the three below consumes just that
// word and leaves the fill as constructed.
void ReadFill(VectorReader& r, VectorFill& fill, const ShapeRules& rules) {
    const int32_t type = r.I32();
    if (type == VFILL_SOLID) {
        fill.type = type;
        fill.colour = r.U32();
    } else if (type == VFILL_GRADIENT) {
        fill.type = type;
        fill.gradientKind = r.I32();
        // Character data carries this word only from version 8 on; reading it for older data would
        // shift every field after it.
        fill.tpeIndex = rules.svg || rules.version >= 8 ? r.I32() : -1;
        fill.matrix = ReadMatrix(r, 3);
        const uint32_t stops = r.Count(2, "gradient stops");
        fill.stops.resize(stops);
        for (GradientStop& s : fill.stops) {
            s.ratio = r.I32();
            s.colour = r.U32();
        }
    } else if (type == VFILL_BITMAP) {
        fill.type = type;
        fill.bitmapKind = r.I32();
        fill.characterId = r.I32();
        fill.matrix = ReadMatrix(r, 3);
        fill.characterIndex = -1;
        // The id is turned into a position in the character list. Only characters read earlier can
        // match, as the current one is appended after its shape is complete, and the first match
        // wins. Without a match the index stays -1.
        if (!rules.svg && rules.characters) {
            const auto& chars = *rules.characters;
            for (size_t i = 0; i < chars.size(); ++i)
                if (chars[i].id == fill.characterId) {
                    fill.characterIndex = int32_t(i);
                    break;
                }
        }
    }
}

// Three index words come first, then up to ten counts, then the arrays in the order of those
// counts. The contents are checked only after everything has been read, so that the drawing code
// can index vertices, fills and line colours without testing again.
void ReadSubshape(VectorReader& r, VectorSubshape& s, const VectorStyleGroup& group, const ShapeRules& rules) {
    s.reserved = r.I32();
    s.fillIndex = r.I32();
    s.lineIndex = r.I32();
    // Counts the version does not carry stay 0, and their arrays are read as empty.
    uint32_t counts[10] = {};
    const bool fillAA = rules.svg || rules.version >= 5, lineAA = rules.svg || rules.version >= 6;
    for (int i = 0; i < 10; ++i) {
        // Fill edges and normals exist from version 5, those of lines from version 6. At version 5
        // the data holds eight counts, before that six.
        if ((i == 6 || i == 7) && !fillAA) continue;
        if ((i == 8 || i == 9) && !lineAA) continue;
        counts[i] = r.U32();
    }
    // Words per element of each array. Four fill vertices and two fill triangles need 4 * 2 + 2 *
    // 3 = 14 words, or 56 bytes.
    static const uint32_t kComponents[10] = {2, 1, 2, 3, 2, 3, 2, 2, 2, 2};
    uint64_t words = 0;
    for (int i = 0; i < 10; ++i) words += uint64_t(counts[i]) * kComponents[i];
    if (!r.ok()) return;
    if (words * 4 > r.Remaining()) {
        r.Fail("subshape arrays past the end");
        return;
    }
    ReadArray(r, s.fillVertices, counts[0], 2);
    ReadArray(r, s.vertexColours, counts[1], 1);
    ReadArray(r, s.edges, counts[2], 2);
    ReadArray(r, s.fillTriangles, counts[3], 3);
    ReadArray(r, s.lineVertices, counts[4], 2);
    ReadArray(r, s.lineTriangles, counts[5], 3);
    ReadArray(r, s.fillAAEdges, counts[6], 2);
    ReadArray(r, s.fillAANormals, counts[7], 2);
    ReadArray(r, s.lineAAEdges, counts[8], 2);
    ReadArray(r, s.lineAANormals, counts[9], 2);
    if (!r.ok()) return;
    const size_t fillVerts = counts[0], lineVerts = counts[4];
    // -1 means no fill. The sizes are cast to a signed type because -1 compared with an unsigned
    // size would turn into a huge number.
    if (s.fillIndex < -1 || s.fillIndex >= int64_t(group.fills.size())) return r.Fail("fill index out of range");
    if (s.lineIndex < -1 || s.lineIndex >= int64_t(group.lineColours.size())) return r.Fail("line index out of range");
    if (!IndicesBelow(s.fillTriangles, fillVerts) || !IndicesBelow(s.fillAAEdges, fillVerts))
        return r.Fail("fill triangle or edge past its vertices");
    if (!IndicesBelow(s.lineTriangles, lineVerts) || !IndicesBelow(s.lineAAEdges, lineVerts))
        return r.Fail("line triangle or edge past its vertices");
    // Vertex colours are optional as a whole: either none, or exactly one for each fill vertex.
    if (counts[1] != 0 && counts[1] != fillVerts) return r.Fail("vertex colours do not match the vertices");
    // As soon as edges or normals are given, there must be one normal for each fill vertex,
    // because the edge indices address the same vertices.
    if ((counts[6] != 0 || counts[7] != 0) && counts[7] != fillVerts)
        return r.Fail("fill normals do not match the vertices");
    if ((counts[8] != 0 || counts[9] != 0) && counts[9] != lineVerts)
        return r.Fail("line normals do not match the vertices");
    for (float v : s.fillVertices)
        if (!std::isfinite(v)) return r.Fail("non-finite vertex");
    for (float v : s.lineVertices)
        if (!std::isfinite(v)) return r.Fail("non-finite vertex");
}

void ReadGroups(VectorReader& r, VectorShape& shape, const ShapeRules& rules) {
    // A group is at least its three counts.
    const uint32_t groups = r.Count(3, "style groups");
    shape.groups.resize(groups);
    for (VectorStyleGroup& g : shape.groups) {
        // All three counts come before the first element, so each is measured against the same
        // tail of data, not against what the others will use up.
        const uint32_t fills = r.Count(1, "fills");
        const uint32_t lines = r.Count(1, "line colours");
        const uint32_t subshapes = r.Count(3, "subshapes");
        // A failed count returns 0, but an earlier one may be valid; stopping here avoids building
        // elements for a broken group.
        if (!r.ok()) return;
        g.fills.resize(fills);
        for (VectorFill& f : g.fills) ReadFill(r, f, rules);
        g.lineColours.resize(lines);
        for (uint32_t& c : g.lineColours) c = r.U32();
        g.subshapes.resize(subshapes);
        for (VectorSubshape& s : g.subshapes) {
            // The resize has already made all subshapes, so without this test the loop would run
            // through the rest on zeros after an error.
            if (!r.ok()) return;
            ReadSubshape(r, s, g, rules);
        }
        if (!r.ok()) return;
    }
}

// The stored order is both x bounds and then both y bounds, not left, top, right, bottom.
void ReadBounds(VectorReader& r, float* minX, float* maxX, float* minY, float* maxY, float scale) {
    *minX = r.Finite("bound") * scale;
    *maxX = r.Finite("bound") * scale;
    *minY = r.Finite("bound") * scale;
    *maxY = r.Finite("bound") * scale;
}

// The pixels of a bitmap character, 0xAABBGGRR.
struct DecodedBitmap {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};

bool TakeDecoded(uint32_t* pixels, int32_t w, int32_t h, DecodedBitmap* out, bool png) {
    // The decoder's buffer is released on every path, and the way depends on its owner: PNG pixels
    // are given back through PNG_FreeReader, the others are engine blocks. The caller must not
    // touch the pointer afterwards.
    if (!pixels || w <= 0 || h <= 0) {
        if (png) PNG_FreeReader();
        else MEM_FREE(pixels);
        return false;
    }
    out->pixels.assign(pixels, pixels + size_t(w) * size_t(h));
    out->width = w, out->height = h;
    if (png) PNG_FreeReader();
    else MEM_FREE(pixels);
    return true;
}

bool DecodeBitmap(int32_t format, int32_t width, int32_t height, const uint8_t* a, int64_t la, const uint8_t* b,
                  int64_t lb, const uint8_t* c, int64_t lc, const std::vector<uint8_t>& jpegTables,
                  DecodedBitmap* out) {
    // Turns one embedded bitmap into 0xAABBGGRR pixels. Blob a holds the image or its pixel data,
    // b the alpha plane of format 2 and c the palette of formats 5 and 8. False means that no page
    // is to be made from out.
    int32_t w = 0, h = 0;
    const int32_t sa = la > 0 ? int32_t(std::min<int64_t>(la, INT32_MAX)) : 0;
    switch (format) {
    case 0:
        // Format 0 may keep its JPEG tables once for the whole sprite; they are put in front of
        // the image data to form one stream. Without tables, or without image data, it is treated
        // like format 1.
        if (!jpegTables.empty() && sa > 0) {
            std::vector<uint8_t> joined(jpegTables);
            joined.insert(joined.end(), a, a + sa);
            return TakeDecoded(JPEG_Decode(joined.data(), int32_t(joined.size()), &w, &h), w, h, out, false);
        }
        [[fallthrough]];
    case 1: return sa > 0 && TakeDecoded(JPEG_Decode(a, sa, &w, &h), w, h, out, false);
    case 2: {
        if (sa <= 0 || !TakeDecoded(JPEG_Decode(a, sa, &w, &h), w, h, out, false)) return false;
        if (lb > 0) {
            uint32_t got = 0;
            // The alpha plane is deflated separately, one byte per pixel. If it yields fewer bytes
            // than there are pixels, or does not inflate, the remaining pixels keep the alpha of
            // the JPEG decoder.
            uint8_t* alpha = ZStream_Inflate(b, uint32_t(std::min<int64_t>(lb, UINT32_MAX)),
                                             uint32_t(out->pixels.size()), true, &got);
            const size_t n = std::min<size_t>(got, out->pixels.size());
            for (size_t i = 0; alpha && i < n; ++i)
                out->pixels[i] = (out->pixels[i] & 0x00FFFFFFu) | uint32_t(alpha[i]) << 24;
            MEM_FREE(alpha);
        }
        return true;
    }
    case 3: return sa > 0 && TakeDecoded(PNG_Decode(a, sa, &w, &h, false), w, h, out, true);
    case 4: return sa > 0 && TakeDecoded(ReadGIF(a, sa, &w, &h, false), w, h, out, false);
    case 5:
    case 8: {
        if (width <= 0 || height <= 0 || width > ImageDecode_MaxDimension() || height > ImageDecode_MaxDimension())
            return false;
        // Index rows are padded to four bytes: a width of 5 takes 8 bytes per row.
        const int64_t row = (int64_t(width) + 3) & ~int64_t(3);
        if (la < row * height || lc <= 0) return false;
        const int64_t entries = lc / 4;
        out->width = width, out->height = height;
        out->pixels.assign(size_t(width) * size_t(height), 0u);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t index = a[y * row + x];
                // An index past the palette leaves the pixel at the 0 it was filled with, fully
                // transparent.
                if (index >= entries) continue;
                const uint8_t* e = c + size_t(index) * 4;
                // Palette entries lie as blue, green, red, alpha: the bytes 10 20 30 FF
                // (hexadecimal) become 0xFF102030.
                out->pixels[size_t(y) * width + x] =
                    uint32_t(e[2]) | uint32_t(e[1]) << 8 | uint32_t(e[0]) << 16 | uint32_t(e[3]) << 24;
            }
        (void)b;
        return true;
    }
    case 6:
    case 7:
    case 9: {
        if (width <= 0 || height <= 0 || width > ImageDecode_MaxDimension() || height > ImageDecode_MaxDimension())
            return false;
        // The declared size against the data: blob A holds every pixel (a
        // few bytes never make a page of a gigabyte).
        const int64_t count = int64_t(width) * height;
        if (la / 4 < count) return false;
        out->width = width, out->height = height;
        out->pixels.assign(size_t(width) * size_t(height), 0u);
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* p = a + i * 4;
            // Same byte order as the palette entries above, but read straight from the pixel data.
            out->pixels[size_t(i)] = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
        }
        return true;
    }
    default: return false;
    }
}

void MakePage(const std::vector<uint32_t>& pixels, int32_t w, int32_t h, int32_t* id, CTexture** texture) {
    *id = -1;
    *texture = nullptr;
    // Without pixels the id stays -1 and the texture null, which the freeing code takes as no
    // page.
    if (pixels.empty()) return;
    *id = TexturePage_CreateFromPixels(w, h, 6, pixels.data());
    if (*id >= 0) *texture = TexturePage_GetTexture(*id);
}

void FreeShapePages(VectorShape& shape) {
    VectorShape_FreeCacheKeys(shape);
    for (VectorStyleGroup& g : shape.groups)
        for (VectorFill& f : g.fills)
            if (f.textureId >= 0) {
                TexturePage_Free(f.textureId);
                // The id is reset so that a second pass over the same shape does not free the page
                // again.
                f.textureId = -1;
                f.texture = nullptr;
            }
}

void FreeData(VectorSpriteData* data) {
    // Also the deleter of the loaders' unique_ptr, so it has to cope with data that was only
    // partly read.
    if (!data) return;
    for (SwfCharacter& c : data->characters) {
        FreeShapePages(c.shape);
        if (c.textureId >= 0) TexturePage_Free(c.textureId);
    }
    for (VectorShape& s : data->shapes) FreeShapePages(s);
    delete data;
}

// Run-length coded mask bits into `count` masks sized by the sprite's box.
// False, with the reason, when the box cannot hold a mask or a blob is too
// short to code one: a run covers at most 128 bits, so a blob of n bytes
// codes at most 128 n, and the masks never take more than 16 times the
// bytes of their data.
bool DecodeMasks(CSprite* sprite, const std::vector<std::pair<const uint8_t*, uint32_t>>& blobs, std::string* error) {
    // Old masks go first, even if nothing replaces them. For any mask type other than 1 the blobs
    // are then ignored and the call still succeeds.
    sprite->FreeMasks();
    if (sprite->m_maskType != 1 || blobs.empty()) return true;
    // In doubles: a box of the data may span more than any integer holds.
    const double rowsF = double(sprite->m_bboxBottom) - double(sprite->m_bboxTop) + 1;
    // Both edges belong to the box: left 0 and right 31 make 32 bits.
    const double bitsF = double(sprite->m_bboxRight) - double(sprite->m_bboxLeft) + 1;
    // Written as a negated condition so that a NaN, for which each comparison is false, is
    // rejected too.
    if (!(rowsF >= 1 && bitsF >= 1 && rowsF < double(kMaxMaskSide + 1) && bitsF < double(kMaxMaskSide + 1))) {
        if (error) *error = "masks larger than any sprite";
        return false;
    }
    const int64_t rows = int64_t(rowsF), bits = int64_t(bitsF);
    // Each row starts on a new byte: 33 bits take 5 bytes.
    const int64_t rowBytes = (bits + 7) / 8;
    const int64_t bytes = rows * rowBytes;
    // All blobs are measured before anything is allocated. A 32 x 32 mask has 1024 bits, so its
    // blob needs at least 8 bytes; 7 could code no more than 896.
    for (const auto& blob : blobs)
        if (int64_t(blob.second) * kMaskRunBits < bytes * 8) {
            if (error)
                *error = "mask data too short for a " + std::to_string(bits) + " x " + std::to_string(rows) + " mask";
            return false;
        }
    sprite->m_masks = new SpriteMask[blobs.size()];
    sprite->m_numMasks = int32_t(blobs.size());
    sprite->m_masksOwned = true;
    for (size_t m = 0; m < blobs.size(); ++m) {
        SpriteMask& mask = sprite->m_masks[m];
        mask.size = int32_t(bytes);
        // The parentheses clear the memory, so bits that the runs do not reach stay 0.
        mask.bits = new uint8_t[size_t(bytes)]();
        const uint8_t* in = blobs[m].first;
        const uint32_t length = blobs[m].second;
        uint32_t at = 0;
        int32_t run = 0, value = 0;
        // Runs carry on across row ends, and the padding bits at the end of a row are coded like
        // the others, hence the loop over whole bytes.
        for (int64_t bit = 0; bit < bytes * 8; ++bit) {
            if (run == 0) {
                if (at >= length) break;
                const uint8_t h = in[at++];
                // The top bit is the value and the low seven bits are the length less one: 0x83 is
                // four set bits, 0x7F is 128 clear ones.
                value = h >> 7;
                run = (h & 0x7F) + 1;
            }
            // The leftmost pixel is the highest bit: bit 10 sets 0x20 in byte 1.
            if (value) mask.bits[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
            --run;
        }
    }
    return true;
}

// The blobs point into the data block being loaded, so they must be decoded before the caller
// frees it.
struct MaskBlock {
    uint32_t count = 0;
    int32_t width = 0, height = 0;
    std::vector<std::pair<const uint8_t*, uint32_t>> blobs;
};

void ReadMasks(VectorReader& r, MaskBlock* masks, bool countsRead) {
    // The character format stores count and size ahead of its frames and passes them in already
    // read. The shape format has them directly before the blobs.
    if (!countsRead) {
        masks->count = r.Count(1, "masks");
        masks->width = r.I32();
        masks->height = r.I32();
    }
    // Stops at the first failure. If the reader is still ok afterwards, there is one blob for each
    // counted mask.
    for (uint32_t i = 0; i < masks->count && r.ok(); ++i) {
        const uint32_t length = r.U32();
        const uint8_t* blob = r.Blob(length);
        if (blob) masks->blobs.emplace_back(blob, length);
    }
}

// The sprite's size: the data's mask size with masks (decoded over the
// sprite's box), else the size of its shapes. False (the vector data
// released) when the box cannot hold masks or their data cannot code them.
bool TakeMasks(CSprite* sprite, const MaskBlock& masks, int32_t width, int32_t height, std::string* error) {
    // The box and the mask type must be final before this call, since the decoding uses them, and
    // the vector data must already hang on the sprite, since a failure releases it from there.
    if (masks.count == 0) {
        sprite->m_width = width, sprite->m_height = height;
        return true;
    }
    sprite->m_width = masks.width, sprite->m_height = masks.height;
    if (DecodeMasks(sprite, masks.blobs, error)) return true;
    VectorSprite_Free(sprite);
    return false;
}

int32_t CornerDistance(float x, float y, int32_t ox, int32_t oy) {
    const double dx = double(x) - ox, dy = double(y) - oy;
    // The cap is the largest float below 2^31, so the conversion to int32_t stays in range. The
    // fraction is dropped: an offset of 3 and 4 gives 5, one of 1 and 1 gives 1.
    return int32_t(std::min(std::sqrt(dx * dx + dy * dy), 2147483520.0));
}

}  // namespace

// The six values come as a, b, tx, c, d, ty, giving x' = a x + b y + tx and y' = c x + d y + ty.
// The values 2, 0, 10, 0, 2, 20 move the point (1, 1) to (12, 22).
VectorMatrix VectorMatrix::FromSix(const float v[6]) {
    VectorMatrix m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = v[0];   // a  (0,0)
    m.m[4] = v[1];   // b  (1,0)
    m.m[12] = v[2];  // tx (3,0)
    m.m[1] = v[3];   // c  (0,1)
    m.m[5] = v[4];   // d  (1,1)
    m.m[13] = v[5];  // ty (3,1)
    m.m[10] = 1.0f;
    m.m[15] = 1.0f;
    return m;
}

uint32_t VectorGradient_ColourAt(const VectorFill& fill, int32_t position) {
    const auto& stops = fill.stops;
    if (stops.empty()) return 0;
    const int32_t p = std::clamp(position, 0, 255);
    // Positions before the first stop take its colour and those past the last stop take the last
    // colour; nothing is extrapolated.
    if (p < stops[0].ratio) return stops[0].colour;
    size_t i = 1;
    while (i < stops.size() && stops[i].ratio < p) ++i;
    if (i >= stops.size()) return stops.back().colour;
    const int64_t r0 = stops[i - 1].ratio, r1 = stops[i].ratio;
    const uint32_t c0 = stops[i - 1].colour, c1 = stops[i].colour;
    // e is the way between the two stops in 256ths. Stops at 0 and 255 with position 128 give 128
    // * 256 / 255 = 128. Two stops with the same ratio would divide by zero, so the earlier colour
    // is taken.
    const int64_t e = r1 == r0 ? 0 : ((p - r0) * 256) / (r1 - r0);
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const int64_t a = (c0 >> s) & 255, b = (c1 >> s) & 255;
        // Both products are cut to whole numbers separately. Halfway between two channels of 255
        // this gives 127 + 127 = 254, not 255.
        const int64_t v = std::clamp<int64_t>(a * (256 - e) / 256 + b * e / 256, 0, 255);
        out |= uint32_t(v) << s;
    }
    return out;
}

std::vector<uint32_t> VectorGradient_Pixels(const VectorFill& fill, int32_t* width) {
    std::vector<uint32_t> px;
    *width = 0;
    // Kind 0 is a ramp 256 pixels wide and one high. For a kind that is neither 0 nor 1 the width
    // stays 0, and the loader then makes no page.
    if (fill.gradientKind == 0) {
        *width = 256;
        px.resize(256);
        for (int i = 0; i < 256; ++i) px[size_t(i)] = VectorGradient_ColourAt(fill, i);
    } else if (fill.gradientKind == 1) {
        *width = 64;
        px.resize(64 * 64);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                // Distance from the centre pixel (31, 31), with 31 pixels reaching position 255.
                // The corner (63, 63) lies about 45 away and comes out above 255; the clamp in
                // VectorGradient_ColourAt gives it the end colour.
                const double d = std::sqrt(double((c - 31) * (c - 31) + (r - 31) * (r - 31)));
                px[size_t(r) * 64 + c] = VectorGradient_ColourAt(fill, int32_t(d / 31.0 * 255.0));
            }
    }
    return px;
}

void VectorShape_CountVertices(VectorShape& shape) {
    int64_t triangles = 0, aa = 0;
    shape.needsTexture = false;
    for (const VectorStyleGroup& g : shape.groups)
        for (const VectorSubshape& s : g.subshapes) {
            // A fill is counted only if its index names an existing fill and it has triangles. Of
            // those, a fill of unknown type adds nothing.
            if (s.fillIndex >= 0 && size_t(s.fillIndex) < g.fills.size() && !s.fillTriangles.empty()) {
                const VectorFill& f = g.fills[size_t(s.fillIndex)];
                bool counts = false;
                if (f.type == VFILL_SOLID) counts = true;
                else if (f.type == VFILL_GRADIENT) {
                    counts = true;
                    // A gradient with colours at its vertices can do without its texture; one
                    // without them cannot.
                    if (s.vertexColours.empty()) shape.needsTexture = true;
                } else if (f.type == VFILL_BITMAP) {
                    counts = true;
                    shape.needsTexture = true;
                }
                if (counts) {
                    triangles += int64_t(s.fillTriangles.size() / 3);
                    // Each edge index pair adds two triangles for the smoothed border. A square of
                    // 2 triangles and 4 edges has 6 plain vertices and 6 + 3 * 8 = 30 smoothed
                    // ones.
                    aa += 2 * int64_t(s.fillAAEdges.size() / 2);
                }
            }
            if (s.lineIndex >= 0 && !s.lineTriangles.empty()) {
                triangles += int64_t(s.lineTriangles.size() / 3);
                aa += 2 * int64_t(s.lineAAEdges.size() / 2);
            }
        }
    // Summed in 64 bits and capped, so a huge shape cannot wrap to a negative count.
    shape.plainVertexCount = int32_t(std::min<int64_t>(3 * triangles, INT32_MAX));
    shape.aaVertexCount = int32_t(std::min<int64_t>(3 * triangles + 3 * aa, INT32_MAX));
}

bool VectorSprite_LoadSwf(CSprite* sprite, const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin,
                          std::string* error) {
    if (!data) {
        if (error) *error = "no data";
        return false;
    }
    // The old data is gone from here on: a load that fails later leaves the sprite without vector
    // data.
    VectorSprite_Free(sprite);
    // Freed with its pages also when a bitmap decoder's script error unwinds.
    std::unique_ptr<VectorSpriteData, void (*)(VectorSpriteData*)> vd(new VectorSpriteData, FreeData);
    VectorReader r(data, size);
    const uint32_t header = r.U32();
    int32_t version = kDefaultSwfVersion;
    // The top bit of the header says that a version word follows, and the other 31 bits are the
    // length of the shared JPEG tables. 0x80000010 means a version word and then 16 bytes of
    // tables.
    if (header & 0x80000000u) version = r.I32();
    vd->version = version;
    const uint32_t tablesLength = header & 0x7FFFFFFFu;
    std::vector<uint8_t> jpegTables;
    if (tablesLength > 0)
        if (const uint8_t* t = r.Blob(tablesLength)) jpegTables.assign(t, t + tablesLength);

    // A character is at least its type and id.
    const uint32_t characters = r.Count(2, "characters");
    vd->characters.reserve(characters);
    ShapeRules rules;
    rules.version = version;
    // Points at the list itself, not at its elements, so the fill lookup sees each character as
    // soon as it is appended.
    rules.characters = &vd->characters;
    for (uint32_t i = 0; i < characters && r.ok(); ++i) {
        SwfCharacter c;
        const int32_t type = r.I32();
        const int32_t id = r.I32();
        if (type == SWFCHAR_SHAPE) {
            c.type = type, c.id = id;
            ReadBounds(r, &c.shape.minX, &c.shape.maxX, &c.shape.minY, &c.shape.maxY, 1.0f);
            ReadGroups(r, c.shape, rules);
            // Gradient textures for every version.
            for (VectorStyleGroup& g : c.shape.groups)
                for (VectorFill& f : g.fills)
                    if (f.type == VFILL_GRADIENT && r.ok()) {
                        int32_t w = 0;
                        const std::vector<uint32_t> px = VectorGradient_Pixels(f, &w);
                        // The height follows from the pixel count: 256 / 256 = 1 for the ramp,
                        // 4096 / 64 = 64 for the radial image.
                        if (w > 0) MakePage(px, w, int32_t(px.size() / size_t(w)), &f.textureId, &f.texture);
                    }
            VectorShape_CountVertices(c.shape);
        } else if (type == SWFCHAR_BITMAP) {
            c.type = type, c.id = id;
            const int32_t format = r.I32();
            c.width = r.I32();
            c.height = r.I32();
            // From version 8 on the bitmap is only an index and no pixels follow, so no page is
            // made here.
            if (version >= 8) {
                c.tpeIndex = r.I32();
            } else {
                c.tpeIndex = -1;
                const int32_t la = r.I32(), lb = r.I32(), lc = r.I32();
                const uint64_t a = la > 0 ? uint64_t(la) : 0, b = lb > 0 ? uint64_t(lb) : 0,
                               cl = lc > 0 ? uint64_t(lc) : 0;
                // The three parts lie end to end and are padded once, after their sum: lengths 5,
                // 3 and 2 take 12 bytes, with the second part starting at byte 5. Negative lengths
                // count as 0.
                const uint8_t* blobs = r.Blob(a + b + cl);
                DecodedBitmap bitmap;
                // A bitmap that fails to decode is no load error. The character stays in the list
                // with no page, and reading goes on after its data.
                if (blobs && DecodeBitmap(format, c.width, c.height, blobs, int64_t(a), blobs + a, int64_t(b),
                                          blobs + a + b, int64_t(cl), jpegTables, &bitmap)) {
                    c.width = bitmap.width, c.height = bitmap.height;
                    MakePage(bitmap.pixels, bitmap.width, bitmap.height, &c.textureId, &c.texture);
                }
            }
        }
        // Characters of unknown type are appended as well, with default fields, because positions
        // in this list are what the fills and display objects refer to.
        vd->characters.push_back(std::move(c));
    }

    SwfTimeline& tl = vd->timeline;
    tl.reserved = r.I32();
    // A frame is at least its count and bounds.
    const uint32_t frames = r.Count(5, "frames");
    ReadBounds(r, &tl.minX, &tl.maxX, &tl.minY, &tl.maxY, kTwipsToPixels);
    MaskBlock masks;
    // Read without the check of Count, since the frames still lie between this number and the
    // masks. The test against the remaining bytes follows after the frames.
    masks.count = r.U32();
    masks.width = r.I32();
    masks.height = r.I32();
    tl.frames.resize(r.ok() ? frames : 0);
    for (SwfFrame& f : tl.frames) {
        // 25 words per object: 4 numbers, 4 multipliers, 4 addends, 4 bounds and 9 for the matrix.
        const uint32_t objects = r.Count(25, "display objects");
        ReadBounds(r, &f.minX, &f.maxX, &f.minY, &f.maxY, kTwipsToPixels);
        if (!r.ok()) break;
        f.objects.resize(objects);
        for (SwfDisplayObject& o : f.objects) {
            o.drawn = r.I32();
            o.characterIndex = r.I32();
            o.depth = r.I32();
            o.clipDepth = r.I32();
            // The first and third colour channels are swapped on reading: the first word goes to
            // slot 2, the third to slot 0, and the fourth stays in place.
            static const int kOrder[4] = {2, 1, 0, 3};
            for (int k : kOrder) o.mul[k] = r.I32();
            for (int k : kOrder) o.add[k] = r.I32();
            for (float& b : o.bounds) b = r.Finite("bound") * kTwipsToPixels;
            o.matrix = ReadMatrix(r, 3);
        }
    }
    if (r.ok() && uint64_t(masks.count) * 4 > r.Remaining()) r.Fail("too many masks");
    ReadMasks(r, &masks, true);
    // One test covers everything read so far, and the sprite has not been given anything yet. On
    // failure vd frees the data and the pages already made.
    if (!r.ok()) {
        if (error) *error = r.error();
        return false;
    }

    sprite->m_vector = vd.release();
    // A sprite from the game data keeps the box, origin and mask type it already has. Any other
    // takes them from the timeline and the arguments, before the masks are decoded.
    if (!sprite->m_fromGameData) {
        sprite->m_bboxMode = 0;
        sprite->m_preload = true;
        sprite->m_bboxLeft = tl.minX, sprite->m_bboxTop = tl.minY;
        sprite->m_bboxRight = tl.maxX, sprite->m_bboxBottom = tl.maxY;
        sprite->m_xOrigin = xorigin, sprite->m_yOrigin = yorigin;
        sprite->m_maskType = masks.count > 0 ? 1 : 0;
    }
    // The clamp is needed because converting a float outside the range of int32_t is undefined.
    if (!TakeMasks(sprite, masks, int32_t(std::clamp(tl.maxX, -2147483520.0f, 2147483520.0f)),
                   int32_t(std::clamp(tl.maxY, -2147483520.0f, 2147483520.0f)), error))
        return false;
    sprite->m_numFrames = int32_t(std::min<uint32_t>(frames, INT32_MAX));
    sprite->m_transparent = true;
    int32_t radius = 0;
    // The radius is the distance from the origin to the farthest box corner: a box from (0, 0) to
    // (30, 40) with its origin at (0, 0) gives 50.
    for (float x : {sprite->m_bboxLeft, sprite->m_bboxRight})
        for (float y : {sprite->m_bboxTop, sprite->m_bboxBottom})
            radius = std::max(radius, CornerDistance(x, y, sprite->m_xOrigin, sprite->m_yOrigin));
    sprite->m_cullRadius = radius;
    return true;
}

bool VectorSprite_LoadSvg(CSprite* sprite, const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin,
                          int32_t version, std::string* error) {
    if (!data) {
        if (error) *error = "no data";
        return false;
    }
    VectorSprite_Free(sprite);
    // Freed with its pages also when a bitmap decoder's script error unwinds.
    std::unique_ptr<VectorSpriteData, void (*)(VectorSpriteData*)> vd(new VectorSpriteData, FreeData);
    vd->version = version;
    VectorReader r(data, size);
    uint32_t shapes = 1;
    // Before version 4 the data is a single shape with no counts in front, shown by one frame.
    // From version 4 a table gives each frame its shape, so several frames may share one.
    if (version < 4) {
        vd->frameShapes = {0};
    } else {
        const uint32_t frames = r.Count(1, "frames");
        vd->frameShapes.resize(frames);
        for (int32_t& f : vd->frameShapes) f = r.I32();
        // A shape is at least its skipped word, bounds and group count.
        shapes = r.Count(6, "shapes");
    }
    ShapeRules rules;
    rules.svg = true;
    rules.version = version;
    vd->shapes.resize(r.ok() ? shapes : 0);
    for (VectorShape& s : vd->shapes) {
        // The leading word of a shape is not used, but has to be consumed to reach the bounds.
        r.U32();
        ReadBounds(r, &s.minX, &s.maxX, &s.minY, &s.maxY, 1.0f);
        ReadGroups(r, s, rules);
        if (!r.ok()) break;
        VectorShape_CountVertices(s);
    }
    MaskBlock masks;
    ReadMasks(r, &masks, false);
    if (!r.ok()) {
        if (error) *error = r.error();
        return false;
    }
    sprite->m_vector = vd.release();
    const VectorSpriteData& v = *sprite->m_vector;
    float left = 0, right = 0, top = 0, bottom = 0;
    int32_t widest = 0, tallest = 0;
    for (size_t i = 0; i < v.shapes.size(); ++i) {
        const VectorShape& s = v.shapes[i];
        // The first shape sets the box instead of widening the initial zeros: a single shape from
        // 10 to 20 gives left 10, not 0. Without shapes the box stays at 0.
        left = i ? std::min(left, s.minX) : s.minX, right = i ? std::max(right, s.maxX) : s.maxX;
        top = i ? std::min(top, s.minY) : s.minY, bottom = i ? std::max(bottom, s.maxY) : s.maxY;
        // Largest width and height are taken separately and may come from different shapes. A
        // reversed bound counts as 0.
        widest = std::max(widest, int32_t(std::clamp(s.maxX - s.minX, 0.0f, 2147483520.0f)));
        tallest = std::max(tallest, int32_t(std::clamp(s.maxY - s.minY, 0.0f, 2147483520.0f)));
    }
    // Frames are counted by the table, not by the number of shapes.
    sprite->m_numFrames = int32_t(v.frameShapes.size());
    if (!sprite->m_fromGameData) {
        sprite->m_bboxMode = 0;
        sprite->m_preload = true;
        sprite->m_bboxLeft = left, sprite->m_bboxTop = top, sprite->m_bboxRight = right, sprite->m_bboxBottom = bottom;
        sprite->m_xOrigin = xorigin, sprite->m_yOrigin = yorigin;
        sprite->m_maskType = masks.count > 0 ? 1 : 0;
    }
    if (!TakeMasks(sprite, masks, widest, tallest, error)) return false;
    sprite->m_transparent = true;
    int32_t radius = 0;
    for (const VectorShape& s : v.shapes)
        for (float x : {s.minX, s.maxX})
            for (float y : {s.minY, s.maxY}) {
                const double dx = double(x) - sprite->m_xOrigin, dy = double(y) - sprite->m_yOrigin;
                // Measured over the corners of all shapes, not over the sprite's box, and rounded
                // up so that the radius does not fall short of a corner.
                radius = std::max(radius, int32_t(std::min(std::ceil(std::sqrt(dx * dx + dy * dy)), 2147483520.0)));
            }
    sprite->m_cullRadius = radius;
    return true;
}

bool VectorSprite_LoadSwfFile(CSprite* sprite, const char* name, int32_t xorigin, int32_t yorigin) {
    if (!name) return false;
    std::string path;
    File_MapToSaveArea(&path, name);
    // A file in the save area takes precedence over one of the same name in the bundle.
    if (path.empty() || !File_IsRegularFile(path.c_str())) {
        File_MapToBundleArea(&path, name);
        if (path.empty() || !File_IsRegularFile(path.c_str())) return false;
    }
    uint32_t size = 0;
    // Held so that a bitmap decoder's script error (a broken JPEG) frees it too.
    const MemoryBlockPtr<uint8_t> bytes(File_ReadAll(path.c_str(), &size));
    if (!bytes) return false;
    // Set before the load, which otherwise would keep the sprite's previous box, origin and mask
    // type instead of taking those of the file.
    sprite->m_fromGameData = false;
    const bool ok = VectorSprite_LoadSwf(sprite, bytes.get(), size, xorigin, yorigin, nullptr);
    // The kind changes only after success. The bytes can be freed on return, as the loader has
    // copied or decoded what it needs.
    if (ok) sprite->m_kind = 1;
    return ok;
}

void VectorSprite_Free(CSprite* sprite) {
    // Clearing the pointer below makes a second call a no-op. The sprite's masks are not touched
    // here.
    if (!sprite || !sprite->m_vector) return;
    FreeData(sprite->m_vector);
    sprite->m_vector = nullptr;
}
