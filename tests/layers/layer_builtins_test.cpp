// The layer-level builtins on rooms made in the test: the room they act on
// (current, kept persistent or resource room), layer arguments by name,
// reference and id, the miss reports, and the layer records they change.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LayerInvariants.h"
#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Messages of the script errors raised so far in a test, oldest first. SetUp empties the list but
// Call does not, so tests read entry 0, then entry 1, and one unexpected error shifts every later
// index.
std::vector<std::string> g_raised;
// Installed as the error handler by SetUp. It records the message and returns, so the builtin that
// raised the error still gives its result and a test can check both.
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
// The value starts as undefined before the string is put in. CallValue frees the arguments it is
// given, so a Text passed to Call needs no cleanup in the test.
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}
RValue LayerRef(int32_t id) { return RValue_MakeRef(REFTAG_LAYER, id); }

// Gives each test a running room and a registered set of builtins, and calls those builtins by
// their script names through the function table. Tests may change the globals for the current
// room, the target room and the id counter freely, since SetUp and TearDown bring the state back.
class LayerBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        DebugOutput_ResetSinks();
        // Capturing lets Output() return the warnings a builtin prints, and suppression keeps them
        // out of the test log. Both are set after the reset, which has to come first.
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        // Shutdown runs before Init so that Init does not start on top of a system an earlier test
        // left running.
        LayerSystem_Shutdown();
        LayerSystem_Init();
        // This room goes into neither room table, which is why TearDown deletes it by Free while
        // the tables' Clear deals with the others.
        room = Room_Create();
        g_CurrentRoom = room;
        Layer_RegisterBuiltins();
    }
    void TearDown() override {
        // The global stops naming the room before the room is deleted below.
        g_CurrentRoom = nullptr;
        // Clearing a table frees its rooms, so their layers and layer records have to be released
        // before that. The null test is needed because a table can have gaps: a room set at index
        // 2 of an empty table leaves 0 and 1 without one.
        for (RoomArray* table : {&g_RoomResources, &g_RoomStates})
            for (int32_t i = 0; i < table->Count(); ++i)
                if (CRoom* r = table->At(i)) {
                    Room_ClearLayers(r);
                    delete static_cast<RoomLayers*>(r->layers);
                    // Cleared so that freeing the room afterwards cannot reach the deleted record.
                    r->layers = nullptr;
                }
        g_RoomResources.Clear();
        g_RoomStates.Clear();
        Free(room);
        // The layer system goes down after the rooms have given back their layers and elements,
        // and the function and name tables follow once no builtin will be called again.
        LayerSystem_Shutdown();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }
    // Releases a room that no table owns: first the layers, then the record that held them, then
    // the room itself. A room from TableRoom must not be passed here, because the table's Clear
    // would free it a second time.
    static void Free(CRoom* r) {
        Room_ClearLayers(r);
        delete static_cast<RoomLayers*>(r->layers);
        r->layers = nullptr;
        Room_Delete(r);
    }
    // A room the tables own (freed by their Clear).
    CRoom* TableRoom(RoomArray& table, int32_t index) {
        // The table grows only when the index lies past its end, so rooms already set at lower
        // indexes keep their places.
        if (table.Count() <= index) table.SetLength(index + 1);
        CRoom* r = Room_Create();
        table.Set(index, r);
        return r;
    }
    // Finds the builtin by name, runs it on the given arguments and hands the raw result to the
    // caller, who must free it when it holds a string or an array. Use this instead of Call when
    // the kind, the tag or the contents of the result matter.
    RValue CallValue(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        // EXPECT_TRUE records the failure but does not stop the function, so an unknown name has
        // to leave here before the index is used. The caller then sees undefined.
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        // The routine gets the real number of arguments, and nothing here compares it with the
        // entry's argumentCount. The count errors the tests look for are therefore raised by the
        // builtins themselves. The two null pointers mean the call is made on behalf of no
        // instance.
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        // The vector was taken by value, so the arguments end here. A string passed in cannot be
        // used again by the test.
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // The result as a number: a reference gives its index, undefined -999.
    double Call(const char* name, std::vector<RValue> args) {
        // The number is read before the value is freed. Using -999 for undefined keeps it apart
        // from -1, which many builtins return on success and on a miss alike. For a string or an
        // array the number means nothing, so those results go through CallValue.
        RValue r = CallValue(name, std::move(args));
        const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                         : RValue_GetKind(&r) == VALUE_REF     ? Ref_Index(&r)
                                                               : r.real;
        RValue_Free(&r);
        return d;
    }
    // The text builds up from the last reset of the sinks. A test that must know which call
    // printed a line has to reset them in between, or look for text that only one call can print.
    static std::string Output() { return DebugOutput_CapturedText(); }

    // The running room of the test, also held by g_CurrentRoom until a test or TearDown clears
    // that global.
    CRoom* room = nullptr;
};

TEST_F(LayerBuiltinsTest, CreateNamesAndKindsFollowTheNameGiven) {
    struct Case {
        const char* name;
        int32_t kind;
    };
    // The second name also contains the "_gui_layer" of the first, so the test for the longer form
    // has to win or the layer would get the view kind. The upper-case name stays a room layer:
    // unlike the lookup of layers, this match respects case.
    const Case cases[] = {
        {"my_gui_layer", LAYER_KIND_UI_VIEW},
        {"x_gui_gui_layer", LAYER_KIND_UI_GUI},
        {"GUI_LAYER", LAYER_KIND_ROOM},
        {"Plain", LAYER_KIND_ROOM},
    };
    for (const Case& c : cases) {
        const int32_t id = static_cast<int32_t>(Call("layer_create", {Num(10), Text(c.name)}));
        CLayer* l = Room_FindLayer(room, id);
        // A fatal check, because the following lines read through the pointer.
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->kind, c.kind) << c.name;
        EXPECT_STREQ(l->name, c.name);
    }
    // Unnamed layers are named from their id in lower-case hexadecimal.
    g_LayerSystem.layerIdCounter = 25;
    // The counter is raised before it is used, so 25 gives id 26. That is 16 + 10, written "1a",
    // which a decimal name would show as "26".
    const int32_t id26 = static_cast<int32_t>(Call("layer_create", {Num(0)}));
    ASSERT_EQ(id26, 26);
    EXPECT_STREQ(Room_FindLayer(room, 26)->name, "_layer_1a");
    // Id 8 looks the same in both bases. It shows that a one-digit id gets no leading zero.
    g_LayerSystem.layerIdCounter = 7;
    EXPECT_EQ(Call("layer_create", {Num(0)}), 8);
    EXPECT_STREQ(Room_FindLayer(room, 8)->name, "_layer_8");
    // Extra arguments are ignored; none is an error.
    EXPECT_GE(Call("layer_create", {Num(1), Text("extra"), Num(5)}), 0);
    EXPECT_EQ(Call("layer_create", {}), -1);
    // The size is checked fatally before entry 0 is read. The same pattern guards each look into
    // g_raised below.
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("layer_create() - must have at least 1 argument"), std::string::npos);
}

TEST_F(LayerBuiltinsTest, LayersAreFoundByNameIgnoringCaseByReferenceAndById) {
    const int32_t first = static_cast<int32_t>(Call("layer_create", {Num(5), Text("background")}));
    // The second name differs only in case, and the layer is still made: names need not be unique.
    // Lookups then have to choose between the two.
    Call("layer_create", {Num(6), Text("BACKGROUND")});
    // The list runs in rising depth, so the layer at 5 is met before the one at 6, whichever
    // spelling is asked for.
    EXPECT_EQ(Call("layer_get_id", {Text("Background")}), first) << "the first in list order";
    EXPECT_EQ(Call("layer_get_id", {Text("none")}), -1);
    EXPECT_EQ(Call("layer_get_depth", {Text("background")}), 5);
    EXPECT_EQ(Call("layer_get_depth", {LayerRef(first)}), 5);
    EXPECT_EQ(Call("layer_get_depth", {Num(first)}), 5);
    EXPECT_EQ(Call("layer_exists", {Num(first + 100)}), 0);
    // Two arguments raise the count error, and the call answers -1 just as it does for a name that
    // is not found.
    EXPECT_EQ(Call("layer_get_id", {Text("a"), Text("b")}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("layer_get_id() - takes a single argument"), std::string::npos);

    // With no room running layer_get_id answers -1 before its count check.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Call("layer_get_id", {}), -1);
    EXPECT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(Call("layer_exists", {Text("background")}), 0);
    EXPECT_EQ(Call("layer_create", {Num(0), Text("nowhere")}), -1) << "no room: no layer is made";
}

// The builtins differ in what a miss returns and in the wording of the warning, "can't find"
// against "could not find". Scripts and logs can depend on either, so each pair is pinned by its
// own row.
TEST_F(LayerBuiltinsTest, MissesWarnWithTheirOwnLinesAndKeepTheDefaults) {
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        double result;
        const char* line;
    };
    std::vector<Case> cases;
    cases.push_back({"layer_get_depth", {Text("x")}, -1, "layer_get_depth() - layer not found in current room\n"});
    cases.push_back({"layer_destroy", {Num(99)}, -1, "layer_destroy() - layer not found in current room\n"});
    cases.push_back(
        {"layer_destroy_instances", {Num(99)}, -1, "layer_destroy_instances() - can't find specified layer\n"});
    cases.push_back({"layer_set_visible",
                     {Num(99), Num(0)},
                     -1,
                     "layer_set_visible() - could not find specified layer in current room\n"});
    cases.push_back(
        {"layer_get_visible", {Num(99)}, 0, "layer_get_visible() - could not find specified layer in current room\n"});
    cases.push_back({"layer_has_instance",
                     {Num(99), Num(100001)},
                     0,
                     "layer_has_instance() - could not find specified layer in current room\n"});
    // The rows are taken by non-const reference because their arguments are moved into Call, which
    // frees them. Each row can therefore run just once.
    for (Case& c : cases) {
        // Emptying the captured text for each row makes sure that the row's own call printed the
        // line. The two switches are set again after the reset, as in SetUp.
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        EXPECT_EQ(Call(c.builtin, std::move(c.args)), c.result) << c.builtin;
        EXPECT_NE(Output().find(c.line), std::string::npos) << c.builtin << ": " << Output();
    }
    // Silent misses and the one that raises.
    EXPECT_EQ(Call("layer_get_x", {Num(99)}), 0);
    EXPECT_EQ(Call("layer_get_shader", {Num(99)}), -1);
    // Unlike the builtins in the table, this one raises a script error when the layer is missing,
    // though its result is still -1.
    EXPECT_EQ(Call("layer_add_instance", {Num(99), Num(100001)}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("layer_add_instance() - could not find specified layer in current room"),
              std::string::npos);
    // One argument is too few for a setter. This is the second error of the test, hence entry 1.
    EXPECT_EQ(Call("layer_x", {Num(1)}), -1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_NE(g_raised[1].find("layer_x() - wrong number of arguments"), std::string::npos);
}

// The setters return -1 when they succeed, the same number they give on a miss, so the result
// proves nothing. Each value is therefore read back from the layer record or through its getter.
TEST_F(LayerBuiltinsTest, SettersStoreAndGettersReadTheLayer) {
    const int32_t id = static_cast<int32_t>(Call("layer_create", {Num(3), Text("L")}));
    CLayer* l = Room_FindLayer(room, id);
    EXPECT_EQ(Call("layer_x", {Num(id), Num(12.5)}), -1);
    // The name "l" reaches the layer made as "L", so setters share the case-blind lookup.
    EXPECT_EQ(Call("layer_y", {Text("l"), Num(-4)}), -1);
    EXPECT_EQ(Call("layer_hspeed", {Num(id), Num(0.25)}), -1);
    EXPECT_EQ(Call("layer_vspeed", {Num(id), Num(2)}), -1);
    EXPECT_EQ(Call("layer_shader", {Num(id), Num(7)}), -1);
    EXPECT_EQ(Call("layer_set_visible", {Num(id), Num(0)}), -1);
    // The record keeps offsets as floats. The chosen values, such as 12.5 and 0.25, are exact in
    // binary, so they can be compared for equality after going through float and back to double.
    EXPECT_EQ(l->x, 12.5f);
    EXPECT_EQ(l->y, -4.0f);
    EXPECT_EQ(Call("layer_get_x", {Num(id)}), 12.5);
    EXPECT_EQ(Call("layer_get_y", {Num(id)}), -4);
    EXPECT_EQ(Call("layer_get_hspeed", {Num(id)}), 0.25);
    EXPECT_EQ(Call("layer_get_vspeed", {Num(id)}), 2);
    EXPECT_EQ(Call("layer_get_visible", {Num(id)}), 0);
    // A plain 7 was stored but a shader reference comes back. CallValue is needed to see that,
    // since Call would reduce the reference to its index.
    RValue shader = CallValue("layer_get_shader", {Num(id)});
    EXPECT_EQ(RValue_GetKind(&shader), VALUE_REF);
    EXPECT_EQ(Ref_Tag(&shader), REFTAG_SHADER);
    EXPECT_EQ(Ref_Index(&shader), 7);

    // A script slot of -1 stores it and makes no script instance.
    EXPECT_EQ(Call("layer_script_begin", {Num(id), Num(-1)}), -1);
    EXPECT_EQ(g_LayerSystem.scriptInstance, nullptr);
    // An empty slot is reported as the plain number -1, not as a reference.
    RValue begin = CallValue("layer_get_script_begin", {Num(id)});
    EXPECT_EQ(RValue_GetKind(&begin), VALUE_REAL);
    EXPECT_EQ(begin.real, -1);
    // A layer that is not found answers differently from an empty slot: a script reference with
    // index -1. Through Call both would read as -1.
    RValue missing = CallValue("layer_get_script_end", {Num(id + 50)});
    EXPECT_EQ(Ref_Tag(&missing), REFTAG_SCRIPT);
    EXPECT_EQ(Ref_Index(&missing), -1);
    EXPECT_EQ(Call("layer_get_flexpanel_node", {Text("L")}), -999) << "no UI layer record: undefined";

    // UI layers keep their offsets in their UI records, which do not exist
    // yet: the offset builtins give their defaults and change nothing.
    const int32_t ui = static_cast<int32_t>(Call("layer_create", {Num(3), Text("a_gui_layer")}));
    EXPECT_EQ(Call("layer_x", {Num(ui), Num(9)}), -1);
    EXPECT_EQ(Room_FindLayer(room, ui)->x, 0.0f);
    EXPECT_EQ(Call("layer_get_x", {Num(ui)}), 0);
}

TEST_F(LayerBuiltinsTest, DepthQueryListsRoomLayersOnly) {
    const int32_t a = static_cast<int32_t>(Call("layer_create", {Num(40), Text("A")}));
    // The dynamic layer stands at the same depth as A and B, so the query has to leave it out by
    // its kind and not by its depth.
    Layer_CreateDynamic(room, 40);
    const int32_t b = static_cast<int32_t>(Call("layer_create", {Num(40), Text("B")}));
    // Runs the query and returns the layer ids in the array's order, checking that each entry is a
    // layer reference.
    auto ids = [&](double depth) {
        RValue r = CallValue("layer_get_id_at_depth", {Num(depth)});
        std::vector<int32_t> out;
        EXPECT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
        // A lambda that returns a value cannot use the fatal ASSERT macros, so the kind is tested
        // again here before the array is touched.
        if (RValue_GetKind(&r) != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < r.arr->length; ++i) {
            EXPECT_EQ(Ref_Tag(&r.arr->values[i]), REFTAG_LAYER);
            out.push_back(Ref_Index(&r.arr->values[i]));
        }
        RValue_Free(&r);
        return out;
    };
    // Layers of equal depth are listed in the order they were made, A before B.
    EXPECT_EQ(ids(40), (std::vector<int32_t>{a, b}));
    // With no layer at 41 the result is an array of one reference with index -1, not an empty
    // array. A script looping over it has to be ready for that entry.
    EXPECT_EQ(ids(41), (std::vector<int32_t>{-1}));
}

TEST_F(LayerBuiltinsTest, TheTargetRoomIsAKeptPersistentRoomOrAResourceRoom) {
    // Both rooms sit at index 2 of their tables, so one target index can mean either of them and
    // the persistent flag decides.
    CRoom* resource = TableRoom(g_RoomResources, 2);
    CRoom* kept = TableRoom(g_RoomStates, 2);
    struct Case {
        int32_t index;
        bool keptPersistent;
        CRoom* expected;
    };
    // Index 2 gives the resource room until the kept room is persistent, and then the kept one.
    // Index 7 lies past the end of both tables, and -1 and -5 are negative: all three fall back to
    // the running room.
    const Case cases[] = {
        {-1, false, room}, {2, false, resource}, {2, true, kept}, {7, false, room}, {-5, false, room},
    };
    for (const Case& c : cases) {
        g_LayerSystem.targetRoomIndex = c.index;
        kept->persistent = c.keptPersistent;
        EXPECT_EQ(Room_GetLayerTarget(), c.expected) << c.index << " " << c.keptPersistent;
    }
    // With the flag off again, target 2 means the resource room for the rest of the test.
    kept->persistent = false;

    // A layer made while the target is a resource room shapes that room;
    // the running room does not see it once the target is reset.
    g_LayerSystem.targetRoomIndex = 2;
    const int32_t id = static_cast<int32_t>(Call("layer_create", {Num(1), Text("Later")}));
    EXPECT_NE(Room_FindLayer(resource, id), nullptr);
    EXPECT_EQ(Room_FindLayer(room, id), nullptr);
    // The name is found while the target is still 2 and no longer once it is -1, so lookups go
    // through the target room just as creation does.
    EXPECT_EQ(Call("layer_exists", {Text("later")}), 1);
    g_LayerSystem.targetRoomIndex = -1;
    EXPECT_EQ(Call("layer_exists", {Text("later")}), 0);
}

TEST_F(LayerBuiltinsTest, AddingAnInstanceToAnotherRoomKeepsOnlyItsId) {
    CRoom* resource = TableRoom(g_RoomResources, 0);
    // The target is a room that is not running, so no instance has to exist for the id 100005 used
    // below. The element stores the id and leaves its instance pointer null.
    g_LayerSystem.targetRoomIndex = 0;
    const int32_t a = static_cast<int32_t>(Call("layer_create", {Num(1), Text("A")}));
    const int32_t b = static_cast<int32_t>(Call("layer_create", {Num(2), Text("B")}));
    EXPECT_EQ(Call("layer_add_instance", {Num(a), Num(100005)}), -1);
    CLayer* la = Room_FindLayer(resource, a);
    ASSERT_EQ(la->elements.count, 1);
    EXPECT_EQ(la->elements.first->instanceId, 100005);
    EXPECT_EQ(la->elements.first->instance, nullptr);
    // Again on the same layer: the old element goes, a new one comes.
    const int32_t oldElement = la->elements.first->id;
    Call("layer_add_instance", {Num(a), Num(100005)});
    ASSERT_EQ(la->elements.count, 1);
    EXPECT_NE(la->elements.first->id, oldElement);
    EXPECT_EQ(Room_FindElement(resource, oldElement, nullptr), nullptr);
    // Onto another layer: it leaves the first, so the room holds one element
    // for it, the one the instance map names.
    CLayer* lb = Room_FindLayer(resource, b);
    // An instance has at most one element in a room. Adding it to B must unlink it from A and make
    // the instance map name the new element, or a later lookup by instance would reach a removed
    // record.
    Call("layer_add_instance", {Num(b), Num(100005)});
    EXPECT_EQ(la->elements.count, 0);
    ASSERT_EQ(lb->elements.count, 1);
    EXPECT_EQ(*Room_Layers(resource)->instanceMap.Find(100005), lb->elements.first);
    // A dynamic layer it leaves empty goes; the one it is added to stays.
    CLayer* dyn = Layer_CreateDynamic(resource, 7);
    // The id is copied because the layer is destroyed further down, when its last element leaves,
    // and dyn must not be read after that.
    const int32_t dynId = dyn->id;
    Call("layer_add_instance", {Num(dynId), Num(100005)});
    ASSERT_EQ(dyn->elements.count, 1);
    EXPECT_EQ(lb->elements.count, 0);
    // Moving the instance back to A empties the dynamic layer, which is then removed, whereas B
    // stayed in place when it was emptied the same way.
    Call("layer_add_instance", {Num(a), Num(100005)});
    EXPECT_EQ(Room_FindLayer(resource, dynId), nullptr);
    EXPECT_EQ(la->elements.count, 1);
    // The ordinary moves above must not have set off the integrity warning that the next part
    // provokes.
    EXPECT_EQ(Output().find("integrity"), std::string::npos) << Output();
    // An element whose layer record is not the room's layer of that id: the
    // map is broken, a warning, nothing removed and the new element added.
    CLayerElement* e = la->elements.first;
    // The stray layer carries the id of B but is not linked into the room. The element's layer
    // then has the right id at the wrong address, which is the mismatch the builtin has to notice.
    CLayer stray;
    stray.id = b;
    e->layer = &stray;
    Call("layer_add_instance", {Num(b), Num(100005)});
    // Put back at once, since the element is still linked in A and stray ends with this function.
    // TearDown clears the layers later and must not follow a pointer to it.
    e->layer = la;
    EXPECT_NE(Output().find("Layer system integrity compromised, instance 100005 not on layer " + std::to_string(b)),
              std::string::npos)
        << Output();
    // Both layers now hold an element for instance 100005. Layers_Consistent would refuse this
    // state, so it is not called here.
    EXPECT_EQ(la->elements.count, 1);
    EXPECT_EQ(lb->elements.count, 1);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(LayerBuiltinsTest, DestroyRemovesTheLayerFromTheTargetRoom) {
    const int32_t id = static_cast<int32_t>(Call("layer_create", {Num(1), Text("Gone")}));
    // The result is -1 for a successful removal as well as for a missing layer, so the room itself
    // is asked whether the layer is gone.
    EXPECT_EQ(Call("layer_destroy", {Text("gone")}), -1);
    EXPECT_EQ(Room_FindLayer(room, id), nullptr);
    EXPECT_EQ(Call("layer_exists", {Num(id)}), 0);
}

TEST_F(LayerBuiltinsTest, QueriesListRoomLayersAndTheTargetRoomChoosesTheRoom) {
    const int32_t a = static_cast<int32_t>(Call("layer_create", {Num(1), Text("A")}));
    Layer_CreateDynamic(room, 5);
    CRoom* other = TableRoom(g_RoomResources, 3);
    // Collects the listed layer ids. A result that is no array gives an empty vector as well, so
    // an empty vector alone does not show which of the two came back.
    auto all = [&]() {
        RValue r = CallValue("layer_get_all", {});
        std::vector<int32_t> out;
        if (RValue_GetKind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < r.arr->length; ++i) out.push_back(Ref_Index(&r.arr->values[i]));
        RValue_Free(&r);
        return out;
    };
    EXPECT_EQ(all(), (std::vector<int32_t>{a})) << "dynamic layers are not listed";
    // Setting the target returns undefined, which Call turns into -999.
    EXPECT_EQ(Call("layer_set_target_room", {Num(3)}), -999);
    EXPECT_EQ(Call("layer_get_target_room", {}), 3);
    EXPECT_TRUE(all().empty());
    const int32_t b = static_cast<int32_t>(Call("layer_create", {Num(1)}));
    EXPECT_NE(Room_FindLayer(other, b), nullptr);
    // The same query now lists the layer of room 3 and not A, and after the reset it lists A
    // again: the rooms keep separate lists and the target only chooses between them.
    EXPECT_EQ(all(), (std::vector<int32_t>{b}));
    Call("layer_reset_target_room", {});
    EXPECT_EQ(Call("layer_get_target_room", {}), -1);
    EXPECT_EQ(all(), (std::vector<int32_t>{a}));

    RValue name = CallValue("layer_get_name", {Num(a)});
    ASSERT_EQ(RValue_GetKind(&name), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&name), "A");
    RValue_Free(&name);
    // Made directly with a null name. Going through layer_create would not do, because that gives
    // an unnamed layer a name built from its id.
    CLayer* unnamed = Layer_CreateNamed(room, 9, nullptr, LAYER_KIND_ROOM);
    name = CallValue("layer_get_name", {Num(unnamed->id)});
    ASSERT_EQ(RValue_GetKind(&name), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&name), "") << "an unnamed layer gives the empty string";
    RValue_Free(&name);
    EXPECT_EQ(Call("layer_get_type", {Num(a)}), 1);
    // A missing layer gives -1, while the room layer above gives 1.
    EXPECT_EQ(Call("layer_get_type", {Num(a + 77)}), -1);
    EXPECT_EQ(Call("layer_get_all", {Num(1)}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("layer_get_all() - doesn't take any arguments"), std::string::npos);
}

TEST_F(LayerBuiltinsTest, ForcedDrawDepthIsClampedAndKeptWhileOff) {
    struct Case {
        bool force;
        double depth;
        double stored;
    };
    // The limits are -16000 and 16000, so 20000 is stored as 16000. A fraction is cut off, 12.7
    // becoming 12. In the third row forcing is switched off, yet the depth 5 is still stored and
    // can be read.
    const Case cases[] = {{true, 20000, 16000}, {true, -20000, -16000}, {false, 5, 5}, {true, 12.7, 12}};
    for (const Case& c : cases) {
        Call("layer_force_draw_depth", {RValue_MakeBool(c.force), Num(c.depth)});
        EXPECT_EQ(Call("layer_is_draw_depth_forced", {}), c.force ? 1 : 0);
        EXPECT_EQ(Call("layer_get_forced_depth", {}), c.stored) << c.depth;
    }
}

TEST_F(LayerBuiltinsTest, ElementQueriesAndMovesActOnAnyKind) {
    CLayer* a = Layer_CreateNamed(room, 1, "A", LAYER_KIND_ROOM);
    CLayer* gui = Layer_CreateNamed(room, 2, "G", LAYER_KIND_UI_GUI);
    CLayerElement* sprite = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    CLayerElement* other = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    // The elements are linked by the layer functions themselves, without a create builtin, so the
    // test can use a plain sprite element on whichever layer it likes.
    Layer_AddElement(room, a, sprite, false);
    Layer_AddElement(room, a, other, false);
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite->id)}), LAYER_ELEMENT_SPRITE);
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite->id)}), a->id);
    // A sprite element has no instance behind it, and the answer for that is -4, not the -1 used
    // for most misses.
    EXPECT_EQ(Call("layer_instance_get_instance", {Num(sprite->id)}), -4);
    // A pending removal shows in the type word until the sub-tick.
    sprite->type |= LAYER_ELEMENT_PENDING_DESTROY;
    // The flag lies just above the low 16 bits that hold the kind, so a script sees the kind plus
    // 65536.
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite->id)}), LAYER_ELEMENT_SPRITE + 65536);
    // The flag was set by hand and the element was never queued for removal. It is taken off again
    // so that the rest of the test works with a normal element.
    sprite->type = LAYER_ELEMENT_SPRITE;

    // Moving onto its own layer keeps the order; onto another it moves.
    const CLayerElement* firstBefore = a->elements.first;
    // The layer is already the element's own, found here by the lower-case name. If the element
    // were unlinked and added again, its place among its siblings could change.
    EXPECT_EQ(Call("layer_element_move", {Num(other->id), Text("a")}), -1);
    EXPECT_EQ(a->elements.first, firstBefore);
    // The target is a UI layer, so elements may move between room layers and UI layers.
    EXPECT_EQ(Call("layer_element_move", {Num(other->id), Text("G")}), -1);
    EXPECT_EQ(other->layer, gui);
    EXPECT_EQ(a->elements.count, 1);
    EXPECT_EQ(gui->elements.count, 1);
    EXPECT_EQ(Call("layer_get_element_layer", {Num(other->id)}), gui->id);

    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* line;
    } misses[] = {
        {"layer_get_element_type", {Num(999)}, "layer_get_element_type() - can't find specified element\n"},
        {"layer_get_element_layer", {Num(999)}, "layer_get_element_layer() - can't find specified element\n"},
        {"layer_element_move", {Num(999), Text("A")}, "layer_element_move() - can't find specified element\n"},
        {"layer_element_move", {Num(other->id), Text("Z")}, "layer_element_move() - can't find target layer\n"},
        {"layer_get_all_elements", {Text("Z")}, "layer_get_all_elements() - can't find specified layer\n"},
        {"layer_get_name", {Text("Z")}, "layer_get_name() - can't find specified layer\n"},
        {"layer_depth", {Text("Z"), Num(3)}, "layer_depth() - can't find specified layer\n"},
    };
    // The captured text is not reset between rows. That is enough here because each expected line
    // differs from the others, so an earlier row cannot satisfy a later one.
    for (const auto& m : misses) {
        EXPECT_EQ(Call(m.builtin, std::vector<RValue>(m.args)), -1) << m.builtin;
        EXPECT_NE(Output().find(m.line), std::string::npos) << m.line;
    }
    // The depth passed is the one the layer already has, so the refusal depends on the kind of
    // layer and not on whether the value would change.
    EXPECT_EQ(Call("layer_depth", {Num(gui->id), Num(gui->depth)}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("Can't set depth on a UI layer"), std::string::npos);
    EXPECT_EQ(gui->depth, 2);
}

TEST_F(LayerBuiltinsTest, DestroyedElementsWaitForTheSubTickInTheRunningRoomOnly) {
    CLayer* dyn = Layer_CreateDynamic(room, 7);
    CLayer* kept = Layer_CreateNamed(room, 8, "Kept", LAYER_KIND_ROOM);
    CLayerElement* a = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    CLayerElement* b = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    // The add function returns the new element's id, and the destroy function takes ids, so an id
    // that no longer exists can be passed without harm.
    const int32_t ida = LayerBuiltin_AddElement(room, dyn, a);
    const int32_t idb = LayerBuiltin_AddElement(room, kept, b);
    LayerBuiltin_DestroyElement(room, ida);
    LayerBuiltin_DestroyElement(room, ida);  // twice: queued once
    LayerBuiltin_DestroyElement(room, idb);
    LayerBuiltin_DestroyElement(room, 4242);  // no such element: nothing
    EXPECT_EQ(Call("layer_get_element_type", {Num(ida)}), LAYER_ELEMENT_SPRITE + 65536);
    // The temporary vector lives until the end of the whole expression, which is long enough for
    // the pointer from data() to be read.
    EXPECT_EQ(LayerBuiltin_ElementArg(room, std::vector<RValue>{Num(ida)}.data(), 0, LAYER_ELEMENT_SPRITE), nullptr)
        << "a pending element matches no kind";
    EXPECT_EQ(dyn->elements.count, 1) << "still linked until the sub-tick";
    // The layer of b goes first: its pending element leaves the queue with it.
    Room_DestroyLayer(room, kept->id);
    Layers_ApplyElementRemovals();
    EXPECT_EQ(Room_FindElement(room, ida, nullptr), nullptr);
    EXPECT_EQ(Room_FindLayer(room, dyn->id), nullptr) << "a dynamic layer left empty goes too";
    // A second pass with an empty queue has to be harmless, since a sub-tick may come with nothing
    // to remove.
    Layers_ApplyElementRemovals();

    // In a room that is not running the element goes at once.
    CRoom* resource = TableRoom(g_RoomResources, 1);
    CLayer* rl = Layer_CreateNamed(resource, 0, "R", LAYER_KIND_ROOM);
    const int32_t idc = LayerBuiltin_AddElement(resource, rl, LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE));
    // The room is not running, so its new element is linked but not started.
    EXPECT_EQ(rl->elements.first->started, 0);
    LayerBuiltin_DestroyElement(resource, idc);
    // The count drops without a removal pass. Waiting would not help here, because the queue
    // serves the running room.
    EXPECT_EQ(rl->elements.count, 0);
}

TEST_F(LayerBuiltinsTest, SpriteElementsAreMadeChangedReadAndDestroyed) {
    const int32_t layer = static_cast<int32_t>(Call("layer_create", {Num(0), Text("S")}));
    // The order after the layer is x, y, sprite, as the fresh values 10, 20 and 3 in the table
    // confirm.
    const double id = Call("layer_sprite_create", {Text("s"), Num(10), Num(20), Num(3)});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Call("layer_sprite_exists", {Num(layer), Num(id)}), 1);
    // Fresh values, then each setter's result and its value read back.
    const struct {
        const char* get;
        double fresh;
        const char* set;
        double value, setResult, readBack;
    } cases[] = {
        {"layer_sprite_get_sprite", 3, "layer_sprite_change", 9, -1, 9},
        {"layer_sprite_get_index", 0, "layer_sprite_index", 7.5, 0, 7.5},
        {"layer_sprite_get_speed", 1, "layer_sprite_speed", 0.5, -1, 0.5},
        {"layer_sprite_get_xscale", 1, "layer_sprite_xscale", 2, -1, 2},
        {"layer_sprite_get_yscale", 1, "layer_sprite_yscale", 3, -1, 3},
        {"layer_sprite_get_angle", 0, "layer_sprite_angle", 45, -1, 45},
        {"layer_sprite_get_blend", 4294967295.0, "layer_sprite_blend", 0xFF, -1, 0xFF},
        {"layer_sprite_get_alpha", 1, "layer_sprite_alpha", 0.5, -1, 0.5},
        {"layer_sprite_get_x", 10, "layer_sprite_x", -4, 0, -4},
        {"layer_sprite_get_y", 20, "layer_sprite_y", 8, 0, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.get, {Num(id)}), c.fresh) << c.get;
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), c.setResult) << c.set;
        EXPECT_EQ(Call(c.get, {Num(id)}), c.readBack) << c.get;
    }
    // A setter called with one argument returns its usual 0 and raises nothing. The getter on the
    // next line shows that the -4 from the table is still there.
    EXPECT_EQ(Call("layer_sprite_x", {Num(id)}), 0) << "too few arguments: nothing";
    EXPECT_EQ(Call("layer_sprite_get_x", {Num(id)}), -4);
    EXPECT_TRUE(g_raised.empty());

    // A name search stops at the first element of that name.
    CLayer* l = Room_FindLayer(room, layer);
    // A background element with the same name is put on the sprite's layer, so the search by name
    // has two candidates of different kinds.
    CLayerElement* bg = LayerElementPool_Alloc(LAYER_ELEMENT_BACKGROUND);
    bg->name = "Tree";
    LayerBuiltin_AddElement(room, l, bg);
    Room_FindElement(room, static_cast<int32_t>(id), nullptr)->name = "Tree";
    // The background is met first and ends the search, and because it is no sprite the answer is
    // -1. The search does not go on to the sprite of that name.
    EXPECT_EQ(Call("layer_sprite_get_id", {Num(layer), Text("tree")}), -1);
    EXPECT_EQ(Call("layer_sprite_exists", {Num(layer), Num(bg->id)}), 0);

    // Destroyed in the running room: absent for the family at once.
    EXPECT_EQ(Call("layer_sprite_destroy", {Num(id)}), -1);
    // The element is still linked but already counts as missing, so the getter gives its default 0
    // and not the stored -4. The setter keeps returning -1.
    EXPECT_EQ(Call("layer_sprite_get_x", {Num(id)}), 0);
    EXPECT_EQ(Call("layer_sprite_xscale", {Num(id), Num(5)}), -1);
    EXPECT_EQ(Call("layer_sprite_exists", {Num(layer), Num(id)}), 0);
    Layers_ApplyElementRemovals();
    EXPECT_EQ(Room_FindElement(room, static_cast<int32_t>(id), nullptr), nullptr);

    // For sprites a missing layer raises an error, whereas layer_tile_create only warns.
    EXPECT_EQ(Call("layer_sprite_create", {Text("none"), Num(0), Num(0), Num(0)}), -1);
    EXPECT_EQ(Call("layer_sprite_get_alpha", {}), -1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_NE(g_raised[0].find("layer_sprite_create() - could not find specified layer in current room"),
              std::string::npos);
    EXPECT_NE(g_raised[1].find("layer_sprite_get_alpha() - wrong number of arguments"), std::string::npos);
}

TEST_F(LayerBuiltinsTest, BackgroundElementsKeepTheirFieldsAndFindTheNamedOne) {
    const int32_t layer = static_cast<int32_t>(Call("layer_create", {Num(0), Text("Sky")}));
    // The sprite number -7 names nothing and is stored as given; the table reads it back.
    const double id = Call("layer_background_create", {Num(layer), Num(-7)});
    ASSERT_GE(id, 0);
    // The rows run in order on one element, so a value set in one row can be the fresh value of
    // the next. The 5 written by layer_background_change is what the layer_background_sprite row
    // starts from, because both write the same field. Setting vtiled to 2 reads back as 1: the
    // flag is reduced to 0 or 1.
    const struct {
        const char* get;
        double fresh;
        const char* set;
        double value, readBack;
    } cases[] = {
        {"layer_background_get_visible", 1, "layer_background_visible", 0, 0},
        {"layer_background_get_htiled", 0, "layer_background_htiled", 1, 1},
        {"layer_background_get_vtiled", 0, "layer_background_vtiled", 2, 1},
        {"layer_background_get_stretch", 0, "layer_background_stretch", 1, 1},
        {"layer_background_get_xscale", 1, "layer_background_xscale", 2, 2},
        {"layer_background_get_yscale", 1, "layer_background_yscale", 3, 3},
        {"layer_background_get_blend", 4294967295.0, "layer_background_blend", 0x10, 0x10},
        {"layer_background_get_alpha", 1, "layer_background_alpha", 0.25, 0.25},
        {"layer_background_get_speed", 1, "layer_background_speed", 4, 4},
        {"layer_background_get_sprite", -7, "layer_background_change", 5, 5},
        {"layer_background_get_sprite", 5, "layer_background_sprite", 6, 6},
        {"layer_background_get_index", 0, "layer_background_index", -1, -1},  // no such sprite: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.get, {Num(id)}), c.fresh) << c.get;
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1) << c.set;
        EXPECT_EQ(Call(c.get, {Num(id)}), c.readBack) << c.get;
    }
    // Defaults for an id that is no background.
    const std::pair<const char*, double> defaults[] = {
        {"layer_background_get_visible", 1}, {"layer_background_get_index", -1},  {"layer_background_get_xscale", 1},
        {"layer_background_get_alpha", 0},   {"layer_background_get_sprite", -1}, {"layer_background_get_blend", 0},
    };
    for (const auto& [name, value] : defaults) EXPECT_EQ(Call(name, {Num(4321)}), value) << name;

    // The element carrying the layer's name wins over a newer one; without
    // it the last background in the list answers.
    CLayer* l = Room_FindLayer(room, layer);
    // The element is called "sky" and the layer "Sky", so this match ignores case as well.
    Room_FindElement(room, static_cast<int32_t>(id), nullptr)->name = "sky";
    const double newer = Call("layer_background_create", {Num(layer), Num(1)});
    EXPECT_EQ(Call("layer_background_get_id", {Num(layer)}), id);
    // Taking the name away removes the preferred match and leaves the choice to list order.
    Room_FindElement(room, static_cast<int32_t>(id), nullptr)->name = nullptr;
    EXPECT_EQ(Call("layer_background_get_id", {Num(layer)}), l->elements.last->id);
    EXPECT_EQ(Call("layer_background_exists", {Num(layer), Num(newer)}), 1);
    // Destroying the newer background marks it at once and leaves the unlinking to the removal
    // pass, so the exists test answers 0 before that pass has run.
    EXPECT_EQ(Call("layer_background_destroy", {Num(newer)}), -1);
    EXPECT_EQ(Call("layer_background_exists", {Num(layer), Num(newer)}), 0) << "pending";
    Layers_ApplyElementRemovals();
    EXPECT_EQ(Call("layer_background_create", {Text("nowhere"), Num(1)}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("layer_background_create() - could not find specified layer in current room"),
              std::string::npos);
}

TEST_F(LayerBuiltinsTest, LegacyTilesAreMadeChangedReadAndDestroyed) {
    const int32_t layer = static_cast<int32_t>(Call("layer_create", {Num(0), Text("Tiles")}));
    // After the layer come x 5, y 6 and sprite 2, then the four region numbers 16, 32, 8 and 8,
    // which is also the order layer_tile_get_region returns them in.
    const double id =
        Call("layer_tile_create", {Text("tiles"), Num(5), Num(6), Num(2), Num(16), Num(32), Num(8), Num(8)});
    ASSERT_GE(id, 0);
    // The reference points into the element itself, so it is good only while the tile exists. It
    // is read here and not after the tile is destroyed below.
    const LayerTile& t = Room_FindElement(room, static_cast<int32_t>(id), nullptr)->tile;
    EXPECT_EQ(t.tileVisible, 1);
    // Fresh values, each setter's result and its value read back.
    const struct {
        const char* get;
        double fresh;
        const char* set;
        double value, readBack;
    } cases[] = {
        {"layer_tile_get_sprite", 2, "layer_tile_change", 9, 9},
        {"layer_tile_get_xscale", 1, "layer_tile_xscale", 0, 0},  // a zero scale is stored as given
        {"layer_tile_get_yscale", 1, "layer_tile_yscale", -3, -3},
        {"layer_tile_get_blend", 4294967295.0, "layer_tile_blend", 0xFF00, 0xFF00},
        {"layer_tile_get_blend", 0xFF00, "layer_tile_blend", -1, 4294967295.0},
        {"layer_tile_get_alpha", 1, "layer_tile_alpha", 0.5, 0.5},
        {"layer_tile_get_x", 5, "layer_tile_x", -4, -4},
        {"layer_tile_get_y", 6, "layer_tile_y", 7.5, 7.5},
        {"layer_tile_get_visible", 1, "layer_tile_visible", 0, 0},
        {"layer_tile_get_visible", 0, "layer_tile_visible", 0.5, 1},
        {"layer_tile_get_visible", 1, "layer_tile_visible", std::nan(""), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.get, {Num(id)}), c.fresh) << c.get;
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1) << c.set;
        EXPECT_EQ(Call(c.get, {Num(id)}), c.readBack) << c.get;
    }
    // Returns the four region numbers, or a single number when the builtin gives no array, so a
    // miss can be compared as the vector {-1}.
    auto region = [&](double elementId) {
        RValue r = CallValue("layer_tile_get_region", {Num(elementId)});
        std::vector<double> v;
        if (RValue_GetKind(&r) == VALUE_ARRAY)
            for (int64_t i = 0; i < r.arr->length; ++i) v.push_back(r.arr->values[i].real);
        else v.push_back(r.real);
        RValue_Free(&r);
        return v;
    };
    EXPECT_EQ(region(id), (std::vector<double>{16, 32, 8, 8}));
    EXPECT_EQ(Call("layer_tile_region", {Num(id), Num(-1), Num(2), Num(0), Num(40)}), -1);
    EXPECT_EQ(region(id), (std::vector<double>{-1, 2, 0, 40})) << "no value is validated";
    EXPECT_TRUE(g_raised.empty());

    // Ids of other kinds and unknown ids: each getter's default.
    const double sprite = Call("layer_sprite_create", {Num(layer), Num(0), Num(0), Num(1)});
    // The default blend of -1 cannot be mistaken for a stored colour, because a stored -1 reads
    // back as 4294967295. The xscale and yscale default of 1, however, looks just like a fresh
    // tile.
    const std::pair<const char*, double> defaults[] = {
        {"layer_tile_get_sprite", -1}, {"layer_tile_get_xscale", 1},   {"layer_tile_get_yscale", 1},
        {"layer_tile_get_blend", -1},  {"layer_tile_get_alpha", -1},   {"layer_tile_get_x", -1},
        {"layer_tile_get_y", -1},      {"layer_tile_get_visible", -1},
    };
    for (const auto& [name, value] : defaults) {
        // An element of another kind and an id that names nothing must give the same answer, so
        // each getter is tried with both.
        EXPECT_EQ(Call(name, {Num(sprite)}), value) << name;
        EXPECT_EQ(Call(name, {Num(98765)}), value) << name;
    }
    EXPECT_EQ(region(sprite), (std::vector<double>{-1}));
    EXPECT_EQ(Call("layer_tile_x", {Num(sprite), Num(99)}), -1);
    EXPECT_EQ(Call("layer_sprite_get_x", {Num(sprite)}), 0) << "a setter leaves other kinds alone";

    // One argument: any element of that id; two: only a tile on that layer.
    EXPECT_EQ(Call("layer_tile_exists", {Num(sprite)}), 1);
    EXPECT_EQ(Call("layer_tile_exists", {Num(layer), Num(sprite)}), 0);
    EXPECT_EQ(Call("layer_tile_exists", {Num(layer), Num(id)}), 1);
    EXPECT_EQ(Call("layer_tile_exists", {Text("nowhere"), Num(id)}), 0);
    EXPECT_EQ(Call("layer_tile_exists", {Num(98765)}), 0);
    EXPECT_TRUE(g_raised.empty());
    // The text is still empty after all the misses above, so neither the getters nor the exists
    // test print a warning.
    EXPECT_EQ(Output(), "") << "misses are silent";

    // Destroyed in the running room: gone for the family at once, still an
    // element for the one-argument test until the sub-tick.
    EXPECT_EQ(Call("layer_tile_destroy", {Num(id)}), -1);
    EXPECT_EQ(Call("layer_tile_get_alpha", {Num(id)}), -1);
    EXPECT_EQ(Call("layer_tile_exists", {Num(layer), Num(id)}), 0);
    EXPECT_EQ(Call("layer_tile_exists", {Num(id)}), 1);
    Layers_ApplyElementRemovals();
    EXPECT_EQ(Call("layer_tile_exists", {Num(id)}), 0);

    // A missing layer only warns; count errors name the builtin.
    EXPECT_EQ(Call("layer_tile_create", {Text("none"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1)}), -1);
    EXPECT_NE(Output().find("layer_tile_create() - could not find specified layer in current room"), std::string::npos);
    EXPECT_TRUE(g_raised.empty());
    // The messages come in two forms: some builtins put their name in quotation marks and others
    // do not. The texts have to match exactly, so both forms are listed.
    const struct {
        const char* name;
        std::vector<RValue> args;
        double result;
        const char* message;
    } errors[] = {
        {"layer_tile_x", {Num(1)}, -1, "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_get_xscale", {}, -1, "\"layer_tile_get_xscale\"() - wrong number of arguments"},
        {"layer_tile_region", {Num(1)}, -1, "layer_tile_region() - wrong number of arguments"},
        {"layer_tile_get_region", {}, -1, "layer_tile_get_region() - wrong number of arguments"},
        {"layer_tile_create", {Num(1)}, -1, "layer_tile_create() - wrong number of arguments"},
        {"layer_tile_exists", {}, 0, "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_exists", {Num(1), Num(2), Num(3)}, 0, "layer_tile_exists() - takes one or two parameters"},
    };
    for (const auto& e : errors) {
        // Cleared for each row, so a size of 1 afterwards means that this very call raised one
        // error.
        g_raised.clear();
        EXPECT_EQ(Call(e.name, e.args), e.result) << e.name;
        ASSERT_EQ(g_raised.size(), 1u) << e.name;
        EXPECT_NE(g_raised[0].find(e.message), std::string::npos) << g_raised[0];
    }
}

TEST_F(LayerBuiltinsTest, LegacyTilesInAResourceRoomAreMadeAndRemovedAtOnce) {
    CRoom* resource = TableRoom(g_RoomResources, 3);
    CLayer* l = Layer_CreateNamed(resource, 0, "Far", LAYER_KIND_ROOM);
    // The target is set through the builtin, so the tile calls below reach room 3 while another
    // room is running.
    Call("layer_set_target_room", {Num(3)});
    const double id = Call("layer_tile_create", {Text("far"), Num(1), Num(2), Num(3), Num(0), Num(0), Num(4), Num(4)});
    ASSERT_GE(id, 0);
    CLayerElement* e = Room_FindElement(resource, static_cast<int32_t>(id), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->layer, l);
    EXPECT_EQ(e->started, 0) << "only an element of the running room starts";
    // The new element must not be registered in the running room, or the removal pass there would
    // have to deal with it.
    EXPECT_EQ(Room_FindElement(room, static_cast<int32_t>(id), nullptr), nullptr);
    EXPECT_EQ(Call("layer_tile_get_x", {Num(id)}), 1);
    Call("layer_tile_destroy", {Num(id)});
    EXPECT_EQ(Room_FindElement(resource, static_cast<int32_t>(id), nullptr), nullptr) << "no sub-tick in that room";
    Call("layer_reset_target_room", {});
    // With the target reset, "far" names no layer of the running room, so the two-argument test
    // gives 0.
    EXPECT_EQ(Call("layer_tile_exists", {Text("far"), Num(id)}), 0);
}

// The layer rows in their table order with their argument counts. A family
// whose records are built elsewhere may be absent as a whole.
TEST_F(LayerBuiltinsTest, EveryRegisteredLayerNameResolvesToItsOwnRowInTableOrder) {
    // Rows of one family have to stand in table order. A family that is not required may be
    // missing as a whole but not in part.
    struct Group {
        const char* family;
        bool required;
        std::vector<std::pair<const char*, int>> rows;
    };
    // The numbers are the counts declared in the table, not what the routine insists on:
    // layer_create is declared with 2 but accepts 1 or 3, and layer_tile_exists is declared with 2
    // but accepts 1.
    const std::vector<Group> groups = {
        {"layer",
         true,
         {{"layer_get_id", 1},
          {"layer_get_id_at_depth", 1},
          {"layer_get_depth", 1},
          {"layer_create", 2},
          {"layer_destroy", 1},
          {"layer_destroy_instances", 1},
          {"layer_add_instance", 2},
          {"layer_has_instance", 2},
          {"layer_set_visible", 2},
          {"layer_get_visible", 1},
          {"layer_exists", 1},
          {"layer_x", 2},
          {"layer_y", 2},
          {"layer_get_x", 1},
          {"layer_get_y", 1},
          {"layer_hspeed", 2},
          {"layer_vspeed", 2},
          {"layer_get_hspeed", 1},
          {"layer_get_vspeed", 1},
          {"layer_get_flexpanel_node", 1},
          {"layer_script_begin", 2},
          {"layer_script_end", 2},
          {"layer_shader", 2},
          {"layer_get_script_begin", 1},
          {"layer_get_script_end", 1},
          {"layer_get_shader", 1}}},
        {"query",
         true,
         {{"layer_set_target_room", 1},
          {"layer_get_target_room", 0},
          {"layer_reset_target_room", 0},
          {"layer_get_all", 0},
          {"layer_get_all_elements", 1},
          {"layer_get_name", 1},
          {"layer_depth", 2},
          {"layer_get_element_layer", 1},
          {"layer_get_element_type", 1},
          {"layer_element_move", 2},
          {"layer_force_draw_depth", 2},
          {"layer_is_draw_depth_forced", 0},
          {"layer_get_forced_depth", 0},
          {"layer_get_type", 1}}},
        {"background",
         true,
         {{"layer_background_get_id", 1},     {"layer_background_exists", 2},      {"layer_background_create", 2},
          {"layer_background_destroy", 1},    {"layer_background_visible", 2},     {"layer_background_htiled", 2},
          {"layer_background_vtiled", 2},     {"layer_background_xscale", 2},      {"layer_background_yscale", 2},
          {"layer_background_stretch", 2},    {"layer_background_blend", 2},       {"layer_background_alpha", 2},
          {"layer_background_index", 2},      {"layer_background_speed", 2},       {"layer_background_sprite", 2},
          {"layer_background_change", 2},     {"layer_background_get_visible", 1}, {"layer_background_get_sprite", 1},
          {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1},  {"layer_background_get_xscale", 1},
          {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1}, {"layer_background_get_blend", 1},
          {"layer_background_get_alpha", 1},  {"layer_background_get_index", 1},   {"layer_background_get_speed", 1}}},
        {"sprite", true, {{"layer_sprite_get_id", 2},     {"layer_sprite_exists", 2},    {"layer_sprite_create", 4},
                          {"layer_sprite_destroy", 1},    {"layer_sprite_change", 2},    {"layer_sprite_index", 2},
                          {"layer_sprite_speed", 2},      {"layer_sprite_xscale", 2},    {"layer_sprite_yscale", 2},
                          {"layer_sprite_angle", 2},      {"layer_sprite_blend", 2},     {"layer_sprite_alpha", 2},
                          {"layer_sprite_x", 2},          {"layer_sprite_y", 2},         {"layer_sprite_get_sprite", 1},
                          {"layer_sprite_get_index", 1},  {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1},
                          {"layer_sprite_get_yscale", 1}, {"layer_sprite_get_angle", 1}, {"layer_sprite_get_blend", 1},
                          {"layer_sprite_get_alpha", 1},  {"layer_sprite_get_x", 1},     {"layer_sprite_get_y", 1}}},
        {"instance activation", true, {{"instance_activate_layer", 1}, {"instance_deactivate_layer", 1}}},
        {"tilemap",
         false,
         {{"layer_tilemap_get_id", 1},
          {"layer_tilemap_exists", 2},
          {"layer_tilemap_get_colmask", 1},
          {"layer_tilemap_set_colmask", 2},
          {"layer_tilemap_create", 6},
          {"layer_tilemap_destroy", 1},
          {"tilemap_tileset", 2},
          {"tilemap_x", 2},
          {"tilemap_y", 2},
          {"tilemap_set", 4},
          {"tilemap_set_at_pixel", 4}}},
        {"tileset query",
         false,
         {{"tileset_get_texture", 1}, {"tileset_get_uvs", 1}, {"tileset_get_name", 1}, {"tileset_get_info", 1}}},
        {"tilemap and tile word",
         false,
         {{"tilemap_get_tileset", 1},
          {"tilemap_get_tile_width", 1},
          {"tilemap_get_tile_height", 1},
          {"tilemap_get_width", 1},
          {"tilemap_get_height", 1},
          {"tilemap_set_width", 2},
          {"tilemap_set_height", 2},
          {"tilemap_get_x", 1},
          {"tilemap_get_y", 1},
          {"tilemap_get", 3},
          {"tilemap_get_at_pixel", 3},
          {"tilemap_get_cell_x_at_pixel", 3},
          {"tilemap_get_cell_y_at_pixel", 3},
          {"tilemap_clear", 2},
          {"draw_tilemap", 3},
          {"draw_tile", 5},
          {"tilemap_set_global_mask", 1},
          {"tilemap_get_global_mask", 0},
          {"tilemap_set_mask", 2},
          {"tilemap_get_mask", 1},
          {"tilemap_get_frame", 1},
          {"tile_set_empty", 1},
          {"tile_set_index", 2},
          {"tile_set_flip", 2},
          {"tile_set_mirror", 2},
          {"tile_set_rotate", 2},
          {"tile_get_empty", 1},
          {"tile_get_index", 1},
          {"tile_get_flip", 1},
          {"tile_get_mirror", 1},
          {"tile_get_rotate", 1}}},
        {"legacy tile",
         true,
         {{"layer_tile_exists", 2},     {"layer_tile_create", 8},     {"layer_tile_destroy", 1},
          {"layer_tile_change", 2},     {"layer_tile_xscale", 2},     {"layer_tile_yscale", 2},
          {"layer_tile_blend", 2},      {"layer_tile_alpha", 2},      {"layer_tile_x", 2},
          {"layer_tile_y", 2},          {"layer_tile_region", 5},     {"layer_tile_visible", 2},
          {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},
          {"layer_tile_get_blend", 1},  {"layer_tile_get_alpha", 1},  {"layer_tile_get_x", 1},
          {"layer_tile_get_y", 1},      {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1}}},
        {"instance element", true, {{"layer_instance_get_instance", 1}}},
        {"sequence", false, {{"layer_sequence_create", 4}, {"sequence_instance_exists", 1}}},
        {"particle",
         false,
         {{"layer_particle_xscale", 2},
          {"layer_particle_yscale", 2},
          {"layer_particle_angle", 2},
          {"layer_particle_blend", 2},
          {"layer_particle_alpha", 2},
          {"layer_particle_x", 2},
          {"layer_particle_y", 2},
          {"layer_particle_get_id", 2},
          {"layer_particle_get_instance", 1},
          {"layer_particle_get_system", 1},
          {"layer_particle_get_xscale", 1},
          {"layer_particle_get_yscale", 1},
          {"layer_particle_get_angle", 1},
          {"layer_particle_get_blend", 1},
          {"layer_particle_get_alpha", 1},
          {"layer_particle_get_x", 1},
          {"layer_particle_get_y", 1}}},
        {"text", false, {{"layer_text_get_id", 2}, {"layer_text_get_wrapmode", 1}}},
    };
    // Carried across all the groups, so the order of the families is checked as well as the order
    // within each. Starting at -1 lets a row at index 0 pass.
    int32_t previous = -1;
    for (const Group& g : groups) {
        SCOPED_TRACE(g.family);
        int32_t found = 0;
        for (const auto& [name, count] : g.rows) {
            int32_t index = -1;
            // A missing name is not a failure yet. It leaves found below the number of rows, and
            // the check after the loop decides whether that is allowed for this family.
            if (!Function_Find(name, &index)) continue;
            ++found;
            const BuiltinFunctionEntry* entry = Function_GetEntry(index);
            ASSERT_NE(entry, nullptr) << name;
            EXPECT_STREQ(entry->name, name);
            EXPECT_EQ(entry->argumentCount, count) << name;
            EXPECT_GT(index, previous) << name << " is out of table order";
            previous = index;
        }
        if (g.required) EXPECT_EQ(found, static_cast<int32_t>(g.rows.size()));
        else EXPECT_TRUE(found == 0 || found == static_cast<int32_t>(g.rows.size())) << "a family half registered";
    }
    // One routine under two names; every other layer row has its own.
    int32_t first = -1, last = -1;
    // These two names bound the stretch of the table examined below. The sequence, particle and
    // text families stand after layer_instance_get_instance, so their rows are not covered by the
    // walk.
    ASSERT_TRUE(Function_Find("layer_get_id", &first));
    ASSERT_TRUE(Function_Find("layer_instance_get_instance", &last));
    std::map<BuiltinFunction, std::string> owners;
    for (int32_t i = first; i <= last; ++i) {
        const BuiltinFunctionEntry* e = Function_GetEntry(i);
        // emplace keeps the first owner of a routine and reports when the routine is already
        // there, so at->second is the earlier row's name. Just one pair may pass, with
        // layer_background_sprite before layer_background_change.
        const auto [at, fresh] = owners.emplace(e->function, e->name);
        if (fresh) continue;
        EXPECT_TRUE(at->second == "layer_background_sprite" && std::string(e->name) == "layer_background_change")
            << e->name << " shares the routine of " << at->second;
    }
    // The walk above allows this pair to share a routine but does not demand it. Here the sharing
    // is required.
    int32_t a = -1, b = -1;
    ASSERT_TRUE(Function_Find("layer_background_sprite", &a));
    ASSERT_TRUE(Function_Find("layer_background_change", &b));
    EXPECT_EQ(Function_GetEntry(a)->function, Function_GetEntry(b)->function);
}

TEST_F(LayerBuiltinsTest, ReAddingAnInstanceKeepsAnEmptiedDynamicLayerAlive) {
    CRoom* resource = TableRoom(g_RoomResources, 0);
    g_LayerSystem.targetRoomIndex = 0;
    CLayer* dyn = Layer_CreateDynamic(resource, 4);
    const int32_t id = dyn->id;
    Call("layer_add_instance", {Num(id), Num(100009)});
    // The second call takes the old element out before the new one goes in, so the dynamic layer
    // is empty for a moment. An emptied dynamic layer is normally destroyed, and here that would
    // leave the call adding to a layer that is gone.
    Call("layer_add_instance", {Num(id), Num(100009)});
    // Compares the pointer without following it, and stops the test on a mismatch before dyn is
    // read on the next line.
    ASSERT_EQ(Room_FindLayer(resource, id), dyn) << "the layer the instance is added to stays";
    ASSERT_EQ(dyn->elements.count, 1);
    EXPECT_EQ(dyn->elements.first->instanceId, 100009);
}

// A seeded random run of layer builtins on the running room and a resource
// room (through the target room), with sub-ticks between; the invariants of
// both rooms hold after every call.
TEST_F(LayerBuiltinsTest, RandomBuiltinCallsKeepTheInvariants) {
    // Index 2 is the target number that case 18 below switches to.
    CRoom* resource = TableRoom(g_RoomResources, 2);
    // A fixed seed gives the same run each time, so a failing step can be reached again. The
    // braced argument lists below matter for that: their elements are evaluated from left to
    // right, so the draws happen in a fixed order.
    std::mt19937 rng(20261218);
    // UI layers made as such (a UI name given to layer_create changes the
    // kind of a layer already placed among the room layers, which the
    // invariants do not allow).
    for (CRoom* r : {room, resource}) {
        Layer_CreateNamed(r, 10, "ui_a", LAYER_KIND_UI_VIEW);
        Layer_CreateNamed(r, -10, "ui_b", LAYER_KIND_UI_GUI);
    }
    // No layer is called "a", "B" or "ghost" at the start, and layer_create can give out any of
    // the five names. Repeated names are therefore normal during the run.
    const char* names[] = {"a", "B", "ui_a", "ui_b", "ghost"};
    // Ids of the elements made so far, in either room. They are not taken out when an element is
    // destroyed, so later calls also meet ids that are gone, that have another kind or that belong
    // to the other room.
    std::vector<double> elements;
    auto anyName = [&] { return Text(names[rng() % 5]); };
    // A layer argument: a name, an id that may exist, or a number that names nothing.
    auto anyLayer = [&]() -> RValue {
        switch (rng() % 3) {
        case 0: return anyName();
        case 1: return LayerRef(static_cast<int32_t>(rng() % 12));
        default: return Num(static_cast<double>(rng() % 12));
        }
    };
    auto anyElement = [&]() -> RValue {
        // One draw in eight ignores the list and picks a number from 0 to 39, which may or may not
        // name an element. An empty list has to come here too, because a remainder by size 0 is
        // undefined.
        if (elements.empty() || rng() % 8 == 0) return Num(static_cast<double>(rng() % 40));
        return Num(elements[rng() % elements.size()]);
    };
    // Seven depths from -50 to 100 in steps of 25, so layers often share one. The cast to a signed
    // type comes before the subtraction: a draw of 0 gives -50, which unsigned arithmetic would
    // wrap to a huge number.
    auto depth = [&] { return Num(static_cast<double>(int32_t(rng() % 7) * 25 - 50)); };
    // Failed creations return a negative number and are left out.
    auto keep = [&](double id) {
        if (id >= 0) elements.push_back(id);
    };
    for (int step = 0; step < 4000; ++step) {
        // The remainder has to equal the number of cases below, or a new case would never be
        // drawn. Creating named layers, sprites and tiles takes two numbers each, so the rooms
        // fill faster than single destroy calls empty them.
        const unsigned call = rng() % 22;
        switch (call) {
        case 0:
        case 1: Call("layer_create", {depth(), anyName()}); break;
        case 2: Call("layer_create", {depth()}); break;
        case 3: Call("layer_destroy", {anyLayer()}); break;
        case 4: Call("layer_depth", {anyLayer(), depth()}); break;
        case 5: Call("layer_x", {anyLayer(), Num(rng() % 100)}); break;
        case 6:
        case 7: keep(Call("layer_sprite_create", {anyLayer(), Num(1), Num(2), Num(rng() % 4)})); break;
        case 8: keep(Call("layer_background_create", {anyLayer(), Num(rng() % 4)})); break;
        case 9:
        case 10:
            keep(Call("layer_tile_create",
                      {anyLayer(), Num(1), Num(2), Num(rng() % 4), Num(0), Num(0), Num(8), Num(8)}));
            break;
        case 11: Call("layer_sprite_destroy", {anyElement()}); break;
        case 12: Call("layer_tile_destroy", {anyElement()}); break;
        case 13: Call("layer_background_destroy", {anyElement()}); break;
        case 14: Call("layer_element_move", {anyElement(), anyLayer()}); break;
        case 15: Call("layer_tile_region", {anyElement(), Num(1), Num(2), Num(3), Num(4)}); break;
        case 16: Call("layer_sprite_change", {anyElement(), Num(rng() % 4)}); break;
        // Just five instance ids are in play, so the same instance is often added again or moved
        // to another layer, which exercises the instance map.
        case 17: Call("layer_add_instance", {anyLayer(), Num(100000 + rng() % 5)}); break;
        // Switches between the resource room and the running room at even odds. The calls that
        // follow act on that room until the target changes again.
        case 18: Call("layer_set_target_room", {Num(rng() % 2 ? 2 : -1)}); break;
        case 19: Call("layer_reset_target_room", {}); break;
        case 20: Call("layer_tile_exists", {anyLayer(), anyElement()}); break;
        // Removal passes come at random, so destroyed elements usually stay linked and marked for
        // several steps. Layers_Consistent accepts that mark in the type word.
        case 21: Layers_ApplyElementRemovals(); break;
        }
        // Both rooms are checked whichever one was the target, because a call meant for one must
        // leave the other intact. The check is fatal, since further steps on broken lists would
        // hide the first cause, and the message names the step and the case.
        ASSERT_TRUE(Layers_Consistent(room)) << "running room after step " << step << ", call " << call;
        ASSERT_TRUE(Layers_Consistent(resource)) << "resource room after step " << step << ", call " << call;
    }
    // The run can end with the target on the resource room, so it is set back before the fixture
    // takes the rooms apart.
    Call("layer_reset_target_room", {});
}

}  // namespace
