// The test host's program on a game with a UI layer: its sprites and its
// instance are placed in the rectangles the flex layout gives their nodes
// (anchored, stretched with and without keeping the aspect), layer_x moves
// them at the next pass, a script's move of a text element holds through the
// passes, its instance gets its pre-creation code, Create event and creation
// code, and the layer's root node is a flexpanel node.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// show_debug_message("<label> {0} {1}", a, b), each value the code given.
std::string Print(const std::string& label, const std::string& a, const std::string& b) {
    return b + a + "push.s \"" + label + " {0} {1}\"\nconv.s.v\ncall.i show_debug_message(3)\npopz.v\n";
}
// A layer sprite's value, by element name.
std::string SpriteValue(const std::string& element, const std::string& getter) {
    return "push.s \"" + element + "\"\nconv.s.v\npush.s \"Menu\"\nconv.s.v\ncall.i layer_sprite_get_id(2)\ncall.i " +
           getter + "(1)\n";
}

// The text element's id, then a getter of it (none: the id alone).
std::string TextValue(const std::string& getter) {
    return std::string("push.s \"title\"\nconv.s.v\npush.s \"Menu\"\nconv.s.v\ncall.i layer_text_get_id(2)\n") +
           (getter.empty() ? "" : "call.i " + getter + "(1)\n");
}

std::string Game() {
    return "[game]\nname = ui_probe\ndebugger_disabled = true\n\n"
           "[sprite spr_icon]\nsize = 20 10\n\n"
           "[font fnt]\nfile = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\nsize = 12\nrange = 32 127\n\n"
           "[code c_probe]\n" +
           Print("logo", SpriteValue("logo", "layer_sprite_get_x"), SpriteValue("logo", "layer_sprite_get_y")) +
           Print("wide", SpriteValue("wide", "layer_sprite_get_xscale"),
                 SpriteValue("wide", "layer_sprite_get_yscale")) +
           Print("tall", SpriteValue("tall", "layer_sprite_get_xscale"),
                 SpriteValue("tall", "layer_sprite_get_yscale")) +
           Print("after", SpriteValue("after", "layer_sprite_get_x"), SpriteValue("after", "layer_sprite_get_y")) +
           "push.i 0\nconv.i.v\ncall.i draw_set_font(1)\npopz.v\n"
           "push.s \"Hello\"\nconv.s.v\ncall.i string_width(1)\n"
           "push.s \"sw {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n" +
           "push.s \"Menu\"\nconv.s.v\ncall.i layer_get_flexpanel_node(1)\ncall.i flexpanel_node_get_name(1)\n"
           "push.s \"root {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
           "push.i 10\nconv.i.v\npush.s \"Menu\"\nconv.s.v\ncall.i layer_x(2)\npopz.v\n" +
           Print("title", TextValue("layer_text_get_x"), TextValue("layer_text_get_y")) + "push.i 5\nconv.i.v\n" +
           TextValue("") +
           "call.i layer_text_x(2)\npopz.v\n\n"
           "[code c_button]\n" +
           Print("button", "push.v self.$x$\n", "push.v self.$y$\n") +
           // Create reads what the pre-creation code set; the creation code
           // runs after it.
           "\n[code c_button_create]\npush.v self.$pre_set$\npush.s \"button created {0}\"\nconv.s.v\n"
           "call.i show_debug_message(2)\npopz.v\n"
           "\n[code c_button_pre]\npush.i 7\nconv.i.v\npop.v.v self.$pre_set$\n"
           "push.s \"button pre-creation code\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
           "\n[code c_button_code]\npush.s \"button creation code\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
           "\n[object o_probe]\nevent step = c_probe\n\n"
           "[object o_button]\nsprite = spr_icon\nevent create = c_button_create\nevent step = c_button\n\n"
           // A column of three panels (20 + 100 + 30 high) centred in 320 x 240.
           "[ui_layer Menu]\ndisplay = view\nflex_direction = column\njustify_content = center\n"
           "align_items = center\n"
           "panel P width=40 height=20\n"
           "sprite spr_icon name=logo anchor=MiddleCentre\n"
           "panel Big width=100 height=100\n"
           "sprite spr_icon name=wide stretch_width=1 stretch_height=1 keep_aspect=1\n"
           "sprite spr_icon name=tall stretch_width=1 stretch_height=1\n"
           "panel Btn width=30 height=30\n"
           "instance o_button x=3 y=4 code=c_button_code pre_code=c_button_pre\n"
           // Out of the flow at (7, 9); a script moves its text to x 5.
           "panel T width=50 height=10 position=absolute left=7 top=9\n"
           "text none \"hi\" name=title\n"
           // A row: a panel sized by its text, then one with a sprite after it.
           "panel Row position=absolute left=0 top=200 flex_direction=row\n"
           "panel A parent=Row\ntext fnt \"Hello\" name=hello\n"
           "panel B parent=Row width=10 height=10\nsprite spr_icon name=after\n\n"
           "[room r0]\nwidth = 320\nheight = 240\ninstance o_probe 0 0\n";
}

TEST(UILayerRun, ElementsArePlacedFromTheLayoutAndMoveWithTheLayer) {
    char pattern[] = "/tmp/vorrel_ui_layer_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, game = root + "/ui.win";
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(Game()).bytes));
    int status = -1;
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 2 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    // P: 40 x 20 at (140, 45), the sprite at its centre; then 10 to the right.
    for (const char* line : {"logo 160 55\n", "logo 170 55\n",
                             // 20 x 10 stretched over 100 x 100: kept aspect covers 100 x 50.
                             "wide 5 5\n", "tall 5 10\n",
                             // Btn: 30 x 30 at (145, 165), the instance at its offsets (and the
                             // layer's, which the probe sets before or after the button's step).
                             "button 158 169\n", "root Menu\n",
                             // Laid out at (7, 9); moved to x 5 it stays there through the passes
                             // (and the layer's offset).
                             "title 7 9\n", "title 5 9\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The text's panel is as wide as its text in its font (the first pass,
    // before the layer's offset).
    const size_t sw = out.find("sw "), after = out.find("after ");
    ASSERT_NE(sw, std::string::npos) << out;
    ASSERT_NE(after, std::string::npos) << out;
    const double width = std::atof(out.c_str() + sw + 3);
    EXPECT_GT(width, 10.0) << out;
    EXPECT_EQ(std::atof(out.c_str() + after + 6), width) << out;
    EXPECT_EQ(out.compare(out.find(' ', after + 6) + 1, 4, "200\n"), 0) << out;
    // The UI layer's instance got its Create event, once, between its
    // pre-creation code and its creation code.
    const std::string creation = "button pre-creation code\nbutton created 7\nbutton creation code\n";
    const size_t created = out.find(creation);
    ASSERT_NE(created, std::string::npos) << out;
    EXPECT_EQ(out.find("button created", created + creation.size()), std::string::npos) << out;
    EXPECT_EQ(out.find("button created"), created + 25) << out;
    vtest::RunCommand("rm -rf " + root, nullptr);
}

}  // namespace
