/*
 * Turns encoded fields of an instruction word into text and moves single words between the old and
 * the current opcode numbering. The naming functions return static strings, with a fallback for
 * input they do not list, and the opcode check is built on those names. Upgrading goes through the
 * remap table while downgrading undoes it by arithmetic, so a change to one must be mirrored in
 * the other.
 */
#include "vm/interpreter/Instruction.h"

const char* VM_ExtendedName(int16_t selector) {
    static const char* const names[] = {
        "chkindex", "pushaf",   "popaf",       "pushac",    "setowner", "isstaticok",
        "setstatic", "savearef", "restorearef", "isnullish", "pushref",
    };
    // Selector -1 gives index 0 (chkindex) and -11 gives index 10 (pushref), so the table must
    // stay in descending selector order.
    if (selector >= VMX_FIRST && selector <= -1) return names[-selector - 1];
    return "break";
}

const char* VM_OpcodeName(uint8_t opcode) {
    switch (opcode) {
        case VMOP_POPV: return "popv";
        case VMOP_CONV: return "conv";
        case VMOP_MUL: return "mul";
        case VMOP_DIV: return "div";
        case VMOP_REM: return "rem";
        case VMOP_MOD: return "mod";
        case VMOP_ADD: return "add";
        case VMOP_SUB: return "sub";
        case VMOP_AND: return "and";
        case VMOP_OR: return "or";
        case VMOP_XOR: return "xor";
        case VMOP_NEG: return "neg";
        case VMOP_NOT: return "not";
        case VMOP_SHL: return "shl";
        case VMOP_SHR: return "shr";
        case VMOP_SET: return "set";
        case VMOP_POP: return "pop";
        case VMOP_PUSHV: return "pushv";
        case VMOP_PUSHI: return "push.i";
        case VMOP_DUP: return "dup";
        // Both call forms share one mnemonic, so the text alone does not lead back to the opcode
        // byte.
        case VMOP_CALLV: return "call";
        case VMOP_CALL: return "call";
        case VMOP_RET: return "ret";
        case VMOP_EXIT: return "exit";
        case VMOP_POPZ: return "popz";
        case VMOP_B: return "b";
        case VMOP_BT: return "bt";
        case VMOP_BF: return "bf";
        case VMOP_PUSHENV: return "pushenv";
        case VMOP_POPENV: return "popenv";
        case VMOP_PUSH: return "push";
        case VMOP_PUSHLOC: return "push.l";
        case VMOP_PUSHGLB: return "push.g";
        case VMOP_PUSHBLTN: return "push.b";
        case VMOP_EXTENDED: return "break";
        default: return "unknown";
    }
}

bool VM_IsKnownOpcode(uint8_t opcode) {
    // Tests the first letter of the name, so no real mnemonic may start with 'u'. The whole byte
    // counts: 0x46 is unknown although its low five bits are those of dup.
    return opcode == VMOP_EXTENDED || VM_OpcodeName(opcode)[0] != 'u';
}

const char* VM_TypeSuffix(uint8_t type) {
    switch (type & 0xF) {
        case VMT_DOUBLE: return ".d";
        case VMT_FLOAT: return ".f";
        case VMT_INT32: return ".i";
        case VMT_INT64: return ".l";
        case VMT_BOOL: return ".b";
        case VMT_VARIABLE: return ".v";
        case VMT_STRING: return ".s";
        case VMT_DEBUGSTRING: return ".ds";
        case VMT_DELETE: return ".~";
        case VMT_UNSET: return ".u";
        case VMT_IMMEDIATE: return ".e";
        default: return "";
    }
}

// Indexed by the old low five bits. Entries 17 to 22 all give 21 (set); 1 to 4 and 30 do not occur
// as results because those handlers have no old form.
const uint8_t VM_OLD_OPCODE_REMAP[32] = {
    0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
};

uint32_t VM_UpgradeOldWord(uint32_t word) {
    uint32_t old = word >> 24;
    uint32_t now = VM_OLD_OPCODE_REMAP[old & 0x1F];
    // The top three flag bits survive: old byte 0x41 has low bits 1, which map to 5, giving 0x45
    // (pop).
    uint32_t out = (now << 24) | (word & 0xE0FFFFFFu);
    // The six old comparisons become one instruction whose kind (1 to 6)
    // comes from the old opcode's low five bits; the high bits are flags.
    if (now == VMH_SET) out = (out & 0xFFFF00FFu) | (((old & 0x1F) - 16) << 8);
    return out;
}

bool VM_DowngradeWord(uint32_t word, uint32_t* out) {
    uint32_t now = (word >> 24) & 0x1F;
    uint32_t high = word & 0xE0000000u;
    uint32_t oldLow;
    if (now == VMH_SET) {
        uint32_t kind = (word >> 8) & 0xFF;
        // On false, out is left unwritten.
        if (kind < 1 || kind > 6 || high != 0) return false;
        oldLow = 16 + kind;
        *out = high | (oldLow << 24) | (word & 0x00FF00FFu);
        return true;
    }
    if (now == 0) {
        oldLow = 0;
    } else if (now >= VMH_POP && now <= VMH_SHR) {
        // Reverses table entries 1 to 16: pop 5 becomes 1, shr 20 becomes 16.
        oldLow = now - 4;
    } else if (now >= VMH_B && now <= VMH_EXIT) {
        // The six old comparisons push this range up by one: b 22 becomes 23, exit 29 becomes 30.
        oldLow = now + 1;
    } else if (now == VMH_EXTENDED) {
        oldLow = 31;
    } else {
        return false;  // push.l, push.g, push.b, push.i, popz
    }
    *out = high | (oldLow << 24) | (word & 0x00FFFFFFu);
    return true;
}
