// Sounds and audio groups: the files named in the description end up in the
// sound entries, the first group's audio data chunk and a file per further
// group, in the layout the loader and the audio-group reader read.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ChunkReader.h"
#include "GameDataBuilder.h"

using namespace vorrel::builder;
using gdtest::FileView;

namespace {

std::vector<uint8_t> WriteBytes(const std::string& path, std::vector<uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(SoundChunks, FilesGoIntoTheirGroupsData) {
    const std::string dir = ::testing::TempDir() + "vorrel_builder_sounds";
    std::filesystem::create_directories(dir + "/sfx");
    const auto wav = WriteBytes(dir + "/sfx/a.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
    const auto ogg = WriteBytes(dir + "/b.ogg", {'O', 'g', 'g', 'S', 9, 9, 9, 9, 9});
    const auto song = WriteBytes(dir + "/song.wav", {'R', 'I', 'F', 'F', 7});
    const std::string text = R"(
[audio_group audiogroup_default]
[audio_group music]
file = music.dat
[sound snd_a]
file = sfx/a.wav
volume = 0.5
[sound snd_song]
file = song.wav
group = music
[sound snd_b]
file = b.ogg
length = 1.5
)";
    GameImage img = BuildGameImage(ParseProject(text, dir + "/game.txt"));
    FileView f(img.bytes);

    const auto sounds = f.list(f.chunk("SOND").body);
    ASSERT_EQ(sounds.size(), 3u);
    struct Expect {
        const char* name;
        int32_t kind, group, index;
        float volume, length;
    } expect[] = {
        {"snd_a", 101, 0, 0, 0.5f, -1.0f}, {"snd_song", 101, 1, 0, 1.0f, -1.0f}, {"snd_b", 103, 0, 1, 1.0f, 1.5f}};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t e = sounds[i];
        EXPECT_EQ(f.str(f.u32(e)), expect[i].name);
        EXPECT_EQ(f.i32(e + 4), expect[i].kind) << expect[i].name;
        float volume = 0, length = 0;
        const uint32_t v = f.u32(e + 20), l = f.u32(e + 36);
        std::memcpy(&volume, &v, 4);
        std::memcpy(&length, &l, 4);
        EXPECT_EQ(volume, expect[i].volume);
        EXPECT_EQ(f.i32(e + 28), expect[i].group) << expect[i].name;
        EXPECT_EQ(f.i32(e + 32), expect[i].index) << expect[i].name;
        EXPECT_EQ(length, expect[i].length);
    }
    const auto groups = f.list(f.chunk("AGRP").body);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(f.str(f.u32(groups[1])), "music");
    EXPECT_EQ(f.str(f.u32(groups[1] + 4)), "music.dat");

    // Group 0's data: offsets from the start of the game file.
    const auto data = f.list(f.chunk("AUDO").body);
    ASSERT_EQ(data.size(), 2u);
    const std::vector<uint8_t>* files[] = {&wav, &ogg};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(data[i] % 4, 0u);
        ASSERT_EQ(f.u32(data[i]), files[i]->size());
        EXPECT_TRUE(std::equal(files[i]->begin(), files[i]->end(), img.bytes.begin() + data[i] + 4));
    }

    // The music group's own file: header, AUDO, size, then the same list
    // with offsets from the start of that file.
    ASSERT_EQ(img.groupFiles.size(), 1u);
    EXPECT_EQ(img.groupFiles[0].first, "music.dat");
    const std::vector<uint8_t>& g = img.groupFiles[0].second;
    FileView gv(g);
    EXPECT_EQ(std::string(g.begin() + 8, g.begin() + 12), "AUDO");
    EXPECT_EQ(gv.u32(12), g.size() - 16);
    ASSERT_EQ(gv.u32(16), 1u);
    const uint32_t at = gv.u32(20);
    ASSERT_EQ(gv.u32(at), song.size());
    EXPECT_TRUE(std::equal(song.begin(), song.end(), g.begin() + at + 4));
}

TEST(SoundChunks, MissingFilesAndGroupsAreBuildErrors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[sound s]\nfile = /nonexistent/nothing.wav\n", "p:1: sound 's': cannot read /nonexistent/nothing.wav"},
        {"[sound s]\ngroup = music\n", "p:1: sound 's' names no audio group 'music'"},
        {"[sound s]\nspeed = 2\n", "p:2: unknown key 'speed' in [sound]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            BuildGameImage(ParseProject(c.text, "p"));
            ADD_FAILURE() << "no error";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Without sounds or groups the file has no audio chunks at all.
    GameImage img = BuildGameImage(ParseProject("[game]\nname = quiet\n", "p"));
    FileView f(img.bytes);
    EXPECT_THROW(f.chunk("SOND"), std::exception);
}

}  // namespace
