// Buffer sounds, play queues with their queue events, sync groups, and the
// tick's collection of finished decode tasks.

#include "audio/lib/ZbalInternal.h"

#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <cfloat>

namespace zbal {

namespace {

std::int32_t MissingQueue() { return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio queue\n"); }
std::int32_t MissingSyncGroup() { return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio sync group\n"); }

// Queue ids are the table slot plus kZbalQueueBase, so the base itself is slot 0 and the base plus
// 2 is slot 2. The subtraction runs in 64 bits, so a very negative id gives a negative slot
// instead of overflowing. Freed slots stay in the table as null and come back as null here.
AudioAsset* FindQueue(std::int32_t id) {
    auto& table = L().queues;
    const std::int64_t slot = static_cast<std::int64_t>(id) - kZbalQueueBase;
    if (slot < 0 || slot >= static_cast<std::int64_t>(table.size())) return nullptr;
    AudioAsset* a = table[static_cast<std::size_t>(slot)].get();
    return a && a->queue ? a : nullptr;
}

// A sync group's id is its plain slot index, with no base added. The sign is tested before the
// cast to size_t, which would turn a negative id into a huge index. The result is null without an
// engine, because the table lives in it, and also for a freed slot.
SyncGroup* FindSyncGroup(std::int32_t id) {
    AudioEngine* e = L().engine.get();
    if (!e || id < 0 || static_cast<std::size_t>(id) >= e->syncGroups.size()) return nullptr;
    return e->syncGroups[static_cast<std::size_t>(id)].get();
}

std::uint32_t StateOfSource(std::int32_t source) {
    std::int32_t state = 0;
    zbalGetSourcei(source, mixer::kSourceState, &state);
    Check("Getting source state", "Audio_QueueBuffer");
    return static_cast<std::uint32_t>(state);
}

}  // namespace

// ---- buffer sounds ----

void ClearExtraAssets() {
    Library& l = L();
    // Buffers are given back before the tables are emptied. Clearing a table drops its slots too,
    // so new ids start from the base of the range again.
    for (auto* table : {&l.bufferSounds, &l.queues, &l.streams}) {
        for (auto& a : *table)
            if (a) a->FreeBuffer();
        table->clear();
    }
    // Events not yet fetched name queues that are gone now, so they are dropped with them.
    l.queueEvents.clear();
}

// Drains the chunks the source has finished with: each processed buffer is taken off the source,
// matched by its mixer buffer id to the buffer sound that wraps it, and that sound is freed, which
// yields the caller's owner value. Without a current context nothing is taken.
void CollectQueueEvents(AudioNoise* noise, std::int32_t queueId, bool shutdown) {
    if (!noise) return;
    // The event setting is read from the queue's own asset, so the queue must still be in its
    // table when this runs; ZBAL_QueueFree removes it only afterwards.
    AudioAsset* asset = FindAsset(static_cast<std::int32_t>(noise->assetId));
    const bool wanted = asset && asset->queueEvents;
    MixerContext* c = zbalcGetCurrentContext();
    if (!c) return;
    // Held until the drain ends, so the nested ZBAL_BufferSoundFree calls run with the mixer lock
    // taken.
    PlatformLockGuard guard(c->lock);
    const std::int32_t source = SourceOf(noise);
    std::int32_t buffer = 0;
    while (zbalTakeProcessedBuffer(source, &buffer)) {
        // Stays -1 when no buffer sound owns the buffer; the event is then still recorded with -1
        // as its buffer value.
        std::int32_t owner = -1;
        auto& table = L().bufferSounds;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i] && table[i]->bufferId == buffer) {
                // This does not stop the queue's own voice: the free stops voices whose asset id
                // is the chunk's, while a queue's voice carries the queue's id.
                ZBAL_BufferSoundFree(kZbalBufferSoundBase + static_cast<std::int32_t>(i), &owner);
                break;
            }
        }
        // The setting decides only whether an event is recorded. Chunks of a queue without events
        // are freed all the same, otherwise their buffer sounds would pile up.
        if (IsQueueId(noise->assetId) && wanted)
            L().queueEvents.push_back(QueueEventRecord{queueId, owner, static_cast<std::uint8_t>(shutdown ? 1 : 0)});
    }
}

}  // namespace zbal

using namespace zbal;

// Wraps a range of the caller's samples in a mixer buffer and registers it as a sound. The id
// comes from the lowest empty slot, so an id that was freed can be handed out again for different
// data. On failure the slot is emptied and outId is left untouched, which ZBAL_QueueBuffer relies
// on.
std::int32_t ZBAL_BufferSoundCreate(const void* data, std::int32_t owner, std::int32_t bytesPerSample,
                                    std::int32_t rate, std::int32_t offset, std::int32_t length,
                                    std::int32_t channelSetting, std::int32_t* outId) {
    if (!outId) return NullArgument();
    if (!data || offset < 0 || length < 0) return Fail(ZBAL_FAILED, "Failed to buffer the given data\n");
    auto& table = L().bufferSounds;
    std::size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.emplace_back();
    table[slot] = std::make_unique<AudioAsset>();
    AudioAsset* a = table[slot].get();
    std::int32_t buffer = 0;
    zbalGenBuffers(1, &buffer);
    if (ZBAL_CheckALError("Generating buffer", __FILE__, "ZBAL_BufferSoundCreate", __LINE__) != 0 || buffer == 0) {
        table[slot].reset();
        return Fail(ZBAL_FAILED, "Failed to generate an audio buffer for a buffer sound\n");
    }
    // Only the value 1 means stereo, and anything else is mono. In the same way only 1 byte per
    // sample selects an 8-bit format; other values are taken as 16-bit.
    const bool stereo = channelSetting == 1;
    const int format = bytesPerSample == 1 ? (stereo ? mixer::kFormatStereo8 : mixer::kFormatMono8)
                                           : (stereo ? mixer::kFormatStereo16 : mixer::kFormatMono16);
    zbalBufferData(buffer, format, static_cast<const std::uint8_t*>(data) + offset, length, rate);
    if (ZBAL_CheckALError("Buffering data", __FILE__, "ZBAL_BufferSoundCreate", __LINE__) != 0) {
        zbalDeleteBuffers(1, &buffer);
        zbalGetError();
        table[slot].reset();
        return Fail(ZBAL_FAILED, "Failed to buffer the given data\n");
    }
    const std::int32_t id = kZbalBufferSoundBase + static_cast<std::int32_t>(slot);
    const std::int32_t channels = stereo ? 2 : 1;
    const std::int32_t bps = bytesPerSample == 1 ? 1 : 2;
    a->bufferId = buffer;
    a->channels = channels;
    a->rate = static_cast<std::uint32_t>(rate);
    // Bytes are turned into whole frames first, and the integer division drops an incomplete last
    // frame. With 16-bit stereo at 44100 Hz, 176400 bytes / (2 * 2) = 44100 frames, which is 1.0
    // second. A rate of zero or less gives 0.0 instead of a division by zero.
    a->duration = rate > 0 ? static_cast<double>(length / (bps * channels)) / rate : 0.0;
    a->ownerValue = owner;
    a->name = "buffer sound: " + std::to_string(id);
    *outId = id;
    return ZBAL_OK;
}

// Hands the owner value back to the caller so that the caller can release its own data. The slot
// is emptied but not erased, which keeps the ids of later sounds valid.
std::int32_t ZBAL_BufferSoundFree(std::int32_t id, std::int32_t* outOwner) {
    if (!outOwner) return NullArgument();
    auto& table = L().bufferSounds;
    const std::int64_t slot = static_cast<std::int64_t>(id) - kZbalBufferSoundBase;
    if (slot < 0 || slot >= static_cast<std::int64_t>(table.size()) || !table[static_cast<std::size_t>(slot)])
        return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing buffer sound\n");
    // Voices playing the sound are stopped at once, before the buffer they read from is freed.
    for (auto& n : L().noises)
        if (n->active && static_cast<std::int32_t>(n->assetId) == id) StopNoise(n.get(), true);
    AudioAsset* a = table[static_cast<std::size_t>(slot)].get();
    *outOwner = a->ownerValue;
    a->FreeBuffer();
    table[static_cast<std::size_t>(slot)].reset();
    return ZBAL_OK;
}

// ---- play queues ----

std::int32_t ZBAL_QueueCreate(std::int32_t bytesPerSample, std::int32_t rate, std::int32_t channelSetting,
                              std::int32_t events, std::int32_t* outId) {
    if (!outId) return NullArgument();
    auto& table = L().queues;
    std::size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.emplace_back();
    auto a = std::make_unique<AudioAsset>();
    a->bufferId = -1;
    a->channels = 1;
    a->rate = static_cast<std::uint32_t>(rate);
    a->bytesPerSample = bytesPerSample;
    a->channelSetting = channelSetting;
    a->queue = true;
    a->queueEvents = events != 0;
    const std::int32_t id = kZbalQueueBase + static_cast<std::int32_t>(slot);
    a->name = "queue " + std::to_string(id);
    table[slot] = std::move(a);
    ZBAL_Log(5, "create queue %d\n", id);
    *outId = id;
    return ZBAL_OK;
}

// Turns the data into a buffer sound and appends its buffer to the source of the queue's voice,
// acquiring a voice first when there is no usable one. The returned instance id stays the same for
// as long as the queue keeps that voice, and changes when a new one is set up.
std::int32_t ZBAL_QueueBuffer(std::int32_t queueId, const void* data, std::int32_t owner, std::int32_t offset,
                              std::int32_t length, std::int32_t* outInstance) {
    if (!outInstance) return NullArgument();
    AudioAsset* q = FindQueue(queueId);
    if (!q) return MissingQueue();
    // Stays -1 when the creation fails, so the lookup below covers that case without a check of
    // the returned code.
    std::int32_t soundId = -1;
    ZBAL_BufferSoundCreate(data, owner, q->bytesPerSample, static_cast<std::int32_t>(q->rate), offset, length,
                           q->channelSetting, &soundId);
    AudioAsset* sound = soundId >= 0 ? FindAsset(soundId) : nullptr;
    if (!sound) return Fail(ZBAL_FAILED, "Failed to create a buffer sound from a given buffer\n");
    AudioNoise* v = q->voice;
    // The remembered voice may have ended or been given to another sound since the last chunk. It
    // is kept only if it is not stopping, still carries this queue's id, and is either active or
    // has a source that is not stopped. A voice that was set up but not yet started passes through
    // the last test, so several chunks can be queued before playback.
    const bool usable = v && !v->stopping && static_cast<std::int32_t>(v->assetId) == queueId &&
                        (v->active || StateOfSource(SourceOf(v)) != mixer::kStateStopped);
    if (!usable) {
        v = GetSoundSourceToPlay(queueId, 10.0f);
        if (!v) return Fail(ZBAL_FAILED, "Failed to reserve a voice for an audio queue\n");
        AudioPlayRequest r;
        r.asset = q;
        r.assetId = queueId;
        r.priority = 10.0f;
        Setup(v, r);
        q->voice = v;
    }
    // Marks the voice as holding waiting chunks, so that other sounds prefer any other free voice.
    v->queueReserved = true;
    const std::int32_t source = SourceOf(v);
    zbalSourceQueueBuffers(source, 1, &sound->bufferId);
    Check("Queueing source buffer", "ZBAL_QueueBuffer");
    // A queue must move on from chunk to chunk; looping would keep played buffers from being
    // reported as processed and collected.
    zbalSourcei(source, mixer::kLooping, 0);
    Check("Setting source loop state", "ZBAL_QueueBuffer");
    *outInstance = static_cast<std::int32_t>(v->instanceId);
    return ZBAL_OK;
}

// Stops the queue's voice, frees its chunks with shutdown events, then removes the queue. The
// order matters: buffers become collectable through the stop, and the collection needs the queue's
// asset to see whether events are wanted.
std::int32_t ZBAL_QueueFree(std::int32_t queueId) {
    AudioAsset* q = FindQueue(queueId);
    if (!q) return MissingQueue();
    AudioNoise* v = q->voice;
    // The voice may belong to another sound by now; it is touched only while it still carries this
    // queue's id.
    if (v && static_cast<std::int32_t>(v->assetId) == queueId) {
        // A source that never played leaves its initial state first, so that
        // the stop releases every queued buffer.
        zbalSourcePlay(SourceOf(v));
        Check("Playing source", "ZBAL_QueueFree");
        zbalSourceStop(SourceOf(v));
        Check("Stopping source", "ZBAL_QueueFree");
        CollectQueueEvents(v, queueId, true);
        StopNoise(v, true);
        v->queueReserved = false;
    }
    // FindQueue has already proved the id in range, so the index needs no further check.
    L().queues[static_cast<std::size_t>(queueId - kZbalQueueBase)].reset();
    return ZBAL_OK;
}

// Asks the source of the first active voice that carries the queue's id. A queue without an active
// voice reports 0.
std::int32_t ZBAL_QueueGetNumBuffers(std::int32_t queueId, std::int32_t* out) {
    if (!out) return NullArgument();
    if (!FindAsset(queueId)) return MissingQueue();
    *out = 0;
    for (auto& n : L().noises) {
        if (n->active && static_cast<std::int32_t>(n->assetId) == queueId) {
            zbalGetSourcei(SourceOf(n.get()), mixer::kBuffersQueued, out);
            Check("Getting source buffers queued", "ZBAL_QueueGetNumBuffers");
            break;
        }
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_GetNumQueueEvents(std::int32_t* out) {
    if (!out) return NullArgument();
    *out = static_cast<std::int32_t>(L().queueEvents.size());
    return ZBAL_OK;
}

// Writes the records oldest first and then empties the list, so each event is delivered once. The
// array has no size argument: the caller must provide room for the count from
// ZBAL_GetNumQueueEvents, with no tick or queue free in between that could add more.
std::int32_t ZBAL_GetQueueEvents(QueueEvent* out) {
    if (!out) return NullArgument();
    for (const QueueEventRecord& e : L().queueEvents) *out++ = QueueEvent{e.queueId, e.buffer, e.shutdown};
    L().queueEvents.clear();
    return ZBAL_OK;
}

// ---- decoder settings ----

std::int32_t ZBAL_SetDecoderThreaded(bool threaded) {
    L().threadedDecoder = threaded;
    return ZBAL_OK;
}

std::int32_t ZBAL_SetGroupLoaderStepHook(void (*hook)(std::int32_t)) {
    L().loaderStepHook = hook;
    return ZBAL_OK;
}

namespace zbal {

// Takes the finished tasks from the decoder into a local list and acts on the failed ones: the
// error is logged and the playing instance is stopped and released, since no more samples will
// come for it. Tasks that ended normally are just dropped with the list.
void CollectFinishedTasks() {
    AudioEngine* e = L().engine.get();
    if (!e || !e->decoder) return;
    std::list<DecodeTask> done;
    e->decoder->CollectFinished(done);
    for (DecodeTask& t : done) {
        if (t.state != kTaskFailed) continue;
        ZBAL_Log(2, "Error: %s", t.GetError().c_str());
        for (auto& n : L().noises) {
            // Matched by instance id, not by voice: a voice that has since been reused has a new
            // id and keeps playing.
            if (!n->active || n->stopping || static_cast<std::int32_t>(n->instanceId) != t.instanceId) continue;
            // The playback record is marked while the source is still running, ahead of the stop
            // that ends it.
            if (L().events) L().events->MarkStopped(n->voice);
            zbalSourceStop(SourceOf(n.get()));
            Check("Stopping source", "ZBAL_Tick");
            n->Release();
            break;
        }
    }
}

// ---- sync groups ----

SyncGroup::~SyncGroup() {
    if (state != 0) ForceStop();
}

// Refused while playing or paused, when tracks and sources must match one to one for Stop. The
// stop results grow in step with the tracks.
void SyncGroup::AddTrack(std::uint32_t assetId) {
    if (state == 1 || state == 2) {
        ZBAL_Log(2, "%s", "Error: Cannot add assets to a sync group that isn't stopped\n");
        return;
    }
    tracks.push_back(SyncTrack{assetId, nullptr, -1});
    stopResults.push_back(0);
}

// Forgets the voices but keeps the tracks and their asset ids, so the group can be played again
// without adding its sounds anew. The sources must be emptied because Play appends to them.
void SyncGroup::Reset() {
    for (SyncTrack& t : tracks) {
        t.instance = nullptr;
        t.instanceId = -1;
    }
    std::fill(stopResults.begin(), stopResults.end(), 0);
    sources.clear();
    state = 0;
}

// Used by Play when a track fails midway. At that point no source of the group has been started,
// and tracks not yet reached have a null instance and are skipped.
void SyncGroup::AbandonPlay() {
    // The voices taken so far are let go at once and their records end as
    // stopped: nothing of the failed play keeps running.
    for (SyncTrack& t : tracks)
        if (t.instance && t.instance->active && static_cast<std::int32_t>(t.instance->instanceId) == t.instanceId)
            StopNoise(t.instance, true);
    Reset();
}

// Works in two passes: every track first gets a configured voice, then one call starts all the
// sources together. Starting them inside the loop would let the first tracks run ahead. If any
// track fails, the whole play is given up.
void SyncGroup::Play() {
    // A new play cuts a running fade-out short; ForceStop returns the group to state 0, so the
    // next test lets it through.
    if (state == 3) ForceStop();
    if (state == 1 || state == 2) {
        ZBAL_Log(2, "%s", "Error: Cannot play a sync group that isn't stopped\n");
        return;
    }
    if (tracks.empty()) {
        ZBAL_Log(2, "%s", "Error: Cannot play a sync group that contains no tracks\n");
        return;
    }
    for (SyncTrack& t : tracks) {
        AudioPlayRequest r;
        r.assetId = static_cast<std::int32_t>(t.assetId);
        r.asset = FindAsset(r.assetId);
        // The highest finite priority: when voices must be stolen by lowest priority, other sounds
        // go before the tracks of this group.
        r.priority = FLT_MAX;
        r.loop = looping != 0;
        if (RequestIsInvalid(r)) {
            ZBAL_Log(2, "%s", "Error: Failed to play sync group - playback configuration was invalid\n");
            AbandonPlay();
            return;
        }
        AudioNoise* n = GetSoundSourceToPlay(r.assetId, r.priority);
        if (!n) {
            ZBAL_Log(2, "%s", "Error: Failed to play sync group - could not acquire voice for channel\n");
            AbandonPlay();
            return;
        }
        const std::int32_t source = SourceOf(n);
        sources.push_back(source);
        // The first source leads, and it also names itself as leader. With sources 5, 8 and 9, all
        // three get 5.
        zbalSourcei(source, mixer::kSyncLeader, sources.front());
        Check("Setting source sync leader", "SyncGroup::Play");
        AudioAsset* a = r.asset;
        // A streamed or compressed sound needs the decoder only while it has no buffer; one with a
        // buffer id above 0 plays from that buffer like any other.
        const bool decoded = a->IsDecodedWhilePlaying() && a->bufferId <= 0;
        n->streamed = decoded;
        Setup(n, r);
        n->active = true;
        t.instance = n;
        // Read after Setup, which gives the voice its new id. The stored copy later shows whether
        // the voice still plays this track or has moved on to another sound.
        t.instanceId = static_cast<std::int32_t>(n->instanceId);
        if (decoded) {
            L().engine->decoder->AddTask(DecodeTask(a, n));
        } else {
            zbalBufferName(a->bufferId, a->name.c_str());
            Check("Setting source buffer name", "SyncGroup::Play");
        }
        // The record is added before the sources start, so it exists when the mixer thread reports
        // a source finished, however short the sound.
        if (L().events) L().events->AddPlaying(n->voice, n->instanceId, n->assetId);
    }
    zbalSourcePlayv(static_cast<int>(sources.size()), sources.data());
    Check("Playing sources", "SyncGroup::Play");
    state = 1;
}

// Valid only in state 1. Misuse is logged and changes nothing, and since the method returns no
// value, the caller of ZBAL_SyncGroupPause does not learn of it.
void SyncGroup::Pause() {
    if (state != 1) {
        ZBAL_Log(2, "%s", "Error: Cannot pause a sync group that isn't playing\n");
        return;
    }
    zbalSourcePausev(static_cast<int>(sources.size()), sources.data());
    Check("Pausing sources", "SyncGroup::Pause");
    state = 2;
}

// Restarts the same sources with one call, as Play does, so the tracks continue together.
void SyncGroup::Resume() {
    if (state != 2) {
        ZBAL_Log(2, "%s", "Error: Cannot resume a sync group that isn't paused\n");
        return;
    }
    zbalSourcePlayv(static_cast<int>(sources.size()), sources.data());
    Check("Playing sources", "SyncGroup::Resume");
    state = 1;
}

// Fades the group out. Sources that can end at once are released here; if any is still fading, the
// group stays in state 3 until Update finds no active track.
void SyncGroup::Stop() {
    if (state != 1 && state != 2) {
        ZBAL_Log(2, "%s", "Error: Cannot stop a sync group that isn't playing\n");
        return;
    }
    for (SyncTrack& t : tracks)
        if (t.instance && L().events) L().events->MarkStopped(t.instance->voice);
    stopResults.resize(tracks.size(), 0);
    // Fills one result per source, and source i belongs to track i. With results 1, 0, 1, tracks 0
    // and 2 are released now, track 1 fades on, and the state becomes 3.
    zbalSourceFadeStopv(static_cast<int>(sources.size()), sources.data(), stopResults.data());
    Check("Fading sources", "SyncGroup::Stop");
    bool all = true;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (stopResults[i] == 1 && tracks[i].instance) tracks[i].instance->Release();
        else all = false;
    }
    if (all) Reset();
    else state = 3;
}

// Stops without a fade and always ends in state 0 through Reset. It also serves to cut off a fade
// that Stop began.
void SyncGroup::ForceStop() {
    if (state == 0) {
        ZBAL_Log(2, "%s", "Error: Cannot force stop a sync group that is already stopped\n");
        return;
    }
    // In state 3 the records were already marked by Stop, so they are not marked twice.
    if (state == 1 || state == 2)
        for (SyncTrack& t : tracks)
            if (t.instance && L().events) L().events->MarkStopped(t.instance->voice);
    zbalSourceStopv(static_cast<int>(sources.size()), sources.data());
    Check("Stopping sources", "SyncGroup::ForceStop");
    // A voice that has been given to another sound has a different instance id and must not be
    // released.
    for (SyncTrack& t : tracks)
        if (t.instance && static_cast<std::int32_t>(t.instance->instanceId) == t.instanceId) t.instance->Release();
    Reset();
}

// Notices when the group has ended by itself or finished fading. One track that is still active
// under its recorded id keeps the group's state; when none is left, Reset makes it playable again.
void SyncGroup::Update() {
    if (state == 0) return;
    for (const SyncTrack& t : tracks)
        if (t.instance && t.instance->active && static_cast<std::int32_t>(t.instance->instanceId) == t.instanceId)
            return;
    Reset();
}

// The first source, the sync leader, speaks for the whole group. A stopped or fading group reports
// 0.
float SyncGroup::GetPlaybackPosition() {
    if ((state != 1 && state != 2) || sources.empty()) return 0.0f;
    float seconds = 0.0f;
    zbalGetSourcef(sources.front(), mixer::kSecOffset, &seconds);
    Check("Getting source offset", "SyncGroup::GetPlaybackPosition");
    return seconds;
}

}  // namespace zbal

namespace {
// The group of an id after the common checks; a code otherwise.
std::int32_t Group(std::int32_t id, SyncGroup** out) {
    if (!L().engine) return NotInitialised();
    *out = FindSyncGroup(id);
    return *out ? ZBAL_OK : MissingSyncGroup();
}
}  // namespace

// Reuses the lowest empty slot, so the id of a freed group can return for a new one. The engine is
// checked first because it owns the table.
std::int32_t ZBAL_SyncGroupCreate(std::int32_t looping, std::int32_t* outId) {
    if (!L().engine) return NotInitialised();
    if (!outId) return NullArgument();
    auto& table = L().engine->syncGroups;
    std::size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.emplace_back();
    table[slot] = std::make_unique<SyncGroup>();
    table[slot]->looping = looping;
    *outId = static_cast<std::int32_t>(slot);
    return ZBAL_OK;
}

// Emptying the slot runs the destructor, which stops a group that is still in use. The slot itself
// stays, so other ids keep their meaning.
std::int32_t ZBAL_SyncGroupFree(std::int32_t id) {
    SyncGroup* g = nullptr;
    if (std::int32_t r = Group(id, &g); r != ZBAL_OK) return r;
    L().engine->syncGroups[static_cast<std::size_t>(id)].reset();
    return ZBAL_OK;
}

// The asset's audio group must be loaded when the sound is added. Play validates each request
// again, as the group can be unloaded in between. The track number returned counts from 0.
std::int32_t ZBAL_SyncGroupAddSound(std::int32_t id, std::int32_t assetId, std::int32_t* outTrack) {
    if (!L().engine) return NotInitialised();
    if (!outTrack) return NullArgument();
    SyncGroup* g = FindSyncGroup(id);
    if (!g) return MissingSyncGroup();
    AudioAsset* a = FindAsset(assetId);
    if (!a) return MissingAsset();
    if (!GroupIsLoaded(a->groupId)) return Fail(ZBAL_BAD_STATE, "Audio group for asset has not been loaded\n");
    g->AddTrack(static_cast<std::uint32_t>(assetId));
    *outTrack = static_cast<std::int32_t>(g->tracks.size()) - 1;
    return ZBAL_OK;
}

// Defines an exported call that looks up the group and runs one method on it. The code covers a
// missing engine or an unknown id only; a call that does not fit the group's state is logged and
// still returns ZBAL_OK.
#define SYNC_CALL(name, method)                                     \
    std::int32_t name(std::int32_t id) {                            \
        SyncGroup* g = nullptr;                                     \
        if (std::int32_t r = Group(id, &g); r != ZBAL_OK) return r; \
        g->method();                                                \
        return ZBAL_OK;                                             \
    }
SYNC_CALL(ZBAL_SyncGroupPlay, Play)
SYNC_CALL(ZBAL_SyncGroupPause, Pause)
SYNC_CALL(ZBAL_SyncGroupResume, Resume)
SYNC_CALL(ZBAL_SyncGroupStop, Stop)
#undef SYNC_CALL

std::int32_t ZBAL_SyncGroupGetPlaybackPosition(std::int32_t id, float* out) {
    if (!L().engine) return NotInitialised();
    if (!out) return NullArgument();
    SyncGroup* g = FindSyncGroup(id);
    if (!g) return MissingSyncGroup();
    *out = g->GetPlaybackPosition();
    return ZBAL_OK;
}

// A paused group counts as playing, so in state 2 this and ZBAL_SyncGroupIsPaused both give true.
// A group that is fading out (state 3) does not.
std::int32_t ZBAL_SyncGroupIsPlaying(std::int32_t id, bool* out) {
    if (!L().engine) return NotInitialised();
    if (!out) return NullArgument();
    SyncGroup* g = FindSyncGroup(id);
    if (!g) return MissingSyncGroup();
    *out = g->state == 1 || g->state == 2;
    return ZBAL_OK;
}

std::int32_t ZBAL_SyncGroupIsPaused(std::int32_t id, bool* out) {
    if (!L().engine) return NotInitialised();
    if (!out) return NullArgument();
    SyncGroup* g = FindSyncGroup(id);
    if (!g) return MissingSyncGroup();
    *out = g->state == 2;
    return ZBAL_OK;
}

// Hands out the raw state number, the one call here that tells a fading group (3) from a stopped
// one (0).
std::int32_t ZBAL_SyncGroupGetState(std::int32_t id, std::int32_t* out) {
    if (!L().engine) return NotInitialised();
    if (!out) return NullArgument();
    SyncGroup* g = FindSyncGroup(id);
    if (!g) return MissingSyncGroup();
    *out = g->state;
    return ZBAL_OK;
}
