// Sprites of a built game drawn by Vorrel.exe under Wine and read back with
// draw_getpixel: a sprite of a dynamic texture group drawn before its group
// is loaded (the fallback sprite's colour) and after (its page's colour),
// and a sprite made by sprite_add from a file beside the game; neither
// instance has a Draw event, so the room draws them. Sprites made from
// surface regions (read back from the device) drawn and read back. The
// page of a scaled texture group drawn after texture_global_scale.
#include <gtest/gtest.h>

#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../SurfaceSpriteGame.h"
#include "SpriteAtlas.h"
#include "TestGames.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs Vorrel.exe in `folder` with its output in `outPath`; its exit code.
DWORD RunVorrel(const std::wstring& arguments, const fs::path& folder, const fs::path& outPath, std::string* out) {
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring program = HostPath(VORREL_EXE);
    PROCESS_INFORMATION process;
    DWORD code = 0xFFFFFFFF;
    if (StartWithOutput(program, L"\"" + program + L"\" " + arguments, outPath.string(), &process, folder.wstring()))
        code = VorrelExe_Wait(process, 120000);
    *out = ReadAll(outPath.string());
    std::error_code ec;
    fs::remove(outPath, ec);
    return code;
}

// Prints "NAME <colour at (x, y)>".
std::string PrintPixel(const char* name, int x, int y) {
    return "push.s \"" + std::string(name) + " \"\nconv.s.v\npush.i.e " + std::to_string(y) + "\nconv.i.v\npush.i.e " +
           std::to_string(x) + "\nconv.i.v\ncall.i draw_getpixel(2)\ncall.i string(1)\nadd.v.v\n" +
           "call.i show_debug_message(1)\npopz.v\n";
}

std::string GameText() {
    std::string text = R"([game]
name = spritewine
format_version = 17
window_width = 320
window_height = 240

[texture_group forest]
directory = pages
load_type = 1

[sprite spr_tree]
size = 40 40
origin = 20 20
colour = 0xFF40A040
group = forest

[sprite spr_marker]
size = 40 40
origin = 20 20
colour = 0xFF808080

[object obj_tree]
sprite = spr_tree

[object obj_star]
event create = star_create

[object obj_probe]
depth = -100
event create = probe_create
event draw 0 = probe_draw

[room rm_start]
width = 320
height = 240
instance obj_tree 80 120
instance obj_star 240 120
instance obj_probe 0 0

[code star_create]
push.i.e 8
conv.i.v
push.i.e 8
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
push.s "star.png"
conv.s.v
call.i sprite_add(6)
pop.v.v self.$sprite_index$

[code probe_create]
; explicit loading, spr_marker (sprite 1) stands in for pages not loaded
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
call.i texturegroup_set_mode(3)
popz.v
push.i.e 0
pop.v.i self.$t$

[code probe_draw]
push.v self.$t$
push.i.e 1
add.i.v
pop.v.v self.$t$
push.v self.$t$
push.i.e 3
set.i.v eq
bf not_before
)";
    text += PrintPixel("before", 80, 120) + PrintPixel("star", 240, 120);
    text += R"(push.s "forest"
conv.s.v
call.i texturegroup_load(1)
popz.v
not_before:
push.v self.$t$
push.i.e 20
set.i.v eq
bf not_after
)";
    text += PrintPixel("after", 80, 120) + PrintPixel("star", 240, 120);
    text += R"(call.i game_end(0)
popz.v
not_after:
)";
    return text;
}

TEST(SpriteGameWine, DynamicGroupBeforeAndAfterLoadingAndAnAddedSprite) {
    const fs::path root = fs::path(TempFolder()) / "vorrel_sprite_wine";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game";
    const auto image = vtest::BuildGame(GameText());
    Write(game / "data.win", image.bytes);
    for (const auto& [name, bytes] : image.dataFiles) Write(game / name, bytes);
    // A solid 16 x 16 star.png: R 255, G 210, B 40.
    Write(game / "star.png", vorrel::builder::EncodePng(std::vector<uint32_t>(256, 0xFF28D2FFu), 16, 16));
    std::string out;
    const DWORD code = RunVorrel(L"-game \"" + (game / "data.win").wstring() + L"\"", game,
                                 fs::path(TempFolder()) / "vorrel_sprite_wine.txt", &out);
    EXPECT_EQ(code, 0u) << out;
    std::string lines = out;
    std::erase(lines, '\r');
    // draw_getpixel gives 0xBBGGRR: the marker 0x808080, the page 0x40A040,
    // the star 0x28D2FF.
    EXPECT_NE(lines.find("before 8421504\nstar 2675455\n"), std::string::npos) << out;
    EXPECT_NE(lines.find("after 4235328\nstar 2675455\n"), std::string::npos) << out;
    fs::remove_all(root, ec);
}

TEST(SpriteGameWine, SpritesFromSurfaceRegionsDrawTheSurfacesPixels) {
    const fs::path root = fs::path(TempFolder()) / "vorrel_surface_wine";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game";
    Write(game / "data.win", vtest::BuildGame(surfacegame::GameText()).bytes);
    std::string out;
    const DWORD code = RunVorrel(L"-game \"" + (game / "data.win").wstring() + L"\"", game,
                                 fs::path(TempFolder()) / "vorrel_surface_wine.txt", &out);
    EXPECT_EQ(code, 0u) << out;
    std::string lines = out;
    std::erase(lines, '\r');
    EXPECT_NE(lines.find("sprites\n2\n16\n16\n1\n16\n16\n0\n1\n1\n0\n1\n1\n"), std::string::npos) << out;
    // Frame 0 from the first surface, frame 1 from the second, the region
    // past the edge transparent over the black window.
    const std::string want = "left " + std::to_string(surfacegame::kColourA) + "\nright " +
                             std::to_string(surfacegame::kColourB) + "\nedge " + std::to_string(surfacegame::kColourA) +
                             "\npast 0\n";
    EXPECT_NE(lines.find(want), std::string::npos) << out;
    fs::remove_all(root, ec);
}

}  // namespace

namespace {

// The same 1-pixel checkerboard as a sprite of a scaled texture group and
// of the game's own page, drawn 1:1 after texture_global_scale(2): the
// scaled page is decoded halved (each 2 x 2 block averaged to grey), the
// other one keeps its black and white pixels.
std::string ScaledGameText(const fs::path& image) {
    const std::string path = image.string();
    std::string text = R"([game]
name = scalewine
format_version = 17
window_width = 320
window_height = 240

[texture_group fine]
scaled = true

[sprite spr_fine]
image = )" + path + R"(
group = fine

[sprite spr_plain]
image = )" + path + R"(

[object obj_fine]
sprite = spr_fine

[object obj_plain]
sprite = spr_plain

[object obj_probe]
depth = -100
event create = probe_create
event draw 0 = probe_draw

[room rm_start]
width = 320
height = 240
instance obj_fine 80 120
instance obj_plain 240 120
instance obj_probe 0 0

[code probe_create]
push.i.e 2
conv.i.v
call.i texture_global_scale(1)
popz.v
push.i.e 0
pop.v.i self.$t$

[code probe_draw]
push.v self.$t$
push.i.e 1
add.i.v
pop.v.v self.$t$
push.v self.$t$
push.i.e 3
set.i.v eq
bf not_yet
)";
    text += PrintPixel("fine0", 86, 126) + PrintPixel("fine1", 87, 126) + PrintPixel("plain0", 246, 126) +
            PrintPixel("plain1", 247, 126);
    text += R"(call.i game_end(0)
popz.v
not_yet:
)";
    return text;
}

// The colour after "NAME " in the output (0xBBGGRR), -1 when missing.
long Colour(const std::string& out, const std::string& name) {
    const size_t at = out.find(name + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + name.size() + 1, nullptr, 10);
}

}  // namespace

TEST(SpriteGameWine, TheGlobalTextureScaleHalvesTheImageOfAScaledGroupsPage) {
    const fs::path root = fs::path(TempFolder()) / "vorrel_scale_wine";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game";
    std::vector<uint32_t> checker(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) checker[size_t(y) * 16 + size_t(x)] = (x + y) % 2 ? 0xFF000000u : 0xFFFFFFFFu;
    Write(game / "checker.png", vorrel::builder::EncodePng(checker, 16, 16));
    Write(game / "data.win", vtest::BuildGame(ScaledGameText(game / "checker.png")).bytes);
    std::string out;
    const DWORD code = RunVorrel(L"-game \"" + (game / "data.win").wstring() + L"\"", game,
                                 fs::path(TempFolder()) / "vorrel_scale_wine.txt", &out);
    EXPECT_EQ(code, 0u) << out;
    std::erase(out, '\r');
    const long plain[2] = {Colour(out, "plain0"), Colour(out, "plain1")};
    EXPECT_EQ(plain[0], 0xFFFFFF) << out;
    EXPECT_EQ(plain[1], 0) << out;
    for (const char* name : {"fine0", "fine1"}) {
        const long c = Colour(out, name);
        ASSERT_GE(c, 0) << name << "\n" << out;
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR((c >> (8 * channel)) & 0xFF, 127, 4) << name << " channel " << channel << "\n" << out;
    }
    fs::remove_all(root, ec);
}
