// Conversions, the property layer and method calls of the object model.
#include <gtest/gtest.h>

#include <json.h>

#include <cmath>
#include <deque>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/StructJson.h"
#include "core/ValueConvert.h"
#include "platform/Thread.h"

namespace {

// Name table behind the id callbacks. The name at index i of g_names has id 100000 + i, so both
// containers must grow together. SetUp clears only g_errors, so ids stay the same from one test to
// the next.
std::map<std::string, int32_t> g_ids;
std::vector<std::string> g_names;
std::vector<std::string> g_errors;

int32_t FindOrAddId(const char* name) {
    auto it = g_ids.find(name);
    if (it != g_ids.end()) return it->second;
    // Taken before the name is appended, so the id matches the index it is about to get: the first
    // name becomes 100000.
    const int32_t id = 100000 + int32_t(g_names.size());
    g_ids[name] = id;
    g_names.emplace_back(name);
    return id;
}
// Unlike FindOrAddId this adds nothing; an unknown name gives -1.
int32_t LookupId(const char* name) {
    auto it = g_ids.find(name);
    return it == g_ids.end() ? -1 : it->second;
}
const char* NameOf(int32_t id) {
    // Widened to 64 bits so that the subtraction cannot overflow for a very negative id. The
    // returned pointer holds until another name is added, because growth of the vector may move
    // the strings.
    const int64_t i = int64_t(id) - 100000;
    return i >= 0 && i < int64_t(g_names.size()) ? g_names[size_t(i)].c_str() : nullptr;
}
// A small stand-in for the general text form: numbers through the object
// model, strings quoted, structs through their toString.
// The value's own text form, as the interpreter's is for a value on its own
// (a string unquoted).
void FormatText(std::string& out, const RValue* v) {
    RValue s = RValue_MakeUndefined();
    // A value that fails to convert appends nothing; the temporary is freed either way.
    if (Value_ToString(&s, v) == CONVERT_DONE) out.append(RValue_GetStringText(&s));
    RValue_Free(&s);
}

// Installs the callbacks that the object model needs and owns the structs a test makes. Each test
// starts with an empty error list and reset service tables.
class ObjectModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        // Both tables are reset before the callbacks go in, so that the resets cannot undo them.
        CoreServices_Reset();
        ObjectModelHooks_Reset();
        g_CoreServices.findOrAddVariableId = FindOrAddId;
        g_CoreServices.lookupVariableId = LookupId;
        // The error is only recorded and control returns to the caller, so a test can inspect the
        // message afterwards.
        g_CoreServices.raiseError = [](const char* m) { g_errors.emplace_back(m); };
        g_ObjectModelHooks.variableName = NameOf;
        g_ObjectModelHooks.formatValueText = FormatText;
        g_errors.clear();
        Struct_ReleaseRootPrototypes();
    }
    void TearDown() override {
        // The values are freed while the callbacks are still installed; the resets come last.
        for (RValue& v : m_values) RValue_Free(&v);
        ObjectModelHooks_Reset();
        CoreServices_Reset();
    }
    // The fixture keeps ownership and frees the value in TearDown, so a test must not free the
    // returned pointer itself.
    RValue* NewStruct() {
        m_values.emplace_back();
        Struct_CreateValue(&m_values.back());
        return &m_values.back();
    }
    // A deque keeps its elements in place when it grows at the end, so pointers from earlier
    // NewStruct calls stay valid. With a vector a second call could leave them dangling.
    std::deque<RValue> m_values;
};

std::string ToText(const RValue& v) {
    RValue s = RValue_MakeUndefined();
    // A failed conversion is reported here, but the test carries on with whatever text s then
    // gives.
    EXPECT_EQ(Value_ToString(&s, &v), CONVERT_DONE);
    std::string text = RValue_GetStringText(&s);
    RValue_Free(&s);
    return text;
}

TEST_F(ObjectModelTest, TextToNumber) {
    struct Case {
        const char* text;
        // When true, a small hex number stays an int64: "0x1F" gives the real 31 without it, and
        // "0x1f" the int64 31 with it. Hex values above 0x7FFFFFFF become int64 even when it is
        // false.
        bool allowInt64;
        uint32_t kind;
        double real;       // for kind real (unless nanBits)
        int64_t integer;   // for kind int64
        uint64_t nanBits;  // non-zero: the exact NaN pattern
    } cases[] = {
        {"  12.5  ", false, VALUE_REAL, 12.5, 0, 0},
        {"12.5x", false, VALUE_REAL, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},
        {"", false, VALUE_REAL, 0, 0, 0},
        {"   ", false, VALUE_REAL, 0, 0, 0},
        {"0x1F", false, VALUE_REAL, 31, 0, 0},
        {"0x1f", true, VALUE_INT64, 0, 31, 0},
        {"0x100000000", false, VALUE_INT64, 0, 4294967296LL, 0},
        {"0x7FFFFFFF", false, VALUE_REAL, 2147483647.0, 0, 0},
        {"0x80000000", false, VALUE_INT64, 0, 2147483648LL, 0},
        {"0xZ", false, VALUE_REAL, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},
        {"0x1F z", false, VALUE_REAL, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},
        {"0x1F z", true, VALUE_INT64, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},  // kind kept, payload NaN
        {"Infinity", false, VALUE_REAL, INFINITY, 0, 0},
        {"Inf", false, VALUE_REAL, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},
        {"-Infinity", false, VALUE_REAL, -INFINITY, 0, 0},
        {"+Infinity ", false, VALUE_REAL, INFINITY, 0, 0},
        {"-2.5e3", false, VALUE_REAL, -2500, 0, 0},
        {".5", false, VALUE_REAL, 0.5, 0, 0},
        {"abc", false, VALUE_REAL, 0, 0, NAN_BITS_NOT_A_NUMBER_TEXT},
        {"\xE3\x80\x80" "7", false, VALUE_REAL, 7, 0, 0},           // U+3000 ideographic space
        {"\xC2\xA0" "8\xC2\xA0", false, VALUE_REAL, 8, 0, 0},       // U+00A0
        {"\xE2\x80\xA8" "9", false, VALUE_REAL, 9, 0, 0},           // U+2028
    };
    for (const Case& c : cases) {
        RValue in = RValue_MakeUndefined();
        RValue_InitString(&in, c.text);
        // Starts as unset, so a conversion that writes nothing fails the kind check below.
        RValue out = RValue_MakeUnset();
        EXPECT_EQ(Value_StringToNumber(&out, &in, c.allowInt64), CONVERT_DONE) << c.text;
        EXPECT_EQ(RValue_GetKind(&out), c.kind) << c.text;
        // NaN never equals itself, so the raw bits are compared. This test has to come before the
        // kind test, because "0x1F z" with int64 allowed yields kind int64 with a NaN payload.
        if (c.nanBits) EXPECT_EQ(out.bits, c.nanBits) << c.text;
        else if (c.kind == VALUE_INT64) EXPECT_EQ(out.v64, c.integer) << c.text;
        else EXPECT_EQ(out.real, c.real) << c.text;
        RValue_Free(&in);
    }
}

TEST_F(ObjectModelTest, NumberOfOtherKinds) {
    RValue out;
    RValue v = RValue_MakeInt32(-5);
    Value_StringToNumber(&out, &v, false);
    EXPECT_EQ(out.real, -5);
    // Only the second argument, -4, shows up in the number.
    v = RValue_MakeRef(0x04000001, -4);
    Value_StringToNumber(&out, &v, false);
    EXPECT_EQ(out.real, -4);
    v = RValue_MakeUndefined();
    Value_StringToNumber(&out, &v, false);
    // Undefined converts to the real 0, not to NaN.
    EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
    EXPECT_EQ(out.real, 0);
    // Arrays write nothing.
    RValue arr = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&arr, 0, nullptr));
    // The status is CONVERT_DONE even for an array, so only the untouched unset kind shows that
    // nothing was written.
    out = RValue_MakeUnset();
    EXPECT_EQ(Value_StringToNumber(&out, &arr, false), CONVERT_DONE);
    EXPECT_EQ(RValue_GetKind(&out), VALUE_UNSET);
    RValue_Free(&arr);
}

// The rows cover the switch between plain and exponent form, and kinds other than real. Negative
// zero loses its sign, and int64 values print with double precision: INT64_MAX rounds to 2^63,
// whose shortest digits 9223372036854776 are padded with zeros.
TEST_F(ObjectModelTest, ValueToText) {
    struct Case {
        RValue v;
        const char* text;
    } cases[] = {
        {RValue_MakeReal(-0.0), "0"},
        {RValue_MakeReal(100.0), "100"},
        {RValue_MakeReal(0.1), "0.1"},
        {RValue_MakeReal(1e21), "1e+21"},
        {RValue_MakeReal(1.2345678901234568e20), "123456789012345680000"},
        {RValue_MakeReal(1e-7), "1e-7"},
        {RValue_MakeReal(1e-6), "0.000001"},
        {RValue_MakeReal(1.5e-7), "1.5e-7"},
        {RValue_MakeReal(-1.5), "-1.5"},
        {RValue_MakeReal(1234.5), "1234.5"},
        {RValue_MakeReal(1500), "1500"},
        {RValue_MakeReal(0.000123), "0.000123"},
        {RValue_MakeReal(1.7976931348623157e308), "1.7976931348623157e+308"},
        {RValue_MakeReal(5e-324), "5e-324"},
        {RValue_MakeReal(INFINITY), "Infinity"},
        {RValue_MakeReal(-INFINITY), "-Infinity"},
        {RValue_MakeReal(NAN), "NaN"},
        {RValue_MakeInt32(5), "5"},
        {RValue_MakeInt64(INT64_MAX), "9223372036854776000"},
        {RValue_MakeInt64(INT64_MIN), "-9223372036854776000"},
        {RValue_MakeRef(0x01000001, 3), "3"},
        {RValue_MakeUndefined(), "undefined"},
        {RValue_MakeBool(true), "true"},
        {RValue_MakeBool(false), "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToText(c.v), c.text);
    RValue null;
    null.bits = 0;
    null.flags = 0;
    null.kind = VALUE_NULL;
    EXPECT_EQ(ToText(null), "null");
    RValue arr = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&arr, 0, nullptr));
    EXPECT_EQ(ToText(arr), "[[unknown]]");
    RValue_Free(&arr);
    // Exponent boundary: the point position passes the digit count + 20.
    EXPECT_EQ(ToText(RValue_MakeReal(1e20)), "100000000000000000000");
    // Two digits move the limit to 22, which is exactly the point position here.
    EXPECT_EQ(ToText(RValue_MakeReal(1.5e21)), "1500000000000000000000");
    // Position 23 is past the limit of 22 for two digits.
    EXPECT_EQ(ToText(RValue_MakeReal(1.5e22)), "1.5e+22");
    // On the small side the digit count does not shift the switch: 1e-6 and 1.25e-6 both have
    // position -5 and stay plain, while 1e-7 and 1.25e-7 have position -6 and take an exponent.
    EXPECT_EQ(ToText(RValue_MakeReal(-1.25e-6)), "-0.00000125");
    EXPECT_EQ(ToText(RValue_MakeReal(1.25e-7)), "1.25e-7");
    EXPECT_EQ(ToText(RValue_MakeReal(1.5e20)), "150000000000000000000");
}

TEST_F(ObjectModelTest, WhiteSpaceClasses) {
    // The accepted set is wider than Unicode white space: U+200B and the private-use U+E000 count
    // as well.
    for (uint32_t c : {0x20u, 0x09u, 0x0Du, 0xA0u, 0x2028u, 0x3000u, 0x2029u, 0x200Bu, 0xE000u})
        EXPECT_TRUE(Char_IsWhiteSpace(c)) << std::hex << c;
    // U+0085 is rejected although Unicode lists it as white space. 0x110000 lies just past the
    // last code point and must still get an answer.
    for (uint32_t c : {0x41u, 0x85u, 0x1Fu, 0x4E00u, 0x110000u}) EXPECT_FALSE(Char_IsWhiteSpace(c)) << std::hex << c;
    EXPECT_EQ(Char_GetCategoryRecord('A')->category, 1);
    EXPECT_EQ(Char_GetCategoryRecord('a')->category, 2);
    EXPECT_EQ(Char_GetCategoryRecord('5')->category, 9);
    // A code point out of range yields a record with category 0, not a null pointer.
    EXPECT_EQ(Char_GetCategoryRecord(0x110000)->category, 0);
}

TEST_F(ObjectModelTest, SameValue) {
    RValue a = RValue_MakeReal(1), b = RValue_MakeInt32(1);
    // The kinds have to match before the payload counts, so a real 1 and an int32 1 are not the
    // same value.
    EXPECT_FALSE(Value_SameValue(&a, &b));  // kinds differ
    b = RValue_MakeReal(1);
    EXPECT_TRUE(Value_SameValue(&a, &b));
    a = RValue_MakeReal(NAN);
    b = RValue_MakeReal(NAN);
    // NaN is not the same as NaN here, unlike the operation called SameValue in ECMAScript.
    EXPECT_FALSE(Value_SameValue(&a, &b));
    a = RValue_MakeUndefined();
    b = RValue_MakeUndefined();
    EXPECT_TRUE(Value_SameValue(&a, &b));
}

// ---- property layer -------------------------------------------------------------

TEST_F(ObjectModelTest, PutAndDefineFollowTheAttributes) {
    CScriptObject* s = NewStruct()->obj;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_prototype, Struct_RootPrototype());
    RValue one = RValue_MakeReal(1);
    Object_PutNamedProperty(s, &one, "a");
    RValue got;
    Object_GetNamedProperty(s, &got, "a");
    EXPECT_EQ(got.real, 1);
    // A member that a put creates carries flags 7.
    EXPECT_EQ(got.flags, 7u);

    // Existing member keeps its flags on a put.
    s->FindMember("a")->flags = RVALUE_FLAG_WRITABLE | RVALUE_FLAG_ENUMERABLE;
    RValue two = RValue_MakeReal(2);
    Object_PutNamedProperty(s, &two, "a");
    Object_GetNamedProperty(s, &got, "a");
    EXPECT_EQ(got.real, 2);
    // The flags were narrowed from 7 just before the second put, so a put that reapplied the
    // default would show here.
    EXPECT_EQ(got.flags, RVALUE_FLAG_WRITABLE | RVALUE_FLAG_ENUMERABLE);

    // Flags 0: neither writable nor configurable.
    RValue frozen = RValue_MakeReal(5);
    frozen.flags = 0;
    EXPECT_EQ(Struct_DefineOwnProperty(s, "f", &frozen, false), 1);
    RValue other = RValue_MakeReal(6);
    EXPECT_FALSE(Object_CanPut(s, "f"));
    // The put on a member that is not writable is dropped without changing its value; the read
    // below still gives 5.
    Object_PutNamedProperty(s, &other, "f");
    Object_GetNamedProperty(s, &got, "f");
    EXPECT_EQ(got.real, 5);
    // 1 means the definition was accepted and 2 that it was refused. The member holds 5 with flags
    // 0, so a new value of 6 is turned down.
    EXPECT_EQ(Struct_DefineOwnProperty(s, "f", &other, true), 2);
    EXPECT_EQ(Struct_DefineOwnProperty(s, "f", &frozen, false), 1);  // same value, same flags

    // Inherited names resolve through the chain.
    EXPECT_TRUE(Object_HasNamedProperty(s, "toString"));
    EXPECT_FALSE(Object_HasNamedProperty(s, "nothing"));
}

TEST_F(ObjectModelTest, DeleteRespectsConfigurable) {
    CScriptObject* s = NewStruct()->obj;
    RValue v = RValue_MakeReal(1);
    // 6 and 4 differ only in the bit with value 2, which decides whether the member can be
    // deleted.
    v.flags = 6;
    Struct_DefineOwnProperty(s, "c", &v, false);
    v.flags = 4;
    Struct_DefineOwnProperty(s, "k", &v, false);
    RValue out;
    Struct_DeleteProperty(s, &out, "absent_name", true);
    // Results are the reals 1 and 0 for true and false. Deleting a name that does not exist
    // succeeds, even with the strict argument set.
    EXPECT_EQ(out.real, 1.0);
    Struct_DeleteProperty(s, &out, "c", false);
    EXPECT_EQ(out.real, 1.0);
    // Deletion leaves the slot in the object and marks it unset, so FindMember still returns a
    // pointer that can be read.
    EXPECT_EQ(RValue_GetKind(s->FindMember("c")), VALUE_UNSET);
    Struct_DeleteProperty(s, &out, "k", false);
    EXPECT_EQ(out.real, 0.0);
    EXPECT_TRUE(g_errors.empty());
    // The last argument makes the refusal an error. The same call with false just above returned 0
    // and raised nothing.
    Struct_DeleteProperty(s, &out, "k", true);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Trying to delete a non-configurable variable in a strict mode script.");
}

// A builtin setter/getter pair behind a script accessor property.
double g_setterSaw;
void Getter(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(42); }
// Stores -1 unless exactly one argument arrives, so a wrong call shows up in the value the test
// compares.
void Setter(RValue&, CInstance*, CInstance*, int argc, RValue* args) { g_setterSaw = argc == 1 ? args[0].real : -1; }

TEST_F(ObjectModelTest, AccessorPropertiesRunTheirMethods) {
    CScriptObject* proto = NewStruct()->obj;
    CScriptObject* accessor = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_SCRIPT_ACCESSOR);
    ASSERT_NE(accessor, nullptr);
    // In an accessor object, member 0 holds the getter and member 1 the setter.
    accessor->SetMemberObjectById(0, Method_CreateBuiltin(Getter, 0), 0);
    accessor->SetMemberObjectById(1, Method_CreateBuiltin(Setter, 1), 0);
    RValue acc;
    acc.obj = accessor;
    acc.flags = 7;
    acc.kind = VALUE_OBJECT;
    EXPECT_EQ(Struct_DefineOwnProperty(proto, "p", &acc, false), 1);
    CScriptObject* s = NewStruct()->obj;
    s->m_prototype = proto;
    // The prototype pointer is assigned directly, so the collector has to be told of the new
    // reference by hand.
    GC_WriteBarrier(s, proto);

    RValue got;
    // The accessor sits on proto, not on s: the read follows the prototype chain and returns the
    // getter's 42 instead of the accessor object.
    Object_GetNamedPropertyValue(s, &got, "p");
    EXPECT_EQ(got.real, 42);
    // The variable outlives the test body, so it is cleared before the put that should set it.
    g_setterSaw = 0;
    RValue nine = RValue_MakeReal(9);
    Object_PutNamedProperty(s, &nine, "p");
    EXPECT_EQ(g_setterSaw, 9);
    EXPECT_EQ(s->FindMember("p"), nullptr);  // no own member made

    // A getter member left unset reads as undefined.
    CScriptObject* bare = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_SCRIPT_ACCESSOR);
    RValue bareValue;
    bareValue.obj = bare;
    bareValue.flags = 7;
    bareValue.kind = VALUE_OBJECT;
    Struct_DefineOwnProperty(s, "q", &bareValue, false);
    Object_GetNamedPropertyValue(s, &got, "q");
    EXPECT_EQ(RValue_GetKind(&got), VALUE_UNDEFINED);
}

// ---- conversions of structs ---------------------------------------------------------

void ValueOfSeven(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(7); }
void ToStringHello(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "hello"); }

TEST_F(ObjectModelTest, StructsConvertThroughTheirMembers) {
    RValue* sv = NewStruct();
    CScriptObject* s = sv->obj;
    // No valueOf: number NaN 0x7FF8000000000000, result 0; to string the
    // root prototype's toString gives the text form.
    RValue out = RValue_MakeUnset();
    EXPECT_EQ(Value_StringToNumber(&out, sv, false), CONVERT_DONE);
    // The call reports CONVERT_DONE without a valueOf as well, so only this NaN pattern tells the
    // case apart.
    EXPECT_EQ(out.bits, NAN_BITS_NO_VALUE_OF);
    // An empty struct still gets the opening "{ " and the closing " }", which leaves two spaces
    // between the braces.
    EXPECT_EQ(ToText(*sv), "{  }");

    // From here on the struct has both members of its own: valueOf decides the number and toString
    // the text.
    s->SetMemberObject("valueOf", Method_CreateBuiltin(ValueOfSeven, 0), 7);
    s->SetMemberObject("toString", Method_CreateBuiltin(ToStringHello, 0), 7);
    Value_StringToNumber(&out, sv, false);
    EXPECT_EQ(out.real, 7);
    EXPECT_EQ(ToText(*sv), "hello");

    // A struct without any toString fails to convert to text.
    CScriptObject* bare = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The object comes straight from Create, without the root prototype that Struct_CreateValue
    // supplies, so the struct hooks are set by hand and no toString can be inherited.
    Struct_SetHooks(bare);
    RValue bareValue;
    bareValue.obj = bare;
    bareValue.flags = 0;
    bareValue.kind = VALUE_OBJECT;
    RValue text = RValue_MakeUndefined();
    EXPECT_EQ(Value_ToString(&text, &bareValue), CONVERT_FAILED);
}

TEST_F(ObjectModelTest, StructTextForm) {
    RValue* sv = NewStruct();
    CScriptObject* s = sv->obj;
    RValue v = RValue_MakeReal(1.5);
    Object_PutNamedProperty(s, &v, "a");
    RValue str = RValue_MakeUndefined();
    RValue_SetString(&str, "x");
    Object_PutNamedProperty(s, &str, "b");
    // Drops only the local reference; the member must still read "x" in the text below.
    RValue_Free(&str);
    Object_PutNamedProperty(s, sv, "self");  // a struct that contains itself
    RValue u = RValue_MakeUndefined();
    Object_PutNamedProperty(s, &u, "u");
    RValue hidden = RValue_MakeReal(3);
    Object_PutNamedProperty(s, &hidden, "@@hidden@@");
    const std::string text = ToText(*sv);
    EXPECT_EQ(text.substr(0, 2), "{ ");
    EXPECT_EQ(text.substr(text.size() - 2), " }");
    // The parts are searched for one by one, so the test does not depend on the order of the
    // members.
    for (const char* part : {"a : 1.5", "b : \"x\"", "self : \"Warning: recursive struct found\"", "u : undefined"})
        EXPECT_NE(text.find(part), std::string::npos) << text << " lacks " << part;
    EXPECT_EQ(text.find("@@hidden@@"), std::string::npos);
}

TEST_F(ObjectModelTest, InvokeValueBindsSelf) {
    RValue number = RValue_MakeReal(3);
    // A plain number is refused with a status code, not with a raised error or a crash.
    EXPECT_EQ(Method_InvokeValue(nullptr, nullptr, nullptr, &number, 0, nullptr), METHOD_NOT_CALLABLE);
    // Static because the lambda must convert to a plain function pointer and so cannot capture
    // locals.
    static CScriptObject* seenSelf;
    static CScriptObject* seenOther;
    BuiltinFunction record = [](RValue&, CInstance* self, CInstance* other, int, RValue*) {
        // The builtin signature speaks of CInstance, but the pointers passed in this test are
        // script objects, so they are cast back before the comparison.
        seenSelf = reinterpret_cast<CScriptObject*>(self);
        seenOther = reinterpret_cast<CScriptObject*>(other);
    };
    CScriptMethod* m = Method_CreateBuiltin(record, 0);
    CScriptObject* bound = NewStruct()->obj;
    CScriptObject* caller = NewStruct()->obj;
    m->m_boundSelf.obj = bound;
    m->m_boundSelf.kind = VALUE_OBJECT;
    // The method now refers to bound through a field written directly, so the barrier has to
    // follow the store.
    GC_WriteBarrier(m, bound);
    RValue mv;
    mv.obj = m;
    mv.flags = 0;
    mv.kind = VALUE_OBJECT;
    EXPECT_EQ(Method_InvokeValueSelf(caller, nullptr, &mv, 0, nullptr), METHOD_DONE);
    // The bound object takes the place of the self that was passed in, and the caller moves to
    // other, although null was given for that argument.
    EXPECT_EQ(seenSelf, bound);
    EXPECT_EQ(seenOther, caller);
}

TEST_F(ObjectModelTest, JsonFormOfAStruct) {
    RValue* sv = NewStruct();
    CScriptObject* s = sv->obj;
    RValue one = RValue_MakeReal(1.5);
    Object_PutNamedProperty(s, &one, "a");
    RValue text = RValue_MakeUndefined();
    RValue_SetString(&text, "x");
    Object_PutNamedProperty(s, &text, "b");
    RValue_Free(&text);
    RValue* inner = NewStruct();
    RValue t = RValue_MakeBool(true);
    Object_PutNamedProperty(inner->obj, &t, "c");
    Object_PutNamedProperty(s, inner, "inner");
    // Added last, so the struct already holds its other members when it starts to refer to itself.
    Object_PutNamedProperty(s, sv, "self");  // a cycle becomes null
    // The test owns this root and releases it once at the end. Values fetched with
    // json_object_object_get_ex are borrowed from it and must not be released on their own.
    json_object* j = Json_FromStruct(s);
    json_object* v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(j, "a", &v));
    EXPECT_EQ(json_object_get_double(v), 1.5);
    ASSERT_TRUE(json_object_object_get_ex(j, "b", &v));
    EXPECT_STREQ(json_object_get_string(v), "x");
    ASSERT_TRUE(json_object_object_get_ex(j, "inner", &v));
    json_object* c = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(v, "c", &c));
    EXPECT_TRUE(json_object_get_boolean(c));
    ASSERT_TRUE(json_object_object_get_ex(j, "self", &v));
    // json-c represents JSON null as a null pointer. The lookup's true result above is what
    // separates a null member from a missing one.
    EXPECT_EQ(v, nullptr);
    // A plain struct contributes its own members only (not the prototype's toString).
    EXPECT_FALSE(json_object_object_get_ex(j, "toString", nullptr));
    json_object_put(j);
}

}  // namespace
