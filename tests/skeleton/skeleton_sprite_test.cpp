// Skeleton sprites read from game-data bodies: the stored texts, the page
// entries the atlas pages take (the last one serving further pages), the
// page texture queries, the slot attachment lists, bodies that do not fit,
// and the file-name split of sprite_add.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamedata/SkeletonText.h"
#include "graphics/TexturePages.h"
#include "skeleton/SkeletonSprite.h"

namespace {

// Three one-region pages, one more than the two entries the first test supplies, so the last entry
// has to serve twice. The blank line ends a page.
const char kAtlas[] =
    "one.png\nsize: 16,16\nbody\n  bounds: 0,0,8,8\n\n"
    "two.png\nsize: 16,16\nhead\n  bounds: 0,0,4,4\n\n"
    "three.png\nsize: 16,16\nfoot\n  bounds: 0,0,2,2\n";

// The alt skin repeats "body" and adds the key "Body", so the slot list has both a duplicate to
// drop and a case difference to sort. "Body" carries the name "body" because the atlas has no
// region spelled with a capital.
const char kJson[] =
    R"({"bones":[{"name":"root"}],"slots":[{"name":"body","bone":"root","attachment":"body"},)"
    R"({"name":"head","bone":"root"}],"skins":[{"name":"default","attachments":{"body":{"body":{},"foot":{}},)"
    R"("head":{"head":{}}}},{"name":"alt","attachments":{"body":{"body":{},"Body":{"name":"body"}}}}]})";

// A version-2 body: version, a zero word, the two lengths, a third length,
// then the stored JSON and atlas texts.
std::vector<uint8_t> Body(std::string json, std::string atlas, uint32_t version = 2) {
    // Word offsets are version 0, zero 4, JSON length 8, atlas length 12, third length 16, with
    // the texts from 20. The tests below patch and cut bodies at these offsets.
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 4);
    };
    u32(version);
    u32(0);
    u32(uint32_t(json.size()));
    u32(uint32_t(atlas.size()));
    u32(0);
    // Scrambling works in place and each text is scrambled on its own. Both strings were taken by
    // value, so only local copies change.
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    b.insert(b.end(), json.begin(), json.end());
    b.insert(b.end(), atlas.begin(), atlas.end());
    return b;
}

// Crop and original sizes equal the page size, so nothing is trimmed or scaled. The other fields
// stay zero.
TexturePageEntry Entry(int16_t texture, int16_t w, int16_t h) {
    TexturePageEntry e{};
    e.w = e.crop_width = e.original_width = w;
    e.h = e.crop_height = e.original_height = h;
    e.texture = texture;
    return e;
}

class SkeletonSpriteTest : public ::testing::Test {
protected:
    void SetUp() override { Skeleton_InstallKitHooks(); }
};

TEST_F(SkeletonSpriteTest, GameDataPagesTakeThePageEntriesInOrder) {
    // The second entry is 32 wide while the atlas text says 16, so the width check below can only
    // pass if the entry overrides the text.
    TexturePageEntry first = Entry(4, 16, 16), second = Entry(9, 32, 16);
    const std::vector<TexturePageEntry*> entries = {&first, &second};
    const std::vector<uint8_t> body = Body(kJson, kAtlas);
    CSkeletonSprite* s = nullptr;
    std::string error;
    ASSERT_TRUE(CSkeletonSprite::LoadFromGameData(body.data(), body.size(), entries, &s, &error)) << error;
    ASSERT_TRUE(s && s->Loaded());
    ASSERT_EQ(s->GetAtlasPageCount(), 3);
    // Pages 1 and 2 on the two entries, page 3 on the second again, each
    // sized by its entry.
    const TexturePageEntry* expected[] = {&first, &second, &second};
    for (int i = 0; i < 3; ++i) {
        // The cast is unchecked, so it relies on the loader having stored a SkeletonPageTexture in
        // rendererObject.
        const auto* t = static_cast<const SkeletonPageTexture*>(s->atlas->pages[size_t(i)]->rendererObject);
        ASSERT_TRUE(t) << i;
        EXPECT_EQ(t->entry, expected[i]) << i;
        EXPECT_EQ(s->atlas->pages[size_t(i)]->width, expected[i]->original_width) << i;
    }
    // Indices count from zero here: 1 is the second page and 2 the third, both on the entry with
    // texture 9.
    EXPECT_EQ(s->GetAtlasPageTexture(1), 9);
    EXPECT_EQ(s->GetAtlasPageTexture(2), 9);
    // Past the last page and below 1: the first page's texture.
    EXPECT_EQ(s->GetAtlasPageTexture(5), 4);
    EXPECT_EQ(s->GetAtlasPageTexture(-1), 4);
    // Every skin's names for the slot, distinct, in byte order.
    EXPECT_EQ(s->GetSlotAttachmentNames("body"), (std::vector<std::string>{"Body", "body", "foot"}));
    EXPECT_EQ(s->GetSlotAttachmentNames("head"), (std::vector<std::string>{"head"}));
    EXPECT_TRUE(s->GetSlotAttachmentNames("nothing").empty());
    delete s;
}

TEST_F(SkeletonSpriteTest, GameDataBodiesThatDoNotFitAreRefused) {
    const std::vector<uint8_t> whole = Body(kJson, kAtlas);
    const std::vector<TexturePageEntry*> none;
    // Every case must return false, leave the sprite pointer null and fill the error string.
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    std::vector<uint8_t> longJson = whole;
    // Close to the top of 32 bits: adding the 20 header bytes in 32-bit arithmetic would wrap to
    // 4, and the length would seem to fit.
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&longJson[8], &huge, 4);
    std::vector<uint8_t> longThird = whole;
    std::memcpy(&longThird[16], &huge, 4);
    // Twelve bytes end before the atlas length, 17 leave one byte of the third length, and
    // dropping the last byte leaves the atlas text one short.
    const Case cases[] = {
        {"no header", std::vector<uint8_t>(whole.begin(), whole.begin() + 12)},
        {"no third length", std::vector<uint8_t>(whole.begin(), whole.begin() + 17)},
        {"texts cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"a JSON length past the image", longJson},
        {"a page data length past the image", longThird},
    };
    for (const Case& c : cases) {
        CSkeletonSprite* s = nullptr;
        std::string error;
        EXPECT_FALSE(CSkeletonSprite::LoadFromGameData(c.body.data(), c.body.size(), none, &s, &error)) << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Here the lengths fit but the contents fail, so loading still returns true and hands over a
// sprite that is not Loaded. The reason comes from Skeleton_LastError, not from the error
// argument.
TEST_F(SkeletonSpriteTest, TextsTheKitCannotReadLeaveTheSkeletonIncomplete) {
    const std::vector<TexturePageEntry*> none;
    struct Case {
        const char* what;
        std::string json, atlas, error;
    };
    // In the cycle, bone a names b as its parent before b has been read, so the message has to
    // mention b.
    const Case cases[] = {
        {"a bone cycle", R"({"bones":[{"name":"a","parent":"b"},{"name":"b","parent":"a"}]})", kAtlas, "b"},
        {"truncated JSON", R"({"bones":[{"name":"ro)", kAtlas, "Unterminated string"},
        {"an atlas without size", kJson, "one.png\nsize: x\n", ""},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> body = Body(c.json, c.atlas);
        CSkeletonSprite* s = nullptr;
        std::string error;
        ASSERT_TRUE(CSkeletonSprite::LoadFromGameData(body.data(), body.size(), none, &s, &error)) << c.what;
        ASSERT_TRUE(s) << c.what;
        EXPECT_FALSE(s->Loaded()) << c.what;
        EXPECT_NE(Skeleton_LastError().find(c.error), std::string::npos) << c.what << ": " << Skeleton_LastError();
        EXPECT_FALSE(Skeleton_LastError().empty()) << c.what;
        delete s;
    }
    // A format this reader does not know builds nothing.
    const std::vector<uint8_t> future = Body(kJson, kAtlas, 4);
    CSkeletonSprite* s = nullptr;
    std::string error;
    // The texts are valid and only the version differs. It counts as an incomplete skeleton, not
    // as a refused body.
    ASSERT_TRUE(CSkeletonSprite::LoadFromGameData(future.data(), future.size(), none, &s, &error));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->Loaded());
    EXPECT_EQ(s->GetAtlasPageCount(), 0);
    // With no pages there is no first page to fall back on, so the result is -1.
    EXPECT_EQ(s->GetAtlasPageTexture(0), -1);
    delete s;
}

TEST(SkeletonSpriteName, SplitsDirectoryAndBaseName) {
    struct Case {
        const char* name;
        const char* directory;
        const char* base;
    };
    // The directory runs through the last slash or backslash and keeps it. Only the last dot of
    // the remaining name starts the extension, so "hero.final.json" gives "hero.final" and the dot
    // in "a.b/hero" cuts nothing.
    const Case cases[] = {
        {"anim/hero.json", "anim/", "hero"},
        {"a.b/hero.final.json", "a.b/", "hero.final"},
        {"a\\b\\hero.json", "a\\b\\", "hero"},
        {"a.b/hero", "a.b/", "hero"},
        {"hero.json", "", "hero"},
    };
    for (const Case& c : cases) {
        std::string directory, base;
        SkeletonSprite_SplitName(c.name, &directory, &base);
        EXPECT_EQ(directory, c.directory) << c.name;
        EXPECT_EQ(base, c.base) << c.name;
    }
}

TEST(SkeletonText, StoredFormRoundTrips) {
    // The explicit length of 9 keeps the zero byte and what follows it; without it the string
    // would end after four bytes. The 0xff covers bytes outside ASCII.
    const std::string text("{}\n\xff\0 end", 9);
    std::string stored = text;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
    // Without this check, two functions that do nothing would also pass the round trip.
    EXPECT_NE(stored, text);
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
    EXPECT_EQ(stored, text);
}

}  // namespace
