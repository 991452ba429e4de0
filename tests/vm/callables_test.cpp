// Callable values, array range copies, static strings and the text form of
// function objects.
#include <gtest/gtest.h>

#include "VmTestSupport.h"
#include "core/MethodCall.h"
#include "core/RValue.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"

namespace {

class Callables : public VmTest {};

// Never called by the tests; only the index it gets in the table matters.
void Nothing(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeUndefined(); }

TEST_F(Callables, MethodsAndValidFunctionIndexesAreCallable) {
    int32_t index = -1;
    // Adding a name twice raises an error, so the probe is registered only if it is not there yet.
    if (!Function_Find("callable_probe", &index)) {
        Function_Add("callable_probe", Nothing, 0);
        ASSERT_TRUE(Function_Find("callable_probe", &index));
    }
    CScriptMethod* m = Method_Create();
    RValue method;
    method.obj = m;
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    CScriptObject* plain = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue structValue;
    structValue.obj = plain;
    structValue.flags = 0;
    structValue.kind = VALUE_OBJECT;
    // A number is callable only if a function stands behind it: the probe's index has an entry,
    // while FUNCTION_INDEX_SCRIPT_BASE - 1 lies below the scripts but past the last builtin.
    struct Case {
        const char* what;
        RValue value;
        bool callable;
    } cases[] = {
        {"a method", method, true},
        {"a struct", structValue, false},
        {"a builtin's index", RValue_MakeReal(index), true},
        {"an index past the builtins", RValue_MakeReal(FUNCTION_INDEX_SCRIPT_BASE - 1), false},
        {"a negative index", RValue_MakeInt32(-1), false},
        {"a script reference to no script", RValue_MakeRef(REFTAG_SCRIPT, 4000), false},
        {"a sprite reference", RValue_MakeRef(REFTAG_SPRITE, 0), false},
        {"undefined", RValue_MakeUndefined(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(RValue_IsCallable(&c.value), c.callable) << c.what;
    EXPECT_TRUE(GC_IsRoot(m)) << "a new method is pinned";
    EXPECT_STREQ(m->m_className, "[[Method]]");
    // The same value takes both texts in turn: the bare word while the method has no name, then
    // the word followed by m_name.
    RValue text = RValue_MakeUndefined();
    Method_FunctionText(&text, m);
    EXPECT_STREQ(RValue_GetStringText(&text), "function");
    m->m_name = "scr_jump";
    Method_FunctionText(&text, m);
    EXPECT_STREQ(RValue_GetStringText(&text), "function scr_jump");
    RValue_Free(&text);
    EXPECT_EQ(Script_GetStatics(42), nullptr) << "a builtin index has no statics";
    // Undoes the pin checked above, which Method_Create put on the method.
    GC_RemoveRoot(m);
    CScriptObject::Recycle(plain, false);
}

// The start is brought into range before the count is applied. For start -5 and count 2 the copy
// is {1, 2}, not empty as it would be if the two were counted from -5. For start 3 and count 10
// only {4} is left, and a start past the end or a negative count gives an empty array, not null.
TEST_F(Callables, RangeCopiesStayInsideTheSource) {
    const double reals[] = {1, 2, 3, 4};
    RValue source = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&source, 4, reals));
    struct Case {
        int32_t start, n;
        std::vector<double> expected;
    } cases[] = {
        {1, 2, {2, 3}},
        {0, 0x7FFFFFFF, {1, 2, 3, 4}},
        {3, 10, {4}},
        {-5, 2, {1, 2}},
        {9, 2, {}},
        {2, -1, {}},
    };
    for (const Case& c : cases) {
        // Each call uses up one reference to the source, so without this the first case would
        // spend the one that `source` holds.
        ++source.arr->refCount;  // the copy stands in for this reference
        ValueArray* copy = ValueArray_CopyRange(source.arr, c.start, c.n);
        ASSERT_NE(copy, nullptr);
        std::vector<double> got;
        for (int32_t i = 0; i < copy->length; ++i) got.push_back(copy->values[i].real);
        EXPECT_EQ(got, c.expected) << c.start << " " << c.n;
        // Wrapping the bare array in a value lets RValue_Free release it.
        RValue wrapped;
        wrapped.arr = copy;
        wrapped.flags = 0;
        wrapped.kind = VALUE_ARRAY;
        RValue_Free(&wrapped);
    }
    RValue_Free(&source);
}

TEST_F(Callables, StaticStringsNeverFreeTheirText) {
    // Static storage that was never allocated, so an attempt to free it would be an invalid free.
    static char text[] = "constant";
    const CountedString header{text, 1, 8};
    RValue v = RValue_MakeUndefined();
    RValue_SetStaticString(&v, &header);
    ASSERT_EQ(RValue_GetKind(&v), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&v), "constant");
    RValue copy = RValue_MakeUndefined();
    RValue_Copy(&copy, &v);
    // Both values share the text, and each is freed in turn; neither release may touch it.
    RValue_Free(&v);
    RValue_Free(&copy);
    EXPECT_STREQ(text, "constant") << "the shared text is still there";
}

}  // namespace
