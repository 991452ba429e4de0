// The bytecode instruction word: field layout, opcode bytes, data types,
// extended operations and instruction sizes. Every piece of code that reads
// or writes bytecode (interpreter, linker, disassembler, assembler) takes the
// encoding from here.
//
// An instruction is one 32-bit little-endian word, optionally followed by
// operand words:
//   bits 0-15   signed 16-bit immediate (argument count, scope, selector...)
//   bits 16-19  type1: data type of the first (top of stack) operand
//   bits 20-23  type2: data type of the second operand (conv: target type)
//   bits 24-31  opcode byte; bit 0x40 of the byte: operand words follow
// Branches (b, bt, bf, pushenv, popenv) use bits 0-22 as a signed count of
// 4-byte words from the branch's own position instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/FunctionIndex.h"

// Opcode bytes. The handler is chosen by the low five bits of the byte.
enum VMOpcode : uint8_t {
    VMOP_POPV = 0x05,
    VMOP_CONV = 0x07,
    VMOP_MUL = 0x08,
    VMOP_DIV = 0x09,
    VMOP_REM = 0x0A,
    VMOP_MOD = 0x0B,
    VMOP_ADD = 0x0C,
    VMOP_SUB = 0x0D,
    VMOP_AND = 0x0E,
    VMOP_OR = 0x0F,
    VMOP_XOR = 0x10,
    VMOP_NEG = 0x11,
    VMOP_NOT = 0x12,
    VMOP_SHL = 0x13,
    VMOP_SHR = 0x14,
    VMOP_SET = 0x15,
    VMOP_POP = 0x45,
    VMOP_PUSHV = 0x80,
    VMOP_PUSHI = 0x84,
    VMOP_DUP = 0x86,
    VMOP_CALLV = 0x99,
    VMOP_RET = 0x9C,
    VMOP_EXIT = 0x9D,
    VMOP_POPZ = 0x9E,
    VMOP_B = 0xB6,
    VMOP_BT = 0xB7,
    VMOP_BF = 0xB8,
    VMOP_PUSHENV = 0xBA,
    VMOP_POPENV = 0xBB,
    VMOP_PUSH = 0xC0,
    VMOP_PUSHLOC = 0xC1,
    VMOP_PUSHGLB = 0xC2,
    VMOP_PUSHBLTN = 0xC3,
    VMOP_CALL = 0xD9,
    VMOP_EXTENDED = 0xFF,
};

// Opcode byte bits.
constexpr uint8_t VMOP_FLAG_OPERANDS = 0x40;  // operand words follow the word
constexpr uint8_t VMOP_FLAG_BRANCH = 0x20;    // bits 0-22 are a branch offset

// Handler indexes (opcode & 0x1F) of the fixed handler table.
enum VMHandlerIndex : uint8_t {
    VMH_PUSH = 0,
    VMH_PUSHLOC = 1,
    VMH_PUSHGLB = 2,
    VMH_PUSHBLTN = 3,
    VMH_PUSHI = 4,
    VMH_POP = 5,
    VMH_DUP = 6,
    VMH_CONV = 7,
    VMH_MUL = 8,
    VMH_DIV = 9,
    VMH_REM = 10,
    VMH_MOD = 11,
    VMH_ADD = 12,
    VMH_SUB = 13,
    VMH_AND = 14,
    VMH_OR = 15,
    VMH_XOR = 16,
    VMH_NEG = 17,
    VMH_NOT = 18,
    VMH_SHL = 19,
    VMH_SHR = 20,
    VMH_SET = 21,
    VMH_B = 22,
    VMH_BT = 23,
    VMH_BF = 24,
    VMH_CALL = 25,
    VMH_PUSHENV = 26,
    VMH_POPENV = 27,
    VMH_RET = 28,
    VMH_EXIT = 29,
    VMH_POPZ = 30,
    VMH_EXTENDED = 31,
    VMH_COUNT = 32,
};

// Data types of type1 / type2.
enum VMDataType : uint8_t {
    VMT_DOUBLE = 0,      // .d
    VMT_FLOAT = 1,       // .f
    VMT_INT32 = 2,       // .i
    VMT_INT64 = 3,       // .l
    VMT_BOOL = 4,        // .b
    VMT_VARIABLE = 5,    // .v  whole value; as operand word a variable reference
    VMT_STRING = 6,      // .s  as operand word an index into the string table
    VMT_DEBUGSTRING = 7, // .ds string of the second text table (push only)
    VMT_DELETE = 8,      // .~  value type of pop.v: delete the variable
    VMT_UNSET = 9,       // .u  value type of pop.v: pops nothing, writes the unset value
    VMT_IMMEDIATE = 15,  // .e  16-bit immediate in bits 0-15
};

// Selectors of the extended word (opcode 0xFF), from the signed 16-bit field.
enum VMExtendedOp : int16_t {
    VMX_BREAK = 0,  // any selector not listed below
    VMX_CHKINDEX = -1,
    VMX_PUSHAF = -2,
    VMX_POPAF = -3,
    VMX_PUSHAC = -4,
    VMX_SETOWNER = -5,
    VMX_ISSTATICOK = -6,
    VMX_SETSTATIC = -7,
    VMX_SAVEAREF = -8,
    VMX_RESTOREAREF = -9,
    VMX_ISNULLISH = -10,
    VMX_PUSHREF = -11,
};
constexpr int VMX_FIRST = -11;  // lowest named selector

// Comparison kinds of set (bits 8-11 of the word).
enum VMCompare : uint8_t {
    VMCMP_LT = 1,
    VMCMP_LE = 2,
    VMCMP_EQ = 3,
    VMCMP_NE = 4,
    VMCMP_GE = 5,
    VMCMP_GT = 6,
};

// Scope codes of variable access (16-bit operand, or popped from the stack).
enum VMScope : int16_t {
    VMSCOPE_SELF = -1,
    VMSCOPE_OTHER = -2,
    VMSCOPE_ALL = -3,
    VMSCOPE_NOONE = -4,
    VMSCOPE_GLOBAL = -5,
    VMSCOPE_BUILTIN = -6,
    VMSCOPE_LOCAL = -7,
    VMSCOPE_LOCAL_OR_SELF = -8,
    VMSCOPE_STACK_VALUE = -9,
    VMSCOPE_KEYED = -10,
    VMSCOPE_CAPTURED_ARG = -13,
    VMSCOPE_UNSET = -14,
    VMSCOPE_ARGUMENT = -15,
    VMSCOPE_STATIC = -16,
};

// Variable reference word (operand word of push.v, pop.v, pop.i, push.l,
// push.g, push.b).
constexpr uint32_t VMVAR_ID_MASK = 0x07FFFFFFu;       // bits 0-26
constexpr uint32_t VMVAR_MODIFY = 1u << 28;           // read in order to write through
constexpr uint32_t VMVAR_SCOPE_IN_WORD = 1u << 29;    // scope is the 16-bit operand
constexpr uint32_t VMVAR_INSTANCE_SCOPE = 1u << 30;   // add INSTANCE_ID_BASE to the scope
constexpr uint32_t VMVAR_NO_INDEX = 1u << 31;         // the whole variable
constexpr uint32_t VMVAR_FLAGS_MASK = 0xF8000000u;    // bits kept by reference patching


// Extended-word break patterns.
constexpr uint32_t VM_BREAKPOINT_WORD = 0xFFFF0000u;  // written by the debugger
constexpr uint32_t VM_PAUSE_WORD = 0xFF0F0000u;       // used by the interpreter

// popenv with this type byte leaves the with-block (no branch).
constexpr uint8_t VM_POPENV_EXIT_TYPEBYTE = 0xF0;
// pushenv with bit 23 set: the target is the struct value on the stack.
constexpr uint32_t VM_PUSHENV_STRUCT_BIT = 1u << 23;

// The fields of one instruction word.
struct VMInstruction {
    uint32_t word;

    constexpr VMInstruction() : word(0) {}
    constexpr explicit VMInstruction(uint32_t w) : word(w) {}

    constexpr uint8_t opcode() const { return static_cast<uint8_t>(word >> 24); }
    constexpr uint8_t type1() const { return static_cast<uint8_t>((word >> 16) & 0xF); }
    constexpr uint8_t type2() const { return static_cast<uint8_t>((word >> 20) & 0xF); }
    constexpr uint8_t typeByte() const { return static_cast<uint8_t>(word >> 16); }
    constexpr int16_t operand() const { return static_cast<int16_t>(word & 0xFFFF); }
    constexpr uint16_t operandBits() const { return static_cast<uint16_t>(word & 0xFFFF); }
    constexpr uint8_t handlerIndex() const { return opcode() & 0x1F; }
    constexpr bool hasOperandWords() const { return (opcode() & VMOP_FLAG_OPERANDS) != 0; }
    constexpr bool isBranch() const { return (opcode() & VMOP_FLAG_BRANCH) != 0; }
    // set: comparison kind in bits 8-11.
    constexpr uint8_t compareKind() const { return static_cast<uint8_t>((word >> 8) & 0xF); }
    // Signed 23-bit word count of a branch.
    constexpr int32_t branchWords() const {
        return static_cast<int32_t>((word & 0x7FFFFFu) ^ 0x400000u) - 0x400000;
    }
    constexpr int32_t branchBytes() const { return branchWords() * 4; }
};

// Builds a word from its fields.
constexpr uint32_t VM_MakeWord(uint8_t opcode, uint8_t type1, uint8_t type2, uint16_t operand) {
    return (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(type2 & 0xF) << 20) |
           (static_cast<uint32_t>(type1 & 0xF) << 16) | operand;
}

// Builds a branch word; the offset is in 4-byte words and must fit in 23
// signed bits (VM_BranchFits).
constexpr uint32_t VM_MakeBranch(uint8_t opcode, int32_t words) {
    return (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
}
constexpr bool VM_BranchFits(int64_t words) { return words >= -0x400000 && words <= 0x3FFFFF; }

// Bytes of operand data after a word with bit 0x40 set, by type1:
// 8 for d and l, 4 for f, i, b, v, s, ds, 0 otherwise.
constexpr uint32_t VM_OperandSize(uint8_t type1) {
    switch (type1 & 0xF) {
        case VMT_DOUBLE:
        case VMT_INT64:
            return 8;
        case VMT_FLOAT:
        case VMT_INT32:
        case VMT_BOOL:
        case VMT_VARIABLE:
        case VMT_STRING:
        case VMT_DEBUGSTRING:
            return 4;
        default:
            return 0;
    }
}

// Total size in bytes of the instruction that starts with this word.
constexpr uint32_t VM_InstructionSize(uint32_t word) {
    VMInstruction in(word);
    return 4 + (in.hasOperandWords() ? VM_OperandSize(in.type1()) : 0);
}

// Width in bytes of a value-stack slot of a data type (0 for the pop.v
// value types and unknown codes).
constexpr uint32_t VM_StackSlotSize(uint8_t type) {
    switch (type & 0xF) {
        case VMT_DOUBLE:
        case VMT_INT64:
        case VMT_STRING:
        case VMT_DEBUGSTRING:
            return 8;
        case VMT_FLOAT:
        case VMT_INT32:
        case VMT_BOOL:
        case VMT_IMMEDIATE:
            return 4;
        case VMT_VARIABLE:
            return 16;
        default:
            return 0;
    }
}

// Name of an extended operation by its selector ("break" for any selector
// not listed).
const char* VM_ExtendedName(int16_t selector);

// Mnemonic of an opcode byte ("unknown" for bytes not in the table; 0xFF
// gives "break", use VM_ExtendedName for its selector).
const char* VM_OpcodeName(uint8_t opcode);

// Type suffix including the dot (".d" ... ".e"), "" for codes without one.
const char* VM_TypeSuffix(uint8_t type);

// True when the byte is one of the opcodes of the instruction set.
bool VM_IsKnownOpcode(uint8_t opcode);

// Old bytecode (format version below 15): the opcode byte's low five bits
// are converted through this table.
extern const uint8_t VM_OLD_OPCODE_REMAP[32];
// Upgrades one old instruction word to the current instruction set.
uint32_t VM_UpgradeOldWord(uint32_t word);
// Converts a current word back to the old encoding; false when the opcode
// has no old form (push.l, push.g, push.b, push.i and popz).
bool VM_DowngradeWord(uint32_t word, uint32_t* out);
