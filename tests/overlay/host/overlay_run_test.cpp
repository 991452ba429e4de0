// The test host's program on games that use the debug overlay with values
// that once ended it: files that are no fonts given to dbg_add_font_glyphs,
// sliders with their default (unbounded) limits, and the Audio window's
// legend of the main mix while a sound plays. Each game runs its frames with
// the overlay drawn and ends normally, without a sanitizer report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "FontFixture.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

struct RunCase {
    const char* what;
    std::string code;  // the Create event of the game's one instance
    std::string options;
    int frames;
};

std::string Game(const RunCase& c, const std::string& folder) {
    return "[game]\nname = overlay_probe\ndebugger_disabled = true\n\n"
           "[sound snd_tone]\nfile = " +
           folder +
           "/tone.wav\n\n"
           "[code c_create]\n" +
           c.code +
           "push.s \"probe: made\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n\n"
           "[object o_probe]\nevent create = c_create\n\n"
           "[room r0]\ninstance o_probe 0 0\n";
}

// Pushes a text argument.
std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }

TEST(OverlayRun, OverlayBuiltinsWithOddValuesLeaveTheGameRunning) {
    const std::string showOverlay = "push.i.e 1\nconv.i.v\ncall.i show_debug_overlay(1)\npopz.v\n";
    const std::string reference = Text("v") + "call.i @@Global@@(0)\ncall.i ref_create(2)\npop.v.v global.$r$\n";
    const RunCase cases[] = {
        // A text file and a font cut short: the font builder never sees them.
        {"fonts",
         Text("junk.ttf") + "call.i dbg_add_font_glyphs(1)\npopz.v\n" + Text("cut.ttf") +
             "call.i dbg_add_font_glyphs(1)\npopz.v\n" + Text("whole.ttf") + "call.i dbg_add_font_glyphs(1)\npopz.v\n" +
             showOverlay,
         "", 3},
        // The default limits, and integer limits beyond what the kit's
        // sliders take, stepped and not.
        {"sliders",
         "push.i.e 5\npop.v.i global.$v$\n" + reference +
             "push.v global.$r$\ncall.i dbg_slider(1)\npopz.v\n"
             "push.v global.$r$\ncall.i dbg_slider_int(1)\npopz.v\n"
             "push.d 3e9\nconv.d.v\npush.d -3e9\nconv.d.v\npush.v global.$r$\ncall.i dbg_slider_int(3)\npopz.v\n"
             "push.d 1\nconv.d.v\n" +
             Text("wide") +
             "push.d 3e9\nconv.d.v\npush.d -3e9\nconv.d.v\npush.v global.$r$\ncall.i dbg_slider_int(5)\npopz.v\n",
         "", 3},
        // The mixer's channels in the legend, a looping sound playing; the
        // frames are paced so that the mixer has mixed something.
        {"audio legend",
         "push.i.e 0\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i audio_play_sound(3)\npopz.v\n",
         "-paced -audiodebug", 40},
    };
    char pattern[] = "/tmp/vorrel_overlay_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::vector<uint8_t> font = vtest::SmallTrueTypeFont();
    ASSERT_TRUE(vtest::WriteFile(folder + "/tone.wav", vtest::ToneWav(8000)));
    ASSERT_TRUE(vtest::WriteFile(folder + "/junk.ttf", std::string("this is not a font\n")));
    ASSERT_TRUE(vtest::WriteFile(folder + "/cut.ttf", std::vector<uint8_t>(font.begin(), font.end() - 100)));
    ASSERT_TRUE(vtest::WriteFile(folder + "/whole.ttf", font));
    for (const RunCase& c : cases) {
        const std::string game = folder + "/game.win";
        ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(Game(c, folder)).bytes)) << c.what;
        int status = -1;
        const std::string out =
            vtest::RunCommand("XDG_DATA_HOME=" + folder + " " + std::string(VORREL_APP) + " -windowless " + c.options +
                                  " -frames " + std::to_string(c.frames) + " -game " + game + " 2>&1",
                              &status);
        EXPECT_EQ(status, 0) << c.what << "\n" << out;
        EXPECT_NE(out.find("probe: made"), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << c.what << "\n" << out;
    }
    vtest::RunCommand("rm -rf " + folder, nullptr);
}

// The texture groups' debug flag opens the overlay with its Texture Groups
// window and closes only that window again; audio_debug shows the overlay
// with the Audio window alone, or nothing.
TEST(OverlayRun, TextureAndAudioDebugSwitchesOpenTheirWindows) {
    const std::string report =
        "call.i is_debug_overlay_open(0)\n" + Text("probe: {0}") + "call.i show_debug_message(2)\npopz.v\n";
    const std::string code = "push.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i texturegroup_set_mode(2)\npopz.v\n" +
                             report +
                             "push.i.e 0\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i texturegroup_set_mode(2)\npopz.v\n" +
                             report + "push.i.e 0\nconv.i.v\ncall.i show_debug_overlay(1)\npopz.v\n" +
                             "push.i.e 1\nconv.i.v\ncall.i audio_debug(1)\npopz.v\n" + report +
                             "push.i.e 0\nconv.i.v\ncall.i audio_debug(1)\npopz.v\n" + report;
    char pattern[] = "/tmp/vorrel_overlay_bits_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, game = folder + "/game.win";
    ASSERT_TRUE(vtest::WriteFile(folder + "/tone.wav", vtest::ToneWav(800)));
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(Game({"bits", code, "", 3}, folder)).bytes));
    int status = -1;
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + folder + " " + std::string(VORREL_APP) + " -windowless -frames 3 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("probe: 1\nprobe: 1\nprobe: 1\nprobe: 0\n"), std::string::npos) << out;
    vtest::RunCommand("rm -rf " + folder, nullptr);
}

}  // namespace
