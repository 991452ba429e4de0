// array_push of one value: the builtin called directly and the interpreter's
// own path for it (from a local, fused and unfused), into spare room and with
// growth, into an array that two holders share, an array pushed into itself,
// several values, values that hold counts, and after a shrink. And the
// interpreter's loop bound read with array_length of a local.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "library/ArrayBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// The elements of an array as text: numbers as %g, "s:" and the text for a
// string, "u" undefined, "self" for the array itself.
std::string Elements(const ValueArray* a) {
    std::string s = "[";
    for (int32_t i = 0; i < a->length; ++i) {
        const RValue& e = a->values[i];
        if (i) s += ",";
        switch (RValue_GetKind(&e)) {
        case VALUE_UNDEFINED: s += "u"; break;
        case VALUE_STRING: s += std::string("s:") + RValue_GetStringText(&e); break;
        case VALUE_ARRAY: s += e.arr == a ? "self" : Elements(e.arr); break;
        case VALUE_REAL: {
            char buf[32];
            snprintf(buf, sizeof buf, "%g", e.real);
            s += buf;
            break;
        }
        default: s += "?"; break;
        }
    }
    return s + "]";
}

class ArrayPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        Library_RegisterArrayBuiltins();
        Error_ResetState();
        m_savedCopyOnWrite = g_ArrayCopyOnWrite;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_savedCopyOnWrite;
        g_VMFuseSequences = true;
    }
    bool m_savedCopyOnWrite = false;
};

// Direct calls. Each array starts as `length` elements 0, 1, ... with
// `room` spare elements reserved beyond them (after a shrink to `shrinkTo`
// when that is not negative); a second holder shares it throughout.
TEST_F(ArrayPushTest, DirectCallsIntoRoomAndWithGrowth) {
    struct Case {
        const char* what;
        int32_t length;
        int32_t room;
        int32_t shrinkTo;
        std::vector<std::string> values;  // "n" a number, "s:x" a string, "u" undefined, "self" the array
        const char* expected;
    };
    const Case cases[] = {
        {"number into room", 2, 2, -1, {"7"}, "[0,1,7]"},
        {"number that grows", 2, 0, -1, {"7"}, "[0,1,7]"},
        {"into an empty array", 0, 0, -1, {"7"}, "[7]"},
        {"undefined into room", 1, 1, -1, {"u"}, "[0,u]"},
        {"string into room", 1, 1, -1, {"s:x"}, "[0,s:x]"},
        {"string that grows", 1, 0, -1, {"s:x"}, "[0,s:x]"},
        {"itself into room", 1, 1, -1, {"self"}, "[0,self]"},
        {"itself with growth", 1, 0, -1, {"self"}, "[0,self]"},
        {"several values into room", 1, 4, -1, {"7", "s:x", "8"}, "[0,7,s:x,8]"},
        {"several values that grow", 1, 0, -1, {"7", "8"}, "[0,7,8]"},
        {"after a shrink", 4, 0, 1, {"7"}, "[0,7]"},
        {"after a shrink to nothing", 3, 0, 0, {"s:x", "7"}, "[s:x,7]"},
    };
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("array_push", &index));
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    for (const bool copyOnWrite : {false, true}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (copyOnWrite ? " (copy on write)" : ""));
            std::vector<double> start;
            for (int32_t i = 0; i < c.length; ++i) start.push_back(i);
            RValue holder = RValue_MakeUndefined();
            Array_CreateFromReals(&holder, c.length, start.data());
            ValueArray* a = holder.arr;
            if (c.shrinkTo >= 0) {
                ASSERT_TRUE(a->Resize(c.shrinkTo));
            }
            ASSERT_TRUE(ValueArray_Reserve(a, int64_t{a->length} + c.room));
            a->ownerToken = 1234;
            RValue second = RValue_MakeUndefined();
            RValue_Copy(&second, &holder);
            const int32_t counts = a->refCount;
            const RValue* storage = a->values;
            const int32_t capacity = a->capacity;
            const bool fits = a->length + int32_t(c.values.size()) <= capacity;

            std::vector<RValue> args(1, holder);
            for (const std::string& v : c.values) {
                if (v == "self") args.push_back(holder);
                else if (v == "u") args.push_back(RValue_MakeUndefined());
                else if (v.rfind("s:", 0) == 0) args.push_back(Str(v.c_str() + 2));
                else args.push_back(RValue_MakeReal(std::stod(v)));
            }
            RValue result = RValue_MakeUndefined();
            Function_CallBuiltin(entry->function, entry, result, nullptr, nullptr, int(args.size()), args.data());

            EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
            // Pushed in place: both holders see the one array, never a copy.
            ASSERT_EQ(holder.arr, a);
            ASSERT_EQ(second.arr, a);
            EXPECT_EQ(Elements(a), c.expected);
            EXPECT_EQ(a->ownerToken, 1234);
            EXPECT_NE(a->flags & VALUEARRAY_GROW_GEOMETRIC, 0u);
            // Room is used as it is; growth leaves room for more.
            if (fits) {
                EXPECT_EQ(a->values, storage);
                EXPECT_EQ(a->capacity, capacity);
            } else {
                EXPECT_GE(a->capacity, a->length);
            }
            // The array itself, once stored in itself, holds one count more.
            int32_t selfCount = 0;
            for (const std::string& v : c.values) selfCount += v == "self";
            if (copyOnWrite) {
                EXPECT_EQ(a->refCount, counts + selfCount);
            }
            // A stored string holds its own reference: releasing the
            // argument leaves the element's.
            for (size_t i = 1; i < args.size(); ++i) RValue_Free(&args[i]);
            EXPECT_EQ(Elements(a), c.expected);
            RValue_Free(&second);
            RValue_Free(&holder);
        }
    }
}

// The interpreter's path (one value from a local array: fused and unfused)
// gives what the call gives.
std::string Outcome(const std::string& text, std::vector<RValue> args = {}, CScriptObject* self = nullptr) {
    TestProgram p(text);
    RValue r = RValue_MakeUndefined();
    std::string out;
    try {
        p.Run("main", &r, std::move(args), self);
        out = ValueText(r);
    } catch (const ScriptError& e) {
        out = std::string("error: ") + e.what();
    }
    RValue_Free(&r);
    return out;
}

// local a = array_create(n) shrunk to `length` by array_resize (its
// capacity stays n).
std::string Make(int n, int length) {
    return ".code main locals=3\npush.i " + std::to_string(n) +
           "\nconv.i.v\ncall.i array_create(1)\npop.v.v local.$a$\n" + "push.i " + std::to_string(length) +
           "\nconv.i.v\npush.v local.$a$\ncall.i array_resize(2)\npopz.v\n";
}
// array_push(a, <value pushed by `value`>), its result dropped.
std::string Push(const std::string& value) { return value + "push.v local.$a$\ncall.i array_push(2)\npopz.v\n"; }
const char kSeven[] = "push.d 7\nconv.d.v\n";
const char kReturnA[] = "push.v local.$a$\nret.v\n";

TEST_F(ArrayPushTest, ScriptPushesOfOneValue) {
    const struct {
        const char* what;
        std::string program;
        const char* expected;
    } cases[] = {
        {"into room", Make(4, 1) + Push(kSeven) + kReturnA, "[ 0,7 ]"},
        {"with growth", Make(1, 1) + Push(kSeven) + kReturnA, "[ 0,7 ]"},
        {"several, into room and then with growth",
         Make(2, 0) + Push(kSeven) + Push("push.d 8\nconv.d.v\n") + Push("push.d 9\nconv.d.v\n") + kReturnA,
         "[ 7,8,9 ]"},
        {"after a shrink: the dropped elements stay gone",
         Make(3, 3) + "push.i 0\nconv.i.v\npush.v local.$a$\ncall.i array_resize(2)\npopz.v\n" + Push(kSeven) +
             kReturnA,
         "[ 7 ]"},
        {"undefined", Make(2, 1) + Push("call.i test_undefined(0)\n") + kReturnA, "[ 0,undefined ]"},
        {"a string", Make(2, 1) + Push("push.s \"x\"\nconv.s.v\n") + kReturnA, "[ 0,\"x\" ]"},
        // b shares the array: the push is seen through both.
        {"shared by two locals",
         Make(4, 1) + "push.v local.$a$\npop.v.v local.$b$\n" + Push(kSeven) + "push.v local.$b$\nret.v\n", "[ 0,7 ]"},
        // a[1] is a itself: its length is a's.
        {"the array into itself, into room",
         Make(4, 1) + Push("push.v local.$a$\n") +
             "push.i 1\npush.v local.$a$ indexed\ncall.i array_length(1)\nret.v\n",
         "2"},
        {"the array into itself, with growth",
         Make(1, 1) + Push("push.v local.$a$\n") +
             "push.i 1\npush.v local.$a$ indexed\ncall.i array_length(1)\nret.v\n",
         "2"},
        {"the length read after pushes",
         Make(4, 0) + Push(kSeven) + Push(kSeven) + "push.v local.$a$\ncall.i array_length(1)\nret.v\n", "2"},
        {"several values in one call",
         Make(4, 1) + "push.d 8\nconv.d.v\n" + kSeven + "push.v local.$a$\ncall.i array_push(3)\npopz.v\n" + kReturnA,
         "[ 0,7,8 ]"},
        {"into a number", ".code main locals=1\npush.d 5\nconv.d.v\npop.v.v local.$a$\n" + Push(kSeven) + kReturnA,
         "error: array_push :: argument 0 is not an array"},
    };
    for (const bool copyOnWrite : {false, true}) {
        g_ArrayCopyOnWrite = copyOnWrite;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (copyOnWrite ? " (copy on write)" : ""));
            g_VMFuseSequences = false;
            EXPECT_EQ(Outcome(c.program), c.expected) << "unfused";
            g_VMFuseSequences = true;
            EXPECT_EQ(Outcome(c.program), c.expected) << "fused";
        }
    }
}

// An array given to the script: pushed in place (the caller sees the push,
// its count is given back), stamped as a copy onto the stack stamps it, and
// refused when immutable.
TEST_F(ArrayPushTest, ScriptPushesIntoAGivenArray) {
    g_ArrayCopyOnWrite = true;
    const std::string program = ".code main locals=1 args=1\npush.v argument.$argument0$\npop.v.v local.$a$\n" +
                                Push(kSeven) + "push.d 0\nconv.d.v\nret.v\n";
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "unfused");
        g_VMFuseSequences = fused;
        RValue holder = RValue_MakeUndefined();
        const double start[] = {1};
        Array_CreateFromReals(&holder, 1, start);
        ValueArray* a = holder.arr;
        ASSERT_TRUE(ValueArray_Reserve(a, 4));
        const int32_t counts = a->refCount;
        a->ownerToken = 0;
        CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        EXPECT_EQ(Outcome(program, {holder}, self), "0");
        ASSERT_EQ(holder.arr, a);
        EXPECT_EQ(Elements(a), "[1,7]");
        EXPECT_EQ(a->refCount, counts);
        EXPECT_EQ(a->ownerToken, reinterpret_cast<int64_t>(self));
        CScriptObject::Recycle(self, false);

        a->flags |= VALUEARRAY_IMMUTABLE;
        EXPECT_EQ(Outcome(program, {holder}), "error: array_push :: argument 0 cannot be an immutable array");
        EXPECT_EQ(Elements(a), "[1,7]");
        a->flags &= ~VALUEARRAY_IMMUTABLE;
        RValue_Free(&holder);
    }
}

// while (j <cmp> array_length(a)) j += 1, from a start value: the count the
// loop reaches, fused (length, comparison and branch at once) and unfused.
TEST_F(ArrayPushTest, LoopBoundsReadWithArrayLength) {
    const struct {
        const char* start;
        const char* comparison;
        const char* expected;
    } cases[] = {
        {"push.d 0\nconv.d.v\n", "lt", "3"},
        {"push.d 0\nconv.d.v\n", "le", "4"},
        {"push.d 0.5\nconv.d.v\n", "lt", "3.50"},
        {"push.d 5\nconv.d.v\n", "lt", "5"},
        {"push.d nan\nconv.d.v\n", "lt", "NaN"},
        {"push.i 1\nconv.i.v\n", "ne", "3"},
        {"call.i test_undefined(0)\n", "lt", "undefined"},
        {"push.s \"2\"\nconv.s.v\n", "lt", "error: DoAdd :: Execution Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + c.comparison);
        const std::string program = Make(3, 3) + c.start + "pop.v.v local.$j$\nb test\nloop:\n" +
                                    "push.v local.$j$\npush.i 1\nadd.i.v\npop.v.v local.$j$\ntest:\n" +
                                    "push.v local.$j$\npush.v local.$a$\ncall.i array_length(1)\nset.v.v " +
                                    c.comparison + "\nbt loop\npush.v local.$j$\nret.v\n";
        g_VMFuseSequences = false;
        const std::string unfused = Outcome(program);
        g_VMFuseSequences = true;
        EXPECT_EQ(Outcome(program), unfused);
        EXPECT_EQ(unfused, c.expected);
    }
}

int g_replacedCalls = 0;
void Bi_ReplacedPush(RValue&, CInstance*, CInstance*, int, RValue*) { ++g_replacedCalls; }

// The interpreter pushes in place of the call only while the index holds
// array_push: a replacement is called.
TEST_F(ArrayPushTest, AReplacementOfTheBuiltinIsCalled) {
    const BuiltinFunction original = g_FunctionInlined.arrayPush;
    ASSERT_NE(original, nullptr);
    ASSERT_TRUE(Function_Replace("array_push", Bi_ReplacedPush));
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "unfused");
        g_VMFuseSequences = fused;
        g_replacedCalls = 0;
        EXPECT_EQ(Outcome(Make(4, 1) + Push(kSeven) + kReturnA), "[ 0 ]");
        EXPECT_EQ(g_replacedCalls, 1);
    }
    ASSERT_TRUE(Function_Replace("array_push", original));
    EXPECT_EQ(Outcome(Make(4, 1) + Push(kSeven) + kReturnA), "[ 0,7 ]");
}

}  // namespace
