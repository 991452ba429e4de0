// Tracks as scripts see them: the track-list property of sequences and
// tracks (order, moves between owners, the messages), traits, linked chains,
// keyframe lists, clip-mask parts, interpolation, names and their kinds, and
// the track builtins with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptState.h"
#include "SequencePropertyAccess.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/RootSet.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

using seqtest::Call;
using seqtest::Get;
using seqtest::Obj;
using seqtest::Set;

// Script error messages in the order raised. SetUp clears the list, so a test that compares the
// whole list also fails on a message it did not expect from one of its own earlier steps.
std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// Gives each test fresh script state with errors recorded instead of reported, and helpers that go
// through the builtins and properties a script would use.
class TrackPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        // Cleared after the reset, so a message raised while resetting does not count against the
        // test.
        g_raised.clear();
        DebugOutput_ResetSinks();
        // Set after the sinks are reset. Capturing is what lets Output() return the debug text,
        // which the interpolation check searches.
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        Sequences_FreeAll();
        Sequence_RegisterBuiltins();
        ObjectModel_InstallHooks();
    }
    void TearDown() override {
        // Goes from objects to what they rest on: sequences are freed and garbage is collected
        // first, then the class state, and the function and variable tables last. Objects point at
        // their prototypes, so the classes must outlast them.
        Sequences_FreeAll();
        GC_CollectNow();
        AnimCurve_ResetClasses();
        Sequence_ResetClasses();
        Keyframes_ResetClasses();
        KeyframeData_ResetClasses();
        SequenceTracks_ResetClasses();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }

    // Builds the array value by hand around a new ValueArray. Nothing else refers to it, so the
    // result is meant to go straight into a property write.
    static RValue Array(std::vector<RValue> items) {
        ValueArray* a = ValueArray_Create();
        for (const RValue& v : items) a->Push(&v);
        RValue r;
        r.arr = a;
        r.flags = 0;
        r.kind = VALUE_ARRAY;
        return r;
    }
    static Sequence* NewSequence() { return static_cast<Sequence*>(Call("sequence_create", {}).obj); }
    // Creates the track with the script builtin, so it gets the same class and store a script
    // would get. The type must be a supported one: for others the builtin returns -1 and there is
    // no object to cast.
    static SequenceTrack* NewTrack(int32_t type, const char* name = nullptr) {
        RValue t = Call("sequence_track_new", {RValue_MakeReal(type)});
        EXPECT_EQ(RValue_GetKind(&t), VALUE_OBJECT) << type;
        auto* track = static_cast<SequenceTrack*>(t.obj);
        if (name) track->SetName(name);
        return track;
    }
    // The names of an array of track structs, as a property read gives it.
    static std::vector<std::string> Names(RValue list) {
        std::vector<std::string> out;
        if (RValue_GetKind(&list) != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < list.arr->length; ++i)
            out.push_back(static_cast<SequenceTrack*>(list.arr->values[i].obj)->name);
        RValue_Free(&list);
        return out;
    }
    static std::string Output() { return DebugOutput_CapturedText(); }
};

using Names_t = std::vector<std::string>;

TEST_F(TrackPropertiesTest, ArraysGiveSequencesReversedAndTracksInOrder) {
    Sequence* s = NewSequence();
    SequenceTrack* parent = NewTrack(SEQ_TRACK_GROUP, "parent");
    SequenceTrack* a = NewTrack(SEQ_TRACK_REAL, "a");
    SequenceTrack* b = NewTrack(SEQ_TRACK_REAL, "b");
    SequenceTrack* c = NewTrack(SEQ_TRACK_REAL, "c");
    // The same array reads back differently by owner: written to a sequence, a, b, c is read as c,
    // b, a; written to a track, it keeps its order.
    Set(s, "tracks", Array({Obj(a), Obj(b), Obj(c)}));
    EXPECT_EQ(Names(Get(s, "tracks")), (Names_t{"c", "b", "a"}));
    // These tracks still belong to the sequence, so this write must also take them out of it; a
    // track has one parent at a time.
    Set(parent, "tracks", Array({Obj(a), Obj(b), Obj(c)}));
    EXPECT_EQ(Names(Get(parent, "tracks")), (Names_t{"a", "b", "c"}));
    EXPECT_TRUE(s->tracks.empty()) << "the tracks moved out of the sequence";
    for (SequenceTrack* t : {a, b, c}) EXPECT_EQ(t->parent, parent);

    // A new array lets every old member go fully before the new come in.
    SequenceTrack* d = NewTrack(SEQ_TRACK_REAL, "d");
    // Track b is in both the old and the new list. If the old members were let go after the new
    // ones came in, b would end with no parent.
    Set(parent, "tracks", Array({Obj(d), Obj(b)}));
    EXPECT_EQ(Names(Get(parent, "tracks")), (Names_t{"d", "b"}));
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(b->parent, parent);

    // A bad element changes nothing.
    Set(parent, "tracks", Array({Obj(a), RValue_MakeReal(3)}));
    EXPECT_EQ(Names(Get(parent, "tracks")), (Names_t{"d", "b"}));
    Set(parent, "tracks", RValue_MakeReal(1));
    EXPECT_EQ(Names(Get(parent, "tracks")), (Names_t{"d", "b"})) << "a value that is not an array changes nothing";
    // One message for two refused writes: the value that is not an array is ignored silently.
    EXPECT_EQ(g_raised, (std::vector<std::string>{"Entry 1 in array passed to tracks property is not a track"}));
}

TEST_F(TrackPropertiesTest, IndexedWritesAppendReplaceAndMove) {
    Sequence* s = NewSequence();
    Sequence* other = NewSequence();
    SequenceTrack* a = NewTrack(SEQ_TRACK_REAL, "a");
    SequenceTrack* b = NewTrack(SEQ_TRACK_REAL, "b");
    SequenceTrack* c = NewTrack(SEQ_TRACK_REAL, "c");
    SequenceTrack* x = NewTrack(SEQ_TRACK_GRAPHIC, "x");
    // Added with true, the tracks read back in the order they were added, unlike the array write
    // to a sequence.
    for (SequenceTrack* t : {a, b, c}) Sequence_AddTrack(s, t, true);
    Sequence_AddTrack(other, x, true);

    Set(s, "tracks", Obj(b), 1);
    EXPECT_EQ(Names(Get(s, "tracks")), (Names_t{"a", "b", "c"})) << "the same track at its place";
    // Replacing entry 0 touches three places: x leaves the other sequence, a loses its parent, and
    // x takes a's position.
    Set(s, "tracks", Obj(x), 0);
    EXPECT_EQ(Names(Get(s, "tracks")), (Names_t{"x", "b", "c"}));
    EXPECT_TRUE(other->tracks.empty()) << "moved out of the other sequence";
    EXPECT_EQ(a->parent, nullptr) << "the former entry 0";
    EXPECT_EQ(x->parent, s);
    // The sequence holds 3 tracks, so index 3 is the one place past the end that a write may use.
    Set(s, "tracks", Obj(a), 3);
    EXPECT_EQ(Names(Get(s, "tracks")), (Names_t{"x", "b", "c", "a"})) << "index count appends";
    // Three refused calls, one message each, in this order: index 5 where 4 tracks allow at most
    // 4, a number instead of a track, and a read at -1.
    Set(s, "tracks", Obj(a), 5);
    Set(s, "tracks", RValue_MakeReal(2), 0);
    Get(s, "tracks", -1);
    EXPECT_EQ(Names(Get(s, "tracks")), (Names_t{"x", "b", "c", "a"}));
    ASSERT_EQ(g_raised.size(), 3u);
    EXPECT_EQ(g_raised[0],
              "Array index 5 passed to tracks property is invalid\nYou can only overwrite an existing "
              "entry or add a new one just following the existing entries");
    EXPECT_EQ(g_raised[1], "Parameter passed to tracks property is not a track");
    EXPECT_EQ(g_raised[2], "trying to access index -1 from an array with 4 elements");
    EXPECT_EQ(static_cast<SequenceTrack*>(Get(s, "tracks", 1).obj), b);

    // A track never goes under itself or its own child.
    SequenceTrack* g = NewTrack(SEQ_TRACK_GROUP, "g");
    SequenceTrack* inner = NewTrack(SEQ_TRACK_GROUP, "inner");
    SequenceTrack_AddChild(g, inner, true);
    // The write refuses g as its own child, but inner is let go all the same, which leaves g
    // empty. That is why inner is added again below.
    Set(g, "tracks", Array({Obj(g)}));
    EXPECT_TRUE(g->children.empty());
    EXPECT_EQ(g->parent, nullptr);
    SequenceTrack_AddChild(g, inner, true);
    // With inner under g, putting g under inner would close a circle. Both ways in are tried, the
    // property write and the direct call.
    Set(inner, "tracks", Obj(g), 0);
    SequenceTrack_AddChild(inner, g, false);
    EXPECT_EQ(g->parent, nullptr);
    EXPECT_TRUE(inner->children.empty());
    EXPECT_EQ(g->Refresh(0), true) << "evaluating the tree ends";
}

TEST_F(TrackPropertiesTest, TraitsLinksAndKeyframes) {
    SequenceTrack* a = NewTrack(SEQ_TRACK_REAL, "a");
    EXPECT_EQ(Get(a, "visible").real, 1);
    Set(a, "visible", RValue_MakeBool(true));
    EXPECT_FALSE(a->hasTraitMap) << "setting true without traits makes no map";
    Set(a, "visible", RValue_MakeBool(false));
    // The repeated write checks that setting false twice is the same as once, so that a single
    // write of true below brings the track back.
    Set(a, "visible", RValue_MakeBool(false));
    Set(a, "enabled", RValue_MakeBool(false));
    EXPECT_EQ(Get(a, "visible").real, 0);
    EXPECT_EQ(Get(a, "enabled").real, 0);
    Set(a, "visible", RValue_MakeBool(true));
    EXPECT_EQ(Get(a, "visible").real, 1);
    // Making the track visible again must leave the enabled trait alone; the two are stored
    // separately.
    EXPECT_TRUE(a->disabled);

    // A chain a -> b -> c: a and b use c's keyframes; a loop is no link.
    Sequence* s = NewSequence();
    SequenceTrack* b = NewTrack(SEQ_TRACK_REAL, "b");
    SequenceTrack* c = NewTrack(SEQ_TRACK_REAL, "c");
    for (SequenceTrack* t : {a, b, c}) Sequence_AddTrack(s, t, true);
    // The sequence created between a and b takes no number from the track ids.
    EXPECT_EQ(b->id, a->id + 1) << "ids go up by one a track";
    // A link holds the id of the other track, not a pointer, so it has to be looked up whenever it
    // is followed.
    a->AddTrait(SEQ_TRAIT_LINKED, uint32_t(b->id));
    b->AddTrait(SEQ_TRAIT_LINKED, uint32_t(c->id));
    // Keyframes go into c alone. The stores of a and b stay empty, so a count of 2 read through a
    // can only come from the end of the chain.
    ASSERT_TRUE(c->store->AddKeyframe(2, 1, false, {}));
    ASSERT_TRUE(c->store->AddKeyframe(7, 1, false, {}));
    EXPECT_EQ(Get(a, "linked").real, 1);
    EXPECT_EQ(Get(a, "linkedTrack").obj, b);
    EXPECT_EQ(Get(c, "linkedTrack").real, -1);
    RValue keys = Get(a, "keyframes");
    ASSERT_EQ(RValue_GetKind(&keys), VALUE_ARRAY);
    EXPECT_EQ(keys.arr->length, 2) << "the chain end's keyframes";
    RValue_Free(&keys);
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(a), 2);
    // Closes the circle a, b, c, a. Following the links must stop there and fall back to a's own
    // store; the link is removed again so that the writes below reach c.
    c->AddTrait(SEQ_TRAIT_LINKED, uint32_t(a->id));
    EXPECT_EQ(SequenceTrack_GetEffectiveKeyframeStore(a), a->store) << "a loop: the track's own";
    c->RemoveTrait(SEQ_TRAIT_LINKED);
    SequenceTrack* lone = NewTrack(SEQ_TRACK_REAL, "lone");
    lone->AddTrait(SEQ_TRAIT_LINKED, 999999);
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(lone), nullptr) << "an id no live track has";
    EXPECT_EQ(SequenceTrack_GetEffectiveKeyframeStore(lone), lone->store);

    // Keyframe arrays keep the order given; writes go to the chain end.
    SequenceKeyframe* late = SequenceKeyframe::Create(3);
    late->frame = 20;
    SequenceKeyframe* early = SequenceKeyframe::Create(3);
    early->frame = 5;
    // Frame 20 is given before frame 5 and stays first in the store, so the store does not sort a
    // list set by a script.
    Set(a, "keyframes", Array({Obj(late), Obj(early)}));
    ASSERT_EQ(c->store->GetCount(), 2);
    EXPECT_EQ(c->store->keyframes[0], late);
    // A list set from a script is a change of the store, even when every
    // keyframe in it is older than what was cached from the store.
    c->store->Refresh(0);
    const int64_t cached = c->store->m_changeStamp;
    Set(a, "keyframes", Array({Obj(early), Obj(late)}));
    EXPECT_TRUE(c->store->Refresh(cached)) << "a reordered list";
    // The store holds 2 keyframes, so index 2 appends. The same keyframe is now in the list twice,
    // which is allowed.
    Set(a, "keyframes", Obj(early), 2);
    EXPECT_EQ(c->store->GetCount(), 3);
    // Three refused writes: a number at a valid index, a keyframe past the append position, and an
    // array whose second entry is no keyframe. The count stays 3.
    Set(a, "keyframes", RValue_MakeReal(1), 0);
    Set(a, "keyframes", Obj(early), 9);
    Set(a, "keyframes", Array({Obj(early), RValue_MakeReal(0)}));
    SequenceTrack* group = NewTrack(SEQ_TRACK_GROUP, "group");
    // Reading keyframes from a group track gives -1 without a message, while writing them raises
    // one; the count of 4 messages below depends on that difference.
    EXPECT_EQ(Get(group, "keyframes").real, -1);
    Set(group, "keyframes", Array({}));
    ASSERT_EQ(g_raised.size(), 4u);
    EXPECT_EQ(g_raised[0], "Parameter passed to keyframes property is not a keyframe");
    EXPECT_EQ(g_raised[1],
              "Array index 9 passed to keyframes property is invalid\nYou can only overwrite an "
              "existing entry or add a new one just following the existing entries");
    EXPECT_EQ(g_raised[2], "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(g_raised[3], "Track data is corrupted");
    EXPECT_EQ(c->store->GetCount(), 3);
}

TEST_F(TrackPropertiesTest, ClipMaskPartsInterpolationAndNames) {
    SequenceTrack* clip = NewTrack(SEQ_TRACK_CLIPMASK, "clip");
    EXPECT_STREQ(clip->m_className, "SequenceClipMaskTrack");
    SequenceTrack* mask = NewTrack(SEQ_TRACK_CLIPMASK_MASK, "mask");
    SequenceTrack* mask2 = NewTrack(SEQ_TRACK_CLIPMASK_MASK, "mask2");
    SequenceTrack* subject = NewTrack(SEQ_TRACK_CLIPMASK_SUBJECT, "subject");
    EXPECT_EQ(Get(clip, "mask").real, -1);
    // The subject is set before the mask, yet the mask comes first in the list, because a new part
    // goes in front of the existing ones.
    Set(clip, "subject", Obj(subject));
    Set(clip, "mask", Obj(mask));
    EXPECT_EQ(Names(Get(clip, "tracks")), (Names_t{"mask", "subject"})) << "attached at the front";
    // A second mask replaces the first where it stood instead of being added in front, and the
    // first one loses its parent.
    Set(clip, "mask", Obj(mask2));
    EXPECT_EQ(Names(Get(clip, "tracks")), (Names_t{"mask2", "subject"})) << "the first mask's place";
    EXPECT_EQ(mask->parent, nullptr);
    EXPECT_EQ(Get(clip, "subject").obj, subject);
    // Being a track is not enough: a subject track is refused as the mask, just as a plain number
    // is refused as the subject.
    Set(clip, "mask", Obj(subject));
    Set(clip, "subject", RValue_MakeReal(0));
    EXPECT_EQ(g_raised, (std::vector<std::string>{"Attempting to set mask track to an invalid value",
                                                  "Attempting to set subject track to an invalid value"}));

    struct ClassCase {
        int32_t type;
        const char* className;
        bool interpolation;
    };
    // Tracks without a class of their own report the general class name. The interpolation member
    // is looked up on the prototype, so its presence depends on the class and not on the single
    // track.
    const ClassCase classes[] = {
        {SEQ_TRACK_REAL, "SequenceRealTrack", true},
        {SEQ_TRACK_COLOUR, "SequenceColourTrack", true},
        {SEQ_TRACK_AUDIO_EFFECT, "SequenceAudioEffectTrack", true},
        {SEQ_TRACK_GRAPHIC, "SequenceTrack", false},
        {SEQ_TRACK_TEXT, "SequenceTrack", false},
    };
    for (const ClassCase& c : classes) {
        SequenceTrack* t = NewTrack(c.type);
        EXPECT_STREQ(t->m_className, c.className);
        EXPECT_EQ(t->m_prototype->FindMember("interpolation") != nullptr, c.interpolation) << c.className;
        EXPECT_EQ(Get(t, "type").real, c.type);
    }
    EXPECT_STREQ(NewTrack(SEQ_TRACK_COLOUR)->m_prototype->m_className, "SequenceColourPrototype");

    SequenceTrack* real = NewTrack(SEQ_TRACK_REAL);
    Set(real, "interpolation", RValue_MakeReal(1));
    // The value 5 is refused and 1 stays. The complaint goes to the debug output, not to the
    // script errors, so it is looked for in the captured text.
    Set(real, "interpolation", RValue_MakeReal(5));
    EXPECT_EQ(Get(real, "interpolation").real, 1);
    EXPECT_NE(Output().find("Trying to set interpolation property of track to out-of-bounds value 5.000000"),
              std::string::npos)
        << Output();

    // The kind follows the name whatever its case; an unknown name is 0.
    const std::pair<const char*, int32_t> kinds[] = {
        {"IMAGE_BLEND", 10}, {"position", 14}, {"Line_Spacing", 22}, {"audioEffect_tremolo", 45}, {"speed", 0}};
    for (const auto& [name, kind] : kinds) {
        RValue text = RValue_MakeUndefined();
        RValue_SetString(&text, name);
        Set(real, "name", text);
        // The text is freed right after the write, so the name read back after the loop must not
        // depend on this value.
        RValue_Free(&text);
        EXPECT_EQ(Get(real, "subType").real, kind) << name;
    }
    RValue back = Get(real, "name");
    EXPECT_STREQ(RValue_GetStringText(&back), "speed");
    RValue_Free(&back);
    // An index on a property that holds a single value raises an error even when the index is 0.
    Get(real, "type", 0);
    EXPECT_EQ(g_raised.back(), "trying to index a property which is not an array");
}

TEST_F(TrackPropertiesTest, TrackBuiltinsAndTheirMessages) {
    for (const double type : {12.0, 15.0, 16.0, 20.0, 0.0}) {
        EXPECT_EQ(Call("sequence_track_new", {RValue_MakeReal(type)}).real, -1) << type;
        EXPECT_EQ(g_raised.back(), "Unsupported track type") << type;
    }
    Call("sequence_track_new", {});
    EXPECT_EQ(g_raised.back(), "sequencetrack_new() - requires a type parameter");

    // The number of arguments is checked before their values: one argument gives the count
    // message, and three zeros get as far as the instance check.
    Call("sequence_instance_override_object", {RValue_MakeReal(0)});
    EXPECT_EQ(g_raised.back(), "sequence_instance_override_object() - wrong number of arguments");
    Call("sequence_instance_override_object", {RValue_MakeReal(0), RValue_MakeReal(0), RValue_MakeReal(0)});
    EXPECT_EQ(g_raised.back(), "sequence_instance_override_object() - specified sequence instance is not valid");

    // sequence_get_objects lists each instance track object once, nested
    // sequences included.
    Sequence* outer = NewSequence();
    Sequence* inner = NewSequence();
    // Makes a track with one keyframe whose data, on channel 0, holds the object's index. The
    // sequence tracks below are built the same way with a sequence's index.
    auto instanceTrack = [&](int32_t object) {
        SequenceTrack* t = NewTrack(SEQ_TRACK_INSTANCE);
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_INSTANCE);
        d->index = object;
        t->store->AddKeyframe(0, 1, false, {{0, d}});
        return t;
    };
    Sequence_AddTrack(outer, instanceTrack(4), true);
    Sequence_AddTrack(inner, instanceTrack(4), true);
    Sequence_AddTrack(inner, instanceTrack(2), true);
    SequenceTrack* nested = NewTrack(SEQ_TRACK_SEQUENCE);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_SEQUENCE);
    d->index = inner->index;
    nested->store->AddKeyframe(0, 1, false, {{0, d}});
    Sequence_AddTrack(outer, nested, true);
    // The inner sequence names the outer one back: listed once all the same.
    SequenceTrack* back = NewTrack(SEQ_TRACK_SEQUENCE);
    SequenceKeyframeData* bd = SequenceKeyframeData::Create(SEQ_TRACK_SEQUENCE);
    bd->index = outer->index;
    back->store->AddKeyframe(0, 1, false, {{0, bd}});
    Sequence_AddTrack(inner, back, true);
    // The order is that of first meeting: 4 from the outer sequence, then from the inner one 4
    // again, which is skipped, and 2. The way back to the outer sequence adds nothing and must not
    // start the walk over.
    EXPECT_EQ(Sequence_CollectObjectIndices(outer), (std::vector<int32_t>{4, 2}));
}

// Keyframe data, keyframes and stores: the colour array forms, curve links,
// channel maps, message lists and the store's keyframes member.
TEST_F(TrackPropertiesTest, KeyframeDataChannelsAndStores) {
    auto made = [&](int32_t type) { return Call("sequence_keyframedata_new", {RValue_MakeReal(type)}).obj; };
    // Reads the colour as its array of parts and frees the array. The parts come in the order
    // alpha, red, green, blue, each as a fraction of 255.
    auto colour = [&](CScriptObject* d) {
        std::vector<double> out;
        RValue a = Get(d, "colour");
        for (int32_t i = 0; a.arr && i < a.arr->length; ++i) out.push_back(a.arr->values[i].real);
        RValue_Free(&a);
        return out;
    };
    CScriptObject* c = made(4);
    EXPECT_EQ(colour(c), (std::vector<double>{1, 1, 1, 1}));
    // The packed number holds alpha in the top byte and red in the lowest. 0x40FF0000 is alpha 64,
    // blue 255, green and red 0, so the array reads 64/255, 0, 0, 1.
    Set(c, "color", RValue_MakeReal(double(0x40FF0000u)));
    EXPECT_EQ(colour(c), (std::vector<double>{64 / 255.0, 0, 0, 1}));
    auto* cd = static_cast<SequenceKeyframeData*>(c);
    // For red, 1.5 * 255 is 382.5, cut to 382 or 0x17E; keeping the low 8 bits leaves 0x7E.
    Set(c, "color", Array({RValue_MakeReal(1), RValue_MakeReal(1.5), RValue_MakeReal(0), RValue_MakeReal(0)}));
    EXPECT_EQ(cd->colour, 0xFF00007Eu) << "array writes keep the low 8 bits";
    Set(c, "color", RValue_MakeReal(1.5), 1);
    EXPECT_EQ(cd->colour & 0xFF, 0xFFu) << "element writes clamp";
    // An integer is taken as the byte itself, not as a fraction, so 128 is stored as 128 in the
    // green part.
    Set(c, "color", RValue_MakeInt32(128), 2);
    EXPECT_EQ((cd->colour >> 8) & 0xFF, 128u);
    // Three refused calls: a write and a read past the 4 parts, and an array too short to be a
    // colour. Alpha still reads 1 afterwards.
    Set(c, "color", RValue_MakeReal(0), 4);
    Get(c, "colour", 5);
    Set(c, "color", Array({RValue_MakeReal(1)}));
    EXPECT_EQ(Get(c, "colour", 0).real, 1);

    // Curve links: a table curve by index, another by pointer; a value
    // written by script replaces the curve.
    AnimationCurve* table = AnimCurve_Create();
    AnimationCurve* loose = AnimationCurve::Create();
    CScriptObject* r = made(3);
    auto* rd = static_cast<SequenceKeyframeData*>(r);
    Set(r, "curve", RValue_MakeReal(table->index));
    EXPECT_EQ(Get(r, "curve").obj, table);
    EXPECT_EQ(rd->curveIndex, table->index);
    Set(r, "value", RValue_MakeReal(4));
    EXPECT_EQ(Get(r, "curve").real, -1);
    // A curve outside the table has no index to store, so the data holds the curve itself, with
    // the flag set and the index at -1.
    Set(r, "curve", Obj(loose));
    EXPECT_TRUE(rd->embeddedFlag);
    EXPECT_EQ(rd->curveIndex, -1);
    EXPECT_EQ(Get(r, "curve").obj, loose);
    Set(r, "curve", RValue_MakeReal(77));
    EXPECT_EQ(Get(r, "curve").obj, loose) << "a refused curve changes nothing";
    // Only the data is rooted, so the loose curve survives if the data marks it for the collector.
    // Unrooted objects made earlier must not be relied on after this collection; the keyframe and
    // channels below are made after it.
    GC_AddRoot(r);
    GC_CollectNow();
    EXPECT_EQ(Get(r, "curve").obj, loose) << "the data keeps its loose curve alive";
    GC_RemoveRoot(r);

    // Channels: sorted reads, reads by channel number, writes that set the
    // data's channel.
    SequenceKeyframe* k = SequenceKeyframe::Create(3);
    CScriptObject* five = made(3);
    CScriptObject* two = made(3);
    // Set in the order 5, 2 but listed as 2, 5: the array follows the channel numbers, not the
    // order of writing.
    Set(k, "channels", Obj(five), 5);
    Set(k, "channels", Obj(two), 2);
    RValue list = Get(k, "channels");
    ASSERT_EQ(RValue_GetKind(&list), VALUE_ARRAY);
    ASSERT_EQ(list.arr->length, 2);
    EXPECT_EQ(list.arr->values[0].obj, two);
    EXPECT_EQ(list.arr->values[1].obj, five);
    RValue_Free(&list);
    // The index is a channel number and not a position. The keyframe has two channels, 2 and 5, so
    // asking for 1 finds nothing.
    Get(k, "channels", 1);
    // Storing under 3 also writes 3 into the data. It does not work the other way: changing the
    // data's channel to 7 leaves it stored under 3.
    Set(k, "channels", Obj(r), 3);
    EXPECT_EQ(rd->channel, 3);
    Set(r, "channel", RValue_MakeReal(7));
    EXPECT_EQ(Get(k, "channels", 3).obj, r) << "the map is not re-keyed";
    Set(k, "channels", Array({Obj(five), RValue_MakeReal(1)}));
    Set(k, "channels", RValue_MakeReal(1), 0);
    // After two refused writes, a valid array replaces the whole map: 2, 3 and 5 give way to the
    // single channel in it.
    Set(k, "channels", Array({Obj(two)}));
    EXPECT_EQ(k->channels.Count(), 1);

    // Message lists.
    CScriptObject* m = made(15);
    Set(m, "events", Array({}));
    RValue hello = RValue_MakeUndefined(), bye = RValue_MakeUndefined();
    RValue_SetString(&hello, "hello");
    RValue_SetString(&bye, "bye");
    Set(m, "events", Array({hello, bye}));
    // Two messages are held, so index 2 appends. A text that is already in the list is kept a
    // second time.
    Set(m, "events", hello, 2);
    EXPECT_EQ(static_cast<SequenceKeyframeData*>(m)->messages, (std::vector<std::string>{"hello", "bye", "hello"}));
    // With 3 messages, index 3 would append and 4 is refused. The number and the read at 5 are
    // refused too, and the entries stay as they were.
    Set(m, "events", bye, 4);
    Set(m, "events", RValue_MakeReal(1), 0);
    Get(m, "events", 5);
    RValue second = Get(m, "events", 1);
    EXPECT_STREQ(RValue_GetStringText(&second), "bye");
    RValue_Free(&second);
    RValue_Free(&hello);
    RValue_Free(&bye);

    // Nested sequences read back as the sequence; a store's own member.
    Sequence* s = NewSequence();
    CScriptObject* n = made(7);
    Set(n, "sequence", Obj(s));
    EXPECT_EQ(Get(n, "sequence").obj, s);
    SequenceTrack* t = NewTrack(SEQ_TRACK_REAL);
    ASSERT_TRUE(t->store->AddKeyframe(1, 1, false, {}));
    RValue* member = t->store->FindMember("keyframes");
    ASSERT_NE(member, nullptr);
    RValue keys = RValue_MakeUndefined();
    // Here the store is the owner, so its member is read through the property call with the store
    // passed as the instance.
    Property_Get(&keys, member->obj, reinterpret_cast<CInstance*>(t->store), ARRAY_INDEX_WHOLE_VALUE);
    ASSERT_EQ(RValue_GetKind(&keys), VALUE_ARRAY);
    EXPECT_EQ(keys.arr->length, 1);
    RValue_Free(&keys);
    const RValue one = Obj(k);
    // The value is a valid keyframe, so the refusal is about writing a single element and not
    // about what is written.
    Property_Set(member->obj, &one, reinterpret_cast<CInstance*>(t->store), 0);

    // The messages of all the refused calls above, in the order of the calls. Adding or moving
    // such a call in this test means changing this list as well.
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "Specified array index 4 out of range trying to set colour track key value",
                            "trying to access index 5 from an array with 4 elements",
                            "Invalid array passed to color property",
                            "Invalid curve passed to curve property of keyframe channel",
                            "Channel with index 1 not found in keyframe",
                            "Entry 1 in array passed to channels property is not an keyframe channel",
                            "Parameter passed to channels property is not a keyframe channel",
                            "Array index 4 passed to events property is invalid\nYou can only overwrite an existing "
                            "entry or add a new one just following the existing entries",
                            "Parameter passed to events property is not a string",
                            "Trying to access entry 5 in an array with 3 elements",
                            "Can't currently set an individual element of the keyframes property",
                        }));
    AnimCurve_Destroy(table);
}

}  // namespace
