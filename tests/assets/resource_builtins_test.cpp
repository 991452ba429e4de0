// The resource group on a game written by the builder and loaded the way
// the test host's program loads it: assets found by name in kind order,
// references printed by name, tags from the TAGS chunk and at run time,
// object and room resource builtins, and the group's registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "assets/AssetLookup.h"
#include "assets/ResourceBuiltins.h"
#include "core/DebugOutput.h"
#include "gamedata/Objects.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "platform/CommandLine.h"
#include "platform/OsFacts.h"
#include "runtime/LayerHooks.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// Objects o_a (parent o_b), o_b (parent o_c), o_c; "shared" is an object, a
// sprite and a script at once; spr_b, a script scr_move, rooms rm_a, rm_b.
constexpr const char* kGame = R"([game]
name = resources
format_version = 17

[sprite spr_b]
size = 4 4

[sprite shared]
size = 2 2

[object o_c]

[object o_b]
parent = o_c

[object o_a]
parent = o_b
sprite = spr_b
solid = true

[object shared]

[code c_move]
exit.i

[script scr_move]
code = c_move

[script shared]
code = c_move

[font fnt_a]
file = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
size = 8
range = 65 70

[room rm_a]
instance o_a 10 20

[room rm_b]

[tags]
tag = lonely
sprite spr_b = enemy, big
object o_a = enemy
script scr_move = logic
sprite #9 = gone
)";

// Messages of the script errors raised by the latest call. Call and CallExpecting empty it before
// they run a builtin, so a check on it never sees an error from an earlier call.
std::vector<std::string> g_raised;
// Records the error and returns instead of throwing. A builtin therefore carries on after its
// report, which lets the tests check what it answers or leaves unchanged once an error has been
// raised.
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// Gives the printed form of a value, so arrays, references and structs can be compared as one
// string, such as "[ ref room rm_a,ref room rm_b ]".
std::string Text(const RValue& v) {
    std::string out;
    RValue_FormatText(out, &v);
    return out;
}

// Makes a string value that has to be released with RValue_Free. Call does this through held at
// the end of the test, CallExpecting right after the call.
RValue Str(const char* text) {
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}
RValue Num(double d) { return RValue_MakeReal(d); }

// Loads the game text above afresh for each test and catches its output and script errors. Tests
// may therefore change rooms, objects and tags freely, but globals outside the loaded game have to
// be put back by the test that changes them.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test runs in a process of its own, at the same time as others.
        path = ::testing::TempDir() + "/vorrel_resource_test_" + std::to_string(getpid()) + ".win";
        // ASSERT ends SetUp at once, since nothing after this line makes sense without a game
        // file.
        ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kGame).bytes));
        // The reset comes before the parse so that no earlier options mix with -headless, and the
        // options are applied before the game is loaded.
        CommandLine_Reset();
        CommandLine_Parse("vorrel -headless");
        Host_ApplyCommandLine();
        std::string error;
        ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
        // From here on the two kinds of output collect in output and debug for the length of the
        // test. Tests search debug for warnings that are printed and not raised as errors.
        VMOutput_SetCapture(&output, &debug);
        g_ErrorState.headless = true;
        // The hook is global, so the one in place is kept here for TearDown to put back.
        savedRaise = g_VMExceptionHooks.throwScriptError;
        g_VMExceptionHooks.throwScriptError = RecordRaised;
    }
    void TearDown() override {
        // The values are freed while the game is still loaded, before Host_EndGame takes it down.
        for (RValue& v : held) RValue_Free(&v);
        g_VMExceptionHooks.throwScriptError = savedRaise;
        // The capture points at members of this fixture, so it has to be dropped before the
        // fixture is destroyed.
        VMOutput_SetCapture(nullptr, nullptr);
        Host_EndGame();
        std::remove(path.c_str());
        CommandLine_Reset();
    }
    // Calls a builtin by name; string arguments are freed with the test.
    RValue Call(const char* name, std::initializer_list<RValue> args) { return Call(name, std::vector<RValue>(args)); }
    // Runs a builtin with no self or other instance and returns its result. Neither arguments nor
    // result are freed before TearDown, so a result such as a reference or a map can be passed on
    // to later calls.
    RValue Call(const char* name, std::vector<RValue> a) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        // Stored before the call and not after it, so that the arguments are still freed when the
        // error hook throws out of Function_Call.
        for (RValue& v : a) held.push_back(v);
        RValue result = RValue_MakeUndefined();
        Error_ResetState();
        // Set after the reset, so that the call runs headless whatever Error_ResetState does to
        // the flag.
        g_ErrorState.headless = true;
        g_raised.clear();
        Function_Call(index, nullptr, nullptr, static_cast<int>(a.size()), a.data(), result);
        held.push_back(result);
        return result;
    }
    std::string Show(const char* name, std::initializer_list<RValue> args) { return Text(Call(name, args)); }
    std::string LastError() { return g_raised.empty() ? "" : g_raised.back(); }
    // Calls a builtin with arguments the call frees and checks the error it
    // raised ("" = none); the caller frees the result.
    RValue CallExpecting(const char* builtin, std::vector<RValue> args, const char* expected) {
        // Unlike Call, this keeps nothing in held. EXPECT is used because ASSERT can only return
        // from a void function, and the test on index below then skips the call when the name is
        // not found.
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(builtin, &index)) << builtin;
        RValue result = RValue_MakeUndefined();
        Error_ResetState();
        g_ErrorState.headless = true;
        g_raised.clear();
        if (index >= 0) Function_Call(index, nullptr, nullptr, static_cast<int>(args.size()), args.data(), result);
        const std::string error = LastError();
        // The expected text only has to occur somewhere in the message. An empty expectation needs
        // its own branch, because searching for an empty string succeeds in any message and would
        // hide an unwanted error.
        if (*expected) EXPECT_NE(error.find(expected), std::string::npos) << builtin << ": " << error;
        else EXPECT_EQ(error, "") << builtin;
        // The arguments are used up here. A value handed to this function must not be used again
        // afterwards, nor passed through Call as well, which would free it a second time.
        for (RValue& v : args) RValue_Free(&v);
        return result;
    }

    std::string path, output, debug;
    void (*savedRaise)(const ScriptErrorInfo&) = nullptr;
    // Arguments and results of Call, released together in TearDown.
    std::vector<RValue> held;
};

TEST_F(ResourceTest, NamesResolveInKindOrderAndReferencesPrintByName) {
    struct Case {
        const char* name;
        const char* index;  // asset_get_index
        double type;        // asset_get_type
    } const cases[] = {
        {"rm_a", "ref room rm_a", 3},
        {"o_a", "ref object o_a", 0},
        {"shared", "ref object shared", 0},  // object before sprite before script
        {"spr_b", "ref sprite spr_b", 1},
        {"fnt_a", "ref font fnt_a", 6},
        {"scr_move", "ref script scr_move", 5},
        {"draw_sprite", "ref script draw_sprite", 5},
        {"@@NewObject@@", "-1", -1},  // never a builtin by name
        {"nothing", "-1", -1},
    };
    // The index column is compared as printed text, which covers both the kind and the name of the
    // reference. A name that is not found gives a plain -1 for the index and for the type.
    for (const Case& c : cases) {
        EXPECT_EQ(Show("asset_get_index", {Str(c.name)}), c.index) << c.name;
        EXPECT_EQ(Call("asset_get_type", {Str(c.name)}).real, c.type) << c.name;
    }
    int32_t kind = -1;
    // Game scripts and builtins share the script kind. Script ids start at SCRIPT_ID_BASE, while a
    // builtin is known by its own function index, as the next checks show.
    EXPECT_GE(Asset_Find("scr_move", &kind), SCRIPT_ID_BASE);
    int32_t builtin = -1;
    ASSERT_TRUE(Function_Find("draw_sprite", &builtin));
    EXPECT_EQ(Asset_Find("draw_sprite", &kind), builtin);
    // The way back from index to name has to work for a builtin as well, not just for the scripts
    // of the game.
    EXPECT_STREQ(Asset_GetName(builtin, ASSETKIND_SCRIPT), "draw_sprite");
    // A reference gives back its plain index, also for an emptied slot.
    const RValue ref = Call("asset_get_index", {Str("rm_b")});
    // rm_b is the second room in the file, so its index is 1.
    EXPECT_EQ(Call("asset_get_index", {ref}).real, 1);
    EXPECT_EQ(Call("asset_get_index", {RValue_MakeRef(REFTAG_SPRITE, 77)}).real, 77);
    EXPECT_EQ(Call("asset_get_type", {RValue_MakeRef(REFTAG_SPRITE, 77)}).real, 1);
    // A reference to a list is not an asset, so the answer is -1 and not the 0 it carries.
    EXPECT_EQ(Call("asset_get_index", {RValue_MakeRef(REFTAG_DS_LIST, 0)}).real, -1);
    // The kind numbers have a gap: 12 has no name although 13 has one. Numbers below the range
    // read as unknown too.
    EXPECT_STREQ(AssetKind_GetName(12), "unknown");
    EXPECT_STREQ(AssetKind_GetName(13), "tile set");
    EXPECT_STREQ(AssetKind_GetName(-1), "unknown");
}

TEST_F(ResourceTest, AssetIdsListEachKind) {
    EXPECT_EQ(Show("asset_get_ids", {Num(3)}), "[ ref room rm_a,ref room rm_b ]");
    EXPECT_EQ(Show("asset_get_ids", {Num(1)}), "[ ref sprite spr_b,ref sprite shared ]");
    EXPECT_EQ(Show("asset_get_ids", {Num(5)}), "[ ref script scr_move,ref script shared ]");
    // Numbers that stand for no asset kind give an empty array, whether they fall in the gap,
    // above the range or below it.
    for (double empty : {12.0, 99.0, -1.0}) EXPECT_EQ(Show("asset_get_ids", {Num(empty)}), "[  ]") << empty;
    // Objects are looked up one by one in the text, so this check does not depend on the order in
    // which they are listed.
    const std::string objects = Show("asset_get_ids", {Num(0)});
    for (const char* o : {"o_a", "o_b", "o_c", "shared"})
        EXPECT_NE(objects.find(std::string("ref object ") + o), std::string::npos) << objects;
}

TEST_F(ResourceTest, TagsFromTheFileAndAtRunTime) {
    // The tags come back in the order the file gives them.
    EXPECT_EQ(Show("asset_get_tags", {Str("spr_b")}), "[ \"enemy\",\"big\" ]");
    EXPECT_EQ(Show("asset_get_tags", {Str("scr_move")}), "[ \"logic\" ]") << "a script entry keyed by position";
    // Each asset once, in map order; a stale sprite slot is listed by id,
    // not by name.
    const std::string ids = Show("tag_get_asset_ids", {Str("enemy"), Num(1)});
    // o_a carries the tag enemy as well, but kind 1 asks for sprites only, so it has to be left
    // out.
    EXPECT_EQ(ids, "[ ref sprite spr_b ]");
    EXPECT_NE(Show("tag_get_asset_ids", {Str("gone"), Num(1)}).find("ref sprite 9"), std::string::npos);
    EXPECT_EQ(Show("tag_get_assets", {Str("gone")}), "[  ]");
    // Type -1: each reference names its own kind.
    const std::string any = Show("tag_get_asset_ids", {Str("enemy"), Num(-1)});
    EXPECT_NE(any.find("ref object o_a"), std::string::npos) << any;
    EXPECT_NE(any.find("ref sprite spr_b"), std::string::npos) << any;

    // The result tells whether a tag was really added: 1 the first time, 0 for a repeat, an empty
    // text or an unknown asset.
    EXPECT_EQ(Call("asset_add_tags", {Str("rm_a"), Str("x")}).real, 1);
    EXPECT_EQ(Call("asset_add_tags", {Str("rm_a"), Str("x")}).real, 0) << "already held";
    EXPECT_EQ(Call("asset_add_tags", {Str("rm_a"), Str("")}).real, 0) << "the empty text is never a tag";
    EXPECT_EQ(Call("asset_add_tags", {Str("no_such_asset"), Str("y")}).real, 0);
    // The tag lonely is in the game's tag list but no asset holds it, while never_made below is
    // not in the list at all. Both have to read as not held.
    EXPECT_EQ(Call("asset_has_tags", {Str("spr_b"), Str("lonely")}).real, 0);
    EXPECT_EQ(Call("asset_has_any_tag", {Str("spr_b"), Str("never_made")}).real, 0);
    EXPECT_EQ(Call("asset_has_tags", {Str("spr_b"), Str("big")}).real, 1);

    // Removing moves the last tag into the gap.
    Call("asset_add_tags", {Str("rm_b"), Str("a")});
    Call("asset_add_tags", {Str("rm_b"), Str("b")});
    Call("asset_add_tags", {Str("rm_b"), Str("c")});
    EXPECT_EQ(Call("asset_remove_tags", {Str("rm_b"), Str("a")}).real, 1);
    // From a, b, c the removal of a puts c into slot 0 and shortens the list, which gives c, b. A
    // removal that kept the order would give b, c.
    EXPECT_EQ(Show("asset_get_tags", {Str("rm_b")}), "[ \"c\",\"b\" ]");
    EXPECT_EQ(Call("asset_clear_tags", {Str("rm_b")}).real, 1);
    EXPECT_EQ(Show("asset_get_tags", {Str("rm_b")}), "[  ]");
    EXPECT_EQ(Call("asset_clear_tags", {Str("rm_b")}).real, 1) << "the entry stays";
}

TEST_F(ResourceTest, TagArgumentsAndErrors) {
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;  // "" = none
    };
    // A bare number does not say which kind it belongs to, so the type argument is required. With
    // a name, the type must agree with the kind found: spr_b is a sprite (1), the call says object
    // (0). A wrong argument to tag_get_assets raises nothing and only prints a warning.
    const Case cases[] = {
        {"asset_get_tags", {Num(3)}, "asset_get_tags() - asset type argument is required for numeric asset indexes"},
        {"asset_get_tags",
         {Str("spr_b"), Num(0)},
         "asset_get_tags() - asset 'spr_b' is a sprite, but optional asset type argument specified a object"},
        {"asset_has_tags", {Str("spr_b")}, "asset_has_tags() - wrong number of arguments"},
        {"tag_get_assets", {Num(5)}, ""},
    };
    for (const Case& c : cases) {
        // Each row serves for a single call, because CallExpecting frees the arguments it is
        // given.
        RValue result = CallExpecting(c.builtin, c.args, c.error);
        RValue_Free(&result);
    }
    // The warning comes from the last case of the table. The captured text keeps growing during
    // the test, so it can be checked after the loop.
    EXPECT_NE(debug.find("tag_get_assets: parameter 1 should be string or array of strings"), std::string::npos)
        << debug;
    // Sprites are numbered in file order: spr_b is 0 and shared is 1.
    EXPECT_EQ(Show("asset_get_tags", {Num(1), Num(1)}), "[  ]") << "sprite 1 has no tags";
    EXPECT_EQ(Show("asset_get_tags", {Num(0), Num(1)}), "[ \"enemy\",\"big\" ]") << "sprite 0 by number";
}

// The sprite builtins that validate their sprite raise the reference error
// (the builtin, argument 1, the index and the sprite count) and, when the
// report returns, answer -1 or change nothing; the others answer quietly.
TEST_F(ResourceTest, SpriteArgumentsAreCheckedWhereTheBuiltinValidatesThem) {
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;  // "" = none
        double result;      // NaN: not a number
    };
    // Marks the rows whose result is not compared. NaN is unequal even to itself, so the loop has
    // to ask isnan and cannot use ==.
    const double none = std::nan("");
    // The game has two sprites, 0 and 1, so the "max" in the messages is the count and index 2 is
    // already the first invalid one. The last three rows use builtins that answer without an
    // error.
    const Case cases[] = {
        {"sprite_get_height",
         {Num(-5)},
         "sprite_get_height argument 1 invalid reference to (sprite) - requested -5 max is 2",
         -1},
        {"sprite_get_xoffset",
         {Num(99)},
         "sprite_get_xoffset argument 1 invalid reference to (sprite) - requested 99 max is 2",
         -1},
        {"sprite_get_bbox_mode",
         {Num(2)},
         "sprite_get_bbox_mode argument 1 invalid reference to (sprite) - requested 2 max is 2",
         -1},
        {"sprite_set_offset",
         {Num(-1), Num(3), Num(3)},
         "sprite_set_offset argument 1 invalid reference to (sprite) - requested -1 max is 2",
         none},
        {"sprite_set_bbox_mode",
         {Num(7), Num(1)},
         "sprite_set_bbox_mode argument 1 invalid reference to (sprite) - requested 7 max is 2",
         none},
        {"sprite_collision_mask",
         {Num(-2), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)},
         "sprite_collision_mask argument 1 invalid reference to (sprite) - requested -2 max is 2",
         none},
        {"sprite_get_number", {Num(-5)}, "", -1},
        {"sprite_get_width", {Num(99)}, "", -1},
        {"sprite_get_height", {Num(0)}, "", 4},
    };
    for (const Case& c : cases) {
        RValue result = CallExpecting(c.builtin, c.args, c.error);
        if (!std::isnan(c.result)) {
            EXPECT_EQ(RValue_ToReal(&result), c.result) << c.builtin;
        }
        RValue_Free(&result);
    }
    // Modes outside 0..2 leave the mode as it was.
    Call("sprite_set_bbox_mode", {Num(0), Num(2)});
    // The mode is set to 2 first so that the refused 7 can be told apart from a reset to 0.
    Call("sprite_set_bbox_mode", {Num(0), Num(7)});
    EXPECT_EQ(Call("sprite_get_bbox_mode", {Num(0)}).real, 2);
}

TEST_F(ResourceTest, ObjectBuiltins) {
    int32_t kind = -1;
    // The object numbers are looked up by name, so the test does not rely on the order in which
    // the objects were numbered.
    const int32_t a = Asset_Find("o_a", &kind), b = Asset_Find("o_b", &kind), c = Asset_Find("o_c", &kind);
    EXPECT_EQ(Show("object_get_name", {Num(a)}), "o_a");
    EXPECT_EQ(Show("object_get_name", {Num(999)}), "<undefined>");
    EXPECT_EQ(Show("object_get_sprite", {Num(a)}), "ref sprite spr_b");
    EXPECT_EQ(Call("object_get_solid", {Num(a)}).real, 1);
    // Object 0 exists, but the reference names a sprite. The kind of the reference has to match,
    // not just its number.
    EXPECT_EQ(Call("object_exists", {RValue_MakeRef(REFTAG_SPRITE, 0)}).real, 0);
    // o_a reaches o_c in two steps, through o_b. The relation goes one way only, and an object is
    // not its own ancestor.
    EXPECT_EQ(Call("object_is_ancestor", {Num(a), Num(c)}).real, 1);
    EXPECT_EQ(Call("object_is_ancestor", {Num(c), Num(a)}).real, 0);
    EXPECT_EQ(Call("object_is_ancestor", {Num(a), Num(a)}).real, 0);
    Call("object_set_visible", {Num(b), Num(0)});
    EXPECT_EQ(Call("object_get_visible", {Num(b)}).real, 0);

    // The object count is one past the last valid index, the smallest number that must be refused.
    Call("object_get_sprite", {Num(g_ObjectCount)});
    EXPECT_NE(LastError().find("argument 1 invalid reference to (object) - requested"), std::string::npos)
        << LastError();
    // A parent cycle made at run time ends the ancestor walk.
    Object_Find(c)->parentIndex = a;
    // The parents now run o_a, o_b, o_c and back to o_a. Looking for 999, which is never met,
    // would go round for ever if the walk did not stop by itself.
    EXPECT_EQ(Call("object_is_ancestor", {Num(a), Num(999)}).real, 0);
    // o_c had no parent in the file, so -1 restores it before the game is taken down.
    Object_Find(c)->parentIndex = -1;
}

TEST_F(ResourceTest, RoomBuiltins) {
    EXPECT_EQ(Call("room_exists", {RValue_MakeUndefined()}).real, 0);
    EXPECT_EQ(Call("room_exists", {RValue_MakeRef(REFTAG_SPRITE, 0)}).real, 0);
    EXPECT_EQ(Call("room_exists", {Num(0)}).real, 1);
    EXPECT_EQ(Show("room_get_name", {Num(7)}), "<undefined>");
    // A view number out of range is answered with neutral values: five zeros for the viewport and
    // -1 for the camera.
    EXPECT_EQ(Show("room_get_viewport", {Num(0), Num(8)}), "[ 0,0,0,0,0 ]");
    EXPECT_EQ(Call("room_get_camera", {Num(0), Num(8)}).real, -1);
    Call("room_set_width", {Num(-1), Num(100)});
    EXPECT_NE(LastError().find("invalid reference to (room)"), std::string::npos);
    Call("room_set_width", {Num(1), Num(333)});
    // Read from the room record itself, so the check does not depend on another builtin.
    EXPECT_EQ(g_RoomResources.At(1)->width, 333);
    Call("room_set_viewport", {Num(1), Num(2), Num(1), Num(5), Num(6), Num(70), Num(80)});
    // The first element is the visible flag given as 1, followed by x, y, width and height in the
    // order they were set.
    EXPECT_EQ(Show("room_get_viewport", {Num(1), Num(2)}), "[ 1,5,6,70,80 ]");
    // Copying a room that does not exist makes no room and gives an invalid room reference.
    EXPECT_EQ(Show("room_duplicate", {Num(-5)}), "ref room -1");
    EXPECT_EQ(Call("room_set_background_colour", {Num(0), Num(0), Num(0)}).real, 0);

    const std::string info = Show("room_get_info", {Num(0)});
    for (const char* member : {"width", "views", "layers", "instances", "object_index : \"o_a\"", "x : 10"})
        EXPECT_NE(info.find(member), std::string::npos) << member << " in " << info;
    // The numbers after the room switch parts of the report on or off. The last one given here is
    // for the layers, the one before it for the instances; left out, as in the call above, both
    // are included.
    const std::string noLayers = Show("room_get_info", {Num(0), Num(1), Num(1), Num(0)});
    EXPECT_EQ(noLayers.find("layers"), std::string::npos) << noLayers;
    // A creation code index near the top of the file's word reads as itself
    // plus the id base, without wrapping.
    CCodeBlock creation;
    // The id base is 100000, so 2147483647 + 100000 = 2147583647, which no longer fits in 32
    // signed bits. A 32-bit sum would come out negative.
    creation.m_codeIndex = INT32_MAX;
    CCodeBlock* const kept = g_RoomResources.At(0)->creationCode;
    g_RoomResources.At(0)->creationCode = &creation;
    const std::string top = Show("room_get_info", {Num(0), Num(0), Num(0), Num(0)});
    // The room must not keep a pointer to the local block above, so its own pointer goes back
    // before the result is checked.
    g_RoomResources.At(0)->creationCode = kept;
    EXPECT_NE(top.find("creationCode : 2147583647"), std::string::npos) << top;

    // A room copy keeps its own instance table: adding to and clearing the
    // resource frees the table the copy was made from.
    const std::string copy = Show("room_duplicate", {Num(0)});
    // The file has rooms 0 and 1, so the copy takes index 2 and is named after it. This also shows
    // that the failed copy of room -5 used up no index.
    EXPECT_EQ(copy, "ref room __newroom2");
    // The order matters: room 1 takes its copy first, and only then is room 0 changed and cleared.
    // Room 1 must still list o_a afterwards, while room 0 lists no instance.
    Call("room_assign", {Num(1), Num(0)});
    Call("room_instance_add", {Num(0), Num(1), Num(2), Num(0)});
    Call("room_instance_clear", {Num(0)});
    EXPECT_NE(Show("room_get_info", {Num(1), Num(0), Num(1), Num(0)}).find("object_index : \"o_a\""),
              std::string::npos);
    EXPECT_EQ(Show("room_get_info", {Num(0), Num(0), Num(1), Num(0)}).find("object_index"), std::string::npos);
}

// A script error that a try block catches, raised while a room is copied:
// room_assign and room_duplicate leave no room record behind (the leak
// checker watches) and the rooms table stays whole.
TEST_F(ResourceTest, AnErrorWhileARoomIsCopiedLeavesNoRoomBehind) {
    struct Raised {};
    // This hook leaves by an exception, unlike RecordRaised, so the code after the error in the
    // builtin is not run and the cleanup has to happen while the stack unwinds.
    g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo&) { throw Raised{}; };
    // The layer hooks are global and TearDown does not restore them, so the test keeps the old one
    // and puts it back itself.
    const auto copy = g_LayerHooks.copy;
    // Raising from the layer copy makes the error strike in the middle of copying a room.
    g_LayerHooks.copy = [](CRoom*, const CRoom*) { Error_Raise("layers cannot be copied"); };
    const int32_t rooms = g_RoomResources.Count();
    EXPECT_THROW(Call("room_assign", {Num(1), Num(0)}), Raised);
    // A failed room_assign leaves the table at its old length, and the target room still has a
    // record in its slot.
    EXPECT_EQ(g_RoomResources.Count(), rooms);
    EXPECT_NE(g_RoomResources.At(1), nullptr);
    EXPECT_THROW(Call("room_duplicate", {Num(0)}), Raised);
    g_LayerHooks.copy = copy;
    g_VMExceptionHooks.throwScriptError = RecordRaised;
    // room_duplicate takes its slot before the copy fails, so the table is one longer even though
    // the call threw. The new slot must still answer for its name.
    ASSERT_EQ(g_RoomResources.Count(), rooms + 1);
    EXPECT_EQ(std::string(Room_GetName(rooms)), "__newroom" + std::to_string(rooms));
}

TEST_F(ResourceTest, GroupIsRegisteredInOrderWithTheStubFamilies) {
    // The resource names that this build brings take consecutive indices.
    int32_t first = -1, next = -1;
    ASSERT_TRUE(Function_Find("object_exists", &first));
    ASSERT_TRUE(Function_Find("object_get_name", &next));
    EXPECT_EQ(next, first + 1);
    ASSERT_TRUE(Function_Find("asset_clear_tags", &next));
    int32_t has = -1;
    ASSERT_TRUE(Function_Find("asset_has_any_tag", &has));
    EXPECT_EQ(next, has + 1);
    // The platform group follows, its last step the language's own 27
    // builtins, the Windows 8 and UWP stubs right after it.
    int32_t lastConsole = -1, firstWin8 = -1, lastUwp = -1;
    ASSERT_TRUE(Function_Find("switch_mask_profanity", &lastConsole));
    ASSERT_TRUE(Function_Find("win8_livetile_tile_notification", &firstWin8));
    ASSERT_TRUE(Function_Find("uwp_device_touchscreen_available", &lastUwp));
    // The 27 builtins fill the places lastConsole + 1 to lastConsole + 27, so the first Windows 8
    // stub comes at + 28.
    EXPECT_EQ(firstWin8, lastConsole + 27 + 1);
    // The two stub families have 33 + 21 = 54 entries in a row, so the last one lies 53 places
    // after the first.
    EXPECT_EQ(lastUwp, firstWin8 + 33 + 21 - 1);

    struct Stub {
        const char* name;
        const char* result;
    } const stubs[] = {
        {"ps4_share_video_enable", "-1"}, {"switch_get_operation_mode", "-1"}, {"achievement_login", "0"},
        {"clickable_add", "0"},           {"extension_stubfunc_string", ""},   {"win8_search_disable", "0"},
        {"uwp_appbar_enable", "0"},       {"iap_status", "undefined"},         {"device_get_tilt_x", "0"},
        {"os_request_permission", "0"},
    };
    for (const Stub& st : stubs) {
        // Each stub is given the arguments it is registered with (undefined).
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(st.name, &index)) << st.name;
        const BuiltinFunctionEntry* entry = Function_GetEntry(index);
        ASSERT_NE(entry, nullptr);
        // A count of zero or less passes no arguments. Without this test a negative count would
        // turn into a huge size_t and the vector could not be built.
        const size_t count = entry->argumentCount > 0 ? size_t(entry->argumentCount) : 0;
        EXPECT_EQ(Text(Call(st.name, std::vector<RValue>(count, RValue_MakeUndefined()))), st.result) << st.name;
    }
    // These warnings were printed by the win8_ and uwp_ stubs called in the loop above.
    EXPECT_NE(debug.find("Windows8 functionality not supported"), std::string::npos);
    EXPECT_NE(debug.find("Windows UWP functionality not supported"), std::string::npos);
    // The value itself is left open; two calls just have to agree.
    EXPECT_EQ(Call("cloud_synchronise", {}).real, Call("cloud_synchronise", {}).real);
}

TEST_F(ResourceTest, OsInfoMapHoldsItsKeys) {
    const RValue map = Call("os_get_info", {});
    ASSERT_EQ(RValue_GetKind(&map), uint32_t{VALUE_REF});
    const RValue second = Call("os_get_info", {});
    EXPECT_NE(Ref_Index(&map), Ref_Index(&second)) << "a new map on every call";
    // Only the presence of the keys is checked, since their values depend on the machine and its
    // adapter.
    for (const char* key : {"video_adapter_description", "video_adapter_vendorid", "video_adapter_deviceid",
                            "video_adapter_subsysid", "video_adapter_revision", "video_adapter_dedicatedvideomemory",
                            "video_adapter_dedicatedsystemmemory", "video_adapter_sharedsystemmemory",
                            "video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain", "udid", "is64bit"})
        EXPECT_EQ(Call("ds_map_exists", {map, Str(key)}).real, 1) << key;
    EXPECT_EQ(Show("os_get_config", {}), "Default");
    Call("os_is_network_connected", {Num(4)});
    EXPECT_NE(LastError().find("unsupported attempt_connection parameter (4)"), std::string::npos);
}

TEST_F(ResourceTest, UrlOpenRefusesBadTextsAndQuotesWhatItOpens) {
    // The space becomes %20 and the quote %22, so the address stays one word on the command line.
    // PlatformUrl_LastCommandLine gives the text to compare.
    EXPECT_EQ(Call("url_open", {Str("https://example.org/a b\"c")}).real, 0);
    EXPECT_EQ(PlatformUrl_LastCommandLine(), "xdg-open https://example.org/a%20b%22c");
    struct Case {
        const char* url;
        const char* error;
    } const cases[] = {
        {"no_such_file.txt", "Protocol missing from URL"},
        {"C:nothing", "Protocol missing from URL"},
        {"JavaScript:alert(1)", "Requested URI protocol is not supported."},
        {"FILE:/etc/passwd", "Requested URI protocol is not supported."},
    };
    // A file name without a colon has no protocol, and C: counts as a drive and not as one. The
    // mixed and upper case rows show that protocols are compared without regard to case.
    for (const Case& c : cases) {
        Call("url_open", {Str(c.url)});
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.url << ": " << LastError();
    }
    Call("url_open", {Num(3)});
    EXPECT_EQ(LastError(), "Illegal argument type");
}

TEST_F(ResourceTest, ReleaseModeSwapsTheGridRoutinesAndBack) {
    int32_t get = -1;
    ASSERT_TRUE(Function_Find("ds_grid_get", &get));
    // The routine is kept as a pointer because the mode changes the function in the entry, while
    // the index found for the name stays valid.
    const BuiltinFunction checked = Function_GetEntry(get)->function;
    Call("lkl_release_mode", {Num(1)});
    EXPECT_NE(Function_GetEntry(get)->function, checked);
    // The fast routine still reads nothing outside the grid.
    const RValue grid = Call("ds_grid_create", {Num(2), Num(2)});
    EXPECT_EQ(Show("ds_grid_get", {grid, Num(5), Num(9)}), "undefined");
    // Switching back has to restore the very same routine, not just one that behaves like it.
    Call("lkl_release_mode", {Num(0)});
    EXPECT_EQ(Function_GetEntry(get)->function, checked);
}

TEST(TileRuns, RepeatAndLiteralRuns) {
    // 0x83 then 7: four sevens; 0x02 then 1, 2: two literal words.
    const uint8_t data[] = {0x83, 7, 0, 0, 0, 0x02, 1, 0, 0, 0, 2, 0, 0, 0};
    // The top bit marks a repeat: 0x83 holds 3 in its low bits and means 3 + 1 = 4 copies. Without
    // that bit the count is taken as it is, so 0x02 is followed by two words. Each word is four
    // bytes, lowest first, and the last argument is the number of cells wanted.
    EXPECT_EQ(RoomInfo_DecodeTileRuns(data, sizeof data, 6), (std::vector<uint32_t>{7, 7, 7, 7, 1, 2}));
    // Three bytes hold the run's head and only half of its word. The result still has the four
    // cells asked for, all 0.
    EXPECT_EQ(RoomInfo_DecodeTileRuns(data, 3, 4), (std::vector<uint32_t>{0, 0, 0, 0})) << "a cut run reads 0";
}

}  // namespace

// The input, GUI size and hash names sit at their places among the platform
// group, between the names around them.
TEST_F(ResourceTest, PlatformGroupPlacesInputGuiAndHashNames) {
    // Within each list the names must have consecutive indices. The lists are not compared with
    // each other, so new names may be registered between them but not inside one.
    const std::vector<std::vector<const char*>> runs = {
        {"iap_purchase_details", "virtual_key_add", "virtual_key_delete", "virtual_key_show", "virtual_key_hide",
         "push_local_notification"},
        {"code_is_compiled", "display_get_dpi_x", "display_get_dpi_y", "display_set_gui_size", "display_get_gui_width",
         "display_get_gui_height", "display_set_gui_maximise", "display_set_gui_maximize", "achievement_login_status",
         "Zubo_IsKeypadOpen", "device_mouse_check_button", "device_mouse_check_button_pressed",
         "device_mouse_check_button_released", "device_mouse_x", "device_mouse_y", "device_mouse_raw_x",
         "device_mouse_raw_y"},
        {"window_has_focus", "base64_encode", "base64_decode", "md5_string_unicode", "md5_string_utf8", "md5_file",
         "sha1_string_unicode", "sha1_string_utf8", "sha1_file", "os_is_network_connected"},
        {"kv_share", "debug_input_record", "debug_input_save", "debug_input_playback", "ps4_gamepad_reset_color"},
    };
    for (const auto& run : runs) {
        // Starts again for each list, so its first name is only looked up and has nothing to
        // follow.
        int32_t previous = -1;
        for (const char* name : run) {
            int32_t index = -1;
            ASSERT_TRUE(Function_Find(name, &index)) << name;
            if (previous >= 0) {
                EXPECT_EQ(index, previous + 1) << name;
            }
            previous = index;
        }
    }
}

TEST_F(ResourceTest, GuiSizeFollowsTheWindowUnlessSetOrScaled) {
    // The window size is a global that the fixture does not restore, so it is saved here and put
    // back at the end.
    const int32_t w = g_Device.windowWidth, h = g_Device.windowHeight;
    g_Device.windowWidth = 1920;
    g_Device.windowHeight = 1080;
    struct Case {
        std::vector<RValue> maximise;  // empty: display_set_gui_size(1280, 720)
        bool setSize;
        double width, height;
    } const cases[] = {
        {{}, true, 1280, 720},
        {{Num(2), Num(2)}, false, 960, 540},
        {{Num(-1), Num(-1)}, false, 1920, 1080},  // keeps the scale at 1
        {{}, false, 1920, 1080},                  // no arguments: scale 1
        {{Num(0), Num(4)}, false, 1920, 270},     // a scale of 0 counts as 1
        {{Num(3), Num(3), Num(10), Num(20)}, false, 640, 360},
    };
    // The GUI size is the window size divided by the scale: 1920 / 2 = 960 and 1080 / 4 = 270. The
    // offsets 10 and 20 in the last row do not change it. The rows run on the same state, so the
    // second also shows that a scale replaces the fixed size set by the first.
    for (const Case& c : cases) {
        if (c.setSize) EXPECT_EQ(Call("display_set_gui_size", {Num(1280), Num(720)}).real, 0);
        else {
            int32_t index = -1;
            ASSERT_TRUE(Function_Find("display_set_gui_maximise", &index));
            std::vector<RValue> args = c.maximise;
            RValue result{};
            Function_Call(index, nullptr, nullptr, static_cast<int>(args.size()), args.data(), result);
        }
        EXPECT_EQ(Call("display_get_gui_width", {}).real, c.width) << c.width;
        EXPECT_EQ(Call("display_get_gui_height", {}).real, c.height) << c.height;
    }
    // A fixed size stays whatever the window does; a maximised GUI follows it.
    Call("display_set_gui_size", {Num(1280), Num(720)});
    // Only the width changes. The fixed size stays at 1280, while scale 2 gives 800 / 2 = 400.
    g_Device.windowWidth = 800;
    EXPECT_EQ(Call("display_get_gui_width", {}).real, 1280);
    Call("display_set_gui_maximize", {Num(2), Num(2)});
    EXPECT_EQ(Call("display_get_gui_width", {}).real, 400);
    // The test host has no screen to ask for its density.
    EXPECT_EQ(Call("display_get_dpi_x", {}).real, 96);
    EXPECT_EQ(Call("display_get_dpi_y", {}).real, 96);
    g_Device.windowWidth = w;
    g_Device.windowHeight = h;
}

TEST_F(ResourceTest, OsInfoDescribesTheDeviceAdapter) {
    const RValue map = Call("os_get_info", {});
    // The pointer is tested first because there may be no device object at all. The description is
    // then expected to be empty.
    const bool device = g_GpuDevice && g_GpuDevice->HasDevice();
    EXPECT_EQ(Show("ds_map_find_value", {map, Str("video_adapter_description")}), device ? "Vorrel null device" : "");
    // The native objects are pointers (null: the null device has none), as
    // is window_device.
    const RValue d3d = Call("ds_map_find_value", {map, Str("video_d3d11_device")});
    EXPECT_EQ(RValue_GetKind(&d3d), uint32_t{VALUE_PTR});
    const RValue windowDevice = Call("window_device", {});
    EXPECT_EQ(RValue_GetKind(&windowDevice), uint32_t{VALUE_PTR});
    // Both builtins must report the same native device. With the null device that means two null
    // pointers, which still have to be of the pointer kind.
    EXPECT_EQ(windowDevice.ptr, d3d.ptr);
}
