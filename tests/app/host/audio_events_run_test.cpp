// The test host's program on games that play sounds (the null output
// device mixes in real time): the end-of-playback events a freed play queue
// leaves behind, and WAV files streamed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../audio/AudioEventsGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

namespace fs = std::filesystem;

struct GameRun {
    int status = -1;
    std::string out;
};

// Builds the game in its own folder (with the files the builder puts beside
// it and `extra` files) and runs it windowless.
GameRun RunGame(const std::string& text, const fs::path& root,
                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra = {}) {
    const vorrel::builder::GameImage image = vtest::BuildGame(text);
    vtest::WriteFile((root / "data.win").string(), image.bytes);
    for (const auto& [file, bytes] : image.groupFiles) vtest::WriteFile((root / file).string(), bytes);
    for (const auto& [file, bytes] : extra) vtest::WriteFile((root / file).string(), bytes);
    GameRun run;
    run.out = vtest::RunCommand("cd " + root.string() + " && timeout 60 " + std::string(VORREL_APP) +
                                    " -windowless -frames 100000000 -game data.win 2>&1",
                                &run.status);
    return run;
}

fs::path Folder(const std::string& name) {
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_audio_run_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// A play queue has no end-of-playback event, and the stop of a freed queue
// does not end the sound that takes its voice next.
TEST(AudioEventsRun, AFreedPlayQueueLeavesNoEndEvents) {
    const fs::path root = Folder("queue");
    const std::string wav = (root / "tone.wav").string();
    vtest::WriteFile(wav, audiogame::ToneWav(1.0));
    const GameRun run = RunGame(audiogame::QueueThenSoundGame(wav), root);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("playing\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ended "), std::string::npos) << run.out;
    fs::remove_all(root);
}

// A streamed sound and a stream whose files are WAV play from them.
TEST(AudioEventsRun, WavFilesStream) {
    const fs::path root = Folder("stream");
    const std::string wav = (root / "source.wav").string();
    vtest::WriteFile(wav, audiogame::ToneWav(1.0));
    const GameRun run =
        RunGame(audiogame::StreamedWavGame(wav, "stream.wav"), root, {{"stream.wav", audiogame::ToneWav(1.0)}});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Failed"), std::string::npos) << run.out;
    // The stream's length read from its header; both positions advanced.
    EXPECT_NE(run.out.find("\n1\n"), std::string::npos) << run.out;
    double music = 0, stream = 0;
    ASSERT_TRUE(audiogame::ReadPositions(run.out, &music, &stream)) << run.out;
    EXPECT_GT(music, 0.1) << run.out;
    EXPECT_GT(stream, 0.1) << run.out;
    fs::remove_all(root);
}

}  // namespace
