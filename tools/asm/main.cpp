// vorrel-asm: assembles bytecode text files and shows the result.
//
//   vorrel-asm check FILE...   assemble and make the loader's checks; report
//                              errors (file:line: message)
//   vorrel-asm list FILE...    assemble and print the module in the text form
//   vorrel-asm dis FILE...     assemble and print every block as the
//                              interpreter's disassembler prints it
//   vorrel-asm run FILE...     run one code entry (main, or -e NAME) and
//                              print what it prints and what it returns
//
// Options: -v N  format version of the module (default 17);
//          -e NAME  the code entry that run starts (default main).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AsmRun.h"
#include "Assembler.h"
#include "Listing.h"
#include "LoaderChecks.h"
#include "app/GameHost.h"
#include "vm/Variables.h"
#include "vm/interpreter/Disassembler.h"

using namespace vorrel::assembler;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: vorrel-asm [-v VERSION] [-e ENTRY] check|list|dis|run FILE...\n"
                 "  check  assemble and report errors, those the game loader would find too\n"
                 "  list   print the assembled module in the assembler's text form\n"
                 "  dis    print each block as the interpreter's disassembler does\n"
                 "  run    run the entry ENTRY (default main), print its output and result\n");
    return 2;
}

bool ReadFile(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Ids for the dis command: variables and functions are numbered in module
// order, the way a loader with empty tables would number user names.
void Disassemble(const AsmModule& m) {
    AsmResolver resolver;
    resolver.variableId = [&](std::string_view name) -> int32_t {
        for (size_t i = 0; i < m.variables.size(); ++i)
            if (m.variables[i].name == name) return static_cast<int32_t>(VARIABLE_ID_USER_BASE + i);
        return -1;
    };
    resolver.functionId = [&](std::string_view name) -> int32_t {
        for (size_t i = 0; i < m.functions.size(); ++i)
            if (m.functions[i].name == name) return static_cast<int32_t>(i);
        return -1;
    };
    DisasmNames names;
    names.builtinName = [&](int32_t i) -> const char* {
        return i >= 0 && static_cast<size_t>(i) < m.functions.size() ? m.functions[static_cast<size_t>(i)].name.c_str()
                                                                     : nullptr;
    };
    names.variableName = [&](int32_t id) -> const char* {
        size_t i = static_cast<size_t>(id) - VARIABLE_ID_USER_BASE;
        return id >= VARIABLE_ID_USER_BASE && i < m.variables.size() ? m.variables[i].name.c_str() : nullptr;
    };
    names.stringConstant = [&](int32_t i) -> const char* {
        return i >= 0 && static_cast<size_t>(i) < m.strings.size() ? m.strings[static_cast<size_t>(i)].c_str()
                                                                   : nullptr;
    };
    names.debugString = [&](int32_t i) -> const char* {
        return i >= 0 && static_cast<size_t>(i) < m.debugStrings.size() ? m.debugStrings[static_cast<size_t>(i)].c_str()
                                                                        : nullptr;
    };
    for (uint32_t b = 0; b < m.blocks.size(); ++b) {
        std::vector<uint8_t> bytes = Asm_LinkBlock(m, b, resolver);
        for (const AsmCodeEntry& e : m.entries)
            if (e.block == b) std::printf("; %s at 0x%08x\n", e.name.c_str(), e.offset);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        for (uint32_t off = 0; off < length;)
            off = Disasm_Instruction(bytes.data(), length, off, names,
                                     [](const char* line) { std::fputs(line, stdout); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    int version = 17;
    std::string entry = "main";
    int i = 1;
    while (i + 1 < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "-v") == 0) version = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-e") == 0) entry = argv[i + 1];
        else return Usage();
        i += 2;
    }
    if (i >= argc) return Usage();
    std::string command = argv[i++];
    if (command != "check" && command != "list" && command != "dis" && command != "run") return Usage();
    if (i >= argc) return Usage();

    AsmModule module;
    module.formatVersion = version;
    std::vector<AsmError> errors;
    for (; i < argc; ++i) {
        std::string text;
        if (!ReadFile(argv[i], text)) {
            std::fprintf(stderr, "%s: cannot read the file\n", argv[i]);
            return 1;
        }
        Asm_AddSource(module, text, argv[i], errors, "main");
    }
    for (const AsmError& e : errors) std::fprintf(stderr, "%s\n", e.Text().c_str());
    if (!errors.empty()) return 1;

    if (command == "check") {
        // A local used beyond the entry's declared count is not kept at run time.
        std::vector<AsmError> faults = Asm_CheckLocals(module);
        // What the loader refuses: unknown function names (every code entry
        // counts as a script of its name) and code that fails the
        // interpreter's checks.
        for (AsmError& e : Asm_CheckAsLoader(module, Asm_EntriesAsScripts(module))) faults.push_back(std::move(e));
        for (const AsmError& e : faults) std::fprintf(stderr, "%s\n", e.Text().c_str());
        if (!faults.empty()) return 1;
        std::printf("%zu code entries, %zu blocks, %zu variables, %zu functions, %zu strings\n", module.entries.size(),
                    module.blocks.size(), module.variables.size(), module.functions.size(), module.strings.size());
    } else if (command == "list") {
        std::fputs(Asm_ListModule(module).c_str(), stdout);
    } else if (command == "dis") {
        Disassemble(module);
    } else {
        std::string errorText;
        // Assembled programs may call any builtin the game host registers.
        Asm_PrepareRuntime();
        Host_RegisterBuiltins();
        const int code = Asm_RunEntry(std::move(module), entry, errorText);
        std::fflush(stdout);
        std::fputs(errorText.c_str(), stderr);
        return code;
    }
    return 0;
}
