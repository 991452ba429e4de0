// Input playback in a game run by the test host's program: the game writes
// a recording of two frames and one that inflates to 64 MB of zeros after
// the same header, then plays each back; only the first is taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// buffer_poke(global.b, offset, buffer_s32, value)
std::string Poke(int offset, int value) {
    return "push.i " + std::to_string(value) + "\nconv.i.v\npush.i.e 6\nconv.i.v\npush.i " + std::to_string(offset) +
           "\nconv.i.v\npush.v global.$b$\ncall.i buffer_poke(4)\npopz.v\n";
}

// buffer_save(buffer_compress(global.b, 0, size), name)
std::string SaveCompressed(int size, const char* name) {
    return "push.s \"" + std::string(name) + "\"\nconv.s.v\npush.i " + std::to_string(size) +
           "\nconv.i.v\npush.i.e 0\nconv.i.v\npush.v global.$b$\ncall.i buffer_compress(3)\n"
           "call.i buffer_save(2)\npopz.v\n";
}

std::string Playback(const char* name) {
    return "push.s \"" + std::string(name) + "\"\nconv.s.v\ncall.i debug_input_playback(1)\npopz.v\n";
}

// global.b = a buffer of `size` zero bytes, all of them in use.
std::string ZeroBuffer(int size) {
    return "push.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i " + std::to_string(size) +
           "\nconv.i.v\ncall.i buffer_create(3)\npop.v.v global.$b$\npush.i " + std::to_string(size) +
           "\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.v global.$b$\n"
           "call.i buffer_fill(5)\npopz.v\n";
}

// A game whose probe object runs `code` in its Create event.
std::string ProbeGame(const std::string& code) {
    return "[game]\nname = playback_probe\n\n[code make]\n" + code +
           "\n[object obj_probe]\nevent create = make\n\n[room rm]\ninstance obj_probe 0 0\n";
}

std::string Game() {
    constexpr int kSize = 64 << 20;
    // The header: version, 16 generator words and three more, reserved, the
    // frame count (2) and the flags (mouse 0), then an empty name and two
    // frames of 84 bytes.
    std::string code = ZeroBuffer(kSize);
    code += Poke(0, 20833) + Poke(80, 2) + Poke(84, 1);
    code += SaveCompressed(88 + 1 + 2 * 84, "two.bin") + SaveCompressed(kSize, "bomb.bin");
    code += Playback("bomb.bin") + Playback("two.bin") + "call.i game_end(0)\npopz.v\n";
    return ProbeGame(code);
}

TEST(PlaybackRun, ARecordingThatInflatesPastWhatItsFramesHoldIsRefused) {
    char pattern[] = "/tmp/vorrel_playback_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string game = root + "/probe.win";
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(Game()).bytes));
    int status = -1;
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + game + " 2>&1",
        &status);
    vtest::RunCommand("rm -rf '" + root + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Unable to decompress input playback bomb.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Found input playback of 2 frames \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Found input playback of 2 frames \nFound"), std::string::npos) << "only one was taken\n" << out;
}

// A recording of another version whose header claims 2^31 - 1 frames, over
// 64 MB of zeros.
std::string BadVersionGame() {
    constexpr int kSize = 64 << 20;
    std::string code = ZeroBuffer(kSize);
    code += Poke(0, 20832) + Poke(80, 2147483647) + Poke(84, 1);
    code += SaveCompressed(kSize, "other.bin") + "call.i game_end(0)\npopz.v\n";
    return ProbeGame(code);
}

std::string PlaybackGame(const char* name) { return ProbeGame(Playback(name) + "call.i game_end(0)\npopz.v\n"); }

TEST(PlaybackRun, AHeaderOfAnotherVersionIsRefusedBeforeTheRestIsInflated) {
    // Its claimed frames once let the whole file inflate (64 MB here) before
    // the version was read: the playback run may allocate no block past 16 MB.
    char pattern[] = "/tmp/vorrel_playback_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string make = root + "/make.win", play = root + "/play.win";
    ASSERT_TRUE(vtest::WriteFile(make, vtest::BuildGame(BadVersionGame()).bytes));
    ASSERT_TRUE(vtest::WriteFile(play, vtest::BuildGame(PlaybackGame("other.bin")).bytes));
    int status = -1;
    std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + root + " " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + make + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    out = vtest::RunCommand("ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=16\" XDG_DATA_HOME=" + root + " " +
                                std::string(VORREL_APP) + " -windowless -frames 5 -game " + play + " 2>&1",
                            &status);
    vtest::RunCommand("rm -rf '" + root + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Version mismatch in input playback 20832 to 20833 \n"), std::string::npos) << out;
}

}  // namespace
