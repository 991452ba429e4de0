// Textures on the Direct3D 11 device under Wine: drawing into render targets
// of the target stack and reading their pixels back, several targets cleared
// at once, compressed block data uploaded and sampled, and generated mip
// levels sampled at their smallest level.
#include "d3d11/D3DFixture.h"

#include <cmath>
#include <cstring>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTargets.h"
#include "graphics/TextureTransfer.h"
// windows.h names MEM_FREE too; the engine's allocator is meant here.
#undef MEM_FREE
#include "core/MemoryManager.h"

namespace {

using D3DTextureTest = D3DGraphicsTest;

// True when each of the four 8-bit channels differs by at most the tolerance. Comparing whole
// words would not do, as a difference of 1 in the top channel is 0x01000000.
bool Near(uint32_t a, uint32_t b, int32_t tolerance) {
    for (int32_t s = 0; s < 32; s += 8) {
        const int32_t d = int32_t((a >> s) & 0xFF) - int32_t((b >> s) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// A quad over (x0, y0)-(x1, y1) of the texture with texture coordinates 0..1.
void TexturedQuad(CTexture* texture, float x0, float y0, float x1, float y1) {
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, texture, VERTEX_FORMAT_UVCXYZ, 4));
    // ASSERT_NE returns from this helper only, so after a failure the calling test goes on without
    // the quad. It also needs the helper to return void.
    ASSERT_NE(v, nullptr);
    // Strip order: top left, top right, bottom left, bottom right, giving the triangles 0-1-2 and
    // 1-2-3. White vertices leave the texture's colours unchanged.
    v[0] = {0, 0, 0xFFFFFFFFu, x0, y0, 0};
    v[1] = {1, 0, 0xFFFFFFFFu, x1, y0, 0};
    v[2] = {0, 1, 0xFFFFFFFFu, x0, y1, 0};
    v[3] = {1, 1, 0xFFFFFFFFu, x1, y1, 0};
    // Flushed at once, so the quad is drawn before the caller reads the screen or frees the
    // texture.
    Graphics_FlushBatch();
}

TEST_F(D3DTextureTest, DrawIntoAPushedTargetAndReadItBack) {
    CTexture* target = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    ASSERT_TRUE(RenderTarget_PushLevel());
    ASSERT_TRUE(RenderTarget_Set(0, target, nullptr));
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    Draw_Rectangle(8, 8, 24, 16, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, false);
    // Batched drawing goes to whichever target is set when it is flushed, so this must come before
    // the level is popped.
    Graphics_FlushBatch();
    RenderTarget_PopLevel();
    std::vector<uint32_t> px(size_t(kWidth) * kHeight);
    ASSERT_TRUE(g_GpuDevice->ReadPixels(target, 0, 0, kWidth, kHeight, px.data()));
    EXPECT_EQ(px[size_t(12) * kWidth + 16], 0xFF0000FFu);
    EXPECT_EQ(px[size_t(30) * kWidth + 40], 0xFF000000u);
    // The screen texture was not drawn into.
    const std::vector<uint32_t> screen = ReadScreen();
    EXPECT_NE(screen[size_t(12) * kWidth + 16], 0xFF0000FFu);
    // The target, sampled as a texture, draws its rectangle on the screen.
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    TexturedQuad(target, 0, 0, float(kWidth), float(kHeight));
    EXPECT_EQ(ReadScreen()[size_t(12) * kWidth + 16], 0xFF0000FFu);
    Texture_Free(target);
}

TEST_F(D3DTextureTest, ClearsReachEveryColourTargetInItsFormat) {
    CTexture* a = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* b = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_R8, nullptr, true);
    CTexture* c = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_R32F, nullptr, true);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, a, nullptr);
    RenderTarget_Set(1, b, nullptr);
    RenderTarget_Set(2, c, nullptr);
    // One clear has to fill three formats. The colour is 0xAABBGGRR, so red is 0x99, or 153: the
    // single-channel targets should hold the byte 153 and the float 153 / 255 = 0.6.
    Graphics_Clear(0xFF336699u, 1.0f, 0, 1);
    RenderTarget_PopLevel();
    uint32_t rgba = 0;
    uint8_t r8 = 0;
    float f = 0;
    ASSERT_TRUE(g_GpuDevice->ReadPixels(a, 3, 4, 1, 1, &rgba));
    ASSERT_TRUE(g_GpuDevice->ReadPixels(b, 60, 40, 1, 1, &r8));
    ASSERT_TRUE(g_GpuDevice->ReadPixels(c, 0, 0, 1, 1, &f));
    EXPECT_EQ(rgba, 0xFF336699u);
    EXPECT_EQ(r8, 0x99);
    EXPECT_NEAR(f, float(0x99) / 255.0f, 1e-6);
    for (CTexture* t : {a, b, c}) Texture_Free(t);
}

// 4 x 4 blocks of one colour: DXT5 (alpha 255, colour 565 red) and BC7 mode 6
// (red and alpha at 127 with P-bit 1: 255; green and blue 0: 1).
std::vector<uint8_t> Dxt5RedBlocks(int32_t blocks) {
    const uint8_t block[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    // Sixteen bytes to a block of 4 x 4 pixels, so an 8 x 8 texture takes 4 blocks, or 64 bytes.
    std::vector<uint8_t> out(size_t(blocks) * 16);
    for (size_t i = 0; i < out.size(); ++i) out[i] = block[i % 16];
    return out;
}
std::vector<uint8_t> Bc7RedBlock() {
    std::vector<uint8_t> b(16, 0);
    int32_t bit = 0;
    // Writes the low n bits of value, lowest first, and moves bit on, so the calls below must stay
    // in the order of the fields. They write 7 + 14 + 28 + 14 + 2 = 65 bits; the other 63 of the
    // block are indices and stay zero.
    auto put = [&](uint32_t value, int32_t n) {
        for (int32_t i = 0; i < n; ++i, ++bit)
            if (value >> i & 1) b[size_t(bit / 8)] |= uint8_t(1u << (bit % 8));
    };
    // Lowest bit first, this is six zeros and then a one; the position of that first one is the
    // mode number.
    put(1u << 6, 7);                                 // mode 6
    put(127, 7), put(127, 7);                        // red
    put(0, 7), put(0, 7), put(0, 7), put(0, 7);      // green, blue
    put(127, 7), put(127, 7);                        // alpha
    put(1, 1), put(1, 1);                            // P-bits
    return b;                                        // every index 0
}

TEST_F(D3DTextureTest, CompressedBlocksUploadAndSample) {
    const std::vector<uint8_t> dxt = Dxt5RedBlocks(4);
    CTexture* d = Texture_CreateFromData(8, 8, TEXTURE_FORMAT_DXT5, dxt.data(), int64_t(dxt.size()), 1);
    const std::vector<uint8_t> bc7 = Bc7RedBlock();
    CTexture* b = Texture_CreateFromData(4, 4, TEXTURE_FORMAT_BC7, bc7.data(), int64_t(bc7.size()), 1);
    ASSERT_TRUE(d && b);
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    TexturedQuad(d, 0, 0, 32, 48);
    TexturedQuad(b, 32, 0, 64, 48);
    const std::vector<uint32_t> px = ReadScreen();
    // Looked at after the quads have used the textures, as device objects may be made only at
    // first use.
    EXPECT_TRUE(d->device && b->device);
    EXPECT_TRUE(Near(px[size_t(20) * kWidth + 10], 0xFF0000FFu, 1)) << std::hex << px[size_t(20) * kWidth + 10];
    // Green and blue are expected as 1, not 0, because the P-bit set for each endpoint is the
    // lowest bit of all its channels.
    EXPECT_TRUE(Near(px[size_t(20) * kWidth + 50], 0xFF0101FFu, 1)) << std::hex << px[size_t(20) * kWidth + 50];
    Texture_Free(d);
    Texture_Free(b);
}

TEST_F(D3DTextureTest, PrebuiltAndGeneratedMipLevelsAreSampled) {
    // A 16 x 16 chain: red at the top, blue blocks below; drawn at 2 x 2 the
    // sampler with mip-maps on reads a lower level.
    std::vector<uint8_t> chain = Dxt5RedBlocks(16 + 4 + 1 + 1 + 1);
    const uint8_t blue[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    // The first 16 blocks, 256 bytes, are the 16 x 16 level and stay red. The other seven are the
    // levels of 8 x 8 (4 blocks) and of 4 x 4, 2 x 2 and 1 x 1, which take a whole block each.
    for (size_t i = 16 * 16; i < chain.size(); ++i) chain[i] = blue[i % 16];
    CTexture* t = Texture_CreateFromData(16, 16, TEXTURE_FORMAT_DXT5, chain.data(), int64_t(chain.size()), 5);
    ASSERT_TRUE(t);
    g_RenderStateManager.SetSamplerState(0, SS_MIPFILTER, 1);
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 1);
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    // Sixteen texels over 2 pixels is a reduction by 8, which selects level 3, a blue one. The
    // next quad is drawn at full size and so reads the red level 0.
    TexturedQuad(t, 0, 0, 2, 2);
    TexturedQuad(t, 16, 16, 32, 32);
    std::vector<uint32_t> px = ReadScreen();
    EXPECT_TRUE(t->flags & TEXTURE_FLAG_HAS_MIPS);
    EXPECT_TRUE(Near(px[0], 0xFFFF0000u, 2)) << std::hex << px[0];
    EXPECT_TRUE(Near(px[size_t(20) * kWidth + 20], 0xFF0000FFu, 2)) << std::hex << px[size_t(20) * kWidth + 20];

    // Generated from an RGBA8 copy: a checker of black and white averages to grey.
    std::vector<uint32_t> checker(16 * 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) checker[size_t(y) * 16 + size_t(x)] = ((x ^ y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    CTexture* g = Texture_Create(16, 16, TEXTURE_FORMAT_RGBA8, checker.data(), false);
    // The whole texture falls on one pixel, so the smallest level is read. Half black and half
    // white averages 127.5, hence 0x7F with a tolerance of 2. The sampler states set above still
    // apply.
    TexturedQuad(g, 40, 0, 41, 1);
    px = ReadScreen();
    EXPECT_TRUE(g->flags & TEXTURE_FLAG_HAS_MIPS);
    EXPECT_TRUE(Near(px[40], 0xFF7F7F7Fu, 2)) << std::hex << px[40];
    Texture_Free(t);
    Texture_Free(g);
}

TEST_F(D3DTextureTest, DepthTargetsReadBackAndTakeUploadedDepths) {
    CTexture* colour = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    CTexture* depth = Texture_CreateDepth(kWidth, kHeight);
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, colour, depth);
    Graphics_Clear(0xFF000000u, 0.25f, 3, 7);
    RenderTarget_PopLevel();
    float* d = Texture_ReadDepth(depth);
    ASSERT_TRUE(d);
    // Windows keeps depth in the low 24 bits of a staging word; Wine's
    // staging copy keeps it in the high 24 and the stencil (3) in the low 8.
    const bool dxgiLayout = std::fabs(d[100] - 0.25f) < 1e-6f;
    // Depth 0.25 is stored as 0x400000 in 24 bits. With the stencil below it the word is
    // 0x40000003, whose low 24 bits are just 3, so the depth reads as 3 / 16777215.
    const bool wineLayout = std::fabs(d[100] - 3.0f / 16777215.0f) < 1e-9f;
    EXPECT_TRUE(dxgiLayout || wineLayout) << d[100];
    // Texture_ReadDepth hands over a block that the caller frees; it goes before d is used for the
    // second read.
    MEM_FREE(d);
    std::vector<float> in(size_t(kWidth) * kHeight, 0.75f);
    // Direct3D numbers feature level 10_0 as 0xA000 and 10_1 as 0xA100, so the upload is tried
    // from 10_1 upwards.
    if (g_GpuDevice->FeatureLevel() > 0xA0FF) {
        ASSERT_TRUE(Texture_UploadDepth(in.data(), depth));
        d = Texture_ReadDepth(depth);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d[size_t(kWidth) * kHeight - 1], 0.75f, 1e-6);
        MEM_FREE(d);
    }
    Texture_Free(colour);
    Texture_Free(depth);
}

TEST_F(D3DTextureTest, CopiedPixelsReachTheDeviceTexture) {
    CTexture* t = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, false);
    const uint32_t image[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    // The 3 x 2 image is smaller than the 4 x 4 texture. The copy fills the rest by repeating the
    // image's last column and row, which the probes below check.
    ASSERT_TRUE(Texture_CopySurface(t, 3, 2, image, sizeof image, TEXTURE_FORMAT_RGBA8));
    ASSERT_TRUE(Texture_Prepare(t, -1));
    // Changes the pixel in memory only; Texture_UpdateRect then has to carry that one texel to the
    // device texture made by Texture_Prepare.
    t->pixels[0] = 0xFF123456u;
    ASSERT_TRUE(Texture_UpdateRect(t, 0, 0, 1, 1));
    uint32_t px[16] = {};
    ASSERT_TRUE(g_GpuDevice->ReadPixels(t, 0, 0, 4, 4, px));
    EXPECT_EQ(px[0], 0xFF123456u);
    EXPECT_EQ(px[3], 0xFFFF0000u) << "the repeated last column";
    // Row 2 repeats image row 1, so column 1 holds image[4], the black pixel.
    EXPECT_EQ(px[2 * 4 + 1], 0xFF000000u) << "the repeated last row";
    Texture_Free(t);
}

TEST_F(D3DTextureTest, BlitCopiesARegionIntoTheTarget) {
    // A 4 x 4 source: red on its top half, blue below.
    std::vector<uint32_t> src(16);
    for (size_t i = 0; i < 16; ++i) src[i] = i < 8 ? 0xFF0000FFu : 0xFFFF0000u;
    CTexture* source = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, src.data(), false);
    CTexture* dest = Texture_Create(32, 16, TEXTURE_FORMAT_RGBA8, nullptr, true);
    // Kept to show that the blit, which needs a projection of its own for the target, restores the
    // caller's.
    const Matrix before = g_Matrices[MATRIX_PROJECTION];
    ASSERT_TRUE(RenderTarget_PushLevel());
    RenderTarget_Set(0, dest, nullptr);
    Graphics_SetViewportAndScissor(0, 0, 32, 16);  // as surfaces do when they become the target
    g_GpuDevice->Clear(0xFF000000u, 1.0f, 0, 7);
    // The 4 x 2 region lands on columns 10 to 13 and rows 5 to 6. The probes take two opposite
    // corners of it and the pixels just below, right of and above it.
    Texture_BlitRegion(dest, 10, 5, source, 0, 2, 4, 2);  // the blue half at (10, 5)
    RenderTarget_PopLevel();
    EXPECT_EQ(std::memcmp(&before, &g_Matrices[MATRIX_PROJECTION], sizeof before), 0) << "matrices put back";
    std::vector<uint32_t> px(32 * 16);
    ASSERT_TRUE(g_GpuDevice->ReadPixels(dest, 0, 0, 32, 16, px.data()));
    EXPECT_EQ(px[5 * 32 + 10], 0xFFFF0000u);
    EXPECT_EQ(px[6 * 32 + 13], 0xFFFF0000u);
    EXPECT_EQ(px[7 * 32 + 10], 0xFF000000u) << "only two rows";
    EXPECT_EQ(px[5 * 32 + 14], 0xFF000000u) << "only four columns";
    EXPECT_EQ(px[4 * 32 + 10], 0xFF000000u);
    Texture_Free(source);
    Texture_Free(dest);
}

TEST_F(D3DTextureTest, FailedCreationLeavesNoDeviceObjectsAndTheNextUseMakesThem) {
    // Each string serves twice: it selects the call that fails and must then appear in the message
    // box, so it has to match the device's own wording exactly.
    const char* calls[] = {"GR_D3D_Device->CreateTexture2D", "GR_D3D_Device->CreateShaderResourceView",
                           "GR_D3D_Device->CreateRenderTargetView", "GR_D3D_Device->CreateDepthStencilView"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        CTexture* t = Texture_Create(16, 16, TEXTURE_FORMAT_RGBA8, nullptr, true);
        // The count runs on across the loop, so each case compares with its own starting value.
        const size_t boxes = PlatformDialog_MessageBoxCount();
        // Set after Texture_Create and before the target is bound: the device objects are made at
        // that first use, and that is where the failure strikes.
        D3D11Device_InjectFailure(call, int32_t(E_OUTOFMEMORY));
        ASSERT_TRUE(RenderTarget_PushLevel());
        RenderTarget_Set(0, t, nullptr);
        // Cleared straight after the failing step, so that the drawing below and the second
        // attempt run normally.
        D3D11Device_InjectFailure("", 0);
        EXPECT_EQ(t->device, nullptr);
        EXPECT_GT(PlatformDialog_MessageBoxCount(), boxes);
        EXPECT_NE(PlatformDialog_LastMessageBoxText().find(call), std::string::npos);
        // Drawing goes on, into the back buffer.
        Draw_Rectangle(1, 1, 4, 4, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
        Graphics_FlushBatch();
        RenderTarget_PopLevel();
        // Made at the next use.
        ASSERT_TRUE(RenderTarget_PushLevel());
        RenderTarget_Set(0, t, nullptr);
        EXPECT_NE(t->device, nullptr);
        g_GpuDevice->Clear(0xFF0000FFu, 1.0f, 0, 7);
        RenderTarget_PopLevel();
        uint32_t px = 0;
        ASSERT_TRUE(g_GpuDevice->ReadPixels(t, 8, 8, 1, 1, &px));
        EXPECT_EQ(px, 0xFF0000FFu);
        Texture_Free(t);
    }
}

TEST_F(D3DTextureTest, AMultisampledTargetIsResolvedBeforeItIsReadOrSampled) {
    // Bit n of the mask: n samples supported for colour and depth.
    int32_t level = 0;
    // Takes the first supported count in the order 4, 2, 8; once level is set, the others are
    // passed over. A mask with only bits 2 and 8 set gives 2.
    for (int32_t n : {4, 2, 8})
        if (!level && (g_Device.multisampleMask >> n & 1)) level = n;
    if (!level) GTEST_SKIP() << "the device multisamples no target";
    // Set before the target is made and bound; the sampleCount check below confirms that the
    // target took it.
    g_Device.antialiasLevel = level;
    CTexture* target = Texture_Create(kWidth, kHeight, TEXTURE_FORMAT_RGBA8, nullptr, true);
    ASSERT_TRUE(RenderTarget_PushLevel());
    ASSERT_TRUE(RenderTarget_Set(0, target, nullptr));
    EXPECT_EQ(target->sampleCount, level);
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    Draw_Rectangle(8, 8, 24, 16, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, false);
    Graphics_FlushBatch();
    // Read while it is still the target, then after more drawing.
    auto* px = static_cast<uint32_t*>(Texture_ReadRect(target, 16, 12, 1, 1));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xFF0000FFu);
    MEM_FREE(px);
    // Drawn after a first read has already resolved the target: if that result were simply reused,
    // the green would be missing from the next read.
    Draw_Rectangle(30, 30, 40, 40, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
    Graphics_FlushBatch();
    px = static_cast<uint32_t*>(Texture_ReadRect(target, 35, 35, 1, 1));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xFF00FF00u);
    MEM_FREE(px);
    RenderTarget_PopLevel();
    // Sampled onto the screen: the resolved drawing.
    Graphics_Clear(0xFF000000u, 1.0f, 0, 7);
    TexturedQuad(target, 0, 0, float(kWidth), float(kHeight));
    const std::vector<uint32_t> screen = ReadScreen();
    EXPECT_TRUE(Near(screen[size_t(12) * kWidth + 16], 0xFF0000FFu, 2));
    EXPECT_TRUE(Near(screen[size_t(35) * kWidth + 35], 0xFF00FF00u, 2));
    Texture_Free(target);
}

TEST_F(D3DTextureTest, TheReadBlockHoldsFloatPixelsWithZerosOutside) {
    const float rgba[4] = {0.25f, 0.5f, 1.0f, 2.0f};
    std::vector<float> data(4 * 4 * 4);
    // Texel k holds rgba times k + 1, so no two texels are equal and a read from the wrong place
    // shows. Texel 3 is (1, 2, 4, 8), above 1.0 to prove that floats are not clamped.
    for (size_t i = 0; i < data.size(); ++i) data[i] = rgba[i % 4] * float(i / 4 + 1);
    CTexture* t = Texture_CreateFromData(4, 4, TEXTURE_FORMAT_RGBA32F, data.data(), int64_t(data.size() * 4), 1);
    ASSERT_NE(t, nullptr);
    // (3, -1, 2, 2): one texel of row 0 at the block's (0, 1), zeros elsewhere.
    auto* got = static_cast<float*>(Texture_ReadRect(t, 3, -1, 2, 2));
    ASSERT_NE(got, nullptr);
    const std::vector<float> block(got, got + 16);
    MEM_FREE(got);
    std::vector<float> want(16, 0.0f);
    // Row 1, column 0 of a block 2 texels wide starts at float (1 * 2 + 0) * 4 = 8, and texel (3,
    // 0) of the source starts at float 3 * 4 = 12.
    for (int c = 0; c < 4; ++c) want[size_t(8 + c)] = data[size_t(3 * 4 + c)];
    EXPECT_EQ(block, want);
    Texture_Free(t);
}

}  // namespace
