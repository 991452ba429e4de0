// Loading whole games: what the tables hold after a load, reference patching
// in both bytecode layouts compared with the assembler's own link, the
// broken files, and a second load pass.

#include <gtest/gtest.h>
#include "GameEnd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "GameDataTestSupport.h"
#include "GameFixtures.h"
#include "asm/Assembler.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

using namespace gdtest;
namespace asmr = vorrel::assembler;

namespace {

using vtest::kMinimalGame;

class LoaderTest : public LoaderFixture {};

// Bytes of a code entry's bytecode as the loader left them.
std::vector<uint8_t> EntryBytes(int32_t codeIndex) {
    GameCodeEntry e;
    if (!GameCode_GetEntry(codeIndex, &e)) return {};
    return std::vector<uint8_t>(g_GameImage.start + e.bytecode, g_GameImage.start + e.bytecode + e.length);
}

int32_t CodeIndexOf(const char* name) {
    for (int32_t i = 0; i < static_cast<int32_t>(g_GameCode.codeCount); ++i) {
        GameCodeEntry e;
        if (GameCode_GetEntry(i, &e) && e.name && std::strcmp(e.name, name) == 0) return i;
    }
    return -1;
}

// The assembler's link of one code text with the ids the loader gave each
// name: what the loaded bytecode must be, byte for byte.
std::vector<uint8_t> ReferenceLink(const std::string& text, const char* name, int version) {
    asmr::AsmResult r = asmr::Asm_Assemble(text, name, version, name);
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0].Text());
    asmr::AsmResolver resolver;
    resolver.variableId = [version](std::string_view n) {
        const std::string s(n);
        return version >= 15 ? Variable_FindOrAddSlot(s.c_str()) : Variable_FindOrAddOld(s.c_str());
    };
    resolver.functionId = [](std::string_view n) {
        const std::string s(n);
        int32_t id = -1;
        return Function_Find(s.c_str(), &id) ? id : -1;
    };
    return asmr::Asm_LinkBlock(r.module, 0, resolver);
}

TEST_F(LoaderTest, MinimalGameFillsItsTables) {
    LoadedGame g = LoadProject(kMinimalGame);
    ASSERT_TRUE(g.header) << GameData_RefusalText();
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();

    // Header and options.
    EXPECT_EQ(g_GameHeader.gameId, 4242);
    EXPECT_EQ(g_GameHeader.windowWidth, 320);
    EXPECT_EQ(g_GameHeader.windowHeight, 240);
    EXPECT_EQ(g_GameHeader.displayName, "Minimal Game");
    EXPECT_EQ(g_GameHeader.projectName, "minimal");
    EXPECT_FLOAT_EQ(g_GameHeader.gameSpeed, 60.0f);
    EXPECT_TRUE(g_GameHeader.newBytecode);
    EXPECT_EQ(g_GameOptions.versionMajor, 1);
    EXPECT_EQ(g_GameOptions.versionMinor, 2);

    // One object type, then the internal one.
    EXPECT_EQ(g_ObjectCount, 2);
    EXPECT_EQ(g_InternalObjectIndex, 1);
    EXPECT_STREQ(Object_GetName(1), "__ZBInternalObject__1");
    CObject* player = Object_Find(0);
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->name, "obj_player");
    EXPECT_EQ(player->depth, -10);
    EXPECT_EQ(player->flags & 0x1F, OBJTYPEFLAG_VISIBLE | OBJTYPEFLAG_COLLIDABLE);
    EXPECT_EQ(player->parentIndex, -1);
    EXPECT_STREQ(Object_GetName(7), "<undefined>");

    const CEvent* create = Object_FindEvent(player, EventKey_Make(EV_CREATE, 0));
    const CEvent* step = Object_FindEvent(player, EventKey_Make(EV_STEP, 0));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(BlockCodeIndex(create->code), CodeIndexOf("obj_player_Create"));
    EXPECT_EQ(BlockCodeIndex(step->code), CodeIndexOf("obj_player_Step"));
    EXPECT_EQ(create->owner, 0);
    EXPECT_FALSE(Object_HasEvent(player, EV_DESTROY, 0));

    Object_BuildEventLists();
    ASSERT_EQ(g_ObjectEventCount[EV_CREATE][0], 1);
    EXPECT_EQ(g_ObjectEventLists[EV_CREATE][0].objects[0], 0);
    EXPECT_EQ(g_ObjectEventCount[EV_STEP][0], 1);
    EXPECT_EQ(g_ObjectEventCount[EV_STEP][1], 0);

    // The rooms' reader belongs to another subsystem: named and skipped.
    EXPECT_NE(debug.find("Chunk ROOM skipped"), std::string::npos) << debug;
    // The bytecode's string constants are the first texts of STRG.
    bool tick = false;
    for (const char* text : g_GameCode.strings) tick = tick || (text && std::strcmp(text, "tick") == 0);
    EXPECT_TRUE(tick);
}

// The reset step gives the global struct the root prototype of structs and
// the root set as "@@ObjectContainer@@"; a script entry whose code index
// word has bit 31 set is a constructor, and its code index is the rest.
TEST_F(LoaderTest, GlobalStructRootSetAndConstructorScripts) {
    const std::string text = std::string(kMinimalGame) +
                             "\n[code c_ctor]\nexit.i\n\n[code c_plain]\nexit.i\n\n"
                             "[script Ctor]\ncode = c_ctor\nconstructor = true\n\n[script Plain]\ncode = c_plain\n";
    LoadedGame g = LoadProject(text);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    CScriptObject* global = GameData_GlobalObject();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->m_prototype, Struct_RootPrototype());
    RValue* container = global->FindMember("@@ObjectContainer@@");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->obj, GC_RootSetObject());
    EXPECT_TRUE(GC_IsRoot(Struct_RootPrototype()));
    const int32_t ctor = Script_FindIndex("Ctor");
    const int32_t plain = Script_FindIndex("Plain");
    ASSERT_GE(ctor, 0);
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(Script_GetEntry(ctor)->flags & CODEFLAG_CONSTRUCTOR);
    EXPECT_FALSE(Script_GetEntry(plain)->flags & CODEFLAG_CONSTRUCTOR);
    EXPECT_EQ(Script_GetEntry(ctor)->codeIndex, CodeIndexOf("c_ctor"));
    // Each script's block is made for its own code entry.
    Script_Prepare(global);
    EXPECT_EQ(BlockCodeIndex(Script_GetEntry(ctor)->codeBlock), CodeIndexOf("c_ctor"));
    EXPECT_EQ(BlockCodeIndex(Script_GetEntry(plain)->codeBlock), CodeIndexOf("c_plain"));
}

TEST_F(LoaderTest, ReferencesArePatchedAsTheAssemblerLinksThem) {
    // Two variables and a function used in several places, so that the
    // chains have more than one link.
    const char* kCode = R"(push.v self.$hp$
push.v self.$mp$
add.v.v
pop.v.v self.$hp$
push.v self.$mp$
conv.v.v
call.i show_debug_message(1)
popz.v
push.v self.$hp$
call.i show_debug_message(1)
popz.v
)";
    const std::string project = std::string("[game]\nname = refs\nformat_version = 17\n[code scr_body]\n") + kCode +
                                "[script scr_refs]\ncode = scr_body\n";
    LoadedGame g = LoadProject(project);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    const int32_t code = CodeIndexOf("scr_body");
    ASSERT_GE(code, 0);
    EXPECT_EQ(EntryBytes(code), ReferenceLink(kCode, "scr_body", 17));
    int32_t builtin = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &builtin));
    EXPECT_GE(Variable_FindId("hp"), VARIABLE_ID_USER_BASE);
}

TEST_F(LoaderTest, OldBytecodeIsUpgradedAndPatched) {
    // Format 14: old code, variable and function layouts and old opcodes.
    const char* kCode = R"(push.v self.$hp$
push.v self.$mp$
add.v.v
pop.v.v self.$hp$
push.v self.$mp$
push.v self.$hp$
set.v.v lt
bf done
push.v self.$hp$
call.i show_debug_message(1)
pop.v.v self.$mp$
done:
exit.i
)";
    const std::string project = std::string("[game]\nname = old\nformat_version = 14\n[code scr_body]\n") + kCode +
                                "[script scr_old]\ncode = scr_body\n";
    LoadedGame g = LoadProject(project);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_FALSE(g_GameHeader.newBytecode);
    const int32_t code = CodeIndexOf("scr_body");
    ASSERT_GE(code, 0);
    EXPECT_EQ(EntryBytes(code), ReferenceLink(kCode, "scr_body", 14));
    // Old variable ids come from the old-layout name list (which earlier
    // loads in the same process may have filled).
    EXPECT_GE(Variable_FindOrAddOld("hp"), VARIABLE_ID_USER_BASE);
    EXPECT_NE(Variable_FindOrAddOld("hp"), Variable_FindOrAddOld("mp"));
}

TEST(OldBytecode, UpgradeWordConvertsOpcodesAndComparisons) {
    struct Case {
        uint32_t old;
        uint32_t upgraded;
    };
    const Case cases[] = {
        // low 5 bits 1 -> 5, type and operand bits kept
        {0x01123456u, 0x05123456u},
        // comparison 19 (kind 3) with operand flag: 21 with kind 3 in bits 8-15
        {0x53550000u, 0x55550300u},
        // comparison 17 with the top flag bits 5-7 set: they survive
        {0xF1000000u, 0xF5000100u},
        // 31 stays the extended word
        {0x1F00FFF5u, 0x1F00FFF5u},
        // 23 -> 22
        {0x17000000u, 0x16000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(GameCode_UpgradeWord(c.old), c.upgraded) << std::hex << c.old;
}

TEST_F(LoaderTest, OldUpgradeSkipsOperandWordsByTheFirstType) {
    // Old opcode 1 with the operand bit (0x40): type 0 or 3 carries two
    // operand words, types 1 to 6 one, types 7 to 15 none. Operand words are
    // not upgraded; the next instruction (old opcode 1) is.
    struct Case {
        uint32_t type;
        int operandWords;
    };
    for (const Case& c : {Case{7, 0}, Case{2, 1}, Case{0, 2}, Case{3, 2}, Case{6, 1}, Case{15, 0}}) {
        SCOPED_TRACE(c.type);
        ResetLoaderEnvironment(&output, &debug);
        LoadedGame g;
        g.image = vtest::BuildGame(
            "[game]\nname = up\nformat_version = 14\n[code c]\nexit.i\nexit.i\nexit.i\nexit.i\nexit.i\n"
            "[script s]\ncode = c\n",
            "up.txt");
        std::vector<uint8_t> bytes = g.image.bytes;
        uint32_t entry = 0;
        std::memcpy(&entry, bytes.data() + g.image.layout.find("CODE")->body + 4, 4);
        const uint32_t first = 0x41000000u | c.type << 16;
        const uint32_t words[4] = {first, 0x01000000u, 0x01000000u, 0x01000000u};
        std::memcpy(bytes.data() + entry + 8, words, sizeof words);
        LoadBytes(g, bytes);
        ASSERT_TRUE(g.header) << GameData_RefusalText();
        uint32_t out[4];
        std::memcpy(out, g.bytes.data() + entry + 8, sizeof out);
        EXPECT_EQ(out[0], GameCode_UpgradeWord(first));
        for (int w = 1; w < 4; ++w)
            EXPECT_EQ(out[w], w <= c.operandWords ? 0x01000000u : 0x05000000u) << "word " << w;
    }
}

TEST_F(LoaderTest, FunctionReferencePushedAsAValueIsMarked) {
    LoadedGame g = LoadProject(R"([game]
name = fref
[code c]
pushref @show_debug_message
popz.v
call.i show_debug_message(0)
popz.v
[script s]
code = c
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &id));
    const std::vector<uint8_t> code = EntryBytes(CodeIndexOf("c"));
    ASSERT_GE(code.size(), 20u);
    uint32_t w[5];
    std::memcpy(w, code.data(), sizeof w);
    ASSERT_EQ(w[0] & 0xFFFF, 0xFFF5u);
    EXPECT_EQ(w[1], static_cast<uint32_t>(id) | 0x05000000u) << "operand after an 0xFFF5 instruction";
    EXPECT_EQ(w[4], static_cast<uint32_t>(id)) << "a call's operand is the plain id";
}

TEST_F(LoaderTest, VariableListEndsAtTheFirstEntryWithoutAName) {
    LoadedGame g;
    g.image = vtest::BuildGame(
        "[game]\nname = vend\n[code c]\npush.v self.$alpha$\npop.v.v self.$beta$\n[script s]\ncode = c\n",
        "vend.txt");
    std::vector<uint8_t> bytes = g.image.bytes;
    const uint32_t firstEntry = g.image.layout.find("VARI")->body + 12;
    ASSERT_NE(bytes[firstEntry] | bytes[firstEntry + 1] | bytes[firstEntry + 2] | bytes[firstEntry + 3], 0);
    std::memset(bytes.data() + firstEntry, 0, 4);
    LoadBytes(g, bytes);
    EXPECT_TRUE(g.header) << GameData_RefusalText();
    EXPECT_EQ(Variable_FindId("alpha"), VARIABLE_ID_UNKNOWN);
    EXPECT_EQ(Variable_FindId("beta"), VARIABLE_ID_UNKNOWN);
}

// ---- broken files ------------------------------------------------------------------

struct BrokenCase {
    vorrel::builder::BrokenVariant variant;
    bool headerOk;
    bool loads;
    const char* message;  // expected in the refusal, the error text or the logs
    bool walkJudged = true;  // false: the main walk's result is not checked
};

class BrokenFiles : public LoaderTest, public ::testing::WithParamInterface<BrokenCase> {};

constexpr const char* kBrokenBase = R"([game]
name = broken
[code obj_a_Create]
push.i.e 5
pop.v.i self.$hp$
push.v self.$hp$
call.i show_debug_message(1)
popz.v
[object obj_a]
event create = obj_a_Create
[object obj_b]
parent = obj_a
[room rm]
instance obj_a 0 0
)";

TEST_P(BrokenFiles, AreRefusedOrReadAsTheLoaderDecides) {
    const BrokenCase& c = GetParam();
    LoadedGame g;
    g.image = vtest::BuildGame(kBrokenBase, "broken.txt");
    // A load error that is reported as an error of the game ends it.
    vtest::EndsGame([&] { LoadBytes(g, vorrel::builder::MakeBrokenVariant(g.image, c.variant)); });
    EXPECT_EQ(g.header, c.headerOk) << GameData_RefusalText();
    if (c.walkJudged) {
        EXPECT_EQ(g.loaded, c.loads) << GameData_RefusalText();
    }
    const std::string all = std::string(GameData_RefusalText()) + "\n" + Error_LastText() + "\n" + output + debug;
    EXPECT_NE(all.find(c.message), std::string::npos) << "expected '" << c.message << "' in:\n" << all;
}

using BV = vorrel::builder::BrokenVariant;
INSTANTIATE_TEST_SUITE_P(
    Variants, BrokenFiles,
    ::testing::Values(
        BrokenCase{BV::FormSize, false, false, "unexpected size"},
        BrokenCase{BV::UnknownChunk, true, false, "unknown Chunk QQQQ"},
        BrokenCase{BV::ChunkPastEnd, false, false, "chunk STRG, offset"},
        BrokenCase{BV::OffsetOutside, true, false, "chunk OBJT, offset"},
        BrokenCase{BV::StringOutside, false, false, "chunk GEN8, offset"},
        // Fewer than 32 bytes: no variables, not an error (see below).
        BrokenCase{BV::ShortVari, true, false, "", false},
        // The rooms' reader is not part of this subsystem.
        BrokenCase{BV::OldRoomFormat, true, true, "Chunk ROOM skipped"},
        BrokenCase{BV::OldHeaderTag, true, false, "unknown Chunk GEN7"},
        BrokenCase{BV::UnknownFunction, true, false, "Unable to find function"},
        BrokenCase{BV::ReferenceOutside, false, false, "chunk VARI, offset"},
        BrokenCase{BV::ListCountPastEnd, true, false, "chunk ROOM, offset"},
        BrokenCase{BV::MissingTpag, true, false, "chunk TXTR, offset"},
        BrokenCase{BV::EventWithoutAction, true, true, ""},
        BrokenCase{BV::ParentCycle, true, true, "parent cycle"}));

TEST_F(LoaderTest, AVariableChainThatRewritesACodeEntryIsRefused) {
    // The first variable's chain is pointed at code entry 0 itself: patching
    // then writes a variable id over the entry's length (place + 4), which is
    // inside the code chunk. Nothing may read the bytecode by that length.
    for (const int version : {14, 17}) {
        SCOPED_TRACE(version);
        ResetLoaderEnvironment(&output, &debug);
        const std::string project = "[game]\nname = chain\nformat_version = " + std::to_string(version) +
                                    "\n[code c_body]\npush.v self.$hp$\npop.v.v self.$mp$\n[script scr]\ncode = c_body\n";
        LoadedGame g;
        g.image = vtest::BuildGame(project, "chain.txt");
        std::vector<uint8_t> bytes = g.image.bytes;
        const auto* code = g.image.layout.find("CODE");
        const auto* vari = g.image.layout.find("VARI");
        ASSERT_TRUE(code && vari);
        uint32_t entry = 0;
        std::memcpy(&entry, bytes.data() + code->body + 4, 4);
        const uint32_t first = version >= 15 ? vari->body + 12 : vari->body;  // first variable entry
        const uint32_t count = 1;
        std::memcpy(bytes.data() + first + (version >= 15 ? 12 : 4), &count, 4);
        std::memcpy(bytes.data() + first + (version >= 15 ? 16 : 8), &entry, 4);
        LoadBytes(g, bytes);
        EXPECT_FALSE(g.loaded);
        EXPECT_NE(std::string(GameData_RefusalText()).find("code entry 0 no longer lies inside the file"),
                  std::string::npos)
            << GameData_RefusalText();
    }
}

TEST_F(LoaderTest, UnknownFunctionEndsTheProcessWithCodeOne) {
    LoadedGame g;
    g.image = vtest::BuildGame(kBrokenBase, "broken.txt");
    // The load's error report is an error that nothing catches: it ends the
    // game with exit code 1.
    EXPECT_EQ(vtest::EndsGame([&] { LoadBytes(g, vorrel::builder::MakeBrokenVariant(g.image, BV::UnknownFunction)); }),
              1);
}

TEST_F(LoaderTest, ShortVariableChunkGivesNoVariables) {
    LoadedGame g;
    g.image = vtest::BuildGame(kBrokenBase, "broken.txt");
    LoadBytes(g, vorrel::builder::MakeBrokenVariant(g.image, BV::ShortVari));
    EXPECT_TRUE(g.header) << GameData_RefusalText();
    EXPECT_EQ(Variable_FindId("hp"), VARIABLE_ID_UNKNOWN);
    EXPECT_EQ(g_GameCode.globalCount, 0u);
    // The code's variable references keep their chain distances; whether
    // the interpreter's checks take such a number for a builtin variable
    // depends on how many builtin variables exist, so the main walk is not
    // judged here.
}

TEST_F(LoaderTest, EventWithoutActionsHasNoCode) {
    LoadedGame g;
    g.image = vtest::BuildGame(kBrokenBase, "broken.txt");
    LoadBytes(g, vorrel::builder::MakeBrokenVariant(g.image, BV::EventWithoutAction));
    ASSERT_TRUE(g.loaded);
    const CEvent* e = Object_FindEvent(Object_Find(0), EventKey_Make(EV_CREATE, 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, nullptr);
}

TEST_F(LoaderTest, SecondPassLeavesNothingOfTheFirst) {
    LoadedGame first = LoadProject(R"([game]
name = first
[code body]
push.i.e 1
pop.v.i self.$x1$
[script scr_one]
code = body
[script scr_two]
code = body
[object a]
event collision b = body
event step = body
[object b]
[object c]
)");
    ASSERT_TRUE(first.loaded) << GameData_RefusalText();
    ASSERT_EQ(Script_Count(), 2);
    Object_BuildEventLists();
    ASSERT_FALSE(g_CollisionPairSet.empty());
    ASSERT_TRUE(Script_Prepare(GameData_GlobalObject()));
    ASSERT_NE(Script_FindByCodeIndex(0), nullptr);

    LoadedGame second = LoadProject(kMinimalGame);
    ASSERT_TRUE(second.loaded) << GameData_RefusalText();
    EXPECT_EQ(Script_Count(), 0);
    EXPECT_EQ(Script_FindIndex("scr_one"), -1);
    EXPECT_EQ(Script_FindByCodeIndex(0), nullptr);
    EXPECT_EQ(g_ObjectCount, 2);
    EXPECT_STREQ(Object_Find(0)->name, "obj_player");
    EXPECT_EQ(Object_Find(2), nullptr);
    EXPECT_TRUE(g_CollisionPairSet.empty());
    // The event lists named the first game's object indices.
    EXPECT_EQ(g_ObjectEventCount[EV_STEP][0], 0);
}

TEST_F(LoaderTest, RereadingTheSameImagePatchesNothingTwice) {
    LoadedGame g = LoadProject(kMinimalGame);
    ASSERT_TRUE(g.loaded);
    const std::vector<uint8_t> once = g.bytes;
    ASSERT_TRUE(Game_LoadHeader());
    ASSERT_TRUE(LoadGameData(g.bytes.data(), g.bytes.size()));
    EXPECT_EQ(g.bytes, once);
}

}  // namespace
