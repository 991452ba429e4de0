// The disassembler's line form and the source-line lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "vm/Function.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Instruction.h"

namespace {

// Writes words lowest byte first, as they lie in bytecode, so the test tables can list instruction
// words and operands directly.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Rebuilds the address columns at run time, since the vectors' addresses differ from run to run.
// Only the low 32 bits of the pointer are printed, which keeps the bracketed part at ten
// characters on 64-bit hosts too.
std::string Prefix(const uint8_t* at, uint32_t offset) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)), offset);
    return buf;
}

// Each lookup knows a single number and returns null for the rest, so both the named and the
// fallback output can be reached. For example, builtin 3 prints as show_debug_message, while
// 100004 prints as a number.
DisasmNames TestNames() {
    DisasmNames n;
    n.builtinName = [](int32_t i) -> const char* { return i == 3 ? "show_debug_message" : nullptr; };
    n.variableName = [](int32_t id) -> const char* { return id == 100002 ? "speed" : nullptr; };
    n.stringConstant = [](int32_t i) -> const char* { return i == 1 ? "hello" : nullptr; };
    n.debugString = [](int32_t i) -> const char* { return i == 0 ? "replaced" : nullptr; };
    return n;
}

}  // namespace

// The byte column is 25 characters wide: 8 digits plus 17 spaces, 16 plus 9, or 24 plus 1.
// Mnemonics are then filled to ten characters, except that push.ds is followed by four spaces and
// so puts its operand one column later. A bool operand of 1 prints true, while 2 prints false.
TEST(Disassembler, WholeLinesWithColumns) {
    DisasmNames names = TestNames();
    struct Case {
        std::vector<uint8_t> code;
        uint32_t length;  // bytes the disassembler may read
        std::string rest;  // everything after the address columns
        // Offset of the following instruction. For the push.v cut off after its first word it is 4
        // and not 8, so the result stays within the given length.
        uint32_t next;
    } cases[] = {
        // pushv.v: four bytes lowest first, single suffix, no operand.
        {Bytes({0x80050000u}), 4, "00000580" + std::string(17, ' ') + "pushv.v   \n", 4},
        // push.v whose operand data is cut off by the end of the code.
        {Bytes({0xC0050000u}), 4, "000005c0" + std::string(17, ' ') + "push.v    \n", 4},
        // push.d: twelve bytes leave one space of padding.
        {Bytes({0xC0000000u, 0x00000000u, 0x3FF80000u}), 12, "000000c0000000000000f83f push.d    1.500000\n", 12},
        // two suffixes; no operand.
        {Bytes({0x0C020000u}), 4, "0000020c" + std::string(17, ' ') + "add.i.d   \n", 4},
        // named variable (bit 29 set) and the unnamed form.
        {Bytes({0xC005FFFFu, 0xA00186A2u}), 8, "ffff05c0a28601a0" + std::string(9, ' ') + "push.v    $speed$\n", 8},
        {Bytes({0xC005FFFFu, 0x800186A2u}), 8, "ffff05c0a2860180" + std::string(9, ' ') + "push.v    $unknown$\n", 8},
        {Bytes({0xC0060000u, 1u}), 8, "000006c001000000" + std::string(9, ' ') + "push.s    \"hello\"\n", 8},
        {Bytes({0xC0070000u, 0u}), 8, "000007c000000000" + std::string(9, ' ') + "push.ds    \"replaced\"\n", 8},
        {Bytes({0xC0040000u, 1u}), 8, "000004c001000000" + std::string(9, ' ') + "push.b    true\n", 8},
        {Bytes({0xC0040000u, 2u}), 8, "000004c002000000" + std::string(9, ' ') + "push.b    false\n", 8},
        {Bytes({0xC0030000u, 0xFFFFFFFEu, 0xFFFFFFFFu}), 12, "000003c0feffffffffffffff push.l    -2\n", 12},
        {Bytes({0xD9020001u, 3u}), 8, "010002d903000000" + std::string(9, ' ') + "call.i    show_debug_message\n", 8},
        {Bytes({0xD9020001u, 100004u}), 8, "010002d9a4860100" + std::string(9, ' ') + "call.i    100004\n", 8},
        {Bytes({0xFF0FFFFFu}), 4, "ffff0fff" + std::string(17, ' ') + "chkindex  -1\n", 4},
    };
    for (const Case& c : cases) {
        std::string line;
        uint32_t next = Disasm_FormatInstruction(line, c.code.data(), c.length, 0, names);
        // The instruction is formatted at offset 0, so the address column shows the start of the
        // vector itself.
        EXPECT_EQ(line, Prefix(c.code.data(), 0) + c.rest);
        EXPECT_EQ(next, c.next);
    }
}

// Checks the operand text without its columns, together with the mnemonic. Values held in the
// instruction word are read as signed 16 bits, so 0x840FFFFF gives -1. Branches print their target
// as a byte offset: three words from 0 is 0x0000000c.
TEST(Disassembler, OperandTexts) {
    DisasmNames names = TestNames();
    struct Case {
        std::vector<uint8_t> code;
        uint32_t offset;
        const char* text;
        const char* mnemonic;
    } cases[] = {
        {Bytes({0x840FFFFFu}), 0, "-1", "push.i"},
        // A branch at 0x40 with offset field -2 goes to 0x38.
        {[] {
             // The 0x40 zero bytes only put the branch at a nonzero offset. Its field of -2 words
             // is -8 bytes, and 0x40 - 8 is 0x38, which shows that the target counts from the
             // branch's own position.
             std::vector<uint8_t> v(0x40, 0);
             auto b = Bytes({0xB67FFFFEu});
             v.insert(v.end(), b.begin(), b.end());
             return v;
         }(),
         0x40, "0x00000038", "b"},
        {Bytes({0xBA000003u}), 0, "0x0000000c", "pushenv"},
        {Bytes({0xFF0FFFF5u}), 0, "-11", "pushref"},
        {Bytes({0xFF0F0005u}), 0, "5", "break"},
        {Bytes({0xFF02FFF5u, 0x0E000005u}), 0, "234881029", "pushref"},
        {Bytes({0x9C050000u}), 0, "", "ret"},
    };
    for (const Case& c : cases) {
        uint32_t length = static_cast<uint32_t>(c.code.size());
        EXPECT_EQ(Disasm_OperandText(c.code.data(), length, c.offset, names), c.text);
        // Reads the instruction word back from the bytes at the case's offset, because
        // Disasm_Mnemonic takes a word and not a pointer.
        uint32_t word = c.code[c.offset] | (c.code[c.offset + 1] << 8) | (c.code[c.offset + 2] << 16) |
                        (static_cast<uint32_t>(c.code[c.offset + 3]) << 24);
        EXPECT_STREQ(Disasm_Mnemonic(word), c.mnemonic);
    }
    // Without lookups, names fall back to numbers.
    auto call = Bytes({0xD9020000u, 3u});
    EXPECT_EQ(Disasm_OperandText(call.data(), 8, 0, DisasmNames{}), "3");
}

// The instructions take 12, 4 and 4 bytes, so they start at 0, 0x0C and 0x10 and the walk ends at
// 20. The loop ends only because each call returns a larger offset.
TEST(Disassembler, InstructionPrintsOneLineToTheSinkAndStepsOver) {
    auto code = Bytes({0xC0000000u, 0u, 0x40000000u, 0x840F0002u, 0x9C050000u});
    std::vector<std::string> lines;
    uint32_t offset = 0;
    while (offset < code.size())
        offset = Disasm_Instruction(code.data(), static_cast<uint32_t>(code.size()), offset, TestNames(),
                                    [&](const char* l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("push.d    2.000000\n"), std::string::npos);
    EXPECT_NE(lines[1].find("push.i.e  2\n"), std::string::npos);
    EXPECT_NE(lines[2].find(" 00000010 : "), std::string::npos);
    EXPECT_EQ(offset, 20u);
}

// A #line directive numbers its own line, and the lines after it count on from there: offset 5
// lies in the directive and gives 20, x gives 21 and y gives 22. The text is 20 characters long,
// so offset 20 is already past the end and gives -1.
TEST(SourceLines, LineNumbersFollowLineDirectives) {
    // Lines: "a", "b", "#line foo 20", "x", "y"; character offsets 0 1 2 3 4..15 16 17 18 19.
    static const char text[] = "a\nb\n#line foo 20\nx\ny";
    struct Case {
        uint32_t offset;
        int32_t line;
        const char* name;  // null: the name is left unchanged
    } cases[] = {
        {0, 1, nullptr}, {2, 2, nullptr}, {5, 20, "foo"}, {17, 21, "foo"}, {19, 22, "foo"}, {20, -1, nullptr},
        {1000, -1, nullptr},
    };
    for (const Case& c : cases) {
        CodeLineEntry e{0, c.offset};
        // Starts with a marker value to show that the lookup leaves the name alone when no
        // directive comes before the offset, or when the offset is out of range.
        std::string name = "untouched";
        EXPECT_EQ(Debug_SourceLine(&e, text, &name), c.line) << c.offset;
        EXPECT_EQ(name, c.name ? c.name : "untouched") << c.offset;
    }
    // A null entry also gives -1, and the name pointer may be null when the caller wants only the
    // number.
    EXPECT_EQ(Debug_SourceLine(nullptr, text, nullptr), -1);
}

// Three lines give four entries. The last one marks the end of the text, with start 21 equal to
// its length and no name.
TEST(SourceLines, ParsedEntries) {
    SourceLines* lines = SourceLines_Parse("one\n#line scr 7\nthree");
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->count, 4);
    EXPECT_EQ(lines->lines[0].start, 0);
    EXPECT_EQ(lines->lines[0].line, 1);
    // A later line starts at the newline that ends the line before it, so the second entry starts
    // at 3 and not at 4.
    EXPECT_EQ(lines->lines[1].start, 3);
    EXPECT_EQ(lines->lines[1].line, 7);
    EXPECT_STREQ(lines->lines[1].name, "scr");
    EXPECT_EQ(lines->lines[2].line, 8);
    EXPECT_EQ(lines->lines[3].start, 21);
    EXPECT_EQ(lines->lines[3].name, nullptr);
    // The caller owns the parsed table and has to release it with this call.
    SourceLines_Free(lines);
}

// The newline at offset 5 belongs to the second line, in keeping with the starts in the parsed
// table. An offset past the end gives the text of the last line, unlike Debug_SourceLine, which
// answers -1 there.
TEST(SourceLines, LineText) {
    static const char text[] = "first\nsecond line\n\xC3\xA9t\xC3\xA9";
    struct Case {
        uint32_t offset;
        const char* expect;
    } cases[] = {
        {0, "first"}, {4, "first"}, {5, "second line"}, {7, "second line"}, {19, "\xC3\xA9t\xC3\xA9"}, {21, "\xC3\xA9t\xC3\xA9"}, {500, "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CodeLineEntry e{0, c.offset};
        EXPECT_EQ(Debug_SourceLineText(&e, text), c.expect) << c.offset;
    }
    EXPECT_EQ(Debug_SourceLineText(nullptr, text), "<unknown source line>");
    // The text shown for an offset is that of the line the lookup numbers it.
    for (uint32_t offset = 0; offset < 21; ++offset) {
        CodeLineEntry e{0, offset};
        const int32_t line = Debug_SourceLine(&e, text, nullptr);
        const char* const texts[] = {"first", "second line", "\xC3\xA9t\xC3\xA9"};
        // Stops the test before a line number below 1 could be used as an index into texts.
        ASSERT_GE(line, 1) << offset;
        EXPECT_EQ(Debug_SourceLineText(&e, text), texts[line - 1]) << offset;
    }

    // Long lines are cut at 255 bytes, never inside a character.
    static const std::string longText = std::string(254, 'a') + "\xC3\xA9zz";
    CodeLineEntry e{0, 3};
    EXPECT_EQ(Debug_SourceLineText(&e, longText.c_str()), std::string(254, 'a'));
}

namespace {

// Captures the secondary debug output channel for the life of the object.
struct CapturedDebugOutput {
    CapturedDebugOutput() {
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        // Keeps the disassembly out of the test's own console output while it is being captured.
        g_DebugOutputSinks.standardOutputSuppressed = true;
    }
    ~CapturedDebugOutput() { DebugOutput_ResetSinks(); }
    std::string Text() const { return DebugOutput_CapturedText(); }
};

}  // namespace

// Runs Disasm_Code, which takes its names from the global tables instead of from lookups passed
// in. The tables are copied first and put back at the end, so other tests see them unchanged.
TEST(Disassembler, InterpreterFormPrintsEveryInstructionOnTheDebugChannel) {
    static const char* const strings[] = {"zero", "one"};
    static const char* const debugStrings[] = {"dbg"};
    const CodeGameTables saved = g_CodeTables;
    g_CodeTables.strings = strings;
    g_CodeTables.stringCount = 2;
    g_CodeTables.debugStrings = debugStrings;
    g_CodeTables.debugStringCount = 1;
    // Another test may already have filled the builtin table, in which case the name of builtin 0
    // is not known here. Only when the table is empty does this test add its own function, check
    // its name and free the table again.
    const bool ownTable = g_BuiltinFunctionCount == 0;
    if (ownTable) Function_Add("first_builtin", nullptr, 0);

    // push.s #1, push.ds #0, push.s #7 (past the table), call.i builtin 0,
    // then a push.v cut off by the end of the code.
    auto code = Bytes({0xC0060000u, 1u, 0xC0070000u, 0u, 0xC0060000u, 7u, 0xD9020000u, 0u, 0xC0050000u});
    CapturedDebugOutput capture;
    Disasm_Code(code.data(), static_cast<uint32_t>(code.size()));
    std::string text = capture.Text();

    std::vector<std::string> lines;
    // Splits the captured text but keeps each newline, so the expected tails can include it. Text
    // without a final newline fails the check.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    // The null entry is the call line, whose text depends on who filled the builtin table. Index 7
    // lies past the two strings and prints as an empty quoted string.
    const char* const tails[] = {
        " 00000000 : 000006c001000000         push.s    \"one\"\n",
        " 00000008 : 000007c000000000         push.ds    \"dbg\"\n",
        " 00000010 : 000006c007000000         push.s    \"\"\n",
        nullptr,
        " 00000020 : 000005c0                 push.v    \n",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!tails[i]) continue;
        // Holds because the four instructions before the last take 8 bytes each, so line i starts
        // at i * 8.
        const uint32_t offset = static_cast<uint32_t>(i * 8);
        // The first ten characters of the prefix are the bracketed address. The tail supplies the
        // rest, including the offset column.
        EXPECT_EQ(lines[i], Prefix(code.data() + offset, offset).substr(0, 10) + tails[i]) << i;
    }
    if (ownTable) {
        EXPECT_NE(lines[3].find("call.i    first_builtin\n"), std::string::npos) << lines[3];
        Function_FreeTable();
    }
    g_CodeTables = saved;
}

// An empty DisasmSink sends the line to the debug channel, and the returned offset is the same as
// with a sink.
TEST(Disassembler, UnsetSinkMeansTheDebugChannel) {
    auto code = Bytes({0x9C050000u});
    CapturedDebugOutput capture;
    EXPECT_EQ(Disasm_Instruction(code.data(), 4, 0, DisasmNames{}, DisasmSink()), 4u);
    EXPECT_EQ(capture.Text(), Prefix(code.data(), 0) + "0000059c" + std::string(17, ' ') + "ret.v     \n");
}
