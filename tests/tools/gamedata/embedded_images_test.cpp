// The embedded image table: each entry names a frame's texture page item,
// found through the sprite and frame the description gives; a game without
// entries has no table; mistakes are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChunkReader.h"
#include "GameDataBuilder.h"

using namespace vorrel::builder;
using gdtest::FileView;

namespace {

const char* const kGame = R"([sprite spr_a]
size = 8 8
frames = 2
[sprite spr_b]
size = 16 16
frames = 3
shape = disc

[embedded_image big_pt_shape_disk_1]
sprite = spr_b
frame = 1
[embedded_image pt_shape_snow]
sprite = spr_a
[embedded_image gm_fallbacktexture_8]
sprite = spr_b
frame = 2
)";

TEST(EmbeddedImages, EntriesNameTheTexturePageItemsOfTheirFrames) {
    const std::vector<uint8_t> bytes = BuildGameImage(ParseProject(kGame, "game.txt")).bytes;
    FileView f(bytes);
    const uint32_t body = f.chunk("EMBI").body;
    EXPECT_EQ(f.u32(body), 1u) << "version";
    ASSERT_EQ(f.u32(body + 4), 3u);
    // Items in sprite order, frames in order: spr_a 0 1, spr_b 0 1 2.
    const std::vector<uint32_t> items = f.list(f.chunk("TPAG").body);
    ASSERT_EQ(items.size(), 5u);
    const struct {
        const char* name;
        uint32_t item;
    } expected[] = {{"big_pt_shape_disk_1", items[3]}, {"pt_shape_snow", items[0]}, {"gm_fallbacktexture_8", items[4]}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.str(f.u32(body + 8 + 8 * i)), expected[i].name);
        EXPECT_EQ(f.u32(body + 12 + 8 * i), expected[i].item) << expected[i].name;
    }
    // The chunk stands after the texture pages, before the texts.
    std::vector<std::string> tags;
    for (const auto& c : f.chunks()) tags.push_back(c.tag);
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(tags.end() - 3, tags.end()), (std::vector<std::string>{"TXTR", "EMBI", "STRG"}));
}

TEST(EmbeddedImages, NoEntriesNoTableAndMistakesAreReported) {
    const std::vector<uint8_t> plain = BuildGameImage(ParseProject("[sprite s]\nsize = 4 4\n", "game.txt")).bytes;
    EXPECT_THROW(FileView(plain).chunk("EMBI"), std::runtime_error);
    const char* const mistakes[] = {
        "[embedded_image e]\nsprite = nobody\n",
        "[sprite s]\nsize = 4 4\n[embedded_image e]\nsprite = s\nframe = 1\n",
        "[sprite s]\nsize = 4 4\n[embedded_image e]\nshape = 3\n",
        "[sprite s]\nsize = 4 4\n[embedded_image e]\nframe = -1\n",
        "[embedded_image]\n",
    };
    for (const char* text : mistakes) {
        SCOPED_TRACE(text);
        EXPECT_THROW(BuildGameImage(ParseProject(text, "game.txt")), BuildError);
    }
}

}  // namespace
