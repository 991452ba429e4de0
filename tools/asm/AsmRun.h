// Running assembled code: a module loaded into the interpreter the way the
// game data loader loads a game's code. Variable names get ids from the
// variable tables (builtin slots, else user names), function names resolve
// to the module's own code entries (as scripts) or to registered builtins,
// every code entry becomes a code block and a script of the script table,
// and the module's strings become the string table.
//
// One program is loaded at a time: loading takes over the interpreter's code
// tables and script table, and destroying the program gives them back empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Assembler.h"
#include "core/RValue.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

class CInstance;

namespace vorrel::assembler {

class AsmProgram {
public:
    AsmProgram() = default;
    ~AsmProgram();
    AsmProgram(const AsmProgram&) = delete;
    AsmProgram& operator=(const AsmProgram&) = delete;

    // Loads the module. False, with every problem in `errors`, when a
    // function name is neither a code entry nor a builtin.
    bool Load(AsmModule module, std::vector<AsmError>& errors);

    // Code entry index of a name, or -1.
    int32_t FindEntry(std::string_view name) const { return m_module.FindEntry(name); }
    CCodeBlock* Block(int32_t entry) const;
    const AsmModule& Module() const { return m_module; }

    // Runs a code entry through VM_Exec with self and other; the arguments
    // stay owned by the caller. False when there is no such entry or the
    // interpreter refused the block.
    bool Run(int32_t entry, RValue* result, int argc, RValue* args, CInstance* self = nullptr,
             CInstance* other = nullptr);

private:
    void Unload();

    AsmModule m_module;
    bool m_loaded = false;
    std::vector<std::vector<uint8_t>> m_bytes;
    std::vector<CodeEntryInfo> m_infos;
    std::vector<std::unique_ptr<CCodeBlock>> m_blocks;
    std::vector<CScriptEntry> m_scripts;
    std::vector<CScriptEntry*> m_scriptPtrs;
    std::vector<const char*> m_strings;
    std::vector<const char*> m_debugStrings;
};

// The least runtime that assembled code needs to run outside a game: the
// script layer's start-up (VM_Init), the main-thread marker, the builtin
// variables "argument" and argument0..15 (global builtins) when no game
// registered them, empty variable tables when no game set them up, and
// errors printed instead of shown in a dialog. Safe to call more than once.
void Asm_PrepareRuntime();

// Registers "show_debug_message" (prints its argument's text and a line
// break on the main output channel) unless a builtin of that name exists.
void Asm_RegisterPrintBuiltin();

// What `vorrel-asm run` does: prepares the runtime, loads the module, runs
// the named entry with no arguments and prints what the code prints, then
// "=> " and the text of the returned value (when the code returned one) on
// the main output channel. Load and run errors go to `errorOut` (one line
// each). Returns the process exit code: 0 done, 1 an error.
int Asm_RunEntry(AsmModule module, const std::string& entry, std::string& errorOut);

}  // namespace vorrel::assembler
