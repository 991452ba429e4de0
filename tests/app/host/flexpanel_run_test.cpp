// The test host's program on a game that builds a flex panel row, lays it
// out and prints a node's layout struct: a game naming the flexpanel
// builtins loads and runs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// Arguments are pushed last first, so the value nearest the call is argument 0. The layout call
// pushes 1, 100, 300 and the root, which makes it (root, 300, 100, 1). The child must be inserted
// before the layout is calculated, and its position is read only afterwards. The returned struct
// goes straight to show_debug_message, whose text the test searches.
const char kGame[] =
    "[game]\n"
    "name = flex_probe\n"
    "debugger_disabled = true\n"
    "\n"
    "[code c_create]\n"
    "call.i flexpanel_create_node(0)\n"
    "pop.v.v global.$root$\n"
    "call.i flexpanel_create_node(0)\n"
    "pop.v.v global.$kid$\n"
    "push.i 2\n"
    "conv.i.v\n"
    "push.v global.$root$\n"
    "call.i flexpanel_node_style_set_flex_direction(2)\n"
    "popz.v\n"
    "push.d 1\n"
    "conv.d.v\n"
    "push.v global.$kid$\n"
    "call.i flexpanel_node_style_set_flex_grow(2)\n"
    "popz.v\n"
    "push.i 0\n"
    "conv.i.v\n"
    "push.v global.$kid$\n"
    "push.v global.$root$\n"
    "call.i flexpanel_node_insert_child(3)\n"
    "popz.v\n"
    "push.i 1\n"
    "conv.i.v\n"
    "push.d 100\n"
    "conv.d.v\n"
    "push.d 300\n"
    "conv.d.v\n"
    "push.v global.$root$\n"
    "call.i flexpanel_calculate_layout(4)\n"
    "popz.v\n"
    "push.v global.$kid$\n"
    "call.i flexpanel_node_layout_get_position(1)\n"
    "call.i show_debug_message(1)\n"
    "popz.v\n"
    "\n"
    "[object o_probe]\n"
    "event create = c_create\n"
    "\n"
    "[room r0]\n"
    "instance o_probe 0 0\n";

TEST(FlexpanelRun, AGameLaysOutAFlexPanelRow) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorrel_flexpanel_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, game = root + "/flex.win";
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(kGame).bytes));
    int status = -1;
    // Pointing XDG_DATA_HOME at the new folder keeps the run's data out of the user's own. The
    // frame limit ends the game, which never calls game_end.
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 2 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    // The growing child fills the 300 x 100 row.
    EXPECT_NE(out.find("width : 300,"), std::string::npos) << out;
    // No height is set on the child: it gets 100 because a row stretches its children across by
    // default.
    EXPECT_NE(out.find("height : 100,"), std::string::npos) << out;
    EXPECT_NE(out.find("direction : 1,"), std::string::npos) << out;
    vtest::RunCommand("rm -rf " + root, nullptr);
}

// A node handle that no int32 holds (NaN, 1e12) names no node: refused with
// the invalid reference error, never read as node 0 or a wrapped index.
TEST(FlexpanelRun, AHandleThatIsNoIndexIsRefused) {
    // The game makes one node, hence "max is 1". 1e12 is far above the int32 limit of 2147483647.
    const struct {
        const char* value;
        const char* requested;
    } cases[] = {{"nan", "requested nan max is 1"}, {"1e12", "requested 1e+12 max is 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        char pattern[] = "/tmp/vorrel_flexpanel_handle_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string root = pattern, game = root + "/flex.win";
        // Node 0 is created first so that a handle misread as 0 would find a real node and print
        // its child count, instead of failing for another reason.
        const std::string text =
            std::string("[game]\nname = flex_handle\ndebugger_disabled = true\n\n[code c_create]\n") +
            "call.i flexpanel_create_node(0)\npopz.v\npush.d " + c.value +
            "\nconv.d.v\ncall.i flexpanel_node_get_num_children(1)\n"
            "push.s \"probe: children {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
            "\n[object o_probe]\nevent create = c_create\n\n[room r0]\ninstance o_probe 0 0\n";
        ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(text).bytes));
        int status = -1;
        const std::string out = vtest::RunCommand(
            "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 2 -game " + game + " 2>&1",
            &status);
        // The error must end the program with status 1, not just be printed.
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(
            out.find(std::string("flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - ") +
                     c.requested),
            std::string::npos)
            << out;
        // The message follows the refused call in the same event, so its absence shows that the
        // event stopped there.
        EXPECT_EQ(out.find("probe: children"), std::string::npos) << out;
        vtest::RunCommand("rm -rf " + root, nullptr);
    }
}

}  // namespace
