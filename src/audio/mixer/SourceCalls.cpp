// The source and buffer calls of the call layer, on the current context.

#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

using namespace mixer;

namespace mixer_detail {
// Runs the source and buffer calls: a call takes the current context's lock, turns integer ids
// into objects, then reads or changes their fields, and without a context it has no effect.
// Playback calls do no mixing; they move a source between states and on or off the context's
// active list, and a fresh start is only recorded as waiting with the wanted state beside it.
// Buffers carry the sample pointer, frame count and loop range that sources read through their
// current buffer. The single-id playback calls go through the list versions, so both behave alike.
void QueueAppendBuffer(MixerSource* s, MixerBuffer* b);
}

namespace {

// Holds the current context's lock for a call; `context` is null without one.
struct CallScope {
    MixerContext* context;
    // The context is looked up once and kept, so the destructor leaves the same lock that was
    // entered even if the current context changes during the call.
    CallScope() : context(zbalcGetCurrentContext()) {
        if (context) context->lock.Enter();
    }
    ~CallScope() {
        if (context) context->lock.Leave();
    }
};

bool InRange(float v, float lo, float hi) { return !std::isnan(v) && v >= lo && v <= hi; }
// Infinity is refused as well as NaN, because the values checked here feed products and quotients
// in the mix. The maximum distance has its own test for that reason.
bool NonNegative(float v) { return !std::isnan(v) && v >= 0.0f && std::isfinite(v); }

// Starts or resumes a source. A new start does not join the active list here: it becomes waiting
// with savedState playing, while a paused source returns to the list at once.
void Play(MixerContext* c, MixerSource* s) {
    switch (s->state) {
    case kStateInitial:
    case kStateStopped: {
        s->state = kStateWaiting;
        s->savedState = kStatePlaying;
        // A stop not reported yet belongs to the sound before: reported
        // after this start it would end the new one.
        auto& ids = c->finishedIds;
        ids.erase(std::remove(ids.begin(), ids.end(), s->id), ids.end());
        break;
    }
    case kStatePaused:
        s->state = kStatePlaying;
        c->AddActive(s);
        break;
    case kStateWaiting:
        // Overrides a pause recorded while the source was waiting. The early return keeps the
        // start time and listener mask of the first play call.
        s->savedState = kStatePlaying;
        return;
    default:
        return;  // playing, fading
    }
    // Reached by a new start and by a resume alike, so both take the context's next listener mask
    // and the current tick as their start.
    s->listenerMask = c->nextListenerMask;
    s->scheduledStart = c->tickTime;
    s->paramsDirty = true;
    s->blockFrames = 0;
}

// A waiting source stays waiting and only its savedState changes, so the pending start ends up
// paused instead of playing. In other states than playing and waiting the state is left as it was.
void Pause(MixerContext* c, MixerSource* s) {
    c->RemoveActive(s);
    if (s->state == kStatePlaying)
        s->state = kStatePaused;
    else if (s->state == kStateWaiting)
        s->savedState = kStatePaused;
}

void Stop(MixerContext* c, MixerSource* s) {
    c->RemoveActive(s);
    if (s->state == kStatePlaying || s->state == kStatePaused || s->state == kStateWaiting ||
        s->state == kStateFading)
        c->ResetSource(s);
    else MixerSource_DetachQueue(s);  // a queue given to a source that never played goes back too
}

// Chooses between a fade and an immediate stop. A playing source that is audible goes to fading
// with a target gain of 0, and the flag 0 tells the caller it has not stopped yet. One that is
// silent, paused or waiting has nothing to fade, so it is reset and flagged 1. In other states the
// flag is not written, so the caller should set it beforehand.
void FadeStop(MixerContext* c, MixerSource* s, std::uint8_t* stopped) {
    if (s->state == kStatePlaying && s->appliedGain != 0.0f) {
        s->state = kStateFading;
        s->gain = 0.0f;
        if (stopped) *stopped = 0;
    } else if (s->state == kStatePlaying || s->state == kStatePaused || s->state == kStateWaiting) {
        c->ResetSource(s);
        if (stopped) *stopped = 1;
    }
}

// Applies f to each known id under a single lock, so another user of that lock sees the list
// either untouched or fully handled. Unknown ids are skipped without an error, yet i stays the
// position in the caller's array: for {7, 99, 8} with 99 unknown, f gets 0 and 2, which keeps the
// fade-stop flags lined up.
template <class F>
void ForEachId(int count, const std::int32_t* ids, F&& f) {
    CallScope scope;
    if (!scope.context || !ids || count <= 0) return;
    for (int i = 0; i < count; ++i)
        if (MixerSource* s = scope.context->FindSource(ids[i])) f(scope.context, s, i);
}

}  // namespace

void zbalGenSources(int count, std::int32_t* ids) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !ids || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        MixerSource* s;
        // Parked sources are reused before new ones are made, last parked first, and keep the id
        // they were created with. An id can therefore come back for a different sound after it was
        // deleted.
        if (!c->freeSources.empty()) {
            s = c->freeSources.back();
            c->freeSources.pop_back();
        } else {
            s = new MixerSource();
            s->id = c->nextSourceId++;
        }
        s->live = true;
        c->sources.push_back(s);
        // The list, the index and the live flag must agree: deletion undoes all three.
        c->sourceIndex[s->id] = s;
        ids[i] = s->id;
    }
}

void zbalDeleteSources(int count, const std::int32_t* ids) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !ids || count <= 0) return;
    // One pass over the source list with a set of the ids: deleting many
    // voices stays linear.
    std::unordered_set<std::int32_t> doomed(ids, ids + count);
    std::vector<MixerSource*> kept;
    kept.reserve(c->sources.size());
    for (MixerSource* s : c->sources) {
        if (!doomed.count(s->id)) {
            kept.push_back(s);
            continue;
        }
        // A parked source is not mixed: the mix walks live sources only.
        c->RemoveActive(s);
        // The queue is let go before parking, so a reused source does not start out tied to the
        // previous owner's queue.
        MixerSource_DetachQueue(s);
        s->live = false;
        c->sourceIndex.erase(s->id);
        // The object is parked, not freed, so pointers to it still point at a valid object.
        // Parking follows the order of the source list, not of the ids passed in.
        c->freeSources.push_back(s);
    }
    c->sources.swap(kept);
}

void zbalSourcePlay(std::int32_t id) { zbalSourcePlayv(1, &id); }
void zbalSourcePlayv(int count, const std::int32_t* ids) {
    ForEachId(count, ids, [](MixerContext* c, MixerSource* s, int) { Play(c, s); });
}
void zbalSourcePause(std::int32_t id) { zbalSourcePausev(1, &id); }
void zbalSourcePausev(int count, const std::int32_t* ids) {
    ForEachId(count, ids, [](MixerContext* c, MixerSource* s, int) { Pause(c, s); });
}
void zbalSourceStop(std::int32_t id) { zbalSourceStopv(1, &id); }
void zbalSourceStopv(int count, const std::int32_t* ids) {
    ForEachId(count, ids, [](MixerContext* c, MixerSource* s, int) { Stop(c, s); });
}
void zbalSourceFadeStop(std::int32_t id, std::uint8_t* stopped) { zbalSourceFadeStopv(1, &id, stopped); }
void zbalSourceFadeStopv(int count, const std::int32_t* ids, std::uint8_t* stopped) {
    ForEachId(count, ids, [stopped](MixerContext* c, MixerSource* s, int i) {
        FadeStop(c, s, stopped ? stopped + i : nullptr);
    });
}

// Throws away all queued audio and puts the source back to waiting, with its former state saved so
// that it can be taken up again.
void zbalSourceInvalidate(std::int32_t id) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return c->SetError(kInvalidName);
    if (s->bufferQueue) s->bufferQueue->Invalidate();
    // Counting every queued buffer as processed makes the release call below treat the whole queue
    // as finished, including buffers not yet played.
    s->processedCount = s->queuedCount;
    MixerSource_ReleaseProcessedBuffers(c, s);
    s->readPosition = 0;
    s->fraction = 0;
    // A source already waiting keeps its savedState. Saving again would overwrite the wanted state
    // with waiting itself.
    if (s->state != kStateWaiting) {
        c->RemoveActive(s);
        s->savedState = s->state;
        s->state = kStateWaiting;
    }
}

void zbalSourceQueueBuffers(std::int32_t id, int count, const std::int32_t* bufferIds) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !bufferIds || count <= 0) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return;
    for (int i = 0; i < count; ++i) {
        MixerBuffer* b = c->FindBuffer(bufferIds[i]);
        // Unknown ids and duplicates are skipped one by one; the remaining buffers of the call are
        // still appended in order.
        if (!b) continue;
        // A buffer sits in one queue at a time: queueing one that is already
        // in this queue would tie the links into a loop.
        bool queued = false;
        for (MixerBuffer* q = s->queueHead; q; q = q->queueNext)
            if (q == b) queued = true;
        if (queued) {
            c->SetError(kInvalidOperation);
            continue;
        }
        mixer_detail::QueueAppendBuffer(s, b);
    }
    // Only a source without a current buffer is pointed at the head of the queue, so appending to
    // one that is already reading does not move it back.
    if (!s->currentBuffer) s->currentBuffer = s->queueHead;
}

void zbalSourcei(std::int32_t id, int param, std::int32_t value) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return;
    switch (param) {
    case kSourceRelative:
    case kLooping:
    case kRecordProcessed:
        if (value != 0 && value != 1) return c->SetError(kInvalidValue);
        if (param == kSourceRelative) s->sourceRelative = value != 0;
        else if (param == kLooping) s->looping = value != 0;
        else s->recordProcessed = value != 0;
        return;
    case kBuffer: {
        // The buffer can be swapped only before the first play or after a stop. Elsewhere the read
        // position below would be reset under a source that is in use.
        if (s->state != kStateInitial && s->state != kStateStopped) return c->SetError(kInvalidValue);
        // An id that names no buffer leaves the source without one.
        s->currentBuffer = value == 0 ? nullptr : c->FindBuffer(value);
        s->readPosition = 0;
        s->fraction = 0;
        if (!s->currentBuffer) s->processedCount = 0;
        return;
    }
    case kSourceType:
        if (value != static_cast<std::int32_t>(kTypeStatic) && value != static_cast<std::int32_t>(kTypeStreaming) &&
            value != static_cast<std::int32_t>(kTypeUndetermined))
            return c->SetError(kInvalidValue);
        s->sourceType = static_cast<std::uint32_t>(value);
        return;
    // Leader and follower are linked both ways: syncLeader here and the partners set there. The
    // old link is removed first so the source is in the set of one leader at most. Naming the
    // source as its own leader just clears the link, which the getter then reports as -1.
    case kSyncLeader: {
        MixerSource* leader = c->FindSource(value);
        if (!leader) return c->SetError(kInvalidValue);
        if (s->syncLeader) MixerSource_RemovePartner(s->syncLeader, s);
        s->syncLeader = nullptr;
        if (leader != s) {
            s->syncLeader = leader;
            leader->partners.insert(s);
        }
        return;
    }
    case kDistanceModel:
        // Stored without a check. DistanceAttenuation answers 1 for a model it does not list, so
        // such a value means no attenuation.
        s->distanceModel = static_cast<std::uint32_t>(value);
        return;
    case kNonSpatial:
        // One-way: a value of 0 is accepted but does not turn spatial handling back on.
        if (value != 0) s->nonSpatial = true;
        return;
    default:
        c->SetError(kInvalidEnum);
    }
}

void zbalSourcef(std::int32_t id, int param, float value) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return;
    // Takes the result of the range check, so a refused value sets the error and leaves the old
    // field in place.
    auto set = [c](float* field, bool ok, float v) {
        if (!ok) return c->SetError(kInvalidValue);
        *field = v;
    };
    switch (param) {
    case kConeInnerAngle: return set(&s->coneInnerAngle, InRange(value, 0, 360), value);
    case kConeOuterAngle: return set(&s->coneOuterAngle, InRange(value, 0, 360), value);
    case kPitch: return set(&s->pitch, NonNegative(value), value);
    case kGain:
        if (!NonNegative(value)) return c->SetError(kInvalidValue);
        // During a fade the target gain must stay at the 0 set by FadeStop; a new value would
        // bring the sound back up. The value is still validated and then dropped.
        if (s->state != kStateFading) s->gain = value;
        return;
    case kMinGain: return set(&s->minGain, InRange(value, 0, 1), value);
    case kMaxGain: return set(&s->maxGain, InRange(value, 0, 1), value);
    case kReferenceDistance: return set(&s->referenceDistance, NonNegative(value), value);
    case kRolloffFactor: return set(&s->rolloffFactor, NonNegative(value), value);
    case kConeOuterGain: return set(&s->coneOuterGain, InRange(value, 0, 1), value);
    case kMaxDistance:
        // The largest float is the default and a valid setting.
        return set(&s->maxDistance, !std::isnan(value) && value >= 0.0f, std::isinf(value) ? FLT_MAX : value);
    case kDopplerFactor: return set(&s->dopplerFactor, InRange(value, 0, 1), value);
    case kSecOffset:
    case kSampleOffset: {
        if (!NonNegative(value)) return c->SetError(kInvalidValue);
        MixerBuffer* b = s->currentBuffer;
        if (!b) return;
        // Worked out in double, since a float cannot hold every frame number above 16777216. At
        // 44100 Hz, 1.5 seconds gives frame 66150.
        double frames = param == kSecOffset ? static_cast<double>(b->rate) * value : static_cast<double>(value);
        // Limiting to the length also keeps the conversion to 32 bits in range. In a buffer of
        // 48000 frames, a request for frame 96000 lands on 48000, the end.
        if (frames > b->length) frames = b->length;
        s->readPosition = static_cast<std::uint32_t>(frames);
        s->fraction = 0;
        return;
    }
    case kByteOffset:
        // The value is validated but has no effect on the position, and both getters report 0 for
        // this parameter.
        if (!NonNegative(value)) return c->SetError(kInvalidValue);
        return;
    default:
        c->SetError(kInvalidEnum);
    }
}

void zbalSource3f(std::int32_t id, int param, float x, float y, float z) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return;
    float* target = param == kPosition ? s->position
                    : param == kDirection ? s->direction
                    : param == kVelocity ? s->velocity
                                         : nullptr;
    if (!target) return c->SetError(kInvalidEnum);
    // All three components are tested before the first write, so a refused call cannot leave a
    // vector half changed.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return c->SetError(kInvalidValue);
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void zbalSourceListenerMask(std::int32_t id, std::uint32_t mask) {
    CallScope scope;
    if (!scope.context) return;
    // Play overwrites this mask with the context's nextListenerMask when it starts or resumes a
    // source, so a mask for one source has to be set after the play call.
    if (MixerSource* s = scope.context->FindSource(id)) s->listenerMask = mask;
}

// The parameter alone decides what the untyped pointer is cast to, so the caller must pass a
// MixerBus for the bus and a BufferQueue for the queue.
void zbalSourcep(std::int32_t id, int param, void* pointer) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return c->SetError(kInvalidName);
    if (param == kSourceBus)
        s->bus = static_cast<MixerBus*>(pointer);
    else if (param == kSourceBufferQueue) {
        // A queue replaced before the source let go of it is released first.
        if (s->bufferQueue && s->bufferQueue != pointer) MixerSource_DetachQueue(s);
        s->bufferQueue = static_cast<BufferQueue*>(pointer);
    } else c->SetError(kInvalidEnum);
}

void zbalSourced(std::int32_t id, int param, double seconds) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerSource* s = c->FindSource(id);
    if (!s) return;
    if (param != kBufferLoopStart && param != kBufferLoopEnd) return c->SetError(kInvalidEnum);
    // Loop points are stored in the buffer, not in the source, so a change is shared by every
    // source that reads this buffer. Without a current buffer there is nowhere to keep them.
    if (!s->currentBuffer) return;
    if (param == kBufferLoopStart)
        s->currentBuffer->SetLoopStart(seconds);
    else
        s->currentBuffer->SetLoopEnd(seconds);
}

void zbalGetSourcei(std::int32_t id, int param, std::int32_t* value) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    if (!value) return c->SetError(kInvalidValue);
    MixerSource* s = c->FindSource(id);
    if (!s) return c->SetError(kInvalidName);
    switch (param) {
    case kSourceRelative: *value = s->sourceRelative; return;
    case kLooping: *value = s->looping; return;
    // Reports only whether a buffer is attached, not its id.
    case kBuffer: *value = s->currentBuffer ? 1 : 0; return;
    case kSourceState: *value = static_cast<std::int32_t>(s->state); return;
    case kBuffersQueued: *value = s->queuedCount; return;
    case kBuffersProcessed: *value = s->processedCount; return;
    case kPendingState: *value = static_cast<std::int32_t>(s->savedState); return;
    case kSourceType: *value = static_cast<std::int32_t>(s->sourceType); return;
    case kSyncLeader: *value = s->syncLeader ? s->syncLeader->id : -1; return;
    case kRecordProcessed: *value = s->recordProcessed; return;
    case kDistanceModel: *value = static_cast<std::int32_t>(s->distanceModel); return;
    case kSampleOffset:
        *value = (s->state == kStatePlaying || s->state == kStatePaused) ? static_cast<std::int32_t>(s->readPosition) : 0;
        return;
    case kByteOffset: *value = 0; return;
    case kConeInnerAngle:
    case kConeOuterAngle:
    case kReferenceDistance:
    case kRolloffFactor:
    case kMaxDistance:
    case kSecOffset:
    case kDopplerFactor: {
        float f = 0.0f;
        // This enters the context's lock a second time on the same thread, so the lock has to
        // allow nested entry.
        zbalGetSourcef(id, param, &f);
        // Saturating truncation: the default maximum distance does not fit.
        *value = f >= 2147483647.0f ? 2147483647 : static_cast<std::int32_t>(f);
        return;
    }
    default:
        c->SetError(kInvalidEnum);
    }
}

void zbalGetSourcef(std::int32_t id, int param, float* value) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    if (!value) return c->SetError(kInvalidValue);
    MixerSource* s = c->FindSource(id);
    if (!s) return c->SetError(kInvalidName);
    switch (param) {
    case kConeInnerAngle: *value = s->coneInnerAngle; return;
    case kConeOuterAngle: *value = s->coneOuterAngle; return;
    case kPitch: *value = s->pitch; return;
    // Returns the gain in effect, not the target stored by zbalSourcef, so the two can differ, for
    // example during a fade.
    case kGain: *value = s->appliedGain; return;
    case kMinGain: *value = s->minGain; return;
    case kMaxGain: *value = s->maxGain; return;
    case kReferenceDistance: *value = s->referenceDistance; return;
    case kRolloffFactor: *value = s->rolloffFactor; return;
    case kConeOuterGain: *value = s->coneOuterGain; return;
    case kMaxDistance: *value = s->maxDistance; return;
    case kSecOffset: *value = static_cast<float>(s->GetOffsetSeconds()); return;
    case kSampleOffset:
        *value = (s->state == kStatePlaying || s->state == kStatePaused) ? static_cast<float>(s->readPosition) : 0.0f;
        return;
    case kByteOffset: *value = 0.0f; return;
    case kDopplerFactor: *value = s->dopplerFactor; return;
    default: c->SetError(kInvalidEnum);
    }
}

void zbalDistanceModel(std::uint32_t model) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    if (model == 0 || (model >= kInverseDistance && model <= kExponentDistanceFaded))
        c->distanceModel = model;
    else
        c->SetError(kInvalidValue);
}

// Hands out one id per call from the front of the source's list; a caller drains it by repeating
// until false. The lookup uses the id as a key only, so it does not need a live source. On false,
// bufferId is not written.
bool zbalTakeProcessedBuffer(std::int32_t sourceId, std::int32_t* bufferId) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !bufferId) return false;
    auto it = c->processedIds.find(sourceId);
    if (it == c->processedIds.end() || it->second.empty()) return false;
    *bufferId = it->second.front();
    it->second.pop_front();
    return true;
}

// ---- buffers --------------------------------------------------------------------

int MixerBuffer::Channels() const { return zbalFormatChannels(format); }
int MixerBuffer::BytesPerSample() const { return zbalFormatBytesPerSample(format); }

// Checks everything before the first write, so a refused call leaves the buffer as it was. The
// samples are not copied: the memory must stay valid for as long as the buffer is used. Returns 0
// or an error code for the caller to record.
std::uint32_t MixerBuffer::SetData(const void* samples, std::int64_t bytes, std::int64_t sampleRate, int formatCode) {
    int frameSize = zbalFormatChannels(formatCode) * zbalFormatBytesPerSample(formatCode);
    if (frameSize <= 0) return kInvalidEnum;
    // Only whole frames are accepted. For 16-bit stereo a frame is 4 bytes, so 176400 bytes give
    // 44100 frames, while 176402 bytes are refused.
    if (bytes <= 0 || bytes > 0xFFFFFFFFLL || bytes % frameSize != 0 || !samples) return kInvalidValue;
    // A rate of 0 or less would make every step and offset meaningless.
    if (sampleRate <= 0 || sampleRate > 0x7FFFFFFF) return kInvalidValue;
    data = static_cast<const std::uint8_t*>(samples);
    size = static_cast<std::uint32_t>(bytes);
    format = formatCode;
    rate = static_cast<std::uint32_t>(sampleRate);
    length = static_cast<std::uint32_t>(bytes / frameSize);
    // New data resets the loop to the whole buffer, so loop points must be set after the data.
    loopStart = 0;
    loopEnd = length;
    return 0;
}

// Converts to a frame number, rounding down, and saturates at both ends because casting a double
// outside the 32-bit range is undefined.
static std::uint32_t SecondsToFrames(double rate, double seconds) {
    double f = rate * seconds;
    if (!(f > 0.0)) return 0;  // negative and NaN
    if (f >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(f);
}

// Keeps the start at least one frame below the end: with an end of 1000, any later request gives
// 999. Each setter clamps against the other's current value, so moving a loop from 0..100 to
// 500..900 needs the end first; start first would stick at 99.
void MixerBuffer::SetLoopStart(double seconds) {
    std::uint32_t f = SecondsToFrames(rate, seconds);
    std::uint32_t e = loopEnd ? loopEnd : length;
    // Guards the subtraction: for an empty buffer e is 0, and e - 1 would wrap to a huge frame
    // number.
    std::uint32_t limit = e <= 1 ? 0 : e - 1;
    loopStart = f < limit ? f : limit;
}

void MixerBuffer::SetLoopEnd(double seconds) {
    std::uint32_t f = SecondsToFrames(rate, seconds);
    // A request that comes to frame 0, including a negative or NaN one, means the end of the
    // buffer.
    if (f == 0) f = length;
    // Holds the end above the start without passing the length. With a start of 400 in 1000
    // frames, a request for frame 100 gives 401.
    std::uint32_t lower = loopStart + 1 < length ? loopStart + 1 : length;
    if (f < lower) f = lower;
    if (f > length) f = length;
    loopEnd = f;
}

void zbalGenBuffers(int count, std::int32_t* ids) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !ids || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        MixerBuffer* b = new MixerBuffer();
        // Unlike source ids, buffer ids just count up and are not taken from deleted buffers.
        b->id = c->nextBufferId++;
        c->buffers.emplace(b->id, b);
        ids[i] = b->id;
    }
}

void zbalDeleteBuffers(int count, const std::int32_t* ids) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c || !ids || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        auto it = c->buffers.find(ids[i]);
        if (it == c->buffers.end()) continue;
        MixerBuffer* b = it->second;
        // Removed from the map before it is freed, so a repeated id in the list finds nothing and
        // is skipped.
        c->buffers.erase(it);
        if (b->ownsData) std::free(const_cast<std::uint8_t*>(b->data));
        delete b;
    }
}

int zbalIsBuffer(std::int32_t id) {
    CallScope scope;
    return scope.context && scope.context->FindBuffer(id) ? 1 : 0;
}

void zbalBufferData(std::int32_t id, int format, const void* data, std::int64_t bytes, std::int64_t rate) {
    CallScope scope;
    MixerContext* c = scope.context;
    if (!c) return;
    MixerBuffer* b = c->FindBuffer(id);
    if (!b || bytes <= 0) return c->SetError(kInvalidValue);
    // The format is checked here because SetData itself only requires a positive frame size.
    if (!zbalFormatIsBufferFormat(format)) return c->SetError(kInvalidEnum);
    if (std::uint32_t code = b->SetData(data, bytes, rate, format)) c->SetError(code);
}

void zbalBufferName(std::int32_t id, const char* name) {
    CallScope scope;
    if (!scope.context) return;
    if (MixerBuffer* b = scope.context->FindBuffer(id)) b->name = name ? name : "";
}

// Passes the sample memory to the buffer: zbalDeleteBuffers will release it with std::free, so it
// must come from malloc or its relatives, and the caller must not free it as well.
void zbalBufferOwnData(std::int32_t id) {
    CallScope scope;
    if (!scope.context) return;
    if (MixerBuffer* b = scope.context->FindBuffer(id)) b->ownsData = true;
}
