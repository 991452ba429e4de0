// Parameter tracks: each requested channel of a real, colour or audio-effect
// track is turned once into a list of {time, value} points (holds and curve
// samples) and sampled by binary search until the keyframes change.
#include <cmath>
#include <memory>
#include <vector>

#include "core/DebugOutput.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceTrackPlayback.h"
#include "sequences/SequenceTracks.h"

namespace {

using Point = SeqParamPoint;
using ParamCache = SequenceTrackPlayback;

ParamCache* CacheOf(SequenceTrack* t) { return SequenceTrack_Playback(t, true); }

bool IsParameterType(int32_t type) {
    return type == SEQ_TRACK_REAL || type == SEQ_TRACK_COLOUR || type == SEQ_TRACK_AUDIO_EFFECT;
}

// A colour is split into 0 to 1 channels: alpha from the top byte, then 1, 2 and 3 from the low
// byte upward. For 0x40FF8000 the channels are about 0.251, 0, 0.502 and 1. SeqParam_EvaluateValue
// packs them back in the same layout, so the two must agree.
float DataValue(const SequenceTrack* t, const SequenceKeyframeData* d, int32_t c) {
    if (t->type != SEQ_TRACK_COLOUR) return d->value;
    uint32_t byte = 0;
    switch (c) {
    case 0: byte = d->colour >> 24; break;
    case 1: byte = d->colour & 0xFF; break;
    case 2: byte = (d->colour >> 8) & 0xFF; break;
    case 3: byte = (d->colour >> 16) & 0xFF; break;
    default: break;
    }
    return static_cast<float>(byte) / 255.0f;
}

void RebuildChannel(SequenceTrack* t, ParamCache* cache, int32_t c, float length) {
    // Done before the reference below is taken, because a resize can move the channels.
    if (c >= static_cast<int32_t>(cache->channels.size())) cache->channels.resize(static_cast<size_t>(c) + 1);
    SeqParamChannel& ch = cache->channels[size_t(c)];
    std::vector<Point>& pts = ch.points;
    pts.clear();
    // Stays 0 if the function leaves early, and Prepare treats that as not yet built.
    ch.count = 0;
    ch.hint = 0;
    ch.sorted = false;
    // Count and entries come from one store: the track's effective one.
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    if (!store) return;
    const bool colour = t->type == SEQ_TRACK_COLOUR;
    const int32_t n = store->GetCount();
    for (int32_t k = 0; k < n; ++k) {
        SequenceKeyframe* kf = store->keyframes[size_t(k)];
        if (!kf || kf->channels.Count() == 0) continue;
        auto* data = reinterpret_cast<SequenceKeyframeData*>(0);
        if (CScriptObject** found = kf->channels.Find(c)) data = static_cast<SequenceKeyframeData*>(*found);
        bool fallback = false;
        if (!data) {
            // A keyframe with no entry for this channel lends the data of its first one.
            data = static_cast<SequenceKeyframeData*>(kf->FirstChannelData());
            fallback = true;
        }
        if (!data || data->m_objectKind != OBJECT_KIND_KEYFRAME_DATA) continue;
        const bool hasCurve = data->curveIndex != -1 || data->embeddedFlag;
        // Borrowed data counts for a colour track, whose one word holds all four channels, or when
        // it has a curve. On other tracks a plain value belongs to its own channel only.
        if (fallback && !colour && !hasCurve) continue;
        const float key = kf->frame, len = kf->length;
        const bool last = k == n - 1;
        const float next = last ? 0.0f : store->keyframes[size_t(k) + 1]->frame;
        const float value = DataValue(t, data, c);
        if (!hasCurve) {
            pts.push_back({key, value});
            if (!kf->stretch) {
                // A hold becomes two points of equal value. With key 10 and length 5 a real track
                // ends it at 15, a colour track at 14. The colour then has one frame in which to
                // blend toward a key at 15, while the real value steps there.
                if (len > 1) pts.push_back({colour ? key + len - 1 : key + len, value});
            } else if (last) {
                // The last stretched key holds to one past the end: with length 59 the second
                // point is at 60.
                if ((length + 1) - key > 1) pts.push_back({length + 1, value});
            } else if (key + 1 < next) {
                // A stretched key holds up to the next one, or one frame short of it for a colour.
                // Keys a frame or less apart need no second point.
                pts.push_back({colour ? next - 1 : next, value});
            }
            continue;
        }
        // The number of frames over which the curve's x is spread. From key 10 to a next key at 20
        // it is 10, so a sample at x 0.5 lands at time 15.
        float d = 0;
        if (!kf->stretch) d = std::trunc(len);
        else if (last) {
            if (length + 1 <= 0) continue;
            d = std::trunc(length + 1 - key);
        } else {
            // When the next key is not later than this one, the keyframe's own length is used,
            // which avoids a negative span.
            d = next > key ? std::trunc(next - key) : std::trunc(len);
        }
        // An embedded curve wins over a table index when both are present.
        AnimationCurve* curve = data->embeddedFlag ? data->embeddedCurve : g_AnimCurveTable.At(data->curveIndex);
        if (!curve) {
            g_OutputChannel.Printf("Could not find anim curve.\n");
            continue;
        }
        if (curve->channels.empty()) continue;
        // A channel past the curve's last one uses the last: channel 3 of a two-channel curve
        // reads channel 1.
        const size_t cc = static_cast<size_t>(c) < curve->channels.size() ? size_t(c) : curve->channels.size() - 1;
        AnimationCurveChannel* cch = curve->channels[cc];
        if (!cch) continue;
        // Colour curves are scaled by 1/255, so a sample of 255 becomes 1.0 and matches the range
        // DataValue gives.
        const float s = colour ? 0.003921569f : 1.0f;
        for (const CurveSample& p : cch->Samples()) pts.push_back({key + d * p.x, s * p.y});
    }
    ch.count = static_cast<int32_t>(pts.size());
    // Times that never decrease (a NaN anywhere counts as unsorted).
    ch.sorted = true;
    for (size_t i = 1; i < pts.size() && ch.sorted; ++i) ch.sorted = pts[i].time >= pts[i - 1].time;
    // The loop compares pairs, so a lone point whose time is NaN is caught only here.
    if (!pts.empty() && !(pts[0].time == pts[0].time)) ch.sorted = false;
}

// Brings the cache of channel c up to date; null when the track has none.
ParamCache* Prepare(SequenceTrack* t, int32_t c, float length) {
    ParamCache* cache = CacheOf(t);
    if (!cache || c < 0) return nullptr;
    const auto channelCount = static_cast<int32_t>(cache->channels.size());
    // A channel without points is tried again on every call.
    bool rebuild = c >= channelCount || cache->channels[size_t(c)].count <= 0;
    if (!rebuild && cache->evalStamp < g_SequenceChangeCounter) {
        SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
        // Asks whether the store changed after the points were built. The test runs once per
        // counter value, since the next line records the counter even when nothing changed.
        rebuild = store && store->Refresh(cache->stamp);
        cache->evalStamp = g_SequenceChangeCounter;
    }
    if (!rebuild) return cache;
    // One stamp covers all channels, so the built ones are rebuilt together; otherwise the others
    // would keep old points under a new stamp. Channels below c that did not exist yet are filled
    // as well.
    const int32_t upTo = std::max(channelCount, c + 1);
    for (int32_t i = 0; i < upTo; ++i)
        if (i == c || i >= channelCount || cache->channels[size_t(i)].count != -1) RebuildChannel(t, cache, i, length);
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    if (store) {
        // Needed when the rebuild came from a missing channel and the check above was skipped: it
        // brings the store's own stamp up to date before that is copied.
        store->Refresh(cache->stamp);
        cache->stamp = std::max(cache->stamp, store->m_changeStamp);
    }
    cache->evalStamp = g_SequenceChangeCounter;
    return cache;
}

bool HasKeyframes(SequenceTrack* t) {
    SequenceKeyframeStore* s = SequenceTrack_GetEffectiveKeyframeStore(t);
    return s && s->GetCount() > 0;
}

}  // namespace

bool SeqParam_SampleChannel(SequenceTrack* t, int32_t c, float time, float length, float* out) {
    if (!out || !t || !IsParameterType(t->type) || c < 0) return false;
    // A cache checked since the last change of any sequence object needs no
    // further look at its store.
    ParamCache* cache = t->playback.get();
    if (!cache || cache->evalStamp != g_SequenceChangeCounter || c >= static_cast<int32_t>(cache->channels.size()) ||
        cache->channels[size_t(c)].count <= 0)
        cache = Prepare(t, c, length);
    if (!cache) return false;
    SeqParamChannel& ch = cache->channels[size_t(c)];
    const std::vector<Point>& p = ch.points;
    const auto n = static_cast<int32_t>(p.size());
    if (n == 0) return false;
    // Before the first point and after the last, the nearest value holds. This also ensures that
    // the search below has a point at or before the time.
    if (time < p[0].time) {
        *out = p[0].value;
        return true;
    }
    if (time > p[size_t(n) - 1].time) {
        *out = p[size_t(n) - 1].value;
        return true;
    }
    // The last point whose time is <= time. Heads move a little each frame:
    // on sorted points the previous answer or the one after it usually is
    // still that point, which the search would find too.
    int32_t mid = -1;
    if (ch.sorted) {
        // Tries the remembered point and its successor. The hint goes back to 0 on a rebuild, and
        // h < n guards the end.
        for (int32_t h = ch.hint; h < n && h <= ch.hint + 1; ++h)
            if (p[size_t(h)].time <= time && (h == n - 1 || p[size_t(h) + 1].time > time)) {
                mid = h;
                break;
            }
    }
    if (mid < 0) {
        // Keeps lo at a point not later than the time and hi at a later one or the end, until they
        // are neighbours. With times 0, 10 and 20 and time 12, mid goes 1, 2, 1 and stops at the
        // point at 10.
        int32_t lo = 0, hi = n;
        mid = n / 2;
        while (mid != lo) {
            if (p[size_t(mid)].time <= time) lo = mid;
            else hi = mid;
            mid = (lo + hi) / 2;
        }
        ch.hint = mid;
    } else {
        ch.hint = mid;
    }
    // The last point has nothing after it to blend with and gives its own value.
    if (t->interpolation != 0 && mid != n - 1) {
        const Point& a = p[size_t(mid)];
        const Point& b = p[size_t(mid) + 1];
        const float span = b.time - a.time;
        // Points at the same time give 0, which avoids a division by zero and takes the earlier
        // value.
        const float f = span > 0 ? (time - a.time) / span : 0.0f;
        *out = (1 - f) * a.value + f * b.value;
    } else {
        *out = p[size_t(mid)].value;
    }
    return true;
}

bool SeqParam_EvaluateValue(SequenceTrack* t, int32_t c, float time, float length, void* out) {
    if (!t || !out || t->disabled || !HasKeyframes(t)) return false;
    // The type decides what out must point to: a float for real and audio-effect tracks, a 32-bit
    // word for colour.
    if (t->type == SEQ_TRACK_REAL || t->type == SEQ_TRACK_AUDIO_EFFECT)
        return SeqParam_SampleChannel(t, c, time, length, static_cast<float*>(out));
    if (t->type != SEQ_TRACK_COLOUR) return false;
    uint32_t b[4];
    // All four channels are sampled whatever c is, and out is written only when each one succeeds.
    for (int32_t i = 0; i < 4; ++i) {
        float v = 1.0f;
        if (!SeqParam_SampleChannel(t, i, time, length, &v)) return false;
        // Truncated toward zero and compared unsigned: negatives give 255.
        const float scaled = v * 255.0f;
        // The range is tested first because casting a float that does not fit an int is undefined.
        // Such values become -1, which is the largest unsigned number and so is cut to 255. An
        // ordinary 0.5 gives 127.5 and then 127.
        const auto asInt =
            std::isfinite(scaled) && std::fabs(scaled) < 2147483647.0f ? static_cast<int32_t>(scaled) : -1;
        b[i] = std::min<uint32_t>(static_cast<uint32_t>(asInt), 255u);
    }
    *static_cast<uint32_t*>(out) = (b[0] << 24) | (b[3] << 16) | (b[2] << 8) | b[1];
    return true;
}

// A track without a link is its own end. A chain longer than the limit returns the starting track,
// not the point where the walk stopped.
SequenceTrack* SeqParam_LinkedEnd(SequenceTrack* t) {
    SequenceTrack* end = t;
    int32_t steps = 0;
    while (SequenceTrack* next = SequenceTrack_GetLinkedTrack(end)) {
        if (++steps > SEQ_MAX_LINK_CHAIN) return t;
        end = next;
    }
    return end;
}

bool SeqParam_EvaluateLinked(SequenceTrack* t, int32_t c, float time, float length, void* out) {
    // The chain ends at a track without a link; a chain that never ends
    // (a cycle) counts as no link.
    SequenceTrack* end = t;
    int32_t steps = 0;
    while (SequenceTrack* next = SequenceTrack_GetLinkedTrack(end)) {
        if (++steps > SEQ_MAX_LINK_CHAIN) {
            end = t;
            break;
        }
        end = next;
    }
    // The disabled flag and keyframes tested are those of the end track, not of the track the link
    // started from.
    return SeqParam_EvaluateValue(end ? end : t, c, time, length, out);
}

bool SeqParam_HasKeyframes(SequenceTrack* t) {
    // Points cached and checked since the last change of any sequence
    // object come from keyframes the store still holds.
    if (const ParamCache* cache = t ? t->playback.get() : nullptr; cache && cache->evalStamp == g_SequenceChangeCounter)
        for (const SeqParamChannel& ch : cache->channels)
            if (ch.count > 0) return true;
    return HasKeyframes(t);
}

// Integrates channel 0 between a and b from points already cached; it builds none, so it fails
// until the channel has been sampled. For points (10, 2) and (20, 4) with interpolation 1, a = 0
// and b = 30, the head gives 20, the ramp 30 and the tail 40, in all 90. A negative total is
// returned as 0.
bool SeqParam_IntegrateChannel(SequenceTrack* t, float a, float b, float* out) {
    if (!out || !t || t->disabled || !HasKeyframes(t)) return false;
    ParamCache* cache = SequenceTrack_Playback(t, false);
    if (!cache || cache->channels.empty() || cache->channels[0].count <= 0) return false;
    const std::vector<Point>& p = cache->channels[0].points;
    if (b - a <= 0) {
        *out = 0;
        return true;
    }
    if (p.size() == 1) {
        *out = (b - a) * p[0].value;
        return true;
    }
    float sum = 0;
    // Before the first point its value is taken to hold, as in sampling.
    const float head = std::min(p[0].time, b) - a;
    if (head > 0) sum = head * p[0].value;
    for (size_t i = 1; i < p.size() && b > p[i - 1].time; ++i) {
        float w = std::min(p[i].time, b) - p[i - 1].time;
        // A positive width also means the two times differ, so the slope below never divides by
        // zero.
        if (a < p[i].time && w > 0) {
            const float d = a - p[i - 1].time;
            float area;
            if (t->interpolation == 1) {
                const float slope = (p[i].value - p[i - 1].value) / (p[i].time - p[i - 1].time);
                float start = p[i - 1].value;
                // When a lies inside the segment, the part before it is cut off and the ramp
                // starts from its value at a.
                if (d > 0) {
                    w -= d;
                    start = p[i - 1].value + slope * d;
                }
                // The area under a straight line that starts at start and rises by slope over the
                // width w.
                area = slope / 2 * w * w + start * w;
            } else {
                if (d > 0) w -= d;
                area = w * p[i - 1].value;
            }
            sum += area;
        }
        // Later segments begin at or after b and would add nothing.
        if (p[i].time >= b) break;
    }
    if (b > p.back().time) sum += (b - p.back().time) * p.back().value;
    *out = std::max(sum, 0.0f);
    return true;
}

// Differs from SeqParam_SampleChannel before the first point, where the effect's default applies
// instead of the first value.
bool SeqParam_SampleEffectChannel(SequenceTrack* t, int32_t c, float time, float length, double def, bool integer,
                                  float* out) {
    if (!out || !t || t->disabled || !HasKeyframes(t)) return false;
    ParamCache* cache = Prepare(t, c, length);
    if (!cache) return false;
    const std::vector<Point>& p = cache->channels[size_t(c)].points;
    const auto n = static_cast<int32_t>(p.size());
    if (n == 0) return false;
    // Channel 0 switches the effect on and off: it is never interpolated.
    const bool lerp = t->interpolation != 0 && c != 0;
    float v = 0;
    if (time < p[0].time) {
        v = static_cast<float>(def);
        // Ramps from the default at time 0 to the first point. With default 0, a first point (10,
        // 4) and time 5 the result is 2.
        if (lerp && p[0].time > 0 && time > 0) {
            const float f = time / p[0].time;
            v = (1 - f) * static_cast<float>(def) + f * p[0].value;
        }
    } else if (time > p[size_t(n) - 1].time) {
        v = p[size_t(n) - 1].value;
    } else {
        // The same search as in SeqParam_SampleChannel, without the hint.
        int32_t lo = 0, hi = n, mid = n / 2;
        while (mid != lo) {
            if (p[size_t(mid)].time <= time) lo = mid;
            else hi = mid;
            mid = (lo + hi) / 2;
        }
        v = p[size_t(mid)].value;
        if (lerp && mid != n - 1) {
            const Point& a = p[size_t(mid)];
            const Point& b = p[size_t(mid) + 1];
            // On sorted points the next one is later than the time, so equal times can turn up
            // here only when the points are out of order.
            if (b.time == a.time) return false;
            const float f = (time - a.time) / (b.time - a.time);
            v = (1 - f) * a.value + f * b.value;
        }
    }
    // Rounds down rather than toward zero, so -0.5 becomes -1.
    if (integer) v = std::floor(v);
    *out = v;
    return true;
}

// Gives -1 when there is no cache or no such channel, as opposed to 0 for a channel built without
// points. Nothing is built or refreshed here.
int32_t SeqParam_PointCount(SequenceTrack* t, int32_t c) {
    ParamCache* cache = SequenceTrack_Playback(t, false);
    if (!cache || c < 0 || c >= static_cast<int32_t>(cache->channels.size())) return -1;
    return cache->channels[size_t(c)].count;
}

bool SeqParam_Point(SequenceTrack* t, int32_t c, int32_t i, float* time, float* value) {
    // The count of -1 rejects any index from 0 up; the separate test is needed for negative ones.
    if (SeqParam_PointCount(t, c) <= i || i < 0) return false;
    const Point& p = SequenceTrack_Playback(t, false)->channels[size_t(c)].points[size_t(i)];
    *time = p.time;
    *value = p.value;
    return true;
}
