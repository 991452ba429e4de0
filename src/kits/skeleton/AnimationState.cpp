// The animation state: tracks of entries, their queues, mixing between
// entries and the notifications of what happened.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kits/skeleton/KitMath.h"
#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {
// Plays animations on numbered tracks and blends them into a skeleton. A track slot holds the
// current entry, which links through next to the queued ones and through mixingFrom to those
// fading out. Per frame, Update advances times and switches entries, then Apply poses the skeleton
// and records the times that the next Update takes as the last ones. Notifications collect in
// m_queue until Drain delivers them, and Drain also deletes entries that ended or were disposed
// of. A queued Start or End makes the next Apply work out afresh how timelines of mixing entries
// share properties.
constexpr int kSubsequent = 0, kFirst = 1, kHoldSubsequent = 2, kHoldFirst = 3, kHoldMix = 4;
// Offsets added to m_unkeyedState to mark a slot. Apply raises the counter by 2, so old marks go
// stale without a sweep: with the counter at 4 the marks are 5 and 6, and at 6 neither is above
// it.
constexpr int kSetup = 1, kCurrent = 2;
// A rotation slot whose last difference is not known yet: it counts as
// neither side of a crossing.
const double kNoDiff = std::nan("");
double Signum(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
}  // namespace

// The pair is ordered and matched by address, so a mix from A to B says nothing about B to A.
// Setting a pair again replaces its duration.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, double duration) {
    for (Mix& m : mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    mixes.push_back(Mix{from, to, duration});
}

double AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

double TrackEntry::TrackComplete() const {
    double duration = animationEnd - animationStart;
    if (duration != 0) {
        // The end of the loop pass in progress: with duration 2 and track time 5, 2 * (1 + 2) = 6.
        if (loop) return duration * (1 + static_cast<int>(trackTime / duration));
        if (trackTime < duration) return duration;
    }
    // Reached when the duration is zero or a single pass is already over, so the completion time
    // is now.
    return trackTime;
}

double TrackEntry::AnimationTime() const {
    if (loop) {
        double duration = animationEnd - animationStart;
        // fmod by zero would give NaN.
        if (duration == 0) return animationStart;
        // With start 1, end 3 and track time 5, fmod(5, 2) + 1 = 2.
        return std::fmod(trackTime, duration) + animationStart;
    }
    return std::min(trackTime + animationStart, animationEnd);
}

const Animation& AnimationState::EmptyAnimation() {
    // A static object: its name fits the string's own buffer, so it holds
    // no block of any memory hook.
    static const Animation empty("<empty>", Vec<Own<Timeline>>(), 0);
    return empty;
}

AnimationState::AnimationState(const AnimationStateData& d) : data(d) {}

AnimationState::~AnimationState() {
    // Each track's queue and every entry it mixes from, each once (an entry
    // that was mixed out still points at the one that followed it).
    Vec<TrackEntry*> all;
    // An entry may be reachable by more than one path, and adding it twice would delete it twice.
    auto add = [&](TrackEntry* e) {
        if (e && std::find(all.begin(), all.end(), e) == all.end()) all.push_back(e);
    };
    for (TrackEntry* entry : tracks) {
        for (TrackEntry* e = entry; e; e = e->next) {
            add(e);
            for (TrackEntry* from = e->mixingFrom; from; from = from->mixingFrom) add(from);
        }
    }
    // Emptied before the drain, so listeners called from it find no tracks.
    tracks.clear();
    for (TrackEntry* e : all) Queue(EventType::Dispose, e);
    // Drain returns at once while the flag is set, which would leave the entries undeleted.
    m_drainDisabled = false;
    Drain();
}

void AnimationState::Queue(EventType t, TrackEntry* e, const Event* ev) {
    m_queue.push_back(Queued{t, e, ev});
    // Start and End change which entries shape the pose, so the timeline modes must be rebuilt
    // before the next Apply.
    if (t == EventType::Start || t == EventType::End) m_animationsChanged = true;
}

void AnimationState::Drain() {
    // A listener may call back into this class. The nested Drain returns here, and the outer loop
    // reaches whatever was queued, since it reads the size again on each pass.
    if (m_drainDisabled) return;
    m_drainDisabled = true;
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        // Copied, because a listener that queues more can make the vector reallocate.
        Queued q = m_queue[i];
        auto notify = [&](EventType t) {
            if (q.entry->listener) q.entry->listener(*this, t, *q.entry, q.event);
            if (listener) listener(*this, t, *q.entry, q.event);
        };
        switch (q.type) {
        // An ended entry gets End and then Dispose, and is deleted after both. Pointers to it held
        // elsewhere are invalid from then on.
        case EventType::End: notify(EventType::End); [[fallthrough]];
        case EventType::Dispose:
            notify(EventType::Dispose);
            delete q.entry;
            break;
        default: notify(q.type); break;
        }
    }
    m_queue.clear();
    m_drainDisabled = false;
}

void AnimationState::Update(double delta) {
    delta *= timeScale;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        TrackEntry* current = tracks[i];
        if (!current) continue;
        // Promotes what the last Apply recorded, so the span from last to current time covers what
        // has not been played yet.
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        double currentDelta = delta * current->timeScale;
        if (current->delay > 0) {
            current->delay -= currentDelta;
            if (current->delay > 0) continue;
            // The part of the frame left after the delay still counts: delay 0.3 and delta 0.5
            // leave -0.2, so the entry advances by 0.2.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        TrackEntry* next = current->next;
        if (next) {
            // The delay of a queued entry is measured in the track time of the one before it.
            double nextTime = current->trackLast - next->delay;
            if (nextTime >= 0) {
                next->delay = 0;
                // The overshoot is turned back into unscaled time before this frame is added. With
                // trackLast 2.1, delay 2, delta 0.1 and scales of 1, the new entry starts at 0.2.
                next->trackTime +=
                    current->timeScale == 0 ? 0 : (nextTime / current->timeScale + delta) * next->timeScale;
                current->trackTime += currentDelta;
                SetCurrent(static_cast<int>(i), next, true);
                // The continue below skips UpdateMixingFrom, so the mix times along the chain are
                // advanced here.
                while (next->mixingFrom) {
                    next->mixTime += delta;
                    next = next->mixingFrom;
                }
                continue;
            }
        } else if (current->trackLast >= current->trackEnd && !current->mixingFrom) {
            // The track has played past its end with nothing queued and nothing fading out, so its
            // slot is emptied.
            tracks[i] = nullptr;
            Queue(EventType::End, current);
            ClearNext(current);
            continue;
        }
        // True means that all mixes down the chain are over, so what remains of it is unlinked and
        // ended.
        if (current->mixingFrom && UpdateMixingFrom(current, delta)) {
            TrackEntry* from = current->mixingFrom;
            current->mixingFrom = nullptr;
            if (from) from->mixingTo = nullptr;
            while (from) {
                Queue(EventType::End, from);
                from = from->mixingFrom;
            }
        }
        current->trackTime += currentDelta;
    }
    // Listeners run after all tracks have moved, not halfway through the loop.
    Drain();
}

// Works from the oldest entry up, and returns true when no mix at or below this level is still
// running.
bool AnimationState::UpdateMixingFrom(TrackEntry* to, double delta) {
    TrackEntry* from = to->mixingFrom;
    if (!from) return true;
    bool finished = UpdateMixingFrom(from, delta);
    from->animationLast = from->nextAnimationLast;
    from->trackLast = from->nextTrackLast;
    // Asking for mixTime above 0 keeps the outgoing entry for at least one step even when the mix
    // duration is 0, so Apply can still mix it out.
    if (to->mixTime > 0 && to->mixTime >= to->mixDuration) {
        if (from->totalAlpha == 0 || to->mixDuration == 0) {
            // Takes the finished entry out of the middle of the chain and joins its neighbours.
            // totalAlpha of 0 means its last mixing pass added nothing to the pose.
            to->mixingFrom = from->mixingFrom;
            if (from->mixingFrom) from->mixingFrom->mixingTo = to;
            to->interruptAlpha = from->interruptAlpha;
            Queue(EventType::End, from);
        }
        // Even when this mix is over, an older one may still be running, and true would make
        // Update end the whole chain.
        return finished;
    }
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
    return false;
}

bool AnimationState::Apply(Skeleton& skeleton) {
    // Must come before any timeline is applied, since the loops below index timelineMode and
    // timelineHoldMix by timeline.
    if (m_animationsChanged) AnimationsChanged();
    bool applied = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        TrackEntry* current = tracks[i];
        if (!current || current->delay > 0) continue;
        applied = true;
        // Track 0 lays the base pose with First; higher tracks blend over it in the way their
        // entry asks.
        MixBlend blend = i == 0 ? MixBlend::First : current->mixBlend;
        double mix = current->alpha;
        // Older entries are posed first, and the fraction returned scales this entry on top of
        // them.
        if (current->mixingFrom) mix *= ApplyMixingFrom(current, skeleton, blend);
        else if (current->trackTime >= current->trackEnd && !current->next) mix = 0;
        double animationLast = current->animationLast, animationTime = current->AnimationTime();
        double applyTime = animationTime;
        Vec<Event*>* applyEvents = &m_events;
        if (current->reverse) {
            // Playing backwards mirrors the time, so 0.5 of a duration of 2 reads 1.5. Events are
            // not collected in this case.
            applyTime = current->animation->duration - applyTime;
            applyEvents = nullptr;
        }
        const auto& timelines = current->animation->timelines;
        std::size_t count = timelines.size();
        // At full weight on track 0, or when adding, the timeline modes and stored rotations are
        // not needed.
        if ((i == 0 && mix == 1) || blend == MixBlend::Add) {
            for (std::size_t ii = 0; ii < count; ++ii) {
                const Timeline& t = *timelines[ii];
                if (t.kind == TimelineKind::Attachment) ApplyAttachmentTimeline(t, skeleton, applyTime, blend, true);
                else t.Apply(skeleton, animationLast, applyTime, applyEvents, mix, blend, MixDirection::In);
            }
        } else {
            // The buffer holds two numbers per timeline. A wrong size means it was cleared or
            // never filled, so there is no earlier rotation to continue from.
            bool firstFrame = current->timelinesRotation.size() != count * 2;
            if (firstFrame) current->timelinesRotation.resize(count * 2, kNoDiff);
            for (std::size_t ii = 0; ii < count; ++ii) {
                const Timeline& t = *timelines[ii];
                // A property already keyed by an earlier entry is blended over the present pose;
                // otherwise blending starts from the setup pose.
                MixBlend timelineBlend = current->timelineMode[ii] == kSubsequent ? blend : MixBlend::Setup;
                if (t.kind == TimelineKind::Rotate)
                    ApplyRotateTimeline(t, skeleton, applyTime, mix, timelineBlend, current->timelinesRotation,
                                        static_cast<int>(ii) * 2, firstFrame);
                else if (t.kind == TimelineKind::Attachment)
                    ApplyAttachmentTimeline(t, skeleton, applyTime, blend, true);
                else t.Apply(skeleton, animationLast, applyTime, applyEvents, mix, timelineBlend, MixDirection::In);
            }
        }
        QueueEvents(current, animationTime);
        // The buffer is shared by all entries, so leftovers would be reported for the next one.
        m_events.clear();
        // Kept apart from animationLast until the next Update, so the span being played does not
        // change within a frame.
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }
    // Slots still carrying this mark were touched in this pass, but by no timeline allowed to keep
    // its attachment, so they return to their setup attachment.
    int setupState = m_unkeyedState + kSetup;
    for (auto& slot : skeleton.slots) {
        if (slot->attachmentState == setupState) {
            slot->SetAttachment(slot->data.hasAttachment
                                    ? skeleton.GetAttachment(slot->data.index, slot->data.attachmentName)
                                    : nullptr);
        }
    }
    m_unkeyedState += 2;
    Drain();
    return applied;
}

// Poses the entries that fade out below the given one, oldest first, and returns how far that one
// has come in, from 0 to 1.
double AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
    TrackEntry* from = to->mixingFrom;
    if (from->mixingFrom) ApplyMixingFrom(from, skeleton, blend);
    double mix;
    if (to->mixDuration == 0) {
        mix = 1;
        // An instant switch gives mix 1, so alphaMix is 0, and Setup takes faded timelines
        // straight back to the setup pose.
        if (blend == MixBlend::First) blend = MixBlend::Setup;
    } else {
        mix = to->mixTime / to->mixDuration;
        if (mix > 1) mix = 1;
        if (blend != MixBlend::First) blend = from->mixBlend;
    }
    // Attachments and draw order cannot be blended by degrees, so they follow the outgoing entry
    // until the mix reaches its threshold.
    bool attachments = mix < from->attachmentThreshold, drawOrder = mix < from->drawOrderThreshold;
    const auto& timelines = from->animation->timelines;
    std::size_t count = timelines.size();
    // Held timelines keep alphaHold, while the others fade: with alphaHold 1 and mix 0.25,
    // alphaMix is 0.75. interruptAlpha lowers both if an earlier mix was cut short.
    double alphaHold = from->alpha * to->interruptAlpha, alphaMix = alphaHold * (1 - mix);
    double animationLast = from->animationLast, animationTime = from->AnimationTime(), applyTime = animationTime;
    Vec<Event*>* events = nullptr;
    if (from->reverse) applyTime = from->animation->duration - applyTime;
    else if (mix < from->eventThreshold) events = &m_events;
    if (blend == MixBlend::Add) {
        for (std::size_t ii = 0; ii < count; ++ii)
            timelines[ii]->Apply(skeleton, animationLast, applyTime, events, alphaMix, blend, MixDirection::Out);
    } else {
        bool firstFrame = from->timelinesRotation.size() != count * 2;
        if (firstFrame) from->timelinesRotation.resize(count * 2, kNoDiff);
        // Summed up again below, as UpdateMixingFrom reads it to decide whether the entry can be
        // dropped.
        from->totalAlpha = 0;
        for (std::size_t ii = 0; ii < count; ++ii) {
            const Timeline& t = *timelines[ii];
            MixDirection direction = MixDirection::Out;
            MixBlend timelineBlend;
            double alpha;
            switch (from->timelineMode[ii]) {
            case kSubsequent:
                // The continue belongs to the for loop, so the timeline is skipped and adds
                // nothing to totalAlpha.
                if (!drawOrder && t.kind == TimelineKind::DrawOrder) continue;
                timelineBlend = blend;
                alpha = alphaMix;
                break;
            case kFirst:
                timelineBlend = MixBlend::Setup;
                alpha = alphaMix;
                break;
            case kHoldSubsequent:
                timelineBlend = blend;
                alpha = alphaHold;
                break;
            case kHoldFirst:
                timelineBlend = MixBlend::Setup;
                alpha = alphaHold;
                break;
            default: {
                timelineBlend = MixBlend::Setup;
                TrackEntry* holdMix = from->timelineHoldMix[ii];
                // Holds the value until a later entry that lacks the property mixes in, then fades
                // with that mix: 0.1 of 0.4 leaves 0.75. max stops it at 0 once that mix is over.
                alpha = alphaHold * std::max(0.0, 1 - holdMix->mixTime / holdMix->mixDuration);
                break;
            }
            }
            from->totalAlpha += alpha;
            if (t.kind == TimelineKind::Rotate) {
                ApplyRotateTimeline(t, skeleton, applyTime, alpha, timelineBlend, from->timelinesRotation,
                                    static_cast<int>(ii) * 2, firstFrame);
            } else if (t.kind == TimelineKind::Attachment) {
                ApplyAttachmentTimeline(t, skeleton, applyTime, timelineBlend, attachments);
            } else {
                if (drawOrder && t.kind == TimelineKind::DrawOrder && timelineBlend == MixBlend::Setup)
                    direction = MixDirection::In;
                t.Apply(skeleton, animationLast, applyTime, events, alpha, timelineBlend, direction);
            }
        }
    }
    // An instant mix reports neither events nor completion for the entry going out.
    if (to->mixDuration > 0) QueueEvents(from, animationTime);
    m_events.clear();
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    return mix;
}

void AnimationState::ApplyAttachmentTimeline(const Timeline& t, Skeleton& skeleton, double time, MixBlend blend,
                                             bool attachments) {
    Slot& slot = *skeleton.slots[static_cast<std::size_t>(t.index)];
    if (!slot.bone.active) return;
    if (time < t.frames[0]) {
        // Before the first key, these two blends show the setup attachment; others leave the slot
        // as it is.
        if (blend == MixBlend::Setup || blend == MixBlend::First)
            SetAttachmentFor(skeleton, slot, slot.data.hasAttachment ? &slot.data.attachmentName : nullptr,
                             attachments);
    } else {
        std::size_t f = static_cast<std::size_t>(Timeline::Search(t.frames, time, 1));
        // A key without a name empties the slot.
        SetAttachmentFor(skeleton, slot, t.hasName[f] ? &t.names[f] : nullptr, attachments);
    }
    // Marks the slot for reset unless this pass has marked it already. With the counter at 4, a
    // slot at 6 stays there, while a slot at 5 can still be raised to 6 by a later timeline.
    if (slot.attachmentState <= m_unkeyedState) slot.attachmentState = m_unkeyedState + kSetup;
}

void AnimationState::SetAttachmentFor(Skeleton& skeleton, Slot& slot, const Str* name, bool attachments) {
    slot.SetAttachment(name ? skeleton.GetAttachment(slot.data.index, *name) : nullptr);
    if (attachments) slot.attachmentState = m_unkeyedState + kCurrent;
}

// Mixes a rotation while remembering which way round it is going. Slot k holds the total turn and
// k + 1 the last difference, so the bone does not flip to the other side when the shorter way
// changes between frames.
void AnimationState::ApplyRotateTimeline(const Timeline& t, Skeleton& skeleton, double time, double alpha,
                                         MixBlend blend, Vec<double>& rotations, int i, bool firstFrame) {
    std::size_t k = static_cast<std::size_t>(i);
    if (firstFrame) rotations[k] = 0;
    // Nothing is mixed at full weight, so no direction is needed and the stored difference is left
    // alone.
    if (alpha == 1) {
        t.Apply(skeleton, 0, time, nullptr, 1, blend, MixDirection::In);
        return;
    }
    Bone& bone = *skeleton.bones[static_cast<std::size_t>(t.index)];
    if (!bone.active) return;
    double r1, r2;
    if (time < t.frames[0]) {
        switch (blend) {
        case MixBlend::Setup: bone.rotation = bone.data.rotation; return;
        case MixBlend::First:
            r1 = bone.rotation;
            r2 = bone.data.rotation;
            break;
        default: return;
        }
    } else {
        // r1 is the angle to start from and r2 the angle the timeline asks for.
        r1 = blend == MixBlend::Setup ? bone.data.rotation : bone.rotation;
        r2 = bone.data.rotation + t.CurveValue(time);
    }
    double total, diff = r2 - r1;
    diff = WrapDegrees(diff);
    if (diff == 0) {
        total = rotations[k];
    } else {
        double lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            // With equal differences no change of sign is seen, so the first frame simply takes
            // the direction of diff.
            lastDiff = diff;
        } else {
            lastTotal = rotations[k];
            lastDiff = rotations[k + 1];
        }
        bool current = diff > 0, dir = lastTotal >= 0;
        // A change of sign from a small difference means the two angles passed each other, so the
        // direction really turns. From 10 to -5 the total becomes -5. From a large difference it
        // means the far side was passed, and the old direction stays.
        if (Signum(lastDiff) != Signum(diff) && std::fabs(lastDiff) <= 90) {
            // Moves on a turn when the total is near a full one: total 350, last difference -10
            // and diff 5 give 710, and then 5 + 360 = 365.
            if (std::fabs(lastTotal) > 180) lastTotal += 360 * Signum(lastTotal);
            dir = current;
        }
        total = diff + lastTotal - std::fmod(lastTotal, 360);
        // Keeps turning the same way: total 170 and diff -170 give -170 first, then 190 here, so
        // the bone moves 20 on instead of swinging back.
        if (dir != current) total += 360 * Signum(lastTotal);
        rotations[k] = total;
    }
    rotations[k + 1] = diff;
    bone.rotation = r1 + total * alpha;
}

// Queues collected events around Complete, so those from before a loop wraps are reported ahead of
// it and those from the new pass after it.
void AnimationState::QueueEvents(TrackEntry* entry, double animationTime) {
    double animationStart = entry->animationStart, animationEnd = entry->animationEnd;
    double duration = animationEnd - animationStart;
    double trackLastWrapped = std::fmod(entry->trackLast, duration);
    std::size_t i = 0, n = m_events.size();
    for (; i < n; ++i) {
        const Event* e = m_events[i];
        // An event earlier than the last wrapped time belongs to the next pass. With duration 2,
        // last time 1.9 and now 2.1, an event at 1.95 is queued here and one at 0.05 is left for
        // the second loop.
        if (e->time < trackLastWrapped) break;
        if (e->time > animationEnd) continue;
        Queue(EventType::Event, entry, e);
    }
    bool complete;
    // The wrapped time going down shows that a loop ended: 1.9 is above 0.1. A zero duration
    // completes at each call.
    if (entry->loop) complete = duration == 0 || trackLastWrapped > std::fmod(entry->trackTime, duration);
    else complete = animationTime >= animationEnd && entry->animationLast < animationEnd;
    if (complete) Queue(EventType::Complete, entry);
    for (; i < n; ++i) {
        const Event* e = m_events[i];
        if (e->time < animationStart) continue;
        Queue(EventType::Event, entry, e);
    }
}

void AnimationState::ClearTracks() {
    bool old = m_drainDisabled;
    // Holds back listeners until all tracks are cleared.
    m_drainDisabled = true;
    for (std::size_t i = 0; i < tracks.size(); ++i) ClearTrack(static_cast<int>(i));
    tracks.clear();
    // Restores the earlier value instead of false, so a call made from a listener stays inside the
    // outer Drain.
    m_drainDisabled = old;
    Drain();
}

void AnimationState::ClearTrack(int trackIndex) {
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= tracks.size()) return;
    TrackEntry* current = tracks[static_cast<std::size_t>(trackIndex)];
    if (!current) return;
    Queue(EventType::End, current);
    ClearNext(current);
    TrackEntry* entry = current;
    while (true) {
        TrackEntry* from = entry->mixingFrom;
        if (!from) break;
        Queue(EventType::End, from);
        // The links are cut while the entries still exist; the Drain below may delete them.
        entry->mixingFrom = nullptr;
        entry->mixingTo = nullptr;
        entry = from;
    }
    tracks[static_cast<std::size_t>(current->trackIndex)] = nullptr;
    Drain();
}

void AnimationState::SetCurrent(int index, TrackEntry* current, bool interrupt) {
    TrackEntry* from = ExpandToIndex(index);
    tracks[static_cast<std::size_t>(index)] = current;
    if (from) {
        if (interrupt) Queue(EventType::Interrupt, from);
        current->mixingFrom = from;
        from->mixingTo = current;
        current->mixTime = 0;
        // The replaced entry was itself still mixing in, so older entries weigh only as much as it
        // had reached: 0.1 of 0.4 scales by 0.25.
        if (from->mixingFrom && from->mixDuration > 0)
            current->interruptAlpha *= std::min(1.0, from->mixTime / from->mixDuration);
        // The empty buffer makes the next mixing pass start its rotation directions afresh.
        from->timelinesRotation.clear();
    }
    Queue(EventType::Start, current);
}

// Grows the list with empty slots when needed. The index must not be negative; the public callers
// check that first.
TrackEntry* AnimationState::ExpandToIndex(int index) {
    if (static_cast<std::size_t>(index) < tracks.size()) return tracks[static_cast<std::size_t>(index)];
    tracks.resize(static_cast<std::size_t>(index) + 1, nullptr);
    return nullptr;
}

TrackEntry* AnimationState::GetCurrent(int trackIndex) const {
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= tracks.size()) return nullptr;
    return tracks[static_cast<std::size_t>(trackIndex)];
}

TrackEntry* AnimationState::NewEntry(int trackIndex, const Animation* animation, bool loop, TrackEntry* last) {
    auto* e = new TrackEntry();
    e->trackIndex = trackIndex;
    e->animation = animation;
    e->loop = loop;
    e->animationEnd = animation->duration;
    // -1 stands for not yet applied. SetAnimation tests for it, and an event at time 0 still
    // counts as later than the last time.
    e->animationLast = -1;
    e->nextAnimationLast = -1;
    e->trackLast = -1;
    e->nextTrackLast = -1;
    // By default a track does not end by itself.
    e->trackEnd = DBL_MAX;
    e->mixDuration = last ? data.GetMix(last->animation, animation) : 0;
    return e;
}

void AnimationState::ClearNext(TrackEntry* entry) {
    TrackEntry* next = entry->next;
    while (next) {
        Queue(EventType::Dispose, next);
        // Queue merely records the entry and Drain deletes it later, so its next pointer can still
        // be read here.
        next = next->next;
    }
    entry->next = nullptr;
}

TrackEntry* AnimationState::SetAnimation(int trackIndex, const Animation* animation, bool loop) {
    if (trackIndex < 0 || !animation) return nullptr;
    bool interrupt = true;
    TrackEntry* current = ExpandToIndex(trackIndex);
    if (current) {
        // The current entry has never been applied, so there is nothing of it to mix from. It is
        // dropped, and the one it was replacing takes its place as the source of the new mix.
        if (current->nextTrackLast == -1) {
            tracks[static_cast<std::size_t>(trackIndex)] = current->mixingFrom;
            Queue(EventType::Interrupt, current);
            Queue(EventType::End, current);
            ClearNext(current);
            current = current->mixingFrom;
            // Interrupt was queued for the older entry when it was replaced, so it must not be
            // raised twice.
            interrupt = false;
        } else {
            ClearNext(current);
        }
    }
    TrackEntry* entry = NewEntry(trackIndex, animation, loop, current);
    SetCurrent(trackIndex, entry, interrupt);
    // Start reaches the state's listener before the caller gets the entry and can set a listener
    // on it.
    Drain();
    return entry;
}

TrackEntry* AnimationState::AddAnimation(int trackIndex, const Animation* animation, bool loop, double delay) {
    if (trackIndex < 0 || !animation) return nullptr;
    TrackEntry* last = ExpandToIndex(trackIndex);
    if (last)
        while (last->next) last = last->next;
    TrackEntry* entry = NewEntry(trackIndex, animation, loop, last);
    if (!last) {
        SetCurrent(trackIndex, entry, true);
        Drain();
    } else {
        last->next = entry;
        // Zero or less counts back from the end of the previous entry, less the mix: duration 2,
        // mix 0.2 and delay 0 give 1.8, so the mix finishes as the other animation ends.
        if (delay <= 0) delay += last->TrackComplete() - entry->mixDuration;
    }
    entry->delay = delay;
    return entry;
}

TrackEntry* AnimationState::SetEmptyAnimation(int trackIndex, double mixDuration) {
    TrackEntry* e = SetAnimation(trackIndex, &EmptyAnimation(), false);
    if (!e) return nullptr;
    e->mixDuration = mixDuration;
    // The track ends once the mix to nothing is over, and Update then frees its slot.
    e->trackEnd = mixDuration;
    return e;
}

TrackEntry* AnimationState::AddEmptyAnimation(int trackIndex, double mixDuration, double delay) {
    if (delay <= 0) delay -= mixDuration;
    TrackEntry* e = AddAnimation(trackIndex, &EmptyAnimation(), false, delay);
    if (!e) return nullptr;
    e->mixDuration = mixDuration;
    e->trackEnd = mixDuration;
    return e;
}

void AnimationState::SetEmptyAnimations(double mixDuration) {
    bool old = m_drainDisabled;
    // As in ClearTracks, notifications wait until all occupied tracks have been switched.
    m_drainDisabled = true;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]) SetEmptyAnimation(static_cast<int>(i), mixDuration);
    m_drainDisabled = old;
    Drain();
}

bool AnimationState::AddPropertyIds(const Vec<uint64_t>& ids) {
    bool added = false;
    for (uint64_t id : ids) {
        // m_propertyIds is kept sorted so it can be searched this way. All ids are entered even
        // after a new one is found: {3, 7} given {3, 5} becomes {3, 5, 7} and returns true.
        auto it = std::lower_bound(m_propertyIds.begin(), m_propertyIds.end(), id);
        if (it == m_propertyIds.end() || *it != id) {
            m_propertyIds.insert(it, id);
            added = true;
        }
    }
    return added;
}

void AnimationState::AnimationsChanged() {
    m_animationsChanged = false;
    // The set is shared by all tracks and filled from the lowest up, so order decides who keys a
    // property first.
    m_propertyIds.clear();
    for (TrackEntry* entry : tracks) {
        if (!entry) continue;
        while (entry->mixingFrom) entry = entry->mixingFrom;
        // Runs from the oldest entry to the current one, the order in which they are posed. An
        // additive entry that is fading out is skipped, since it is applied without modes.
        do {
            if (!entry->mixingTo || entry->mixBlend != MixBlend::Add) ComputeHold(entry);
            entry = entry->mixingTo;
        } while (entry);
    }
}

// Chooses for each timeline whether it starts from the setup pose and whether it fades or is held
// while the entry mixes out.
void AnimationState::ComputeHold(TrackEntry* entry) {
    TrackEntry* to = entry->mixingTo;
    const auto& timelines = entry->animation->timelines;
    std::size_t count = timelines.size();
    entry->timelineMode.assign(count, 0);
    entry->timelineHoldMix.assign(count, nullptr);
    if (to && to->holdPrevious) {
        // The incoming entry asks for the previous one at full weight, so nothing here fades.
        for (std::size_t i = 0; i < count; ++i)
            entry->timelineMode[i] = AddPropertyIds(timelines[i]->propertyIds) ? kHoldFirst : kHoldSubsequent;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Timeline& t = *timelines[i];
        const Vec<uint64_t>& ids = t.propertyIds;
        if (!AddPropertyIds(ids)) {
            entry->timelineMode[i] = kSubsequent;
        } else if (!to || t.kind == TimelineKind::Attachment || t.kind == TimelineKind::DrawOrder ||
                   t.kind == TimelineKind::Event || !to->animation->HasTimeline(ids)) {
            // With no later entry, or one that does not key the property, the value may fade
            // towards the setup pose.
            entry->timelineMode[i] = kFirst;
        } else {
            // Both entries key the property, so fading would make it dip. If both ask for 10 over
            // a setup value of 0, halfway the old one gives 5 and the new one lifts it to 7.5;
            // held, it stays at 10.
            bool held = false;
            // Finds the first later entry that lacks the property. If A and B key a bone and C
            // does not, A is held through B and fades as C mixes in.
            for (TrackEntry* next = to->mixingTo; next; next = next->mixingTo) {
                if (next->animation->HasTimeline(ids)) continue;
                if (entry->mixDuration > 0) {
                    entry->timelineMode[i] = kHoldMix;
                    entry->timelineHoldMix[i] = next;
                    held = true;
                }
                break;
            }
            if (!held) entry->timelineMode[i] = kHoldFirst;
        }
    }
}

}  // namespace skel
