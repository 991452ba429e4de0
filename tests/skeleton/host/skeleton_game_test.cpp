// Skeleton sprites in a built game run windowless by the test host's
// program: the game data's own (its texts stored by the builder, its pages
// on the game's texture page), sprite_add of ".json" files (from the save
// area before the game's folder), sprite_add_ext's load over the next
// frames with its Image Loaded event, and the loads that find no atlas.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

using filegame::Code;
using V = Code::Var;

// Prints "<key>=<value>" of the sprite_get_info struct in `info`.
void PrintInfo(Code& c, const char* var, const char* key) {
    c.Raw(std::string("push.s \"") + key + "=\"\nconv.s.v\npush.s \"" + key + "\"\nconv.s.v\npush.v self.$" + var +
          "$\ncall.i variable_struct_get(2)\ncall.i string(1)\nadd.v.v\ncall.i show_debug_message(1)\npopz.v\n");
}

// Prints "<key>=<value>" of self's four box edges.
void PrintBox(Code& c) {
    for (const char* key : {"bbox_left", "bbox_top", "bbox_right", "bbox_bottom"})
        c.Raw(std::string("push.s \"") + key + "=\"\nconv.s.v\npush.v self.$" + key +
              "$\ncall.i string(1)\nadd.v.v\ncall.i show_debug_message(1)\npopz.v\n");
}

// Builds the game into root/data.win, runs it there for some frames and
// removes the folder; the program's output and exit status.
std::string RunGameIn(const fs::path& root, const std::string& text, int frames, int* status) {
    vtest::WriteFile((root / "data.win").string(), vtest::BuildGame(text).bytes);
    const std::string out = vtest::RunCommand("cd " + root.string() + " && " + VORREL_APP + " -windowless -frames " +
                                                  std::to_string(frames) + " -game data.win 2>&1",
                                              status);
    fs::remove_all(root);
    return out;
}

std::string GameText(const std::string& files) {
    Code c;
    // The instance's own frame count: the 1-second walk at 30 frames per
    // second; the first animation plays and the room draws it each frame.
    c.Raw(
        "push.s \"image_number=\"\nconv.s.v\npush.v self.$image_number$\ncall.i string(1)\nadd.v.v\n"
        "call.i show_debug_message(1)\npopz.v\n");
    c.Say("game data");
    c.Store("i", "sprite_get_info", {0.0});
    for (const char* key : {"type", "num_subimages", "num_atlas", "atlas_textures", "animation_names", "skin_names"})
        PrintInfo(c, "i", key);
    // Prefetching and flushing walk the atlas pages.
    c.Say("pages");
    c.Print("sprite_prefetch", {0.0});
    c.Print("sprite_flush", {0.0});
    c.Say("added");
    c.Store("s", "sprite_add", {std::string("skel/walker.json"), 1.0, 0.0, 0.0, 3.0, 4.0});
    c.Store("i", "sprite_get_info", {V{"s"}});
    for (const char* key : {"type", "num_atlas", "width", "height", "xoffset", "yoffset", "animation_names"})
        PrintInfo(c, "i", key);
    c.Say("saved");
    c.Store("s", "sprite_add", {std::string("walker.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Store("i", "sprite_get_info", {V{"s"}});
    PrintInfo(c, "i", "animation_names");
    c.Say("missing");
    c.Print("sprite_add", {std::string("skel/nothing.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Print("sprite_add", {std::string("skel/lonely.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Store("x", "sprite_add_ext", {std::string("skel/walker.json"), 1.0, 0.0, 0.0, 1.0});
    c.Store("y", "sprite_add_ext", {std::string("skel/lonely.json"), 1.0, 0.0, 0.0, 0.0});
    Code ev;
    ev.Raw("push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n");
    ev.Raw("pop.v.v self.$st$\n");
    ev.Raw("push.s \"id\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n");
    ev.Raw("pop.v.v self.$sid$\n");
    ev.Say("loaded");
    ev.Print("string", {V{"st"}});
    ev.IfEquals("st", 0, [&] {
        ev.Store("i", "sprite_get_info", {V{"sid"}});
        PrintInfo(ev, "i", "type");
        PrintInfo(ev, "i", "num_atlas");
        PrintInfo(ev, "i", "skin_names");
    });
    // image_index wraps at the animation's 30 frames (speed 1 a step).
    Code step;
    step.Raw(
        "push.v self.$image_index$\npush.d 29.999\nset.d.v gt\nbf nobig\npush.s \"past the end\"\nconv.s.v\n"
        "call.i show_debug_message(1)\npopz.v\nnobig:\n");
    return R"([game]
name = skeletongame

[skeleton spr_walker]
json = )" + files +
           R"(/walker.json
atlas = )" +
           files + R"(/walker.atlas
origin = 16 40

[object obj_maker]
sprite = spr_walker
event create = maker_create
event step = maker_step
event other 58 = maker_pose
event other 60 = maker_loaded

[room rm_start]
instance obj_maker 0 0

[code maker_create]
)" + c.Text() +
           "\n[code maker_loaded]\n" + ev.Text() + "\n[code maker_step]\n" + step.Text() +
           "\n[code maker_pose]\npush.s \"posed\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
}

TEST(SkeletonGame, SpritesFromTheGameDataFilesAndAsynchronousLoads) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_game";
    fs::remove_all(root);
    const fs::path game = root / "game", save = root / "appdata" / "skeletongame";
    fs::create_directories(game / "skel");
    fs::create_directories(save);
    for (const char* f : {"walker.json", "walker.atlas", "walker.png", "walker2.png"}) {
        fs::copy_file(files / f, game / "skel" / f);
        fs::copy_file(files / f, game / f);
    }
    fs::copy_file(files / "walker.json", game / "skel" / "lonely.json");
    // The save area's walker.json wins over the game folder's.
    std::string json = vtest::ReadFile((files / "walker.json").string());
    const size_t walk = json.find("\"walk\"");
    ASSERT_NE(walk, std::string::npos);
    json.replace(walk, 6, "\"stroll\"");
    vtest::WriteFile((save / "walker.json").string(), json);

    const auto image = vtest::BuildGame(GameText(files.string()));
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -windowless -frames 120 -game data.win 2>&1",
                          &status);
    fs::remove_all(root);
    EXPECT_EQ(status, 0) << out;
    // Runs of lines the output holds.
    const char* const expected[] = {
        "image_number=30\n",
        // Both pages on the game's texture page (texture 0 is the white page).
        "game data\ntype=2\nnum_subimages=2147483647\nnum_atlas=2\natlas_textures=[ 1,1 ]\n"
        "animation_names=[ \"walk\",\"jump\" ]\nskin_names=[ \"default\",\"red\" ]\n",
        "pages\n0\n0\nadded\nFirst region name: body, x: 0, y: 0\nFirst page name: walker.png, size: 32, 32\n"
        "Default skin name: default\ntype=2\nnum_atlas=2\nwidth=32\nheight=48\nxoffset=3\nyoffset=4\n"
        "animation_names=[ \"walk\",\"jump\" ]\n",
        "saved\nFirst region name: body, x: 0, y: 0\nFirst page name: walker.png, size: 32, 32\n"
        "Default skin name: default\nanimation_names=[ \"stroll\",\"jump\" ]\n",
        // No file, and a skeleton without its atlas: no sprite.
        "missing\nref sprite -1\nref sprite -1\n",
        // The asynchronous loads: the one without atlas has no data (-4),
        // the other loads its pages.
        "loaded\n-4\n",
        "loaded\n0\ntype=2\nnum_atlas=2\nskin_names=[ \"default\",\"red\" ]\n",
    };
    for (const char* run : expected) EXPECT_NE(out.find(run), std::string::npos) << run << "\n" << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("past the end"), std::string::npos) << out;
    // The room's draw of the instance poses its skeleton: an Animation
    // Update event each frame.
    size_t posed = 0;
    for (size_t at = out.find("posed\n"); at != std::string::npos; at = out.find("posed\n", at + 1)) ++posed;
    EXPECT_GE(posed, 100u) << out;
}

// An instance whose skeleton sprite is replaced and then deleted while the
// room draws it: its skeleton goes with the old data, a new one is made for
// the new data, and without a sprite it shows nothing.
TEST(SkeletonGame, ASpriteReplacedAndDeletedUnderItsInstance) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_replace";
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    for (const char* f : {"walker.json", "walker.atlas", "walker.png", "walker2.png"})
        fs::copy_file(files / f, game / f);
    Code create, step;
    create.Store("sprite_index", "sprite_add", {std::string("walker.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    create.Raw("push.i.e 0\npop.v.i self.$t$\n");
    step.Raw("push.v self.$t$\npush.i.e 1\nadd.i.v\npop.v.v self.$t$\n");
    step.IfEquals("t", 3, [&] {
        step.Print("sprite_replace", {V{"sprite_index"}, std::string("walker.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    });
    step.IfEquals("t", 5, [&] {
        step.Raw(
            "push.s \"frames=\"\nconv.s.v\npush.v self.$image_number$\ncall.i string(1)\nadd.v.v\n"
            "call.i show_debug_message(1)\npopz.v\n");
        step.Print("sprite_delete", {V{"sprite_index"}});
    });
    const std::string text =
        "[game]\nname = skeletonreplace\n\n[object obj]\nevent create = obj_create\n"
        "event step = obj_step\n\n[room rm]\ninstance obj 50 50\n\n[code obj_create]\n" +
        create.Text() + "\n[code obj_step]\n" + step.Text();
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(text).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + game.string() + " && " + VORREL_APP + " -windowless -frames 10 -game data.win 2>&1", &status);
    fs::remove_all(root);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frames=30\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// A skeleton sprite whose mask kind is 3 collides with the box of its
// bounding-box attachments (the walker's hitbox: 16 x 24 around the hip,
// 12 above the origin), scaled and placed with the instance; without such
// an attachment its box is the instance's position.
// The walk's event key at 0.5 s (frame 15 of 30) runs the instance's
// Animation Event once per lap, with the key's values in event_data, which
// is gone again afterwards; a second draw at the same frame delivers none.
TEST(SkeletonGame, AnAnimationEventKeyRunsTheAnimationEventWithItsData) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_events";
    fs::remove_all(root);
    fs::create_directories(root);
    std::string onEvent;
    for (const char* key : {"name", "track", "integer", "float", "string"})
        onEvent += std::string("push.s \"") + key + "=\"\nconv.s.v\npush.s \"" + key +
                   "\"\nconv.s.v\npush.v builtin.$event_data$\ncall.i ds_map_find_value(2)\ncall.i string(1)\n"
                   "add.v.v\ncall.i show_debug_message(1)\npopz.v\n";
    const std::string text =
        "[game]\nname = skeletonevents\n\n[skeleton spr_walker]\njson = " + files.string() +
        "/walker.json\natlas = " + files.string() +
        "/walker.atlas\n\n"
        "[object obj]\nsprite = spr_walker\nevent draw = obj_draw\nevent other 59 = obj_event\n"
        "event step = obj_step\n\n"
        "[room rm]\ninstance obj 100 100\n\n"
        // Drawn twice a frame, as by two views.
        "[code obj_draw]\ncall.i draw_self(0)\npopz.v\ncall.i draw_self(0)\npopz.v\n\n"
        "[code obj_step]\npush.s \"map after=\"\nconv.s.v\npush.i.e 1\nconv.i.v\npush.v builtin.$event_data$\n"
        "call.i ds_exists(2)\ncall.i string(1)\nadd.v.v\ncall.i show_debug_message(1)\npopz.v\n\n"
        "[code obj_event]\n" +
        onEvent;
    vtest::WriteFile((root / "data.win").string(), vtest::BuildGame(text).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + root.string() + " && " + VORREL_APP + " -windowless -frames 40 -game data.win 2>&1", &status);
    fs::remove_all(root);
    EXPECT_EQ(status, 0) << out;
    const std::string delivered = "name=step\ntrack=0\ninteger=1\nfloat=0\nstring=\n";
    const size_t first = out.find(delivered);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(delivered, first + 1), std::string::npos) << "once in 40 frames, not once per draw\n" << out;
    EXPECT_NE(out.find("map after=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("map after=1"), std::string::npos) << "event_data is destroyed after the event\n" << out;
}

TEST(SkeletonGame, ABoundingBoxAttachmentIsTheCollisionBox) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_box";
    fs::remove_all(root);
    fs::create_directories(root);
    std::string json = vtest::ReadFile((files / "walker.json").string());
    const size_t hitbox = json.find("\"attachment\": \"hitbox\"");
    ASSERT_NE(hitbox, std::string::npos);
    vtest::WriteFile((root / "boxless.json").string(),
                     std::string(json).replace(hitbox, std::strlen("\"attachment\": \"hitbox\""), "\"x\": 0"));
    fs::copy_file(files / "walker.atlas", root / "boxless.atlas");
    for (const char* f : {"walker.png", "walker2.png"}) fs::copy_file(files / f, root / f);
    Code c;
    PrintBox(c);
    c.Print("instance_position", {100.0, 90.0, 0.0});
    c.Print("instance_position", {100.0, 101.0, 0.0});
    const std::string text = "[game]\nname = skeletonbox\n\n[skeleton spr_walker]\njson = " + files.string() +
                             "/walker.json\natlas = " + files.string() +
                             "/walker.atlas\nmask_type = 3\n\n"
                             "[skeleton spr_boxless]\njson = " +
                             (root / "boxless.json").string() + "\natlas = " + (root / "boxless.atlas").string() +
                             "\nmask_type = 3\n\n"
                             "[object obj]\nsprite = spr_walker\nevent create = obj_create\n\n"
                             "[object obj_boxless]\nsprite = spr_boxless\nevent create = boxless_create\n\n"
                             "[room rm]\ninstance obj 100 100\ninstance obj_boxless 40 50\n\n"
                             "[code obj_create]\npush.i.e 2\npop.v.i self.$image_xscale$\npush.i.e 0\n"
                             "pop.v.i self.$image_speed$\n" +
                             c.Text() + "\n[code boxless_create]\n" + c.Text();
    int status = -1;
    const std::string out = RunGameIn(root, text, 2, &status);
    EXPECT_EQ(status, 0) << out;
    // Twice as wide: x 84..116; the hip 12 up, the box 12 either side of it.
    EXPECT_NE(out.find("bbox_left=84\nbbox_top=76\nbbox_right=116\nbbox_bottom=100\n"), std::string::npos) << out;
    // A point in its box finds it, one below does not.
    EXPECT_NE(out.find("bbox_bottom=100\nref instance 100000\nref instance -4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bbox_left=40\nbbox_top=50\nbbox_right=40\nbbox_bottom=50\n"), std::string::npos) << out;
}

// A skeleton whose bounding box is a triangle (the lower left half of the
// walker's box) and whose mask kind is 3: the box of the instance is the
// triangle's, and points, rectangles, lines, circles and other instances
// collide with the triangle itself, in queries and in collision events. At
// (100, 100) the box is 92..108 by 76..100 and its upper right corner lies
// outside the triangle.
TEST(SkeletonGame, PreciseCollisionsTestTheBoundingPolygons) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_precise";
    fs::remove_all(root);
    fs::create_directories(root);
    std::string json = vtest::ReadFile((files / "walker.json").string());
    const std::string square = "[ -8, -12, 8, -12, 8, 12, -8, 12 ]";
    const size_t at = json.find(square);
    ASSERT_NE(at, std::string::npos);
    vtest::WriteFile(
        (root / "wedge.json").string(),
        std::string(json)
            .replace(at, square.size(), "[ -8, -12, 8, -12, -8, 12 ]")
            .replace(json.find("\"vertexCount\": 4"), std::strlen("\"vertexCount\": 4"), "\"vertexCount\": 3"));
    fs::copy_file(files / "walker.atlas", root / "wedge.atlas");
    for (const char* f : {"walker.png", "walker2.png"}) fs::copy_file(files / f, root / f);
    Code c;
    PrintBox(c);
    // Object 0 is the wedge; each query names it, precise then not.
    const double wedge = 0;
    c.Say("points");
    c.Print("collision_point", {106.0, 78.0, wedge, 1.0, 0.0});
    c.Print("collision_point", {94.0, 98.0, wedge, 1.0, 0.0});
    c.Print("collision_point", {106.0, 78.0, wedge, 0.0, 0.0});
    c.Say("rectangles");
    c.Print("collision_rectangle", {104.0, 77.0, 107.0, 80.0, wedge, 1.0, 0.0});
    // Wholly inside the triangle: no edge crosses it.
    c.Print("collision_rectangle", {93.0, 95.0, 96.0, 98.0, wedge, 1.0, 0.0});
    // Wholly around it.
    c.Print("collision_rectangle", {50.0, 50.0, 150.0, 150.0, wedge, 1.0, 0.0});
    c.Print("collision_rectangle", {104.0, 77.0, 107.0, 80.0, wedge, 0.0, 0.0});
    c.Say("lines");
    c.Print("collision_line", {104.0, 77.0, 107.0, 80.0, wedge, 1.0, 0.0});
    c.Print("collision_line", {90.0, 99.0, 110.0, 99.0, wedge, 1.0, 0.0});
    c.Print("collision_line", {93.0, 97.0, 95.0, 98.0, wedge, 1.0, 0.0});
    c.Say("circles");
    c.Print("collision_circle", {106.0, 78.0, 2.0, wedge, 1.0, 0.0});
    c.Print("collision_circle", {95.0, 96.0, 2.0, wedge, 1.0, 0.0});
    c.Print("collision_circle", {106.0, 78.0, 2.0, wedge, 0.0, 0.0});
    // Turned half round about its origin the triangle is the upper right
    // half of the box below it.
    c.Say("turned");
    c.Raw("push.i.e 180\npop.v.i self.$image_angle$\n");
    PrintBox(c);
    c.Print("collision_point", {106.0, 102.0, wedge, 1.0, 0.0});
    c.Print("collision_point", {94.0, 122.0, wedge, 1.0, 0.0});
    c.Print("collision_circle", {94.0, 122.0, 1.5, wedge, 1.0, 0.0});
    c.Raw("push.i.e 0\npop.v.i self.$image_angle$\n");
    Code other;
    // A second wedge: its box overlaps the first one's corner only, then
    // its lower edge crosses the first one's slope.
    other.Say("wedges");
    other.Print("place_meeting", {114.0, 80.0, wedge});
    other.Print("place_meeting", {104.0, 90.0, wedge});
    // The slot shows no bounding box any more: none is counted, though the
    // bounds keep the polygon's room for the next one.
    other.Say("hidden");
    other.Print("skeleton_get_num_bounds", {});
    other.Call("skeleton_attachment_set", {std::string("hitbox"), -1.0});
    other.Print("skeleton_get_num_bounds", {});
    other.Print("skeleton_get_bounds", {0.0});
    other.Print("skeleton_get_minmax", {});
    Code dot;
    // A 4 x 4 box in the first wedge's corner, then inside its triangle.
    dot.Say("boxes");
    dot.Print("place_meeting", {104.0, 77.0, wedge});
    dot.Print("place_meeting", {93.0, 95.0, wedge});
    Code diamond;
    // A 16 x 16 diamond with a precise mask: its box over the triangle's
    // lower right tip, its empty corner the only part there; then its
    // middle over the triangle.
    diamond.Say("diamonds");
    diamond.Print("place_meeting", {107.0, 90.0, wedge});
    diamond.Print("place_meeting", {92.0, 88.0, wedge});
    const std::string text =
        "[game]\nname = skeletonprecise\n\n[sprite spr_dot]\nsize = 4 4\n\n"
        "[sprite spr_diamond]\nsize = 16 16\nshape = diamond\nmask_type = 1\n\n"
        "[skeleton spr_wedge]\njson = " +
        (root / "wedge.json").string() + "\natlas = " + (root / "wedge.atlas").string() +
        "\nmask_type = 3\n\n"
        "[object obj_wedge]\nsprite = spr_wedge\nevent create = wedge_create\n\n"
        "[object obj_other]\nsprite = spr_wedge\nevent create = other_create\n\n"
        "[object obj_dot]\nsprite = spr_dot\nevent create = dot_create\n\n"
        "[object obj_diamond]\nsprite = spr_diamond\nevent create = diamond_create\n\n"
        "[object obj_near]\nsprite = spr_wedge\nevent collision obj_wedge = near_hit\n\n"
        "[object obj_touch]\nsprite = spr_wedge\nevent collision obj_wedge = touch_hit\n\n"
        "[room rm]\ninstance obj_wedge 100 100\ninstance obj_other 300 300\n"
        "instance obj_dot 300 100\ninstance obj_diamond 300 200\ninstance obj_near 114 80\ninstance obj_touch 104 "
        "90\n\n"
        "[code wedge_create]\npush.i.e 0\npop.v.i self.$image_speed$\n" +
        c.Text() + "\n[code other_create]\n" + other.Text() + "\n[code dot_create]\n" + dot.Text() +
        "\n[code diamond_create]\n" + diamond.Text() +
        "\n[code near_hit]\npush.s \"near hit\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "\n[code touch_hit]\npush.s \"touch hit\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    int status = -1;
    const std::string out = RunGameIn(root, text, 2, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("bbox_left=92\nbbox_top=76\nbbox_right=108\nbbox_bottom=100\n"), std::string::npos) << out;
    // Outside the triangle but in its box: found only without precision.
    EXPECT_NE(out.find("points\nref instance -4\nref instance 100000\nref instance 100000\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("rectangles\nref instance -4\nref instance 100000\nref instance 100000\nref instance 100000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("lines\nref instance -4\nref instance 100000\nref instance 100000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("circles\nref instance -4\nref instance 100000\nref instance 100000\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("turned\nbbox_left=92\nbbox_top=100\nbbox_right=108\nbbox_bottom=124\nref instance 100000\n"
                       "ref instance -4\nref instance -4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("wedges\n0\n1\nhidden\n1\n0\n[ 0,\"\" ]\n[ 0,0,0,0 ]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("boxes\n0\n1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("diamonds\n0\n1\n"), std::string::npos) << out;
    // The collision events: the wedges placed as in place_meeting above.
    EXPECT_NE(out.find("touch hit\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("near hit\n"), std::string::npos) << out;
}

// draw_sprite and draw_sprite_ext of the drawing instance's own skeleton
// sprite pose its own skeleton at the frame given: its Animation Update runs
// and the event key the pose passes reaches it. Another skeleton sprite, or
// a skeleton sprite drawn by an instance of another sprite, is drawn in its
// first animation without touching anybody's skeleton.
TEST(SkeletonGame, DrawSpriteOfTheInstancesSkeletonSpritePosesItsSkeleton) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_draw_sprite";
    fs::remove_all(root);
    fs::create_directories(root);
    const double walker = 0, other = 1;
    Code draw;
    draw.Say("draw a");
    draw.Call("draw_sprite", {other, 16.0, 50.0, 50.0});
    draw.Say("draw b");
    draw.Call("draw_sprite", {walker, 16.0, 50.0, 50.0});
    draw.Say("draw c");
    draw.Call("draw_sprite_ext", {walker, 20.0, 50.0, 50.0, 2.0, 2.0, 0.0, 16777215.0, 1.0});
    draw.Say("draw d");
    Code plain;
    plain.Say("plain a");
    plain.Call("draw_sprite", {walker, 16.0, 80.0, 50.0});
    plain.Call("draw_sprite_ext", {walker, 16.0, 80.0, 50.0, 2.0, 2.0, 0.0, 16777215.0, 1.0});
    plain.Say("plain b");
    const std::string skeleton =
        "json = " + files.string() + "/walker.json\natlas = " + files.string() + "/walker.atlas\n\n";
    const std::string text =
        "[game]\nname = skeletondrawsprite\n\n[skeleton spr_walker]\n" + skeleton + "[skeleton spr_other]\n" +
        skeleton +
        "[object obj]\nsprite = spr_walker\nevent create = obj_create\nevent draw = obj_draw\n"
        "event other 58 = obj_posed\nevent other 59 = obj_event\n\n"
        "[object obj_plain]\nevent draw = plain_draw\nevent other 58 = obj_posed\nevent other 59 = obj_event\n\n"
        "[room rm]\ninstance obj 100 100\ninstance obj_plain 0 0\n\n"
        "[code obj_create]\npush.i.e 0\npop.v.i self.$image_speed$\n"
        "\n[code obj_draw]\n" +
        draw.Text() + "\n[code plain_draw]\n" + plain.Text() +
        "\n[code obj_posed]\npush.s \"posed\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "\n[code obj_event]\npush.s \"animation event\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    int status = -1;
    const std::string out = RunGameIn(root, text, 1, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("draw a\ndraw b\nanimation event\nposed\ndraw c\nposed\ndraw d\n"), std::string::npos) << out;
    EXPECT_NE(out.find("plain a\nplain b\n"), std::string::npos) << out;
}

// A stored skeleton the kit cannot read (a bone cycle): the game loads and
// runs, the report names the sprite and the kit's reason, and the sprite
// stays a skeleton sprite without skeleton data.
TEST(SkeletonGame, AStoredSkeletonTheKitCannotReadIsReportedAndTheGameGoesOn) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_broken";
    fs::remove_all(root);
    fs::create_directories(root);
    vtest::WriteFile((root / "broken.json").string(),
                     std::string(R"({"bones":[{"name":"a","parent":"b"},{"name":"b","parent":"a"}]})"));
    Code c;
    c.Store("i", "sprite_get_info", {0.0});
    PrintInfo(c, "i", "type");
    PrintInfo(c, "i", "num_atlas");
    c.Print("variable_struct_exists", {V{"i"}, std::string("bones")});
    c.Say("still running");
    const std::string text =
        "[game]\nname = skeletonbroken\n\n[skeleton spr_broken]\njson = " + (root / "broken.json").string() +
        "\natlas = " + files.string() +
        "/walker.atlas\n\n[object obj]\nevent create = obj_create\n\n[room rm]\n"
        "instance obj 0 0\n\n[code obj_create]\n" +
        c.Text();
    vtest::WriteFile((root / "data.win").string(), vtest::BuildGame(text).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + root.string() + " && " + VORREL_APP + " -windowless -frames 2 -game data.win 2>&1", &status);
    fs::remove_all(root);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Spine Error Detected: spr_broken - "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(77, '!')), std::string::npos) << out;
    EXPECT_NE(out.find("type=2\nnum_atlas=2\n0\nstill running\n"), std::string::npos) << out;
}

// sprite_add of a skeleton whose atlas fails after its first page (a second
// page of size -1,32): the kit's error is reported, no sprite is made, and the first page's
// texture and record go with the atlas (the sanitizer's leak check at exit
// fails the program otherwise).
TEST(SkeletonGame, AnAtlasThatFailsAfterItsFirstPageLeavesNoPageBehind) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_bad_page";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* f : {"walker.json", "walker.png", "walker2.png"}) fs::copy_file(files / f, root / f);
    std::string atlas = vtest::ReadFile((files / "walker.atlas").string());
    const size_t second = atlas.find("walker2.png\nsize: 32,32");
    ASSERT_NE(second, std::string::npos);
    atlas.replace(second, 24, "walker2.png\nsize: -1,32");
    vtest::WriteFile((root / "walker.atlas").string(), atlas);
    Code c;
    c.Print("sprite_add", {std::string("walker.json"), 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Say("still running");
    int status = -1;
    const std::string out = RunGameIn(root,
                                      "[game]\nname = skeletonbadpage\n\n[object obj]\nevent create = obj_create\n\n"
                                      "[room rm]\ninstance obj 0 0\n\n[code obj_create]\n" +
                                          c.Text(),
                                      2, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Error: Atlas: bad page size (line 10)"), std::string::npos) << out;
    EXPECT_NE(out.find("-1\nstill running"), std::string::npos) << out;
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
}

// The skeleton builtins on an instance of the walker (game speed 30): its
// tracks and their frame positions, mixes, the event timeline, skins and
// slot attachments, bone maps, slot colours, bounds and the sprite's lists;
// the draw builtins run in the room's draw.
TEST(SkeletonGame, TheSkeletonBuiltinsOnAnInstance) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_builtins";
    fs::remove_all(root);
    fs::create_directories(root);
    Code c;
    c.Say("tracks");
    c.Print("skeleton_animation_get", {});
    c.Print("skeleton_animation_get_duration", {std::string("jump")});
    c.Print("skeleton_animation_get_frames", {std::string("jump")});
    c.Print("skeleton_animation_get_frames", {std::string("fly")});
    c.Print("skeleton_animation_set", {std::string("jump")});
    c.Print("skeleton_animation_get", {});
    c.Print("skeleton_animation_set_position", {0.0, 1.0});
    c.Print("skeleton_animation_get_frame", {0.0});
    c.Print("skeleton_animation_set_position", {0.0, -0.25});
    c.Print("skeleton_animation_get_frame", {0.0});
    c.Print("skeleton_animation_get_position", {0.0});
    c.Print("skeleton_animation_mix", {std::string("jump"), std::string("walk"), 0.25});
    c.Print("skeleton_animation_set_ext", {std::string("walk"), 1.0});
    c.Print("skeleton_animation_get_ext", {1.0});
    c.Print("skeleton_animation_is_looping", {1.0});
    c.Print("skeleton_animation_is_finished", {1.0});
    c.Print("skeleton_animation_clear", {1.0});
    c.Print("skeleton_animation_get_ext", {1.0});
    c.Print("skeleton_animation_get_ext", {-1.0});
    c.Say("events");
    c.Print("skeleton_animation_get_event_frames", {std::string("walk"), std::string("step")});
    c.Print("skeleton_animation_get_event_frames", {std::string("walk"), std::string("hop")});
    c.Print("skeleton_animation_get_event_frames", {std::string("jump"), std::string("step")});
    c.Say("skins");
    c.Print("skeleton_skin_get", {});
    c.Print("skeleton_skin_set", {std::string("red")});
    c.Print("skeleton_skin_get", {});
    c.Print("skeleton_attachment_get", {std::string("body")});
    c.Print("skeleton_attachment_set", {std::string("body"), std::string("body_red")});
    c.Print("skeleton_attachment_get", {std::string("body")});
    c.Print("skeleton_attachment_set", {std::string("body"), -1.0});
    c.Print("skeleton_attachment_get", {std::string("body")});
    c.Print("skeleton_attachment_get", {std::string("nothing")});
    c.Print("skeleton_attachment_set", {std::string("body"), std::string("body")});
    c.Print("skeleton_attachment_get", {std::string("body")});
    c.Say("skin objects");
    c.Store("a", "array_create", {1.0, std::string("red")});
    c.Call("array_push", {V{"a"}, std::string("nope")});
    c.Store("k", "skeleton_skin_create", {std::string("mix"), V{"a"}});
    c.Print("skeleton_skin_set", {V{"k"}});
    c.Print("skeleton_skin_get", {});
    c.Print("skeleton_skin_set", {V{"k"}});
    c.Print("skeleton_skin_set", {std::string("default")});
    c.Print("skeleton_skin_get", {});
    c.Say("attachments");
    c.Store("g", "asset_get_index", {std::string("spr_gem")});
    const std::vector<Code::Arg> gem = {std::string("gem"), V{"g"}, 0.0, 4.0, 4.0, 1.0, 1.0, 0.0};
    c.Print("skeleton_attachment_create", gem);
    c.Print("skeleton_attachment_exists", {std::string("gem")});
    c.Print("skeleton_attachment_set", {std::string("foot"), std::string("gem")});
    c.Print("skeleton_attachment_replace", gem);
    c.Print("skeleton_attachment_get", {std::string("foot")});
    c.Print("skeleton_attachment_set", {std::string("head"), V{"g"}});
    c.Print("skeleton_attachment_get", {std::string("head")});
    c.Print("skeleton_attachment_destroy", {std::string("gem")});
    c.Print("skeleton_attachment_get", {std::string("foot")});
    c.Print("skeleton_attachment_destroy", {std::string("gem")});
    c.Print("skeleton_attachment_exists", {std::string("gem")});
    c.Say("bones");
    c.Store("m", "ds_map_create", {});
    c.Print("skeleton_bone_data_get", {std::string("head"), V{"m"}});
    c.Print("ds_map_find_value", {V{"m"}, std::string("parent")});
    c.Print("ds_map_find_value", {V{"m"}, std::string("angle")});
    c.Print("skeleton_bone_data_get", {std::string("root"), V{"m"}});
    c.Print("ds_map_find_value", {V{"m"}, std::string("parent")});
    c.Print("skeleton_bone_data_get", {std::string("tail"), V{"m"}});
    c.Print("skeleton_bone_state_get", {std::string("root"), V{"m"}});
    c.Print("ds_map_exists", {V{"m"}, std::string("parent")});
    c.Print("ds_map_find_value", {V{"m"}, std::string("worldX")});
    c.Print("skeleton_bone_state_get", {std::string("hip"), V{"m"}});
    c.Print("ds_map_find_value", {V{"m"}, std::string("parent")});
    c.Say("slots");
    c.Print("skeleton_slot_colour_get", {std::string("foot")});
    c.Print("skeleton_slot_colour_get", {std::string("head")});
    c.Print("skeleton_slot_colour_set", {std::string("foot"), 255.0, 0.5});
    c.Print("skeleton_slot_colour_get", {std::string("foot")});
    c.Print("skeleton_slot_alpha_get", {std::string("foot")});
    c.Print("skeleton_slot_alpha_get", {std::string("wing")});
    c.Say("bounds");
    c.Print("skeleton_get_num_bounds", {});
    c.Store("b", "skeleton_get_bounds", {0.0});
    c.Print("array_length", {V{"b"}});
    c.Print("array_get", {V{"b"}, 1.0});
    c.Print("skeleton_get_bounds", {3.0});
    c.Print("skeleton_collision_draw_set", {1.0});
    c.Say("lists");
    c.Store("l", "ds_list_create", {});
    c.Call("skeleton_bone_list", {0.0, V{"l"}});
    c.Call("skeleton_animation_list", {0.0, V{"l"}});
    c.Call("skeleton_skin_list", {0.0, V{"l"}});
    c.Call("skeleton_slot_list", {0.0, V{"l"}});
    c.Print("ds_list_size", {V{"l"}});
    c.Print("ds_list_find_value", {V{"l"}, 2.0});
    c.Print("ds_list_find_value", {V{"l"}, 5.0});
    c.Print("ds_list_find_value", {V{"l"}, 7.0});
    c.Print("ds_list_find_value", {V{"l"}, 11.0});
    c.Store("d", "ds_list_create", {});
    c.Print("skeleton_slot_data", {0.0, V{"d"}});
    c.Store("e", "ds_list_find_value", {V{"d"}, 3.0});
    c.Print("ds_map_find_value", {V{"e"}, std::string("bone")});
    c.Print("ds_map_find_value", {V{"e"}, std::string("attachment")});
    c.Say("settings");
    c.Print("draw_get_enable_skeleton_blend_override", {});
    c.Call("draw_enable_skeleton_blendmodes", {1.0});
    c.Print("draw_get_enable_skeleton_blendmodes", {});
    c.Print("texture_get_uvs", {-1.0});
    c.Call("texture_global_scale", {4.0});
    c.Say("done");
    Code draw;
    draw.Call("draw_skeleton",
              {0.0, std::string("walk"), std::string("red"), 3.0, 50.0, 50.0, 1.0, 1.0, 0.0, 16777215.0, 1.0});
    draw.Call("draw_skeleton_time",
              {0.0, std::string("jump"), std::string(""), 0.4, 50.0, 50.0, 1.0, 1.0, 30.0, 16777215.0, 1.0});
    draw.Call("draw_skeleton_collision", {0.0, std::string(""), 0.0, 50.0, 50.0, 1.0, 1.0, 0.0, 255.0});
    draw.Raw("push.v self.$id$\npop.v.v self.$me$\n");
    draw.Call("draw_skeleton_instance",
              {V{"me"}, std::string("walk"), std::string("default"), 2.0, 50.0, 50.0, 1.0, 1.0, 0.0, 16777215.0, 1.0});
    draw.Call("draw_skeleton_instance",
              {12345.0, std::string("walk"), std::string("default"), 2.0, 50.0, 50.0, 1.0, 1.0, 0.0, 16777215.0, 1.0});
    draw.Call("draw_self", {});
    const std::string text = "[game]\nname = skeletonbuiltins\n\n[skeleton spr_walker]\njson = " + files.string() +
                             "/walker.json\natlas = " + files.string() +
                             "/walker.atlas\n\n[sprite spr_gem]\nsize = 8 8\nshape = box\n\n"
                             "[object obj]\nsprite = spr_walker\nevent create = obj_create\n"
                             "event draw = obj_draw\n\n[room rm]\ninstance obj 100 100\n\n[code obj_create]\n" +
                             c.Text() + "\n[code obj_draw]\n" + draw.Text();
    vtest::WriteFile((root / "data.win").string(), vtest::BuildGame(text).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + root.string() + " && " + VORREL_APP + " -windowless -frames 3 -game data.win 2>&1", &status);
    fs::remove_all(root);
    EXPECT_EQ(status, 0) << out;
    const char* const expected[] = {
        // 0.8 s at 30 frames a second: 24 frames; position 1 is the last
        // frame, -0.25 is three quarters in.
        "tracks\nwalk\n0.80\n24\nWARNING: Could not find animation \"fly\"\n0\n1\njump\n0\n23\n0\n18\n0.75\n"
        "1\n1\nwalk\n1\n0\n0\n\n\n",
        "events\n[ 15 ]\nWARNING: Could not find event with name \"hop\" in animation \"walk\"\n[ -1 ]\n"
        "WARNING: Could not find any events in animation \"jump\"\n[ -1 ]\n",
        // The red skin has no attachment keyed by the slot's setup name: the
        // default skin's stays; its own (named "body" too) is set by its key;
        // a cleared slot shows nothing until one is set again.
        "skins\ndefault\n1\nred\nbody\n1\nbody\n1\n\n\n1\nbody\n",
        // A combined skin object: a name no skin has is reported; setting
        // an object answers -1.
        "skin objects\nSkin nope not found in skeleton\n-1\nmix\n-1\n1\ndefault\n",
        // Sprite frames as attachments: replacing one switches the slot
        // that showed it; a sprite given to a slot is named after it.
        "attachments\n1\n1\n1\n1\ngem\n1\nspr_gem\nundefined\n\n"
        "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'gem'\nundefined\n0\n",
        // A root bone's data names an empty parent; its state leaves it out.
        "bones\n1\nhip\n90\n1\n\n0\n1\n0\n100\n1\nroot\n",
        "slots\n4294967295\n4286611711\n1\n4278190335\n0.50\n1\n",
        "bounds\n1\n10\nhitbox\n[ 0,\"\" ]\n1\n",
        "lists\n12\nhead\njump\nred\nhitbox\n1\nhip\nhitbox\n",
        "settings\n1\n1\n[ 0,0,1,1,0,0,1,1 ]\ndone\n",
        "skeleton_draw_instance: could not find specified instance 12345\n",
    };
    for (const char* run : expected) EXPECT_NE(out.find(run), std::string::npos) << run << "\n" << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("not available"), std::string::npos) << out;
}

// instance_copy of an instance with a skeleton: the copy has the source's
// skin, track-1 animation and custom attachment on its slot, not a fresh
// skeleton of the sprite.
TEST(SkeletonGame, InstanceCopyCopiesTheSkeletonsState) {
    const fs::path files = VORREL_SKELETON_FILES;
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_copy";
    fs::remove_all(root);
    fs::create_directories(root);
    Code c;
    c.Call("skeleton_skin_set", {std::string("red")});
    c.Call("skeleton_animation_set_ext", {std::string("jump"), 1.0});
    c.Call("skeleton_animation_mix", {std::string("jump"), std::string("walk"), 0.25});
    c.Store("g", "asset_get_index", {std::string("spr_gem")});
    c.Call("skeleton_attachment_create", {std::string("gem"), V{"g"}, 0.0, 4.0, 4.0, 1.0, 1.0, 0.0});
    c.Call("skeleton_attachment_set", {std::string("foot"), std::string("gem")});
    c.Store("cp", "instance_copy", {0.0});
    Code in;
    in.Say("copy");
    in.Print("skeleton_skin_get", {});
    in.Print("skeleton_animation_get_ext", {1.0});
    in.Print("skeleton_attachment_get", {std::string("foot")});
    in.Print("skeleton_attachment_exists", {std::string("gem")});
    c.Raw("push.v self.$cp$\npush.i -9\npushenv copyend\ncopy:\n" + in.Text() + "popenv copy\ncopyend:\n");
    const std::string text = "[game]\nname = skeletoncopy\n\n[skeleton spr_walker]\njson = " + files.string() +
                             "/walker.json\natlas = " + files.string() +
                             "/walker.atlas\n\n[sprite spr_gem]\nsize = 8 8\nshape = box\n\n"
                             "[object obj]\nsprite = spr_walker\n\n[object obj_maker]\nsprite = spr_walker\n"
                             "event create = maker_create\n\n[room rm]\ninstance obj_maker 100 100\n\n"
                             "[code maker_create]\n" +
                             c.Text();
    int status = -1;
    const std::string out = RunGameIn(root, text, 2, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("copy\nred\njump\ngem\n1\n"), std::string::npos) << out;
}

// A track number past the highest track an instance takes, and a frame
// that is no number: each refused with its error (the game ends with the
// error report), never a table of two billion tracks or a track at NaN.
TEST(SkeletonGame, AHugeTrackAndANonFiniteFrameAreRefused) {
    const fs::path files = VORREL_SKELETON_FILES;
    const struct {
        const char* what;
        std::string builtin;
        std::vector<Code::Arg> args;
        std::string error;
    } cases[] = {
        {"set_ext",
         "skeleton_animation_set_ext",
         {std::string("walk"), 2000000000.0},
         "skeleton_animation_set_ext: track 2000000000 is out of range (the highest track is 1023)"},
        {"clear with reset",
         "skeleton_animation_clear",
         {2000000000.0, 1.0},
         "skeleton_animation_clear: track 2000000000 is out of range (the highest track is 1023)"},
        {"NaN frame",
         "skeleton_animation_set_frame",
         {0.0, std::numeric_limits<double>::quiet_NaN()},
         "skeleton_animation_set_frame argument 2 is not a finite number"},
        {"infinite frame",
         "skeleton_animation_set_frame",
         {0.0, 1e300},
         "skeleton_animation_set_frame argument 2 is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fs::path(::testing::TempDir()) / "vorrel_skeleton_hostile";
        fs::remove_all(root);
        fs::create_directories(root);
        Code create;
        // The highest track is taken.
        create.Print("skeleton_animation_set_ext", {std::string("walk"), 1023.0});
        create.Print("skeleton_animation_get_ext", {1023.0});
        create.Print(c.builtin, c.args);
        create.Say("went on");
        const std::string text = "[game]\nname = skeletonhostile\n\n[skeleton spr_walker]\njson = " + files.string() +
                                 "/walker.json\natlas = " + files.string() +
                                 "/walker.atlas\n\n[object obj]\nsprite = spr_walker\nevent create = obj_create\n\n"
                                 "[room rm]\ninstance obj 100 100\n\n[code obj_create]\n" +
                                 create.Text();
        int status = -1;
        const std::string out = RunGameIn(root, text, 3, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("\n1\nwalk\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        EXPECT_EQ(out.find("went on"), std::string::npos) << out;
    }
}

#ifdef VORREL_EXAMPLE_SKELETON
// The bundled example run by the program from its build folder, where its
// skeleton files lie beside the game. Untouched by keys, the stored walker
// walks on and its walk's step key prints the event once each lap (the keys
// are pressed under Wine, where the program has a window).
TEST(SkeletonGame, TheExampleDrawsItsTwoWalkersAndPrintsTheStepEvent) {
    const fs::path game = fs::path(VORREL_EXAMPLE_SKELETON).parent_path();
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + game.string() + " && " + VORREL_APP + " -windowless -frames 120 -game data.win 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("skeleton: the stored walker walks over 30 frames\n"), std::string::npos) << out;
    EXPECT_NE(out.find("skeleton: the added walker walks over 30 frames\n"), std::string::npos) << out;
    const std::string step = "skeleton: animation event step 1\n";
    const size_t first = out.find(step);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(step, first + 1), std::string::npos) << "a second lap\n" << out;
    EXPECT_EQ(out.find("jumps"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

#endif

}  // namespace
