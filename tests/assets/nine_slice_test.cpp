// The nine-slice object of a loaded game's sprite on the null device: its
// properties with their checks and messages, the three builtins, and the
// holder that keeps a sprite's nine-slice alive across collections until the
// sprite lets it go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameDataTestSupport.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInfo.h"
#include "assets/SpriteInstall.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "host/NullFixture.h"
#include "runtime/GameRun.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Drives nine-slice objects the way a script does: builtins are looked up by name, and properties
// go through the accessors on the class prototype. Each test starts from a newly loaded project of
// two sprites, a box with no nine-slice and a panel whose record carries one. Script errors are
// collected in g_raised and debug text is captured, so a test reads both after a call and empties
// them before the next check that needs an exact match. Ownership is checked through the sprite's
// own pointers and by looking for addresses in the object table after forced collections.
std::vector<std::string> g_raised;

class NineSliceObjectTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        // The tests name sprites by number, 0 for spr_box and 1 for spr_panel, so the order of
        // these sections matters.
        game = gdtest::LoadProject(R"([game]
name = slices

[sprite spr_box]
size = 16 12
colour = 0xFF0000FF

[sprite spr_panel]
size = 24 24
record = 3
nineslice = 8 8 8 8 1 0 1 0 0 4
)");
        // A fatal failure in SetUp skips the test body, so no test runs against a project that did
        // not load.
        ASSERT_TRUE(game.loaded) << output << debug;
        // Guarded so that builtins already in the function table are not registered a second time.
        if (!Function_IsRegistered("sprite_nineslice_create")) Sprites_RegisterBuiltins();
        g_raised.clear();
        // The hook records the message and returns instead of throwing, so the failing builtin or
        // accessor runs on to its end. That lets the tests check the returned value and the
        // untouched object after an error.
        g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { g_raised.push_back(info.message); };
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        DebugOutput_ResetSinks();
        // The loader environment was given the addresses of output and debug, which die with the
        // fixture, so it has to drop them here.
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        NullGraphicsTest::TearDown();
    }
    // Calls a builtin with no self or other instance. An unknown name fails the test but still
    // returns undefined, so the caller goes on to its own checks.
    static RValue Call(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        // Makes this entry the current builtin for the length of the call; the scope ends when the
        // function returns.
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        return result;
    }
    // Checks both the value kind and the object kind before the static_cast, which checks nothing
    // itself. Any other value gives null, which callers assert on.
    static CNineSlice* SliceOf(const RValue& v) {
        return RValue_GetKind(&v) == VALUE_OBJECT && v.obj && v.obj->m_objectKind == OBJECT_KIND_NINESLICE
                   ? static_cast<CNineSlice*>(v.obj)
                   : nullptr;
    }
    // Wraps the pointer without rooting it, so something else must keep the object alive while the
    // value is in use.
    static RValue Object(CScriptObject* o) {
        RValue v;
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // The property's accessor, found on the class prototype.
    static CScriptObject* Accessor(CNineSlice* ns, const char* name) {
        RValue* slot = ns && ns->m_prototype ? ns->m_prototype->FindMember(name) : nullptr;
        return slot && RValue_GetKind(slot) == VALUE_OBJECT ? slot->obj : nullptr;
    }
    static RValue Get(CNineSlice* ns, const char* name, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        RValue out = RValue_MakeUndefined();
        CScriptObject* a = Accessor(ns, name);
        EXPECT_NE(a, nullptr) << name;
        // Accessors are shared through the prototype, so the object itself is passed as self to
        // say whose property is read.
        if (a) Property_Get(&out, a, reinterpret_cast<CInstance*>(ns), index);
        return out;
    }
    // Takes the value by copy because Property_Set wants its address.
    static void Set(CNineSlice* ns, const char* name, RValue value, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        CScriptObject* a = Accessor(ns, name);
        EXPECT_NE(a, nullptr) << name;
        if (a) Property_Set(a, &value, reinterpret_cast<CInstance*>(ns), index);
    }
    static RValue Array(std::vector<double> values) {
        RValue v = RValue_MakeUndefined();
        ValueArray* a = ValueArray_Create();
        for (double d : values) {
            const RValue e = RValue_MakeReal(d);
            a->Push(&e);
        }
        v.arr = a;
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        return v;
    }
    static std::vector<int32_t> Modes(const CNineSlice* ns) {
        return std::vector<int32_t>(ns->m_tileModes, ns->m_tileModes + 5);
    }
    // Whether the object is still in the collector's table (it may have
    // moved to another slot). Only the address is compared.
    static bool Alive(const CScriptObject* o) {
        for (int32_t i = 0; i < ObjectTable_Capacity(); ++i)
            if (ObjectTable_Get(i) == o) return true;
        return false;
    }
    // Reading also clears, so each call returns only the text since the last one. A bare call just
    // throws away earlier text.
    static std::string Printed() {
        const std::string text = DebugOutput_CapturedText();
        DebugOutput_ClearCapture();
        return text;
    }

    gdtest::LoadedGame game;
    std::string output, debug;
};

TEST_F(NineSliceObjectTest, ANewObjectReadsItsDefaultsThroughItsProperties) {
    RValue v = Call("sprite_nineslice_create", {});
    CNineSlice* ns = SliceOf(v);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(ns->m_className, "NineSlice");
    ASSERT_NE(ns->m_prototype, nullptr);
    EXPECT_STREQ(ns->m_prototype->m_className, "NineSlicePrototype");
    for (const char* p : {"left", "top", "right", "bottom", "enabled"}) {
        const RValue r = Get(ns, p);
        EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL) << p;
        // The switch reads back as the number 0 like the borders, not as a bool.
        EXPECT_EQ(r.real, 0.0) << p;
    }
    RValue modes = Get(ns, "tilemode");
    ASSERT_EQ(RValue_GetKind(&modes), VALUE_ARRAY);
    ASSERT_EQ(modes.arr->length, 5);
    EXPECT_EQ(modes.arr->values[4].real, 0.0);
    // The array is a copy: changing it leaves the object alone.
    modes.arr->values[0] = RValue_MakeReal(3);
    EXPECT_EQ(ns->m_tileModes[0], 0);
    // The array made by the read belongs to the test, which has to free it.
    RValue_Free(&modes);
    // The same prototype serves every object.
    RValue w = Call("sprite_nineslice_create", {});
    ASSERT_NE(SliceOf(w), nullptr);
    EXPECT_NE(SliceOf(w), ns);
    EXPECT_EQ(SliceOf(w)->m_prototype, ns->m_prototype);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(NineSliceObjectTest, WritesMarkTheGeometryAndMisuseRaisesItsMessages) {
    RValue v = Call("sprite_nineslice_create", {});
    CNineSlice* ns = SliceOf(v);
    ASSERT_NE(ns, nullptr);
    // Cleared by hand before each write, so that a true flag afterwards can only come from that
    // write.
    ns->dirty = false;
    // The fraction is dropped: 12.7 is stored as 12.
    Set(ns, "left", RValue_MakeReal(12.7));
    EXPECT_EQ(ns->m_left, 12);
    EXPECT_TRUE(ns->dirty);
    ns->dirty = false;
    Set(ns, "left", RValue_MakeReal(12));  // the same value still rebuilds
    EXPECT_TRUE(ns->dirty);
    ns->dirty = false;
    Set(ns, "enabled", RValue_MakeBool(true));
    EXPECT_TRUE(ns->m_enabled);
    EXPECT_FALSE(ns->dirty) << "the switch keeps the geometry";
    EXPECT_EQ(Get(ns, "enabled").real, 1.0);
    // Borders are not clamped, so a negative one is stored and read back as it is.
    Set(ns, "bottom", RValue_MakeReal(-3));
    EXPECT_EQ(Get(ns, "bottom").real, -3.0);

    // An element of tilemode is stored unchecked; a whole array is checked.
    Set(ns, "tilemode", RValue_MakeReal(7), 2);
    EXPECT_EQ(ns->m_tileModes[2], 7);
    EXPECT_EQ(Get(ns, "tilemode", 2).real, 7.0);
    Printed();
    // Element 2 holds 7, which is no valid mode, so it becomes 0 and prints the one message. The 9
    // at index 5 is never looked at, and 4 passes as a valid mode.
    Set(ns, "tilemode", Array({0, 1, 7, 2, 4, 9}));
    EXPECT_EQ(Modes(ns), (std::vector<int32_t>{0, 1, 0, 2, 4}));
    EXPECT_EQ(Printed(), "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n")
        << "one message, none for elements past five";
    Set(ns, "tilemode", RValue_MakeReal(3));  // not an array: ignored
    EXPECT_EQ(Modes(ns), (std::vector<int32_t>{0, 1, 0, 2, 4}));
    EXPECT_TRUE(g_raised.empty());

    struct Misuse {
        const char* what;
        bool write;
        const char* property;
        int32_t index;
        RValue value;
        const char* message;
    };
    // Index 0 on a border already counts as indexing, and -1 on tilemode is an element out of
    // range, so ARRAY_INDEX_WHOLE_VALUE must differ from both. Reads leave the value empty because
    // it is not used.
    const Misuse cases[] = {
        {"indexed border read", false, "left", 0, {}, "trying to index a property which is not an array"},
        {"indexed switch write", true, "enabled", 1, RValue_MakeReal(1),
         "trying to index a property which is not an array"},
        {"mode read past the end", false, "tilemode", 5, {}, "trying to access index 5 from an array with 5 elements"},
        {"mode write below 0", true, "tilemode", -1, RValue_MakeReal(1),
         "trying to access index -1 from an array with 5 elements"},
        {"short array", true, "tilemode", ARRAY_INDEX_WHOLE_VALUE, Array({1, 1, 1}),
         "Array passed to tilemode property is too small - should have 5 elements"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.what);
        g_raised.clear();
        if (c.write) {
            Set(ns, c.property, c.value, c.index);
        } else {
            Get(ns, c.property, c.index);
        }
        // Exactly one message per misuse: the accessor must not raise again as it runs on after
        // the hook returns.
        ASSERT_EQ(g_raised.size(), 1u);
        EXPECT_EQ(g_raised[0], c.message);
    }
    // Nothing of the misuse reached the object.
    EXPECT_EQ(ns->m_left, 12);
    EXPECT_TRUE(ns->m_enabled);
    EXPECT_EQ(Modes(ns), (std::vector<int32_t>{0, 1, 0, 2, 4}));
}

TEST_F(NineSliceObjectTest, TheBuiltinsGetAttachAndRemoveASpritesNineSlice) {
    // The panel's nine-slice comes from its record.
    RValue panel = Call("sprite_get_nineslice", {RValue_MakeReal(1)});
    CNineSlice* fromRecord = SliceOf(panel);
    ASSERT_NE(fromRecord, nullptr);
    EXPECT_EQ(fromRecord, Sprite_Get(1)->m_nineSlice);
    EXPECT_EQ(Get(fromRecord, "right").real, 8.0);
    // The box gets one on first ask, the same one after.
    CNineSlice* made = SliceOf(Call("sprite_get_nineslice", {RValue_MakeReal(0)}));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(SliceOf(Call("sprite_get_nineslice", {RValue_MakeReal(0)})), made);
    // Its properties are the sprite's.
    Set(made, "top", RValue_MakeReal(5));
    EXPECT_EQ(Sprite_Get(0)->m_nineSlice->m_top, 5);
    // sprite_get_info hands out the object itself.
    RValue info = RValue_MakeUndefined();
    Sprite_WriteInfo(0, &info);
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    RValue* member = info.obj->FindMember("nineslice");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(SliceOf(*member), made);

    // One object shared by two sprites.
    RValue r = Call("sprite_set_nineslice", {RValue_MakeReal(1), Object(made)});
    // Success returns -1, the same as a wrong argument count below, so only the messages and the
    // sprite's state tell them apart.
    EXPECT_EQ(r.real, -1.0);
    EXPECT_EQ(Sprite_Get(1)->m_nineSlice, made);
    // -1 removes it; the next ask makes a fresh one.
    Call("sprite_set_nineslice", {RValue_MakeReal(0), RValue_MakeReal(-1)});
    EXPECT_EQ(Sprite_Get(0)->m_nineSlice, nullptr);
    EXPECT_EQ(Sprite_Get(0)->m_gcHolder, nullptr);
    CNineSlice* fresh = SliceOf(Call("sprite_get_nineslice", {RValue_MakeReal(0)}));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, made);
    EXPECT_EQ(fresh->m_left, 0);
    EXPECT_TRUE(g_raised.empty());

    // Refused values change nothing: a number other than -1, a plain struct.
    RValue plain = RValue_MakeUndefined();
    Struct_CreateValue(&plain);
    // Both values are refused with debug text only. Nothing is raised, which the exact count of
    // two errors further down relies on.
    for (RValue bad : {RValue_MakeReal(5), plain}) {
        Printed();
        Call("sprite_set_nineslice", {RValue_MakeReal(0), bad});
        EXPECT_EQ(Printed(),
                  "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
        EXPECT_EQ(Sprite_Get(0)->m_nineSlice, fresh);
    }
    // Argument counts and missing sprites.
    RValue one = Call("sprite_set_nineslice", {RValue_MakeReal(0)});
    EXPECT_EQ(one.real, -1.0);
    RValue none = Call("sprite_get_nineslice", {});
    EXPECT_EQ(none.real, -1.0);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    EXPECT_EQ(g_raised[1], "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    g_raised.clear();
    // Suppression is on for this one call, and the message is looked for in the captured text. It
    // is switched off at once so that later calls are not affected.
    g_ErrorState.suppressed = true;
    Printed();
    RValue missing = Call("sprite_get_nineslice", {RValue_MakeReal(7)});
    g_ErrorState.suppressed = false;
    EXPECT_EQ(missing.real, -1.0);
    EXPECT_NE(Printed().find("Sprite id 7 not found\n"), std::string::npos);
}

TEST_F(NineSliceObjectTest, ASpritesNineSliceLivesAsLongAsTheSpriteHoldsIt) {
    CNineSlice* ns = SliceOf(Call("sprite_get_nineslice", {RValue_MakeReal(0)}));
    ASSERT_NE(ns, nullptr);
    CSpriteGCHolder* holder = Sprite_Get(0)->m_gcHolder;
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(GC_IsRoot(holder));
    // Held by nothing but the sprite: collections keep it.
    for (int i = 0; i < 3; ++i) GC_CollectNow();
    ASSERT_TRUE(Alive(ns));
    EXPECT_EQ(Sprite_Get(0)->m_nineSlice, ns);
    // Attaching again keeps the holder.
    Sprite_Get(0)->SetNineSlice(ns);
    EXPECT_EQ(Sprite_Get(0)->m_gcHolder, holder);

    // A copy of the sprite gets its own object with the same settings.
    Sprite_Get(0)->m_nineSlice->m_left = 6;
    RValue dup = Call("sprite_duplicate", {RValue_MakeReal(0)});
    CSprite* copy = Sprite_Get(int32_t(RValue_ToReal(&dup)));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->m_nineSlice, nullptr);
    EXPECT_NE(copy->m_nineSlice, ns);
    EXPECT_EQ(copy->m_nineSlice->m_left, 6);
    // Kept for its address alone, since the sprite that owns it is deleted before the last check.
    CScriptObject* copied = copy->m_nineSlice;

    // Let go: the holder leaves the root set and both go at the next collection.
    Call("sprite_set_nineslice", {RValue_MakeReal(0), RValue_MakeReal(-1)});
    // Asked before the collection, while the holder still exists; afterwards ns and holder are
    // only addresses to compare.
    EXPECT_FALSE(GC_IsRoot(holder));
    GC_CollectNow();
    EXPECT_FALSE(Alive(ns));
    EXPECT_FALSE(Alive(holder));
    // A deleted sprite lets go of its copy too.
    ASSERT_TRUE(Alive(copied));
    Call("sprite_delete", {dup});
    GC_CollectNow();
    EXPECT_FALSE(Alive(copied));
}

}  // namespace
