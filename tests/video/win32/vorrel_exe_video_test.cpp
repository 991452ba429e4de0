// Vorrel.exe under Wine playing a clip through Media Foundation (which
// decodes through Wine's GStreamer back end): the frames read back from
// the surface against the player's position, pause, seek and the end; and
// the frames read back from the window while the clip loops.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../VideoFrames.h"
#include "../VideoGame.h"
#include "../VideoPlayChecks.h"
#include "TestGames.h"
#include "VorrelExeRun.h"

namespace {

// The clip beside the game in the temporary folder.
struct ClipBeside {
    std::string path = TempFolder() + "clip.webm";
    ClipBeside() { CopyFileW(HostPath(vtest::VideoMedia("clip.webm").c_str()).c_str(), Wide(path).c_str(), FALSE); }
    ~ClipBeside() { DeleteFileA(path.c_str()); }
    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
};

TEST(VorrelExeVideo, TheClipPlaysPausesSeeksAndEnds) {
    const ClipBeside clip;
    const auto image = vtest::BuildGame(videogame::PlayGame("clip.webm", 0.5));
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_video_play", 12000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_EQ(run.log.find("Failed"), std::string::npos) << run.log;
    videogame::ExpectPlayedClip(run.log);
}

TEST(VorrelExeVideo, HostileVolumesAndSeeksAreHeldOrRefused) {
    const ClipBeside clip;
    const auto image = vtest::BuildGame(videogame::HostileGame("clip.webm"));
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_video_hostile", 12000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    videogame::ExpectHostileAnswers(run.log);
}

// The fuzzer's 4.6 KB file whose later frames claim 15355 x 15355 pixels,
// played to its end: Vorrel.exe neither stops, nor asks for a giant frame,
// nor hangs, and every surface it draws keeps the size the file opened with.
// Under Wine 8 the media source that GStreamer makes for this file never
// finishes opening (its reader thread reads the same clusters over and
// over): the open gives up after its time limit and the game goes on.
TEST(VorrelExeVideo, AFileWhoseFramesChangeTheirSizePlaysToItsEnd) {
    const std::string path = TempFolder() + "frame_size_changes.webm";
    const std::wstring wide(path.begin(), path.end());
    ASSERT_TRUE(CopyFileW(HostPath(VORREL_VIDEO_DATA "/frame_size_changes.webm").c_str(), wide.c_str(), FALSE));
    using videogame::Code;
    using videogame::V;
    Code c;
    c.Raw("push.i 0\nconv.i.v\npop.v.v self.$n$\n");
    c.Call("video_open", {std::string("frame_size_changes.webm")});
    Code d;
    d.Raw(videogame::Increment("n"));
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("s", "array_get", {V{"r"}, 1.0});
    d.IfEquals("st", 0, [&] {
        d.Call("draw_surface", {V{"s"}, 0.0, 0.0});
        d.Store("w", "surface_get_width", {V{"s"}});
        d.Store("h", "surface_get_height", {V{"s"}});
        d.Raw(videogame::Show("frame {0} {1}", {"w", "h"}));
    });
    // No player any more: the file played to its end (or could not open).
    d.IfEquals("st", -1, [&] {
        d.Raw(videogame::Show("ended {0}", {"n"}));
        d.Call("game_end", {});
    });
    d.IfEquals("n", 1200, [&] { d.Call("game_end", {}); });
    const auto image = vtest::BuildGame(videogame::Game("videosize", c.Text(), d.Text()));
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_video_size", 12000);
    DeleteFileW(wide.c_str());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_NE(run.log.find("\nended "), std::string::npos) << run.log;
    // Every drawn frame has the first one's size.
    const size_t first = run.log.find("\nframe ");
    if (first != std::string::npos) {
        const std::string size = run.log.substr(first + 7, run.log.find('\n', first + 1) - first - 7);
        for (size_t at = first; at != std::string::npos; at = run.log.find("\nframe ", at + 1))
            EXPECT_EQ(run.log.substr(at + 7, size.size() + 1), size + "\n") << run.log;
        EXPECT_EQ(size.find("15355"), std::string::npos) << run.log;
    }
}

// The frame number the window shows (-1: none).
std::string g_pixels;  // the last pixels read, for the failure report
int32_t WindowFrame(HWND window) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // The 160 x 120 room fills the client area.
    RECT client{};
    GetClientRect(window, &client);
    const auto at = [&](HDC dc, int x, int y) {
        return GetPixel(dc, origin.x + x * client.right / 160, origin.y + y * client.bottom / 120);
    };
    HDC dc = GetDC(nullptr);
    uint32_t bars[8];
    for (int i = 0; i < 8; ++i) {
        const COLORREF c = at(dc, 10 + 20 * i, 30);
        bars[i] = uint32_t(GetRValue(c)) | uint32_t(GetGValue(c)) << 8 | uint32_t(GetBValue(c)) << 16;
    }
    const COLORREF lower = at(dc, 80, 90);
    ReleaseDC(nullptr, dc);
    g_pixels.clear();
    for (const uint32_t b : bars) g_pixels += std::to_string(b) + " ";
    g_pixels += std::to_string(lower) + " at " + std::to_string(origin.x) + "," + std::to_string(origin.y);
    return vtest::VideoFrameNumberFromPixels(
        bars, uint32_t(GetRValue(lower)) | uint32_t(GetGValue(lower)) << 8 | uint32_t(GetBValue(lower)) << 16);
}

TEST(VorrelExeVideo, TheWindowShowsTheClipsFrames) {
    const ClipBeside clip;
    const auto image = vtest::BuildGame(videogame::ScreenGame("clip.webm"));
    std::vector<int32_t> frames;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_video_screen", 1000, [&](HWND window) {
        for (int i = 0; i < 4; ++i) {
            frames.push_back(WindowFrame(window));
            if (frames.back() < 0) ADD_FAILURE() << g_pixels;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    ASSERT_TRUE(run.windowShown) << run.log;
    ASSERT_EQ(frames.size(), 4u);
    // Every read shows a frame of the clip, and the picture moves on.
    for (const int32_t f : frames) {
        EXPECT_GE(f, 0) << run.log;
        EXPECT_LT(f, 90);
    }
    int32_t changes = 0;
    for (size_t i = 1; i < frames.size(); ++i) changes += frames[i] != frames[i - 1];
    EXPECT_GE(changes, 2) << frames[0] << " " << frames[1] << " " << frames[2] << " " << frames[3];
}

// The clip's sound at full and at half volume; the script that runs these
// tests records the sound server's sink meanwhile and compares the two
// (record_video_tone.sh).
void PlaySound(double volume) {
    const ClipBeside clip;
    const auto image = vtest::BuildGame(videogame::SoundGame("clip.webm", volume));
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_video_sound", 12000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_NE(run.log.find("event video_end"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Failed"), std::string::npos) << run.log;
}

TEST(VorrelExeVideoSound, FullVolume) { PlaySound(1.0); }
TEST(VorrelExeVideoSound, HalfVolume) { PlaySound(0.5); }

}  // namespace
