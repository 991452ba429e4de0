/*
 * Makes a track's playback record on first request and keeps a locked list of the records in
 * existence, from which the collector marks their buses and effects.
 */
#include "sequences/SequenceTrackPlayback.h"

#include <memory>
#include <mutex>

#include "audio/bridge/AudioStructs.h"
#include "core/GarbageCollector.h"
#include "sequences/SequenceTracks.h"

namespace {

// The records, each knowing its place; a track may be freed on the
// collector's thread, so the list has a lock.
std::mutex g_lock;
std::vector<SequenceTrackPlayback*> g_records;

}  // namespace

SequenceTrackPlayback::SequenceTrackPlayback() {
    std::lock_guard<std::mutex> hold(g_lock);
    listed = static_cast<int32_t>(g_records.size());
    g_records.push_back(this);
}

SequenceTrackPlayback::~SequenceTrackPlayback() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (listed < 0 || listed >= static_cast<int32_t>(g_records.size())) return;
    SequenceTrackPlayback* last = g_records.back();
    // The last record moves into the freed place and takes over its index, so removal needs no
    // search and `listed` stays true; order is lost.
    g_records[size_t(listed)] = last;
    last->listed = listed;
    g_records.pop_back();
}

SequenceTrackPlayback* SequenceTrack_Playback(SequenceTrack* track, bool make) {
    if (!track) return nullptr;
    if (!track->playback && make) track->playback = std::make_shared<SequenceTrackPlayback>();
    return track->playback.get();
}

void SequenceTrackPlayback_MarkRoots() {
    // Held for the whole walk, since a record freed meanwhile would change the list.
    std::lock_guard<std::mutex> hold(g_lock);
    for (SequenceTrackPlayback* r : g_records) {
        if (r->bus) GC_MarkRoot(r->bus);
        if (r->effect) GC_MarkRoot(r->effect);
    }
}
