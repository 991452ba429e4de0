// Keyframes and keyframe stores. A store keeps the keyframes of one track
// (or a sequence's message events or moments) sorted by key time; a keyframe
// carries its time, length, stretch and disabled flags and a channel map
// from channel number to one keyframe data object. Playback asks which
// keyframe covers a time, how long a keyframe lasts and which keyframes the
// play head passed over in one update. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HashMap.h"
#include "sequences/SequenceObject.h"

// Channel number -> keyframe data object.
using KeyframeChannelMap = CHashMap<int32_t, CScriptObject*, IntKeyTraits>;

// Loop modes of a sequence.
constexpr int32_t SEQUENCE_LOOP_NONE = 0;
constexpr int32_t SEQUENCE_LOOP_LOOP = 1;
constexpr int32_t SEQUENCE_LOOP_PINGPONG = 2;

class SequenceKeyframe : public SequenceBaseObject {
public:
    // A keyframe for a track type (the type of the data its channels hold).
    static SequenceKeyframe* Create(int32_t trackType);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Evaluate(int64_t stamp) override;

    // The first used channel slot's data in slot order, or null.
    CScriptObject* FirstChannelData() const;

    int32_t trackType = 0;
    float frame = 0, length = 0;
    bool stretch = false, disabled = false;
    KeyframeChannelMap channels{1};

private:
    explicit SequenceKeyframe(int32_t trackType);
};

class SequenceKeyframeStore : public SequenceBaseObject {
public:
    static SequenceKeyframeStore* Create(int32_t trackType);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Evaluate(int64_t stamp) override;

    int32_t GetCount() const { return static_cast<int32_t>(keyframes.size()); }
    // Inserts in key-time order; false (nothing changed) when a keyframe
    // already has this key time. The data objects of `channels` go into the
    // new keyframe's map.
    bool AddKeyframe(float frame, float length, bool stretch,
                     const std::vector<std::pair<int32_t, CScriptObject*>>& channels);
    // The keyframe covering `time` (-1 / null when none); the last keyframe
    // also covers the sequence's end when it ends there.
    int32_t FindIndexAt(float time, float sequenceLength) const;
    SequenceKeyframe* FindKeyframeAt(float time, float sequenceLength) const;
    // A stretched keyframe lasts until one frame before the next (or the
    // sequence end); 0 for an index outside the store.
    float KeyframeLength(int32_t index, float sequenceLength) const;
    // One leg of a range query: the run of keyframes one head movement
    // touched, written in the order of travel.
    bool FindRange(float from, float to, int32_t* first, int32_t* last, float direction, bool includeEnd,
                   float sequenceLength) const;
    // The keyframes the head passed over in one update, in up to two legs
    // (a wrap or a bounce), the loop mode applied.
    bool QueryRange(int32_t loopMode, float stepInverse, float sequenceLength, float from, float to, float direction,
                    int32_t firsts[2], int32_t lasts[2], bool includeEnd, bool wrapped) const;

    int32_t trackType = 0;
    std::vector<SequenceKeyframe*> keyframes;

private:
    explicit SequenceKeyframeStore(int32_t trackType);
    float Extent(size_t i) const;
    bool Covers(size_t i, float t) const;
};

void Keyframes_ResetClasses();
