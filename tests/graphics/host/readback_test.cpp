// Pixels back from the device on the null device: multisampled targets
// resolved before they are read or sampled, the whole requested block in
// every surface format with zeros outside the texture, one pixel as a
// script value, and encoded page images kept decoded only while the device
// texture is made.
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "graphics/GraphicsBuiltins.h"
#include "graphics/RenderTargets.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "host/NullFixture.h"
#include "vm/Error.h"

namespace {

class ReadBackTest : public NullGraphicsTest {
protected:
    void TearDown() override {
        Surface_EmptyStack();
        Surface_FreeAll();
        g_TexturePageHooks.decodeSource = [](CTexture*) { return false; };
        NullGraphicsTest::TearDown();
    }
    // The surface's colour texture.
    static CTexture* Colour(int32_t surface) { return TexturePage_GetTexture(Surface_GetTextureId(surface)); }
    // One RGBA8 pixel read back through the block reader.
    static uint32_t Pixel(CTexture* t, int32_t x, int32_t y) {
        void* p = Texture_ReadRect(t, x, y, 1, 1);
        uint32_t v = 0xDEADBEEF;
        if (p) std::memcpy(&v, p, 4);
        MEM_FREE(p);
        return v;
    }
    static void ClearSurface(int32_t surface, uint32_t colour) {
        ASSERT_TRUE(Surface_SetTarget(0, surface, -1));
        Graphics_Clear(colour, 1.0f, 0, 7);
        Surface_ResetTarget();
    }
};

TEST_F(ReadBackTest, TargetsTakeTheAntialiasLevelTheDeviceSupports) {
    dev->colourSamples = 1u << 2 | 1u << 4;
    dev->depthSamples = 1u << 4;
    struct Case {
        int32_t level;
        int32_t colourSamples, depthSamples;
    };
    // 2 samples have no depth buffer to go with them; 8 none at all.
    const Case cases[] = {{0, 1, 1}, {2, 1, 1}, {4, 4, 4}, {8, 1, 1}};
    for (const Case& c : cases) {
        g_Device.antialiasLevel = c.level;
        CTexture* colour = Texture_Create(8, 8, TEXTURE_FORMAT_RGBA8, nullptr, true);
        CTexture* depth = Texture_CreateDepth(8, 8);
        CTexture* plain = Texture_Create(8, 8, TEXTURE_FORMAT_RGBA8, nullptr, false);
        ASSERT_TRUE(Texture_Prepare(colour, -1) && Texture_Prepare(depth, -1) && Texture_Prepare(plain, -1));
        EXPECT_EQ(colour->sampleCount, c.colourSamples) << c.level;
        EXPECT_EQ(depth->sampleCount, c.depthSamples) << c.level;
        EXPECT_EQ(plain->sampleCount, 1) << "only targets are multisampled";
        // A multisampled depth texture is not read as depths.
        float* depths = Texture_ReadDepth(depth);
        EXPECT_EQ(depths != nullptr, c.depthSamples == 1) << c.level;
        MEM_FREE(depths);
        Texture_Free(colour);
        Texture_Free(depth);
        Texture_Free(plain);
    }
}

TEST_F(ReadBackTest, AMultisampledSurfaceIsResolvedBeforeItIsReadOrSampled) {
    g_Device.antialiasLevel = 4;
    const int32_t s = Surface_Create(8, 8, -1, TEXTURE_FORMAT_RGBA8);
    ASSERT_GE(s, 0);
    ClearSurface(s, 0xFF0000FFu);
    CTexture* t = Colour(s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sampleCount, 4);
    EXPECT_EQ(Pixel(t, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(dev->resolves, 1);
    EXPECT_EQ(Pixel(t, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(dev->resolves, 1) << "nothing was drawn since the last resolve";

    // Drawn again, then sampled: the stage sees the new drawing.
    ClearSurface(s, 0xFF00FF00u);
    Graphics_SetTexture(0, t);
    EXPECT_EQ(dev->resolves, 2);
    EXPECT_EQ(dev->BoundTexture(0), t);
    const std::vector<uint8_t>* level = NullDevice::LevelBytes(t, 0);
    ASSERT_NE(level, nullptr);
    uint32_t sampled = 0;
    std::memcpy(&sampled, level->data(), 4);
    EXPECT_EQ(sampled, 0xFF00FF00u);

    // Read while it is still drawn into: every read sees the latest drawing.
    ASSERT_TRUE(Surface_SetTarget(0, s, -1));
    Graphics_Clear(0xFFFF0000u, 1.0f, 0, 7);
    EXPECT_EQ(Pixel(t, 1, 1), 0xFFFF0000u);
    Graphics_Clear(0xFF00FFFFu, 1.0f, 0, 7);
    EXPECT_EQ(Pixel(t, 1, 1), 0xFF00FFFFu);
    Surface_ResetTarget();
}

TEST_F(ReadBackTest, AResetAppliesTheAntialiasLevelToTheScreenAndFreesSurfaces) {
    const int32_t s = Surface_Create(8, 8, -1, TEXTURE_FORMAT_RGBA8);
    ASSERT_TRUE(Surface_Exists(s));
    EXPECT_EQ(g_Device.screenTexture->sampleCount, 1);
    g_Device.antialiasLevel = 4;
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_FALSE(Surface_Exists(s)) << "surfaces are made again after a reset";
    ASSERT_NE(g_Device.screenTexture, nullptr);
    EXPECT_EQ(g_Device.screenTexture->sampleCount, 4);
    const int32_t again = Surface_Create(8, 8, -1, TEXTURE_FORMAT_RGBA8);
    ClearSurface(again, 0xFF123456u);
    EXPECT_EQ(Colour(again)->sampleCount, 4);
    EXPECT_EQ(Pixel(Colour(again), 7, 7), 0xFF123456u);
}

TEST_F(ReadBackTest, TheBlockHoldsTheRectangleInEveryFormatWithZerosOutside) {
    const int32_t formats[] = {6, 9, 10, 11, 12, 13, 14, 15};
    for (int32_t format : formats) {
        const int32_t b = Surface_FormatBytesPerPixel(format);
        // A 2 x 2 texture whose bytes count up from 1.
        std::vector<uint8_t> bytes(size_t(4 * b));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
        CTexture* t = Texture_CreateFromData(2, 2, format, bytes.data(), int64_t(bytes.size()), 1);
        ASSERT_NE(t, nullptr) << format;
        // (-1, -1, 3, 4): the texture lands at (1, 1) of a 3 x 4 block.
        auto* got = static_cast<uint8_t*>(Texture_ReadRect(t, -1, -1, 3, 4));
        ASSERT_NE(got, nullptr) << format;
        std::vector<uint8_t> want(size_t(3 * 4 * b), 0);
        for (int32_t y = 0; y < 2; ++y)
            std::memcpy(&want[size_t(((y + 1) * 3 + 1) * b)], &bytes[size_t(y * 2 * b)], size_t(2 * b));
        EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want) << format;
        MEM_FREE(got);
        Texture_Free(t);
    }
}

TEST_F(ReadBackTest, RectanglesThatMissOrCannotBeHeldGiveNothing) {
    CTexture* t = Texture_Create(4, 4, TEXTURE_FORMAT_RGBA8, nullptr, true);
    EXPECT_EQ(Texture_ReadRect(t, 4, 0, 1, 1), nullptr);
    EXPECT_EQ(Texture_ReadRect(t, -2, 0, 2, 1), nullptr);
    EXPECT_EQ(Texture_ReadRect(t, 0, 0, 0, 1), nullptr);
    // A block far above any texture's size is refused before it is allocated.
    EXPECT_EQ(Texture_ReadRect(t, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(Texture_ReadRect(t, -0x7FFFFFFF, 0, 0x7FFFFFFF, 40000), nullptr);
    EXPECT_EQ(Texture_ReadRect(Texture_CreateDepth(4, 4), 0, 0, 1, 1), nullptr) << "depths are not pixels";
}

TEST(PixelToValue, EachFormatGivesItsScriptValue) {
    RValue v = RValue_MakeUndefined();
    const uint32_t rgba = 0x80FF2001u;
    EXPECT_EQ(Pixel_ToValue(&v, &rgba, 6), 1);
    EXPECT_EQ(v.real, double(0x80FF2001u));
    // B4G4R4A4 0xF0A5: alpha 15, red 0, green 10, blue 5.
    const uint16_t rgba4 = 0xF0A5;
    EXPECT_EQ(Pixel_ToValue(&v, &rgba4, 11), 1);
    EXPECT_EQ(v.real, double(0xFFu << 24 | 85u << 16 | 170u << 8 | 0u));
    const uint8_t two[2] = {0x34, 0x12};
    EXPECT_EQ(Pixel_ToValue(&v, two, 12), 1);
    EXPECT_EQ(v.real, 0x34);
    EXPECT_EQ(Pixel_ToValue(&v, two, 13), 1);
    EXPECT_EQ(v.real, 0x1234);

    struct ArrayCase {
        int32_t format;
        std::vector<uint8_t> bytes;
        double want[4];
    };
    auto floats = [](std::vector<float> f) {
        std::vector<uint8_t> b(f.size() * 4);
        std::memcpy(b.data(), f.data(), b.size());
        return b;
    };
    // Halves 1.0 (0x3C00), -2.0 (0xC000), 0.5 (0x3800), 0.
    const std::vector<uint8_t> halves = {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x00};
    const ArrayCase arrays[] = {
        {9, halves, {1, 0, 0, 0}},
        {10, floats({0.25f}), {0.25, 0, 0, 0}},
        {14, halves, {1, -2, 0.5, 0}},
        {15, floats({0.5f, 1, 2, 4}), {0.5, 1, 2, 4}},
    };
    for (const ArrayCase& c : arrays) {
        ASSERT_EQ(Pixel_ToValue(&v, c.bytes.data(), c.format), 1) << c.format;
        ASSERT_EQ(RValue_GetKind(&v), VALUE_ARRAY) << c.format;
        ASSERT_EQ(v.arr->length, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v.arr->values[i].real, c.want[i]) << c.format << " " << i;
        RValue_Free(&v);
    }
    EXPECT_EQ(Pixel_ToValue(&v, &rgba, 1), -1) << "block-compressed";
    EXPECT_EQ(v.real, 0);
    EXPECT_EQ(Pixel_ToValue(&v, nullptr, 6), 0);
    EXPECT_EQ(v.real, 0);
}

int g_decodes = 0;

TEST_F(ReadBackTest, AnEncodedImageIsDecodedOnlyWhileItsDeviceTextureIsMade) {
    static const uint8_t image[] = {'i', 'm', 'g', 0};
    g_decodes = 0;
    g_TexturePageHooks.decodeSource = [](CTexture* t) {
        g_decodes += 1;
        t->pixels.assign(size_t(t->width) * size_t(t->height), 0xFF0000FFu);
        return true;
    };
    CTexture* t = Texture_Create(4, 2, TEXTURE_FORMAT_RGBA8, nullptr, false);
    t->source = image;
    t->sourceSize = sizeof image;
    ASSERT_TRUE(Texture_Prepare(t, -1));
    EXPECT_EQ(g_decodes, 1);
    EXPECT_TRUE(t->pixels.empty()) << "the decoded pixels are freed after the upload";
    EXPECT_EQ(Pixel(t, 3, 1), 0xFF0000FFu);
    // Made again (a flush, a mip change): decoded again.
    Texture_Flush(t);
    Graphics_SetTexture(0, t);
    EXPECT_EQ(g_decodes, 2);
    EXPECT_TRUE(t->pixels.empty());
    EXPECT_EQ(dev->BoundTexture(0), t);
    // A texture without an encoded image keeps its copy.
    const uint32_t white[4] = {~0u, ~0u, ~0u, ~0u};
    CTexture* kept = Texture_Create(2, 2, TEXTURE_FORMAT_RGBA8, white, false);
    ASSERT_TRUE(Texture_Prepare(kept, -1));
    EXPECT_EQ(kept->pixels.size(), 4u);
    // An image that cannot be decoded makes no device texture.
    g_TexturePageHooks.decodeSource = [](CTexture*) { return false; };
    Texture_Flush(t);
    EXPECT_FALSE(Texture_Prepare(t, -1));
    Texture_Free(t);
    Texture_Free(kept);
}

}  // namespace
