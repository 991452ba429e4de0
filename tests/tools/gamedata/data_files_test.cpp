// Data files named in the description: copied or written from lines, kept
// to the game's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GameDataBuilder.h"

using namespace vorrel::builder;

namespace {

// Both tests put this small but complete game, with one code entry, one object and one room
// holding an instance, in front of their data file sections.
const char* kCode = "[code c]\npush.i.e 0\npopz.i\n[object o]\nevent create = c\n[room r]\ninstance o 0 0\n";

TEST(DataFiles, CopiedAndWrittenFromLines) {
    const std::string dir = ::testing::TempDir() + "vorrel_builder_datafiles";
    std::filesystem::create_directories(dir + "/fixtures");
    {
        // The enclosing block closes the stream, so the bytes are on disk before the builder reads
        // them.
        std::ofstream out(dir + "/fixtures/blob.bin", std::ios::binary);
        // The length is given because the data begins with a zero byte, which would end a plain
        // string at once.
        out.write("\0\1\2", 3);
    }
    const std::string text = std::string(kCode) + R"(
[datafile]
name = data/blob.bin
source = fixtures/blob.bin
[datafile]
name = cfg.ini
line_end = crlf
line = "[a]"
line = "k = v ; kept # too"
[datafile]
name = empty.txt
)";
    // The source path is taken from the folder of the description's path, so game.txt itself need
    // not exist.
    const GameImage img = BuildGameImage(ParseProject(text, dir + "/game.txt"));
    ASSERT_EQ(img.dataFiles.size(), 3u);
    EXPECT_EQ(img.dataFiles[0].first, "data/blob.bin");
    EXPECT_EQ(img.dataFiles[0].second, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(img.dataFiles[1].first, "cfg.ini");
    const std::string ini(img.dataFiles[1].second.begin(), img.dataFiles[1].second.end());
    // The quotes keep ; and # as text, and the last line gets its CR LF too.
    EXPECT_EQ(ini, "[a]\r\nk = v ; kept # too\r\n");
    // A section with neither source nor lines gives an empty file, not an error.
    EXPECT_TRUE(img.dataFiles[2].second.empty());
    std::filesystem::remove_all(dir);
}

TEST(DataFiles, NamesOutsideTheGamesFolderAndMissingSourcesAreRefused) {
    const char* names[] = {"../x", "a/../../x", "/abs", "C:x", "a//b", "a\\..\\b", ""};
    for (const char* name : names) {
        const std::string text = std::string(kCode) + "[datafile]\nname = \"" + name + "\"\nline = x\n";
        EXPECT_THROW(BuildGameImage(ParseProject(text, "game.txt")), BuildError) << name;
    }
    // The name is acceptable here, so the refusal comes from the source that cannot be opened.
    const std::string missing = std::string(kCode) + "[datafile]\nname = a.txt\nsource = no/such/file\n";
    EXPECT_THROW(BuildGameImage(ParseProject(missing, "game.txt")), BuildError);
    EXPECT_THROW(ParseProject("[datafile x]\n", "game.txt"), BuildError);
    EXPECT_THROW(ParseProject("[datafile]\nline_end = cr\n", "game.txt"), BuildError);
}

}  // namespace
