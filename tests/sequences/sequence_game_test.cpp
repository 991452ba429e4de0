// Sequences played in built games run frame by frame: an instance track
// creates and drives an instance of its object (position, angle, scale,
// colour), message events reach Broadcast Message events with their
// event_data map, moments run, and the sequence's event methods run at
// their places in the frame; removing the element destroys what the
// sequence made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstall.h"
#include "core/MethodCall.h"
#include "gamedata/Objects.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/LayersModule.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "particles/ParticleAssets.h"
#include "particles/Particles.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Frame.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "text/Font.h"
#include "text/TextDraw.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// Shared log that the script functions and sequence methods below append to. The tests compare it
// whole or count its entries, so both what ran and the order it ran in are checked. It is cleared
// before the game loads, and the event order test clears it again between phases so that each
// comparison covers one step.
std::vector<std::string> g_events;

// Logs the text of the current event_data map: "type|element|message".
void S_LogMessage(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    std::string line = "message:";
    // The lock is held across the lookups and the reads of each node, because n points into the
    // map itself. Without a current map the loop is skipped and the entry stays a bare "message:".
    DsLock_Enter();
    if (DsMap* map = DsMap_Get(g_EventDataMap)) {
        for (const char* key : {"event_type", "element_id", "message"}) {
            RValue k = RValue_MakeUndefined();
            RValue_InitString(&k, key);
            if (DsMapNode* n = map->Find(&k)) {
                // element_id is a real in the map. Going through int makes element 12 read "12"
                // rather than "12.000000", which is the form the expected strings are built with.
                if (RValue_GetKind(&n->value) == VALUE_STRING) line += RValue_GetStringText(&n->value);
                else line += std::to_string(static_cast<int>(n->value.real));
            }
            // The separator is added even when the key is missing, so every field keeps its place:
            // a message "hello" from element 12 reads "message:sequence event|12|hello|".
            line += "|";
            RValue_Free(&k);
        }
    }
    DsLock_Leave();
    g_events.push_back(line);
}

// N picks the text to log, so each instantiation is a separate function with the builtin signature
// and needs no state of its own. N must stay within 0..9, the entries of kNames. 0 to 2 are
// registered as script functions for the objects' step code; 3 to 9 are wrapped as methods and set
// on a sequence or moment.
template <int N>
void Note(RValue& result, CInstance*, CInstance*, int, RValue*) {
    static const char* const kNames[] = {"object begin", "object step",   "object end", "seq begin",  "seq step",
                                         "seq end",      "seq broadcast", "moment",     "seq create", "seq destroy"};
    result = RValue_MakeUndefined();
    g_events.push_back(kNames[N]);
}

// Handed to the test support through g_installSubsystems by both fixtures. The modules and hooks
// are installed on each call, while the functions are registered once per process, since later
// tests go on finding them by name.
void Install() {
    static bool registered = false;
    Runtime_InstallModule(g_AssetsModule);
    Runtime_InstallModule(g_LayersModule);
    // Loading (the sprites' sequences) and playback.
    g_SequencesModule.installHooks();
    if (!registered) {
        registered = true;
        Function_Add("s_log_message", S_LogMessage, 0);
        Function_Add("s_begin", Note<0>, 0);
        Function_Add("s_step", Note<1>, 0);
        Function_Add("s_end", Note<2>, 0);
        Layer_RegisterBuiltins();
        Sequence_RegisterBuiltins();
        LayerSequence_RegisterBuiltins();
    }
}

// Runs a registered builtin by name, with no self or other instance. The arguments are freed on
// both paths, so Text values can be written inline in the list; the result is left to the caller.
// An unknown name marks the test as failed but does not stop it, and gives real 0.
RValue Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result = RValue_MakeReal(0);
    if (!Function_Find(name, &index)) {
        ADD_FAILURE() << name << " is not registered";
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}
RValue Num(double d) { return RValue_MakeReal(d); }
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}

// o_actor has no placed instance, so one that turns up was made by a sequence. o_dot has one from
// the start, which the override test has to count in. o_dot logs the three step events and
// o_listener logs the broadcasts. Layer "Seq" is the one the elements are created on, and the
// three frames of spr_glyphs become the glyphs of "ABC" in the text test.
const char* const kGame = R"([game]
name = seqgame
game_speed = 60

[code c_begin]
call.i s_begin(0)
popz.v

[code c_step]
call.i s_step(0)
popz.v

[code c_end]
call.i s_end(0)
popz.v

[code c_message]
call.i s_log_message(0)
popz.v

[object o_dot]
event step 1 = c_begin
event step 0 = c_step
event step 2 = c_end

[object o_listener]
event other 76 = c_message

[object o_actor]

[sprite spr_glyphs]
size = 6 9
frames = 3
shape = box

[room r0]
width = 320
height = 240
layer Seq type=instances depth=0
instance o_listener 0 0
instance o_dot 0 0
)";

// Starts a new game for each test, which then builds its sequence in code, creates an element that
// plays it and steps frames. NewSequence gives every sequence the same name and CreateElement
// looks that name up, so the sequence must exist before the element, and a test with several
// sequences has to rename them.
class SequenceGameTest : public rttest::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The hook is set and the log emptied before Load and Start, so that the subsystems are
        // there for the game and anything logged while it starts belongs to this test.
        rttest::g_installSubsystems = Install;
        g_events.clear();
        rttest::Load(game, kGame);
        ASSERT_TRUE(rttest::Start());
    }
    void TearDown() override {
        // The game is unloaded first, so its room's elements are gone before the sequences they
        // play are freed. Clearing the hook keeps Install from carrying over into a fixture that
        // does not want it.
        rttest::Unload();
        Sequences_FreeAll();
        rttest::g_installSubsystems = nullptr;
    }
    static Sequence* NewSequence(float length, int32_t loopMode = 0) {
        Sequence* s = Sequence_CreateInTable();
        s->name = "seq_test";
        s->length = length;
        s->loopMode = loopMode;
        // Speed 1 with speed type 1 moves the head one sequence frame per Frame_Update. The
        // expected values in the tests rest on this: after n updates the head is at n.
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;
        return s;
    }
    // Builds a parameter track from pairs of a frame and its values, where a value's place in the
    // list is its channel: {10, {100, 50}} puts 100 on channel 0 and 50 on channel 1 at frame 10.
    // Interpolation 1 gives a ramp between keys, so from (0, 0) at frame 0 the value at frame 1 is
    // (10, 5).
    static SequenceTrack* Param(const char* name, int32_t type,
                                std::vector<std::pair<float, std::vector<float>>> keys) {
        SequenceTrack* t = SequenceTrack::Create(type);
        t->SetName(name);
        t->interpolation = 1;
        for (auto& [frame, values] : keys) {
            std::vector<std::pair<int32_t, CScriptObject*>> channels;
            for (size_t c = 0; c < values.size(); ++c) {
                SequenceKeyframeData* d = SequenceKeyframeData::Create(type);
                d->channel = static_cast<int32_t>(c);
                d->value = values[c];
                // The colour word arrives as a float, which holds 24 significant bits. 0x80FF0000
                // needs only its upper sixteen and comes through exactly; a word using more would
                // be rounded.
                if (type == SEQ_TRACK_COLOUR) d->colour = static_cast<uint32_t>(values[c]);
                channels.push_back({d->channel, d});
            }
            // The key length of 1 does not end the value: a single key at 0 is still expected to
            // give its angle or scale at head 1 and later.
            t->store->AddKeyframe(frame, 1, false, channels);
        }
        return t;
    }
    // Gives -1 when no object has the name. Empty slots and objects without a name are passed
    // over.
    static int32_t ObjectIndex(const char* name) {
        for (int32_t i = 0; i < g_ObjectCount; ++i)
            if (CObject* o = Object_Find(i); o && o->name && std::string(o->name) == name) return i;
        return -1;
    }
    static int32_t CreateElement(double x, double y) {
        RValue r = Call("layer_sequence_create", {Text("Seq"), Num(x), Num(y), Text("seq_test")});
        return static_cast<int32_t>(r.real);
    }
    // Lists instances in the order of the room's active list. Only an exact object match counts,
    // and instances already marked destroyed are left out even while they are still linked in the
    // list.
    static std::vector<CInstance*> InstancesOf(int32_t object) {
        std::vector<CInstance*> out;
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next)
            if (i->object_index == object && !i->IsDestroyed()) out.push_back(i);
        return out;
    }
};

TEST_F(SequenceGameTest, InstanceTrackCreatesAndDrivesItsInstance) {
    const int32_t actor = ObjectIndex("o_actor");
    ASSERT_GE(actor, 0);
    Sequence* s = NewSequence(60);
    SequenceTrack* track = SequenceTrack::Create(SEQ_TRACK_INSTANCE);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_INSTANCE);
    d->channel = 0;
    d->index = actor;
    // The keyframe spans the full 60 frames, so the instance can only disappear because the
    // element is destroyed, not because its key ran out.
    track->store->AddKeyframe(0, 60, false, {{0, d}});
    SequenceTrack_AddChild(track, Param("position", SEQ_TRACK_REAL, {{0, {0, 0}}, {10, {100, 50}}}), true);
    SequenceTrack_AddChild(track, Param("rotation", SEQ_TRACK_REAL, {{0, {45}}}), true);
    SequenceTrack_AddChild(track, Param("scale", SEQ_TRACK_REAL, {{0, {2, 3}}}), true);
    SequenceTrack_AddChild(track, Param("image_blend", SEQ_TRACK_COLOUR, {{0, {float(0x80FF0000u)}}}), true);
    Sequence_AddTrack(s, track, true);

    const int32_t element = CreateElement(10, 20);
    ASSERT_GE(element, 0);
    EXPECT_TRUE(InstancesOf(actor).empty()) << "instances come with the first update";
    Frame_Update();
    std::vector<CInstance*> made = InstancesOf(actor);
    ASSERT_EQ(made.size(), 1u);
    CInstance* x = made[0];
    // Head 1 of a ramp from (0, 0) at 0 to (100, 50) at 10.
    EXPECT_FLOAT_EQ(x->x, 20);
    // The track gives (10, 5) at head 1 and the element stands at (10, 20), which adds up to (20,
    // 25).
    EXPECT_FLOAT_EQ(x->y, 25);
    EXPECT_NEAR(x->image_angle, 45, 1e-3);
    EXPECT_NEAR(x->image_xscale, 2, 1e-5);
    EXPECT_NEAR(x->image_yscale, 3, 1e-5);
    EXPECT_EQ(x->image_blend, 0xFF0000u);  // the word's colour bytes, alpha apart
    EXPECT_NEAR(x->image_alpha, 0x80 / 255.0, 1e-3);
    EXPECT_TRUE(x->flags & INSTFLAG_IN_SEQUENCE);
    // Four more updates bring the head to 5, where the ramp gives 50; with the element's 10 that
    // is 60.
    for (int i = 0; i < 4; ++i) Frame_Update();
    EXPECT_FLOAT_EQ(x->x, 60);
    // The element's own transform moves everything it plays.
    Call("layer_sequence_x", {Num(element), Num(-40)});
    // The head is now at 6 and the ramp gives 60, so 60 - 40 = 20. The instance follows the new
    // element position on the next update, not at the call.
    Frame_Update();
    EXPECT_FLOAT_EQ(x->x, 20);

    Call("layer_sequence_destroy", {Num(element)});
    Frame_Update();
    EXPECT_TRUE(InstancesOf(actor).empty()) << "the sequence's instance goes with its element";
}

// The room's own o_dot is part of every count: one from the room plus one from the sequence makes
// two, then one once the room's instance is bound, and still one after the element is gone.
TEST_F(SequenceGameTest, OverridesReplaceTheObjectsOfInstanceTracks) {
    const int32_t actor = ObjectIndex("o_actor"), dot = ObjectIndex("o_dot");
    Sequence* s = NewSequence(60);
    SequenceTrack* track = SequenceTrack::Create(SEQ_TRACK_INSTANCE);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_INSTANCE);
    d->channel = 0;
    d->index = actor;
    track->store->AddKeyframe(0, 60, false, {{0, d}});
    Sequence_AddTrack(s, track, true);
    const int32_t element = CreateElement(0, 0);
    // The override function takes the sequence instance object rather than the element id, so it
    // is fetched from the element first. It is available before any update has run.
    RValue instance = Call("layer_sequence_get_instance", {Num(element)});
    ASSERT_EQ(RValue_GetKind(&instance), VALUE_OBJECT);
    // Before the first update: the replacement object is made instead.
    RValue copy = instance;
    Call("sequence_instance_override_object", {copy, Num(actor), Num(dot)});
    Frame_Update();
    EXPECT_TRUE(InstancesOf(actor).empty());
    ASSERT_EQ(InstancesOf(dot).size(), 2u);  // the room's and the sequence's
    // An instance id (above 9999) binds that instance for the track's object,
    // and the instance the sequence made goes; the bound one outlives the
    // element.
    CInstance* own = InstancesOf(dot)[0];
    // The id is kept because the later checks run after instances have been destroyed, and an id
    // can be compared without touching the pointer.
    const int32_t ownId = own->id;
    ASSERT_GT(ownId, 9999);
    Call("sequence_instance_override_object", {instance, Num(actor), Num(ownId)});
    Frame_Update();
    ASSERT_EQ(InstancesOf(dot).size(), 1u) << "the instance the sequence made is destroyed at once";
    EXPECT_EQ(InstancesOf(dot)[0]->id, ownId);
    Call("layer_sequence_destroy", {Num(element)});
    Frame_Update();
    ASSERT_EQ(InstancesOf(dot).size(), 1u);
    // With the element gone, the room's instance must no longer be marked as driven by a sequence.
    EXPECT_FALSE(InstancesOf(dot)[0]->flags & INSTFLAG_IN_SEQUENCE);
}

// A particle track makes a system from its asset on the first update, keeps
// it under the track's transform while its keyframe lasts, tears it down
// when the keyframe ends, and a new keyframe makes a new one that goes with
// the element.
TEST_F(SequenceGameTest, ParticleTrackOwnsAndMovesItsSystem) {
    // Nothing is added to the asset: the test is about when a system exists and where its matrix
    // puts it, not about particles.
    CParticleSystemAsset* asset = ParticleSystemAsset_Create();
    ASSERT_NE(asset, nullptr);
    Sequence* s = NewSequence(60);
    SequenceTrack* track = SequenceTrack::Create(SEQ_TRACK_PARTICLE);
    // Together with the key added below, the track has an asset on [0, 10), a key with index -1 on
    // [20, 30) and the asset again on [40, 60), with no key in between. The updates below stop at
    // heads 1, 5, 25 and 45.
    for (float key : {0.0f, 20.0f}) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_PARTICLE);
        d->channel = 0;
        d->index = key == 0 ? asset->index : -1;  // the second keyframe names no system
        track->store->AddKeyframe(key, key == 0 ? 10 : 10, false, {{0, d}});
    }
    SequenceKeyframeData* again = SequenceKeyframeData::Create(SEQ_TRACK_PARTICLE);
    again->channel = 0;
    again->index = asset->index;
    track->store->AddKeyframe(40, 20, false, {{0, again}});
    SequenceTrack_AddChild(track, Param("position", SEQ_TRACK_REAL, {{0, {0, 0}}, {10, {100, 50}}}), true);
    SequenceTrack_AddChild(track, Param("rotation", SEQ_TRACK_REAL, {{0, {90}}}), true);
    Sequence_AddTrack(s, track, true);

    const int32_t element = CreateElement(10, 20);
    ASSERT_GE(element, 0);
    CLayerElement* e = Room_FindElement(g_CurrentRoom, element, nullptr);
    ASSERT_NE(e, nullptr);
    SequenceInstance* si = g_SequenceInstances.At(e->sequence.instanceIndex);
    ASSERT_NE(si, nullptr);
    Frame_Update();
    // The list of active tracks is filled by the update, so it is read only after one. Its first
    // node stands for the particle track, and the node's values hold the handle of the system it
    // made.
    ASSERT_NE(si->activeTracks, nullptr);
    const int32_t first = si->activeTracks->values.particleSystem;
    CParticleSystem* ps = ParticleSystem_Get(first);
    ASSERT_NE(ps, nullptr) << "the track's keyframe makes a system";
    EXPECT_FALSE(ps->automaticUpdate) << "the sequence steps its system";
    EXPECT_FALSE(ps->automaticDraw) << "the sequence draws its system";
    // Head 1: position (10, 5) plus the element's (10, 20); turned a quarter.
    EXPECT_NEAR(ps->matrix[12], 20, 1e-4);
    EXPECT_NEAR(ps->matrix[13], 25, 1e-4);
    // A quarter turn makes the cosine entry 0 and the sine entry 1 in size. The absolute value
    // leaves the direction of the turn open.
    EXPECT_NEAR(std::fabs(ps->matrix[1]), 1, 1e-5);
    EXPECT_NEAR(ps->matrix[0], 0, 1e-5);
    for (int i = 0; i < 4; ++i) Frame_Update();
    // Comparing the pointer as well as the handle would show a system that had been torn down and
    // made again between updates.
    ASSERT_EQ(ParticleSystem_Get(first), ps) << "one system for the whole keyframe";
    // At head 5 the ramp gives (50, 25), and with the element's (10, 20) the system stands at (60,
    // 45).
    EXPECT_NEAR(ps->matrix[12], 60, 1e-4);
    EXPECT_NEAR(ps->matrix[13], 45, 1e-4);
    for (int i = 0; i < 20; ++i) Frame_Update();  // head 25: a keyframe without a system
    EXPECT_EQ(ParticleSystem_Get(first), nullptr) << "the system ends with its keyframe";
    // The handle goes back to -1 with the system, so the node does not keep naming one that no
    // longer exists.
    EXPECT_EQ(si->activeTracks->values.particleSystem, -1);
    for (int i = 0; i < 20; ++i) Frame_Update();  // head 45
    const int32_t second = si->activeTracks->values.particleSystem;
    ASSERT_NE(ParticleSystem_Get(second), nullptr) << "the next keyframe makes its own system";

    Call("layer_sequence_destroy", {Num(element)});
    Frame_Update();
    EXPECT_EQ(ParticleSystem_Get(second), nullptr) << "the system goes with its element";
}

// A text track with an origin other than the top left shifts its node by
// half the text's measured size in the keyframe's font, with the spacing a
// parameter track gives.
TEST_F(SequenceGameTest, TextTrackOriginFollowsTheMeasuredText) {
    const int32_t sprite = Sprite_Find("spr_glyphs");
    ASSERT_GE(sprite, 0);
    // The sprite's three frames serve as the glyphs A, B and C in that order. The measured string
    // "ABCA" therefore uses only characters the font has.
    const int32_t font = Font_AddSpriteExt(sprite, "ABC", false, 0);
    ASSERT_TRUE(Font_Exists(font));
    float w1 = 0, h1 = 0, w3 = 0, h3 = 0;
    Text_MeasureWithFont("A", font, 0, 0, 0, &w1, &h1);
    // Despite their names, w3 and h3 are the size of all four glyphs of "ABCA". They are measured
    // without spacing, so the spacing case cannot use w3 and builds its width from w1.
    Text_MeasureWithFont("ABCA", font, 0, 0, 0, &w3, &h3);
    ASSERT_GT(w1, 0);
    ASSERT_GT(h1, 0);
    EXPECT_GT(w3, w1);

    struct Case {
        // The column takes 0, half or all of the width and the row does the same with the height.
        // Origin 4 is column 1, row 1 and shifts by half of both; origin 8 is column 2, row 2 and
        // shifts by the full size.
        int32_t origin;  // 0..8: column + 3 x row
        float spacing;
        float wantX, wantY;
    };
    // Monospaced: four glyphs as wide as "A" each, plus three gaps of the
    // spacing; one line high.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, w3 / 2, 0}, {4, 0, w3 / 2, h3 / 2}, {8, 0, w3, h3}, {2, 5, 4 * w1 + 15, 0},
    };
    // The last case has origin 2, column 2 in row 0, so the shift is the full width and no height.
    // With spacing 5 that width is 4 * w1 + 3 * 5, the 15 in the table.
    for (const Case& c : cases) {
        // Elements find their sequence by name: each case has its own.
        Sequence* s = NewSequence(60);
        // The loop binds c by reference, so its address minus the start of the array is the case's
        // index. Taking c by value would break this.
        const std::string name = "seq_text_" + std::to_string(&c - cases);
        s->name = name;
        SequenceTrack* track = SequenceTrack::Create(SEQ_TRACK_TEXT);
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_TEXT);
        d->channel = 0;
        d->text = "ABCA";
        d->hasText = true;
        d->index = font;
        d->origin = c.origin;
        track->store->AddKeyframe(0, 60, false, {{0, d}});
        if (c.spacing != 0) {
            SequenceTrack* sp = Param("character_spacing", SEQ_TRACK_REAL, {{0, {c.spacing}}});
            // Param sets only the name and type, so the parameter this track drives is set by
            // hand.
            sp->subType = SEQ_PARAM_CHARACTER_SPACING;
            SequenceTrack_AddChild(track, sp, true);
        }
        Sequence_AddTrack(s, track, true);
        RValue made = Call("layer_sequence_create", {Text("Seq"), Num(0), Num(0), Text(name.c_str())});
        const auto element = static_cast<int32_t>(made.real);
        CLayerElement* e = Room_FindElement(g_CurrentRoom, element, nullptr);
        ASSERT_NE(e, nullptr);
        Frame_Update();
        SequenceInstance* si = g_SequenceInstances.At(e->sequence.instanceIndex);
        ASSERT_TRUE(si && si->activeTracks);
        const SequenceEvalValues& v = si->activeTracks->values;
        EXPECT_NEAR(v.originX, c.wantX, 1e-3) << "origin " << c.origin << " spacing " << c.spacing;
        EXPECT_NEAR(v.originY, c.wantY, 1e-3) << "origin " << c.origin << " spacing " << c.spacing;
        // The element is removed and a frame run before the next case, so each case is measured
        // with only its own element in play.
        Call("layer_sequence_destroy", {Num(element)});
        Frame_Update();
    }
    Font_Delete(font);
}

// Gives a sequence a method for each of its events and compares the complete log after every step.
// An extra, missing or swapped call fails the test, not just an absent one.
TEST_F(SequenceGameTest, EventsRunInFrameOrder) {
    Sequence* s = NewSequence(30);
    s->SetMemberObject("event_step_begin", Method_CreateBuiltin(Note<3>, 0), 0);
    s->SetMemberObject("event_step", Method_CreateBuiltin(Note<4>, 0), 0);
    s->SetMemberObject("event_step_end", Method_CreateBuiltin(Note<5>, 0), 0);
    s->SetMemberObject("event_broadcast_message", Method_CreateBuiltin(Note<6>, 0), 0);
    s->SetMemberObject("event_create", Method_CreateBuiltin(Note<8>, 0), 0);
    s->SetMemberObject("event_destroy", Method_CreateBuiltin(Note<9>, 0), 0);
    SequenceKeyframeData* m = SequenceKeyframeData::Create(15);
    m->channel = 0;
    // One keyframe carries two strings, and each is a broadcast of its own, raised in list order.
    m->messages = {"hello", "world"};
    // The length is 0, so the key is a point: it fires in the update whose head movement covers
    // frame 1, from 1 to 2, and not in the one that arrives at 1.
    s->messageEvents->AddKeyframe(1, 0, false, {{0, m}});
    SequenceKeyframeData* moment = SequenceKeyframeData::Create(16);
    moment->channel = 0;
    moment->SetMemberObject("event", Method_CreateBuiltin(Note<7>, 0), 0);
    s->moments->AddKeyframe(1, 0, false, {{0, moment}});

    const int32_t element = CreateElement(0, 0);
    // The create method runs inside layer_sequence_create itself, before any frame has been
    // updated.
    EXPECT_EQ(g_events, std::vector<std::string>{"seq create"});
    g_events.clear();
    Frame_Update();  // head 0 -> 1: nothing under [0, 1)
    // In each of the three phases the sequence's method comes before the object's event.
    const std::vector<std::string> plain = {"seq begin",   "object begin", "seq step",
                                            "object step", "seq end",      "object end"};
    EXPECT_EQ(g_events, plain);
    g_events.clear();
    Frame_Update();  // head 1 -> 2: the message and the moment
    const std::string data = "message:sequence event|" + std::to_string(element) + "|";
    // Messages and moments fall between the begin phase and the step phase. "hello" reaches the
    // sequence's own method and then the listener before "world" is raised, and the moment follows
    // both.
    const std::vector<std::string> withEvents = {"seq begin",     "object begin",  "seq broadcast", data + "hello|",
                                                 "seq broadcast", data + "world|", "moment",        "seq step",
                                                 "object step",   "seq end",       "object end"};
    EXPECT_EQ(g_events, withEvents);
    // The event data map is there only while a message is being delivered; afterwards the global
    // is back at -1.
    EXPECT_EQ(g_EventDataMap, -1);
    g_events.clear();
    Call("layer_sequence_destroy", {Num(element)});
    // The destroy method also runs within the call, with no Frame_Update needed.
    EXPECT_EQ(g_events, std::vector<std::string>{"seq destroy"});
}

// A sprite of four frames whose sequence (its first track a sprite-frames
// track, frames 0..3 a key each, 4 frames long) loops at one frame a game
// frame, with a message event at frame 2: instances drawn with it follow the
// track, raise Animation End at each wrap and the sprite's message events.
const char* const kSpriteGame = R"([game]
name = spritegame
game_speed = 60

[code c_end]
call.i s_end(0)
popz.v

[code c_message]
call.i s_log_message(0)
popz.v

[sequence sq_frames]
length = 4
loop = 1
speed = 1
speed_type = 1
asset = false
message 2 tick
track sprite_frames frames
key 0 1 image=0
key 1 1 image=1
key 2 1 image=2
key 3 1 image=3

[sprite spr_anim]
size = 8 8
frames = 4
shape = box
speed = 1
speed_type = 1
record = 2
sequence = sq_frames

[object o_anim]
sprite = spr_anim
event other 7 = c_end
event other 76 = c_message

[room r0]
layer Things type=instances depth=0
instance o_anim 0 0
)";

// Follows the same order of setup and teardown as SequenceGameTest but builds nothing in code: the
// sequence is described in the game text and comes in with the sprite when the game loads.
class SpriteSequenceGameTest : public rttest::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        rttest::g_installSubsystems = Install;
        g_events.clear();
        rttest::Load(game, kSpriteGame);
        ASSERT_TRUE(rttest::Start());
    }
    void TearDown() override {
        rttest::Unload();
        Sequences_FreeAll();
        rttest::g_installSubsystems = nullptr;
    }
};

TEST_F(SpriteSequenceGameTest, InstancesFollowTheSpritesFramesTrack) {
    // The room places a single instance, so the head of the active list is the o_anim one.
    CInstance* inst = g_CurrentRoom->active.head;
    ASSERT_NE(inst, nullptr);
    std::vector<float> images;
    for (int i = 0; i < 6; ++i) {
        Frame_Update();
        // Read after the update, so the first value is 1 and not the starting 0. The fourth update
        // moves from 3 past the end and gives 0.
        images.push_back(inst->image_index);
    }
    EXPECT_EQ(images, (std::vector<float>{1, 2, 3, 0, 1, 2}));
    // Animation End at the wrap; the message at frame 2 each lap, as a
    // sprite event.
    int ends = 0, messages = 0;
    for (const std::string& e : g_events) {
        ends += e == "object end";
        // rfind with position 0 tests only whether the entry starts with that text. Adding the
        // bool counts the entries that match.
        messages += e.rfind("message:sprite event|", 0) == 0 && e.find("|tick|") != std::string::npos;
    }
    // Six updates pass the end of the four frames once, in the fourth update.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(messages, 1);  // crossed from 2 to 3; the next lap reaches 2 at frame 7
    // A script that sets image_index moves the sequence position with it.
    inst->image_index = 3;
    // The track stood at 2 before the write, so on its own it would now go to 3. Getting 0 shows
    // that it went on from the written 3 and wrapped.
    Frame_Update();
    EXPECT_EQ(inst->image_index, 0);
}

}  // namespace
