#pragma once
// The narrow interface between the video player and a platform's media
// decoder. A back end opens a file into a decoder that reads samples of any
// stream in presentation order: video frames as 32-bit pixels in memory
// order B, G, R, X (rows `Stride()` bytes apart), sound as signed 16-bit
// PCM in the format the open reports. Times are in 100-ns units.

#include <cstdint>
#include <memory>
#include <vector>

// Flags a sample read reports (the source reader's values).
constexpr uint32_t VIDEO_READ_END_OF_STREAM = 2;
constexpr uint32_t VIDEO_READ_NEW_STREAM = 4;
constexpr uint32_t VIDEO_READ_NATIVE_TYPE_CHANGED = 0x10;
constexpr uint32_t VIDEO_READ_CURRENT_TYPE_CHANGED = 0x20;
// The media source's characteristics bit: the source can seek.
constexpr uint32_t VIDEO_SOURCE_CAN_SEEK = 2;

enum class VideoStreamKind : uint8_t { Other, Audio, Video };

// The PCM format of the sound output, laid out as the platform's 18-byte
// wave format record.
struct VideoAudioFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct VideoSourceInfo {
    uint32_t width = 1280, height = 720;
    int64_t duration = 0;  // 0 when unknown
    uint32_t characteristics = 0;
    VideoAudioFormat audio;  // zero without a sound output
    // The major type of each stream, by stream index.
    std::vector<VideoStreamKind> streams;
};

struct VideoSampleInfo {
    int32_t stream = -1;
    uint32_t flags = 0;  // VIDEO_READ_*
    bool hasSample = false;
    int64_t time = 0;
    bool hasDuration = false;
    int64_t duration = 0;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Reads the next sample of any stream; a negative result is a failed read.
    virtual int32_t ReadSample(VideoSampleInfo* out) = 0;
    // The sample last read (a video frame) becomes the kept frame.
    virtual void KeepSample() = 0;
    virtual bool HasKeptFrame() const = 0;
    // The bytes of the sample last read, contiguous, until the unlock.
    virtual bool LockSample(const uint8_t** data, uint32_t* length) = 0;
    virtual void UnlockSample() = 0;
    // The kept frame's pixels, until the unlock.
    virtual bool LockKeptFrame(const uint8_t** data, uint32_t* length) = 0;
    virtual void UnlockKeptFrame() = 0;
    // Bytes per row of the video output (absolute value); 0 when unknown.
    virtual int32_t Stride() = 0;
    // Moves the read position; 0 or the failing call's result.
    virtual int32_t SetPosition(int64_t time) = 0;
};

// A platform's decoder. Results of `loadLibraries`: 0 loaded, 1 the first
// library is missing, 2 the second, 3 an exception while loading.
struct VideoBackend {
    const char* libraries[2];
    int32_t (*loadLibraries)();
    void (*startup)();
    void (*shutdown)();
    // Opens a file (UTF-8): 1 with the decoder and the source's facts; 0
    // when a step failed, after that step's messages; negative when scanning
    // the streams failed (that result).
    int32_t (*open)(const char* path, VideoSourceInfo* info, std::unique_ptr<VideoDecoder>* out);
};

// The build's back end.
const VideoBackend& VideoBackend_Platform();

// A failed step's report: the message, then " Error: %.2X.\n" with the
// step's result (debug output channel).
void Video_ReportFailure(const char* message, int32_t result);
