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

struct SequenceTrackPlayback {
    SequenceTrackPlayback();
    ~SequenceTrackPlayback();
    SequenceTrackPlayback(const SequenceTrackPlayback&) = delete;
    SequenceTrackPlayback& operator=(const SequenceTrackPlayback&) = delete;

    // Parameter channels: store changes up to `stamp` are in the points;
    // `evalStamp` is the change counter at the last refresh check; a count
    // of -1 marks a channel never requested.
    int64_t stamp = 0;
    int64_t evalStamp = 0;
    std::vector<int32_t> counts;
    std::vector<std::vector<SeqParamPoint>> points;

    AudioBus* bus = nullptr;
    AudioEffectStruct* effect = nullptr;

    int32_t listed = -1;  // place in the list of records
};

// The track's record; null when `make` is false and it has none.
SequenceTrackPlayback* SequenceTrack_Playback(SequenceTrack* track, bool make);
// Marks the buses and effects of every record (a collector root provider).
void SequenceTrackPlayback_MarkRoots();
