// The array builtins: a table of direct calls with exact results and error
// texts, and assembled scripts that pass script callbacks and comparators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GCAudit.h"
#include "VMTestSupport.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "library/ArrayBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// Values written in a small notation: "1" a real, "s:a" a string, "t"/"f"
// bools, "u" undefined, "o" a new empty struct, "[1,2,[3]]" an array.
RValue Parse(const std::string& text, size_t& at);

// Expects at on the opening bracket and leaves it just past the matching closing one, so an outer
// array carries on from there. It recurses with Parse: in "[1,[2]]" the inner call stops after the
// first "]", and the outer loop then sees the last one and ends. The caller owns the returned
// array.
RValue ParseArray(const std::string& text, size_t& at) {
    std::vector<RValue> items;
    ++at;  // '['
    while (at < text.size() && text[at] != ']') {
        items.push_back(Parse(text, at));
        // Parse stops on the delimiter without taking it, so the comma is skipped here. At the end
        // of the text this reads the string's terminating zero, which is not a comma.
        if (text[at] == ',') ++at;
    }
    ++at;  // ']'
    RValue a = RValue_MakeUndefined();
    // The array starts empty and is filled by pushes, because its elements may be strings, structs
    // or arrays and not just reals.
    Array_CreateFromReals(&a, 0, nullptr);
    for (RValue& v : items) {
        a.arr->Push(&v);
        // The array is read long after this, so an element has to live on through the array's own
        // hold and not through the local.
        RValue_Free(&v);
    }
    return a;
}

// Reads one value and leaves at on the "," or "]" that ended it, or at the end of the text. Since
// those two characters end every plain token, a string in this notation cannot contain them.
// Spaces are not skipped either, so "s: a" keeps its blank.
RValue Parse(const std::string& text, size_t& at) {
    if (text[at] == '[') return ParseArray(text, at);
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != ']') ++end;
    const std::string token = text.substr(at, end - at);
    at = end;
    if (token == "u") return RValue_MakeUndefined();
    if (token == "t") return RValue_MakeBool(true);
    if (token == "f") return RValue_MakeBool(false);
    if (token == "o") {
        RValue o = RValue_MakeUndefined();
        o.obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        o.kind = VALUE_OBJECT;
        return o;
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test. The prefix
    // keeps strings apart from the one-letter tokens: "t" is a bool, "s:t" is the string t.
    if (token.rfind("s:", 0) == 0) return Str(token.c_str() + 2);
    // What is left must be a number. std::stod throws on text that does not start with one, so a
    // mistyped token stops the test instead of becoming some default value.
    return RValue_MakeReal(std::stod(token));
}

// Parses a single value from the start of the text. Anything after that first value is ignored,
// and the caller has to free the result.
RValue V(const std::string& text) {
    size_t at = 0;
    return Parse(text, at);
}

// The value in the same notation (numbers as %g).
std::string Text(const RValue& v) {
    // The output is lossy on purpose-neutral points: every struct prints as "o", so two different
    // structs look the same, and %g keeps six significant digits, so 1234567 prints as
    // 1.23457e+06. Expected texts can tell such values apart only by position or kind.
    switch (RValue_GetKind(&v)) {
    case VALUE_UNDEFINED: return "u";
    case VALUE_UNSET: return "unset";
    // A bool keeps its value in the real field, hence the comparison with 0.5.
    case VALUE_BOOL: return v.real > 0.5 ? "t" : "f";
    case VALUE_OBJECT: return "o";
    case VALUE_STRING: return std::string("s:") + RValue_GetStringText(&v);
    case VALUE_ARRAY: {
        std::string s = "[";
        // An array value whose pointer is null prints as "[]", the same as an array of length 0.
        // Nested arrays recurse, so an array that contains itself would never finish.
        for (int32_t i = 0; v.arr && i < v.arr->length; ++i) s += (i ? "," : "") + Text(v.arr->values[i]);
        return s + "]";
    }
    case VALUE_REAL: {
        char buf[32];
        snprintf(buf, sizeof buf, "%g", v.real);
        return buf;
    }
    default: return "?";
    }
}

class ArrayBuiltinsTest : public ::testing::Test {
protected:
    // Runs before each test, including those of the derived script fixture, so every test begins
    // with the builtins registered and the error state reset.
    void SetUp() override {
        VMTest_Init();
        Library_RegisterArrayBuiltins();
        Error_ResetState();
    }

    // Calls a builtin on values in the notation; returns the result and the
    // first argument afterwards ("result | arg0"), or "error: text".
    std::string Call(const char* name, const std::vector<std::string>& args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        // These values belong to this function. The builtin gets them through a plain pointer and
        // count, and they are released below whether it returned or threw a ScriptError.
        std::vector<RValue> values;
        for (const std::string& a : args) values.push_back(V(a));
        RValue result = RValue_MakeUndefined();
        std::string out;
        try {
            Function_CallBuiltin(entry->function, entry, result, nullptr, nullptr, int(values.size()), values.data());
            // Argument 0 is printed after the call, which is how the tables see in-place changes:
            // array_push on [1] with 2 and 3 gives "u | [1,2,3]". A call without arguments yields
            // the result alone.
            out = Text(result) + (values.empty() ? "" : " | " + Text(values[0]));
        } catch (const ScriptError& e) {
            // The error form leaves argument 0 out, so a table row that expects an error says
            // nothing about what happened to the array.
            out = std::string("error: ") + e.what();
        }
        RValue_Free(&result);
        for (RValue& v : values) RValue_Free(&v);
        return out;
    }
};

// One table row. The expected text has to match the output of Call character for character,
// including the " | " part.
struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
};

TEST_F(ArrayBuiltinsTest, DirectCalls) {
    // The rows fix how offsets and lengths are read. A negative offset counts from the end:
    // inserting at -1 in [1,2,3] puts 9 before the 3. A negative length walks backwards from the
    // offset: copying from 2 with length -3 takes indexes 2, 1, 0, and deleting at 1 with length
    // -2 removes indexes 1 and 0. Writing past the end pads with 0, so setting index 4 of [1,2]
    // gives [1,2,0,0,9]. array_unique treats 1 and true as equal and keeps the first, while
    // array_unique_ext returns the new count and leaves the array's length alone.
    const Case cases[] = {
        {"array_length", {"[1,2,3]"}, "3 | [1,2,3]"},
        {"array_length", {"5"}, "0 | 5"},
        {"array_length_2d", {"[1,[1,2]]", "1"}, "2 | [1,[1,2]]"},
        {"array_length_2d", {"[1,[1,2]]", "0"}, "0 | [1,[1,2]]"},
        {"array_height_2d", {"[1,2]", "0"}, "0 | [1,2]"},
        {"array_get", {"[4,5]", "1"}, "5 | [4,5]"},
        // The index's top bit is cleared before the access.
        {"array_get", {"[4,5]", "-1"}, "error: array_get :: Index [2147483647] out of range [2]"},
        {"array_get", {"7", "0"}, "error: array_get :: argument 0 is not an array 0(00000000)"},
        {"array_set", {"[1,2]", "4", "9"}, "u | [1,2,0,0,9]"},
        {"array_set", {"[1,2]", "-1", "9"}, "error: array_set :: variable Index [-1] out of range [2]"},
        {"array_set", {"[1,2]", "0"}, "error: array_set :: takes 3 arguments"},
        {"array_set", {"3", "0", "1"}, "error: array_set :: argument 0 is not an array"},
        {"array_set_pre", {"[1,2]", "0", "9"}, "9 | [9,2]"},
        {"array_set_post", {"[1,2]", "0", "9"}, "1 | [9,2]"},
        {"array_set_post", {"[1,2]", "2", "9"}, "error: array_set_post :: variable Index [2] out of range [2]"},
        {"@@array_get_2D@@", {"[[1,2],[3,4]]", "1", "0"}, "3 | [[1,2],[3,4]]"},
        {"@@array_get_2D@@", {"[1]", "0", "0"}, "error: array_get_2D :: first referenced entry is not an array"},
        {"@@array_get_2D@@", {"[[1]]", "0", "3"}, "error: array_get_2d :: variable Index [3] out of range [1]"},
        {"@@array_get_2D@@", {"[[1]]", "0"}, "error: array_get_2D :: takes 3 arguments"},
        {"array_set_2D", {"[]", "1", "1", "7"}, "u | [0,[0,7]]"},
        {"array_set_2D", {"[[1]]", "0"}, "error: array_set_2d :: takes 4 arguments"},
        {"array_set_2D_pre", {"[[1]]", "0", "0", "5"}, "5 | [[5]]"},
        {"array_set_2D_post", {"[[1]]", "0", "0", "5"}, "1 | [[5]]"},
        // The post form writes even when its read failed, then reports it.
        {"array_set_2D_post", {"[[1]]", "0", "1", "5"}, "error: array_set_2d_post :: variable Index [1] out of range [1]"},
        {"array_equals", {"[[1]]", "[[1]]"}, "t | [[1]]"},
        {"array_equals", {"[1]", "[1,2]"}, "f | [1]"},
        {"array_equals", {"[1]", "2"}, "error: array_equals :: argument 1 is not an array"},
        {"array_create", {"3"}, "[0,0,0] | 3"},
        {"array_create", {"2", "s:x"}, "[s:x,s:x] | 2"},
        {"array_create", {"-4"}, "[] | -4"},
        {"array_copy", {"[]", "0", "[0,1,2,3]", "2", "-3"}, "u | [2,1,0]"},
        {"array_copy", {"[9]", "-1", "[0,1,2,3]", "1", "2"}, "u | [1,2]"},
        {"array_copy", {"[9]", "0", "[0,1]", "0"}, "error: array_copy :: takes 5 arguments"},
        {"array_resize", {"[1,2,3]", "1"}, "u | [1]"},
        {"array_resize", {"[]", "2"}, "u | [0,0]"},
        {"array_push", {"[1]", "2", "3"}, "u | [1,2,3]"},
        {"array_pop", {"[1,2]"}, "2 | [1]"},
        {"array_pop", {"[]"}, "u | []"},
        {"array_pop", {"1"}, "error: array_pop :: argument 0 is not an array"},
        {"array_shift", {"[1,2,3]"}, "1 | [2,3]"},
        {"array_insert", {"[1,2,3]", "-1", "9"}, "u | [1,2,9,3]"},
        {"array_insert", {"[1,2]", "0", "8", "9"}, "u | [8,9,1,2]"},
        {"array_insert", {"[1,2]", "4", "9"}, "u | [1,2,0,0,9]"},
        {"array_insert", {"[1,2]", "0"}, "error: array_insert :: takes at least 3 arguments."},
        {"array_delete", {"[0,1,2,3]", "1", "-2"}, "u | [2,3]"},
        {"array_delete", {"[0,1,2,3]", "1", "2"}, "u | [0,3]"},
        {"array_delete", {"[0,1,2,3]", "2", "10"}, "u | [0,1]"},
        {"array_delete", {"[0,1]", "0"}, "error: array_delete :: takes 3 arguments."},
        {"array_first", {"[4,5]"}, "4 | [4,5]"},
        {"array_last", {"[4,5]"}, "5 | [4,5]"},
        {"array_last", {"[]"}, "u | []"},
        {"array_first", {"s:a"}, "error: array_first :: argument 0 is not an array"},
        {"array_get_index", {"[1,2,1]", "1", "1"}, "2 | [1,2,1]"},
        {"array_get_index", {"[1,2,1]", "2", "0", "-1"}, "-1 | [1,2,1]"},
        {"array_get_index", {"[1,2,3]", "3", "-1"}, "2 | [1,2,3]"},
        {"array_get_index", {"[1,2,3]", "3", "5"}, "-1 | [1,2,3]"},
        {"array_contains", {"[s:a,s:b]", "s:b"}, "t | [s:a,s:b]"},
        {"array_contains_ext", {"[1]", "[]"}, "t | [1]"},
        {"array_contains_ext", {"[1,1]", "[1,2]", "t"}, "t | [1,1]"},
        {"array_contains_ext", {"[1]", "[1,1]", "t"}, "f | [1]"},
        {"array_contains_ext", {"[3,2]", "[9,2]"}, "t | [3,2]"},
        {"array_sort", {"[3,1,2]", "t"}, "u | [1,2,3]"},
        {"array_sort", {"[3,1,2]", "f"}, "u | [3,2,1]"},
        {"array_sort", {"[3,1,2]", "s:x"}, "error: array_sort :: argument 1 is neither a method or a function"},
        {"array_shuffle", {"[1,2]", "5"}, "u | [1,2]"},
        {"array_unique", {"[1,t,s:a,s:a]"}, "[1,s:a] | [1,t,s:a,s:a]"},
        {"array_unique_ext", {"[1,1,2,2]"}, "2 | [1,2,2,2]"},
        {"array_reverse", {"[0,1,2,3]"}, "[3,2,1,0] | [0,1,2,3]"},
        {"array_reverse", {"[0,1,2,3]", "3", "-4"}, "[0,1,2,3] | [0,1,2,3]"},
        {"array_reverse_ext", {"[0,1,2,3]", "1", "2"}, "2 | [0,2,1,3]"},
        {"array_concat", {"[1]", "[]", "[2,3]"}, "[1,2,3] | [1]"},
        {"array_concat", {"[1]"}, "error: array_concat :: needs at least 2 arguments to operate on"},
        {"array_union", {"[1,2]", "[2,3]"}, "[1,2,3] | [1,2]"},
        {"array_intersection", {"[1,2,2,3]", "[2,3]", "[3,2]"}, "[2,3] | [1,2,2,3]"},
        {"array_intersection", {"[1]", "[1]", "5"}, "error: array_intersection :: argument 2 is not an array"},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args) args += a + " ";
        // EXPECT lets the remaining rows run after a mismatch. The name and arguments are added to
        // the message because the failing line is the same for every row.
        EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name << " " << args;
    }
}

// Every array or struct a builtin stores into an array, new or given, goes
// through the write barrier (the audit finds the ones that did not).
TEST_F(ArrayBuiltinsTest, StoredStructsAndArraysGoThroughTheWriteBarrier) {
    // These rows carry no expected text, as the audit is the judge. Each one involves at least one
    // struct or nested array, since plain numbers would leave the barrier nothing to do.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"array_push", {"[1]", "o", "[o]"}},
        {"array_insert", {"[1,2]", "1", "o", "[o]"}},
        {"array_set", {"[1]", "3", "o"}},
        {"array_set", {"[1]", "0", "[o]"}},
        {"array_set_pre", {"[1]", "0", "o"}},
        {"array_set_post", {"[1]", "0", "[o]"}},
        {"array_set_2D", {"[]", "1", "1", "o"}},
        {"array_set_2D_pre", {"[[1]]", "0", "0", "o"}},
        {"array_set_2D_post", {"[[1]]", "0", "0", "[o]"}},
        {"array_create", {"3", "o"}},
        {"array_create", {"2", "[o]"}},
        {"array_resize", {"[o,[o]]", "5"}},
        {"array_copy", {"[1]", "1", "[o,[o]]", "0", "2"}},
        {"array_copy", {"[o,[o],1]", "1", "[o,[o]]", "0", "2"}},
        {"array_concat", {"[o]", "[[o],1]", "[o]"}},
        {"array_union", {"[o,1]", "[[o],1]"}},
        {"array_intersection", {"[o,1]", "[1,o]"}},
        {"array_unique", {"[o,1,[o],1]"}},
        {"array_unique_ext", {"[o,1,[o],1]"}},
        {"array_reverse", {"[o,[o],1]"}},
        {"array_reverse_ext", {"[o,[o],1]"}},
        {"array_shuffle", {"[o,[o],1,o]"}},
        {"array_shuffle_ext", {"[o,[o],1,o]"}},
        {"array_delete", {"[o,[o],1,o]", "1", "2"}},
        {"array_shift", {"[o,[o]]"}},
        {"array_pop", {"[o,[o]]"}},
        {"array_get", {"[o,[o]]", "1"}},
        {"array_first", {"[[o],o]"}},
        {"array_last", {"[o,[o]]"}},
    };
    // The whole table runs once with copy on write off and once with it on, because the flag may
    // change which array a builtin ends up writing to.
    for (const bool copyOnWrite : {false, true}) {
        // The flag is global, so the old value is put back after each pass to keep later tests
        // unaffected.
        const bool saved = g_ArrayCopyOnWrite;
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const auto& [name, args] : cases) {
            // Each row gets its own session, opened before Call builds the arguments, so that the
            // stores made by one row are not mixed with those of the next.
            GCAuditSession audit;
            // The count is taken as a starting point because the check further down needs the
            // increase for this row, not the total.
            const int64_t checkedBefore = GCAudit_Counts().checkedReferences;
            std::string shown = std::string(name) + (copyOnWrite ? " (copy on write)" : "");
            for (const std::string& a : args) shown += " " + a;
            SCOPED_TRACE(shown);
            // The returned text is dropped. Call has also freed its arguments and result by the
            // time the audit is checked.
            Call(name, args);
            EXPECT_EQ(audit.Check(name), "");
            // Guards against an empty pass: a row in which the audit looked at no reference at all
            // would otherwise succeed without testing anything.
            EXPECT_GT(GCAudit_Counts().checkedReferences, checkedBefore) << "no new reference reached the audit";
        }
        g_ArrayCopyOnWrite = saved;
    }
}

// Covers three ways to miss the array: offset 0 in an empty one, -3 in a length of 2, which lands
// at -1, and 2 in a length of 2, one past the last element. None may throw; the result stays at
// undefined or 0 and the array is unchanged.
TEST_F(ArrayBuiltinsTest, OutOfBoundsOffsetsWarnAndKeepTheDefault) {
    EXPECT_EQ(Call("array_delete", {"[]", "0", "1"}), "u | []");
    EXPECT_EQ(Call("array_reverse_ext", {"[1,2]", "-3"}), "0 | [1,2]");
    EXPECT_EQ(Call("array_shuffle_ext", {"[1,2]", "2"}), "u | [1,2]");
}

TEST_F(ArrayBuiltinsTest, ShufflesKeepTheirRange) {
    // The order is random, so each round accepts both possible outcomes, and the repeats give a
    // stray write outside the range more chances to show. Nothing here demands that both orders
    // occur.
    for (int round = 0; round < 20; ++round) {
        // Offset 3 with length -2 selects indexes 3 and 2. The copying form returns just those two
        // elements and leaves the source as it was; the in-place form below may swap them but must
        // keep 0, 1 and 4 where they are.
        const std::string copy = Call("array_shuffle", {"[0,1,2,3,4]", "3", "-2"});
        EXPECT_TRUE(copy == "[2,3] | [0,1,2,3,4]" || copy == "[3,2] | [0,1,2,3,4]") << copy;
        const std::string inPlace = Call("array_shuffle_ext", {"[0,1,2,3,4]", "3", "-2"});
        EXPECT_TRUE(inPlace == "u | [0,1,2,3,4]" || inPlace == "u | [0,1,3,2,4]") << inPlace;
    }
}

// Does not use Call, because the flag has to be set on the array between parsing it and invoking
// the builtin.
TEST_F(ArrayBuiltinsTest, ImmutableArraysAreRefused) {
    RValue a = V("[1,2]");
    a.arr->flags |= VALUEARRAY_IMMUTABLE;
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("array_push", &index));
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    // The first entry is a copy of a, so only a is freed at the end and not the args array.
    RValue args[2] = {a, RValue_MakeReal(3)};
    RValue result = RValue_MakeUndefined();
    EXPECT_THROW(Function_CallBuiltin(entry->function, entry, result, nullptr, nullptr, 2, args), ScriptError);
    // The refusal has to come before any write: a push that stored the 3 and then threw would
    // print [1,2,3] here.
    EXPECT_EQ(Text(a), "[1,2]");
    a.arr->flags &= ~VALUEARRAY_IMMUTABLE;
    RValue_Free(&a);
}

// ---- scripts ----------------------------------------------------------------

// Builds an array from reals in the script: test_array(n) receives the
// pushed values.
std::string ArrayOf(const std::vector<double>& items) {
    // Arguments are pushed last first, so the items are emitted in reverse for test_array to
    // receive them in order. The count in the call must equal the number of pushes, and the
    // finished array is left on top of the stack. An empty list gives just "call.i test_array(0)".
    std::string s;
    for (auto it = items.rbegin(); it != items.rend(); ++it) s += "push.d " + std::to_string(*it) + "\nconv.d.v\n";
    return s + "call.i test_array(" + std::to_string(items.size()) + ")\n";
}

// Runs one code entry and reports the outcome in the same form as Call, with "error: " before the
// text of a ScriptError, but without an argument part. The returned value is owned here and freed
// once it is printed.
std::string RunText(TestProgram& p, const std::string& entry) {
    try {
        RValue r = p.Call(entry);
        std::string t = Text(r);
        RValue_Free(&r);
        return t;
    } catch (const ScriptError& e) {
        return std::string("error: ") + e.what();
    }
}

// Adds nothing to the base; it inherits the setup and gives the script tests a group name of their
// own.
class ArrayScriptTest : public ArrayBuiltinsTest {};

// Checks the ArrayOf helper by itself, since the other script tests build their input with it and
// would fail in confusing ways if it reversed the order.
TEST_F(ArrayScriptTest, TestArrayTakesValuesInPushOrder) {
    TestProgram p(".code main\n" + ArrayOf({1, 2, 3}) + "ret.v\n");
    EXPECT_EQ(RunText(p, "main"), "[1,2,3]");
}

TEST_F(ArrayScriptTest, CallbacksSeeElementsAndIndexes) {
    // In these bodies even returns argument 0 mod 2 == 0, sum returns argument 0 + argument 1 +
    // 100 * argument 2, square multiplies argument 0 by itself, desc returns argument 1 - argument
    // 0, and ident returns argument 0. The factor 100 makes the index visible in the reduce
    // result.
    const std::string callbacks =
        ".code even args=2\npush.v argument.$argument0$\npush.d 2\nconv.d.v\nmod.v.v\npush.d 0\nconv.d.v\n"
        "set.v.v eq\nconv.b.v\nret.v\n"
        ".code sum args=3\npush.v argument.$argument0$\npush.v argument.$argument1$\nadd.v.v\n"
        "push.v argument.$argument2$\npush.d 100\nconv.d.v\nmul.v.v\nadd.v.v\nret.v\n"
        ".code square args=2\npush.v argument.$argument0$\npush.v argument.$argument0$\nmul.v.v\nret.v\n"
        ".code desc args=2\npush.v argument.$argument1$\npush.v argument.$argument0$\nsub.v.v\nret.v\n"
        ".code ident args=1\npush.v argument.$argument0$\nret.v\n";
    // Splits "callback:builtin" at the colon and builds main around it. The extra pushes come
    // first and so become the last arguments, then the callback as argument 1, then the array as
    // argument 0. argc must count the array, the callback and the extras.
    auto with = [&](const std::string& builtin, const std::string& extra, int argc) {
        return ".code main\n" + extra + "push.i @" + builtin.substr(0, builtin.find(':')) + "\nconv.i.v\n" +
               ArrayOf({1, 2, 3, 4}) + "call.i " + builtin.substr(builtin.find(':') + 1) + "(" +
               std::to_string(argc) + ")\nret.v\n" + callbacks;
    };
    // Arguments are pushed last first: the array ends on top (argument 0).
    struct ScriptCase {
        std::string program;
        const char* expected;
    };
    // The extras are written in reverse. For array_filter, pushing -4 and then 3 means offset 3
    // and length -4, so the walk visits 4, 3, 2, 1 and keeps [4,2]. For array_reduce, pushing 0,
    // 0, 7 means initial value 7, offset 0 and length 0, so no element is visited and 7 comes
    // back. array_copy_while yields [] because the first element, 1, is already odd. The
    // array_sort row checks only the return value; the order is tested separately.
    const ScriptCase cases[] = {
        {with("even:array_filter", "", 2), "[2,4]"},
        {with("even:array_filter", "push.d -4\nconv.d.v\npush.d 3\nconv.d.v\n", 4), "[4,2]"},
        {with("even:array_filter_ext", "", 2), "2"},
        {with("even:array_find_index", "", 2), "1"},
        {with("even:array_any", "", 2), "t"},
        {with("even:array_all", "", 2), "f"},
        {with("even:array_copy_while", "", 2), "[]"},
        {with("square:array_map", "", 2), "[1,4,9,16]"},
        {with("square:array_map_ext", "", 2), "4"},
        // (acc, element, index): 1 -> 1+2+100 -> 103+3+200 -> 306+4+300
        {with("sum:array_reduce", "", 2), "610"},
        {with("sum:array_reduce", "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 7\nconv.d.v\n", 5), "7"},
        {with("desc:array_sort", "", 2), "u"},
        {".code main\npush.i @ident\nconv.i.v\npush.d 3\nconv.d.v\ncall.i array_create_ext(2)\nret.v\n" + callbacks,
         "[0,1,2]"},
        {".code main\npush.i @sum\nconv.i.v\n" + ArrayOf({}) + "call.i array_reduce(2)\nret.v\n" + callbacks,
         "error: array_reduce :: called with both empty array and no initial value"},
    };
    for (const ScriptCase& c : cases) {
        TestProgram p(c.program);
        EXPECT_EQ(RunText(p, "main"), c.expected) << c.program;
    }
}

TEST_F(ArrayScriptTest, ComparatorSortsInPlaceAndMayNestSorts) {
    // The comparator sorts another array with a comparator of its own on
    // every call; the outer sort keeps its own context.
    TestProgram p(".code main\n" + ArrayOf({3, 1, 4, 1, 5, 9, 2, 6}) + "pop.v.v global.$nested$\n"
                  "push.i @desc\nconv.i.v\npush.v global.$nested$\ncall.i array_sort(2)\npopz.v\npush.v global.$nested$\nret.v\n"
                  ".code desc args=2\npush.i @asc\nconv.i.v\n" + ArrayOf({2, 1}) + "call.i array_sort(2)\npopz.v\n"
                  "push.v argument.$argument1$\npush.v argument.$argument0$\nsub.v.v\nret.v\n"
                  ".code asc args=2\npush.v argument.$argument0$\npush.v argument.$argument1$\nsub.v.v\nret.v\n");
    // desc returns argument 1 - argument 0, so for 3 and 1 it gives -2 and the 3 goes first. If
    // the inner sort's asc comparator stayed in effect for the outer sort, the order would turn
    // out wrong. The sort's own result is popped and the global is read back, which shows that the
    // array was sorted in place.
    EXPECT_EQ(RunText(p, "main"), "[9,6,5,4,3,2,1,1]");
}

TEST_F(ArrayScriptTest, ComparatorThatResizesOrThrowsLeavesTheArrayWhole) {
    // Each program keeps its array in a global of its own.
    auto make = [](const std::string& name) {
        // Twenty distinct values, 0 to 19 in a mixed order, so a lost or repeated element can be
        // noticed. The pop stores the array in the named global and leaves the stack empty for the
        // code that follows.
        return ArrayOf({5, 4, 3, 2, 1, 0, 7, 8, 9, 6, 11, 10, 13, 12, 15, 14, 17, 16, 19, 18}) + "pop.v.v global.$" +
               name + "$\n";
    };
    auto sortThenLength = [](const std::string& name) {
        // The calling program has to define its own cmp entry, as the comparator is looked up by
        // that name. The length is read from the global after the sort, so it shows what the
        // comparator did to the array.
        return "push.i @cmp\nconv.i.v\npush.v global.$" + name + "$\ncall.i array_sort(2)\npopz.v\n" +
               "push.v global.$" + name + "$\ncall.i array_length(1)\nret.v\n";
    };
    // Shrinking the array from the comparator: the sort's order is dropped.
    TestProgram shrink(".code main\n" + make("shrunk") + sortThenLength("shrunk") +
                       ".code cmp args=2\npush.d 0\nconv.d.v\npush.v global.$shrunk$\ncall.i array_resize(2)\n"
                       "popz.v\npush.d 1\nconv.d.v\nret.v\n");
    // The comparator cuts the array to length 0, and it must still be 0 afterwards: writing the 20
    // sorted elements back would undo the script's resize.
    EXPECT_EQ(RunText(shrink, "main"), "0");
    // Growing it on every comparison: the storage moves under the sort.
    TestProgram grow(".code main\n" + make("grown") + sortThenLength("grown") +
                     ".code cmp args=2\npush.d 1\nconv.d.v\npush.v global.$grown$\ncall.i array_push(2)\npopz.v\n"
                     "push.d -1\nconv.d.v\nret.v\n");
    // Each comparison pushes one more element, so the final length depends on how many comparisons
    // the sort makes. The test therefore only rules out the starting length of 20.
    EXPECT_NE(RunText(grow, "main"), "20");
    // A comparator that throws: the array keeps its elements and order.
    TestProgram fail(".code main\n" + make("failing") +
                     "push.i @cmp\nconv.i.v\npush.v global.$failing$\ncall.i array_sort(2)\nret.v\n"
                     ".code read\npush.v global.$failing$\nret.v\n"
                     ".code cmp args=2\ncall.i test_fail(0)\nret.v\n");
    EXPECT_EQ(RunText(fail, "main"), "error: test failure");
    // A second entry of the same program reads the global after main has failed, so it sees the
    // array exactly as the aborted sort left it.
    EXPECT_EQ(RunText(fail, "read"), "[5,4,3,2,1,0,7,8,9,6,11,10,13,12,15,14,17,16,19,18]");
    // An inconsistent comparator (always "less") still leaves a permutation.
    TestProgram liar(".code main\n" + make("lied") +
                     "push.i @cmp\nconv.i.v\npush.v global.$lied$\ncall.i array_sort(2)\npopz.v\n"
                     "push.i @num\nconv.i.v\npush.v global.$lied$\ncall.i array_sort(2)\npopz.v\n"
                     "push.v global.$lied$\nret.v\n"
                     ".code cmp args=2\npush.d -1\nconv.d.v\nret.v\n"
                     ".code num args=2\npush.v argument.$argument0$\npush.v argument.$argument1$\nsub.v.v\nret.v\n");
    // The order after the inconsistent sort is unspecified, so a second sort with the proper num
    // comparator brings it into a known form. Any permutation of the 20 values then gives 0 to 19,
    // while a dropped or doubled element would still show.
    EXPECT_EQ(RunText(liar, "main"), "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]");
}

TEST_F(ArrayScriptTest, CallbackThatEmptiesTheArrayDuringAWalkReadsNoFreedStorage) {
    // The first call shrinks the array to nothing and then grows another
    // array; later calls get undefined for the vanished elements.
    TestProgram p(".code main\n" + ArrayOf({1, 2, 3, 4, 5, 6, 7, 8}) + "pop.v.v global.$walked$\n"
                  "push.i @f\nconv.i.v\npush.v global.$walked$\ncall.i array_map(2)\nret.v\n"
                  ".code f args=2\npush.d 0\nconv.d.v\npush.v global.$walked$\ncall.i array_resize(2)\npopz.v\n"
                  "push.v argument.$argument0$\nret.v\n");
    // In the first call argument 0 is read after the resize and must still be 1, so the callback's
    // argument has to outlive the element it came from. The result has eight entries, which means
    // the number of steps is fixed by the length at the start and not by the shrunken array.
    EXPECT_EQ(RunText(p, "main"), "[1,u,u,u,u,u,u,u]");
}

}  // namespace
