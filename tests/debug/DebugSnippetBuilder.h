// The editor's side of code snippets, for tests: assembles a watch or a
// condition with the project's assembler and lays out its name, bytecode and
// the variable, function and string patch tables the game fills in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Assembler.h"
#include "vm/interpreter/Instruction.h"

namespace asmb = vorrel::assembler;

namespace dbgtest {

struct SnippetBytes {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
    }
    void Str(const std::string& s) {
        U32(uint32_t(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
};

// The snippet of an assembler text (one code block). Variables are looked up
// with kind 1; a watch names a function by the call's operand word, a
// condition by the call word itself. Every push.ds word is sent as 0 so that
// only the string patch makes it a push again. Empty on an assembly error.
inline std::vector<uint8_t> Snippet(const std::string& text, bool condition, const std::string& name = "watch") {
    asmb::AsmResult a = asmb::Asm_Assemble(".code snippet\n" + text);
    if (!a.ok() || a.module.blocks.empty()) return {};
    std::vector<uint32_t> words = a.module.blocks[0].words;
    std::vector<uint32_t> stringPlaces;
    for (size_t pos = 0; pos < words.size();) {
        const uint32_t w = words[pos];
        if ((w >> 24) == VMOP_PUSH && ((w >> 16) & 0xF) == VMT_DEBUGSTRING) {
            stringPlaces.push_back(uint32_t(pos * 4 + 4));
            words[pos] = 0;
        }
        const uint32_t size = VM_InstructionSize(w) / 4;
        pos += size ? size : 1;
    }
    SnippetBytes s;
    s.Str(name);
    s.U32(uint32_t(words.size() * 4));
    for (uint32_t w : words) s.U32(w);
    s.U32(uint32_t(a.module.variables.size()));
    for (const asmb::AsmSymbol& v : a.module.variables) {
        s.Str(v.name);
        s.U32(uint32_t(v.places.size()));
        for (const asmb::AsmPlace& p : v.places) {
            s.U32(1);
            s.U32(p.position);
        }
    }
    s.U32(uint32_t(a.module.functions.size()));
    for (const asmb::AsmSymbol& f : a.module.functions) {
        s.Str(f.name);
        s.U32(uint32_t(f.places.size()));
        for (const asmb::AsmPlace& p : f.places) s.U32(condition ? p.position : p.position + 4);
    }
    s.U32(uint32_t(a.module.debugStrings.size()));
    for (const std::string& t : a.module.debugStrings) s.Str(t);
    s.U32(uint32_t(stringPlaces.size()));
    for (uint32_t p : stringPlaces) s.U32(p);
    return s.bytes;
}

}  // namespace dbgtest
