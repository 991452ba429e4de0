// The graphics record of a texture: size, format, the CPU copy it is made
// from and the device objects the back end makes from it on first use; the
// table of texture formats and the sizes of their data and mip levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Texture formats.
constexpr int32_t TEXTURE_FORMAT_DXT1 = 1;  // 1 and 2
constexpr int32_t TEXTURE_FORMAT_DXT3 = 3;  // 3 and 4
constexpr int32_t TEXTURE_FORMAT_DXT5 = 5;
constexpr int32_t TEXTURE_FORMAT_RGBA8 = 6;  // every decoded image
constexpr int32_t TEXTURE_FORMAT_DEPTH = 7;  // made like format 8 as a depth texture
constexpr int32_t TEXTURE_FORMAT_DEPTH_STENCIL = 8;
constexpr int32_t TEXTURE_FORMAT_R16F = 9;
constexpr int32_t TEXTURE_FORMAT_R32F = 10;
constexpr int32_t TEXTURE_FORMAT_RGBA4 = 11;  // 16-bit raw images
constexpr int32_t TEXTURE_FORMAT_R8 = 12;
constexpr int32_t TEXTURE_FORMAT_RG8 = 13;
constexpr int32_t TEXTURE_FORMAT_RGBA16F = 14;
constexpr int32_t TEXTURE_FORMAT_RGBA32F = 15;
constexpr int32_t TEXTURE_FORMAT_BC7 = 16;
constexpr int32_t TEXTURE_FORMAT_DDS_UNKNOWN = 17;  // no device format

// Largest width or height a device texture may have.
constexpr int32_t TEXTURE_MAX_DIMENSION = 16384;

// Texture flags.
constexpr uint32_t TEXTURE_FLAG_UNSCALED = 0x2;
constexpr uint32_t TEXTURE_FLAG_MIPS_WANTED = 0x10;
constexpr uint32_t TEXTURE_FLAG_HAS_MIPS = 0x20;
constexpr uint32_t TEXTURE_FLAG_MIPS_POSSIBLE = 0x40;
constexpr uint32_t TEXTURE_FLAG_UNPACKED = 0x80;
constexpr uint32_t TEXTURE_FLAG_KEEP_ON_FLUSH = 0x100;
constexpr uint32_t TEXTURE_FLAG_DEPTH = 0x200;
constexpr uint32_t TEXTURE_FLAG_MIP_CHAIN = 0x400;

struct CTexture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = TEXTURE_FORMAT_RGBA8;
    // Generated mip-maps: levels below the top that may be made (0 = no
    // limit). A pre-built chain (TEXTURE_FLAG_MIP_CHAIN): its level count.
    int32_t mipLimit = 0;
    uint32_t flags = 0;
    // Samples per pixel of the target drawn into: above 1 when the device
    // made a multisampled copy that draws go to, resolved into the texture
    // before it is sampled or read.
    int32_t sampleCount = 1;
    // The multisampled copy was drawn into since it was last resolved.
    bool resolvePending = false;
    // Levels the next device texture is made with (set when it is prepared).
    int32_t deviceLevels = 1;
    bool renderTarget = false;
    std::vector<uint32_t> pixels;  // RGBA8 CPU copy: 0xAABBGGRR rows, top first (empty for targets)
    // CPU copy of every other format, kept as given: rows of pixels, or rows
    // of 4 x 4 blocks, the further levels of a pre-built chain following.
    std::vector<uint8_t> raw;
    // An encoded image (in memory that outlives the texture) the RGBA8 copy
    // is decoded from while the device texture is made; the copy is freed
    // after the upload and decoded again when the device texture is remade.
    const uint8_t* source = nullptr;
    int64_t sourceSize = 0;
    bool sourceScalable = false;
    void* device = nullptr;        // the back end's objects, made on demand
    int32_t id = -1;
    CTexture* next = nullptr;      // texture list
};

// Head of the list of every texture record.
extern CTexture* g_TextureList;

// ---- formats ------------------------------------------------------------------------
// The DXGI format number of a texture format (0: none).
int32_t Texture_FormatToDXGI(int32_t format);
// Whether the format's data is laid out in 4 x 4 blocks of 16 bytes.
bool Texture_FormatIsBlockCompressed(int32_t format);
// Bytes of one row of a level `width` wide (a block row for the compressed
// formats); computed in 64 bits.
int64_t Texture_RowPitch(int32_t format, int64_t width);
// Rows of a level `height` high (block rows: height / 4, at least one).
int64_t Texture_RowCount(int32_t format, int64_t height);
// Bytes of one level; -1 for a negative size or a format without a device format.
int64_t Texture_LevelBytes(int32_t format, int64_t width, int64_t height);
// Levels generated below a width x height top down to 1 x 1, top included,
// at most limit + 1 when limit is above 0.
int32_t Texture_GeneratedLevels(int32_t width, int32_t height, int32_t limit);
// Makes the next smaller RGBA8 level: each channel of a 2 x 2 block
// averaged and rounded down (an odd last row or column dropped); a level 1
// pixel wide or high averages pairs along its long side. The new size in
// outWidth, outHeight; dst holds max(1, w / 2) x max(1, h / 2) pixels.
void Texture_BoxFilterLevel(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst, int32_t* outWidth,
                            int32_t* outHeight);

// ---- records ------------------------------------------------------------------------
// A new record linked at the head of the list (no device objects yet).
CTexture* Texture_Create(int32_t width, int32_t height, int32_t format, const uint32_t* pixels, bool renderTarget);
// A new record holding a copy of data in any format with a device format:
// one level, or with levels > 1 a pre-built chain of that many halving
// levels one after the other. Null (with a message) for a size outside
// 1..TEXTURE_MAX_DIMENSION, a format without a device format or data
// shorter than the levels need; bytes past them are ignored.
CTexture* Texture_CreateFromData(int32_t width, int32_t height, int32_t format, const void* data, int64_t size,
                                 int32_t levels);
// An empty depth-stencil texture (format 8) of that size.
CTexture* Texture_CreateDepth(int32_t width, int32_t height);
// Unlinks the record, forgets it everywhere it is bound and frees it.
void Texture_Free(CTexture* texture);
// Releases the device objects of one texture (made again on next use).
void Texture_Flush(CTexture* texture);
// Releases the device objects of every texture (device loss, shutdown).
void Texture_FlushAll();

// Copies width x height pixels of a format into the texture's CPU copy at
// its top-left corner (made when missing), repeating the image's last column
// and row once beyond it when the texture is larger, for filtering; then
// uploads the whole copy when the texture has device objects. True with
// nothing done for an empty size; false with a message when the format is
// not the texture's, the buffer is shorter than the rows copied, or the
// texture is a target or of a block-compressed format.
bool Texture_CopySurface(CTexture* texture, int32_t width, int32_t height, const void* pixels, int64_t byteCount,
                         int32_t format);
// Uploads a rectangle of the CPU copy (clipped to the texture) to the
// device texture; false only without a texture or CPU copy.
bool Texture_UpdateRect(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
