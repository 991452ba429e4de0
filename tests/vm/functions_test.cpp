/*
 * Checks the table of builtin functions: how a name gets its index, how a name is looked up among
 * scripts, extensions and builtins, and what a call by index does. Function_Add normally appends,
 * so the first name gets index 0, the next 1. After Function_UseOrder every listed name already
 * has a fixed place, and a new name that is not listed goes behind them. The tests count on
 * starting with an empty table, which is why they can expect plain indexes such as 0 or 500.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "VmTestSupport.h"
#include "vm/BuiltinOrder.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/interpreter/Interpreter.h"

namespace {

class FunctionTable : public VmTest {};

// BuiltinA returns 1 and BuiltinB returns 2, so a result or a pointer tells which routine an entry
// holds.
void BuiltinA(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeReal(1); }
void BuiltinB(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeReal(2); }

// The hooks answer with an index in their own numbering, or -1 for an unknown name; Function_Find
// adds the base of the range. Script 7 becomes 100007, and extension function 3 becomes 500003.
int32_t ScriptsNamedMove(const char* name) { return std::string(name) == "move" ? 7 : -1; }
int32_t ExtensionNamedFoo(const char* name) { return std::string(name) == "foo" ? 3 : -1; }
int32_t HugeScriptIndex(const char*) { return 400000; }

TEST_F(FunctionTable, GrowsByFiveHundredAndEveryNameFindsItsIndex) {
    // Static, so the name pointers stay good after the test even if the table keeps them.
    static std::vector<std::string> names;
    names.clear();
    // All names are made before the first is registered, because growing the vector later could
    // move the strings and the pointers already handed out.
    for (int i = 0; i < 501; ++i) names.push_back("builtin_" + std::to_string(i));
    for (int i = 0; i < 500; ++i) Function_Add(names[i].c_str(), BuiltinA, 1);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 500);
    // The 501st entry is the first that does not fit, so the capacity goes from 500 to 1000.
    Function_Add(names[500].c_str(), BuiltinA, -1);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1000);
    EXPECT_EQ(g_BuiltinFunctionCount, 501);
    for (int i = 0; i < 501; ++i) {
        // A value no lookup gives, so a Function_Find that wrote nothing would be noticed.
        int32_t index = -7;
        ASSERT_TRUE(Function_Find(names[i].c_str(), &index));
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(Function_GetEntry(500)->argumentCount, -1);
    // Index 501 is inside the capacity of 1000 but past the count, so the count is the limit that
    // matters.
    EXPECT_EQ(Function_GetEntry(501), nullptr);
    EXPECT_EQ(Function_GetEntry(-1), nullptr);
}

// The entries are dup at 0, other at 1 and the second dup at 2. The name moves to entry 2, while
// entry 0 stays where it is, so indexes that were already handed out keep their meaning.
TEST_F(FunctionTable, DuplicateNameRaisesOnceAndTheNewerEntryWins) {
    CaptureRaisedErrors();
    Function_Add("dup", BuiltinA, 0);
    Function_Add("other", BuiltinA, 0);
    Function_Add("dup", BuiltinB, 2);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "Function_Add being called twice for the same function name dup");
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("dup", &index));
    EXPECT_EQ(index, 2);
    // The first entry still answers calls made by its index.
    RValue r = RValue_MakeUndefined();
    g_BuiltinFunctions[0].function(r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.real, 1.0);
    // When the report is thrown as a script exception, the newer entry has
    // already taken the name.
    g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo&) { throw 1; };
    EXPECT_ANY_THROW(Function_Add("dup", BuiltinA, 1));
    ASSERT_TRUE(Function_Find("dup", &index));
    // The fourth entry was added although the call ended in an exception.
    EXPECT_EQ(index, 3);
}

// A name's place in the builtin order, counted over every group.
int32_t OrderPlace(const char* wanted) {
    // Runs on across the groups and does not start again at 0 for each, so the result is
    // comparable with a table index.
    int32_t place = 0;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups())
        for (const char* name : group.names) {
            if (std::string(name) == wanted) return place;
            ++place;
        }
    return -1;
}

TEST_F(FunctionTable, TheOrderListsEveryNameOnce) {
    std::vector<std::string> names;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups()) {
        ASSERT_NE(group.label, nullptr);
        for (const char* name : group.names) names.emplace_back(name);
    }
    // Sorting a copy brings equal names next to each other, so one adjacent_find is enough to
    // prove there is no duplicate.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    Function_UseOrder();
    EXPECT_EQ(Function_ListedCount(), int32_t(names.size()));
    // Seeding fills the whole list at once, before any routine is registered.
    EXPECT_EQ(g_BuiltinFunctionCount, int32_t(names.size()));
}

TEST_F(FunctionTable, ListedNamesTakeTheirPlacesWhicheverRecordRegistersFirst) {
    Function_UseOrder();
    // Registered in the reverse of their order, with a name the order does
    // not list in between: each listed name lands at its place, the other
    // after the order.
    Function_Add("abs", BuiltinB, 1);
    Function_Add("not_in_the_order", BuiltinA, 0);
    Function_Add("move_random", BuiltinA, 2);
    // The listed names fill places 0 to Function_ListedCount() - 1, so the first name outside the
    // order gets exactly Function_ListedCount() as its index.
    const struct {
        const char* name;
        int32_t index;
        BuiltinFunction function;
    } cases[] = {
        {"move_random", OrderPlace("move_random"), BuiltinA},
        {"abs", OrderPlace("abs"), BuiltinB},
        {"not_in_the_order", Function_ListedCount(), BuiltinA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(c.name, &index));
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(Function_GetEntry(index)->function, c.function);
        EXPECT_TRUE(Function_IsRegistered(c.name));
    }
    EXPECT_EQ(OrderPlace("camera_create"), 0) << "the order's first name";
    // Seeding again changes nothing.
    Function_UseOrder();
    // The one extra entry is not_in_the_order; the second seeding neither adds the list again nor
    // drops that entry.
    EXPECT_EQ(g_BuiltinFunctionCount, Function_ListedCount() + 1);
}

TEST_F(FunctionTable, AListedNameNobodyRegistersIsNotAvailable) {
    CaptureRaisedErrors();
    Function_UseOrder();
    int32_t index = -1;
    // Finding a listed name proves only that it has a place. Function_IsRegistered tells whether a
    // routine is behind it.
    ASSERT_TRUE(Function_Find("sqrt", &index));
    EXPECT_FALSE(Function_IsRegistered("sqrt"));
    EXPECT_TRUE(Function_IsStandIn(Function_GetEntry(index)));
    EXPECT_FALSE(Function_Replace("sqrt", BuiltinA)) << "a stand-in is not rebound";
    // Starts as 5, so the undefined checked at the end must have been written by the call.
    RValue result = RValue_MakeReal(5);
    RValue arg = RValue_MakeReal(4);
    // Done means the index was dealt with, not that the function worked; the failure shows only in
    // the raised error.
    EXPECT_EQ(Function_Call(index, nullptr, nullptr, 1, &arg, result), FunctionCall::Done);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "sqrt is not available in this build");
    EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
}

TEST_F(FunctionTable, AKeptSlotAndItsRoutineMeetInEitherOrder) {
    CaptureRaisedErrors();
    Function_UseOrder();
    // The slot first, then the routine; the routine first, then the slot;
    // the slot alone.
    Function_AddSlot("sin", 1);
    Function_Add("sin", BuiltinA, 1);
    Function_Add("cos", BuiltinB, 1);
    // The slot asks for 3 arguments, but cos is expected to keep 1: the count given with the
    // routine wins over one from a later slot.
    Function_AddSlot("cos", 3);
    Function_AddSlot("tan", 1);
    // A slot and a routine under the same name are two halves of one entry, so this is not
    // reported as a duplicate.
    EXPECT_TRUE(raised.empty());
    const struct {
        const char* name;
        int32_t argumentCount;
        bool standIn;
    } cases[] = {{"sin", 1, false}, {"cos", 1, false}, {"tan", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(c.name, &index));
        EXPECT_EQ(index, OrderPlace(c.name));
        EXPECT_EQ(Function_GetEntry(index)->argumentCount, c.argumentCount);
        EXPECT_EQ(Function_IsStandIn(Function_GetEntry(index)), c.standIn);
    }
    // A routine registered twice is still an error.
    Function_Add("sin", BuiltinB, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "Function_Add being called twice for the same function name sin");
}

// All three names are builtins at 0, 1 and 2, but move is also a script and foo an extension
// function. Only plain comes back with its builtin index, because the other two are found earlier
// in the search.
TEST_F(FunctionTable, ScriptsThenExtensionsThenBuiltins) {
    Function_Add("move", BuiltinA, 0);
    Function_Add("foo", BuiltinA, 0);
    Function_Add("plain", BuiltinA, 0);
    g_VMGameDataHooks.scriptFindIndex = ScriptsNamedMove;
    g_VMExtensionHooks.extensionFindFunction = ExtensionNamedFoo;
    struct Case {
        const char* name;
        bool found;
        int32_t index;
    } cases[] = {
        {"move", true, 100007}, {"foo", true, 500003}, {"plain", true, 2},
        {"missing", false, -1}, {"", false, -1},       {nullptr, false, -1},
    };
    for (const Case& c : cases) {
        // A failed lookup must overwrite this with -1, also for an empty or null name.
        int32_t index = 12345;
        EXPECT_EQ(Function_Find(c.name, &index), c.found) << (c.name ? c.name : "(null)");
        EXPECT_EQ(index, c.index);
    }
    EXPECT_TRUE(FunctionIndex_IsScript(100007));
    EXPECT_TRUE(FunctionIndex_IsExtension(500000));
    // 500000 is the first extension index, so the script range ends just below it.
    EXPECT_FALSE(FunctionIndex_IsScript(500000));
}

// The hook answers 400000, and 100000 + 400000 = 500000 would already be an extension index. The
// lookup fails instead of giving an index that means something else.
TEST_F(FunctionTable, ScriptIndexThatWouldReachTheExtensionRangeIsNotAScript) {
    g_VMGameDataHooks.scriptFindIndex = HugeScriptIndex;
    int32_t index = 0;
    EXPECT_FALSE(Function_Find("anything", &index));
    EXPECT_EQ(index, -1);
}

TEST_F(FunctionTable, ReplaceRebindsKnownNamesOnly) {
    Function_Add("ds_grid_get", BuiltinA, 3);
    Function_Replace("ds_grid_get", BuiltinB);
    Function_Replace("not_registered", BuiltinB);
    // The unknown name added no entry, and the known one changed only its routine: name and
    // argument count stay as registered.
    EXPECT_EQ(g_BuiltinFunctionCount, 1);
    EXPECT_EQ(g_BuiltinFunctions[0].function, BuiltinB);
    EXPECT_EQ(g_BuiltinFunctions[0].argumentCount, 3);
    EXPECT_STREQ(g_BuiltinFunctions[0].name, "ds_grid_get");
}

// Each scope remembers the builtin that was running before it and puts it back at its end, so
// scopes must end in the reverse order of their start.
TEST_F(FunctionTable, NestedCallsNameTheInnermostBuiltin) {
    Function_Add("outer", BuiltinA, 0);
    Function_Add("inner", BuiltinA, 0);
    EXPECT_STREQ(Function_CurrentName(), "Unknown Function");
    {
        CurrentBuiltinScope a(Function_GetEntry(0));
        EXPECT_STREQ(Function_CurrentName(), "outer");
        {
            CurrentBuiltinScope b(Function_GetEntry(1));
            EXPECT_STREQ(Function_CurrentName(), "inner");
        }
        EXPECT_STREQ(Function_CurrentName(), "outer");
    }
    EXPECT_EQ(g_CurrentBuiltin, nullptr);
}

// What a builtin saw of the call's bookkeeping.
std::string g_seenName;
// Starts as a non-null value that is never followed, so the later check for null can pass only if
// Observing really ran.
CScriptObject* g_seenOwner = reinterpret_cast<CScriptObject*>(1);
void Observing(RValue& r, CInstance*, CInstance*, int argc, RValue*) {
    g_seenName = Function_CurrentName();
    g_seenOwner = GC_TopOwner();
    // Returns the argument count, so the result 3 in the first case shows that all three arguments
    // were passed on.
    r = RValue_MakeReal(argc);
}
void Throwing(RValue&, CInstance*, CInstance*, int, RValue*) { throw 7; }
int32_t g_extensionCalled = -1;

TEST_F(FunctionTable, CallByIndexRunsBuiltinsAndExtensionsAndHandsScriptsBack) {
    Function_Add("observing", Observing, -1);
    Function_Add("throwing", Throwing, 0);
    // The hooks get the extension's own number, with the base taken off:
    // FUNCTION_INDEX_EXTENSION_BASE + 2 arrives as 2.
    g_VMHooks.extensionExists = [](int32_t own) { return own == 2; };
    g_VMHooks.extensionCall = [](CInstance*, CInstance*, int32_t own, int, RValue*, RValue* result) {
        g_extensionCalled = own;
        *result = RValue_MakeReal(-1);
    };
    struct Case {
        // Wider than a table index on purpose: INT32_MAX + 1 cut to 32 bits would turn into
        // another number, and it must be Missing instead.
        int64_t index;
        FunctionCall outcome;
        double result;  // NaN: left undefined
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Script means the caller has to run the script itself, so the result is still undefined.
    // Index 5 is Missing because only 0 and 1 are registered.
    const Case cases[] = {
        {0, FunctionCall::Done, 3},
        {FUNCTION_INDEX_SCRIPT_BASE + 4, FunctionCall::Script, none},
        {FUNCTION_INDEX_FROM_ARGUMENT, FunctionCall::Missing, none},
        {FUNCTION_INDEX_EXTENSION_BASE + 2, FunctionCall::Done, -1},
        {FUNCTION_INDEX_EXTENSION_BASE + 5, FunctionCall::Done, none},  // no such extension function: nothing runs
        {-1, FunctionCall::Missing, none},
        {5, FunctionCall::Missing, none},
        {int64_t{INT32_MAX} + 1, FunctionCall::Missing, none},
    };
    RValue args[3] = {RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3)};
    for (const Case& c : cases) {
        RValue result = RValue_MakeUndefined();
        EXPECT_EQ(Function_Call(c.index, nullptr, nullptr, 3, args, result), c.outcome) << c.index;
        // NaN is the only value that differs from itself, so this picks the cases that expect no
        // result.
        if (c.result != c.result) EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_UNDEFINED)) << c.index;
        else EXPECT_EQ(result.real, c.result) << c.index;
    }
    EXPECT_EQ(g_seenName, "observing");
    EXPECT_EQ(g_seenOwner, nullptr) << "a builtin's copies belong to no container";
    EXPECT_EQ(g_extensionCalled, 2);

    // A builtin left by an exception gives back the running builtin and the owner stack.
    const int32_t depth = GC_OwnerDepth();
    RValue result = RValue_MakeUndefined();
    EXPECT_THROW(Function_Call(1, nullptr, nullptr, 0, nullptr, result), int);
    EXPECT_EQ(GC_OwnerDepth(), depth);
    EXPECT_EQ(g_CurrentBuiltin, nullptr);
    // Takes the extension hooks set above out again.
    VMHooks_Reset();
}

}  // namespace
