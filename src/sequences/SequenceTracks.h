// Sequence tracks: one class for every track type, a tree under a sequence
// (the sequence's top-level list, each track's child list), track ids from
// one process-wide counter, traits (linked track, hidden, disabled) and the
// embedded curves of loaded tracks. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequences/SequenceObject.h"

class AnimationCurve;
class Sequence;
class SequenceKeyframeStore;

// Track types.
constexpr int32_t SEQ_TRACK_GRAPHIC = 1;
constexpr int32_t SEQ_TRACK_AUDIO = 2;
constexpr int32_t SEQ_TRACK_REAL = 3;
constexpr int32_t SEQ_TRACK_COLOUR = 4;
constexpr int32_t SEQ_TRACK_BOOL = 5;
constexpr int32_t SEQ_TRACK_STRING = 6;
constexpr int32_t SEQ_TRACK_SEQUENCE = 7;
constexpr int32_t SEQ_TRACK_CLIPMASK = 8;
constexpr int32_t SEQ_TRACK_CLIPMASK_MASK = 9;
constexpr int32_t SEQ_TRACK_CLIPMASK_SUBJECT = 10;
constexpr int32_t SEQ_TRACK_GROUP = 11;
constexpr int32_t SEQ_TRACK_SPRITE_FRAMES = 13;
constexpr int32_t SEQ_TRACK_INSTANCE = 14;
constexpr int32_t SEQ_TRACK_TEXT = 17;
constexpr int32_t SEQ_TRACK_PARTICLE = 18;
constexpr int32_t SEQ_TRACK_AUDIO_EFFECT = 19;

// Trait keys of a track.
constexpr int32_t SEQ_TRAIT_LINKED = 0;
constexpr int32_t SEQ_TRAIT_HIDDEN = 1;
constexpr int32_t SEQ_TRAIT_DISABLED = 2;

// The longest linked chain followed; a longer one (or a cycle) counts as no
// link.
constexpr int32_t SEQ_MAX_LINK_CHAIN = 64;

class SequenceTrack : public SequenceBaseObject {
public:
    // A new track of a type (null for a type without a class); it takes the
    // next track id and is entered in the id map.
    static SequenceTrack* Create(int32_t type);
    static bool SupportedType(int32_t type);
    // True for the types whose keyframes live in a store.
    static bool HasStore(int32_t type);
    // The type whose stored name (after its two-character prefix) is `name`;
    // 0 when none is.
    static int32_t TypeFromDataName(const char* name);
    // The stored name of a type (without the prefix); null for none.
    static const char* DataName(int32_t type);
    // The parameter kind a track name stands for (case ignored); 0 for null
    // or an unknown name.
    static int32_t ParameterKindOf(const char* name);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Evaluate(int64_t stamp) override;

    // subType from the name.
    void ClassifyParameter();
    void SetName(const char* text);

    // Traits: the map is made on the first trait.
    bool HasTrait(int32_t key) const;
    void AddTrait(int32_t key, uint32_t linkedId = 0);
    void RemoveTrait(int32_t key);

    int32_t id = 0;
    int32_t type = 0;
    std::string name;
    bool hasName = false;
    int32_t subType = 0;
    int32_t traits = 0;
    bool oneShot = false;
    // Curves embedded in the track's data (entered in the curve table).
    std::vector<AnimationCurve*> curves;
    // A sequence or a track; null when detached.
    CScriptObject* parent = nullptr;
    std::vector<SequenceTrack*> children;
    // Trait keys present; the linked trait's id and its resolved track.
    bool hasTraitMap = false;
    bool linked = false, hidden = false, disabled = false;
    uint32_t linkedId = 0;
    SequenceTrack* linkedCache = nullptr;
    // The keyframes, for the types that have them.
    SequenceKeyframeStore* store = nullptr;
    // Real, colour and audio-effect tracks: 0 hold, 1 linear.
    int32_t interpolation = 0;
    // What playback keeps for the track (sampled channels, bus or effect);
    // made on first use, freed with the track.
    std::shared_ptr<struct SequenceTrackPlayback> playback;

private:
    explicit SequenceTrack(int32_t type);
    bool m_evaluating = false;
};

// The track-id counter (never reset within the process).
extern int32_t g_TrackIdCounter;
// The live track with an id: searched in the tree that holds `from` first,
// then in the sequences of the table; null when none has it. (Tracks are
// found through what holds them, so a freed track is never named.)
SequenceTrack* SequenceTrack_FindById(SequenceTrack* from, int32_t id);

// Attaching, at the end (`append`) or at the front of the owner's list. A
// track that has a parent is detached first; a parent that is neither a
// sequence nor a track raises "Sequence track has invalid parent" and the
// attach goes on.
void Sequence_AddTrack(Sequence* sequence, SequenceTrack* track, bool append);
void SequenceTrack_AddChild(SequenceTrack* parent, SequenceTrack* track, bool append);
// Detaching; nothing unless the track's parent is that owner.
void Sequence_RemoveTrack(Sequence* sequence, SequenceTrack* track);
void SequenceTrack_RemoveChild(SequenceTrack* parent, SequenceTrack* track);
// Detaches from whatever owns the track (raising the invalid-parent message
// for an owner of another kind); false in that case.
bool SequenceTrack_Detach(SequenceTrack* track);
// True when `ancestor` is the track or one of its parents.
bool SequenceTrack_IsWithin(const SequenceTrack* track, const SequenceTrack* ancestor);

// The linked track (found by its id and cached), or null. A
// chain that is too long or loops counts as no link.
SequenceTrack* SequenceTrack_GetLinkedTrack(SequenceTrack* track);
// The store of the end of the linked chain (the track's own without a link).
SequenceKeyframeStore* SequenceTrack_GetEffectiveKeyframeStore(SequenceTrack* track);
int32_t SequenceTrack_GetKeyframeCount(SequenceTrack* track);

// The tracks of a sequence's top-level list, in order.
std::vector<SequenceTrack*> Sequence_TopTracks(const Sequence* sequence);

void SequenceTracks_ResetClasses();
