// In-memory bitmaps. Pixels are 32-bit words 0xAABBGGRR (bytes in memory R,
// G, B, A), straight alpha, rows top-down with no gap between them.
//
// IBitmap is a bitmap with a format, a size and a lockable pixel block;
// CBitmap32 keeps its pixels in a BitmapBlock: a 52-byte header laid out as a
// Windows bitmap file header without its signature, followed by the 40-byte
// information header, then the rows. CSingleBitmapFrames hands out copies of
// one image as the frames of a strip. CRGBABitmap is the plain RGBA image a
// sprite keeps per frame while it can still change at run time.
#pragma once

#include <cstdint>

enum BitmapFormat : int32_t {
    BITMAP_FORMAT_1BPP = 1,
    BITMAP_FORMAT_4BPP = 2,
    BITMAP_FORMAT_8BPP = 3,
    BITMAP_FORMAT_15BPP = 4,
    BITMAP_FORMAT_16BPP = 5,
    BITMAP_FORMAT_24BPP = 6,
    BITMAP_FORMAT_32BPP = 7,
};

// Bytes per row of a format at a width (integer division toward zero).
int32_t Bitmap_Stride(int32_t format, int32_t width);

// The block header; rows start `dataOffset` bytes into the block.
constexpr uint32_t BITMAP_BLOCK_HEADER = 52;
struct BitmapBlockHeader {
    uint32_t fileSize;
    uint16_t reserved1, reserved2;
    uint32_t dataOffset;
    uint32_t infoSize;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize, xResolution, yResolution, coloursUsed, coloursImportant;
};
static_assert(sizeof(BitmapBlockHeader) == BITMAP_BLOCK_HEADER, "bitmap block header is 52 bytes");
using BitmapBlock = uint8_t;

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // Allocates the block on first use; returns the first row (null when the
    // block cannot be had), and the given row and the stride when asked.
    virtual uint8_t* Lock(int32_t row, uint8_t** rowOut, int32_t* strideOut) = 0;
    virtual void Unlock(uint8_t* pointer) = 0;
    virtual void CopyFrom(IBitmap* source) = 0;
    virtual void FreeData() = 0;
    virtual void* GetAuxPointer() = 0;
    virtual void AttachBlock(BitmapBlock* block, int32_t size) = 0;
};

class CBitmap32 final : public IBitmap {
public:
    ~CBitmap32() override;
    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return m_format; }
    uint8_t* Lock(int32_t row, uint8_t** rowOut, int32_t* strideOut) override;
    void Unlock(uint8_t*) override {}
    void CopyFrom(IBitmap* source) override;
    void FreeData() override;
    void* GetAuxPointer() override { return m_aux; }
    void AttachBlock(BitmapBlock* block, int32_t size) override;

    const BitmapBlock* Block() const { return m_block; }
    int32_t BlockSize() const { return m_blockSize; }

private:
    BitmapBlock* m_block = nullptr;
    void* m_aux = nullptr;
    uint8_t* m_rows = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_format = BITMAP_FORMAT_32BPP;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
};

// An empty 32-bit bitmap: size 0, no block.
CBitmap32* Bitmap_Create();

class IBitmapFrames {
public:
    virtual ~IBitmapFrames() = default;
    virtual bool HasSeparateFrames() = 0;
    virtual int32_t GetFrameCount() = 0;
    // A new bitmap owned by the caller, or null.
    virtual IBitmap* GetFrame(int32_t index) = 0;
};

class CSingleBitmapFrames final : public IBitmapFrames {
public:
    // Takes the block (a 52-byte header with width and height, then 32-bit rows).
    CSingleBitmapFrames(BitmapBlock* block, int32_t frameCount) : m_block(block), m_frameCount(frameCount) {}
    ~CSingleBitmapFrames() override;
    bool HasSeparateFrames() override { return false; }
    int32_t GetFrameCount() override { return m_frameCount; }
    IBitmap* GetFrame(int32_t index) override;

private:
    BitmapBlock* m_block;
    int32_t m_frameCount;
};

struct BitmapRect {
    float left, top, right, bottom;
};

class CRGBABitmap {
public:
    CRGBABitmap() = default;
    CRGBABitmap(const CRGBABitmap& source);
    // Opaque black; sizes below 1 become 1.
    CRGBABitmap(int32_t width, int32_t height);
    CRGBABitmap& operator=(const CRGBABitmap& source);
    virtual ~CRGBABitmap();

    static CRGBABitmap FromBitmap(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha);
    static CRGBABitmap FromBitmapOpaque(IBitmap* source, bool removeBackground, bool smooth);
    static CRGBABitmap FromBitmapAlpha(IBitmap* source, bool removeBackground, bool smooth);

    void Resize(int32_t width, int32_t height);
    void GetOpaqueBounds(BitmapRect* rect) const;
    // A new 32-bit bitmap owned by the caller; null when not valid.
    CBitmap32* ToBitmap() const;

    // Parks a buffer the bitmap owns without holding pixels (valid stays 0).
    void ParkBlob(uint8_t* bytes, int32_t byteSize);

    uint8_t valid = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t byteSize = 0;
    uint32_t* pixels = nullptr;

private:
    void Release();
    // After a copy: the background removed and the edges smoothed when asked.
    void FinishCopy(bool removeBackground, bool smooth);
    void RemoveBackground();
    void Smooth();
};
