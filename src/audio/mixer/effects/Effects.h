#pragma once
// The twelve effect types and their building blocks (oscillator, envelope
// follower). Declared here so that tests and benchmarks can reach their
// state; everything else creates them through AudioEffect_Create.

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/effects/AudioEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace effects {

// ---- building blocks ----

// A one-pole follower with separate attack and release time constants.
class EnvelopeFollower {
public:
    void Initialise(std::int32_t rate, double attackTime, double releaseTime);
    // Recompute the coefficient only when the time actually changes.
    void SetAttack(double t);
    void SetRelease(double t);
    double Step(double input, double envelope) const {
        return input > envelope ? input + (envelope - input) * m_attackCoefficient
                                : input + (envelope - input) * m_releaseCoefficient;
    }
    double AttackCoefficient() const { return m_attackCoefficient; }
    double ReleaseCoefficient() const { return m_releaseCoefficient; }

private:
    double m_attackCoefficient = 0.0;
    std::int32_t m_attackRate = 0;
    double m_releaseCoefficient = 0.0;
    std::int32_t m_releaseRate = 0;
    double m_attackTime = 0.0;
    double m_releaseTime = 0.0;
};

enum LfoShape : std::int32_t {
    kInvertedSawtooth = 0,
    kSawtooth = 1,
    kSine = 2,
    kSquare = 3,
    kTriangle = 4,
};
constexpr int kLfoShapes = 5;
constexpr int kLfoTableSize = 512;

// The process-wide table of a shape (built by the first oscillator).
const double* LfoTable(int shape);

// A low-frequency oscillator reading shared 512-entry tables with linear
// interpolation. Fields are whole atomic values: the owning effect's setters
// write them on the main thread while the mix thread steps the phase.
class WavetableLfo {
public:
    WavetableLfo();
    void SetSampleRate(std::int32_t rate);
    void SetRate(double x);
    void SetShape(std::int32_t n);
    void SetPhase(double x, bool addOffset);
    void SetOffset(double x);
    double GetPhase() const { return m_phase.load(std::memory_order_relaxed); }
    double GetRate() const { return m_rate.load(std::memory_order_relaxed); }
    double GetIncrement() const { return m_increment.load(std::memory_order_relaxed); }
    std::int32_t GetShape() const { return m_shape.load(std::memory_order_relaxed); }
    // The value at the present phase, then the phase advances.
    double Next();

private:
    std::atomic<std::int32_t> m_sampleRate{48000};
    std::atomic<std::int32_t> m_shape{0};
    std::atomic<double> m_rate{1.0};
    std::atomic<double> m_phase{0.0};
    std::atomic<double> m_increment{0.0};
    std::atomic<double> m_offset{0.0};
};

// ---- gain, bitcrusher, delay, compressor, tremolo ----

class GainEffect final : public AudioEffect {
public:
    // A bus's volume stage: gain 1.
    GainEffect();
    GainEffect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat&) override {}
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kGain; }
    // Target and current at once (bus gain writes, on the mix thread).
    void SetImmediate(double g) { m_gain.Reset(g); }
    const SmoothedValue& Gain() const { return m_gain; }

private:
    SmoothedValue m_gain{1.0};
};

class BitcrusherEffect final : public AudioEffect {
public:
    BitcrusherEffect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat&) override {}
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kBitcrusher; }
    std::int32_t Factor() const { return m_factor.load(); }
    std::int32_t Resolution() const { return m_resolution.load(); }

private:
    SmoothedValue m_gain;
    std::atomic<std::int32_t> m_factor{20};
    std::atomic<std::int32_t> m_resolution{8};
    RampedParameter m_mix;
    double m_held[kMaxChannels] = {};
    std::int32_t m_counter = 0;
};

// A float block with one write position per channel: the echo memory.
class DelayLine : public AudioBuffer {
public:
    void Resize(int channels, int frames) override;
    std::int32_t& Position(int channel) { return m_positions[static_cast<std::size_t>(channel)]; }

private:
    std::vector<std::int32_t> m_positions;
};

class DelayEffect final : public AudioEffect {
public:
    DelayEffect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat& format) override;
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kDelay; }
    const DelayLine& Line() const { return m_line; }
    const RampedParameter& Time() const { return m_time; }
    const RampedParameter& Feedback() const { return m_feedback; }
    const RampedParameter& Mix() const { return m_mix; }

private:
    RampedParameter m_time, m_feedback, m_mix;
    DelayLine m_line;
    std::int32_t m_sampleRate = 0;
};

class CompressorEffect final : public AudioEffect {
public:
    CompressorEffect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat&) override {}
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kCompressor; }
    double Envelope() const { return m_envelope; }

private:
    SmoothedValue m_ingain;
    std::atomic<double> m_threshold{0.125}, m_ratio{4.0}, m_attack{0.05}, m_release{0.25};
    SmoothedValue m_outgain;
    double m_envelope = 0.0;
    EnvelopeFollower m_follower;
};

class TremoloEffect final : public AudioEffect {
public:
    TremoloEffect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat& format) override;
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kTremolo; }
    const WavetableLfo& Lfo(int channel) const { return m_lfo[channel]; }

private:
    SmoothedValue m_intensity{0.0};
    WavetableLfo m_lfo[kMaxChannels];
};

// ---- filters and the EQ ----

// A second-order filter on every channel; the type picks the coefficients.
class BiquadEffect final : public AudioEffect {
public:
    BiquadEffect(std::int32_t type, const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat& format) override;
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return m_type; }

    double Frequency() const { return m_frequency.load(); }
    double Q() const { return m_q.load(); }
    double Gain() const { return m_gain.load(); }
    // b0, b1, b2, a1, a2 (divided by a0).
    void Coefficients(double out[5]) const;

private:
    void SetFrequency(double x);
    void Recompute();

    std::int32_t m_type;
    std::atomic<std::int32_t> m_sampleRate{48000};
    std::atomic<double> m_frequency{1000.0}, m_q{1.0}, m_gain{1.0};
    std::atomic<double> m_b0{1.0}, m_b1{0.0}, m_b2{0.0}, m_a1{0.0}, m_a2{0.0};
    float m_x1[kMaxChannels] = {}, m_x2[kMaxChannels] = {}, m_y1[kMaxChannels] = {}, m_y2[kMaxChannels] = {};
};

// Runs up to eight other effects in a row; bypass restores the dry block.
// It never owns its bands: they live in the registry under their own ids.
class EQEffect final : public AudioEffect {
public:
    explicit EQEffect(const double* params);
    void OnDeviceChange(const AudioDeviceFormat&) override {}
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kEq; }
    bool Contains(const AudioEffect* other) const override;
    // Slot 0..7; an empty reference empties it. Callers hold the AudioMixer
    // lock (the mix thread locks the slots' references under it).
    void SetBand(std::int32_t slot, const std::shared_ptr<AudioEffect>& effect);
    std::shared_ptr<AudioEffect> GetBand(std::int32_t slot) const;

private:
    std::weak_ptr<AudioEffect> m_bands[kMaxChannels];
    AudioBuffer m_dry;
};

// ---- reverb ----

struct CombFilter {
    std::vector<float> buffer;
    std::int32_t size = 0;
    std::int32_t index = 0;
    float store = 0.0f;
};

struct AllpassFilter {
    std::vector<float> buffer;
    std::int32_t size = 0;
    std::int32_t index = 0;
};

// Eight lowpass-feedback combs in parallel into four allpasses, per channel.
class Reverb1Effect final : public AudioEffect {
public:
    static constexpr float kAllpassFeedback = 0.5f;
    Reverb1Effect(const double* params, const AudioDeviceFormat& format);
    void OnDeviceChange(const AudioDeviceFormat& format) override;
    void Process(float* samples, std::int32_t channels, std::int32_t frames) override;
    void SetParameter(std::int32_t index, double value) override;
    std::int32_t GetType() const override { return kReverb; }

    void SetSize(double x);
    void SetDamp(double x);
    // What every comb of a built channel runs with.
    float Feedback() const;
    float Damp1() const;
    float Damp2() const { return 1.0f - Damp1(); }
    std::int32_t Channels() const { return m_channels; }
    const CombFilter& Comb(int channel, int i) const { return m_combs[channel * 8 + i]; }
    const AllpassFilter& Allpass(int channel, int i) const { return m_allpasses[channel * 4 + i]; }
    // Size of a filter of a tuning at a rate.
    static std::int32_t FilterSize(std::int32_t tuning, std::int32_t rate);

private:
    void Build(int channel, std::int32_t rate);
    void Release(int channel);

    CombFilter m_combs[kMaxChannels * 8];
    AllpassFilter m_allpasses[kMaxChannels * 4];
    RampedParameter m_mix;
    std::atomic<float> m_roomSize{0.0f};
    std::atomic<float> m_damp{0.0f};
    std::int32_t m_sampleRate = 0;
    std::int32_t m_channels = 0;
};

}  // namespace effects
