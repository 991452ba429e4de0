// Vorrel.exe under Wine on games that play sounds (without a sound server
// the mixer plays into its null device, in real time): the end-of-playback
// events a freed play queue leaves behind, and WAV files streamed.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../audio/AudioEventsGame.h"
#include "TestGames.h"
#include "VorrelExeRun.h"

namespace {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(VorrelExeAudio, AFreedPlayQueueLeavesNoEndEvents) {
    const std::string wav = TempFolder() + "vorrel_audio_queue_tone.wav";
    WriteBytes(wav, audiogame::ToneWav(1.0));
    const auto image = vtest::BuildGame(audiogame::QueueThenSoundGame(wav));
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_audio_queue", 1500);
    DeleteFileA(wav.c_str());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_NE(run.log.find("playing"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("done"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("ended "), std::string::npos) << run.log;
}

TEST(VorrelExeAudio, WavFilesStream) {
    const std::string wav = TempFolder() + "vorrel_audio_source.wav";
    WriteBytes(wav, audiogame::ToneWav(1.0));
    const auto image = vtest::BuildGame(audiogame::StreamedWavGame(wav, "vorrel_audio_stream.wav"));
    // Beside the game: the streamed sound's file and the stream's.
    std::vector<std::string> written = {wav, TempFolder() + "vorrel_audio_stream.wav"};
    WriteBytes(written.back(), audiogame::ToneWav(1.0));
    for (const auto& [file, bytes] : image.groupFiles) {
        written.push_back(TempFolder() + file);
        WriteBytes(written.back(), bytes);
    }
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_audio_streams", 1500);
    for (const std::string& path : written) DeleteFileA(path.c_str());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
    double music = 0, stream = 0;
    ASSERT_TRUE(audiogame::ReadPositions(run.log, &music, &stream)) << run.log;
    EXPECT_GT(music, 0.1) << run.log;
    EXPECT_GT(stream, 0.1) << run.log;
}

}  // namespace
