// JSON conversions through the four builtins: rendering of every value kind,
// the special texts, int64 limits, cycles and nesting caps, filters, the ds
// family's container marks, and a round trip checked by Python's json.
#include <json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "DsTestSupport.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/StructJson.h"
#include "fuzz/JsonFuzzInput.h"
#include "gamedata/GameHeader.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/files/BufferAsync.h"
#include "library/files/FileFormats.h"
#include "library/files/Json.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"
#include "vm/VariableBuiltins.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Checks the JSON builtins and the functions under them against fixed texts, json-c's own trees
// and Python. The fixture adds the object model hooks, the JSON hooks and the file builtins to the
// ds fixture; the helpers after it build values by hand, and Describe turns a parsed value into
// comparable text. Tests run a conversion through Call and then read the raised reasons with
// TakeErrors. The strict option, the parse filter and the recorded filter keys are shared globals,
// so a test that changes one must put it back, clear it before use, or rely on TearDown.
class JsonTest : public DsTest {
protected:
    void SetUp() override {
        DsTest::SetUp();
        ObjectModel_InstallHooks();
        Json_InstallHooks();
        FileFormats_RegisterBuiltins();
        BufferAsync_RegisterBuiltins();
        g_GameOptions.strictJson = true;
    }
    void TearDown() override {
        // Some tests switch the option off and return without restoring it, so it has to be reset
        // here for whatever runs next.
        g_GameOptions.strictJson = true;
        ObjectModelHooks_Reset();
        DsTest::TearDown();
    }
    std::string Stringify(const Val& v, bool pretty = false) {
        return Call("json_stringify", {v, Val(RValue_MakeBool(pretty))}).Text();
    }
};

Val Int64(int64_t i) { return Val(RValue_MakeInt64(i)); }

// Makes a pointer value by overwriting an undefined one. The pointer is only stored, so an address
// such as 0x1234 will do as long as nothing reads through it.
Val Pointer(void* p) {
    RValue v = RValue_MakeUndefined();
    v.ptr = p;
    v.kind = VALUE_PTR;
    return Val(v);
}

// A struct needs both steps: Create gives the bare object, and Struct_InitPlain makes it a plain
// struct before members are set. The value around it is then filled in field by field.
Val NewStruct() {
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_InitPlain(obj);
    RValue r;
    r.obj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return Val(r);
}

// The value must be a struct, because obj is used without looking at the kind. A name it lacks
// gives a default Val instead of a null pointer, so callers can chain on the result.
Val Member(const Val& s, const char* name) {
    RValue* v = s.v.obj->FindMember(name);
    return v ? Val(*v) : Val();
}

// Whole numbers show the rules best. Positive ones are written as reals, so 2147483647 gets a .0,
// while small negative ones such as -5 stay bare. 2^53 + 1 does not fit a double exactly and
// becomes marked hex text, but INT64_MIN is a power of two, fits, and is written as a real. NaN
// and the infinities have no JSON number and become marked strings.
TEST_F(JsonTest, StringifyWritesEachKindAsJsonCDoes) {
    struct Case {
        Val value;
        const char* expected;
    } cases[] = {
        {Val(1), "1.0"},
        {Val(0.1), "0.10000000000000001"},
        {Val(std::nan("")), "\"@@nan$$\""},
        {Val(HUGE_VAL), "\"@@infinity$$\""},
        {Val(-HUGE_VAL), "\"@@-infinity$$\""},
        {Int64(int64_t(1) << 40), "1099511627776.0"},
        {Int64((int64_t(1) << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {Int64(2147483647), "2147483647.0"},
        {Int64(-2147483647), "-2147483647"},
        {Int64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {Int64(INT64_MIN), "-9.2233720368547758e+18"},
        {Int64(-1), "-1"},
        {Val(RValue_MakeInt32(-5)), "-5"},
        {Val(RValue_MakeBool(true)), "true"},
        {Val(RValue_MakeReal(std::nan(""))), "\"@@nan$$\""},
        {Val("a/b\"c"), "\"a\\/b\\\"c\""},
        {Val(), "null"},
        {Val(RValue_MakeRef(REFTAG_DS_MAP, 3)), "\"@ref ds_map(3)\""},
        {Val(RValue_MakeRef(REFTAG_SPRITE, 2)), "\"@ref sprite(-1)\""},
        {ArrayOf({1, 2}), "[1.0,2.0]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Stringify(c.value), c.expected) << c.expected;
    EXPECT_EQ(Stringify(NewStruct(), true), "{\n}");
    EXPECT_TRUE(TakeErrors().empty());
}

// The text the builtins write without building a tree is, byte for byte,
// json-c's rendering of the tree (plain and pretty): random documents with
// every byte in strings and doubles of every size, and values of each kind
// the parser does not make (ints, pointers, references, ds containers with
// keys that print alike, containers met again inside themselves).
TEST_F(JsonTest, DirectTextMatchesTheTreesRendering) {
    auto viaTree = [](const RValue* v, bool pretty) {
        json_object* tree = Json_FromValue(nullptr, v);
        std::string text = tree ? json_object_to_json_string_ext(tree, pretty ? JSON_C_TO_STRING_PRETTY : 0) : "<none>";
        if (tree) json_object_put(tree);
        return text;
    };
    // Json_Render reports through its last argument that there is no text to give. It must do so
    // for exactly those values where the other route yields a null tree.
    auto direct = [](const RValue* v, bool pretty) {
        std::string text;
        bool none = false;
        EXPECT_TRUE(Json_Render(v, pretty, &text, &none));
        return none ? std::string("<none>") : text;
    };
    // The fixed seed makes each run use the same documents, so a failure can be repeated.
    std::mt19937_64 random(11);
    std::function<std::string(int)> doc = [&](int depth) -> std::string {
        // Below depth 4 only the four scalar kinds are left, which is what ends the recursion.
        // Arrays hold two of the seven numbers and so come up twice as often as objects.
        const int kind = int(random() % (depth > 4 ? 4 : 7));
        switch (kind) {
        case 0: {
            // Random bits taken as a double reach all exponents, tiny and huge alike. Infinities
            // and NaN cannot be written as JSON numbers, so an ordinary quotient replaces them.
            const uint64_t bits = random();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d)) d = double(int64_t(bits >> 20)) / 7.0;
            const double forms[] = {d, std::floor(d), double(int32_t(bits)), double(bits % 1000), -0.0, 1e300, 5e-324};
            char text[40];
            // Seventeen digits bring each double back exactly. The longest such text, with sign
            // and a three-digit exponent, has 24 characters and fits the buffer.
            std::snprintf(text, sizeof text, "%.17g", forms[random() % 7]);
            return text;
        }
        // Shifting by a random 0 to 63 bits spreads the integers over all sizes; unshifted, nearly
        // all would be close to the 64-bit limits.
        case 1: return std::to_string(int64_t(random()) >> (random() % 64));
        case 2: {
            std::string text = "\"";
            const int n = int(random() % 12);
            for (int i = 0; i < n; ++i) {
                // The range is 1 to 255: a zero byte would end the C string handed to the parser.
                // Control bytes, quotes and backslashes must be escaped to keep the text valid,
                // while the others go in raw, even where they form no valid UTF-8.
                const unsigned c = unsigned(random() % 255 + 1);
                char esc[8];
                if (c < 0x20 || c == '"' || c == '\\') {
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    text += esc;
                } else {
                    text += char(c);
                }
            }
            return text + "\"";
        }
        case 3: return random() % 2 ? (random() % 2 ? "true" : "false") : "null";
        case 4:
        case 5: {
            std::string text = "[";
            const int n = int(random() % 5);
            for (int i = 0; i < n; ++i) text += (i ? "," : "") + doc(depth + 1);
            return text + "]";
        }
        default: {
            // Up to four members draw from six names, so repeated names come up as well.
            std::string text = "{";
            const int n = int(random() % 5);
            for (int i = 0; i < n; ++i)
                text += (i ? ",\"k" : "\"k") + std::to_string(random() % 6) + "\":" + doc(depth + 1);
            return text + "}";
        }
        }
    };
    for (int i = 0; i < 400; ++i) {
        const std::string text = doc(0);
        RValue v;
        // The generator must produce only texts that parse; a refusal stops the test, since v
        // would hold nothing to compare.
        ASSERT_TRUE(Json_Parse(&v, text.c_str())) << text;
        for (bool pretty : {false, true}) EXPECT_EQ(direct(&v, pretty), viaTree(&v, pretty)) << text;
        RValue_Free(&v);
    }

    Val m = Call("ds_map_create");
    // The text "1" and the number 1 are two keys in the map but one name in JSON. The direct text
    // has to settle that clash just as the tree does.
    Call("ds_map_add", {m, Val("1"), Val("text key")});
    Call("ds_map_add", {m, Val(1), Val("number key")});
    Call("ds_map_add", {m, Val("z/\""), Val(2.5)});
    Val list = Call("ds_list_create");
    Call("ds_list_add", {list, Val(RValue_MakeInt32(-7)), Val(RValue_MakeBool(false))});
    Call("ds_map_add_list", {m, Val("l"), list});
    // The map now contains itself, so both routes must notice the cycle instead of following it.
    Call("ds_map_add_map", {m, Val("me"), m});
    Call("ds_map_add_map", {m, Val("empty"), Call("ds_map_create")});
    Val self = NewStruct();
    const Val numbers = ArrayOf({1, -0.0}), none;
    self.v.obj->SetMemberValue("a", &numbers.v, RVALUE_FLAGS_DEFAULT);
    self.v.obj->SetMemberValue("self", &self.v, RVALUE_FLAGS_DEFAULT);
    Val marked(RValue_MakeReal(m.Real()));
    // The mark bit in the kind is what tells a nested map from a plain number: without it this
    // value would be written as the map's index.
    marked.v.kind |= DS_MARK_MAP;
    const Val values[] = {
        Val(RValue_MakeInt32(INT32_MIN)),
        Int64(INT64_MAX),
        Int64(INT64_MIN),
        Int64(int64_t(1) << 40),
        Int64(2147483646),
        Pointer(reinterpret_cast<void*>(0x1234)),
        Pointer(nullptr),
        Val(RValue_MakeRef(REFTAG_DS_LIST, 5)),
        Val(std::nan("")),
        Val(-HUGE_VAL),
        marked,
        self,
        NewStruct(),
        Val(),
    };
    for (const Val& v : values)
        for (bool pretty : {false, true}) EXPECT_EQ(direct(&v.v, pretty), viaTree(&v.v, pretty)) << pretty;
    std::string text;
    for (bool pretty : {false, true}) {
        const DsMap* map = g_DsMaps.Get(int32_t(m.Real()));
        // Both routes run between enter and leave, so the outer map already counts as open when
        // its "me" entry leads back to it. Leave must follow before the next round enters the map
        // again.
        Json_ContainerEnter(map);
        Json_RenderMap(map, pretty, &text);
        json_object* tree = Json_FromMap(map);
        Json_ContainerLeave();
        // The tree owns the text it returns, so the comparison has to come before the release.
        EXPECT_EQ(text, json_object_to_json_string_ext(tree, pretty ? JSON_C_TO_STRING_PRETTY : 0));
        json_object_put(tree);
    }
    self.v.obj->SetMemberValue("self", &none.v, RVALUE_FLAGS_DEFAULT);  // break the cycle for the collector
    EXPECT_TRUE(TakeErrors().empty());
}

// Integers within plus or minus 2147483647 become reals and larger ones int64. The lower edge is
// one short of the 32-bit minimum: -2147483648 is already an int64. Marked hex is read as the 64
// bits themselves, so sixteen f's give -1.
TEST_F(JsonTest, ParseGivesTheKindsTheTextCalls) {
    struct Case {
        const char* text;
        uint32_t kind;
        double real;  // for numbers and bools
        int64_t i64;  // for int64
    } cases[] = {
        {"3000000000", VALUE_INT64, 0, 3000000000LL},
        {"2147483647", VALUE_REAL, 2147483647.0, 0},
        {"-2147483648", VALUE_INT64, 0, -2147483648LL},
        {"-2147483647", VALUE_REAL, -2147483647.0, 0},
        {"true", VALUE_BOOL, 1, 0},
        {"1.5", VALUE_REAL, 1.5, 0},
        {"null", VALUE_UNDEFINED, 0, 0},
        {"\"@i64@12$i64$\"", VALUE_INT64, 0, 0x12},
        {"\"@i64@ffffffffffffffff$i64$\"", VALUE_INT64, 0, -1},
        {"\"@@infinity$$\"", VALUE_REAL, HUGE_VAL, 0},
        {"\"@@-infinity$$\"", VALUE_REAL, -HUGE_VAL, 0},
        {"\"@i64@$i64$\"", VALUE_STRING, 0, 0},   // 10 characters: a plain string
        {"\"@i64@12$i64\"", VALUE_STRING, 0, 0},  // wrong ending
        {"\"@ref nosuch(3)\"", VALUE_UNDEFINED, 0, 0},
    };
    for (const Case& c : cases) {
        Val v = Call("json_parse", {Val(c.text)});
        // The kind is settled first and stops the test if wrong, because the number is then read
        // from the field that belongs to that kind.
        ASSERT_EQ(v.Kind(), c.kind) << c.text;
        if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL) {
            EXPECT_EQ(v.Real(), c.real) << c.text;
        }
        if (c.kind == VALUE_INT64) {
            EXPECT_EQ(v.v.v64, c.i64) << c.text;
        }
    }
    // NaN is not equal to itself and so cannot stand in the table above.
    Val nan = Call("json_parse", {Val("\"@@nan$$\"")});
    EXPECT_TRUE(std::isnan(nan.Real()));
    // The undefined second argument means no filter; true as the third keeps the special texts as
    // plain strings.
    Val kept = Call("json_parse", {Val("\"@@nan$$\""), Val(), Val(RValue_MakeBool(true))});
    EXPECT_EQ(kept.Text(), "@@nan$$");
    // A reference to something that does not exist keeps its type and loses its index, without an
    // error. Instances have their own missing value instead of -1, and the unknown type name in
    // the table gives undefined.
    Val ds = Call("json_parse", {Val("\"@ref ds_map(99)\"")});
    ASSERT_EQ(ds.Kind(), VALUE_REF);
    EXPECT_EQ(Ref_Index(&ds.v), -1);
    Val sprite = Call("json_parse", {Val("\"@ref sprite(nosuch)\"")});
    ASSERT_EQ(sprite.Kind(), VALUE_REF);
    EXPECT_EQ(Ref_Tag(&sprite.v), REFTAG_SPRITE);
    EXPECT_EQ(Ref_Index(&sprite.v), -1);
    Val inst = Call("json_parse", {Val("\"@ref instance(100001)\"")});
    ASSERT_EQ(inst.Kind(), VALUE_REF);
    EXPECT_EQ(Ref_Index(&inst.v), REF_INDEX_NO_INSTANCE);
    EXPECT_TRUE(TakeErrors().empty());
}

// In "[1,]x" the trailing comma passes and only the x is refused, so the reason names the extra
// characters. White space after the value is allowed even in strict mode, and with the option off
// whatever follows the value is ignored.
TEST_F(JsonTest, ParseFailuresRaiseTheirReasonAndStrictEndFollowsTheOption) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "JSON parse error : unexpected end of data"},
        {"{\"a\":", "JSON parse error : unexpected end of data"},
        {"{} x", "JSON parse error : extra characters at the end of JSON"},
        {"[1,]x", "JSON parse error : extra characters at the end of JSON"},
        // json-c reads it with the wide integers made reals: the end is
        // still found in the text given
        {"/**/[100000000000000000000,-100000000000000000000]0",
         "JSON parse error : extra characters at the end of JSON"},
        {"}", "JSON parse error : unexpected character"},
    };
    for (const Case& c : cases) {
        Val v = Call("json_parse", {Val(c.text)});
        EXPECT_TRUE(v.IsUndefined()) << c.text;
        // Comparing the whole list also shows that a failure raises one reason and not several.
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{c.error}) << c.text;
    }
    Val spaces = Call("json_parse", {Val("{}  \n\t")});
    EXPECT_EQ(spaces.Kind(), VALUE_OBJECT);
    Val wide = Call("json_parse", {Val("/**/[100000000000000000000,-100000000000000000000] \n")});
    EXPECT_EQ(wide.Kind(), VALUE_ARRAY);
    EXPECT_TRUE(TakeErrors().empty());
    // Digits in comments and strings (either quote) stay as they are.
    Val quoted = Call("json_parse", {Val("// 100000000000000000000\n[\"100000000000000000000\", /* 1"
                                         "00000000000000000000 */ '-100000000000000000000\"1']")});
    EXPECT_EQ(Stringify(quoted), "[\"100000000000000000000\",\"-100000000000000000000\\\"1\"]");
    g_GameOptions.strictJson = false;
    Val loose = Call("json_parse", {Val("{} x")});
    EXPECT_EQ(loose.Kind(), VALUE_OBJECT);
    EXPECT_TRUE(TakeErrors().empty());
    Call("json_parse", {Val(5)});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"json_parse : expects a string argument"});
    Call("json_stringify", {});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"json_stringify expects a parameter"});
}

// A text large enough to be parsed on the tree thread gives what the same
// records give one by one, and fails with the same reasons.
TEST_F(JsonTest, LargeTextsParseAndFailAsSmallOnes) {
    const std::string record =
        "{\"id\":7,\"name\":\"item/7\",\"score\":0.25,\"big\":3000000000,\"ok\":true,\"none\":null,"
        "\"tags\":[\"a\",\"\\u00e9\",\"@@nan$$\"],\"nested\":{\"x\":[1,2,{\"deep\":[]}],\"y\":{}}}";
    // Compact text of an array is its elements joined by commas, so the large result can be built
    // from the result of a single record.
    const std::string one = Stringify(Call("json_parse", {Val(record)}));
    ASSERT_FALSE(one.empty());
    const int count = 4000;  // about 600 kB of text
    std::string big = "[", expected = "[";
    for (int i = 0; i < count; ++i) {
        big += (i ? "," : "") + record;
        expected += (i ? "," : "") + one;
    }
    big += "]";
    expected += "]";
    // Keeps the test honest: with a shorter record or a smaller count the text could fall back to
    // the size of an ordinary one, and nothing else would show it.
    ASSERT_GT(big.size(), size_t(1) << 19);
    EXPECT_EQ(Stringify(Call("json_parse", {Val(big)})), expected);
    EXPECT_TRUE(TakeErrors().empty());

    // Each case on one record and on the large text alike.
    struct Case {
        std::string suffix;
        bool dropLast;      // the closing bracket taken off first
        const char* error;  // null: parses
        bool strict;
    } cases[] = {
        {" x", false, "JSON parse error : extra characters at the end of JSON", true},
        {" x", false, nullptr, false},
        {" \n", false, nullptr, true},
        {"", true, "JSON parse error : unexpected end of data", true},
        {",}", true, "JSON parse error : unexpected character", true},
    };
    for (const std::string& base : {"[" + record + "]", big}) {
        for (const Case& c : cases) {
            g_GameOptions.strictJson = c.strict;
            // The closing bracket goes first and the suffix is added after. With ",}" the text
            // ends in a brace where a value or the array's end should stand, which gives the
            // unexpected character.
            const std::string text = (c.dropLast ? base.substr(0, base.size() - 1) : base) + c.suffix;
            Val v = Call("json_parse", {Val(text)});
            const std::vector<std::string> errors = TakeErrors();
            // The label gives the size and not the text, which would flood the output for the
            // large case.
            const std::string what = std::to_string(base.size()) + " bytes, then \"" + c.suffix + "\"";
            EXPECT_EQ(v.IsUndefined(), c.error != nullptr) << what;
            EXPECT_EQ(errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << what;
        }
    }
    Val padded = Call("json_parse", {Val(std::string(size_t(1) << 19, ' ') + "null")});
    // A failed parse gives undefined too, so it takes the empty error list to show that the null
    // after half a megabyte of spaces was really read.
    EXPECT_TRUE(padded.IsUndefined());
    EXPECT_TRUE(TakeErrors().empty());
    g_GameOptions.strictJson = true;
    // Parses one after another, each tree released in its turn.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("json_parse", {Val(big)}).v.arr->length, count);
}

// Member names are looked up once per conversion: many names (sharing
// slots of the lookup), names that are prefixes of others, long ones and
// names met again in later records each keep their own member, and a later
// conversion finds the ids of that time.
TEST_F(JsonTest, ParsedMembersKeepTheirNames) {
    std::vector<std::string> names;
    // With the six names added below there are 706, and member i of record r holds i + 1000 * r.
    // The first record thus uses 0 to 705 and the second 1000 to 1705; no number occurs twice, so
    // a mixed-up name or record shows.
    for (int i = 0; i < 700; ++i) names.push_back("k" + std::to_string(i));
    names.push_back("a");
    names.push_back("ab");
    names.push_back("abc");
    names.push_back(std::string(40, 'L'));
    names.push_back(std::string(41, 'L'));
    names.push_back(std::string(200, 'L') + "x");
    std::string text = "[";
    for (int r = 0; r < 2; ++r) {
        text += r ? ",{" : "{";
        for (size_t i = 0; i < names.size(); ++i)
            text += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(int(i) + 1000 * r);
        text += "}";
    }
    text += "]";
    Val parsed = Call("json_parse", {Val(text)});
    ASSERT_EQ(parsed.Kind(), VALUE_ARRAY);
    ASSERT_EQ(parsed.v.arr->length, 2);
    for (int r = 0; r < 2; ++r) {
        const Val record(parsed.v.arr->values[r]);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Member(record, names[i].c_str()).Real(), double(int(i) + 1000 * r)) << names[i];
    }
    // Lets go of the structs while the name tables they were built with still exist.
    parsed = Val();

    // Fresh name tables: the same names now get other ids.
    Variable_FreeNameTables();
    Variable_InitTables(0, 0);
    // These fifty names take the first ids of the new tables. If the parser still held ids from
    // before, k1 or ab could end up as a member under one of them, which the other0 check looks
    // for.
    for (int i = 0; i < 50; ++i) Variable_FindOrAddId(("other" + std::to_string(i)).c_str());
    Val again = Call("json_parse", {Val("{\"k1\":1,\"ab\":2}")});
    EXPECT_EQ(Member(again, "k1").Real(), 1);
    EXPECT_EQ(Member(again, "ab").Real(), 2);
    EXPECT_EQ(again.v.obj->FindMember("other0"), nullptr);
}

// Every value json_parse makes, with its kind, its exact bits and its
// members in the order the struct gives them.
std::string Describe(const RValue& v) {
    char text[40];
    switch (RValue_GetKind(&v)) {
    case VALUE_UNDEFINED: return "u";
    case VALUE_BOOL: return v.real != 0 ? "true" : "false";
    case VALUE_INT64: return "i" + std::to_string(v.v64);
    case VALUE_REAL: {
        // Comparing bits tells -0.0 from 0.0 and lets NaN match itself, neither of which comparing
        // the doubles would do.
        uint64_t bits;
        std::memcpy(&bits, &v.real, sizeof bits);
        std::snprintf(text, sizeof text, "r%016llx", static_cast<unsigned long long>(bits));
        return text;
    }
    case VALUE_STRING: {
        const std::string s = RValue_GetStringText(&v);
        // The length in front keeps a string that contains commas or brackets from reading like
        // the structure around it: "a,b" becomes s3:a,b.
        return "s" + std::to_string(s.size()) + ":" + s;
    }
    case VALUE_ARRAY: {
        std::string out = "[";
        for (int32_t i = 0; i < v.arr->length; ++i) out += Describe(v.arr->values[i]) + ",";
        return out + "]";
    }
    case VALUE_OBJECT: {
        std::string out = "{";
        // The builtin wants an argument it may change, so it gets a plain copy of v. The copy
        // shares the struct with v and is not freed; the list of names is new and is.
        RValue arg = v;
        RValue names = RValue_MakeUndefined();
        F_VariableStructGetNames(names, nullptr, nullptr, 1, &arg);
        for (int32_t i = 0; names.kind == VALUE_ARRAY && i < names.arr->length; ++i) {
            const char* name = RValue_GetStringText(&names.arr->values[i]);
            const RValue* member = v.obj->FindMember(name);
            out += std::string(name) + ":" + (member ? Describe(*member) : "?") + ",";
        }
        RValue_Free(&names);
        return out + "}";
    }
    default: return "k" + std::to_string(RValue_GetKind(&v));
    }
}

// What the conversion makes of json-c's own tree of a text ("error" when
// json-c refuses it).
std::string ThroughJsonC(const std::string& text) {
    json_tokener* tok = json_tokener_new_ex(JSON_PARSE_DEPTH);
    // Length -1 makes json-c read up to the terminating zero, and that zero also ends a top-level
    // number such as -7, which would otherwise count as unfinished.
    json_object* tree = json_tokener_parse_ex(tok, text.c_str(), -1);
    // Success is read from the tokener, before it is freed, because the tree cannot tell: JSON
    // null is a null pointer in json-c as well. Unfinished text is not a success either and ends
    // up as "error".
    const bool ok = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!ok) {
        if (tree) json_object_put(tree);
        return "error";
    }
    RValue v;
    Json_ToValue(&v, "", tree);
    json_object_put(tree);
    const std::string out = Describe(v);
    RValue_Free(&v);
    return out;
}

// Gives the same form as ThroughJsonC, so the two results compare as strings. After a refusal v is
// neither described nor freed.
std::string ThroughParse(const std::string& text) {
    RValue v;
    if (!Json_Parse(&v, text.c_str())) return "error";
    const std::string out = Describe(v);
    RValue_Free(&v);
    return out;
}

// json_parse reads plain texts without json-c's tree: each gives the values
// json-c's tree gives, and the texts it leaves to json-c still parse as
// json-c parses them.
TEST_F(JsonTest, PlainTextsGiveWhatJsonCsTreeGives) {
    // ThroughJsonC stops after the first value and does not look at the rest. Strict mode would
    // refuse "[1] x" on one side only.
    g_GameOptions.strictJson = false;
    std::string wide = "{";
    // Forty members share 23 names, so m0 to m16 come twice. With the line below, m5 gets 5, then
    // 28, then [true]: it must keep its first place and its last value.
    for (int i = 0; i < 40; ++i) wide += "\"m" + std::to_string(i % 23) + "\":" + std::to_string(i) + ",";
    wide += "\"m5\":[true]}";
    const std::string texts[] = {
        // numbers: integers to 18 digits, the 32-bit and 64-bit edges,
        // signed zeros, reals at the double range's edges, and what json-c
        // alone reads (integers past the 64-bit range, where json-c and the
        // engine part, are FilesGame's)
        "[0,-0,1,-1,2147483647,2147483648,-2147483647,-2147483648,999999999999999999,-999999999999999999]",
        "[1234567890123456789,-1234567890123456789,9223372036854775807,-9223372036854775808]",
        "[0.0,-0.0,0.1,1e5,1E-5,-2.5e+3,1.7976931348623157e308,4.9e-324,2.2250738585072011e-308]",
        "[1e309,-1e309,1e-400,01,1.,.5,+1,-,NaN,Infinity,-Infinity]",
        // strings: escapes, surrogate pairs, raw UTF-8, special texts
        R"(["", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", "@@nan$$", "@@-infinity$$", "@i64@7fffffffffffffff$i64$"])",
        R"(["\u0000x", "\ud800", "\udc00", "\ud800x", "\x", "tab	in"])",
        // objects: order, repeated names (first place, last value), empty
        // names, many members, nesting
        R"({"b":1,"a":2,"b":{"x":3},"":4,"a":[5]})",
        wide,
        R"({"o":{"o":{"o":[[{"k":null}]]}},"e":{},"l":[]})",
        // literals, white space, top-level scalars and what follows them
        " \n\t\r[true , false,null ] \n",
        "true",
        "null",
        "-7",
        "\"top\"",
        "[tRUE]",
        "[1] x",
        "[1,]",
        "{\"a\":1,}",
        "/* c */ [1]",
        "['q']",
        "{a:1}",
        "",
        "   ",
        "[",
        "{\"a\"",
        "\"open",
    };
    for (const std::string& text : texts) EXPECT_EQ(ThroughParse(text), ThroughJsonC(text)) << text;

    // Random documents with repeated names, every number form and escapes.
    std::mt19937_64 random(5);
    // Deeper than five levels only scalars are chosen, so the recursion ends.
    std::function<std::string(int)> doc = [&](int depth) -> std::string {
        switch (int(random() % (depth > 5 ? 4 : 6))) {
        case 0: {
            const char* forms[] = {"0",           "-0",         "17",
                                   "-2147483648", "2147483648", "123456789012345678",
                                   "0.5",         "-1e-7",      "6.02214076e23",
                                   "1e308",       "5e-324"};
            return forms[random() % 11];
        }
        // The shift is at least one bit, which keeps the integers within plus or minus 2^62 and so
        // clear of the 64-bit limits; the table above tests those by name.
        case 1: return std::to_string(int64_t(random()) >> (random() % 63 + 1));
        case 2: {
            std::string text = "\"";
            for (int i = int(random() % 8); i > 0; --i) {
                const char* parts[] = {"a", "\\n", "\\u00e9", "\\ud834\\udd1e", "\\\"", "\xc3\xa9", "@", " "};
                text += parts[random() % 8];
            }
            return text + "\"";
        }
        case 3: return random() % 2 ? (random() % 2 ? "true" : "false") : "null";
        case 4: {
            std::string text = "[";
            // The count runs down, so a comma follows each element but the last.
            for (int i = int(random() % 5); i > 0; --i) text += doc(depth + 1) + (i > 1 ? "," : "");
            return text + "]";
        }
        default: {
            std::string text = "{";
            // Up to five members draw from four names: an object with five has at least one
            // repeated name, the case where order and final value are easiest to get wrong.
            for (int i = int(random() % 6); i > 0; --i)
                text += "\"k" + std::to_string(random() % 4) + "\" : " + doc(depth + 1) + (i > 1 ? "," : "");
            return text + "}";
        }
        }
    };
    for (int i = 0; i < 500; ++i) {
        const std::string text = doc(0);
        ASSERT_EQ(ThroughParse(text), ThroughJsonC(text)) << text;
    }
    // Drops the errors raised by the refused texts; this test compares results, not reasons.
    TakeErrors();
}

TEST_F(JsonTest, NestingIsCappedOnBothSidesWithoutExhaustingTheStack) {
    // The brackets are balanced, so depth is the only thing wrong with the text and the only
    // reason that may be raised.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    Call("json_parse", {Val(deep)});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"JSON parse error : nesting too deep"});
    // A chain of 100000 nested arrays is refused, not recursed through.
    Val root = ArrayOf({0});
    for (int i = 0; i < 100000; ++i) {
        Val outer = ArrayOf({0});
        // Each step puts the chain so far into a new array of one element, so the loop itself
        // needs no recursion to reach the full depth.
        ValueArray_SetElement(&outer.v, &root.v, nullptr, 0);
        root = outer;
    }
    EXPECT_EQ(Stringify(root), "");
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"json_stringify : nesting too deep"});
    // The next conversion starts afresh.
    EXPECT_EQ(Stringify(ArrayOf({1})), "[1.0]");
}

TEST_F(JsonTest, ContainersMetAgainInsideThemselvesBecomeNull) {
    Val s = NewStruct();
    const Val one(1), none;
    s.v.obj->SetMemberValue("n", &one.v, RVALUE_FLAGS_DEFAULT);
    // The struct is now its own member. The outer meeting is written as usual, with n kept, and
    // only the inner one becomes null.
    s.v.obj->SetMemberValue("self", &s.v, RVALUE_FLAGS_DEFAULT);
    EXPECT_EQ(Stringify(s), "{\"n\":1.0,\"self\":null}");
    s.v.obj->SetMemberValue("self", &none.v, RVALUE_FLAGS_DEFAULT);  // break the cycle for the collector

    Val m = Call("ds_map_create");
    Call("ds_map_add_map", {m, Val("me"), m});
    EXPECT_EQ(Call("json_encode", {m}).Text(), "{\"me\":null}");
}

// Records the keys it sees and returns the value it was given.
std::vector<std::string> g_FilterKeys;
// The key arrives as text in args[0], with array indexes as digits and the top value as an empty
// key, and the value in args[1]. A plain function cannot carry state, hence the global list, which
// each use must clear first.
void RecordingFilter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_FilterKeys.push_back(RValue_GetStringText(&args[0]));
    RValue_Copy(&result, &args[1]);
}
// Replaces every number by its double.
void DoublingFilter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Only reals are doubled. Bools, int64 values, strings and containers pass through unchanged,
    // so a filtered array keeps its shape while its elements change.
    if (RValue_GetKind(&args[1]) == VALUE_REAL) {
        RValue_Free(&result);
        result = RValue_MakeReal(args[1].real * 2);
    } else {
        RValue_Copy(&result, &args[1]);
    }
}

// Wraps a plain function in a method object, the form in which the builtins are given their
// filters here.
Val MethodOf(BuiltinFunction fn) {
    RValue r;
    r.obj = Method_CreateBuiltin(fn, 2);
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return Val(r);
}

TEST_F(JsonTest, FiltersSeeChildrenBeforeParentsAndReplaceValues) {
    g_FilterKeys.clear();
    Val parsed = Call("json_parse", {Val("[1,2,3]"), MethodOf(RecordingFilter)});
    // Parsing calls the filter on the elements from the last to the first and on the whole value,
    // with the empty key, at the end.
    EXPECT_EQ(g_FilterKeys, (std::vector<std::string>{"2", "1", "0", ""}));
    EXPECT_EQ(parsed.v.arr->length, 3);

    g_FilterKeys.clear();
    // A call without a filter in between: if the one from json_parse were still set, its keys
    // would turn up in the list checked below.
    Stringify(ArrayOf({1, 2}));
    Call("json_stringify", {ArrayOf({1, 2}), Val(RValue_MakeBool(false)), MethodOf(RecordingFilter)});
    // Writing goes the other way round: the whole array comes first, then its elements in rising
    // order.
    EXPECT_EQ(g_FilterKeys, (std::vector<std::string>{"", "0", "1"}));

    EXPECT_EQ(Call("json_stringify", {ArrayOf({1, 2}), Val(RValue_MakeBool(false)), MethodOf(DoublingFilter)}).Text(),
              "[2.0,4.0]");
    Val doubled = Call("json_parse", {Val("{\"a\":[3]}"), MethodOf(DoublingFilter)});
    EXPECT_EQ(Member(doubled, "a").v.arr->values[0].real, 6);
    // The filter was for that call only.
    EXPECT_EQ(Stringify(ArrayOf({1})), "[1.0]");
}

// A filter sees the same keys in the same order whether json_parse read the
// text itself or through json-c's tree: a repeated name's value once, at
// its first place.
TEST_F(JsonTest, FiltersSeeTheSameKeysOnEitherReading) {
    const Val filter = MethodOf(RecordingFilter);
    for (const char* text : {R"({"b":1,"a":{"c":[2,3]},"b":[4],"d":5})", R"([{"k":1,"k":2},[],"x",{"":null}])"}) {
        g_FilterKeys.clear();
        Val parsed = Call("json_parse", {Val(text), filter});
        // The keys are copied before the list is cleared for the second reading.
        const std::vector<std::string> read = g_FilterKeys;
        g_FilterKeys.clear();
        json_object* tree = json_tokener_parse(text);
        ASSERT_NE(tree, nullptr) << text;
        // Calling Json_ToValue directly bypasses the builtin, so the filter is set by hand. It
        // points at a local value and has to be taken out again before this test ends.
        g_JsonState.parseFilter = &filter.v;
        RValue v;
        Json_ToValue(&v, "", tree);
        g_JsonState.parseFilter = nullptr;
        json_object_put(tree);
        EXPECT_EQ(read, g_FilterKeys) << text;
        EXPECT_EQ(Describe(parsed.v), Describe(v)) << text;
        RValue_Free(&v);
    }
}

// The container marks of a map entry as stored.
uint32_t MarkOf(const Val& map, const char* key) {
    const Val k(key);
    DsMapNode* node = g_DsMaps.Get(Ref_Index(&map.v))->Find(&k.v);
    // A missing key gives 0, the same as an entry without marks.
    return node ? node->value.kind & DS_MARKS : 0;
}

TEST_F(JsonTest, DecodeWrapsNonObjectsUnderDefaultAndMarksNestedContainers) {
    // The result is a map even for an array: the list sits in its "default" entry, marked as a
    // list. Index 0 shows that this map is the first one made in the test.
    Val list = Call("json_decode", {Val("[1,2]")});
    ASSERT_EQ(Ref_Index(&list.v), 0);
    Val inner = Call("ds_map_find_value", {list, Val("default")});
    EXPECT_TRUE(MarkOf(list, "default") & DS_MARK_LIST);
    EXPECT_EQ(Call("ds_list_size", {Val(inner.Real())}).Real(), 2);

    struct Case {
        Val arg;
        Val expected;
    } cases[] = {
        {Val("hello"), Val("hello")},
        {Val("null"), Val("null")},
        {Val(5), Val(5)},
        {Val("7"), Val(7)},
    };
    // Text that is not JSON is kept as it is, so hello comes back as a string. The word null also
    // stays a string here, while "7" becomes the number 7.
    for (const Case& c : cases) {
        Val m = Call("json_decode", {c.arg});
        Val d = Call("ds_map_find_value", {m, Val("default")});
        ASSERT_EQ(d.Kind(), c.expected.Kind());
        if (d.Kind() == VALUE_STRING) {
            EXPECT_EQ(d.Text(), c.expected.Text());
        } else {
            EXPECT_EQ(d.Real(), c.expected.Real());
        }
    }
    // Inside an object, true turns into the real 1 and null into undefined; a nested object
    // becomes a map of its own, held by number and mark.
    Val m = Call("json_decode", {Val("{\"t\":true,\"n\":null,\"o\":{\"x\":\"@@nan$$\"}}")});
    Val t = Call("ds_map_find_value", {m, Val("t")});
    EXPECT_EQ(t.Kind(), VALUE_REAL);
    EXPECT_EQ(t.Real(), 1);
    EXPECT_TRUE(Call("ds_map_find_value", {m, Val("n")}).IsUndefined());
    Val o = Call("ds_map_find_value", {m, Val("o")});
    EXPECT_TRUE(MarkOf(m, "o") & DS_MARK_MAP);
    EXPECT_TRUE(std::isnan(Call("ds_map_find_value", {Val(o.Real()), Val("x")}).Real()));
    // Written back through the marks.
    EXPECT_EQ(Call("json_encode", {Val(o.Real())}).Text(), "{\"x\":\"@@nan$$\"}");
    // Numbers that name no map and a reference to a missing one give an empty text without raising
    // anything.
    for (const Val& bad : {Val(-1), Val(1000), Val(RValue_MakeRef(REFTAG_DS_MAP, 77))})
        EXPECT_EQ(Call("json_encode", {bad}).Text(), "");
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(JsonTest, EncodeOfDecodedMapKeepsNestedStructure) {
    const char* text = "{\"a\":[1.0,{\"b\":\"x\"},[]],\"c\":{}}";
    Val m = Call("json_decode", {Val(text)});
    Val back = Call("json_decode", {Call("json_encode", {m})});
    // Compares one encoding with the other and not with the text above, so the test does not
    // depend on the order in which a map gives its entries.
    EXPECT_EQ(Call("json_encode", {back}).Text(), Call("json_encode", {m}).Text());
    const std::string pretty = Call("json_encode", {m, Val(RValue_MakeBool(true))}).Text();
    EXPECT_NE(pretty.find("\n  \""), std::string::npos);
}

#if !defined(_WIN32)
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Python generates values (int64 limits, escapes, unicode, nesting), the
// engine parses and re-stringifies them, Python compares the values.
TEST_F(JsonTest, RoundTripAgreesWithPythonJson) {
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/json_rt_in.json", out = dir + "/json_rt_out.json";
    // The script stands between single quotes for the shell, so it must not contain one itself;
    // its strings use double quotes throughout. The seed keeps the generated values the same under
    // a given Python.
    const std::string gen =
        "python3 -c '\n"
        "import json, random\n"
        "random.seed(7)\n"
        "def v(d):\n"
        "  r = random.randrange(9 if d < 4 else 6)\n"
        "  if r == 0: return random.choice([0, 1, -1, 2**31-1, -2**31, 2**31, 2**53+1, 2**63-1, "
        "-2**63, 3000000000])\n"
        "  if r == 1: return random.uniform(-1e300, 1e300)\n"
        "  if r == 2: return random.choice([\"\", \"a/b\", \"q\\\"\\\\\", \"\\u00e9\\u4e2d\", "
        "\"\\n\\t\", \"@x\", \"@@nan$$\", \"@@-infinity$$\", \"@i64@7fffffffffffffff$i64$\"])\n"
        "  if r == 3: return random.choice([True, False, None])\n"
        "  if r == 4: return random.random()\n"
        "  if r == 5: return random.randrange(-10**6, 10**6)\n"
        "  if r in (6, 7): return {\"k%d\" % i: v(d+1) for i in range(random.randrange(5))}\n"
        "  return [v(d+1) for i in range(random.randrange(5))]\n"
        "json.dump([v(0) for i in range(300)], open(\"" +
        in + "\", \"w\"))'";
    // Without a working python3 the test fails here; it does not skip.
    ASSERT_EQ(std::system(gen.c_str()), 0);
    Val parsed = Call("json_parse", {Val(Slurp(in))});
    ASSERT_EQ(parsed.Kind(), VALUE_ARRAY);
    {
        // The inner block closes the stream, which puts all the text on disk before Python opens
        // the file.
        std::ofstream o(out, std::ios::binary);
        o << Stringify(parsed);
    }
    // Both sides pass through fix, since the input holds marked strings too. Five characters come
    // off each end and the hex is read as signed: 7fffffffffffffff gives 2^63 - 1. Numbers from
    // 2^53 up are compared as whole numbers, because the engine may write an integer as a real:
    // -2^63 comes back as -9.2233720368547758e+18, which is exact.
    const std::string check =
        "python3 -c '\n"
        "import json, math\n"
        "def fix(x):\n"
        "  if isinstance(x, str) and x.startswith(\"@i64@\") and x.endswith(\"$i64$\"):\n"
        "    n = int(x[5:-5], 16)\n"
        "    return n - 2**64 if n >= 2**63 else n\n"
        "  if isinstance(x, list): return [fix(e) for e in x]\n"
        "  if isinstance(x, dict): return {k: fix(e) for k, e in x.items()}\n"
        "  if isinstance(x, bool) or x is None: return x\n"
        "  if isinstance(x, (int, float)) and abs(x) >= 2**53: return int(x) if float(x) == x "
        "else x\n"
        "  return x\n"
        "a = json.load(open(\"" +
        in + "\"))\nb = fix(json.load(open(\"" + out +
        "\")))\n"
        "exit(0 if fix(a) == b else 1)'";
    EXPECT_EQ(std::system(check.c_str()), 0) << Slurp(out).substr(0, 400);
}
#endif

// The fuzz target's harness lets go of what each input made: the live
// objects stay where they were however many inputs run.
TEST_F(JsonTest, FuzzHarnessKeepsTheHeapFlat) {
    // Adds up the objects of all generations, so one that merely moves to an older generation does
    // not change the total.
    auto live = [] {
        int32_t counts[GC_GENERATION_COUNT] = {};
        GC_CountGenerations(counts);
        int64_t n = 0;
        for (int32_t c : counts) n += c;
        return n;
    };
    const std::string input = "[{\"a\": [1, {\"b\": [2, 3]}], \"c\": {\"d\": []}}, [[{}], {}], {\"e\": [[[]]]}]";
    // The first run comes before the baseline, so anything set up once and kept is not counted as
    // growth.
    JsonFuzz_RunOne(input);
    const int64_t before = live();
    for (int i = 0; i < 200; ++i) JsonFuzz_RunOne(input);
    // The count may also fall, when a collection clears objects left from before; only growth
    // would mean that a run kept something.
    EXPECT_LE(live(), before);
}

}  // namespace
