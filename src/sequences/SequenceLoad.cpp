/*
 * Turns the packed sequence records of the game image into Sequence objects with their tracks,
 * curves and keyframes. A record is read front to back by a cursor that each reading step moves
 * past what it consumed, so the steps must run in file order: header, message events, tracks,
 * event names, moments. Any check that fails ends the reading of that record with false or null.
 * Curves entered in the shared curve table are remembered meanwhile, so that a refusal can take
 * them out. Binding to script functions is a later pass over the sequences in the table.
 */
#include "sequences/SequenceLoad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/GCBarrier.h"
#include "core/RootSet.h"
#include "gamedata/GameDataImage.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "vm/Function.h"
#include "vm/TypeTestBuiltins.h"

namespace {

// Keys within this much below the sequence's length are its end.
constexpr float kEndSnap = 0.0002f;

// Event id -> the member it binds; null above the known ids.
const char* EventMember(int32_t id) {
    // The position in this array is the event id, so 0 is event_create and 6 is
    // event_async_system; reordering it would bind functions to the wrong members.
    static const char* const kById[] = {"event_create",     "event_destroy",  "event_clean_up",    "event_step",
                                        "event_step_begin", "event_step_end", "event_async_system"};
    // A negative id gives null as well, and Sequence_BindScripts skips such an entry.
    return id >= 0 && id < static_cast<int32_t>(std::size(kById)) ? kById[id] : nullptr;
}

// One record's reading: the position, the checks, and the curves it put in
// the curve table (taken out again when the record is refused).
class RecordReader {
public:
    // Keeps a reference to the chunk reader, which must outlive this object.
    explicit RecordReader(const ChunkReader& r) : m_r(r) {}

    // The bounds check comes before the read because the GameImage_ calls are used as plain reads;
    // *v is untouched when the check fails.
    bool U32(uint64_t at, uint32_t* v, const char* what) const {
        if (!m_r.InImage(at, 4, what)) return false;
        *v = GameImage_U32(at);
        return true;
    }
    bool I32(uint64_t at, int32_t* v, const char* what) const {
        uint32_t u = 0;
        if (!U32(at, &u, what)) return false;
        *v = static_cast<int32_t>(u);
        return true;
    }
    // A string reference at `at`: *has false for 0.
    bool Text(uint64_t at, std::string* out, bool* has, const char* what) const {
        if (!m_r.InImage(at, 4, what)) return false;
        const char* text = nullptr;
        if (!m_r.StringAt(at, &text, what)) return false;
        // A present but empty string gives *has true and an absent one false, while *out is empty
        // for both; `has` may be null when the caller does not need the difference.
        if (has) *has = text != nullptr;
        *out = text ? text : "";
        return true;
    }
    // `count` items of at least `each` bytes must fit in what is left of the
    // image after `at`.
    bool Fits(uint64_t at, uint64_t count, uint64_t each, const char* what) const {
        if (count == 0) return true;
        // Dividing what is left, instead of multiplying count by each, keeps a huge count from
        // wrapping round. With 100 bytes left and 16 bytes an entry, 6 entries pass and 7 are
        // refused. `each` must not be 0.
        if (at > g_GameImage.size || count > (g_GameImage.size - at) / each)
            return m_r.Fail(at, "%s: %llu entries of %llu bytes do not fit in the file", what,
                            static_cast<unsigned long long>(count), static_cast<unsigned long long>(each));
        return true;
    }
    bool Fail(uint64_t at, const char* what) const { return m_r.Fail(at, "%s", what); }

    // Like the three readers below, takes the start in *at and moves it past the data only on
    // success. A registered curve is made through AnimCurve_Create and remembered for DropCurves;
    // an unregistered one is referenced just by the keyframe data that holds it.
    AnimationCurve* Curve(uint64_t* at, bool registered);
    SequenceTrack* Track(uint64_t* at, int32_t depth);
    bool Keyframes(SequenceTrack* track, uint64_t* at);
    bool SequenceKeyframes(SequenceKeyframeStore* store, uint64_t* at, float length, bool moments);
    // The store a track's keyframes go to: the end of its linked chain among
    // the tracks read so far (a loop counts as no link).
    SequenceKeyframeStore* TargetStore(SequenceTrack* track);
    // Undoes the registered curves of every record this reader has read, not just the last, so a
    // reader shared by a whole chunk drops them for the whole chunk.
    void DropCurves() {
        for (AnimationCurve* c : m_curves) AnimCurve_Destroy(c);
        m_curves.clear();
    }

private:
    const ChunkReader& m_r;
    std::vector<AnimationCurve*> m_curves;
    std::vector<SequenceTrack*> m_tracks;  // every track read, in the order made
};

// Follows links one track at a time until a track has no link or its target cannot be found, and
// returns the store of the last track reached. With A linked to B and B linked to C, keyframes
// read for A land in C's store.
SequenceKeyframeStore* RecordReader::TargetStore(SequenceTrack* track) {
    SequenceTrack* end = track;
    std::vector<SequenceTrack*> seen{track};
    while (end->linked) {
        SequenceTrack* next = end->linkedCache;
        if (!next) {
            // Tracks read by this reader are searched before the general lookup. The loop has no
            // break, so with equal ids the one read last is taken.
            for (SequenceTrack* t : m_tracks)
                if (t->id == static_cast<int32_t>(end->linkedId)) next = t;
            if (!next) next = SequenceTrack_GetLinkedTrack(end);
            if (!next) break;
            // Keeping the resolved target spares the search the next time a chain passes here; the
            // barrier tells the collector about the new reference.
            end->linkedCache = next;
            GC_WriteBarrier(end, next);
        }
        // A chain that grows past the limit is handled like a loop: the keyframes stay in the
        // store of the track that was asked about.
        if (seen.size() > size_t(SEQ_MAX_LINK_CHAIN) || std::find(seen.begin(), seen.end(), next) != seen.end())
            return track->store;
        seen.push_back(next);
        end = next;
    }
    return end->store;
}

// An embedded curve: an unread word, a channel count, the channel records.
AnimationCurve* RecordReader::Curve(uint64_t* at, bool registered) {
    int32_t channels = 0;
    if (!I32(*at + 4, &channels, "embedded curve")) return nullptr;
    if (channels < 0) {
        Fail(*at, "embedded curve with a negative channel count");
        return nullptr;
    }
    // 16 bytes is the least a channel may take here, which bounds the count before memory is
    // reserved for it; AnimCurve_ReadChannel then moves p by the real size.
    if (!Fits(*at + 8, uint64_t(channels), 16, "embedded curve channels")) return nullptr;
    AnimationCurve* curve = registered ? AnimCurve_Create() : AnimationCurve::Create();
    if (!curve) {
        Fail(*at, "no curve could be made");
        return nullptr;
    }
    // Remembered before any channel is read, so a curve refused halfway through is still taken out
    // of the table by DropCurves.
    if (registered) m_curves.push_back(curve);
    curve->Touch();
    uint64_t p = *at + 8;
    curve->channels.reserve(size_t(channels));
    for (int32_t k = 0; k < channels; ++k) {
        AnimationCurveChannel* c = AnimCurve_ReadChannel(m_r, p, &p);
        if (!c) return nullptr;
        curve->channels.push_back(c);
        GC_WriteBarrier(curve, c);
    }
    *at = p;
    return curve;
}

// Channel entries of a keyframe of each track type: bytes per entry.
uint64_t EntryBytes(int32_t type) {
    // These sizes must agree with the offsets Keyframes reads. A text entry is seven words
    // (channel, text, flag, alignment, index, wrap mode, origin), hence 28 bytes; the default is
    // the channel and one value word.
    switch (type) {
    case SEQ_TRACK_AUDIO:
    case SEQ_TRACK_REAL:
    case SEQ_TRACK_COLOUR:
    case SEQ_TRACK_AUDIO_EFFECT: return 16;
    case SEQ_TRACK_TEXT: return 28;
    default: return 8;
    }
}

bool RecordReader::Keyframes(SequenceTrack* track, uint64_t* at) {
    const int32_t type = track->type;
    // The keyframe block starts on a multiple of 4: a position of 0x101 becomes 0x104, and 0x100
    // stays as it is.
    uint64_t p = (*at + 3) & ~uint64_t{3};
    int32_t n = 0;
    if (!I32(p, &n, "keyframe count")) return false;
    p += 4;
    // Keyframes of a linked track go to the end of its chain.
    SequenceKeyframeStore* store = TargetStore(track);
    // A count of 0 or less skips both this check and the loop, so the track gets no keyframes.
    if (n > 0 && !Fits(p, uint64_t(n), 20, "keyframes")) return false;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = 0;
        // The channel count is the last word of the 20-byte header, so once it is in the image the
        // words read before it are too.
        if (!U32(p + 16, &c, "keyframe header")) return false;
        const float key = GameImage_F32(p), length = GameImage_F32(p + 4);
        const bool stretch = GameImage_U32(p + 8) != 0;
        p += 20;
        const uint64_t each = EntryBytes(type);
        // Makes the direct reads of the entries below valid; it has to be repeated after an entry
        // that carries a curve.
        if (!Fits(p, c, each, "keyframe channels")) return false;
        std::vector<std::pair<int32_t, CScriptObject*>> channels;
        for (uint32_t e = 0; e < c; ++e) {
            SequenceKeyframeData* d = SequenceKeyframeData::Create(type);
            if (!d) return Fail(p, "no keyframe data could be made");
            d->channel = GameImage_I32(p);
            switch (type) {
            // Just the low byte counts: 0x100 reads as false, 0x01 as true.
            case SEQ_TRACK_BOOL: d->flag = (GameImage_U32(p + 4) & 0xFF) != 0; break;
            case SEQ_TRACK_STRING:
                if (!Text(p + 4, &d->text, &d->hasText, "string keyframe value")) return false;
                break;
            case SEQ_TRACK_AUDIO:
                d->index = GameImage_I32(p + 4);
                d->emitterIndex = GameImage_I32(p + 8);
                d->playbackMode = GameImage_I32(p + 12);
                break;
            case SEQ_TRACK_TEXT:
                if (!Text(p + 4, &d->text, &d->hasText, "text keyframe text")) return false;
                // Exactly 1 sets the flag here, unlike the stretch and embedded flags, where any
                // value but 0 does.
                d->flag = GameImage_U32(p + 8) == 1;
                d->alignment = GameImage_I32(p + 12);
                d->index = GameImage_I32(p + 16);
                d->wrapMode = GameImage_I32(p + 20);
                d->origin = GameImage_I32(p + 24);
                break;
            case SEQ_TRACK_REAL:
            case SEQ_TRACK_COLOUR:
            case SEQ_TRACK_AUDIO_EFFECT: {
                if (type == SEQ_TRACK_COLOUR) d->colour = GameImage_U32(p + 4);
                else d->value = GameImage_F32(p + 4);
                d->embeddedFlag = GameImage_U32(p + 8) != 0;
                d->curveIndex = GameImage_I32(p + 12);
                if (d->embeddedFlag) {
                    // An example of the position: an entry at 100 takes 16 bytes, so its curve
                    // starts at 116. If the curve ends at 160, p is set to 144 and the common step
                    // of 16 below brings it to 160, the next entry.
                    uint64_t q = p + each;
                    AnimationCurve* curve = Curve(&q, false);
                    if (!curve) return false;
                    d->embeddedCurve = curve;
                    GC_WriteBarrier(d, curve);
                    // The entry's curve sits between it and the next entry.
                    p = q - each;
                }
                break;
            }
            default: d->index = GameImage_I32(p + 4); break;
            }
            p += each;
            // An embedded curve moves the remaining entries further on than the first check
            // assumed, so what is left is measured again from the new position.
            if (e + 1 < c && !Fits(p, c - e - 1, each, "keyframe channels")) return false;
            channels.emplace_back(d->channel, d);
        }
        // Without a store the keyframe is dropped, but its bytes were still read, so the cursor
        // stays in step with the file.
        if (store) store->AddKeyframe(key, length, stretch, channels);
    }
    *at = p;
    return true;
}

// Reads the fixed header, then traits, embedded curves, child tracks and last the track's own
// keyframes. The children are read by recursion and share the cursor.
SequenceTrack* RecordReader::Track(uint64_t* at, int32_t depth) {
    const uint64_t rec = *at;
    // Top-level tracks have depth 0, so depths 0 to 63 pass. The limit bounds the recursion on a
    // damaged file.
    if (depth >= SEQ_MAX_TRACK_DEPTH) {
        m_r.Fail(rec, "tracks nested deeper than %d", SEQ_MAX_TRACK_DEPTH);
        return nullptr;
    }
    // Covers all eight header words, which is why the reads up to rec + 28 need no check of their
    // own.
    if (!m_r.InImage(rec, 0x20, "track record")) return nullptr;
    std::string typeName;
    if (!Text(rec, &typeName, nullptr, "track type name")) return nullptr;
    // The stored name carries a two-character prefix.
    const int32_t type = typeName.size() > 2 ? SequenceTrack::TypeFromDataName(typeName.c_str() + 2) : 0;
    // A name of two characters or fewer has nothing after its prefix and ends here too.
    if (type == 0) {
        m_r.Fail(rec, "unknown track type \"%s\"", typeName.c_str());
        return nullptr;
    }
    SequenceTrack* track = SequenceTrack::Create(type);
    if (!track) {
        Fail(rec, "no track could be made");
        return nullptr;
    }
    // Entered before its children and keyframes are read, so that TargetStore can resolve links to
    // this track from inside it.
    m_tracks.push_back(track);
    std::string name;
    bool hasName = false;
    if (!Text(rec + 4, &name, &hasName, "track name")) return nullptr;
    track->name = name;
    track->hasName = hasName;
    track->subType = GameImage_I32(rec + 8);
    track->traits = GameImage_I32(rec + 12);
    track->oneShot = GameImage_U32(rec + 16) != 0;
    const uint32_t traitCount = GameImage_U32(rec + 20);
    const int32_t curveCount = GameImage_I32(rec + 24);
    const int32_t childCount = GameImage_I32(rec + 28);
    if (curveCount < 0 || childCount < 0) {
        Fail(rec, "track record with a negative count");
        return nullptr;
    }
    uint64_t p = rec + 0x20;
    // Four bytes is the minimum for a trait. A linked trait takes a second word for the track id,
    // so a hidden and a linked trait together take 12 bytes; the reads in the loop check that
    // extra word.
    if (!Fits(p, traitCount, 4, "track traits")) return nullptr;
    for (uint32_t i = 0; i < traitCount; ++i) {
        uint32_t key = 0;
        if (!U32(p, &key, "track trait")) return nullptr;
        p += 4;
        if (key == SEQ_TRAIT_LINKED) {
            uint32_t linked = 0;
            if (!U32(p, &linked, "linked track id")) return nullptr;
            p += 4;
            track->AddTrait(SEQ_TRAIT_LINKED, linked);
        } else if (key == SEQ_TRAIT_HIDDEN || key == SEQ_TRAIT_DISABLED) {
            // Any other key is passed over as a single word.
            track->AddTrait(int32_t(key));
        }
    }
    if (!Fits(p, uint64_t(curveCount), 4, "embedded curves")) return nullptr;
    for (int32_t i = 0; i < curveCount; ++i) {
        std::string tag;
        bool has = false;
        if (!Text(p, &tag, &has, "embedded curve tag")) return nullptr;
        p += 4;
        // Just this tag is followed by a curve body; for an absent or different tag the next entry
        // starts right after the tag word.
        if (!has || tag != "LKAnimCurve") continue;
        AnimationCurve* curve = Curve(&p, true);
        if (!curve) return nullptr;
        track->curves.push_back(curve);
        GC_WriteBarrier(track, curve);
    }
    // Each child record takes 32 bytes at least.
    if (!Fits(p, uint64_t(childCount), 0x20, "child tracks")) return nullptr;
    for (int32_t i = 0; i < childCount; ++i) {
        SequenceTrack* child = Track(&p, depth + 1);
        if (!child) return nullptr;
        SequenceTrack_AddChild(track, child, false);
    }
    // Types without a store have no keyframe block in the record, so nothing may be read for them.
    if (SequenceTrack::HasStore(type) && !Keyframes(track, &p)) return nullptr;
    *at = p;
    return track;
}

// Reads message events or moments, which share one layout: keyframe headers of 20 bytes, then
// channels that each hold a list of strings. `length` is the sequence's length, against which keys
// are snapped.
bool RecordReader::SequenceKeyframes(SequenceKeyframeStore* store, uint64_t* at, float length, bool moments) {
    uint64_t p = *at;
    uint32_t n = 0;
    if (!U32(p, &n, moments ? "moment count" : "message event count")) return false;
    p += 4;
    if (!Fits(p, n, 20, moments ? "moments" : "message events")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = 0;
        if (!U32(p + 16, &c, "keyframe header")) return false;
        float key = GameImage_F32(p);
        // With a length of 60, a key of 59.9999 becomes 60 while 59.999 stays. Keys at or past the
        // length are left alone.
        if (key < length && key > length - kEndSnap) key = length;
        const bool stretch = GameImage_U32(p + 8) != 0;
        p += 20;
        if (!Fits(p, c, 8, "keyframe channels")) return false;
        std::vector<std::pair<int32_t, CScriptObject*>> channels;
        for (uint32_t e = 0; e < c; ++e) {
            uint32_t count = 0;
            if (!U32(p + 4, &count, "keyframe channel")) return false;
            SequenceKeyframeData* d = SequenceKeyframeData::Create(moments ? 16 : 15);
            if (!d) return Fail(p, "no keyframe data could be made");
            d->channel = GameImage_I32(p);
            p += 8;
            if (!Fits(p, count, 4, moments ? "moment function names" : "messages")) return false;
            for (uint32_t m = 0; m < count; ++m, p += 4) {
                std::string text;
                bool has = false;
                // Every name is checked, even a moment's unused later ones, so a bad reference
                // there still refuses the record.
                if (!Text(p, &text, &has, moments ? "moment function name" : "message")) return false;
                if (moments) {
                    // One name a moment; a second one is not used.
                    if (m == 0) {
                        d->text = text;
                        d->hasText = has;
                    }
                } else {
                    d->messages.push_back(std::move(text));
                }
            }
            channels.emplace_back(d->channel, d);
        }
        // These keyframes get a length of 0; the length word in their header is not read.
        store->AddKeyframe(key, 0, stretch, channels);
    }
    *at = p;
    return true;
}

// Fills the sequence field by field as it reads, so after a false return it may be partly filled
// and must not be used.
bool LoadRecord(Sequence* s, RecordReader& rr, uint64_t rec) {
    // 0x2C bytes are the 0x28 of fixed fields plus the message event count that follows them.
    if (!rr.Fits(rec, 1, 0x2C, "sequence record")) return false;
    bool hasName = false;
    if (!rr.Text(rec, &s->name, &hasName, "sequence name")) return false;
    s->loopMode = GameImage_I32(rec + 0x04);
    s->playbackSpeed = GameImage_F32(rec + 0x08);
    s->playbackSpeedType = GameImage_I32(rec + 0x0C);
    s->length = GameImage_F32(rec + 0x10);
    s->xorigin = static_cast<float>(GameImage_I32(rec + 0x14));
    s->yorigin = static_cast<float>(GameImage_I32(rec + 0x18));
    s->volume = GameImage_F32(rec + 0x1C);
    s->reserved[0] = GameImage_U32(rec + 0x20);
    s->reserved[1] = GameImage_U32(rec + 0x24);
    uint64_t p = rec + 0x28;
    // Needs s->length to be set already, because keys close to the end are snapped to it.
    if (!rr.SequenceKeyframes(s->messageEvents, &p, s->length, false)) return false;
    uint32_t trackCount = 0;
    if (!rr.U32(p, &trackCount, "track count")) return false;
    p += 4;
    if (!rr.Fits(p, trackCount, 0x20, "tracks")) return false;
    for (uint32_t i = 0; i < trackCount; ++i) {
        SequenceTrack* t = rr.Track(&p, 0);
        if (!t) return false;
        Sequence_AddTrack(s, t, false);
    }
    uint32_t eventCount = 0;
    if (!rr.U32(p, &eventCount, "event name count")) return false;
    p += 4;
    if (!rr.Fits(p, eventCount, 8, "event names")) return false;
    s->namedEventCount = 0;
    s->eventFunctions.clear();
    for (uint32_t i = 0; i < eventCount; ++i, p += 8) {
        std::string fn;
        bool has = false;
        if (!rr.Text(p + 4, &fn, &has, "event function name")) return false;
        if (!has || fn.empty()) continue;
        const uint32_t id = GameImage_U32(p);
        int32_t index = -1;
        // An id of all ones, or a name with no function, binds nothing but is still counted below.
        if (id != 0xFFFFFFFFu && Function_Find(fn.c_str(), &index)) {
            auto it = std::find_if(s->eventFunctions.begin(), s->eventFunctions.end(),
                                   [&](const auto& e) { return e.first == int32_t(id); });
            // A repeated id keeps one entry, with the function named last. Three named events, two
            // sharing an id and one without a function, leave namedEventCount at 3 and one entry
            // in eventFunctions.
            if (it != s->eventFunctions.end()) it->second = index;
            else s->eventFunctions.emplace_back(int32_t(id), index);
        }
        ++s->namedEventCount;
    }
    return rr.SequenceKeyframes(s->moments, &p, s->length, true);
}

}  // namespace

// Uses a reader of its own, so a refusal takes out just the curves this record registered.
bool Sequence_Load(Sequence* sequence, const ChunkReader& r, uint64_t record) {
    if (!sequence) return r.Fail(record, "no sequence to fill");
    RecordReader rr(r);
    if (LoadRecord(sequence, rr, record)) return true;
    rr.DropCurves();
    return false;
}

namespace {

bool LoadChunk(const ChunkReader& r, RecordReader& rr) {
    const GameChunk& chunk = r.Chunk();
    // The version word must be present, but its value is not looked at; the list of record offsets
    // follows it.
    if (!r.InChunk(chunk.body, 4, "sequence chunk version")) return false;
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body + 4, &n, &array, "sequence list")) return false;
    // Built aside; the table takes them only when every record was read, so
    // a refused chunk leaves nothing pinned and the collector takes the rest.
    std::vector<Sequence*> built(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 0x2C, &entry, "sequence")) return false;
        // An offset of 0 leaves a null slot, so later sequences keep their index and users of the
        // table must expect nulls.
        if (entry == 0) continue;
        Sequence* s = Sequence::Create();
        if (!s) return r.Fail(entry, "no sequence could be made");
        if (!LoadRecord(s, rr, entry)) return false;
        s->index = static_cast<int32_t>(i);
        s->asset = true;
        built[i] = s;
    }
    g_SequenceTable.items = std::move(built);
    g_SequenceTable.count = static_cast<int32_t>(n);
    for (Sequence* s : g_SequenceTable.items)
        if (s) GC_AddRoot(s);
    return true;
}

}  // namespace

bool Sequence_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    GameChunk chunk;
    chunk.tag = ChunkTag("SEQN");
    // The readers work with offsets from the start of the image, not with pointers.
    chunk.body = static_cast<uint64_t>(body - imageStart);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    const ChunkReader r(chunk);
    // Runs before anything is read, so its effect stands even when the chunk is then refused.
    Sequence_FreeAll();
    // One reader serves the whole chunk, so a refusal in a late record also drops the curves of
    // the records before it.
    RecordReader rr(r);
    if (LoadChunk(r, rr)) return true;
    // Curves the refused records put in the table leave it again.
    rr.DropCurves();
    return false;
}

// The clamp keeps the conversion to int defined: a stored origin of 2147483647 becomes 2147483648
// as a float, which no int32_t holds, and is brought down to 2147483520, the largest float below
// it. The outputs for the origin are written only on success, while *sequence is null on failure.
bool Sequence_LoadForSprite(uint64_t offset, CScriptObject** sequence, int32_t* xorigin, int32_t* yorigin) {
    *sequence = nullptr;
    GameChunk chunk;
    // The tag and name serve the refusal messages; the chunk's body and length are not set, as the
    // record is found by its image offset.
    chunk.tag = ChunkTag("SPRT");
    chunk.name = ChunkTag_Text(chunk.tag);
    const ChunkReader r(chunk);
    if (!r.InImage(offset, 4, "sprite sequence")) return false;
    Sequence* s = Sequence::Create();
    if (!s) return r.Fail(offset, "no sequence could be made");
    if (!Sequence_Load(s, r, offset + 4)) return false;
    // Pinned only once fully read, so a refused sequence leaves no root behind.
    GC_AddRoot(s);
    *sequence = s;
    *xorigin = static_cast<int32_t>(std::trunc(std::clamp(s->xorigin, -2147483648.0f, 2147483520.0f)));
    *yorigin = static_cast<int32_t>(std::trunc(std::clamp(s->yorigin, -2147483648.0f, 2147483520.0f)));
    return true;
}

// Goes through the table alone, so sequences loaded for sprites are not reached. Functions that
// have no method are passed over without failing, and the result is true in every case.
bool Sequence_BindScripts() {
    for (Sequence* s : g_SequenceTable.items) {
        if (!s) continue;
        for (const auto& [id, fn] : s->eventFunctions) {
            const char* member = EventMember(id);
            if (!member) continue;
            if (CScriptMethod* m = Method_UnboundForIndex(fn)) {
                s->SetMemberObject(member, static_cast<CScriptObject*>(m), 0);
                GC_WriteBarrier(s, static_cast<CScriptObject*>(m));
            }
        }
        if (!s->moments) continue;
        for (SequenceKeyframe* k : s->moments->keyframes) {
            CScriptObject* first = k ? k->FirstChannelData() : nullptr;
            // The kind is tested before the cast because a channel holds a plain script object
            // pointer.
            if (!first || first->m_objectKind != OBJECT_KIND_KEYFRAME_DATA) continue;
            auto* d = static_cast<SequenceKeyframeData*>(first);
            if (!d->hasText) continue;
            int32_t index = -1;
            if (Function_Find(d->text.c_str(), &index))
                if (CScriptMethod* m = Method_UnboundForIndex(index)) {
                    d->SetMemberObject("event", static_cast<CScriptObject*>(m), 0);
                    GC_WriteBarrier(d, static_cast<CScriptObject*>(m));
                }
            // The name goes whether or not a function was found, so a second call finds no text
            // here and leaves the moment as it is.
            d->text.clear();
            d->hasText = false;
        }
    }
    return true;
}
