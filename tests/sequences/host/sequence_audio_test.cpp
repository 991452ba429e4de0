// Audio tracks of sequences on the mixer's memory device: the first update
// gives each audio keyframe an emitter; the sound starts when the head is
// inside its keyframe, at the offset that matches the head's place in it
// (forwards and backwards), and stops when the head leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryTestSupport.h"
#include "ScriptState.h"
#include "audio/bridge/AudioBridge.h"
#include "audio/bridge/AudioStructs.h"
#include "audio/mixer/MixerServices.h"
#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "layers/Layers.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Plays a one-track audio sequence by hand and checks the sound through the audio layer's own
// queries. SetUp rebuilds the script, layer, room and mixer globals, and TearDown clears them, so
// no test inherits a voice or a sequence from another. A test calls Start to put a sequence
// element on the layer, steps the head with Sequence_UpdateElement, and then reads the evaluated
// node through Node to get the emitter and voice handles. Those handles go to Position and
// Playing, which ask the audio layer instead of trusting the node.
class SequenceAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler ignores script errors, so a test notices one only through its own
        // expectations.
        vtest::ResetScriptState([](const ScriptErrorInfo&) {});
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
        // With the game at 30 and the sequence's playbackSpeed also at 30, one update moves the
        // head by exactly one frame, which the head positions in the tests rely on.
        GameSpeed_Set(30);
        g_CommandLine.audioOff = false;
        Audio_ResetForTests();
        Mixer_SetLastMixTimeValue(0);
        block = MakeDcBlock(16384, 48000);
        AudioAssetDesc d;
        d.name = "snd_dc";
        ASSERT_EQ(ZBAL_AudioCreate(&d, &sound), ZBAL_OK);
        // The size is in bytes: block holds 32-bit words, hence the factor of 4.
        ASSERT_EQ(ZBAL_GroupSetAssetData(0, 0, block.data(), block.size() * 4), ZBAL_OK);
        Audio_Init();
        MixerContext* c = zbalcGetCurrentContext();
        ASSERT_NE(c, nullptr);
        // Audio_Init has to run first, because it supplies the context whose device is swapped
        // here. The old device is closed before the memory device takes its place.
        zbalcCloseDevice(c->device);
        c->SetDevice(new ALCdevice_memory(mixer::kFormatStereoFloat, 48000));
    }
    void TearDown() override {
        // The room stops being current before it is taken apart. Its elements go before
        // Sequences_FreeAll, since they refer to their sequences by index, and the script tables
        // go last.
        g_CurrentRoom = nullptr;
        Room_ClearLayers(room);
        // The layers are deleted through their concrete type, and the pointer is cleared so that
        // Room_Delete does not meet a dangling one.
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
        LayerSystem_Shutdown();
        Sequences_FreeAll();
        Audio_ResetForTests();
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
    // A 60-frame sequence at 30 frames a second whose audio track plays the
    // sound in a keyframe from 10 to 40.
    CLayerElement* Start(float head, int32_t loopMode = 0) {
        // The sequence goes in the global table and the element names it by index, so
        // Sequences_FreeAll in TearDown releases it, not the test.
        Sequence* s = Sequence_CreateInTable();
        s->length = 60;
        s->loopMode = loopMode;
        s->playbackSpeed = 30;
        s->playbackSpeedType = 0;
        SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_AUDIO);
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_AUDIO);
        d->channel = 0;
        d->index = sound;
        t->store->AddKeyframe(10, 30, false, {{0, d}});
        Sequence_AddTrack(s, t, true);
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
        e->sequence.sequence = s->index;
        // The start position is set before Layer_AddElement. Once that call returns, instanceIndex
        // can be used, and tests reach the instance through it before the first update.
        e->sequence.headPos = head;
        Layer_AddElement(room, layer, e, true);
        return e;
    }
    // Returns a reference into the live instance, so later updates change what it shows. Copy a
    // handle out before stepping on or removing the element. Call it after an update.
    static SequenceEvalValues& Node(CLayerElement* e) {
        return g_SequenceInstances.At(e->sequence.instanceIndex)->activeTracks->values;
    }
    // Starts from -1, which no expected offset is near, so a query that writes nothing fails the
    // comparison.
    static float Position(int32_t voice) {
        float seconds = -1;
        ZBAL_AudioGetPlaybackPosition(voice, &seconds);
        return seconds;
    }
    static bool Playing(int32_t voice) {
        uint8_t playing = 0;
        ZBAL_AudioIsPlaying(voice, &playing);
        return playing != 0;
    }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    std::int32_t sound = -1;
    std::vector<std::uint32_t> block;
};

TEST_F(SequenceAudioTest, SoundStartsAtTheHeadsOffsetAndStopsOutsideItsKeyframe) {
    CLayerElement* e = Start(24);
    Sequence_UpdateElement(e->id, e, false);  // head 24 -> 25
    const SequenceEvalValues& v = Node(e);
    ASSERT_GE(v.emitter, 0);
    ASSERT_GE(v.sound, 0);
    EXPECT_TRUE(Playing(v.sound));
    // At head 25 the sound is 15 frames into a keyframe that starts at 10, and 15 / 30 gives 0.5
    // seconds.
    EXPECT_NEAR(Position(v.sound), 0.5f, 0.01f);
    // The voice is copied because v refers to the node, whose sound becomes -1 once the head
    // leaves the keyframe.
    const int32_t voice = v.sound;
    // Sixteen steps take the head from 25 to 41, just past the keyframe's end at 10 + 30 = 40.
    for (int i = 0; i < 16; ++i) Sequence_UpdateElement(e->id, e, false);  // head 41: out of the keyframe
    EXPECT_EQ(Node(e).sound, -1);
    EXPECT_FALSE(Playing(voice));
}

TEST_F(SequenceAudioTest, BackwardsEntryStartsFromTheKeyframesEnd) {
    CLayerElement* e = Start(26);
    // The direction is turned on the instance before the first update, so the sound's very first
    // start is already a backwards one.
    g_SequenceInstances.At(e->sequence.instanceIndex)->headDirection = -1;
    Sequence_UpdateElement(e->id, e, false);  // head 26 -> 25 backwards
    const SequenceEvalValues& v = Node(e);
    ASSERT_GE(v.sound, 0);
    // This is 14 / 30, about 0.467 seconds. A forward entry at the same head gives 0.5, and the
    // 0.01 tolerance is tight enough to tell the two apart.
    EXPECT_NEAR(Position(v.sound), (30 - 1 + 10 - 25) / 30.0f, 0.01f);
}

TEST_F(SequenceAudioTest, RemovingTheElementFreesItsEmitters) {
    CLayerElement* e = Start(24);
    Sequence_UpdateElement(e->id, e, false);
    // Both handles are copied out now, because the node belongs to the instance and must not be
    // read after the element is removed.
    const int32_t emitter = Node(e).emitter, voice = Node(e).sound;
    Room_RemoveElement(room, e->id, false, false);
    // Starts as true so that a query that writes nothing fails the test.
    bool exists = true;
    ZBAL_EmitterExists(emitter, &exists);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(Playing(voice));
}

}  // namespace

namespace {

// An audio-effect child track of a kind with values per channel.
SequenceTrack* EffectTrack(const char* name, std::vector<float> values) {
    // The tracks made here differ only in name and values, so the name alone tells a gain from a
    // reverb or the bus. A value's position is its channel: {0, 0.25f} puts 0 on channel 0 and
    // 0.25 on channel 1. The single keyframe spans all 60 frames, so the effect is active wherever
    // the head is.
    SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_AUDIO_EFFECT);
    t->SetName(name);
    std::vector<std::pair<int32_t, CScriptObject*>> channels;
    for (size_t c = 0; c < values.size(); ++c) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_AUDIO_EFFECT);
        d->channel = static_cast<int32_t>(c);
        d->value = values[c];
        channels.push_back({d->channel, d});
    }
    t->store->AddKeyframe(0, 60, false, channels);
    return t;
}

TEST_F(SequenceAudioTest, EffectTracksFillTheBusFromTheTopSlotInChildOrder) {
    CLayerElement* e = Start(24);
    Sequence* s = g_SequenceInstances.At(e->sequence.instanceIndex)->GetSequence();
    // Start adds a single track, so tracks[0] is the audio track. The children are attached before
    // the first update, the one that sets up the emitter and its bus.
    auto* audio = static_cast<SequenceTrack*>(s->tracks[0]);
    SequenceTrack_AddChild(audio, EffectTrack("audioEffect_gain", {0, 0.25f}), true);
    SequenceTrack_AddChild(audio, EffectTrack("audioEffect_reverb1", {0}), true);
    SequenceTrack_AddChild(audio, EffectTrack("audioEffect_bus", {0, 0.5f}), true);
    Sequence_UpdateElement(e->id, e, false);
    const SequenceEvalValues& v = Node(e);
    ASSERT_GE(v.sound, 0);
    AudioBus* bus = Audio_EmitterGetBus(v.emitter);
    ASSERT_NE(bus, nullptr);
    EXPECT_NE(bus, Audio_MainBus());
    ASSERT_NE(bus->m_effects[7], nullptr);
    ASSERT_NE(bus->m_effects[6], nullptr);
    // Gain, the first child, takes slot 7 and reverb takes slot 6. The third child is the bus
    // track, which uses no slot: its values land in the bus's own m_values, checked below.
    EXPECT_EQ(bus->m_effects[5], nullptr);
    EXPECT_EQ(bus->m_effects[7]->m_type, 2);  // gain
    EXPECT_EQ(bus->m_effects[6]->m_type, 5);  // reverb
    EXPECT_NEAR(bus->m_effects[7]->m_values[1], 0.25, 1e-6);
    EXPECT_NEAR(bus->m_values[1], 0.5, 1e-6);
}

}  // namespace
