// The effect base: ids, bypass, parameter lists and clamping, the two
// smoothing devices and the factory.

#include "audio/mixer/effects/AudioEffect.h"

#include "audio/mixer/effects/Effects.h"

#include <cfloat>
#include <cmath>

namespace effects {

namespace {

// Holds the limits and defaults of the effect parameters and turns a type number plus raw values
// into a ready effect. AudioEffect_Create looks up the type's rows, fills in defaults when no
// values are given and hands the array to the constructor of that type. Later parameter changes
// use the same rows, so a row's place in its list is the index that callers pass. RampedParameter
// splits its work in two: Set computes a step and a frame count, and Next spends them one frame at
// a time.
constexpr double kMax = DBL_MAX;
#define VORREL_BYPASS_ROW \
    { "bypass", 0.0, 1.0, 0.0, true }

// BitcrusherEffect addresses these rows by number, for example factor as 2 and mix as 4, so
// reordering them means changing its constructor and SetParameter too.
const EffectParameterInfo kBitcrusherRows[] = {VORREL_BYPASS_ROW,
                                               {"gain", 0.0, kMax, 1.0, false},
                                               {"factor", 1.0, 100.0, 20.0, true},
                                               {"resolution", 2.0, 16.0, 8.0, true},
                                               {"mix", 0.0, 1.0, 0.8, false}};
const EffectParameterInfo kDelayRows[] = {VORREL_BYPASS_ROW,
                                          {"time", 0.0, 5.0, 0.2, false},
                                          {"feedback", 0.0, 1.0, 0.5, false},
                                          {"mix", 0.0, 1.0, 0.35, false}};
const EffectParameterInfo kGainRows[] = {VORREL_BYPASS_ROW, {"gain", 0.0, kMax, 0.5, false}};
const EffectParameterInfo kHighPassRows[] = {
    VORREL_BYPASS_ROW, {"cutoff", 10.0, 21600.0, 1500.0, false}, {"q", 1.0, 100.0, 1.5, false}};
const EffectParameterInfo kLowPassRows[] = {
    VORREL_BYPASS_ROW, {"cutoff", 10.0, 21600.0, 500.0, false}, {"q", 1.0, 100.0, 1.5, false}};
const EffectParameterInfo kReverbRows[] = {
    VORREL_BYPASS_ROW, {"size", 0.0, 1.0, 0.7, false}, {"damp", 0.0, 1.0, 0.1, false}, {"mix", 0.0, 1.0, 0.35, false}};
// The shape row's range of 0 to 4 matches the five LfoShape values; a further shape needs a higher
// maximum here.
const EffectParameterInfo kTremoloRows[] = {VORREL_BYPASS_ROW,
                                            {"rate", 0.0, 20.0, 5.0, false},
                                            {"intensity", 0.0, 1.0, 1.0, false},
                                            {"offset", 0.0, 1.0, 0.0, false},
                                            {"shape", 0.0, 4.0, 0.0, true}};
const EffectParameterInfo kPeakRows[] = {VORREL_BYPASS_ROW,
                                         {"freq", 10.0, 21600.0, 1500.0, false},
                                         {"q", 1.0, 100.0, 1.0, false},
                                         {"gain", 1e-6, kMax, 0.01, false}};
const EffectParameterInfo kHighShelfRows[] = {VORREL_BYPASS_ROW,
                                              {"freq", 10.0, 21600.0, 5000.0, false},
                                              {"q", 1.0, 100.0, 1.0, false},
                                              {"gain", 1e-6, kMax, 0.01, false}};
const EffectParameterInfo kLowShelfRows[] = {VORREL_BYPASS_ROW,
                                             {"freq", 10.0, 21600.0, 500.0, false},
                                             {"q", 1.0, 100.0, 1.0, false},
                                             {"gain", 1e-6, kMax, 0.01, false}};
// The EQ has no row but bypass, because its bands are separate effects placed with SetBand.
const EffectParameterInfo kEqRows[] = {VORREL_BYPASS_ROW};
const EffectParameterInfo kBusRows[] = {VORREL_BYPASS_ROW, {"gain", 0.0, kMax, 1.0, false}};
// This is the longest list, with seven rows; a list of more than eight would overrun the values
// array in AudioEffect_Create.
const EffectParameterInfo kCompressorRows[] = {VORREL_BYPASS_ROW,
                                               {"ingain", 0.0, kMax, 1.0, false},
                                               {"threshold", 0.001, 1.0, 0.125, false},
                                               {"ratio", 1.0, kMax, 4.0, false},
                                               {"attack", 0.001, 0.1, 0.05, false},
                                               {"release", 0.01, 1.0, 0.25, false},
                                               {"outgain", 0.0, kMax, 1.0, false}};
#undef VORREL_BYPASS_ROW

// Taking the array by reference lets the compiler deduce N, so the count follows the rows when one
// is added. The list only points at the rows, which is fine for arrays that live as long as the
// program.
template <std::size_t N>
constexpr EffectParameterList ListOf(const EffectParameterInfo (&rows)[N]) {
    return {rows, static_cast<int>(N)};
}

// Indexed by EffectType, so the entries must stay in the order of the enum: entry 6 is tremolo
// because kTremolo is 6.
const EffectParameterList kLists[kTypeCount] = {
    ListOf(kBitcrusherRows), ListOf(kDelayRows),    ListOf(kGainRows),    ListOf(kHighPassRows),
    ListOf(kLowPassRows),    ListOf(kReverbRows),   ListOf(kTremoloRows), ListOf(kPeakRows),
    ListOf(kHighShelfRows),  ListOf(kLowShelfRows), ListOf(kEqRows),      ListOf(kCompressorRows),
};

// Effects take ids on the creating (main) thread.
std::int32_t g_nextEffectId = 0;

}  // namespace

// An unknown type gives null rows and a count of 0. AudioEffect_Create tests for the null, and the
// count makes every index fail a range check.
EffectParameterList EffectParameters(std::int32_t type) {
    return type >= 0 && type < kTypeCount ? kLists[type] : EffectParameterList{};
}

// Kept out of kLists because a bus is not an effect type and has no number there.
EffectParameterList BusParameters() { return ListOf(kBusRows); }

double ClampParameter(const EffectParameterInfo& row, double x) {
    double v = x > row.max ? row.max : x;
    // The comparison is written so that NaN fails it and falls to min; swapping the operands or
    // using std::max could let NaN through.
    v = v > row.min ? v : row.min;  // NaN becomes min
    // Truncation comes after clamping and cannot leave the range, since the integer rows have
    // whole limits: 16.9 for resolution clamps to 16, and 7.9 becomes 7.
    return row.integer ? std::trunc(v) : v;
}

void RampedParameter::Set(double v) {
    const float target = static_cast<float>(v);
    // Starting from the present value, not the old target, keeps a change in mid-ramp free of
    // jumps.
    const float current = m_current.load(std::memory_order_relaxed);
    m_target.store(target, std::memory_order_relaxed);
    // The step is the whole distance over 720 frames: from 0 to 0.72 it is 0.001 per frame. The
    // subtraction is done in double and rounded once to float.
    m_step.store(static_cast<float>((static_cast<double>(target) - static_cast<double>(current)) / kLength),
                 std::memory_order_relaxed);
    m_remaining.store(kLength, std::memory_order_relaxed);
}

// Clears the step and the frame count as well, so the next call to Next returns the value itself
// and no earlier ramp goes on.
void RampedParameter::Reset(double v) {
    const float value = static_cast<float>(v);
    m_target.store(value, std::memory_order_relaxed);
    m_current.store(value, std::memory_order_relaxed);
    m_step.store(0.0f, std::memory_order_relaxed);
    m_remaining.store(0, std::memory_order_relaxed);
}

float RampedParameter::Next() {
    float current = m_current.load(std::memory_order_relaxed);
    const int remaining = m_remaining.load(std::memory_order_relaxed);
    if (remaining > 0) {
        current += m_step.load(std::memory_order_relaxed);
        m_remaining.store(remaining - 1, std::memory_order_relaxed);
    } else {
        // The frame after the ramp takes the target itself, which removes the rounding error that
        // 720 float additions leave behind.
        current = m_target.load(std::memory_order_relaxed);
        m_step.store(0.0f, std::memory_order_relaxed);
        m_remaining.store(0, std::memory_order_relaxed);
    }
    m_current.store(current, std::memory_order_relaxed);
    return current;
}

}  // namespace effects

// The counter is a plain integer, so effects must not be constructed on two threads at once. Every
// AudioEffect takes an id, including a default-built GainEffect.
AudioEffect::AudioEffect() : m_id(effects::g_nextEffectId++) {}

void AudioEffect::SetBypass(double value) {
    // This row is not marked integer, unlike the bypass row in the lists, so 0.5 stays 0.5 and
    // bypasses instead of truncating to 0. NaN clamps to 0 and leaves the effect active.
    const double v = effects::ClampParameter({"bypass", 0.0, 1.0, 0.0, false}, value);
    m_bypass.store(v != 0.0, std::memory_order_relaxed);
}

std::int32_t AudioEffect_PeekNextId() { return effects::g_nextEffectId; }

std::shared_ptr<AudioEffect> AudioEffect_Create(std::int32_t type, const double* params,
                                                const AudioDeviceFormat& format) {
    using namespace effects;
    const EffectParameterList list = EffectParameters(type);
    if (!list.rows) return nullptr;
    // Missing values are the rows' defaults.
    double values[8] = {};
    // A non-null params must hold list.count values, as each of them is read. They are passed on
    // unclamped.
    for (int i = 0; i < list.count; ++i) values[i] = params ? params[i] : list.rows[i].defaultValue;
    switch (type) {
    case kBitcrusher: return std::make_shared<BitcrusherEffect>(values, format);
    case kDelay: return std::make_shared<DelayEffect>(values, format);
    case kGain: return std::make_shared<GainEffect>(values, format);
    // These five types share one class, so the type goes along to the constructor.
    case kHighPass:
    case kLowPass:
    case kPeakEq:
    case kHighShelf:
    case kLowShelf: return std::make_shared<BiquadEffect>(type, values, format);
    case kReverb: return std::make_shared<Reverb1Effect>(values, format);
    case kTremolo: return std::make_shared<TremoloEffect>(values, format);
    case kEq: return std::make_shared<EQEffect>(values);
    case kCompressor: return std::make_shared<CompressorEffect>(values, format);
    default: return nullptr;
    }
}
