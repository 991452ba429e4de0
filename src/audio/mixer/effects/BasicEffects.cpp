// The oscillator and envelope follower, and the gain, bitcrusher, delay,
// compressor and tremolo effects.

#include "audio/mixer/effects/Effects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace effects {

namespace {

// Implements five bus effects and the oscillator and envelope follower that two of them use.
// Setters clamp a value against its parameter row and store it as a target or an atomic; Process
// picks it up frame by frame and rewrites the block in place. Smoothed values, oscillators and the
// envelope follower advance once per frame, not once per block, so the result does not depend on
// how the audio is cut into blocks. Row does not check its index, so an index from a caller has to
// pass HasRow first.
const EffectParameterInfo& Row(std::int32_t type, std::int32_t index) { return EffectParameters(type).rows[index]; }
// An unknown type has a count of 0, so this is false for it at any index.
bool HasRow(std::int32_t type, std::int32_t index) { return index >= 0 && index < EffectParameters(type).count; }
double Clamped(std::int32_t type, std::int32_t index, double x) { return ClampParameter(Row(type, index), x); }

// Expects x in [0, 1), one cycle, and returns a value from 0 to 1 that the tremolo can use
// directly as a gain.
double ShapeValue(int shape, double x) {
    switch (shape) {
    case kInvertedSawtooth: return 1.0 - x;
    case kSawtooth: return x;
    // The quarter-cycle shift starts the wave at its lowest point: x 0 gives 0, 0.25 gives 0.5 and
    // 0.5 gives 1.
    case kSine: return (std::sin(6.283185307179586 * x - 1.5707963267948966) + 1.0) * 0.5;
    case kSquare: return x < 0.5 ? 0.0 : 1.0;
    // The triangle rises to 1 at x 0.5 and falls again, so 0.25 and 0.75 both give 0.5.
    default: return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

// Built once by the first oscillator; read-only afterwards (also by mix threads).
double g_tables[kLfoShapes][kLfoTableSize];
std::once_flag g_tablesBuilt;

// The factor is 1/512, so entry i holds the shape at phase i/512 and entry 256 is the middle of
// the cycle. It has to change together with kLfoTableSize.
void BuildTables() {
    for (int s = 0; s < kLfoShapes; ++s)
        for (int i = 0; i < kLfoTableSize; ++i) g_tables[s][i] = ShapeValue(s, i * 0.001953125);
}

}  // namespace

const double* LfoTable(int shape) {
    // The WavetableLfo constructor already comes through here, so the building is done before any
    // oscillator can be stepped on the mix thread.
    std::call_once(g_tablesBuilt, BuildTables);
    return shape >= 0 && shape < kLfoShapes ? g_tables[shape] : nullptr;
}

// ---- EnvelopeFollower ----

void EnvelopeFollower::Initialise(std::int32_t rate, double attackTime, double releaseTime) {
    // The rate is kept so that later time changes can recompute their coefficients from it.
    m_attackRate = m_releaseRate = rate;
    m_attackTime = attackTime;
    m_releaseTime = releaseTime;
    // The coefficient is the share of the distance left after one frame. At 48000 Hz and 0.05 s
    // that is exp(-1/2400), about 0.99958, so after 2400 frames some 37% of the distance remains.
    m_attackCoefficient = std::exp(-1.0 / (rate * attackTime));
    m_releaseCoefficient = std::exp(-1.0 / (rate * releaseTime));
}

// CompressorEffect::Process calls this for every frame, so the early return saves an exp each
// time.
void EnvelopeFollower::SetAttack(double t) {
    if (t == m_attackTime) return;  // a NaN always differs
    m_attackCoefficient = std::exp(-1.0 / (m_attackRate * t));
    m_attackTime = t;
}

void EnvelopeFollower::SetRelease(double t) {
    if (t == m_releaseTime) return;
    m_releaseCoefficient = std::exp(-1.0 / (m_releaseRate * t));
    m_releaseTime = t;
}

// ---- WavetableLfo ----

WavetableLfo::WavetableLfo() { LfoTable(0); }

void WavetableLfo::SetSampleRate(std::int32_t rate) {
    m_sampleRate.store(rate);
    // The increment is in cycles per frame: 5 Hz at 48000 Hz is 5/48000, one cycle in 9600 frames.
    // A rate of 0 or less stops the phase instead of dividing by it.
    m_increment.store(rate > 0 ? m_rate.load() / rate : 0.0);
}

void WavetableLfo::SetRate(double x) {
    // The same two-step clamp as ClampParameter, so NaN becomes 0 and the oscillator stands still.
    double v = x > 20.0 ? 20.0 : x;
    v = v > 0.0 ? v : 0.0;
    m_rate.store(v);
    const std::int32_t rate = m_sampleRate.load();
    m_increment.store(rate > 0 ? v / rate : 0.0);
}

// Keeps the shape within the tables, so Next finds one for it.
void WavetableLfo::SetShape(std::int32_t n) { m_shape.store(std::clamp(n, 0, kLfoShapes - 1)); }

void WavetableLfo::SetPhase(double x, bool addOffset) {
    if (addOffset) x += m_offset.load();
    double p = std::fmod(x, 1.0);
    // fmod keeps the sign of its argument, so -0.25 stays -0.25 and needs a full cycle added to
    // become 0.75.
    if (p < 0.0) p += 1.0;
    if (!(p >= 0.0 && p < 1.0)) p = 0.0;  // NaN, or -tiny + 1 rounding to 1
    m_phase.store(p);
}

void WavetableLfo::SetOffset(double x) {
    // An infinite phase would never leave the wrapping loops below, and NaN would stay in the
    // phase for good.
    if (!std::isfinite(x)) return;
    // Only the change in offset moves the phase, so a running oscillator keeps its place and
    // setting the same offset twice does nothing. With phase 0.5, going from offset 0 to 0.75
    // gives 1.25, which wraps to 0.25.
    double p = m_phase.load() + (x - m_offset.load());
    m_offset.store(x);
    while (p >= 1.0) p -= 1.0;
    while (p < 0.0) p += 1.0;
    m_phase.store(p);
}

double WavetableLfo::Next() {
    const double* table = LfoTable(m_shape.load(std::memory_order_relaxed));
    if (!table) return 1.0;
    const double phase = m_phase.load(std::memory_order_relaxed);
    // The whole part picks the table entry and the fraction blends towards the next one: phase
    // 0.251953125 is position 129 exactly, while 129.5 would lie halfway between entries 129 and
    // 130.
    const double t = phase * kLfoTableSize;
    int i = static_cast<int>(t);
    const double f = t - i;
    i = i >= 0 ? i % kLfoTableSize : 0;
    const double lo = table[i];
    // Entry 511 blends towards entry 0, which closes the cycle; a sawtooth therefore falls over
    // the width of one entry.
    const double hi = table[(i + 1) % kLfoTableSize];
    double p = phase + m_increment.load(std::memory_order_relaxed);
    while (p >= 1.0) p -= 1.0;
    m_phase.store(p, std::memory_order_relaxed);
    return lo + (hi - lo) * f;
}

// ---- GainEffect ----

GainEffect::GainEffect() = default;

GainEffect::GainEffect(const double* params, const AudioDeviceFormat&) {
    SetBypass(params[0]);
    // Reset and not SetTarget, so a new effect starts at its own gain and does not glide there
    // from 1.
    m_gain.Reset(Clamped(kGain, 1, params[1]));
}

void GainEffect::SetParameter(std::int32_t index, double value) {
    if (index == 0) SetBypass(value);
    else if (index == 1) m_gain.SetTarget(Clamped(kGain, 1, value));
}

void GainEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    const bool bypass = GetBypass();
    for (std::int32_t f = 0; f < frames; ++f) {
        // Advanced before the bypass test, so the gain keeps moving while bypassed and is up to
        // date when the effect returns. There is no state per channel, so this effect treats every
        // channel, not just the first eight.
        const double g = m_gain.Next();
        if (bypass) continue;
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (std::int32_t c = 0; c < channels; ++c) frame[c] = static_cast<float>(frame[c] * g);
    }
}

// ---- BitcrusherEffect ----

BitcrusherEffect::BitcrusherEffect(const double* params, const AudioDeviceFormat&) {
    SetBypass(params[0]);
    m_gain.Reset(Clamped(kBitcrusher, 1, params[1]));
    m_factor.store(static_cast<std::int32_t>(Clamped(kBitcrusher, 2, params[2])));
    m_resolution.store(static_cast<std::int32_t>(Clamped(kBitcrusher, 3, params[3])));
    m_mix.Reset(Clamped(kBitcrusher, 4, params[4]));
}

void BitcrusherEffect::SetParameter(std::int32_t index, double value) {
    // Has to come before Clamped, which would read outside the rows for a bad index.
    if (!HasRow(kBitcrusher, index)) return;
    const double v = Clamped(kBitcrusher, index, value);
    switch (index) {
    // Passes the raw value, as v has been through the integer bypass row, where 0.5 is already
    // truncated to 0.
    case 0: SetBypass(value); break;
    case 1: m_gain.SetTarget(v); break;
    case 2: m_factor.store(static_cast<std::int32_t>(v)); break;
    case 3: m_resolution.store(static_cast<std::int32_t>(v)); break;
    default: m_mix.Set(v); break;
    }
}

void BitcrusherEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    const int n = std::min<int>(channels, kMaxChannels);
    for (std::int32_t f = 0; f < frames; ++f) {
        const double g = m_gain.Next();
        const double m = m_mix.Next();
        const bool bypass = GetBypass();
        // Half the number of levels: 8 bits give 128. The lowest resolution is 2, so c - 1 below
        // is at least 1 and never a zero divisor.
        const double c = std::ldexp(1.0, m_resolution.load(std::memory_order_relaxed) - 1);
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (int j = 0; j < n; ++j) {
            const float x = frame[j];
            // A new sample is taken only when the counter is 0 and is held until it comes round
            // again, so a factor of 20 keeps one frame in 20.
            if (m_counter == 0) {
                double v = static_cast<double>(Finite(x)) * g;
                v = v > 1.0 ? 1.0 : v;
                m_held[j] = v > -1.0 ? v : -1.0;
            }
            // Comes after the capture, so the held samples stay current during bypass.
            if (bypass) continue;
            const double e = m_held[j];
            // Positive values get one step fewer, as in signed integers from -128 to 127. At 8
            // bits 0.5 becomes round(63.5) / 127 = 64/127, and -0.5 becomes -64/128.
            const double step = e > 0.0 ? c - 1.0 : c;
            // Storing the rounded value back is harmless for the rest of the hold, since rounding
            // it again at the same resolution gives the same level.
            m_held[j] = std::round(e * step) / step;
            frame[j] = static_cast<float>(m * m_held[j] + static_cast<float>((1.0 - m) * x));
        }
        const std::int32_t factor = std::max(m_factor.load(std::memory_order_relaxed), 1);
        // Counted once per frame, after all channels, so they capture together. When the factor
        // shrinks in mid-hold the counter folds into the new range: 15 with a factor of 10 goes to
        // 6.
        m_counter = (m_counter + 1) % factor;
    }
}

// ---- DelayLine and DelayEffect ----

void DelayLine::Resize(int channels, int frames) {
    // At least one channel and one frame, because DelayEffect::Process takes positions modulo the
    // frame count.
    const int c = std::max(channels, 1);
    // A new position array starts at 0; one that is kept keeps its positions.
    if (m_positions.size() < static_cast<std::size_t>(c)) m_positions.assign(static_cast<std::size_t>(c), 0);
    AudioBuffer::Resize(c, std::max(frames, 1));
    for (auto& p : m_positions)
        if (p >= Frames()) p = 0;
}

DelayEffect::DelayEffect(const double* params, const AudioDeviceFormat& format) {
    SetBypass(params[0]);
    m_time.Reset(Clamped(kDelay, 1, params[1]));
    m_feedback.Reset(Clamped(kDelay, 2, params[2]));
    m_mix.Reset(Clamped(kDelay, 3, params[3]));
    // Sizes the line, which Process needs before its first block.
    OnDeviceChange(format);
}

void DelayEffect::OnDeviceChange(const AudioDeviceFormat& format) {
    // A negative rate counts as 0 and leaves a line of one frame; 48000 Hz gives 240001.
    const std::int32_t rate = std::max(format.sampleRate, 0);
    // 5 s of line plus the frame that the interpolation reads behind.
    m_line.Resize(format.channels, 1 - static_cast<int>(static_cast<float>(rate) * -5.0f));
    m_sampleRate = rate;
}

void DelayEffect::SetParameter(std::int32_t index, double value) {
    if (!HasRow(kDelay, index)) return;
    const double v = Clamped(kDelay, index, value);
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_time.Set(v); break;
    case 2: m_feedback.Set(v); break;
    default: m_mix.Set(v); break;
    }
}

void DelayEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    // A block may come from a device whose change this line has not heard of
    // yet: only the channels both have are delayed.
    const int lineChannels = m_line.Channels();
    const int n = std::min<int>(channels, lineChannels);
    const int lineFrames = m_line.Frames();
    float* line = m_line.GetData();
    // Indexes by the line's own channel count, which may differ from that of the block.
    auto at = [&](int j, int index) -> float& { return line[static_cast<std::ptrdiff_t>(index) * lineChannels + j]; };
    for (std::int32_t f = 0; f < frames; ++f) {
        const float t = m_time.Next();
        const float fb = m_feedback.Next();
        const float m = m_mix.Next();
        // Bypass only mutes the echo. The line is still written, so echoes are in place when
        // bypass ends.
        const float wet = GetBypass() ? 0.0f : m;
        const double d = static_cast<double>(m_sampleRate) * t;
        // The delay is split into whole frames and a fraction: 2.5 frames give k 2 and frac 0.5,
        // halfway between the two samples a and b.
        const int k = static_cast<int>(d);
        const double frac = d - k;
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (int j = 0; j < n; ++j) {
            const float x = frame[j];
            std::int32_t& w = m_line.Position(j);
            // w still points at the frame written last, so k 0 reads the previous frame's entry.
            // At 5 s and 48000 Hz k is 240000, and ia wraps to w + 1, the oldest entry, just
            // before it is overwritten.
            int ia = w - k, ib = w - k - 1;
            while (ia < 0) ia += lineFrames;
            while (ib < 0) ib += lineFrames;
            const float a = ia < lineFrames ? at(j, ia) : 0.0f;
            const float b = ib < lineFrames ? at(j, ib) : 0.0f;
            w = (w + 1) % lineFrames;
            const float y = static_cast<float>(static_cast<float>(b - a) * frac + a);
            // The echo goes back in scaled by the feedback, so at 0.5 each repeat is half as loud
            // as the one before.
            at(j, w) = static_cast<float>(static_cast<double>(y) * fb + Finite(x));
            frame[j] = static_cast<float>(static_cast<float>(x * (1.0 - wet)) + static_cast<double>(y) * wet);
        }
    }
}

// ---- CompressorEffect ----

CompressorEffect::CompressorEffect(const double* params, const AudioDeviceFormat& format) {
    SetBypass(params[0]);
    m_ingain.Reset(Clamped(kCompressor, 1, params[1]));
    m_outgain.Reset(Clamped(kCompressor, 6, params[6]));
    m_threshold.store(Clamped(kCompressor, 2, params[2]));
    m_ratio.store(Clamped(kCompressor, 3, params[3]));
    m_attack.store(Clamped(kCompressor, 4, params[4]));
    m_release.store(Clamped(kCompressor, 5, params[5]));
    // These times are only a start: Process sets the stored attack and release before each step.
    m_follower.Initialise(format.sampleRate > 0 ? format.sampleRate : 48000, 0.05, 0.25);
}

void CompressorEffect::SetParameter(std::int32_t index, double value) {
    if (!HasRow(kCompressor, index)) return;
    const double v = Clamped(kCompressor, index, value);
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_ingain.SetTarget(v); break;
    case 2: m_threshold.exchange(v); break;
    case 3: m_ratio.exchange(v); break;
    case 4: m_attack.exchange(v); break;
    case 5: m_release.exchange(v); break;
    default: m_outgain.SetTarget(v); break;
    }
}

void CompressorEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    const int n = std::min<int>(channels, kMaxChannels);
    double s[kMaxChannels];
    for (std::int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        const double gi = m_ingain.Next();
        double peak = 0.0;
        for (int j = 0; j < n; ++j) {
            // Kept for the second loop, because the reduction depends on the peak over all
            // channels and can be applied only once that is known.
            s[j] = frame[j] * gi;
            // A non-finite sample would hold the envelope at infinity for good.
            const double a = std::isfinite(s[j]) ? std::fabs(s[j]) : 0.0;
            peak = a > peak ? a : peak;
        }
        // Decibels above the threshold: a peak of 0.5 against 0.125 is about 12 dB over. Silence
        // gives minus infinity, which the next line turns into 0.
        const double over = 20.0 * std::log10(peak) - 20.0 * std::log10(m_threshold.load());
        const double level = over > 0.0 ? over : 0.0;
        m_follower.SetAttack(m_attack.load());
        m_follower.SetRelease(m_release.load());
        m_envelope = m_follower.Step(level, m_envelope);
        // Placed after the follower, so the envelope keeps tracking the signal during bypass.
        if (GetBypass()) continue;
        const double ratio = m_ratio.load();
        // The excess shrinks to envelope / ratio: 12 dB at ratio 4 should leave 3, so the gain is
        // -9 dB, about 0.355. A ratio of 1 gives a factor of 1.
        const double reduction = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0);
        const double go = m_outgain.Next();
        for (int j = 0; j < n; ++j) frame[j] = static_cast<float>(s[j] * reduction * go);
    }
}

// ---- TremoloEffect ----

TremoloEffect::TremoloEffect(const double* params, const AudioDeviceFormat& format) {
    m_intensity.Reset(0.0);
    const std::int32_t rate = format.sampleRate > 0 ? format.sampleRate : 48000;
    for (auto& lfo : m_lfo) lfo.SetSampleRate(rate);
    const double p = m_lfo[0].GetPhase();
    for (auto& lfo : m_lfo) lfo.SetPhase(p, true);
    SetBypass(params[0]);
    SetParameter(1, params[1]);
    SetParameter(3, params[3]);
    SetParameter(4, params[4]);
    // SetParameter would make the intensity glide up from 0; Reset starts it at its value.
    m_intensity.Reset(Clamped(kTremolo, 2, params[2]));
}

void TremoloEffect::SetParameter(std::int32_t index, double value) {
    if (!HasRow(kTremolo, index)) return;
    const double v = Clamped(kTremolo, index, value);
    switch (index) {
    case 0: SetBypass(value); break;
    case 1:
        for (auto& lfo : m_lfo) lfo.SetRate(v);
        break;
    case 2: m_intensity.SetTarget(v); break;
    // Even oscillators keep offset 0, so oscillator 0 can serve as the reference in
    // OnDeviceChange. An offset of 0.5 puts the two sides of a stereo block half a cycle apart.
    case 3:
        // Odd channels run `offset` cycles ahead of even ones.
        for (int j = 1; j < kMaxChannels; j += 2) m_lfo[j].SetOffset(v);
        break;
    default:
        for (auto& lfo : m_lfo) lfo.SetShape(static_cast<std::int32_t>(v));
        break;
    }
}

void TremoloEffect::OnDeviceChange(const AudioDeviceFormat& format) {
    const std::int32_t rate = format.sampleRate > 0 ? format.sampleRate : 48000;
    for (auto& lfo : m_lfo) lfo.SetSampleRate(rate);
    const double p = m_lfo[0].GetPhase();
    // Realigns the channels to oscillator 0. Its own offset is 0, so it keeps its phase, while the
    // odd ones get their offset added again.
    for (auto& lfo : m_lfo) lfo.SetPhase(p, true);
}

void TremoloEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    const int n = std::min<int>(channels, kMaxChannels);
    for (std::int32_t f = 0; f < frames; ++f) {
        const bool bypass = GetBypass();
        const double i = m_intensity.Next();
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (int j = 0; j < n; ++j) {
            // Stepped even when bypassed, so the channels keep their phase relation and the wave
            // goes on in time.
            const double l = m_lfo[j].Next();
            if (bypass) continue;
            const float x = frame[j];
            // Amounts to x * (1 - i + i * l): at intensity 0.5 the gain swings between 0.5 and 1,
            // and at 0 the sample is unchanged.
            frame[j] = static_cast<float>(static_cast<float>((1.0 - i) * x) + x * l * i);
        }
    }
}

}  // namespace effects
