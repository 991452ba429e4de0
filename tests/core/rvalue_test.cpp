/*
 * Exercises the tagged value type of the core library with GoogleTest: which kinds are counted or
 * traced, how strings and arrays share their payload, and how values are copied, freed and
 * compared. Most tests run on a fixture that resets the global switches, collects raised errors in
 * a list and builds sample values. Strings are released by the tests themselves, while arrays and
 * objects are listed in the fixture and recycled at teardown. Reference counts are read straight
 * from the records, so each test depends on the exact number of holders it has made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

namespace {

// Filled by CaptureError and emptied in SetUp. Tests that count messages inside a loop clear it
// again on each pass.
std::vector<std::string> g_errors;
void CaptureError(const char* message) { g_errors.emplace_back(message); }

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        CoreServices_Reset();
        // Installed after the reset, so that the reset cannot put another handler in its place.
        g_CoreServices.raiseError = CaptureError;
        g_errors.clear();
        g_ArrayCopyOnWrite = false;
        g_CurrentArrayOwner = 0;
        g_ReleasedGenerationHint = 0;
        g_GCAllocGeneration = 0;
    }
    void TearDown() override {
        // A test may end with copy-on-write on. It goes off before the recycling because freeing
        // an array value changes the array's record while it is on.
        g_ArrayCopyOnWrite = false;
        // An array is recycled through its wrapper object. It must therefore be listed once, and
        // its wrapper must not appear in m_objects as well, or the same object would be recycled
        // twice.
        for (ValueArray* a : m_arrays) CScriptObject::Recycle(a->wrapper, false);
        for (CScriptObject* o : m_objects) CScriptObject::Recycle(o, false);
        CoreServices_Reset();
        g_ArrayCopyOnWrite = false;
        g_GCAllocGeneration = 0;
    }

    // Starts from undefined because RValue_SetString releases what the target held before. The
    // result holds one reference, which the test has to free. A null text gives a record whose
    // text is null.
    RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, text);
        return v;
    }
    // The new array is listed for teardown, so a test may drop or overwrite the returned value
    // without losing the array.
    RValue Arr(std::initializer_list<double> reals) {
        std::vector<double> r(reals);
        RValue v = RValue_MakeUndefined();
        EXPECT_TRUE(Array_CreateFromReals(&v, int64_t(r.size()), r.data()));
        m_arrays.push_back(v.arr);
        return v;
    }
    RValue Obj() {
        CScriptObject* o = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_objects.push_back(o);
        RValue v;
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // Sets the payload bits directly and allocates nothing. With the default bits a pointer kind
    // gets a null payload, which many tests use as an edge case.
    static RValue Raw(uint32_t kind, uint64_t bits = 0) {
        RValue v;
        v.bits = bits;
        v.flags = 0;
        v.kind = kind;
        return v;
    }

    // Arrays that a test gets by other means, such as Array_CreateFromPairs or a copy made by
    // ValueArray_PrepareWrite, must be added here by hand.
    std::vector<ValueArray*> m_arrays;
    std::vector<CScriptObject*> m_objects;
};

// ---- Layout -------------------------------------------------------------------

TEST(ValueLayout, KindSetsFollowTheMasks) {
    // Neither set contains the other: a string is counted but not traced, an accessor is traced
    // but not counted, and arrays and objects are both.
    struct Case {
        uint32_t kind;
        bool counted, traced;
    } cases[] = {
        {VALUE_REAL, false, false},  {VALUE_STRING, true, false},   {VALUE_ARRAY, true, true},
        {VALUE_OBJECT, true, true},  {VALUE_ACCESSOR, false, true}, {VALUE_PTR, false, false},
        {VALUE_UNSET, false, false}, {VALUE_REF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RValueKind_IsRefCounted(c.kind), c.counted) << c.kind;
        EXPECT_EQ(RValueKind_IsTraced(c.kind), c.traced) << c.kind;
    }
}

TEST_F(ValueTest, KindNamesIgnoreTheUpperKindBits) {
    RValue method;
    // A method has the same kind as a struct, VALUE_OBJECT, so its name has to come from the
    // object behind the value and not from the kind.
    method.obj = new CScriptMethod();
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    m_objects.push_back(method.obj);
    struct Case {
        RValue v;
        const char* name;
    } cases[] = {
        {RValue_MakeReal(1), "number"},     {Str("x"), "string"},          {Arr({}), "array"},
        {Raw(VALUE_PTR), "ptr"},            {Raw(VALUE_VEC3), "vec3"},     {RValue_MakeUndefined(), "undefined"},
        {Obj(), "struct"},                  {method, "method"},            {RValue_MakeInt32(1), "int32"},
        {Raw(VALUE_VEC4), "vec4"},          {Raw(VALUE_VEC44), "vec44"},   {RValue_MakeInt64(1), "int64"},
        {Raw(VALUE_ACCESSOR), "accessor"},  {Raw(VALUE_NULL), "null"},     {RValue_MakeBool(true), "bool"},
        {Raw(VALUE_ITERATOR), "iterator"},  {RValue_MakeRef(1, 2), "ref"}, {RValue_MakeUnset(), "unknown"},
        {Raw(VALUE_REAL | 0xC0000000u), "number"},
    };
    // The last case sets the top two bits of the kind and must still read "number", so the lookup
    // has to mask them off. Freeing each value releases the string; the array and the objects wait
    // for teardown.
    for (Case& c : cases) {
        EXPECT_STREQ(RValue_KindName(&c.v), c.name);
        RValue_Free(&c.v);
    }
}

// ---- Counted strings ----------------------------------------------------------

TEST_F(ValueTest, StringIsFreedExactlyOnceAtTheLastRelease) {
    // Taken before the first string is made and compared at the end, so nothing allocated in
    // between may stay alive.
    const uint64_t before = MemoryManager_BytesInUse();
    RValue a = Str("hello");
    RValue b = RValue_MakeUndefined(), c = RValue_MakeUndefined();
    RValue_Copy(&b, &a);
    RValue_Copy(&c, &a);
    // Kept apart because RValue_Free clears a.str, and the record must still be readable through
    // the other holders.
    CountedString* s = a.str;
    // One reference from Str and one from each of the two copies.
    EXPECT_EQ(s->refCount, 3);
    EXPECT_EQ(s->length, 5);
    RValue_Free(&a);
    EXPECT_EQ(s->refCount, 2);
    EXPECT_EQ(a.str, nullptr);
    RValue_Free(&b);
    EXPECT_EQ(s->refCount, 1);
    EXPECT_STREQ(RValue_GetStringText(&c), "hello");
    RValue_Free(&c);  // frees text and record; ASan reports a second free
    EXPECT_EQ(MemoryManager_BytesInUse(), before);
}

TEST_F(ValueTest, StaticStringTextIsNeverFreed) {
    static char text[] = "static";
    // The record itself is allocated, since the last release gives it back even when the text
    // stays.
    auto* s = static_cast<CountedString*>(MEM_ALLOC(sizeof(CountedString)));
    s->text = text;
    s->refCount = 1;
    // The negative length marks text that the record does not own. Its size is the six characters
    // of "static".
    s->length = -6;
    RValue v = Raw(VALUE_STRING);
    v.str = s;
    RValue_Free(&v);  // freeing `text` would be an invalid free under ASan
    EXPECT_STREQ(text, "static");
}

// Covers two different nulls: a record whose text is null, and a value with no record at all. Both
// read as "", and so does a value that is not a string, so readers get a usable pointer in each
// case.
TEST_F(ValueTest, StringTextOfNullPayloadsIsEmpty) {
    RValue nullText = Str(nullptr);
    ASSERT_NE(nullText.str, nullptr);
    EXPECT_EQ(nullText.str->text, nullptr);
    EXPECT_EQ(nullText.str->length, 0);
    EXPECT_STREQ(RValue_GetStringText(&nullText), "");
    RValue nullRecord = Raw(VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&nullRecord), "");
    RValue real = RValue_MakeReal(3);
    EXPECT_STREQ(RValue_GetStringText(&real), "");
    RValue_Free(&nullText);
    RValue_Free(&nullRecord);
}

TEST_F(ValueTest, SetStringReleasesTheOldStringAndCopiesTheText) {
    char buffer[] = "abc";
    RValue keep = Str("old");
    RValue v = RValue_MakeUndefined();
    RValue_Copy(&v, &keep);
    RValue_SetString(&v, buffer);
    // The count was 2 with both holders, and replacing the string in v drops it to 1.
    EXPECT_EQ(keep.str->refCount, 1);
    // Changing the source afterwards shows that the value holds its own copy of the text.
    buffer[0] = 'z';
    EXPECT_STREQ(RValue_GetStringText(&v), "abc");
    RValue_Free(&v);
    RValue_Free(&keep);
}

TEST_F(ValueTest, StringThatCannotBeAllocatedIsReportedAndReadsEmpty) {
    RValue v = RValue_MakeUndefined();
    MemoryManager_FailNextAllocations(1);
    // The message names 5 bytes, four characters of "lost" and the terminator, so it is the text's
    // allocation that fails.
    EXPECT_EQ(RValue_SetString(&v, "lost"), nullptr);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Memory allocation failed: Attempting to allocate 5 bytes\n");
    // After the failure the value is still of string kind but has a null record. Code that reads
    // str directly must check for that.
    EXPECT_EQ(v.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(v.str, nullptr);
    EXPECT_STREQ(RValue_GetStringText(&v), "");
    RValue_Free(&v);
}

TEST_F(ValueTest, CopyingAValueOntoItselfKeepsItsString) {
    RValue v = Str("only");
    // The count is 1 here. Releasing the destination before taking the new reference would bring
    // it to 0 and free the string that is being copied.
    RValue_Copy(&v, &v);
    EXPECT_EQ(v.str->refCount, 1);
    EXPECT_STREQ(RValue_GetStringText(&v), "only");
    RValue_Free(&v);
}

// ---- Copy and free over every kind pair -----------------------------------------

TEST_F(ValueTest, CopyKeepsReferenceCountsOverEveryKindPair) {
    // Array counts move on copy and free while this is on; without it the array checks below would
    // fail.
    g_ArrayCopyOnWrite = true;
    // One sample per kind; counted kinds are made fresh for every pair.
    auto make = [&](int i) -> RValue {
        switch (i) {
            case VALUE_STRING: return Str("s");
            case VALUE_ARRAY: return Arr({1, 2});
            case VALUE_OBJECT: return Obj();
            case VALUE_UNSET: return RValue_MakeUnset();
            case VALUE_REAL: return RValue_MakeReal(2.5);
            case VALUE_BOOL: return RValue_MakeBool(true);
            case VALUE_ACCESSOR: return Raw(VALUE_ACCESSOR);  // traced: no object behind it
            // The payload 0x1234 is not a usable address, so these pairs also show that copying
            // and freeing such kinds does not follow it.
            default: return Raw(uint32_t(i), 0x1234);
        }
    };
    std::vector<int> kinds;
    for (int k = 0; k <= 15; ++k) kinds.push_back(k);
    kinds.push_back(VALUE_UNSET);

    // Sixteen numbered kinds and VALUE_UNSET give 17 by 17, or 289 pairs, including each kind
    // copied over itself.
    for (int dk : kinds) {
        for (int sk : kinds) {
            SCOPED_TRACE(testing::Message() << "dst " << dk << " src " << sk);
            RValue src = make(sk);
            // A value other than zero shows that the flags travel with the payload.
            src.flags = 5;
            RValue dst = make(dk);
            // An extra holder of the destination's payload shows its release.
            RValue dstHolder = RValue_MakeUndefined();
            RValue_Copy(&dstHolder, &dst);
            // The payload has two holders here, dst and dstHolder, so the count is 2 and must fall
            // to 1 once dst is overwritten.
            const int dstStringBefore = dk == VALUE_STRING ? dst.str->refCount : 0;
            const int dstArrayBefore = dk == VALUE_ARRAY ? dst.arr->refCount : 0;

            RValue_Copy(&dst, &src);

            EXPECT_EQ(dst.kind, src.kind);
            EXPECT_EQ(dst.flags, 5u);
            // Equal bits mean that the copy shares the source's record and does not duplicate it,
            // which is why the source counts below become 2.
            EXPECT_EQ(dst.bits, src.bits);
            if (dk == VALUE_STRING) {
                EXPECT_EQ(dstHolder.str->refCount, dstStringBefore - 1);
            }
            if (dk == VALUE_ARRAY) {
                EXPECT_EQ(dstHolder.arr->refCount, dstArrayBefore - 1);
            }
            if (sk == VALUE_STRING) {
                EXPECT_EQ(src.str->refCount, 2);
            }
            if (sk == VALUE_ARRAY) {
                EXPECT_EQ(src.arr->refCount, 2);
            }

            // The string counts reach zero here. Arrays are still in the fixture's list, so a
            // count of zero must not destroy them.
            RValue_Free(&dst);
            RValue_Free(&src);
            RValue_Free(&dstHolder);
        }
    }
}

TEST_F(ValueTest, FreeOfAnArrayTouchesTheRecordOnlyWithCopyOnWrite) {
    RValue v = Arr({1});
    ValueArray* a = v.arr;
    // A token other than the array's own 0 would show up in the record if the free stamped it.
    g_CurrentArrayOwner = 42;
    const ValueArray before = *a;
    RValue_Free(&v);
    EXPECT_EQ(a->refCount, before.refCount);
    EXPECT_EQ(a->ownerToken, before.ownerToken);
    EXPECT_EQ(v.arr, a);

    g_ArrayCopyOnWrite = true;
    a->refCount = 2;
    RValue_Free(&v);
    // With tracking on, the free takes the count from 2 to 1 and also stamps the current owner,
    // 42, over the old token 0.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(a->ownerToken, 42);
    EXPECT_EQ(v.arr, a);  // the caller overwrites the payload
}

TEST_F(ValueTest, OwnedPointerIsDestroyedOnceWhenReleased) {
    // Static because a local class cannot use the automatic variables of its function. It is reset
    // on the next line since it outlives a single run of the test.
    static int destroyed;
    destroyed = 0;
    struct Owned : COwnedValue {
        ~Owned() override { ++destroyed; }
    };
    RValue owning = Raw(VALUE_PTR);
    owning.owned = new Owned();
    owning.flags = RVALUE_FLAG_OWNED_PTR;
    RValue_Free(&owning);
    // The second free must find nothing to destroy, so the first has to clear the payload or the
    // ownership flag.
    RValue_Free(&owning);
    EXPECT_EQ(destroyed, 1);

    // Lives on the stack and is passed without the ownership flag, so RValue_Free must not delete
    // it. The count is checked before its own destructor runs at the end of the test.
    Owned stack;
    RValue borrowed = Raw(VALUE_PTR);
    borrowed.owned = &stack;
    RValue_Free(&borrowed);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueTest, DroppingATracedValueToUndefinedRaisesTheGenerationHint) {
    // Set while the array and the object are made, so that both belong to generation 3, and put
    // back to 0 afterwards.
    g_GCAllocGeneration = 3;
    RValue arr = Arr({1});
    RValue obj = Obj();
    g_GCAllocGeneration = 0;
    const RValue undef = RValue_MakeUndefined(), number = RValue_MakeReal(1);

    RValue v = RValue_MakeUndefined();
    RValue_Copy(&v, &arr);
    // Overwriting the array with a number leaves the hint at 0. It takes an undefined source, as
    // in the copy further down, to raise it to 3.
    RValue_Copy(&v, &number);
    EXPECT_EQ(g_ReleasedGenerationHint, 0);
    RValue_Copy(&v, &arr);
    RValue_Copy(&v, &undef);
    EXPECT_EQ(g_ReleasedGenerationHint, 3);

    // Lowered so that a second rise can be seen, this time for an object.
    g_ReleasedGenerationHint = 1;
    RValue_Copy(&v, &obj);
    RValue_Assign(&v, &undef);  // assignment leaves the hint alone
    EXPECT_EQ(g_ReleasedGenerationHint, 1);
    RValue_Copy(&v, &obj);
    RValue_Copy(&v, &undef);
    EXPECT_EQ(g_ReleasedGenerationHint, 3);
}

// ---- Comparison ---------------------------------------------------------------

TEST_F(ValueTest, CompareFollowsThePairRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two arrays with equal contents: arrays compare by identity, so arr equals itself but not
    // arr2.
    RValue arr = Arr({1});
    RValue arr2 = Arr({1});
    RValue obj = Obj();
    RValue nullArr = Raw(VALUE_ARRAY);
    // Results are -1, 0 and 1, with -2 for some pairs that have no order, such as two NaN reals. A
    // result of 1 can also just mean "different": 10 against 'abc' and 'abc' against 10 both give
    // 1. Swapping the operands therefore does not reliably flip the sign, and a sort cannot assume
    // that it does. Pointers order backwards, as 16 against 32 gives 1.
    struct Case {
        const char* what;
        RValue a, b;
        // Largest difference that still counts as equal: 1.0 and 1.000001 differ by 0.000001,
        // which is within 0.00001.
        double eps;
        int expected;
    } cases[] = {
        {"nan/nan", RValue_MakeReal(nan), RValue_MakeReal(nan), 0, -2},
        {"inf/inf", RValue_MakeReal(inf), RValue_MakeReal(inf), 0, 0},
        {"-inf/-inf", RValue_MakeReal(-inf), RValue_MakeReal(-inf), 0, 0},
        {"inf/1", RValue_MakeReal(inf), RValue_MakeReal(1), 0, 1},
        {"within eps", RValue_MakeReal(1.0), RValue_MakeReal(1.000001), 0.00001, 0},
        {"below", RValue_MakeReal(1), RValue_MakeReal(2), 0, -1},
        {"bool/real", RValue_MakeBool(true), RValue_MakeReal(1), 0, 0},
        {"real/int32", RValue_MakeReal(1.0), RValue_MakeInt32(1), 0, 0},
        // Single precision: 16777217 and 16777216 are the same float.
        {"float rounding", RValue_MakeReal(16777217.0), RValue_MakeInt32(16777216), 0, 0},
        {"int32/real nan", RValue_MakeInt32(1), RValue_MakeReal(nan), 0, 1},
        {"real/int64", RValue_MakeReal(5), RValue_MakeInt64(7), 0, -1},
        {"int64/real nan", RValue_MakeInt64(7), RValue_MakeReal(nan), 0, 1},
        {"'10'/10", Str("10"), RValue_MakeReal(10), 0, 0},
        {"10/'12'", RValue_MakeReal(10), Str("12"), 0, -1},
        {"'abc'/10", Str("abc"), RValue_MakeReal(10), 0, 1},
        {"10/'abc'", RValue_MakeReal(10), Str("abc"), 0, 1},
        {"'a'/'b'", Str("a"), Str("b"), 0, -1},
        {"'b'/'a'", Str("b"), Str("a"), 0, 1},
        {"'a'/'a'", Str("a"), Str("a"), 0, 0},
        {"null text/''", Raw(VALUE_STRING), Str(""), 0, 0},
        {"null text/null text", Str(nullptr), Raw(VALUE_STRING), 0, 0},
        {"''/null text", Str(""), Str(nullptr), 0, 0},
        {"null text/'x'", Raw(VALUE_STRING), Str("x"), 0, 1},
        {"'x'/null text", Str("x"), Raw(VALUE_STRING), 0, 1},
        {"'5'/int32 7", Str("5"), RValue_MakeInt32(7), 0, -1},
        {"int32 7/'5'", RValue_MakeInt32(7), Str("5"), 0, 1},
        {"'q'/int32", Str("q"), RValue_MakeInt32(7), 0, 1},
        {"'9'/int64 9", Str("9"), RValue_MakeInt64(9), 0, 0},
        {"'true'/bool 0", Str("true"), RValue_MakeBool(false), 0, 1},
        {"bool 0/'true'", RValue_MakeBool(false), Str("true"), 0, -1},
        {"'maybe'/bool", Str("maybe"), RValue_MakeBool(true), 0, 1},
        {"int32/int32", RValue_MakeInt32(3), RValue_MakeInt32(4), 0, -1},
        {"int32 extremes", RValue_MakeInt32(INT32_MIN), RValue_MakeInt32(1), 0, -1},
        {"int64 extremes", RValue_MakeInt64(INT64_MAX), RValue_MakeInt64(-1), 0, 1},
        {"ref/ref tag", RValue_MakeRef(2, 1), RValue_MakeRef(1, 1), 0, 1},
        {"ref/int32 low half", RValue_MakeRef(2, 5), RValue_MakeInt32(5), 0, 0},
        {"int32/int64", RValue_MakeInt32(-1), RValue_MakeInt64(-1), 0, 0},
        {"bool/int32", RValue_MakeBool(true), RValue_MakeInt32(2), 0, -1},
        {"int64/bool", RValue_MakeInt64(1), RValue_MakeBool(true), 0, 0},
        {"ptr equal", Raw(VALUE_PTR, 16), Raw(VALUE_PTR, 16), 0, 0},
        {"ptr lower first", Raw(VALUE_PTR, 16), Raw(VALUE_PTR, 32), 0, 1},
        {"ptr higher first", Raw(VALUE_PTR, 32), Raw(VALUE_PTR, 16), 0, -1},
        {"same array", arr, arr, 0, 0},
        {"other array", arr, arr2, 0, 1},
        {"null arrays", nullArr, nullArr, 0, 1},
        {"array/undefined", arr, RValue_MakeUndefined(), 0, 1},
        {"null array/undefined", nullArr, RValue_MakeUndefined(), 0, 0},
        {"undefined/array", RValue_MakeUndefined(), arr, 0, 1},
        {"array/real", arr, RValue_MakeReal(1), 0, 1},
        {"real/array", RValue_MakeReal(1), arr, 0, 1},
        {"ref/array", RValue_MakeRef(1, 1), arr, 0, 1},
        {"undefined/undefined", RValue_MakeUndefined(), RValue_MakeUndefined(), 0, 0},
        {"undefined/real", RValue_MakeUndefined(), RValue_MakeReal(1), 0, -2},
        {"object/undefined", obj, RValue_MakeUndefined(), 0, -2},
        {"real/null", RValue_MakeReal(3), Raw(VALUE_NULL), 0, -1},
        {"null/real", Raw(VALUE_NULL), RValue_MakeReal(3), 0, 1},
        {"string/undefined", Str("a"), RValue_MakeUndefined(), 0, 1},
        {"string/unset", Str("a"), RValue_MakeUnset(), 0, 1},
        {"real/vec3", RValue_MakeReal(0), Raw(VALUE_VEC3), 0, -1},
        {"accessor/accessor", Raw(VALUE_ACCESSOR), Raw(VALUE_ACCESSOR), 0, 1},
    };
    for (Case& c : cases) {
        EXPECT_EQ(RValue_Compare(&c.a, &c.b, c.eps), c.expected) << c.what;
    }
    // No pair in the table may raise, not even a string against unset, which simply gives 1.
    EXPECT_TRUE(g_errors.empty());
    for (Case& c : cases) {
        // Strings are made per case and freed here. The arrays and the object are used by several
        // cases and belong to the fixture.
        if (c.a.kind == VALUE_STRING) RValue_Free(&c.a);
        if (c.b.kind == VALUE_STRING) RValue_Free(&c.b);
    }
}

TEST_F(ValueTest, ComparingUnsetWithAComparableKindIsAnError) {
    RValue obj = Obj();
    RValue arr = Arr({});
    // Unset is tried on both sides of each kind, and against itself.
    const RValue others[] = {RValue_MakeReal(1), arr, obj, RValue_MakeInt32(1), RValue_MakeInt64(1),
                             RValue_MakeBool(true), RValue_MakeRef(1, 1), RValue_MakeUnset()};
    const RValue unset = RValue_MakeUnset();
    for (const RValue& o : others) {
        g_errors.clear();
        // The result on error is 0, the same as for equal values, so the raised message is what
        // tells the two apart.
        EXPECT_EQ(RValue_Compare(&unset, &o, 0), 0);
        EXPECT_EQ(RValue_Compare(&o, &unset, 0), 0);
        // One message for each of the two calls.
        ASSERT_EQ(g_errors.size(), 2u) << RValue_KindName(&o);
        EXPECT_EQ(g_errors[0], "Cannot compare unset variables");
    }
}

// ---- Arrays -------------------------------------------------------------------

TEST_F(ValueTest, ArraysFromRealsAndPairs) {
    const double reals[] = {1.5, -2, 3};
    RValue r = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&r, 3, reals));
    m_arrays.push_back(r.arr);
    ASSERT_EQ(r.kind, VALUE_ARRAY);
    EXPECT_EQ(r.arr->length, 3);
    EXPECT_EQ(r.arr->capacity, 3);
    EXPECT_EQ(r.arr->values[1].real, -2);
    EXPECT_EQ(r.arr->wrapper->m_objectKind, OBJECT_KIND_ARRAY);
    // The array and its wrapper point at each other; teardown relies on the link from array to
    // wrapper.
    EXPECT_EQ(static_cast<CArrayWrapper*>(r.arr->wrapper)->m_array, r.arr);
    // A new array is held once and has no owner yet, whether or not
    // copy-on-write tracking is on when it is made.
    EXPECT_EQ(r.arr->refCount, 1);
    EXPECT_EQ(r.arr->ownerToken, 0);

    // A null text makes the element a real. Any other text makes it a string, and the number
    // beside it is ignored.
    const RealTextPair pairs[] = {{7, nullptr}, {0, "seven"}};
    RValue p = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromPairs(&p, 2, pairs));
    m_arrays.push_back(p.arr);
    EXPECT_EQ(p.arr->values[0].kind, VALUE_REAL);
    EXPECT_EQ(p.arr->values[0].real, 7);
    EXPECT_STREQ(RValue_GetStringText(&p.arr->values[1]), "seven");

    RValue empty = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&empty, 0, nullptr));
    m_arrays.push_back(empty.arr);
    // An array of length zero has a record and a wrapper but no storage, so values may be null.
    EXPECT_EQ(empty.arr->values, nullptr);
}

TEST_F(ValueTest, TooLargeArraySizesAreRefusedAndLeaveTheTargetUnchanged) {
    // Holds the string as well, so the count of 2 at the end proves that none of the refused calls
    // released the target's old value.
    RValue keep = Str("keep");
    RValue r = RValue_MakeUndefined();
    RValue_Copy(&r, &keep);
    // A negative size, 2147483648 (one more than a 32-bit signed length can hold), and a size
    // whose byte count would overflow 64 bits.
    const int64_t sizes[] = {-1, int64_t(1) << 31, INT64_MAX};
    for (int64_t n : sizes) {
        g_errors.clear();
        // The source pointer is null, so the size has to be refused before any element is read.
        EXPECT_FALSE(Array_CreateFromReals(&r, n, nullptr)) << n;
        EXPECT_EQ(r.kind, VALUE_STRING);
        EXPECT_EQ(r.str, keep.str);
        ASSERT_EQ(g_errors.size(), 1u);
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the reported byte count open.
        EXPECT_EQ(g_errors[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u);
    }
    EXPECT_EQ(keep.str->refCount, 2);

    RValue arr = Arr({1, 2});
    ValueArray* a = arr.arr;
    RValue* values = a->values;
    EXPECT_FALSE(ValueArray_Reserve(a, int64_t(1) << 31));
    EXPECT_EQ(a->capacity, 2);
    EXPECT_EQ(a->values, values);

    // A heap that refuses leaves the array as it was.
    MemoryManager_FailNextAllocations(1);
    const RValue three = RValue_MakeReal(3);
    // Length and capacity are both 2, so the push has to grow the storage and meets the refused
    // allocation.
    EXPECT_FALSE(a->Push(&three));
    EXPECT_EQ(a->length, 2);
    EXPECT_EQ(a->values, values);
    RValue_Free(&r);
    RValue_Free(&keep);
}

TEST_F(ValueTest, PushGrowsCapacityByExactlyOne) {
    // Four elements fill the capacity of 4, so the next push must grow. Since growth is by one, a
    // pointer into values may go stale with every push onto a full array.
    RValue arr = Arr({1, 2, 3, 4});
    ValueArray* a = arr.arr;
    RValue s = Str("pushed");
    ASSERT_TRUE(a->Push(&s));
    EXPECT_EQ(a->length, 5);
    EXPECT_EQ(a->capacity, 5);
    EXPECT_EQ(s.str->refCount, 2);
    // Pushing one of the array's own elements survives the storage moving.
    ASSERT_TRUE(a->Push(&a->values[4]));
    EXPECT_STREQ(RValue_GetStringText(&a->values[5]), "pushed");
    // Held by s and by elements 4 and 5. Freeing s leaves the two element references, which go
    // when the array is recycled.
    EXPECT_EQ(s.str->refCount, 3);
    RValue_Free(&s);
}

TEST_F(ValueTest, WritingASharedArrayFromAnotherOwnerCopiesIt) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 1;
    RValue first = Arr({10, 20});
    ValueArray* original = first.arr;
    RValue second = RValue_MakeUndefined();
    RValue_Copy(&second, &first);  // two variables share the array
    EXPECT_EQ(original->refCount, 2);
    // The array is made with token 0; it is the copy above that stamps the current owner, 1.
    EXPECT_EQ(original->ownerToken, 1);

    g_CurrentArrayOwner = 2;
    // The array has two holders and belongs to owner 1 while owner 2 writes, so it is duplicated.
    // The value is pointed at the duplicate and its reference to the original is dropped, from 2
    // to 1. Callers must write through the returned pointer, not one they saved earlier.
    ValueArray* target = ValueArray_PrepareWrite(&second, nullptr);
    ASSERT_NE(target, nullptr);
    m_arrays.push_back(target);
    ASSERT_NE(target, original);
    EXPECT_EQ(second.arr, target);
    EXPECT_EQ(target->ownerToken, 2);
    EXPECT_EQ(target->length, 2);
    EXPECT_EQ(target->capacity, 2);
    EXPECT_EQ(original->refCount, 1);
    target->values[0].real = 99;
    EXPECT_EQ(first.arr->values[0].real, 10);

    // The owner writes in place; so does anyone holding the only reference.
    EXPECT_EQ(ValueArray_PrepareWrite(&second, nullptr), target);
    g_CurrentArrayOwner = 3;
    // The token is 2 and the writer is 3, but the count is 1, so no other holder could see the
    // change.
    EXPECT_EQ(ValueArray_PrepareWrite(&second, nullptr), target);

    // An unowned array takes the writer's token.
    RValue fresh = Arr({});
    fresh.arr->ownerToken = 0;
    EXPECT_EQ(ValueArray_PrepareWrite(&fresh, nullptr), fresh.arr);
    EXPECT_EQ(fresh.arr->ownerToken, 3);

    // Without tracking nothing is copied or stamped.
    g_ArrayCopyOnWrite = false;
    g_CurrentArrayOwner = 4;
    EXPECT_EQ(ValueArray_PrepareWrite(&first, nullptr), original);
    EXPECT_EQ(original->ownerToken, 1);
    RValue notArray = RValue_MakeReal(1);
    // A value that is not an array yields null, which callers have to check before writing.
    EXPECT_EQ(ValueArray_PrepareWrite(&notArray, nullptr), nullptr);
}

TEST_F(ValueTest, CopiedArrayElementsKeepTheirStringsAlive) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 1;
    const RealTextPair pairs[] = {{0, "shared"}};
    RValue first = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromPairs(&first, 1, pairs));
    m_arrays.push_back(first.arr);
    RValue second = RValue_MakeUndefined();
    RValue_Copy(&second, &first);
    g_CurrentArrayOwner = 2;
    ValueArray* copy = ValueArray_PrepareWrite(&second, nullptr);
    // Stops the test if no copy was made; listing the same array twice would recycle it twice at
    // teardown.
    ASSERT_NE(copy, first.arr);
    m_arrays.push_back(copy);
    EXPECT_EQ(copy->values[0].str, first.arr->values[0].str);
    // The copy is shallow: each array holds one reference to the same string, so recycling one
    // must leave the text alive for the other.
    EXPECT_EQ(copy->values[0].str->refCount, 2);
}

// ---- Utilities ----------------------------------------------------------------

TEST(FloatWrap, WrapsIntoRange) {
    // The range includes 0 but not n: -1 wraps to 3 and 4 wraps to 0 for n = 4. When n is zero or
    // negative, x comes back unchanged.
    struct Case {
        float x, n, expected;
    } cases[] = {{-1, 4, 3}, {5, 4, 1}, {2, 0, 2}, {2, -3, 2}, {0, 4, 0}, {4, 4, 0}, {-8, 4, 0}, {1.5f, 4, 1.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Float_Wrap(c.x, c.n), c.expected) << c.x << " " << c.n;
}

TEST(OwnedPtrArrayTest, ResizeFreesDroppedElementsAndClearsNewOnes) {
    struct Ints : OwnedPtrArray {
        // The resize has to happen in this destructor. By the time the base destructor runs, a
        // virtual call no longer reaches this FreeElement.
        ~Ints() override { Resize(0); }
        void FreeElement(int64_t i) override {
            freed.push_back(i);
            delete static_cast<int*>(items[i]);
            items[i] = nullptr;
        }
        std::vector<int64_t> freed;
    } a;
    ASSERT_TRUE(a.Resize(3));
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.items[i], nullptr);
        a.items[i] = new int(int(i));
    }
    ASSERT_TRUE(a.Resize(5));
    EXPECT_EQ(a.items[3], nullptr);
    EXPECT_EQ(*static_cast<int*>(a.items[2]), 2);
    ASSERT_TRUE(a.Resize(1));
    // Shrinking from 5 to 1 visits the dropped slots in ascending order, including 3 and 4, which
    // were never filled. FreeElement must therefore accept a null item.
    EXPECT_EQ(a.freed, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.Resize(-1));
    // Refused sizes return false and leave the count as it was.
    EXPECT_FALSE(a.Resize(INT64_MAX));
    EXPECT_EQ(a.count, 1);
    ASSERT_TRUE(a.Resize(0));
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.freed.back(), 0);
}

}  // namespace

TEST_F(ValueTest, ConcatenationJoinsBothTextsAndEndsAtAnEmbeddedNul) {
    struct Case {
        std::string a, b;
        std::string expected;
    };
    // The explicit size of 3 is needed for the embedded NUL, because building a std::string from
    // the literal alone would stop there.
    const Case cases[] = {
        {"ab", "cd", "abcd"},
        {"", "cd", "cd"},
        {"ab", "", "ab"},
        {"", "", ""},
        {std::string("a\0b", 3), "cd", "a"},
        {"ab", std::string("c\0d", 3), "abc"},
    };
    for (const Case& c : cases) {
        // Sizes are passed, yet the result ends at the first NUL of the joined text: "a\0b" and
        // "cd" give "a", not "acd".
        CountedString* s = CountedString_Concat(c.a.data(), c.a.size(), c.b.data(), c.b.size());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s->text), c.expected);
        // The stored length is that of the shortened text, 1 in that case, and not the sum of the
        // sizes passed in.
        EXPECT_EQ(s->length, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(s->refCount, 1);
        CountedString_Release(s);
    }
}
