// The biquad filters (high-pass, low-pass, peak, high and low shelf), the EQ
// composite and the reverb.

#include "audio/mixer/effects/Effects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace effects {

namespace {

// Turns effect parameters into filter state and runs that state over interleaved float blocks in
// place. Setters and device changes on a biquad end in a recomputation of its five coefficients,
// which the next processed block loads. The EQ owns no filters: it runs whichever bands are still
// alive, one after the other, on the same samples. The reverb feeds eight parallel combs into four
// allpasses in series for each channel, with delay lines sized for the device rate. Bypass hides
// the result but keeps the filters running, so their history stays current.
std::int32_t UsableRate(std::int32_t rate) { return rate > 0 ? rate : 48000; }

}  // namespace

// ---- BiquadEffect ----

BiquadEffect::BiquadEffect(std::int32_t type, const double* params, const AudioDeviceFormat& format) : m_type(type) {
    // The rate goes first because SetFrequency caps against it, and Recompute goes last because it
    // reads every value stored above.
    m_sampleRate.store(UsableRate(format.sampleRate));
    SetBypass(params[0]);
    SetFrequency(params[1]);
    m_q.store(ClampParameter(EffectParameters(type).rows[2], params[2]));
    if (EffectParameters(type).count > 3) m_gain.store(ClampParameter(EffectParameters(type).rows[3], params[3]));
    Recompute();
}

// Keeps the frequency between 10 Hz and 0.45 of the sample rate, so at 48000 Hz the cap is 21600.
// The lower bound is tested as "v > 10" so that a NaN, which fails both comparisons, ends up as
// 10.
void BiquadEffect::SetFrequency(double x) {
    const double top = 0.45 * m_sampleRate.load();
    double v = x > top ? top : x;
    v = v > 10.0 ? v : 10.0;
    m_frequency.store(v);
}

void BiquadEffect::SetParameter(std::int32_t index, double value) {
    const EffectParameterList list = EffectParameters(m_type);
    if (index < 0 || index >= list.count) return;
    if (index == 0) {
        SetBypass(value);
        return;
    }
    // The frequency is limited by the device rate in SetFrequency, not by its parameter row as the
    // others are.
    if (index == 1) SetFrequency(value);
    else if (index == 2) m_q.store(ClampParameter(list.rows[2], value));
    else m_gain.store(ClampParameter(list.rows[3], value));
    Recompute();
}

void BiquadEffect::OnDeviceChange(const AudioDeviceFormat& format) {
    // The stored frequency is kept as it is; the history carries on.
    m_sampleRate.store(UsableRate(format.sampleRate));
    Recompute();
}

void BiquadEffect::Recompute() {
    // A frequency kept from a faster device may lie at or above the new
    // Nyquist frequency, where the filter turns unstable: it is computed
    // just below it (the stored value stays).
    const double rate = m_sampleRate.load();
    // For example, 21600 Hz stored at a rate of 48000 is computed as about 11003 Hz on a 22050 Hz
    // device, and returns to 21600 when the rate goes back up.
    const double frequency = std::min(m_frequency.load(), 0.499 * rate);
    // The angle is in radians per sample: 12000 Hz at 48000 gives about pi/2, so c is near 0 and s
    // near 1.
    const double w = frequency * 6.2831854820251465 / rate;
    const double c = std::cos(w), s = std::sin(w);
    const double q = m_q.load();
    const double alpha = s / (2.0 * q);
    double b0, b1, b2, a1, a2;
    if (m_type == kHighPass || m_type == kLowPass) {
        // Every coefficient is divided by a0, so Process needs no factor for the current output.
        // With c = 0, s = 1 and q = 1, alpha is 0.5 and a0 is 1.5. The low-pass then gets b = 1/3,
        // 2/3, 1/3 with a1 = 0 and a2 = 1/3, which passes a constant signal at gain 1. The
        // high-pass differs by b1 = -2/3, so its b values sum to 0 and a constant is removed.
        const double a0 = 1.0 + alpha;
        const double edge = m_type == kHighPass ? 1.0 + c : 1.0 - c;
        b0 = edge * 0.5 / a0;
        b1 = (m_type == kHighPass ? -1.0 - c : 1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    } else {
        // The gain is a linear factor and A its square root, because the peak and the shelves
        // reach A * A: a gain of 4 gives A = 2 and a fourfold level at the centre or on the shelf.
        // A gain of 1 makes numerator and denominator equal, so the signal passes unchanged.
        const double A = std::sqrt(m_gain.load());
        if (m_type == kPeakEq) {
            const double a0 = 1.0 + alpha / A;
            b0 = (1.0 + alpha * A) / a0;
            b1 = -2.0 * c / a0;
            b2 = (1.0 - alpha * A) / a0;
            a1 = -2.0 * c / a0;
            a2 = (1.0 - alpha / A) / a0;
        } else {
            const double beta = 2.0 * std::sqrt(A) * alpha;
            if (m_type == kHighShelf) {
                const double a0 = (A + 1) - (A - 1) * c + beta;
                b0 = A * ((A + 1) + (A - 1) * c + beta) / a0;
                b1 = -2.0 * A * ((A - 1) + (A + 1) * c) / a0;
                b2 = A * ((A + 1) + (A - 1) * c - beta) / a0;
                a1 = 2.0 * ((A - 1) - (A + 1) * c) / a0;
                a2 = ((A + 1) - (A - 1) * c - beta) / a0;
            } else {
                const double a0 = (A + 1) + (A - 1) * c + beta;
                b0 = A * ((A + 1) - (A - 1) * c + beta) / a0;
                b1 = 2.0 * A * ((A - 1) - (A + 1) * c) / a0;
                b2 = A * ((A + 1) - (A - 1) * c - beta) / a0;
                a1 = -2.0 * ((A - 1) + (A + 1) * c) / a0;
                a2 = ((A + 1) + (A - 1) * c - beta) / a0;
            }
        }
    }
    m_b0.store(b0);
    m_b1.store(b1);
    m_b2.store(b2);
    m_a1.store(a1);
    m_a2.store(a2);
}

void BiquadEffect::Coefficients(double out[5]) const {
    out[0] = m_b0.load();
    out[1] = m_b1.load();
    out[2] = m_b2.load();
    out[3] = m_a1.load();
    out[4] = m_a2.load();
}

void BiquadEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    const int n = std::min<int>(channels, kMaxChannels);
    // Loaded once per call, so a parameter change is picked up at the next block and not looked up
    // for each sample.
    const double b0 = m_b0.load(std::memory_order_relaxed), b1 = m_b1.load(std::memory_order_relaxed),
                 b2 = m_b2.load(std::memory_order_relaxed), a1 = m_a1.load(std::memory_order_relaxed),
                 a2 = m_a2.load(std::memory_order_relaxed);
    const bool bypass = GetBypass();
    for (std::int32_t f = 0; f < frames; ++f) {
        // The step is the block's own channel count, even when n is smaller; channels past
        // kMaxChannels are left as they came.
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (int j = 0; j < n; ++j) {
            // A NaN or infinity never enters the history: it counts as silence.
            const float x = Finite(frame[j]);
            const double y = x * b0 + m_x1[j] * b1 + m_x2[j] * b2 - m_y1[j] * a1 - m_y2[j] * a2;
            // The older slot is filled before the newer one is overwritten; swapping the two would
            // lose the sample from two frames back.
            m_x2[j] = m_x1[j];
            m_x1[j] = x;
            m_y2[j] = m_y1[j];
            m_y1[j] = Finite(static_cast<float>(y));
            if (!bypass) frame[j] = static_cast<float>(y);
        }
    }
}

// ---- EQEffect ----

EQEffect::EQEffect(const double* params) { SetBypass(params[0]); }

void EQEffect::SetParameter(std::int32_t index, double value) {
    if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(std::int32_t slot, const std::shared_ptr<AudioEffect>& effect) {
    if (slot < 0 || slot >= kMaxChannels) return;
    // The band is held weakly: it must be kept alive elsewhere, and an empty pointer clears the
    // slot.
    m_bands[slot] = effect;
}

std::shared_ptr<AudioEffect> EQEffect::GetBand(std::int32_t slot) const {
    return slot >= 0 && slot < kMaxChannels ? m_bands[slot].lock() : nullptr;
}

// The search descends into nested composites through their own Contains, so it ends only if the
// bands form no cycle.
bool EQEffect::Contains(const AudioEffect* other) const {
    if (other == this) return true;
    for (const auto& band : m_bands)
        if (auto e = band.lock(); e && e->Contains(other)) return true;
    return false;
}

void EQEffect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    // A negative count would become a huge size once cast to size_t below.
    if (frames <= 0 || channels <= 0) return;
    const std::size_t count = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
    m_dry.Resize(channels, frames);
    // The copy must be taken before the bands run, since they overwrite samples in place.
    std::memcpy(m_dry.GetData(), samples, count * sizeof(float));
    for (const auto& band : m_bands)
        if (auto e = band.lock()) e->Process(samples, channels, frames);
    if (GetBypass()) std::memcpy(samples, m_dry.GetData(), count * sizeof(float));
}

// ---- Reverb1Effect ----

namespace {

// Delay lengths in samples at 44100 Hz. The second row is the first plus 23 throughout, which
// makes neighbouring channels sound different.
constexpr std::int32_t kCombTunings[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                             {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr std::int32_t kAllpassTunings[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};

// Zero and subnormal values leave the feedback loops as 0.
inline float FlushTiny(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : v;
}

}  // namespace

// Scales a delay length to the device rate so that its duration stays the same: 1116 samples
// become 1215 at 48000 Hz. The minimum of 1 holds even for a rate of 0, so Process can always read
// index 0.
std::int32_t Reverb1Effect::FilterSize(std::int32_t tuning, std::int32_t rate) {
    const double size = std::round(tuning * static_cast<double>(rate) / 44100.0);
    return std::max(static_cast<std::int32_t>(size), 1);
}

Reverb1Effect::Reverb1Effect(const double* params, const AudioDeviceFormat& format) {
    m_mix.Reset(ClampParameter(EffectParameters(kReverb).rows[3], params[3]));
    SetBypass(params[0]);
    SetSize(params[1]);
    SetDamp(params[2]);
    OnDeviceChange(format);
}

void Reverb1Effect::SetSize(double x) {
    const double v = std::clamp(ClampParameter(EffectParameters(kReverb).rows[1], x), 0.0, 1.0);
    // Maps 0..1 to a comb feedback of about 0.7..0.98, so 0.5 gives 0.84. Staying below 1 is what
    // makes the tail die away.
    m_roomSize.store(static_cast<float>(v * 0.2800000011920929 + 0.699999988079071));
}

void Reverb1Effect::SetDamp(double x) {
    const double v = std::clamp(ClampParameter(EffectParameters(kReverb).rows[2], x), 0.0, 1.0);
    m_damp.store(static_cast<float>(v * 0.4000000059604645));
}

float Reverb1Effect::Feedback() const { return std::clamp(m_roomSize.load(std::memory_order_relaxed), 0.0f, 1.0f); }
float Reverb1Effect::Damp1() const { return std::clamp(m_damp.load(std::memory_order_relaxed), 0.0f, 1.0f); }

void Reverb1Effect::SetParameter(std::int32_t index, double value) {
    switch (index) {
    case 0: SetBypass(value); break;
    case 1: SetSize(value); break;
    case 2: SetDamp(value); break;
    case 3: m_mix.Set(ClampParameter(EffectParameters(kReverb).rows[3], value)); break;
    default: break;
    }
}

void Reverb1Effect::Build(int channel, std::int32_t rate) {
    // Even channels take the first tuning row and odd channels the second.
    const int set = channel & 1;
    for (int i = 0; i < 8; ++i) {
        CombFilter& comb = m_combs[channel * 8 + i];
        comb.size = FilterSize(kCombTunings[set][i], rate);
        comb.buffer.assign(static_cast<std::size_t>(comb.size), 0.0f);
        comb.index = 0;
        comb.store = 0.0f;
    }
    for (int i = 0; i < 4; ++i) {
        AllpassFilter& ap = m_allpasses[channel * 4 + i];
        ap.size = FilterSize(kAllpassTunings[set][i], rate);
        ap.buffer.assign(static_cast<std::size_t>(ap.size), 0.0f);
        ap.index = 0;
    }
}

void Reverb1Effect::Release(int channel) {
    for (int i = 0; i < 8; ++i) m_combs[channel * 8 + i] = CombFilter{};
    for (int i = 0; i < 4; ++i) m_allpasses[channel * 4 + i] = AllpassFilter{};
}

void Reverb1Effect::OnDeviceChange(const AudioDeviceFormat& format) {
    const int n = std::clamp(format.channels, 0, kMaxChannels);
    const int old = m_channels;
    const std::int32_t rate = format.sampleRate;
    // Only a new rate rebuilds existing channels and so cuts their tails. Going from 2 to 6
    // channels at the same rate builds channels 2 to 5 and leaves 0 and 1 ringing.
    if (rate != m_sampleRate)
        for (int c = 0; c < old; ++c) Build(c, rate);
    for (int c = old; c < n; ++c) Build(c, rate);
    for (int c = n; c < old; ++c) Release(c);
    m_sampleRate = rate;
    m_channels = n;
}

void Reverb1Effect::Process(float* samples, std::int32_t channels, std::int32_t frames) {
    // Frames are the block's channels apart; channels this effect has no
    // filters for (a device change not yet heard of) pass unchanged.
    const int n = std::min<int>(channels, m_channels);
    for (std::int32_t f = 0; f < frames; ++f) {
        // The mix advances even while bypassed, one step per frame and not per channel.
        float m = m_mix.Next();
        if (GetBypass()) m = 0.0f;
        const float feedback = Feedback();
        const float damp1 = Damp1();
        const float damp2 = 1.0f - damp1;
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * channels;
        for (int j = 0; j < n; ++j) {
            const float x = frame[j];
            // At a feedback of 0.98 a comb can build up a steady input about fiftyfold, and eight
            // of them are summed, hence the small input factor.
            const float in = Finite(x) * 0.015f;
            float sum = 0.0f;
            for (int i = 0; i < 8; ++i) {
                CombFilter& comb = m_combs[j * 8 + i];
                const float out = FlushTiny(comb.buffer[static_cast<std::size_t>(comb.index)]);
                // A one-pole low-pass inside the loop: higher damping keeps more of the previous
                // value, so high frequencies fade sooner on each pass.
                comb.store = FlushTiny(out * damp2 + comb.store * damp1);
                // The slot is read before it is rewritten, which makes the delay exactly comb.size
                // samples.
                comb.buffer[static_cast<std::size_t>(comb.index)] = comb.store * feedback + in;
                if (++comb.index == comb.size) comb.index = 0;
                sum += out;
            }
            float v = sum;
            for (int i = 0; i < 4; ++i) {
                AllpassFilter& ap = m_allpasses[j * 4 + i];
                const float b = FlushTiny(ap.buffer[static_cast<std::size_t>(ap.index)]);
                const float output = b - v;
                ap.buffer[static_cast<std::size_t>(ap.index)] = b * kAllpassFeedback + v;
                if (++ap.index == ap.size) ap.index = 0;
                // v changes only after the delay line has taken the stage's input; the result then
                // feeds the next allpass.
                v = output;
            }
            frame[j] = (1.0f - m) * x + v * m;
        }
    }
}

}  // namespace effects
