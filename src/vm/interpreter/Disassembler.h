// Diagnostic views of bytecode: the one-line text form of an instruction,
// printed while the interpreter's disassemble-on-execute switch is on, and
// the mapping from an instruction to the line of the script's source text
// that produced it (from the debug-symbol file's line tables).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vm/interpreter/CodeBlock.h"

// Names the disassembler prints for operand words. Each lookup returns null
// when it has no name; an unset lookup counts as "no name".
struct DisasmNames {
    std::function<const char*(int32_t index)> builtinName;     // builtin function index
    std::function<const char*(int32_t id)> variableName;       // variable id
    std::function<const char*(int32_t index)> stringConstant;  // string table entry (its text)
    std::function<const char*(int32_t index)> debugString;     // second text table entry
};

// Bytes of operand data after a word with opcode bit 0x40, by type1.
uint32_t Disasm_OperandSize(uint8_t type1);
// ".d" ... ".e" by the low four bits, "" for codes without a suffix.
const char* Disasm_TypeSuffix(uint8_t type);
// Mnemonic of an instruction word: by opcode byte, and for the extended
// opcode 0xFF by its selector.
const char* Disasm_Mnemonic(uint32_t word);
// Number of type suffixes printed after the mnemonic: 1 when
// (opcode & 0xA0) == 0x80, 2 when it is 0, none otherwise.
int Disasm_SuffixCount(uint8_t opcode);

// Operand text of the instruction at offset (the last column of the line).
// Operand data past `length` is not read; such an instruction has no text.
std::string Disasm_OperandText(const uint8_t* bytecode, uint32_t length, uint32_t offset, const DisasmNames& names);

// Formats the whole line of the instruction at offset into `line` (ending
// in "\n") and returns the offset of the next instruction. The address
// column shows the low 32 bits of the instruction's memory address.
uint32_t Disasm_FormatInstruction(std::string& line, const uint8_t* bytecode, uint32_t length, uint32_t offset,
                                  const DisasmNames& names);

// Where the lines go; an unset sink means the secondary debug output
// channel.
using DisasmSink = std::function<void(const char* line)>;

// Prints the instruction at offset as one line to the sink; returns the
// offset of the next instruction (offset + 4, plus the operand size when
// opcode bit 0x40 is set; never past length).
uint32_t Disasm_Instruction(const uint8_t* bytecode, uint32_t length, uint32_t offset, const DisasmNames& names,
                            const DisasmSink& sink);

// Names from the running game: builtin functions, variable names, the
// string table and the second text table.
DisasmNames Disasm_GameNames();

// The interpreter's form: names from the running game, the line printed on
// the secondary debug output channel.
uint32_t Disasm_Instruction(const uint8_t* bytecode, uint32_t length, uint32_t offset);

// Prints every instruction of a block of bytecode, from offset 0 to the end,
// in the interpreter's form (the disassemble-on-execute switch).
void Disasm_Code(const uint8_t* bytecode, uint32_t length);

// ---- Source lines ----

// One line of a source text.
struct SourceLine {
    int32_t start;       // character offset where the line starts (its preceding line break)
    int32_t line;        // line number
    const char* name;    // name of the latest "#line" directive, or null
};

// The lines of one source text: first {0, 1, null}, last {total characters,
// last line number, null}.
struct SourceLines {
    int32_t count = 0;
    SourceLine* lines = nullptr;
};

// Parses a source text into its lines (caller owns the result; free with
// SourceLines_Free).
SourceLines* SourceLines_Parse(const char* text);
void SourceLines_Free(SourceLines* lines);

// Line number of the entry's source offset in the text (the parsed lines are
// cached by the text's address), or -1 for a null entry or an offset outside
// every line. When the line carries a "#line" name and outName is given, it
// receives a copy of the name; otherwise outName is left unchanged.
int32_t Debug_SourceLine(const CodeLineEntry* entry, const char* text, std::string* outName);

// Text of the line that holds the entry's source offset (at most 255
// bytes), or "<unknown source line>" for a null entry.
std::string Debug_SourceLineText(const CodeLineEntry* entry, const char* text);

// Frees the cache of parsed source texts (shutdown).
void Debug_SourceLinesReset();
