// The mix loop: takes in decoded buffers, resamples each audible source with
// linear interpolation at a 14-bit fractional step, applies per-channel gains
// ramped from the previous block, hands the result to the bus mixer and
// converts it to the device's samples. AdvanceSources then moves the sources.

#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixLoop.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/Spatial.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

using namespace mixer;

namespace mixer_detail {
void ReportFinished(const std::int32_t* ids, std::size_t count);
void CaptureMainMix(const float* samples, int channels, int frames);
}  // namespace mixer_detail

// Source frames to move per output frame, as an integer with 14 fractional bits. A 44100 Hz buffer
// on a 48000 Hz device at pitch 1 gives 0.91875 x 16384, cut to 15052. MixDevice and
// AdvanceSources both use it, so the position moves by what was read.
std::uint32_t MixStep(float pitchFactor, float pitch, std::uint32_t bufferRate, std::uint32_t deviceRate) {
    if (deviceRate == 0) return 0;
    float step = pitchFactor * pitch * static_cast<float>(bufferRate) / static_cast<float>(deviceRate) * 16384.0f;
    // Non-finite or absurd pitches are held to a bounded step; the read
    // position wraps and stops correctly at any step.
    if (!(step > 0.0f)) return 0;
    // Held before the cast, because converting a float beyond the integer's range is undefined.
    // The bound equals 65536 source frames per output frame; positive infinity lands here, NaN in
    // the test above.
    if (step >= 1073741824.0f) return 1073741824u;
    return static_cast<std::uint32_t>(step);
}

namespace {

struct Sample8 {
    using T = std::uint8_t;
    // Unsigned bytes have their zero at 128: 128 gives 0, 0 gives -1 and 255 gives about 0.992.
    static float Get(const T* p) { return (static_cast<float>(*p) - 128.0f) * (1.0f / 128.0f); }
    static float Lerp(const T* p0, const T* p1, std::uint32_t fraction) {
        float f = static_cast<float>(fraction) * (1.0f / 16384.0f);
        return Get(p0) * (1.0f - f) + Get(p1) * f;
    }
};
struct Sample16 {
    using T = std::int16_t;
    static float Get(const T* p) { return static_cast<float>(*p) * (1.0f / 32768.0f); }
    // s0 x (1 - f) + s1 x f with f = fraction / 16384, exact in integers
    // before the one conversion to float.
    static float Lerp(const T* p0, const T* p1, std::uint32_t fraction) {
        // The two weights add up to 16384, so the sum stays within 32768 x 16384 = 2^29 and fits
        // 32 bits.
        std::int32_t v = static_cast<std::int32_t>(*p0) * static_cast<std::int32_t>(kFractionOne - fraction) +
                         static_cast<std::int32_t>(*p1) * static_cast<std::int32_t>(fraction);
        return static_cast<float>(v) * (1.0f / (32768.0f * 16384.0f));
    }
};
struct SampleFloat {
    using T = float;
    static float Get(const T* p) {
        float v = *p;
        // A NaN or infinity would otherwise spread through the sum into the bus block and its
        // effects.
        return std::isfinite(v) ? v : 0.0f;
    }
    static float Lerp(const T* p0, const T* p1, std::uint32_t fraction) {
        float f = static_cast<float>(fraction) * (1.0f / 16384.0f);
        return Get(p0) * (1.0f - f) + Get(p1) * f;
    }
};

// Four mono or two stereo 16-bit frames at a time: each frame's pair of
// samples times the weights (16384 - fraction, fraction), summed in 32 bits
// by one multiply-add, then converted and scaled. Returns the frames done.
inline std::int32_t Load32(const std::int16_t* p) {
    std::int32_t v;
    // Copied because an odd sample index is not aligned for a 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}
inline std::int32_t Weights(std::uint64_t pos) {
    std::uint32_t f = static_cast<std::uint32_t>(pos & kFractionMask);
    // The earlier sample sits in the low half of a loaded pair, so its weight goes there too:
    // fraction 4096 gives 12288 low and 4096 high. The largest weight, 16384, still fits a signed
    // 16-bit lane.
    return static_cast<std::int32_t>((kFractionOne - f) | (f << 16));
}

// The caller has to make sure that each frame read and the one after it lie in the buffer, as
// nothing is checked here. `pos` is moved past the frames done; up to three mono frames or one
// stereo frame remain for the scalar loop.
template <int C>
int Lerp16Block(const std::int16_t* data, std::uint64_t& pos, std::uint32_t step, float* out, int n) {
    const __m128 scale = _mm_set1_ps(1.0f / (32768.0f * 16384.0f));
    int k = 0;
    if constexpr (C == 1) {
        for (; k + 4 <= n; k += 4) {
            const std::uint64_t p0 = pos, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
            pos = p3 + step;
            __m128i pairs = _mm_setr_epi32(Load32(data + (p0 >> kFractionBits)), Load32(data + (p1 >> kFractionBits)),
                                           Load32(data + (p2 >> kFractionBits)), Load32(data + (p3 >> kFractionBits)));
            __m128i weights = _mm_setr_epi32(Weights(p0), Weights(p1), Weights(p2), Weights(p3));
            // Gives the same integers as Sample16::Lerp, so a frame sounds the same whether this
            // block or the scalar loop makes it.
            __m128i v = _mm_madd_epi16(pairs, weights);
            _mm_storeu_ps(out + k, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
        }
    } else {
        for (; k + 2 <= n; k += 2) {
            const std::uint64_t p0 = pos, p1 = p0 + step;
            pos = p1 + step;
            const std::int16_t* a = data + (p0 >> kFractionBits) * 2;
            const std::int16_t* b = data + (p1 >> kFractionBits) * 2;
            // L0 R0 L1 R1 of each frame, regrouped as L0 L1 R0 R1.
            __m128i v = _mm_setr_epi32(Load32(a), Load32(a + 2), Load32(b), Load32(b + 2));
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            const std::int32_t wa = Weights(p0), wb = Weights(p1);
            // Each weight pair appears twice because left and right of a frame share one position.
            // The four sums come out as L R L R, already interleaved.
            v = _mm_madd_epi16(v, _mm_setr_epi32(wa, wa, wb, wb));
            _mm_storeu_ps(out + k * 2, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
        }
    }
    return k;
}

// The read state of one resampling pass: copies of the source's fields.
struct ReadState {
    const MixerBuffer* buffer;
    std::uint64_t cur;
    std::uint32_t fraction;
};

inline const MixerBuffer* NextQueued(const MixerSource* s, const MixerBuffer* b) {
    return s->sourceType == kTypeStreaming ? b->queueNext : nullptr;
}

inline bool Loops(const MixerSource* s, const MixerBuffer* b) { return s->looping && b->HasLoop(); }

// The frame after `cur` that interpolation reads: the loop start at the loop
// end, the next queued buffer past the end, else `cur` itself.
inline void NextFrame(const MixerSource* s, const ReadState& st, const MixerBuffer** nb, std::uint64_t* nf) {
    const MixerBuffer* b = st.buffer;
    std::uint64_t next = st.cur + 1;
    // Only a position still before the loop end wraps; one set behind it plays on to the buffer's
    // end. With a loop of 100 to 200, frame 199 is blended with frame 100.
    if (Loops(s, b) && st.cur < b->loopEnd && next >= b->loopEnd) {
        *nb = b;
        *nf = b->loopStart;
        return;
    }
    if (next >= b->length) {
        const MixerBuffer* q = NextQueued(s, b);
        // With `cur` on the last frame this is 0, the first frame of the next buffer. If that
        // buffer is empty or of another format, the last frame is blended with itself, which holds
        // its value.
        std::uint64_t into = next - b->length;
        if (q && into < q->length && q->format == b->format) {
            *nb = q;
            *nf = into;
        } else {
            *nb = b;
            *nf = st.cur;
        }
        return;
    }
    *nb = b;
    *nf = next;
}

// Moves the read state by one output frame; false when the data ended.
inline bool StepRead(const MixerSource* s, ReadState& st, std::uint32_t step) {
    std::uint64_t total = static_cast<std::uint64_t>(st.fraction) + step;
    std::uint64_t prev = st.cur;
    st.cur += total >> kFractionBits;
    st.fraction = static_cast<std::uint32_t>(total & kFractionMask);
    const MixerBuffer* b = st.buffer;
    if (Loops(s, b) && prev < b->loopEnd && st.cur >= b->loopEnd) {
        // The modulo handles steps longer than the loop: in a loop of 100 to 200, moving from 199
        // by 250 frames reaches 449, which becomes 100 + 249 % 100 = 149. HasLoop has to rule out
        // an empty loop, or this divides by zero.
        st.cur = b->loopStart + (st.cur - b->loopEnd) % (b->loopEnd - b->loopStart);
        return true;
    }
    // A loop, since one large step can pass several short buffers, and an empty one is passed
    // without using up any distance.
    while (st.cur >= st.buffer->length) {
        const MixerBuffer* q = NextQueued(s, st.buffer);
        // A queued buffer of another layout cannot be read with this pass's
        // function: the pass ends there.
        if (!q || q->format != st.buffer->format) return false;
        st.cur -= st.buffer->length;
        st.buffer = q;
    }
    return true;
}

// Fills `scratch` with interleaved frames and returns how many were written, fewer than asked when
// the data ends. It alternates between a fast run that cannot reach a wrap or buffer end and
// single frames that follow NextFrame and StepRead.
template <int C, class S>
int Resample(float* scratch, int frames, const MixerBuffer* buffer, const MixerSource* s, std::uint32_t step) {
    using T = typename S::T;
    // A copy is moved here; the source's own position stays for AdvanceSources, so several devices
    // can mix the same block.
    ReadState st{buffer, s->readPosition, s->fraction & kFractionMask};
    if (st.cur >= buffer->length) {
        // A position at or past the end (an offset set to the end): move on
        // as a step would, or end here.
        const MixerBuffer* b = buffer;
        while (st.cur >= b->length) {
            const MixerBuffer* q = NextQueued(s, b);
            if (!q || q->format != b->format) return 0;
            st.cur -= b->length;
            b = q;
        }
        st.buffer = b;
    }
    int i = 0;
    while (i < frames) {
        const MixerBuffer* b = st.buffer;
        const T* data = reinterpret_cast<const T*>(b->data);
        // Frames that need no wrap: both read frames and the stepped
        // position stay below the limit.
        std::uint64_t limit = (Loops(s, b) && st.cur < b->loopEnd) ? b->loopEnd : b->length;
        if (st.cur + 1 < limit) {
            // Frame index and fraction share one 64-bit value, so a step is a single addition that
            // carries into the index.
            std::uint64_t pos = (st.cur << kFractionBits) | st.fraction;
            std::uint64_t end = ((limit - 1) << kFractionBits) - 1;  // last pos with cur + 1 < limit
            // Counts the steps that still land at or before `end`. With limit 100, position 0 and
            // a step of one frame that is 98: frames 0 to 97 are made here, and 98 and 99 go
            // through the general path. A step of 0 does not move, so the whole request fits.
            std::uint64_t run = step ? (end - pos) / step : static_cast<std::uint64_t>(frames);
            int n = static_cast<int>(std::min<std::uint64_t>(run, static_cast<std::uint64_t>(frames - i)));
            float* out = scratch + static_cast<std::ptrdiff_t>(i) * C;
            int k = 0;
            if constexpr (std::is_same_v<S, Sample16>) {
                // The vector part advances `pos` itself and reports its frames in `k`; the loop
                // below finishes the run from there.
                k = Lerp16Block<C>(data, pos, step, out, n);
                out += static_cast<std::ptrdiff_t>(k) * C;
            }
            for (; k < n; ++k) {
                const T* p = data + (pos >> kFractionBits) * C;
                std::uint32_t f = static_cast<std::uint32_t>(pos & kFractionMask);
                for (int c = 0; c < C; ++c) out[c] = S::Lerp(p + c, p + C + c, f);
                out += C;
                pos += step;
            }
            i += n;
            st.cur = pos >> kFractionBits;
            st.fraction = static_cast<std::uint32_t>(pos & kFractionMask);
            // Without this the general frame below would be written past the requested end of
            // `scratch`.
            if (i >= frames) break;
        }
        // One frame by the general rules.
        const MixerBuffer* nb;
        std::uint64_t nf;
        NextFrame(s, st, &nb, &nf);
        // The run stays inside `b`, so `data` still belongs to the current position. This single
        // frame also guarantees progress when the run was empty.
        const T* p0 = data + st.cur * C;
        const T* p1 = reinterpret_cast<const T*>(nb->data) + nf * C;
        float* out = scratch + static_cast<std::ptrdiff_t>(i) * C;
        for (int c = 0; c < C; ++c) out[c] = S::Lerp(p0 + c, p1 + c, st.fraction);
        ++i;
        // The frame was written before the step, so `i` already counts it when the data ends.
        if (!StepRead(s, st, step)) return i;
    }
    return frames;
}

using ResampleFn = int (*)(float*, int, const MixerBuffer*, const MixerSource*, std::uint32_t);

// Picks the instantiation for a buffer layout; null for others, which makes MixDevice log and skip
// the source.
ResampleFn FindResampler(int channels, int bytes) {
    if (channels == 1) {
        if (bytes == 1) return Resample<1, Sample8>;
        if (bytes == 2) return Resample<1, Sample16>;
        if (bytes == 4) return Resample<1, SampleFloat>;
    } else if (channels == 2) {
        if (bytes == 1) return Resample<2, Sample8>;
        if (bytes == 2) return Resample<2, Sample16>;
        if (bytes == 4) return Resample<2, SampleFloat>;
    }
    return nullptr;
}

}  // namespace

// The share of a stereo source's left (0) or right channel that one speaker gets. With eight
// outputs, left goes to front left and back left at 1, front center at 0.707 and side left at 0.5;
// the other speakers get 0 from it. The 0.707 is about 1/√2, half the power, for speakers that
// both channels feed.
float StereoChannelGain(int outputChannels, int sourceChannel, std::int32_t speaker) {
    const bool left = sourceChannel == 0;
    switch (outputChannels) {
    case 1: return 0.707f;
    case 2:
        return (left ? speaker == kFrontLeft : speaker == kFrontRight) ? 1.0f : 0.0f;
    case 4:
        if (left) return (speaker == kFrontLeft || speaker == kBackLeft) ? 1.0f : 0.0f;
        return (speaker == kFrontRight || speaker == kBackRight) ? 1.0f : 0.0f;
    case 6:
    case 7:
    case 8:
        if (speaker == kFrontCenter) return 0.707f;
        if (outputChannels == 7 && speaker == kBackCenter) return 0.707f;
        if (outputChannels == 8 && speaker == (left ? kSideLeft : kSideRight)) return 0.5f;
        if (left) return (speaker == kFrontLeft || speaker == kBackLeft) ? 1.0f : 0.0f;
        return (speaker == kFrontRight || speaker == kBackRight) ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

// Adds the resampled source to `target` from frame `offset` on, without clearing what is there.
// Each pair of source channel and speaker has its own gain, moving from `start` to `end` over
// `ramp` frames. With a ramp of 0 the start gains hold for the whole block, so the caller passes
// equal ones.
void MixSourceGains(const ALCdevice_struct* device, int sourceChannels, const float* scratch, int outputChannels,
                    float* target, const float* start, const float* end, int ramp, int offset, int frames) {
    const int c = sourceChannels, n = outputChannels;
    float* base = target + static_cast<std::ptrdiff_t>(offset) * n;
    if (n == 2 && frames > 0) {
        // Stereo output with steady gains (the common case): one pass over
        // the block instead of one per channel pair, same sums.
        float w[2][2];
        bool steady = true;
        for (int j = 0; j < c && j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                w[j][k] = c == 2 ? StereoChannelGain(2, j, device->channelOrder[k]) : 1.0f;
                float g = w[j][k] * start[k], e = w[j][k] * end[k];
                float d = ramp >= 1 ? (e - g) / static_cast<float>(ramp) : 0.0f;
                // One pair whose gain changes by more than the float epsilon per frame sends the
                // whole block to the general loop, since the fast paths use only the start gains.
                if (std::fabs(d) > 1.1920929e-7f) steady = false;
            }
        if (steady && c == 1) {
            const float g0 = start[0], g1 = start[1];
            const __m128 g = _mm_setr_ps(g0, g1, g0, g1);
            int i = 0;
            for (; i + 4 <= frames; i += 4) {
                __m128 x = _mm_loadu_ps(scratch + i);
                // Doubles each mono sample, x0 x0 x1 x1 and x2 x2 x3 x3, to line up with the gains
                // g0 g1 g0 g1.
                __m128 lo = _mm_unpacklo_ps(x, x), hi = _mm_unpackhi_ps(x, x);
                float* b = base + 2 * i;
                _mm_storeu_ps(b, _mm_add_ps(_mm_loadu_ps(b), _mm_mul_ps(g, lo)));
                _mm_storeu_ps(b + 4, _mm_add_ps(_mm_loadu_ps(b + 4), _mm_mul_ps(g, hi)));
            }
            for (; i < frames; ++i) {
                const float x = scratch[i];
                base[2 * i] += g0 * x;
                base[2 * i + 1] += g1 * x;
            }
            return;
        }
        // Needs left to feed only the first speaker and right only the second. A device with the
        // two swapped in channelOrder fails this test and takes the general loop.
        if (steady && c == 2 && w[0][1] == 0.0f && w[1][0] == 0.0f) {
            const float g0 = w[0][0] * start[0], g1 = w[1][1] * start[1];
            const __m128 g = _mm_setr_ps(g0, g1, g0, g1);
            int i = 0;
            for (; i + 2 <= frames; i += 2) {
                float* b = base + 2 * i;
                _mm_storeu_ps(b, _mm_add_ps(_mm_loadu_ps(b), _mm_mul_ps(g, _mm_loadu_ps(scratch + 2 * i))));
            }
            for (; i < frames; ++i) {
                base[2 * i] += g0 * scratch[2 * i];
                base[2 * i + 1] += g1 * scratch[2 * i + 1];
            }
            return;
        }
    }
    for (int j = 0; j < c; ++j) {
        for (int k = 0; k < n; ++k) {
            float w = c == 2 ? StereoChannelGain(n, j, device->channelOrder[k]) : 1.0f;
            float g = w * start[k];
            float e = w * end[k];
            if (g == 0.0f && e == 0.0f) continue;
            float d = ramp >= 1 ? (e - g) / static_cast<float>(ramp) : 0.0f;
            int i = 0;
            if (std::fabs(d) > 1.1920929e-7f) {
                // The slope is set by `ramp`, but a source that ended early has fewer frames: with
                // a ramp of 480 and 100 frames the gain covers 100/480 of its way and stops.
                int r = std::min(ramp, frames);
                for (; i < r; ++i) {
                    base[static_cast<std::ptrdiff_t>(i) * n + k] += g * scratch[static_cast<std::ptrdiff_t>(i) * c + j];
                    g += d;
                }
                // Repeated additions gather rounding error, so the frames after the ramp use the
                // exact end gain.
                if (r == ramp) g = e;
            }
            for (; i < frames; ++i) base[static_cast<std::ptrdiff_t>(i) * n + k] += g * scratch[static_cast<std::ptrdiff_t>(i) * c + j];
        }
    }
}

namespace {

void Convert(const ALCdevice_struct* device, const float* in, void* out, std::size_t count) {
    switch (device->encoding) {
    case SampleEncoding::kInt16: {
        auto* o = static_cast<std::int16_t*>(out);
        for (std::size_t i = 0; i < count; ++i) {
            float x = in[i] * 32768.0f;
            // Only NaN differs from itself; it has to go before the cast, where it would be
            // undefined. Full scale 1.0 becomes 32768 and is held to 32767, while -1.0 reaches
            // -32768 exactly.
            x = x != x ? 0.0f : std::min(std::max(x, -32768.0f), 32767.0f);
            o[i] = static_cast<std::int16_t>(x);
        }
        return;
    }
    case SampleEncoding::kFloat32: {
        auto* o = static_cast<float*>(out);
        for (std::size_t i = 0; i < count; ++i) o[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
        return;
    }
    case SampleEncoding::kUInt8: {
        auto* o = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < count; ++i) {
            float x = in[i] * 128.0f;
            x = x != x ? 0.0f : std::min(std::max(x, -128.0f), 127.0f);
            // Shifts the signed value to the unsigned range: -128 becomes 0, silence 128 and 127
            // becomes 255.
            o[i] = static_cast<std::uint8_t>(static_cast<int>(x) + 128);
        }
        return;
    }
    case SampleEncoding::kInt24: {
        auto* o = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < count; ++i) {
            float x = in[i] * 8388608.0f;
            x = x != x ? 0.0f : std::min(std::max(x, -8388608.0f), 8388607.0f);
            std::int32_t v = static_cast<std::int32_t>(x);
            // Three packed bytes, lowest first: 0.5 scales to 4194304, hex 400000, and is stored
            // as 00 00 40.
            o[i * 3] = static_cast<std::uint8_t>(v);
            o[i * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
            o[i * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
        }
        return;
    }
    case SampleEncoding::kInt32: {
        auto* o = static_cast<std::int32_t*>(out);
        for (std::size_t i = 0; i < count; ++i) {
            // Double is needed because 2147483647 has no exact float; a float clamp would round it
            // up to 2^31 and overflow the cast.
            double x = static_cast<double>(in[i]) * 2147483648.0;
            x = x != x ? 0.0 : std::min(std::max(x, -2147483648.0), 2147483647.0);
            o[i] = static_cast<std::int32_t>(x);
        }
        return;
    }
    }
}

}  // namespace

// Mixes one block for one device into `out`, which stays untouched on the early returns. The mixer
// lock is held throughout, but the context lock only while sources are read, so bus effects and
// the sample conversion run without it.
void MixDevice(ALCdevice_struct* device, void* out, int frames, bool pan) {
    MixerContext* context = zbalcGetCurrentContext();
    AudioMixer* mixer = AudioMixer_Get();
    if (!context || !mixer || frames <= 0) return;
    PlatformLockGuard mixerGuard(mixer->Lock());
    // The main bus is installed under the mixer's lock, possibly while this
    // device already mixes: read it under the same lock.
    if (!mixer->GetMainBus()) return;
    {
        PlatformLockGuard guard(context->lock);
        for (std::size_t i = 0; i < context->sources.size(); ++i) {
            MixerSource* s = context->sources[i];
            if (s->state != kStateInitial && s->state != kStateStopped) BufferNewData(context, s);
        }

        const std::uint32_t mask = device->listenerMask;
        // The widest source this device hears sets the scratch size, so each resampling pass below
        // fits.
        int m = 1;
        for (MixerSource* s : context->active)
            if ((s->listenerMask & mask) && s->currentBuffer) m = std::max(m, s->currentBuffer->Channels());
        const int n = std::clamp(device->outputChannels, 1, kMaxOutputChannels);
        // Also clears the bus and direct blocks that sources add into. It has to come before the
        // block pointers are fetched, since growing can move them.
        mixer->ResizeBuffers(m, n, frames);
        float* scratch = mixer->GetOutputBuffer().GetData();
        const std::int64_t lastMix = Mixer_GetLastMixTime();

        for (std::size_t idx = 0; idx < context->active.size(); ++idx) {
            MixerSource* s = context->active[idx];
            if (!(s->listenerMask & mask)) continue;
            if (!s->bus) s->bus = mixer->GetMainBus();
            // A device whose mask is exactly 1 mixes through the buses; others add straight into
            // the direct block and get no bus effects.
            float* target = mask == 1 ? s->bus->GetBuffer().GetData() : mixer->GetDirectMixBuffer().GetData();
            MixerBuffer* b = s->currentBuffer;
            if (!b) continue;

            int offset = 0, u = frames;
            s->blockFrames = 0;
            // A source at its first frame can start inside the block: scheduled 5 ms after the
            // last mix at 48000 Hz, with 1024 frames, it starts at frame 240 and plays 784. Those
            // 784 are kept in blockFrames so that AdvanceSources moves it by no more.
            if (s->readPosition == 0 && lastMix > 0) {
                double l = std::trunc(static_cast<double>(s->scheduledStart - lastMix) / 1e9 * device->sampleRate);
                if (l > 0.0 && l < frames) {
                    offset = static_cast<int>(l);
                    u = frames - offset;
                    s->blockFrames = u;
                }
            }

            float gain = std::isfinite(s->gain) && s->gain >= 0.0f ? s->gain : 0.0f;
            bool dirty = s->paramsDirty;
            // After a parameter change the start gains are recomputed from the same inputs as the
            // end gains, so the new setting applies at once instead of ramping from the old one.
            if (dirty) {
                s->appliedGain = gain;
                CalcSourceGains(s, context, device, gain, &s->lastGains, pan);
                s->paramsDirty = false;
            }
            SourceGains gains;
            CalcSourceGains(s, context, device, gain, &gains, pan);

            const int channels = b->Channels(), bytes = b->BytesPerSample();
            ResampleFn fn = FindResampler(channels, bytes);
            if (!fn) {
                ZBAL_Log(kLogError, "no mixing function for %d source channels %d source bytes\n", channels, bytes);
                continue;
            }
            // Stored so that AdvanceSources gets the same step; another factor would make the next
            // block start away from where this one ended.
            s->dopplerPitchFactor = gains.pitchFactor;
            std::uint32_t step = MixStep(s->dopplerPitchFactor, s->pitch, b->rate, device->sampleRate);
            int produced = fn(scratch, u, b, s, step);
            // Without `pan` start and end are the same gains, so nothing ramps. Only produced
            // frames are mixed, because the rest of the scratch may still hold an earlier source.
            MixSourceGains(device, channels, scratch, n, target, pan ? s->lastGains.gains : gains.gains, gains.gains,
                           dirty ? 0 : u, offset, std::min(u, produced));
            s->lastGains = gains;
            s->appliedGain = gain;
        }
    }

    const int n = std::clamp(device->outputChannels, 1, kMaxOutputChannels);
    const float* result;
    if (device->listenerMask == 1) {
        AudioBuffer& output = mixer->GetOutputBuffer();
        // The resampling scratch now becomes the final output. It was sized for source channels,
        // so it has to be reshaped to the device's channels before ProcessBuses writes to it.
        output.Resize(n, frames);
        mixer->ProcessBuses(output.GetData(), n, frames);
        mixer_detail::CaptureMainMix(output.GetData(), n, frames);
        result = output.GetData();
    } else {
        result = mixer->GetDirectMixBuffer().GetData();
    }
    Convert(device, result, out, static_cast<std::size_t>(frames) * static_cast<std::size_t>(n));
    // Only the bus device stamps the time that scheduled starts are measured from at the next mix.
    if (device->listenerMask == 1) {
        std::int64_t now = Mixer_ClockNs();
        Mixer_SetLastMixTimeValue(now);
        ZBAL_SetLastMixTime(now, frames, device->sampleRate);
    }
}

// Moves the sources by the block just mixed and returns the number of finished ids reported. Its
// steps and wrap rules match those of Resample, but whole blocks are moved at once instead of
// single frames.
int AdvanceSources(ALCdevice_struct* device, int frames) {
    MixerContext* context = zbalcGetCurrentContext();
    if (!context) return 0;
    // Kept per thread so that steady-state reports allocate nothing.
    thread_local std::vector<std::int32_t> finished;
    std::size_t reported = 0;
    {
        PlatformLockGuard guard(context->lock);
        for (std::size_t i = 0; i < context->sources.size(); ++i) {
            MixerSource* s = context->sources[i];
            if (s->state == kStatePlaying && s->currentBuffer) {
                std::int64_t k = s->blockFrames > 0 ? s->blockFrames : frames;
                std::uint32_t step = MixStep(s->dopplerPitchFactor, s->pitch, s->currentBuffer->rate, device->sampleRate);
                // Equals adding the step k times, in 64 bits because the product can exceed 32:
                // 1024 frames at step 15052 move 940 frames and leave fraction 12288.
                std::uint64_t total = static_cast<std::uint64_t>(k) * step + s->fraction;
                std::uint64_t prev = s->readPosition;
                std::uint64_t pos = prev + (total >> kFractionBits);
                s->fraction = static_cast<std::uint32_t>(total & kFractionMask);
                bool stopped = false;
                while (MixerBuffer* b = s->currentBuffer) {
                    if (s->looping && b->HasLoop() && prev < b->loopEnd && pos >= b->loopEnd) {
                        pos = (pos - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
                        // The position now lies before the loop end, so the next pass cannot wrap
                        // again and goes on to the length test.
                        prev = pos;
                        continue;
                    }
                    if (pos < b->length) break;
                    if (s->sourceType != kTypeStreaming) {
                        context->ResetSource(s);
                        // Keeps the write after the loop from replacing the position of a source
                        // that was just reset.
                        stopped = true;
                        break;
                    }
                    pos -= b->length;
                    // The rest carries over, so position 1200 in a buffer of 1000 frames becomes
                    // 200 in the next. `prev` restarts at 0 because that buffer is entered from
                    // its beginning, which lets its own loop end be noticed.
                    prev = 0;
                    s->currentBuffer = b->queueNext;
                    s->processedCount++;
                    if (s->currentBuffer) {
                        MixerSource_ReleaseProcessedBuffers(context, s);
                        continue;
                    }
                    std::uint32_t qs = s->bufferQueue ? s->bufferQueue->GetState() : 0;
                    // No buffer is left. Without a queue, or when its producer has finished, the
                    // source is done; otherwise the data is merely late and the source waits,
                    // keeping the surplus position.
                    if (!s->bufferQueue || (qs & (kQueueEndOfStream | kQueueProducerStopped))) {
                        context->ResetSource(s);
                        stopped = true;
                    } else {
                        MixerSource_ReleaseProcessedBuffers(context, s);
                        MixerSource_EnterWait(context, s);
                    }
                    break;
                }
                if (!stopped) s->readPosition = static_cast<std::uint32_t>(std::min<std::uint64_t>(pos, 0xFFFFFFFFu));
            } else if (s->state == kStateFading && s->appliedGain == 0.0f) {
                // appliedGain is what a mix last used, so a fading source ends only after it was
                // mixed at zero gain, not as soon as zero is requested.
                context->ResetSource(s);
            }
        }
        reported = context->finishedIds.size();
        if (reported) {
            // Reported outside the lock: the hook may take the library's locks.
            finished.assign(context->finishedIds.begin(), context->finishedIds.end());
            // Cleared under the same lock as the copy, so an id added later stays for the next
            // call and none is reported twice.
            context->finishedIds.clear();
        }
    }
    if (reported) mixer_detail::ReportFinished(finished.data(), reported);
    return static_cast<int>(reported);
}
