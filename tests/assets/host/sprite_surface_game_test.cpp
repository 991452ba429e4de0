// Sprites made from surface regions by a built game run windowless by the
// test host's program: the regions' pixels (cleared surfaces, read back
// from the null device) saved as PNG, the part of a region past the
// surface's edge transparent, and regions that cannot be read giving empty
// sprites.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../SurfaceSpriteGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint32_t> ReadPng(const fs::path& p, uint32_t* w, uint32_t* h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> out;
    if (!png_image_begin_read_from_file(&image, p.string().c_str())) return out;
    image.format = PNG_FORMAT_RGBA;
    *w = image.width, *h = image.height;
    out.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    png_image_free(&image);
    return out;
}

// 0xBBGGRR as a pixel word 0xAABBGGRR, opaque.
constexpr uint32_t Opaque(int bgr) { return 0xFF000000u | uint32_t(bgr); }

TEST(SpriteSurfaceGame, RegionsOfSurfacesBecomeSpriteFrames) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_surface_sprites";
    fs::remove_all(root);
    const fs::path game = root / "game", save = root / "appdata" / "surfacesprites";
    fs::create_directories(game);
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(surfacegame::GameText()).bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames 10 -game " + (game / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    // Frames, width, height: two frames of 16 x 16, one past the edge, and
    // two empty sprites (a region no texture could hold, no such surface).
    EXPECT_NE(out.find("sprites\n2\n16\n16\n1\n16\n16\n0\n1\n1\n0\n1\n1\n"), std::string::npos) << out;

    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> left = ReadPng(save / "left.png", &w, &h);
    ASSERT_EQ(left.size(), 256u) << out;
    EXPECT_EQ(left, std::vector<uint32_t>(256, Opaque(surfacegame::kColourA)));
    const std::vector<uint32_t> right = ReadPng(save / "right.png", &w, &h);
    ASSERT_EQ(right.size(), 256u);
    EXPECT_EQ(right, std::vector<uint32_t>(256, Opaque(surfacegame::kColourB)));
    const std::vector<uint32_t> edge = ReadPng(save / "edge.png", &w, &h);
    ASSERT_EQ(edge.size(), 256u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(edge[y * 16 + x], x < 8 ? Opaque(surfacegame::kColourA) : 0u) << x << "," << y;
    fs::remove_all(root);
}

}  // namespace
