#pragma once
// Mixer devices: the record every output device shares, the speaker layout
// and panning table, opening with the fall-back to the null device, the null
// device (mixes against the clock) and the memory device (hands each mixed
// block to its caller: tests and benchmarks).

#include "audio/mixer/MixerTypes.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

constexpr int kPanDirections = 512;
using PanningLut = float[kPanDirections][mixer::kMaxOutputChannels];

// How the device's samples are stored in its output block.
enum class SampleEncoding : std::uint8_t {
    kFloat32,
    kInt16,
    kUInt8,    // unsigned, 128 = silence
    kInt24,    // packed little-endian 3-byte samples
    kInt32,
};

struct ALCdevice_struct {
    std::uint32_t format = mixer::kFormatStereo16;
    std::uint32_t sampleRate = 48000;
    std::uint32_t updateSize = 1600;
    std::uint32_t listenerMask = 1;
    std::int32_t outputChannels = 2;
    std::int32_t channelOrder[mixer::kMaxOutputChannels] = {};
    PanningLut panning = {};
    bool catchUpPending = false;
    // The device's sample storage; follows the format code unless the
    // endpoint says otherwise (24- and 32-bit integer endpoints).
    SampleEncoding encoding = SampleEncoding::kInt16;

    ALCdevice_struct();
    virtual ~ALCdevice_struct() = default;
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    virtual void SetChannelOrder();
    virtual void Open(const char* name) {}
    virtual void Close() {}
    virtual void Reset() {}
    virtual void Start() {}
    virtual void Stop() {}
    virtual void OpenCapture(int rate, int bytes) {}
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual int CaptureSamples(void* buffer, int samples) { return 0; }
    virtual int AvailableSamples() { return 0; }
    // Name for messages and tests.
    virtual const char* KindName() const { return "device"; }

    // Bytes of one output sample.
    int BytesPerSample() const;
    // Advances sources over the gap since the last mix when catch-up is
    // pending; returns the surplus frames (or `frames` without catch-up).
    int CatchUpSources(int frames);
};

// Fills output channels, channel order and panning table from the format.
void InitSpeakerLayout(ALCdevice_struct* device);
// Applies a "name=degrees, ..." layout text to a speaker list; false on a
// parse error (logged).
bool ParseSpeakerLayout(const char* settingName, const char* text, float* angles, std::int32_t* speakers, int count);
// Direction index 0..511 of the panning table.
int PanLutIndex(float re, float im);

// Opens the output device; never fails: without an endpoint it is the null device.
ALCdevice_struct* zbalcOpenDevice(const char* name);
bool zbalcCloseDevice(ALCdevice_struct* device);

// The build's real output device (WASAPI on Windows); its Open sets the
// process-wide error when no endpoint can be used.
ALCdevice_struct* MixerDevice_NewOutput();

// Keeps a mix thread running until stopped; the engine's thread handle.
class MixerThread {
public:
    ~MixerThread() { Join(); }
    template <class F>
    void Create(F&& entry) {
        Join();
        m_stop.store(false);
        m_thread = std::thread(static_cast<F&&>(entry));
    }
    // Asks the thread to stop; Join also asks and then waits for it.
    void RequestStop() { m_stop.store(true); }
    void Join() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    bool ShouldStop() const { return m_stop.load(std::memory_order_relaxed); }
    bool Running() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Mixes update-size blocks against the clock and throws them away.
struct ALCdevice_null : ALCdevice_struct {
    ~ALCdevice_null() override;
    void Start() override;
    void Stop() override;
    const char* KindName() const override { return "null"; }

private:
    void ThreadMain();
    MixerThread m_thread;
    std::vector<std::uint8_t> m_block;
};

// Renders on demand into a block its caller reads.
struct ALCdevice_memory : ALCdevice_struct {
    // A device of the given format code and rate (the speaker layout is set up here).
    ALCdevice_memory(int formatCode, std::uint32_t rate, std::uint32_t mask = 1);
    const char* KindName() const override { return "memory"; }
    // Mixes `frames` frames, advances the sources, and returns the block
    // (frames x output channels samples in the device encoding).
    const std::uint8_t* Render(int frames);
    const float* RenderFloat(int frames) { return reinterpret_cast<const float*>(Render(frames)); }

private:
    std::vector<std::uint8_t> m_block;
};

// Mix loop entry points (MixLoop.cpp).
void MixDevice(ALCdevice_struct* device, void* out, int frames, bool pan);
int AdvanceSources(ALCdevice_struct* device, int frames);
