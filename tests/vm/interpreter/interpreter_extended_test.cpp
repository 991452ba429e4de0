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

}  // namespace
