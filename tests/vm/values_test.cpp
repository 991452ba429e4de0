/*
 * Checks how text turns into numbers and bools, how typed references are named and tested for
 * liveness, how values print as text, and how memory handed out for one frame is reused and
 * released. Most tests walk a table of cases, so a new case is usually one more row. They steer
 * the tested code through global state: the strictness option, the hook tables and g_boundTo are
 * set before the calls that depend on them. Tests that expect script errors call
 * CaptureRaisedErrors first and then inspect the list in raised.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VmTestSupport.h"
#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/FrameArena.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

class TextToNumber : public VmTest {};

TEST_F(TextToNumber, SeparatorsPrefixesAndStrictness) {
    struct Case {
        const char* text;
        bool strict;
        bool ok;
        int64_t value;
    } cases[] = {
        {"1_000_000", true, true, 1000000},
        {"0xFF_FF", true, true, 65535},
        {"0xff_ff", true, false, 255},  // lower-case digits cannot follow a separator
        {"0xff_ff", false, true, 255},
        {"0b1010_1", true, true, 21},
        {"-42", true, true, -42},
        {"12abc", true, false, 12},
        {"12abc", false, true, 12},
        {"", true, false, 0},
        {"abc", false, false, 0},
        {"0x", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.strict ? " strict" : " lenient"));
        // The option is a global that the parser reads, so each row sets it before its call.
        g_StrictNumberParsing = c.strict;
        // No row expects -99, so a match proves that the parser wrote its output even when it
        // returned false. Strict "12abc" fails yet leaves 12, and "abc" fails and leaves 0.
        int64_t v = -99;
        EXPECT_EQ(String_ToInt64(c.text, &v), c.ok);
        EXPECT_EQ(v, c.value);
    }
    // Back to lenient, so the failure on "7x" below cannot come from the strict option.
    g_StrictNumberParsing = false;
    int32_t i = 0;
    // The 32-bit parser fails on leftovers whatever the option says.
    EXPECT_FALSE(String_ToInt32("7x", &i));
    // The digits read before the leftover text are still delivered along with the failure.
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(String_ToInt32("0x1_0", &i));
    EXPECT_EQ(i, 16);
}

TEST_F(TextToNumber, RealsAndBools) {
    struct Case {
        const char* text;
        bool strict;
        bool ok;
        double value;
    } cases[] = {
        {"1_0.5", true, true, 10.5},
        {"ref 7", true, true, 7},
        {"12abc", true, false, 12},
        {"12abc", false, true, 12},
        {"0x10", true, true, 16},
        {"-2.5e1", true, true, -25},
        {"nan", false, false, 0},
        {"inf", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_StrictNumberParsing = c.strict;
        // -1 is not expected by any row, so the 0 for "nan" and "inf" shows that a refused text
        // still overwrites the output.
        double d = -1;
        EXPECT_EQ(String_ToReal(c.text, &d), c.ok);
        // Exact comparison is fine here, because 10.5, 7, 12, 16, -25 and 0 all have exact double
        // representations.
        EXPECT_EQ(d, c.value);
    }
    g_StrictNumberParsing = true;
    bool b = false;
    EXPECT_TRUE(String_ToBool("TRUE", &b));
    EXPECT_TRUE(b);
    // The return value says whether the text could be converted, and b says what it became: "0.4"
    // converts successfully, to false.
    EXPECT_TRUE(String_ToBool("0.4", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(String_ToBool("yes", &b));

    CaptureRaisedErrors();
    bool failed = false;
    // With the second argument false, a failure is reported only through the flag and no script
    // error is raised.
    EXPECT_FALSE(String_ToBoolReport("yes", false, &failed));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(raised.empty());
    // Percent signs in the text must reach the message unchanged. If the text were used as a
    // format string, %s and %n would consume arguments that were never passed.
    String_ToBoolReport("%s%s%n", true, &failed);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "unable to convert string \"%s%s%n\" to bool");
}

class References : public VmTest {};

// Name lookup installed as a hook. Index 3 has a usable name, index 4 answers with the text
// "<undefined>", and anything else gives null, so the tests can tell a real name from both kinds
// of missing one.
const char* SpriteName(int32_t index, int32_t kind) {
    if (kind == 1 && index == 3) return "spr_player";
    if (kind == 1 && index == 4) return "<undefined>";
    return nullptr;
}

// Sets the upper bound for live instance ids: the table below expects 100010 to be alive and
// 100011 not.
int32_t HighestId() { return 100010; }
// A size of 2 makes buffer indices 0 and 1 valid, so index 2 is the first dead one.
int32_t TableSize(uint32_t tag) { return tag == REFTAG_BUFFER ? 2 : 0; }
// Only index 0 of type 1 exists, which is why the map with index 0 is alive while the list with
// the same index is not.
bool DsExists(int32_t index, int32_t type) { return type == 1 && index == 0; }

TEST_F(References, TypeTableNamesAndLiveness) {
    EXPECT_STREQ(RefType_GetName(REFTAG_DS_MAP), "ds_map");
    EXPECT_STREQ(RefType_GetName(0x04000040), "unknown");
    EXPECT_EQ(RefType_FromName("time_source"), REFTAG_TIME_SOURCE);
    // Names are matched with their case: the type prints as "sprite", and "Sprite" is not found.
    EXPECT_EQ(RefType_FromName("Sprite"), -1);

    g_VMGameDataHooks.assetGetName = SpriteName;
    g_VMInstanceHooks.highestInstanceId = HighestId;
    g_VMResourceHooks.refTableSize = TableSize;
    g_VMResourceHooks.dsExists = DsExists;
    // Negative indices are not treated alike: instance -4 counts as alive, while buffer -1 and
    // sprite -1 do not. A layer reference and one with the unlisted tag 0x10000000 count as alive
    // although no hook set here vouches for them.
    struct Case {
        uint32_t tag;
        int32_t index;
        bool alive;
    } cases[] = {
        {REFTAG_INSTANCE, -4, true},     {REFTAG_INSTANCE, 99999, false}, {REFTAG_INSTANCE, 100010, true},
        {REFTAG_INSTANCE, 100011, false}, {REFTAG_SPRITE, 3, true},        {REFTAG_SPRITE, 5, false},
        {REFTAG_BUFFER, 1, true},        {REFTAG_BUFFER, 2, false},       {REFTAG_BUFFER, -1, false},
        {REFTAG_DS_MAP, 0, true},        {REFTAG_DS_LIST, 0, false},      {REFTAG_LAYER, 77, true},
        {0x10000000, 5, true},           {REFTAG_SPRITE, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ref_Exists(c.tag, c.index), c.alive) << RefType_GetName(c.tag) << " " << c.index;
    }
}

TEST_F(References, TextForms) {
    g_VMGameDataHooks.assetGetName = SpriteName;
    // A sprite prints its asset name only when the lookup gives a usable one. Index 4, whose name
    // is "<undefined>", and index -1 fall back to the number, and a tag outside the type table
    // prints as "unknown".
    struct Case {
        RValue value;
        const char* text;
    } cases[] = {
        {RValue_MakeRef(REFTAG_SPRITE, 3), "ref sprite spr_player"},
        {RValue_MakeRef(REFTAG_SPRITE, 4), "ref sprite 4"},
        {RValue_MakeRef(REFTAG_SPRITE, -1), "ref sprite -1"},
        {RValue_MakeRef(REFTAG_DS_MAP, 3), "ref ds_map 3"},
        {RValue_MakeRef(0x0F000000, 1), "ref unknown 1"},
    };
    for (const Case& c : cases) {
        std::string text;
        RValue_FormatText(text, &c.value);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(References, ScriptReferenceCheck) {
    CaptureRaisedErrors();
    // A plain real is accepted like a script reference; only a reference of another type is
    // refused.
    RValue ok = RValue_MakeRef(REFTAG_SCRIPT, 2), number = RValue_MakeReal(3), sprite = RValue_MakeRef(REFTAG_SPRITE, 1);
    EXPECT_TRUE(Script_CheckReference(&ok, "camera_set_begin_script"));
    EXPECT_TRUE(Script_CheckReference(&number, "camera_set_begin_script"));
    EXPECT_FALSE(Script_CheckReference(&sprite, "camera_set_begin_script"));
    // Exactly one error also shows that the two accepted values raised none.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "camera_set_begin_script :: invalid script reference");
}

class ValueText : public VmTest {};

TEST_F(ValueText, NumbersArraysAndNesting) {
    const double inf = std::numeric_limits<double>::infinity();
    // Whole reals print without decimals and others with two. 1e20 is whole but beyond the 64-bit
    // integer range, and it prints with ".00". A bool prints as a digit, not as a word.
    struct Case {
        RValue value;
        const char* text;
    } cases[] = {
        {RValue_MakeReal(3), "3"},       {RValue_MakeReal(2.5), "2.50"}, {RValue_MakeReal(-inf), "-inf"},
        {RValue_MakeReal(std::nan("")), "NaN"}, {RValue_MakeReal(1e20), "100000000000000000000.00"},
        {RValue_MakeUndefined(), "undefined"},
        {RValue_MakeInt32(-7), "-7"},    {RValue_MakeInt64(1LL << 40), "1099511627776"},
        {RValue_MakeBool(true), "1"},
    };
    for (const Case& c : cases) {
        std::string text;
        RValue_FormatText(text, &c.value);
        EXPECT_EQ(text, c.text);
    }
    // A number text longer than the formatting buffer keeps every digit.
    char expected[400];
    // 1e300 has 301 digits before the point, so with the point and two decimals the text is 304
    // characters long and fits the 400-byte buffer.
    std::snprintf(expected, sizeof expected, "%.2f", 1e300);
    ASSERT_GT(std::strlen(expected), 300u);
    std::string big;
    const RValue huge = RValue_MakeReal(1e300);
    RValue_FormatText(big, &huge);
    EXPECT_EQ(big, expected);

    RValue arr = RValue_MakeUndefined();
    // A pair with a null text becomes a number, and one with a text becomes a string whose number
    // is ignored: {0, "a"} yields "a".
    const RealTextPair pairs[] = {{1, nullptr}, {0, "a"}};
    ASSERT_TRUE(Array_CreateFromPairs(&arr, 2, pairs));
    RValue undef = RValue_MakeUndefined();
    ASSERT_TRUE(arr.arr->Push(&undef));
    std::string text;
    RValue_FormatText(text, &arr);
    EXPECT_EQ(text, "[ 1,\"a\",undefined ]");

    // An array that holds itself prints the cycle warning instead of looping.
    ASSERT_TRUE(arr.arr->Push(&arr));
    text.clear();
    RValue_FormatText(text, &arr);
    EXPECT_EQ(text, "[ 1,\"a\",undefined,\"Warning: recursive array found\" ]");
    // Break the cycle by hand before the array is freed: release the element that refers back to
    // the array, then overwrite it so that the final free does not meet the array inside itself.
    RValue_Free(&arr.arr->values[3]);
    arr.arr->values[3] = RValue_MakeUndefined();
    RValue_Free(&arr);
}

// The struct that NameSelf compares its self with. The test sets it before building its cases and
// clears it once the struct has been recycled.
CScriptObject* g_boundTo = nullptr;

// toString builtins: the object they run on, and one that prints its own
// struct again.
void NameSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // A builtin receives its self typed as CInstance even when it is a plain struct, so it is cast
    // back before comparing. The answer reveals which object the formatter passed as self.
    RValue_SetString(&result, reinterpret_cast<CScriptObject*>(self) == g_boundTo ? "bound" : "own");
}
void PrintSelfAgain(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    RValue me;
    me.obj = reinterpret_cast<CScriptObject*>(self);
    me.flags = 0;
    me.kind = VALUE_OBJECT;
    std::string inner;
    // Formats the struct whose toString is still running. The nested call has to return the quoted
    // recursion warning instead of calling this function again, and the angle brackets show that
    // the outer call still finished.
    RValue_FormatText(inner, &me);
    RValue_SetString(&result, ("<" + inner + ">").c_str());
}

TEST_F(ValueText, StructsPrintWhatTheirToStringGives) {
    CaptureRaisedErrors();
    const int32_t toString = Variable_FindOrAddId("toString");
    std::vector<CScriptObject*> made;
    // Remembers each struct it creates, so the end of the test can recycle them all.
    auto make = [&made]() {
        made.push_back(CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT));
        return made.back();
    };
    std::vector<CScriptMethod*> methods;
    // Builds a callable value around a builtin. With a null bound object m_boundSelf is left
    // alone, and the builtin then runs on the struct being printed.
    auto method = [&methods](BuiltinFunction fn, CScriptObject* bound) {
        auto* m = new CScriptMethod();
        m->m_builtin = fn;
        if (bound) {
            m->m_boundSelf.obj = bound;
            m->m_boundSelf.flags = 0;
            m->m_boundSelf.kind = VALUE_OBJECT;
            // The method now refers to the bound object, so the collector is told about the new
            // link.
            GC_WriteBarrier(m, bound);
        }
        methods.push_back(m);
        RValue v;
        v.obj = m;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    auto structOf = [](CScriptObject* obj) {
        RValue v;
        v.obj = obj;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    // Must exist before the case table is built, because the bound row copies this pointer at that
    // moment.
    g_boundTo = make();
    RValue array = RValue_MakeUndefined();
    const double one[] = {1};
    ASSERT_TRUE(Array_CreateFromReals(&array, 1, one));

    struct Case {
        const char* what;
        RValue member;  // the struct's toString (unset: none)
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"no toString", RValue_MakeUnset(), "", nullptr},
        {"method on the struct", method(NameSelf, nullptr), "own", nullptr},
        {"method bound to another struct", method(NameSelf, g_boundTo), "bound", nullptr},
        {"printing itself again", method(PrintSelfAgain, nullptr), "<\"Warning: recursive struct found\">", nullptr},
        {"a number", RValue_MakeReal(5), "", nullptr},
        {"an array", array, "", "unhandled type for JS_IsCallable 2"},
        {"a struct that is no method", structOf(make()), "", "unhandled type for JS_IsCallable 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is shared by all rows, so it is emptied to make the count below cover this row
        // only.
        raised.clear();
        CScriptObject* obj = make();
        if (RValue_GetKind(&c.member) != VALUE_UNSET) *obj->GetOrCreateMember(toString) = c.member;
        RValue value = structOf(obj);
        std::string text;
        RValue_FormatText(text, &value);
        EXPECT_EQ(text, c.text);
        if (c.error) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0], c.error);
        } else {
            EXPECT_TRUE(raised.empty());
        }
        // Inside an array the text is not quoted.
        if (c.error == nullptr && *c.text == 'o') {
            RValue list = RValue_MakeUndefined();
            ASSERT_TRUE(Array_CreateFromReals(&list, 0, nullptr));
            ASSERT_TRUE(list.arr->Push(&value));
            text.clear();
            RValue_FormatText(text, &list);
            EXPECT_EQ(text, "[ own ]");
            RValue_Free(&list);
        }
        // Detaches the member without freeing it. The array row shares its array with the local
        // variable, which releases it once after the loop.
        obj->GetOrCreateMember(toString)->kind = VALUE_UNSET;
    }
    RValue nullObject = structOf(nullptr);
    std::string text;
    RValue_FormatText(text, &nullObject);
    EXPECT_EQ(text, "null");

    RValue_Free(&array);
    for (CScriptMethod* m : methods) CScriptObject::Recycle(m, false);
    for (CScriptObject* o : made) CScriptObject::Recycle(o, false);
    g_boundTo = nullptr;
}

class FrameArena : public VmTest {};

TEST_F(FrameArena, OverflowBlocksBecomeTheBaseBlockNextFrame) {
    // Ends any earlier frame first, so the allocations below start a new one.
    FrameArena_EndFrame();
    char* a = static_cast<char*>(FrameArena_Alloc(100));
    char* b = static_cast<char*>(FrameArena_Alloc(100));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(a, 'x', 100);
    std::memset(b, 'y', 100);
    // Checked after b has been filled completely, so an overlap of the two blocks would show here.
    EXPECT_EQ(a[99], 'x');
    // The 100 bytes requested before are no multiple of 16, so this alignment has to come from the
    // arena.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    // Only the latest allocation, b, is returned, so the next request starts at the same address
    // while a stays in use.
    FrameArena_GiveBackLast();
    char* c = static_cast<char*>(FrameArena_Alloc(50));
    EXPECT_EQ(c, b);  // the given-back space is handed out again
    FrameArena_EndFrame();
    EXPECT_GT(FrameArena_BaseSize(), 0u);
    // Texts of a reader live until the frame ends.
    RValue n = RValue_MakeReal(42);
    const char* t = ZBGetString(&n, 0);
    EXPECT_STREQ(t, "42");
}

// Values handed out for the frame (accessor reads) stay intact however many
// are alive, and the frame's end releases what they hold (the leak checker
// would report the strings otherwise).
TEST_F(FrameArena, ValuesLiveUntilTheFrameEndsAndAreReleasedThen) {
    FrameArena_EndFrame();
    std::vector<RValue*> values;
    for (int i = 0; i < 100; ++i) {
        RValue* v = FrameArena_AllocValue();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(RValue_GetKind(v), uint32_t(VALUE_UNDEFINED));
        RValue_SetString(v, ("text " + std::to_string(i)).c_str());
        values.push_back(v);
    }
    // Read back only after all 100 values were made, so a slot handed out twice would show the
    // later text.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(std::string(RValue_GetStringText(values[i])), "text " + std::to_string(i));
    FrameArena_EndFrame();
}

}  // namespace
