// The GIF example (examples/gif/) run by Vorrel.exe under Wine: the
// recording it saves, decoded with giflib, holds 30 frames of 4 hundredths
// restored to the background, in which the red square drawn on the device
// moves 4 pixels a frame; names outside the save folder are refused.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "WineTestPaths.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestGames.h"
#include "VorrelExeRun.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The decoded colour of frame k at (x, y) as 0xRRGGBB.
uint32_t Pixel(const GifFileType* gif, int k, int x, int y) {
    const SavedImage& image = gif->SavedImages[k];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
    return uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
}

bool Near(uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > 12) return false;
    return true;
}

TEST(GifGameWine, TheExampleRecordsTheMovingSquareInVorrelExe) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const fs::path root = fs::path(temp) / "vorrel_gif_game";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game" / "in", appdata = root / "appdata", save = appdata / "gifexample";
    const std::string text = ReadAll(std::string(VORREL_SOURCE_DIR) + "/examples/gif/game.txt");
    ASSERT_FALSE(text.empty());
    Write(game / "data.win", vtest::BuildGame(text).bytes);
    std::string out;
    const DWORD code =
        VorrelExe_RunToEnd(VORREL_EXE, (game / "data.win").wstring(), game.wstring(), appdata.wstring(), &out);
    EXPECT_EQ(code, 0u) << out;
    std::string lines = out;
    std::erase(lines, '\r');
    for (const char* line : {"gif_save: 0\n", "gif_save outside the save folder: -1\n", "gif_save again: -1\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root / "outside.gif"));
    EXPECT_FALSE(fs::exists(save / "again.gif"));

    int error = 0;
    GifFileType* gif = DGifOpenFileName((save / "moving_square.gif").string().c_str(), &error);
    ASSERT_NE(gif, nullptr) << out;
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 160);
    EXPECT_EQ(gif->SHeight, 120);
    ASSERT_EQ(gif->ImageCount, 30);
    const uint32_t background = 0x406080, red = 0xFF0000;
    for (int k = 0; k < gif->ImageCount; ++k) {
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 4) << k;
        EXPECT_EQ(control.DisposalMode, DISPOSE_BACKGROUND) << k;
        // The square spans x = 8 + 4k .. 39 + 4k and y = 44 .. 75.
        const int left = 8 + 4 * k;
        EXPECT_TRUE(Near(Pixel(gif, k, left + 16, 60), red)) << k << " " << std::hex << Pixel(gif, k, left + 16, 60);
        EXPECT_TRUE(Near(Pixel(gif, k, left + 16, 20), background)) << k;
        EXPECT_TRUE(Near(Pixel(gif, k, left - 4, 60), background)) << k;
    }
    DGifCloseFile(gif, &error);
    fs::remove_all(root, ec);
}

}  // namespace
