/*
 * Builds the track tree of a sequence and answers questions about it. A track points to its parent
 * and the parent lists the track; the attach and detach functions change both sides together, so
 * code that moves tracks has to go through them. A track can also link to another by id, and its
 * effective keyframe store is then the one at the end of the chain of links. Name tables turn
 * stored type and parameter names into numbers, and the change stamp of a track gathers those of
 * its store, children and curves.
 */
#include "sequences/SequenceTracks.h"

#include <algorithm>
#include <cstring>

#include "core/AsciiCase.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "sequences/AnimCurves.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceProperties.h"
#include "sequences/Sequences.h"
#include "vm/Error.h"

int32_t g_TrackIdCounter = 0;

namespace {

struct TypeName {
    int32_t type;
    const char* name;
};
// In the order a stored type name is compared.
constexpr TypeName kDataNames[] = {
    {SEQ_TRACK_REAL, "RealTrack"},
    {SEQ_TRACK_GRAPHIC, "GraphicTrack"},
    {SEQ_TRACK_INSTANCE, "InstanceTrack"},
    {SEQ_TRACK_PARTICLE, "ParticleTrack"},
    {SEQ_TRACK_COLOUR, "ColourTrack"},
    {SEQ_TRACK_SPRITE_FRAMES, "SpriteFramesTrack"},
    {SEQ_TRACK_SEQUENCE, "SequenceTrack"},
    {SEQ_TRACK_AUDIO, "AudioTrack"},
    {SEQ_TRACK_TEXT, "TextTrack"},
    {SEQ_TRACK_GROUP, "GroupTrack"},
    {SEQ_TRACK_CLIPMASK, "ClipMaskTrack"},
    {SEQ_TRACK_CLIPMASK_MASK, "ClipMask_Mask"},
    {SEQ_TRACK_CLIPMASK_SUBJECT, "ClipMask_Subject"},
    {SEQ_TRACK_STRING, "StringTrack"},
    {SEQ_TRACK_BOOL, "BoolTrack"},
    {SEQ_TRACK_AUDIO_EFFECT, "AudioEffectTrack"},
};

struct KindName {
    int32_t kind;
    const char* name;
};
// Several names may share a kind, such as rotation and image_angle for 8. The lookup ignores ASCII
// case, so the mixed spelling of the texteffect entries does not matter.
constexpr KindName kKinds[] = {
    {5, "gain"},
    {6, "pitch"},
    {7, "falloff"},
    {8, "rotation"},
    {8, "image_angle"},
    {9, "blend_add"},
    {10, "blend_multiply"},
    {10, "image_blend"},
    {12, "mask"},
    {13, "subject"},
    {14, "position"},
    {15, "scale"},
    {16, "origin"},
    {17, "image_speed"},
    {18, "image_index"},
    {20, "frameSize"},
    {20, "frame_size"},
    {21, "characterSpacing"},
    {21, "character_spacing"},
    {22, "lineSpacing"},
    {22, "line_spacing"},
    {23, "paragraphSpacing"},
    {23, "paragraph_spacing"},
    {24, "texteffect_thickness"},
    {25, "texteffect_coreColour"},
    {26, "texteffect_glowStart"},
    {27, "texteffect_glowEnd"},
    {28, "texteffect_glowColour"},
    {29, "texteffect_outlineDist"},
    {30, "texteffect_outlineColour"},
    {31, "textEffect_shadowSoftness"},
    {32, "textEffect_shadowOffset"},
    {33, "textEffect_shadowColour"},
    {34, "audioEffect_bus"},
    {35, "audioEffect_bitcrusher"},
    {36, "audioEffect_compressor"},
    {37, "audioEffect_delay"},
    {38, "audioEffect_gain"},
    {39, "audioEffect_hishelf"},
    {40, "audioEffect_hpf2"},
    {41, "audioEffect_loshelf"},
    {42, "audioEffect_lpf2"},
    {43, "audioEffect_peakeq"},
    {44, "audioEffect_reverb1"},
    {45, "audioEffect_tremolo"},
};

// The list a sequence keeps holds script objects.
void Insert(std::vector<CScriptObject*>& list, CScriptObject* t, bool append) {
    if (append) list.push_back(t);
    else list.insert(list.begin(), t);
}
void Insert(std::vector<SequenceTrack*>& list, SequenceTrack* t, bool append) {
    if (append) list.push_back(t);
    else list.insert(list.begin(), t);
}

}  // namespace

// ---- the class ----------------------------------------------------------------------------

bool SequenceTrack::SupportedType(int32_t type) {
    // The range test relies on the order of the enumerators, so a new track type must be placed
    // with that in mind; Create refuses types that fail here.
    return (type >= SEQ_TRACK_GRAPHIC && type <= SEQ_TRACK_GROUP) || type == SEQ_TRACK_SPRITE_FRAMES ||
           type == SEQ_TRACK_INSTANCE || type == SEQ_TRACK_TEXT || type == SEQ_TRACK_PARTICLE ||
           type == SEQ_TRACK_AUDIO_EFFECT;
}

bool SequenceTrack::HasStore(int32_t type) {
    // Types from CLIPMASK to GROUP get no keyframe store from the constructor, so users of `store`
    // must allow for null.
    return SupportedType(type) && (type < SEQ_TRACK_CLIPMASK || type > SEQ_TRACK_GROUP);
}

int32_t SequenceTrack::TypeFromDataName(const char* name) {
    if (!name) return 0;
    for (const TypeName& t : kDataNames)
        if (std::strcmp(name, t.name) == 0) return t.type;
    return 0;
}

const char* SequenceTrack::DataName(int32_t type) {
    for (const TypeName& t : kDataNames)
        if (t.type == type) return t.name;
    return nullptr;
}

int32_t SequenceTrack::ParameterKindOf(const char* name) {
    if (!name) return 0;
    for (const KindName& k : kKinds)
        if (Ascii_EqualNoCase(name, k.name)) return k.kind;
    return 0;
}

SequenceTrack::SequenceTrack(int32_t t) : SequenceBaseObject(OBJECT_KIND_SEQUENCE_TRACK), type(t) {
    id = g_TrackIdCounter++;
    if (HasStore(type)) {
        store = SequenceKeyframeStore::Create(type);
        if (store) GC_WriteBarrier(this, store);
    }
    const SequenceTrackClass& c = SequenceTrack_ClassOf(type);
    CScriptObject_InitNativeClass(this, c.prototype, c.className, c.prototypeName, c.members, c.count);
}

SequenceTrack* SequenceTrack::Create(int32_t type) { return SupportedType(type) ? new SequenceTrack(type) : nullptr; }

// Passes on the objects the track points to, parent included. A new member that points to a
// collected object needs a line here; the bus and effect in the playback record are marked by
// SequenceTrackPlayback_MarkRoots instead.
bool SequenceTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (store) GC_Remember(store, false);
    if (parent) GC_Remember(parent, false);
    if (linkedCache) GC_Remember(linkedCache, false);
    for (SequenceTrack* c : children)
        if (c) GC_Remember(c, false);
    for (AnimationCurve* c : curves)
        if (c) GC_Remember(c, false);
    return true;
}

// Raises the change stamp to the newest among the store, children and curves. Each is asked
// against the stamp held at the start: with 5 here, a child at 9 and a curve at 7 that both report
// a change leave 9. The flag stops the recursion if a refresh comes back to this track.
void SequenceTrack::Evaluate(int64_t) {
    if (m_evaluating) return;
    m_evaluating = true;
    const int64_t s = m_changeStamp;
    auto fold = [&](SequenceBaseObject* o) {
        if (o && o->Refresh(s)) m_changeStamp = std::max(m_changeStamp, o->m_changeStamp);
    };
    fold(store);
    for (SequenceTrack* c : children) fold(c);
    for (AnimationCurve* c : curves) fold(c);
    m_evaluating = false;
}

void SequenceTrack::ClassifyParameter() { subType = hasName ? ParameterKindOf(name.c_str()) : 0; }

// Null and the empty string both leave `name` empty, and only `hasName` tells them apart. The
// parameter kind is derived from the name, so it is worked out again here.
void SequenceTrack::SetName(const char* text) {
    hasName = text != nullptr;
    name = text ? text : "";
    ClassifyParameter();
}

bool SequenceTrack::HasTrait(int32_t key) const {
    switch (key) {
    case SEQ_TRAIT_LINKED: return linked;
    case SEQ_TRAIT_HIDDEN: return hidden;
    case SEQ_TRAIT_DISABLED: return disabled;
    default: return false;
    }
}

void SequenceTrack::AddTrait(int32_t key, uint32_t linkId) {
    hasTraitMap = true;
    switch (key) {
    case SEQ_TRAIT_LINKED:
        linked = true;
        linkedId = linkId;
        // The cached target belongs to the old id; clearing it makes SequenceTrack_GetLinkedTrack
        // search for the new one.
        linkedCache = nullptr;
        break;
    case SEQ_TRAIT_HIDDEN: hidden = true; break;
    case SEQ_TRAIT_DISABLED: disabled = true; break;
    default: break;
    }
}

void SequenceTrack::RemoveTrait(int32_t key) {
    switch (key) {
    case SEQ_TRAIT_LINKED:
        linked = false;
        linkedCache = nullptr;
        break;
    case SEQ_TRAIT_HIDDEN: hidden = false; break;
    case SEQ_TRAIT_DISABLED: disabled = false; break;
    default: break;
    }
}

// ---- the tree -------------------------------------------------------------------------------

void Sequence_RemoveTrack(Sequence* sequence, SequenceTrack* track) {
    if (!sequence || !track || track->parent != sequence) return;
    auto& list = sequence->tracks;
    list.erase(std::remove(list.begin(), list.end(), track), list.end());
    track->parent = nullptr;
}

void SequenceTrack_RemoveChild(SequenceTrack* parent, SequenceTrack* track) {
    if (!parent || !track || track->parent != parent) return;
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), track), list.end());
    track->parent = nullptr;
}

// Returns true for a track that had no parent too; false only means that the parent was of an
// unexpected kind.
bool SequenceTrack_Detach(SequenceTrack* track) {
    if (!track || !track->parent) return true;
    switch (track->parent->m_objectKind) {
    case OBJECT_KIND_SEQUENCE_TRACK:
        SequenceTrack_RemoveChild(static_cast<SequenceTrack*>(track->parent), track);
        return true;
    case OBJECT_KIND_SEQUENCE: Sequence_RemoveTrack(static_cast<Sequence*>(track->parent), track); return true;
    default:
        Error_Raise("Sequence track has invalid parent");
        // The track goes to its new owner all the same.
        track->parent = nullptr;
        return false;
    }
}

void Sequence_AddTrack(Sequence* sequence, SequenceTrack* track, bool append) {
    if (!sequence || !track) return;
    // Detached first, so that the track is not left in its old parent's list; for a track already
    // in this sequence it amounts to a move to the end or the front.
    SequenceTrack_Detach(track);
    track->parent = sequence;
    GC_WriteBarrier(track, sequence);
    Insert(sequence->tracks, track, append);
    GC_WriteBarrier(sequence, track);
}

// A track counts as within itself, since the first comparison is with the track. Reaching a parent
// that is no track ends the walk with false.
bool SequenceTrack_IsWithin(const SequenceTrack* track, const SequenceTrack* ancestor) {
    // Parents form a chain that the attach keeps free of loops; the bound
    // only guards the walk.
    int32_t steps = 0;
    for (const CScriptObject* p = track; p && steps < 1 << 20; ++steps) {
        if (p == ancestor) return true;
        if (p->m_objectKind != OBJECT_KIND_SEQUENCE_TRACK) return false;
        p = static_cast<const SequenceTrack*>(p)->parent;
    }
    return false;
}

void SequenceTrack_AddChild(SequenceTrack* parent, SequenceTrack* track, bool append) {
    if (!parent || !track) return;
    // A track under itself or its own child would make the tree loop.
    if (SequenceTrack_IsWithin(parent, track)) return;
    // Comes after the loop test, so a refused track stays where it was.
    SequenceTrack_Detach(track);
    track->parent = parent;
    GC_WriteBarrier(track, parent);
    Insert(parent->children, track, append);
    GC_WriteBarrier(parent, track);
}

namespace {

SequenceTrack* FindIn(const std::vector<SequenceTrack*>& list, int32_t id, int32_t depth) {
    // Each track is tested before its children, so the first match in list order wins; the depth
    // limit bounds the recursion.
    if (depth > 1024) return nullptr;
    for (SequenceTrack* t : list) {
        if (t->id == id) return t;
        if (SequenceTrack* found = FindIn(t->children, id, depth + 1)) return found;
    }
    return nullptr;
}

}  // namespace

// Searches outward from `from`: itself and its parents, the rest of its tree, then the sequences
// in the table. If an id occurs twice, the first match in that order is returned; with null only
// the table is searched.
SequenceTrack* SequenceTrack_FindById(SequenceTrack* from, int32_t id) {
    const Sequence* own = nullptr;
    if (from) {
        // The root of the tree that holds the track.
        CScriptObject* top = from;
        for (int32_t steps = 0; steps < 1 << 20; ++steps) {
            if (top->m_objectKind != OBJECT_KIND_SEQUENCE_TRACK) break;
            auto* t = static_cast<SequenceTrack*>(top);
            if (t->id == id) return t;
            if (!t->parent) break;
            top = t->parent;
        }
        // A track without a parent was already compared on the way up, so only its children are
        // left to search.
        if (top->m_objectKind == OBJECT_KIND_SEQUENCE) {
            own = static_cast<const Sequence*>(top);
            if (SequenceTrack* found = FindIn(Sequence_TopTracks(own), id, 0)) return found;
        } else if (SequenceTrack* found = FindIn(static_cast<SequenceTrack*>(top)->children, id, 0)) {
            return found;
        }
    }
    for (const Sequence* s : g_SequenceTable.items)
        if (s && s != own)
            if (SequenceTrack* found = FindIn(Sequence_TopTracks(s), id, 0)) return found;
    return nullptr;
}

SequenceTrack* SequenceTrack_GetLinkedTrack(SequenceTrack* track) {
    if (!track || !track->linked) return nullptr;
    if (track->linkedCache) return track->linkedCache;
    SequenceTrack* found = SequenceTrack_FindById(track, static_cast<int32_t>(track->linkedId));
    // A failed search is not cached, so a link starts to work once its target can be found; a
    // found track stays cached until the trait is set again or removed.
    if (!found) return nullptr;
    track->linkedCache = found;
    GC_WriteBarrier(track, found);
    return found;
}

// Follows links to the last track and uses its store: with A linked to B and B to C, A gets C's
// keyframes; with A linked to B and B back to A, A keeps its own.
SequenceKeyframeStore* SequenceTrack_GetEffectiveKeyframeStore(SequenceTrack* track) {
    if (!track) return nullptr;
    SequenceTrack* end = track;
    SequenceTrack* seen[SEQ_MAX_LINK_CHAIN + 1];
    int32_t n = 0;
    seen[n++] = track;
    while (SequenceTrack* next = SequenceTrack_GetLinkedTrack(end)) {
        // A loop or an overlong chain: the track keeps its own keyframes.
        if (n > SEQ_MAX_LINK_CHAIN || std::find(seen, seen + n, next) != seen + n) return track->store;
        // n is at most SEQ_MAX_LINK_CHAIN here, so the write stays inside `seen`.
        seen[n++] = next;
        end = next;
    }
    return end->store;
}

int32_t SequenceTrack_GetKeyframeCount(SequenceTrack* track) {
    SequenceKeyframeStore* s = SequenceTrack_GetEffectiveKeyframeStore(track);
    return s ? s->GetCount() : 0;
}

// Returns a filtered copy, so callers can skip null and kind checks, and changing the copy does
// not change the sequence.
std::vector<SequenceTrack*> Sequence_TopTracks(const Sequence* sequence) {
    std::vector<SequenceTrack*> out;
    if (!sequence) return out;
    for (CScriptObject* o : sequence->tracks)
        if (o && o->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK) out.push_back(static_cast<SequenceTrack*>(o));
    return out;
}

void SequenceTracks_ResetClasses() { SequenceProperties_ResetClasses(); }
