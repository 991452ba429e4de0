// Vector sprites in games run windowless by the test host's program: the
// vector example (its SWF and SVG sprites read from SPRT, a ".zbs" file
// beside the game added with sprite_add), and ".zbs" files that are
// damaged or missing refused by sprite_add.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "VectorSpriteWriter.h"

namespace fs = std::filesystem;

namespace {

std::string RunGame(const fs::path& root, const vorrel::builder::GameImage& image,
                    const std::string& environment = "") {
    const fs::path game = root / "game";
    fs::create_directories(game);
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    for (const auto& [name, bytes] : image.dataFiles) vtest::WriteFile((game / name).string(), bytes);
    int status = -1;
    const std::string out = vtest::RunCommand("cd " + game.string() + " && " + environment +
                                                  "XDG_DATA_HOME=" + (root / "appdata").string() + " " + VORREL_APP +
                                                  " -windowless -frames 5 -game data.win 2>&1",
                                              &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

TEST(VectorGame, TheExampleLoadsItsSpritesAndAddsOneFromAFile) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_vector_example";
    fs::remove_all(root);
    const std::string out =
        RunGame(root, vtest::BuildGame(vtest::ReadFile(std::string(VORREL_SOURCE_DIR) + "/examples/vector/game.txt")));
    EXPECT_NE(out.find("spr_clipped: 1 frames, 30 x 30\nspr_shapes: 3 frames, 40 x 40\nbadge.zbs: 1 frames, 16 x 16\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("SPRT:"), std::string::npos) << out;
    fs::remove_all(root);
}

TEST(VectorGame, DamagedAndMissingZbsFilesAreRefusedByBothAdds) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_vector_zbs";
    fs::remove_all(root);
    using filegame::Code;
    Code c;
    for (const char* name : {"good.zbs", "cut.zbs", "GOOD.ZBS", "missing.zbs"})
        c.Print("sprite_add", {std::string(name), 0.0, 0.0, 0.0, 0.0, 0.0});
    // sprite_add_ext loads them at once too; its sprite is a vector one.
    for (const char* name : {"good.zbs", "cut.zbs", "missing.zbs"})
        c.Print("sprite_add_ext", {std::string(name), 0.0, 0.0, 0.0, 0.0});
    c.Print("sprite_get_number", {2.0});
    c.Call("game_end", {});
    const std::string text =
        "[game]\nname = vectorzbs\ndebugger_disabled = true\n\n[object obj_probe]\nevent create = "
        "probe_create\n\n[room rm_main]\ninstance obj_probe 0 0\n\n[code probe_create]\n" +
        c.Text();
    vorrel::builder::GameImage image = vtest::BuildGame(text);
    vorrel::builder::VectorSpriteDesc d;
    d.version = 6;
    d.characters.emplace_back();
    d.characters[0].id = 1;
    d.characters[0].shape.groups.emplace_back();
    d.characters[0].shape.groups[0].fills.emplace_back();
    d.characters[0].shape.groups[0].subshapes.push_back(vorrel::builder::VectorTess_Polygon({0, 0, 20, 0, 0, 20}, 0));
    d.frames.emplace_back();
    const std::vector<uint8_t> good = vorrel::builder::VectorSprite_WriteSwf(d);
    image.dataFiles.emplace_back("good.zbs", good);
    image.dataFiles.emplace_back("GOOD.ZBS", good);
    image.dataFiles.emplace_back("cut.zbs", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    const std::string out = RunGame(root, image);
    // Sprite indices: the first file is sprite 0; the cut and missing files
    // give -1; the extension is matched whatever its case.
    EXPECT_NE(out.find("ref sprite __newsprite0\nref sprite -1\nref sprite __newsprite1\nref sprite -1\n"
                       "ref sprite __newsprite2\nref sprite -1\nref sprite -1\n1\n"),
              std::string::npos)
        << out;
    fs::remove_all(root);
}

TEST(VectorGame, SmallFilesThatDeclareHugeMasksOrPixelsAllocateNothingOfThatSize) {
    // A few hundred bytes once asked for 8 GiB of masks (16 masks over a
    // 65536-pixel box, one byte of run data each) or a 1 GiB bitmap (16384
    // x 16384 pixels declared, 8 bytes given). No allocation of the run may
    // pass 256 MB now: the masks are refused, the bitmap has no texture.
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_vector_hostile";
    fs::remove_all(root);
    using filegame::Code;
    namespace vb = vorrel::builder;
    Code c;
    for (const char* name : {"masks.zbs", "pixels.zbs", "fits.zbs"})
        c.Print("sprite_add", {std::string(name), 0.0, 0.0, 0.0, 0.0, 0.0});
    c.Call("game_end", {});
    const std::string text =
        "[game]\nname = vectorhostile\ndebugger_disabled = true\n\n[object obj_probe]\nevent create = "
        "probe_create\n\n[room rm_main]\ninstance obj_probe 0 0\n\n[code probe_create]\n" +
        c.Text();
    vb::GameImage image = vtest::BuildGame(text);
    vb::VectorSpriteDesc masks;
    masks.version = 6;
    masks.frames.resize(16);
    masks.bounds[1] = masks.bounds[3] = 65535 * 20;  // twips
    masks.maskWidth = masks.maskHeight = 65536;
    masks.masks.assign(16, {0x00});
    image.dataFiles.emplace_back("masks.zbs", vb::VectorSprite_WriteSwf(masks));
    vb::VectorSpriteDesc pixels;
    pixels.version = 6;
    pixels.frames.resize(1);
    pixels.characters.resize(1);
    pixels.characters[0].type = 2;
    pixels.characters[0].format = 6;
    pixels.characters[0].width = pixels.characters[0].height = 16384;
    pixels.characters[0].blobA.assign(8, 0xFF);
    image.dataFiles.emplace_back("pixels.zbs", vb::VectorSprite_WriteSwf(pixels));
    // Masks whose data codes their whole box still load: 2 x 2 bits.
    vb::VectorSpriteDesc fits = masks;
    fits.bounds[1] = fits.bounds[3] = 20;
    fits.maskWidth = fits.maskHeight = 2;
    fits.masks.assign(16, vb::VectorMask_Encode(std::vector<bool>(16, true)));
    image.dataFiles.emplace_back("fits.zbs", vb::VectorSprite_WriteSwf(fits));
    ASSERT_LT(image.dataFiles[0].second.size() + image.dataFiles[1].second.size(), 1000u);
    const std::string out = RunGame(root, image, "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=256\" ");
    EXPECT_NE(out.find("ref sprite -1\nref sprite __newsprite0\nref sprite __newsprite1\n"), std::string::npos) << out;
    fs::remove_all(root);
}

}  // namespace
