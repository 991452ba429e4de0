// Finding and reading the game file: options.ini beside it, the debug-symbol
// file named after it, and a game file that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>

#include "GameDataTestSupport.h"
#include "TestFiles.h"
#include "gamedata/GameData.h"
#include "gamedata/GameHeader.h"
#include "platform/Dialog.h"

using namespace gdtest;
namespace fs = std::filesystem;

namespace {

class LocateTest : public LoaderFixture {
protected:
    void SetUp() override {
        LoaderFixture::SetUp();
        g_GameOptions = GameOptions{};
        root = fs::temp_directory_path() / ("vorrel_locate_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "dir.v1");
    }
    void TearDown() override {
        GameData_FreeImage();
        g_GameOptions = GameOptions{};
        LoaderFixture::TearDown();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A debug-symbol container: DBGI (n = 1, m = 0), SCPT (count 0) and
    // INST (count 1); `formSize` overrides the form size word.
    static std::vector<uint8_t> DebugSymbolsFile(int64_t formSize = -1) {
        std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
        auto chunk = [&f](const char* tag, std::vector<uint32_t> words) {
            ChunkBody body(f);
            for (uint32_t w : words) body.U32(w);
            AppendChunk(f, tag, body);
        };
        chunk("DBGI", {1, 7, 0});
        chunk("SCPT", {0});
        chunk("INST", {1, 0});
        if (formSize >= 0) SetU32(f, 4, static_cast<uint32_t>(formSize));
        return f;
    }

    fs::path root;
};

TEST_F(LocateTest, ReadsTheGameWithOptionsAndDebugSymbolsBesideIt) {
    const std::vector<uint8_t> game =
        vtest::BuildGame("[game]\nname = located\n", "l.txt").bytes;
    // No extension on the game file: the debug-symbol name is cut at the
    // last "." of the whole path, inside the folder name.
    vtest::WriteFile((root / "dir.v1" / "game").string(), game);
    vtest::WriteFile((root / "dir.v1" / "options.ini").string(), "[DEFAULT]\ndebugIP=10.1.2.3:6600\n");
    vtest::WriteFile((root / "dir.zbdebug").string(), DebugSymbolsFile());
    ASSERT_TRUE(VorrelLoadGame((root / "dir.v1" / "game").string()));
    EXPECT_EQ(g_GameImage.size, game.size());
    ASSERT_NE(GameData_OptionsIni(), nullptr);
    EXPECT_EQ(g_GameOptions.debugHost, "10.1.2.3");
    EXPECT_EQ(g_GameOptions.debugPort, 6600);
    const DebugSymbols& symbols = GameData_DebugSymbols();
    EXPECT_TRUE(symbols.valid);
    EXPECT_GE(symbols.dbgi, 0);
    EXPECT_GE(symbols.scpt, 0);
    EXPECT_GE(symbols.inst, 0);
    EXPECT_NE(output.find("Reading File"), std::string::npos) << output;

    // The image is the game: the passes read it.
    EXPECT_TRUE(Game_LoadHeader()) << GameData_RefusalText();
    EXPECT_TRUE(LoadGameData(g_GameImage.start, g_GameImage.size)) << GameData_RefusalText();
}

TEST_F(LocateTest, DebugSymbolsWithAWrongFormSizeKeepNoPieces) {
    EXPECT_FALSE(DebugSymbols_Read(DebugSymbolsFile(3)));
    EXPECT_FALSE(GameData_DebugSymbols().valid);
    EXPECT_EQ(GameData_DebugSymbols().dbgi, -1);
    EXPECT_FALSE(GameData_DebugSymbols().block.empty()) << "the block itself is kept";
    // A piece whose count runs past its chunk spoils the whole file.
    std::vector<uint8_t> f = DebugSymbolsFile();
    SetU32(f, 8 + 8 + 12 + 8, 5);  // SCPT count 5 in a 4-byte body
    EXPECT_FALSE(DebugSymbols_Read(f));
    EXPECT_FALSE(GameData_DebugSymbols().valid);
    EXPECT_TRUE(DebugSymbols_Read(DebugSymbolsFile()));
}

TEST_F(LocateTest, AGameFileThatCannotBeReadEndsTheProcess) {
    const std::string missing = (root / "missing.win").string();
    const bool scripted = PlatformDialog_IsScripted();
    PlatformDialog_SetScripted(true);  // no real window, also on Windows
    const size_t boxes = PlatformDialog_MessageBoxCount();
    EXPECT_FALSE(VorrelLoadGame(missing));
    EXPECT_EQ(g_exitCodes, std::vector<int>{1});
    EXPECT_NE(output.find("FAILED to load File"), std::string::npos) << output;
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), boxes + 1);
    EXPECT_EQ(PlatformDialog_LastMessageBoxText(), "Unable to find game!!: " + missing);
    PlatformDialog_SetScripted(scripted);

    g_exitCodes.clear();
    EXPECT_FALSE(VorrelLoadGame(""));
    EXPECT_EQ(g_exitCodes, std::vector<int>{1}) << "no name: nothing to read";
}

}  // namespace
