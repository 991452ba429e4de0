// Bitmaps: the block layout, strip frames, and the RGBA bitmap's background
// removal, smoothing, resizing and opaque bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "assets/Bitmap.h"
#include "core/MemoryManager.h"

namespace {

// Checks how bitmap pixels are laid out and changed, on small pictures built in memory.
// Block-based sources are filled through Lock, turned into RGBA bitmaps by the FromBitmap
// functions and compared through the public pixels array. Colours are packed with red in the
// lowest byte and alpha in the highest, so Px(1, 2, 3, 4) is 0x04030201 and a shift right by 24
// leaves the alpha. The tests share no state; those that need a uniform picture start from Filled.
uint32_t Px(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

CRGBABitmap Filled(int32_t w, int32_t h, uint32_t colour) {
    CRGBABitmap b(w, h);
    for (int32_t i = 0; i < w * h; ++i) b.pixels[i] = colour;
    return b;
}

// Widths are 17 so that rounding shows: format 1 gives 17 / 8 = 2 and format 2 gives 17 / 2 = 8,
// both rounded down, and format 6 gives 17 * 3 = 51 with no padding to four bytes. The unknown
// format 99 is sized like format 7, at four bytes a pixel.
TEST(Bitmap32, StrideFollowsTheFormatAndLockMakesTheBlock) {
    struct Case {
        int32_t format, width, stride;
    } cases[] = {{1, 17, 2}, {2, 17, 8}, {3, 17, 17}, {4, 17, 34}, {5, 17, 34}, {6, 17, 51}, {7, 17, 68}, {99, 17, 68}};
    for (const Case& c : cases) EXPECT_EQ(Bitmap_Stride(c.format, c.width), c.stride) << c.format;

    std::unique_ptr<CBitmap32> empty(Bitmap_Create());
    uint8_t* first = empty->Lock(0, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(empty->BlockSize(), 52) << "a 0 x 0 bitmap's block is its header";
    EXPECT_EQ(first, empty->Block() + 52);

    std::unique_ptr<CBitmap32> b(Bitmap_Create());
    b->SetWidth(3);
    b->SetHeight(2);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    // Lock returns the first row and puts the address of the row asked for in its second argument;
    // here row 1 lies 3 * 4 = 12 bytes on.
    uint8_t* rows = b->Lock(1, &row, &stride);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(row, rows + 12);
    uint32_t offset;
    std::memcpy(&offset, b->Block() + 8, 4);
    EXPECT_EQ(offset, 52u);
}

TEST(BitmapFrames, EachFrameIsItsOwnCopyAndPastTheCountIsNull) {
    const int32_t w = 2, h = 2;
    auto* block = static_cast<BitmapBlock*>(MEM_ALLOC(52 + w * h * 4));
    BitmapBlockHeader hdr{};
    hdr.dataOffset = 52;
    hdr.width = w;
    hdr.height = h;
    hdr.bitCount = 32;
    std::memcpy(block, &hdr, sizeof hdr);
    const uint32_t px[4] = {Px(1, 2, 3, 4), Px(5, 6, 7, 8), Px(9, 10, 11, 12), Px(13, 14, 15, 16)};
    std::memcpy(block + 52, px, sizeof px);
    // Both frames come from the same 2 x 2 block. The caller owns what GetFrame returns, and the
    // differing Lock addresses show that writing to one frame cannot change the other.
    CSingleBitmapFrames frames(block, 2);
    EXPECT_FALSE(frames.HasSeparateFrames());
    EXPECT_EQ(frames.GetFrame(2), nullptr);
    EXPECT_EQ(frames.GetFrame(-1), nullptr);
    std::unique_ptr<IBitmap> a(frames.GetFrame(0)), b(frames.GetFrame(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWidth(), 2);
    uint8_t* ra = a->Lock(0, nullptr, nullptr);
    uint8_t* rb = b->Lock(0, nullptr, nullptr);
    EXPECT_NE(ra, rb);
    EXPECT_EQ(std::memcmp(ra, px, sizeof px), 0);
    CRGBABitmap copy = CRGBABitmap::FromBitmapAlpha(a.get(), false, false);
    ASSERT_TRUE(copy.valid);
    EXPECT_EQ(copy.pixels[3], px[3]);
    CRGBABitmap opaque = CRGBABitmap::FromBitmapOpaque(a.get(), false, false);
    EXPECT_EQ(opaque.pixels[0], Px(1, 2, 3, 255)) << "alpha of a 32-bit source is dropped";
}

TEST(RGBABitmap, OpaqueBoundsEdgeCases) {
    BitmapRect r;
    Filled(3, 4, 0).GetOpaqueBounds(&r);
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 0, 0}));
    // The expected 0, 3, 0, 0 is what an empty scan leaves: left and top at the last column and
    // row, right and bottom at 0. With a width of 1, left is 0 and not above right, so top stays
    // 3.
    Filled(1, 4, 0).GetOpaqueBounds(&r);
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 3, 0, 0}))
        << "one column wide: only left > right resets the rectangle";
    CRGBABitmap one = Filled(6, 7, 0);
    // Index 5 * 6 + 3 is column 3 of row 5. The bounds are inclusive, so right equals left for a
    // single pixel, and an alpha of 1 is enough to count.
    one.pixels[5 * 6 + 3] = Px(1, 1, 1, 1);
    one.GetOpaqueBounds(&r);
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{3, 5, 3, 5}));
}

TEST(RGBABitmap, BackgroundRemovalAndSmoothing) {
    // The key is the bottom-left pixel's colour.
    std::unique_ptr<CBitmap32> src(Bitmap_Create());
    src->SetWidth(3);
    src->SetHeight(3);
    auto* rows = reinterpret_cast<uint32_t*>(src->Lock(0, nullptr, nullptr));
    const uint32_t key = Px(255, 0, 255, 255), ink = Px(10, 20, 30, 255);
    for (int i = 0; i < 9; ++i) rows[i] = key;
    rows[4] = ink;
    CRGBABitmap b = CRGBABitmap::FromBitmap(src.get(), true, false, true);
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(b.pixels[4], ink);
    EXPECT_EQ(b.pixels[1], Px(10, 20, 30, 0)) << "a transparent pixel takes its opaque neighbour's colour";
    EXPECT_EQ(b.pixels[0] >> 24, 0u);

    CRGBABitmap single = Filled(1, 1, ink);
    // The only pixel is also the bottom-left one, so it is its own key.
    std::unique_ptr<CBitmap32> one(single.ToBitmap());
    CRGBABitmap removed = CRGBABitmap::FromBitmap(one.get(), true, false, true);
    EXPECT_EQ(removed.pixels[0] >> 24, 0u) << "a 1 x 1 bitmap loses its only pixel";

    // Smoothing: the eight neighbours of a lone transparent pixel drop to 223.
    CRGBABitmap s = Filled(3, 3, ink);
    // Each pixel of the ring touches the transparent centre exactly once, and that one contact
    // costs 32 of alpha: 255 - 32 = 223.
    s.pixels[4] = Px(0, 0, 0, 0);
    std::unique_ptr<CBitmap32> sb(s.ToBitmap());
    CRGBABitmap smooth = CRGBABitmap::FromBitmap(sb.get(), false, true, true);
    for (int i = 0; i < 9; ++i)
        if (i != 4) {
            EXPECT_EQ(smooth.pixels[i] >> 24, 223u) << i;
        }
}

TEST(RGBABitmap, ResizeSamplesAndSourcesOfOtherFormatsGiveNothing) {
    CRGBABitmap b(4, 4);
    for (int i = 0; i < 16; ++i) b.pixels[i] = Px(uint32_t(i), 0, 0, 255);
    // Resizing picks pixels and does not blend them: halving 4 x 4 takes columns and rows 0 and 2,
    // which are the indices 0, 2, 8 and 10 seen in the red channel.
    b.Resize(2, 2);
    EXPECT_EQ(b.byteSize, 16);
    EXPECT_EQ((std::vector<uint32_t>(b.pixels, b.pixels + 4)),
              (std::vector<uint32_t>{Px(0, 0, 0, 255), Px(2, 0, 0, 255), Px(8, 0, 0, 255), Px(10, 0, 0, 255)}));

    std::unique_ptr<CBitmap32> eight(Bitmap_Create());
    eight->SetFormat(BITMAP_FORMAT_8BPP);
    eight->SetWidth(4);
    eight->SetHeight(4);
    CRGBABitmap none = CRGBABitmap::FromBitmapOpaque(eight.get(), false, false);
    EXPECT_EQ(none.valid, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(CRGBABitmap::FromBitmapAlpha(nullptr, false, false).valid, 0);
    // Sizes below one are raised, so there is a pixel to read, and it starts as opaque black.
    CRGBABitmap tiny(0, -5);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.pixels[0], Px(0, 0, 0, 255));
}

}  // namespace
