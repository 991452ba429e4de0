// The interpreter's own paths for array elements, members of self, the
// global struct and structs on the stack, and with-blocks over a struct give
// what the general handlers give: for every holder of an array, shared
// arrays copied on write, writes past the end, bad indices, values of other
// kinds, members that do not exist yet, and holders whose member tables are
// laid out differently. Each program runs with and without the fused
// sequences, and in the other forms a compiler emits (int32 values and
// 16-bit immediates, structs made as literals).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "AsmText.h"
#include "VMTestSupport.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VariableBuiltins.h"
#include "vm/Variables.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

namespace {

// Result text of a run, or "error: " and the message; the ids in variable
// names are left out (they depend on what the test programs named before).
std::string Outcome(const std::string& text, CScriptObject* self) {
    TestProgram p(text);
    RValue r = RValue_MakeUndefined();
    std::string out;
    try {
        p.Run("main", &r, {}, self);
        out = ValueText(r);
    } catch (const ScriptError& e) {
        out = std::string("error: ") + e.what();
    }
    RValue_Free(&r);
    return std::regex_replace(out, std::regex(R"(\.(\w+)\(\d+,)"), ".$1(ID,");
}

// The program in the other forms a compiler emits, which must give what it
// gives: its integer constants as int32 values and 16-bit immediates (see
// Asm_IntegerConstantsAsInt32); and the structs made as struct literals are
// (@@NewLKLObject@@, the members then set by name) in place of the test
// builtin.
std::vector<std::string> OtherForms(const std::string& text) {
    const std::string ints = vorrel::assembler::Asm_IntegerConstantsAsInt32(text);
    std::vector<std::string> forms{ints};
    const std::regex made(R"(call\.i test_struct\(0\))");
    if (std::regex_search(text, made)) {
        forms.push_back(std::regex_replace(text, made, "call.i @@NewLKLObject@@(0)"));
        forms.push_back(std::regex_replace(ints, made, "call.i @@NewLKLObject@@(0)"));
    }
    return forms;
}

// Runs a program unfused and fused on fresh holders, in each of its forms;
// all must agree. The unfused outcome of the program as written is
// returned.
std::string BothWays(const std::string& text) {
    ObjectModel_RegisterBuiltins();
    std::vector<std::string> forms{text};
    for (std::string& f : OtherForms(text)) forms.push_back(std::move(f));
    std::string first;
    for (size_t i = 0; i < forms.size(); ++i) {
        std::string outcomes[2];
        for (int fused = 0; fused < 2; ++fused) {
            g_VMFuseSequences = fused != 0;
            CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
            outcomes[fused] = Outcome(forms[i], self);
            CScriptObject::Recycle(self, false);
        }
        g_VMFuseSequences = true;
        EXPECT_EQ(outcomes[1], outcomes[0]) << "fused and unfused differ:\n" << forms[i];
        if (i == 0) first = outcomes[0];
        else EXPECT_EQ(outcomes[0], first) << "this form differs from the program as written:\n" << forms[i];
    }
    return first;
}

// a = [10, 20, 30] in the holder, b a second reference to it (a local), i
// the index; then the body.
std::string ArrayProgram(const std::string& holder, const std::string& index, const std::string& body) {
    return ".code main locals=4\n"
           "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i test_array(3)\npop.v.v " +
           holder + ".$a$\npush.v " + holder + ".$a$\npop.v.v local.$b$\n" + index + "pop.v.v local.$i$\n" + body;
}

// The element steps with `H` standing for the holder.
std::string ForHolder(std::string body, const std::string& holder) {
    return std::regex_replace(body, std::regex("H\\."), holder + ".");
}

// a[i] = a[i] + 1 (the fused update), then a[i] * 1000 + b[i].
const char* kUpdate =
    "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\npush.i 1\nadd.i.v\npush.v local.$i$\nconv.v.i\n"
    "pop.v.v H.$a$ indexed\n"
    "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\npush.i 1000\nmul.i.v\n"
    "push.v local.$i$\nconv.v.i\npush.v local.$b$ indexed\nadd.v.v\nret.v\n";
// a[i] = 5 with the index on the stack, then a[i] + a[1] (past the end: the
// array grows, the new elements in between read as 0).
const char* kWrite =
    "push.d 5\nconv.d.v\npush.v local.$i$\nconv.v.i\npop.v.v H.$a$ indexed\n"
    "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\npush.i 1\npush.v H.$a$ indexed\nadd.v.v\nret.v\n";
// a[i] - 1 with the index pushed as an int.
const char* kRead = "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\npush.i 1\nsub.i.v\nret.v\n";

struct IndexCase {
    const char* what;
    const char* index;
    const char* update;  // outcome of kUpdate (b, read by the same owner, sees the new element)
    const char* write;   // outcome of kWrite
    const char* read;    // outcome of kRead
};

const IndexCase kIndexCases[] = {
    {"in range", "push.d 1\nconv.d.v\n", "21021", "10", "19"},
    {"fraction", "push.d 2.75\nconv.d.v\n", "31031", "25", "29"},
    {"int32 index", "push.i 0\nconv.i.v\n", "11011", "25", "9"},
    {"negative", "push.d -1\nconv.d.v\n",
     "error: Push :: Execution Error - Variable Index [-1] out of range [3] - SCOPE.a(ID,-1)",
     "error: WRITE :: Execution Error - Variable Index [-1] out of range [3] - SCOPE.a(ID,-1)",
     "error: Push :: Execution Error - Variable Index [-1] out of range [3] - SCOPE.a(ID,-1)"},
    {"past the end", "push.d 4\nconv.d.v\n",
     "error: Push :: Execution Error - Variable Index [4] out of range [3] - SCOPE.a(ID,4)", "25",
     "error: Push :: Execution Error - Variable Index [4] out of range [3] - SCOPE.a(ID,4)"},
    {"NaN", "push.d nan\nconv.d.v\n", "11011", "25", "9"},
    {"huge", "push.d 1e12\nconv.d.v\n",
     "error: Push :: Execution Error - Variable Index [-727379968] out of range [3] - SCOPE.a(ID,-727379968)",
     "error: WRITE :: Execution Error - Variable Index [-727379968] out of range [3] - SCOPE.a(ID,-727379968)",
     "error: Push :: Execution Error - Variable Index [-727379968] out of range [3] - SCOPE.a(ID,-727379968)"},
    {"string", "push.s \"2\"\nconv.s.v\n", "31031", "25", "29"},
};

TEST(InterpreterFastPaths, ArrayElementsOfEveryHolderGiveWhatTheGeneralPathGives) {
    VMTest_Init();
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = true;
    const struct {
        const char* holder;
        const char* scope;  // as the error names it
        const char* write;  // the instruction a bad write reports
    } holders[] = {{"local", "-7", "Pop"}, {"self", "-1", "Pop"}, {"global", "-5", "Pop"}};
    for (const auto& h : holders) {
        for (const IndexCase& c : kIndexCases) {
            SCOPED_TRACE(std::string(h.holder) + ", " + c.what);
            const std::string scope = h.scope;
            auto expected = [&](const char* text) {
                return std::regex_replace(std::regex_replace(text, std::regex("SCOPE"), scope), std::regex("WRITE"),
                                          h.write);
            };
            EXPECT_EQ(BothWays(ArrayProgram(h.holder, c.index, ForHolder(kUpdate, h.holder))), expected(c.update));
            EXPECT_EQ(BothWays(ArrayProgram(h.holder, c.index, ForHolder(kWrite, h.holder))), expected(c.write));
            EXPECT_EQ(BothWays(ArrayProgram(h.holder, c.index, ForHolder(kRead, h.holder))), expected(c.read));
        }
    }
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

// With copy on write, an update from another owner (self) writes to a copy:
// the array's first holder keeps its element, for every kind of holder of
// the copy, through the fused update and the plain element write.
TEST(InterpreterFastPaths, CopyOnWriteOfAnArraySharedBetweenOwners) {
    VMTest_Init();
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = true;
    for (const char* holder : {"local", "self", "global"}) {
        for (int fused = 0; fused < 2; ++fused) {
            SCOPED_TRACE(std::string(holder) + (fused ? ", fused" : ", unfused"));
            g_VMFuseSequences = fused != 0;
            const std::string modify = ForHolder(
                ".code modify locals=2\npush.v self.$shared$\npop.v.v H.$mine$\npush.d 0\nconv.d.v\npop.v.v local.$i$\n"
                "push.v local.$i$\nconv.v.i\npush.v H.$mine$ indexed\npush.i 5\nadd.i.v\npush.v local.$i$\nconv.v.i\n"
                "pop.v.v H.$mine$ indexed\n"
                "push.d 9\nconv.d.v\npush.i 1\npop.v.v H.$mine$ indexed\n"
                "push.i 0\npush.v H.$mine$ indexed\npush.i 1\npush.v H.$mine$ indexed\nadd.v.v\nret.v\n",
                holder);
            TestProgram p(
                ".code make\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i test_array(2)\npop.v.v self.$shared$\n"
                "push.v self.$shared$\npop.v.v global.$handed$\n"
                ".code take\npush.v global.$handed$\npop.v.v self.$shared$\n" +
                modify +
                ".code read\npush.i 0\npush.v self.$shared$ indexed\npush.i 1\npush.v self.$shared$ indexed\n"
                "add.v.v\nret.v\n");
            CScriptObject* a = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
            CScriptObject* b = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
            p.Call("make", {}, a);
            p.Call("take", {}, b);                                // b holds a's array too: the same array
            EXPECT_EQ(ValueText(p.Call("modify", {}, b)), "15");  // (1 + 5) + 9
            EXPECT_EQ(ValueText(p.Call("read", {}, a)), "3");
            CScriptObject::Recycle(a, false);
            CScriptObject::Recycle(b, false);
        }
    }
    g_VMFuseSequences = true;
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

// Without copy on write both references see the update; an element or a
// holder of another kind takes the general path (with its errors).
TEST(InterpreterFastPaths, SharedArraysAndValuesOfOtherKinds) {
    VMTest_Init();
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = false;
    const std::string one = "push.d 1\nconv.d.v\n";
    for (const char* holder : {"local", "self", "global"}) {
        SCOPED_TRACE(holder);
        EXPECT_EQ(BothWays(ArrayProgram(holder, one, ForHolder(kUpdate, holder))), "21021");
        // a string element: the update's addition fails as it does for the
        // general path; a read hands the string over.
        const std::string stringElement =
            "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v H.$a$ indexed\n" + std::string(kUpdate);
        EXPECT_EQ(BothWays(ArrayProgram(holder, one, ForHolder(stringElement, holder))),
                  "error: DoAdd :: Execution Error");
        const std::string readString =
            "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v H.$a$ indexed\n"
            "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\nret.v\n";
        EXPECT_EQ(BothWays(ArrayProgram(holder, one, ForHolder(readString, holder))), "s");
        // a number where the array was: reading an element of it fails,
        // writing one turns the variable into an array.
        const std::string number = "push.d 7\nconv.d.v\npop.v.v H.$a$\n";
        const std::string readNumber = number + "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\nret.v\n";
        const std::string writeNumber = number +
                                        "push.d 3\nconv.d.v\npush.v local.$i$\nconv.v.i\npop.v.v H.$a$ indexed\n"
                                        "push.v local.$i$\nconv.v.i\npush.v H.$a$ indexed\nret.v\n";
        const std::string read = BothWays(ArrayProgram(holder, one, ForHolder(readNumber, holder)));
        EXPECT_EQ(read.rfind("error: ", 0), 0u) << read;
        EXPECT_EQ(BothWays(ArrayProgram(holder, one, ForHolder(writeNumber, holder))), "3");
    }
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

// One instruction reading and writing a member of many different holders:
// the member table slot it found last is only a guess, so holders whose
// members were made in another order, holders without the member and a
// table that lost members in between each give their own member.
TEST(InterpreterFastPaths, MembersOfHoldersLaidOutDifferently) {
    VMTest_Init();
    TestProgram p(
        ".code main\npush.v self.$hp$\npush.i 1\nadd.i.v\npop.v.v self.$hp$\npush.v self.$hp$\nret.v\n"
        ".code member locals=1 args=1\npush.v argument.$argument0$\npop.v.v local.$s$\n"
        "push.v local.$s$\npush.v value.$hp$\npush.i 2\nmul.i.v\npush.v local.$s$\npop.v.v value.$hp$\n"
        "push.v local.$s$\npush.v value.$hp$\nret.v\n");
    const int32_t hp = VMTest_UserVariableId("hp");
    // Members whose home slot in a small table is hp's (ids 8 apart): made
    // before hp, each one moves hp a slot further; removed after, hp moves
    // back.
    std::vector<int32_t> others;
    for (int k = 0; others.size() < 6; ++k) {
        const int32_t id = VMTest_UserVariableId("other" + std::to_string(k));
        if ((id - hp) % 8 == 0) others.push_back(id);
    }
    struct Holder {
        int before;   // members made before hp
        int removed;  // of those, removed again after hp was made
        bool hasHp;
    };
    const Holder layouts[] = {{0, 0, true},  {1, 0, true}, {3, 0, true}, {2, 1, true}, {6, 0, true},
                              {2, 0, false}, {0, 0, true}, {3, 3, true}, {1, 0, true}};
    for (int round = 0; round < 2; ++round) {
        for (const Holder& h : layouts) {
            SCOPED_TRACE("members before " + std::to_string(h.before) + ", removed " + std::to_string(h.removed));
            CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
            for (int k = 0; k < h.before; ++k) *self->GetOrCreateMember(others[size_t(k)]) = RValue_MakeReal(-1 - k);
            const double start = 10 * (&h - layouts) + round;
            if (h.hasHp) *self->GetOrCreateMember(hp) = RValue_MakeReal(start);
            for (int k = 0; k < h.removed; ++k) self->m_members->Remove(others[size_t(k)]);
            if (!h.hasHp) {
                EXPECT_NE(p.ErrorOf("main"), "");
            } else {
                EXPECT_EQ(ValueText(p.Call("main", {}, self)), ValueText(RValue_MakeReal(start + 1)));
                RValue s;
                s.obj = self;
                s.flags = 0;
                s.kind = VALUE_OBJECT;
                EXPECT_EQ(ValueText(p.Call("member", {s}, nullptr)), ValueText(RValue_MakeReal(2 * (start + 1))));
            }
            // The other members are untouched.
            for (int k = h.removed; k < h.before; ++k) {
                RValue* const* slot = self->m_members->Find(others[size_t(k)]);
                ASSERT_TRUE(slot);
                EXPECT_EQ((*slot)->real, -1 - k);
            }
            CScriptObject::Recycle(self, false);
        }
    }
}

// value.x of a struct that has no member x yet: a read fails as the general
// path reports it, a write makes the member.
TEST(InterpreterFastPaths, StructMembersThatDoNotExistYet) {
    VMTest_Init();
    const std::string make = ".code main locals=1\ncall.i test_struct(0)\npop.v.v local.$s$\n";
    const std::string read = BothWays(make + "push.v local.$s$\npush.v value.$missing$\nret.v\n");
    EXPECT_EQ(read.rfind("error: ", 0), 0u) << read;
    EXPECT_EQ(BothWays(make + "push.d 4\nconv.d.v\npush.v local.$s$\npop.v.v value.$made$\n"
                              "push.v local.$s$\npush.v value.$made$\nret.v\n"),
              "4");
    // A number where the struct was.
    const std::string notStruct = BothWays(
        ".code main locals=1\npush.d 1\nconv.d.v\npop.v.v local.$s$\npush.v local.$s$\npush.v value.$x$\nret.v\n");
    EXPECT_EQ(notStruct.rfind("error: ", 0), 0u) << notStruct;
}

// with (struct): self is the struct inside and what it was after, other
// inside is the outer self; nested blocks restore in turn, and a value that
// is not a struct is refused as before.
TEST(InterpreterFastPaths, WithBlocksOverStructs) {
    VMTest_Init();
    const std::string text = R"(
.code main locals=2
call.i test_struct(0)
pop.v.v local.$s$
call.i test_struct(0)
pop.v.v local.$t$
push.d 1
conv.d.v
pop.v.v self.$tag$
push.d 2
conv.d.v
push.v local.$s$
pop.v.v value.$tag$
push.d 3
conv.d.v
push.v local.$t$
pop.v.v value.$tag$
push.v local.$s$
pushenv outer_done struct
outer:
push.v local.$t$
pushenv inner_done struct
inner:
push.v self.$tag$
push.i 10
mul.i.v
push.v other.$tag$
add.v.v
pop.v.v self.$tag$
popenv inner
inner_done:
push.v self.$tag$
push.i 100
add.i.v
pop.v.v self.$tag$
popenv outer
outer_done:
push.v self.$tag$
push.i 1000
mul.i.v
push.v local.$s$
push.v value.$tag$
push.i 100
mul.i.v
add.v.v
push.v local.$t$
push.v value.$tag$
add.v.v
ret.v
)";
    // t.tag = 3 * 10 + s.tag (2) = 32; s.tag = 2 + 100 = 102; self.tag stays 1.
    EXPECT_EQ(BothWays(text), "11232");
    const std::string refused = BothWays(
        ".code main\npush.d 5\nconv.d.v\npushenv done struct\nbody:\npopenv body\ndone:\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_EQ(refused.rfind("error: ", 0), 0u) << refused;
}

}  // namespace

namespace {

int g_lengthCalls = 0;
void Bi_Length(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ++g_lengthCalls;
    result = RValue_MakeReal(argc >= 1 && args[0].kind == VALUE_ARRAY && args[0].arr ? args[0].arr->length + 0.5 : -1);
}
void Bi_OtherLength(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ++g_lengthCalls;
    result = RValue_MakeReal(-2);
}

// The interpreter reads an array's length in place of calling the builtin
// registered as array_length, only while that index still holds that
// function and the argument is an array; the array's count is what the call
// leaves.
TEST(InterpreterFastPaths, ArrayLengthIsReadInPlaceOfTheCall) {
    VMTest_Init();
    if (!Function_IsRegistered("fast_length")) Function_Add("fast_length", Bi_Length, 1);
    if (!Function_IsRegistered("fast_length_other")) Function_Add("fast_length_other", Bi_OtherLength, 1);
    const FunctionInlinedBuiltins saved = g_FunctionInlined;
    ASSERT_TRUE(Function_Find("fast_length", &g_FunctionInlined.arrayLengthIndex));
    g_FunctionInlined.arrayLength = Bi_Length;
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = true;
    TestProgram p(
        ".code main locals=1 args=1\npush.v argument.$argument0$\npop.v.v local.$a$\n"
        "push.v local.$a$\ncall.i fast_length(1)\nret.v\n"
        ".code other\npush.d 1\nconv.d.v\ncall.i test_array(1)\ncall.i fast_length_other(1)\nret.v\n");
    RValue array = RValue_MakeUndefined();
    {
        TestProgram make(
            ".code main\npush.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i test_array(3)\nret.v\n");
        array = make.Call("main");
    }
    ASSERT_EQ(RValue_GetKind(&array), VALUE_ARRAY);
    const int32_t count = array.arr->refCount;
    g_lengthCalls = 0;
    EXPECT_EQ(ValueText(p.Call("main", {array})), "3");
    EXPECT_EQ(g_lengthCalls, 0);
    EXPECT_EQ(array.arr->refCount, count);
    // Not an array: the builtin runs.
    EXPECT_EQ(ValueText(p.Call("main", {RValue_MakeReal(4)})), "-1");
    EXPECT_EQ(g_lengthCalls, 1);
    // Another builtin is not read in place of.
    EXPECT_EQ(ValueText(p.Call("other")), "-2");
    EXPECT_EQ(g_lengthCalls, 2);
    // The index holds another function now: it is called.
    g_FunctionInlined.arrayLength = Bi_OtherLength;
    EXPECT_EQ(ValueText(p.Call("main", {array})), "3.50");
    EXPECT_EQ(g_lengthCalls, 3);
    EXPECT_EQ(array.arr->refCount, count);
    RValue_Free(&array);
    g_FunctionInlined = saved;
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

}  // namespace

namespace {

// Elements of an array held in a member of a struct on the stack
// (st.a[i]): reads and writes for each index kind, a shared array copied on
// write by another owner, and a member of another kind or none.
TEST(InterpreterFastPaths, ArrayElementsOfStructMembers) {
    VMTest_Init();
    const std::string make =
        ".code main locals=4\ncall.i test_struct(0)\npop.v.v local.$st$\n"
        "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i test_array(3)\n"
        "push.v local.$st$\npop.v.v value.$a$\n";
    const std::string read =
        "push.v local.$st$\npush.v local.$i$\nconv.v.i\npush.v value.$a$ indexed\npush.i 1\nsub.i.v\nret.v\n";
    const std::string write =
        "push.d 5\nconv.d.v\npush.v local.$st$\npush.v local.$i$\nconv.v.i\npop.v.v value.$a$ indexed\n"
        "push.v local.$st$\npush.v local.$i$\nconv.v.i\npush.v value.$a$ indexed\n"
        "push.v local.$st$\npush.i 1\npush.v value.$a$ indexed\nadd.v.v\nret.v\n";
    const struct {
        const char* index;
        const char* read;
        const char* write;
    } cases[] = {
        {"push.d 1\nconv.d.v\n", "19", "10"},
        {"push.d 2.75\nconv.d.v\n", "29", "25"},
        {"push.i 0\nconv.i.v\n", "9", "25"},
        {"push.d nan\nconv.d.v\n", "9", "25"},
        {"push.s \"2\"\nconv.s.v\n", "29", "25"},
        {"push.d 4\nconv.d.v\n", "error: Push :: Execution Error - Variable Index [4] out of range [3] - -9.a(ID,4)",
         "25"},
        {"push.d -1\nconv.d.v\n", "error: Push :: Execution Error - Variable Index [-1] out of range [3] - -9.a(ID,-1)",
         "error: Pop :: Execution Error - Variable Index [-1] out of range [3] - -9.a(ID,-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(BothWays(make + c.index + "pop.v.v local.$i$\n" + read), c.read);
        EXPECT_EQ(BothWays(make + c.index + "pop.v.v local.$i$\n" + write), c.write);
    }
    // A number in the member: a write makes it an array, a read fails; no
    // member at all reads as an error too.
    const std::string number =
        ".code main locals=4\ncall.i test_struct(0)\npop.v.v local.$st$\npush.d 7\nconv.d.v\n"
        "push.v local.$st$\npop.v.v value.$a$\npush.d 1\nconv.d.v\npop.v.v local.$i$\n";
    EXPECT_EQ(BothWays(number + write), "10");
    const std::string readNumber = BothWays(number + read);
    EXPECT_EQ(readNumber.rfind("error: ", 0), 0u) << readNumber;
    const std::string missing = BothWays(
        ".code main locals=4\ncall.i test_struct(0)\npop.v.v local.$st$\npush.d 1\nconv.d.v\npop.v.v local.$i$\n" +
        read);
    EXPECT_EQ(missing.rfind("error: ", 0), 0u) << missing;

    // Copy on write: the struct's array shared with another owner's member.
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = true;
    for (int fused = 0; fused < 2; ++fused) {
        g_VMFuseSequences = fused != 0;
        TestProgram p(
            ".code make\ncall.i test_struct(0)\npop.v.v global.$box$\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
            "call.i test_array(2)\npop.v.v self.$mine$\npush.v self.$mine$\npush.v global.$box$\npop.v.v value.$a$\n"
            ".code modify\npush.d 9\nconv.d.v\npush.v global.$box$\npush.i 0\npop.v.v value.$a$ indexed\n"
            "push.v global.$box$\npush.i 0\npush.v value.$a$ indexed\nret.v\n"
            ".code read\npush.i 0\npush.v self.$mine$ indexed\nret.v\n");
        CScriptObject* a = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
        CScriptObject* b = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
        p.Call("make", {}, a);
        EXPECT_EQ(ValueText(p.Call("modify", {}, b)), "9");
        EXPECT_EQ(ValueText(p.Call("read", {}, a)), "1");
        CScriptObject::Recycle(a, false);
        CScriptObject::Recycle(b, false);
    }
    g_VMFuseSequences = true;
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

}  // namespace

namespace {

// Element steps of a 2D array in local a with the indices in locals i and j
// (the forms that the linker fuses whole).
const std::string kRead2 = "push.v local.$a$\npush.v local.$i$\nconv.v.i\npushaf\npush.v local.$j$\nconv.v.i\npushaf\n";
const std::string kWrite2 = "push.v local.$a$\npush.v local.$i$\nconv.v.i\npushac\npush.v local.$j$\nconv.v.i\npopaf\n";

// a = [[1, 2], [3, 4]] and b = a[0], then the set-up, the indices and the
// body; the result is [a, b].
std::string TwoDimensional(const std::string& setUp, const std::string& i, const std::string& j,
                           const std::string& body) {
    std::string text = ".code main locals=5\ncall.i test_array(0)\npop.v.v local.$a$\n";
    for (int k = 0; k < 4; ++k)
        text += "push.d " + std::to_string(k + 1) + "\nconv.d.v\npush.v local.$a$\npush.i " + std::to_string(k / 2) +
                "\npushac\npush.i " + std::to_string(k % 2) + "\npopaf\n";
    return text + "push.v local.$a$\npush.i 0\npushaf\npop.v.v local.$b$\n" + setUp + i + "pop.v.v local.$i$\n" + j +
           "pop.v.v local.$j$\n" + body +
           "call.i test_array(0)\npop.v.v local.$x$\npush.v local.$a$\npush.i 0\npop.v.v local.$x$ indexed\n"
           "push.v local.$b$\npush.i 1\npop.v.v local.$x$ indexed\npush.v local.$x$\nret.v\n";
}

// a[i][j] read, written and updated through the fused sequences gives what
// the instructions give one by one, for indices inside and outside the rows,
// rows shared with a second holder and with another owner (with and without
// copy on write), and rows, elements and holders of other kinds.
TEST(InterpreterFastPaths, ElementsOfTwoDimensionalArraysInLocals) {
    VMTest_Init();
    const std::string pushed = "pop.v.v local.$x$\n";
    const struct {
        const char* what;
        std::string body;
    } bodies[] = {
        {"update", kRead2 + "push.i 10\nadd.i.v\n" + kWrite2},
        {"update by subtraction", kRead2 + "push.i 1\nsub.i.v\n" + kWrite2},
        {"write", "push.d 9\nconv.d.v\n" + kWrite2},
        {"read", kRead2 + "push.i 100\nmul.i.v\npush.v local.$a$\npush.i 0\npushac\npush.i 0\npopaf\n"},
    };
    const struct {
        const char* what;
        const char* setUp;
    } setUps[] = {
        {"plain", ""},
        {"another owner", "push.i 77\nsetowner\n"},
        {"a string element", "push.s \"s\"\nconv.s.v\npush.v local.$a$\npush.i 1\npushac\npush.i 1\npopaf\n"},
        {"an array element", "push.v local.$b$\npush.v local.$a$\npush.i 1\npushac\npush.i 0\npopaf\n"},
        {"a number row", "push.d 5\nconv.d.v\npush.i 1\npop.v.v local.$a$ indexed\n"},
        {"a number holder", "push.d 7\nconv.d.v\npop.v.v local.$a$\n"},
    };
    const struct {
        const char* what;
        const char* i;
        const char* j;
    } indices[] = {
        {"inside", "push.d 0\nconv.d.v\n", "push.d 1\nconv.d.v\n"},
        {"second row", "push.d 1\nconv.d.v\n", "push.d 0\nconv.d.v\n"},
        {"fractions", "push.d 1.5\nconv.d.v\n", "push.d 1.75\nconv.d.v\n"},
        {"int32 indices", "push.i 1\nconv.i.v\n", "push.i 1\nconv.i.v\n"},
        {"past the rows", "push.d 2\nconv.d.v\n", "push.d 0\nconv.d.v\n"},
        {"past the row's end", "push.d 0\nconv.d.v\n", "push.d 3\nconv.d.v\n"},
        {"negative row", "push.d -1\nconv.d.v\n", "push.d 0\nconv.d.v\n"},
        {"negative element", "push.d 1\nconv.d.v\n", "push.d -1\nconv.d.v\n"},
        {"string indices", "push.s \"1\"\nconv.s.v\n", "push.s \"0\"\nconv.s.v\n"},
    };
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    for (const bool copyOnWrite : {false, true}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const auto& b : bodies)
            for (const auto& s : setUps)
                for (const auto& x : indices) {
                    SCOPED_TRACE(std::string(b.what) + ", " + s.what + ", " + x.what +
                                 (copyOnWrite ? ", copy on write" : ""));
                    BothWays(TwoDimensional(s.setUp, x.i, x.j, b.body));
                }
        // The main paths give what the one-by-one instructions are known to
        // give: b shares row 0 unless copy on write copied it for another
        // owner.
        const std::string inside = "push.d 0\nconv.d.v\n", one = "push.d 1\nconv.d.v\n";
        const std::string other = "push.i 77\nsetowner\n";
        EXPECT_EQ(BothWays(TwoDimensional("", inside, one, bodies[0].body)), "[ [ [ 1,12 ],[ 3,4 ] ],[ 1,12 ] ]");
        EXPECT_EQ(BothWays(TwoDimensional(other, inside, one, bodies[0].body)),
                  copyOnWrite ? "[ [ [ 1,12 ],[ 3,4 ] ],[ 1,2 ] ]" : "[ [ [ 1,12 ],[ 3,4 ] ],[ 1,12 ] ]");
        EXPECT_EQ(BothWays(TwoDimensional(other, one, inside, bodies[2].body)), "[ [ [ 1,2 ],[ 9,4 ] ],[ 1,2 ] ]");
        EXPECT_EQ(BothWays(TwoDimensional("", one, one, bodies[3].body)), "[ [ [ 400,2 ],[ 3,4 ] ],[ 400,2 ] ]");
    }
    g_ArrayCopyOnWrite = savedCopyOnWrite;
    // The sequences are fused (else the runs above compare the general path
    // with itself).
    TestProgram p(TwoDimensional("", "push.d 0\nconv.d.v\n", "push.d 0\nconv.d.v\n",
                                 bodies[0].body + kRead2 + pushed + "push.d 9\nconv.d.v\n" + kWrite2));
    EXPECT_EQ(ValueText(p.Call("main")), "[ [ [ 9,2 ],[ 3,4 ] ],[ 9,2 ] ]");
    const CCodeBlock* block = p.program.Block(p.program.FindEntry("main"));
    ASSERT_TRUE(block && block->m_body && block->m_body->handlers);
    int found[3] = {0, 0, 0};
    for (int32_t k = 0; k < block->m_body->instructionCount; ++k) {
        const uint16_t id = block->m_body->handlers[k].op;
        found[0] += id == OPID_F_ELEM2_UPDATE;
        found[1] += id == OPID_F_ELEM2_PUSH;
        found[2] += id == OPID_F_ELEM2_POP;
    }
    EXPECT_EQ(found[0], 1);
    EXPECT_GE(found[1], 1);
    EXPECT_GE(found[2], 1);
    // One by one, the pushes of a that pushaf and pushac take at once lend
    // the array (else the unfused runs above never lend one).
    g_VMFuseSequences = false;
    TestProgram q(TwoDimensional("", "push.d 0\nconv.d.v\n", "push.d 1\nconv.d.v\n", bodies[0].body));
    g_VMFuseSequences = true;
    EXPECT_EQ(ValueText(q.Call("main")), "[ [ [ 1,12 ],[ 3,4 ] ],[ 1,12 ] ]");
    const CCodeBlock* unfused = q.program.Block(q.program.FindEntry("main"));
    ASSERT_TRUE(unfused && unfused->m_body && unfused->m_body->handlers);
    int lent = 0;
    for (int32_t k = 0; k < unfused->m_body->instructionCount; ++k)
        lent += (unfused->m_body->handlers[k].variantFlags & VMOP_VARIANT_BORROW) != 0;
    EXPECT_GE(lent, 2);
}

// A local's array lent to the pushaf or pushac right after its push (from
// the second pass of a loop on, when the local's slot is cached): the same
// results and counts as its counted copy, where those two take their own
// paths and where the general handlers take over (a counted element, rows
// made, a holder that is not an array), for this owner and another.
TEST(InterpreterFastPaths, LocalArraysLentToTheElementReads) {
    VMTest_Init();
    // a = ["s", 1], b = a; then the body twice (k = 1, 0: the second pass
    // lends), then the tail.
    auto loop = [](const std::string& body, const std::string& tail) {
        return ".code main locals=6\ncall.i test_array(0)\npop.v.v local.$a$\npush.s \"s\"\nconv.s.v\npush.i 0\n"
               "pop.v.v local.$a$ indexed\npush.d 1\nconv.d.v\npush.i 1\npop.v.v local.$a$ indexed\n"
               "push.v local.$a$\npop.v.v local.$b$\npush.i 2\npop.v.i local.$k$\nagain:\n"
               "push.v local.$k$\npush.i 1\nsub.i.v\npop.v.v local.$k$\n" +
               body + "push.v local.$k$\npush.i 0\nset.i.v gt\nbt again\n" + tail;
    };
    const std::string otherOwner = "push.i 77\nsetowner\n";
    const std::string writeA1 = "push.d 9\nconv.d.v\npush.i 1\npop.v.v local.$a$ indexed\n";
    const std::string b1 = "push.v local.$b$\npush.i 1\npushaf\nret.v\n";
    const struct {
        const char* what;
        std::string body, tail;
        const char* copyOnWrite;  // outcome with copy on write
        const char* shared;       // and without
    } cases[] = {
        {"a counted element read (the general read), then a[1] written for another owner",
         "push.v local.$a$\npush.i 0\npushaf\npop.v.v local.$x$\n", otherOwner + writeA1 + b1, "1", "9"},
        {"a plain element read with a local index",
         "push.i 1\npop.v.i local.$j$\npush.v local.$a$\npush.v local.$j$\nconv.v.i\npushaf\npop.v.v local.$x$\n",
         otherOwner + writeA1 + b1, "1", "9"},
        {"rows made by the general pushac, then read",
         "push.v local.$k$\npush.v local.$a$\npush.v local.$k$\nconv.v.i\npushac\npush.i 0\npopaf\n",
         "push.v local.$a$\nret.v\n", "[ [ 0 ],[ 1 ] ]", "[ [ 0 ],[ 1 ] ]"},
        {"a row updated in place",
         "push.v local.$k$\npush.v local.$a$\npush.i 0\npushac\npush.v local.$k$\nconv.v.i\npopaf\n",
         "push.v local.$a$\npush.i 0\npushaf\npush.i 1\npushaf\nret.v\n", "1", "1"},
        {"a holder that is no longer an array",
         "push.v local.$a$\npush.i 1\npushaf\npop.v.v local.$x$\npush.d 5\nconv.d.v\npop.v.v local.$a$\n", b1,
         "error: ", "error: "},
    };
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    for (const bool copyOnWrite : {true, false}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (copyOnWrite ? ", copy on write" : ""));
            const std::string out = BothWays(loop(c.body, c.tail));
            const std::string expected = copyOnWrite ? c.copyOnWrite : c.shared;
            EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
        }
    }
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

// self.x = self.x + k and a comparison of self.x with k and its branch (and
// the same of a global) through the fused forms give what the instructions
// give one by one: for a variable holding a real, a value of another kind, a
// NaN and a variable that does not exist yet, with either form of push.i.
// How many entries of main's linked code (main has run) take the handler id.
int LinkedOps(const TestProgram& p, uint16_t id) {
    const CCodeBlock* block = p.program.Block(p.program.FindEntry("main"));
    EXPECT_TRUE(block && block->m_body && block->m_body->handlers);
    if (!block || !block->m_body || !block->m_body->handlers) return -1;
    int found = 0;
    for (int32_t k = 0; k < block->m_body->instructionCount; ++k) found += block->m_body->handlers[k].op == id;
    return found;
}

TEST(InterpreterFastPaths, VariablesOfSelfAndTheGlobalStructUpdatedAndCompared) {
    VMTest_Init();
    const struct {
        const char* what;
        const char* init;  // sets H.n (or leaves it out)
        const char* expected;
    } values[] = {
        {"a real", "push.d 0.5\nconv.d.v\npop.v.v H.$n$\n", "11.50"},
        {"an int32", "push.i 1\nconv.i.v\npop.v.v H.$n$\n", "9"},
        {"a string", "push.s \"s\"\nconv.s.v\npop.v.v H.$n$\n", "error: DoAdd :: Execution Error"},
        {"NaN", "push.d nan\nconv.d.v\npop.v.v H.$n$\n", "NaN"},
        {"no variable yet", "", ""},
    };
    for (const char* holder : {"self", "global"}) {
        for (const char* push : {"push.i", "push.i.e"}) {
            for (const auto& v : values) {
                // (The global struct keeps its variable from run to run.)
                if (!*v.init && std::string(holder) == "global") continue;
                SCOPED_TRACE(std::string(holder) + ", " + push + ", " + v.what);
                const std::string p = push;
                const std::string text = ForHolder(std::string(".code main\n") + v.init + "top:\npush.v H.$n$\n" + p +
                                                       " 3\nadd.i.v\npop.v.v H.$n$\n" + "push.v H.$n$\n" + p +
                                                       " 10\nset.i.v lt\nbt top\npush.v H.$n$\n" + p +
                                                       " 1\nsub.i.v\npop.v.v H.$n$\npush.v H.$n$\nret.v\n",
                                                   holder);
                const std::string out = BothWays(text);
                if (*v.expected) EXPECT_EQ(out.substr(0, std::string(v.expected).size()), v.expected) << out;
                else EXPECT_EQ(out.rfind("error: ", 0), 0u) << out;
            }
        }
    }
    // The sequences are fused (else the runs above compare the general path
    // with itself).
    TestProgram p(
        ".code main\npush.d 0\nconv.d.v\npop.v.v self.$n$\ntop:\npush.v self.$n$\npush.i 3\nadd.i.v\n"
        "pop.v.v self.$n$\npush.v self.$n$\npush.i.e 10\nset.i.v lt\nbt top\npush.v self.$n$\nret.v\n");
    CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(ValueText(p.Call("main", {}, self)), "12");
    CScriptObject::Recycle(self, false);
    EXPECT_EQ(LinkedOps(p, OPID_F_VAR_ADD_POP), 1);
    EXPECT_EQ(LinkedOps(p, OPID_F_VAR_SET_BR), 1);
}

// variable_struct_get / struct_get and variable_struct_set / struct_set of a
// struct in a local with a constant name: what the calls give for members
// that exist, members that do not, values of other kinds, names the setters
// refuse or that name builtin variables, and values that are not structs.
void RegisterStructByName() {
    const struct {
        const char* name;
        BuiltinFunction function;
        int argc;
    } builtins[] = {{"variable_struct_get", F_VariableStructGet, 2},
                    {"variable_struct_set", F_VariableStructSet, 3},
                    // A second name of each function, as struct_get and
                    // struct_set are (those two the language tests register).
                    {"fast_struct_get", F_VariableStructGet, 2},
                    {"fast_struct_set", F_VariableStructSet, 3}};
    for (const auto& b : builtins)
        if (!Function_IsRegistered(b.name)) Function_Add(b.name, b.function, b.argc);
}

// s.x = 5, s.name = "n" on a struct in local s (made as the test builtin or,
// in the literal forms, as a struct literal), then the body.
std::string ByName(const std::string& body) {
    return ".code main locals=3\ncall.i test_struct(0)\npop.v.v local.$s$\npush.d 5\nconv.d.v\npush.v local.$s$\n"
           "pop.v.v value.$x$\npush.s \"n\"\nconv.s.v\npush.v local.$s$\npop.v.v value.$name$\n" +
           body;
}
std::string Get(const char* builtin, const char* name) {
    return std::string("push.s \"") + name + "\"\nconv.s.v\npush.v local.$s$\ncall.i " + builtin + "(2)\n";
}
// The value is pushed by `value`; the call's result is dropped unless `keep`.
std::string Set(const char* builtin, const char* name, const std::string& value, bool keep = false) {
    return value + "push.s \"" + name + "\"\nconv.s.v\npush.v local.$s$\ncall.i " + builtin + "(3)\n" +
           (keep ? "" : "popz.v\n");
}

TEST(InterpreterFastPaths, StructMembersByAConstantName) {
    VMTest_Init();
    RegisterStructByName();
    const std::string seven = "push.d 7\nconv.d.v\n";
    const std::string readX = "push.v local.$s$\npush.v value.$x$\nret.v\n";
    const struct {
        const char* what;
        std::string body;
        const char* expected;
    } cases[] = {
        {"get a real", Get("variable_struct_get", "x") + "push.i 1\nadd.i.v\nret.v\n", "6"},
        {"another name of the getter", Get("fast_struct_get", "x") + "ret.v\n", "5"},
        {"get a string", Get("variable_struct_get", "name") + "ret.v\n", "n"},
        {"get a member that is not there", Get("variable_struct_get", "absent") + "ret.v\n", "undefined"},
        {"get a name never used", Get("variable_struct_get", "never_named_anywhere") + "ret.v\n", "undefined"},
        {"get a builtin variable's name", Get("variable_struct_get", "test_x") + "ret.v\n", ""},
        {"set a real", Set("variable_struct_set", "x", seven) + readX, "7"},
        {"another name of the setter", Set("fast_struct_set", "x", seven) + readX, "7"},
        {"set an int32", Set("variable_struct_set", "x", "push.i 9\nconv.i.v\n") + readX, "9"},
        {"set a string over a real", Set("variable_struct_set", "x", "push.s \"t\"\nconv.s.v\n") + readX, "t"},
        {"set a real over a string",
         Set("variable_struct_set", "name", seven) + "push.v local.$s$\npush.v value.$name$\nret.v\n", "7"},
        {"set a new member",
         Set("variable_struct_set", "fresh", seven) + "push.v local.$s$\npush.v value.$fresh$\nret.v\n", "7"},
        {"the set's result", Set("variable_struct_set", "x", seven, true) + "ret.v\n", "undefined"},
        {"set an empty name", Set("variable_struct_set", "", seven) + readX,
         "error: variable_struct_set: illegal to use empty names"},
        {"set an internal name", Set("variable_struct_set", "@@x", seven) + readX,
         "error: illegal to use internal names (names that start with @@)"},
        {"get and set in a loop",
         "push.d 0\nconv.d.v\npop.v.v local.$i$\ntop:\n" +
             Set("variable_struct_set", "x", Get("variable_struct_get", "x") + "push.i 2\nmul.i.v\n") +
             "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 3\nset.i.v lt\n"
             "bt top\n" +
             readX,
         "40"},
        {"a number in place of the struct",
         "push.d 3\nconv.d.v\npop.v.v local.$s$\n" + Get("variable_struct_get", "x") + "ret.v\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = BothWays(ByName(c.body));
        if (*c.expected) {
            EXPECT_EQ(out.substr(0, std::string(c.expected).size()), c.expected) << out;
        }
    }
    // The sequences are fused (else the runs above compare the general path
    // with itself), and a call whose index holds another function now runs
    // that function.
    TestProgram p(ByName(Set("variable_struct_set", "x", seven) + Get("variable_struct_get", "x") + "ret.v\n"));
    EXPECT_EQ(ValueText(p.Call("main")), "7");
    EXPECT_EQ(LinkedOps(p, OPID_F_STRUCT_GET), 1);
    EXPECT_EQ(LinkedOps(p, OPID_F_STRUCT_SET), 1);
    int32_t getIndex = -1;
    ASSERT_TRUE(Function_Find("variable_struct_get", &getIndex));
    BuiltinFunctionEntry* entry = Function_GetEntry(getIndex);
    entry->function = Bi_OtherLength;
    EXPECT_EQ(ValueText(p.Call("main")), "-2");
    entry->function = F_VariableStructGet;
    EXPECT_EQ(ValueText(p.Call("main")), "7");
}

// One constant-name read over structs whose member tables are laid out
// differently.
TEST(InterpreterFastPaths, StructMembersByAConstantNameOverDifferentStructs) {
    VMTest_Init();
    RegisterStructByName();
    TestProgram p(".code main locals=1 args=1\npush.v argument.$argument0$\npop.v.v local.$s$\n" +
                  Get("variable_struct_get", "hp") + "ret.v\n");
    const int32_t hp = VMTest_UserVariableId("hp");
    for (int before = 0; before < 4; ++before) {
        SCOPED_TRACE("members before hp: " + std::to_string(before));
        CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        for (int k = 0; k < before; ++k)
            *o->GetOrCreateMember(VMTest_UserVariableId("m" + std::to_string(k))) = RValue_MakeReal(-1);
        *o->GetOrCreateMember(hp) = RValue_MakeReal(10 + before);
        RValue s;
        s.obj = o;
        s.flags = 0;
        s.kind = VALUE_OBJECT;
        EXPECT_EQ(ValueText(p.Call("main", {s})), ValueText(RValue_MakeReal(10 + before)));
        CScriptObject::Recycle(o, false);
    }
}

// Bodies whose stack stays shallow push without a room check: deep
// recursion through such a body grows the stack at its checks and loses
// nothing; a body with a deep stack keeps the check on every push.
TEST(InterpreterFastPaths, StackRoomForShallowAndDeepBodies) {
    VMTest_Init();
    std::string deep = ".code deep\n";
    for (int k = 1; k <= 40; ++k) deep += "push.i " + std::to_string(k) + "\nconv.i.v\n";
    for (int k = 1; k < 40; ++k) deep += "add.v.v\n";
    deep += "ret.v\n";
    TestProgram p(
        deep +
        ".code count args=1\npush.v argument.$argument0$\npush.i 0\nset.i.v le\nbf more\npush.i 0\nconv.i.v\nret.v\n"
        "more:\npush.v argument.$argument0$\npush.d 0.5\nconv.d.v\nmul.v.v\npush.v argument.$argument0$\n"
        "push.i 1\nsub.i.v\ncall.i count(1)\nadd.v.v\npush.v argument.$argument0$\npush.d 0.5\nconv.d.v\n"
        "mul.v.v\nadd.v.v\nret.v\n"
        ".code main\npush.d 1500\nconv.d.v\ncall.i count(1)\ncall.i deep(0)\nadd.v.v\nret.v\n");
    // 1 + ... + 1500, and 1 + ... + 40.
    EXPECT_EQ(ValueText(p.Call("main")), ValueText(RValue_MakeReal(1500.0 * 1501 / 2 + 820)));
    const CCodeBlock* deepBlock = p.program.Block(p.program.FindEntry("deep"));
    const CCodeBlock* countBlock = p.program.Block(p.program.FindEntry("count"));
    ASSERT_TRUE(deepBlock && deepBlock->m_body && deepBlock->m_body->handlers);
    ASSERT_TRUE(countBlock && countBlock->m_body && countBlock->m_body->handlers);
    EXPECT_EQ(deepBlock->m_body->handlers[0].variantFlags & VMOP_VARIANT_SHALLOW, 0u);
    EXPECT_NE(countBlock->m_body->handlers[0].variantFlags & VMOP_VARIANT_SHALLOW, 0u);
}

}  // namespace

// Members named like builtin variables (test_x is a per-instance builtin):
// a struct holds them as members and reaches them through the same handlers
// as any other name, the member of a struct in a local fused with the
// local's push; an instance, on the stack or as self, reads and writes its
// builtin through the getter and setter, even when it holds a member of
// that id.
TEST(InterpreterFastPaths, MembersNamedLikeBuiltinVariables) {
    VMTest_Init();
    const std::string update =
        ".code main locals=2\ncall.i test_struct(0)\npop.v.v local.$s$\n"
        "push.d 1.5\nconv.d.v\npush.v local.$s$\npop.v.v value.$test_x$\n"
        "push.d 2\nconv.d.v\npush.v local.$s$\npop.v.v value.$vx$\n"
        "push.d 0\nconv.d.v\npop.v.v local.$i$\ntop:\n"
        "push.v local.$s$\npush.v value.$test_x$\npush.v local.$s$\npush.v value.$vx$\nadd.v.v\n"
        "push.v local.$s$\npop.v.v value.$test_x$\n"
        "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 10\nset.i.v lt\nbt top\n"
        "push.v local.$s$\npush.v value.$test_x$\nret.v\n";
    g_TestBuiltinX = 100;
    EXPECT_EQ(BothWays(update), "21.50");
    EXPECT_EQ(g_TestBuiltinX, 100);
    // The member's push and pop take the struct member form, as vx's do.
    TestProgram p(update);
    EXPECT_EQ(ValueText(p.Call("main")), "21.50");
    const CCodeBlock* block = p.program.Block(p.program.FindEntry("main"));
    ASSERT_TRUE(block && block->m_body && block->m_body->handlers);
    int memberForms = 0;
    for (int32_t k = 0; k < block->m_body->instructionCount; ++k) {
        const VMLinkedOp& op = block->m_body->handlers[k];
        memberForms += (op.op == OPID_PUSH_V || op.op == OPID_POP_V) && op.imm.i == VMSCOPE_STACK_VALUE;
    }
    EXPECT_EQ(memberForms, 6);
    // Each member access follows its local's push, which takes the fused
    // form: three reads, three writes.
    EXPECT_EQ(LinkedOps(p, OPID_F_MEMBER_PUSH), 3);
    EXPECT_EQ(LinkedOps(p, OPID_F_MEMBER_POP), 3);
    // A local that holds no struct, and a counted value written over a
    // member: what the instructions give one by one.
    const std::string notStruct = BothWays(
        ".code main locals=1\npush.d 5\nconv.d.v\npop.v.v local.$s$\npush.v local.$s$\npush.v value.$test_x$\nret.v\n");
    EXPECT_EQ(notStruct.rfind("error: ", 0), 0u) << notStruct;
    EXPECT_EQ(BothWays(".code main locals=1\ncall.i test_struct(0)\npop.v.v local.$s$\npush.s \"t\"\nconv.s.v\n"
                       "push.v local.$s$\npop.v.v value.$test_x$\npush.v local.$s$\npush.v value.$test_x$\nret.v\n"),
              "t");

    // An instance: value.test_x and self.test_x are its builtin's.
    TestProgram q(
        ".code onstack locals=1 args=1\npush.v argument.$argument0$\npop.v.v local.$s$\n"
        "push.v local.$s$\npush.v value.$test_x$\npush.i 1\nadd.i.v\npush.v local.$s$\npop.v.v value.$test_x$\n"
        "push.v local.$s$\npush.v value.$test_x$\nret.v\n"
        ".code onself\npush.v self.$test_x$\npush.i 2\nadd.i.v\npop.v.v self.$test_x$\npush.v self.$test_x$\nret.v\n");
    CScriptObject* inst = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    *inst->GetOrCreateMember(Variable_BuiltIn_Find("test_x")) = RValue_MakeReal(-7);
    inst->m_objectKind = OBJECT_KIND_INSTANCE;
    RValue v;
    v.obj = inst;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    for (int round = 0; round < 2; ++round) {
        g_TestBuiltinX = 10;
        EXPECT_EQ(ValueText(q.Call("onstack", {v})), "11");
        EXPECT_EQ(ValueText(q.Call("onself", {}, inst)), "13");
        EXPECT_EQ(g_TestBuiltinX, 13);
    }
    inst->m_objectKind = OBJECT_KIND_STRUCT;
    EXPECT_EQ((*inst->m_members->Find(Variable_BuiltIn_Find("test_x")))->real, -7);
    CScriptObject::Recycle(inst, false);
}

// Builtin variables of an instance that hold a real (test_rx, read and
// written directly; test_rx_ro without a setter) in the updates and
// comparisons that take fused forms: the same results, errors and writes as
// one instruction at a time, also where the fused form must give up (a
// builtin without a direct reader, a string, a read-only variable).
TEST(InterpreterFastPaths, BuiltinVariablesOfAnInstanceHoldingReals) {
    VMTest_Init();
    // self.n = 2.5, global.g = 1.5, test_rx = 1 (before the run); the body
    // four times; then test_rx + 1000 * self.n.
    auto program = [](const std::string& body) {
        return ".code main\npush.d 2.5\nconv.d.v\npop.v.v self.$n$\npush.d 1.5\nconv.d.v\npop.v.v global.$g$\n"
               "push.i 4\npop.v.i self.$c$\ntop:\n" +
               body +
               "push.v self.$c$\npush.i 1\nsub.i.v\npop.v.v self.$c$\npush.v self.$c$\npush.i 0\nset.i.v gt\nbt top\n"
               "push.v self.$test_rx$\npush.v self.$n$\npush.i 1000\nmul.i.v\nadd.v.v\nret.v\n";
    };
    const struct {
        const char* what;
        const char* body;
        const char* expected;  // the outcome's start
    } cases[] = {
        {"builtin + member", "push.v self.$test_rx$\npush.v self.$n$\nadd.v.v\npop.v.v self.$test_rx$\n", "2511"},
        {"builtin - constant", "push.v self.$test_rx$\npush.i 3\nsub.i.v\npop.v.v self.$test_rx$\n", "2489"},
        {"builtin * global", "push.v self.$test_rx$\npush.v global.$g$\nmul.v.v\npop.v.v self.$test_rx$\n", "2505.06"},
        {"member + builtin", "push.v self.$n$\npush.v self.$test_rx$\nadd.v.v\npop.v.v self.$n$\n", "6501"},
        {"builtin compared",
         "push.v self.$test_rx$\npush.i 2\nset.i.v lt\nbf skip\npush.v self.$test_rx$\npush.i 1\nadd.i.v\n"
         "pop.v.v self.$test_rx$\nskip:\n",
         "2502"},
        {"a builtin without a direct reader",
         "push.v self.$test_rx$\npush.v self.$test_x$\nsub.v.v\npop.v.v self.$test_rx$\n", "2461"},
        {"an int32 written", "push.i 7\npop.v.i self.$test_rx$\n", "2507"},
        {"a string written", "push.s \"8\"\nconv.s.v\npop.v.v self.$test_rx$\n", "2508"},
        {"a member holding a string",
         "push.s \"s\"\nconv.s.v\npop.v.v self.$n$\npush.v self.$test_rx$\npush.v self.$n$\nadd.v.v\n"
         "pop.v.v self.$test_rx$\n",
         "error: "},
        {"a read-only builtin", "push.v self.$test_rx_ro$\npush.i 1\nadd.i.v\npop.v.v self.$test_rx_ro$\n", "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = program(c.body);
        std::vector<std::string> forms{text};
        for (std::string& f : OtherForms(text)) forms.push_back(std::move(f));
        for (const std::string& form : forms) {
            std::string outcomes[2];
            for (int fused = 0; fused < 2; ++fused) {
                g_VMFuseSequences = fused != 0;
                g_TestBuiltinX = 10;
                g_TestBuiltinRx = 1;
                g_TestBuiltinRxWrites = 0;
                CScriptObject* inst = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
                inst->m_objectKind = OBJECT_KIND_INSTANCE;
                outcomes[fused] = Outcome(form, inst) + " rx " + std::to_string(g_TestBuiltinRx) + " writes " +
                                  std::to_string(g_TestBuiltinRxWrites);
                inst->m_objectKind = OBJECT_KIND_STRUCT;
                CScriptObject::Recycle(inst, false);
            }
            g_VMFuseSequences = true;
            EXPECT_EQ(outcomes[1], outcomes[0]) << form;
            EXPECT_EQ(outcomes[0].rfind(c.expected, 0), 0u) << outcomes[0];
        }
    }
    // The updates and the comparison take the fused forms.
    TestProgram p(program(cases[0].body) + ".code other\n" + cases[1].body + cases[3].body + cases[4].body +
                  "push.v self.$test_rx$\nret.v\n");
    CScriptObject* inst = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    inst->m_objectKind = OBJECT_KIND_INSTANCE;
    g_TestBuiltinRx = 1;
    EXPECT_EQ(ValueText(p.Call("main", {}, inst)), "2511");
    EXPECT_EQ(ValueText(p.Call("other", {}, inst)), "8");
    inst->m_objectKind = OBJECT_KIND_STRUCT;
    CScriptObject::Recycle(inst, false);
    EXPECT_EQ(LinkedOps(p, OPID_F_VAR_UPDATE), 1);
    const CCodeBlock* other = p.program.Block(p.program.FindEntry("other"));
    ASSERT_TRUE(other && other->m_body && other->m_body->handlers);
    int updates = 0, adds = 0, compares = 0;
    for (int32_t k = 0; k < other->m_body->instructionCount; ++k) {
        const uint16_t id = other->m_body->handlers[k].op;
        updates += id == OPID_F_VAR_UPDATE;
        adds += id == OPID_F_VAR_ADD_POP;
        compares += id == OPID_F_VAR_SET_BR;
    }
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(adds, 2);
    EXPECT_EQ(compares, 1);
}
