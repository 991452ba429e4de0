#pragma once
// The one video player: it opens a file through the platform's decoder,
// hands the frame that is due to the game as RGBA pixels, plays the sound
// through an audio play queue (so it goes through the mixer, buses and
// gain) and is paced by the game's frame time. Main thread only; the state
// is written by atomic exchange.

#include <atomic>
#include <cstdint>
#include <memory>

#include "video/VideoDecoder.h"

// Player states.
constexpr int32_t VIDEO_STATE_OPENING = 0;  // also: the open failed
constexpr int32_t VIDEO_STATE_PREPARED = 1;
constexpr int32_t VIDEO_STATE_PLAYING = 2;
constexpr int32_t VIDEO_STATE_PAUSED = 5;
constexpr int32_t VIDEO_STATE_END_REQUESTED = 8;
constexpr int32_t VIDEO_STATE_CLOSED = 9;

// Library states.
constexpr int32_t VIDEO_LIBRARIES_NOT_TRIED = 0;
constexpr int32_t VIDEO_LIBRARIES_UNAVAILABLE = 1;
constexpr int32_t VIDEO_LIBRARIES_LOADED = 2;

// ReadFrame results.
constexpr int32_t VIDEO_FRAME_FAILED = 0;
constexpr int32_t VIDEO_FRAME_NEW = 1;
constexpr int32_t VIDEO_FRAME_NONE = 2;

constexpr int32_t VIDEO_AUDIO_BUFFERS = 16;
constexpr int32_t VIDEO_AUDIO_BUFFER_BYTES = 4096;

class CBuffer;

struct VideoPlayer {
    std::atomic<int32_t> state{VIDEO_STATE_OPENING};
    int64_t duration = 0;  // 100-ns units, 0 unknown
    bool loop = false;
    double appliedVolume = -1;
    double volume = 1;
    uint32_t height = 720;
    uint32_t width = 1280;
    int32_t stride = 0;
    uint32_t characteristics = 0;  // VIDEO_SOURCE_CAN_SEEK
    int32_t audioStream = -1;
    int32_t videoStream = -1;
    int32_t started = 0;
    int64_t frameEnd = 0;  // presentation end of the current frame
    int64_t clock = 0;     // playback clock
    std::unique_ptr<VideoDecoder> reader;
    VideoAudioFormat audioFormat;
};

struct VideoAudioQueue {
    int32_t queue = -1;
    int32_t sound = -1;
    double gain = 1;
    int32_t bufferIds[VIDEO_AUDIO_BUFFERS] = {};
    CBuffer* buffers[VIDEO_AUDIO_BUFFERS] = {};
    int32_t nextBuffer = 0;
    int32_t freeBuffers = VIDEO_AUDIO_BUFFERS;
};

// The records, or null.
VideoPlayer* VideoPlayer_Get();
VideoAudioQueue* VideoAudioQueue_Get();
int32_t VideoPlayer_LibraryState();

void VideoPlayer_LoadDlls();
// Starts a video (UTF-8 path).
void VideoPlayer_Open(const char* path);
// Writes the due frame as RGBA rows of `width` pixels; VIDEO_FRAME_*.
int32_t VideoPlayer_ReadFrame(uint8_t* pixels, uint32_t width, uint32_t height);
void VideoPlayer_SetVolume(double volume);
// Once per frame after the frame is drawn, while a player record exists.
void VideoPlayer_Update();
// True while the audio record's sound is playing.
bool VideoPlayer_SoundPlaying();

// The operations of the builtins on the record.
void VideoPlayer_Close();
void VideoPlayer_Pause();
void VideoPlayer_Resume();
void VideoPlayer_SeekTo(double milliseconds);

// The decoder back end (the build's own by default; tests give others).
void VideoPlayer_SetBackend(const VideoBackend* backend);
// Frees the records (the game is unloaded); the libraries stay loaded.
void VideoPlayer_Shutdown();
// Tests: also forgets the library state and the back end given.
void VideoPlayer_ResetForTests();
