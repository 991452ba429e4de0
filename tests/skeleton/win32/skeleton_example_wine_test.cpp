// The bundled skeleton example in Vorrel.exe under Wine, driven by real X
// key presses from xdotool: its walk prints the step event, Space makes the
// stored walker jump and walk again once the jump has played, S switches
// its skin to "red" and back to "default".
#include <gtest/gtest.h>

#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "TestFiles.h"
#include "TestGames.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The output so far, its line ends as "\n".
std::string Output(const std::string& outPath) {
    std::string out = ReadAll(outPath);
    std::erase(out, '\r');
    return out;
}

// Waits up to `ms` for `text` in the output after offset `from`; the offset
// just past it, or npos.
size_t WaitFor(const std::string& outPath, const std::string& text, size_t from, int ms = 20000) {
    for (int waited = 0; waited <= ms; waited += 50) {
        const size_t at = Output(outPath).find(text, from);
        if (at != std::string::npos) return at + text.size();
        std::this_thread::sleep_for(50ms);
    }
    return std::string::npos;
}

TEST(SkeletonExampleWine, KeysMakeTheWalkerJumpAndSwitchItsSkinWhileItsStepEventsPrint) {
    const std::string files = Narrow(HostPath(VORREL_SKELETON_FILES));
    const std::string origin = files + "\\game.txt";
    std::string text = vtest::ReadFile(origin);
    ASSERT_FALSE(text.empty()) << origin;
    // The skeleton's files named where they lie.
    for (const char* key : {"json = ", "atlas = "})
        for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;)
            text.insert(at += std::strlen(key), files + "\\");
    // The added walker's files lie beside the game file.
    const fs::path folder = fs::path(TempFolder()) / "vorrel_skeleton_example";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    for (const char* f : {"walker.json", "walker.atlas", "walker.png", "walker2.png"})
        fs::copy_file(fs::path(files) / f, folder / f);
    const std::string name = "vorrel_skeleton_example\\data";
    const std::string outPath = TempFolder() + name + "_out.txt";
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(text, origin).bytes, name, 500, [&](HWND) {
        size_t at = WaitFor(outPath, "skeleton: animation event step 1\n", 0, 60000);
        ASSERT_NE(at, std::string::npos) << "no step event\n" << Output(outPath);
        ASSERT_TRUE(RunXdotool("search --sync --name ^Skeleton.Example$ windowfocus --sync", 20000))
            << "xdotool could not be started (scripts/setup.sh installs it)";
        std::this_thread::sleep_for(1s);
        // Each key is held over a few frames; each press waits for the
        // line it prints before the next one goes.
        const struct {
            const char* key;
            const char* line;
        } steps[] = {
            {"space", "skeleton: the stored walker jumps\n"},
            {"s", "skeleton: the stored walker wears the red skin\n"},
            {"s", "skeleton: the stored walker wears the default skin\n"},
        };
        for (const auto& step : steps) {
            ASSERT_TRUE(RunXdotool(std::string("keydown ") + step.key + " sleep 0.2 keyup " + step.key, 10000));
            at = WaitFor(outPath, step.line, at);
            ASSERT_NE(at, std::string::npos) << step.line << Output(outPath);
            // xdotool runs on its own: let it let go of the key before
            // the next press.
            std::this_thread::sleep_for(800ms);
        }
        at = WaitFor(outPath, "skeleton: the stored walker walks again\n", 0);
        ASSERT_NE(at, std::string::npos) << Output(outPath);
        // The walk's event key fires again once it walks.
        EXPECT_NE(WaitFor(outPath, "skeleton: animation event step 1\n", at), std::string::npos) << Output(outPath);
    });
    fs::remove_all(folder, ec);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.windowShown) << run.log;
    std::string log = run.log;
    std::erase(log, '\r');
    EXPECT_NE(log.find("skeleton: the added walker walks over 30 frames\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    // One press, one jump.
    const size_t jump = log.find("jumps\n");
    ASSERT_NE(jump, std::string::npos) << log;
    EXPECT_EQ(log.find("jumps\n", jump + 1), std::string::npos) << log;
}

}  // namespace
