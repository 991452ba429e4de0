// The sequence element builtins on a room made in the test: creation with
// its errors, the property setters with their change bits and warnings,
// playback control through the element's instance, destruction, and the
// room-wide query; an element in a room that is not running has no instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "sequences/AnimCurves.h"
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
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Every test gets a room with one layer, "seqs", and one sequence, "seq_walk", and drives the
// builtins by name through Call and CallValue. Results are checked from both sides: through the
// getters a script would use, and in the layer element and the playing instance that the element
// points to by index. Raised errors collect here, while warnings go to the captured debug output,
// so the two are checked apart. TearDown empties and deletes the rooms before it shuts down the
// layer system and frees the sequences.
std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}

class LayerSequenceBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        DebugOutput_ResetSinks();
        // Output() reads the captured text, so a test that looks for a warning depends on this
        // switch.
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        ObjectModel_InstallHooks();
        Sequence_RegisterBuiltins();
        SequencePlayback_InstallHooks();
        Layer_RegisterBuiltins();
        LayerSequence_RegisterBuiltins();
        // The shutdown comes first so that Init starts from an empty layer system whatever ran
        // before.
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
        g_CurrentRoom = room;
        layer = Layer_CreateNamed(room, 0, "seqs", LAYER_KIND_ROOM);
        seq = Sequence_CreateInTable();
        seq->name = "seq_walk";
        seq->length = 60;
        seq->playbackSpeedType = 1;
        seq->playbackSpeed = 1;
    }
    void TearDown() override {
        // Cleared before the rooms are deleted, so the global never points at a freed room.
        g_CurrentRoom = nullptr;
        for (CRoom* r : {room, other})
            if (r) {
                Room_ClearLayers(r);
                delete static_cast<RoomLayers*>(r->layers);
                // The layer block was deleted just above, so the pointer is cleared before
                // Room_Delete gets the room.
                r->layers = nullptr;
                Room_Delete(r);
            }
        g_LayerSystem.targetRoomIndex = -1;
        g_RoomResources.Clear();
        LayerSystem_Shutdown();
        Sequences_FreeAll();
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
    // Takes over the arguments and frees them after the call, so callers can pass fresh Text()
    // values inline. The result belongs to the caller, who has to free it.
    RValue CallValue(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Folds the result into one number. Undefined becomes -999 and any other non-numeric kind
    // -555, so neither can pass for the -1 that the builtins return.
    double Call(const char* name, std::vector<RValue> args) {
        RValue r = CallValue(name, std::move(args));
        const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                         : RValue_GetKind(&r) == VALUE_BOOL    ? r.real
                         : RValue_GetKind(&r) == VALUE_REAL    ? r.real
                                                               : -555;
        RValue_Free(&r);
        return d;
    }
    int32_t Create(double x = 10, double y = 20) {
        return static_cast<int32_t>(Call("layer_sequence_create", {Text("seqs"), Num(x), Num(y), Text("seq_walk")}));
    }
    // Searches the current room only and looks the id up afresh each time, so it gives null once
    // the element has been removed.
    CLayerElement* Element(int32_t id) { return Room_FindElement(g_CurrentRoom, id, nullptr); }
    static std::string Output() { return DebugOutput_CapturedText(); }

    CRoom* room = nullptr;
    CRoom* other = nullptr;
    CLayer* layer = nullptr;
    Sequence* seq = nullptr;
};

TEST_F(LayerSequenceBuiltinsTest, CreateStartsAnInstanceAndDefaultsReadBack) {
    const int32_t id =
        static_cast<int32_t>(Call("layer_sequence_create", {Text("seqs"), Num(10.7), Num(20), Text("seq_walk")}));
    ASSERT_GE(id, 0);
    // The position is kept as a float, so 10.7 is compared at float precision.
    EXPECT_FLOAT_EQ(static_cast<float>(Call("layer_sequence_get_x", {Num(id)})), 10.7f);
    EXPECT_EQ(Call("layer_sequence_get_xscale", {Num(id)}), 1.0);
    // All 32 bits set, read back as an unsigned number. Read as signed it would be -1, the value
    // the getters give on failure.
    EXPECT_EQ(Call("layer_sequence_get_blend", {Num(id)}), 4294967295.0);
    EXPECT_EQ(Call("layer_sequence_get_headdir", {Num(id)}), 1.0);
    EXPECT_EQ(Call("layer_sequence_get_length", {Num(id)}), 60.0);
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), 0.0);
    EXPECT_EQ(Call("layer_sequence_exists", {Text("seqs"), Num(id)}), 1.0);
    EXPECT_EQ(Call("layer_sequence_exists", {Text("seqs"), RValue_MakeUndefined()}), 0.0);
    // This builtin is asked with the sequence's index, not with the element id.
    EXPECT_EQ(Call("sequence_instance_exists", {Num(seq->index)}), 1.0);
    RValue inst = CallValue("layer_sequence_get_instance", {Num(id)});
    ASSERT_EQ(RValue_GetKind(&inst), VALUE_OBJECT);
    EXPECT_EQ(inst.obj, g_SequenceInstances.At(Element(id)->sequence.instanceIndex));
    RValue_Free(&inst);
    RValue s = CallValue("layer_sequence_get_sequence", {Num(id)});
    ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
    EXPECT_EQ(s.obj, seq);
    RValue_Free(&s);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(LayerSequenceBuiltinsTest, CreateErrorsAndCountChecks) {
    struct Case {
        std::vector<RValue> args;
        const char* message;
    };
    EXPECT_EQ(Call("layer_sequence_create", {Text("nope"), Num(0), Num(0), Text("seq_walk")}), -1.0);
    EXPECT_EQ(Call("layer_sequence_create", {Text("seqs"), Num(0), Num(0), Text("nothing")}), -1.0);
    EXPECT_EQ(Call("layer_sequence_get_headpos", {}), -1.0);
    EXPECT_EQ(Call("layer_sequence_get_instance", {}), -1.0);
    const std::vector<std::string> want = {
        "layer_sequence_create() - could not find specified layer in current room",
        "layer_sequence_create() - couldn't find specified sequence\n",
        "layer_sequence_get_headpos() - wrong number of arguments",
        "layer_sequence_get_instance() - wrong number of arguments",
    };
    // Comparing the whole list also proves that each of the four calls raised exactly one error,
    // in this order.
    EXPECT_EQ(g_raised, want);
}

TEST_F(LayerSequenceBuiltinsTest, SettersStoreValuesAndRaiseChangeBits) {
    const int32_t id = Create();
    struct Case {
        const char* setter;
        const char* getter;
        double value;
        uint64_t bit;
    };
    // Both coordinates share one change bit, as do both scales, and alpha shares its bit with
    // blend. The angle 725 must come back as it is, not reduced to 5. All values have exact float
    // forms, so the getters can be compared without tolerance.
    const Case cases[] = {
        {"layer_sequence_x", "layer_sequence_get_x", 33.5, 0x4000},
        {"layer_sequence_y", "layer_sequence_get_y", -4, 0x4000},
        {"layer_sequence_angle", "layer_sequence_get_angle", 725, 0x100},
        {"layer_sequence_xscale", "layer_sequence_get_xscale", -2, 0x8000},
        {"layer_sequence_yscale", "layer_sequence_get_yscale", 3, 0x8000},
        {"layer_sequence_alpha", "layer_sequence_get_alpha", 0.25, 0x400},
        {"layer_sequence_blend", "layer_sequence_get_blend", 0x00FF00, 0x400},
    };
    for (const Case& c : cases) {
        // Cleared for each setter, so the comparison sees the bit of this one call alone.
        Element(id)->sequence.overrides = 0;
        // Setters return -1 on success as well, so it takes the getter to show that the value was
        // stored.
        EXPECT_EQ(Call(c.setter, {Num(id), Num(c.value)}), -1.0);
        EXPECT_EQ(Element(id)->sequence.overrides, c.bit) << c.setter;
        EXPECT_EQ(Call(c.getter, {Num(id)}), c.value) << c.getter;
    }
    // A tilemap element is not a sequence element: setters warn, getters
    // stay silent.
    CLayerElement* t = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
    // The element sits in the same room and layer as the sequence element, so the refusals below
    // come from its kind and not from a failed id lookup.
    const int32_t tid = LayerBuiltin_AddElement(room, layer, t);
    EXPECT_EQ(Call("layer_sequence_x", {Num(tid), Num(5)}), -1.0);
    EXPECT_NE(Output().find("layer_sequence_x() - invalid sequence element specified"), std::string::npos);
    EXPECT_EQ(Call("layer_sequence_get_x", {Num(tid)}), -1.0);
    EXPECT_EQ(Call("layer_sequence_exists", {Text("seqs"), Num(tid)}), 0.0);
}

TEST_F(LayerSequenceBuiltinsTest, PlaybackControl) {
    const int32_t id = Create();
    SequenceInstance* si = g_SequenceInstances.At(Element(id)->sequence.instanceIndex);
    ASSERT_NE(si, nullptr);
    Call("layer_sequence_headpos", {Num(id), Num(-5)});
    EXPECT_EQ(si->headPosition, 0);
    Call("layer_sequence_headpos", {Num(id), Num(1000)});
    // The head is clamped to 0 and the sequence length: 1000 becomes 60, and previousHead moves
    // with it.
    EXPECT_EQ(si->headPosition, 60);
    EXPECT_EQ(si->previousHead, 60);
    EXPECT_EQ(Element(id)->sequence.overrides, SEQ_CHANGED_HEAD);
    Element(id)->sequence.overrides = 0;
    // The head is already at 60, so nothing changes and no change bit is raised.
    Call("layer_sequence_headpos", {Num(id), Num(60)});
    EXPECT_EQ(Element(id)->sequence.overrides, 0u);

    // Zero leaves the direction at 1, while other values are reduced to their sign, so -0.1 reads
    // back as -1.
    Call("layer_sequence_headdir", {Num(id), Num(0)});
    EXPECT_EQ(si->headDirection, 1);
    Call("layer_sequence_headdir", {Num(id), Num(-0.1)});
    EXPECT_EQ(Call("layer_sequence_get_headdir", {Num(id)}), -1.0);

    Call("layer_sequence_speedscale", {Num(id), Num(-3)});
    EXPECT_EQ(Call("layer_sequence_get_speedscale", {Num(id)}), -3.0);

    Call("layer_sequence_pause", {Num(id)});
    EXPECT_EQ(Call("layer_sequence_is_paused", {Num(id)}), 1.0);
    // Set by hand because nothing in this test advances the head. Playing a finished instance
    // clears the flag and rewinds to the end it starts from: 60 - 1 = 59 backwards, 0 forwards.
    si->finished = true;
    Call("layer_sequence_play", {Num(id)});
    EXPECT_EQ(Call("layer_sequence_is_paused", {Num(id)}), 0.0);
    EXPECT_EQ(Call("layer_sequence_is_finished", {Num(id)}), 0.0);
    EXPECT_EQ(si->headPosition, 59);  // backwards: one frame before the end
    Call("layer_sequence_headdir", {Num(id), Num(1)});
    si->finished = true;
    Call("layer_sequence_play", {Num(id)});
    EXPECT_EQ(si->headPosition, 0);
    // Paused but not finished: only resumes.
    Call("layer_sequence_headpos", {Num(id), Num(12)});
    Call("layer_sequence_pause", {Num(id)});
    Call("layer_sequence_play", {Num(id)});
    EXPECT_EQ(si->headPosition, 12);
}

TEST_F(LayerSequenceBuiltinsTest, DestroyDefersInTheCurrentRoom) {
    const int32_t id = Create();
    // Kept now because the element that holds the index is gone by the time the instance is
    // checked.
    const int32_t instance = Element(id)->sequence.instanceIndex;
    CLayerElement* sprite = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    const int32_t spriteId = LayerBuiltin_AddElement(room, layer, sprite);
    EXPECT_EQ(Call("layer_sequence_destroy", {Num(spriteId)}), -1.0);
    EXPECT_NE(Element(spriteId), nullptr);
    Call("layer_sequence_destroy", {Num(id)});
    ASSERT_NE(Element(id), nullptr);  // removed at the next sub-tick
    // Carries out the waiting removal. The instance goes together with its element.
    Layers_ApplyElementRemovals();
    EXPECT_EQ(Element(id), nullptr);
    EXPECT_EQ(g_SequenceInstances.At(instance), nullptr);
    EXPECT_EQ(Call("sequence_instance_exists", {Num(seq->index)}), 0.0);
}

TEST_F(LayerSequenceBuiltinsTest, AnotherTargetRoomHasNoInstance) {
    other = Room_Create();
    // Three entries make index 2 valid, the slot that targetRoomIndex selects below.
    g_RoomResources.SetLength(3);
    g_RoomResources.Set(2, other);
    // Both rooms have a layer called "seqs", so the target room index alone decides where Create()
    // puts the element.
    Layer_CreateNamed(other, 0, "seqs", LAYER_KIND_ROOM);
    g_LayerSystem.targetRoomIndex = 2;
    const int32_t id = Create(4, 5);
    ASSERT_GE(id, 0);
    EXPECT_EQ(Call("layer_sequence_get_x", {Num(id)}), 4.0);
    // The position is stored in the element and can be read, but the head belongs to an instance,
    // and this element has none.
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), -1.0);
    // Any element bearing the id goes from a room that is not running.
    CLayerElement* sprite = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    const int32_t spriteId = LayerBuiltin_AddElement(other, Room_Layers(other)->layers.first, sprite);
    // Unlike in the current room, a sprite element is accepted here, and it is gone at once,
    // without a removal pass.
    Call("layer_sequence_destroy", {Num(spriteId)});
    EXPECT_EQ(Room_FindElement(other, spriteId, nullptr), nullptr);
    // TearDown deletes the room before it clears the resource table, so the slot is emptied here
    // first.
    g_RoomResources.Set(2, nullptr);
}

}  // namespace
