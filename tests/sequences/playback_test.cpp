// Sequence playback: parameter channels sampled from their point lists,
// colour packing and the image-speed integral, parameter evaluation by kind
// with the one-shot rule, head wrapping per loop mode, the event windows of
// one update, and sequence elements whose instances play, evaluate their
// node trees and run their events.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "SequencePropertyAccess.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "layers/Layers.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SubsystemHooks.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceEvents.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequenceSprites.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

using seqtest::Get;
using seqtest::Set;

// Sequences are built in memory from tracks, keyframes and keyframe data, then exercised at three
// depths: one channel sampled directly, an owner track's parameter children evaluated into a set
// of values, and a layer element whose instance is advanced update by update. An element carries
// the sequence index, the starting head and the change bits; its instance, found through
// instanceIndex, carries the moving head, the flags and the tree of evaluated nodes. Raised errors
// collect here, event methods leave their names in g_calls, and warnings go to the captured debug
// output. SetUp clears these records before every test.
std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// What the builtin methods of a test saw, in call order.
std::vector<std::string> g_calls;
// Every N yields its own plain function with its name fixed at compile time, so one template
// serves five event methods without captured state. N must stay within the name table, 0 to 4.
template <int N>
void Note(RValue& result, CInstance*, CInstance*, int, RValue*) {
    static const char* const kNames[] = {"create", "begin", "step", "end", "clean_up"};
    result = RValue_MakeUndefined();
    g_calls.push_back(kNames[N]);
}

// One keyframe together with its data. Real tracks read the value and colour tracks read the
// colour word; a curve of -1 means that no curve shapes the keyframe.
struct Key {
    float frame, length;
    bool stretch;
    float value;
    uint32_t colour = 0xFFFFFFFFu;
    int32_t curve = -1;
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        g_calls.clear();
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        ObjectModel_InstallHooks();
        Sequence_RegisterBuiltins();
        SequencePlayback_InstallHooks();
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
        g_CurrentRoom = room;
        layer = Layer_CreateDynamic(room, 0);
        // Speeds given per second are divided by this rate, so tests can work out how far one
        // update moves the head.
        GameSpeed_Set(60);
    }
    void TearDown() override {
        // Cleared before the room is taken apart, so the global does not outlive the room it
        // points to.
        g_CurrentRoom = nullptr;
        Room_ClearLayers(room);
        delete static_cast<RoomLayers*>(room->layers);
        // RoomLayers has just been deleted through the cast, so the pointer is cleared before
        // Room_Delete sees the room.
        room->layers = nullptr;
        Room_Delete(room);
        LayerSystem_Shutdown();
        Sequences_FreeAll();
        AnimCurve_ResetClasses();
        Sequence_ResetClasses();
        Keyframes_ResetClasses();
        KeyframeData_ResetClasses();
        SequenceTracks_ResetClasses();
        SequencePlayback_ResetClasses();
        SubsystemHooks_Reset();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }

    // A parameter track of a type with one keyframe per entry (channel 0,
    // or the colour word).
    static SequenceTrack* ParamTrack(int32_t type, const char* name, std::initializer_list<Key> keys,
                                     int32_t interpolation = 1) {
        SequenceTrack* t = SequenceTrack::Create(type);
        // Tracks that are sampled directly can stay unnamed. A name matters when an owner
        // evaluates its children, since it selects the parameter kind.
        if (name) t->SetName(name);
        t->interpolation = interpolation;
        for (const Key& k : keys) {
            SequenceKeyframeData* d = SequenceKeyframeData::Create(type);
            d->channel = 0;
            d->value = k.value;
            // Value and colour are both filled in whatever the type is, and the track's type
            // decides which one is read.
            d->colour = k.colour;
            d->curveIndex = k.curve;
            EXPECT_TRUE(t->store->AddKeyframe(k.frame, k.length, k.stretch, {{0, d}}));
        }
        return t;
    }
    // Adds a second channel's value to every keyframe of a real track.
    static void AddChannel(SequenceTrack* t, int32_t channel, std::initializer_list<float> values) {
        // The iterator advances once per keyframe without a check, so the list needs at least as
        // many values as the track has keyframes.
        auto v = values.begin();
        for (SequenceKeyframe* k : t->store->keyframes) {
            SequenceKeyframeData* d = SequenceKeyframeData::Create(t->type);
            d->channel = channel;
            d->value = *v++;
            k->channels.Insert(channel, d);
            // The data goes straight into the channel map instead of through AddKeyframe, so the
            // collector has to be told about the new reference from keyframe to data.
            GC_WriteBarrier(k, d);
        }
        // Inserting into a keyframe's map does not stamp the store. Without this, points cached
        // earlier could still be taken as current.
        t->store->Touch();
    }
    // Reads the cached point list of a channel. The tests sample the channel first, because that
    // builds the cache, and the sequence length given there decides where a stretched last
    // keyframe ends.
    static std::vector<std::pair<float, float>> Points(SequenceTrack* t, int32_t channel) {
        std::vector<std::pair<float, float>> out;
        const int32_t n = SeqParam_PointCount(t, channel);
        for (int32_t i = 0; i < n; ++i) {
            float time = 0, value = 0;
            SeqParam_Point(t, channel, i, &time, &value);
            out.emplace_back(time, value);
        }
        return out;
    }
    static float SampleAt(SequenceTrack* t, float time, float length = 30, int32_t channel = 0) {
        // An unlikely start value, so a sample that writes nothing does not look like a result of
        // 0.
        float v = -999;
        SeqParam_SampleChannel(t, channel, time, length, &v);
        return v;
    }
    // A graphic track carrying parameter children, in a sequence.
    Sequence* NewSequence(float length, int32_t loopMode = 0) {
        Sequence* s = Sequence_CreateInTable();
        s->length = length;
        s->loopMode = loopMode;
        // With speed type 1 this moves the head by one frame per update, which the event tests
        // count on.
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;
        return s;
    }
    // Makes a graphic track with one keyframe from 0 over the given length and no sprite. Given a
    // null sequence it stays unattached, to serve as a child or as an owner evaluated directly.
    static SequenceTrack* Graphic(Sequence* s, float length) {
        SequenceTrack* g = SequenceTrack::Create(SEQ_TRACK_GRAPHIC);
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_GRAPHIC);
        d->channel = 0;
        d->index = -1;
        g->store->AddKeyframe(0, length, false, {{0, d}});
        if (s) Sequence_AddTrack(s, g, true);
        return g;
    }
    CLayerElement* StartElement(Sequence* s, float head = 0) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
        e->id = LayerElement_NextId();
        e->sequence.sequence = s ? s->index : -1;
        // Has to be set before the element starts, because the new instance takes its starting
        // head from it.
        e->sequence.headPos = head;
        Layer_LinkElement(room, layer, e, true);
        // Lookups by id go through this map, so linking the element into the layer is not enough
        // on its own.
        Room_Layers(room)->elementMap.Insert(e->id, e);
        LayerElement_Start(room, layer, e);
        return e;
    }
    static SequenceInstance* InstanceOf(CLayerElement* e) { return g_SequenceInstances.At(e->sequence.instanceIndex); }
    // One keyframe can carry several messages. Its length is 0, so it is hit when the head passes
    // its exact time.
    static void AddMessage(Sequence* s, float frame, std::vector<std::string> messages) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(15);
        d->channel = 0;
        d->messages = std::move(messages);
        EXPECT_TRUE(s->messageEvents->AddKeyframe(frame, 0, false, {{0, d}}));
    }

    static double GetReal(CScriptObject* obj, const char* name, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        RValue v = Get(obj, name, index);
        // A reference is folded into -1000 minus its index, so a test can tell it from a plain
        // number: index -4 gives -996.
        const double d = RValue_GetKind(&v) == VALUE_REF ? -1000 - Ref_Index(&v) : RValue_ToReal(&v);
        RValue_Free(&v);
        return d;
    }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
};

// ---- parameter channels ----------------------------------------------------------------------

TEST_F(PlaybackTest, RealChannelPointsAndSamples) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        int32_t interpolation;
        std::vector<std::pair<float, float>> points;
        std::vector<std::pair<float, float>> samples;  // time -> value
    };
    // A keyframe longer than 1 adds a second point at key + length, so 10 with length 5 gives 10
    // and 15. A stretched one ends at the next key, and the last at sequence length + 1 = 31.
    // Where two points share a time the later one wins, so time 10 reads 2 and not 1. In the ramp
    // case, 7.5 lies halfway between (5, 3) and (10, 13) and gives 8. Outside the points the
    // nearest end value holds.
    const Case cases[] = {
        {"one unstretched keyframe holds to key + length",
         {{10, 5, false, 3}},
         1,
         {{10, 3}, {15, 3}},
         {{0, 3}, {20, 3}, {12, 3}}},
        {"length 1 adds no second point", {{10, 1, false, 3}}, 1, {{10, 3}}, {{11, 3}}},
        {"stretched keyframes hold to the next key and past the end",
         {{0, 1, true, 1}, {10, 1, true, 2}},
         1,
         {{0, 1}, {10, 1}, {10, 2}, {31, 2}},
         {{10, 2}, {5, 1}, {30, 2}}},
        {"interpolation on between single points",
         {{0, 1, false, 0}, {10, 1, false, 10}},
         1,
         {{0, 0}, {10, 10}},
         {{5, 5}}},
        {"interpolation off holds the left point",
         {{0, 1, false, 0}, {10, 1, false, 10}},
         0,
         {{0, 0}, {10, 10}},
         {{5, 0}, {10, 10}}},
        {"a hold then a ramp to the next key",
         {{0, 5, false, 3}, {10, 1, false, 13}},
         1,
         {{0, 3}, {5, 3}, {10, 13}},
         {{4, 3}, {7.5f, 8}}},
        {"a stretched last keyframe holds to length + 1", {{20, 1, true, 4}}, 1, {{20, 4}, {31, 4}}, {{25, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_REAL);
        t->interpolation = c.interpolation;
        for (const Key& k : c.keys) {
            SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_REAL);
            d->channel = 0;
            d->value = k.value;
            t->store->AddKeyframe(k.frame, k.length, k.stretch, {{0, d}});
        }
        // Runs before the points are read, because sampling fills the cache they come from.
        for (auto [time, value] : c.samples) EXPECT_FLOAT_EQ(SampleAt(t, time), value) << "at " << time;
        EXPECT_EQ(Points(t, 0), c.points);
    }
}

TEST_F(PlaybackTest, ColourChannelsAndPacking) {
    SequenceTrack* t = ParamTrack(SEQ_TRACK_COLOUR, nullptr, {{10, 5, false, 0, 0xFF0000FFu}});
    EXPECT_FLOAT_EQ(SampleAt(t, 10, 30, 1), 1.0f);
    // Colour holds end one frame earlier.
    EXPECT_EQ(Points(t, 1), (std::vector<std::pair<float, float>>{{10, 1}, {14, 1}}));
    EXPECT_FLOAT_EQ(SampleAt(t, 12, 30, 2), 0.0f);
    uint32_t word = 0;
    // Packing the sampled channels again has to give back the word the keyframe was made with.
    ASSERT_TRUE(SeqParam_EvaluateValue(t, 0, 12, 30, &word));
    EXPECT_EQ(word, 0xFF0000FFu);

    // Out-of-range channel values pack to 255 (negatives compared unsigned);
    // 0.5 truncates to 127. Curves shape the channels here.
    AnimationCurve* curve = AnimCurve_Create();
    AnimationCurveChannel* ch = AnimationCurveChannel::Create();
    CurvePoint* p0 = CurvePoint::Create();
    CurvePoint* p1 = CurvePoint::Create();
    p0->posx = 0;
    p1->posx = 1;
    struct Case {
        float y;
        uint32_t packed;
    };
    for (const Case& c : {Case{-0.5f * 255, 255}, Case{1.2f * 255, 255}, Case{0.5f * 255, 127}}) {
        // Both ends of the curve get the same height, so the sample does not depend on how far
        // into the keyframe it is taken.
        p0->value = p1->value = c.y;
        ch->SetPoints({p0, p1});
        curve->SetChannels({ch});
        // A new track for each height, so no points cached for an earlier curve are reused.
        SequenceTrack* k = ParamTrack(SEQ_TRACK_COLOUR, nullptr, {{0, 10, false, 0, 0xFFFFFFFFu, curve->index}});
        uint32_t w = 0;
        ASSERT_TRUE(SeqParam_EvaluateValue(k, 0, 5, 30, &w));
        // The multiplication copies one byte into all four, so 127 expects 0x7F7F7F7F. The curve
        // heights are on a 0 to 255 scale: 0.5 * 255 is 127.5 and loses its fraction.
        EXPECT_EQ(w, c.packed * 0x01010101u) << c.y;
    }
}

TEST_F(PlaybackTest, CurvesShapeKeyframesAndAMissingCurveIsReported) {
    AnimationCurve* curve = AnimCurve_Create();
    AnimationCurveChannel* ch = AnimationCurveChannel::Create();
    CurvePoint* a = CurvePoint::Create();
    CurvePoint* b = CurvePoint::Create();
    a->posx = 0, a->value = 0;
    b->posx = 1, b->value = 100;
    ch->SetPoints({a, b});
    curve->SetChannels({ch});
    SequenceTrack* t =
        ParamTrack(SEQ_TRACK_REAL, nullptr, {{0, 10, false, 0, 0, 999}, {20, 10, false, 0, 0, curve->index}});
    EXPECT_FLOAT_EQ(SampleAt(t, 25), 50.0f);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("Could not find anim curve.\n"), std::string::npos);
    // The missing curve contributes nothing: before 20 the first point holds.
    EXPECT_FLOAT_EQ(SampleAt(t, 5), 0.0f);
}

// Sampling remembers where the last sample landed; whatever order the
// heads come in (forward, backward, jumps, repeats), every value is the one
// the plain search over the cached points gives, on sorted points and on
// points that overlapping keyframes left out of order.
TEST_F(PlaybackTest, SamplesInAnyOrderMatchThePlainSearch) {
    // The reference answer: clamp to the end values outside the points, otherwise bisect for the
    // left point and blend if asked. On unsorted points the result depends on which points the
    // search visits, so the start at n / 2 and the midpoint rule are part of the expected
    // behaviour.
    const auto model = [](const std::vector<std::pair<float, float>>& p, float time, bool lerp) {
        const auto n = static_cast<int32_t>(p.size());
        if (time < p[0].first) return p[0].second;
        if (time > p[size_t(n) - 1].first) return p[size_t(n) - 1].second;
        int32_t lo = 0, hi = n, mid = n / 2;
        while (mid != lo) {
            // Equal times go to the right half, so of two points at one time the later one is
            // found.
            if (p[size_t(mid)].first <= time) lo = mid;
            else hi = mid;
            mid = (lo + hi) / 2;
        }
        // The last point has no right neighbour to blend with, so its own value is returned.
        if (!lerp || mid == n - 1) return p[size_t(mid)].second;
        const auto& a = p[size_t(mid)];
        const auto& b = p[size_t(mid) + 1];
        // Two points at the same time would divide by zero; the left value is used instead.
        const float f = b.first - a.first > 0 ? (time - a.first) / (b.first - a.first) : 0.0f;
        return (1 - f) * a.second + f * b.second;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
    };
    // In the last case the keyframe at 0 holds to 20 although the next key is at 10, so the point
    // times run 0, 20, 10.
    const Case cases[] = {
        {"holds and ramps", {{0, 5, false, 3}, {10, 1, false, 13}, {12, 4, false, -2}, {20, 1, false, 6}}},
        {"stretched keys with two points at one time", {{0, 1, true, 1}, {10, 1, true, 2}, {15, 1, true, 9}}},
        {"an overlapping keyframe leaves the points unsorted", {{0, 20, false, 5}, {10, 1, false, 1}}},
    };
    // The heads run past both ends, from -2 to 33, in quarter steps forward and half steps back.
    // The final list mixes repeats, long jumps and exact key times.
    std::vector<float> heads;
    for (float h = -2; h <= 33; h += 0.25f) heads.push_back(h);
    for (float h = 33; h >= -2; h -= 0.5f) heads.push_back(h);
    for (float h : {3.0f, 3.0f, 29.0f, 1.0f, 10.0f, 10.0f, 9.99f, 20.0f, 0.0f, 15.0f, 31.0f, 12.0f}) heads.push_back(h);
    for (const Case& c : cases)
        for (int32_t interpolation : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (interpolation ? ", linear" : ", step"));
            SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_REAL);
            t->interpolation = interpolation;
            for (const Key& k : c.keys) {
                SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_REAL);
                d->channel = 0;
                d->value = k.value;
                t->store->AddKeyframe(k.frame, k.length, k.stretch, {{0, d}});
            }
            SampleAt(t, 0);
            // Copied once, after the first sample has built the cache. The model reads its first
            // point unchecked, so an empty list must stop the test.
            const std::vector<std::pair<float, float>> points = Points(t, 0);
            ASSERT_FALSE(points.empty());
            // One track serves all heads, so the position remembered from each sample carries over
            // into the next.
            for (float h : heads) EXPECT_FLOAT_EQ(SampleAt(t, h), model(points, h, interpolation != 0)) << "at " << h;
        }
}

TEST_F(PlaybackTest, CachesFollowStoreChanges) {
    SequenceTrack* t = ParamTrack(SEQ_TRACK_REAL, nullptr, {{0, 1, false, 1}});
    // Builds a cache with a single point. If it survived the insertion below, time 10 would hold
    // the first value and give 1, not 7.
    EXPECT_FLOAT_EQ(SampleAt(t, 0), 1.0f);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_REAL);
    d->channel = 0;
    d->value = 7;
    t->store->AddKeyframe(10, 1, false, {{0, d}});
    t->store->Touch();
    EXPECT_FLOAT_EQ(SampleAt(t, 10), 7.0f);
}

TEST_F(PlaybackTest, ImageSpeedIntegral) {
    struct Case {
        int32_t interpolation;
        float from, to, area;
    };
    // Points (0, 2), (10, 2), (10, 4), (20, 4).
    for (const Case& c : {Case{0, 5, 15, 30}, Case{0, 15, 5, 0}, Case{1, 0, 20, 60}, Case{0, -5, 25, 90}}) {
        SequenceTrack* t =
            ParamTrack(SEQ_TRACK_REAL, nullptr, {{0, 10, false, 2}, {10, 10, false, 4}}, c.interpolation);
        EXPECT_FLOAT_EQ(SampleAt(t, 0), 2.0f);  // builds the cache
        // Starting from -1 shows that the 0 of the backward span was really written.
        float area = -1;
        ASSERT_TRUE(SeqParam_IntegrateChannel(t, c.from, c.to, &area));
        EXPECT_FLOAT_EQ(area, c.area) << c.from << ".." << c.to;
    }
}

// ---- parameter evaluation ----------------------------------------------------------------------

TEST_F(PlaybackTest, ParameterKindsFromNamesOverrideAndOneShot) {
    SequenceTrack* owner = Graphic(nullptr, 30);
    // The upper case name still selects the blend kind, so parameter names are matched without
    // regard to case.
    SequenceTrack* blend = ParamTrack(SEQ_TRACK_COLOUR, "IMAGE_BLEND", {{0, 30, false, 0, 0x80FF4020u}});
    SequenceTrack* first = ParamTrack(SEQ_TRACK_REAL, "position", {{0, 30, false, 1}});
    AddChannel(first, 1, {2});
    SequenceTrack* later = ParamTrack(SEQ_TRACK_REAL, "position", {{0, 30, false, 5}});
    AddChannel(later, 1, {6});
    SequenceTrack* scale = ParamTrack(SEQ_TRACK_REAL, "scale", {{0, 1, false, 2}, {10, 1, false, 4}});
    AddChannel(scale, 1, {2, 4});
    scale->oneShot = true;
    SequenceTrack* text = ParamTrack(SEQ_TRACK_BOOL, "rotation", {});
    // The order matters: children are evaluated as listed, and the second position track
    // overwrites the first.
    for (SequenceTrack* c : {blend, first, later, scale, text}) SequenceTrack_AddChild(owner, c, true);

    SequenceEvalValues v;
    // A full mask keeps every claim, so one made by a one-shot track lasts into the next
    // evaluation of the same values.
    SequenceEvalNode_EvaluateParameters(owner, 0, 30, &v, ~0u);
    EXPECT_FLOAT_EQ(v.posX, 5);  // the later position track wins
    EXPECT_FLOAT_EQ(v.posY, 6);
    // The lowest byte of the track's colour word, 0x20, lands in entry 0 and the highest, 0x80, in
    // entry 3.
    EXPECT_FLOAT_EQ(v.colourMultiply[0], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(v.colourMultiply[3], 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(v.scaleX, 2);
    EXPECT_TRUE(v.set & (uint64_t{1} << SEQ_PARAM_SCALE));
    // A bool track named like a transform kind is skipped.
    EXPECT_FALSE(v.set & (uint64_t{1} << SEQ_PARAM_ROTATION));
    // The one-shot scale stays frozen while the head moves on.
    SequenceEvalNode_EvaluateParameters(owner, 10, 30, &v, ~0u);
    EXPECT_FLOAT_EQ(v.scaleX, 2);
    // A parent that sets scale without claiming it lifts the claim.
    SequenceEvalNode_EvaluateParameters(owner, 10, 30, &v, ~(1u << SEQ_PARAM_SCALE));
    EXPECT_FLOAT_EQ(v.scaleX, 4);
}

TEST_F(PlaybackTest, BlendAddWithoutPointsFallsBackToZero) {
    SequenceTrack* owner = Graphic(nullptr, 30);
    SequenceTrack* add = SequenceTrack::Create(SEQ_TRACK_COLOUR);
    add->SetName("blend_add");
    SequenceTrack_AddChild(owner, add, true);
    SequenceEvalValues v;
    // A nonzero start shows that the evaluation writes 0 for a track without keyframes instead of
    // leaving the entry alone.
    v.colourAdd[0] = 0.5f;
    SequenceEvalNode_EvaluateParameters(owner, 3, 30, &v, ~0u);
    EXPECT_FLOAT_EQ(v.colourAdd[0], 0);
    EXPECT_TRUE(v.set & (uint64_t{1} << SEQ_PARAM_BLEND_ADD));
}

// ---- the head ---------------------------------------------------------------------------------------

TEST_F(PlaybackTest, HeadWrapsPerLoopMode) {
    struct Case {
        int32_t mode;
        float length, head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    };
    // Mode 0 stops at the end it is heading for, so resting at 0 finishes when moving backward but
    // not when moving forward. Mode 1 keeps the remainder: 32 becomes 2, -1 becomes 29, and
    // exactly 30 becomes 0. Mode 2 reflects at the ends: 32 is 2 past 30 and becomes 28 with the
    // direction turned, while 65 is 5 past a full round trip of 60, so it turns twice and ends at
    // 5 still going forward.
    const Case cases[] = {
        {0, 30, 30.5f, 1, 30, 1, true, true},
        {0, 30, 0, -1, 0, -1, true, true},
        {0, 30, 0, 1, 0, 1, false, false},
        {0, 30, 30, -1, 30, -1, false, false},
        {1, 30, 32, 1, 2, 1, false, true},
        {1, 30, -1, -1, 29, -1, false, true},
        {1, 30, 30, 1, 0, 1, false, true},
        {1, 30, 12, 1, 12, 1, false, false},
        {2, 30, 32, 1, 28, -1, false, true},
        {2, 30, 65, 1, 5, 1, false, true},
        {2, 30, -2, -1, 2, 1, false, true},
        {2, 30, 30, 1, 30, -1, false, true},
        // No length: a looping head rests at 0 instead of wrapping.
        {1, 0, 5, 1, 0, 1, false, true},
        {2, 0, 5, 1, 0, 1, false, true},
        {1, -4, 5, 1, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        Sequence* s = NewSequence(c.length, c.mode);
        float head = c.head, direction = c.direction;
        bool finished = false, wrapped = false;
        // Head and direction are read and rewritten in place, so both are copied from the row
        // first.
        Sequence_WrapHeadPosition(s, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.wantHead) << c.mode << " " << c.head;
        EXPECT_EQ(direction, c.wantDirection) << c.mode << " " << c.head;
        EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.mode << " " << c.head;
    }
}

TEST_F(PlaybackTest, HeadAdvancesByPlaybackSpeedAndStopsWhenFinished) {
    Sequence* perSecond = NewSequence(30);
    perSecond->playbackSpeed = 30;
    perSecond->playbackSpeedType = 0;
    CLayerElement* e = StartElement(perSecond);
    Sequence_UpdateElement(e->id, e, false);
    // 30 frames per second at a game speed of 60 moves the head by half a frame.
    EXPECT_FLOAT_EQ(InstanceOf(e)->headPosition, 0.5f);

    Sequence* perFrame = NewSequence(30);
    perFrame->playbackSpeed = 30;
    CLayerElement* f = StartElement(perFrame, 0);
    Sequence_UpdateElement(f->id, f, false);
    // Here the speed counts per update, so one step of 30 lands exactly on the end and finishes
    // the instance. The next update leaves it there.
    EXPECT_FLOAT_EQ(InstanceOf(f)->headPosition, 30);
    EXPECT_TRUE(InstanceOf(f)->finished);
    Sequence_UpdateElement(f->id, f, false);
    EXPECT_FLOAT_EQ(InstanceOf(f)->headPosition, 30);

    // The draw-time refresh runs only for an element that changed.
    SequenceInstance* i = InstanceOf(e);
    i->headPosition = 3;
    // No change bits are set, so this call returns without touching the instance; previousHead
    // would otherwise have moved away from 0.
    Sequence_UpdateElement(e->id, e, true);
    EXPECT_FLOAT_EQ(i->previousHead, 0);
    e->sequence.overrides = SEQ_CHANGED_HEAD;
    Sequence_UpdateElement(e->id, e, true);
    // With a change bit set the refresh runs and clears the bits, but it does not advance the
    // head.
    EXPECT_FLOAT_EQ(i->headPosition, 3);
    EXPECT_EQ(e->sequence.overrides, 0u);
}

TEST_F(PlaybackTest, PausedInstanceGetsItsFirstUpdateButStays) {
    Sequence* s = NewSequence(30);
    CLayerElement* e = StartElement(s, 4);
    SequenceInstance* i = InstanceOf(e);
    // Paused before its first update, which still has to mark the instance as started while
    // leaving the head at 4.
    i->Pause();
    Sequence_UpdateElement(e->id, e, false);
    EXPECT_TRUE(i->started);
    EXPECT_FLOAT_EQ(i->headPosition, 4);
}

// ---- events ----------------------------------------------------------------------------------------------

TEST_F(PlaybackTest, MessageWindowsIncludeBothEndsOfAWrap) {
    Sequence* s = NewSequence(30, 1);
    AddMessage(s, 0, {"start"});
    AddMessage(s, 29.8f, {"end"});
    AddMessage(s, 10, {"middle"});
    CLayerElement* e = StartElement(s, 29.5f);
    // The queues are global, so what other updates left in them must not be counted here.
    Sequence_ClearEventQueues();
    Sequence_UpdateElement(e->id, e, false);  // 29.5 -> 0.5, wrapped
    EXPECT_FLOAT_EQ(InstanceOf(e)->headPosition, 0.5f);
    // The step is checked as two windows, 29.5 to 30 and 0 to 0.5. The first holds the message at
    // 29.8 and the second the one at 0, while 10 lies in neither.
    EXPECT_EQ(Sequence_QueuedMessageCount(), 2);
}

TEST_F(PlaybackTest, MessageBroadcastsCarryEventData) {
    Sequence* s = NewSequence(30);
    AddMessage(s, 0, {"one", "two"});
    // The sequence's own broadcast method sees each map while it is live.
    static std::vector<int32_t> maps;
    // A method without captures can reach this list only because it is static, so it has to be
    // emptied on every run.
    maps.clear();
    CScriptMethod* m = Method_CreateBuiltin(
        [](RValue& result, CInstance*, CInstance*, int, RValue*) {
            result = RValue_MakeUndefined();
            maps.push_back(g_EventDataMap);
        },
        0);
    s->SetMemberObject("event_broadcast_message", m, 0);
    CLayerElement* e = StartElement(s, 0);
    Sequences_FrameUpdate();
    // The queue counts keyframes hit, not strings: one entry carries both messages, and the method
    // then runs once for each.
    EXPECT_EQ(Sequence_QueuedMessageCount(), 1);
    EXPECT_FLOAT_EQ(InstanceOf(e)->headPosition, 1);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_GE(maps[0], 0);
    // The map exists during the broadcast only; afterwards the global is back at -1.
    EXPECT_EQ(g_EventDataMap, -1);
    // A head that did not move raises nothing more.
    InstanceOf(e)->Pause();
    maps.clear();
    Sequences_FrameUpdate();
    EXPECT_TRUE(maps.empty());
}

TEST_F(PlaybackTest, MomentsAndEventMethodsRunWithTheInstanceAsSelf) {
    Sequence* s = NewSequence(30);
    static SequenceInstance* seenSelf = nullptr;
    static int32_t moments = 0;
    seenSelf = nullptr;
    moments = 0;
    SequenceKeyframeData* d = SequenceKeyframeData::Create(16);
    d->channel = 0;
    d->SetMemberObject("event",
                       Method_CreateBuiltin(
                           [](RValue& result, CInstance* self, CInstance*, int, RValue*) {
                               result = RValue_MakeUndefined();
                               seenSelf = reinterpret_cast<SequenceInstance*>(self);
                               ++moments;
                           },
                           0),
                       0);
    // Three updates take the head from 0 to 3, so it passes frame 2 exactly once.
    s->moments->AddKeyframe(2, 0, false, {{0, d}});
    s->SetMemberObject("event_create", Method_CreateBuiltin(Note<0>, 0), 0);
    s->SetMemberObject("event_step_begin", Method_CreateBuiltin(Note<1>, 0), 0);
    s->SetMemberObject("event_step", Method_CreateBuiltin(Note<2>, 0), 0);
    s->SetMemberObject("event_step_end", Method_CreateBuiltin(Note<3>, 0), 0);
    s->SetMemberObject("event_clean_up", Method_CreateBuiltin(Note<4>, 0), 0);
    CLayerElement* e = StartElement(s, 0);
    SequenceInstance* i = InstanceOf(e);
    for (int frame = 0; frame < 3; ++frame) {
        // The hooks are called in frame order: begin step, head update, step, end step. The
        // expected begin, step, end sequence depends on it.
        g_SequenceHooks.instancesStep(1);
        g_SequenceHooks.update();
        g_SequenceHooks.instancesStep(0);
        g_SequenceHooks.instancesStep(2);
    }
    EXPECT_EQ(moments, 1);
    // Event code runs with the playing instance as self, not with the sequence that holds the
    // method.
    EXPECT_EQ(seenSelf, i);
    const std::vector<std::string> once = {"begin", "step", "end"};
    // The create event comes once, ahead of the three rounds, which makes ten entries. Nothing
    // from clean_up may appear before the element is removed.
    std::vector<std::string> want = {"create"};
    for (int frame = 0; frame < 3; ++frame) want.insert(want.end(), once.begin(), once.end());
    EXPECT_EQ(g_calls, want);
    // Removing the element runs the clean-up event, drops the instance from the table and takes
    // the id off the room's list of sequence elements.
    Room_RemoveElement(room, e->id, false, false);
    EXPECT_EQ(g_calls.back(), "clean_up");
    EXPECT_EQ(g_SequenceInstances.At(i->id), nullptr);
    EXPECT_TRUE(room->sequenceElementIds.empty());
}

// ---- the node tree -------------------------------------------------------------------------------------------

TEST_F(PlaybackTest, NodesComposeTransformsAndInheritColours) {
    Sequence* s = NewSequence(30);
    SequenceTrack* parent = Graphic(s, 30);
    SequenceTrack* pos = ParamTrack(SEQ_TRACK_REAL, "position", {{0, 30, false, 100}});
    AddChannel(pos, 1, {50});
    SequenceTrack* blend = ParamTrack(SEQ_TRACK_COLOUR, "image_blend", {{0, 30, false, 0, 0xFF8080FFu}});
    SequenceTrack_AddChild(parent, pos, true);
    SequenceTrack_AddChild(parent, blend, true);
    // Made without a sequence because it is attached to the parent track further down.
    SequenceTrack* child = Graphic(nullptr, 30);
    SequenceTrack* rot = ParamTrack(SEQ_TRACK_REAL, "rotation", {{0, 30, false, 90}});
    SequenceTrack* childPos = ParamTrack(SEQ_TRACK_REAL, "position", {{0, 30, false, 10}});
    AddChannel(childPos, 1, {0});
    SequenceTrack_AddChild(child, rot, true);
    SequenceTrack_AddChild(child, childPos, true);
    SequenceTrack_AddChild(parent, child, true);
    // A disabled track takes no node.
    SequenceTrack* off = Graphic(s, 30);
    // Placed between two enabled tracks, so the node list must close the gap and link the first
    // directly to the third.
    off->AddTrait(SEQ_TRAIT_DISABLED);
    Graphic(s, 30);

    CLayerElement* e = StartElement(s, 0);
    e->sequence.x = 5;
    Sequence_UpdateElement(e->id, e, false);
    SequenceEvalNode* top = InstanceOf(e)->activeTracks;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->track, parent);
    ASSERT_NE(top->next, nullptr);
    EXPECT_NE(top->next->track, off);
    EXPECT_EQ(top->next->next, nullptr);
    // The parent's position and blend tracks come earlier in its list, yet the first child node
    // belongs to the graphic track: parameter tracks feed their owner's values instead of taking
    // nodes.
    SequenceEvalNode* c = top->firstChild;
    ASSERT_NE(c, nullptr);
    // The child's colour is the parent's (it sets none itself).
    EXPECT_FLOAT_EQ(c->values.colourMultiply[0], 1.0f);
    EXPECT_FLOAT_EQ(c->values.colourMultiply[1], 0x80 / 255.0f);
    // Local matrix: (1, 0) rotated 90 degrees counter-clockwise on screen
    // goes to (0, -1), then moves by (10, 0).
    const float* m = c->values.matrix;
    // Entries 12 and 13 hold the translation. The parent's (100, 50) and the element's x of 5 do
    // not appear, because this matrix is relative to the parent. The tolerance covers rounding in
    // the 90 degree rotation.
    EXPECT_NEAR(1 * m[0] + 0 * m[4] + m[12], 10, 1e-4);
    EXPECT_NEAR(1 * m[1] + 0 * m[5] + m[13], -1, 1e-4);
}

TEST_F(PlaybackTest, SelfNestedSequenceIsNotEnteredAgain) {
    Sequence* s = NewSequence(30);
    SequenceTrack* nested = SequenceTrack::Create(SEQ_TRACK_SEQUENCE);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_SEQUENCE);
    d->channel = 0;
    // The track plays the very sequence it belongs to, which would recurse without end if it were
    // entered.
    d->index = s->index;
    nested->store->AddKeyframe(0, 30, false, {{0, d}});
    Sequence_AddTrack(s, nested, true);
    CLayerElement* e = StartElement(s, 0);
    Sequence_UpdateElement(e->id, e, false);
    // Updated twice, so the guard is tested both when the nodes are first made and when they
    // already exist.
    Sequence_UpdateElement(e->id, e, false);
    // Every sequence entered during evaluation must be left again, or later lookups by path would
    // use a wrong key.
    EXPECT_EQ(SeqEvalPath_Depth(), 0);
    ASSERT_NE(InstanceOf(e)->activeTracks, nullptr);
    EXPECT_EQ(InstanceOf(e)->activeTracks->firstChild, nullptr);
}

TEST_F(PlaybackTest, PathMapsCompareWholeKeys) {
    SeqPathMap<int32_t> map;
    Sequence* a = NewSequence(1);
    Sequence* b = NewSequence(1);
    {
        // The scopes add to the current path in declaration order and leave it at the end of the
        // block, so the key here is a then b.
        SeqEvalPathScope pa(a), pb(b);
        map.InsertCurrent(1);
    }
    {
        // The same two sequences in the other order form a different path, so the entry made above
        // must not be found.
        SeqEvalPathScope pb(b), pa(a);
        EXPECT_EQ(map.FindCurrent(), nullptr);
        map.InsertCurrent(2);
    }
    {
        SeqEvalPathScope pa(a), pb(b);
        ASSERT_NE(map.FindCurrent(), nullptr);
        EXPECT_EQ(*map.FindCurrent(), 1);
    }
    EXPECT_EQ(map.FindCurrent(), nullptr);  // the empty path has no entry
    EXPECT_EQ(map.Count(), 2);
}

TEST_F(PlaybackTest, SpriteFramesTrackFrameAt) {
    SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_SPRITE_FRAMES);
    const auto key = [&](float frame, float length, int32_t image, bool stretch = false) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_SPRITE_FRAMES);
        d->channel = 0;
        d->index = image;
        t->store->AddKeyframe(frame, length, stretch, {{0, d}});
    };
    EXPECT_EQ(SequenceSpriteFrames_GetFrameAt(t, 0), -1);  // no keyframes
    key(0, 10, 0);
    key(10, 2, 5);
    struct Case {
        float t, frame;
    };
    // At 4 the first keyframe is 0.4 of the way from image 0 to the next keyframe's image 5, which
    // gives 2. At 11 the last keyframe is halfway through its length of 2 and has no successor, so
    // it adds half an image to 5. Time 12 is its exclusive end and is not covered.
    for (const Case& c : {Case{4, 2}, Case{0, 0}, Case{10, 5}, Case{11, 5.5f}, Case{12, -1}, Case{-1, -1}})
        EXPECT_FLOAT_EQ(SequenceSpriteFrames_GetFrameAt(t, c.t), c.frame) << c.t;
    // A stretched last keyframe covers everything after it.
    key(20, 1, 7, true);
    // With a length of 1 the image number rises by one per frame, and 500 - 20 = 480 frames have
    // passed since the key.
    EXPECT_FLOAT_EQ(SequenceSpriteFrames_GetFrameAt(t, 500), 7 + 480);
}

// ---- properties ------------------------------------------------------------------------------------

TEST_F(PlaybackTest, InstancePropertiesAndTheirMessages) {
    Sequence* s = NewSequence(60);
    Sequence* other = NewSequence(10);
    CLayerElement* e = StartElement(s);
    SequenceInstance* i = InstanceOf(e);
    Set(i, "headPosition", RValue_MakeReal(75));
    EXPECT_EQ(i->headPosition, 60);
    EXPECT_EQ(i->previousHead, 60);
    Set(i, "headPosition", RValue_MakeReal(-5));
    EXPECT_EQ(i->headPosition, 0);
    Set(i, "headDirection", RValue_MakeReal(0));
    EXPECT_EQ(i->headDirection, 1);
    Set(i, "headDirection", RValue_MakeReal(-0.3));
    EXPECT_EQ(GetReal(i, "headDirection"), -1);
    Set(i, "volume", RValue_MakeReal(-2));
    EXPECT_EQ(i->volume, 0);
    Set(i, "sequence", Sequence_ObjectValue(other));
    EXPECT_EQ(i->sequence, other->index);
    Set(i, "sequence", RValue_MakeReal(999));
    // Neither an unknown index nor an object of another kind may replace the sequence that is
    // already set. Both are reported in the debug output and raise no error.
    Set(i, "sequence", Sequence_ObjectValue(s->messageEvents));
    EXPECT_EQ(i->sequence, other->index);
    const std::string out = DebugOutput_CapturedText();
    EXPECT_NE(out.find("setting sequence ID " + std::to_string(other->index) + "!!!\n"), std::string::npos);
    EXPECT_NE(out.find("sequence property - specified sequence does not exist\n"), std::string::npos);
    EXPECT_NE(out.find("sequence property - specified object is not a sequence\n"), std::string::npos);
    // A destroyed sequence reads back as its index.
    other->LeaveTable();
    EXPECT_EQ(GetReal(i, "sequence"), other->index);
    // elementID finds the element, caches it, and forgets it once it goes.
    EXPECT_EQ(GetReal(i, "elementID"), e->id);
    // Reading the property has filled this field. Once the element has been removed, the cached id
    // must not be returned any more.
    EXPECT_EQ(i->elementID, e->id);
    Set(i, "paused", RValue_MakeReal(1));  // read only
    EXPECT_FALSE(i->paused);
    Get(i, "headPosition", 2);
    // Writing the read-only property and indexing a single value each raise an error, unlike the
    // sequence warnings above.
    const std::vector<std::string> want = {"Unable to set property",
                                           "trying to index a property which is not an array"};
    EXPECT_EQ(g_raised, want);
    Room_RemoveElement(room, e->id, false, false);
    EXPECT_EQ(GetReal(i, "elementID"), -1);
}

TEST_F(PlaybackTest, NodePropertiesAndTheirMessages) {
    Sequence* s = NewSequence(30);
    Graphic(s, 30);
    SequenceTrack* text = SequenceTrack::Create(SEQ_TRACK_TEXT);
    Sequence_AddTrack(s, text, true);
    CLayerElement* e = StartElement(s);
    Sequence_UpdateElement(e->id, e, false);
    SequenceEvalNode* n = InstanceOf(e)->activeTracks;
    ASSERT_NE(n, nullptr);
    // The text track has no keyframes but still gets a node, and it follows the graphic one in
    // track order.
    SequenceEvalNode* t = n->next;
    ASSERT_NE(t, nullptr);

    // Cleared so that the bit checks below see only what the property writes raise.
    n->values.set = 0;
    Set(n, "posx", RValue_MakeReal(7));
    EXPECT_EQ(n->values.matrix[12], 7);
    EXPECT_TRUE(n->values.set & (uint64_t{1} << 14));
    Set(n, "matrix", RValue_MakeReal(5), 3);
    EXPECT_EQ(n->values.matrix[3], 5);
    EXPECT_TRUE(n->values.set & (uint64_t{1} << 8));
    // Index 16 is one past the last entry. The messages for writing and reading differ in their
    // first letter, so the final list tells the two calls apart.
    Set(n, "matrix", RValue_MakeReal(5), 16);
    Get(n, "matrix", 16);
    Set(n, "matrix", RValue_MakeReal(5));
    Set(n, "colormultiply", RValue_MakeReal(0.5), 0);
    // Scripts count alpha first, so index 0 in the property is entry 3 in the stored colour.
    EXPECT_EQ(n->values.colourMultiply[3], 0.5f);
    // A whole-value write unpacks the word from the top byte down as alpha, red, green, blue: 0x40
    // goes to entry 3, 0x30 to entry 0 and 0x10 to entry 2. Colour words on tracks are laid out
    // differently, with entry 0 in the lowest byte.
    Set(n, "colourmultiply", RValue_MakeReal(double(0x40302010u)));
    EXPECT_FLOAT_EQ(n->values.colourMultiply[3], 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(n->values.colourMultiply[0], 0x30 / 255.0f);
    EXPECT_FLOAT_EQ(n->values.colourMultiply[2], 0x10 / 255.0f);
    Set(n, "coloradd", RValue_MakeReal(1), 4);
    Get(n, "colouradd", 4);
    EXPECT_EQ(GetReal(n, "spriteIndex"), -1);
    EXPECT_EQ(GetReal(n, "frameSizeX"), -1);
    // A graphic node ignores this write without raising an error, while the text node below
    // accepts it.
    Set(n, "frameSizeX", RValue_MakeReal(9));
    EXPECT_EQ(n->values.frameSizeX, 0);
    // The property gives a reference with index -4, which GetReal reports as -996.
    EXPECT_EQ(GetReal(n, "instanceID"), -1000 - (-4));
    // Text effects: no record reads 0; a write makes the record.
    EXPECT_EQ(GetReal(t, "glowEnd"), 0);
    Set(t, "thickness", RValue_MakeReal(2));
    // Writing thickness created the whole effect record, so the other members now read their
    // defaults, 32 for this one, instead of 0.
    EXPECT_EQ(GetReal(t, "glowEnd"), 32);
    EXPECT_EQ(GetReal(t, "thickness"), 2);
    Set(t, "frameSizeX", RValue_MakeReal(9));
    EXPECT_EQ(GetReal(t, "frameSizeX"), 9);
    const std::vector<std::string> want = {
        "Trying to access index 16 from an array with 16 elements",
        "trying to access index 16 from an array with 16 elements",
        "Invalid array passed to matrix property",
        "Trying to access index 4 from an array with 4 elements",
        "trying to access index 4 from an array with 4 elements",
    };
    EXPECT_EQ(g_raised, want);
}

}  // namespace
