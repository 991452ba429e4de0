// Game changes and the interpreter's live code-block list: once a game is
// unloaded no block of it is listed (their names and bytecode lie in the
// freed game file), so the list's walkers (breakpoints, script statics, the
// collector's roots) only meet blocks of the game that runs now.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "vm/FunctionIndex.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

using namespace rttest;

// Object events (create, step), a script and a room: every kind of block
// the loader lists.
const char* kGameA = R"(
[game]
name = first
format_version = 17
game_speed = 60

[code c_script]
push.s "script"
conv.s.v
call.i t_log(1)
popz.v

[script scr_a]
code = c_script

[code c_create]
push.s "create a"
conv.s.v
call.i t_log(1)
popz.v

[code c_step]
push.s "step a"
conv.s.v
call.i t_log(1)
popz.v

[object o_a]
event create = c_create
event step 0 = c_step

[room r_a]
instance o_a 0 0
)";

const char* kGameB = R"(
[game]
name = second
format_version = 17
game_speed = 60

[code c_b]
push.s "create b"
conv.s.v
call.i t_log(1)
popz.v

[object o_b]
event create = c_b

[room r_b]
instance o_b 0 0
)";

struct ListedBlock {
    const CCodeBlock* block;
    uint64_t start;  // first bytecode byte (0: none)
    std::string name;
    int32_t codeIndex;
};

// Walks the list the way its walkers do: each block's name and bytecode.
std::vector<ListedBlock> WalkLiveList() {
    std::vector<ListedBlock> out;
    for (const CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next) {
        size_t nameLength = b->m_name ? std::strlen(b->m_name) : 0;
        uint64_t start = 0;
        if (b->m_body && b->m_body->bytecode && b->m_body->length > 0) {
            start = reinterpret_cast<uintptr_t>(b->m_body->bytecode);
            volatile uint8_t first = b->m_body->bytecode[0];
            (void)first;
        }
        out.push_back({b, start, std::string(b->m_name, nameLength), b->m_codeIndex});
    }
    return out;
}

class CodeBlockUnloadTest : public GameTest {};

TEST_F(CodeBlockUnloadTest, UnloadLeavesNoBlockOfTheGameListed) {
    Load(game, kGameA);
    ASSERT_TRUE(Start());
    Frame();
    EXPECT_EQ(LogText(), "create a step a");
    const std::vector<ListedBlock> ofA = WalkLiveList();
    ASSERT_GE(ofA.size(), 3u);  // create, step, script at least

    Unload();
    // The game file goes with the game.
    std::vector<uint8_t>().swap(game.bytes);
    EXPECT_EQ(Code_LiveListHead(), nullptr);
    EXPECT_EQ(Code_LiveCount(), 0);
    // The walkers meet nothing of the unloaded game: a breakpoint at its old
    // code is refused, no statics are made for its event blocks.
    for (const ListedBlock& b : ofA) {
        SCOPED_TRACE(b.name);
        if (b.start) {
            EXPECT_FALSE(VM_BreakpointArm(b.start));
        }
        if (b.name == "c_step") {
            EXPECT_EQ(Script_GetStatics(FUNCTION_INDEX_SCRIPT_BASE + b.codeIndex), nullptr);
        }
    }

    LoadedGame second;
    Load(second, kGameB);
    ASSERT_TRUE(Start());
    EXPECT_EQ(LogText(), "create b");
    // Only the second game's blocks, each readable, and a breakpoint at its
    // code is taken and removed.
    const std::vector<ListedBlock> ofB = WalkLiveList();
    ASSERT_FALSE(ofB.empty());
    bool armed = false;
    for (const ListedBlock& b : ofB) {
        ASSERT_NE(b.block->m_name, nullptr);
        EXPECT_NE(std::string(b.block->m_name).find("_b"), std::string::npos) << b.block->m_name;
        if (b.start && !armed) {
            armed = VM_BreakpointArm(b.start);
            VM_BreakpointDisarm(b.start);
        }
    }
    EXPECT_TRUE(armed);
    Unload();
    EXPECT_EQ(Code_LiveListHead(), nullptr);
}

}  // namespace
