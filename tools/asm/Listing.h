// The assembler's text form of bytecode: every field of every word written
// out, so that assembling the text gives the same words again. The
// disassembler's one-line form (used while a game runs) leaves out scopes,
// argument counts, comparison kinds and exact reals; this form adds them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Assembler.h"
#include "vm/interpreter/Disassembler.h"

namespace vorrel::assembler {

// Names for listing linked bytecode (ids in the operand words).
struct AsmListNames {
    DisasmNames disasm;  // builtin and variable names
    // Name of any function id (builtins, scripts, extension functions);
    // when unset, builtinName is used for ids below 100000.
    std::function<const char*(int32_t id)> functionName;
    // String tables for push.s and push.ds (by index).
    const std::vector<std::string>* strings = nullptr;
    const std::vector<std::string>* debugStrings = nullptr;
};

// Listing of one block of linked little-endian bytecode: labels for branch
// targets inside the block, names where the lookups know them, ids
// otherwise. Assembling it (after .string lines for the tables, see
// Asm_ListStrings) and linking with a resolver that maps the names back to
// the same ids gives the same bytes.
std::string Asm_ListBytes(const uint8_t* code, uint32_t length, const AsmListNames& names);

// ".string" and ".dstring" lines that rebuild the two tables in order.
std::string Asm_ListStrings(const std::vector<std::string>& strings, const std::vector<std::string>& debugStrings);

}  // namespace vorrel::assembler
