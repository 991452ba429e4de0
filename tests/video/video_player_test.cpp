// The video player over the test host's decoder on clips made by ffmpeg:
// states, pacing by the game's frame time (frame numbers read from the
// decoded pixels), pause, seek, loop, the end, the sound through a play
// queue with its volume, bad files and missing libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "VideoFrames.h"
#include "audio/bridge/AudioBridge.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"
#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "io/buffer/BufferTable.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "video/VideoDecoder.h"
#include "video/VideoPlayer.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrame30 = 10000000 / 30;  // one clip frame in 100-ns units

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(nullptr);
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_CommandLine.audioOff = true;
        VideoPlayer_ResetForTests();
        SetGameSpeed(60);
    }
    void TearDown() override {
        VideoPlayer_ResetForTests();
        Audio_ResetForTests();
        g_CommandLine.audioOff = false;
        DebugOutput_ResetSinks();
    }

    // Starts the audio library on the mixer's memory device.
    void StartAudio() {
        g_CommandLine.audioOff = false;
        Audio_ResetForTests();
        Mixer_SetLastMixTimeValue(0);
        Audio_Init();
        MixerContext* c = zbalcGetCurrentContext();
        ASSERT_NE(c, nullptr);
        zbalcCloseDevice(c->device);
        c->SetDevice(new ALCdevice_memory(mixer::kFormatStereoFloat, 48000));
    }

    static void SetGameSpeed(int fps) { g_FrameTiming.deltaTime = 1000000 / fps; }

    static std::string Output() {
        return g_DebugOutputSinks.captureBuffer
                   ? std::string(g_DebugOutputSinks.captureBuffer, g_DebugOutputSinks.capturedLength)
                   : std::string();
    }
    static void ClearOutput() { g_DebugOutputSinks.capturedLength = 0; }

    // One game frame: the draw reads the due frame, then the frame step.
    // The frame number on screen after the draw (-1: none yet).
    int32_t Frame(int32_t* result = nullptr) {
        const VideoPlayer* p = VideoPlayer_Get();
        if (p && pixels.size() != size_t(p->width) * p->height * 4) pixels.assign(size_t(p->width) * p->height * 4, 0);
        const int32_t r = p ? VideoPlayer_ReadFrame(pixels.data(), p->width, p->height) : VIDEO_FRAME_FAILED;
        if (result) *result = r;
        if (r == VIDEO_FRAME_NEW) shown = vtest::VideoFrameNumber(pixels.data(), p->width, p->height);
        VideoPlayer_Update();
        return shown;
    }

    static int32_t State() { return VideoPlayer_Get() ? VideoPlayer_Get()->state.load() : -1; }

    // The clip frame whose time span holds `clock` (frame times are whole
    // milliseconds in the container).
    static bool Shows(int32_t frame, int64_t clock) {
        const double at = double(clock) / double(kFrame30);
        return frame >= int32_t(std::floor(at - 0.05)) && frame <= int32_t(std::floor(at + 0.05));
    }

    std::vector<uint8_t> pixels;
    int32_t shown = -1;
};

TEST_F(VideoPlayerTest, OpensIntoPlayingWithTheSourceFacts) {
    VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
    const VideoPlayer* p = VideoPlayer_Get();
    ASSERT_NE(p, nullptr) << Output();
    EXPECT_EQ(State(), VIDEO_STATE_PLAYING) << Output();
    EXPECT_EQ(p->width, 160u);
    EXPECT_EQ(p->height, 120u);
    EXPECT_NEAR(double(p->duration), 3.0e7, 1.0e5);
    EXPECT_TRUE(p->characteristics & VIDEO_SOURCE_CAN_SEEK);
    EXPECT_GE(p->videoStream, 0);
    EXPECT_GE(p->audioStream, 0);
    EXPECT_EQ(p->audioFormat.channels, 2);
    EXPECT_EQ(p->audioFormat.samplesPerSecond, 48000u);
    EXPECT_EQ(p->audioFormat.bitsPerSample, 16);
    EXPECT_EQ(p->volume, 1);
    EXPECT_EQ(p->appliedVolume, -1);
    EXPECT_NE(VideoAudioQueue_Get(), nullptr);
    EXPECT_EQ(VideoPlayer_LibraryState(), VIDEO_LIBRARIES_LOADED);
}

// The frame on screen is the one whose time holds the game's clock: at 60
// fps every second draw brings a new one, at 20 fps frames are skipped.
TEST_F(VideoPlayerTest, FramesFollowTheGameFrameTime) {
    for (const int fps : {60, 30, 20}) {
        SCOPED_TRACE(fps);
        VideoPlayer_ResetForTests();
        shown = -1;
        SetGameSpeed(fps);
        VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
        ASSERT_EQ(State(), VIDEO_STATE_PLAYING) << Output();
        int32_t fresh = 0;
        for (int i = 0; i < fps * 2; ++i) {
            const int64_t clock = VideoPlayer_Get()->clock;
            int32_t r = 0;
            const int32_t n = Frame(&r);
            if (r == VIDEO_FRAME_NEW) ++fresh;
            ASSERT_TRUE(Shows(n, clock)) << "draw " << i << " shows " << n << " at " << clock;
            // The frame on screen lasts past the clock.
            EXPECT_GT(VideoPlayer_Get()->frameEnd, clock);
        }
        // Two seconds: at most as many new frames as the slower of the two
        // rates gives (at equal rates the clock, a hair behind the frame
        // times, now and then keeps a frame for a second draw).
        EXPECT_LE(fresh, std::min(fps, 30) * 2 + 1);
        EXPECT_GE(fresh, std::min(fps, 30) * 2 * 2 / 3);
    }
}

TEST_F(VideoPlayerTest, PauseStopsTheClockAndTheFrames) {
    VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
    for (int i = 0; i < 20; ++i) Frame();
    VideoPlayer_Pause();
    EXPECT_EQ(State(), VIDEO_STATE_PAUSED);
    const int64_t clock = VideoPlayer_Get()->clock, end = VideoPlayer_Get()->frameEnd;
    const int32_t before = shown;
    for (int i = 0; i < 10; ++i) {
        int32_t r = 0;
        Frame(&r);
        EXPECT_EQ(r, VIDEO_FRAME_NONE);
    }
    EXPECT_EQ(VideoPlayer_Get()->clock, clock);
    EXPECT_EQ(VideoPlayer_Get()->frameEnd, end);
    // Resume goes on where it stopped; pause and resume elsewhere change nothing.
    VideoPlayer_Resume();
    EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    VideoPlayer_Resume();
    EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_GT(shown, before);
    EXPECT_LE(shown, before + 3);
}

TEST_F(VideoPlayerTest, SeekShowsTheFrameAtTheNewTime) {
    VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
    for (int i = 0; i < 6; ++i) Frame();
    struct Case {
        double ms;
        int32_t frame;
    };
    // Keyframes every 15 frames: 1100 ms decodes from frame 30 and shows 33.
    auto seek = [&](const Case c) {
        SCOPED_TRACE(c.ms);
        ClearOutput();
        VideoPlayer_SeekTo(c.ms);
        EXPECT_EQ(Output(), "");
        EXPECT_EQ(Frame(), c.frame);
        EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    };
    for (const Case c : {Case{2000, 60}, Case{1100, 33}, Case{500, 15}}) seek(c);
    // Before the start or no time at all: refused, the video plays on.
    for (const double ms : {-250.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(ms);
        ClearOutput();
        VideoPlayer_SeekTo(ms);
        EXPECT_EQ(Output(), "Error seeking video Error: 80070057.\n");
        EXPECT_GE(Frame(), 15);
        EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    }
    seek(Case{0, 0});
    // Past the end: the file ends at once, without a crash or a wait.
    VideoPlayer_SeekTo(60000);
    for (int i = 0; i < 4 && State() != VIDEO_STATE_CLOSED; ++i) Frame();
    EXPECT_EQ(State(), VIDEO_STATE_CLOSED) << Output();
}

TEST_F(VideoPlayerTest, LoopRestartsAtZeroAndPlainEndCloses) {
    VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
    VideoPlayer_Get()->loop = true;
    int32_t highest = 0, wrapped = 0, last = 0;
    for (int i = 0; i < 60 * 5; ++i) {
        const int32_t n = Frame();
        highest = std::max(highest, n);
        if (n < last) ++wrapped;
        last = n;
        ASSERT_EQ(State(), VIDEO_STATE_PLAYING) << "draw " << i;
    }
    EXPECT_EQ(highest, 59);
    EXPECT_EQ(wrapped, 2);
    // With loop off the end requests the close; the next step finishes it.
    VideoPlayer_Get()->loop = false;
    int32_t frames = 0;
    while (State() == VIDEO_STATE_PLAYING && frames < 60 * 3) {
        const VideoPlayer* p = VideoPlayer_Get();
        VideoPlayer_ReadFrame(pixels.data(), p->width, p->height);
        if (State() == VIDEO_STATE_END_REQUESTED) break;
        VideoPlayer_Update();
        ++frames;
    }
    ASSERT_EQ(State(), VIDEO_STATE_END_REQUESTED);
    VideoPlayer_Update();
    EXPECT_EQ(State(), VIDEO_STATE_CLOSED);
    EXPECT_EQ(VideoPlayer_Get()->reader, nullptr);
    // A closed record opens the next video; the loop flag stays, the volume resets.
    VideoPlayer_Get()->loop = true;
    VideoPlayer_Get()->volume = 0.25;
    VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
    EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    EXPECT_TRUE(VideoPlayer_Get()->loop);
    EXPECT_EQ(VideoPlayer_Get()->volume, 1);
}

TEST_F(VideoPlayerTest, SecondOpenLeavesTheFirstPlaying) {
    VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
    for (int i = 0; i < 10; ++i) Frame();
    const int32_t before = shown;
    ClearOutput();
    VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
    EXPECT_EQ(Output(), "Please close video player before attempting to play a new one\n");
    EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    EXPECT_EQ(VideoAudioQueue_Get(), nullptr);  // still the silent clip
    Frame(), Frame();
    EXPECT_EQ(shown, before + 1);
}

// The sound goes through a play queue of the audio library; the volume is
// the queue's sound's gain.
TEST_F(VideoPlayerTest, SoundPlaysThroughAPlayQueueAtTheVolume) {
    StartAudio();
    VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
    ASSERT_EQ(State(), VIDEO_STATE_PLAYING) << Output();
    for (int i = 0; i < 10; ++i) Frame();
    const VideoAudioQueue* a = VideoAudioQueue_Get();
    ASSERT_NE(a, nullptr);
    EXPECT_GE(a->queue, 0) << Output();
    EXPECT_GE(a->sound, 0) << Output();
    EXPECT_TRUE(VideoPlayer_SoundPlaying());
    EXPECT_LT(a->freeBuffers, VIDEO_AUDIO_BUFFERS);
    VideoPlayer_SetVolume(0.5);
    float gain = 0;
    ASSERT_EQ(ZBAL_AudioGetGain(a->sound, &gain), ZBAL_OK);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_EQ(a->gain, 0.5);
    // A volume set on the record is applied by the frame step.
    VideoPlayer_Get()->volume = 0.2;
    VideoPlayer_Update();
    ASSERT_EQ(ZBAL_AudioGetGain(a->sound, &gain), ZBAL_OK);
    EXPECT_FLOAT_EQ(gain, 0.2f);
    // The close frees the queue, its sound and the 16 buffers.
    const int32_t firstBuffer = a->bufferIds[0];
    EXPECT_NE(Buffer_Get(firstBuffer), nullptr);
    VideoPlayer_Close();
    VideoPlayer_Update();
    EXPECT_EQ(VideoAudioQueue_Get(), nullptr);
    EXPECT_EQ(Buffer_Get(firstBuffer), nullptr);
    EXPECT_EQ(State(), VIDEO_STATE_CLOSED);
}

// The mixer plays the clip's tone at the volume set: the loudest sample
// of the mix at half volume is half that at full volume. (The clip's 1/8
// sine, made stereo by the encoder and mixed as a stereo source, peaks at
// about 1/16 in each output channel.)
TEST_F(VideoPlayerTest, TheMixerPlaysTheToneAtTheVolume) {
    float peaks[2] = {0, 0};
    for (int v = 0; v < 2; ++v) {
        VideoPlayer_ResetForTests();
        StartAudio();
        auto* device = static_cast<ALCdevice_memory*>(zbalcGetCurrentContext()->device);
        VideoPlayer_Open(vtest::VideoMedia("clip.webm").c_str());
        VideoPlayer_SetVolume(v == 0 ? 1.0 : 0.5);
        // Half a second of game frames, each followed by its 800 frames of mix.
        for (int i = 0; i < 30; ++i) {
            Frame();
            Audio_Tick();
            const float* out = device->RenderFloat(800);
            for (int k = 0; k < 1600; ++k) peaks[v] = std::max(peaks[v], std::fabs(out[k]));
        }
    }
    EXPECT_NEAR(peaks[0], 0.0625, 0.01);
    EXPECT_NEAR(peaks[1], peaks[0] / 2, 0.003);
}

// Files that cannot be played: the failing step's message, the record in
// state 0 until video_close, and never a crash or a hang.
TEST_F(VideoPlayerTest, BadFilesLeaveTheRecordInStateZero) {
    const fs::path dir = fs::path(::testing::TempDir()) / "vorrel_video_bad";
    fs::create_directories(dir);
    const std::string text = (dir / "notes.webm").string();
    std::ofstream(text) << "these are not the frames you are looking for\n";
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {(dir / "missing.webm").string(), "Failed to create media source resolver for file. Error: "},
        {text, "Failed to create media source resolver for file. Error: "},
        {vtest::VideoMedia("sound.webm"),
         "Error retrieving current media type from first video stream. Error: C00D36B3.\n"},
        {vtest::VideoMedia("zero.webm"), "Failed to get file video source."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        VideoPlayer_ResetForTests();
        ClearOutput();
        VideoPlayer_Open(c.path.c_str());
        EXPECT_NE(Output().find(c.message), std::string::npos) << Output();
        ASSERT_EQ(State(), VIDEO_STATE_OPENING);
        EXPECT_EQ(VideoPlayer_Get()->reader, nullptr);
        int32_t r = -1;
        Frame(&r);
        EXPECT_EQ(r, VIDEO_FRAME_FAILED);
        // Another open needs the close first.
        ClearOutput();
        VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
        EXPECT_EQ(Output(), "Please close video player before attempting to play a new one\n");
        VideoPlayer_Close();
        EXPECT_EQ(State(), VIDEO_STATE_END_REQUESTED);
        VideoPlayer_Update();
        VideoPlayer_Open(vtest::VideoMedia("silent.webm").c_str());
        EXPECT_EQ(State(), VIDEO_STATE_PLAYING);
    }
    fs::remove_all(dir);
}

// A stream whose frames claim another size than the one it opened with (a
// 32-pixel-wide file whose later frames say 15355 x 15355, found by the
// fuzzer): every frame comes out at the opened size, so a 4 KB file never
// asks for a gigabyte frame nor changes the rows the player reads.
TEST_F(VideoPlayerTest, FramesThatChangeTheirSizeComeOutAtTheOpenedSize) {
    const VideoBackend& backend = VideoBackend_Platform();
    ASSERT_EQ(backend.loadLibraries(), 0);  // 0: the libraries are open
    VideoSourceInfo info;
    std::unique_ptr<VideoDecoder> decoder;
    ASSERT_EQ(backend.open(VORREL_VIDEO_DATA "/frame_size_changes.webm", &info, &decoder), 1);
    ASSERT_TRUE(decoder);
    const uint64_t frameBytes = uint64_t(info.width) * info.height * 4;
    int frames = 0;
    for (int i = 0; i < 100; ++i) {
        VideoSampleInfo sample;
        if (decoder->ReadSample(&sample) < 0 || (sample.flags & VIDEO_READ_END_OF_STREAM) || !sample.hasSample) break;
        if (size_t(sample.stream) >= info.streams.size() ||
            info.streams[size_t(sample.stream)] != VideoStreamKind::Video)
            continue;
        decoder->KeepSample();
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!decoder->LockKeptFrame(&bytes, &length)) continue;
        ++frames;
        EXPECT_EQ(length, frameBytes) << "frame " << i;
        EXPECT_EQ(decoder->Stride(), int32_t(info.width * 4));
        decoder->UnlockKeptFrame();
    }
    EXPECT_GT(frames, 0);
}

// A cut file plays what it has and ends.
TEST_F(VideoPlayerTest, TruncatedFileEndsWhereItStops) {
    std::ifstream in(vtest::VideoMedia("clip.webm"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4000u);
    const fs::path file = fs::path(::testing::TempDir()) / "vorrel_video_cut.webm";
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
    VideoPlayer_Open(file.string().c_str());
    ASSERT_EQ(State(), VIDEO_STATE_PLAYING) << Output();
    VideoPlayer_Get()->loop = true;
    int32_t highest = -1;
    for (int i = 0; i < 60 * 4; ++i) highest = std::max(highest, Frame());
    EXPECT_GT(highest, 0);
    EXPECT_LT(highest, 89);
    VideoPlayer_Get()->loop = false;
    for (int i = 0; i < 60 * 4 && State() == VIDEO_STATE_PLAYING; ++i) Frame();
    EXPECT_EQ(State(), VIDEO_STATE_CLOSED);
    fs::remove(file);
}

// A decoder that gives one sound chunk of `kChunk` bytes, then one 2 x 2
// frame, then the end.
constexpr uint32_t kChunk = 10000;
class ChunkDecoder final : public VideoDecoder {
public:
    int32_t ReadSample(VideoSampleInfo* out) override {
        *out = VideoSampleInfo{};
        out->stream = m_step == 0 ? 1 : 0;
        if (m_step >= 2) {
            out->flags = VIDEO_READ_END_OF_STREAM;
            return 0;
        }
        out->hasSample = out->hasDuration = true;
        out->duration = kFrame30;
        ++m_step;
        return 0;
    }
    void KeepSample() override { m_kept = true; }
    bool HasKeptFrame() const override { return m_kept; }
    bool LockSample(const uint8_t** data, uint32_t* length) override {
        *data = m_sound.data();
        *length = kChunk;
        return true;
    }
    void UnlockSample() override {}
    bool LockKeptFrame(const uint8_t** data, uint32_t* length) override {
        *data = m_frame;
        *length = sizeof m_frame;
        return true;
    }
    void UnlockKeptFrame() override {}
    int32_t Stride() override { return 8; }
    int32_t SetPosition(int64_t) override { return 0; }

private:
    int m_step = 0;
    bool m_kept = false;
    std::vector<uint8_t> m_sound = std::vector<uint8_t>(kChunk, 0x40);
    uint8_t m_frame[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
};
int32_t ChunkLoad() { return 0; }
void ChunkNothing() {}
int32_t ChunkOpen(const char*, VideoSourceInfo* info, std::unique_ptr<VideoDecoder>* out) {
    info->width = info->height = 2;
    info->audio = {1, 2, 48000, 192000, 4, 16, 0};
    info->streams = {VideoStreamKind::Video, VideoStreamKind::Audio};
    *out = std::make_unique<ChunkDecoder>();
    return 1;
}
const VideoBackend kChunks = {{"a", "b"}, ChunkLoad, ChunkNothing, ChunkNothing, ChunkOpen};

// A sound chunk longer than one 4096-byte buffer fills as many as it
// needs; the frame's B, G, R, X pixels arrive as R, G, B, 255.
TEST_F(VideoPlayerTest, LongSoundChunksFillSeveralBuffersAndPixelsTurnToRgba) {
    StartAudio();
    VideoPlayer_SetBackend(&kChunks);
    VideoPlayer_Open("chunks");
    ASSERT_EQ(State(), VIDEO_STATE_PLAYING);
    std::vector<uint8_t> rgba(16, 0);
    ASSERT_EQ(VideoPlayer_ReadFrame(rgba.data(), 2, 2), VIDEO_FRAME_NEW);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
    const VideoAudioQueue* a = VideoAudioQueue_Get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->freeBuffers, VIDEO_AUDIO_BUFFERS - 3);
    EXPECT_EQ(a->nextBuffer, 3);
    int32_t queued = 0;
    ASSERT_EQ(ZBAL_QueueGetNumBuffers(a->queue, &queued), ZBAL_OK);
    EXPECT_EQ(queued, 3);
    EXPECT_EQ(Buffer_Get(a->bufferIds[2])->m_usedSize, kChunk - 2 * 4096);
    EXPECT_TRUE(VideoPlayer_SoundPlaying());
}

int32_t g_loadResult = 0;
int32_t FakeLoad() { return g_loadResult; }
void FakeNothing() {}
int32_t FakeOpen(const char*, VideoSourceInfo*, std::unique_ptr<VideoDecoder>*) {
    ADD_FAILURE() << "opened without libraries";
    return 0;
}
const VideoBackend kMissing = {{"first.dll", "second.dll"}, FakeLoad, FakeNothing, FakeNothing, FakeOpen};

TEST_F(VideoPlayerTest, MissingLibrariesDisablePlaybackForTheRun) {
    struct Case {
        int32_t load;
        const char* message;
    };
    for (const Case c : {Case{1, "Unable to load first.dll, disabling video playback\n"},
                         Case{2, "Unable to load second.dll, disabling video playback\n"},
                         Case{3, "Exception thrown attempting to load video playback dlls\n"}}) {
        VideoPlayer_ResetForTests();
        VideoPlayer_SetBackend(&kMissing);
        g_loadResult = c.load;
        ClearOutput();
        VideoPlayer_Open("anything.webm");
        EXPECT_EQ(Output(), c.message);
        EXPECT_EQ(VideoPlayer_LibraryState(), VIDEO_LIBRARIES_UNAVAILABLE);
        EXPECT_EQ(VideoPlayer_Get(), nullptr);
        // Later opens do nothing, and print nothing.
        ClearOutput();
        VideoPlayer_Open("anything.webm");
        EXPECT_EQ(Output(), "");
    }
}

}  // namespace
