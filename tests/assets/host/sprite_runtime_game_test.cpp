// Sprites made, saved and deleted by a built game run windowless by the test
// host's program: a strip beside the game added with sprite_add, frames and
// strips saved as PNG (read back with libpng and Pillow), a sprite of the
// game data duplicated, refused saves and deletes, names that leave the save
// area, and the Image Loaded event of a URL.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "VectorSpriteWriter.h"

namespace fs = std::filesystem;

namespace {

struct Png {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAABBGGRR
};

Png ReadPng(const fs::path& p) {
    Png out;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.string().c_str())) return out;
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width, out.height = image.height;
    out.pixels.resize(size_t(image.width) * image.height);
    out.ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return out;
}

bool WritePng(const fs::path& p, const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w, image.height = h, image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, p.string().c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// A 90 x 30 strip of three frames: frame 0 red, frame 1 green only in x
// 40..49, y 5..9, frame 2 clear.
std::vector<uint32_t> Strip() {
    std::vector<uint32_t> px(90 * 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) px[size_t(y) * 90 + x] = kRed;
    for (int y = 5; y <= 9; ++y)
        for (int x = 40; x <= 49; ++x) px[size_t(y) * 90 + x] = kGreen;
    return px;
}

std::string GameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Store("s", "sprite_add", {std::string("strip.png"), 3.0, 0.0, 0.0, 2.0, 1.0});
    c.Print("sprite_get_number", {V{"s"}});
    c.Print("sprite_get_width", {V{"s"}});
    c.Print("sprite_get_xoffset", {V{"s"}});
    c.Call("sprite_save", {V{"s"}, 1.0, std::string("out/deep/frame1.png")});
    c.Call("sprite_save_strip", {V{"s"}, std::string("strip_out.png")});
    c.Call("sprite_save", {V{"s"}, 0.0, std::string("../escape.png")});
    c.Call("sprite_save", {V{"s"}, 3.0, std::string("past_end.png")});
    c.Store("d", "sprite_duplicate", {0.0});
    c.Raw("push.v self.$d$\ncall.i sprite_get_number(1)\ncall.i show_debug_message(1)\npopz.v\n");
    c.Call("sprite_save", {V{"d"}, 1.0, std::string("dup1.png")});
    c.Call("sprite_save", {0.0, 0.0, std::string("data_sprite.png")});
    c.Say("delete");
    c.Print("sprite_delete", {0.0});
    c.Print("sprite_delete", {V{"d"}});
    c.Print("sprite_exists", {V{"d"}});
    c.Print("sprite_get_name", {V{"d"}});
    c.Print("sprite_add", {std::string("missing.png"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Store("u", "sprite_add", {std::string("http://127.0.0.1:1/a.png"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Print("sprite_get_number", {V{"u"}});
    Code ev;
    ev.Raw("push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n");
    ev.Raw("call.i show_debug_message(1)\npopz.v\n");
    ev.Call("game_end", {});
    std::string text = R"([game]
name = spritegame

[sprite spr_box]
size = 16 12
frames = 2
colour = 0xFF0000FF

[object obj_maker]
event create = maker_create
event other 60 = maker_loaded

[room rm_start]
instance obj_maker 0 0

[code maker_create]
)";
    text += c.Text();
    text += "\n[code maker_loaded]\n" + ev.Text();
    return text;
}

// A built game run windowless for `frames` frames in a fresh folder
// `name` (the game in game/ with the strip beside it as strip.png, the data
// files its image lists unless `keep` refuses one, the save area under
// appdata/); the folder goes when the run is read.
struct FolderRun {
    int status = -1;
    std::string out;
    fs::path save;  // the game's save folder
};
FolderRun RunInFolder(const std::string& name, const std::string& text, int frames,
                      const std::function<bool(const std::string&)>& keep = nullptr,
                      const std::function<void(const FolderRun&)>& read = nullptr) {
    FolderRun run;
    const fs::path root = fs::path(::testing::TempDir()) / name;
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    EXPECT_TRUE(WritePng(game / "strip.png", Strip(), 90, 30));
    const auto image = vtest::BuildGame(text);
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    for (const auto& [file, bytes] : image.dataFiles)
        if (!keep || keep(file)) vtest::WriteFile((game / file).string(), bytes);
    run.out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames " + std::to_string(frames) + " -game data.win 2>&1",
                          &run.status);
    run.save = root / "appdata";
    if (read) read(run);
    fs::remove_all(root);
    return run;
}

TEST(SpriteRuntimeGame, AddSaveDuplicateDeleteInARunningGame) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_sprite_game";
    fs::remove_all(root);
    const fs::path game = root / "game", save = root / "appdata" / "spritegame";
    fs::create_directories(game);
    fs::create_directories(save);
    ASSERT_TRUE(WritePng(game / "strip.png", Strip(), 90, 30));
    const auto image = vtest::BuildGame(GameText());
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames 600 -game " + (game / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    // The game ends itself on the URL's event, however many frames a busy
    // machine takes to report the failed download.
    // Frame count, frame width and origin of the added strip; the copy of a
    // game data sprite has its frames; deletes; the missing file; the URL
    // sprite is empty until its (failed) download reports status -1.
    EXPECT_NE(out.find("3\n30\n2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2\n"), std::string::npos) << out;
    const size_t deleted = out.find("delete\n-1\n1\n0\n<undefined>\nref sprite -1\n0\n");
    EXPECT_NE(deleted, std::string::npos) << out;
    // The Image Loaded event of the URL, a frame later.
    EXPECT_NE(out.find("\n-1\n", deleted + 40), std::string::npos) << out;
    EXPECT_NE(out.find("sprite_save() failed - no bitmap data available"), std::string::npos) << out;
    EXPECT_NE(out.find("not allowing file operation"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root / "appdata" / "escape.png"));
    EXPECT_FALSE(fs::exists(save / "past_end.png"));
    EXPECT_FALSE(fs::exists(save / "data_sprite.png"));

    const Png frame1 = ReadPng(save / "out" / "deep" / "frame1.png");
    ASSERT_TRUE(frame1.ok) << out;
    ASSERT_EQ(frame1.width, 30u);
    ASSERT_EQ(frame1.height, 30u);
    EXPECT_EQ(frame1.pixels[size_t(5) * 30 + 10], kGreen);
    EXPECT_EQ(frame1.pixels[size_t(9) * 30 + 19], kGreen);
    EXPECT_EQ(frame1.pixels[0] >> 24, 0u);
    const Png strip = ReadPng(save / "strip_out.png");
    ASSERT_TRUE(strip.ok);
    ASSERT_EQ(strip.width, 90u);
    EXPECT_EQ(strip.pixels, Strip());
    // The copy of the game data's box: frame 1 read back from its page.
    const Png dup = ReadPng(save / "dup1.png");
    ASSERT_TRUE(dup.ok) << out;
    EXPECT_EQ(dup.width, 16u);
    EXPECT_EQ(dup.height, 12u);
    // An independent reader agrees about the strip.
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
        const std::string py = vtest::RunCommand(
            "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.mode, im.size, im.getpixel((45, 7)), im.getpixel((0, 0)), im.getpixel((89, 29)))\" " +
            (save / "strip_out.png").string());
        EXPECT_EQ(py, "RGBA (90, 30) (0, 255, 0, 255) (255, 0, 0, 255) (0, 0, 0, 0)\n");
    }
    fs::remove_all(root);
}

// A dynamic texture group loaded by the game through the builtins, and
// sprite_add_ext loads ending in every status their event can carry.
std::string GroupGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Print("texturegroup_get_status", {std::string("world")});
    c.Print("texturegroup_exists", {std::string("WORLD")});
    c.Print("texturegroup_load", {std::string("world")});
    c.Print("texturegroup_load", {std::string("world")});
    c.Print("texturegroup_get_status", {std::string("world")});
    c.Print("texturegroup_unload", {std::string("always")});
    c.Store("a", "sprite_add_ext", {std::string("strip.png"), 3.0, 0.0, 0.0, 1.0});
    c.Print("sprite_add_ext", {std::string("missing.png"), 1.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {std::string("garbage.png"), 1.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {std::string("http://127.0.0.1:1/x.png"), 1.0, 0.0, 0.0, 0.0});
    c.Store("gone", "sprite_add_ext", {std::string("strip.png"), 3.0, 0.0, 0.0, 0.0});
    c.Call("sprite_delete", {V{"gone"}});
    c.Say("started");
    Code step;
    step.Print("texturegroup_get_status", {std::string("world")});
    Code ev;
    ev.Raw("push.s \"filename\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n");
    ev.Raw("call.i show_debug_message(1)\npopz.v\n");
    ev.Raw("push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n");
    ev.Raw("call.i show_debug_message(1)\npopz.v\n");
    ev.Raw("push.v self.$a$\ncall.i sprite_get_number(1)\ncall.i show_debug_message(1)\npopz.v\n");
    std::string text = R"([game]
name = groupgame

[texture_group world]
directory = gfx
load_type = 1

[texture_group always]

[sprite spr_world]
size = 8 8
group = world

[sprite spr_always]
size = 4 4
group = always

[object obj_loader]
event create = loader_create
event step 0 = loader_step
event other 60 = loader_loaded

[room rm_start]
instance obj_loader 0 0

[code loader_create]
)";
    text += c.Text();
    text += "\n[code loader_step]\n" + step.Text();
    text += "\n[code loader_loaded]\n" + ev.Text();
    return text;
}

TEST(SpriteRuntimeGame, DynamicGroupAndAsynchronousSpriteLoadsInARunningGame) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_group_game";
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    ASSERT_TRUE(WritePng(game / "strip.png", Strip(), 90, 30));
    std::ofstream(game / "garbage.png", std::ios::binary) << "not an image at all";
    const auto image = vtest::BuildGame(GroupGameText());
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    bool pageFile = false;
    for (const auto& [name, bytes] : image.dataFiles) {
        pageFile = pageFile || name == "gfx/world_0.png";
        vtest::WriteFile((game / name).string(), bytes);
    }
    ASSERT_TRUE(pageFile);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames 8 -game " + (game / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    // Unloaded, found by any letter case, queued, refused while queued,
    // loading; a default group cannot be unloaded; a missing file fails at once.
    EXPECT_NE(out.find("0\n1\n0\n-1\n1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("is in WAD and can't be unloaded"), std::string::npos) << out;
    EXPECT_NE(out.find("ref sprite -1\n"), std::string::npos) << out;
    // The group ends fetched while the frames run.
    EXPECT_NE(out.find("started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n3\n", out.find("started\n")), std::string::npos) << out;
    // One event per load, with its status; the strip's sprite has its frames.
    for (const char* line : {"missing.png\n-3\n", "garbage.png\n-5\n", "http://127.0.0.1:1/x.png\n-4\n",
                             "strip.png\n-2\n", "strip.png\n0\n3\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    fs::remove_all(root);
}

// A frame added from a surface to the copy of a sprite loaded with
// sprite_add_ext whose last frame is empty: the copy has every frame, and
// the new one comes after them.
std::string AddToCopyGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Store("a", "sprite_add_ext", {std::string("strip.png"), 3.0, 0.0, 0.0, 0.0});
    Code ev;
    ev.Store("d", "sprite_duplicate", {V{"a"}});
    ev.Say("copy");
    ev.Print("sprite_get_number", {V{"d"}});
    ev.Store("surf", "surface_create", {30.0, 30.0});
    ev.Call("sprite_add_from_surface", {V{"d"}, V{"surf"}, 0.0, 0.0, 30.0, 30.0, 0.0, 0.0});
    ev.Print("sprite_get_number", {V{"d"}});
    ev.Call("sprite_save", {V{"d"}, 1.0, std::string("copy1.png")});
    ev.Call("game_end", {});
    std::string text = R"([game]
name = copygame

[object obj_maker]
event create = maker_create
event other 60 = maker_loaded

[room rm_start]
instance obj_maker 0 0

[code maker_create]
)";
    return text + c.Text() + "\n[code maker_loaded]\n" + ev.Text();
}

TEST(SpriteRuntimeGame, AFrameFromASurfaceIsAddedToTheCopyOfAnAsynchronousSprite) {
    Png frame1;
    // The game ends itself once the load's event has run: a busy machine
    // may take many frames to finish the load.
    const FolderRun r = RunInFolder("vorrel_copy_game", AddToCopyGameText(), 600, nullptr, [&](const FolderRun& run) {
        frame1 = ReadPng(run.save / "copygame" / "copy1.png");
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("copy\n3\n4\n"), std::string::npos) << r.out;
    // Frame 1 of the copy is still the loaded one: green at (10..19, 5..9).
    ASSERT_TRUE(frame1.ok) << r.out;
    EXPECT_EQ(frame1.pixels[size_t(5) * frame1.width + 10], kGreen);
}

// A sprite's embedded sequence in sprite_get_info (its speed, broadcast
// messages and frame timing), and a texturegroup_add style whose messages
// and frame timing make the new sprite's sequence.
std::string SequenceInfoGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    auto show = [&](const char* var, const char* key) {
        c.Raw(std::string("push.s \"") + key + "\"\nconv.s.v\npush.v self.$" + var +
              "$\ncall.i variable_struct_get(2)\ncall.i show_debug_message(1)\npopz.v\n");
    };
    c.Store("i", "sprite_get_info", {0.0});
    c.Say("embedded");
    for (const char* key : {"frame_speed", "frame_type", "messages", "frame_info"}) show("i", key);
    c.Call("texturegroup_add",
           {std::string("extra"), std::string("strip.png"),
            std::string(R"({"sprites": {"spr_styled": {"width": 4, "height": 4, "frames": [{}, {}, {}],)"
                        R"( "messages": [{"frame": 1, "message": "one"}, {"frame": 1, "message": "again"},)"
                        R"( {"frame": 2, "message": "two"}], "frame_info": [{"frame": 0, "duration": 2,)"
                        R"( "image_index": 2}, {"frame": 2, "duration": 1, "image_index": 0}]}}})")});
    c.Store("j", "sprite_get_info", {V{"spr"}});
    c.Say("styled");
    for (const char* key : {"messages", "frame_info"}) show("j", key);
    c.Store("k", "sprite_get_info", {1.0});
    c.Say("plain");
    for (const char* key : {"messages", "frame_info"}) show("k", key);
    std::string text = R"([game]
name = seqinfo

[sprite spr_seq]
size = 4 4
frames = 2
record = 3
sequence = sq_spr

[sprite spr_plain]
size = 4 4

[sequence sq_spr]
length = 4
speed = 12
speed_type = 1
asset = false
message 1 hello
message 3 bye
track sprite_frames frames
key 0 2 image=1
key 2 2 image=0

[object obj_probe]
event create = probe_create

[room rm_start]
instance obj_probe 0 0

[code probe_create]
)";
    return text + c.Text();
}

TEST(SpriteRuntimeGame, SpriteInfoReadsTheEmbeddedSequenceAndStylesMakeOne) {
    std::string text = SequenceInfoGameText();
    // The styled sprite comes after the game's two.
    const size_t at = text.find("push.v self.$spr$");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("push.v self.$spr$").size(), "push.i.e 2\nconv.i.v");
    const FolderRun r = RunInFolder("vorrel_seqinfo_game", text, 2);
    const std::string& out = r.out;
    const int status = r.status;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(
        out.find("embedded\n12\n1\n"
                 "[ { message : \"hello\", frame : 1 },{ message : \"bye\", frame : 3 } ]\n"
                 "[ { duration : 2, frame : 0, image_index : 1 },{ duration : 2, frame : 2, image_index : 0 } ]\n"),
        std::string::npos)
        << out;
    // Messages of one frame in a row share a keyframe; the timing as given.
    EXPECT_NE(
        out.find("styled\n[ { message : \"one\", frame : 1 },{ message : \"again\", frame : 1 },"
                 "{ message : \"two\", frame : 2 } ]\n"
                 "[ { duration : 2, frame : 0, image_index : 2 },{ duration : 1, frame : 2, image_index : 0 } ]\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("plain\nundefined\nundefined\n"), std::string::npos) << out;
}

// Collision masks made from a script on a sprite from sprite_add: the kind
// reaches the collisions, reversed edges are swapped and the instances'
// boxes follow; sprite_set_bbox_mode keeps to its three modes.
std::string MaskGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    auto self = [&](const char* name) {
        c.Raw(std::string("push.v self.$") + name + "$\ncall.i show_debug_message(1)\npopz.v\n");
    };
    c.Store("s", "sprite_add", {std::string("strip.png"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Raw("push.v self.$s$\npop.v.v self.$sprite_index$\n");
    c.Say("rect");
    c.Print("collision_point", {35.0, 15.0, -3.0, 1.0, 0.0});
    c.Call("sprite_collision_mask", {V{"s"}, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    c.Say("precise");
    c.Print("collision_point", {35.0, 15.0, -3.0, 1.0, 0.0});
    c.Print("collision_point", {5.0, 5.0, -3.0, 1.0, 0.0});
    c.Call("sprite_collision_mask", {V{"s"}, 0.0, 2.0, 60.0, 0.0, 20.0, 29.0, 1.0, 0.0});
    c.Say("manual");
    c.Print("sprite_get_bbox_left", {V{"s"}});
    c.Print("sprite_get_bbox_right", {V{"s"}});
    self("bbox_left");
    c.Print("collision_point", {5.0, 5.0, -3.0, 1.0, 0.0});
    c.Print("collision_point", {35.0, 15.0, -3.0, 1.0, 0.0});
    c.Call("sprite_set_bbox_mode", {V{"s"}, 7.0});
    c.Print("sprite_get_bbox_mode", {V{"s"}});
    c.Call("sprite_set_bbox_mode", {V{"s"}, 1.0});
    c.Say("full");
    c.Print("sprite_get_bbox_mode", {V{"s"}});
    self("bbox_left");
    std::string text = R"([game]
name = maskgame

[object obj_maker]
event create = maker_create

[room rm_start]
instance obj_maker 0 0

[code maker_create]
)";
    return text + c.Text();
}

TEST(SpriteRuntimeGame, CollisionMasksAndBoxModesFromAScript) {
    const FolderRun r = RunInFolder("vorrel_mask_game", MaskGameText(), 2);
    const std::string& out = r.out;
    const int status = r.status;
    EXPECT_EQ(status, 0) << out;
    auto after = [&](const std::string& marker, int lines) {
        const size_t at = out.find(marker + "\n");
        if (at == std::string::npos) return std::string("(no " + marker + ")");
        size_t end = at + marker.size() + 1;
        for (int i = 0; i < lines && end != std::string::npos; ++i) end = out.find('\n', end) + 1;
        return out.substr(at + marker.size() + 1, end - at - marker.size() - 1);
    };
    const std::string self = after("rect", 1);
    const std::string none = "ref instance -4\n";
    ASSERT_NE(self, none) << "the box holds (35, 15)\n" << out;
    // Per pixel: (35, 15) is clear, (5, 5) red.
    EXPECT_EQ(after("precise", 2), none + self) << out;
    // A manual box from 20 to 60 (given 60 to 20) without mask: the
    // instance's box is 20 on; (5, 5) lies outside, (35, 15) inside.
    EXPECT_EQ(after("manual", 5), "20\n60\n20\n" + none + self) << out;
    EXPECT_NE(out.find("\n60\n20\n" + none + self + "2\nfull\n"), std::string::npos) << "mode 7 stored\n" << out;
    EXPECT_EQ(after("full", 2), "1\n0\n") << out;
}

// Texture pointers from sprite_get_texture and texturegroup_get_textures
// taken by the texture builtins, and a dynamic group whose page file is
// missing loaded asynchronously: the load ends with the failure, and the
// group can be loaded again.
std::string TexturePointerGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Store("t", "sprite_get_texture", {0.0, 0.0});
    c.Call("texture_prefetch", {V{"t"}});
    c.Print("texture_is_ready", {V{"t"}});
    c.Call("texture_flush", {V{"t"}});
    c.Store("list", "texturegroup_get_textures", {std::string("always")});
    c.Store("u", "array_get", {V{"list"}, 0.0});
    c.Call("texture_prefetch", {V{"u"}});
    c.Print("texture_is_ready", {V{"u"}});
    c.Say("loading");
    c.Print("texturegroup_load", {std::string("lost")});
    Code step;
    step.Store("status", "texturegroup_get_status", {std::string("lost")});
    step.Raw("push.v self.$status$\ncall.i show_debug_message(1)\npopz.v\n");
    step.Print("texturegroup_load", {std::string("lost")});
    // The failed load has ended (the group is unloaded again): the game
    // ends itself, however many frames a busy machine took to get there.
    step.IfEquals("status", 0, [&] { step.Call("game_end", {}); });
    std::string text = R"([game]
name = texgame

[texture_group always]

[texture_group lost]
load_type = 1

[sprite spr_always]
size = 4 4
group = always

[sprite spr_lost]
size = 4 4
group = lost

[object obj_probe]
event create = probe_create
event step 0 = probe_step

[room rm_start]
instance obj_probe 0 0

[code probe_create]
)";
    text += c.Text();
    text += "\n[code probe_step]\n" + step.Text();
    return text;
}

TEST(SpriteRuntimeGame, TexturePointersAndAFailedAsynchronousGroupLoad) {
    // -frames is only the bound of a run whose game does not end itself.
    const FolderRun r = RunInFolder("vorrel_texture_game", TexturePointerGameText(), 600,
                                    [](const std::string& file) { return file != "lost_0.png"; });
    const std::string& out = r.out;
    const int status = r.status;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("incorrect type"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalid texture id"), std::string::npos) << out;
    const size_t loading = out.find("loading\n");
    ASSERT_NE(loading, std::string::npos) << out;
    EXPECT_NE(out.rfind("1\n1\nloading\n"), std::string::npos) << out;
    // Queued (0); then each step reads the status and asks again: while the
    // request runs the status is 1 and a load is refused (-1); once it has
    // ended with the failure the group is unloaded (0) and a new load is
    // queued (0).
    EXPECT_EQ(out.compare(loading + 8, 2, "0\n"), 0) << out;
    EXPECT_NE(out.find("\n0\n0\n", loading + 8), std::string::npos) << out;
}

}  // namespace

namespace {

// sprite_add_ext loads of the strip before and after texture_global_scale,
// each from the Image Loaded event of the one before, and a sprite_add of
// it at the scale (sprite images decode without it).
std::string GlobalScaleGameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Raw("push.i.e 0\npop.v.i self.$loads$\n");
    c.Store("a", "sprite_add_ext", {std::string("strip.png"), 3.0, 0.0, 0.0, 0.0});
    Code ev;
    ev.Raw("push.v self.$loads$\npush.i.e 1\nadd.i.v\npop.v.v self.$loads$\n");
    ev.IfEquals("loads", 1, [&] {
        ev.Say("whole");
        ev.Print("sprite_get_width", {V{"a"}});
        ev.Call("texture_global_scale", {2.0});
        ev.Store("b", "sprite_add_ext", {std::string("strip.png"), 3.0, 0.0, 0.0, 0.0});
    });
    ev.IfEquals("loads", 2, [&] {
        ev.Say("halved");
        ev.Print("sprite_get_width", {V{"b"}});
        ev.Print("sprite_get_height", {V{"b"}});
        ev.Store("c", "sprite_add", {std::string("strip.png"), 3.0, 0.0, 0.0, 0.0, 0.0});
        ev.Say("added");
        ev.Print("sprite_get_width", {V{"c"}});
        ev.Call("game_end", {});
    });
    return "[game]\nname = scalegame\n\n[object obj_loader]\nevent create = loader_create\nevent other 60 = "
           "loader_loaded\n\n[room rm_start]\ninstance obj_loader 0 0\n\n[code loader_create]\n" +
           c.Text() + "\n[code loader_loaded]\n" + ev.Text();
}

}  // namespace

TEST(SpriteRuntimeGame, TheGlobalTextureScaleHalvesTheImagesOfLaterAsynchronousLoads) {
    const FolderRun r = RunInFolder("vorrel_scale_game", GlobalScaleGameText(), 120);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("whole\n30\nhalved\n15\n15\nadded\n30\n"), std::string::npos) << r.out;
}

TEST(SpriteRuntimeGame, AJpegCutShortRaisesAnErrorThatFreesItsFileBuffer) {
    // sprite_add of a JPEG that ends inside its header: the decoder's script
    // error is caught by the game, and the run ends with nothing leaked (the
    // error once unwound past the free of the file's bytes), both for an
    // image file and for a vector sprite file whose bitmap is that JPEG.
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_cut_jpeg";
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    const std::vector<uint8_t> cut = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                      0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    vtest::WriteFile((game / "cut.jpg").string(), cut);
    std::string code;
    for (const char* name : {"cut.jpg", "cut.zbs"})
        code += std::string("push.i -1\nconv.i.v\npush.i &catch_") + name[4] +
                "\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
                "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 1\nconv.i.v\n"
                "push.s \"" +
                name + "\"\nconv.s.v\ncall.i sprite_add(6)\npopz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after_" +
                name[4] + "\ncatch_" + name[4] +
                ":\npopz.v\npush.s \"caught\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
                "call.i @@finish_catch@@(0)\npopz.v\nafter_" +
                name[4] + ":\n";
    code += "call.i game_end(0)\npopz.v\n";
    vorrel::builder::GameImage image = vtest::BuildGame(
        "[game]\nname = cutjpeg\n\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n\n"
        "[code c_create]\n" +
        code);
    vorrel::builder::VectorSpriteDesc d;
    d.version = 6;
    d.frames.resize(1);
    d.characters.resize(1);
    d.characters[0].type = 2;
    d.characters[0].format = 1;
    d.characters[0].blobA = cut;
    vtest::WriteFile((game / "cut.zbs").string(), vorrel::builder::VectorSprite_WriteSwf(d));
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames 3 -game data.win 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    const size_t first = out.find("\ncaught\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("\ncaught\n", first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
    fs::remove_all(root);
}

TEST(SpriteRuntimeGame, AStyleValueOfTheWrongKindLeavesNoGroupOrSpriteBehind) {
    // texturegroup_add inside a try, with a style whose second sprite has a
    // frame value that is no number: the error reaches the game's catch, and
    // the group, its page and the first sprite, already made, all go (the
    // error once skipped the step that hands them to the group, so they
    // stayed for good and the name stayed taken). The same name then makes
    // a group that works.
    using filegame::Code;
    Code c;
    const std::string bad = R"({"sprites": {"spr_good": {"width": 4, "height": 4, "frames": [{}]},)"
                            R"( "spr_bad": {"width": 4, "height": 4, "frames": [{"x": "hit"}]}}})";
    c.Raw("push.i -1\nconv.i.v\npush.i &caught\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n");
    c.Call("texturegroup_add", {std::string("extra"), std::string("strip.png"), bad});
    c.Raw("call.i @@try_unhook@@(0)\npopz.v\nb after\ncaught:\npopz.v\n");
    c.Say("caught");
    c.Raw("call.i @@finish_catch@@(0)\npopz.v\nafter:\n");
    c.Print("asset_get_index", {std::string("spr_good")});
    c.Call("texturegroup_add",
           {std::string("extra"), std::string("strip.png"),
            std::string(R"({"sprites": {"spr_again": {"width": 4, "height": 4, "frames": [{}]}}})")});
    c.Say("again");
    c.Call("game_end", {});
    const FolderRun r = RunInFolder("vorrel_style_wrong_kind",
                                    "[game]\nname = stylekind\n\n[object o]\nevent create = c_create\n\n"
                                    "[room r0]\ninstance o 0 0\n\n[code c_create]\n" +
                                        c.Text(),
                                    600);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("caught\n-1\nagain\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << r.out;
}
