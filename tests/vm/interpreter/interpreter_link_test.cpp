// Linking: shared linked arrays, fast forms, the position map, and the
// refusal of malformed bytecode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "VMTestSupport.h"
#include "core/MemoryManager.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) {
        std::memcpy(&b[i], &w, 4);
        i += 4;
    }
    return b;
}

// push.i.e n; conv.i.v: leaves n as the result.
std::vector<uint8_t> ResultCode(int16_t n) {
    return Bytes({VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, static_cast<uint16_t>(n)),
                  VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0)});
}

// An unlisted block (owning its body) over `bytes`.
std::unique_ptr<CCodeBlock> BlockOver(const std::vector<uint8_t>& bytes, const char* name) {
    auto block = std::make_unique<CCodeBlock>();
    block->m_notListed = true;
    block->m_name = name;
    block->m_body = new CBytecodeBody();
    block->m_body->bytecode = bytes.data();
    block->m_body->length = static_cast<int32_t>(bytes.size());
    return block;
}

std::string RunText(CCodeBlock* block) {
    RValue result = RValue_MakeUndefined();
    VM_Exec(block, nullptr, nullptr, &result, nullptr, 0, nullptr);
    std::string text = ValueText(result);
    RValue_Free(&result);
    return text;
}

TEST(InterpreterLink, PositionMapAndFastForms) {
    VMTest_Init();
    const int32_t builtin = [] { int32_t i = -1; Function_Find("test_sum", &i); return i; }();
    const std::vector<uint8_t> code = Bytes({
        0xC0000000u, 0u, 0x3FF00000u,           // push.d 1        (0)
        VM_MakeWord(VMOP_CONV, VMT_DOUBLE, VMT_VARIABLE, 0),    // conv.d.v (12)
        VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 1), static_cast<uint32_t>(builtin),  // call.i builtin(1) (16)
        VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, 3),           // push.i.e 3 (24)
        VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0),     // conv.i.v fast (28)
        VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0x100), // bits 8-11 set: general (32)
    });
    // The last conv has no int32 on the stack: check the first five only.
    CBytecodeBody body;
    body.bytecode = code.data();
    body.length = 32;
    ASSERT_TRUE(VM_LinkCode(&body, "fast"));
    const int32_t expectMap[] = {0, -1, -1, 1, 2, -1, 3, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(body.positionMap[i], expectMap[i]) << i;
    EXPECT_EQ(body.handlers[1].op, OPID_CONV_DV);
    EXPECT_EQ(body.handlers[2].op, OPID_CALL_BUILTIN);
    EXPECT_EQ(body.handlers[4].op, OPID_CONV_IV);

    // A second body over the same bytes shares the linked arrays.
    CBytecodeBody twin;
    twin.bytecode = code.data();
    twin.length = 32;
    ASSERT_TRUE(VM_LinkCode(&twin, "twin"));
    EXPECT_EQ(twin.handlers, body.handlers);
    EXPECT_EQ(twin.positionMap, body.positionMap);

    const std::vector<uint8_t> general = Bytes({
        VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, 3),
        VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0x100),
    });
    EXPECT_EQ(VM_CheckCode(general.data(), 8, 0), "");
    CBytecodeBody g;
    g.bytecode = general.data();
    g.length = 8;
    ASSERT_TRUE(VM_LinkCode(&g, "general"));
    EXPECT_EQ(g.handlers[1].op, OPID_CONV);
}

TEST(InterpreterLink, SharedLinkedCodeLivesAsLongAsAnyBodyUsingIt) {
    VMTest_Init();
    const std::vector<uint8_t> code = ResultCode(7);
    // Each order of going away: the body that linked the bytes first, or the
    // one that borrowed its arrays.
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "linking body destroyed first" : "borrowing body destroyed first");
        auto first = BlockOver(code, "first");
        auto second = BlockOver(code, "second");
        ASSERT_EQ(RunText(first.get()), "7");
        ASSERT_EQ(RunText(second.get()), "7");
        ASSERT_EQ(first->m_body->handlers, second->m_body->handlers);
        std::unique_ptr<CCodeBlock>& gone = firstGoesFirst ? first : second;
        std::unique_ptr<CCodeBlock>& kept = firstGoesFirst ? second : first;
        gone.reset();
        EXPECT_EQ(RunText(kept.get()), "7");
        // A new body over the same bytes still finds the arrays in use.
        auto third = BlockOver(code, "third");
        EXPECT_EQ(RunText(third.get()), "7");
        EXPECT_EQ(third->m_body->handlers, kept->m_body->handlers);
        kept.reset();
        EXPECT_EQ(RunText(third.get()), "7");
    }
}

TEST(InterpreterLink, EmptyingTheCacheLeavesLinkedBodiesRunnable) {
    VMTest_Init();
    const std::vector<uint8_t> code = ResultCode(4);
    auto first = BlockOver(code, "first");
    auto second = BlockOver(code, "second");
    ASSERT_EQ(RunText(first.get()), "4");
    ASSERT_EQ(RunText(second.get()), "4");
    VM_LinkCache_Clear();
    auto third = BlockOver(code, "third");
    EXPECT_EQ(RunText(third.get()), "4");
    EXPECT_NE(third->m_body->handlers, first->m_body->handlers);
    first.reset();
    EXPECT_EQ(RunText(second.get()), "4");
    third.reset();
    EXPECT_EQ(RunText(second.get()), "4");
}

TEST(InterpreterLink, OtherCodeAtAReusedAddressIsLinkedAfresh) {
    VMTest_Init();
    // The same buffer holds one program, then another of the same length,
    // while a body over the first program is still alive.
    std::vector<uint8_t> bytes = ResultCode(1);
    auto stale = BlockOver(bytes, "stale");
    ASSERT_EQ(RunText(stale.get()), "1");
    const std::vector<uint8_t> next = ResultCode(2);
    std::memcpy(bytes.data(), next.data(), bytes.size());
    auto fresh = BlockOver(bytes, "fresh");
    EXPECT_EQ(RunText(fresh.get()), "2");
    EXPECT_NE(fresh->m_body->handlers, stale->m_body->handlers);
    // The stale body going away leaves the new code's linked form alone.
    stale.reset();
    auto another = BlockOver(bytes, "another");
    EXPECT_EQ(RunText(another.get()), "2");
    EXPECT_EQ(another->m_body->handlers, fresh->m_body->handlers);
    fresh.reset();
    EXPECT_EQ(RunText(another.get()), "2");

    // A different program (same length) whose first word matches is still
    // told apart.
    std::vector<uint8_t> tail = Bytes({VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, 5),
                                       VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0)});
    auto before = BlockOver(tail, "before");
    ASSERT_EQ(RunText(before.get()), "5");
    ASSERT_EQ(before->m_body->handlers[1].op, OPID_CONV_IV);
    const uint32_t generalConv = VM_MakeWord(VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0x100);
    std::memcpy(&tail[4], &generalConv, 4);
    auto after = BlockOver(tail, "after");
    EXPECT_EQ(RunText(after.get()), "5");
    EXPECT_EQ(after->m_body->handlers[1].op, OPID_CONV);
    EXPECT_NE(after->m_body->handlers, before->m_body->handlers);
}

// Reads and writes of one element of an array in a local or the global
// struct get their own handlers when linked; the element's value is what
// it was set to.
TEST(InterpreterLink, ElementAccessesGetTheirOwnHandlers) {
    VMTest_Init();
    const bool fused = g_VMFuseSequences;
    g_VMFuseSequences = false;
    TestProgram p(
        ".code main locals=1\n"
        "push.d 5\nconv.d.v\ncall.i test_array(1)\npop.v.v local.$a$\n"  // 0-3
        "push.v local.$a$\npop.v.v global.$ga$\n"                        // 4-5
        "push.d 7\nconv.d.v\npush.i 0\npop.v.v local.$a$ indexed\n"      // 6-9
        "push.i 0\npush.v global.$ga$ indexed\n"                         // 10-11
        "push.i 0\npush.v local.$a$ indexed\n"                           // 12-13
        "add.v.v\nret.v\n");
    const std::string text = ValueText(p.Call("main"));
    g_VMFuseSequences = fused;
    EXPECT_TRUE(text == "12" || text == "14") << text;
    const CCodeBlock* block = p.program.Block(p.program.FindEntry("main"));
    ASSERT_TRUE(block && block->m_body && block->m_body->handlers);
    const VMLinkedOp* ops = block->m_body->handlers;
    EXPECT_EQ(ops[4].op, OPID_PUSH_LOCAL);
    EXPECT_EQ(ops[5].op, OPID_POP_V);
    EXPECT_EQ(ops[9].op, OPID_POP_ELEM);
    EXPECT_EQ(ops[11].op, OPID_PUSH_ELEM);
    EXPECT_EQ(ops[13].op, OPID_PUSH_ELEM);
    EXPECT_EQ(ops[9].imm.i, VMSCOPE_LOCAL);
    EXPECT_EQ(ops[11].imm.i, VMSCOPE_GLOBAL);
}

TEST(InterpreterLink, MalformedBytecodeIsRefused) {
    VMTest_Init();
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        int32_t length;
        const char* reason;  // start of the reason
    };
    const uint32_t pushE = VM_MakeWord(VMOP_PUSH, VMT_IMMEDIATE, 0, 1);
    const uint32_t pushIE = VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, 1);
    const std::vector<Case> cases = {
        {"length not whole words", Bytes({pushE}), 3, "offset 0x00000000: code length 3"},
        {"operand words past the end", Bytes({0xC0000000u, 0u}), 8, "offset 0x00000000: instruction runs past the end"},
        {"unknown opcode", Bytes({0x01000000u}), 4, "offset 0x00000000: unknown opcode 0x01"},
        {"unknown data type", Bytes({VM_MakeWord(VMOP_ADD, 12, 0, 0)}), 4, "offset 0x00000000: unknown data type"},
        {"branch into an operand word", Bytes({VM_MakeBranch(VMOP_B, 2), 0xC0000000u, 0u, 0u}), 16,
         "offset 0x00000000: branch to 8"},
        {"branch out of the code", Bytes({VM_MakeBranch(VMOP_B, -1)}), 4, "offset 0x00000000: branch to -4"},
        {"string index out of range", Bytes({0xC0060000u, 1000u}), 8, "offset 0x00000000: string index 1000"},
        {"builtin index out of range", Bytes({VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 0), 99999u}), 8,
         "offset 0x00000000: builtin function index 99999"},
        {"script index out of range", Bytes({VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 0), 100500u}), 8,
         "offset 0x00000000: script index 500"},
        {"extension that does not exist", Bytes({VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 0), 500000u}), 8,
         "offset 0x00000000: extension function 0"},
        {"variable id out of range", Bytes({VM_MakeWord(VMOP_PUSH, VMT_VARIABLE, 0, 0xFFFF), 0xA0000000u | 5000u}), 8,
         "offset 0x00000000: variable id 5000"},
        {"pop from an empty stack", Bytes({VM_MakeWord(VMOP_POPZ, VMT_VARIABLE, 0, 0)}), 4, "offset 0x00000000: popz"},
        {"int32 read as a whole value",
         Bytes({pushIE, pushIE, pushIE, pushIE, VM_MakeWord(VMOP_POPZ, VMT_VARIABLE, 0, 0)}), 20,
         "offset 0x00000010: popz: slot of the wrong kind"},
        {"stacks differ where paths join",
         Bytes({pushIE, VM_MakeBranch(VMOP_BT, 2), pushIE, pushIE, VM_MakeWord(VMOP_POPZ, VMT_INT32, 0, 0)}), 20,
         "offset"},
        {"comparison kind 0", Bytes({pushIE, pushIE, VM_MakeWord(VMOP_SET, VMT_INT32, VMT_INT32, 0)}), 12,
         "offset 0x00000008: comparison kind 0"},
        {"negative argument count", Bytes({VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 0xFFFF), 1u}), 8,
         "offset 0x00000000: call with -1 arguments"},
        {"unknown extended operation",
         Bytes({VM_MakeWord(VMOP_EXTENDED, VMT_IMMEDIATE, 0, static_cast<uint16_t>(-40))}), 4,
         "offset 0x00000000: unknown extended operation -40"},
        {"scope taken from the stack that is not a constant",
         Bytes({pushIE, pushIE, VM_MakeWord(VMOP_ADD, VMT_INT32, VMT_INT32, 0),
                VM_MakeWord(VMOP_PUSHV, VMT_VARIABLE, 0, 0)}),
         16, "offset 0x0000000c: push.v: the scope on the stack is not a constant"},
        // A fuzzer's input: the skip branch of pushenv back to the push of
        // its target looped for ever.
        {"pushenv skipping backwards", Bytes({0x84840000u, 0xBA7FFFFFu}), 8,
         "offset 0x00000004: pushenv whose skip branch does not end just past its popenv"},
        {"pushenv skipping past the end of its block",
         Bytes({pushIE, VM_MakeBranch(VMOP_PUSHENV, 3), VM_MakeBranch(VMOP_POPENV, 0), pushIE,
                VM_MakeWord(VMOP_POPZ, VMT_INT32, 0, 0)}),
         20, "offset 0x00000004: pushenv whose skip branch"},
        {"popenv looping back before its pushenv",
         Bytes({pushIE, VM_MakeBranch(VMOP_PUSHENV, 2), VM_MakeBranch(VMOP_POPENV, -2)}), 12,
         "offset 0x00000004: pushenv whose skip branch"},
        {"popenv looping back to code that is no with-block", Bytes({pushIE, VM_MakeBranch(VMOP_POPENV, -1)}), 8,
         "offset 0x00000004: popenv whose loop branch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string why = VM_CheckCode(c.code.data(), c.length, 0);
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
}

// Inputs a fuzzer found: each is refused or runs to its end, and nothing it
// does reads or writes a value on the stack through a misaligned pointer
// (the sanitizer stops the test if so).
// Inputs the interpreter's fuzzing found: each is refused by the linker
// (the run raises the refusal, naming the fault) or runs to its end with
// errors suppressed, as the debugger runs snippets, leaving no memory
// behind.
TEST(InterpreterLink, FuzzFindingsAreRefusedOrRunCleanly) {
    VMTest_Init();
    const char* const strings[] = {"a", "12", "true"};
    const char* const* savedStrings = g_CodeTables.strings;
    const int32_t savedCount = g_CodeTables.stringCount;
    g_CodeTables.strings = strings;
    g_CodeTables.stringCount = 3;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* refusal;  // null: it runs
    };
    const Case cases[] = {
        {"pushv without its variable word above an odd number of 4-byte slots: the value it pushes sits at a "
         "4-byte boundary",
         {0xf9, 0xff, 0xff, 0x84, 0xf9, 0xff, 0xf9, 0x84, 0x84, 0x7c, 0x85, 0x80},
         nullptr},
        {"pushenv skipping back to the push of its target",
         {0x00, 0x00, 0x84, 0x84, 0xff, 0xff, 0x7f, 0xba},
         "pushenv"},
        // Three pushi, a rotate that moves the stack 496 bytes down, push.s,
        // then a rotate whose move of 192 bytes up passes the string.
        {"a rotate whose move drops a string",
         {0x05, 0x00, 0xf6, 0x84, 0x04, 0x84, 0x84, 0x84, 0x00, 0x84, 0x84, 0x84, 0x00, 0x84,
          0x0f, 0x05, 0x00, 0xae, 0x06, 0xc0, 0x01, 0x00, 0x00, 0x00, 0x02, 0x30, 0x0f, 0x05},
         "rotate drops a counted slot from the stack"},
    };
    for (const Case& c : cases) {
        const std::string fault = VM_CheckCode(c.bytes.data(), int32_t(c.bytes.size()), 0);
        auto block = BlockOver(c.bytes, "fuzz");
        if (c.refusal) {
            EXPECT_NE(fault.find(c.refusal), std::string::npos) << c.what << ": " << fault;
            std::string error;
            try {
                RunText(block.get());
            } catch (const ScriptError& e) {
                error = e.what();
            }
            EXPECT_NE(error.find("Code block 'fuzz' cannot run: malformed bytecode"), std::string::npos)
                << c.what << ": " << error;
            continue;
        }
        EXPECT_EQ(fault, "") << c.what;
        // The second run is measured: the first one links and caches.
        uint64_t before = 0;
        for (int run = 0; run < 2; ++run) {
            before = MemoryManager_BytesInUse();
            ErrorSuppressScope suppressed;
            EXPECT_NO_THROW(RunText(block.get())) << c.what;
        }
        EXPECT_EQ(MemoryManager_BytesInUse(), before) << c.what;
    }
    VM_LinkCache_Clear();
    g_CodeTables.strings = savedStrings;
    g_CodeTables.stringCount = savedCount;
}

TEST(InterpreterLink, RefusedBlockIsNeverRunAndTheErrorNamesIt) {
    TestProgram p(".code bad\npush.i.e 1\npopz.v\n");
    EXPECT_EQ(p.ErrorOf("bad"),
              "Code block 'bad' cannot run: malformed bytecode at offset 0x00000004: popz: slot of the wrong kind on "
              "the stack");
}

TEST(InterpreterLink, OldComparisonWordsTakeTheirKindFromTheLowFiveBits) {
    // The old opcode byte carries flag bits above its low five bits; the
    // comparison kind must not pick them up.
    struct Case {
        uint32_t old;
        uint32_t upgraded;
    };
    const Case cases[] = {
        {0x11000000u, 0x15000100u},  // kind 1, no flags
        {0x13220000u, 0x15220300u},  // kind 3
        {0x16000000u, 0x15000600u},  // kind 6
        {0xF3000000u, 0xF5000300u},  // kind 3 with all three flag bits
        {0x51350000u, 0x55350100u},  // kind 1 with a flag bit
        {0xB6660000u, 0xB5660600u},  // kind 6 with flag bits
    };
    for (const Case& c : cases) EXPECT_EQ(VM_UpgradeOldWord(c.old), c.upgraded) << std::hex << c.old;
}

}  // namespace
