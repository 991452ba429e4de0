#pragma once
// Stream decoders: Ogg Vorbis images in memory, Ogg Vorbis files and WAV
// files turned into PCM block by block, into the entries of a buffer queue.
// A stream is used by one thread at a time (its decode task's worker, or the
// thread that reads stream information).

#include "audio/lib/Zbal.h"

#include <tremor/ivorbisfile.h>

#include <cstdint>
#include <string>

class BufferQueueEntry;

namespace zbal {

struct AudioStreamInfo {
    double duration = -1.0;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
};

// Stream states.
constexpr std::int32_t kStreamClosed = 0;
constexpr std::int32_t kStreamOpening = 1;
constexpr std::int32_t kStreamReady = 2;
constexpr std::int32_t kStreamAtEnd = 3;
constexpr std::int32_t kStreamFailed = 4;

// The text of a decoder error code.
const char* VorbisErrorText(long code);

class CompressedAudioStream {
public:
    virtual ~CompressedAudioStream() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Fail(const std::string& message) = 0;
    virtual void DecodeBlock(BufferQueueEntry* entry) = 0;
    virtual void Seek(double seconds) = 0;

    std::int32_t GetState() const { return state; }
    const std::string& GetError() const { return error; }
    bool IsReady() const { return state == kStreamReady || state == kStreamAtEnd; }
    bool IsInLoopRegion() const { return loopStart <= cursor && cursor < loopEnd; }
    void SetLooping(bool on);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void UpdateEndState();

    const AudioStreamInfo& Info() const { return info; }
    std::int64_t TotalFrames() const { return totalFrames; }
    std::int64_t Cursor() const { return cursor; }
    std::int64_t LoopStart() const { return loopStart; }
    std::int64_t LoopEnd() const { return loopEnd; }

protected:
    void* source = nullptr;
    std::uint64_t sourceLength = 0;
    std::int64_t totalFrames = 0;
    std::int64_t readOffset = 0;
    std::int64_t cursor = 0;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    bool looping = false;
    AudioStreamInfo info;
    std::int32_t state = kStreamClosed;
    std::string error;
};

class VorbisStream : public CompressedAudioStream {
public:
    // A stream destroyed while open lets go of its decoder (and file).
    ~VorbisStream() override;
    void Close() override;
    void Fail(const std::string& message) override;
    void DecodeBlock(BufferQueueEntry* entry) override;
    void Seek(double seconds) override;
    // Reads rate, channels and lengths of an opened decoder into `info`;
    // a failure fails `stream` with its text or, without a stream, logs it.
    static bool ReadInfo(OggVorbis_File* vf, AudioStreamInfo* info, VorbisStream* stream);

protected:
    OggVorbis_File m_vf{};
};

class VorbisMemoryStream : public VorbisStream {
public:
    VorbisMemoryStream(const void* image, std::uint32_t length);
    void Open() override;

private:
    friend struct VorbisMemoryCallbacks;
    const std::uint8_t* m_image;
    std::uint64_t m_length;  // the image's bytes (sourceLength becomes the encoded length)
};

class VorbisFileStream : public VorbisStream {
public:
    explicit VorbisFileStream(std::string path) : m_path(std::move(path)) {}
    void Open() override;

private:
    std::string m_path;
};

// The parsed header of a WAV file.
struct WavReader {
    char riffId[4] = {};
    std::uint32_t riffSize = 0;
    char form[4] = {};
    std::uint16_t audioFormat = 0, channels = 0;
    std::uint32_t sampleRate = 0, byteRate = 0;
    std::uint16_t blockAlign = 0, bitsPerSample = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dataOffset = 0;
    void* file = nullptr;
    std::string error;

    // Reads the header from an open file; false with `error` set on failure.
    bool Parse(void* file);
};

class WavFileStream : public CompressedAudioStream {
public:
    explicit WavFileStream(std::string path) : m_path(std::move(path)) {}
    ~WavFileStream() override;
    void Open() override;
    void Close() override;
    void Fail(const std::string& message) override;
    void DecodeBlock(BufferQueueEntry* entry) override;
    void Seek(double seconds) override;

private:
    void CloseFile();
    std::string m_path;
    WavReader m_reader;
};

// Header-only reads for a sound's duration, rate and channels.
bool Audio_ReadVorbisMemoryInfo(const void* image, std::uint32_t length, AudioStreamInfo* info);
bool Audio_ReadVorbisFileInfo(const char* path, AudioStreamInfo* info);
bool Audio_ReadWavFileInfo(const char* path, AudioStreamInfo* info);
// True when the file begins with a RIFF WAVE header (read through the file
// hooks); a streamed sound's file is read by the WAV reader then.
bool Audio_FileIsWav(const char* path);

// Opens a file through the file hooks; null when it cannot be opened.
void* OpenFileSync(const char* path);
void CloseFile(void* file);
std::size_t ReadFile(void* buffer, std::size_t bytes, void* file);
// 0 or -1; offsets beyond what the hook can take fail.
int SeekFile(void* file, std::int64_t offset, int origin);
std::int64_t TellFile(void* file);

}  // namespace zbal
