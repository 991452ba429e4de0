/*
 * Turns bytecode words into assembler text, either from an AsmModule whose names are still
 * symbolic or from linked bytes whose operand words hold ids. Both routes fill a Namer with lookup
 * functions and hand it, with the words, to ListWords, which makes one pass for branch labels and
 * a second that writes entry lines, labels and instructions. Formatter decodes the words and asks
 * the Namer for variables, functions and strings. Fields that the usual text of an instruction
 * does not imply are added as attributes such as "t2=" or "imm=", and words that do not fit their
 * opcode's form become ".word" lines.
 */
#include "Listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "AsmText.h"
#include "vm/interpreter/Instruction.h"

namespace vorrel::assembler {

namespace {

// Concatenation by appending ("text" + std::string trips a false
// overlap warning of the cross compiler at -O3).
std::string Join(std::initializer_list<std::string_view> parts) {
    // The parts are views, so a temporary such as std::to_string(index) in the argument list is
    // valid here only because it lives until the full call expression ends. Do not keep the views
    // beyond the call.
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string TypeText(uint8_t t) {
    const char* s = VM_TypeSuffix(t);
    // The suffix's first character is skipped because callers put their own "." or "t2=" in front.
    // A type without a suffix is written as its number.
    return *s ? std::string(s + 1) : std::to_string(t);
}

// The unsigned cast lets bytes from 0x80 up pass, where a signed char would compare below the
// space and be refused. An embedded zero byte is caught by the same test before strchr could match
// it against its terminator.
bool NameIsPrintable(const std::string& name, const char* forbidden) {
    if (name.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || std::strchr(forbidden, c)) return false;
    return true;
}

// What the formatter needs to know about names, in module or bytes form.
struct Namer {
    // Both arguments are given because the two forms need different ones: a module looks the name
    // up by pos, the byte position of the instruction, while linked bytes take the id from the
    // operand word.
    std::function<std::string(uint32_t pos, uint32_t word)> variable;  // "$x$" or "#id"
    std::function<std::string(uint32_t pos, uint32_t value, bool call)>
        function;                                                     // call: "name"/"id"; else "@name"/"id"
    std::function<std::string(uint8_t type, uint32_t index)> string;  // "\"text\"" or "#index"
};

// Text is used only when the first equal string in the table sits at this very index, since text
// alone cannot tell duplicates apart. With the table {a, b, a}, index 0 gives the quoted text but
// index 2 gives "#2". A missing table or an index past its end also gives the "#" form.
std::string StringOperand(const std::vector<std::string>* table, uint32_t index) {
    if (table && index < table->size()) {
        const std::string& text = (*table)[index];
        auto first = std::find(table->begin(), table->end(), text);
        if (static_cast<uint32_t>(first - table->begin()) == index) return Asm_Quote(text);
    }
    return Join({"#", std::to_string(index)});
}

// Holds only a pointer to the words and a reference to the namer, so both must outlive it. Line
// expects the map that Labels returned for the same words; a target not in that map is written as
// a hex position.
class Formatter {
public:
    Formatter(const uint32_t* words, size_t count, const Namer& namer)
        : m_words(words), m_count(count), m_namer(namer) {}

    // Byte positions of branch targets inside the block that start an instruction (or the end).
    std::map<uint32_t, std::string> Labels() const {
        // Instruction starts are collected in a pass of their own because a forward branch can aim
        // at a word the walk has not reached yet. A target in the middle of an instruction gets no
        // label, as no line begins there to carry it.
        std::vector<bool> starts(m_count + 1, false);
        for (size_t i = 0; i < m_count;) {
            starts[i] = true;
            // At least one word is stepped over, so a size of zero cannot stall the loop.
            i += std::max<size_t>(1, Size(i));
        }
        starts[m_count] = true;
        std::map<uint32_t, std::string> labels;
        for (size_t i = 0; i < m_count;) {
            VMInstruction in(m_words[i]);
            if (VM_IsKnownOpcode(in.opcode()) && in.isBranch() && !in.hasOperandWords() && !IsPopenvExit(in.word)) {
                // The offset counts from the branch instruction itself. A branch at word 3 (byte
                // 12) with an offset of -8 bytes has target 4 and yields the label "L_0004".
                // 64-bit arithmetic keeps a negative target negative for the range test.
                int64_t target = static_cast<int64_t>(i) * 4 + in.branchBytes();
                if (target >= 0 && target <= static_cast<int64_t>(m_count) * 4 &&
                    starts[static_cast<size_t>(target / 4)]) {
                    char buf[24];
                    std::snprintf(buf, sizeof buf, "L_%04x", static_cast<unsigned>(target));
                    labels[static_cast<uint32_t>(target)] = buf;
                }
            }
            i += std::max<size_t>(1, Size(i));
        }
        return labels;
    }

    // Words of the instruction at word index i as the listing treats it.
    size_t Size(size_t i) const {
        size_t n = VM_InstructionSize(m_words[i]) / 4;
        // Cut to the words that remain, so an instruction whose operands run past the end never
        // leads to a read outside the block. Line notices the shortened size and writes the words
        // raw.
        return std::min(n, m_count - i);
    }

    std::string Line(size_t i, const std::map<uint32_t, std::string>& labels) const {
        const uint32_t word = m_words[i];
        const VMInstruction in(word);
        const uint8_t op = in.opcode();
        const size_t size = Size(i);
        const uint32_t pos = static_cast<uint32_t>(i * 4);
        if (!VM_IsKnownOpcode(op) || size * 4 != VM_InstructionSize(word)) return Raw(i, size);

        std::string text = Disasm_Mnemonic(word);
        std::vector<std::string> attrs;
        std::string operand;
        // The low half of the word that the written text already implies. Each case sets it, and
        // any difference from the real bits is added as "imm=" at the end, so a new case that
        // leaves it at 0 prints "imm=" for every nonzero operand.
        uint16_t canonicalImm = 0;
        const int suffixes = op == VMOP_EXTENDED ? 0 : Disasm_SuffixCount(op);
        if (suffixes >= 1) text += "." + TypeText(in.type1());
        if (suffixes == 2) text += "." + TypeText(in.type2());
        // Only one type appears in the mnemonic here, so a nonzero second type has to be spelled
        // out.
        if (suffixes == 1 && in.type2() != 0) attrs.push_back("t2=" + TypeText(in.type2()));

        const uint32_t* data = m_words + i + 1;
        switch (op) {
        case VMOP_PUSH:
        case VMOP_PUSHLOC:
        case VMOP_PUSHGLB:
        case VMOP_PUSHBLTN:
        case VMOP_POP: {
            uint8_t t = in.type1();
            if (t == VMT_IMMEDIATE) {
                operand = std::to_string(in.operand());
                canonicalImm = in.operandBits();
            } else if (t == VMT_VARIABLE || (op == VMOP_POP && t == VMT_INT32)) {
                // Passes canonicalImm by reference, because whether the low half is a scope
                // depends on the reference word.
                operand = VariableText(pos, data[0], in, canonicalImm);
            } else if (VM_OperandSize(t) > 0) {
                // canonicalImm stays 0 here: the value is in the following words, so nonzero low
                // bits show up as "imm=". Only VMOP_PUSH treats an int32 as a possible function
                // reference.
                operand = Typed(pos, t, data, op == VMOP_PUSH);
            }
            break;
        }
        case VMOP_PUSHI:
            operand = std::to_string(in.operand());
            canonicalImm = in.operandBits();
            break;
        case VMOP_DUP:
            // Bit 15 selects the swap form, with the low 11 bits and the 4 bits above them as two
            // counts. 0x8801 gives "swap 1 1". Together the three parts cover all 16 bits, so
            // nothing is left for "imm=".
            if (in.operandBits() & 0x8000)
                operand = "swap " + std::to_string(in.operandBits() & 0x7FF) + " " +
                          std::to_string((in.operandBits() >> 11) & 0xF);
            else operand = std::to_string(in.operandBits());
            canonicalImm = in.operandBits();
            break;
        case VMOP_SET: {
            int kind = in.compareKind();
            if (const char* name = Asm_CompareName(kind)) operand = name;
            else if (kind != 0) operand = std::to_string(kind);
            // Only the comparison kind is implied by the text. For kind 3 that is 0x0300, so a low
            // half of 0x0301 adds "imm=0x0301".
            canonicalImm = static_cast<uint16_t>(kind << 8);
            break;
        }
        case VMOP_CALL:
            // The function id is read from one operand word, so a type with another operand size
            // cannot be written as a call.
            if (in.type1() != VMT_INT32 && VM_OperandSize(in.type1()) != 4) return Raw(i, size);
            if (in.type1() != VMT_INT32) {
                text = "call.i";
                attrs.push_back("t1=" + TypeText(in.type1()));
            }
            operand = m_namer.function(pos, data[0], true) + "(" + std::to_string(in.operand()) + ")";
            canonicalImm = in.operandBits();
            break;
        case VMOP_CALLV:
            if (in.type1() != VMT_VARIABLE) {
                text = "call.v";
                attrs.push_back("t1=" + TypeText(in.type1()));
            }
            operand = std::to_string(in.operand());
            canonicalImm = in.operandBits();
            break;
        case VMOP_B:
        case VMOP_BT:
        case VMOP_BF:
        case VMOP_PUSHENV:
        case VMOP_POPENV: {
            // Tested before the target is worked out, as this form matches one exact word and is
            // written without a target. Labels skips it for the same reason.
            if (IsPopenvExit(word)) return text + " exit";
            int64_t target = static_cast<int64_t>(pos) + in.branchBytes();
            // A negative target is never looked up, because the cast to unsigned would turn it
            // into a large position. It is written as its 32-bit hex pattern instead.
            auto it = target >= 0 ? labels.find(static_cast<uint32_t>(target)) : labels.end();
            text += " " + (it != labels.end() ? it->second : Hex32(static_cast<uint32_t>(target)));
            if (word & VM_PUSHENV_STRUCT_BIT) text += op == VMOP_PUSHENV ? " struct" : " bit23";
            return text;
        }
        case VMOP_EXTENDED: {
            int16_t selector = in.operand();
            bool named = selector >= VMX_FIRST && selector <= -1;
            // The type the text stands for without a "t1=" attribute. VMX_PUSHREF is followed by
            // an operand word, the other selectors are not. If the real type has a different
            // operand size, the text would imply the wrong number of words, so the instruction
            // goes out raw.
            uint8_t canonicalType = selector == VMX_PUSHREF ? VMT_INT32 : VMT_IMMEDIATE;
            if (VM_OperandSize(in.type1()) != VM_OperandSize(canonicalType)) return Raw(i, size);
            if (in.type1() != canonicalType) attrs.push_back("t1=" + TypeText(in.type1()));
            if (in.type2() != 0) attrs.push_back("t2=" + TypeText(in.type2()));
            if (selector == VMX_PUSHREF) operand = m_namer.function(pos, data[0], false);
            else if (!named) operand = std::to_string(selector);
            canonicalImm = in.operandBits();
            break;
        }
        default: break;
        }
        if (canonicalImm != in.operandBits()) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "imm=0x%04x", in.operandBits());
            attrs.push_back(buf);
        }
        if (!operand.empty()) text += " " + operand;
        for (const std::string& a : attrs) text += " " + a;
        return text;
    }

private:
    const uint32_t* m_words;
    size_t m_count;
    const Namer& m_namer;

    static bool IsPopenvExit(uint32_t word) {
        // All 24 low bits are compared, so a popenv with the exit type byte but a nonzero low half
        // is treated as an ordinary branch.
        return (word >> 24) == VMOP_POPENV && (word & 0x00FFFFFFu) == (uint32_t{VM_POPENV_EXIT_TYPEBYTE} << 16);
    }

    std::string Raw(size_t i, size_t size) const {
        std::string text = ".word";
        // Writes at least one word, matching the one-word minimum step of the loops that walk the
        // block.
        for (size_t k = 0; k < std::max<size_t>(size, 1); ++k) text += Join({" ", Hex32(m_words[i + k])});
        return text;
    }

    std::string VariableText(uint32_t pos, uint32_t ref, const VMInstruction& in, uint16_t& canonicalImm) const {
        std::string scope;
        // The flag says whether the scope is in the instruction's low half. If not, the scope is
        // written as "popped" and the low half is expected to be 0; other bits there reach the
        // text through "imm=".
        if (ref & VMVAR_SCOPE_IN_WORD) {
            const char* name = Asm_ScopeName(in.operand());
            scope = name ? name : std::to_string(in.operand());
            canonicalImm = in.operandBits();
        } else {
            scope = "popped";
            canonicalImm = 0;
        }
        std::string text = scope + "." + m_namer.variable(pos, ref);
        // This flag is inverted compared with the ones below: "indexed" is written when the bit is
        // clear.
        if (!(ref & VMVAR_NO_INDEX)) text += " indexed";
        if (ref & VMVAR_MODIFY) text += " modify";
        if (ref & VMVAR_INSTANCE_SCOPE) text += " instance";
        if (ref & (1u << 27)) text += " bit27";
        return text;
    }

    std::string Typed(uint32_t pos, uint8_t t, const uint32_t* data, bool push) const {
        switch (t) {
        case VMT_DOUBLE: {
            // The low word comes first. The bits are then copied with memcpy, since reading an
            // integer through a double pointer would break the aliasing rules.
            uint64_t bits = data[0] | (static_cast<uint64_t>(data[1]) << 32);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return Asm_FormatDouble(d);
        }
        case VMT_FLOAT: {
            float f;
            std::memcpy(&f, &data[0], sizeof f);
            return Asm_FormatFloat(f);
        }
        case VMT_INT32:
            if (push) return m_namer.function(pos, data[0], false);
            return std::to_string(static_cast<int32_t>(data[0]));
        case VMT_INT64: return std::to_string(static_cast<int64_t>(data[0] | (static_cast<uint64_t>(data[1]) << 32)));
        case VMT_BOOL:
            // Values other than 0 and 1 keep their number, as "true" would lose which word it was.
            return data[0] == 1 ? "true" : data[0] == 0 ? "false" : std::to_string(static_cast<int32_t>(data[0]));
        case VMT_STRING:
        case VMT_DEBUGSTRING: return m_namer.string(t, data[0]);
        default: return std::to_string(static_cast<int32_t>(data[0]));  // v handled by the caller
        }
    }
};

// Entry lines are looked up only where an instruction starts and at the end, so the keys of
// entriesAt must be such byte positions. At one position entry lines come before the label.
std::string ListWords(const uint32_t* words, size_t count, const Namer& namer,
                      const std::map<uint32_t, std::string>& entriesAt) {
    Formatter f(words, count, namer);
    std::map<uint32_t, std::string> labels = f.Labels();
    std::string out;
    auto marks = [&](uint32_t pos) {
        auto range = entriesAt.equal_range(pos);
        for (auto it = range.first; it != range.second; ++it) out += it->second;
        if (auto l = labels.find(pos); l != labels.end()) out += l->second + ":\n";
    };
    size_t i = 0;
    while (i < count) {
        marks(static_cast<uint32_t>(i * 4));
        out += "    " + f.Line(i, labels) + "\n";
        i += std::max<size_t>(1, f.Size(i));
    }
    // A branch or an entry may point just past the last instruction, where the loop no longer
    // writes marks.
    marks(static_cast<uint32_t>(count * 4));
    return out;
}

std::string EntryLine(const char* directive, const AsmCodeEntry& e) {
    // A name with a space, a control character or one of the forbidden characters is quoted, so
    // that it cannot be mistaken for the fields that follow. Fields equal to zero are left out.
    std::string name = NameIsPrintable(e.name, ";\",") ? e.name : Asm_Quote(e.name);
    std::string line = std::string(directive) + " " + name;
    if (e.args) line += " args=" + std::to_string(e.args);
    if (e.locals) line += " locals=" + std::to_string(e.locals);
    if (e.flags) line += " flags=" + std::to_string(e.flags);
    if (e.constructor) line += " constructor=1";
    return line + "\n";
}

}  // namespace

// Duplicates are written too, because operands refer to strings by index and dropping one would
// shift all later ones.
std::string Asm_ListStrings(const std::vector<std::string>& strings, const std::vector<std::string>& debugStrings) {
    std::string out;
    for (const std::string& s : strings) out += ".string " + Asm_Quote(s) + "\n";
    for (const std::string& s : debugStrings) out += ".dstring " + Asm_Quote(s) + "\n";
    return out;
}

std::string Asm_ListModule(const AsmModule& module) {
    std::string out;
    if (module.formatVersion != 17) out += ".version " + std::to_string(module.formatVersion) + "\n";
    // A negative count means it is not given, while 0 is a real value and is written.
    if (module.globalCount >= 0 || module.instanceCount >= 0 || module.localCount >= 0) {
        out += ".vari";
        if (module.globalCount >= 0) out += " globals=" + std::to_string(module.globalCount);
        if (module.instanceCount >= 0) out += " instances=" + std::to_string(module.instanceCount);
        if (module.localCount >= 0) out += " locals=" + std::to_string(module.localCount);
        out += "\n";
    }
    out += Asm_ListStrings(module.strings, module.debugStrings);

    for (uint32_t b = 0; b < module.blocks.size(); ++b) {
        // Symbol places of this block.
        std::map<uint32_t, std::string> varAt, fnAt;
        // Keyed by the byte position of the instruction, which is the same pos that Line passes to
        // the namer.
        for (const AsmSymbol& s : module.variables)
            for (const AsmPlace& p : s.places)
                if (p.block == b) varAt[p.position] = s.name;
        for (const AsmSymbol& s : module.functions)
            for (const AsmPlace& p : s.places)
                if (p.block == b) fnAt[p.position] = s.name;

        Namer namer;
        // The lambdas capture this iteration's maps by reference, so the namer must not be used
        // after the block is listed.
        namer.variable = [&](uint32_t pos, uint32_t word) {
            auto it = varAt.find(pos);
            return it != varAt.end() ? Join({"$", it->second, "$"}) : Join({"#", std::to_string(word & VMVAR_ID_MASK)});
        };
        namer.function = [&](uint32_t pos, uint32_t value, bool call) {
            auto it = fnAt.find(pos);
            if (it != fnAt.end()) return (call ? "" : "@") + it->second;
            return std::to_string(static_cast<int32_t>(value));
        };
        namer.string = [&](uint8_t type, uint32_t index) {
            return StringOperand(type == VMT_STRING ? &module.strings : &module.debugStrings, index);
        };

        // A multimap sorts by offset yet keeps entries with the same offset in insertion order.
        // Two entries at offset 0 therefore print as ".code" for the first and ".entry" for the
        // second.
        std::multimap<uint32_t, std::string> marks;
        bool first = true;
        for (const AsmCodeEntry& e : module.entries) {
            if (e.block != b) continue;
            marks.emplace(e.offset, EntryLine(first ? ".code" : ".entry", e));
            first = false;
        }
        if (first) continue;  // a block without an entry cannot come from the assembler
        std::map<uint32_t, std::string> joined;
        for (auto& [pos, line] : marks) joined[pos] += line;
        const AsmBlock& block = module.blocks[b];
        out += ListWords(block.words.data(), block.words.size(), namer, joined);
    }
    return out;
}

std::string Asm_ListBytes(const uint8_t* code, uint32_t length, const AsmListNames& names) {
    std::vector<uint32_t> words(length / 4);
    // Building each word byte by byte makes the result independent of the host's byte order and of
    // the alignment of code: 78 56 34 12 becomes 0x12345678. The top byte is cast first because
    // shifting it as an int could reach the sign bit.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = code[4 * i] | (code[4 * i + 1] << 8) | (code[4 * i + 2] << 16) |
                   (static_cast<uint32_t>(code[4 * i + 3]) << 24);
    Namer namer;
    namer.variable = [&](uint32_t, uint32_t word) {
        int32_t id = static_cast<int32_t>(word & VMVAR_ID_MASK);
        const char* name = names.disasm.variableName ? names.disasm.variableName(id) : nullptr;
        // A name containing "$" would end the quoted form early, so such names fall back to the
        // id.
        if (name && NameIsPrintable(name, "$;\",")) return Join({"$", name, "$"});
        return Join({"#", std::to_string(id)});
    };
    namer.function = [&](uint32_t, uint32_t value, bool call) {
        int32_t id = static_cast<int32_t>(value);
        // Only calls are given a name here. A function value pushed as an int32 stays a number,
        // since in linked code it cannot be told from a plain integer.
        if (call) {
            const char* name = nullptr;
            // When functionName is set it alone decides: a null from it leads to the id, without
            // trying builtinName.
            if (names.functionName) name = names.functionName(id);
            else if (id < FUNCTION_INDEX_SCRIPT_BASE && names.disasm.builtinName) name = names.disasm.builtinName(id);
            // A name that parses as an integer is refused, because a call also writes ids as bare
            // numbers and the two would look the same.
            if (name && NameIsPrintable(name, "()\";,") && !Asm_ParseInt(name)) return std::string(name);
        }
        return std::to_string(id);
    };
    namer.string = [&](uint8_t type, uint32_t index) {
        return StringOperand(type == VMT_STRING ? names.strings : names.debugStrings, index);
    };
    std::string out = ListWords(words.data(), words.size(), namer, {});
    // Up to three leftover bytes do not form a word, so they are only mentioned in a comment line
    // of the listing.
    if (length % 4) out += "    ; " + std::to_string(length % 4) + " trailing byte(s) not listed\n";
    return out;
}

}  // namespace vorrel::assembler
