// The test host's program on a game whose scripts change its UI layers: a
// node described with layer elements and inserted into a layer's tree gets
// its elements on the layer's room layer, placed by the layout; a panel moved
// from one layer's tree into another's takes its elements along; a removed
// and deleted panel takes its elements away; sequence elements size their
// panels; layer_sprite_x holds through the passes; the GUI offsets of
// display_set_gui_maximise place the UI layers; the struct form of a
// layer's instance holds what its pre-creation code assigns; and the layers
// are laid out at the room start over their own spaces' sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// Assembler text of expressions: each leaves one value on the stack.
std::string Str(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '"' ? std::string("\\\"") : c == '\n' ? std::string(" ") : std::string(1, c);
    return "push.s \"" + escaped + "\"\nconv.s.v\n";
}
std::string Int(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }
std::string Global(const std::string& name) { return "push.v global.$" + name + "$\n"; }
// A builtin call: the arguments go on the stack last first.
std::string Call(const std::string& name, std::initializer_list<std::string> args) {
    std::string out;
    for (auto it = args.end(); it != args.begin();) out += *--it;
    return out + "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
std::string Statement(const std::string& expr) { return expr + "popz.v\n"; }
std::string SetGlobal(const std::string& name, const std::string& expr) {
    return expr + "pop.v.v global.$" + name + "$\n";
}
std::string Print(const std::string& label, const std::string& a) {
    return Statement(Call("show_debug_message", {Str(label + " {0}"), a}));
}
std::string Print(const std::string& label, const std::string& a, const std::string& b) {
    return Statement(Call("show_debug_message", {Str(label + " {0} {1}"), a, b}));
}
std::string Root(const std::string& layer) { return Call("layer_get_flexpanel_node", {Str(layer)}); }
std::string Child(const std::string& layer, const std::string& name) {
    return Call("flexpanel_node_get_child", {Root(layer), Str(name)});
}
std::string Member(const std::string& s, const std::string& key) { return Call("variable_struct_get", {s, Str(key)}); }
std::string Position(const std::string& node, const std::string& key) {
    return Member(Call("flexpanel_node_layout_get_position", {node, Int(0)}), key);
}
std::string SpriteId(const std::string& layer, const std::string& name) {
    return Call("layer_sprite_get_id", {Str(layer), Str(name)});
}
// The room element id of the first layer element of a node's struct form.
std::string FirstElementId(const std::string& node) {
    return Member(Call("array_get", {Member(Call("flexpanel_node_get_struct", {node}), "layerElements"), Int(0)}),
                  "elementId");
}

std::string Game() {
    const std::string added =
        R"({"width": 30, "height": 30, "layerElements": [{"type": "Sprite", "spriteIndex": 0,
            "flexAnchor": "MiddleCentre"}, {"type": "Instance", "instanceObjectIndex": 0,
            "instanceVariables": {"hp": 7}}]})";
    std::string create =
        // GUI offsets of 25 and 7.
        Statement(Call("display_set_gui_maximise", {Int(1), Int(1), Int(25), Int(7)})) +
        // A described node goes first in the Extra layer's row.
        SetGlobal("added", Call("flexpanel_create_node", {Str(added)})) +
        Statement(Call("flexpanel_node_insert_child", {Root("Extra"), Global("added"), Int(0)})) +
        SetGlobal("added_sprite", FirstElementId(Global("added"))) +
        // Mv moves from Menu's tree into Extra's, after Old.
        SetGlobal("mv", Child("Menu", "Mv")) +
        Statement(Call("flexpanel_node_remove_child", {Root("Menu"), Global("mv")})) +
        Statement(Call("flexpanel_node_insert_child", {Root("Extra"), Global("mv"), Int(2)})) +
        // Gone is removed from Menu's tree and deleted with its element.
        SetGlobal("gone_sprite", SpriteId("Menu", "gone")) + SetGlobal("gone", Child("Menu", "Gone")) +
        Statement(Call("flexpanel_node_remove_child", {Root("Menu"), Global("gone")})) +
        Statement(Call("flexpanel_delete_node", {Global("gone")})) +
        // The script puts the pinned sprite at x 100.
        Statement(Call("layer_sprite_x", {SpriteId("Menu", "pinned"), Int(100)}));
    std::string step =
        Print("added", Call("layer_sprite_get_x", {Global("added_sprite")}),
              Call("layer_sprite_get_y", {Global("added_sprite")})) +
        Print("old", Position(Child("Extra", "Old"), "left")) +
        Print("mover", Call("layer_sprite_get_x", {SpriteId("Extra", "mover")}),
              Call("layer_get_name", {Call("layer_get_element_layer", {SpriteId("Extra", "mover")})})) +
        Print("gone", Call("layer_sprite_exists", {Str("Menu"), Global("gone_sprite")})) +
        Print("seq", Position(Child("Menu", "S"), "width"), Position(Child("Menu", "S"), "height")) +
        Print("after", Call("layer_sprite_get_x", {SpriteId("Menu", "after")})) +
        Print("stretched", Call("layer_sequence_get_xscale", {FirstElementId(Child("Extra", "Big"))}),
              Call("layer_sequence_get_yscale", {FirstElementId(Child("Extra", "Big"))})) +
        Print("pinned", Call("layer_sprite_get_x", {SpriteId("Menu", "pinned")}),
              Call("layer_sprite_get_y", {SpriteId("Menu", "pinned")})) +
        Print("hud", Call("layer_sprite_get_x", {SpriteId("Hud", "icon")}),
              Call("layer_sprite_get_y", {SpriteId("Hud", "icon")})) +
        // The struct form of the Hud's instance holds what its pre-creation code assigns.
        Print("pre",
              Member(Member(Call("array_get",
                                 {Member(Call("flexpanel_node_get_struct", {Root("Hud")}), "layerElements"), Int(1)}),
                            "instanceVariables"),
                     "hp"));
    return "[game]\nname = ui_script\ndebugger_disabled = true\nwindow_width = 640\nwindow_height = 480\n\n"
           "[sprite spr_icon]\nsize = 20 10\n\n"
           "[sequence sq]\nlength = 10\nsize = 40 30\n\n"
           "[code c_button_create]\n" +
           Print("button hp", "push.v self.$hp$\n") +
           "\n[object o_button]\nsprite = spr_icon\nevent create = c_button_create\n\n"
           "[code c_pre]\npush.i.e 5\npop.v.i self.$hp$\n\n[object o_plain]\nsprite = spr_icon\n\n[code c_create]\n" +
           create + "\n[code c_step]\n" + step +
           "\n[object o_probe]\nevent create = c_create\nevent step = c_step\n\n"
           "[ui_layer Hud]\ndisplay = gui\nsprite spr_icon name=icon x=2 y=3\ninstance o_plain pre_code=c_pre\n\n"
           "[ui_layer Menu]\ndisplay = view\nflex_direction = row\nalign_items = flex-start\n"
           "panel S\nsequence sq name=seq\n"
           "panel After width=10 height=10\nsprite spr_icon name=after\n"
           "panel Pin width=10 height=10\nsprite spr_icon name=pinned\n"
           "panel Mv width=50 height=50\nsprite spr_icon name=mover anchor=BottomRight\n"
           "panel Gone width=5 height=5\nsprite spr_icon name=gone\n\n"
           "[ui_layer Extra]\ndisplay = view\nflex_direction = row\nalign_items = flex-start\n"
           "panel Old width=20 height=20\n"
           "panel Big width=80 height=90\nsequence sq stretch_width=1 stretch_height=1\n\n"
           "[room r0]\nwidth = 320\nheight = 240\ninstance o_probe 0 0\n";
}

// The program's output for three frames of a game, in a folder of its own;
// the exit status in *status.
std::string RunThreeFrames(const std::string& text, int* status) {
    char pattern[] = "/tmp/vorrel_ui_layer_script_XXXXXX";
    if (!mkdtemp(pattern)) return "no temporary folder";
    const std::string root = pattern, game = root + "/ui.win";
    if (!vtest::WriteFile(game, vtest::BuildGame(text).bytes)) return "the game could not be written";
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 3 -game " + game + " 2>&1",
        status);
    vtest::RunCommand("rm -rf " + root, nullptr);
    return out;
}

TEST(UILayerScript, ScriptsChangeTheTreesOfUILayers) {
    int status = -1;
    const std::string out = RunThreeFrames(Game(), &status);
    EXPECT_EQ(status, 0) << out;
    // Every UI layer is placed 25 and 7 further on by the GUI offsets: the
    // view layers' elements by that much, the GUI layer's over a GUI
    // rectangle that starts 25 and 7 before the window.
    for (const char* line : {// The inserted 30 x 30 node at the row's start, its sprite at its centre,
                             // and the old panel after it.
                             "added 40 22\n", "old 30\n",
                             // The inserted instance got the described variables before its Create event.
                             "button hp 7\n",
                             // Mv (50 x 50) after Old in Extra's row: its bottom-right corner.
                             "mover 124 Extra\n",
                             // The deleted panel's sprite left its layer.
                             "gone 0\n",
                             // The sequence's panel has the sequence's size; the next panel follows it.
                             "seq 40 30\n", "after 65\n",
                             // Stretched over its 80 x 90 panel by the sequence's size.
                             "stretched 2 3\n",
                             // Where the script put it, through every pass.
                             "pinned 100 7\n",
                             // At its offsets in the GUI.
                             "hud 2 3\n", "pre 5\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("pinned 75 "), std::string::npos) << out;
    // Called once: the instance's Create event ran once.
    EXPECT_EQ(out.find("button hp", out.find("button hp") + 1), std::string::npos) << out;
}

// A room whose only visible view is view 1, showing 200 x 100 of a
// 320 x 240 room through a 320 x 240 port. A view layer and a GUI layer each
// centre a 20 x 10 panel; the GUI layer's instance reads its own panel's
// position in its Create event (before its layer was ever laid out), and the
// room's probe reads both sprites in its Create event (the room start, before
// any frame) and again in the Step of the second frame.
std::string SizesGame() {
    const auto read = [](const std::string& label) {
        return Print(label + " view", Call("layer_sprite_get_x", {SpriteId("Side", "vs")}),
                     Call("layer_sprite_get_y", {SpriteId("Side", "vs")})) +
               Print(label + " gui", Call("layer_sprite_get_x", {SpriteId("Hud", "gs")}),
                     Call("layer_sprite_get_y", {SpriteId("Hud", "gs")})) +
               Print(label + " gui size", Call("display_get_gui_width", {}), Call("display_get_gui_height", {}));
    };
    const std::string reader = Print("reader", Position(Child("Hud", "B"), "left"), Position(Child("Hud", "B"), "top"));
    return "[game]\nname = ui_sizes\ndebugger_disabled = true\n\n"
           "[sprite spr_icon]\nsize = 20 10\n\n"
           "[code c_reader]\n" +
           reader + "\n[object o_reader]\nsprite = spr_icon\nevent create = c_reader\n\n[code c_create]\n" +
           read("start") + "\n[code c_step]\n" + Statement(Call("show_debug_message", {Str("step")})) + read("frame") +
           "\n[object o_probe]\nevent create = c_create\nevent step = c_step\n\n"
           "[ui_layer Side]\ndisplay = view\njustify_content = center\nalign_items = center\n"
           "panel P width=20 height=10\nsprite spr_icon name=vs\n\n"
           "[ui_layer Hud]\ndisplay = gui\njustify_content = center\nalign_items = center\n"
           "panel G width=20 height=10\nsprite spr_icon name=gs\n"
           "panel B position=absolute left=4 top=6 width=30 height=30\ninstance o_reader\n\n"
           "[room r0]\nwidth = 320\nheight = 240\nviews_enabled = true\n"
           "view visible=0 x=0 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240\n"
           "view visible=1 x=0 y=0 w=200 h=100 port_x=0 port_y=0 port_w=320 port_h=240\n"
           "instance o_probe 0 0\n";
}

// The number pair printed after `label` (NaN when missing).
std::pair<double, double> Pair(const std::string& out, const std::string& label) {
    const size_t at = out.find(label + " ");
    if (at == std::string::npos) return {std::nan(""), std::nan("")};
    const char* p = out.c_str() + at + label.size() + 1;
    char* end = nullptr;
    const double a = std::strtod(p, &end);
    return {a, std::strtod(end, nullptr)};
}

TEST(UILayerScript, LayersAreLaidOutAtTheRoomStartOverTheirSpacesSizes) {
    int status = -1;
    const std::string out = RunThreeFrames(SizesGame(), &status);
    EXPECT_EQ(status, 0) << out;
    // The instance's own panel, read before the layer's first pass.
    EXPECT_NE(out.find("reader 4 6\n"), std::string::npos) << out;
    const auto gui = Pair(out, "start gui size");
    ASSERT_GT(gui.first, 0) << out;
    ASSERT_GT(gui.second, 0) << out;
    // The view layer over the visible view's camera (200 x 100), not the
    // room; the GUI layer over the GUI size: the same at the room start
    // and after the frames' own passes.
    const std::string second = out.substr(std::min(out.size(), out.find("step\n", out.find("step\n") + 1)));
    for (const std::string& when : {std::string("start"), std::string("frame")}) {
        const std::string& text = when == "start" ? out : second;
        EXPECT_EQ(Pair(text, when + " view"), std::make_pair(90.0, 45.0)) << when << "\n" << out;
        EXPECT_EQ(Pair(text, when + " gui"), std::make_pair(gui.first / 2 - 10, gui.second / 2 - 5)) << when << "\n"
                                                                                                     << out;
    }
}

}  // namespace
