/*
 * Checks the tables that translate variable names to ids and back, and the saving and loading of
 * the script globals. Builtin variables take ids from 0 in order of registration, and other names
 * take ids from 100000 upward. The save tests write the global struct to a memory stream, change
 * the members, rewind and load, then look at what came back. A save consists of a check word, a
 * flag count with its flags, and a variable count followed by an id, a kind and any payload for
 * each variable. Tests with hand-written streams rely on exactly this order.
 */
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "VmTestSupport.h"
#include "core/Hash.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "platform/Dialog.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/GlobalSave.h"
#include "vm/ValueStream.h"
#include "vm/Variables.h"

namespace {

class VariableTables : public VmTest {};

std::string Numbered(const char* prefix, int i) {
    // 32 bytes are ample for the short prefixes used here; a longer result would be cut off, not
    // overrun the buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%d", prefix, i);
    return buffer;
}

bool GetZero(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(0);
    return true;
}
bool SetNothing(CInstance*, int32_t, RValue*) { return true; }

TEST_F(VariableTables, BuiltinRegistrationStopsAtFiveHundred) {
    std::vector<std::string> names;
    // All names are made before the first c_str() is taken, so the vector does not grow and move
    // the strings afterwards.
    for (int i = 0; i < 501; ++i) names.push_back(Numbered("bv", i));
    Variable_BuiltIn_Add("x", GetZero, SetNothing);
    Variable_BuiltIn_Add("y", GetZero, SetNothing);
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("room", GetZero, nullptr);
    // Two builtins were added before BeginGlobals, so the mark that separates them from the global
    // ones is 2.
    EXPECT_EQ(g_BuiltinVariableInstanceMark, 2);
    // A null setter makes the variable read-only.
    EXPECT_EQ(g_BuiltinVariables[2].canSet, 0);
    EXPECT_EQ(g_BuiltinVariables[0].canSet, 1);
    // Slots 0 to 2 are taken, so starting at 3 keeps names[i] at id i, up to 499.
    for (int i = 3; i < 500; ++i) Variable_BuiltIn_Add(names[i].c_str(), GetZero, nullptr);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 0u);
    // The 501st entry is refused with one message box. The count stays at 500 and the name cannot
    // be found.
    Variable_BuiltIn_Add("one_too_many", GetZero, nullptr);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 1u);
    EXPECT_EQ(PlatformDialog_LastMessageBoxText(), "INTERNAL ERROR: Adding too many variables");
    EXPECT_EQ(Variable_FindId("one_too_many"), -1);
    EXPECT_EQ(Variable_FindId("room"), 2);
    EXPECT_EQ(Variable_FindId(names[499].c_str()), 499);
}

TEST_F(VariableTables, IdsAndNamesBothWays) {
    Variable_BuiltIn_Add("x", GetZero, SetNothing);
    Variable_BuiltIn_Add("y", GetZero, SetNothing);
    Variable_InitTables(0, 2);
    // A builtin name resolves to its own low id instead of getting a new one.
    EXPECT_EQ(Variable_FindOrAddId("x"), 0);
    const int32_t hp = Variable_FindOrAddId("hp");
    const int32_t speed = Variable_FindOrAddId("speed");
    const int32_t more = Variable_FindOrAddId("more");  // past the sized capacity
    EXPECT_EQ(hp, 100000);
    EXPECT_EQ(speed, 100001);
    EXPECT_EQ(more, 100002);
    EXPECT_EQ(Variable_FindOrAddId("hp"), hp);
    EXPECT_EQ(Variable_FindId("nothing"), -1);
    // The last argument selects the table: 0 finds "speed" among the script variables, while 3
    // finds "y" among the builtins but not "speed".
    EXPECT_EQ(Variable_FindIdForKind("speed", 0), speed);
    EXPECT_EQ(Variable_FindIdForKind("speed", 3), -1);
    EXPECT_EQ(Variable_FindIdForKind("y", 3), 1);
    ASSERT_NE(Variable_LookupName("more"), nullptr);
    // The lookup returns a pointer to the stored id, so it is checked for null before it is read.
    EXPECT_EQ(*Variable_LookupName("more"), more);

    // Ids below 100000 are answered as builtins, so 9999 and -1 get the builtin wording. 100003 is
    // one past the last id given out and gets the other.
    struct Case {
        int32_t id;
        const char* name;
    } cases[] = {
        {1, "y"}, {9999, "<unknown built-in variable>"}, {-1, "<unknown built-in variable>"},
        {100001, "speed"}, {100002, "more"}, {100003, "<unknown variable>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Variable_GetName(c.id), c.name) << c.id;
}

TEST_F(VariableTables, NamesWithTheSameHashGetTheirOwnIds) {
    // Find two names whose 31-bit hashes are equal.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    // With 2^31 possible hashes a clash is likely after some tens of thousands of names, so two
    // million tries are far more than needed.
    for (int i = 0; i < 2000000 && first.empty(); ++i) {
        std::string name = Numbered("v", i);
        uint32_t h = VariableNameMap::HashOf(name.c_str());
        // When the hash is already present, emplace keeps the older entry and returns it, so
        // it->second is the earlier name of the clashing pair.
        auto [it, fresh] = seen.emplace(h, name);
        if (!fresh) {
            first = it->second;
            second = name;
        }
    }
    ASSERT_FALSE(first.empty());
    // Confirms the clash with Hash_Murmur3 itself, top bit cleared, so the test does not rest on
    // HashOf alone.
    ASSERT_EQ(Hash_Murmur3(first.c_str()) & 0x7FFFFFFF, Hash_Murmur3(second.c_str()) & 0x7FFFFFFF);
    Variable_InitTables(0, 0);
    const int32_t a = Variable_FindOrAddId(first.c_str());
    const int32_t b = Variable_FindOrAddId(second.c_str());
    EXPECT_NE(a, b);
    // Both names lead to the same hash, so each lookup can find its own id only by comparing the
    // names too.
    EXPECT_EQ(Variable_FindId(first.c_str()), a);
    EXPECT_EQ(Variable_FindId(second.c_str()), b);
    EXPECT_EQ(Variable_GetName(a), first);
    EXPECT_EQ(Variable_GetName(b), second);

    // Builtin names are told apart the same way.
    Variable_BuiltIn_Add(first.c_str(), GetZero, nullptr);
    Variable_BuiltIn_Add(second.c_str(), GetZero, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Find(first.c_str()), 0);
    EXPECT_EQ(Variable_BuiltIn_Find(second.c_str()), 1);
}

TEST_F(VariableTables, OldFormatListAndGlobalNameSlots) {
    Variable_BuiltIn_Add("x", GetZero, SetNothing);
    EXPECT_EQ(Variable_FindOrAddOld("x"), 0);
    EXPECT_EQ(Variable_FindOrAddOld("a"), 100000);
    EXPECT_EQ(Variable_FindOrAddOld("b"), 100001);
    EXPECT_EQ(Variable_FindOrAddOld("a"), 100000);
    // With this version the name comes from the list that Variable_FindOrAddOld filled. The
    // setting is global, so it is changed again right after the check.
    g_BytecodeFormatVersion = 14;
    EXPECT_STREQ(Variable_GetName(100001), "b");
    g_BytecodeFormatVersion = 17;
}

// ---- global save and load ----------------------------------------------------------

CScriptObject* g_global = nullptr;
// Written as the first word of a save and compared on loading. The hand-written streams begin with
// a literal 42, so they match only while this value is unchanged.
int32_t g_checkWord = 42;
CScriptObject* GlobalStruct() { return g_global; }
int32_t CheckWord() { return g_checkWord; }

class GlobalSaves : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_global = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ASSERT_NE(g_global, nullptr);
        g_checkWord = 42;
        g_VMGameDataHooks.globalStruct = GlobalStruct;
        g_VMGameDataHooks.variableCheckWord = CheckWord;
        Variable_InitTables(0, 0);
    }
    void TearDown() override {
        // The check matters when SetUp stopped at its assertion, since TearDown still runs then.
        if (g_global) CScriptObject::Recycle(g_global, false);
        g_global = nullptr;
        VmTest::TearDown();
    }

    // Looks the member up by name and creates both the id and the slot when they are missing, so
    // asking for an unknown name is never a null result in itself.
    RValue* Member(const char* name) { return g_global->GetOrCreateMember(Variable_FindOrAddId(name)); }
};

TEST_F(GlobalSaves, RoundTripRestoresValuesAndFlags) {
    *Member("score") = RValue_MakeReal(1250);
    RValue_SetString(Member("player"), "Ada");
    *Member("lives") = RValue_MakeInt32(3);
    *Member("seed") = RValue_MakeInt64(-5000000000LL);
    const double items[] = {1, 2, 3};
    ASSERT_TRUE(Array_CreateFromReals(Member("items"), 3, items));
    ByteArray& defined = Variable_GlobalDefined();
    // Three flags with only the middle one set later show that position as well as value survives
    // the round trip.
    ASSERT_TRUE(defined.Resize(3));
    defined.data[1] = 1;

    MemoryValueStream stream;
    ASSERT_TRUE(Variable_Global_Save(stream));

    // Change everything, then load the save back.
    *Member("score") = RValue_MakeReal(0);
    RValue_SetString(Member("player"), "Bob");
    // The array is released before its slot is overwritten, because a plain assignment would lose
    // it.
    RValue_Free(Member("items"));
    *Member("items") = RValue_MakeUndefined();
    // Emptied so that the length of 3 seen later can only come from the load.
    defined.Resize(0);

    stream.Rewind();
    ASSERT_TRUE(Variable_Global_Load(stream, false));
    EXPECT_EQ(Member("score")->real, 1250);
    EXPECT_STREQ(RValue_GetStringText(Member("player")), "Ada");
    EXPECT_EQ(Member("lives")->v32, 3);
    EXPECT_EQ(Member("seed")->v64, -5000000000LL);
    ASSERT_EQ(RValue_GetKind(Member("items")), VALUE_ARRAY);
    ASSERT_EQ(Member("items")->arr->length, 3);
    EXPECT_EQ(Member("items")->arr->values[2].real, 3);
    ASSERT_EQ(Variable_GlobalDefined().length, 3);
    EXPECT_EQ(Variable_GlobalDefined().data[1], 1);
    EXPECT_EQ(Variable_GlobalDefined().data[0], 0);
    // Nothing left over means that the load consumed exactly what the save produced.
    EXPECT_EQ(stream.Remaining(), 0u);
}

TEST_F(GlobalSaves, SaveOfAnotherGameVersionChangesNothing) {
    *Member("score") = RValue_MakeReal(7);
    MemoryValueStream stream;
    ASSERT_TRUE(Variable_Global_Save(stream));
    *Member("score") = RValue_MakeReal(8);
    // The save holds 42, so the load sees a mismatch and has to refuse it before touching any
    // member.
    g_checkWord = 43;
    stream.Rewind();
    // Errors are not captured in this test, so the complete report can be read back with
    // Error_LastText.
    g_ErrorState.headless = true;
    EXPECT_FALSE(Variable_Global_Load(stream, false));
    EXPECT_STREQ(Error_LastText(), "ERROR in action number 1\nof <unknown event> for object <undefined>:\nSave game format has changed\n");
    EXPECT_EQ(Member("score")->real, 8);
}

TEST_F(GlobalSaves, TruncatedOrOversizedSavesAreRefusedWhole) {
    *Member("score") = RValue_MakeReal(7);
    RValue_SetString(Member("name"), "kept");
    MemoryValueStream stream;
    ASSERT_TRUE(Variable_Global_Save(stream));
    *Member("score") = RValue_MakeReal(8);

    CaptureRaisedErrors();
    // Cut short in the last value.
    MemoryValueStream cut;
    cut.Bytes().assign(stream.Bytes().begin(), stream.Bytes().end() - 3);
    EXPECT_FALSE(Variable_Global_Load(cut, true));
    // The score must still be 8, not the saved 7, even if its own record was complete before the
    // cut: a load applies everything or nothing.
    EXPECT_EQ(Member("score")->real, 8);
    EXPECT_STREQ(RValue_GetStringText(Member("name")), "kept");

    // A flag count far beyond the data.
    MemoryValueStream huge;
    huge.WriteInt32(42);
    huge.WriteInt32(0x7FFFFFFF);
    EXPECT_FALSE(Variable_Global_Load(huge, true));
    // An array length beyond the data.
    MemoryValueStream longArray;
    // In stream order: check word, no flags, one variable, its id, its kind, and an array length
    // with no elements behind it.
    longArray.WriteInt32(42);
    longArray.WriteInt32(0);
    longArray.WriteInt32(1);
    longArray.WriteInt32(Variable_FindOrAddId("score"));
    longArray.WriteInt32(VALUE_ARRAY);
    longArray.WriteInt32(0x40000000);
    EXPECT_FALSE(Variable_Global_Load(longArray, true));
    EXPECT_EQ(Member("score")->real, 8);
    // One error for each of the three refused loads.
    EXPECT_EQ(raised.size(), 3u);
    for (const std::string& r : raised) EXPECT_EQ(r, "Save game format has changed");
}

TEST_F(GlobalSaves, StructsAreSkippedUnlessFullyRestoring) {
    MemoryValueStream stream;
    stream.WriteInt32(42);
    stream.WriteInt32(0);
    stream.WriteInt32(1);
    stream.WriteInt32(Variable_FindOrAddId("thing"));
    // The record ends with the kind. Loading with false passes over it successfully and leaves the
    // member at 5.
    stream.WriteInt32(VALUE_OBJECT);
    *Member("thing") = RValue_MakeReal(5);
    CaptureRaisedErrors();
    stream.Rewind();
    EXPECT_TRUE(Variable_Global_Load(stream, false));
    EXPECT_EQ(Member("thing")->real, 5);
}

}  // namespace

namespace {

// The body is empty because the test needs only a registered function name.
void SomeBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(GlobalSaves, UnsetGlobalsNamedLikeFunctionsAreSavedAsFunctionObjects) {
    Function_Add("some_builtin", SomeBuiltin, 0);
    const int32_t named = Variable_FindOrAddId("some_builtin");
    const int32_t plain = Variable_FindOrAddId("plain");
    // Creating the members without assigning them leaves them unset, the value the global struct
    // was created with.
    g_global->GetOrCreateMember(named);
    g_global->GetOrCreateMember(plain);
    MemoryValueStream stream;
    ASSERT_TRUE(Variable_Global_Save(stream));
    stream.Rewind();
    int32_t word = 0;
    ASSERT_TRUE(stream.ReadInt32(&word));  // check word
    ASSERT_TRUE(stream.ReadInt32(&word));  // no flags
    ASSERT_TRUE(stream.ReadInt32(&word));
    ASSERT_EQ(word, 2);
    for (int i = 0; i < 2; ++i) {
        int32_t id = 0;
        int32_t kind = 0;
        ASSERT_TRUE(stream.ReadInt32(&id) && stream.ReadInt32(&kind));
        // The id decides which kind is expected, so the test does not depend on the order of the
        // members. The mask removes any bits that are not part of the kind.
        EXPECT_EQ(uint32_t(kind) & RVALUE_KIND_MASK, id == named ? VALUE_OBJECT : VALUE_UNSET) << id;
    }
    EXPECT_EQ(stream.Remaining(), 0u);
    // The globals themselves stay unset.
    EXPECT_EQ(RValue_GetKind(g_global->GetOrCreateMember(named)), VALUE_UNSET);
}

}  // namespace
