// The sequences example played by Vorrel.exe under Wine and read back: a
// probe instance on a layer above the sequence reads the application
// surface with draw_getpixel at chosen frames. The head moves one frame
// per game frame, so the frames fix where everything is: the moving square
// (white, then tinted orange from frame 60 on), the red square of the clip
// mask (hidden while outside the mask, shown inside it) and the mask
// itself, which is never seen.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <map>
#include <sstream>
#include <string>

#include "TestGames.h"

#if defined(VORREL_EXE) && defined(VORREL_SOURCE_DIR)
namespace {

// Reads one pixel and prints "probe FRAME X Y = COLOUR" (0xBBGGRR).
std::string Probe(int frame, int x, int y) {
    std::ostringstream s;
    s << "push.i.e " << y << "\nconv.i.v\npush.i.e " << x << "\nconv.i.v\ncall.i draw_getpixel(2)\n"
      << "push.s \"probe " << frame << " " << x << " " << y << " = {0}\"\nconv.s.v\n"
      << "call.i show_debug_message(2)\npopz.v\n";
    return s.str();
}

struct Point {
    int frame, x, y;
};
// (10, 230) is never covered: each frame's background.
const Point kProbes[] = {{5, 10, 230},  {5, 50, 66},    {5, 225, 230}, {65, 10, 230},
                         {65, 200, 60}, {65, 285, 228}, {65, 260, 215}};

std::string ProbeSections() {
    std::string code =
        "[code probe_create]\npush.i.e 0\nconv.i.v\npop.v.v global.$frame$\n\n[code probe_draw]\n"
        "push.v global.$frame$\npush.i 1\nadd.i.v\npop.v.v global.$frame$\n";
    for (int frame : {5, 65}) {
        code += "push.v global.$frame$\npush.i.e " + std::to_string(frame) + "\nset.i.v eq\nbf past" +
                std::to_string(frame) + "\n";
        for (const Point& p : kProbes)
            if (p.frame == frame) code += Probe(p.frame, p.x, p.y);
        code += "past" + std::to_string(frame) + ":\n";
    }
    code += "push.v global.$frame$\npush.i.e 66\nset.i.v eq\nbf done\ncall.i game_end(0)\npopz.v\ndone:\n\n";
    code += "[object obj_probe]\nevent create = probe_create\nevent draw = probe_draw\n\n";
    return code;
}

// The example's description with the probe on a layer drawn after the
// sequence's.
std::string ProbedExample(std::string* error) {
    std::wstring wpath = HostPath(VORREL_SOURCE_DIR "/examples/sequences/game.txt");
    std::string path(wpath.begin(), wpath.end());
    std::string text = ReadAll(path);
    const std::string room = "[room rm_show]";
    const std::string last = "instance obj_listener 0 0\n";
    const size_t at = text.find(room);
    if (at == std::string::npos || text.find(last, at) == std::string::npos) {
        *error = "the example's room is not as expected: " + path;
        return {};
    }
    text.insert(text.find(last, at) + last.size(), "layer Probe type=instances depth=-10\ninstance obj_probe 0 0\n");
    text.insert(at, ProbeSections());
    return text;
}

TEST(VorrelExeSequences, TheExampleDrawsItsSequenceAtChosenFrames) {
    std::string error;
    const std::string text = ProbedExample(&error);
    ASSERT_TRUE(error.empty()) << error;
    const auto image = vtest::BuildGame(text, "sequences_probe.txt");
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_sequences_probe", 4000);
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;

    std::map<std::string, long long> seen;
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find(" = ");
        if (line.rfind("probe ", 0) != 0 || eq == std::string::npos) continue;
        seen[line.substr(6, eq - 6)] = std::stoll(line.substr(eq + 3));
    }
    const auto at = [&](int frame, int x, int y) -> long long {
        const std::string key = std::to_string(frame) + " " + std::to_string(x) + " " + std::to_string(y);
        const auto it = seen.find(key);
        return it == seen.end() ? -1 : it->second;
    };
    for (const Point& p : kProbes) ASSERT_NE(at(p.frame, p.x, p.y), -1) << p.frame << " " << p.x << "\n" << run.log;
    // Frame 5: the square near its start, untinted; the red square is left
    // of the mask, so nothing of it shows.
    EXPECT_EQ(at(5, 50, 66), 0xFFFFFF);
    EXPECT_EQ(at(5, 225, 230), at(5, 10, 230)) << "the red square outside its mask";
    // Frame 65: the square at the far end of its path, tinted orange
    // (255, 192, 0); the red square inside the mask shows; the mask's own
    // area beside it shows nothing.
    EXPECT_EQ(at(65, 200, 60), 0x00C0FF);
    EXPECT_EQ(at(65, 285, 228), 0x0000FF);
    EXPECT_EQ(at(65, 260, 215), at(65, 10, 230)) << "the mask itself is never drawn";
    EXPECT_NE(at(65, 10, 230), 0x0000FF);
    EXPECT_NE(run.log.find("sequences: message event: halfway"), std::string::npos) << run.log;
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

}  // namespace
#endif
