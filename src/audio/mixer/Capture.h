#pragma once
// Capture devices: every endpoint's packets become 16-bit mono samples at
// 16000 Hz in a byte ring that the engine reads. The build's backend lists
// the endpoints and opens them by name (WASAPI on Windows; on the test host
// a device that tests feed, and no devices unless a test names some).

#include "audio/mixer/MixerDevice.h"
#include "platform/Lock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mixer {
constexpr int kCaptureRate = 16000;
// One packet is converted in chunks of at most this many frames and bytes.
constexpr int kCaptureChunkFrames = 2048;
constexpr int kCaptureChunkBytes = 8192;
// Two seconds of 16-bit samples at 16000 Hz.
constexpr int kCaptureRingBytes = 64000;
}  // namespace mixer

// A byte ring with one writer (the capture thread) and one reader (the
// engine). Read = write is empty; at most capacity - 1 bytes are held, and
// a full ring drops what does not fit (it keeps its oldest data). Writes
// store whole 16-bit samples only.
class CaptureRing {
public:
    explicit CaptureRing(std::uint64_t capacity);
    std::int32_t Available();
    std::int32_t Read(void* buffer, std::int32_t bytes);
    std::int32_t Write(const void* buffer, std::int32_t bytes);

private:
    PlatformLock m_lock;
    std::vector<std::uint8_t> m_storage;
    std::uint64_t m_capacity;
    std::int32_t m_read = 0;
    std::int32_t m_write = 0;
};

// Turns endpoint packets into 16 kHz mono int16. The read position carries
// from one chunk (and packet) to the next so resampling keeps its rhythm.
class CaptureConverter {
public:
    // Converts up to `frames` frames of interleaved samples (`channels` x
    // `bits`: mono int16, mono float32 or stereo float32) at `rate`. Returns
    // the samples written to `out` (at most mixer::kCaptureChunkFrames) and
    // sets `used` to the frames consumed; -1 for a layout that is not handled.
    int Convert(const void* data, int frames, int channels, int bits, int rate, std::int16_t* out, int* used);
    // Frames of a layout that fit one chunk.
    static int ChunkFrames(int channels, int bits);

private:
    std::uint32_t m_fraction = 0;
    std::int64_t m_skip = 0;  // frames to pass over at the start of the next chunk
};

// The device record of a capture endpoint: the ring, the capturing flag,
// and the packet path shared by every backend.
struct ALCdevice_capture : ALCdevice_struct {
    ALCdevice_capture() : ring(mixer::kCaptureRingBytes) {}
    void StartCapture() override { capturing.store(true); }
    void StopCapture() override { capturing.store(false); }
    int CaptureSamples(void* buffer, int samples) override;
    int AvailableSamples() override { return ring.Available() / 2; }
    const char* KindName() const override { return "capture"; }

    // One packet as the endpoint delivered it: `frames` frames (the count
    // really delivered), silent when `silent` or while not capturing. It is
    // converted chunk by chunk into the ring; an unhandled layout is logged.
    void DeliverPacket(const void* data, int frames, int channels, int bits, int rate, bool silent);

    CaptureRing ring;
    std::atomic<bool> capturing{false};

private:
    CaptureConverter m_converter;
    std::vector<std::uint8_t> m_silence;
};

// ---- the call layer's capture calls ----
// NUL-terminated names ended by an empty name (zbalcGetString(null, 0x310)).
const char* MixerCapture_EnumerateDevices();
// The endpoint of that name, opened and running but not yet capturing; null
// (after a log line) when there is none or it cannot be opened.
ALCdevice_capture* MixerCapture_OpenByName(const char* name);

// The rate, format and size are not used: capture always opens at 16000 Hz
// mono 16-bit with a two-second ring.
ALCdevice_struct* zbalcCaptureOpenDevice(const char* name, int rate, int format, int bufferSize);
void zbalcCaptureStart(ALCdevice_struct* device);
void zbalcCaptureStop(ALCdevice_struct* device);
// Reads up to `samples` samples; returns the bytes read.
int zbalcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples);
// Stops and closes the device; its owner deletes it.
bool zbalcCaptureCloseDevice(ALCdevice_struct* device);

#if defined(VORREL_HOST)
// Test host: the capture endpoints a test offers (none by default), and the
// open device of a name (null when not open), which the test feeds with
// DeliverPacket.
void MixerCapture_SetTestDevices(const std::vector<std::string>& names);
ALCdevice_capture* MixerCapture_FindTestDevice(const std::string& name);
#endif
