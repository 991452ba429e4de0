// A skeleton sprite of a built game drawn by Vorrel.exe under Wine (the room
// draws the instance: it has no Draw event) and read back with
// draw_getpixel: its body region, its head region tinted by the slot colour,
// and the empty room beside it; draw_sprite of it by an instance without
// sprite; and drawn under a shader that shows each slot's dark colour.
#include <gtest/gtest.h>

#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Calls a builtin with integer arguments and drops its result.
std::string CallInts(const std::string& name, const std::vector<int>& args) {
    std::string text;
    for (size_t i = args.size(); i-- > 0;) {
        const bool small = args[i] >= -32768 && args[i] <= 32767;
        text += (small ? "push.i.e " : "push.i ") + std::to_string(args[i]) + "\nconv.i.v\n";
    }
    return text + "call.i " + name + "(" + std::to_string(args.size()) + ")\npopz.v\n";
}

// Prints "NAME <colour at (x, y)>".
std::string PrintPixel(const char* name, int x, int y) {
    return "push.s \"" + std::string(name) + " \"\nconv.s.v\npush.i.e " + std::to_string(y) + "\nconv.i.v\npush.i.e " +
           std::to_string(x) + "\nconv.i.v\ncall.i draw_getpixel(2)\ncall.i string(1)\nadd.v.v\n" +
           "call.i show_debug_message(1)\npopz.v\n";
}

// The walker at (160, 200), four times its size, standing still in the first
// pose of its walk: the hip 48 pixels up, its 16 x 24 body region 64 x 96
// around it (blue), the head 128 up with its 16 x 16 region (yellow, times
// the slot's ff8080) 64 x 64 around it.
std::string GameText() {
    const std::string files = Narrow(HostPath(VORREL_SKELETON_FILES));
    std::string text = R"([game]
name = skeletonwine
format_version = 17
window_width = 320
window_height = 240

[skeleton spr_walker]
json = )" + files + R"(\walker.json
atlas = )" + files + R"(\walker.atlas

[shader sh_tint]
program = tint_black

[object obj_walker]
sprite = spr_walker
event create = walker_create

[object obj_probe]
depth = -100
event create = probe_create
event draw 0 = probe_draw

[room rm_start]
width = 320
height = 240
instance obj_walker 160 200
instance obj_probe 0 0

[code walker_create]
push.i.e 4
pop.v.i self.$image_xscale$
push.i.e 4
pop.v.i self.$image_yscale$
push.i.e 0
pop.v.i self.$image_speed$

[code probe_create]
push.i.e 0
pop.v.i self.$t$

[code probe_draw]
)";
    // The first pose at (40, 200): the body 16 x 24 around the hip 12 up.
    text += CallInts("draw_sprite", {0, 0, 40, 200});
    // Twice its size at (240, 200) over white, under the shader: the body
    // (no dark colour) black, the foot (dark 102030) below it that colour.
    text += CallInts("draw_set_colour", {0xFFFFFF}) + CallInts("draw_rectangle", {200, 100, 319, 239, 0});
    text += CallInts("shader_set", {0}) + CallInts("draw_sprite_ext", {0, 0, 240, 200, 2, 2, 0, 0xFFFFFF, 1}) +
            CallInts("shader_reset", {});
    text += R"(push.v self.$t$
push.i.e 1
add.i.v
pop.v.v self.$t$
push.v self.$t$
push.i.e 10
set.i.v eq
bf not_yet
)";
    text += PrintPixel("body", 150, 160) + PrintPixel("head", 160, 60) + PrintPixel("room", 20, 20) +
            PrintPixel("drawn", 36, 190) + PrintPixel("tintbody", 230, 170) + PrintPixel("tintfoot", 250, 203) +
            PrintPixel("white", 310, 110);
    text += R"(call.i game_end(0)
popz.v
not_yet:
)";
    return text;
}

// The colour after "NAME " in the output (0xBBGGRR), -1 when missing.
long Pixel(const std::string& out, const std::string& name) {
    const size_t at = out.find(name + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + name.size() + 1, nullptr, 10);
}

void ExpectColour(long c, int r, int g, int b, const std::string& what) {
    ASSERT_GE(c, 0) << what;
    EXPECT_NEAR(c & 0xFF, r, 3) << what;
    EXPECT_NEAR((c >> 8) & 0xFF, g, 3) << what;
    EXPECT_NEAR((c >> 16) & 0xFF, b, 3) << what;
}

TEST(SkeletonGameWine, TheRoomDrawsASkeletonInstanceWithItsSlotColoursAndDarkColours) {
    const fs::path root = fs::path(TempFolder()) / "vorrel_skeleton_wine";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game";
    fs::create_directories(game);
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(GameText()).bytes);
    std::string out;
    const DWORD code = VorrelExe_RunToEnd(VORREL_EXE, (game / "data.win").wstring(), game.wstring(),
                                          (root / "appdata").wstring(), &out);
    std::erase(out, '\r');
    EXPECT_EQ(code, 0u) << out;
    ExpectColour(Pixel(out, "body"), 40, 80, 220, "body\n" + out);
    ExpectColour(Pixel(out, "head"), 240, 110, 20, "head\n" + out);
    ExpectColour(Pixel(out, "room"), 0, 0, 0, "room\n" + out);
    ExpectColour(Pixel(out, "drawn"), 40, 80, 220, "drawn\n" + out);
    ExpectColour(Pixel(out, "tintbody"), 0, 0, 0, "tintbody\n" + out);
    ExpectColour(Pixel(out, "tintfoot"), 0x10, 0x20, 0x30, "tintfoot\n" + out);
    ExpectColour(Pixel(out, "white"), 255, 255, 255, "white\n" + out);
    fs::remove_all(root, ec);
}

}  // namespace
