// The skeleton builtins: the calling instance's skeleton (tracks, mixes,
// frame positions, skins, attachments, bones, slots and bounds), drawing
// skeleton sprites directly, and what a skeleton sprite holds.
#include "skeleton/SkeletonBuiltins.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "core/ScriptObject.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

// The parameter list shared by the builtins, matching the function pointer type in
// Skeleton_RegisterBuiltins. The second instance has no name because none of them uses it.
#define SKELETON_ARGS RValue &result, CInstance *self, CInstance *, int argc, RValue *args

const char* BuiltinName() {
    // Takes the name under which the script called, so helpers shared by many builtins can name
    // the right one in their errors.
    const char* name = Function_CurrentName();
    return name && *name ? name : "Unknown Function";
}

// Self when it is an instance, else null after the instance-context error.
CInstance* SelfInstance(CInstance* self) {
    // The kind tag is tested because self may be a script object of another kind, which has no
    // sprite or position.
    if (self && self->m_objectKind == OBJECT_KIND_INSTANCE) return self;
    Error_Raise("%s() must be called in an instance context", BuiltinName());
    return nullptr;
}

// Self's skeleton (made on first use); null outside an instance or when its
// sprite is no skeleton sprite.
CSkeletonInstance* SelfSkeleton(CInstance* self) {
    CInstance* i = SelfInstance(self);
    CSkeletonInstance* s = i ? Skeleton_ForInstance(i) : nullptr;
    // An object without a loaded skeleton counts as none, so the builtins test one pointer and
    // then use s->skeleton directly.
    return s && s->skeleton ? s : nullptr;
}

// A sprite argument; null after the reference error.
CSprite* SpriteArg(const RValue* args, int index) {
    const int32_t sprite = ZBGetRef(args, index, REFTAG_SPRITE, false);
    CSprite* s = Sprite_Get(sprite);
    // The reference is resolved to an index first and the index is looked up second; the message
    // shows the argument counted from 1.
    if (!s)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", BuiltinName(), index + 1,
                    "sprite", sprite, Sprite_Count());
    return s;
}

// The skeleton of a sprite argument; null for a bad reference or a sprite
// that holds no loaded skeleton.
CSkeletonSprite* SkeletonSpriteArg(const RValue* args, int index, CSprite** sprite = nullptr) {
    CSprite* s = SpriteArg(args, index);
    // Set before the checks, so it can be non-null although the function returns null. Callers use
    // it only after testing the returned skeleton.
    if (sprite) *sprite = s;
    if (!s || s->m_kind != SPRITE_SKELETON || !s->m_skeleton || !s->m_skeleton->Loaded()) return nullptr;
    return s->m_skeleton;
}

void SetText(RValue& result, const char* text) {
    // The result becomes undefined before the string is stored, and a null text is returned as an
    // empty string.
    result = RValue_MakeUndefined();
    RValue_SetString(&result, text ? text : "");
}

bool OptionalBool(int argc, const RValue* args, int index, bool fallback) {
    // The index is compared with argc first, because an optional argument that was not passed must
    // not be read.
    return argc > index ? ZBGetBool(args, index) : fallback;
}

// Drops a fraction of the speed, so 59.94 would count as 59. F_AnimationGetFrames uses this, while
// TrackFrames multiplies by the full speed.
int32_t GameSpeedFrames() { return int32_t(GameSpeed_Get()); }

const skel::TrackEntry* Track(const CSkeletonInstance& s, int32_t track) {
    // A track number outside the state's table gives null and does not make a track, unlike the
    // calls that set one.
    if (track < 0 || !s.state || size_t(track) >= s.state->tracks.size()) return nullptr;
    return s.state->tracks[size_t(track)];
}

const skel::Animation* FindAnimationOrWarn(const CSkeletonInstance& s, const char* name) {
    const skel::Animation* a = s.skeletonData->FindAnimation(name);
    // A missing animation is a warning on the output channel, not a script error, so the caller
    // goes on with its default result.
    if (!a) g_OutputChannel.Printf("WARNING: Could not find animation \"%s\"\n", name);
    return a;
}

// A track that would make the kit's track table: false (after the error)
// beyond the highest track an instance takes.
bool TrackInRange(int32_t track) {
    // Only the upper end is tested. F_AnimationClear turns negative tracks away itself before it
    // asks.
    if (track <= SKELETON_MAX_TRACK) return true;
    Error_Raise("%s: track %d is out of range (the highest track is %d)", BuiltinName(), track, SKELETON_MAX_TRACK);
    return false;
}

// ---- animations ------------------------------------------------------------

void AfterTrackZeroRestart(CInstance* self, CSkeletonInstance& s) {
    // The index and its wrap remainder are reset together, so the new animation does not inherit a
    // remainder from the old one.
    self->image_index = 0;
    self->image_wrap_carry = 0;
}

void F_AnimationSet(SKELETON_ARGS) {
    result = RValue_MakeReal(0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string name = ZBGetString(args, 0);
    // The loop flag is on unless argument 1 says otherwise. Only when SetAnimation returns false
    // are the instance's image index and the track time set back to the start.
    if (!s->SetAnimation(name.c_str(), 0, OptionalBool(argc, args, 1, true), self)) {
        AfterTrackZeroRestart(self, *s);
        // The entry is fetched after SetAnimation, since that call may have changed what track 0
        // holds. The track time is rewound only at a game speed above 0, and forceUpdate is set
        // with it because the time was changed behind the skeleton's back.
        if (skel::TrackEntry* e = s->state->GetCurrent(0); e && GameSpeed_Get() > 0) {
            e->trackTime = 0;
            s->forceUpdate = true;
        }
    }
    result = RValue_MakeReal(1);
}

void F_AnimationGet(SKELETON_ARGS) {
    CSkeletonInstance* s = SelfSkeleton(self);
    // Outside an instance or without a skeleton the answer is an empty string, so a script gets
    // text in both cases.
    SetText(result, s ? s->GetTrackAnimationName(0) : "");
}

void F_AnimationGetExt(SKELETON_ARGS) {
    CSkeletonInstance* s = SelfSkeleton(self);
    SetText(result, s ? s->GetTrackAnimationName(ZBGetInt32(args, 0)) : "");
}

void F_AnimationSetExt(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string name = ZBGetString(args, 0);
    const int32_t track = ZBGetInt32(args, 1);
    // Checked before SetAnimation, so a refused track changes nothing and the result stays -1.
    if (!TrackInRange(track)) return;
    // Only track 0 is tied to the instance's image index, so a restart on a higher track leaves
    // the index alone. The rewind goes through SetTrackFrame here.
    if (!s->SetAnimation(name.c_str(), track, OptionalBool(argc, args, 2, true), self) && track == 0) {
        AfterTrackZeroRestart(self, *s);
        s->SetTrackFrame(0, 0);
    }
    result = RValue_MakeReal(1);
}

void F_AnimationMix(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // Both names are copied into strings of their own, so the first stays valid while the second
    // argument is read.
    const std::string from = ZBGetString(args, 0), to = ZBGetString(args, 1);
    s->SetMix(from.c_str(), to.c_str(), ZBGetFloat(args, 2));
    result = RValue_MakeReal(1);
}

void F_AnimationClear(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const int32_t track = ZBGetInt32(args, 0);
    // From here the result is 0 whether the track was cleared, negative or out of range; -1 means
    // that there was no skeleton.
    result = RValue_MakeReal(0);
    if (track < 0) return;
    // With argument 1 true the track fades to an empty animation over argument 2, or 0 without it.
    // Otherwise ClearTrack drops the track at once. Only the fading form can create a track, so
    // only it needs the range check.
    if (OptionalBool(argc, args, 1, false)) {
        if (!TrackInRange(track)) return;
        const double mix = argc > 2 ? ZBGetReal(args, 2) : 0.0;
        // The mix time is also the track's end, so with a mix of 0.5 the empty entry ends when its
        // fade of 0.5 is complete.
        if (skel::TrackEntry* e = s->state->SetEmptyAnimation(track, mix)) e->mixDuration = mix, e->trackEnd = mix;
    } else {
        s->state->ClearTrack(track);
    }
}

void F_AnimationGetDuration(SKELETON_ARGS) {
    result = RValue_MakeReal(0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // The duration is given in the animation's own time unit, not in frames; F_AnimationGetFrames
    // multiplies it by the game speed.
    if (const skel::Animation* a = FindAnimationOrWarn(*s, ZBGetString(args, 0))) result = RValue_MakeReal(a->duration);
}

void F_AnimationGetFrames(SKELETON_ARGS) {
    result = RValue_MakeReal(0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // Rounds to the nearest whole frame: 0.51 at speed 60 is 30.6, plus 0.5 is 31.1, cut to 31.
    // TrackFrames has no rounding and gives 30 for the same animation.
    if (const skel::Animation* a = FindAnimationOrWarn(*s, ZBGetString(args, 0)))
        result = RValue_MakeReal(std::trunc(GameSpeedFrames() * a->duration + 0.5));
}

void F_AnimationGetFrame(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // The skeleton is updated for the instance first, so the track is read after that update and
    // not as the last one left it.
    s->UpdateForInstance(self);
    result = RValue_MakeReal(s->GetTrackFrame(ZBGetInt32(args, 0)));
}

void F_AnimationSetFrame(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // A frame that is no number (or no float) would stay on the track for
    // good: refused.
    const double frame = ZBGetReal(args, 1);
    // The test is made on the float because that is what the track receives: 1e39 is finite as a
    // double but not as a float, and is refused.
    if (!std::isfinite(float(frame))) {
        Error_Raise("%s argument 2 is not a finite number", BuiltinName());
        return;
    }
    s->SetTrackFrame(ZBGetInt32(args, 0), float(frame));
    result = RValue_MakeReal(0);
}

// The whole frames of a track's animation at the game speed (0 without one).
int32_t TrackFrames(const CSkeletonInstance& s, int32_t track) {
    const skel::TrackEntry* e = Track(s, track);
    // The product is cut, not rounded. The result is also 0 for an animation shorter than one
    // frame, such as 0.01 at speed 60, and both position builtins must test for 0 before they use
    // it.
    return e && e->animation ? int32_t(e->animation->duration * GameSpeed_Get()) : 0;
}

void F_AnimationGetPosition(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->UpdateForInstance(self);
    const int32_t track = ZBGetInt32(args, 0);
    const int32_t frames = TrackFrames(*s, track);
    // The whole part of the frame is divided by the frame count: frame 15.7 of 30 gives 15 / 30 =
    // 0.5. The clamp keeps the answer within 0 to 1 when the frame lies past the cut count.
    // Without frames the result stays -1.
    if (frames != 0)
        result = RValue_MakeReal(std::clamp(std::trunc(double(s->GetTrackFrame(track))) / frames, 0.0, 1.0));
}

void F_AnimationSetPosition(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    result = RValue_MakeReal(0);
    const int32_t track = ZBGetInt32(args, 0);
    double p = ZBGetReal(args, 1);
    // An infinity or NaN would survive the arithmetic below and has no fraction to use, so the
    // call ends with result 0 and the track as it was.
    if (!std::isfinite(p)) return;
    // The fraction of the position; a whole positive position is the end
    // (the last frame), not the start again.
    const double whole = std::trunc(p);
    p -= whole;
    // A negative position counts back from the end: -0.25 becomes 0.75. An exact -1 leaves a
    // fraction of 0 and means the start.
    if (p < 0) p += 1;
    if (p == 0 && whole > 0) p = 1;
    const int32_t frames = TrackFrames(*s, track);
    // The frame is held between 0 and the last one. With 30 frames, 0.5 gives frame 15, and 1
    // gives 30, which is lowered to 29.
    if (frames != 0) s->SetTrackFrame(track, float(std::min(std::max(std::trunc(frames * p), 0.0), frames - 1.0)));
}

void F_AnimationIsLooping(SKELETON_ARGS) {
    result = RValue_MakeBool(false);
    CSkeletonInstance* s = SelfSkeleton(self);
    // Without a skeleton the track argument is not read. A track that holds nothing counts as not
    // looping.
    const skel::TrackEntry* e = s ? Track(*s, ZBGetInt32(args, 0)) : nullptr;
    result = RValue_MakeBool(e && e->loop);
}

void F_AnimationIsFinished(SKELETON_ARGS) {
    result = RValue_MakeBool(false);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // Updated first, because the track time is compared with the duration below and has to be
    // current.
    s->UpdateForInstance(self);
    const skel::TrackEntry* e = Track(*s, ZBGetInt32(args, 0));
    // A looping entry never counts as finished, however far its time has run. Reaching the
    // duration exactly is enough for the others.
    result = RValue_MakeBool(e && e->animation && !e->loop && e->trackTime >= e->animation->duration);
}

// Makes the result an array with the single element -1, so a script that looks for event frames
// can index the answer even when nothing was found.
void MinusOne(RValue& result) {
    const double minusOne = -1;
    Array_CreateFromReals(&result, 1, &minusOne);
}

void F_AnimationGetEventFrames(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string animation = ZBGetString(args, 0), event = ZBGetString(args, 1);
    // Set before the lookups, so each early return below leaves the [-1] array. A plain -1 is
    // returned only when there is no skeleton.
    MinusOne(result);
    const skel::Animation* a = FindAnimationOrWarn(*s, animation.c_str());
    if (!a) return;
    if (a->timelines.empty()) {
        g_OutputChannel.Printf("WARNING: Animation \"%s\" has no timelines\n", animation.c_str());
        return;
    }
    const skel::Timeline* events = nullptr;
    // The search stops at the first event timeline; the frames are gathered from that one alone.
    for (const auto& t : a->timelines)
        if (t->kind == skel::TimelineKind::Event) {
            events = t.get();
            break;
        }
    if (!events) {
        g_OutputChannel.Printf("WARNING: Could not find any events in animation \"%s\"\n", animation.c_str());
        return;
    }
    std::vector<double> frames;
    // The name must match exactly, case included. The time is turned into frames without rounding,
    // so an event at 0.51 with speed 60 is reported as about 30.6.
    for (const skel::Event* e : events->events)
        if (e && e->data && std::string_view(e->data->name) == event)
            frames.push_back(double(float(e->time * GameSpeed_Get())));
    if (frames.empty()) {
        g_OutputChannel.Printf("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event.c_str(),
                               animation.c_str());
        return;
    }
    Array_CreateFromReals(&result, int64_t(frames.size()), frames.data());
}

// ---- skins and attachments -------------------------------------------------

void F_SkinSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // A skin object, such as skeleton_skin_create returns, is tried first; the argument is read as
    // a name only when it is none.
    if (CSkeletonSkin* skin = SkeletonSkin_FromValue(&args[0])) {
        s->SetSkinObject(skin);
        return;
    }
    const std::string name = ZBGetString(args, 0);
    s->SetSkin(name.c_str());
    result = RValue_MakeReal(1);
}

void F_SkinGet(SKELETON_ARGS) {
    CSkeletonInstance* s = SelfSkeleton(self);
    // The empty string stands both for no skeleton and for a skeleton on which no skin is set.
    SetText(result, s && s->skeleton->skin ? s->skeleton->skin->name.c_str() : "");
}

void F_SkinCreate(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // The argument's kind and its array pointer are both checked here, because the elements are
    // read straight from the array below.
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                    RValue_KindName(&args[1]));
        return;
    }
    std::vector<std::string> names;
    const ValueArray* a = args[1].arr;
    for (int32_t i = 0; i < a->length; ++i) {
        const RValue* v = &a->values[i];
        // An element that is no string is reported and left out, and the loop goes on, so the skin
        // is still made from the remaining names.
        if (RValue_GetKind(v) != VALUE_STRING) {
            Error_Raise("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                        RValue_KindName(v));
            continue;
        }
        names.emplace_back(ZBGetString(v, 0));
    }
    const std::string name = ZBGetString(args, 0);
    CSkeletonSkin* skin = s->CreateSkin(name.c_str(), names);
    // Without a skin object the result stays undefined.
    if (!skin) return;
    // The object is put into the result field by field; value, flags and kind must agree for the
    // script to see an object.
    result.obj = skin;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Whether some skin holds the attachment for the slot, or a custom
// attachment has the name.
bool FindAttachment(const CSkeletonInstance& s, const char* slotName, const char* name) {
    const skel::SlotData* slot = s.skeletonData->FindSlot(slotName);
    // An unknown slot gives index -1, and the skins are then asked with that index. The custom
    // attachments are searched by name alone, whatever the slot.
    const int index = slot ? slot->index : -1;
    for (const auto& skin : s.skeletonData->skins)
        if (skin->GetAttachment(index, name)) return true;
    return s.FindCustomAttachment(name) != nullptr;
}

void F_AttachmentSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string slot = ZBGetString(args, 0);
    // From here the result is 1, also when a sprite argument turns out to be invalid.
    result = RValue_MakeReal(1);
    // Three forms of argument 1 are told apart: a string names an attachment, a sprite reference
    // or number supplies one, and -1 empties the slot. The string must come first, because the
    // next test reads the value as a number.
    if (RValue_GetKind(&args[1]) == VALUE_STRING) {
        s->SetAttachment(slot.c_str(), ZBGetString(args, 1));
        return;
    }
    if (RValue_GetKind(&args[1]) == VALUE_REF || ZBGetReal(args, 1) != -1) {
        // A sprite: its first frame becomes an attachment named after it.
        CSprite* sprite = SpriteArg(args, 1);
        if (!sprite || !sprite->m_name) return;
        // The attachment is added only when its name is not found yet, so setting the same sprite
        // again reuses the first one. It uses frame 0, the sprite's origin, scale 1, no rotation,
        // white and full alpha.
        if (!FindAttachment(*s, slot.c_str(), sprite->m_name))
            s->AddSpriteAttachment(sprite->m_name, sprite, 0, sprite->m_xOrigin, sprite->m_yOrigin, 1, 1, 0, 0xFFFFFFu,
                                   1, false);
        s->SetAttachment(slot.c_str(), sprite->m_name);
        return;
    }
    // Reached only for -1. Without a skin the slot is emptied through SetAttachment with an empty
    // name; with one, the live slot's attachment is cleared directly, if it has one.
    if (!s->skeleton->skin) {
        s->SetAttachment(slot.c_str(), "");
        return;
    }
    if (skel::Slot* sl = s->skeleton->FindSlot(slot); sl && sl->attachment) sl->SetAttachment(nullptr);
}

void F_AttachmentGet(SKELETON_ARGS) {
    CSkeletonInstance* s = SelfSkeleton(self);
    // A missing skeleton, an unknown slot and an empty slot all end in an empty string.
    const skel::Slot* sl = s ? s->skeleton->FindSlot(ZBGetString(args, 0)) : nullptr;
    SetText(result, sl && sl->attachment ? sl->attachment->name.c_str() : "");
}

// The sprite frame attachments: the plain forms in white, the colour forms
// with their colour and alpha; the replace forms take an existing name's
// place.
template <bool Replace>
void F_AttachmentCreate(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string name = ZBGetString(args, 0);
    CSprite* sprite = SpriteArg(args, 1);
    if (!sprite) return;
    const int32_t frame = ZBGetInt32(args, 2);
    // From here the result is 1, so a negative frame or a sprite of the wrong kind, which add
    // nothing, are not told apart by the return value.
    result = RValue_MakeReal(1);
    if (frame < 0) return;
    // Only bitmap sprites have frames that can serve here. Another kind is reported on the debug
    // channel and does not stop the script.
    if (sprite->m_kind != SPRITE_BITMAP) {
        g_DebugOutputChannel.Printf("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                                    sprite->m_name ? sprite->m_name : "");
        return;
    }
    // The argument count tells the colour forms from the plain ones, as both run this function.
    // Arguments 8 and 9 are read only when they are there.
    const bool coloured = argc >= 10;
    s->AddSpriteAttachment(name.c_str(), sprite, frame, ZBGetReal(args, 3), ZBGetReal(args, 4), ZBGetReal(args, 5),
                           ZBGetReal(args, 6), ZBGetReal(args, 7), coloured ? ZBGetUint32(args, 8) : 0xFFFFFFu,
                           coloured ? ZBGetReal(args, 9) : 1.0, Replace);
}

void F_AttachmentDestroy(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string name = ZBGetString(args, 0);
    // Only custom attachments can be removed this way. An unknown name is reported and the result
    // is undefined in either case.
    if (!s->DestroyCustomAttachment(name.c_str()))
        g_OutputChannel.Printf("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                               name.c_str());
}

void F_AttachmentExists(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    CSkeletonInstance* s = SelfSkeleton(self);
    // Looks at custom attachments only, so a name that exists just in one of the skeleton's skins
    // gives false. Without a skeleton the result is undefined, not false.
    if (s) result = RValue_MakeBool(s->FindCustomAttachment(ZBGetString(args, 0)) != nullptr);
}

void F_CollisionDrawSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // The flag is stored on the instance's skeleton, so it holds for this instance alone.
    s->drawCollision = ZBGetBool(args, 0);
    result = RValue_MakeReal(1);
}

// ---- bones -----------------------------------------------------------------

DsMap* MapArg(const RValue* args, int index) { return g_DsMaps.Get(ZBGetInt32(args, index)); }

// Leaves *out as it is when the map lacks the key. The bone setters rely on this: a map with only
// "angle" changes only the angle.
bool ReadReal(const DsMap& map, const char* key, double* out) {
    RValue k = RValue_MakeUndefined();
    RValue_SetString(&k, key);
    const DsMapNode* n = map.Find(&k);
    // The key's string is released before the result is tested, so both ways out have freed it.
    RValue_Free(&k);
    if (!n) return false;
    *out = RValue_ToReal(&n->value);
    return true;
}

void F_BoneDataGet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    result = RValue_MakeReal(0);
    // The lock is taken before the map is looked up and held until the function returns, so the
    // map cannot be changed under the loop that fills it.
    DsLockGuard lock;
    // This is the bone's entry in the skeleton data; F_BoneStateGet reads the live bone instead.
    const skel::BoneData* b = s->skeletonData->FindBone(ZBGetString(args, 0));
    DsMap* map = MapArg(args, 1);
    if (!b || !map) return;
    // Cleared only once both bone and map are known, so a call with a wrong name or map keeps the
    // map's old entries.
    map->Clear();
    const std::pair<const char*, double> fields[] = {{"length", b->length}, {"x", b->x},
                                                     {"y", b->y},           {"angle", b->rotation},
                                                     {"xscale", b->scaleX}, {"yscale", b->scaleY}};
    // A null text makes the entry a number; the parent entry below passes a text and so becomes a
    // string.
    for (const auto& [key, value] : fields) map->AddRealOrString(key, value, nullptr);
    // A root bone gets an empty parent name here, whereas F_BoneStateGet leaves the key out.
    map->AddRealOrString("parent", 0, b->parent ? b->parent->name.c_str() : "");
    result = RValue_MakeReal(1);
}

void F_BoneDataSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    result = RValue_MakeReal(0);
    DsLockGuard lock;
    skel::BoneData* b = s->skeletonData->FindBone(ZBGetString(args, 0));
    // The map is only read. Keys it lacks keep the bone's present values, and a "parent" entry is
    // ignored.
    const DsMap* map = MapArg(args, 1);
    if (!b || !map) return;
    ReadReal(*map, "length", &b->length);
    ReadReal(*map, "x", &b->x);
    ReadReal(*map, "y", &b->y);
    ReadReal(*map, "angle", &b->rotation);
    ReadReal(*map, "xscale", &b->scaleX);
    ReadReal(*map, "yscale", &b->scaleY);
    result = RValue_MakeReal(1);
}

// A bone's world position in the room: rotated by -image_angle, moved by
// the instance's position.
void RoomPosition(const CInstance* self, const skel::Bone& b, double* x, double* y) {
    // Room y grows downwards, hence the negated angle. With image_angle 90 and a bone at (10, 0),
    // cos is 0 and sin is -1, so the bone lies at self->x, self->y - 10, which is above the
    // instance.
    const double t = -double(self->image_angle) * 3.141592653589793 / 180.0;
    *x = b.worldX * std::cos(t) - b.worldY * std::sin(t) + self->x;
    *y = b.worldX * std::sin(t) + b.worldY * std::cos(t) + self->y;
}

void F_BoneStateGet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    result = RValue_MakeReal(0);
    DsLockGuard lock;
    // The live bone is read as the last update left it; this builtin does not update the skeleton
    // itself.
    const skel::Bone* b = s->skeleton->FindBone(ZBGetString(args, 0));
    DsMap* map = MapArg(args, 1);
    if (!b || !map) return;
    map->Clear();
    double wx = 0, wy = 0;
    RoomPosition(self, *b, &wx, &wy);
    const double angle = self->image_angle;
    // The first five values are relative to the parent bone. The world angles come from the two
    // columns of the bone's matrix, in degrees and less image_angle; the world scales are the
    // lengths of those columns, so a = 3 and c = 4 give a worldScaleX of 5.
    const std::pair<const char*, double> fields[] = {
        {"x", b->x},
        {"y", b->y},
        {"angle", b->rotation},
        {"xscale", b->scaleX},
        {"yscale", b->scaleY},
        {"worldX", wx},
        {"worldY", wy},
        {"worldAngleX", std::atan2(b->c, b->a) * 57.295776 - angle},
        {"worldAngleY", std::atan2(b->d, b->b) * 57.295776 - angle},
        {"worldScaleX", std::sqrt(b->a * b->a + b->c * b->c)},
        {"worldScaleY", std::sqrt(b->b * b->b + b->d * b->d)},
        {"appliedAngle", b->arotation},
    };
    for (const auto& [key, value] : fields) map->AddRealOrString(key, value, nullptr);
    if (b->parent) map->AddRealOrString("parent", 0, b->parent->data.name.c_str());
    result = RValue_MakeReal(1);
}

void F_BoneStateSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    result = RValue_MakeReal(0);
    DsLockGuard lock;
    skel::Bone* b = s->skeleton->FindBone(ZBGetString(args, 0));
    const DsMap* map = MapArg(args, 1);
    if (!b || !map) return;
    // These are written to the live bone straight away and do not depend on the position worked
    // out below. The matrix still holds the old values at this point.
    ReadReal(*map, "angle", &b->rotation);
    ReadReal(*map, "xscale", &b->scaleX);
    ReadReal(*map, "yscale", &b->scaleY);
    double wx = 0, wy = 0;
    // The present room position is the default, so a map without worldX and worldY describes a
    // bone that has not been moved.
    RoomPosition(self, *b, &wx, &wy);
    ReadReal(*map, "worldX", &wx);
    ReadReal(*map, "worldY", &wy);
    // Back into skeleton space.
    const double t = double(self->image_angle) * 3.141592653589793 / 180.0;
    const double dx = wx - self->x, dy = wy - self->y;
    // Undoes RoomPosition with the opposite angle. With image_angle 90, an offset of (0, -10) from
    // the instance turns back into (10, 0).
    const double sx = dx * std::cos(t) - dy * std::sin(t), sy = dx * std::sin(t) + dy * std::cos(t);
    // A script often gets the state, edits one entry and sets it again, so the map holds both
    // local and world positions. If the world position is within 0.01 of the bone's own, it was
    // not edited and the local x and y count; otherwise the world position wins and x and y are
    // ignored.
    if (std::fabs(sx - b->worldX) < 0.01 && std::fabs(sy - b->worldY) < 0.01) {
        ReadReal(*map, "x", &b->x);
        ReadReal(*map, "y", &b->y);
    } else {
        const skel::Bone& frame = b->parent ? *b->parent : *b;
        const double px = sx - frame.worldX, py = sy - frame.worldY;
        // The offset is taken through the inverse of the parent's matrix. With a parent at (50,
        // 0), a = d = 2, b = c = 0 and a target of (60, 0), px is 10, the determinant 4 and the
        // local x (10 * 2) / 4 = 5.
        const double det = frame.a * frame.d - frame.b * frame.c;
        // A matrix squashed to nothing, such as one with scale 0, has no inverse; the bone then
        // keeps its local position.
        if (det != 0) {
            b->x = (px * frame.d - py * frame.b) / det;
            b->y = (py * frame.a - px * frame.c) / det;
        }
    }
    result = RValue_MakeReal(1);
}

// ---- bounds and slots ------------------------------------------------------

void F_GetMinMax(SKELETON_ARGS) {
    double box[4] = {0, 0, 0, 0};
    CSkeletonInstance* s = SelfSkeleton(self);
    if (s) {
        // The bounds are read after the world update, since that is what brings them in line with
        // the current pose.
        s->UpdateWorld();
        if (s->rotatedBounds->count > 0) {
            // The bounds are relative to the instance, so its position is added. The order is
            // left, top, right, bottom; without a skeleton or a bounding box all four stay 0.
            box[0] = self->x + s->rotatedBounds->minX, box[1] = self->y + s->rotatedBounds->minY;
            box[2] = self->x + s->rotatedBounds->maxX, box[3] = self->y + s->rotatedBounds->maxY;
        }
    }
    Array_CreateFromReals(&result, 4, box);
}

void F_GetNumBounds(SKELETON_ARGS) {
    result = RValue_MakeReal(0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->UpdateWorld();
    result = RValue_MakeReal(double(s->rotatedBounds->count));
}

void F_GetBounds(SKELETON_ARGS) {
    CSkeletonInstance* s = SelfSkeleton(self);
    const int32_t index = ZBGetInt32(args, 0);
    if (s) s->UpdateWorld();
    // A bad index or a missing skeleton gives the array [0, ""], so a script can always read the
    // point count and the name.
    if (!s || index < 0 || index >= s->rotatedBounds->count) {
        const RealTextPair none[2] = {{0, nullptr}, {0, ""}};
        Array_CreateFromPairs(&result, 2, none);
        return;
    }
    const auto& p = s->rotatedBounds->polygons[size_t(index)];
    const size_t n = p.vertices.size() / 2;
    // The box list is checked on its own, because its size is separate from the polygon count;
    // without a box the name is empty.
    const skel::BoundingBoxAttachment* box =
        size_t(index) < s->rotatedBounds->boxes.size() ? s->rotatedBounds->boxes[size_t(index)] : nullptr;
    std::vector<RealTextPair> items;
    // The array is laid out as point count, box name, then x and y of each point in room
    // coordinates. A box with four corners makes 2 + 8 = 10 elements.
    items.push_back({double(n), nullptr});
    items.push_back({0, box ? box->name.c_str() : ""});
    for (size_t i = 0; i < n; ++i) {
        items.push_back({self->x + p.vertices[2 * i], nullptr});
        items.push_back({self->y + p.vertices[2 * i + 1], nullptr});
    }
    Array_CreateFromPairs(&result, int64_t(items.size()), items.data());
}

DsList* ListArg(const RValue* args, int index) {
    DsList* list = g_DsLists.Get(ZBGetInt32(args, index));
    // Unlike a missing map in the bone builtins, a missing list raises a script error.
    if (!list) Error_Raise("Data structure with index does not exist.");
    return list;
}

void AddNumber(DsList* list, double x) {
    const RValue v = RValue_MakeReal(x);
    list->Add(&v);
}

void AddText(DsList* list, const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    list->Add(&v);
    RValue_Free(&v);
}

// The edge value of a point against the edge (x1, y1)->(x2, y2).
double Edge(double x1, double y1, double x2, double y2, double px, double py) {
    // The sign tells on which side of the edge the point lies, and 0 means on its line. For the
    // edge (0, 0) to (10, 0), the point (5, 5) gives 0 * 5 - 10 * 5 = -50 and (5, -5) gives 50.
    return (y2 - y1) * (px - x1) - (x2 - x1) * (py - y1);
}

bool InTriangles(const double* v, const uint16_t* indices, size_t count, double px, double py) {
    // Indices come in threes, and one or two left over at the end are ignored.
    for (size_t t = 0; t + 2 < count; t += 3) {
        const uint16_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const uint16_t a = i[k], b = i[(k + 1) % 3];
            // The point must give a negative value on all three edges, so one lying exactly on an
            // edge is outside. For (0, 0), (10, 0), (0, 10) and the point (2, 2) the values are
            // -20, -60 and -20, a hit.
            inside = Edge(v[2 * a], v[2 * a + 1], v[2 * b], v[2 * b + 1], px, py) < 0;
        }
        if (inside) return true;
    }
    return false;
}

bool SlotHit(const skel::Slot& slot, double px, double py) {
    // The slot must hold an attachment, which F_FindSlot checks before calling. The point is in
    // the same space as the world vertices, relative to the instance.
    skel::Attachment* a = slot.attachment;
    std::vector<double> v;
    if (a->type == skel::AttachmentType::BoundingBox) {
        auto& box = static_cast<skel::BoundingBoxAttachment&>(*a);
        v.resize(size_t(box.worldVerticesLength));
        box.ComputeWorldVertices(slot, 0, box.worldVerticesLength, v.data(), 0, 2);
        const size_t n = v.size() / 2;
        // Without this a box with no vertices would pass the loop below untested and count as hit
        // everywhere.
        if (n == 0) return false;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            // Written as a negated comparison, so that 0, a point on the edge, and NaN are both
            // rejected.
            if (!(Edge(v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1], px, py) > 0)) return false;
        }
        return true;
    }
    if (a->type == skel::AttachmentType::Mesh) {
        auto& mesh = static_cast<skel::MeshAttachment&>(*a);
        v.resize(size_t(mesh.worldVerticesLength));
        mesh.ComputeWorldVertices(slot, 0, mesh.worldVerticesLength, v.data(), 0, 2);
        // The indices come from the mesh data, so all are checked before InTriangles reads through
        // them. Index i needs v[2 * i + 1]: with 8 values index 3 reaches v[7] and fits, while
        // index 4 would need v[9]. One bad index makes the whole mesh a miss.
        for (uint16_t i : mesh.triangles)
            if (size_t(i) * 2 + 1 >= v.size()) return false;
        return InTriangles(v.data(), mesh.triangles.data(), mesh.triangles.size(), px, py);
    }
    if (a->type == skel::AttachmentType::Region) {
        auto& region = static_cast<skel::RegionAttachment&>(*a);
        // A region is a quad, so its four corners take 8 values.
        v.resize(8);
        region.ComputeWorldVertices(slot.bone, v.data(), 0, 2);
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            if (!(Edge(v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1], px, py) < 0)) return false;
        }
        return true;
    }
    // Attachments of other types cannot be hit.
    return false;
}

void F_FindSlot(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    CInstance* i = SelfInstance(self);
    if (!i) return;
    DsLockGuard lock;
    DsList* list = ListArg(args, 2);
    if (!list) return;
    // The sprite itself is needed for the frame count, so this starts from the instance and checks
    // the sprite's kind before asking for a skeleton.
    const CSprite* sprite = Sprite_Get(i->sprite_index);
    CSkeletonInstance* s = sprite && sprite->m_kind == SPRITE_SKELETON ? Skeleton_ForInstance(i) : nullptr;
    if (!s || !s->skeleton) return;
    // Made relative to the instance's position only. Scale and angle are handed to Update below
    // and so are already in the vertices the point is tested against.
    const double px = ZBGetReal(args, 0) - i->x, py = ZBGetReal(args, 1) - i->y;
    const float m = s->FrameCount(sprite);
    float frame = i->GetImageIndex();
    // Brings the image index into 0 up to m: with 10 frames, -3 becomes 7 and 23 becomes 3. The
    // second fmod is needed because fmod keeps the sign of a negative index. A count of 0 is
    // skipped, as fmod by 0 gives NaN.
    if (m > 0 && (frame < 0 || frame >= m)) frame = std::fmod(std::fmod(frame, m) + m, m);
    // Cleared only when there is a skeleton to search; a call that ends earlier leaves the list's
    // contents alone.
    list->Clear();
    // The skeleton is posed for the instance's current frame before the test, as the vertices are
    // worked out from the bones.
    s->Update(frame, i->image_xscale, i->image_yscale, i->image_angle, i, nullptr);
    std::vector<const skel::Slot*> hits;
    for (const skel::Slot* slot : s->skeleton->drawOrder)
        if (slot->attachment && SlotHit(*slot, px, py)) hits.push_back(slot);
    // The draw order runs from back to front, so the hits are added backwards and the topmost slot
    // comes first in the list.
    for (size_t k = hits.size(); k-- > 0;) AddText(list, hits[k]->data.name.c_str());
}

void AddSlotMap(DsList* list, const char* name, const char* bone, const char* attachment) {
    // Makes a new map for each slot and adds its index to the list as a plain number.
    const int32_t map = DsMap_CreateFromArgs(3, "name", 0.0, name, "bone", 0.0, bone, "attachment", 0.0, attachment);
    AddNumber(list, map);
}

void F_SlotDataInstance(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    DsLockGuard lock;
    DsList* list = ListArg(args, 0);
    if (!list) return;
    // The maps are appended to what the list already holds. A slot without an attachment is
    // entered as "(none)".
    for (const auto& slot : s->skeleton->slots)
        AddSlotMap(list, slot->data.name.c_str(), slot->bone.data.name.c_str(),
                   slot->attachment ? slot->attachment->name.c_str() : "(none)");
    result = RValue_MakeReal(1);
}

void F_SlotColourSet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    skel::Slot* slot = s->skeleton->FindSlot(ZBGetString(args, 0));
    // From here the result is 1, also for a slot that does not exist.
    result = RValue_MakeReal(1);
    if (!slot) return;
    const uint32_t c = ZBGetUint32(args, 1);
    // The lowest byte is red and the third blue: 0x0080FF gives red 1, green 128 / 255 or about
    // 0.502, and blue 0. Bits above the third byte are ignored, since alpha has its own argument.
    slot->color.Set((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, slot->color.a);
    slot->color.Set(slot->color.r, slot->color.g, slot->color.b, ZBGetReal(args, 2));
}

// Clamped before the conversion, because a negative double has no defined value as uint32_t. The
// product is cut, so 0.5 gives 127.
uint32_t Channel(double v) { return uint32_t(std::clamp(v, 0.0, 1.0) * 255.0); }

void F_SlotColourGet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const skel::Slot* slot = s->skeleton->FindSlot(ZBGetString(args, 0));
    if (!slot) {
        // An unknown slot reads as 0xFFFFFFFF, which is white with the top byte full.
        result = RValue_MakeReal(4294967295.0);
        return;
    }
    const skel::Color& c = slot->color;
    // The reverse of F_SlotColourSet, with the top byte fixed at 0xFF whatever the slot's alpha:
    // pure red gives 0xFF0000FF, or 4278190335. The sum cannot pass 0xFFFFFFFF, as each channel is
    // at most 255.
    result = RValue_MakeReal(double(0xFF000000u + Channel(c.b) * 65536u + Channel(c.g) * 256u + Channel(c.r)));
}

void F_SlotAlphaGet(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const skel::Slot* slot = s->skeleton->FindSlot(ZBGetString(args, 0));
    // An unknown slot counts as opaque; -1 is returned only when there is no skeleton.
    result = RValue_MakeReal(slot ? slot->color.a : 1.0);
}

// ---- drawing ---------------------------------------------------------------

// A name argument: null for an empty text (the first animation, the default
// skin), else a copy.
struct NameArg {
    std::string text;
    // The pointer belongs to this object's text, so callers keep the NameArg in a local until the
    // draw call has returned.
    const char* get() const { return text.empty() ? nullptr : text.c_str(); }
};

void F_DrawSkeleton(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSprite* sprite = nullptr;
    CSkeletonSprite* s = SkeletonSpriteArg(args, 0, &sprite);
    if (!s) return;
    const NameArg animation{ZBGetString(args, 1)}, skin{ZBGetString(args, 2)};
    // The calling instance is handed on only when it is an instance that currently shows this very
    // sprite. In other cases the drawing gets null and works from the arguments alone.
    CInstance* instance =
        self && self->m_objectKind == OBJECT_KIND_INSTANCE && self->sprite_index == sprite->m_index ? self : nullptr;
    s->DrawAnimation(animation.get(), skin.get(), ZBGetFloat(args, 3), ZBGetFloat(args, 4), ZBGetFloat(args, 5),
                     ZBGetFloat(args, 6), ZBGetFloat(args, 7), ZBGetFloat(args, 8), ZBGetUint32(args, 9),
                     ZBGetFloat(args, 10), instance, sprite);
}

void F_DrawSkeletonTime(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSkeletonSprite* s = SkeletonSpriteArg(args, 0);
    if (!s) return;
    const NameArg animation{ZBGetString(args, 1)}, skin{ZBGetString(args, 2)};
    // Takes a time where F_DrawSkeleton takes a frame, and no instance is passed.
    s->DrawAtTime(animation.get(), skin.get(), ZBGetFloat(args, 3), ZBGetFloat(args, 4), ZBGetFloat(args, 5),
                  ZBGetFloat(args, 6), ZBGetFloat(args, 7), ZBGetFloat(args, 8), ZBGetUint32(args, 9),
                  ZBGetFloat(args, 10));
}

void F_DrawSkeletonInstance(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc < 11) return;
    const int32_t id = ZBGetInt32(args, 0);
    // A missing instance, or one without skeleton data, is reported on the output channel and does
    // not raise a script error.
    CInstance* target = Instance_Find(id);
    if (!target) {
        g_OutputChannel.Printf("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* source = Skeleton_ForInstance(target);
    const CSprite* sprite = Sprite_Get(target->sprite_index);
    // Both halves are needed: the target's skeleton is the source of the pose, and its sprite's
    // skeleton does the drawing.
    if (!source || !source->skeleton || !sprite || !sprite->m_skeleton) {
        g_OutputChannel.Printf("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    const NameArg animation{ZBGetString(args, 1)}, skin{ZBGetString(args, 2)};
    sprite->m_skeleton->DrawInstanceCopy(*source, animation.get(), skin.get(), ZBGetFloat(args, 3), ZBGetFloat(args, 4),
                                         ZBGetFloat(args, 5), ZBGetFloat(args, 6), ZBGetFloat(args, 7),
                                         ZBGetFloat(args, 8), ZBGetUint32(args, 9), ZBGetFloat(args, 10));
}

void F_DrawSkeletonCollision(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    CSprite* sprite = nullptr;
    // The sprite comes back beside its skeleton because DrawCollision takes both.
    CSkeletonSprite* s = SkeletonSpriteArg(args, 0, &sprite);
    if (!s) return;
    const NameArg animation{ZBGetString(args, 1)};
    // The colour argument is read and not used: the lines take the draw colour.
    s->DrawCollision(animation.get(), ZBGetFloat(args, 2), ZBGetFloat(args, 3), ZBGetFloat(args, 4),
                     ZBGetFloat(args, 5), ZBGetFloat(args, 6), ZBGetFloat(args, 7), sprite);
}

// ---- sprite contents -------------------------------------------------------

// The skeleton of a list builtin's sprite and its list; null after the
// error naming the builtin.
CSkeletonSprite* ListSprite(const RValue* args, const char* label, DsList** list) {
    // The sprite is checked before the list, so when both are wrong the error is about the sprite.
    // A non-null return means that *list is set as well.
    CSprite* sprite = SpriteArg(args, 0);
    if (!sprite) return nullptr;
    if (sprite->m_kind != SPRITE_SKELETON || !sprite->m_skeleton || !sprite->m_skeleton->Loaded()) {
        Error_Raise("%s: Sprite is not a Skeleton", label);
        return nullptr;
    }
    *list = ListArg(args, 1);
    return *list ? sprite->m_skeleton : nullptr;
}

template <class Items>
void ListNames(const RValue* args, const char* label, const Items& items) {
    // Taken before the list is looked up and held until the names are added. ListSprite does not
    // lock by itself, so its callers must.
    DsLockGuard lock;
    DsList* list = nullptr;
    const CSkeletonSprite* s = ListSprite(args, label, &list);
    if (!s) return;
    // The caller's function picks the collection, and the names are appended in the skeleton's own
    // order; the list is not cleared.
    for (const auto& item : items(*s->skeletonData)) AddText(list, item->name.c_str());
}

void F_AnimationList(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    // The lambda returns a reference, so the collection is walked in place and not copied. The
    // three list builtins after this one do the same.
    ListNames(
        args, "skeleton_animation_list", [](const skel::SkeletonData& d) -> const auto& { return d.animations; });
}

void F_SkinList(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    ListNames(
        args, "skeleton_skin_list", [](const skel::SkeletonData& d) -> const auto& { return d.skins; });
}

void F_BoneList(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    ListNames(
        args, "skeleton_bone_list", [](const skel::SkeletonData& d) -> const auto& { return d.bones; });
}

void F_SlotList(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    ListNames(
        args, "skeleton_slot_list", [](const skel::SkeletonData& d) -> const auto& { return d.slots; });
}

void F_SlotData(SKELETON_ARGS) {
    result = RValue_MakeReal(-1);
    DsLockGuard lock;
    DsList* list = nullptr;
    const CSkeletonSprite* s = ListSprite(args, "skeleton_slot_map", &list);
    if (!s) return;
    // Reads the slots of the sprite's skeleton data, so it works without an instance;
    // F_SlotDataInstance reports the live slots. Here the bone may be missing, which gives an
    // empty name.
    for (const auto& slot : s->skeletonData->slots)
        AddSlotMap(list, slot->name.c_str(), slot->boneData ? slot->boneData->name.c_str() : "",
                   slot->hasAttachment ? slot->attachmentName.c_str() : "(none)");
    result = RValue_MakeReal(1);
}

// ---- blend settings --------------------------------------------------------

void F_EnableBlendModes(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    // This setting and the override below are globals, so a change reaches beyond the calling
    // instance.
    g_SkeletonBlendModes = ZBGetBool(args, 0);
}

void F_GetEnableBlendModes(SKELETON_ARGS) { result = RValue_MakeBool(g_SkeletonBlendModes); }

void F_EnableBlendOverride(SKELETON_ARGS) {
    result = RValue_MakeUndefined();
    g_SkeletonBlendOverride = ZBGetBool(args, 0);
}

void F_GetEnableBlendOverride(SKELETON_ARGS) { result = RValue_MakeBool(g_SkeletonBlendOverride); }

// Every builtin with the count it registers; a call with fewer arguments
// than it reads gives -1 and reads none.
template <void (*F)(RValue&, CInstance*, CInstance*, int, RValue*), int Reads>
void Guarded(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The builtins index args without looking at argc, so Reads must cover the highest argument
    // each reads unconditionally. Optional ones are tested inside the builtin.
    if (argc < Reads) {
        result = RValue_MakeReal(-1);
        return;
    }
    F(result, self, other, argc, args);
}

}  // namespace

void Skeleton_RegisterBuiltins() {
    struct Entry {
        const char* name;
        void (*function)(RValue&, CInstance*, CInstance*, int, RValue*);
        int32_t arguments;
    };
    // The number inside Guarded is the least count the function needs; the last column is the
    // count registered with the VM. They can differ, as for skeleton_skin_get with 0 and 2. The
    // colour and color spellings share one function.
    static const Entry kBuiltins[] = {
        {"skeleton_animation_set", Guarded<F_AnimationSet, 1>, 1},
        {"skeleton_animation_get", Guarded<F_AnimationGet, 0>, 0},
        {"skeleton_animation_get_ext", Guarded<F_AnimationGetExt, 1>, 1},
        {"skeleton_animation_set_ext", Guarded<F_AnimationSetExt, 2>, 2},
        {"skeleton_animation_mix", Guarded<F_AnimationMix, 3>, 3},
        {"skeleton_animation_clear", Guarded<F_AnimationClear, 1>, 1},
        {"skeleton_animation_get_duration", Guarded<F_AnimationGetDuration, 1>, 1},
        {"skeleton_animation_get_frames", Guarded<F_AnimationGetFrames, 1>, 1},
        {"skeleton_animation_get_frame", Guarded<F_AnimationGetFrame, 1>, 1},
        {"skeleton_animation_set_frame", Guarded<F_AnimationSetFrame, 2>, 2},
        {"skeleton_animation_get_position", Guarded<F_AnimationGetPosition, 1>, 1},
        {"skeleton_animation_set_position", Guarded<F_AnimationSetPosition, 2>, 2},
        {"skeleton_animation_is_looping", Guarded<F_AnimationIsLooping, 1>, 1},
        {"skeleton_animation_is_finished", Guarded<F_AnimationIsFinished, 1>, 1},
        {"skeleton_animation_get_event_frames", Guarded<F_AnimationGetEventFrames, 2>, 2},
        {"skeleton_skin_set", Guarded<F_SkinSet, 1>, 2},
        {"skeleton_skin_get", Guarded<F_SkinGet, 0>, 2},
        {"skeleton_skin_create", Guarded<F_SkinCreate, 2>, 2},
        {"skeleton_attachment_set", Guarded<F_AttachmentSet, 2>, 2},
        {"skeleton_attachment_get", Guarded<F_AttachmentGet, 1>, 2},
        {"skeleton_attachment_create", Guarded<F_AttachmentCreate<false>, 8>, 8},
        {"skeleton_attachment_create_colour", Guarded<F_AttachmentCreate<false>, 10>, 10},
        {"skeleton_attachment_create_color", Guarded<F_AttachmentCreate<false>, 10>, 10},
        {"skeleton_attachment_replace", Guarded<F_AttachmentCreate<true>, 8>, 8},
        {"skeleton_attachment_replace_colour", Guarded<F_AttachmentCreate<true>, 10>, 10},
        {"skeleton_attachment_replace_color", Guarded<F_AttachmentCreate<true>, 10>, 10},
        {"skeleton_attachment_destroy", Guarded<F_AttachmentDestroy, 1>, 1},
        {"skeleton_attachment_exists", Guarded<F_AttachmentExists, 1>, 1},
        {"skeleton_collision_draw_set", Guarded<F_CollisionDrawSet, 1>, 1},
        {"skeleton_bone_data_get", Guarded<F_BoneDataGet, 2>, 2},
        {"skeleton_bone_data_set", Guarded<F_BoneDataSet, 2>, 2},
        {"skeleton_bone_state_get", Guarded<F_BoneStateGet, 2>, 2},
        {"skeleton_bone_state_set", Guarded<F_BoneStateSet, 2>, 2},
        {"skeleton_get_minmax", Guarded<F_GetMinMax, 0>, 0},
        {"skeleton_get_num_bounds", Guarded<F_GetNumBounds, 0>, 0},
        {"skeleton_get_bounds", Guarded<F_GetBounds, 1>, 1},
        {"skeleton_find_slot", Guarded<F_FindSlot, 3>, 3},
        {"skeleton_slot_data_instance", Guarded<F_SlotDataInstance, 1>, 1},
        {"skeleton_slot_colour_set", Guarded<F_SlotColourSet, 3>, 3},
        {"skeleton_slot_color_set", Guarded<F_SlotColourSet, 3>, 3},
        {"skeleton_slot_colour_get", Guarded<F_SlotColourGet, 1>, 1},
        {"skeleton_slot_color_get", Guarded<F_SlotColourGet, 1>, 1},
        {"skeleton_slot_alpha_get", Guarded<F_SlotAlphaGet, 1>, 1},
        {"draw_skeleton", Guarded<F_DrawSkeleton, 11>, 11},
        {"draw_skeleton_time", Guarded<F_DrawSkeletonTime, 11>, 11},
        {"draw_skeleton_instance", Guarded<F_DrawSkeletonInstance, 11>, 4},
        {"draw_skeleton_collision", Guarded<F_DrawSkeletonCollision, 8>, 9},
        {"draw_enable_skeleton_blendmodes", Guarded<F_EnableBlendModes, 1>, 1},
        {"draw_get_enable_skeleton_blendmodes", Guarded<F_GetEnableBlendModes, 0>, 0},
        {"draw_enable_skeleton_blend_override", Guarded<F_EnableBlendOverride, 1>, 1},
        {"draw_get_enable_skeleton_blend_override", Guarded<F_GetEnableBlendOverride, 0>, 0},
        {"skeleton_animation_list", Guarded<F_AnimationList, 2>, 2},
        {"skeleton_skin_list", Guarded<F_SkinList, 2>, 2},
        {"skeleton_bone_list", Guarded<F_BoneList, 2>, 2},
        {"skeleton_slot_list", Guarded<F_SlotList, 2>, 2},
        {"skeleton_slot_data", Guarded<F_SlotData, 2>, 2},
    };
    for (const Entry& e : kBuiltins) Function_Add(e.name, e.function, e.arguments);
}
