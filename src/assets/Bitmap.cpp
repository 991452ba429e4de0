/*
 * Holds bitmaps in two forms, a block with a header and a format, and a plain RGBA image, and
 * converts between them. A conversion to RGBA locks the source, copies it row by row, unlocks it,
 * and then optionally removes the background and softens the edges. Each object owns its buffer,
 * which comes from MEM_ALLOC and goes back through MEM_FREE. Failures show as a null result or an
 * image with valid at 0, so callers have to test for them.
 */
#include "assets/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/MemoryManager.h"

namespace {

// Bytes of a width x height x 4 image, or 0 when the size is not positive or
// would not fit an int32 byte count.
uint64_t PixelBytes(int64_t width, int64_t height) {
    // The 64-bit product cannot wrap for int32 sizes. 16384 x 16384 gives 1073741824 bytes and
    // passes, while 32768 x 16384 gives 2147483648, one above the limit, and returns 0.
    if (width <= 0 || height <= 0) return 0;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    return bytes > 0x7FFFFFFFu ? 0 : bytes;
}

BitmapBlockHeader ReadHeader(const BitmapBlock* block) {
    BitmapBlockHeader h;
    // Copied out because a block is a plain byte array, with no promise of the header's alignment.
    std::memcpy(&h, block, sizeof h);
    return h;
}

int32_t FormatOfBitCount(uint16_t bits) {
    switch (bits) {
    case 1: return BITMAP_FORMAT_1BPP;
    case 4: return BITMAP_FORMAT_4BPP;
    case 8: return BITMAP_FORMAT_8BPP;
    case 15: return BITMAP_FORMAT_15BPP;
    case 16: return BITMAP_FORMAT_16BPP;
    case 24: return BITMAP_FORMAT_24BPP;
    // Any other bit count, including 0, is treated as 32 bits.
    default: return BITMAP_FORMAT_32BPP;
    }
}

}  // namespace

// Rows are not padded: 5 pixels at 24 bits take 15 bytes, and 10 pixels at 1 bit take 1 byte
// because the division truncates.
int32_t Bitmap_Stride(int32_t format, int32_t width) {
    const int64_t w = width;
    int64_t stride;
    switch (format) {
    case BITMAP_FORMAT_1BPP: stride = w / 8; break;
    case BITMAP_FORMAT_4BPP: stride = w / 2; break;
    case BITMAP_FORMAT_8BPP: stride = w; break;
    case BITMAP_FORMAT_15BPP:
    case BITMAP_FORMAT_16BPP: stride = 2 * w; break;
    case BITMAP_FORMAT_24BPP: stride = 3 * w; break;
    default: stride = 4 * w; break;
    }
    // The product is made in 64 bits and clamped, so a width of 600000000 at 32 bits gives
    // INT32_MAX instead of wrapping negative.
    return static_cast<int32_t>(std::clamp<int64_t>(stride, INT32_MIN, INT32_MAX));
}

// ---- CBitmap32 ---------------------------------------------------------------------------

CBitmap32* Bitmap_Create() { return new CBitmap32(); }

CBitmap32::~CBitmap32() { FreeData(); }

// Size and format have to be set before the first Lock, which sizes the block from them; changing
// them later updates the stride but does not reallocate.
void CBitmap32::SetWidth(int32_t width) {
    m_width = width;
    m_stride = Bitmap_Stride(m_format, m_width);
}

void CBitmap32::SetHeight(int32_t height) {
    m_height = height;
    m_stride = Bitmap_Stride(m_format, m_width);
}

void CBitmap32::SetFormat(int32_t format) {
    m_format = format;
    m_stride = Bitmap_Stride(m_format, m_width);
}

uint8_t* CBitmap32::Lock(int32_t row, uint8_t** rowOut, int32_t* strideOut) {
    if (!m_block) {
        // Negative sizes count as 0, so even an empty bitmap gets a block holding just the header.
        // A 10 x 4 image at 32 bits needs 40 * 4 + 52 = 212 bytes.
        const int64_t rows = int64_t(std::max(m_stride, 0)) * int64_t(std::max(m_height, 0));
        const uint64_t size = uint64_t(rows) + BITMAP_BLOCK_HEADER;
        // The block size is kept in an int32, so anything larger is refused before allocating.
        if (size > 0x7FFFFFFFu) return nullptr;
        m_block = static_cast<BitmapBlock*>(MEM_ALLOC(size));
        if (!m_block) return nullptr;
        m_blockSize = static_cast<int32_t>(size);
        const uint32_t offset = BITMAP_BLOCK_HEADER;
        std::memcpy(m_block + offsetof(BitmapBlockHeader, dataOffset), &offset, 4);
        m_rows = m_block + BITMAP_BLOCK_HEADER;
    }
    if (strideOut) *strideOut = m_stride;
    // The row is not range-checked here; the caller must keep it within the height.
    if (rowOut) *rowOut = m_rows + int64_t(row) * m_stride;
    return m_rows;
}

// The row pointer points into the block, so both are cleared together. Size, format and stride
// stay as they were.
void CBitmap32::FreeData() {
    MEM_FREE(m_block);
    m_block = nullptr;
    m_rows = nullptr;
    m_blockSize = 0;
}

// Takes ownership of a block that must begin with a filled-in header. With a null block the old
// data is still freed and the size fields stay unchanged.
void CBitmap32::AttachBlock(BitmapBlock* block, int32_t size) {
    FreeData();
    if (!block) return;
    m_block = block;
    m_blockSize = size;
    const BitmapBlockHeader h = ReadHeader(block);
    m_rows = block + h.dataOffset;
    m_width = h.width;
    m_height = h.height;
    // The rows are taken as 32-bit whatever bit count the header gives, unlike in CopyFrom.
    m_format = BITMAP_FORMAT_32BPP;
    m_stride = Bitmap_Stride(m_format, m_width);
}

void CBitmap32::CopyFrom(IBitmap* source) {
    // The bitmap's own block goes before the source is read, so the source must be a different
    // bitmap.
    FreeData();
    if (!source) return;
    m_width = source->GetWidth();
    m_height = source->GetHeight();
    auto* from = dynamic_cast<CBitmap32*>(source);
    // Another kind of bitmap, or one without a block, passes on only its width and height.
    if (!from || !from->m_block || from->m_blockSize <= 0) return;
    m_block = static_cast<BitmapBlock*>(MEM_ALLOC(uint64_t(from->m_blockSize)));
    if (!m_block) return;
    std::memcpy(m_block, from->m_block, size_t(from->m_blockSize));
    m_blockSize = from->m_blockSize;
    const BitmapBlockHeader h = ReadHeader(m_block);
    // The row pointer is worked out anew from the copied block; the source's pointer would lead
    // into memory this bitmap does not own.
    m_rows = m_block + h.dataOffset;
    m_width = h.width;
    m_height = h.height;
    m_format = FormatOfBitCount(h.bitCount);
    m_stride = Bitmap_Stride(m_format, m_width);
}

// ---- CSingleBitmapFrames ------------------------------------------------------------------

CSingleBitmapFrames::~CSingleBitmapFrames() { MEM_FREE(m_block); }

// The index is only range-checked: each valid frame is a fresh copy of the same image.
IBitmap* CSingleBitmapFrames::GetFrame(int32_t index) {
    if (!m_block || index < 0 || index >= m_frameCount) return nullptr;
    const BitmapBlockHeader h = ReadHeader(m_block);
    const uint64_t bytes = PixelBytes(h.width, h.height);
    // Refuses negative or oversized images, while a width or height of 0 still yields a block with
    // just a header.
    if (bytes == 0 && (h.width != 0 && h.height != 0)) return nullptr;
    const uint64_t size = bytes + BITMAP_BLOCK_HEADER;
    auto* copy = static_cast<BitmapBlock*>(MEM_ALLOC(size));
    if (!copy) return nullptr;
    // Header and pixels are copied in one go, so the rows must follow the 52-byte header directly.
    std::memcpy(copy, m_block, size_t(size));
    CBitmap32* frame = Bitmap_Create();
    frame->AttachBlock(copy, static_cast<int32_t>(size));
    return frame;
}

// ---- CRGBABitmap --------------------------------------------------------------------------

CRGBABitmap::CRGBABitmap(const CRGBABitmap& source) {
    valid = source.valid;
    width = source.width;
    height = source.height;
    // A parked blob has valid at 0 and is not duplicated by this constructor.
    if (source.valid && source.pixels && source.byteSize > 0) {
        pixels = static_cast<uint32_t*>(MEM_ALLOC(uint64_t(source.byteSize)));
        if (pixels) {
            byteSize = source.byteSize;
            std::memcpy(pixels, source.pixels, size_t(byteSize));
        } else {
            valid = 0;
        }
    }
}

CRGBABitmap::CRGBABitmap(int32_t w, int32_t h) {
    width = std::max(w, 1);
    height = std::max(h, 1);
    const uint64_t bytes = PixelBytes(width, height);
    pixels = bytes ? static_cast<uint32_t*>(MEM_ALLOC(bytes)) : nullptr;
    if (!pixels) {
        // When the allocation fails or the size is too large, the image stays invalid with size 0.
        width = height = 0;
        return;
    }
    valid = 1;
    byteSize = static_cast<int32_t>(bytes);
    std::fill(pixels, pixels + bytes / 4, 0xFF000000u);
}

CRGBABitmap& CRGBABitmap::operator=(const CRGBABitmap& source) {
    // Releasing first on self-assignment would free the very pixels about to be copied.
    if (this == &source) return *this;
    Release();
    valid = source.valid;
    width = source.width;
    height = source.height;
    // valid is not tested here, so a parked blob is duplicated, which the copy constructor does
    // not do.
    if (source.pixels && source.byteSize > 0) {
        pixels = static_cast<uint32_t*>(MEM_ALLOC(uint64_t(source.byteSize)));
        if (pixels) {
            byteSize = source.byteSize;
            std::memcpy(pixels, source.pixels, size_t(byteSize));
        } else {
            valid = 0;
        }
    }
    return *this;
}

CRGBABitmap::~CRGBABitmap() { Release(); }

// Width and height are left alone; the callers that go on using the image set what they need.
void CRGBABitmap::Release() {
    MEM_FREE(pixels);
    pixels = nullptr;
    byteSize = 0;
    valid = 0;
}

// Takes over the buffer, which must come from MEM_ALLOC because Release hands it to MEM_FREE. Code
// that tests valid will not read it as pixels.
void CRGBABitmap::ParkBlob(uint8_t* bytes, int32_t size) {
    Release();
    pixels = reinterpret_cast<uint32_t*>(bytes);
    byteSize = size;
}

CRGBABitmap CRGBABitmap::FromBitmap(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha) {
    return keepAlpha ? FromBitmapAlpha(source, removeBackground, smooth)
                     : FromBitmapOpaque(source, removeBackground, smooth);
}

namespace {

// A copy of a locked source bitmap made row by row by `copyRow(dst, src, w)`;
// invalid when the source cannot be read or memory runs out.
template <typename CopyRow>
CRGBABitmap CopyFromBitmap(IBitmap* source, CopyRow copyRow) {
    CRGBABitmap out;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    const uint64_t bytes = PixelBytes(w, h);
    if (bytes == 0) return out;
    int32_t stride = 0;
    const uint8_t* rows = source->Lock(0, nullptr, &stride);
    if (!rows) return out;
    out.pixels = static_cast<uint32_t*>(MEM_ALLOC(bytes));
    if (!out.pixels) {
        // Once Lock has succeeded, each way out has to unlock the source.
        source->Unlock(const_cast<uint8_t*>(rows));
        return out;
    }
    out.valid = 1;
    out.width = w;
    out.height = h;
    out.byteSize = static_cast<int32_t>(bytes);
    // Source rows are stepped by the source's stride and target rows by the width, because only
    // the target is known to have no gaps.
    for (int32_t y = 0; y < h; ++y) copyRow(out.pixels + int64_t(y) * w, rows + int64_t(y) * stride, w);
    source->Unlock(const_cast<uint8_t*>(rows));
    return out;
}

}  // namespace

CRGBABitmap CRGBABitmap::FromBitmapOpaque(IBitmap* source, bool removeBackground, bool smooth) {
    if (!source) return CRGBABitmap();
    const int32_t format = source->GetFormat();
    // Formats of 16 bits and less are refused, since the copy below reads one whole byte per
    // channel.
    if (format != BITMAP_FORMAT_24BPP && format != BITMAP_FORMAT_32BPP) return CRGBABitmap();
    const int step = format == BITMAP_FORMAT_24BPP ? 3 : 4;
    CRGBABitmap out = CopyFromBitmap(source, [step](uint32_t* d, const uint8_t* s, int32_t w) {
        // A fourth source byte is skipped and alpha is forced to 255: the bytes 0x10, 0x20, 0x30
        // become 0xFF302010.
        for (int32_t x = 0; x < w; ++x, s += step)
            d[x] = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | 0xFF000000u;
    });
    out.FinishCopy(removeBackground, smooth);
    return out;
}

CRGBABitmap CRGBABitmap::FromBitmapAlpha(IBitmap* source, bool removeBackground, bool smooth) {
    // Only 32-bit sources have an alpha byte to keep.
    if (!source || source->GetFormat() != BITMAP_FORMAT_32BPP) return CRGBABitmap();
    CRGBABitmap out = CopyFromBitmap(source, [](uint32_t* d, const uint8_t* s, int32_t w) {
        std::memcpy(d, s, size_t(w) * 4);
    });
    out.FinishCopy(removeBackground, smooth);
    return out;
}

void CRGBABitmap::FinishCopy(bool removeBackground, bool smooth) {
    if (!valid) return;
    // The background goes first because Smooth works outward from pixels with alpha 0, and an
    // opaque copy has none until then.
    if (removeBackground) RemoveBackground();
    if (smooth) Smooth();
}

void CRGBABitmap::RemoveBackground() {
    if (!valid || width <= 0 || height <= 0 || !pixels) return;
    // The key is the colour of the bottom-left pixel, as rows run top-down. Alpha is ignored in
    // the comparison, so matching pixels are cleared wherever they are in the image.
    const uint32_t key = pixels[int64_t(height - 1) * width] & 0x00FFFFFFu;
    const int64_t n = int64_t(width) * height;
    for (int64_t i = 0; i < n; ++i)
        if ((pixels[i] & 0x00FFFFFFu) == key) pixels[i] &= 0x00FFFFFFu;
    // Transparent pixels take the colour of an opaque neighbour so that
    // filtering at the edges does not bleed the key colour in.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t& p = pixels[int64_t(y) * width + x];
            if (p >> 24) continue;
            const uint32_t* from = nullptr;
            auto opaque = [&](int32_t nx, int32_t ny) {
                const uint32_t& q = pixels[int64_t(ny) * width + nx];
                return (q >> 24) ? &q : nullptr;
            };
            if (x > 0) from = opaque(x - 1, y);
            if (!from && x < width - 1) from = opaque(x + 1, y);
            if (!from && y > 0) from = opaque(x, y - 1);
            if (!from && y < height - 1) from = opaque(x, y + 1);
            // Alpha stays 0, so a recoloured pixel never serves as a source for the next one and
            // the colour spreads by just one pixel. Left is tried first, then right, above and
            // below.
            if (from) p = *from & 0x00FFFFFFu;
        }
    }
}

// Each transparent pixel takes 32 from the alpha of its neighbours, diagonals included, and the
// losses add up: 255 beside three transparent pixels ends at 159.
void CRGBABitmap::Smooth() {
    if (!valid || width <= 0 || height <= 0 || !pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (pixels[int64_t(y) * width + x] >> 24) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
                    uint32_t& q = pixels[int64_t(ny) * width + nx];
                    const uint32_t a = q >> 24;
                    // Values below 32 are left alone so the subtraction cannot wrap: 255 with
                    // eight transparent neighbours stops at 31 after seven steps.
                    if (a >= 32) q = (q & 0x00FFFFFFu) | ((a - 32) << 24);
                }
        }
    }
}

void CRGBABitmap::Resize(int32_t newWidth, int32_t newHeight) {
    if (!valid || (newWidth == width && newHeight == height)) return;
    const uint64_t bytes = PixelBytes(newWidth, newHeight);
    // An impossible size, like a failed allocation below, leaves the image unchanged.
    if (bytes == 0) return;
    auto* buffer = static_cast<uint32_t*>(MEM_ALLOC(bytes));
    if (!buffer) return;
    for (int32_t y = 0; y < newHeight; ++y) {
        // Nearest-pixel sampling that rounds down: going from 4 rows to 2 picks rows 0 and 2. As y
        // stays below newHeight, the source row stays below height.
        const int64_t sy = int64_t(y) * height / newHeight;
        for (int32_t x = 0; x < newWidth; ++x) {
            const int64_t sx = int64_t(x) * width / newWidth;
            buffer[int64_t(y) * newWidth + x] = pixels[sy * width + sx];
        }
    }
    MEM_FREE(pixels);
    pixels = buffer;
    width = newWidth;
    height = newHeight;
    byteSize = static_cast<int32_t>(bytes);
}

void CRGBABitmap::GetOpaqueBounds(BitmapRect* rect) const {
    *rect = BitmapRect{0, 0, 0, 0};
    if (!valid || width == 0 || height == 0 || !pixels) return;
    // Starts with the sides crossed so that the first visible pixel pulls them in. The bounds are
    // inclusive: pixels in columns 3 to 5 give left 3 and right 5.
    float left = float(width - 1), top = float(height - 1), right = 0, bottom = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (pixels[int64_t(y) * width + x] >> 24) {
                left = std::min(left, float(x));
                right = std::max(right, float(x));
                top = std::min(top, float(y));
                bottom = std::max(bottom, float(y));
            }
    // Sides that are still crossed mean that no pixel with alpha above 0 was met, and the zero
    // rectangle stands.
    if (left > right) return;
    *rect = BitmapRect{left, top, right, bottom};
}

CBitmap32* CRGBABitmap::ToBitmap() const {
    if (!valid || !pixels) return nullptr;
    CBitmap32* b = Bitmap_Create();
    // Format and size come before Lock, which allocates from them.
    b->SetFormat(BITMAP_FORMAT_32BPP);
    b->SetWidth(width);
    b->SetHeight(height);
    int32_t stride = 0;
    uint8_t* rows = b->Lock(0, nullptr, &stride);
    if (!rows) {
        delete b;
        return nullptr;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(rows + int64_t(y) * stride, pixels + int64_t(y) * width, size_t(width) * 4);
    b->Unlock(rows);
    return b;
}
