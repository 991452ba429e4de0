// The capture ring, the packet conversions and the call layer's capture calls.

#include "audio/mixer/Capture.h"

#include "audio/mixer/MixerServices.h"
#include "audio/mixer/MixerTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace mixer;

// ---- CaptureRing ----

CaptureRing::CaptureRing(std::uint64_t capacity)
    : m_storage(static_cast<std::size_t>(capacity)), m_capacity(capacity) {}

std::int32_t CaptureRing::Available() {
    PlatformLockGuard guard(m_lock);
    // Adding the capacity first keeps the unsigned difference from going below zero once write has
    // wrapped behind read: with capacity 64000, read 63000 and write 1000 the result is 2000
    // bytes.
    return static_cast<std::int32_t>((m_capacity + static_cast<std::uint64_t>(m_write) - m_read) % m_capacity);
}

std::int32_t CaptureRing::Read(void* buffer, std::int32_t bytes) {
    std::int32_t n, at;
    {
        PlatformLockGuard guard(m_lock);
        n = std::min<std::int32_t>(
            static_cast<std::int32_t>((m_capacity + static_cast<std::uint64_t>(m_write) - m_read) % m_capacity),
            std::max(bytes, 0));
        at = m_read;
    }
    // The writer never touches the bytes between read and write.
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The copy is split where the storage ends: 2000 bytes from position 63000 of 64000 are 1000
    // from the end and 1000 from the start. Without a wrap the second copy has length 0.
    const std::int32_t first = std::min<std::int32_t>(n, static_cast<std::int32_t>(m_capacity) - at);
    std::memcpy(out, m_storage.data() + at, static_cast<std::size_t>(first));
    std::memcpy(out + first, m_storage.data(), static_cast<std::size_t>(n - first));
    PlatformLockGuard guard(m_lock);
    // The read position moves only after the copy. Until then the writer counts these bytes as
    // occupied and cannot overwrite them.
    m_read = static_cast<std::int32_t>((static_cast<std::uint64_t>(m_read) + n) % m_capacity);
    return n;
}

std::int32_t CaptureRing::Write(const void* buffer, std::int32_t bytes) {
    std::int32_t n, at;
    {
        PlatformLockGuard guard(m_lock);
        // One byte stays unused so that a full ring differs from an empty one, where read equals
        // write. An empty ring of 64000 gives 63999 free bytes, which the even mask below lowers
        // to 63998.
        const auto free = static_cast<std::int32_t>((m_capacity + m_read - m_write - 1) % m_capacity);
        // Whole 16-bit samples only: an odd count would shift every later
        // sample by one byte.
        n = std::min(free, std::max(bytes, 0)) & ~1;
        at = m_write;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const std::int32_t first = std::min<std::int32_t>(n, static_cast<std::int32_t>(m_capacity) - at);
    std::memcpy(m_storage.data() + at, in, static_cast<std::size_t>(first));
    std::memcpy(m_storage.data(), in + first, static_cast<std::size_t>(n - first));
    PlatformLockGuard guard(m_lock);
    // Published after the copy, so the reader cannot see bytes that are not yet stored.
    m_write = static_cast<std::int32_t>((static_cast<std::uint64_t>(m_write) + n) % m_capacity);
    return n;
}

// ---- CaptureConverter ----

namespace {

// A float sample as int16: clamped first, then truncated.
inline float Clamped(float x) {
    // The negated test also catches NaN, which becomes silence, while negative infinity becomes
    // -1.
    if (!(x > -1.0f)) return std::isnan(x) ? 0.0f : -1.0f;
    return x < 1.0f ? x : 1.0f;
}

}  // namespace

int CaptureConverter::ChunkFrames(int channels, int bits) {
    const int frameBytes = channels * bits / 8;
    if (frameBytes <= 0) return 1;
    // Both limits apply: stereo float has 8 bytes per frame, so 8192 bytes allow 1024 frames; mono
    // int16 would allow 4096 and is held to 2048.
    return std::max(1, std::min(kCaptureChunkFrames, kCaptureChunkBytes / frameBytes));
}

int CaptureConverter::Convert(const void* data, int frames, int channels, int bits, int rate, std::int16_t* out,
                              int* used) {
    *used = 0;
    frames = std::min(std::max(frames, 0), ChunkFrames(channels, bits));
    if (channels == 1 && bits == 16) {
        // Taken as they are, without rate conversion.
        std::memcpy(out, data, static_cast<std::size_t>(frames) * 2);
        *used = frames;
        return frames;
    }
    if (bits != 32 || (channels != 1 && channels != 2) || rate <= 0) return -1;
    const auto* in = static_cast<const float*>(data);
    // Source frames per output sample with 14 fractional bits: 48000 Hz gives 49152, exactly three
    // frames, and 44100 Hz gives 45158, about 2.756 frames.
    const auto step = std::max<std::uint32_t>(static_cast<std::uint32_t>(rate / 16000.0 * 16384.0), 1);
    std::int64_t pos = m_skip;
    int count = 0;
    // Rates below 16000 Hz yield more samples than frames, so the output can fill first: at 8000
    // Hz, 2048 frames stop at 2048 samples with 1024 frames used.
    while (pos < frames && count < kCaptureChunkFrames) {
        const float* frame = in + pos * channels;
        if (channels == 1) {
            out[count++] = static_cast<std::int16_t>(Clamped(frame[0]) * 32767.0f);
        } else {
            out[count++] =
                static_cast<std::int16_t>((Clamped(frame[0]) * 32767.0f + Clamped(frame[1]) * 32767.0f) * 0.5f);
        }
        m_fraction += step;
        // The whole part moves the position and the rest is kept. At 44100 Hz, starting from a
        // zero fraction, the first step moves 2 frames and leaves 12390, the next moves 3 and
        // leaves 8396.
        pos += m_fraction >> 14;
        m_fraction &= 0x3FFF;
    }
    if (pos >= frames) {
        // The last step may land beyond the chunk: 512 frames at a step of three go from 510 to
        // 513, so the next chunk starts at frame 1. A chunk shorter than the skip is used up whole
        // and lowers the skip by its length.
        m_skip = pos - frames;
        *used = frames;
    } else {
        // The output filled up inside the chunk: go on from here next time.
        m_skip = 0;
        *used = static_cast<int>(pos);
    }
    return count;
}

// ---- ALCdevice_capture ----

int ALCdevice_capture::CaptureSamples(void* buffer, int samples) {
    if (!buffer || samples <= 0) return 0;
    return ring.Read(buffer, samples * 2);
}

void ALCdevice_capture::DeliverPacket(const void* data, int frames, int channels, int bits, int rate, bool silent) {
    const int frameBytes = channels * bits / 8;
    if (frames <= 0) return;
    if (frameBytes <= 0 || (!(channels == 1 && bits == 16) && !(bits == 32 && (channels == 1 || channels == 2)))) {
        ZBAL_Log(kLogError, "Unhandled input format : %d channels, %d bits per sample\n", channels, bits);
        return;
    }
    // Packets that arrive while not capturing still pass through as zeros, so they take up ring
    // space and move the converter's read position like sound does.
    if (!data || !capturing.load()) silent = true;
    // One chunk of zeros is enough, because ChunkFrames limits each pass to this many bytes and
    // silent passes read from its start again.
    if (silent && m_silence.empty()) m_silence.assign(kCaptureChunkBytes, 0);
    std::int16_t out[kCaptureChunkFrames];
    const int chunk = CaptureConverter::ChunkFrames(channels, bits);
    int offset = 0;
    while (offset < frames) {
        const int want = std::min(frames - offset, chunk);
        const void* src =
            silent ? static_cast<const void*>(m_silence.data())
                   : static_cast<const std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(offset) * frameBytes;
        int used = 0;
        const int count = m_converter.Convert(src, want, channels, bits, rate, out, &used);
        // A rate of zero or less passes the layout test above but fails here; going on would loop
        // forever, as `used` stays 0.
        if (count < 0) return;
        ring.Write(out, count * 2);
        offset += used;
    }
}

// ---- call layer ----

ALCdevice_struct* zbalcCaptureOpenDevice(const char* name, int, int, int) {
    return name ? MixerCapture_OpenByName(name) : nullptr;
}

void zbalcCaptureStart(ALCdevice_struct* device) {
    if (device) device->StartCapture();
}

void zbalcCaptureStop(ALCdevice_struct* device) {
    if (device) device->StopCapture();
}

int zbalcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples) {
    return device ? device->CaptureSamples(buffer, samples) : 0;
}

bool zbalcCaptureCloseDevice(ALCdevice_struct* device) {
    if (!device) return false;
    device->StopCapture();
    device->CloseCapture();
    return true;
}
