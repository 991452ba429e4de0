// The extended word from bytecode: index checks, nested array writes through
// element references, element reads, the statics guard, the nullish test,
// typed references and unknown selectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/ScriptObject.h"

namespace {

TEST(ExtendedOps, IndexChecks) {
    struct Case {
        int32_t index;
        const char* error;  // "" when the index passes
    };
    const std::vector<Case> cases = {
        {0, ""}, {31999, ""}, {32000, "Array index must be < 32000"}, {-1, "Array index must be positive"}};
    VMTest_Init();
    for (const Case& c : cases) {
        TestProgram p(".code main\npush.i " + std::to_string(c.index) + "\nchkindex\nconv.i.v\nret.v\n");
        EXPECT_EQ(p.ErrorOf("main"), c.error) << c.index;
        if (!*c.error) {
            EXPECT_EQ(ValueText(p.Call("main")), std::to_string(c.index));
        }
    }
}

const char* kArrays = R"(
; a = [10, 20]; a[5][1] = 7; return a[5][1] * 1000 + array length of a[5] marker
.code nested locals=1
push.d 10
conv.d.v
push.d 20
conv.d.v
call.i test_array(2)
pop.v.v local.$a$
push.d 7
conv.d.v
push.v local.$a$
push.i 5
pushac
push.i 1
popaf
push.v local.$a$
push.i 5
pushaf
push.i 1
pushaf
ret.v

; a[3] of the grown array is undefined; a[5][0] undefined too
.code gap locals=1
call.i test_array(0)
pop.v.v local.$a$
push.d 1
conv.d.v
push.v local.$a$
push.i 5
pushac
push.i 1
popaf
push.v local.$a$
push.i 3
pushaf
ret.v

.code read_out_of_range
push.d 1
conv.d.v
call.i test_array(1)
push.i 4
pushaf
ret.v

.code read_not_array
push.d 1
conv.d.v
push.i 0
pushaf
ret.v

.code ref_not_array
push.d 1
conv.d.v
push.d 2
conv.d.v
push.i 0
pushac
push.i 0
popaf
push.i 0
conv.i.v
ret.v

.code popaf_without_reference
push.d 1
conv.d.v
push.d 2
conv.d.v
push.i 0
popaf
push.i 0
conv.i.v
ret.v
)";

TEST(ExtendedOps, ArrayElementsThroughReferences) {
    VMTest_Init();
    TestProgram p(kArrays);
    EXPECT_EQ(ValueText(p.Call("nested")), "7");
    EXPECT_EQ(ValueText(p.Call("gap")), "undefined");
    EXPECT_EQ(p.ErrorOf("read_out_of_range"), "Variable Index [4] out of range [1]");
    EXPECT_EQ(p.ErrorOf("read_not_array"), "trying to index a variable which is not an array");
    EXPECT_EQ(p.ErrorOf("ref_not_array"), "variable is not an array");
    EXPECT_EQ(p.ErrorOf("popaf_without_reference"), "Array setup incorrect");
}

TEST(ExtendedOps, StaticsGuardNullishAndReferences) {
    VMTest_Init();
    TestProgram p(R"(
; returns isstaticok before * 10 + isstaticok after setstatic
.code guarded
isstaticok
conv.i.v
push.i 10
mul.i.v
setstatic
isstaticok
conv.i.v
add.v.v
ret.v

.code nullish_undefined
call.i test_undefined(0)
isnullish
conv.i.v
ret.v
.code nullish_zero
push.i 0
conv.i.v
isnullish
conv.i.v
ret.v

.code instance_ref
pushref 0x0E000005
ret.v
.code asset_ref
pushref 0x03000002
ret.v

.code breakpoint_without_debugger
break
push.i 0
conv.i.v
ret.v
)");
    // The guard is 0 the first time and 1 on every later run.
    EXPECT_EQ(ValueText(p.Call("guarded")), "1");
    EXPECT_EQ(ValueText(p.Call("guarded")), "11");
    EXPECT_EQ(ValueText(p.Call("nullish_undefined")), "1");
    EXPECT_EQ(ValueText(p.Call("nullish_zero")), "0");
    RValue r = p.Call("instance_ref");
    EXPECT_EQ(r.kind, VALUE_REF);
    EXPECT_EQ(r.bits, (uint64_t{0x4000001} << 32) | 5);
    r = p.Call("asset_ref");
    EXPECT_EQ(r.bits, (uint64_t{0x1000003} << 32) | 2);
    // A break word with no debugger to stop the game: the code runs on.
    EXPECT_EQ(p.ErrorOf("breakpoint_without_debugger"), "");
    // Selectors that name no operation are refused when the code is linked.
    TestProgram unknown(".code main\nbreak 7\npush.i 0\nconv.i.v\nret.v\n");
    EXPECT_NE(unknown.ErrorOf("main").find("unknown extended operation 7"), std::string::npos);
}

// Elements of nested arrays read with pushaf and written with popaf (the
// interpreter's own path for plain elements and the handler's for the rest):
// a = [[1, 2], [3, 4]] in a local, b a second holder of a[0] where a body
// sets it; with and without copy on write (a row shared with another owner
// is copied before the write).
TEST(ExtendedOps, NestedArrayElements) {
    VMTest_Init();
    auto read = [](int i, int j) {
        return "push.v local.$a$\npush.i " + std::to_string(i) + "\npushaf\npush.i " + std::to_string(j) + "\npushaf\n";
    };
    auto write = [](const std::string& value, int i, int j) {
        return value + "push.v local.$a$\npush.i " + std::to_string(i) + "\npushac\npush.i " + std::to_string(j) +
               "\npopaf\n";
    };
    std::string make = ".code main locals=2\ncall.i test_array(0)\npop.v.v local.$a$\n";
    for (int k = 0; k < 4; ++k) make += write("push.d " + std::to_string(k + 1) + "\nconv.d.v\n", k / 2, k % 2);
    const std::string nine = "push.d 9\nconv.d.v\n";
    const std::string shareFirst = "push.v local.$a$\npush.i 0\npushaf\npop.v.v local.$b$\n";
    const std::string readB1 = "push.v local.$b$\npush.i 1\npushaf\n";
    const struct {
        const char* what;
        std::string body;
        const char* expected;
        const char* copiedOnWrite = nullptr;  // with copy on write, when that differs
    } cases[] = {
        {"read", read(1, 0) + "ret.v\n", "3"},
        {"write then read", write(nine, 0, 1) + read(0, 1) + "push.i 10\nmul.i.v\n" + read(0, 0) + "add.v.v\nret.v\n",
         "91"},
        {"a row read whole", "push.v local.$a$\npush.i 1\npushaf\nret.v\n", "[ 3,4 ]"},
        {"write into a row a second holder shares",
         shareFirst + write(nine, 0, 1) + readB1 + "push.i 10\nmul.i.v\n" + read(0, 1) + "add.v.v\nret.v\n", "99"},
        {"write into a row another owner shares",
         shareFirst + "push.i 77\nsetowner\n" + write(nine, 0, 1) + readB1 + "push.i 10\nmul.i.v\n" + read(0, 1) +
             "add.v.v\nret.v\n",
         "99", "29"},
        {"a string written and read", write("push.s \"s\"\nconv.s.v\n", 1, 1) + read(1, 1) + "ret.v\n", "s"},
        {"write past the end of a row", write(nine, 1, 3) + "push.v local.$a$\npush.i 1\npushaf\nret.v\n",
         "[ 3,4,0,9 ]"},
        {"read past the end of a row", read(1, 2) + "ret.v\n", "error: Variable Index [2] out of range [2]"},
        {"read past the end of the rows", read(2, 0) + "ret.v\n", "error: Variable Index [2] out of range [2]"},
        {"read of a negative index", read(0, -1) + "ret.v\n", "error: Variable Index [-1] out of range [2]"},
        {"write of a negative index", write(nine, 0, -1) + read(0, 0) + "ret.v\n",
         "error: Variable Index [-1] out of range [2]"},
        {"read into a number",
         "push.d 5\nconv.d.v\npush.v local.$a$\npush.i 0\npushac\npush.i 0\npopaf\n" + read(0, 0) +
             "push.i 0\npushaf\nret.v\n",
         "error: trying to index a variable which is not an array"},
    };
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    for (const bool copyOnWrite : {false, true}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (copyOnWrite ? " (copy on write)" : ""));
            TestProgram p(make + c.body);
            // self owns what the body makes (the arrays are stamped with it).
            CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
            std::string out;
            try {
                RValue r = p.Call("main", {}, self);
                out = ValueText(r);
                RValue_Free(&r);
            } catch (const ScriptError& e) {
                out = std::string("error: ") + e.what();
            }
            CScriptObject::Recycle(self, false);
            EXPECT_EQ(out, copyOnWrite && c.copiedOnWrite ? c.copiedOnWrite : c.expected);
        }
    }
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

}  // namespace
