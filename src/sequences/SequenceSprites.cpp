// Sprites whose frames are a sequence: the frame a sprite-frames track shows
// at a position, and the image animation of instances drawn with such a
// sprite (the sequence position advanced by the image speed, its loop mode,
// its message events and Animation End).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "assets/Sprite.h"
#include "core/RootSet.h"
#include "gamedata/EventKinds.h"
#include "layers/Layers.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SequenceHooks.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceEvents.h"
#include "sequences/SequenceSprites.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

namespace {

constexpr int32_t kAnimationEnd = 7;

// Gives null for a missing keyframe, missing data or data of another object kind, which the cast
// itself would not notice.
SequenceKeyframeData* FirstData(SequenceKeyframe* k) {
    CScriptObject* d = k ? k->FirstChannelData() : nullptr;
    return d && d->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(d) : nullptr;
}

Sequence* SequenceOf(const CSprite* sprite) {
    CScriptObject* o = sprite && sprite->m_hasSequence ? sprite->m_sequence : nullptr;
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}

// Brings the position into range by loop mode, stores it and looks image_index up from it. With
// `resync` the position only follows an image_index that was changed, so no message events are
// queued for the jump.
void SetImageIndexAnimated(CInstance* inst, Sequence* q, SequenceTrack* frames, float position, bool resync) {
    const float L = q->length;
    inst->sprite_sequence_prev_pos = inst->sprite_sequence_pos;
    const float d = inst->image_speed;
    float direction = d < 0 ? -1.0f : 1.0f;
    bool ended = false;
    switch (q->loopMode) {
    case 0:
        // Animation End is raised at an edge only when image_speed points at it: at position 0,
        // speed -1 raises it and speed 1 does not.
        if (position <= 0) {
            position = 0;
            ended = d < 0;
        } else if (position >= L) {
            position = L;
            ended = d > 0;
        }
        break;
    case 1:
        if ((position < 0 || position >= L) && L > 0) {
            // The inner fmod leaves a negative position negative, so L is added and the sum folded
            // again: with L = 10, 12 becomes 2 and -1 becomes 9.
            position = std::fmod(std::fmod(position, L) + L, L);
            ended = true;
        }
        break;
    case 2:
        if ((position < 0 || position >= L) && L > 0) {
            const float a = std::fabs(position);
            const float w = std::fmod(a, L);
            // The number of whole lengths in the distance picks the branch: with L = 10, position
            // 12 gives 1 and remainder 2, so 10 - 2 = 8 and direction -1; position -3 gives 0, so
            // 3 and direction 1.
            if (static_cast<int64_t>(a / L) % 2 == 1) {
                position = L - w;
                direction = -1;
            } else {
                position = w;
                direction = 1;
            }
            ended = true;
        }
        break;
    default: break;
    }
    inst->sprite_sequence_pos = position;
    if (frames) inst->image_index = SequenceSpriteFrames_GetFrameAt(frames, position);
    if (!resync && q->playbackSpeed != 0 && q->messageEvents && q->messageEvents->GetCount() > 0) {
        int32_t elementId = -1;
        if (g_CurrentRoom && g_CurrentRoom->layers)
            if (CLayerElement** e = Room_Layers(g_CurrentRoom)->instanceMap.Find(inst->id)) elementId = (*e)->id;
        Sprite_QueueMessageEvents(q, elementId, GameSpeed_Get(), 1, direction, inst->sprite_sequence_prev_pos,
                                  position);
    }
    // Performed last, so that the event's code finds the new position and image_index in place.
    if (ended) Instance_PerformEvent(inst, inst, EV_OTHER, kAnimationEnd);
}

}  // namespace

SequenceTrack* Sequence_SpriteFramesTrack(Sequence* q) {
    if (!q || q->tracks.empty() || !q->tracks[0] || q->tracks[0]->m_objectKind != OBJECT_KIND_SEQUENCE_TRACK)
        return nullptr;
    auto* t = static_cast<SequenceTrack*>(q->tracks[0]);
    return t->type == SEQ_TRACK_SPRITE_FRAMES ? t : nullptr;
}

// A binary search, so the keyframes must be in ascending order of frame; a position in a gap
// between two of them gives -1.
float SequenceSpriteFrames_GetFrameAt(SequenceTrack* track, float t) {
    SequenceKeyframeStore* store = track ? track->store : nullptr;
    const int32_t n = store ? store->GetCount() : 0;
    if (n == 0) return -1;
    // The keyframe covering t: a stretched one up to the next key, the last
    // stretched one without end.
    int32_t found = -1;
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        SequenceKeyframe* k = store->keyframes[size_t(mid)];
        float end = k->frame + k->length;
        if (k->stretch) end = mid + 1 < n ? store->keyframes[size_t(mid) + 1]->frame : 3.4028235e38f;
        if (t < k->frame) hi = mid - 1;
        else if (t >= end) lo = mid + 1;
        else {
            found = mid;
            break;
        }
    }
    if (found < 0) return -1;
    SequenceKeyframe* K = store->keyframes[size_t(found)];
    SequenceKeyframe* next = found + 1 < n ? store->keyframes[size_t(found) + 1] : nullptr;
    SequenceKeyframeData* a = FirstData(K);
    SequenceKeyframeData* b = FirstData(next);
    // Moves from this image index to the next over the distance between the keys: index 2 at frame
    // 0 and index 4 at frame 4 give 1 / 4 * 2 + 2 = 2.5 at t = 1. Two keys on one frame would
    // divide by zero.
    if (a && b && next->frame != K->frame)
        return (t - K->frame) / (next->frame - K->frame) * static_cast<float>(b->index - a->index) +
               static_cast<float>(a->index);
    // With no next image to move to, the share of the keyframe's own length is added: index 3 at
    // frame 3 with length 2 gives 3.5 at t = 4. A zero length counts as 1.
    if (a) return static_cast<float>(a->index) + (t - K->frame) / (K->length != 0 ? K->length : 1.0f);
    if (b) return static_cast<float>(b->index);
    return -1;
}

// An image_index that differs from the frame at the stored position is first turned back into a
// position; then the step goes on from there.
bool Sequence_AdvanceSprite(CInstance* inst) {
    CSprite* sprite = inst ? Sprite_Get(inst->sprite_index) : nullptr;
    Sequence* q = SequenceOf(sprite);
    if (!q) return false;
    SequenceTrack* frames = Sequence_SpriteFramesTrack(q);
    if (frames) {
        const float f = SequenceSpriteFrames_GetFrameAt(frames, inst->sprite_sequence_pos);
        const int32_t count = frames->store ? frames->store->GetCount() : 0;
        const int32_t images = sprite->m_numFrames;
        if (std::fabs(inst->image_index - f) > 0.00001f && count > 0 && images > 0) {
            // The script moved image_index: find the position that shows it.
            float frac = inst->image_index / static_cast<float>(images);
            // Keeps the fraction and wraps a negative one: with 4 images and 4 keyframes,
            // image_index 5 gives 0.25 and keyframe 1, and -1 gives 0.75 and keyframe 3.
            frac -= std::trunc(frac);
            if (frac < 0) frac += 1;
            const float m = static_cast<float>(count) * frac;
            int32_t k = static_cast<int32_t>(std::trunc(m));
            float rem = m - static_cast<float>(k);
            // Float error may leave the remainder just under 1; that counts as the start of the
            // next keyframe, and the clamp below keeps the result within the list.
            if (rem + 0.00001f >= 1) {
                k += 1;
                rem = 0;
            }
            k = std::min(std::max(k, 0), count - 1);
            SequenceKeyframe* key = frames->store->keyframes[size_t(k)];
            SetImageIndexAnimated(inst, q, frames, rem * key->length + key->frame, true);
        }
    }
    double speed = q->playbackSpeed;
    // Type 0 is divided by the game speed, so 30 at a game speed of 60 moves 0.5 a step before
    // image_speed; other types are used as a speed per step.
    if (q->playbackSpeedType == 0) {
        const double fps = GameSpeed_Get();
        speed = fps != 0 ? speed / fps : 0;
    }
    SetImageIndexAnimated(inst, q, frames, inst->sprite_sequence_pos + static_cast<float>(inst->image_speed * speed),
                          false);
    return true;
}

// ---- a sprite's sequence as data ------------------------------------------------------------------

bool Sequence_DescribeSpriteSequence(CScriptObject* o, SpriteSequenceData* out) {
    if (!o || o->m_objectKind != OBJECT_KIND_SEQUENCE) return false;
    auto* q = static_cast<Sequence*>(o);
    *out = SpriteSequenceData{};
    out->playbackSpeed = q->playbackSpeed;
    out->playbackSpeedType = q->playbackSpeedType;
    if (q->messageEvents) {
        // Tells an empty message store from none at all.
        out->hasMessageStore = true;
        for (SequenceKeyframe* k : q->messageEvents->keyframes)
            if (const SequenceKeyframeData* d = FirstData(k))
                for (const std::string& m : d->messages) out->messages.push_back({double(k->frame), m});
    }
    if (!q->tracks.empty() && q->tracks[0] && q->tracks[0]->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK) {
        out->hasTrack = true;
        if (SequenceKeyframeStore* store =
                SequenceTrack_GetEffectiveKeyframeStore(static_cast<SequenceTrack*>(q->tracks[0])))
            for (SequenceKeyframe* k : store->keyframes) {
                const SequenceKeyframeData* d = FirstData(k);
                // A keyframe without data is still listed, with image 0, so the frames match the
                // store's keyframes one for one.
                out->frames.push_back({double(k->frame), double(k->length), d ? d->index : 0});
            }
    }
    return true;
}

CScriptObject* Sequence_MakeSpriteSequence(const SpriteSequenceRequest& r) {
    Sequence* q = Sequence::Create();
    if (!q) return nullptr;
    q->loopMode = SEQUENCE_LOOP_LOOP;
    q->playbackSpeed = r.playbackSpeed;
    q->playbackSpeedType = r.playbackSpeedType;
    q->length = float(r.frameCount);
    q->xorigin = r.xorigin, q->yorigin = r.yorigin;
    q->volume = 1.0f;
    std::memcpy(&q->reserved[0], &r.width, sizeof(float));
    std::memcpy(&q->reserved[1], &r.height, sizeof(float));
    // Messages of exactly equal frames in a row share one keyframe; the
    // store takes no second keyframe at a key it holds.
    for (size_t i = 0; i < r.messages.size() && q->messageEvents;) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(15);
        // Only the inner loop moves i on, so a failed create has to leave the loop.
        if (!d) break;
        const double frame = r.messages[i].frame;
        // Clamped before the cast because a double outside the int32_t range has no defined
        // conversion.
        d->channel = int32_t(std::trunc(std::clamp(frame, -2147483648.0, 2147483647.0)));
        for (; i < r.messages.size() && r.messages[i].frame == frame; ++i) d->messages.push_back(r.messages[i].message);
        q->messageEvents->AddKeyframe(float(frame), 0, false, {{0, d}});
    }
    if (SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_SPRITE_FRAMES)) {
        if (SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t)) {
            auto add = [&](float key, float length, int32_t image) {
                SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_SPRITE_FRAMES);
                if (!d) return;
                d->channel = 0;
                d->index = image;
                store->AddKeyframe(key, length, false, {{0, d}});
            };
            // Without a frame list each image gets a keyframe of length 1: a count of 3 gives keys
            // 0, 1 and 2.
            if (!r.frames.empty())
                for (const SpriteSequenceFrame& f : r.frames) add(float(f.frame), float(f.duration), f.imageIndex);
            else
                for (int32_t i = 0; i < r.frameCount; ++i) add(float(i), 1, i);
        }
        Sequence_AddTrack(q, t, true);
    }
    // The root keeps the sequence alive until it is removed.
    GC_AddRoot(q);
    return q;
}
