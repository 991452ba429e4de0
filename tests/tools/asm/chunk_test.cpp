// Chunk bodies against hand-computed bytes, and a reference-chain walk done
// the way the loader does it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Assembler.h"
#include "vm/interpreter/Instruction.h"

using namespace vorrel::assembler;

namespace {

// Turns each 32-bit word into four bytes, lowest byte first, so expected images can be written as
// words: 0x208 becomes 08 02 00 00.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Inverse of Wr for one little-endian word, with no bounds check, so at + 3 must lie inside the
// vector. The top byte is widened to unsigned before its shift, since a byte of 0x80 or more
// shifted by 24 would not fit in an int.
uint32_t Rd(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Overwrites four existing bytes and never grows the vector, so the image must already hold the
// word at this offset.
void Wr(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Strings a, x, f at fixed image offsets.
const std::map<std::string, uint32_t> kTexts{{"a", 0x100}, {"x", 0x104}, {"f", 0x108}};
// The map's at() throws for a text outside the table, so a chunk writer that asks for an
// unexpected string fails the test instead of writing a zero offset.
AsmStringOffset Texts() {
    return [](std::string_view t) { return kTexts.at(std::string(t)); };
}

const char* const kSmall =
    ".code a\n"
    "    push.v self.$x$\n"
    "    call.i f(0)\n"
    "    pop.v.v self.$x$\n"
    "    ret.v\n";

}  // namespace

TEST(Chunks, CurrentLayoutBytes) {
    std::string text = std::string(kSmall);
    // The new header line replaces the seven characters of ".code a". Its numbers come back packed
    // in the entry word 0x00010002, with locals=2 in the low half and args=1 in the high half.
    text.replace(text.find(".code a"), 7, ".code a args=1 locals=2");
    AsmResult r = Asm_Assemble(text, "small.asm", 17, "");
    ASSERT_TRUE(r.ok());
    AsmCodeLayout layout;
    // The chunk body is placed at 0x200, and the offsets inside it are absolute except the entry's
    // fourth word. That word counts from its own position: 0x208 + 12 + 8 gives the block at
    // 0x21C.
    std::vector<uint8_t> code = Asm_WriteCODE(r.module, 0x200, Texts(), &layout);
    // count, offset of the entry, the 20-byte entry, then the block at 0x21C:
    // the x chain goes 0x21C -> 0x22C (distance 16) and ends there.
    std::vector<uint8_t> expected = Le({1, 0x208,
                                        0x100, 28, 0x00010002u, 8, 0,
                                        0xC005FFFFu, 0xA0000010u, 0xD9020000u, 0, 0x4555FFFFu, 0xA0000000u,
                                        0x9C050000u});
    EXPECT_EQ(code, expected);
    EXPECT_EQ(layout.blockOffsets, std::vector<uint32_t>{0x21C});
    EXPECT_EQ(layout.entryOffsets, std::vector<uint32_t>{0x208});

    // globals = instances-at-least-2 rule, locals from the entry; one variable
    // with two references, first at 0x21C.
    EXPECT_EQ(Asm_WriteVARI(r.module, layout, Texts()), Le({1, 2, 2, 0x104, 0, 0, 2, 0x21C}));
    // FUNC points at the operand word of the call.
    EXPECT_EQ(Asm_WriteFUNC(r.module, layout, Texts()), Le({1, 0x108, 1, 0x228}));
}

// Same source at version 14. The entry is only name and length, so the code starts at 0x208 + 8 =
// 0x210. The VARI and FUNC bodies have no header words and use three words per name: text offset,
// reference count, first reference.
TEST(Chunks, OldLayoutBytes) {
    AsmResult r = Asm_Assemble(kSmall, "small.asm", 14, "");
    ASSERT_TRUE(r.ok()) << r.errors[0].Text();
    AsmCodeLayout layout;
    std::vector<uint8_t> code = Asm_WriteCODE(r.module, 0x200, Texts(), &layout);
    // The bytecode follows the entry's name and length, in the old opcode
    // numbering (call 0xD9 -> 0xDA, pop 0x45 -> 0x41, ret 0x9C -> 0x9D).
    std::vector<uint8_t> expected = Le({1, 0x208, 0x100, 28,
                                        0xC005FFFFu, 0xA0000010u, 0xDA020000u, 0, 0x4155FFFFu, 0xA0000000u,
                                        0x9D050000u});
    EXPECT_EQ(code, expected);
    EXPECT_EQ(Asm_WriteVARI(r.module, layout, Texts()), Le({0x104, 2, 0x210}));
    // The old FUNC layout names the instruction, not its operand word.
    EXPECT_EQ(Asm_WriteFUNC(r.module, layout, Texts()), Le({0x108, 1, 0x218}));
}

// With the body at 0x40, the count and three offsets fill 16 bytes, so the first record starts at
// 0x50. Its length, two letters, NUL and one padding byte take 8 bytes, which puts the next record
// at 0x58.
TEST(Chunks, StringTable) {
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> body = Asm_WriteSTRG({"ab", "", "xyz"}, 0x40, &offsets);
    // count, three record offsets, then {length, bytes, NUL} records on
    // 4-byte boundaries.
    std::vector<uint8_t> expected = Le({3, 0x50, 0x58, 0x60, 2});
    for (uint8_t c : {'a', 'b', '\0', '\0'}) expected.push_back(c);
    for (uint8_t c : Le({0})) expected.push_back(c);
    // An empty string still gets its NUL. Three padding bytes then bring the following record to
    // 0x60.
    expected.push_back(0);
    for (uint8_t c : {'\0', '\0', '\0'}) expected.push_back(c);
    for (uint8_t c : Le({3})) expected.push_back(c);
    for (uint8_t c : {'x', 'y', 'z', '\0'}) expected.push_back(c);
    EXPECT_EQ(body, expected);
    // The returned offsets point at the text, while the table inside the chunk points at the
    // length word, so they differ by 4: 0x50 against 0x54.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0x54, 0x5C, 0x64}));
}

// Walks the chains of written chunks as the loader does and checks that
// the patched code equals the assembler's linked blocks.
class LoaderPatch : public ::testing::TestWithParam<int> {};

// Builds a small image, replaces the chain distances with ids, upgrades old opcodes where needed,
// and compares each entry's bytes with Asm_LinkBlock. Names are used in both code entries, so the
// chains are walked over the whole image and not block by block.
TEST_P(LoaderPatch, PatchedImageEqualsLinkedBlocks) {
    const int version = GetParam();
    const bool current = version >= 15;
    std::string program = std::string(current ? "" : "") +
                          ".code one\n"
                          "    push.v self.$x$\n"
                          "    call.i f(1)\n"
                          "    pushenv out\n"
                          "    pop.v.v other.$y$ indexed\n"
                          "    push.v global.$x$\n"
                          "out:\n"
                          "    popenv out\n" +
                          std::string(current ? "    pushref @f\n    push.i @g\n" : "") +
                          "    ret.v\n"
                          ".code two\n"
                          "    call.i g(0)\n"
                          "    pop.v.v self.$x$\n"
                          "    call.i f(2)\n"
                          "    exit.i\n";
    AsmResult r = Asm_Assemble(program, "p.asm", version, "");
    ASSERT_TRUE(r.ok()) << r.errors[0].Text();
    const AsmModule& m = r.module;

    // Image: STRG at 8, CODE after it, VARI and FUNC bodies kept apart.
    std::vector<uint32_t> textOffsets;
    // The eight leading bytes make vector indexes equal to image offsets, because the string chunk
    // is told it starts at 8. They also keep 0 from being the offset of a real text.
    std::vector<uint8_t> image(8, 0);
    std::vector<uint8_t> strg = Asm_WriteSTRG(m.strings, 8, &textOffsets);
    image.insert(image.end(), strg.begin(), strg.end());
    // Finds a text by linear search in the module's string list and answers 0 when it is absent.
    // The variable walk below treats a name of 0 as the end of its list.
    AsmStringOffset ref = [&](std::string_view t) {
        for (size_t i = 0; i < m.strings.size(); ++i)
            if (m.strings[i] == t) return textOffsets[i];
        return 0u;
    };
    // The base must be taken before the code is appended, because the writer turns it into
    // absolute offsets. WriteCODE also has to run before the VARI and FUNC writers, which read the
    // layout it fills in.
    uint32_t codeAt = static_cast<uint32_t>(image.size());
    AsmCodeLayout layout;
    std::vector<uint8_t> code = Asm_WriteCODE(m, codeAt, ref, &layout);
    image.insert(image.end(), code.begin(), code.end());
    std::vector<uint8_t> vari = Asm_WriteVARI(m, layout, ref);
    std::vector<uint8_t> func = Asm_WriteFUNC(m, layout, ref);

    std::map<std::string, int32_t> varIds{{"x", 100000}, {"y", 7}};
    std::map<std::string, int32_t> funcIds{{"f", 100002}, {"g", 12}};
    // Reads up to the NUL that ends each string record, so the offset must point at the text and
    // not at its length word.
    auto text = [&](uint32_t at) { return std::string(reinterpret_cast<const char*>(&image[at])); };

    // Variables.
    size_t p = current ? 12 : 0;
    size_t entrySize = current ? 20 : 12;
    while (p + entrySize <= vari.size()) {
        uint32_t name = Rd(vari, p);
        if (name == 0) break;
        uint32_t count = Rd(vari, p + (current ? 12 : 4));
        uint32_t place = Rd(vari, p + (current ? 16 : 8));
        // The id depends on the name alone, so self.$x$ and global.$x$ are both patched with
        // 100000.
        int32_t id = varIds.at(text(name));
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t old = Rd(image, place + 4);
            // The distance is a signed field of 28 bits in the current layout and 29 in the old
            // one. Shifting up drops the flag bits and shifting back restores the sign: 0xA0000010
            // gives 16 either way.
            int32_t distance = current ? static_cast<int32_t>(old << 4) >> 4 : static_cast<int32_t>(old << 3) >> 3;
            // The top five bits are kept and the id goes into the low 27, so an id must be below
            // 0x08000000. The old word has to be read first, because this write destroys the
            // distance to the next reference.
            Wr(image, place + 4, (old & 0xF8000000u) | static_cast<uint32_t>(id));
            place += static_cast<uint32_t>(distance);
        }
        p += entrySize;
    }
    // Functions.
    size_t n = current ? Rd(func, 0) : func.size() / 12;
    for (size_t i = 0; i < n; ++i) {
        size_t e = (current ? 4 : 0) + 12 * i;
        int32_t id = funcIds.at(text(Rd(func, e)));
        uint32_t count = Rd(func, e + 4);
        uint32_t place = Rd(func, e + 8);
        for (uint32_t k = 0; k < count; ++k) {
            // Current chains run from operand word to operand word, old ones from instruction to
            // instruction. Function operands carry no flag bits here, so the whole word is the
            // distance.
            uint32_t operandAt = current ? place : place + 4;
            uint32_t old = Rd(image, operandAt);
            uint32_t value = static_cast<uint32_t>(id);
            // A low half of 0xFFF5 in the word before the operand marks pushref, whose linked
            // function id carries 0x05000000. The call.i and push.i references to the same
            // function get the plain id.
            if (current && (Rd(image, place - 4) & 0xFFFF) == 0xFFF5) value |= 0x05000000u;
            Wr(image, operandAt, value);
            place += old;
        }
    }
    // Old bytecode is upgraded in place.
    AsmResolver resolver;
    resolver.variableId = [&](std::string_view s) { return varIds.at(std::string(s)); };
    resolver.functionId = [&](std::string_view s) { return funcIds.at(std::string(s)); };
    for (size_t e = 0; e < m.entries.size(); ++e) {
        uint32_t entry = layout.entryOffsets[e];
        uint32_t length = Rd(image, entry + 4);
        // The current entry's fourth word is an offset from itself, whereas old code follows the
        // name and length directly.
        uint32_t start = current ? entry + 12 + Rd(image, entry + 12) : entry + 8;
        if (!current) {
            for (uint32_t pos = 0; pos < length;) {
                uint32_t old = Rd(image, start + pos);
                Wr(image, start + pos, VM_UpgradeOldWord(old));
                // The step uses the size of the upgraded word, because the size rules apply to the
                // current numbering. Operand words are stepped over, so patched ids are never
                // taken for opcodes.
                pos += VM_InstructionSize(VM_UpgradeOldWord(old));
            }
        }
        std::vector<uint8_t> patched(image.begin() + start, image.begin() + start + length);
        EXPECT_EQ(patched, Asm_LinkBlock(m, m.entries[e].block, resolver)) << m.entries[e].name;
    }
}

// One version on each side of the limit at 15, so both branches of the walk run.
INSTANTIATE_TEST_SUITE_P(BothLayouts, LoaderPatch, ::testing::Values(17, 14));

// A source without a .code line is linked here as block 0. All three instructions name f, but only
// the operand of pushref gets the 0x05000000 mark.
TEST(Chunks, LinkMarksFunctionReferencesOfPushref) {
    AsmResult r = Asm_Assemble("pushref @f\ncall.i f(0)\npush.i @f");
    ASSERT_TRUE(r.ok());
    AsmResolver resolver;
    resolver.functionId = [](std::string_view) { return 100004; };
    std::vector<AsmError> errors;
    EXPECT_EQ(Asm_LinkBlock(r.module, 0, resolver, &errors),
              Le({0xFF02FFF5u, 0x05000000u | 100004u, 0xD9020000u, 100004u, 0xC0020000u, 100004u}));
    EXPECT_TRUE(errors.empty());

    // Unknown names are reported and left as 0.
    AsmResolver none;
    Asm_LinkBlock(r.module, 0, none, &errors);
    // f is referenced three times, yet one error is expected, so an unknown name is reported once
    // per link.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "unknown function 'f'");
}

TEST(Chunks, LayoutErrors) {
    AsmModule m;
    // The module is built by hand instead of through Asm_Assemble, so the version is set here. At
    // 14 the writer has to convert opcodes to the old numbering.
    m.formatVersion = 14;
    std::vector<AsmError> errors;
    ASSERT_TRUE(Asm_AddSource(m, ".word 0x9E050000", "raw.asm", errors, "raw"));
    EXPECT_THROW(Asm_WriteCODE(m, 0, nullptr, nullptr), AsmLayoutError);  // popz has no old form
    EXPECT_THROW(Asm_WriteCODE(m, 0xFFFFFFF0u, nullptr, nullptr), AsmLayoutError);  // past 4 GiB
}
