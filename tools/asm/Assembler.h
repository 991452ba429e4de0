// The project's bytecode assembler: turns the readable text form of
// bytecode (the disassembler's text plus labels, scopes, names and
// directives; see README.md) into code entries, instruction words, a string
// table and the variable and function reference lists, and lays them out as
// the bodies of the game data file's CODE, VARI, FUNC and STRG chunks.
//
// Typical use by the game data builder:
//   AsmModule m;                          // m.formatVersion = header version
//   std::vector<AsmError> errs;
//   Asm_AddSource(m, text, "obj_player.asm", errs, "obj_player_Step");
//   ... more sources ...
//   // STRG first: the module's strings, then the builder's own texts
//   auto strg = Asm_WriteSTRG(allTexts, strgBodyOffset, &textOffsets);
//   AsmCodeLayout layout;
//   auto code = Asm_WriteCODE(m, codeBodyOffset, stringOffset, &layout);
//   auto vari = Asm_WriteVARI(m, layout, stringOffset);
//   auto func = Asm_WriteFUNC(m, layout, stringOffset);
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorrel::assembler {

// One problem found in the text: "file:line: message".
struct AsmError {
    std::string file;
    int line = 0;
    std::string message;
    std::string Text() const;
};

// Thrown by the chunk writers when the module cannot be laid out (a
// reference chain too long for its field, a code block past 4 GiB, a
// string missing from the string offsets).
class AsmLayoutError : public std::runtime_error {
public:
    explicit AsmLayoutError(const std::string& what) : std::runtime_error(what) {}
};

// A place that uses a variable or function name: a code block and the byte
// position of the instruction word inside it (the operand word follows at
// position + 4).
struct AsmPlace {
    uint32_t block = 0;
    uint32_t position = 0;
};

// A variable or function name with every place that uses it, in code order.
struct AsmSymbol {
    std::string name;
    std::vector<AsmPlace> places;
};

// One code entry. Several entries may share a block at different offsets.
struct AsmCodeEntry {
    std::string name;
    uint32_t block = 0;   // index into AsmModule::blocks
    uint32_t offset = 0;  // byte offset of the entry's first instruction in the block
    uint16_t locals = 0;
    uint16_t args = 0;         // 0 .. 8191
    uint8_t flags = 0;         // 0 .. 7, the top three bits of the argument word
    bool constructor = false;  // the script made of this entry is a constructor
    std::string file;          // where the entry was declared
    int line = 0;

    uint16_t ArgumentWord() const { return static_cast<uint16_t>((args & 0x1FFF) | (flags << 13)); }
};

// One block of bytecode in the current instruction set. Operand words that
// refer to a variable hold only their flag bits (27-31) and id 0; operand
// words that refer to a function hold 0. Their names and places are in
// AsmModule::variables and AsmModule::functions.
struct AsmLineMark {
    uint32_t position = 0;  // byte offset of an instruction in its block
    int line = 0;           // source line that produced it
};
struct AsmBlock {
    std::vector<uint32_t> words;
    std::vector<AsmLineMark> lines;  // one per instruction, in code order
    uint32_t ByteLength() const { return static_cast<uint32_t>(words.size() * 4); }
};

struct AsmModule {
    // Format version of the game data header: below 15 the old code,
    // variable and function layouts and the old opcode numbering.
    int formatVersion = 17;

    // String table (STRG): string constants at the indexes that push.s
    // uses, and every name that the chunks refer to.
    std::vector<std::string> strings;
    // Second text table of push.ds (not part of the game data file).
    std::vector<std::string> debugStrings;

    std::vector<AsmBlock> blocks;
    std::vector<AsmCodeEntry> entries;  // code index = position here
    std::vector<AsmSymbol> variables;   // VARI entries, in order of first use
    std::vector<AsmSymbol> functions;   // FUNC entries, in order of first use

    // VARI header counts; negative: derived (see Asm_VariCounts).
    int32_t globalCount = -1;
    int32_t instanceCount = -1;
    int32_t localCount = -1;

    // Index of the string (first match), appended when absent. Entries of
    // `strings` may be appended directly but not changed in place.
    uint32_t InternString(std::string_view text);
    // Code index of the entry with that name, or -1.
    int32_t FindEntry(std::string_view name) const;

private:
    // First index of each text in strings[0, m_indexed).
    std::unordered_map<std::string, uint32_t> m_stringIndex;
    size_t m_indexed = 0;
};

// Assembles a text into the module. Instructions before the first .code
// directive belong to a new entry named defaultEntry (an error when it is
// empty). Returns false when errors were added; the module then holds
// whatever assembled cleanly and must not be written.
bool Asm_AddSource(AsmModule& module, std::string_view text, std::string_view fileName, std::vector<AsmError>& errors,
                   std::string_view defaultEntry = {});

// One-shot form: a new module of the given format version from one text.
struct AsmResult {
    AsmModule module;
    std::vector<AsmError> errors;
    bool ok() const { return errors.empty(); }
};
AsmResult Asm_Assemble(std::string_view text, std::string_view fileName = "<text>", int formatVersion = 17,
                       std::string_view defaultEntry = "main");

// Entries that use more distinct local variables (local scope) than their
// declared locals count: one error per entry, at its .code line, naming the
// locals. (A locals count of 0 leaves an entry with no local storage at
// run time: its locals are never kept.) Format 15 and later only.
std::vector<AsmError> Asm_CheckLocals(const AsmModule& module);

// The VARI header counts: the explicit values (.vari), else globals =
// instances = the number of variable names (instances at least 2) and
// locals = the largest locals count of the entries.
struct AsmVariCounts {
    uint32_t globals = 0;
    uint32_t instances = 0;
    uint32_t locals = 0;
};
AsmVariCounts Asm_VariCounts(const AsmModule& module);

// ---- Linking: the words as the loader leaves them after patching ----

// Name -> id lookups used to fill variable and function operand words:
// variable ids (builtin slots, 100000 + user index), function ids (builtins,
// 100000 + script, 500000 + extension). Return a negative value for an
// unknown name.
struct AsmResolver {
    std::function<int32_t(std::string_view)> variableId;
    std::function<int32_t(std::string_view)> functionId;
};

// Little-endian bytes of one block with every variable and function place
// patched exactly as the loader patches them (a function place whose
// instruction has the operand field 0xFFF5 gets id | 0x05000000). Unknown
// names are reported and left as 0.
std::vector<uint8_t> Asm_LinkBlock(const AsmModule& module, uint32_t block, const AsmResolver& resolver,
                                   std::vector<AsmError>* errors = nullptr);

// ---- Chunk bodies ----

// Image offset (from the first byte of the file) of the first character of
// a text in the STRG chunk. Must know every name and string of the module.
using AsmStringOffset = std::function<uint32_t(std::string_view text)>;

// STRG body for a list of texts placed at image offset bodyOffset;
// textOffsets (when given) receives the image offset of each text's first
// character.
std::vector<uint8_t> Asm_WriteSTRG(const std::vector<std::string>& strings, uint32_t bodyOffset,
                                   std::vector<uint32_t>* textOffsets = nullptr);

// Where the CODE writer put things, for the VARI and FUNC writers.
struct AsmCodeLayout {
    uint32_t bodyOffset = 0;
    std::vector<uint32_t> entryOffsets;  // image offset of each code entry record
    std::vector<uint32_t> blockOffsets;  // image offset of each block's first byte
    int formatVersion = 17;
};

// CODE body placed at image offset bodyOffset, with every reference chain
// threaded through the operand words. Old layout (version below 15): each
// entry carries its own copy of its bytecode in the old opcode numbering.
std::vector<uint8_t> Asm_WriteCODE(const AsmModule& module, uint32_t bodyOffset, const AsmStringOffset& stringOffset,
                                   AsmCodeLayout* layout);
std::vector<uint8_t> Asm_WriteVARI(const AsmModule& module, const AsmCodeLayout& layout,
                                   const AsmStringOffset& stringOffset);
std::vector<uint8_t> Asm_WriteFUNC(const AsmModule& module, const AsmCodeLayout& layout,
                                   const AsmStringOffset& stringOffset);

// ---- Listing: the text form back ----

// Text of the whole module in the assembler's form (directives, labels,
// names); assembling it gives an equal module.
std::string Asm_ListModule(const AsmModule& module);

}  // namespace vorrel::assembler
