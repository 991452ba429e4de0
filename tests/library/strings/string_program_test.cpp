// Scripts calling the string builtins through the interpreter's call
// instruction, with a script function as the string_foreach callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/RValue.h"
#include "library/StringBuiltins.h"
#include "vm/Function.h"

namespace {

// Runs small bytecode programs that call the string builtins and compares what comes back,
// including the errors. The visit script passes each character to the native test_seen, which
// appends to this list. The list is global and outlives a test, so SetUp empties it.
std::vector<std::string> g_seen;

void F_Seen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc == 2) g_seen.push_back(std::string(RValue_GetStringText(&args[0])) + "@" + std::to_string(int(args[1].real)));
}

// Arguments are pushed last to first, so the value pushed just before a call is argument 0. In
// joined, string_repeat gives "abab", the template turns it into "  abab/x{0}y ", and trimming and
// joining with "end" follow.
const char* kProgram = R"(
.code joined
push.s "end"
conv.s.v
push.d 2
conv.d.v
push.s "ab"
conv.s.v
call.i string_repeat(2)
push.s "x{0}y"
conv.s.v
push.s "  {1}/{0} "
conv.s.v
call.i string(3)
call.i string_trim(1)
push.s "-"
conv.s.v
call.i string_join(3)
ret.v

.code pieces
push.d 1
conv.d.v
push.s ","
conv.s.v
push.s "a,,b,c"
conv.s.v
call.i string_split(3)
ret.v

.code each
push.d -2
conv.d.v
push.d -1
conv.d.v
push.i @visit
conv.i.v
push.s "h\xC3\xA9llo"
conv.s.v
call.i string_foreach(4)
popz.v
push.d 0
conv.d.v
ret.v

.code visit args=2
push.v argument.$argument1$
push.v argument.$argument0$
call.i test_seen(2)
ret.v

.code each_fail
push.i @visit_fail
conv.i.v
push.s "abc"
conv.s.v
call.i string_foreach(2)
popz.v
push.d 0
conv.d.v
ret.v

.code visit_fail args=2
call.i test_fail(0)
ret.v

.code bad
push.s "b"
conv.s.v
push.s "a"
conv.s.v
call.i string_trim(2)
ret.v
)";

class StringProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        Library_RegisterStringBuiltins();
        int32_t index = -1;
        // The function table outlives a single test, so the function is added only if it is not
        // there yet.
        if (!Function_Find("test_seen", &index)) Function_Add("test_seen", F_Seen, 2);
        g_seen.clear();
    }
};

TEST_F(StringProgramTest, ScriptsBuildTextsThroughTheBuiltins) {
    TestProgram p(kProgram);
    RValue r = p.Call("joined");
    // The {0} here came in as a value, and inserted text is not scanned for placeholders again.
    EXPECT_EQ(ValueText(r), "abab/x{0}y-end");
    RValue_Free(&r);

    r = p.Call("pieces");
    ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.arr->length, 3);
    EXPECT_STREQ(RValue_GetStringText(&r.arr->values[2]), "c");
    RValue_Free(&r);
}

TEST_F(StringProgramTest, ForeachCallsTheScriptBackwards) {
    TestProgram p(kProgram);
    RValue r = p.Call("each");
    RValue_Free(&r);
    // Position -1 is the last character and length -2 walks two characters backwards. The accented
    // letter counts as one character, so "o" is at 5, not 6.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"o@5", "l@4"}));
}

TEST_F(StringProgramTest, ArgumentErrorsReachTheScript) {
    TestProgram p(kProgram);
    // An error inside the callback leaves string_foreach without leaking
    // the character it was handing over.
    EXPECT_NE(p.ErrorOf("each_fail").find("test failure"), std::string::npos);
    // The script pushes "b" first, which makes it argument 1, where the list of substrings
    // belongs.
    EXPECT_NE(p.ErrorOf("bad").find("string_trim :: argument 1 is not an array"), std::string::npos);
}

}  // namespace
