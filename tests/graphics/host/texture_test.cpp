// Texture formats, data and mip sizes, textures made on the null device
// (contents kept per level), stage bindings and the render-target stack.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/RenderTargets.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "host/NullFixture.h"
#include "vm/Error.h"

namespace {

// One table drives three functions, so a format's device code, its block flag and its level size
// are checked as a set. Rows with device code 0 expect a size of -1, which keeps "no such format"
// apart from a valid level that holds 0 bytes.
TEST(TextureFormats, DeviceFormatsAndDataSizes) {
    struct Case {
        int32_t format, dxgi;
        bool block;
        int64_t bytes4x4;  // one 4 x 4 level
    };
    // Block formats store 4 x 4 pixels as one block, so the size in those rows is one block of 16
    // bytes. The other sizes are pixel bytes times 16: format 12 has 1 byte per pixel and gives
    // 16, format 15 has 16 and gives 256.
    const Case cases[] = {
        {1, 71, true, 16},   {2, 71, true, 16},   {3, 74, true, 16},  {4, 74, true, 16},  {5, 77, true, 16},
        {6, 28, false, 64},  {7, 0, false, -1},   {8, 44, false, 64}, {9, 54, false, 32}, {10, 41, false, 64},
        {11, 115, false, 32}, {12, 61, false, 16}, {13, 49, false, 32}, {14, 10, false, 128},
        {15, 2, false, 256}, {16, 98, true, 16},  {17, 0, false, -1}, {0, 0, false, -1}, {-3, 0, false, -1},
    };
    for (const Case& c : cases) {
        // Failures from different rows point at the same EXPECT; the trace adds the format number
        // that tells them apart.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Texture_FormatToDXGI(c.format), c.dxgi);
        EXPECT_EQ(Texture_FormatIsBlockCompressed(c.format), c.block);
        EXPECT_EQ(Texture_LevelBytes(c.format, 4, 4), c.bytes4x4);
    }
    // Block rows hold (width + 3) / 4 blocks; a level under 4 high still has one row.
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_DXT5, 5, 8), 2 * 2 * 16);
    // Width 2 gives (2 + 3) / 4 = 1 block and height 1 still counts as one row, so the level takes
    // a whole 16-byte block although it covers 2 pixels.
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_BC7, 2, 1), 16);
    // An empty level is valid and has 0 bytes, since (0 + 3) / 4 is no block at all. A negative
    // side, tested last, is an error and returns -1, so callers must not treat the two results
    // alike.
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_BC7, 0, 4), 0);
    // Sizes past 32 bits are exact.
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_RGBA32F, 16384, 16384), int64_t(16384) * 16384 * 16);
    // 2^20 * 2^20 pixels of 4 bytes are 2^42 bytes. The same product in 32 bits would wrap to 0,
    // so the arithmetic has to widen before it multiplies.
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_RGBA8, 1 << 20, 1 << 20), int64_t(1) << 42);
    EXPECT_EQ(Texture_LevelBytes(TEXTURE_FORMAT_RGBA8, -1, 4), -1);
}

// A chain halves each side, rounding down but not below 1, until both sides are 1: 5, 2, 1 gives
// three levels and 256 down to 1 gives nine. A third argument of 0 leaves the chain whole; 2
// allows two levels below the base, hence 3.
TEST(TextureMips, LevelCountsAndBoxFilter) {
    EXPECT_EQ(Texture_GeneratedLevels(1, 5, 0), 3);
    EXPECT_EQ(Texture_GeneratedLevels(6, 1, 0), 3);
    EXPECT_EQ(Texture_GeneratedLevels(256, 16, 0), 9);
    EXPECT_EQ(Texture_GeneratedLevels(256, 16, 2), 3);
    EXPECT_EQ(Texture_GeneratedLevels(1, 1, 0), 1);

    // 1 x 5: pairs 0-1 and 2-3 averaged, pixel 4 dropped.
    const uint32_t column[5] = {0x00000010, 0x00000030, 0x10203040, 0x30405060, 0xFFFFFFFF};
    uint32_t out[4] = {};
    int32_t w = 0, h = 0;
    // A width of 1 has no neighbour to average with and must stay 1 rather than halve to 0, so
    // each result comes from two pixels, one above the other: (0x10 + 0x30) / 2 = 0x20. The five
    // rows become 5 / 2 = 2.
    Texture_BoxFilterLevel(column, 1, 5, out, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(out[0], 0x00000020u);
    EXPECT_EQ(out[1], 0x20304050u);
    // Per-channel averages round down: three transparent black and one white give 63.
    const uint32_t block[4] = {0, 0xFFFFFFFF, 0, 0};
    // Each channel is summed on its own: 255 / 4 is 63.75, cut to 63 or 0x3F. Adding whole 32-bit
    // pixels instead would carry from one channel into the next.
    Texture_BoxFilterLevel(block, 2, 2, out, &w, &h);
    EXPECT_EQ(out[0], 0x3F3F3F3Fu);
    // 3 x 3: the odd last row and column are dropped.
    const uint32_t square[9] = {4, 8, 0xFF, 4, 8, 0xFF, 0xFF, 0xFF, 0xFF};
    // The 2 x 2 block at the top left holds 4, 8, 4, 8, which averages to 24 / 4 = 6. The 0xFF
    // border would raise the result if the dropped row or column leaked in.
    Texture_BoxFilterLevel(square, 3, 3, out, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(out[0], 6u);
}

TEST(TextureRecords, DataIsRefusedWhenSizeFormatOrLengthIsWrong) {
    // Shared by the whole table. The row 20000 pixels wide claims 80000 bytes, more than the 65536
    // here, so it relies on the size being refused before the data are read.
    const std::vector<uint8_t> data(1 << 16, 0x5A);
    struct Case {
        int32_t w, h, format, levels;
        int64_t size;
        bool made;
    };
    // Data must cover the whole chain. For 8 x 8 blocks the levels are 8, 4, 2 and 1 pixels wide
    // and take 64 + 16 + 16 + 16 = 112 bytes; the next row offers 111 and is refused. The last row
    // shows rows packed without padding: 3 * 2 * 2 = 12.
    const Case cases[] = {
        {4, 4, TEXTURE_FORMAT_DXT5, 1, 16, true},    {8, 8, TEXTURE_FORMAT_BC7, 4, 64 + 16 + 16 + 16, true},
        {8, 8, TEXTURE_FORMAT_BC7, 4, 64 + 16 + 16 + 15, false},
        {0, 4, TEXTURE_FORMAT_RGBA8, 1, 0, false},   {4, -2, TEXTURE_FORMAT_RGBA8, 1, 64, false},
        {20000, 4, TEXTURE_FORMAT_R8, 1, 80000, false}, {4, 4, TEXTURE_FORMAT_DDS_UNKNOWN, 1, 64, false},
        {4, 4, 99, 1, 64, false},                    {4, 4, TEXTURE_FORMAT_DEPTH_STENCIL, 1, 64, false},
        {4, 4, TEXTURE_FORMAT_RGBA8, 1, 63, false},  {3, 2, TEXTURE_FORMAT_RG8, 1, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
        CTexture* t = Texture_CreateFromData(c.w, c.h, c.format, data.data(), c.size, c.levels);
        EXPECT_EQ(t != nullptr, c.made);
        if (!t) continue;
        EXPECT_EQ(t->format, c.format);
        // A record keeps its contents either as raw bytes or as 32-bit pixels. Adding both sizes
        // checks the total without depending on which store a format uses, and would also show
        // data kept twice.
        EXPECT_EQ(int64_t(t->raw.size() + t->pixels.size() * 4), c.size);
        EXPECT_EQ((t->flags & TEXTURE_FLAG_MIP_CHAIN) != 0, c.levels > 1);
        Texture_Free(t);
    }
    // The size of 64 is right for 4 x 4 RGBA8, so the null pointer alone causes the refusal.
    EXPECT_EQ(Texture_CreateFromData(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, 64, 1), nullptr);
}

using TextureDeviceTest = NullGraphicsTest;

// The device texture is made when the texture is bound, and its level count follows the stage's
// SS_MIPENABLE at that moment. Each step therefore sets the sampler state first and binds
// afterwards; changing the state alone would leave the levels as they were.
TEST_F(TextureDeviceTest, MipLevelsFollowTheStageMipMode) {
    std::vector<uint32_t> px(5 * 1);
    // All four channels of pixel i hold 0x10 * i, at most 0x40, so the averages below can be read
    // off one channel and no channel overflows.
    for (uint32_t i = 0; i < 5; ++i) px[i] = 0x10101010u * i;
    CTexture* t = Texture_Create(1, 5, TEXTURE_FORMAT_RGBA8, px.data(), false);
    g_RenderStateManager.SetSamplerState(2, SS_MIPENABLE, 1);
    Graphics_SetTexture(2, t);
    ASSERT_EQ(dev->BoundTexture(2), t);
    ASSERT_EQ(NullDevice::LevelCount(t), 3);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t>* l1 = NullDevice::LevelBytes(t, 1, &w, &h);
    ASSERT_TRUE(l1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    uint32_t p1[2];
    std::memcpy(p1, l1->data(), 8);
    EXPECT_EQ(p1[0], 0x08080808u);  // (0 + 0x10) / 2
    EXPECT_EQ(p1[1], 0x28282828u);  // (0x20 + 0x30) / 2
    EXPECT_TRUE(t->flags & TEXTURE_FLAG_HAS_MIPS);
    // Mode 0 wants none: the texture is made again with one level.
    g_RenderStateManager.SetSamplerState(2, SS_MIPENABLE, 0);
    // The stage is emptied first because binding the texture it already holds is skipped. Without
    // this step the new mip mode would not be looked at and the old levels would remain.
    Graphics_SetTexture(2, nullptr);
    Graphics_SetTexture(2, t);
    EXPECT_EQ(NullDevice::LevelCount(t), 1);
    EXPECT_FALSE(t->flags & TEXTURE_FLAG_HAS_MIPS);
    // Mode 2 only for textures that want mip-maps.
    g_RenderStateManager.SetSamplerState(2, SS_MIPENABLE, 2);
    Graphics_SetTexture(2, nullptr);
    Graphics_SetTexture(2, t);
    EXPECT_EQ(NullDevice::LevelCount(t), 1);
    // Mode 2 leaves the choice to the texture: the same binding gave one level before this flag
    // was set and gives the full chain of three after it.
    t->flags |= TEXTURE_FLAG_MIPS_WANTED;
    Graphics_SetTexture(2, nullptr);
    Graphics_SetTexture(2, t);
    EXPECT_EQ(NullDevice::LevelCount(t), 3);
    Texture_Free(t);
}

// The four levels lie one after another in the source, largest first. The test walks them with a
// running offset, so a wrong size or start in one level also shows in those after it.
TEST_F(TextureDeviceTest, CompressedChainKeepsEveryLevelsBlocks) {
    std::vector<uint8_t> data(64 + 16 + 16 + 16);
    // There are 112 bytes, fewer than 256, so no value repeats and a level copied from the wrong
    // offset can't match by chance.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    CTexture* t = Texture_CreateFromData(8, 8, TEXTURE_FORMAT_BC7, data.data(), int64_t(data.size()), 4);
    ASSERT_TRUE(t);
    Graphics_SetTexture(0, t);
    ASSERT_EQ(dev->BoundTexture(0), t);
    ASSERT_EQ(NullDevice::LevelCount(t), 4);
    size_t offset = 0;
    for (int32_t level = 0; level < 4; ++level) {
        int32_t w = 0, h = 0;
        const std::vector<uint8_t>* bytes = NullDevice::LevelBytes(t, level, &w, &h);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(w, 8 >> level);
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + long(offset), data.begin() + long(offset + bytes->size())),
                  *bytes);
        offset += bytes->size();
    }
    // Ending on exactly 112 proves that the device levels together use the source up, with no
    // bytes left over.
    EXPECT_EQ(offset, data.size());
    uint32_t px = 0;
    EXPECT_FALSE(g_GpuDevice->ReadPixels(t, 0, 0, 1, 1, &px)) << "blocks are not read back as pixels";
    Texture_Free(t);
}

TEST_F(TextureDeviceTest, TexturesWithoutADeviceFormatOrTooLargeBindTheBlankTexture) {
    CTexture* huge = Texture_Create(20000, 20000, TEXTURE_FORMAT_R8, nullptr, true);
    CTexture* nameless = Texture_Create(4, 4, TEXTURE_FORMAT_DDS_UNKNOWN, nullptr, false);
    // A texture that can't be made puts the blank texture on the device while the stage table
    // records nullptr. That record matters: if the table held the failed texture, a later attempt
    // to bind it would look unchanged and be skipped.
    for (CTexture* t : {huge, nameless}) {
        Graphics_SetTexture(1, t);
        EXPECT_EQ(dev->BoundTexture(1), g_Device.blankTexture);
        EXPECT_EQ(t->device, nullptr);
        EXPECT_EQ(g_StageTextures[1], nullptr);
    }
    // One creation is made to fail, for lack of memory. Unlike the two textures above, this one is
    // valid, so the failure must not be remembered: the first binding falls back to the blank
    // texture and the second one succeeds.
    dev->FailNext(NullCall::PrepareTexture, GPU_E_OUTOFMEMORY);
    CTexture* t = Texture_Create(2, 2, TEXTURE_FORMAT_RGBA8, nullptr, false);
    Graphics_SetTexture(1, t);
    EXPECT_EQ(dev->BoundTexture(1), g_Device.blankTexture);
    Graphics_SetTexture(1, t);  // made at the next binding
    EXPECT_EQ(dev->BoundTexture(1), t);
    for (CTexture* x : {huge, nameless, t}) Texture_Free(x);
}

TEST_F(TextureDeviceTest, BindingsAreSkippedWhenUnchangedAndCounted) {
    CTexture* t = Texture_Create(2, 2, TEXTURE_FORMAT_RGBA8, nullptr, false);
    // The counter is global and earlier work may have moved it, so the checks compare against this
    // starting value.
    const uint32_t before = g_TextureSwapCount;
    Graphics_SetTexture(4, t);
    Graphics_SetTexture(4, t);
    EXPECT_EQ(g_TextureSwapCount, before + 1);
    // The third argument forces the binding. It reaches the device, and is counted, even though
    // the stage already holds this texture.
    Graphics_SetTexture(4, t, true);
    EXPECT_EQ(g_TextureSwapCount, before + 2);
    Graphics_ResetTextureStages();
    for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(dev->BoundTexture(s), g_Device.blankTexture);
    // The stage number is out of range and the call must simply return; there is no result to
    // check, so the test passes by getting past it.
    Graphics_SetTexture(9, t);  // no such stage
    Texture_Free(t);
}

TEST_F(TextureDeviceTest, StackPushesEightLevelsAndPopsNotBelowZero) {
    CTexture* a = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    const int32_t base = g_RenderTargetStack.current;
    ASSERT_EQ(base, 0);
    // A push comes before the set because a set changes the current level. Level 0 thus keeps the
    // screen texture, which is what the pops at the end must bring back.
    ASSERT_TRUE(RenderTarget_PushLevel());
    ASSERT_TRUE(RenderTarget_Set(0, a, nullptr));
    EXPECT_EQ(dev->Target(), a);
    EXPECT_EQ(dev->DepthTarget(), a) << "without a depth texture the target's own depth buffer";
    // The push above already made level 1, so this loop makes levels 2 to 8. With level 0 the
    // stack then holds nine levels for eight pushes.
    for (int32_t i = 2; i <= 8; ++i) EXPECT_TRUE(RenderTarget_PushLevel()) << i;
    EXPECT_FALSE(RenderTarget_PushLevel()) << "a ninth push is refused";
    EXPECT_EQ(g_RenderTargetStack.current, 8);
    EXPECT_EQ(g_RenderTargetStack.levels[8].colour[0], a) << "pushed levels copy the level below";
    // Colour slots run from 0 to 3, so 4 and -1 are the nearest indexes outside the range on
    // either side.
    EXPECT_FALSE(RenderTarget_Set(4, a, nullptr));
    EXPECT_FALSE(RenderTarget_Set(-1, a, nullptr));
    for (int32_t i = 0; i < 8; ++i) RenderTarget_PopLevel();
    EXPECT_EQ(g_RenderTargetStack.current, 0);
    EXPECT_EQ(dev->Target(), g_Device.screenTexture);
    // One pop more than there were pushes leaves both the level number and the bound target as
    // they are, so an unmatched pop can't take the screen away.
    RenderTarget_PopLevel();  // not below 0
    EXPECT_EQ(g_RenderTargetStack.current, 0);
    EXPECT_EQ(dev->Target(), g_Device.screenTexture);
    Texture_Free(a);
}

TEST_F(TextureDeviceTest, TargetsOfAPushedLevelAreNotBoundAsTextures) {
    CTexture* colour = Texture_Create(8, 8, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* depth = Texture_CreateDepth(8, 8);
    CTexture* other = Texture_Create(8, 8, TEXTURE_FORMAT_RGBA8, nullptr, false);
    Graphics_SetTexture(0, other);
    // Binding is allowed while the texture is in no target slot. The refusals below come from its
    // role as a target of the current level, not from its having been created as one.
    Graphics_SetTexture(1, colour);
    EXPECT_EQ(dev->BoundTexture(1), colour);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, colour, nullptr);
    EXPECT_EQ(dev->BoundTexture(1), g_Device.blankTexture) << "made a target: unbound from its stage";
    DebugOutput_ClearCapture();
    Graphics_SetTexture(0, colour);
    EXPECT_EQ(Output(), "Trying to set texture that is also bound as depth buffer - bailing...\n");
    EXPECT_EQ(dev->BoundTexture(0), other) << "the stage keeps its texture";
    // The message depends on the depth slot. Without a depth texture the colour target supplies
    // its own depth, so it is the depth target too and was reported as that. With a separate depth
    // texture the same call reports a surface instead.
    RenderTarget_Set(0, colour, depth);
    EXPECT_EQ(dev->DepthTarget(), depth);
    DebugOutput_ClearCapture();
    Graphics_SetTexture(0, colour);
    EXPECT_EQ(Output(), "Trying to set texture that is also bound as surface - bailing...\n");
    Graphics_SetTexture(0, depth);
    EXPECT_NE(Output().find("also bound as depth buffer"), std::string::npos);
    // Forcing skips the check for bound targets as well as the one for an unchanged stage, so it
    // is up to the caller to know that the binding is wanted.
    Graphics_SetTexture(0, colour, true);
    EXPECT_EQ(dev->BoundTexture(0), colour) << "forced";
    // Freeing a target is refused while it is one; the screen texture is not.
    Error_ResetState();
    g_ErrorState.headless = true;
    // The refused free must leave the texture alive, as it is still used below. It is freed for
    // good after the pop, once no level holds it.
    Texture_Free(colour);
    EXPECT_NE(std::string(Error_LastText()).find(
                  "Cannot free this surface - call surface_reset_target before calling surface_free"),
              std::string::npos);
    Error_ResetState();
    EXPECT_TRUE(RenderTarget_HoldsColour(colour));
    RenderTarget_PopLevel();
    EXPECT_EQ(dev->Target(), g_Device.screenTexture);
    Texture_Free(colour);
    Texture_Free(depth);
    Texture_Free(other);
    // Stage 0 held the colour texture from the forced binding. Its slot is null after the frees,
    // so no freed texture can be taken for the one still bound.
    EXPECT_EQ(g_StageTextures[0], nullptr);
}

TEST_F(TextureDeviceTest, ClearsReachEveryTargetInItsFormatAndReadBack) {
    CTexture* a = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* b = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_R8, nullptr, true);
    CTexture* c = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_R32F, nullptr, true);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, a, nullptr);
    RenderTarget_Set(1, b, nullptr);
    // Slot 2 stays empty on purpose: a clear must step over the gap and still reach slot 3.
    RenderTarget_Set(3, c, nullptr);
    EXPECT_EQ(dev->TargetAt(1), b);
    EXPECT_EQ(dev->TargetAt(3), c);
    // The last argument selects what is cleared: 1 colour, 2 depth, 4 stencil, added together. Red
    // is the lowest byte of the colour, so the one-channel targets receive 0x20, as a byte in R8
    // and as 32 / 255 in R32F.
    Graphics_Clear(0x80FF4020u, 1.0f, 0, 1);
    uint32_t rgba = 0;
    ASSERT_TRUE(g_GpuDevice->ReadPixels(a, 5, 7, 1, 1, &rgba));
    EXPECT_EQ(rgba, 0x80FF4020u);
    uint8_t r8[3] = {};
    ASSERT_TRUE(g_GpuDevice->ReadPixels(b, 61, 0, 3, 1, r8));
    EXPECT_EQ(r8[0], 0x20);
    EXPECT_EQ(r8[2], 0x20);
    float f = 0;
    ASSERT_TRUE(g_GpuDevice->ReadPixels(c, 0, 47, 1, 1, &f));
    EXPECT_FLOAT_EQ(f, float(0x20) / 255.0f);
    // The read above ended exactly at the right edge, 61 + 3 = 64. This one would end at 63 + 2 =
    // 65 and is refused as a whole, not cut.
    EXPECT_FALSE(g_GpuDevice->ReadPixels(b, 63, 0, 2, 1, r8)) << "outside the texture";
    RenderTarget_PopLevel();
    uint32_t screen = 0;
    ASSERT_TRUE(g_GpuDevice->ReadPixels(g_Device.screenTexture, 0, 0, 1, 1, &screen));
    EXPECT_NE(screen, 0x80FF4020u) << "the frame's target was not cleared";
    for (CTexture* t : {a, b, c}) Texture_Free(t);
}

TEST_F(TextureDeviceTest, DepthTexturesClearDepthAndStencilTogether) {
    CTexture* colour = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* depth = Texture_CreateDepth(4, 4);
    EXPECT_EQ(depth->format, TEXTURE_FORMAT_DEPTH_STENCIL);
    EXPECT_TRUE(depth->flags & TEXTURE_FLAG_DEPTH);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, colour, depth);
    g_GpuDevice->Clear(0, 0.5f, 7, 6);
    const std::vector<uint8_t>* bytes = NullDevice::LevelBytes(depth, 0);
    ASSERT_TRUE(bytes);
    uint32_t word = 0;
    // Each pixel is a 4-byte word, so offset 60 is the last of the 16. Looking there shows that
    // the clear reached the end of the texture.
    std::memcpy(&word, bytes->data() + 60, 4);
    // The stencil takes the top 8 bits and the depth the lower 24, scaled by 2^24 - 1. Here 0.5 *
    // 16777215 is cut to 0x7FFFFF, which makes the word 0x077FFFFF.
    EXPECT_EQ(word, (7u << 24) | uint32_t(0.5f * 16777215.0f));
    RenderTarget_PopLevel();
    // Read back as floats; written depths are clamped and keep the stencil.
    float* d = Texture_ReadDepth(depth);
    ASSERT_TRUE(d);
    EXPECT_NEAR(d[5], 0.5f, 1e-6);
    // The caller owns the array that Texture_ReadDepth returns and releases it with MEM_FREE.
    MEM_FREE(d);
    std::vector<float> in(16, 0.25f);
    // One value below the range, one above it and one that is no number. NaN compares false with
    // everything, so a clamp must be written to send it somewhere definite; it has to end at 0.
    in[0] = -3, in[1] = 7, in[2] = std::nanf("");
    ASSERT_TRUE(Texture_UploadDepth(in.data(), depth));
    d = Texture_ReadDepth(depth);
    ASSERT_TRUE(d);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], 1.0f);
    EXPECT_EQ(d[2], 0.0f);
    EXPECT_NEAR(d[15], 0.25f, 1e-6);
    MEM_FREE(d);
    // The upload replaces the lower 24 bits of each word. The 7 written by the earlier clear must
    // still be in the top byte.
    std::memcpy(&word, NullDevice::LevelBytes(depth, 0)->data() + 60, 4);
    EXPECT_EQ(word >> 24, 7u);
    EXPECT_EQ(Texture_ReadDepth(colour), nullptr) << "not a depth texture";
    dev->featureLevel = 0xa000;
    EXPECT_FALSE(Texture_UploadDepth(in.data(), depth)) << "below feature level 10_1";
    dev->featureLevel = 0xb100;
    Texture_Free(colour);
    Texture_Free(depth);
}

// The null device records clears and makes their pixels only when they are
// read or written: what is read back is what clears and uploads in their
// order would have left, whichever kind came last.
TEST_F(TextureDeviceTest, RecordedClearsReadBackInTheirOrder) {
    CTexture* colour = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* depth = Texture_CreateDepth(4, 4);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, colour, depth);
    // This uses EXPECT because the lambda returns a value, and ASSERT can only leave a function
    // that returns void.
    auto pixel = [&](int32_t x) {
        uint32_t p = 0;
        EXPECT_TRUE(g_GpuDevice->ReadPixels(colour, x, 0, 1, 1, &p));
        return p;
    };
    auto depthWord = [&] {
        uint32_t word = 0;
        std::memcpy(&word, NullDevice::LevelBytes(depth, 0)->data(), 4);
        return word;
    };
    // Mask 7 sets colour, depth and stencil together. The next clear has mask 1, so its depth 0.0
    // and stencil 9 are ignored and the word stays at stencil 3, depth 0xFFFFFF.
    g_GpuDevice->Clear(0xFF0000FFu, 1.0f, 3, 7);
    g_GpuDevice->Clear(0xFF00FF00u, 0.0f, 9, 1);  // the later colour wins
    EXPECT_EQ(pixel(0), 0xFF00FF00u);
    EXPECT_EQ(depthWord(), (3u << 24) | 0xFFFFFFu);
    g_GpuDevice->Clear(0, 0.5f, 5, 4);  // stencil only
    EXPECT_EQ(depthWord(), (5u << 24) | 0xFFFFFFu);
    const uint32_t written = 0xFF123456u;
    g_GpuDevice->Clear(0xFFFFFFFFu, 0, 0, 1);
    // One pixel at x = 2 is written over the cleared surface. Its neighbour at x = 1 must still
    // show the clear, so neither operation may stand in for the other when the records are played
    // out.
    g_GpuDevice->UploadRect(colour, 2, 0, 1, 1, &written, 4);  // after the clear, over it
    EXPECT_EQ(pixel(2), written);
    EXPECT_EQ(pixel(1), 0xFFFFFFFFu);
    g_GpuDevice->UploadRect(colour, 1, 0, 1, 1, &written, 4);
    g_GpuDevice->Clear(0xFF000000u, 0, 0, 1);  // and a clear after it covers it
    EXPECT_EQ(pixel(1), 0xFF000000u);
    RenderTarget_PopLevel();
    Texture_Free(colour);
    Texture_Free(depth);
}

// With recording off (the test host's program, long runs) frames leave no
// records behind: draws are counted, and no call, present or draw is kept.
TEST_F(TextureDeviceTest, FramesWithoutRecordingKeepNothing) {
    dev->recording = false;
    for (int frame = 0; frame < 50; ++frame) {
        ASSERT_TRUE(Graphics_BeginFrame());
        Draw_Rectangle(2, 2, 9, 9, 7, 7, 7, 7, false);
        Graphics_EndFrame(true);
    }
    dev->recording = true;
    // This is a lower bound, one rectangle for each of the 50 frames, since ending a frame may add
    // draws of its own.
    EXPECT_GE(dev->drawCount, 50u);
    EXPECT_TRUE(dev->draws.empty());
    EXPECT_TRUE(dev->presents.empty());
    // The message calls front() on a list that should be empty. That works because googletest
    // evaluates the streamed text only when the check fails, and then the list has an entry.
    EXPECT_TRUE(dev->calls.empty()) << dev->calls.size() << " calls, the first " << dev->calls.front();
}

TEST_F(TextureDeviceTest, UserPrimitivesMapCoordinatesIntoTheirPageEntry) {
    std::vector<uint32_t> px(64 * 32, 0xFF00FF00u);
    const int32_t page = TexturePage_CreateFromPixels(64, 32, TEXTURE_FORMAT_RGBA8, px.data());
    ASSERT_GE(page, 0);
    const TexturePageEntry entry{16, 8, 32, 16, 0, 0, 32, 16, 32, 16, int16_t(page)};
    TexturePageEntry_Register(&entry);
    std::vector<std::pair<CTexture*, std::vector<VertexUVCXYZ>>> drawn;
    // The tap is a lambda without captures, so it reaches the local vector through this static
    // pointer. The tap must be removed before the vector goes out of scope, which the end of the
    // test does.
    static decltype(drawn)* sink = nullptr;
    sink = &drawn;
    g_BatchTap = [](int32_t, const uint8_t* v, uint32_t n, int32_t format, CTexture* texture) {
        if (format != VERTEX_FORMAT_UVCXYZ) return;
        const auto* first = reinterpret_cast<const VertexUVCXYZ*>(v);
        sink->emplace_back(texture, std::vector<VertexUVCXYZ>(first, first + n));
    };

    ASSERT_TRUE(Draw_PrimitiveBeginTexture(PRIM_TRIANGLESTRIP, TextureValue_FromEntry(&entry)));
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : corners) Draw_PrimitiveVertex(c[0] * 10, c[1] * 10, 0xFFFFFFFFu, c[0], c[1]);
    Draw_PrimitiveEnd();
    Graphics_FlushBatch();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, TexturePage_GetTexture(page));
    // A strip of 4 is drawn as 4 vertices; (1, 1) lands at the entry's far corner.
    ASSERT_EQ(drawn[0].second.size(), 4u);
    // The entry starts at 16, 8 on a 64 x 32 page and is 32 x 16 in size. Corner (0, 0) maps to 16
    // / 64 and 8 / 32; corner (1, 1) maps to (16 + 32) / 64 and (8 + 16) / 32.
    EXPECT_FLOAT_EQ(drawn[0].second[0].u, 16.0f / 64);
    EXPECT_FLOAT_EQ(drawn[0].second[0].v, 8.0f / 32);
    EXPECT_FLOAT_EQ(drawn[0].second[3].u, 48.0f / 64);
    EXPECT_FLOAT_EQ(drawn[0].second[3].v, 24.0f / 32);

    // A page id keeps coordinates as given; at most 1001 vertices are kept.
    drawn.clear();
    ASSERT_TRUE(Draw_PrimitiveBeginTexture(PRIM_POINTLIST, page));
    for (int32_t i = 0; i < 1005; ++i) Draw_PrimitiveVertex(1, 1, 0xFFFFFFFFu, 0.5f, 0.25f);
    EXPECT_EQ(g_PrimitiveBuilder.count, PRIMITIVE_MAX_VERTICES);
    Draw_PrimitiveEnd();
    Graphics_FlushBatch();
    size_t points = 0;
    // The vertices may arrive in more than one batch, so the check is on their sum: 1005 offered,
    // 1001 drawn.
    for (auto& d : drawn) points += d.second.size();
    EXPECT_EQ(points, 1001u);
    EXPECT_FLOAT_EQ(drawn[0].second[0].u, 0.5f);

    // Too few vertices or a type outside 1..6 draw nothing.
    drawn.clear();
    // A line strip needs two vertices and gets one. The second attempt has enough vertices but a
    // type that doesn't exist, so each rule is tested alone.
    Draw_PrimitiveBegin(PRIM_LINESTRIP);
    Draw_PrimitiveVertex(1, 1, 0xFFFFFFFFu, 0, 0);
    Draw_PrimitiveEnd();
    Draw_PrimitiveBegin(9);
    for (int32_t i = 0; i < 3; ++i) Draw_PrimitiveVertex(1, 1, 0xFFFFFFFFu, 0, 0);
    Draw_PrimitiveEnd();
    Graphics_FlushBatch();
    EXPECT_TRUE(drawn.empty());

    // A large value naming no live entry is never followed: nothing is drawn.
    TexturePageEntry_Unregister(&entry);
    // Beginning still succeeds here; the lookup fails later, so a script sees no error and nothing
    // reaches the batch.
    EXPECT_TRUE(Draw_PrimitiveBeginTexture(PRIM_TRIANGLELIST, TextureValue_FromEntry(&entry)));
    for (int32_t i = 0; i < 3; ++i) Draw_PrimitiveVertex(1, 1, 0xFFFFFFFFu, 1, 1);
    Draw_PrimitiveEnd();
    Graphics_FlushBatch();
    EXPECT_TRUE(drawn.empty());

    // Small values that are not drawable pages are refused with the script error.
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_FALSE(Draw_PrimitiveBeginTexture(PRIM_TRIANGLELIST, 16384));
    EXPECT_NE(std::string(Error_LastText()).find("Illegal texture supplied."), std::string::npos);
    // A refused begin still leaves the builder in a known state, with the new type and no
    // vertices, rather than with leftovers of the previous primitive.
    EXPECT_EQ(g_PrimitiveBuilder.type, PRIM_TRIANGLELIST);
    EXPECT_EQ(g_PrimitiveBuilder.count, 0);
    Error_ResetState();
    g_BatchTap = nullptr;
    TexturePage_Free(page);
}

TEST_F(TextureDeviceTest, CopiedPixelsRepeatTheirEdgeOnceAndReachTheDevice) {
    // A 3 x 2 image into a 4 x 4 texture (the example of the copy rule).
    const uint32_t image[6] = {1, 2, 3, 4, 5, 6};
    CTexture* t = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, false);
    t->pixels.assign(16, 0xEE);
    ASSERT_TRUE(Texture_CopySurface(t, 3, 2, image, sizeof image, TEXTURE_FORMAT_RGBA8));
    // The image's last column is repeated once, giving 1, 2, 3, 3, and its last row once below it.
    // The fourth row lies beyond that border and keeps the 0xEE fill, so the copy does not stretch
    // to the whole texture.
    const std::vector<uint32_t> want = {1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(t->pixels, want);
    // Refusals: another format, too few bytes; an empty size copies nothing.
    DebugOutput_ClearCapture();
    EXPECT_FALSE(Texture_CopySurface(t, 3, 2, image, sizeof image, TEXTURE_FORMAT_R8));
    EXPECT_EQ(Output(), "Graphics::CopySurface - source buffer does not match format of destination texture\n");
    DebugOutput_ClearCapture();
    EXPECT_FALSE(Texture_CopySurface(t, 3, 2, image, sizeof image - 1, TEXTURE_FORMAT_RGBA8));
    EXPECT_EQ(Output(), "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    // The empty size is tested before the source, so a null pointer with no bytes still counts as
    // success.
    EXPECT_TRUE(Texture_CopySurface(t, 0, 2, nullptr, 0, TEXTURE_FORMAT_RGBA8));

    // With device objects the copy is uploaded; a changed rectangle of the
    // CPU copy is uploaded clipped to the texture.
    Graphics_SetTexture(0, t);
    const uint32_t red[6] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    ASSERT_TRUE(Texture_CopySurface(t, 3, 2, red, sizeof red, TEXTURE_FORMAT_RGBA8));
    uint32_t px[16] = {};
    ASSERT_TRUE(g_GpuDevice->ReadPixels(t, 0, 0, 4, 4, px));
    EXPECT_EQ(px[3], 0xFF0000FFu);
    EXPECT_EQ(px[15], 0xEEu);
    // This changes the CPU copy alone; the device sees it after the update. The rectangle at 2, 2
    // is cut from 100 x 100 to 2 x 2 and so includes pixel 15 at 3, 3.
    t->pixels[15] = 0x12345678u;
    const int32_t uploads = dev->uploads;
    EXPECT_TRUE(Texture_UpdateRect(t, 2, 2, 100, 100));
    EXPECT_TRUE(Texture_UpdateRect(t, 4, 0, 1, 1));  // outside: nothing
    EXPECT_TRUE(Texture_UpdateRect(t, -5, -5, 2, 2));
    // Three updates succeeded but one upload was made: rectangles wholly outside the texture
    // return true without going to the device.
    EXPECT_EQ(dev->uploads, uploads + 1);
    ASSERT_TRUE(g_GpuDevice->ReadPixels(t, 3, 3, 1, 1, px));
    EXPECT_EQ(px[0], 0x12345678u);
    CTexture* target = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, true);
    EXPECT_FALSE(Texture_UpdateRect(target, 0, 0, 1, 1)) << "no CPU copy";
    EXPECT_FALSE(Texture_CopySurface(target, 1, 1, red, 4, TEXTURE_FORMAT_RGBA8));

    // Device uploads are cut to the texture, rows keeping the source's pitch.
    const uint32_t wide[2 * 6] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The source rows are 6 pixels long and the target takes 4 of each. The second row must start
    // at source index 6, giving 7, 8, 9, 10; stepping by the cut width would give 5, 6, 7, 8.
    Texture_UploadPixels(wide, target, 6, 2);
    ASSERT_TRUE(g_GpuDevice->ReadPixels(target, 0, 0, 4, 2, px));
    const uint32_t cut[8] = {1, 2, 3, 4, 7, 8, 9, 10};
    EXPECT_EQ(std::vector<uint32_t>(px, px + 8), std::vector<uint32_t>(cut, cut + 8));
    Texture_Free(t);
    Texture_Free(target);
}

TEST_F(TextureDeviceTest, RunTimePagesTakePixelsOfOtherFormats) {
    const uint8_t grey[6] = {10, 20, 30, 40, 50, 60};
    const int32_t page = TexturePage_CreateFromPixels(3, 2, grey, sizeof grey, TEXTURE_FORMAT_R8, 0);
    ASSERT_GE(page, 0);
    CTexture* t = TexturePage_GetTexture(page);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->format, TEXTURE_FORMAT_R8);
    Graphics_SetTexture(0, t);
    uint8_t back[6] = {};
    // Three R8 pixels make a row of 3 bytes, which is no multiple of 4. The bytes match only if
    // neither the upload nor the read pads the rows.
    ASSERT_TRUE(g_GpuDevice->ReadPixels(t, 0, 0, 3, 2, back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(grey, grey + 6));
    EXPECT_EQ(TexturePage_CreateFromPixels(3, 2, grey, 5, TEXTURE_FORMAT_R8, 0), -1) << "too few bytes";
    EXPECT_EQ(TexturePage_CreateFromPixels(4, 4, grey, 6, TEXTURE_FORMAT_DXT5, 0), -1) << "blocks need flag 0x80";
    TexturePage_Free(page);
}

TEST_F(TextureDeviceTest, ScreenBlitDrawsOnlyIntoTheBackBufferAndKeepsTheLevel) {
    CTexture* a = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* b = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, a, nullptr);
    RenderTarget_Set(1, b, nullptr);
    // Earlier draws are dropped so that the loop sees just those of the blit. The check that some
    // exist keeps the loop from passing on an empty list.
    dev->ClearRecords();
    Graphics_BlitScreen();
    ASSERT_FALSE(dev->draws.empty());
    for (const NullDrawRecord& d : dev->draws)
        for (CTexture* t : d.targets) EXPECT_EQ(t, nullptr) << "only the back buffer is drawn into";
    // The blit leaves the pushed level current and binds both of its targets again, so drawing
    // into a surface can go on after it.
    EXPECT_EQ(g_RenderTargetStack.current, 1);
    EXPECT_EQ(dev->Target(), a);
    EXPECT_EQ(dev->TargetAt(1), b);
    RenderTarget_PopLevel();
    Texture_Free(a);
    Texture_Free(b);
}

}  // namespace
