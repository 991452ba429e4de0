// Text -> words for every instruction family, and the assembler's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Assembler.h"
#include "Listing.h"

using namespace vorrel::assembler;

namespace {

// One row of an encoding table: a source text and the complete word list it must give, with
// operand words following their instruction word. A 64-bit operand takes two words, low half
// first: 1.5 is 0x3FF8000000000000, so its row ends 0x00000000, 0x3FF80000.
struct EncodeCase {
    const char* text;
    std::vector<uint32_t> words;
};

// Assembles each row on its own, so string indexes, symbol tables and byte positions start afresh
// per row and the rows can be reordered freely. The texts have no .code line; they rely on the
// default entry name of Asm_Assemble to get a block at all.
void CheckEncodings(const std::vector<EncodeCase>& cases, int version = 17) {
    for (const EncodeCase& c : cases) {
        AsmResult r = Asm_Assemble(c.text, "t.asm", version);
        // An ASSERT returns from this helper, so the first row that fails to assemble ends its
        // table, while a mere word mismatch below lets the remaining rows run.
        ASSERT_TRUE(r.ok()) << c.text << ": " << (r.errors.empty() ? "" : r.errors[0].Text());
        ASSERT_EQ(r.module.blocks.size(), 1u) << c.text;
        // Comparing whole vectors catches a missing or surplus operand word as well as a wrong
        // bit.
        EXPECT_EQ(r.module.blocks[0].words, c.words) << c.text;
    }
}

}  // namespace

// The top byte is the opcode, the next byte holds the type codes and the low 16 bits an immediate
// or a scope. After push.i the second suffix selects the type of a short form with its value in
// the low half: push.i.e 5 is 0x84, 0x0F, 0x0005. That half takes both signed and unsigned
// spellings, so 65535 and -1 both store 0xFFFF. The scopes are small negative numbers: local is
// -7, hence 0xFFF9.
TEST(AssemblerEncode, PushFamily) {
    CheckEncodings({
        {"push.d 1.5", {0xC0000000u, 0x00000000u, 0x3FF80000u}},
        {"push.d -0", {0xC0000000u, 0x00000000u, 0x80000000u}},
        {"push.d bits:0x7ff0000000000001", {0xC0000000u, 0x00000001u, 0x7FF00000u}},
        {"push.f 2.5", {0xC0010000u, 0x40200000u}},
        {"push.i 70000", {0xC0020000u, 70000u}},
        {"push.i -1", {0xC0020000u, 0xFFFFFFFFu}},
        {"push.l -2", {0xC0030000u, 0xFFFFFFFEu, 0xFFFFFFFFu}},
        {"push.b true", {0xC0040000u, 1u}},
        {"push.b false", {0xC0040000u, 0u}},
        {"push.s \"hi\"", {0xC0060000u, 1u}},  // string 0 is the entry name
        {"push.ds \"dbg\"", {0xC0070000u, 0u}},
        {"push.e -3", {0xC00FFFFDu}},
        {"pushv.v", {0x80050000u}},
        {"push.i.e 5", {0x840F0005u}},
        {"push.i.i -1", {0x8402FFFFu}},
        {"push.i.e 65535", {0x840FFFFFu}},
        {"push.l.v local.$i$", {0xC105FFF9u, 0xA0000000u}},
        {"push.l.v $i$", {0xC105FFF9u, 0xA0000000u}},
        {"push.g.v $g$", {0xC205FFFBu, 0xA0000000u}},
        {"push.b.v builtin.#3", {0xC305FFFAu, 0xA0000003u}},
    });
}

// The scope goes into the low half of the first word, and the second word carries the reference
// kind in its top bits. A #id is stored in the low bits, as in 5.#100001 with 0x186A1, whereas a
// $name$ leaves them zero and is recorded in the module's variable table instead. With two
// suffixes the first type takes the low nibble: pop.i.v has type byte 0x52, from v = 5 and i = 2.
TEST(AssemblerEncode, VariableReferences) {
    CheckEncodings({
        {"push.v self.$x$", {0xC005FFFFu, 0xA0000000u}},
        {"push.v $x$", {0xC005FFFFu, 0xA0000000u}},  // the disassembler's form: scope self
        {"push.v other.$x$ indexed", {0xC005FFFEu, 0x20000000u}},
        {"push.v popped.$x$ modify", {0xC0050000u, 0x90000000u}},
        {"push.v 5.#100001 instance", {0xC0050005u, 0xE00186A1u}},
        {"push.v -20.#7 bit27", {0xC005FFECu, 0xA8000007u}},
        {"push.v keyed.$x$ indexed modify", {0xC005FFF6u, 0x30000000u}},
        {"pop.v.v static.$x$", {0x4555FFF0u, 0xA0000000u}},
        {"pop.v.~ value.$x$", {0x4585FFF7u, 0xA0000000u}},
        {"pop.v.u argument.$x$", {0x4595FFF1u, 0xA0000000u}},
        {"pop.i.v localself.$x$", {0x4552FFF8u, 0xA0000000u}},
        {"pop.i.v 2684354560", {0x45520000u, 0xA0000000u}},  // the disassembler prints pop.i's word as a number
        {"pop.e.v 258", {0x455F0102u}},
        {"popv.v.v", {0x05550000u}},
    });
    // Each of these instructions takes two words, so they start at bytes 0, 8 and 16. The places
    // of a symbol are byte positions of the instruction word, not of the operand word after it,
    // and a name used twice keeps one table row with two places.
    AsmResult r = Asm_Assemble("push.v self.$a$\npush.v self.$b$\npop.v.v self.$a$");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.module.variables.size(), 2u);
    EXPECT_EQ(r.module.variables[0].name, "a");
    ASSERT_EQ(r.module.variables[0].places.size(), 2u);
    EXPECT_EQ(r.module.variables[0].places[0].position, 0u);
    EXPECT_EQ(r.module.variables[0].places[1].position, 16u);
    EXPECT_EQ(r.module.variables[1].places[0].position, 8u);
}

// The swap form of dup packs three fields into the low half: bit 15 as the marker, the depth from
// bit 11 and the count below it. For swap 1 2 that is 0x8000 + (2 << 11) + 1 = 0x9001. The
// comparison kind of set sits in bits 8 and up, so eq, kind 3, gives 0x0300 and gt, kind 6, gives
// 0x0600. A numeric type suffix such as .12 is used directly as the type code.
TEST(AssemblerEncode, StackArithmeticAndComparison) {
    CheckEncodings({
        {"dup.v", {0x86050000u}},
        {"dup.v 1", {0x86050001u}},
        {"dup.i swap 1 2", {0x86029001u}},
        {"conv.i.v", {0x07520000u}},
        {"add.i.d", {0x0C020000u}},
        {"mul.s.d", {0x08060000u}},
        {"div.l.l", {0x09330000u}},
        {"rem.i", {0x0A020000u}},  // a missing second type is .d
        {"neg.i", {0x11020000u}},
        {"not.b", {0x12040000u}},
        {"shr.i.i imm=0x8000", {0x14228000u}},
        {"set.d.d eq", {0x15000300u}},
        {"set.i.i gt", {0x15220600u}},
        {"set.v.v 0", {0x15550000u}},
        {"add.12.e", {0x0CFC0000u}},
    });
}

// Branch distances are written in bytes but stored as signed 23-bit word counts: -8 becomes -2,
// stored as 0x7FFFFE. Bit 23 marks the struct form of pushenv. The extended instructions share
// opcode 0xFF and differ by the selector in the low half, chkindex being -1, or 0xFFFF. A call
// keeps its argument count in the low half and its function in the second word, which stays zero
// when the function is given by name.
TEST(AssemblerEncode, CallsBranchesAndExtended) {
    CheckEncodings({
        {"call.i show(2)", {0xD9020002u, 0u}},
        {"call.i show", {0xD9020000u, 0u}},
        {"call.i 100003(1)", {0xD9020001u, 100003u}},
        {"call.v 3", {0x99050003u}},
        {"ret.v", {0x9C050000u}},
        {"exit.i", {0x9D020000u}},
        {"popz.v", {0x9E050000u}},
        {"top:\nb top", {0xB6000000u}},
        {"b next\nnext:", {0xB6000001u}},
        {"b 0x00000008", {0xB6000002u}},
        {"bt 0xfffffff8", {0xB77FFFFEu}},
        {"bf -4", {0xB87FFFFFu}},
        {"pushenv out struct\nout:", {0xBA800001u}},
        {"back:\npopenv back", {0xBB000000u}},
        {"popenv exit", {0xBBF00000u}},
        {"chkindex", {0xFF0FFFFFu}},
        {"chkindex -1", {0xFF0FFFFFu}},  // the disassembler prints the selector as operand
        {"pushaf", {0xFF0FFFFEu}},
        {"popaf", {0xFF0FFFFDu}},
        {"pushac", {0xFF0FFFFCu}},
        {"setowner", {0xFF0FFFFBu}},
        {"isstaticok", {0xFF0FFFFAu}},
        {"setstatic", {0xFF0FFFF9u}},
        {"savearef", {0xFF0FFFF8u}},
        {"restorearef", {0xFF0FFFF7u}},
        {"isnullish", {0xFF0FFFF6u}},
        {"pushref 0x0E000005", {0xFF02FFF5u, 0x0E000005u}},
        {"pushref @scr", {0xFF02FFF5u, 0u}},
        {"break", {0xFF0F0000u}},
        {"break 7", {0xFF0F0007u}},
        {"break t2=e", {0xFFFF0000u}},
        {".word 0x01020304 -1", {0x01020304u, 0xFFFFFFFFu}},
        {"L1: L2: ret.v ; two labels and a comment", {0x9C050000u}},
    });
    // Calls, pushref and push.i record their functions in one table, so show gets a single row for
    // its call at byte 0 and its reference at byte 8. The first two instructions take two words
    // each, which puts scr at 16.
    AsmResult r = Asm_Assemble("call.i show(1)\npushref @show\npush.i @scr");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.module.functions.size(), 2u);
    EXPECT_EQ(r.module.functions[0].name, "show");
    ASSERT_EQ(r.module.functions[0].places.size(), 2u);
    EXPECT_EQ(r.module.functions[0].places[1].position, 8u);
    EXPECT_EQ(r.module.functions[1].places[0].position, 16u);
}

// Special builtins are written as the disassembler prints them: framed
// names keep their "@@", "$" names are names, a single "@" marks a function
// reference; a listing of them assembles back to the same module.
TEST(AssemblerEncode, SpecialFunctionNames) {
    // Six spellings that must give six separate table rows, in order of first use. The telling one
    // is @@@CopyStatic@@: one leading @ is taken off as the reference mark and the framed name
    // @@CopyStatic@@ remains.
    const char* text =
        ".code make constructor=1\n"
        "call.i @@NewObject@@(2)\n"
        "call.i $PRINT(1)\n"
        "push.i @@SetStatic@@\n"
        "push.i @@@CopyStatic@@\n"
        "pushref @@This@@\n"
        "call.i @scr(0)\n";
    AsmResult r = Asm_Assemble(text, "t.asm", 17, "");
    // The streamed message is evaluated only when the assertion fails, so errors[0] is not touched
    // on an empty list.
    ASSERT_TRUE(r.ok()) << r.errors[0].Text();
    std::vector<std::string> names;
    for (const AsmSymbol& f : r.module.functions) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"@@NewObject@@", "$PRINT", "@@SetStatic@@", "@@CopyStatic@@", "@@This@@",
                                               "scr"}));
    ASSERT_EQ(r.module.entries.size(), 1u);
    EXPECT_TRUE(r.module.entries[0].constructor);

    // The listing has to be valid source in itself. Words alone would not prove the round trip,
    // since named functions leave zero in their operand word; the names are therefore compared row
    // by row as well.
    const std::string listing = Asm_ListModule(r.module);
    EXPECT_NE(listing.find(".code make constructor=1"), std::string::npos) << listing;
    AsmResult again = Asm_Assemble(listing, "l.asm", 17, "");
    ASSERT_TRUE(again.ok()) << again.errors[0].Text();
    EXPECT_EQ(again.module.blocks[0].words, r.module.blocks[0].words);
    ASSERT_EQ(again.module.functions.size(), r.module.functions.size());
    // The size check above must come first, as this loop indexes the second table by the length of
    // the first.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(again.module.functions[i].name, names[i]);
    EXPECT_TRUE(again.module.entries[0].constructor);
    // The constructor setting is range-checked: 2 is refused although the rest of the source is
    // valid.
    EXPECT_FALSE(Asm_Assemble(".code x constructor=2\nret.v", "t.asm", 17, "").ok());
}

// .code opens a new block, while .entry adds another entry point inside the current one. So inner
// shares block 0 with first, and "second one" is in block 1.
TEST(AssemblerEncode, EntriesAndDirectives) {
    AsmResult r = Asm_Assemble(
        ".vari globals=3 locals=4\n"
        ".string \"dup\"\n"
        ".string \"dup\"\n"
        ".code first args=2 locals=3 flags=5\n"
        "    push.s \"dup\"\n"
        "    push.s #1\n"
        ".entry inner args=1\n"
        "    b first_label\n"
        "first_label:\n"
        ".code \"second one\"\n"
        "    exit.i\n",
        "t.asm", 17, "");
    ASSERT_TRUE(r.ok()) << r.errors[0].Text();
    const AsmModule& m = r.module;
    ASSERT_EQ(m.entries.size(), 3u);
    EXPECT_EQ(m.entries[0].name, "first");
    // The argument count fills the low 13 bits and the flags start above it: 2 | (5 << 13) =
    // 40962. This is why args may not exceed 8191.
    EXPECT_EQ(m.entries[0].ArgumentWord(), 2 | (5 << 13));
    EXPECT_EQ(m.entries[0].locals, 3);
    EXPECT_EQ(m.entries[1].name, "inner");
    EXPECT_EQ(m.entries[1].block, 0u);
    // Two push.s instructions of two words each come before inner, which gives 4 words * 4 = 16
    // bytes.
    EXPECT_EQ(m.entries[1].offset, 16u);
    EXPECT_EQ(m.entries[2].name, "second one");
    EXPECT_EQ(m.entries[2].block, 1u);
    EXPECT_EQ(m.FindEntry("inner"), 1);
    EXPECT_EQ(m.FindEntry("none"), -1);
    // .string keeps duplicates as separate slots. Pushing "dup" by text finds the first, index 0,
    // and only #1 reaches the second. The branch to the label right after it is one word forward,
    // which shows that a label may stand at the very end of a block.
    EXPECT_EQ(m.blocks[0].words, (std::vector<uint32_t>{0xC0060000u, 0u, 0xC0060000u, 1u, 0xB6000001u}));
    EXPECT_EQ(m.globalCount, 3);
    EXPECT_EQ(m.localCount, 4);
    AsmVariCounts counts = Asm_VariCounts(m);
    EXPECT_EQ(counts.globals, 3u);
    EXPECT_EQ(counts.instances, 2u);
    EXPECT_EQ(counts.locals, 4u);

    // Several sources add to one module; labels belong to their block.
    AsmModule shared;
    // The three calls append to this one list, so its final size of 1 also proves that the first
    // two sources reported nothing.
    std::vector<AsmError> errors;
    EXPECT_TRUE(Asm_AddSource(shared, "a: b a", "one.asm", errors, "one"));
    // This reuses label a without a clash, because labels are resolved per block. Entry names are
    // shared by the whole module, which is why the next source is refused for its name.
    EXPECT_TRUE(Asm_AddSource(shared, "a: b a\npush.v self.$x$", "two.asm", errors, "two"));
    EXPECT_FALSE(Asm_AddSource(shared, "ret.v", "three.asm", errors, "one"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Text(), "three.asm:1: code entry 'one' defined twice");
    // The refused source left no entry behind.
    EXPECT_EQ(shared.entries.size(), 2u);
}

TEST(AssemblerErrors, ReportFileLineAndReason) {
    struct Case {
        const char* text;
        int line;
        const char* message;
        int version = 17;
    } cases[] = {
        {"frob.i", 1, "unknown mnemonic 'frob.i'"},
        {"ret.v\n\npush", 3, "'push' needs a type suffix"},
        {"add.q.d", 1, "unknown type suffix '.q'"},
        {"ret.v.v", 1, "too many type suffixes on 'ret.v.v'"},
        {"push.i.e 70000", 1, "immediate out of range (16 bits)"},
        {"push.i 4294967296", 1, "operand out of range (32 bits)"},
        {"push.d abc", 1, "bad operand 'abc' for type .d"},
        {"push.b maybe", 1, "bad operand 'maybe' for type .b"},
        {"push.s \"abc", 1, "unterminated string"},
        {"push.s \"a\\qb\"", 1, "unknown escape \\q in string"},
        {"push.s #3", 1, "string index #3 is past the end of the table"},
        {"push.v $x", 1, "bad variable name '$x'"},
        {"push.v x", 1, "bad variable 'x' (expected scope.$name$ or scope.#id)"},
        {"push.v moon.$x$", 1, "unknown scope 'moon'"},
        {"push.v self.#200000000", 1, "bad variable id '#200000000'"},
        {"push.v self.$x$ bit27", 1, "bit27 cannot be carried by a named variable reference"},
        {"push.v", 1, "missing variable"},
        {"call.f foo", 1, "call takes .i or .v"},
        {"call.i foo(x)", 1, "bad argument count in 'foo(x)'"},
        {"call.i foo(1", 1, "bad call operand 'foo(1'"},
        {"call.i", 1, "call needs a function"},
        {"b", 1, "branch needs a target"},
        {"ret.v\nb nowhere", 2, "undefined label 'nowhere'"},
        {"b 6", 1, "branch target 6 is not a multiple of 4"},
        {"b 0x1000000", 1, "branch target out of range"},
        {"b 9x", 1, "bad branch target '9x'"},
        {"L:\nL:", 2, "label 'L' defined twice (first on line 1)"},
        {"1abc: ret.v", 1, "bad label name '1abc'"},
        {"dup.v swap 4000 1", 1, "dup swap takes a count 0-2047 and a depth 0-15"},
        {"dup.v -1", 1, "dup count must be 0 to 32767"},
        {"set.d.d 99", 1, "comparison kind must be lt, le, eq, ne, ge, gt or 0 to 15"},
        {"chkindex -2", 1, "operand -2 does not match chkindex"},
        {"pushref", 1, "pushref needs an operand"},
        {"add.i.i junk", 1, "unexpected 'junk'"},
        {"add.i.i imm=zz", 1, "bad imm 'imm=zz'"},
        {"push.i 1 t1=d", 1, "t1 would change the operand size"},
        {".code", 1, ".code needs a name"},
        {".code x args=9000", 1, "args must be 0 to 8191"},
        {".code x speed=1", 1, "unexpected 'speed=1'"},
        {".entry x", 1, ".entry outside a .code block"},
        {".bogus", 1, "unknown directive '.bogus'"},
        {".word", 1, ".word needs at least one value"},
        {".word 0x100000000", 1, "bad word '0x100000000'"},
        {".string abc", 1, "expected a quoted string"},
        {"ret.v\n.version 14", 2, ".version must come before any code"},
        {"push.i.e 1", 1, "'push.i' needs format version 15 or later", 14},
        {"popz.v", 1, "'popz' needs format version 15 or later", 14},
        {"push.ds \"x\"", 1, "push.ds needs format version 15 or later", 14},
        {"push.v self.$x$ modify", 1, "the modify flag needs format version 15 or later", 14},
        {".code x args=1", 1, "args, locals and flags need format version 15 or later", 14},
        {".code x\n.entry y", 2, ".entry needs format version 15 or later", 14},
        {"set.d.d", 1, "set needs a comparison kind 1 to 6 in format version below 15", 14},
    };
    for (const Case& c : cases) {
        AsmResult r = Asm_Assemble(c.text, "bad.asm", c.version);
        ASSERT_FALSE(r.ok()) << c.text;
        // Only the first error is compared, so a row stays valid if the same text gives follow-up
        // errors. The full text is matched, which ties the file:line: prefix and the wording to
        // this table.
        EXPECT_EQ(r.errors[0].Text(), "bad.asm:" + std::to_string(c.line) + ": " + c.message) << c.text;
    }
}

// The same bare ret.v assembles in the encoding tables, where the last argument is left to its
// default. Here there is no entry to hold the code, and it must give exactly one error.
TEST(AssemblerErrors, CodeBeforeAnyEntryNeedsADefaultName) {
    AsmResult r = Asm_Assemble("ret.v", "x.asm", 17, "");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].Text(), "x.asm:1: code outside a .code entry");
}

TEST(AssemblerErrors, GarbageNeverCrashes) {
    // Lines made of the assembler's own vocabulary in random order, plus
    // random bytes: each gives errors or code, never a crash.
    const char* pieces[] = {"push", ".v", ".i", ".e", "self.", "$x$", "#", "\"", "\\", "(", ")", "9", "-",
                            "0x", ":", ";", " ", ".code", ".entry", "call", "b", "L", "=", "imm", "swap",
                            "pushref", "@", "popenv", "exit", ".word", "\xff", "\t", "1e999", "nan"};
    // A fixed seed makes each run produce the same texts, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods. Dropping eight of them
        // keeps the small remainders taken below from falling into a visible pattern.
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Zero pieces is a possible draw, so empty source is covered too.
        int n = static_cast<int>(next() % 12);
        for (int k = 0; k < n; ++k) {
            if (next() % 5 == 0)
                text += static_cast<char>(next() & 0xFF);
            else
                text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
            // Line breaks go in at random, so directives, labels and code also meet across lines.
            if (next() % 7 == 0) text += '\n';
        }
        // Both format versions are drawn, to reach the version checks as well. Whether the text
        // assembles is left open; a crash would end the test program.
        AsmResult r = Asm_Assemble(text, "fuzz.asm", next() % 2 ? 17 : 14);
        // Whatever is reported must still point to a real line, counted from 1.
        for (const AsmError& e : r.errors) EXPECT_GT(e.line, 0) << text;
    }
}

// Locals used beyond an entry's declared count: reported at the entry's
// .code line with the names; locals of other scopes, of another entry or
// within the count are not.
TEST(AssemblerCheck, LocalsBeyondTheDeclaredCountAreReported) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> errors;  // "line: names" per reported entry
    } cases[] = {
        {"none declared", ".code m\npush.i.e 1\npop.v.i local.$a$\npush.l.v local.$a$\nret.v\n", {"1: (a)"}},
        {"one too many",
         ".code m locals=1\npush.i.e 1\npop.v.i local.$a$\npush.i.e 2\npop.v.i local.$b$\npush.l.v local.$b$\nret.v\n",
         {"1: (a, b)"}},
        {"within the count",
         ".code m locals=2\npush.i.e 1\npop.v.i local.$a$\npush.l.v local.$a$\npush.v local.$b$\nret.v\n",
         {}},
        {"other scopes", ".code m\npush.v self.$a$\npop.v.v global.$b$\npush.v builtin.$c$\nret.v\n", {}},
        {"per entry",
         ".code m locals=1\npush.i.e 1\npop.v.i local.$a$\n.code n\npush.l.v local.$a$\nret.v\n",
         {"4: (a)"}},
        {"a shared block's second entry",
         ".code m locals=1\npush.i.e 1\npop.v.i local.$a$\n.entry n\npush.l.v local.$b$\nret.v\n",
         {"4: (b)"}},
    };
    for (const auto& c : cases) {
        AsmResult r = Asm_Assemble(c.text, "t.asm", 17, "");
        // The assembler itself accepts these sources; the excess shows only in the separate check
        // that follows.
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.errors[0].Text();
        const std::vector<AsmError> found = Asm_CheckLocals(r.module);
        // This must stop the test on a mismatch, because the loop indexes the expected list by the
        // number found.
        ASSERT_EQ(found.size(), c.errors.size()) << c.name;
        for (size_t i = 0; i < found.size(); ++i) {
            const std::string& want = c.errors[i];
            // "1: (a, b)" splits at the colon into the line "1" and, two characters on, the names
            // "(a, b)". The names are searched for within the message, so its other wording may
            // change.
            const std::string line = want.substr(0, want.find(':'));
            EXPECT_EQ(std::to_string(found[i].line), line) << c.name;
            EXPECT_NE(found[i].message.find(want.substr(want.find(':') + 2)), std::string::npos)
                << c.name << ": " << found[i].message;
            EXPECT_EQ(found[i].file, "t.asm");
        }
    }
}
