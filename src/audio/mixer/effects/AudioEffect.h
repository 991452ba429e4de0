#pragma once
// Bus effects: objects that process an interleaved float block in place,
// keep per-channel state for up to 8 channels, take numbered parameters with
// fixed ranges and hear of output-device format changes.
//
// Threads: creation and the setters run on the main thread; Process runs on
// the mix thread under the AudioMixer lock; OnDeviceChange on the main thread
// under the same lock. Every field a setter writes while Process may run is a
// whole atomic value, read by Process at frame boundaries.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

// The output device's format: 48000 Hz stereo until a device says otherwise.
struct AudioDeviceFormat {
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 2;
};

namespace effects {

// Effects keep state for this many channels; further channels pass unchanged.
constexpr int kMaxChannels = 8;
constexpr int kTypeCount = 12;

enum EffectType : std::int32_t {
    kBitcrusher = 0,
    kDelay = 1,
    kGain = 2,
    kHighPass = 3,
    kLowPass = 4,
    kReverb = 5,
    kTremolo = 6,
    kPeakEq = 7,
    kHighShelf = 8,
    kLowShelf = 9,
    kEq = 10,
    kCompressor = 11,
};

// One row of a type's parameter list; row 0 is always bypass.
struct EffectParameterInfo {
    const char* name;
    double min;
    double max;
    double defaultValue;
    bool integer;
};

// The rows of a type (empty for an unknown type).
struct EffectParameterList {
    const EffectParameterInfo* rows = nullptr;
    int count = 0;
};
EffectParameterList EffectParameters(std::int32_t type);
// A bus's list, of the same form: bypass, then gain (0..MAX, default 1).
EffectParameterList BusParameters();

// Brings x into a row's range (NaN becomes min); integer rows truncate.
double ClampParameter(const EffectParameterInfo& row, double x);

// One-pole smoothing towards a target, advanced once per frame.
class SmoothedValue {
public:
    static constexpr double kA = 0.9741597840043463;  // exp(-(2*pi/240 as float))
    explicit SmoothedValue(double value = 0.0) : m_target(value), m_current(value) {}
    void SetTarget(double v) { m_target.store(v, std::memory_order_relaxed); }
    // Target and current at once (no glide).
    void Reset(double v) {
        m_target.store(v, std::memory_order_relaxed);
        m_current = v;
    }
    double Next() {
        m_current = m_current * kA + m_target.load(std::memory_order_relaxed) * (1.0 - kA);
        return m_current;
    }
    double Target() const { return m_target.load(std::memory_order_relaxed); }
    double Current() const { return m_current; }

private:
    std::atomic<double> m_target;
    double m_current;
};

// A linear single-precision ramp of 720 frames towards each new value.
class RampedParameter {
public:
    static constexpr int kLength = 720;
    explicit RampedParameter(float value = 0.0f) : m_target(value), m_current(value) {}
    // Starts a fresh ramp from the present value (main thread).
    void Set(double v);
    // Target and current at once (construction).
    void Reset(double v);
    float Next();
    float Target() const { return m_target.load(std::memory_order_relaxed); }
    float Current() const { return m_current.load(std::memory_order_relaxed); }
    float Step() const { return m_step.load(std::memory_order_relaxed); }
    int Remaining() const { return m_remaining.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_target;
    std::atomic<float> m_current;
    std::atomic<float> m_step{0.0f};
    std::atomic<int> m_remaining{0};
};

// A sample as it may enter a feedback path or filter history: a NaN or an
// infinity counts as silence, so one bad block cannot poison the state.
inline float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace effects

class DeviceDependent {
public:
    virtual void OnDeviceChange(const AudioDeviceFormat& format) = 0;

protected:
    ~DeviceDependent() = default;
};

class AudioEffect : public DeviceDependent {
public:
    AudioEffect();
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // In place on `frames` interleaved frames of `channels` samples.
    virtual void Process(float* samples, std::int32_t channels, std::int32_t frames) = 0;
    // Index 0 is bypass for every type; an index the type lacks is ignored.
    virtual void SetParameter(std::int32_t index, double value) = 0;

    std::int32_t GetId() const { return m_id; }
    // Any value that clamps to non-zero in [0, 1] bypasses.
    void SetBypass(double value);
    bool GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }
    virtual std::int32_t GetType() const = 0;

    // True when `other` is this effect or is reached through its sub-effects.
    virtual bool Contains(const AudioEffect* other) const { return other == this; }

private:
    std::int32_t m_id;
    std::atomic<bool> m_bypass{false};
};

// A new effect of a type for a device format, initialised from `params`
// (one value per parameter row, index 0 bypass; null: the rows' defaults).
// Empty for a type outside 0..11.
std::shared_ptr<AudioEffect> AudioEffect_Create(std::int32_t type, const double* params,
                                                const AudioDeviceFormat& format);

// Tests: the id the next effect takes.
std::int32_t AudioEffect_PeekNextId();
