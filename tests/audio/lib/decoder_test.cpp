// Decode tasks on the decoder workers, stepped on the test's thread
// (ZBAL_SubTick), feeding voices of the memory device.

#include "LibraryTestSupport.h"

#include "audio/lib/ZbalInternal.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace zbal;

namespace {

constexpr int kBlock = 480;
// A mono value of 0.5 at the centre: 0.5 x the square root of one half.
constexpr double kCentred = 0.35355339;

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "vorrel_decoder_" + name; }

// A WAV file of `frames` frames of one 16-bit value at 48 kHz, mono.
std::string WriteDcWav(const std::string& name, std::int16_t value, std::uint32_t frames) {
    const std::vector<std::uint32_t> block = MakeDcBlock(value, frames);
    const std::string path = TempPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data() + 1), block[0]);
    return path;
}

class DecoderTest : public LibraryTest {
public:
    // A WAV file streamed as a stream asset (the library must run).
    std::int32_t AddWavStream(const char*, const std::string& path) {
        if (!L().engine) Start();
        std::int32_t id = -1;
        EXPECT_EQ(ZBAL_StreamCreate(path.c_str(), 0, &id), ZBAL_OK);
        return id;
    }
    AudioAsset* Asset(std::int32_t id) { return FindAsset(id); }
    DecoderPool& Pool() { return *L().engine->decoder; }
};

}  // namespace

TEST_F(DecoderTest, StreamedSoundPlaysFromItsFileAndEndsAsNotStopped) {
    const std::int32_t s = AddWavStream("snd_stream", WriteDcWav("dc.wav", 16384, 4800));
    log.clear();
    const std::int32_t id = Play(s);
    ASSERT_GE(id, 400001);
    EXPECT_EQ(Asset(s)->bufferId, 0) << "nothing is decoded at play";
    EXPECT_EQ(Level(TickAndRender(kBlock), 0, kBlock), 0.0) << "the voice waits for its first block";
    ZBAL_SubTick();
    ZBAL_Tick();
    EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), kCentred, 0.01);
    // 4800 frames: ten blocks, then silence and one record of a natural end.
    double tail = 1;
    for (int i = 0; i < 20; ++i) {
        ZBAL_SubTick();
        tail = Level(TickAndRender(kBlock), 0, kBlock);
    }
    EXPECT_EQ(tail, 0.0);
    EndOfPlaybackEvent e{};
    ASSERT_EQ(ZBAL_PopEndOfPlaybackEvent(&e), ZBAL_OK);
    EXPECT_EQ(e.instanceId, static_cast<std::uint32_t>(id));
    EXPECT_EQ(e.wasStopped, 0);
    EXPECT_EQ(ZBAL_PopEndOfPlaybackEvent(&e), ZBAL_NONE_LEFT);
    // The task let go of its queue: it is back in the pool.
    for (int i = 0; i < 3; ++i) {
        ZBAL_SubTick();
        ZBAL_Tick();
    }
    EXPECT_EQ(L().engine->queues->AvailableCount(), kInitialQueues);
}

TEST_F(DecoderTest, FiveInstancesSpreadOverFourWorkers) {
    const std::int32_t s = AddWavStream("snd_stream", WriteDcWav("dc5.wav", 1000, 48000));
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Play(s));
    std::vector<int> perWorker(kDecoderWorkers, 0);
    for (std::int32_t id : ids) {
        const int w = Pool().WorkerOf(id);
        ASSERT_GE(w, 0);
        ++perWorker[static_cast<std::size_t>(w)];
    }
    EXPECT_EQ(perWorker, (std::vector<int>{2, 1, 1, 1}));
}

TEST_F(DecoderTest, SeekAfterTheEndRevivesTheStream) {
    const std::int32_t s = AddWavStream("snd_short", WriteDcWav("short.wav", 16384, 2400));
    const std::int32_t id = Play(s, 0, true);
    ASSERT_GE(id, 400001);
    ZBAL_LoopSetState(id, false);
    ZBAL_SubTick();  // opens, applies the messages, decodes to the end
    ZBAL_SubTick();
    ZBAL_Tick();
    EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), kCentred, 0.01);
    ASSERT_EQ(ZBAL_AudioSetPlaybackPosition(id, 0.0f), ZBAL_OK);
    ZBAL_SubTick();  // the seek message revives the stream and it decodes again
    double heard = 0;
    for (int i = 0; i < 8; ++i) heard += Level(TickAndRender(kBlock), 0, kBlock);
    EXPECT_GT(heard, 4 * kCentred) << "the sound was heard again from the start";
}

TEST_F(DecoderTest, MessagesAfterAStopAreRefusedThenUnknown) {
    const std::int32_t s = AddWavStream("snd_stream", WriteDcWav("dc2.wav", 1000, 48000));
    const std::int32_t id = Play(s);
    ZBAL_SubTick();
    ZBAL_AudioStop(id);  // posts the close message
    ZBAL_SubTick();      // the task closes and finishes
    log.clear();
    L().engine->PostDecoderMessage(id, {kDecodeSeek, false, 0.5});
    EXPECT_EQ(CountLog("Warning: Message for sound with id " + std::to_string(id) +
                       " was rejected as it has finished and is waiting to deinitialise\n"),
              1);
    ZBAL_Tick();  // collects the finished task
    L().engine->PostDecoderMessage(id, {kDecodeSeek, false, 0.5});
    EXPECT_EQ(CountLog("Error: Could not find decoding task for sound with id " + std::to_string(id) + "\n"), 1);
}

TEST_F(DecoderTest, MissingFileIsReportedByTheTickAndStopsTheSound) {
    std::filesystem::remove(TempPath("gone.wav"));
    const std::int32_t s = AddWavStream("snd_gone", TempPath("gone.wav"));
    const std::int32_t id = Play(s);
    ASSERT_GE(id, 400001);
    ZBAL_SubTick();
    log.clear();
    ZBAL_Tick();
    EXPECT_EQ(CountLog("Error: Failed to open file stream\n"), 1);
    std::uint8_t playing = 1;
    ASSERT_EQ(ZBAL_AudioIsPlaying(id, &playing), ZBAL_OK);
    EXPECT_EQ(playing, 0);
    ZBAL_Tick();
    EndOfPlaybackEvent e{};
    ASSERT_EQ(ZBAL_PopEndOfPlaybackEvent(&e), ZBAL_OK);
    EXPECT_EQ(e.wasStopped, 1);
}

TEST_F(DecoderTest, CompressedSoundInMemoryIsDecodedWhilePlaying) {
    std::vector<std::uint32_t> ogg = ReadFileBlock(VORREL_TEST_OGG);
    if (ogg.empty()) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    const std::int32_t s = AddSound("snd_ogg", ogg, kZbalKindOggDecodeWhilePlaying);
    Start();
    EXPECT_LE(Asset(s)->bufferId, 0) << "kind 102 keeps no whole decode";
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(s, &duration), ZBAL_OK);
    EXPECT_NEAR(duration, 0.25f, 0.01f);
    ASSERT_GE(Play(s), 400001);
    ZBAL_SubTick();
    ZBAL_Tick();
    EXPECT_GT(Level(Render(kBlock), 0, kBlock), 0.2);
}

TEST_F(DecoderTest, VoiceCountChangeGivesAFreshBoundedQueuePool) {
    const std::int32_t s = AddWavStream("snd_stream", WriteDcWav("dc3.wav", 1000, 48000));
    ASSERT_GE(Play(s), 400001);
    ZBAL_SubTick();
    ASSERT_EQ(ZBAL_EngineSetNumVoices(200), ZBAL_OK);
    EXPECT_EQ(L().engine->queues->Count(), 100u);
    EXPECT_EQ(L().engine->queues->AvailableCount(), 100u);
    ASSERT_EQ(ZBAL_EngineSetNumVoices(48), ZBAL_OK);
    EXPECT_EQ(L().engine->queues->Count(), 32u);
    ASSERT_EQ(ZBAL_EngineSetNumVoices(100000), ZBAL_OK);
    EXPECT_EQ(L().engine->queues->Count(), kMaxPooledQueues);
    // A count beyond the pool's bound (audio_channel_num(2^31 - 1)) makes
    // the bounded pool, not a source for each.
    ASSERT_EQ(ZBAL_EngineSetNumVoices(INT32_MAX), ZBAL_OK);
    EXPECT_EQ(ZBAL_EngineGetNumVoices(), 1 << 17);
    EXPECT_EQ(L().voices.size(), size_t{1} << 17);
    // Streams still play after the rebuild.
    ASSERT_GE(Play(s), 400001);
    ZBAL_SubTick();
    ZBAL_Tick();
    EXPECT_GT(Level(Render(kBlock), 0, kBlock), 0.01);
}

// The workers on their own threads: a stream plays and loops while the
// main thread only ticks, then the library quits with the tasks running.
TEST_F(DecoderTest, ThreadedWorkersFeedALoopingStream) {
    ZBAL_SetDecoderThreaded(true);
    const std::int32_t s = AddWavStream("snd_stream", WriteDcWav("threaded.wav", 16384, 2400));
    ASSERT_TRUE(L().engine->decoder->Threaded());
    const std::int32_t id = Play(s, 0, true);
    ASSERT_GE(id, 400001);
    int loud = 0;
    for (int i = 0; i < 400 && loud < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Level(TickAndRender(kBlock), 0, kBlock) > 0.3) ++loud;
    }
    EXPECT_GE(loud, 20) << "twenty blocks of a 5-block sound: it loops";
    ZBAL_Quit();
}
