// Instruction word fields, sizes and the old-opcode conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Instruction.h"

// The word holds the opcode in its top byte, type2 in bits 20 to 23, type1 in bits 16 to 19 and a
// signed operand in the low half. In 0x07520000 the byte 0x52 therefore means type1 = 2 and type2
// = 5.
TEST(Instruction, FieldsOfAWord) {
    struct Case {
        uint32_t word;
        uint8_t opcode, type1, type2;
        int16_t operand;
        uint8_t handler;
    } cases[] = {
        {0xC005FFFFu, VMOP_PUSH, VMT_VARIABLE, VMT_DOUBLE, -1, VMH_PUSH},
        {0x4555FFF9u, VMOP_POP, VMT_VARIABLE, VMT_VARIABLE, -7, VMH_POP},
        {0x07520000u, VMOP_CONV, VMT_INT32, VMT_VARIABLE, 0, VMH_CONV},
        {0x15000300u, VMOP_SET, VMT_DOUBLE, VMT_DOUBLE, 0x300, VMH_SET},
        {0xD9020003u, VMOP_CALL, VMT_INT32, VMT_DOUBLE, 3, VMH_CALL},
        {0xFF0FFFF5u, VMOP_EXTENDED, VMT_IMMEDIATE, VMT_DOUBLE, VMX_PUSHREF, VMH_EXTENDED},
        {0x9E050000u, VMOP_POPZ, VMT_VARIABLE, VMT_DOUBLE, 0, VMH_POPZ},
    };
    for (const Case& c : cases) {
        VMInstruction in(c.word);
        EXPECT_EQ(in.opcode(), c.opcode) << std::hex << c.word;
        EXPECT_EQ(in.type1(), c.type1) << std::hex << c.word;
        EXPECT_EQ(in.type2(), c.type2) << std::hex << c.word;
        EXPECT_EQ(in.operand(), c.operand) << std::hex << c.word;
        EXPECT_EQ(in.handlerIndex(), c.handler) << std::hex << c.word;
        // Rebuilds the word from the expected fields, so packing and unpacking are checked against
        // each other. The cast turns a negative operand into its 16-bit pattern, -7 into 0xFFF9.
        EXPECT_EQ(VM_MakeWord(c.opcode, c.type1, c.type2, static_cast<uint16_t>(c.operand)), c.word);
    }
    // For a set instruction the comparison kind sits above the low byte of the operand: 0x0300 is
    // kind 3.
    EXPECT_EQ(VMInstruction(0x15000300u).compareKind(), VMCMP_EQ);
}

// The size is 4 bytes plus the operand. Opcode 0xC0 has bit 0x40, so a double gives 4 + 8 = 12 and
// an int32 gives 4 + 4 = 8. Opcode 0x80 lacks the bit and stays at 4 whatever its type. An
// immediate also stays at 4, since its value is in the word itself.
TEST(Instruction, SizeByOperandFlagAndType) {
    // Operand words follow only with opcode bit 0x40; their size comes from type1.
    struct Case {
        uint32_t word;
        uint32_t size;
    } cases[] = {
        {VM_MakeWord(VMOP_PUSH, VMT_DOUBLE, 0, 0), 12},
        {VM_MakeWord(VMOP_PUSH, VMT_INT64, 0, 0), 12},
        {VM_MakeWord(VMOP_PUSH, VMT_FLOAT, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_INT32, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_BOOL, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_VARIABLE, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_STRING, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_DEBUGSTRING, 0, 0), 8},
        {VM_MakeWord(VMOP_PUSH, VMT_IMMEDIATE, 0, 5), 4},
        {VM_MakeWord(VMOP_PUSH, VMT_DELETE, 0, 0), 4},
        {VM_MakeWord(VMOP_PUSH, 12, 0, 0), 4},
        {VM_MakeWord(VMOP_PUSHV, VMT_VARIABLE, 0, 0), 4},   // no operand flag
        {VM_MakeWord(VMOP_PUSHI, VMT_IMMEDIATE, 0, 7), 4},
        {VM_MakeWord(VMOP_CALL, VMT_INT32, 0, 2), 8},
        {VM_MakeWord(VMOP_CALLV, VMT_VARIABLE, 0, 2), 4},
        {VM_MakeWord(VMOP_ADD, VMT_DOUBLE, VMT_DOUBLE, 0), 4},
        {VM_MakeWord(VMOP_EXTENDED, VMT_INT32, 0, 0xFFF5), 8},  // pushref
        {VM_PAUSE_WORD, 4},
        {VM_BREAKPOINT_WORD, 4},
        {0xB6000010u, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(VM_InstructionSize(c.word), c.size) << std::hex << c.word;
}

// Bit 22 is the sign, so the range runs from -0x400000 to 0x3FFFFF words. An offset of -1 fills
// the field as 0x7FFFFF without touching bit 23 or the opcode, and branchBytes turns it into -4.
TEST(Instruction, BranchOffsetsAreSigned23BitWordCounts) {
    struct Case {
        int32_t words;
        uint32_t word;
    } cases[] = {{0, 0xB6000000u}, {1, 0xB6000001u}, {-1, 0xB67FFFFFu}, {-2, 0xB67FFFFEu},
                 {0x3FFFFF, 0xB63FFFFFu}, {-0x400000, 0xB6400000u}};
    for (const Case& c : cases) {
        EXPECT_EQ(VM_MakeBranch(VMOP_B, c.words), c.word);
        EXPECT_EQ(VMInstruction(c.word).branchWords(), c.words);
        EXPECT_EQ(VMInstruction(c.word).branchBytes(), c.words * 4);
    }
    // Bit 23 (the pushenv struct form) is not part of the offset.
    EXPECT_EQ(VMInstruction(0xBA800002u).branchWords(), 2);
    // The range is not symmetric: -0x400000 can be encoded, as the table above shows, but
    // +0x400000 cannot.
    EXPECT_TRUE(VM_BranchFits(0x3FFFFF));
    EXPECT_FALSE(VM_BranchFits(0x400000));
    EXPECT_FALSE(VM_BranchFits(-0x400001));
}

// Some opcode bytes share a name, such as 0x99 and 0xD9, so a name alone does not identify the
// byte.
TEST(Instruction, NamesAndSuffixes) {
    EXPECT_STREQ(VM_OpcodeName(0x84), "push.i");
    EXPECT_STREQ(VM_OpcodeName(0x99), "call");
    EXPECT_STREQ(VM_OpcodeName(0xD9), "call");
    EXPECT_STREQ(VM_OpcodeName(0x01), "unknown");
    EXPECT_FALSE(VM_IsKnownOpcode(0x01));
    EXPECT_TRUE(VM_IsKnownOpcode(0xFF));
    const char* extended[] = {"chkindex", "pushaf", "popaf", "pushac", "setowner", "isstaticok",
                              "setstatic", "savearef", "restorearef", "isnullish", "pushref"};
    // Selectors are negative and count down, so -1 maps to index 0 and -11 to index 10. Every
    // other selector tried here, 0, 5 and -12, is named break.
    for (int s = -1; s >= -11; --s) EXPECT_STREQ(VM_ExtendedName(static_cast<int16_t>(s)), extended[-s - 1]);
    EXPECT_STREQ(VM_ExtendedName(0), "break");
    EXPECT_STREQ(VM_ExtendedName(5), "break");
    EXPECT_STREQ(VM_ExtendedName(-12), "break");
    const char* suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds", ".~", ".u", "", "", "", "", "", ".e"};
    // Type values 10 to 14 have an empty suffix, and 15 is the immediate type with ".e".
    for (uint8_t t = 0; t < 16; ++t) EXPECT_STREQ(VM_TypeSuffix(t), suffixes[t]);
    EXPECT_EQ(VM_StackSlotSize(VMT_VARIABLE), 16u);
    EXPECT_EQ(VM_StackSlotSize(VMT_STRING), 8u);
    EXPECT_EQ(VM_StackSlotSize(VMT_BOOL), 4u);
}

TEST(Instruction, OldOpcodesUpgradeAndDowngrade) {
    // An old comparison with low bits 19 becomes set with kind 3; the flag
    // bits of the old byte survive.
    EXPECT_EQ(VM_UpgradeOldWord(0x13220000u), 0x15220300u);
    // 0xF3 is 0xE0 plus 19. The low five bits become 0x15 and the upper three stay, which gives
    // 0xF5.
    EXPECT_EQ(VM_UpgradeOldWord(0xF3000000u) >> 24, 0xF5u);
    // Every current opcode byte except push.l/g/b, push.i and popz goes back
    // to an old byte that upgrades to it again.
    const uint8_t noOldForm[] = {0xC1, 0xC2, 0xC3, 0x84, 0x9E};
    for (int op = 0; op < 256; ++op) {
        if (!VM_IsKnownOpcode(static_cast<uint8_t>(op))) continue;
        // The nonzero operand and the two different types show that the conversion carries the
        // rest of the word through unchanged.
        uint32_t word = VM_MakeWord(static_cast<uint8_t>(op), VMT_VARIABLE, VMT_INT32, 0x0123);
        // The operand of set holds the comparison kind, so it gets a word with kind 5 and nothing
        // in the low byte instead of the general pattern.
        if (op == VMOP_SET) word = VM_MakeWord(VMOP_SET, VMT_DOUBLE, VMT_DOUBLE, 0x0500);
        uint32_t old = 0;
        bool expectOld = std::find(std::begin(noOldForm), std::end(noOldForm), op) == std::end(noOldForm);
        // The converted word is used only after a true result. The assertion stops the test if the
        // result differs from the list.
        ASSERT_EQ(VM_DowngradeWord(word, &old), expectOld) << std::hex << op;
        if (expectOld) {
            EXPECT_EQ(VM_UpgradeOldWord(old), word) << std::hex << op;
        }
    }
    uint32_t old;
    EXPECT_FALSE(VM_DowngradeWord(VM_MakeWord(VMOP_SET, 0, 0, 0x0700), &old));  // no old comparison kind 7
}

// Pins the whole opcode table by value, using plain numbers instead of the named constants so that
// a changed constant is noticed. Bytes that share a handler, such as 0xC0 with 0x80 or 0x45 with
// 0x05, have rows of their own.
TEST(Instruction, EveryOpcodeByteHasItsMnemonicAndHandler) {
    struct Row {
        uint8_t byte;
        const char* mnemonic;
        uint8_t handler;
    } const rows[] = {
        {0xC0, "push", 0},     {0x80, "pushv", 0},    {0xC1, "push.l", 1},  {0xC2, "push.g", 2},
        {0xC3, "push.b", 3},   {0x84, "push.i", 4},   {0x45, "pop", 5},     {0x05, "popv", 5},
        {0x86, "dup", 6},      {0x07, "conv", 7},     {0x08, "mul", 8},     {0x09, "div", 9},
        {0x0A, "rem", 10},     {0x0B, "mod", 11},     {0x0C, "add", 12},    {0x0D, "sub", 13},
        {0x0E, "and", 14},     {0x0F, "or", 15},      {0x10, "xor", 16},    {0x11, "neg", 17},
        {0x12, "not", 18},     {0x13, "shl", 19},     {0x14, "shr", 20},    {0x15, "set", 21},
        {0xB6, "b", 22},       {0xB7, "bt", 23},      {0xB8, "bf", 24},     {0xD9, "call", 25},
        {0x99, "call", 25},    {0xBA, "pushenv", 26}, {0xBB, "popenv", 27}, {0x9C, "ret", 28},
        {0x9D, "exit", 29},    {0x9E, "popz", 30},
    };
    // Marks the bytes that have a row, so the last loop can require all others below 0xFF to be
    // unknown. Adding an opcode therefore means adding a row here.
    bool listed[256] = {};
    for (const Row& r : rows) {
        listed[r.byte] = true;
        EXPECT_STREQ(VM_OpcodeName(r.byte), r.mnemonic) << std::hex << int(r.byte);
        // The word has only its opcode byte set, and the expected mnemonic carries no type suffix.
        EXPECT_STREQ(Disasm_Mnemonic(static_cast<uint32_t>(r.byte) << 24), r.mnemonic) << std::hex << int(r.byte);
        EXPECT_EQ(VMInstruction(static_cast<uint32_t>(r.byte) << 24).handlerIndex(), r.handler) << std::hex << int(r.byte);
        EXPECT_TRUE(VM_IsKnownOpcode(r.byte));
    }
    // The extended byte names its operation by the selector and uses the last handler.
    EXPECT_EQ(VMInstruction(0xFF000000u).handlerIndex(), VMH_EXTENDED);
    EXPECT_STREQ(Disasm_Mnemonic(0xFF0FFFF5u), "pushref");
    EXPECT_STREQ(Disasm_Mnemonic(0xFF0F0005u), "break");
    // Stops before 0xFF, whose name depends on the selector and is checked just above.
    for (int b = 0; b < 0xFF; ++b) {
        if (listed[b]) continue;
        EXPECT_STREQ(Disasm_Mnemonic(static_cast<uint32_t>(b) << 24), "unknown") << std::hex << b;
        EXPECT_FALSE(VM_IsKnownOpcode(static_cast<uint8_t>(b))) << std::hex << b;
    }
}

// Slot and operand widths are separate. A variable takes 16 bytes on the stack but is named by a
// 4-byte operand, strings take 8 and 4, and an immediate takes a 4-byte slot with no operand word.
TEST(Instruction, StackSlotAndOperandWidthsByType) {
    // type: stack slot bytes, operand bytes after a word with bit 0x40
    const uint32_t widths[16][2] = {
        {8, 8}, {4, 4}, {4, 4}, {8, 8}, {4, 4}, {16, 4}, {8, 4}, {8, 4},
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 0},
    };
    for (uint8_t t = 0; t < 16; ++t) {
        EXPECT_EQ(VM_StackSlotSize(t), widths[t][0]) << int(t);
        EXPECT_EQ(VM_OperandSize(t), widths[t][1]) << int(t);
        // The disassembler has its own size function, which must agree with the VM's for all 16
        // types. Otherwise a listing would step to different offsets than VM_InstructionSize
        // gives.
        EXPECT_EQ(Disasm_OperandSize(t), widths[t][1]) << int(t);
    }
}
