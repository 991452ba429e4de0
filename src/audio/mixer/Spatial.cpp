// Per-source gains for each output channel and the doppler pitch factor.

#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/Spatial.h"

#include <algorithm>
#include <cmath>

using namespace mixer;

namespace {
// Works out how loud one source is on each output channel and how far its pitch shifts.
// CalcSourceGains is the entry: it moves the source into listener space, multiplies distance and
// cone gain into one overall gain, derives the doppler factor, then spreads the gain over the
// channels with the device's panning table. The other functions are stateless steps of that path.
// Results that are not finite are replaced along the way so they do not reach the gains.
inline float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

void NormalizeVector3(float* v) {
    float len = std::sqrt(Dot(v, v));
    if (len > 0.0f && std::isfinite(len)) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    } else {
        v[0] = v[1] = v[2] = 0.0f;
    }
}

// Maps a direction to one of 512 steps round the circle without trigonometry: (1,0) gives 0, (0,1)
// gives 128, (-1,0) gives 256 and (0,-1) gives 384. The steps are not equal angles, so the panning
// table must be built with the same mapping.
int PanLutIndex(float re, float im) {
    float s = std::fabs(re) + std::fabs(im);
    int p = 0;
    if (s > 0.0f && std::isfinite(s)) p = static_cast<int>(128.0f * std::fabs(im) / s + 0.5f);
    if (re < 0.0f) p = 256 - p;
    if (im < 0.0f) p = 512 - p;
    // A tiny negative im can round to p = 0 and become 512, which the mask wraps back to 0.
    return p & 511;
}

float DistanceAttenuation(std::uint32_t model, float d, float r, float m, float f) {
    // The clamped and faded models use this distance, held between r and m; the plain ones use d
    // itself.
    float dc = std::min(std::max(d, r), m);
    // With r = 1 and f = 1, a distance of 4 gives 1 / (1 + 3) = 0.25.
    auto inverse = [&](float x) {
        float den = r + f * (x - r);
        return (r > 0.0f && den > 0.0f) ? r / den : 1.0f;
    };
    // With r = 1, m = 11 and f = 1, a distance of 6 gives 0.5. A rolloff above 1 can take the
    // result below zero; the minimum gain in CalcSourceGains is the floor for that.
    auto linear = [&](float x) { return m != r ? 1.0f - f * (std::min(x, m) - r) / (m - r) : 1.0f; };
    auto exponent = [&](float x) { return (x > 0.0f && r > 0.0f) ? std::pow(x / r, -f) : 1.0f; };
    switch (model) {
    case kInverseDistance: return inverse(d);
    case kInverseDistanceClamped: return m < r ? 1.0f : inverse(dc);
    case kLinearDistance: return linear(d);
    case kLinearDistanceClamped: return m < r ? 1.0f : linear(dc);
    case kExponentDistance: return exponent(d);
    case kExponentDistanceClamped: return m < r ? 1.0f : exponent(dc);
    case kInverseDistanceFaded: {
        float den = r + f * (dc - r);
        // The power term brings the gain to exactly 0 at the maximum distance. With r = 1, m = 10
        // and f = 1, the plain inverse model still gives 0.1 there.
        if (r < m && r > 0.0f && den > 0.0f) return std::pow((m - dc) / (m - r), dc / m) * r / den;
        return 1.0f;
    }
    case kExponentDistanceFaded:
        if (r < m && r > 0.0f) return std::pow((m - dc) / (m - r), dc / m) * std::pow(dc / r, -f);
        return 1.0f;
    default: return 1.0f;
    }
}

float ConeGain(float angle, float inner, float outer, float outerGain) {
    // A cone whose outer angle is not above its inner one has no transition
    // band to divide by: it keeps the inner gain.
    if (!(outer > inner)) return 1.0f;
    // A straight line across the band: inner 60, outer 120 and outer gain 0.2 give 0.6 at 90
    // degrees.
    if (angle >= inner && angle <= outer) return 1.0f + (outerGain - 1.0f) * (angle - inner) / (outer - inner);
    return angle > outer ? outerGain : 1.0f;
}

void CalcSourceGains(const MixerSource* source, const MixerContext* context, const ALCdevice_struct* device,
                     float gain, SourceGains* out, bool pan) {
    float df = source->dopplerFactor * context->dopplerFactor;

    float pos[3] = {}, vel[3] = {}, dir[3] = {}, lvel[3] = {};
    if (!source->sourceRelative) {
        float F[3] = {context->listenerForward[0], context->listenerForward[1], context->listenerForward[2]};
        float U[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
        NormalizeVector3(F);
        NormalizeVector3(U);
        float R[3] = {F[1] * U[2] - F[2] * U[1], F[2] * U[0] - F[0] * U[2], F[0] * U[1] - F[1] * U[0]};
        NormalizeVector3(R);
        // Rotates a vector into listener axes: right, up and backward. A point straight ahead
        // therefore has a negative z.
        auto map = [&](const float* v, float* o) {
            o[0] = Dot(v, R);
            o[1] = Dot(v, U);
            o[2] = -Dot(v, F);
        };
        float rel[3] = {source->position[0] - context->listenerPosition[0],
                        source->position[1] - context->listenerPosition[1],
                        source->position[2] - context->listenerPosition[2]};
        map(rel, pos);
        map(source->velocity, vel);
        map(source->direction, dir);
        map(context->listenerVelocity, lvel);
    } else {
        // A relative source is already in listener space. The listener's velocity stays zero, so
        // only the source's own motion shifts the pitch.
        std::copy(source->position, source->position + 3, pos);
        std::copy(source->velocity, source->velocity + 3, vel);
        std::copy(source->direction, source->direction + 3, dir);
    }

    float d = std::sqrt(Dot(pos, pos));
    // Points from the source to the listener, so the cone angle is 0 when the source faces the
    // listener.
    float S[3] = {-pos[0], -pos[1], -pos[2]};
    NormalizeVector3(S);
    float D[3] = {dir[0], dir[1], dir[2]};
    NormalizeVector3(D);

    float r = source->referenceDistance, m = source->maxDistance, f = source->rolloffFactor;
    float A = Finite(DistanceAttenuation(source->distanceModel, d, r, m, f), 1.0f);

    // Rounding can push the product of two unit vectors just past 1, where acos returns NaN.
    float cosAngle = std::clamp(Dot(S, D), -1.0f, 1.0f);
    float angle = std::acos(cosAngle) * 180.0f / 3.1415927f;
    float cone = Finite(ConeGain(angle, source->coneInnerAngle, source->coneOuterAngle, source->coneOuterGain), 1.0f);

    // The minimum applies before the listener gain, so a listener gain of 0 still silences the
    // source.
    float G = std::max(source->minGain, A * gain * cone) * context->listenerGain;
    if (!std::isfinite(G) || G < 0.0f) G = 0.0f;

    int n = std::clamp(device->outputChannels, 0, kMaxOutputChannels);
    for (float& g : out->gains) g = 0.0f;

    // Skips panning and doppler only; G already holds the distance and cone gain.
    if (source->nonSpatial) {
        out->pitchFactor = 1.0f;
        for (int p = 0; p < n; ++p) out->gains[p] = G;
        return;
    }

    float pitchFactor = 1.0f;
    if (df != 0.0f) {
        float ss = context->speedOfSound * context->dopplerVelocity;
        float L = ss / df;
        float vs = Dot(S, vel), vl = Dot(S, lvel);
        // Speeds along the line are held one unit short of L, which keeps the divisor positive: at
        // vs = L - 1 it equals df. With ss = 340 and df = 1, a source approaching at 34 gives 340
        // / 306, about 1.11.
        if (vs >= L) vs = L - 1.0f;
        else if (vs <= -L) vs = 1.0f - L;
        if (vl >= L) vl = L - 1.0f;
        else if (vl <= -L) vl = 1.0f - L;
        pitchFactor = (ss - vl * df) / (ss - vs * df);
    }
    // A degenerate speed of sound or velocity gives no shift rather than a
    // runaway or negative pitch.
    out->pitchFactor = (std::isfinite(pitchFactor) && pitchFactor > 0.0f) ? pitchFactor : 1.0f;

    // Dividing by at least the reference distance shortens the vector close to the listener, so
    // the sound spreads out instead of jumping sides. With r = 2 and a source 1 to the right, half
    // is panned and half goes evenly to all panned channels.
    float len = std::max(r, d);
    float x = pos[0], z = pos[2];
    if (len > 0.0f && std::isfinite(len)) {
        x /= len;
        z /= len;
    }
    int k = PanLutIndex(-z, x);
    float dirGain = std::min(std::sqrt(x * x + z * z), 1.0f);
    if (!std::isfinite(dirGain)) dirGain = 0.0f;
    // An even share of the power: about 0.707 per channel in stereo.
    float ambient = n > 0 ? 1.0f / std::sqrt(static_cast<float>(n)) : 0.0f;
    for (int p = 0; p < n; ++p) {
        int c = device->channelOrder[p];
        // The range test on c must come before the table lookup; such channels and the LFE get the
        // unpanned gain.
        if (!pan || c == kLFE || c < 0 || c >= kMaxOutputChannels)
            out->gains[p] = G;
        else
            out->gains[p] = (dirGain * device->panning[k][c] + ambient * (1.0f - dirGain)) * G;
    }
}
