// What playback keeps for one track: the sampled point lists of a parameter
// track's channels, the bus of an audio track and the effect of an
// audio-effect track. Made on first use and freed with the track; the
// records are listed so that the collector can mark their buses and effects.
#pragma once

#include <cstdint>
#include <vector>

class AudioBus;
class AudioEffectStruct;
class SequenceTrack;

struct SeqParamPoint {
    float time, value;
};

// One channel's points. `count` is -1 for a channel never requested;
// `sorted` says the times never decrease, so a sample may start from the
// point the previous sample found (`hint`) instead of searching.
struct SeqParamChannel {
    int32_t count = -1;
    int32_t hint = 0;
    bool sorted = false;
    std::vector<SeqParamPoint> points;
};

struct SequenceTrackPlayback {
    SequenceTrackPlayback();
    ~SequenceTrackPlayback();
    SequenceTrackPlayback(const SequenceTrackPlayback&) = delete;
    SequenceTrackPlayback& operator=(const SequenceTrackPlayback&) = delete;

    // Parameter channels: store changes up to `stamp` are in the points;
    // `evalStamp` is the change counter at the last refresh check.
    int64_t stamp = 0;
    int64_t evalStamp = 0;
    std::vector<SeqParamChannel> channels;

    AudioBus* bus = nullptr;
    AudioEffectStruct* effect = nullptr;

    int32_t listed = -1;  // place in the list of records
};

// The track's record; null when `make` is false and it has none.
SequenceTrackPlayback* SequenceTrack_Playback(SequenceTrack* track, bool make);
// Marks the buses and effects of every record (a collector root provider).
void SequenceTrackPlayback_MarkRoots();
