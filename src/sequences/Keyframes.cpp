/*
 * Holds keyframes by frame and answers which of them a playback position or step touches. Point
 * lookups bisect the list and test the span a keyframe covers; range lookups turn a step into
 * first and last indices, and QueryRange splits a step that wraps or turns round into two such
 * ranges. The searches need ascending frames, which AddKeyframe keeps by sorted insertion. Change
 * stamps travel upward: Evaluate raises a keyframe's stamp from its channel data and a store's
 * from its keyframes.
 */
#include "sequences/Keyframes.h"

#include <algorithm>
#include <cfloat>

#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "sequences/SequenceLists.h"
#include "sequences/SequenceProperties.h"
#include "vm/Values.h"

namespace {

// One slot for all keyframes, whatever their track type, unlike keyframe data with a slot per
// type.
CScriptObject* g_keyframePrototype = nullptr;

SequenceKeyframe* KeyframeOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_KEYFRAME ? static_cast<SequenceKeyframe*>(o) : nullptr;
}

template <float SequenceKeyframe::*Field>
RValue* GetReal(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframe* k = KeyframeOf(self)) *result = RValue_MakeReal(k->*Field);
    return result;
}
template <float SequenceKeyframe::*Field>
RValue* SetReal(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframe* k = KeyframeOf(self)) {
        k->*Field = static_cast<float>(RValue_ToReal(args[0]));
        k->Touch();
    }
    return result;
}
template <bool SequenceKeyframe::*Field>
RValue* GetBool(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframe* k = KeyframeOf(self)) *result = RValue_MakeBool(k->*Field);
    return result;
}
template <bool SequenceKeyframe::*Field>
RValue* SetBool(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframe* k = KeyframeOf(self)) {
        k->*Field = RValue_ToBool(args[0]);
        k->Touch();
    }
    return result;
}

// The first four members are plain fields served by the templates; channels is a map and needs
// accessors of its own.
const NativeClassRecord kKeyframeMembers[] = {
    {"frame", GetReal<&SequenceKeyframe::frame>, SetReal<&SequenceKeyframe::frame>},
    {"length", GetReal<&SequenceKeyframe::length>, SetReal<&SequenceKeyframe::length>},
    {"stretch", GetBool<&SequenceKeyframe::stretch>, SetBool<&SequenceKeyframe::stretch>},
    {"disabled", GetBool<&SequenceKeyframe::disabled>, SetBool<&SequenceKeyframe::disabled>},
    {"channels", SequenceProperties_GetChannels, SequenceProperties_SetChannels},
};

// The largest index whose frame is at or below (closed) or below (open) x,
// by the stores' bisection; 0 when there is none.
int32_t Bisect(const std::vector<SequenceKeyframe*>& k, float x, bool closed) {
    const auto n = static_cast<int32_t>(k.size());
    int32_t lo = 0, hi = n, probe = n / 2;
    auto below = [&](int32_t i) { return closed ? k[size_t(i)]->frame <= x : k[size_t(i)]->frame < x; };
    // Stops when probe falls on lo, so entry 0 itself is not tested and a 0 may mean no match;
    // callers have to rule that out. With frames 0, 10, 20 and x = 10, the closed form accepts 10,
    // rejects 20 and returns 1; the open form rejects 10 and returns 0.
    while (probe != lo) {
        if (below(probe)) lo = probe;
        else hi = probe;
        probe = (lo + hi) / 2;
    }
    return lo;
}

}  // namespace

// ---- keyframes ------------------------------------------------------------------------------

SequenceKeyframe::SequenceKeyframe(int32_t type) : SequenceBaseObject(OBJECT_KIND_KEYFRAME), trackType(type) {
    CScriptObject_InitNativeClass(this, &g_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                                  kKeyframeMembers, static_cast<int32_t>(std::size(kKeyframeMembers)));
}

SequenceKeyframe* SequenceKeyframe::Create(int32_t trackType) { return new SequenceKeyframe(trackType); }

bool SequenceKeyframe::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (int32_t i = 0; i < channels.Capacity(); ++i) {
        const auto& slot = channels.SlotAt(i);
        // A hash of 0 or less marks a slot without an entry; the other walks over this map skip
        // such slots too.
        if (slot.hash > 0 && slot.value) GC_Remember(slot.value, false);
    }
    return true;
}

void SequenceKeyframe::Evaluate(int64_t) {
    // Taken once, so each channel's data is compared with the stamp from before the loop and not
    // with one that a sibling has just raised.
    const int64_t s = m_changeStamp;
    for (int32_t i = 0; i < channels.Capacity(); ++i) {
        const auto& slot = channels.SlotAt(i);
        if (slot.hash <= 0 || !slot.value) continue;
        // Keyframe data derive from the sequence base when they are ours.
        if (slot.value->m_objectKind != OBJECT_KIND_KEYFRAME_DATA) continue;
        auto* data = static_cast<SequenceBaseObject*>(slot.value);
        // The maximum makes the slot order irrelevant: from stamp 5, data reporting 7 and then 6
        // leave 7.
        if (data->Refresh(s)) m_changeStamp = std::max(m_changeStamp, data->m_changeStamp);
    }
}

// Takes the first filled slot in storage order, which need not be the lowest channel number. A
// filled slot that holds null ends the search with null.
CScriptObject* SequenceKeyframe::FirstChannelData() const {
    for (int32_t i = 0; i < channels.Capacity(); ++i) {
        const auto& slot = channels.SlotAt(i);
        if (slot.hash > 0) return slot.value;
    }
    return nullptr;
}

// ---- stores ------------------------------------------------------------------------------------

SequenceKeyframeStore::SequenceKeyframeStore(int32_t type)
    : SequenceBaseObject(OBJECT_KIND_KEYFRAME_STORE), trackType(type) {
    // The store is a plain struct with a class name and has no prototype slot, so
    // Keyframes_ResetClasses has nothing to drop for it.
    Struct_InitPlain(this);
    m_className = "SequenceKeyframeStore";
    SequenceProperties_AddStoreMember(this);
}

SequenceKeyframeStore* SequenceKeyframeStore::Create(int32_t trackType) { return new SequenceKeyframeStore(trackType); }

bool SequenceKeyframeStore::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (SequenceKeyframe* k : keyframes)
        if (k) GC_Remember(k, false);
    return true;
}

void SequenceKeyframeStore::Evaluate(int64_t) {
    // The same scheme as in the keyframe, one level up.
    const int64_t s = m_changeStamp;
    for (SequenceKeyframe* k : keyframes)
        if (k && k->Refresh(s)) m_changeStamp = std::max(m_changeStamp, k->m_changeStamp);
}

bool SequenceKeyframeStore::AddKeyframe(float frame, float length, bool stretch,
                                        const std::vector<std::pair<int32_t, CScriptObject*>>& channels) {
    // An exact float match refuses the add before anything is built, so the store is unchanged on
    // false. A keyframe at 10.5 can stand beside one at 10, a second one at 10 cannot.
    for (const SequenceKeyframe* k : keyframes)
        if (k->frame == frame) return false;
    SequenceKeyframe* k = SequenceKeyframe::Create(trackType);
    if (!k) return false;
    k->frame = frame;
    k->length = length;
    k->stretch = stretch;
    for (const auto& [channel, data] : channels) {
        k->channels.Insert(channel, data);
        // Reports the new reference from keyframe to data; the one from store to keyframe is
        // reported after the insertion. Null data is stored without a barrier.
        if (data) GC_WriteBarrier(k, data);
    }
    // The new keyframe goes before the first later one: adding 15 to 0, 10, 20 places it before
    // 20. With no later one it goes to the end.
    const auto at =
        std::find_if(keyframes.begin(), keyframes.end(), [&](const SequenceKeyframe* o) { return o->frame > frame; });
    keyframes.insert(at, k);
    GC_WriteBarrier(this, k);
    k->Touch();
    Touch();
    return true;
}

// The span that coverage is judged by. A stretched keyframe at 10 followed by one at 25 has 15; a
// stretched last one is open-ended, hence FLT_MAX.
float SequenceKeyframeStore::Extent(size_t i) const {
    const SequenceKeyframe* k = keyframes[i];
    if (!k->stretch) return k->length;
    if (i + 1 < keyframes.size()) return keyframes[i + 1]->frame - k->frame;
    return FLT_MAX;
}

bool SequenceKeyframeStore::Covers(size_t i, float t) const {
    const SequenceKeyframe* k = keyframes[i];
    // The end is exclusive: frame 10 with length 5 covers 10 up to but not including 15, so a
    // keyframe starting at 15 has that frame to itself.
    return k->frame <= t && t < k->frame + Extent(i);
}

int32_t SequenceKeyframeStore::FindIndexAt(float t, float sequenceLength) const {
    const auto n = static_cast<int32_t>(keyframes.size());
    if (n == 0) return -1;
    int32_t lo = 0, hi = n, mid = n / 2;
    // Bisects by start frame but leaves early on a keyframe that covers t. With keyframes at 0 and
    // 10, both of length 5, t = 7 rejects index 1, ends on index 0, finds that it stopped at 5 and
    // falls through to -1.
    while (mid != lo) {
        if (Covers(size_t(mid), t)) return mid;
        if (keyframes[size_t(mid)]->frame <= t) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (Covers(size_t(mid), t)) return mid;
    const SequenceKeyframe* k = keyframes[size_t(mid)];
    // The exclusive end would lose the final position of the sequence. With length 60 and a last
    // keyframe at 50 of length 10, t = 60 still gives that keyframe.
    if (mid == n - 1 && t == sequenceLength && k->frame + Extent(size_t(mid)) == sequenceLength) return mid;
    return -1;
}

SequenceKeyframe* SequenceKeyframeStore::FindKeyframeAt(float t, float sequenceLength) const {
    const int32_t i = FindIndexAt(t, sequenceLength);
    return i < 0 ? nullptr : keyframes[size_t(i)];
}

// Unlike Extent, a stretched length here stops one short of the next frame: keyframes at 10 and 25
// give 14. A stretched last one at 50 in a sequence of 60 gives 9. An index out of range gives 0.
float SequenceKeyframeStore::KeyframeLength(int32_t index, float sequenceLength) const {
    if (index < 0 || index >= GetCount()) return 0;
    const SequenceKeyframe* k = keyframes[size_t(index)];
    if (!k->stretch) return k->length;
    if (index + 1 < GetCount()) return keyframes[size_t(index) + 1]->frame - k->frame - 1;
    return sequenceLength - k->frame - 1;
}

bool SequenceKeyframeStore::FindRange(float from, float to, int32_t* firstOut, int32_t* lastOut, float direction,
                                      bool includeEnd, float sequenceLength) const {
    // On false the outputs are not written; the caller has to reset them, as QueryRange does.
    if (keyframes.empty()) return false;
    const float a = std::min(from, to), b = std::max(from, to);
    bool lowClosed, highClosed;
    // The bound a step starts from is closed and the one it reaches is open, so forward steps 0 to
    // 10 and 10 to 20 report a keyframe starting at 10 just once, in the second. With includeEnd
    // the far bound closes too when it lies on the sequence's own end, since no further step would
    // pick it up.
    if (direction > 0) {
        lowClosed = true;
        highClosed = includeEnd && b == sequenceLength;
    } else {
        highClosed = true;
        lowClosed = includeEnd && a == 0;
    }
    const SequenceKeyframe* front = keyframes.front();
    // Refuses a range that ends before the first keyframe starts. This also makes the 0 from the
    // later Bisect calls a usable index.
    if (highClosed ? front->frame > b : front->frame >= b) return false;
    const SequenceKeyframe* back = keyframes.back();
    if (!back->stretch) {
        const float end = back->frame + back->length;
        if (a > end || (a == end && !lowClosed)) return false;
    }
    // The last keyframe starting at or before a may still be running there, so it is the first
    // candidate; it is passed over once its frame plus length lies behind a. Should a precede all
    // keyframes, the candidate is the front one.
    int32_t first = Bisect(keyframes, a, true);
    {
        const SequenceKeyframe* k = keyframes[size_t(first)];
        const float end = k->frame + k->length;
        if (a > end || (a == end && !lowClosed)) ++first;
    }
    // A range inside a gap makes last smaller than first: with keyframes at 0 and 10 of length 5,
    // the range 6 to 8 gives first 1 and last 0.
    const int32_t last = Bisect(keyframes, b, highClosed);
    // Bisect gives 0 when no frame is below the bound: the front test above
    // already refused that case.
    if (last < first) return false;
    // The indices follow the order of from and to, not direction, so a backward step gets first
    // above last and the caller can walk them in playing order.
    if (from <= to) {
        *firstOut = first;
        *lastOut = last;
    } else {
        *firstOut = last;
        *lastOut = first;
    }
    return true;
}

bool SequenceKeyframeStore::QueryRange(int32_t loopMode, float stepInverse, float L, float from, float to,
                                       float direction, int32_t firsts[2], int32_t lasts[2], bool includeEnd,
                                       bool wrapped) const {
    // Pair 0 is the part before a wrap or turn, pair 1 the part after it. -1 marks a leg that was
    // not run or found nothing.
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    bool found = false;
    auto leg = [&](int k, float f, float t, float dir, bool end, float length) {
        if (FindRange(f, t, &firsts[k], &lasts[k], dir, end, length)) found = true;
        else firsts[k] = lasts[k] = -1;
    };
    switch (loopMode) {
    case SEQUENCE_LOOP_NONE: leg(0, from, to, direction, includeEnd, L); break;
    case SEQUENCE_LOOP_LOOP:
        if (direction > 0) {
            // A forward step that lands behind its start must have passed the end. The wrapped
            // flag covers a wrap that the positions alone do not show.
            if (!wrapped && from <= to) {
                leg(0, from, to, direction, includeEnd, L);
                break;
            }
            // With L = 60, a forward step from 55 to 5 becomes 55 to 60 and 0 to 5. When
            // includeEnd is set and the step starts on L, the first leg is left out, because a
            // step that ended there has already reported the closed end.
            if (!(includeEnd && from == L)) leg(0, from, L, direction, includeEnd, L);
            leg(1, 0, to, direction, includeEnd, L);
        } else {
            if (!wrapped && to <= from) {
                leg(0, from, to, direction, includeEnd, L);
                break;
            }
            // The mirror image: backward from 5 to 55 becomes 5 to 0 and L to 55.
            if (!(includeEnd && from == 0)) leg(0, from, 0, direction, includeEnd, L);
            leg(1, L, to, direction, includeEnd, L);
        }
        break;
    case SEQUENCE_LOOP_PINGPONG: {
        // A stepInverse of 0 or less gives step 0, so tooShort then holds just for movement
        // against the direction.
        const float step = stepInverse > 0 ? 1 / stepInverse : 0;
        const float threshold = 0.99f * step;
        const bool against = direction > 0 ? from > to : to > from;
        // A turn at an end shows as a net move shorter than a full step. With stepInverse 2 the
        // step is 0.5 and the threshold 0.495: forward from 0.2 to 0.3 moves 0.1, so it went down
        // to 0 and back up. The factor 0.99 keeps rounding from making a full step look short.
        const bool tooShort = direction > 0 ? threshold > to - from : threshold > from - to;
        if (!wrapped && !against && !tooShort) {
            // The length of -1 is not consulted, since FindRange compares it just when includeEnd
            // is set.
            leg(0, from, to, direction, false, -1);
            break;
        }
        if (direction > 0) {
            // The leg before the turn runs in the opposite direction with its end open, and the
            // next leg starts closed at 0, so a keyframe starting on the turning point is not
            // taken in twice.
            if (!(includeEnd && from <= 0)) leg(0, from, 0, -direction, false, -1);
            leg(1, 0, to, direction, includeEnd, L);
        } else {
            if (!(includeEnd && from >= L)) leg(0, from, L, -direction, false, -1);
            leg(1, L, to, direction, includeEnd, L);
        }
        break;
    }
    default: return false;
    }
    return found;
}

void Keyframes_ResetClasses() {
    Struct_ReleasePrototypes(&g_keyframePrototype, 1);
    g_keyframePrototype = nullptr;
}

void SequenceKeyframeStore_WriteList(SequenceKeyframeStore* store, const RValue* v, int32_t index,
                                     const KeyframeListMessages& messages) {
    const auto isKeyframe = [](const RValue* value) {
        return RValue_GetKind(value) == VALUE_OBJECT && value->obj && value->obj->m_objectKind == OBJECT_KIND_KEYFRAME;
    };
    // An element write replaces one entry, or appends when index equals the count; a larger or
    // negative index raises the error and changes nothing.
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (!isKeyframe(v)) {
            Error_Raise("%s", messages.notKeyframe);
            return;
        }
        const int32_t count = store->GetCount();
        if (index < 0 || index > count) {
            Sequence_RaiseListIndex(messages.badIndex, index, count);
            return;
        }
        auto* k = static_cast<SequenceKeyframe*>(v->obj);
        if (index == count) store->keyframes.push_back(k);
        else store->keyframes[size_t(index)] = k;
        GC_WriteBarrier(store, k);
        // The list itself changed: caches built from it must see that even
        // when the keyframes it now holds are older than the cache.
        store->Touch();
        return;
    }
    // A value that is not an array is ignored without an error, unlike a wrong element inside one.
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr || (v->arr->length > 0 && !v->arr->values)) return;
    // Collected aside first, so a bad element halfway through leaves the store with its old list.
    std::vector<SequenceKeyframe*> next;
    for (int32_t i = 0; i < v->arr->length; ++i) {
        if (!isKeyframe(&v->arr->values[i])) {
            Error_Raise("%s", messages.badElement);
            return;
        }
        next.push_back(static_cast<SequenceKeyframe*>(v->arr->values[i].obj));
    }
    // Kept in the order given: the store is not sorted again.
    store->keyframes = std::move(next);
    // The barrier runs for the whole new list once the store holds it. An empty array clears the
    // store, and the touch still records that.
    for (SequenceKeyframe* k : store->keyframes) GC_WriteBarrier(store, k);
    store->Touch();
}
