// The type tests over every value kind and method_call over parts of an
// array, from bytecode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "vm/Function.h"
#include "vm/TypeTestBuiltins.h"

namespace {

// The single name is_real stands for the whole set of type tests, which are registered together
// and only once.
void Init() {
    VMTest_Init();
    if (!Function_IsRegistered("is_real")) TypeTest_RegisterBuiltins();
}

// The order fixes the meaning of the digit strings below: digit 1 is is_real and digit 15 is
// is_infinity. A test added or moved here changes the strings of all rows.
const char* const kTests[] = {"is_real",  "is_numeric", "is_bool",   "is_array",    "is_string",
                              "is_ptr",   "is_undefined", "is_int32", "is_int64",   "is_struct",
                              "is_method", "is_callable", "is_handle", "is_nan",     "is_infinity"};

TEST(TypeTests, EveryKind) {
    Init();
    struct Case {
        const char* value;     // code leaving the value on the stack
        const char* expected;  // one digit per test above
    };
    // The first row, "11" and then zeros, is real and numeric. Digit 14 shows that is_nan also
    // holds for values that give no number, such as "abc", an array or a struct, but not for "12".
    // The int32 and int64 rows use -3, which names no function and so stays clear of is_callable.
    const std::vector<Case> cases = {
        {"push.d -1.5\nconv.d.v", "110000000000000"},
        {"push.d nan\nconv.d.v", "110000000000010"},
        {"push.d -inf\nconv.d.v", "110000000000001"},
        {"push.i @test_sum\nconv.i.v", "110000000001000"},  // a number naming a builtin is callable
        {"push.s \"abc\"\nconv.s.v", "000010000000010"},
        {"push.s \"12\"\nconv.s.v", "000010000000000"},
        {"push.s \"inf\"\nconv.s.v", "000010000000010"},
        {"call.i test_array(0)", "000100000000010"},
        {"call.i test_undefined(0)", "000000100000010"},
        {"call.i test_struct(0)", "000000000100010"},
        {"push.d -3\nconv.d.v\ncall.i test_int32(1)", "010000010000000"},
        {"push.d -3\nconv.d.v\ncall.i test_int64(1)", "010000001000000"},
        {"push.b true\nconv.b.v", "011000000001000"},  // true names builtin 1,
        {"pushref 0x0E000005", "010000000000100"},
    };
    for (const Case& c : cases) {
        std::string got;
        for (const char* test : kTests) {
            // The value is built anew for each test, so none of them can affect what the next one
            // sees.
            TestProgram p(std::string(".code main\n") + c.value + "\ncall.i " + test + "(1)\nret.v\n");
            const RValue r = p.Call("main");
            // Only a result of bool kind counts as 1. A test that answered with a real 1 would
            // show up as 0.
            got += r.kind == VALUE_BOOL && r.real != 0 ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

// method_call(test_sum, [1, 10, 100, 1000], offset, count): the sum names
// the elements passed.
TEST(TypeTests, MethodCallPassesClampedParts) {
    Init();
    struct Case {
        const char* extra;  // offset and count, pushed count first
        // Counts the function and the array as well, so it is 2 plus the number of values in
        // extra.
        int argc;
        const char* expected;
    };
    // Each decimal digit stands for one element, so "1110" means all but the first. With offset 9
    // and count -3 the start is clamped to the last element and 1000, 100 and 10 are passed.
    // Offset -9 with count 2 starts at the first and gives 11. Offset 5 without a count passes
    // nothing, so the sum is 0.
    const std::vector<Case> cases = {
        {"", 2, "1111"},
        {"push.d 1\nconv.d.v", 3, "1110"},
        {"push.d -2\nconv.d.v", 3, "1100"},
        {"push.d 10\nconv.d.v\npush.d 0\nconv.d.v", 4, "1111"},
        {"push.d -1\nconv.d.v\npush.d 2\nconv.d.v", 4, "100"},
        // Starts outside the array: clamped, nothing outside it is passed.
        {"push.d -3\nconv.d.v\npush.d 9\nconv.d.v", 4, "1110"},
        {"push.d 2\nconv.d.v\npush.d -9\nconv.d.v", 4, "11"},
        {"push.d -99\nconv.d.v\npush.d 0\nconv.d.v", 4, "1"},
        {"push.d 5\nconv.d.v", 3, "0"},
    };
    for (const Case& c : cases) {
        // Offset and count go on the stack first, then the elements last first, and the function
        // on top. That makes the function argument 0 and the array argument 1.
        TestProgram p(std::string(".code main\n") + c.extra +
                      "\npush.d 1000\nconv.d.v\npush.d 100\nconv.d.v\npush.d 10\nconv.d.v\npush.d 1\nconv.d.v\n"
                      "call.i test_array(4)\npush.i @test_sum\nconv.i.v\ncall.i method_call(" +
                      std::to_string(c.argc) + ")\nret.v\n");
        EXPECT_EQ(ValueText(p.Call("main")), c.expected) << c.extra;
    }
    // A sum does not show the order of the arguments, so ordered weighs them by 100, 10 and 1. The
    // array is 1, 2, 3, the offset -1 is its last element and the count is -3, so 3, 2, 1 are
    // passed and give 321.
    TestProgram order(R"(
.code ordered args=3
push.v argument.$argument0$
push.i 100
mul.i.v
push.v argument.$argument1$
push.i 10
mul.i.v
add.v.v
push.v argument.$argument2$
add.v.v
ret.v
.code main
push.d -3
conv.d.v
push.d -1
conv.d.v
push.d 3
conv.d.v
push.d 2
conv.d.v
push.d 1
conv.d.v
call.i test_array(3)
push.i @ordered
conv.i.v
call.i method_call(4)
ret.v
.code no_args
call.i method_call(0)
ret.v
.code not_array
push.d 1
conv.d.v
push.i @test_argc
conv.i.v
call.i method_call(2)
ret.v
)");
    // A negative count walks back from the start.
    EXPECT_EQ(ValueText(order.Call("main")), "321");
    EXPECT_EQ(order.ErrorOf("no_args"), "method_call : wrong number of arguments");
    EXPECT_EQ(order.ErrorOf("not_array"), "method_call : argument 1 must be an array");
}

}  // namespace

namespace {

TEST(MethodBuiltins, MethodCachesUnboundAndBindsWithAContext) {
    Init();
    // In the calls to method the context is pushed last and so comes first: undefined leaves the
    // function unbound, a struct binds it.
    TestProgram p(R"(
.code target args=1
push.v argument.$argument0$
push.i 2
mul.i.v
ret.v
.code unbound
push.i @target
conv.i.v
call.i test_undefined(0)
call.i method(2)
ret.v
.code bound
push.i @target
conv.i.v
call.i test_struct(0)
call.i method(2)
ret.v
.code builtin_unbound
push.i @test_sum
conv.i.v
call.i test_undefined(0)
call.i method(2)
ret.v
.code no_instance
push.i @target
conv.i.v
push.d 123456
conv.d.v
call.i method(2)
ret.v
; method(undefined, target)(21) through method_call
.code call_it
push.d 21
conv.d.v
call.i test_array(1)
call.i unbound(0)
call.i method_call(2)
ret.v
; method_get_index(method(undefined, target)), method_get_self of a bound one
.code index_of
call.i unbound(0)
call.i method_get_index(1)
ret.v
.code self_of_bound
call.i bound(0)
call.i method_get_self(1)
ret.v
.code index_of_array
call.i test_array(0)
call.i method_get_index(1)
ret.v
)");
    // Both calls run in the same program, so the same script index is asked for twice and the
    // cached object can be recognised by its address.
    RValue a = p.Call("unbound"), b = p.Call("unbound");
    ASSERT_EQ(RValue_GetKind(&a), VALUE_OBJECT);
    EXPECT_EQ(a.obj, b.obj) << "an unbound method of a script index is cached";
    // Each run binds a struct newly made by test_struct, so a shared method object would carry the
    // wrong self for one of the callers.
    RValue c = p.Call("bound"), d = p.Call("bound");
    ASSERT_EQ(RValue_GetKind(&c), VALUE_OBJECT);
    EXPECT_NE(c.obj, d.obj) << "a bound one is new every time";
    EXPECT_EQ(c.obj->m_objectKind, OBJECT_KIND_METHOD);
    RValue e = p.Call("builtin_unbound"), f = p.Call("builtin_unbound");
    EXPECT_EQ(e.obj, f.obj);
    EXPECT_EQ(e.flags, 1u);
    EXPECT_EQ(f.flags, 1u) << "the cached builtin method comes with the flags it was made with";
    // The number is taken as the id of an instance, and none with that id exists, so binding fails
    // instead of giving an unbound method.
    EXPECT_EQ(p.ErrorOf("no_instance"), "Unable to find instance for id 123456");
    // method_call unpacks the array holding 21 into the arguments of target, which returns 21 * 2
    // = 42.
    EXPECT_EQ(ValueText(p.Call("call_it")), "42");
    RValue idx = p.Call("index_of");
    EXPECT_EQ(idx.kind, VALUE_REF);
    // A reference packs two numbers into 64 bits: the upper half is compared exactly, and the
    // lower half is the function index.
    EXPECT_EQ(idx.bits >> 32, 0x1000005u);
    // Only a lower bound is checked, since the exact index depends on where target lands in the
    // script table.
    EXPECT_GE(static_cast<int32_t>(idx.bits & 0xFFFFFFFF), 100000);
    RValue self = p.Call("self_of_bound");
    EXPECT_EQ(RValue_GetKind(&self), VALUE_OBJECT) << "a struct comes back as itself";
    // An array is neither a method nor a number naming a function, so the lookup stops with an
    // error instead of returning an index.
    EXPECT_EQ(p.ErrorOf("index_of_array"), "unhandled type for JS_IsCallable 2");
}

}  // namespace
