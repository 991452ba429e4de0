/*
 * Holds animation curves as script objects: a curve owns channels, a channel owns points, and each
 * channel turns its points into a cached list of (x, y) samples that evaluation searches. Script
 * property writes and the chunk loader fill these objects. Change stamps tie the levels together:
 * an edited object is touched, and its holder later compares stamps to learn that its own state is
 * out of date. A global table gives curves their index and pins them as collector roots, while
 * channels and points live through marking and write barriers from their owners.
 */
#include "sequences/AnimCurves.h"

#include <algorithm>
#include <cmath>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "gamedata/GameDataImage.h"
#include "sequences/SequenceLists.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

AnimCurveTable g_AnimCurveTable;

namespace {

// One shared prototype per class. The constructors pass these by address to the class setup, and
// AnimCurve_ResetClasses releases them and sets them back to null.
CScriptObject* g_pointPrototype = nullptr;
CScriptObject* g_channelPrototype = nullptr;
CScriptObject* g_curvePrototype = nullptr;

// Property accessors get their object as a CInstance pointer, so the kind field decides whether
// the cast is valid. Null or another kind gives null; the getters then leave undefined as the
// result and the setters change nothing.
template <typename T>
T* As(CInstance* self, int32_t kind) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == kind ? static_cast<T*>(o) : nullptr;
}

bool IsObjectOfKind(const RValue* v, int32_t kind) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == kind;
}

// The flag is set even for an empty text, so an empty name that was assigned differs from a name
// that was not.
void SetText(std::string* text, bool* has, const RValue* v) {
    *text = ZBGetString(v, 0);
    *has = true;
}

// The texts for entries and indexes hold a %d for the position; the other two are printed through
// "%s" and take no argument.
struct ListMessages {
    const char* invalidArray;
    const char* entryNotItem;
    const char* valueNotItem;
    const char* badIndex;
};

// The write of a list property. Returns true when the list was changed;
// `whole` tells which form. Every check runs before anything changes.
template <typename T>
bool WriteList(std::vector<T*>* items, CScriptObject* owner, int32_t kind, const RValue* value, int32_t index,
               const ListMessages& m, bool* whole) {
    *whole = index == ARRAY_INDEX_WHOLE_VALUE;
    // The whole form replaces the list. A value that is not an array is turned down without an
    // error, unlike the bad entries below.
    if (*whole) {
        if (RValue_GetKind(value) != VALUE_ARRAY || !value->arr) return false;
        const ValueArray* a = value->arr;
        if (a->length > 0 && !a->values) {
            Error_Raise("%s", m.invalidArray);
            return false;
        }
        // Collected aside, so a wrong entry halfway through leaves the current list as it was. A
        // negative length reserves nothing, skips the loop and ends as an empty list.
        std::vector<T*> next;
        next.reserve(static_cast<size_t>(std::max(a->length, 0)));
        for (int32_t i = 0; i < a->length; ++i) {
            if (!IsObjectOfKind(&a->values[i], kind)) {
                Sequence_RaiseListIndex(m.entryNotItem, i, 0);
                return false;
            }
            next.push_back(static_cast<T*>(a->values[i].obj));
        }
        *items = std::move(next);
        // The owner now refers to these objects, and the collector has to be told of each new
        // reference from owner to item.
        for (T* item : *items) GC_WriteBarrier(owner, item);
        return true;
    }
    if (!IsObjectOfKind(value, kind)) {
        Error_Raise("%s", m.valueNotItem);
        return false;
    }
    const auto count = static_cast<int32_t>(items->size());
    // An index equal to the count appends. With 3 items, 0 to 2 overwrite, 3 adds a fourth and 4
    // raises the error, so the list cannot get holes.
    if (index < 0 || index > count) {
        Sequence_RaiseListIndex(m.badIndex, index, 0);
        return false;
    }
    T* item = static_cast<T*>(value->obj);
    if (index == count) items->push_back(item);
    else (*items)[static_cast<size_t>(index)] = item;
    GC_WriteBarrier(owner, item);
    return true;
}

// ---- CurvePoint properties ----

template <float CurvePoint::*Field>
RValue* PointGet(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    // posx and value are single values, so an access with an array index is refused. A getter
    // finds the index in args[0]; a setter finds it in args[1], after the new value.
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (CurvePoint* p = As<CurvePoint>(self, OBJECT_KIND_CURVE_POINT)) *result = RValue_MakeReal(p->*Field);
    return result;
}

template <float CurvePoint::*Field>
RValue* PointSet(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (CurvePoint* p = As<CurvePoint>(self, OBJECT_KIND_CURVE_POINT)) {
        p->*Field = static_cast<float>(RValue_ToReal(args[0]));
        // The channels holding this point are not told. The newer stamp is what their stale check
        // finds at the next evaluation.
        p->Touch();
    }
    return result;
}

// The tangent offsets (inX, inY, outX, outY) have no property here; AnimCurve_ReadChannel fills
// them.
const NativeClassRecord kPointMembers[] = {
    {"posx", PointGet<&CurvePoint::posx>, PointSet<&CurvePoint::posx>},
    {"value", PointGet<&CurvePoint::value>, PointSet<&CurvePoint::value>},
};

// ---- AnimationCurveChannel properties ----

AnimationCurveChannel* ChannelOf(CInstance* self) {
    return As<AnimationCurveChannel>(self, OBJECT_KIND_ANIMCURVE_CHANNEL);
}

RValue* ChannelGetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    // hasName is not consulted: a channel without a name reads as an empty string.
    if (AnimationCurveChannel* c = ChannelOf(self)) RValue_SetString(result, c->name.c_str());
    return result;
}

RValue* ChannelSetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    AnimationCurveChannel* c = ChannelOf(self);
    if (!c) return result;
    SetText(&c->name, &c->hasName, args[0]);
    // Must come before Touch. Touching moves the channel's stamp past those of points edited
    // earlier, so their pending changes would no longer look newer and the old cache would stay in
    // use.
    if (c->IsCacheStale()) c->RebuildCache();
    c->Touch();
    return result;
}

template <int32_t AnimationCurveChannel::*Field>
RValue* ChannelGetInt(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (AnimationCurveChannel* c = ChannelOf(self)) *result = RValue_MakeReal(c->*Field);
    return result;
}

RValue* ChannelSetType(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    AnimationCurveChannel* c = ChannelOf(self);
    if (!c) return result;
    c->type = RValue_ToInt32(args[0]);
    // An empty cache counts as stale, so the next Samples call builds it with the new type.
    c->cache.clear();
    c->Touch();
    return result;
}

RValue* ChannelSetIterations(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    AnimationCurveChannel* c = ChannelOf(self);
    if (!c) return result;
    // Read in 64 bits: a count that sizes the cache is checked before use.
    const int64_t n = ZBGetInt64(args[0], 0);
    // Just the upper end is refused. Zero and negative counts are stored, and the Bezier and
    // Catmull-Rom builders then produce a single sample, the last point.
    if (n > ANIMCURVE_MAX_SAMPLES) {
        Error_Raise("animation curve channel iterations %lld is too large (at most %lld)", static_cast<long long>(n),
                    static_cast<long long>(ANIMCURVE_MAX_SAMPLES));
        return result;
    }
    // Clamped before narrowing so that a large negative number stays negative: -5000000000 is
    // stored as -2147483648 instead of wrapping to some other count.
    c->iterations = static_cast<int32_t>(std::max<int64_t>(n, INT32_MIN));
    c->cache.clear();
    c->Touch();
    return result;
}

RValue* ChannelGetPoints(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    AnimationCurveChannel* c = ChannelOf(self);
    return c ? Sequence_ReadObjectList(result, c->points, Sequence_PropertyIndex(args, 0), "Trying to access entry %d in an array with %d elements") : result;
}

const ListMessages kPointMessages = {
    "Invalid array passed to points property",
    "Entry %d in array passed to points property is not a point",
    "Parameter passed to points property is not a point",
    "Array index %d passed to points property is invalid\nYou can only overwrite an existing entry or add a new one "
    "just following the existing entries",
};

RValue* ChannelSetPoints(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    AnimationCurveChannel* c = ChannelOf(self);
    if (!c) return result;
    bool whole = false;
    // The write has already raised its error where one is due. A refused write returns before the
    // cache and the stamp are touched.
    if (!WriteList(&c->points, c, OBJECT_KIND_CURVE_POINT, args[0], Sequence_PropertyIndex(args, 1), kPointMessages,
                   &whole))
        return result;
    // An indexed write leaves the cache to the stale check: a point newer
    // than the channel is found there.
    if (whole) {
        c->cache.clear();
        c->Touch();
    }
    return result;
}

const NativeClassRecord kChannelMembers[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetInt<&AnimationCurveChannel::type>, ChannelSetType},
    {"iterations", ChannelGetInt<&AnimationCurveChannel::iterations>, ChannelSetIterations},
    {"points", ChannelGetPoints, ChannelSetPoints},
};

// ---- AnimationCurve properties ----

AnimationCurve* CurveOf(CInstance* self) { return As<AnimationCurve>(self, OBJECT_KIND_ANIMCURVE); }

RValue* CurveGetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (AnimationCurve* c = CurveOf(self)) RValue_SetString(result, c->name.c_str());
    return result;
}

RValue* CurveSetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    AnimationCurve* c = CurveOf(self);
    if (!c) return result;
    SetText(&c->name, &c->hasName, args[0]);
    // Refresh runs before Touch so that channels are compared with the curve's old stamp. After
    // Touch, a channel changed earlier would no longer look newer than the curve.
    c->Refresh(c->m_changeStamp);
    c->Touch();
    return result;
}

RValue* CurveGetChannels(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    AnimationCurve* c = CurveOf(self);
    return c ? Sequence_ReadObjectList(result, c->channels, Sequence_PropertyIndex(args, 0), "Trying to access entry %d in an array with %d elements") : result;
}

const ListMessages kChannelMessages = {
    "Invalid array passed to channels property",
    "Entry %d in array passed to channels property is not an animation curve channel",
    "Parameter passed to channels property is not an animation curve channel",
    "Array index %d passed to channels property is invalid\nYou can only overwrite an existing entry or add a new "
    "one just following the existing entries",
};

RValue* CurveSetChannels(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    AnimationCurve* c = CurveOf(self);
    if (!c) return result;
    bool whole = false;
    if (!WriteList(&c->channels, c, OBJECT_KIND_ANIMCURVE_CHANNEL, args[0], Sequence_PropertyIndex(args, 1),
                   kChannelMessages, &whole))
        return result;
    // The same order as in CurveSetName: bring in the channels against the old stamp, then move
    // the curve's own stamp on. This holds for indexed writes as well as whole ones.
    c->Refresh(c->m_changeStamp);
    c->Touch();
    return result;
}

const NativeClassRecord kCurveMembers[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};

// ---- cache building ----

// Scratch list of the Catmull-Rom builder; grows, never shrinks.
std::vector<CurveSample> g_scratch;

// The points serve as the samples unchanged and iterations plays no part; EvaluateAt draws the
// straight lines between them. Unknown channel types are built this way too.
void BuildLinear(AnimationCurveChannel* c) {
    for (const CurvePoint* p : c->points) c->cache.push_back({p->posx, p->value});
}

// Spans × samples per span + 1 within the limit (n ≤ 0 gives only the end).
bool SampleCountFits(size_t count, int64_t perSpan) {
    if (perSpan <= 0) return true;
    // Neighbouring spans share a point, hence the + 1: 5 points at 10 samples per span give 4 * 10
    // + 1 = 41. The product is formed in 64 bits because iterations may be as large as INT32_MAX.
    return (static_cast<int64_t>(count) - 1) * perSpan + 1 <= ANIMCURVE_MAX_SAMPLES;
}

// Samples one cubic Bezier per pair of neighbouring points. With too few points or too many
// samples the cache stays empty, and EvaluateAt answers 0.
void BuildBezier(AnimationCurveChannel* c) {
    const size_t count = c->points.size();
    if (count < 2) {
        g_OutputChannel.Printf("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Each span gets twice the iterations: 4 iterations give 8 samples, at t = 0, 0.125 and so on
    // up to 0.875. The multiplication is widened first so that it cannot overflow.
    const int64_t steps = 2 * int64_t{c->iterations};
    if (!SampleCountFits(count, steps)) return;
    c->cache.reserve(static_cast<size_t>(std::max<int64_t>(steps, 0)) * (count - 1) + 1);
    const float step = steps > 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
    for (size_t i = 0; i + 1 < count; ++i) {
        const CurvePoint* a = c->points[i];
        const CurvePoint* b = c->points[i + 1];
        const float p0x = a->posx, p0y = a->value;
        // The handles are stored as offsets from their own point: the out offset of the left point
        // and the in offset of the right one give the two inner control points.
        const float p1x = p0x + a->outX, p1y = p0y + a->outY;
        const float p3x = b->posx, p3y = b->value;
        const float p2x = p3x + b->inX, p2y = p3y + b->inY;
        for (int64_t j = 0; j < steps; ++j) {
            const float t = static_cast<float>(j) * step;
            const float u = 1.0f - t;
            const float x = 3.0f * p1x * u * u * t + u * u * u * p0x + 3.0f * p2x * u * t * t + t * t * t * p3x;
            const float y = 3.0f * p1y * u * u * t + u * u * u * p0y + 3.0f * p2y * u * t * t + t * t * t * p3y;
            c->cache.push_back({x, y});
        }
    }
    // The loops stop short of t = 1, where the next span starts with the same point. The final
    // point has no next span and is added here.
    const CurvePoint* last = c->points.back();
    c->cache.push_back({last->posx, last->value});
}

// The knot distance between two control points is the square root of their distance (centripetal
// Catmull-Rom). Coinciding points get a squared distance of 0.0001, which gives 0.1 instead of 0,
// because the results end up as divisors in Lerp.
double Knot(const CurveSample& a, const CurveSample& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    double d2 = static_cast<double>(dx * dx + dy * dy);
    if (d2 == 0.0) d2 = 0.0001;
    return std::pow(std::sqrt(d2), 0.5);
}

// Weighted mean of two samples. The callers pass weights that add up to span, for example (t1 - t)
// + (t - t0) = t1 - t0.
CurveSample Lerp(double wa, const CurveSample& a, double wb, const CurveSample& b, double span) {
    return {static_cast<float>((wa * a.x + wb * b.x) / span), static_cast<float>((wa * a.y + wb * b.y) / span)};
}

// Samples a Catmull-Rom curve through the points by repeated interpolation between knots. Values
// are scaled for the computation and scaled back on output. As with Bezier, refused input leaves
// the cache empty.
void BuildCatmullRom(AnimationCurveChannel* c) {
    const size_t count = c->points.size();
    if (count < 2) {
        g_OutputChannel.Printf("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    const int64_t n = c->iterations;
    if (!SampleCountFits(count, n)) return;
    float lo = 3.4028235e38f, hi = 1.1754944e-38f;
    for (const CurvePoint* p : c->points) {
        lo = std::min(lo, p->value);
        hi = std::max(hi, p->value);
    }
    // Knot distances mix x and value, so values are first brought into 0 to 1: 10 and 30 become 0
    // and 1 with a range of 20. The floor of 1 keeps a flat curve from dividing by zero.
    const float range = hi - lo > 1.0f ? hi - lo : 1.0f;
    // Two entries more than there are points. The end points are doubled into them, so that the
    // first and last spans also have four control points to work with.
    if (g_scratch.size() < count + 2) g_scratch.resize(count + 2);
    for (size_t k = 0; k < count; ++k)
        g_scratch[k + 1] = {c->points[k]->posx, (c->points[k]->value - lo) * (1.0f / range)};
    g_scratch[0] = g_scratch[1];
    g_scratch[count + 1] = g_scratch[count];
    if (n > 0) c->cache.reserve(static_cast<size_t>(n) * (count - 1) + 1);
    for (size_t i = 0; i + 1 < count; ++i) {
        const CurveSample q0 = g_scratch[i], q1 = g_scratch[i + 1], q2 = g_scratch[i + 2], q3 = g_scratch[i + 3];
        const double t0 = 0;
        const double t1 = t0 + Knot(q0, q1);
        const double t2 = t1 + Knot(q1, q2);
        const double t3 = t2 + Knot(q2, q3);
        float prev = q1.x;
        for (int64_t j = 0; j < n; ++j) {
            // t runs from t1 up to but not including t2, so a span gives its left point and the
            // steps after it, and the right point comes from the next span or the final push.
            const double t = t1 + static_cast<double>(j) * (t2 - t1) / static_cast<double>(n);
            const CurveSample a1 = Lerp(t1 - t, q0, t - t0, q1, t1 - t0);
            const CurveSample a2 = Lerp(t2 - t, q1, t - t1, q2, t2 - t1);
            const CurveSample a3 = Lerp(t3 - t, q2, t - t2, q3, t3 - t2);
            // The three first-level results shrink to two and then to one. Each step uses a wider
            // or narrower knot interval, and the last one lies on the curve between q1 and q2.
            const CurveSample b1 = Lerp(t2 - t, a1, t - t0, a2, t2 - t0);
            const CurveSample b2 = Lerp(t3 - t, a2, t - t1, a3, t3 - t1);
            const CurveSample cc = Lerp(t2 - t, b1, t - t1, b2, t2 - t1);
            float x = cc.x;
            // The curve may swing back in x. Holding x between the previous sample and the span's
            // end keeps the samples ascending for points in ascending order, as the binary search
            // in EvaluateAt needs.
            if (x <= prev) x = prev;
            if (x >= q2.x) x = q2.x;
            prev = x;
            c->cache.push_back({x, cc.y * range + lo});
        }
    }
    const CurvePoint* last = c->points.back();
    c->cache.push_back({last->posx, last->value});
}

// Slot indexes are int32_t, so the table must not grow past that range.
bool CanHoldTable(int64_t capacity) { return capacity <= INT32_MAX; }

}  // namespace

// ---- classes ----------------------------------------------------------------------------------

CurvePoint::CurvePoint() : SequenceBaseObject(OBJECT_KIND_CURVE_POINT) {
    CScriptObject_InitNativeClass(this, &g_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointMembers,
                                  static_cast<int32_t>(std::size(kPointMembers)));
}
CurvePoint* CurvePoint::Create() { return new CurvePoint(); }

AnimationCurveChannel::AnimationCurveChannel() : SequenceBaseObject(OBJECT_KIND_ANIMCURVE_CHANNEL) {
    CScriptObject_InitNativeClass(this, &g_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                                  kChannelMembers, static_cast<int32_t>(std::size(kChannelMembers)));
}
AnimationCurveChannel* AnimationCurveChannel::Create() { return new AnimationCurveChannel(); }

bool AnimationCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (CurvePoint* p : points) GC_Remember(p, false);
    return true;
}

// Takes the list as it is, without the kind checks of WriteList. It must not hold null, since the
// stale check and the builders dereference each entry.
void AnimationCurveChannel::SetPoints(std::vector<CurvePoint*> list) {
    points = std::move(list);
    for (CurvePoint* p : points) GC_WriteBarrier(this, p);
    cache.clear();
    Touch();
}

// Has a side effect: m_evalStamp records the check. While the global counter stands still, a
// second call on a filled cache answers false, so a caller that gets true must rebuild at once.
bool AnimationCurveChannel::IsCacheStale() {
    if (cache.empty()) return true;
    // Nothing has been touched anywhere since the last check, so the walk over the points can be
    // skipped.
    if (m_evalStamp >= g_SequenceChangeCounter) return false;
    bool stale = false;
    for (CurvePoint* p : points) {
        if (p->Refresh(m_changeStamp)) {
            stale = true;
            break;
        }
    }
    m_evalStamp = g_SequenceChangeCounter;
    return stale;
}

void AnimationCurveChannel::RebuildCache() {
    cache.clear();
    switch (type) {
    case ANIMCURVE_TYPE_CATMULL_ROM: BuildCatmullRom(this); break;
    case ANIMCURVE_TYPE_BEZIER: BuildBezier(this); break;
    default: BuildLinear(this); break;
    }
    // Lifts the channel's stamp to that of its newest point, so the points just built in no longer
    // look newer. A channel at 7 with points at 5 and 9 ends at 9.
    for (const CurvePoint* p : points) m_changeStamp = std::max(m_changeStamp, p->m_changeStamp);
}

void AnimationCurveChannel::Evaluate(int64_t) {
    for (CurvePoint* p : points) {
        // One newer point is enough, as the rebuild reads the whole list.
        if (p->Refresh(m_changeStamp)) {
            RebuildCache();
            return;
        }
    }
}

// Returns the channel's own cache by reference; a later property write or rebuild changes or
// empties it under the caller.
const std::vector<CurveSample>& AnimationCurveChannel::Samples() {
    if (IsCacheStale()) {
        RebuildCache();
        // The counter moves on: a point touched next gets a newer stamp
        // than the cache (an equal one would hide the change).
        Touch();
    }
    return cache;
}

float AnimationCurveChannel::EvaluateAt(float position) {
    const std::vector<CurveSample>& s = Samples();
    if (s.empty()) return 0.0f;
    if (s.size() == 1) return s[0].y;
    // Positions are limited to 0 to 1, but the samples need not cover that range. Outside them,
    // the line of the first or last span is extended.
    position = std::clamp(position, 0.0f, 1.0f);
    size_t hi = s.size() - 1, lo = 0, mid = hi >> 1;
    // Narrows to the span holding the position. With x at 0, 0.25, 0.5, 0.75 and 1 and position
    // 0.6: mid 2 raises lo to 2, mid 3 lowers hi to 3, then mid equals lo. hi stays above lo, so
    // mid + 1 is a valid index.
    while (mid != lo) {
        if (s[mid].x <= position) lo = mid;
        else hi = mid;
        mid = (lo + hi) >> 1;
    }
    const CurveSample a = s[mid], b = s[mid + 1];
    // Two samples at the same x would divide by zero; the left one's value is taken.
    if (a.x == b.x) return a.y;
    return a.y + (position - a.x) / (b.x - a.x) * (b.y - a.y);
}

AnimationCurve::AnimationCurve() : SequenceBaseObject(OBJECT_KIND_ANIMCURVE) {
    CScriptObject_InitNativeClass(this, &g_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveMembers,
                                  static_cast<int32_t>(std::size(kCurveMembers)));
}
AnimationCurve* AnimationCurve::Create() { return new AnimationCurve(); }
AnimationCurve::~AnimationCurve() = default;

bool AnimationCurve::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (AnimationCurveChannel* c : channels)
        if (c) GC_Remember(c, false);
    return true;
}

// Empties the curve's slot without closing the gap, so the other curves keep their indexes.
// Calling it again does nothing, as no slot matches any more.
void AnimationCurve::LeaveTable() {
    for (AnimationCurve*& slot : g_AnimCurveTable.items) {
        if (slot != this) continue;
        slot = nullptr;
        --g_AnimCurveTable.count;
        // The slot and the root go together: once out of the table, the curve lives just as long
        // as something else refers to it.
        if (GC_CurrentRootSet()) GC_RemoveRoot(this);
        return;
    }
}

void AnimationCurve::Free(bool keepMap) {
    // Leaves the table first, so that no slot points at a freed curve.
    LeaveTable();
    SequenceBaseObject::Free(keepMap);
}

void AnimationCurve::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    // The free worker's thread: the table is not touched. A curve the
    // collector frees is in no slot (the table pins what it holds).
    SequenceBaseObject::FreeDeferred(keepMap, list);
}

void AnimationCurve::DetachWeakRefs() {
    LeaveTable();
    CScriptObject::DetachWeakRefs();
}

void AnimationCurve::Evaluate(int64_t) {
    // The stamp is saved because the loop raises it. With the curve at 5 and channels at 8 and 7,
    // the first lifts the curve to 8; compared with 8, the second would be missed.
    const int64_t s = m_changeStamp;
    for (AnimationCurveChannel* c : channels)
        if (c && c->Refresh(s)) m_changeStamp = std::max(m_changeStamp, c->m_changeStamp);
}

void AnimationCurve::SetChannels(std::vector<AnimationCurveChannel*> list) {
    channels = std::move(list);
    for (AnimationCurveChannel* c : channels) GC_WriteBarrier(this, c);
    Touch();
}

// ---- the table ----------------------------------------------------------------------------------

AnimationCurve* AnimCurve_Create() {
    AnimationCurve* curve = AnimationCurve::Create();
    if (!curve) return nullptr;
    AnimCurveTable& t = g_AnimCurveTable;
    if (t.count >= t.Capacity()) {
        // Capacity doubles from 1: 1, 2, 4 and so on. If it may not grow, the search below finds
        // no empty slot and the call returns null.
        const int64_t grown = t.Capacity() == 0 ? 1 : int64_t{t.Capacity()} * 2;
        if (CanHoldTable(grown)) t.items.resize(static_cast<size_t>(grown), nullptr);
    }
    // The lowest empty slot is taken, so the index of a destroyed curve can be given to a new one.
    for (size_t i = 0; i < t.items.size(); ++i) {
        if (t.items[i]) continue;
        curve->index = static_cast<int32_t>(i);
        t.items[i] = curve;
        ++t.count;
        GC_AddRoot(curve);
        return curve;
    }
    // Left to the collector: nothing refers to it.
    return nullptr;
}

// Deletes nothing: the curve loses its slot and its root, and the collector frees it once no
// reference is left.
void AnimCurve_Destroy(AnimationCurve* curve) {
    if (curve) curve->LeaveTable();
}

// Compares pointers without reading the curve, so a pointer to one already gone may be asked
// about.
bool AnimCurve_InTable(const AnimationCurve* curve) {
    return curve && std::find(g_AnimCurveTable.items.begin(), g_AnimCurveTable.items.end(), curve) !=
                        g_AnimCurveTable.items.end();
}

void AnimCurve_FreeAll() {
    // Roots are removed while the table still lists the curves. The objects themselves are left to
    // the collector.
    if (GC_CurrentRootSet())
        for (AnimationCurve* c : g_AnimCurveTable.items)
            if (c) GC_RemoveRoot(c);
    g_AnimCurveTable.items.clear();
    g_AnimCurveTable.items.shrink_to_fit();
    g_AnimCurveTable.count = 0;
}

void AnimCurve_ResetClasses() {
    CScriptObject* classes[] = {g_pointPrototype, g_channelPrototype, g_curvePrototype};
    Struct_ReleasePrototypes(classes, 3);
    // The array above holds copies, so the variables are cleared here; otherwise the next object
    // created would be set up with a released prototype.
    g_pointPrototype = g_channelPrototype = g_curvePrototype = nullptr;
}

// ---- loading --------------------------------------------------------------------------------------

AnimationCurveChannel* AnimCurve_ReadChannel(const ChunkReader& r, uint64_t at, uint64_t* next) {
    // Record layout: name at 0, type at 4, iterations at 8, point count at 12, then the points at
    // 24 bytes each. A record with 3 points is 16 + 72 = 88 bytes long, and next is set that far
    // past at.
    if (!r.InImage(at, 16, "curve channel")) return nullptr;
    const char* name = nullptr;
    if (!r.StringAt(at, &name, "channel name")) return nullptr;
    const uint32_t pointCount = GameImage_U32(at + 12);
    // Checked before anything is reserved, so a damaged count cannot ask for more points than the
    // file can hold. The 64-bit product cannot wrap.
    if (!r.InImage(at + 16, uint64_t{pointCount} * 24, "channel points")) return nullptr;
    AnimationCurveChannel* c = AnimationCurveChannel::Create();
    if (!c) {
        r.Fail(at, "out of memory for a curve channel");
        return nullptr;
    }
    if (name) {
        c->name = name;
        c->hasName = true;
    }
    c->type = GameImage_I32(at + 4);
    // Read unsigned and capped: 0xFFFFFFFF becomes 2147483647 instead of -1.
    c->iterations = static_cast<int32_t>(std::min<uint32_t>(GameImage_U32(at + 8), INT32_MAX));
    c->points.reserve(pointCount);
    c->Touch();
    for (uint32_t i = 0; i < pointCount; ++i) {
        const uint64_t p = at + 16 + uint64_t{i} * 24;
        CurvePoint* point = CurvePoint::Create();
        if (!point) {
            r.Fail(p, "out of memory for a curve point");
            return nullptr;
        }
        point->posx = GameImage_F32(p);
        point->value = GameImage_F32(p + 4);
        point->inX = GameImage_F32(p + 8);
        point->inY = GameImage_F32(p + 12);
        point->outX = GameImage_F32(p + 16);
        point->outY = GameImage_F32(p + 20);
        point->Touch();
        c->points.push_back(point);
        GC_WriteBarrier(c, point);
    }
    *next = at + 16 + uint64_t{pointCount} * 24;
    return c;
}

bool AnimCurve_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    GameChunk chunk;
    chunk.tag = ChunkTag("ACRV");
    chunk.body = static_cast<uint64_t>(body - imageStart);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    const ChunkReader r(chunk);
    // The old table goes before the new chunk is checked, so a refused chunk leaves an empty
    // table.
    AnimCurve_FreeAll();
    if (!r.InChunk(chunk.body, 4, "curve chunk version")) return false;
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body + 4, &n, &array, "curve list")) return false;
    // Built aside and entered only when every record fits: a refused chunk
    // leaves nothing pinned, and the collector takes what was made.
    std::vector<AnimationCurve*> curves(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 12, &entry, "curve")) return false;
        // A zero entry keeps its slot empty, so that the other curves' indexes still match their
        // places in the file's list.
        if (entry == 0) continue;
        const char* name = nullptr;
        if (!r.StringAt(entry, &name, "curve name")) return false;
        const uint32_t channelCount = GameImage_U32(uint64_t{entry} + 8);
        // Each channel record takes 16 bytes at least.
        const uint64_t first = uint64_t{entry} + 12;
        // A lower bound that keeps the reserve below in proportion to the file.
        // AnimCurve_ReadChannel then checks each channel together with its points.
        if (!r.InImage(first, uint64_t{channelCount} * 16, "curve channels")) return false;
        AnimationCurve* curve = AnimationCurve::Create();
        if (!curve) return r.Fail(entry, "out of memory for a curve");
        if (name) {
            curve->name = name;
            curve->hasName = true;
        }
        curve->channels.reserve(channelCount);
        curve->Touch();
        uint64_t at = first;
        for (uint32_t k = 0; k < channelCount; ++k) {
            // Channel records vary in length, so each call moves at to the start of the next one.
            AnimationCurveChannel* c = AnimCurve_ReadChannel(r, at, &at);
            if (!c) return false;
            curve->channels.push_back(c);
            GC_WriteBarrier(curve, c);
        }
        curve->index = static_cast<int32_t>(i);
        curve->asset = true;
        curves[i] = curve;
    }
    g_AnimCurveTable.items = std::move(curves);
    g_AnimCurveTable.count = static_cast<int32_t>(n);
    // Pinned last, once the table holds the finished list; each root added here is matched by
    // LeaveTable or AnimCurve_FreeAll.
    for (AnimationCurve* c : g_AnimCurveTable.items)
        if (c) GC_AddRoot(c);
    return true;
}
