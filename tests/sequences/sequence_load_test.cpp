// Sequences from the game data: a builder-made SEQN chunk and a sprite's
// embedded sequence read back element by element, broken records refused
// with nothing left behind, the event and moment binding, the collector's
// verification and barrier audit over loaded sequences, and scripts that
// build sequences in a loop keeping memory steady.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GCAudit.h"
#include "ScriptState.h"
#include "TestGames.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "gamedata/GameDataImage.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceLoad.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Builds small game images in memory from text descriptions, hands the SEQN chunk or one sprite's
// embedded sequence to the loader, and compares the resulting object tree with the description.
// Sequence and curve tables, the registered image and the class objects are process-wide, so the
// fixture clears them around every loading test. Each test loads from its own byte vector, which
// has to outlive the reads because the image is registered by pointer and records refer to each
// other by offsets from its start. Tests that check events run the binder after the load, since
// loading only stores function names and indices. The final test runs the builder alone and needs
// no fixture.
std::vector<std::string> g_raised;
// Returns normally after noting the message, so a raised script error does not end a test by
// itself; a test that cares has to look at the list.
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// Every track type, keyframes with several channels, embedded curves in a
// track and in a channel, message events (one at the snap distance from the
// end), moments, event names, a sprite-only sequence and a room element.
constexpr const char* kGame = R"(
[game]
name = seqs

[sprite spr_a]
size = 8 8
record = 3
sequence = sq_sprite

[object obj_a]
[object obj_b]

[animcurve ac_path]
channel x type=linear
point 0 0
point 1 10

[sequence sq_main]
length = 60
loop = 1
speed = 15
speed_type = 1
origin = 4 -6
volume = 0.5
reserved = 7 9
event step = sequence_get
event create = no_such_function
event 4294967295 = sequence_exists
message 59.9999 hello world
message 10 channel=2 ping
moment 30 sequence_exists
moment 45 no_such_function
track graphic g1
key 0 10 sprite=spr_a
key 10 5 stretch=1 sprite=0
track group grp hidden=1 disabled=1
track real position parent=grp subtype=14 curve=ac_path
key 0 30 channel=0 value=1.5
key 0 30 channel=1 value=2 embed=ac_path
key 30 30 channel=0 value=3 curve=ac_path
track colour tint parent=grp
key 0 60 colour=0x80FF0000
track instance inst
key 0 60 object=obj_b
track bool flag
key 0 1 value=1
track string label
key 0 1 value=hi
track audio sfx
key 5 20 sound=3 emitter=2 mode=1
track text caption
key 0 60 text=Hello wrap=1 align=0x0102 wrap_mode=2 origin=4
track particle fx
key 0 60 system=5
track sequence nested
key 0 60 sequence=sq_sprite
track sprite_frames frames
key 0 60 image=3
track audio_effect bus oneshot=1
key 0 60 value=0.25
track clipmask clip
track clipmask_mask m parent=clip
track clipmask_subject s parent=clip
track graphic inmask parent=m
key 0 1 sprite=spr_a

[sequence sq_sprite]
asset = false
length = 10
origin = 3 5
track graphic frames
key 0 1 sprite=spr_a

[room r0]
layer Decor type=assets depth=10
sequence sq_main 32 48 name=el scale_x=2 rotation=45 head=3 speed=0.5
)";

class SequenceLoadTest : public ::testing::Test {
protected:
    // Builtins are registered before any test loads, because the loader resolves event function
    // names while it reads: the first test finds the index of sequence_get in eventFunctions
    // without having run the binder.
    void SetUp() override {
        vtest::ResetScriptState(Record);
        // Cleared after the reset, so only errors raised from here on count against a test.
        g_raised.clear();
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        Sequences_FreeAll();
        Sequence_RegisterBuiltins();
        ObjectModel_InstallHooks();
        GameData_ClearRefusal();
    }
    // Sequences are released before the collection, so it can take their objects while the
    // function and variable tables they may refer to still exist.
    void TearDown() override {
        Sequences_FreeAll();
        GC_CollectNow();
        AnimCurve_ResetClasses();
        Sequence_ResetClasses();
        Keyframes_ResetClasses();
        KeyframeData_ResetClasses();
        SequenceTracks_ResetClasses();
        Method_ForgetIndexCache();
        // The byte vector was a local of the test body and is already destroyed here, so the
        // registered pointer must not be left for the next test.
        GameImage_Set(nullptr, 0);
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }

    // Reads the image's SEQN chunk (the image cut to `size` bytes when given).
    static bool LoadSeqn(std::vector<uint8_t>& bytes, const vorrel::builder::GameImage& built, size_t size = 0) {
        // A missing chunk is reported as a test failure and also returned as false, so callers
        // that assert on the result stop there.
        const vorrel::builder::ChunkInfo* chunk = built.layout.find("SEQN");
        EXPECT_NE(chunk, nullptr);
        if (!chunk) return false;
        GameImage_Set(bytes.data(), size ? size : bytes.size());
        // The chunk length stays the built one even when the image was cut, so for a cut image
        // only the registered image size tells the loader where the file ends. The third argument
        // is the image start, from which record offsets count.
        return Sequence_LoadAll(bytes.data() + chunk->body, chunk->length, bytes.data());
    }
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return vorrel::builder::ReadU32(b, at); }

    // The data object of a keyframe's channel.
    static SequenceKeyframeData* Data(SequenceKeyframe* k, int32_t channel) {
        // An absent channel gives null, which tests use to tell "no such channel" from a channel
        // holding default values.
        CScriptObject** found = k->channels.Find(channel);
        return found ? static_cast<SequenceKeyframeData*>(*found) : nullptr;
    }
    // Searches just the list it is given and not the children, so nested tracks are reached
    // through their parent's children vector. The first match wins.
    static SequenceTrack* Named(const std::vector<SequenceTrack*>& list, const char* name) {
        for (SequenceTrack* t : list)
            if (t->name == name) return t;
        return nullptr;
    }
};

TEST_F(SequenceLoadTest, BuiltSequencesReadBackElementByElement) {
    const vorrel::builder::GameImage built = vtest::BuildGame(kGame);
    std::vector<uint8_t> bytes = built.bytes;
    // LoadSeqn reads the SEQN chunk alone, so ac_path from the description is not added as a table
    // curve. Whatever the count gains below comes from curves embedded in tracks.
    const int32_t curvesBefore = g_AnimCurveTable.count;
    ASSERT_TRUE(LoadSeqn(bytes, built)) << GameData_RefusalText();

    // Both sequences of the description take a slot, sq_main 0 and sq_sprite 1, so indices stored
    // in the data stay valid even where a slot is empty.
    ASSERT_EQ(g_SequenceTable.Capacity(), 2);
    EXPECT_EQ(g_SequenceTable.At(1), nullptr) << "a sprite-only sequence leaves its slot empty";
    Sequence* s = g_SequenceTable.At(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "sq_main");
    EXPECT_TRUE(s->asset);
    EXPECT_EQ(s->index, 0);
    EXPECT_EQ(s->loopMode, 1);
    EXPECT_EQ(s->playbackSpeed, 15);
    EXPECT_EQ(s->playbackSpeedType, 1);
    EXPECT_EQ(s->length, 60);
    EXPECT_EQ(s->xorigin, 4);
    EXPECT_EQ(s->yorigin, -6);
    EXPECT_EQ(s->volume, 0.5f);
    EXPECT_EQ(s->reserved[0], 7u);
    EXPECT_EQ(s->reserved[1], 9u);

    // Message events: sorted by key, the one just below the end snapped to it.
    ASSERT_EQ(s->messageEvents->GetCount(), 2);
    // The description lists the message at 59.9999 first and the one at 10 second, so finding
    // frame 10 at position 0 shows the sort. The other lies 0.0001 below the length of 60.
    SequenceKeyframe* ping = s->messageEvents->keyframes[0];
    SequenceKeyframe* end = s->messageEvents->keyframes[1];
    EXPECT_EQ(ping->frame, 10);
    EXPECT_EQ(end->frame, 60);
    EXPECT_EQ(end->length, 0);
    ASSERT_NE(Data(ping, 2), nullptr);
    EXPECT_EQ(Data(ping, 2)->messages, (std::vector<std::string>{"ping"}));
    ASSERT_NE(Data(end, 0), nullptr);
    // Words after the frame become separate messages of one keyframe, and without a channel
    // setting they go to channel 0.
    EXPECT_EQ(Data(end, 0)->messages, (std::vector<std::string>{"hello", "world"}));

    // Event names: the unknown function and the id-less entry count, bind nothing.
    EXPECT_EQ(s->namedEventCount, 3);
    int32_t get = -1;
    ASSERT_TRUE(Function_Find("sequence_get", &get));
    // Pairs hold an event id and a function index. 4294967295 is -1 as a signed 32-bit id, so that
    // entry is dropped although sequence_exists is a real function; create is dropped because its
    // function is not found.
    EXPECT_EQ(s->eventFunctions, (std::vector<std::pair<int32_t, int32_t>>{{3, get}}));
    // Both moments become keyframes, even the one whose function does not exist: the load keeps
    // the name as text and leaves the lookup to the binder.
    ASSERT_EQ(s->moments->GetCount(), 2);
    EXPECT_EQ(Data(s->moments->keyframes[0], 0)->text, "sequence_exists");

    // Top-level tracks in reverse data order; children too.
    const std::vector<SequenceTrack*> top = Sequence_TopTracks(s);
    std::vector<std::string> names;
    for (SequenceTrack* t : top) names.push_back(t->name);
    // Twelve names only: the children of grp and clip are absent because they hang below their
    // parents.
    EXPECT_EQ(names, (std::vector<std::string>{"clip", "bus", "frames", "nested", "fx", "caption", "sfx", "label",
                                               "flag", "inst", "grp", "g1"}));
    for (SequenceTrack* t : top) EXPECT_EQ(t->parent, s) << t->name;

    SequenceTrack* g1 = Named(top, "g1");
    ASSERT_EQ(g1->type, SEQ_TRACK_GRAPHIC);
    ASSERT_EQ(g1->store->GetCount(), 2);
    EXPECT_EQ(Data(g1->store->keyframes[0], 0)->index, 0) << "spr_a";
    EXPECT_TRUE(g1->store->keyframes[1]->stretch);
    EXPECT_EQ(g1->store->keyframes[1]->length, 5);

    SequenceTrack* grp = Named(top, "grp");
    EXPECT_EQ(grp->type, SEQ_TRACK_GROUP);
    EXPECT_TRUE(grp->hidden && grp->disabled && !grp->linked);
    // A group has no keyframe store at all, so code walking tracks must test for null rather than
    // expect an empty store.
    EXPECT_EQ(grp->store, nullptr);
    ASSERT_EQ(grp->children.size(), 2u);
    // position is declared before tint, and the reversal puts tint at 0 and position at 1.
    SequenceTrack* tint = grp->children[0];
    SequenceTrack* position = grp->children[1];
    EXPECT_EQ(tint->name, "tint");
    EXPECT_EQ(position->parent, grp);
    EXPECT_EQ(position->subType, 14);
    // The description uses a curve in three ways. On the track line it is embedded in the track
    // and registered in the table; embed= on a key puts a private copy in the channel; curve= on a
    // key stores just an index.
    ASSERT_EQ(position->curves.size(), 1u) << "the track's embedded curve";
    EXPECT_EQ(position->curves[0]->channels[0]->points.size(), 2u);
    EXPECT_TRUE(AnimCurve_InTable(position->curves[0])) << "track curves are registered";
    EXPECT_EQ(g_AnimCurveTable.count, curvesBefore + 1);
    // Three key lines give two keyframes: the two lines at frame 0 with length 30 name channels 0
    // and 1 and share one keyframe.
    ASSERT_EQ(position->store->GetCount(), 2);
    SequenceKeyframe* first = position->store->keyframes[0];
    EXPECT_EQ(Data(first, 0)->value, 1.5f);
    // -1 marks a channel without a table curve; 0 would be a real index, that of ac_path, as the
    // last keyframe shows.
    EXPECT_EQ(Data(first, 0)->curveIndex, -1);
    SequenceKeyframeData* shaped = Data(first, 1);
    ASSERT_NE(shaped, nullptr);
    EXPECT_EQ(shaped->value, 2) << "the entry after an embedded curve is read in its place";
    ASSERT_NE(shaped->embeddedCurve, nullptr);
    EXPECT_TRUE(shaped->embeddedFlag);
    EXPECT_FALSE(AnimCurve_InTable(shaped->embeddedCurve)) << "channel curves stay out of the table";
    // The points are (0, 0) and (1, 10) on a linear channel, so halfway gives 5.
    EXPECT_FLOAT_EQ(shaped->embeddedCurve->channels[0]->EvaluateAt(0.5f), 5);
    EXPECT_EQ(Data(position->store->keyframes[1], 0)->value, 3);
    EXPECT_EQ(Data(position->store->keyframes[1], 0)->curveIndex, 0) << "ac_path";
    EXPECT_EQ(Data(tint->store->keyframes[0], 0)->colour, 0x80FF0000u);

    EXPECT_EQ(Data(Named(top, "inst")->store->keyframes[0], 0)->index, 1) << "obj_b";
    EXPECT_TRUE(Data(Named(top, "flag")->store->keyframes[0], 0)->flag);
    EXPECT_EQ(Data(Named(top, "label")->store->keyframes[0], 0)->text, "hi");
    SequenceKeyframeData* sfx = Data(Named(top, "sfx")->store->keyframes[0], 0);
    EXPECT_EQ(sfx->index, 3);
    EXPECT_EQ(sfx->emitterIndex, 2);
    EXPECT_EQ(sfx->playbackMode, 1);
    SequenceKeyframeData* caption = Data(Named(top, "caption")->store->keyframes[0], 0);
    EXPECT_EQ(caption->text, "Hello");
    EXPECT_TRUE(caption->flag);
    EXPECT_EQ(caption->alignment, 0x0102);
    // The key line names no asset for the caption, and the index then reads -1 rather than 0,
    // which would be a valid one.
    EXPECT_EQ(caption->index, -1);
    EXPECT_EQ(caption->wrapMode, 2);
    EXPECT_EQ(caption->origin, 4);
    EXPECT_EQ(Data(Named(top, "fx")->store->keyframes[0], 0)->index, 5);
    // The index still points to sq_sprite although slot 1 is empty, so whoever follows it has to
    // handle a null entry.
    EXPECT_EQ(Data(Named(top, "nested")->store->keyframes[0], 0)->index, 1);
    EXPECT_EQ(Data(Named(top, "frames")->store->keyframes[0], 0)->index, 3);
    SequenceTrack* bus = Named(top, "bus");
    EXPECT_TRUE(bus->oneShot);
    EXPECT_EQ(Data(bus->store->keyframes[0], 0)->value, 0.25f);

    SequenceTrack* clip = Named(top, "clip");
    // Reversed like every other child list: the mask is declared first and ends at 1, the subject
    // at 0.
    ASSERT_EQ(clip->children.size(), 2u);
    EXPECT_EQ(clip->children[0]->type, SEQ_TRACK_CLIPMASK_SUBJECT);
    SequenceTrack* mask = clip->children[1];
    EXPECT_EQ(mask->type, SEQ_TRACK_CLIPMASK_MASK);
    ASSERT_EQ(mask->children.size(), 1u);
    EXPECT_EQ(mask->children[0]->store->GetCount(), 1);

    // The instance track alone refers to an object, obj_b at index 1. Sprite, sound and sequence
    // indices share the same data field, so a walk that ignored the track type would return those
    // as well.
    EXPECT_EQ(Sequence_CollectObjectIndices(s), (std::vector<int32_t>{1}));
}

TEST_F(SequenceLoadTest, TracksAreNumberedInPreOrderAndLinkedKeyframesGoToTheChainEnd) {
    // The link= values in the description are literal track ids, so the counter has to be set
    // before the load for 1000 to mean track a.
    g_TrackIdCounter = 1000;
    const vorrel::builder::GameImage built = vtest::BuildGame(R"(
[game]
name = links
[sequence sq]
length = 10
track real a
key 0 1 value=1
track group g
track real b parent=g link=1000
key 5 1 value=2
track real c link=1001 trait=7 link=1002
key 6 1 value=3
)");
    std::vector<uint8_t> bytes = built.bytes;
    ASSERT_TRUE(LoadSeqn(bytes, built)) << GameData_RefusalText();
    const std::vector<SequenceTrack*> top = Sequence_TopTracks(g_SequenceTable.At(0));
    SequenceTrack* a = Named(top, "a");
    SequenceTrack* g = Named(top, "g");
    SequenceTrack* c = Named(top, "c");
    ASSERT_TRUE(a && g && c);
    SequenceTrack* b = g->children[0];
    // Ids follow the data order a, g, b, c and run from 1000 to 1003, although the top-level list
    // itself is reversed.
    EXPECT_EQ(a->id, 1000);
    EXPECT_EQ(g->id, 1001);
    EXPECT_EQ(b->id, 1002) << "a child right after its parent";
    EXPECT_EQ(c->id, 1003);
    EXPECT_EQ(c->linkedId, 1002u) << "the second linked entry wins; an unknown key is skipped";
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(c), b);
    // c links to b (1002) and b links to a (1000), so the chain ends at a. Its store holds its own
    // keyframe plus one from b and one from c.
    EXPECT_EQ(a->store->GetCount(), 3) << "b's and c's keyframes end in a's store";
    EXPECT_EQ(b->store->GetCount(), 0);
    // Asked through c, the count follows the links to the same store, so it gives 3 and not the
    // number of keys written under c.
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(c), 3);
}

TEST_F(SequenceLoadTest, SpriteSequenceGivesTheOriginAndStaysOutOfTheTable) {
    const vorrel::builder::GameImage built = vtest::BuildGame(kGame);
    std::vector<uint8_t> bytes = built.bytes;
    GameImage_Set(bytes.data(), bytes.size());
    const vorrel::builder::ChunkInfo* sprt = built.layout.find("SPRT");
    ASSERT_NE(sprt, nullptr);
    // The sprite record: 14 common words, -1, version, kind, speed, speed
    // type, then the sequence offset.
    const uint32_t record = U32(bytes, sprt->body + 4);
    // 14 common words plus the five listed make 19, so the offset sits 76 bytes into the record.
    // It would be 0 for a sprite without a sequence.
    const uint32_t offset = U32(bytes, record + 19 * 4);
    ASSERT_NE(offset, 0u);
    CScriptObject* made = nullptr;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Sequence_LoadForSprite(offset, &made, &x, &y)) << GameData_RefusalText();
    ASSERT_NE(made, nullptr);
    auto* s = static_cast<Sequence*>(made);
    EXPECT_EQ(s->name, "sq_sprite");
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 5);
    EXPECT_FALSE(s->asset);
    EXPECT_FALSE(Sequence_InTable(s));
    ASSERT_EQ(Sequence_TopTracks(s).size(), 1u);
    // The sequence is in no table and the collector does not see the local pointer, so only the
    // root added by the load keeps it and its tracks alive here.
    GC_CollectNow();
    EXPECT_EQ(Sequence_TopTracks(s)[0]->store->GetCount(), 1) << "the pinned sequence survives a collection";
    // Gives back the root the load added; otherwise the sequence would still be pinned when
    // TearDown collects.
    GC_RemoveRoot(s);
}

TEST_F(SequenceLoadTest, BindingGivesEventMethodsAndMomentEvents) {
    const vorrel::builder::GameImage built = vtest::BuildGame(kGame);
    std::vector<uint8_t> bytes = built.bytes;
    ASSERT_TRUE(LoadSeqn(bytes, built)) << GameData_RefusalText();
    ASSERT_TRUE(Sequence_BindScripts());
    Sequence* s = g_SequenceTable.At(0);
    // The member name is the event name behind "event_", and it holds the number -1 until a
    // function is bound.
    RValue* step = s->FindMember("event_step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(RValue_GetKind(step), VALUE_OBJECT) << "a method in place of -1";
    EXPECT_EQ(s->FindMember("event_create")->real, -1) << "an unknown function binds nothing";
    SequenceKeyframeData* found = Data(s->moments->keyframes[0], 0);
    SequenceKeyframeData* missing = Data(s->moments->keyframes[1], 0);
    EXPECT_EQ(RValue_GetKind(found->FindMember("event")), VALUE_OBJECT);
    EXPECT_EQ(missing->FindMember("event")->real, -1);
    // Holds for the moment whose function was not found too, so a second bind could not look that
    // name up again.
    EXPECT_FALSE(found->hasText || missing->hasText) << "the names are dropped once bound";
    // The method objects hang on members of the sequence, so they must still be there after a
    // collection.
    GC_CollectNow();
    EXPECT_EQ(RValue_GetKind(s->FindMember("event_step")), VALUE_OBJECT);
}

// Broken records: each refused, naming the chunk, with no sequence in the
// table and the curves its tracks registered taken out again.
TEST_F(SequenceLoadTest, BrokenRecordsAreRefusedAndLeaveNothing) {
    const char* deep = nullptr;
    // t0 and the loop, which runs i from 1 to SEQ_MAX_TRACK_DEPTH + 1, make a single chain of
    // SEQ_MAX_TRACK_DEPTH + 2 groups, each the only child of the one before.
    std::string nested = "[game]\nname = deep\n[sequence sq]\nlength = 1\ntrack group t0\n";
    for (int i = 1; i < SEQ_MAX_TRACK_DEPTH + 2; ++i)
        nested += "track group t" + std::to_string(i) + " parent=t" + std::to_string(i - 1) + "\n";
    deep = nested.c_str();
    // Two sequences on purpose: the damage goes into the second, so the first can already have
    // loaded and registered its track curve, which the refusal then has to undo.
    const std::string curveFirst = R"(
[game]
name = broken
[animcurve ac]
channel x
point 0 0
point 1 1
[sequence good]
length = 5
track real r curve=ac
key 0 1 value=1
[sequence sq]
length = 5
track real r curve=ac
key 0 1 value=1
)";
    struct Case {
        const char* what;
        std::string game;
        // Damages the bytes given the SEQN body and the second record; returns
        // the size to cut the image to (0: whole).
        size_t (*damage)(std::vector<uint8_t>& b, uint32_t body, uint32_t record);
    };
    // The first case cuts the image at 0x30 in the record, directly behind the track count word at
    // 0x2C: the count can still be read, but what follows cannot.
    const std::vector<Case> cases = {
        {"record cut by the end of the file", curveFirst,
         [](std::vector<uint8_t>&, uint32_t, uint32_t record) { return size_t(record) + 0x30; }},
        {"record offset outside the file", curveFirst,
         [](std::vector<uint8_t>& b, uint32_t body, uint32_t) {
             // The offsets start at body + 8, so body + 12 is the second record's. The new value
             // lies far beyond the end of the image.
             vorrel::builder::WriteU32(b, body + 12, 0x7FFFFFF0u);
             return size_t(0);
         }},
        {"track count past the file", curveFirst,
         [](std::vector<uint8_t>& b, uint32_t, uint32_t record) {
             // 0x10000000 is over 268 million tracks, so a loader that reserved or looped by the
             // count before checking it against the file would fail here.
             vorrel::builder::WriteU32(b, record + 0x2C, 0x10000000u);
             return size_t(0);
         }},
        {"name not ended inside the file", curveFirst,
         [](std::vector<uint8_t>& b, uint32_t, uint32_t record) {
             // The name offset points at the last byte, which is inside the file, so a check of
             // the offset alone passes. With 'x' there instead of a zero, the string has no end
             // within the image.
             b.back() = 'x';
             vorrel::builder::WriteU32(b, record, static_cast<uint32_t>(b.size() - 1));
             return size_t(0);
         }},
        {"unknown track type", R"(
[game]
name = unknown
[sequence sq]
track real r type_name=SqMysteryTrack
)",
         nullptr},
        {"type name shorter than its prefix", R"(
[game]
name = short
[sequence sq]
track real r type_name=Sq
)",
         nullptr},
        {"tracks nested too deep", deep, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The refusal text persists between loads, so without this a case could pass on the
        // message of the one before.
        GameData_ClearRefusal();
        const vorrel::builder::GameImage built = vtest::BuildGame(c.game);
        std::vector<uint8_t> bytes = built.bytes;
        const vorrel::builder::ChunkInfo* chunk = built.layout.find("SEQN");
        ASSERT_NE(chunk, nullptr);
        const uint32_t n = U32(bytes, chunk->body + 4);
        // The word at body + 4 is the record count n and the offsets follow it, so this picks the
        // last record: body + 12 for two sequences, body + 8 for one.
        const uint32_t record = U32(bytes, chunk->body + 4 + 4 * n);
        size_t size = 0;
        // Cases without a damage function are wrong as built, and their size of 0 means the whole
        // image.
        if (c.damage) size = c.damage(bytes, chunk->body, record);
        const int32_t curves = g_AnimCurveTable.count;
        EXPECT_FALSE(LoadSeqn(bytes, built, size));
        const std::string why = GameData_RefusalText();
        EXPECT_NE(why.find("SEQN"), std::string::npos) << why;
        EXPECT_EQ(g_SequenceTable.count, 0);
        // Capacity must drop to 0 as well, not just the count: a refused chunk leaves no empty
        // slots, even where its first sequence was sound.
        EXPECT_EQ(g_SequenceTable.Capacity(), 0);
        EXPECT_EQ(g_AnimCurveTable.count, curves) << "registered curves leave again";
        // Runs the collector over whatever the abandoned load left, so a half-built object it
        // cannot handle shows up in the case that made it.
        GC_CollectNow();
    }
    GameData_ClearRefusal();
    // Index 4 is the unknown track type, so a case inserted before it in the list means changing
    // this number.
    const vorrel::builder::GameImage unknown = vtest::BuildGame(cases[4].game);
    std::vector<uint8_t> bytes = unknown.bytes;
    EXPECT_FALSE(LoadSeqn(bytes, unknown));
    EXPECT_NE(std::string(GameData_RefusalText()).find("SqMysteryTrack"), std::string::npos) << GameData_RefusalText();
}

// The collector's verification and the barrier audit over loaded sequences:
// every link the loader and the binder made went through the barrier, and a
// collection keeps the whole tree.
TEST_F(SequenceLoadTest, LoadedSequencesPassTheCollectorsChecks) {
    // The session has to open before the load so that the links made while loading fall under its
    // check.
    GCAuditSession audit;
    // The previous setting is kept so the last line can put it back, as verification applies to
    // the whole collector.
    const bool verify = GC_Verifying();
    GC_SetVerify(true);
    const vorrel::builder::GameImage built = vtest::BuildGame(kGame);
    std::vector<uint8_t> bytes = built.bytes;
    ASSERT_TRUE(LoadSeqn(bytes, built)) << GameData_RefusalText();
    ASSERT_TRUE(Sequence_BindScripts());
    // Check returns its findings as text, so an empty string means none.
    EXPECT_EQ(audit.Check("after the load"), "");
    for (int i = 0; i < 3; ++i) GC_CollectNow();
    EXPECT_EQ(audit.Check("after the collections"), "");
    Sequence* s = g_SequenceTable.At(0);
    ASSERT_NE(s, nullptr);
    SequenceTrack* grp = Named(Sequence_TopTracks(s), "grp");
    ASSERT_NE(grp, nullptr);
    // This curve sits at the end of a long chain: sequence, track, child track, store, keyframe,
    // channel data, curve. One link the collector did not follow would lose it. Child 1 is
    // position, and its last point gives 10.
    SequenceKeyframeData* shaped = Data(grp->children[1]->store->keyframes[0], 1);
    EXPECT_FLOAT_EQ(shaped->embeddedCurve->channels[0]->EvaluateAt(1), 10);
    EXPECT_EQ(Data(s->messageEvents->keyframes[1], 0)->messages.size(), 2u);
    GC_SetVerify(verify);
}

// Scripts that make sequences with tracks and keyframes and drop them: the
// live object count comes back to where it was.
TEST_F(SequenceLoadTest, BuildingSequencesInALoopKeepsMemorySteady) {
    // Calls a builtin by its script name, with no self or other instance. The arguments are taken
    // by value because the builtin receives a pointer into them.
    auto call = [](const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        // Names the running builtin for the length of the call, so it has to stay in scope until
        // the function returns.
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    };
    auto round = [&] {
        for (int i = 0; i < 50; ++i) {
            RValue s = call("sequence_create", {});
            auto* seq = static_cast<Sequence*>(s.obj);
            RValue t = call("sequence_track_new", {RValue_MakeReal(SEQ_TRACK_REAL)});
            RValue child = call("sequence_track_new", {RValue_MakeReal(SEQ_TRACK_GRAPHIC)});
            auto* track = static_cast<SequenceTrack*>(t.obj);
            // The objects are linked parent to child, down to the keyframe data, so dropping the
            // sequence has to release a whole tree and not a single object.
            Sequence_AddTrack(seq, track, true);
            SequenceTrack_AddChild(track, static_cast<SequenceTrack*>(child.obj), true);
            RValue d = call("sequence_keyframedata_new", {RValue_MakeReal(3)});
            track->store->AddKeyframe(float(i), 1, false, {{0, d.obj}});
            call("sequence_destroy", {s});
        }
        // The second pass gives objects that could not go in the first a chance to leave before
        // the count is taken.
        GC_CollectNow();
        GC_CollectNow();
        return ObjectTable_LiveCount();
    };
    // The first round is the baseline because it also counts objects made once on first use. The
    // four later rounds build 200 more sequences, so one object leaked per sequence would add 50
    // each round. Fewer objects than at first is allowed.
    const int32_t first = round();
    for (int r = 0; r < 4; ++r) EXPECT_LE(round(), first) << "round " << r;
    EXPECT_TRUE(g_raised.empty());
}

// Deterministic mutations of the SEQN chunk and of a sprite's sequence: each
// read either succeeds or refuses, and none reads outside the file (the
// sanitizers watch) or leaves a curve in the table after a refusal.
TEST_F(SequenceLoadTest, MutatedRecordsNeverReadOutsideTheFile) {
    const vorrel::builder::GameImage built = vtest::BuildGame(kGame);
    const vorrel::builder::ChunkInfo* seqn = built.layout.find("SEQN");
    const vorrel::builder::ChunkInfo* sprt = built.layout.find("SPRT");
    ASSERT_TRUE(seqn && sprt);
    const uint32_t spriteRecord = U32(built.bytes, sprt->body + 4);
    const uint32_t spriteSequence = U32(built.bytes, spriteRecord + 19 * 4);
    // The seed is fixed and the output of mt19937 is set by the C++ standard, so the round number
    // in a failure is enough to repeat it.
    std::mt19937 random(42);
    int32_t refused = 0;
    for (int round = 0; round < 1500; ++round) {
        // Each round starts from an undamaged copy, so changes do not pile up and the offsets read
        // above keep pointing at the right places.
        std::vector<uint8_t> bytes = built.bytes;
        // Rounds 3, 7, 11 and so on take the sprite path, 375 of the 1500; the others damage the
        // SEQN chunk.
        const bool sprite = round % 4 == 3;
        const uint32_t from = sprite ? spriteSequence : seqn->body;
        const uint32_t to = sprite ? spriteRecord + 400 : seqn->body + seqn->length;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // The end is clipped to the file because record + 400 may reach past it. The start has
            // to lie below that end, as the unsigned difference is used as a divisor.
            const uint32_t at = from + random() % (std::min<uint32_t>(to, uint32_t(bytes.size())) - from);
            // The four kinds are a random byte, one flipped bit, a word of all ones (-1, or a huge
            // count or offset), and a word from 0 to 63 that looks like a believable count or
            // index. Word writes are rounded down to a multiple of four, so 0x1237 becomes 0x1234.
            switch (random() % 4) {
            case 0: bytes[at] = uint8_t(random()); break;
            case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
            case 2: vorrel::builder::WriteU32(bytes, at & ~3u, 0xFFFFFFFFu); break;
            default: vorrel::builder::WriteU32(bytes, at & ~3u, uint32_t(random() % 64)); break;
            }
        }
        GameData_ClearRefusal();
        const int32_t curves = g_AnimCurveTable.count;
        bool ok = false;
        if (sprite) {
            GameImage_Set(bytes.data(), bytes.size());
            CScriptObject* made = nullptr;
            int32_t x = 0, y = 0;
            ok = Sequence_LoadForSprite(spriteSequence, &made, &x, &y);
            // A loaded sprite sequence comes back pinned; without this, each such round would
            // leave one more sequence the collector may not take.
            if (made) GC_RemoveRoot(made);
        } else {
            ok = LoadSeqn(bytes, built);
        }
        if (!ok) {
            ++refused;
            // Compared only after a refusal, since a successful read may rightly leave its track
            // curves in the table. The baseline is taken anew each round.
            EXPECT_EQ(g_AnimCurveTable.count, curves) << "round " << round;
        }
        Sequences_FreeAll();
        if (round % 50 == 0) GC_CollectNow();
    }
    // With no refusal in 1500 rounds the curve check above would not have run once, so this shows
    // that the mutations reach data the loader examines.
    EXPECT_GT(refused, 0);
    GameData_ClearRefusal();
}

// The builder's sequence descriptions: mistakes named by line while
// parsing, names and types checked when the file is written.
TEST(SequenceDescriptionErrors, NameTheProblem) {
    struct Case {
        const char* text;
        const char* message;  // part of the error text
    };
    // These fail in ParseProject. The expected texts begin with "p:2:" because "p" is the file
    // name passed in and the mistake stands on the second line.
    const Case parsing[] = {
        {"[sequence s]\nkey 0 1\n", "p:2: a key comes after its 'track' line"},
        {"[sequence s]\ntrack real a parent=nope\n", "p:2: track parent 'nope' is not a track declared before it"},
        {"[sequence s]\nwobble = 1\n", "p:2: unknown key 'wobble' in [sequence]"},
        {"[sequence s]\ntrack real a colour=1\n", "p:2: unknown track setting 'colour'"},
        {"[sequence s]\nmoment 3\n", "p:2: expected 'moment FRAME FUNCTION'"},
        {"[sequence s]\nevent sneeze = f\n", "p:2: event id: 'sneeze' is not a whole number"},
        {"[room r]\nsequence s 0 0\n", "p:2: 'sequence' needs an assets layer declared before it"},
    };
    for (const Case& c : parsing) {
        SCOPED_TRACE(c.text);
        try {
            vorrel::builder::ParseProject(c.text, "p");
            // Reached only when nothing was thrown, so a description that is wrongly accepted
            // fails the test instead of passing unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const vorrel::builder::BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // These parse without error and fail when the image is built. Names can be resolved only then,
    // because a reference may come before its declaration: in kGame, spr_a names sq_sprite long
    // before that section appears.
    const Case writing[] = {
        {"[sequence s]\ntrack wobbly a\n", "has the unknown type 'wobbly'"},
        {"[sequence s]\ntrack group g\nkey 0 1\n", "has keys, which its type does not take"},
        {"[sprite p]\nsequence = s\n[sequence s]\n", "sprite 'p' has a sequence, which takes record version 2"},
        {"[sprite p]\nrecord = 2\nsequence = ghost\n", "names sequence 'ghost'"},
        {"[sequence s]\ntrack graphic g\nkey 0 1 sprite=ghost\n", "names sprite 'ghost'"},
        {"[sequence s]\ntrack real r\nkey 0 1 embed=nope\n", "names curve 'nope'"},
        {"[sequence s]\ntrack real r\nkey 0 1 velocity=3\n", "unknown key value 'velocity'"},
        {"[sequence s]\ntrack bool b\nkey 0 1 value=maybe\n", "'maybe' is not a boolean"},
        {"[room r]\nlayer d type=assets\nsequence ghost 0 0\n", "names sequence 'ghost'"},
        {"[sequence s]\n[sequence s]\n", "sequence 's' is declared twice"},
    };
    for (const Case& c : writing) {
        SCOPED_TRACE(c.text);
        try {
            // Parsing shares the try block, so an error thrown too early is caught as well and
            // then fails on its text.
            vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(c.text, "p"));
            ADD_FAILURE() << "no error";
        } catch (const vorrel::builder::BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
