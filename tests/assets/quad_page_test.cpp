// Texture pages and textured quads on the null device: page slots and
// texture values, embedded pages, borrowing, and the quads of entries with
// trimming, rotation, clipping, corner colours and tiling as vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SpriteAtlas.h"
#include "assets/AssetsModule.h"
#include "assets/SpriteInstall.h"
#include "assets/TextureImages.h"
#include "core/MemoryManager.h"
#include "gamedata/Textures.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "host/NullFixture.h"
#include "platform/Thread.h"
#include "runtime/GameRun.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

class QuadTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        Runtime_InstallModule(g_AssetsModule);
        std::vector<uint32_t> px(64 * 32, 0xFF00FF00u);
        page = TexturePage_CreateFromPixels(64, 32, TEXTURE_FORMAT_RGBA8, px.data());
        ASSERT_GE(page, 0);
    }
    // Vertices of every draw so far (flushed).
    std::vector<VertexUVCXYZ> Vertices() {
        Graphics_FlushBatch();
        std::vector<VertexUVCXYZ> out;
        for (const NullDrawRecord& d : dev->draws) {
            if (d.call.format != VERTEX_FORMAT_UVCXYZ) continue;
            const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
            out.insert(out.end(), v, v + d.vertices.size() / sizeof(VertexUVCXYZ));
        }
        return out;
    }
    TexturePageEntry Entry() const {
        // 10 x 8 frame stored trimmed: the 6 x 4 image starts at (3, 4) of the frame, at (20, 10) on the page.
        TexturePageEntry e{20, 10, 6, 4, 3, 4, 6, 4, 10, 8, int16_t(page)};
        return e;
    }
    int32_t page = -1;
};

void ExpectCorner(const VertexUVCXYZ& v, float x, float y) {
    EXPECT_NEAR(v.x, x, 1e-3f);
    EXPECT_NEAR(v.y, y, 1e-3f);
}

TEST_F(QuadTest, EntryDrawPlacesTheTrimmedImageAndItsPageRectangle) {
    TexturePageEntry e = Entry();
    ASSERT_TRUE(TPE_Draw(&e, 10, 20));
    const auto v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 13, 24);  // TL
    ExpectCorner(v[2], 19, 28);  // BR
    ExpectCorner(v[4], 13, 28);  // BL
    EXPECT_FLOAT_EQ(v[0].u, 20.0f / 64);
    EXPECT_FLOAT_EQ(v[0].v, 10.0f / 32);
    EXPECT_FLOAT_EQ(v[2].u, 26.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 14.0f / 32);

    TexturePageEntry zero = e;
    zero.crop_width = 0;
    ASSERT_TRUE(TPE_Draw(&zero, 0, 0));
    EXPECT_EQ(zero.crop_width, 1);  // kept in the entry
}

TEST_F(QuadTest, ExtendedDrawTurnsCornersAboutThePivot) {
    TexturePageEntry e = Entry();
    const float a = 0.5f, c = std::cos(a), s = std::sin(a);
    ASSERT_TRUE(TPE_DrawExt(&e, 5, 4, 100, 50, 2, 3, a, 0xFFFFFF, 1));
    const auto v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    // Offsets from the pivot before turning: left (3-5)*2, top (4-4)*3, right +6*2, bottom +4*3.
    const float dx[4] = {-4, 8, 8, -4}, dy[4] = {0, 0, 12, 12};
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int k = order[i];
        ExpectCorner(v[size_t(i)], 100 + dx[k] * c + dy[k] * s, 50 - dx[k] * s + dy[k] * c);
    }
}

TEST_F(QuadTest, PartOfAnEntryIsClippedToTheTrimmedImage) {
    TexturePageEntry e = Entry();
    // From frame (1, 0), 6 x 6: starts 2 columns and 4 rows before the image.
    ASSERT_TRUE(TPE_DrawPartExt(&e, 1, 0, 6, 6, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    auto v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 2, 4);  // pivot moved by the clipped margins
    ExpectCorner(v[2], 6, 6);  // width 6-2, height 6-4
    EXPECT_FLOAT_EQ(v[0].u, 20.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 24.0f / 64);

    // A rectangle wholly in the trimmed-away margin draws nothing and succeeds.
    dev->ClearRecords();
    EXPECT_TRUE(TPE_DrawPartExt(&e, 0, 0, 2, 3, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Vertices().empty());

    // Rotated: the pivot moves along the turned x axis.
    dev->ClearRecords();
    const float a = 1.0f;
    ASSERT_TRUE(TPE_DrawPartExt(&e, 1, 4, 4, 2, 0, 0, 1, 1, a, 0xFFFFFF, 1));
    v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 2 * std::cos(a), -2 * std::sin(a));
}

TEST_F(QuadTest, GeneralEntryDrawLimitsThePartToTheCropWidth) {
    TexturePageEntry e = Entry();
    ASSERT_TRUE(TPE_DrawGeneral(&e, 4, 5, 20, 20, 0, 0, 1, 1, 0, 1, 2, 3, 4, 0.5f));
    const auto v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[2], 6, 4);                   // min(crop, width) in both directions
    EXPECT_FLOAT_EQ(v[0].u, (20.0f + 1) / 64);  // page pixels from source left 1
    EXPECT_EQ(v[0].colour, 1u | 128u << 24);    // alpha rounded to nearest
}

TEST_F(QuadTest, GeneralPageDrawForcesCornerIds) {
    g_DrawState.cornerIds = true;
    ASSERT_TRUE(TexturePage_DrawGeneral(page, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1));
    g_DrawState.cornerIds = false;
    const auto v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);  // TL: both clear
    EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);  // TR: bit 16 clear
    EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);  // BR: bit 0 clear
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);  // BL: opaque white
}

TEST_F(QuadTest, TilingRefusesTilesOfNoSize) {
    EXPECT_FALSE(TexturePage_DrawTiled(page, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    EXPECT_FALSE(TexturePage_DrawTiled(page, 0, 0, 0, 0, -1, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    EXPECT_FALSE(TexturePage_DrawTiled(page, 0, 0, 0, 0, NAN, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    TexturePageEntry e = Entry();
    EXPECT_TRUE(TPE_DrawTiled(&e, 0, 0, 0, 0, 0.00005f, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Vertices().empty());
}

TEST_F(QuadTest, PageTilesCoverTheRegion) {
    // 64 x 32 tiles over a 100 x 70 region from x 10: columns from -54, rows from 0.
    ASSERT_TRUE(TexturePage_DrawTiled(page, 0, 0, 10, 0, 1, 1, true, true, 0, 0, 100, 70, 0xFFFFFF, 1));
    Graphics_FlushBatch();
    std::vector<std::pair<float, float>> starts;
    for (const NullDrawRecord& d : dev->draws) {
        const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
        starts.emplace_back(v[0].x, v[0].y);
    }
    std::vector<std::pair<float, float>> want;
    for (float x : {-54.0f, 10.0f, 74.0f})
        for (float y : {0.0f, 32.0f, 64.0f}) want.emplace_back(x, y);
    EXPECT_EQ(starts, want);
}

TEST_F(QuadTest, EntryTilesCoverTheView) {
    g_View.viewBounds[0] = 0, g_View.viewBounds[1] = 0, g_View.viewBounds[2] = 30, g_View.viewBounds[3] = 16;
    TexturePageEntry e = Entry();
    ASSERT_TRUE(TPE_DrawTiled(&e, 0, 0, 5, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    const auto v = Vertices();
    // Span ((30 + 9) / 10 + 2) * 10 = 50 -> 5 columns of one row, from fmod(5, 10) - 10 = -5.
    ASSERT_EQ(v.size(), 30u);
    ExpectCorner(v[0], -5 + 3, 4);
    ExpectCorner(v[6], 5 + 3, 4);
}

TEST_F(QuadTest, ReadRectGivesTheWholeBlockWithZerosOutsideTheTexture) {
    std::vector<uint32_t> px(4 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i);
    const int32_t id = TexturePage_CreateFromPixels(4, 3, TEXTURE_FORMAT_RGBA8, px.data());
    CTexture* t = TexturePage_GetTexture(id);
    auto* got = static_cast<uint32_t*>(Texture_ReadRect(t, -1, 1, 3, 5));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 15),
              (std::vector<uint32_t>{0, px[4], px[5], 0, px[8], px[9], 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    MEM_FREE(got);
    EXPECT_EQ(Texture_ReadRect(t, 4, 0, 2, 2), nullptr);  // wholly outside
    EXPECT_EQ(Texture_ReadRect(t, 0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFF0, 2), nullptr);
}

TEST(TexturePageTable, FreedRunTimeIdsComeBackAndGameDataPagesKeepTheirSlots) {
    GraphicsTest_Reset();
    TexturePages().clear();
    const uint32_t px = 0xFFFFFFFFu;
    const int32_t a = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px);
    const int32_t b = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px);
    TexturePage_Free(a);
    EXPECT_EQ(TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px), a);
    TexturePages()[size_t(b)].txtrIndex = 0;  // as the TXTR reader leaves a page
    TexturePage_Free(b);
    EXPECT_TRUE(TexturePages()[size_t(b)].inUse);
    EXPECT_NE(TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px), b);
    // Oversized pages are refused without taking a slot.
    const size_t slots = TexturePages().size();
    EXPECT_EQ(TexturePage_CreateEmpty(1 << 20, 4, false, TEXTURE_FORMAT_RGBA8), -1);
    EXPECT_EQ(TexturePages().size(), slots);
    TexturePage_Shutdown();
}

TEST(TexturePageTable, TextureValuesNameIdsOrLiveEntriesOnly) {
    GraphicsTest_Reset();
    TexturePages().clear();
    const uint32_t px = 0xFFFFFFFFu;
    const int32_t id = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px);
    const TexturePageEntry* e = nullptr;
    EXPECT_EQ(TextureValue_Resolve(-1, &e), -1);
    EXPECT_EQ(TextureValue_Resolve(id, &e), id);
    EXPECT_EQ(e, nullptr);
    auto* entry = new TexturePageEntry{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(id)};
    // An address that names no live entry is no texture, not a read of memory.
    EXPECT_EQ(TextureValue_Resolve(TextureValue_FromEntry(entry), &e), -1);
    EXPECT_EQ(TextureValue_Resolve(0x7FFF12345678ll, &e), -1);
    TexturePageEntry_Register(entry);
    EXPECT_EQ(TextureValue_Resolve(TextureValue_FromEntry(entry), &e), id);
    EXPECT_EQ(e, entry);
    TexturePageEntry_Unregister(entry);
    EXPECT_EQ(TextureValue_Resolve(TextureValue_FromEntry(entry), &e), -1);
    delete entry;
    TexturePage_Shutdown();
}

TEST(TexturePageTable, EmbeddedPagesDecodeOnUseAndABrokenOneStaysFailed) {
    GraphicsTest_Reset();
    TexturePages().clear();
    Runtime_InstallModule(g_AssetsModule);
    // A 2 x 1 PNG: red then half-transparent blue.
    const std::vector<uint8_t> png = vorrel::builder::EncodePng({0xFF0000FFu, 0x80FF0000u}, 2, 1);
    int32_t w = 0, h = 0;
    CTexture* probe = Texture_LoadFromMemory(png.data(), int64_t(png.size()), &w, &h, true);
    ASSERT_NE(probe, nullptr) << "the fixture PNG decodes";
    Texture_Free(probe);

    for (bool broken : {false, true}) {
        const int32_t id = TexturePage_AllocSlot();
        GameTexturePage& p = TexturePages()[size_t(id)];
        p.inUse = true;
        p.txtrIndex = 0;
        p.data = png.data();
        p.dataLength = broken ? 20 : uint32_t(png.size());
        SCOPED_TRACE(broken);
        CTexturePage* got = TexturePage_Get(id);
        if (!broken) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->width, 2);
            EXPECT_EQ(got->loadError, 0);
            EXPECT_FALSE(got->borrowed);
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(TexturePages()[size_t(id)].loadError, -1);  // reported as failed, not as loaded
            EXPECT_FALSE(TexturePage_EnsureLoaded(id, false, false, false, true));
        }
    }
    TexturePage_Shutdown();
}

// A page whose decoder raises a script error (a JPEG with its scan before
// its frame header) is failed and reported once; a game that caught the
// error never meets it again on later draws.
TEST(TexturePageTable, APageWhoseDecodeRaisesIsFailedOnce) {
    GraphicsTest_Reset();
    TexturePages().clear();
    Runtime_InstallModule(g_AssetsModule);
    Thread_SetMainMarker();
    Error_ResetState();
    Variable_InitTables(0, 0);
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    static int raised = 0;
    raised = 0;
    g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo&) {
        ++raised;
        throw std::runtime_error("script error");
    };
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01,
                                       0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9};
    const int32_t id = TexturePage_AllocSlot();
    GameTexturePage& p = TexturePages()[size_t(id)];
    p.inUse = true;
    p.txtrIndex = 0;
    p.data = jpeg.data();
    p.dataLength = uint32_t(jpeg.size());
    EXPECT_THROW(TexturePage_Get(id), std::runtime_error);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(TexturePages()[size_t(id)].loadError, -1);
    for (int draw = 0; draw < 3; ++draw) EXPECT_EQ(TexturePage_Get(id), nullptr);
    EXPECT_EQ(raised, 1);
    const std::string out = DebugOutput_CapturedText();
    const size_t first = out.find("Texture page " + std::to_string(id) + " could not be decoded");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("could not be decoded", first + 40), std::string::npos) << out;
    VMServices_Reset();
    Error_ResetState();
    Variable_FreeNameTables();
    DebugOutput_ResetSinks();
    TexturePage_Shutdown();
}

TEST(TexturePageTable, PlaceholdersBorrowTheDefaultSpritesTexture) {
    GraphicsTest_Reset();
    TexturePages().clear();
    const uint32_t px = 0xFF0000FFu;
    static int32_t lender = -1;
    lender = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px);
    const int32_t placeholder = TexturePage_AllocSlot();
    TexturePages()[size_t(placeholder)].inUse = true;
    TexturePages()[size_t(placeholder)].txtrIndex = 1;
    const auto saved = g_TexturePageHooks.defaultSpriteTexture;
    g_TexturePageHooks.defaultSpriteTexture = [] { return int32_t(-1); };
    EXPECT_EQ(TexturePage_Get(placeholder), nullptr);
    g_TexturePageHooks.defaultSpriteTexture = [] { return lender; };
    CTexturePage* p = TexturePage_Get(placeholder);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->borrowed);
    EXPECT_EQ(p->texture, TexturePages()[size_t(lender)].texture);
    // The page forms never draw a borrowed texture; the entry forms do.
    EXPECT_FALSE(TexturePage_Draw(placeholder, 0, 0));
    TexturePageEntry e{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(placeholder)};
    EXPECT_TRUE(TPE_Draw(&e, 0, 0));
    // Freeing the placeholder leaves the lender's texture alone.
    TexturePage_Free(placeholder);
    EXPECT_NE(TexturePages()[size_t(lender)].texture, nullptr);
    g_TexturePageHooks.defaultSpriteTexture = saved;
    TexturePage_Shutdown();
}

// Draws ask TexturePage_Ready first: it may answer only for a page whose
// loading would do nothing. A resident page of a dynamic group that is not
// loaded as a whole still asks for its group on every draw.
TEST(TexturePageTable, OnlyPagesThatNeedNothingAreReadyAtOnce) {
    GraphicsTest_Reset();
    TexturePages().clear();
    TextureGroups().clear();
    const uint32_t px = 0xFF0000FFu;
    const int32_t own = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &px);
    void* texture = TexturePages()[size_t(own)].texture;
    const uint8_t image[4] = {};
    GameTextureGroup group;
    group.valid = true;
    group.loadType = TEXTUREGROUP_DYNAMIC;
    TextureGroups().push_back(group);
    struct Case {
        const char* what;
        bool inUse, withTexture, borrowed, embedded;
        int32_t txtrIndex;
        bool ready;
    };
    const Case cases[] = {
        {"run-time page with its texture", true, true, false, false, -1, true},
        {"embedded page, decoded", true, true, false, true, 0, true},
        {"embedded page, not decoded", true, false, false, true, 0, false},
        {"borrowed texture", true, true, true, false, -1, false},
        {"page file, loaded", true, true, false, false, 0, false},
        {"slot not in use", false, true, false, false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t id = TexturePage_AllocSlot();
        GameTexturePage& p = TexturePages()[size_t(id)];
        p.inUse = c.inUse;
        p.texture = c.withTexture ? texture : nullptr;
        p.borrowed = c.borrowed;
        p.data = c.embedded ? image : nullptr;
        p.dataLength = c.embedded ? 4 : 0;
        p.txtrIndex = c.txtrIndex;
        p.groupIndex = 0;
        EXPECT_EQ(TexturePage_Ready(id) != nullptr, c.ready);
        p = GameTexturePage{};  // the slot is not kept (the texture is the first page's)
    }
    EXPECT_EQ(TexturePage_Ready(-1), nullptr);
    EXPECT_EQ(TexturePage_Ready(TexturePage_SlotCount()), nullptr);

    // The loaded page of an unloaded dynamic group: each draw asks for the group.
    static std::vector<bool> asked;
    asked.clear();
    const auto saved = g_TexturePageHooks.loadExternal;
    g_TexturePageHooks.loadExternal = [](int32_t, bool, bool wholeGroup) { asked.push_back(wholeGroup); };
    const int32_t id = TexturePage_AllocSlot();
    GameTexturePage& p = TexturePages()[size_t(id)];
    p.inUse = true;
    p.texture = texture;
    p.width = p.height = p.deviceWidth = p.deviceHeight = 1;
    p.texelWidth = p.texelHeight = 1;
    p.txtrIndex = 0;
    p.groupIndex = 0;
    TexturePageEntry e{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(id)};
    for (int draw = 0; draw < 2; ++draw) EXPECT_TRUE(TPE_DrawExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(asked, std::vector<bool>(2, true));
    // The page forms ask twice per draw (whether it is loaded, then the page).
    EXPECT_TRUE(TexturePage_DrawExt(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(asked.size(), 4u);
    // Once the group is loaded there is nothing to ask.
    TextureGroups()[0].loaded = true;
    EXPECT_TRUE(TPE_DrawExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(asked.size(), 4u);
    g_TexturePageHooks.loadExternal = saved;
    p = GameTexturePage{};
    TextureGroups().clear();
    TexturePage_Shutdown();
}

}  // namespace

namespace {

// A DDS header of the given FourCC, size and mip count (and the DXGI format
// of the extended header for "DX10").
std::vector<uint8_t> DdsHeader(const char* fourCC, uint32_t w, uint32_t h, uint32_t mips, uint32_t dxgi = 98) {
    std::vector<uint8_t> d(std::strcmp(fourCC, "DX10") == 0 ? 148 : 128, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(d.data(), "DDS ", 4);
    put(4, 124), put(12, h), put(16, w), put(28, mips), put(76, 32), put(80, 4);
    std::memcpy(&d[84], fourCC, 4);
    if (d.size() == 148) put(128, dxgi);
    return d;
}

}  // namespace

TEST(TextureImagesTest, DdsAndRawImagesKeepTheirFormatAndRefuseShortData) {
    GraphicsTest_Reset();
    struct Case {
        std::vector<uint8_t> header;
        size_t dataBytes;
        int32_t format;  // 0: refused
        int32_t w, h, mipLimit;
    };
    std::vector<uint8_t> raw16(16, 0);
    std::memcpy(raw16.data(), "RAW ", 4);
    raw16[4] = 3, raw16[8] = 2, raw16[12] = 1;
    std::vector<uint8_t> raw32 = raw16;
    raw32[12] = 0;
    const Case cases[] = {
        {DdsHeader("DXT5", 8, 8, 1), 64, TEXTURE_FORMAT_DXT5, 8, 8, 0},
        {DdsHeader("DXT5", 8, 8, 1), 63, 0, 0, 0, 0},                       // shorter than its blocks
        {DdsHeader("DXT5", 8, 4, 4), 32 + 16 + 16, TEXTURE_FORMAT_DXT5, 8, 4, 4},  // 1 x 0 holds nothing
        {DdsHeader("DXT5", 8, 4, 4), 32 + 16 + 15, 0, 0, 0, 0},             // the chain is cut
        {DdsHeader("DX10", 4, 4, 1), 16, TEXTURE_FORMAT_BC7, 4, 4, 0},      // data from byte 148
        {DdsHeader("DX10", 2, 2, 1, 28), 16, TEXTURE_FORMAT_RGBA8, 2, 2, 0},
        {DdsHeader("DXT1", 4, 4, 1), 16, 0, 0, 0, 0},
        {DdsHeader("DXT5", 0, 4, 1), 16, 0, 0, 0, 0},
        {DdsHeader("DXT5", 0x80000000u, 4, 1), 16, 0, 0, 0, 0},
        {std::vector<uint8_t>(raw16.begin(), raw16.begin() + 12), 0, 0, 0, 0, 0},  // shorter than its header
        {raw16, 12, TEXTURE_FORMAT_RGBA4, 3, 2, 0},
        {raw16, 11, 0, 0, 0, 0},
        {raw32, 24, TEXTURE_FORMAT_RGBA8, 3, 2, 0},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        std::vector<uint8_t> blob = c.header;
        for (size_t i = 0; i < c.dataBytes; ++i) blob.push_back(uint8_t(i));
        int32_t w = -1, h = -1;
        CTexture* t = Texture_LoadFromMemory(blob.data(), int64_t(blob.size()), &w, &h, false);
        ASSERT_EQ(t != nullptr, c.format != 0);
        if (!t) continue;
        EXPECT_EQ(t->format, c.format);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(t->mipLimit, c.mipLimit);
        EXPECT_TRUE(t->flags & TEXTURE_FLAG_UNSCALED);
        // The first bytes kept are the image's data, not its header.
        const uint8_t first = t->raw.empty() ? uint8_t(t->pixels[0]) : t->raw[0];
        EXPECT_EQ(first, 0);
        Texture_Free(t);
    }
}

// Whether a format can be rendered to: the device's answer while there is
// one, the engine's table without.
TEST_F(QuadTest, RenderableFormatsAreTheDevicesAnswer) {
    const uint32_t saved = dev->renderableFormats;
    EXPECT_TRUE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA8));
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_DEPTH_STENCIL));
    // A device that cannot render to RGBA8 but can to BC7 is believed.
    dev->renderableFormats = 1u << TEXTURE_FORMAT_BC7;
    EXPECT_FALSE(TextureFormat_IsRenderable(TEXTURE_FORMAT_RGBA8));
    EXPECT_TRUE(TextureFormat_IsRenderable(TEXTURE_FORMAT_BC7));
    dev->ReleaseDevice();
    struct Case {
        int32_t format;
        bool renderable;
    };
    for (const Case c : {Case{6, true}, Case{9, true}, Case{12, true}, Case{15, true}, Case{7, false}, Case{8, false},
                         Case{11, false}, Case{16, false}, Case{5, false}, Case{-1, false}, Case{99, false}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TextureFormat_IsRenderable(c.format), c.renderable);
    }
    dev->renderableFormats = saved;
}
