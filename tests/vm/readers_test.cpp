/*
 * Feeds hand-built values to the argument readers and checks both what they return and the exact
 * error text they raise. The main test is a table: a case makes a value, a small wrapper turns the
 * reader's result into a string, and the captured errors are compared with the expected message.
 * Messages name the running builtin, so tests that expect a name register a function and open a
 * scope for it first. Later tests cover callables, ranged references, suppressed errors, the plain
 * RValue conversions and hashing.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VmTestSupport.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

using Reader = std::function<std::string(const RValue*)>;

// Floating-point results come out with six decimals, so 2.5 is compared as "2.500000" and integers
// as bare digits.
template <typename T>
std::string Str(T v) {
    return std::to_string(v);
}

const Reader kReal = [](const RValue* a) { return Str(ZBGetReal(a, 0)); };
const Reader kFloat = [](const RValue* a) { return Str(ZBGetFloat(a, 0)); };
const Reader kInt32 = [](const RValue* a) { return Str(ZBGetInt32(a, 0)); };
const Reader kUint32 = [](const RValue* a) { return Str(ZBGetUint32(a, 0)); };
const Reader kInt64 = [](const RValue* a) { return Str(ZBGetInt64(a, 0)); };
// The cast settles on one integer type for printing, so the pointer 0x1234 is compared as "4660".
const Reader kPtrOrInt = [](const RValue* a) { return Str(static_cast<long long>(ZBGetPtrOrInt(a, 0))); };
const Reader kBool = [](const RValue* a) { return std::string(ZBGetBool(a, 0) ? "true" : "false"); };
// The text is copied into a std::string before the case frees its argument, so the comparison does
// not depend on the argument's lifetime.
const Reader kString = [](const RValue* a) { return std::string(ZBGetString(a, 0)); };
const Reader kArray = [](const RValue* a) { return std::string(ZBGetArray(a, 0, true) ? "array" : "null"); };
const Reader kStruct = [](const RValue* a) { return std::string(ZBGetStruct(a, 0) ? "struct" : "null"); };
// The expected tag is fixed to lists, so the cases vary only the argument: a matching tag, another
// tag, a plain number or undefined.
const Reader kListRef = [](const RValue* a) { return Str(ZBGetRef(a, 0, REFTAG_DS_LIST, false)); };

// One row of the reader table. The result is compared even when a message is expected, so a row
// also pins down the fallback that a reader returns after an error.
struct ReaderCase {
    const char* what;
    std::function<RValue()> make;  // the argument (owned by the case run)
    Reader read;
    std::string result;
    std::string message;  // "" = no error
};

// Allocates a string that the caller must release with RValue_Free.
RValue MakeStr(const char* text) {
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// The payload is zero because the case that uses it depends on the kind alone.
RValue Vec3() {
    RValue v;
    v.bits = 0;
    v.flags = 0;
    v.kind = VALUE_VEC3;
    return v;
}

// Wraps an address without owning it. One case passes a made-up address, so the pointer must not
// be followed.
RValue Ptr(void* p) {
    RValue v;
    v.ptr = p;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return v;
}

// Serves two purposes in the table: an array where a number is wanted, and an array that the array
// reader refuses because of its flag.
RValue ImmutableArray() {
    RValue v;
    v.arr = ValueArray_Create();
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    // The flag is added with |= so that whatever flags creation set are kept.
    v.arr->flags |= VALUEARRAY_IMMUTABLE;
    return v;
}

class ArgumentReaders : public VmTest {};

// Does nothing when called. The tests need it for a registered name and for an address to compare
// against.
void NoopBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(ArgumentReaders, AcceptedKindsConvertAndWrongKindsRaiseTheReadersMessage) {
    CaptureRaisedErrors();
    Function_Add("fn", NoopBuiltin, 1);
    // While this scope is alive the error messages begin with "fn". It takes entry 0, the function
    // registered just above.
    CurrentBuiltinScope running(Function_GetEntry(0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Static, so the lambda in the table can take its address without a capture.
    static int pointee = 0;
    // The 32-bit readers keep the low bits: 3000000000 - 4294967296 = -1294967296, 0x100000005
    // gives 5, and -1 read as unsigned gives 4294967295. Readers can differ on the same input:
    // "-5" is an error for ZBGetReal but gives -5 from ZBGetFloat. A number counts as true only
    // above one half, so 0.5 is false and 0.6 is true. Most messages count arguments from 1, while
    // those of the array reader print the index as passed, 0.
    const std::vector<ReaderCase> cases = {
        {"real number", [] { return RValue_MakeReal(2.5); }, kReal, "2.500000", ""},
        {"real digit string", [] { return MakeStr("12"); }, kReal, "12.000000", ""},
        {"real minus string", [] { return MakeStr("-5"); }, kReal, "0.000000",
         "fn argument 1 incorrect type (string) expecting a Number (ZBGR)"},
        {"real ref index", [] { return RValue_MakeRef(REFTAG_SPRITE, 3); }, kReal, "3.000000", ""},
        {"real bool", [] { return RValue_MakeBool(true); }, kReal, "1.000000", ""},
        {"real undefined", [] { return RValue_MakeUndefined(); }, kReal, "0.000000",
         "fn argument 1 incorrect type (undefined) expecting a Number (ZBGR)"},
        {"float minus string", [] { return MakeStr("-5"); }, kFloat, "-5.000000", ""},
        {"float array", [] { return ImmutableArray(); }, kFloat, "0.000000",
         "fn argument 1 incorrect type (array) expecting a Number (ZBGF)"},
        {"int32 low bits", [] { return RValue_MakeReal(3000000000.0); }, kInt32, "-1294967296", ""},
        {"int32 truncates", [] { return RValue_MakeReal(-7.9); }, kInt32, "-7", ""},
        {"int32 nan is not undefined behaviour", [nan] { return RValue_MakeReal(nan); }, kInt32, "0", ""},
        {"int32 int64 low bits", [] { return RValue_MakeInt64(0x100000005LL); }, kInt32, "5", ""},
        {"int32 ptr", [] { return Ptr(&pointee); }, kInt32, "0",
         "fn argument 1 incorrect type (ptr) expecting a Number (ZBGI32)"},
        {"uint32 negative", [] { return RValue_MakeReal(-1.0); }, kUint32, "4294967295", ""},
        {"uint32 null", [] { RValue v = RValue_MakeUndefined(); v.kind = VALUE_NULL; return v; }, kUint32, "0",
         "fn argument 1 incorrect type (null) expecting a Number (ZBGU32)"},
        {"int64 sign-extends int32", [] { return RValue_MakeInt32(-3); }, kInt64, "-3", ""},
        {"int64 string", [] { return MakeStr("abc"); }, kInt64, "0",
         "fn argument 1 incorrect type (string) expecting a Number"},
        {"ptrorint ptr", [] { return Ptr(reinterpret_cast<void*>(0x1234)); }, kPtrOrInt, "4660", ""},
        {"ptrorint bool", [] { return RValue_MakeBool(true); }, kPtrOrInt, "-1",
         "fn argument 1 incorrect type (bool) expecting a Number or Pointer"},
        {"bool half", [] { return RValue_MakeReal(0.5); }, kBool, "false", ""},
        {"bool above half", [] { return RValue_MakeReal(0.6); }, kBool, "true", ""},
        {"bool nan bool", [nan] { RValue v = RValue_MakeBool(true); v.real = nan; return v; }, kBool, "true", ""},
        {"bool undefined", [] { return RValue_MakeUndefined(); }, kBool, "false", ""},
        {"bool string true", [] { return MakeStr("true"); }, kBool, "false",
         "fn argument 1 incorrect type (string) expecting a Boolean (ZBGB)"},
        {"string text", [] { return MakeStr("hi"); }, kString, "hi", ""},
        {"string whole number", [] { return RValue_MakeReal(3); }, kString, "3", ""},
        {"string fraction", [] { return RValue_MakeReal(2.5); }, kString, "2.50", ""},
        {"string bool", [] { return RValue_MakeBool(true); }, kString, "1", ""},
        {"string vec3", [] { return Vec3(); }, kString, "",
         "fn argument 1 incorrect type (vec3) expecting a String (ZBGS)"},
        {"array immutable", [] { return ImmutableArray(); }, kArray, "null",
         "fn :: argument 0 cannot be an immutable array"},
        {"array number", [] { return RValue_MakeReal(1); }, kArray, "null", "fn :: argument 0 is not an array"},
        {"struct number", [] { return RValue_MakeReal(1); }, kStruct, "null",
         "fn argument 1 incorrect type (number) needs to be a struct"},
        {"ref wrong tag", [] { return RValue_MakeRef(REFTAG_DS_MAP, 2); }, kListRef, "-1",
         "fn argument 1 incorrect type (ds_map) expecting a ds_list"},
        {"ref undefined", [] { return RValue_MakeUndefined(); }, kListRef, "-1",
         "fn argument 1 incorrect type (undefined) expecting a ds_list"},
        {"ref right tag", [] { return RValue_MakeRef(REFTAG_DS_LIST, 4); }, kListRef, "4", ""},
        {"ref plain number", [] { return RValue_MakeReal(3); }, kListRef, "3", ""},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Errors accumulate in the list, so it is emptied for each case. Otherwise one case's
        // message would be counted against the next.
        raised.clear();
        RValue arg = c.make();
        // The result is turned into a string here, before the argument is freed on the next line.
        EXPECT_EQ(c.read(&arg), c.result);
        RValue_Free(&arg);
        if (c.message.empty()) {
            // The streamed operand is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(raised.empty()) << raised.front();
        } else {
            // ASSERT leaves the test at once if the count is wrong, which keeps raised[0] from
            // reading an empty list.
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0], c.message);
        }
    }
}

TEST_F(ArgumentReaders, CallablesAreMethodsOrFunctionIndexes) {
    CaptureRaisedErrors();
    Function_Add("a_builtin", NoopBuiltin, 0);
    CScriptEntry script;
    CScriptEntry* table[1] = {&script};
    g_ScriptTable = table;
    g_ScriptCount = 1;
    // Called after each change to the script table globals, both here and when they are cleared at
    // the end.
    VM_ScriptsChanged();
    auto* existing = new CScriptMethod();
    RValue method;
    method.obj = existing;
    method.flags = 0;
    method.kind = VALUE_OBJECT;

    struct Case {
        const char* what;
        RValue arg;
        const char* made;  // "same", "builtin", "script", or "" for an error
    };
    // One builtin and one script exist, so index 0 and the script base resolve, while 5 and the
    // base plus one lie just outside what is registered. A script may be named by number or by
    // reference, but a reference with a sprite tag is refused even though its index is 0.
    const Case cases[] = {
        {"a method value", method, "same"},
        {"a builtin index", RValue_MakeReal(0), "builtin"},
        {"a script index as int32", RValue_MakeInt32(FUNCTION_INDEX_SCRIPT_BASE), "script"},
        {"a script reference", RValue_MakeRef(REFTAG_SCRIPT, 0), "script"},
        {"an index that names nothing", RValue_MakeReal(5), ""},
        {"a script index past the table", RValue_MakeReal(FUNCTION_INDEX_SCRIPT_BASE + 1), ""},
        {"a sprite reference", RValue_MakeRef(REFTAG_SPRITE, 0), ""},
        {"undefined", RValue_MakeUndefined(), ""},
    };
    std::vector<CScriptObject*> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raised.clear();
        // The value under test sits at index 1 behind an undefined one, so a reader that ignored
        // its index would fail. This message prints the index as passed.
        RValue args[2] = {RValue_MakeUndefined(), c.arg};
        RValue* got = ZBGetCallable(args, 1, nullptr, nullptr);
        const std::string kind = c.made;
        if (kind.empty()) {
            EXPECT_EQ(got, nullptr);
            ASSERT_EQ(raised.size(), 1u);
            // No builtin scope is open in this test, hence the placeholder name at the start.
            EXPECT_EQ(raised[0], "Unknown Function :: argument 1 is neither a method or a function");
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(raised.empty());
        if (kind == "same") {
            // An existing method is handed back in place: the result is the address of the
            // argument itself, with no new object.
            EXPECT_EQ(got, &args[1]);
            continue;
        }
        ASSERT_EQ(RValue_GetKind(got), VALUE_OBJECT);
        auto* m = static_cast<CScriptMethod*>(got->obj);
        // Methods created for indexes are remembered so that they can be recycled after the loop.
        made.push_back(m);
        EXPECT_EQ(m->m_objectKind, OBJECT_KIND_METHOD);
        // Exactly one of the two targets is set. A builtin index fills m_builtin and leaves the
        // script entry null, and a script does the opposite.
        EXPECT_EQ(m->m_builtin, kind == "builtin" ? &NoopBuiltin : nullptr);
        EXPECT_EQ(m->m_scriptEntry, kind == "script" ? &script : nullptr);
    }
    for (CScriptObject* m : made) CScriptObject::Recycle(m, false);
    CScriptObject::Recycle(existing, false);
    // The table and the script entry are locals of this test, so the globals must stop pointing at
    // them before it returns.
    g_ScriptTable = nullptr;
    g_ScriptCount = 0;
    VM_ScriptsChanged();
}

TEST_F(ArgumentReaders, ErrorWithNoRunningBuiltinNamesUnknownFunction) {
    CaptureRaisedErrors();
    RValue arg = RValue_MakeUndefined();
    // The returned value is ignored, since what matters is the name used when no builtin is
    // running.
    ZBGetReal(&arg, 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "Unknown Function argument 1 incorrect type (undefined) expecting a Number (ZBGR)");
}

TEST_F(ArgumentReaders, RefInRangeReportsAndNeverHandsBackABadIndex) {
    CaptureRaisedErrors();
    Function_Add("buffer_read", NoopBuiltin, 2);
    CurrentBuiltinScope running(Function_GetEntry(0));
    // Three slots with the middle one empty. The address of the array itself stands in for a live
    // object, as only null or not null matters.
    void* slots[3] = {&slots, nullptr, &slots};
    struct Case {
        RValue arg;
        int32_t result;
        // Null means that the row expects no error.
        const char* message;
    } cases[] = {
        {RValue_MakeRef(REFTAG_BUFFER, 2), 2, nullptr},
        {RValue_MakeRef(REFTAG_BUFFER, 1), -1, "buffer_read argument 1 invalid reference to (buffer) - requested 1 max is 3"},
        {RValue_MakeRef(REFTAG_BUFFER, 7), -1, "buffer_read argument 1 invalid reference to (buffer) - requested 7 max is 3"},
        {RValue_MakeReal(-2), -1, "buffer_read argument 1 invalid reference to (buffer) - requested -2 max is 3"},
    };
    for (const Case& c : cases) {
        raised.clear();
        // Index 2 is live, 1 is inside the range but empty, 7 is past the end and -2 is below it.
        // The last three all give -1, so a caller that tests for a negative result cannot index
        // the table with a bad value.
        EXPECT_EQ(ZBGetRefInRange(&c.arg, 0, REFTAG_BUFFER, 3, slots, false, false), c.result);
        if (c.message) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0], c.message);
        } else {
            EXPECT_TRUE(raised.empty());
        }
    }
    // A check skipped on request hands back what the reference holds.
    RValue far = RValue_MakeRef(REFTAG_BUFFER, 9);
    // With the sixth argument true the range is not applied: 9 comes back although there are just
    // 3 slots, so the caller has to do its own check.
    EXPECT_EQ(ZBGetRefInRange(&far, 0, REFTAG_BUFFER, 3, slots, true, false), 9);
}

TEST_F(ArgumentReaders, SuppressedErrorsGiveTheFallbackSilently) {
    CaptureRaisedErrors();
    RValue arg = RValue_MakeUndefined();
    {
        // Limited to the inner block, so the checks after it run with errors reported normally
        // again.
        ErrorSuppressScope quiet;
        EXPECT_EQ(ZBGetReal(&arg, 0), 0.0);
        RValue text = MakeStr("x");
        EXPECT_FALSE(ZBGetBool(&text, 0));
        RValue_Free(&text);
    }
    EXPECT_TRUE(raised.empty());
    // The flag outlives the scope, which lets code find out afterwards that an error was
    // swallowed.
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
}

TEST_F(ArgumentReaders, NativeConversions) {
    CaptureRaisedErrors();
    const double inf = std::numeric_limits<double>::infinity();
    RValue big = RValue_MakeReal(3000000000.0);
    // Unlike ZBGetInt32, which wraps 3000000000 to -1294967296, this conversion gives the smallest
    // int32 for a value out of range.
    EXPECT_EQ(RValue_ToInt32(&big), std::numeric_limits<int32_t>::min());
    RValue pinf = RValue_MakeReal(inf), ninf = RValue_MakeReal(-inf);
    RValue nan = RValue_MakeReal(std::numeric_limits<double>::quiet_NaN());
    // The 64-bit conversion clamps the infinities to the ends of its range and turns NaN into 0.
    EXPECT_EQ(RValue_ToInt64(&pinf), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RValue_ToInt64(&ninf), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RValue_ToInt64(&nan), 0);
    StringValue t("true"), seven("0.7"), hex("ff"), bad("maybe"), partial("12abc");
    EXPECT_TRUE(RValue_ToBool(&t.value));
    EXPECT_TRUE(RValue_ToBool(&seven.value));
    // The text is read as hexadecimal: ff is 15 * 16 + 15 = 255.
    EXPECT_EQ(RValue_ToPtr(&hex.value), 255);
    // Shows that the conversions above were silent, so the list compared below starts with the
    // first bad string.
    EXPECT_TRUE(raised.empty());

    EXPECT_FALSE(RValue_ToBool(&bad.value));
    // The leading digits are still used, giving 12, but the leftover text raises a message too.
    EXPECT_EQ(RValue_ToReal(&partial.value), 12.0);
    RValue arr = ImmutableArray(), undef = RValue_MakeUndefined(), unset = RValue_MakeUnset();
    // Only the messages of these three calls matter. Their order must match the expected list,
    // which is compared as a whole.
    RValue_ToInt32(&arr);
    RValue_ToInt64(&undef);
    RValue_ToReal(&unset);
    RValue_Free(&arr);
    const std::vector<std::string> expected = {
        "unable to convert string \"maybe\" to bool",
        "unable to convert string \"12abc\" to number",
        "I32 argument is array",
        "I64 argument is undefined",
        "REAL argument is unset",
    };
    EXPECT_EQ(raised, expected);

    // A string record without text converts to 0 without a message.
    CountedString empty{nullptr, 1, 0};
    RValue noText;
    noText.str = &empty;
    noText.flags = 0;
    noText.kind = VALUE_STRING;
    raised.clear();
    EXPECT_EQ(RValue_ToReal(&noText), 0.0);
    EXPECT_EQ(RValue_ToInt64(&noText), 0);
    EXPECT_FALSE(RValue_ToBool(&noText));
    EXPECT_TRUE(raised.empty());
}

TEST_F(ArgumentReaders, ValueHashes) {
    StringValue s("abc");
    // CRC-32 register without the final inversion: ~0x352441c2.
    EXPECT_EQ(RValue_Hash(&s.value), 0xCADBBE3Du);
    RValue undef = RValue_MakeUndefined(), i = RValue_MakeInt32(-2);
    EXPECT_EQ(RValue_Hash(&undef), 1u);
    // The int32 is sign-extended before it becomes a hash, so -2 gives 0xFFFFFFFFFFFFFFFE and not
    // 0xFFFFFFFE.
    EXPECT_EQ(RValue_Hash(&i), static_cast<uint64_t>(int64_t{-2}));
    RValue r = RValue_MakeReal(7.9);
    // The fraction is dropped, not rounded, so 7.9 hashes to 7.
    EXPECT_EQ(RValue_Hash32(&r), 7u);
}

}  // namespace
