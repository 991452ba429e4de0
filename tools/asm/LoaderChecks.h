// The checks that the game data loader makes of a game's code, made before
// the code is written, so that the tools refuse what the loader would.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "Assembler.h"

namespace vorrel::assembler {

// Function names the code may call: the scripts of the game (their index in
// its script table, -1 for a name that is not a script) and the names of the
// builtin order.
struct AsmCallables {
    std::function<int32_t(std::string_view)> scriptIndex;
    int32_t scriptCount = 0;
    // The id of a function of the game's extension packages, or -1 (none:
    // no extension functions).
    std::function<int32_t(std::string_view)> extensionId;
    // Calls of builtins pass a count the builtin takes. Off for games that
    // call builtins with wrong counts on purpose (the hostile-values sweep).
    bool checkArgumentCounts = true;
};

// Every function name is a script, an extension function or a builtin of the builtin order ("unknown
// function"), and every code entry, linked as the loader links it, passes
// the interpreter's checks from its entry (a slot of the wrong kind, a
// branch into an operand, ...). Each error names the file and line of the
// instruction. Variable ids are the loader's to give (it adds every name it
// does not know), so any is taken.
std::vector<AsmError> Asm_CheckAsLoader(const AsmModule& module, const AsmCallables& callables);

// The callables of a module run on its own (vorrel-asm): every code entry is
// a script of its name.
AsmCallables Asm_EntriesAsScripts(const AsmModule& module);

}  // namespace vorrel::assembler
