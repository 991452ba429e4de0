/*
 * Turns assembly text into the words, entries, string tables and symbol places of an AsmModule.
 * Asm_Assemble starts a fresh module and Asm_AddSource extends an existing one; both go through
 * SourceAssembler, which cuts each line into tokens, records leading labels and passes the rest to
 * Directive or Instruction. An instruction is collected in an Encoding and written by Emit, which
 * leaves label references as fixups for EndBlock to resolve once the block is complete. Problems
 * are gathered as AsmError entries instead of stopping the run. Asm_CheckLocals and Asm_VariCounts
 * then work on the filled module.
 */
#include "Assembler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "AsmText.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Instruction.h"

namespace vorrel::assembler {

std::string AsmError::Text() const { return file + ":" + std::to_string(line) + ": " + message; }

// Counts the distinct names each entry uses with local scope and reports the entries that declare
// fewer. It relies on the places recorded by AddPlace, so a variable written as #id, which gets no
// place, is not counted. Declaring more locals than are used is accepted. Formats below 15 are
// skipped, since entries there cannot declare locals.
std::vector<AsmError> Asm_CheckLocals(const AsmModule& module) {
    std::vector<AsmError> errors;
    if (module.formatVersion < 15) return errors;
    // Each entry's local names, in order of first use: a place belongs to the
    // entry of its block that starts last at or before it.
    std::vector<std::vector<std::string>> used(module.entries.size());
    for (const AsmSymbol& symbol : module.variables) {
        for (const AsmPlace& place : symbol.places) {
            if (place.block >= module.blocks.size()) continue;
            const AsmBlock& block = module.blocks[place.block];
            const size_t word = place.position / 4;
            // Places that point outside the module's blocks or words are passed over, so the word
            // lookup below stays in range.
            if (word >= block.words.size()) continue;
            // An instruction with a variable operand keeps the scope in its
            // low 16 bits (push.l too).
            const uint32_t instruction = block.words[word];
            if (static_cast<int16_t>(instruction & 0xFFFFu) != VMSCOPE_LOCAL) continue;
            int32_t owner = -1;
            for (size_t e = 0; e < module.entries.size(); ++e) {
                const AsmCodeEntry& entry = module.entries[e];
                if (entry.block != place.block || entry.offset > place.position) continue;
                // The >= lets the later of two entries at the same offset win. With entries at
                // offsets 0 and 40 in one block, a place at 48 belongs to the second and a place
                // at 36 to the first.
                if (owner < 0 || entry.offset >= module.entries[static_cast<size_t>(owner)].offset)
                    owner = static_cast<int32_t>(e);
            }
            // No entry of this block starts at or before the place, so there is nobody to charge
            // the local to.
            if (owner < 0) continue;
            std::vector<std::string>& names = used[static_cast<size_t>(owner)];
            if (std::find(names.begin(), names.end(), symbol.name) == names.end()) names.push_back(symbol.name);
        }
    }
    for (size_t e = 0; e < module.entries.size(); ++e) {
        const AsmCodeEntry& entry = module.entries[e];
        if (used[e].size() <= entry.locals) continue;
        std::string list;
        for (const std::string& name : used[e]) list += (list.empty() ? "" : ", ") + name;
        // The error carries the file and line of the entry's declaration, since that is where the
        // locals= value has to be changed.
        errors.push_back({entry.file, entry.line,
                          "code " + entry.name + " uses " + std::to_string(used[e].size()) + " locals (" + list +
                              ") but declares locals=" + std::to_string(entry.locals) + " (write .code " + entry.name +
                              " locals=" + std::to_string(used[e].size()) + ")"});
    }
    return errors;
}

// Returns the index of the text in the string table, appending it when it is new. The map is a
// cache over `strings`, and m_indexed tells how many leading strings it already covers, so code
// may append to `strings` directly and the next call catches up.
uint32_t AsmModule::InternString(std::string_view text) {
    if (m_indexed > strings.size()) {  // the table was replaced: index it again
        m_stringIndex.clear();
        m_indexed = 0;
    }
    // emplace keeps the first index of a repeated string: with the table "a", "b", "a", interning
    // "a" gives 0.
    for (; m_indexed < strings.size(); ++m_indexed)
        m_stringIndex.emplace(strings[m_indexed], static_cast<uint32_t>(m_indexed));
    auto it = m_stringIndex.find(std::string(text));
    if (it != m_stringIndex.end()) return it->second;
    // The new string is left out of the map here; m_indexed still points at it, so the next call
    // indexes it.
    strings.emplace_back(text);
    return static_cast<uint32_t>(strings.size() - 1);
}

// Linear search that gives the index of the first entry with this name, or -1. NewEntry uses it to
// keep names unique across all sources added to the module.
int32_t AsmModule::FindEntry(std::string_view name) const {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// A count set by .vari wins; a negative one means it was not given and is worked out from the
// module. With one variable name, entries declaring 3 and 5 locals and no .vari, the result is
// globals 1, instances 2 (its minimum) and locals 5.
AsmVariCounts Asm_VariCounts(const AsmModule& module) {
    AsmVariCounts c;
    uint32_t names = static_cast<uint32_t>(module.variables.size());
    uint32_t locals = 0;
    for (const AsmCodeEntry& e : module.entries) locals = std::max<uint32_t>(locals, e.locals);
    c.globals = module.globalCount >= 0 ? static_cast<uint32_t>(module.globalCount) : names;
    c.instances =
        module.instanceCount >= 0 ? static_cast<uint32_t>(module.instanceCount) : std::max<uint32_t>(names, 2);
    c.locals = module.localCount >= 0 ? static_cast<uint32_t>(module.localCount) : locals;
    return c;
}

namespace {

// A pending branch to a label, resolved when the block ends.
struct Fixup {
    // Index into the block's words, not a byte offset; EndBlock multiplies it by 4 to get the byte
    // position.
    uint32_t wordIndex;
    std::string label;
    // Kept because m_line has moved on by the time EndBlock reports a bad label.
    int line;
    bool position = false;  // the word is the label's byte position (push.i &label)
};

// The quotes stay on so that later steps can tell a string from a bare word: a string ending in a
// colon is not taken for a label, and NameToken knows when to unquote.
struct Token {
    std::string text;  // for quoted strings: the raw text including quotes
};

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// The dot is allowed after the first character, so a label such as loop.end is valid.
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }
// '\r' counts as space, which lets text with CRLF line ends assemble, as Run splits at '\n' alone.
// '\n' itself never reaches this test.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Assembles one source into a module that may already hold others. Labels, fixups and the current
// block belong to this source, while entries, strings and symbols go straight into the shared
// module. The module and the error list are held by reference and must outlive the object.
class SourceAssembler {
public:
    SourceAssembler(AsmModule& module, std::string_view file, std::vector<AsmError>& errors)
        : m_module(module), m_file(file), m_errors(errors), m_startErrors(errors.size()) {}

    // Feeds the text to Line one line at a time, counting from 1. EndBlock must run after the last
    // line, as the final block's label references are still open until then.
    void Run(std::string_view text, std::string_view defaultEntry) {
        m_defaultEntry = defaultEntry;
        size_t pos = 0;
        m_line = 0;
        // The <= lets a last line without '\n' through. At the end of the text, pos becomes size +
        // 1, which ends the loop.
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            ++m_line;
            Line(text.substr(pos, end - pos));
            pos = end + 1;
        }
        EndBlock();
    }

    // Compares with the error count at construction, so errors already in the list from earlier
    // sources do not make this one fail.
    bool Ok() const { return m_errors.size() == m_startErrors; }

private:
    AsmModule& m_module;
    std::string m_file;
    std::vector<AsmError>& m_errors;
    size_t m_startErrors;
    // Only a view: the caller's text has to stay alive while Run is working. Empty means that code
    // before the first .code is an error.
    std::string_view m_defaultEntry;
    int m_line = 0;

    // Held as an index because m_module.blocks can reallocate when a block is added; -1 means no
    // block is open.
    int32_t m_block = -1;  // block being written by this source
    // Byte position of each label in the current block. EndBlock clears it, so the same label name
    // can be used again in another block.
    std::map<std::string, uint32_t> m_labels;
    std::map<std::string, int> m_labelLines;
    std::vector<Fixup> m_fixups;

    void Error(std::string message) { m_errors.push_back({m_file, m_line, std::move(message)}); }

    // Several features are refused below version 15. The value is read afresh each time because
    // .version can change it.
    bool OldFormat() const { return m_module.formatVersion < 15; }

    // Needs an open block, so callers go through EnsureBlock or NewEntry first. Do not keep the
    // reference across a call that can add a block.
    AsmBlock& Block() { return m_module.blocks[static_cast<size_t>(m_block)]; }
    uint32_t Here() { return Block().ByteLength(); }

    // ---- lines ----

    void Line(std::string_view raw) {
        // Listing output can be fed back in: its address and byte columns are removed before
        // tokenising.
        std::string_view s = SkipAddressColumns(raw);
        // Tokenise; a ';' outside a string starts a comment.
        std::vector<Token> tokens;
        size_t i = 0;
        // Steps over the quoted string at s[i]; false (reported) when it is malformed.
        auto skipString = [&] {
            size_t used = 0;
            std::string err;
            // Unquoting is done just to find the closing quote and check the escapes; the decoded
            // text is dropped and the raw form goes into the token.
            if (!Asm_Unquote(s.substr(i), &used, &err)) {
                Error(err);
                return false;
            }
            i += used;
            return true;
        };
        while (i < s.size()) {
            // Commas separate tokens just as spaces do, so "a, b" and "a b" read the same.
            if (IsSpace(s[i]) || s[i] == ',') {
                ++i;
                continue;
            }
            // A ';' inside quotes does not get here, because skipString steps over the whole
            // string.
            if (s[i] == ';') break;
            size_t start = i;
            if (s[i] == '"') {
                if (!skipString()) return;
            } else {
                while (i < s.size() && !IsSpace(s[i]) && s[i] != ';' && s[i] != ',') {
                    if (s[i] != '"') {
                        ++i;
                    } else if (!skipString()) {  // a string glued to a token: keep it whole
                        return;
                    }
                }
            }
            tokens.push_back({std::string(s.substr(start, i - start))});
        }
        // Labels: "name:" tokens at the start.
        size_t t = 0;
        // Several labels may stand before one instruction, as in "a: b: ret", and a line may hold
        // labels alone. A lone ':' is not a label, as the name would be empty.
        while (t < tokens.size() && tokens[t].text.size() > 1 && tokens[t].text.back() == ':' &&
               tokens[t].text[0] != '"') {
            DefineLabel(tokens[t].text.substr(0, tokens[t].text.size() - 1));
            ++t;
        }
        if (t >= tokens.size()) return;
        std::vector<Token> rest(tokens.begin() + static_cast<long>(t), tokens.end());
        if (rest[0].text[0] == '.') Directive(rest);
        else Instruction(rest);
    }

    // The disassembler's line starts with "[addr] offset : bytes"; skip it.
    static std::string_view SkipAddressColumns(std::string_view s) {
        size_t i = 0;
        while (i < s.size() && IsSpace(s[i])) ++i;
        // The address column must be '[', exactly eight characters and ']'. A line that fails this
        // or a later test is returned whole and read as ordinary source.
        if (i + 10 > s.size() || s[i] != '[' || s[i + 9] != ']') return s;
        for (size_t k = i + 1; k < i + 9; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return s;
        size_t colon = s.find(" : ", i + 10);
        if (colon == std::string_view::npos) return s;
        // Skips the run of hex digits after " : ", which is the instruction's bytes; what follows
        // is the mnemonic and its operands.
        size_t p = colon + 3;
        while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) ++p;
        return s.substr(p);
    }

    // Records the label at the block's current length, so it marks the next word to be written. At
    // the end of a block it marks the position just past the last word, which is still a valid
    // target.
    void DefineLabel(const std::string& name) {
        if (name.empty() || !IsIdentStart(name[0]) ||
            !std::all_of(name.begin(), name.end(), [](char c) { return IsIdentChar(c); })) {
            Error("bad label name '" + name + "'");
            return;
        }
        // A label can be the first thing in a source, so it may have to open the default entry
        // before there is a position to record.
        if (!EnsureBlock()) return;
        if (m_labels.count(name)) {
            Error("label '" + name + "' defined twice (first on line " + std::to_string(m_labelLines[name]) + ")");
            return;
        }
        m_labels[name] = Here();
        m_labelLines[name] = m_line;
    }

    // ---- blocks and entries ----

    bool EnsureBlock() {
        // Opens the default entry, with no arguments, locals or flags, when code comes before any
        // .code and a default name was given. Callers must stop on false; the error is already
        // reported.
        if (m_block >= 0) return true;
        if (m_defaultEntry.empty()) {
            Error("code outside a .code entry");
            return false;
        }
        return NewEntry(std::string(m_defaultEntry), true, 0, 0, 0);
    }

    // Adds an entry at the current position. With newBlock it first closes the open block and
    // starts another; without it the entry lands inside the open block and shares its labels,
    // which is how .entry works. The name is checked first, so a refused duplicate changes nothing
    // in the module.
    bool NewEntry(const std::string& name, bool newBlock, uint16_t args, uint16_t locals, uint8_t flags) {
        if (m_module.FindEntry(name) >= 0) {
            Error("code entry '" + name + "' defined twice");
            return false;
        }
        if (newBlock) {
            EndBlock();
            m_module.blocks.emplace_back();
            m_block = static_cast<int32_t>(m_module.blocks.size() - 1);
        }
        AsmCodeEntry e;
        e.name = name;
        e.block = static_cast<uint32_t>(m_block);
        // In a new block this is 0; for .entry it is the number of bytes written so far.
        e.offset = Here();
        e.args = args;
        e.locals = locals;
        e.flags = flags;
        e.file = m_file;
        e.line = m_line;
        // Puts the entry's name into the string table too; the returned index is not needed here.
        m_module.InternString(name);
        m_module.entries.push_back(std::move(e));
        return true;
    }

    // Closes the open block by filling in its label references, then forgets its labels.
    // Resolution waits until now so that a branch may refer to a label defined further down.
    // Without an open block it does nothing.
    void EndBlock() {
        if (m_block < 0) return;
        for (const Fixup& f : m_fixups) {
            auto it = m_labels.find(f.label);
            if (it == m_labels.end()) {
                // An unresolved reference is reported and the loop goes on, so each bad label in
                // the block is named.
                m_errors.push_back({m_file, f.line, "undefined label '" + f.label + "'"});
                continue;
            }
            uint32_t& word = Block().words[f.wordIndex];
            if (f.position) {
                // A position reference fills the whole operand word with the label's byte position
                // in the block, with no distance worked out.
                word = it->second;
                continue;
            }
            // The distance counts words from the branch itself. A branch in word 2 (byte 8) to a
            // label at byte 20 gives (20 - 8) / 4 = 3; one to byte 0 gives -2.
            int64_t words = (static_cast<int64_t>(it->second) - static_cast<int64_t>(f.wordIndex) * 4) / 4;
            if (!VM_BranchFits(words)) {
                m_errors.push_back({m_file, f.line, "branch to '" + f.label + "' out of range"});
                continue;
            }
            // Replaces the low 23 bits and keeps the opcode and bit 23, which may carry the struct
            // mark. A distance of -2 is stored as 0x7FFFFE.
            word = (word & 0xFF800000u) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
        }
        m_fixups.clear();
        m_labels.clear();
        m_labelLines.clear();
        m_block = -1;
    }

    // ---- directives ----

    // key=value attributes of a directive.
    bool Attributes(const std::vector<Token>& t, size_t from, std::map<std::string, int64_t>& out,
                    std::initializer_list<const char*> allowed) {
        // Reads each token from `from` on as key=value with an integer value and rejects keys not
        // in `allowed`. A repeated key keeps its last value. Range checks are left to the caller,
        // since they differ from key to key.
        for (size_t i = from; i < t.size(); ++i) {
            const std::string& a = t[i].text;
            size_t eq = a.find('=');
            std::string key = eq == std::string::npos ? a : a.substr(0, eq);
            if (eq == std::string::npos ||
                std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return key == k; })) {
                Error("unexpected '" + a + "'");
                return false;
            }
            auto v = Asm_ParseInt(std::string_view(a).substr(eq + 1));
            if (!v) {
                Error("bad number in '" + a + "'");
                return false;
            }
            out[key] = *v;
        }
        return true;
    }

    // Accepts a bare word as it is, or a quoted string, which lets names contain spaces or other
    // separators. The string must fill the whole token. On failure the error is already reported.
    std::optional<std::string> NameToken(const std::string& text) {
        if (!text.empty() && text[0] == '"') {
            size_t used = 0;
            std::string err;
            auto s = Asm_Unquote(text, &used, &err);
            if (!s || used != text.size()) {
                Error(s ? "junk after string" : err);
                return std::nullopt;
            }
            return s;
        }
        return text;
    }

    // Handles a line whose first token starts with a dot. Values are checked before the module is
    // touched, apart from .word, which appends its values as it reads them.
    void Directive(const std::vector<Token>& t) {
        const std::string& d = t[0].text;
        if (d == ".code" || d == ".entry") {
            if (t.size() < 2) {
                Error(d + " needs a name");
                return;
            }
            auto name = NameToken(t[1].text);
            if (!name) return;
            if (name->empty()) {
                Error(d + " needs a name");
                return;
            }
            std::map<std::string, int64_t> a;
            if (!Attributes(t, 2, a, {"args", "locals", "flags", "constructor"})) return;
            int64_t args = a.count("args") ? a["args"] : 0;
            int64_t locals = a.count("locals") ? a["locals"] : 0;
            int64_t flags = a.count("flags") ? a["flags"] : 0;
            if (args < 0 || args > 0x1FFF) return Error("args must be 0 to 8191");
            if (locals < 0 || locals > 0xFFFF) return Error("locals must be 0 to 65535");
            if (flags < 0 || flags > 7) return Error("flags must be 0 to 7");
            const int64_t constructor = a.count("constructor") ? a["constructor"] : 0;
            if (constructor != 0 && constructor != 1) return Error("constructor must be 0 or 1");
            // Tests the values, not whether the keys were written, so args=0 is accepted in an old
            // format.
            if (OldFormat() && (args || locals || flags))
                return Error("args, locals and flags need format version 15 or later");
            if (d == ".entry") {
                if (OldFormat()) return Error(".entry needs format version 15 or later");
                // .entry does not open the default entry by itself; it needs a block that is
                // already being written.
                if (m_block < 0) return Error(".entry outside a .code block");
                NewEntry(*name, false, static_cast<uint16_t>(args), static_cast<uint16_t>(locals),
                         static_cast<uint8_t>(flags));
            } else {
                NewEntry(*name, true, static_cast<uint16_t>(args), static_cast<uint16_t>(locals),
                         static_cast<uint8_t>(flags));
            }
            // NewEntry may have refused the name, so the last entry's name is compared before the
            // mark is set on it.
            if (constructor && !m_module.entries.empty() && m_module.entries.back().name == *name)
                m_module.entries.back().constructor = true;
            return;
        }
        if (d == ".string" || d == ".dstring") {
            if (t.size() != 2) return Error(d + " takes one quoted string");
            size_t used = 0;
            std::string err;
            auto s = Asm_Unquote(t[1].text, &used, &err);
            // Strings are appended without looking for an equal one, so the n-th line of its kind
            // in a fresh module gets index n - 1 when nothing else has added strings before it.
            // That makes #index operands predictable.
            if (!s || used != t[1].text.size()) return Error(s ? "junk after string" : err);
            (d == ".string" ? m_module.strings : m_module.debugStrings).push_back(*s);
            return;
        }
        if (d == ".vari") {
            std::map<std::string, int64_t> a;
            if (!Attributes(t, 1, a, {"globals", "instances", "locals"})) return;
            for (auto& [k, v] : a)
                if (v < 0 || v > 0x7FFFFFFF) return Error(k + " out of range");
            // Counts not named on the line keep their earlier value, so .vari can be given in
            // parts.
            if (a.count("globals")) m_module.globalCount = static_cast<int32_t>(a["globals"]);
            if (a.count("instances")) m_module.instanceCount = static_cast<int32_t>(a["instances"]);
            if (a.count("locals")) m_module.localCount = static_cast<int32_t>(a["locals"]);
            return;
        }
        if (d == ".version") {
            auto v = t.size() == 2 ? Asm_ParseInt(t[1].text) : std::nullopt;
            if (!v || *v < 0 || *v > 255) return Error(".version takes a number 0 to 255");
            // Naming the version already in force is accepted anywhere, even after code.
            if (*v == m_module.formatVersion) return;
            // Earlier instructions were checked against the old version, so it cannot change once
            // a block exists.
            if (!m_module.blocks.empty()) return Error(".version must come before any code");
            m_module.formatVersion = static_cast<int>(*v);
            return;
        }
        if (d == ".word") {
            if (t.size() < 2) return Error(".word needs at least one value");
            if (!EnsureBlock()) return;
            for (size_t i = 1; i < t.size(); ++i) {
                auto v = Asm_ParseInt(t[i].text);
                // Accepts the signed and the unsigned 32-bit range: -1 and 0xFFFFFFFF give the
                // same word.
                if (!v || *v < -0x80000000ll || *v > 0xFFFFFFFFll) return Error("bad word '" + t[i].text + "'");
                Block().words.push_back(static_cast<uint32_t>(*v));
            }
            return;
        }
        Error("unknown directive '" + d + "'");
    }

    // ---- instructions ----

    struct Encoding {
        uint8_t opcode = 0;
        uint8_t type1 = 0;
        uint8_t type2 = 0;
        uint16_t imm = 0;
        std::vector<uint32_t> operand;  // operand words
        std::string variable;           // name of a variable place
        std::string function;           // name of a function place
        std::string label;              // branch target label
        std::string positionLabel;      // push.i &label: the label's byte position
        bool branch = false;
        // Counted from the start of the block, not from the branch; Emit turns it into a distance.
        int64_t branchTarget = 0;    // numeric target (byte offset) when no label
        uint32_t branchHigh = 0;     // bit 23 of a branch
        bool rawBranchWord = false;  // popenv exit: the word is complete
    };

    // Splits "push.i.e" into base and suffix list.
    bool SplitMnemonic(const std::string& text, std::string& base, std::vector<std::string>& suffixes) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        base = parts[0];
        size_t first = 1;
        // Some push forms have the kind as a second part. "push.i.e" splits into base push.i and
        // type e, while "push.i" has just two parts and stays base push with type i. "push.g"
        // always takes the g into the base.
        if (base == "push" && parts.size() >= 2) {
            const std::string& p = parts[1];
            if (p == "g" || ((p == "i" || p == "l" || p == "b") && parts.size() >= 3)) {
                base += "." + p;
                first = 2;
            }
        }
        suffixes.assign(parts.begin() + static_cast<long>(first), parts.end());
        // Rejects doubled or trailing dots such as "add..i" or "add.", which leave an empty part.
        for (const std::string& s : suffixes)
            if (s.empty()) {
                Error("bad mnemonic '" + text + "'");
                return false;
            }
        return true;
    }

    // Assembles one instruction in a fixed order: mnemonic, type suffixes, operands, trailing
    // attributes, version check, Emit. The order matters, because the types decide which operands
    // are read and attributes may override fields that the operands have set. The first error
    // drops the line.
    void Instruction(const std::vector<Token>& t) {
        if (!EnsureBlock()) return;
        std::string base;
        std::vector<std::string> suffixes;
        if (!SplitMnemonic(t[0].text, base, suffixes)) return;

        Encoding enc;
        int suffixCount = 0;  // types the mnemonic may carry
        // Real selectors are 0 or negative, which leaves 1 free as the "not extended" mark.
        int selector = 1;     // extended selector, 1 = not extended

        static const std::pair<const char*, uint8_t> kOps[] = {
            {"push", VMOP_PUSH},
            {"pushv", VMOP_PUSHV},
            {"push.i", VMOP_PUSHI},
            {"push.l", VMOP_PUSHLOC},
            {"push.g", VMOP_PUSHGLB},
            {"push.b", VMOP_PUSHBLTN},
            {"pop", VMOP_POP},
            {"popv", VMOP_POPV},
            {"dup", VMOP_DUP},
            {"conv", VMOP_CONV},
            {"mul", VMOP_MUL},
            {"div", VMOP_DIV},
            {"rem", VMOP_REM},
            {"mod", VMOP_MOD},
            {"add", VMOP_ADD},
            {"sub", VMOP_SUB},
            {"and", VMOP_AND},
            {"or", VMOP_OR},
            {"xor", VMOP_XOR},
            {"neg", VMOP_NEG},
            {"not", VMOP_NOT},
            {"shl", VMOP_SHL},
            {"shr", VMOP_SHR},
            {"set", VMOP_SET},
            {"b", VMOP_B},
            {"bt", VMOP_BT},
            {"bf", VMOP_BF},
            {"call", VMOP_CALL},
            {"pushenv", VMOP_PUSHENV},
            {"popenv", VMOP_POPENV},
            {"ret", VMOP_RET},
            {"exit", VMOP_EXIT},
            {"popz", VMOP_POPZ},
        };
        bool found = false;
        for (auto& [name, op] : kOps)
            if (base == name) {
                enc.opcode = op;
                found = true;
                break;
            }
        if (!found) {
            // Extended instructions share one opcode and are told apart by a negative selector, so
            // the names are looked up by trying each selector value. Plain "break" stands for
            // selector 0, and its operand can then supply another.
            for (int s = VMX_FIRST; s <= -1; ++s)
                if (base == VM_ExtendedName(static_cast<int16_t>(s))) {
                    selector = s;
                    found = true;
                }
            if (base == "break") {
                selector = 0;
                found = true;
            }
            if (found) {
                enc.opcode = VMOP_EXTENDED;
                // pushref is given an int32 type, unlike the other extended forms, because Emit
                // derives the number of operand words from type1.
                enc.type1 = selector == VMX_PUSHREF ? VMT_INT32 : VMT_IMMEDIATE;
                // The selector is stored as 16 bits in two's complement: -1 becomes 0xFFFF.
                enc.imm = static_cast<uint16_t>(selector);
            }
        }
        if (!found) return Error("unknown mnemonic '" + t[0].text + "'");

        // Extended mnemonics keep a count of 0, so a suffix on them is an error.
        if (enc.opcode != VMOP_EXTENDED) suffixCount = Disasm_SuffixCount(enc.opcode);
        if (static_cast<int>(suffixes.size()) > suffixCount)
            return Error("too many type suffixes on '" + t[0].text + "'");
        // At least one suffix is required where the opcode takes them; a missing second one leaves
        // type2 at 0.
        if (suffixCount > 0 && suffixes.empty()) return Error("'" + t[0].text + "' needs a type suffix");
        for (size_t i = 0; i < suffixes.size(); ++i) {
            auto type = Asm_TypeByName(suffixes[i]);
            if (!type) return Error("unknown type suffix '." + suffixes[i] + "'");
            (i == 0 ? enc.type1 : enc.type2) = *type;
        }
        if (base == "call") {
            // The call through a variable has its own opcode. It must be switched before Operands,
            // which chooses the operand form by opcode.
            if (enc.type1 == VMT_VARIABLE) enc.opcode = VMOP_CALLV;
            else if (enc.type1 != VMT_INT32) return Error("call takes .i or .v");
        }

        // Operand tokens, then attributes.
        std::vector<std::string> ops;
        for (size_t i = 1; i < t.size(); ++i) ops.push_back(t[i].text);
        size_t used = 0;
        if (!Operands(enc, selector, ops, used)) return;
        if (!TrailingAttributes(enc, ops, used)) return;

        if (OldFormat() && !enc.branch) {
            if ((enc.opcode & VMOP_FLAG_OPERANDS) && enc.type1 == VMT_DEBUGSTRING)
                return Error("push.ds needs format version 15 or later");
            uint32_t dummy;
            // The conversion serves as a test alone: its result is thrown away and the module
            // keeps the word as encoded here. Branches skip it, as their low bits hold a distance
            // and not types.
            if (!VM_DowngradeWord(VM_MakeWord(enc.opcode, enc.type1, enc.type2, enc.imm), &dummy))
                return Error(enc.opcode == VMOP_SET ? "set needs a comparison kind 1 to 6 in format version below 15"
                                                    : "'" + base + "' needs format version 15 or later");
        }
        Emit(enc);
    }

    // Reads the operand at `used` and steps past it on success. `what` names the operand in the
    // error text.
    std::optional<int64_t> IntOperand(const std::vector<std::string>& ops, size_t& used, const char* what) {
        if (used >= ops.size()) {
            Error(std::string("missing ") + what);
            return std::nullopt;
        }
        auto v = Asm_ParseInt(ops[used]);
        if (!v) {
            Error(std::string("bad ") + what + " '" + ops[used] + "'");
            return std::nullopt;
        }
        ++used;
        return v;
    }

    // An optional operand is present unless the next token is a key=value attribute.
    static bool HasOperand(const std::vector<std::string>& ops, size_t used) {
        // Lets "dup.i imm=3" leave out the count: the token has an '=', so it is left for
        // TrailingAttributes.
        return used < ops.size() && ops[used].find('=') == std::string::npos;
    }

    bool Imm16(int64_t v, uint16_t& out, const char* what) {
        // Takes both signed and unsigned 16-bit spellings, so -1 and 65535 both store 0xFFFF.
        if (v < -32768 || v > 65535) {
            Error(std::string(what) + " out of range (16 bits)");
            return false;
        }
        out = static_cast<uint16_t>(v);
        return true;
    }

    // Reads the operands the opcode and type call for, fills the Encoding and moves `used` past
    // them. What is left goes to TrailingAttributes, so an extra token is reported there. On false
    // the error is already reported.
    bool Operands(Encoding& enc, int selector, const std::vector<std::string>& ops, size_t& used) {
        const uint8_t op = enc.opcode;
        switch (op) {
        case VMOP_PUSH:
        case VMOP_PUSHLOC:
        case VMOP_PUSHGLB:
        case VMOP_PUSHBLTN:
        case VMOP_POP: {
            if (enc.type1 == VMT_IMMEDIATE) {
                // push.e / pop.e: the 16-bit field is the operand.
                auto v = IntOperand(ops, used, "immediate");
                return v && Imm16(*v, enc.imm, "immediate");
            }
            if (enc.type1 == VMT_VARIABLE || (op == VMOP_POP && enc.type1 == VMT_INT32)) {
                // The scope used when the variable is written without one: push.g $x$ reads x as
                // global, while a plain push or pop takes self.
                int16_t defaultScope = op == VMOP_PUSHLOC    ? VMSCOPE_LOCAL
                                       : op == VMOP_PUSHGLB  ? VMSCOPE_GLOBAL
                                       : op == VMOP_PUSHBLTN ? VMSCOPE_BUILTIN
                                                             : VMSCOPE_SELF;
                // pop.i also takes a plain number (the word as the disassembler prints it).
                if (op == VMOP_POP && enc.type1 == VMT_INT32 && used < ops.size() && Asm_ParseInt(ops[used]))
                    return TypedOperand(enc, ops, used);
                return VariableOperand(enc, ops, used, defaultScope);
            }
            if (op == VMOP_POP && VM_OperandSize(enc.type1) == 0) return true;
            return TypedOperand(enc, ops, used);
        }
        case VMOP_PUSHI: {
            auto v = IntOperand(ops, used, "immediate");
            return v && Imm16(*v, enc.imm, "immediate");
        }
        case VMOP_DUP: {
            if (used < ops.size() && ops[used] == "swap") {
                ++used;
                auto a = IntOperand(ops, used, "swap count");
                if (!a) return false;
                auto b = IntOperand(ops, used, "swap depth");
                if (!b) return false;
                if (*a < 0 || *a > 0x7FF || *b < 0 || *b > 0xF) {
                    Error("dup swap takes a count 0-2047 and a depth 0-15");
                    return false;
                }
                // Bit 15 marks the swap form, with the depth in bits 11 to 14 and the count below.
                // "swap 2 3" gives 0x8000 | 0x1800 | 2 = 0x9802. The plain count stops at 0x7FFF
                // so that it cannot set that bit.
                enc.imm = static_cast<uint16_t>(0x8000 | (*b << 11) | *a);
                return true;
            }
            if (!HasOperand(ops, used)) return true;  // dup of one slot
            auto v = IntOperand(ops, used, "dup count");
            if (!v) return false;
            if (*v < 0 || *v > 0x7FFF) {
                Error("dup count must be 0 to 32767");
                return false;
            }
            enc.imm = static_cast<uint16_t>(*v);
            return true;
        }
        case VMOP_SET: {
            if (!HasOperand(ops, used)) return true;  // kind 0
            if (auto k = Asm_CompareByName(ops[used])) {
                ++used;
                // The comparison kind sits in the upper byte of the 16-bit field, so kind 3 is
                // stored as 0x0300.
                enc.imm = static_cast<uint16_t>(*k << 8);
                return true;
            }
            auto v = IntOperand(ops, used, "comparison");
            if (!v) return false;
            if (*v < 0 || *v > 15) {
                Error("comparison kind must be lt, le, eq, ne, ge, gt or 0 to 15");
                return false;
            }
            enc.imm = static_cast<uint16_t>(*v << 8);
            return true;
        }
        case VMOP_CALL: return CallOperand(enc, ops, used);
        case VMOP_CALLV: {
            // The count may be left out and is then 0, or it can be given later as imm=.
            if (!HasOperand(ops, used)) return true;
            auto v = IntOperand(ops, used, "argument count");
            return v && Imm16(*v, enc.imm, "argument count");
        }
        case VMOP_B:
        case VMOP_BT:
        case VMOP_BF:
        case VMOP_PUSHENV:
        case VMOP_POPENV: return BranchOperand(enc, ops, used);
        case VMOP_EXTENDED: {
            if (selector == VMX_PUSHREF) {
                if (used >= ops.size()) {
                    Error("pushref needs an operand");
                    return false;
                }
                if (ops[used][0] == '@') {
                    enc.function = FunctionRefName(ops[used]);
                    // A zero word holds the operand's place; Emit records where the named function
                    // is used.
                    enc.operand.push_back(0);
                    ++used;
                    return CheckFunctionName(enc.function);
                }
                auto v = IntOperand(ops, used, "reference");
                if (!v) return false;
                if (*v < -0x80000000ll || *v > 0xFFFFFFFFll) {
                    Error("reference out of range (32 bits)");
                    return false;
                }
                enc.operand.push_back(static_cast<uint32_t>(*v));
                return true;
            }
            // The disassembler prints the selector of a word with type .e.
            if (used < ops.size() && Asm_ParseInt(ops[used])) {
                int64_t v = *Asm_ParseInt(ops[used]);
                ++used;
                // For plain break the number becomes the selector. For a named form it merely
                // repeats the selector and has to agree with it, so a contradiction between name
                // and number is caught.
                if (selector == 0) {
                    uint16_t imm;
                    if (!Imm16(v, imm, "break selector")) return false;
                    enc.imm = imm;
                } else if (v != selector) {
                    Error("operand " + std::to_string(v) + " does not match " +
                          VM_ExtendedName(static_cast<int16_t>(selector)));
                    return false;
                }
            }
            return true;
        }
        default: return true;  // no operand
        }
    }

    // A leading '@' marks a function reference; a framed special name
    // ("@@NewObject@@") is a name as it is.
    static bool IsFramedName(const std::string& t) {
        return t.size() >= 4 && t.compare(0, 2, "@@") == 0 && t.compare(t.size() - 2, 2, "@@") == 0;
    }
    // Removes the marking '@' but leaves a framed name whole: "@foo" gives foo, "@@NewObject@@" is
    // unchanged, and "@@@NewObject@@" gives @@NewObject@@. Framing is tested both with and without
    // the first '@' to tell the last two apart.
    static std::string FunctionRefName(const std::string& text) {
        if (text.empty() || text[0] != '@') return text;
        std::string rest = text.substr(1);
        if (IsFramedName(text) && !IsFramedName(rest)) return text;
        return rest;
    }

    // Parentheses and quotes are refused because they belong to the operand syntax, as in foo(2),
    // and show that the operand was badly formed.
    bool CheckFunctionName(const std::string& name) {
        if (name.empty() || name.find_first_of("()\"") != std::string::npos) {
            Error("bad function name '" + name + "'");
            return false;
        }
        return true;
    }

    // Reads "name(argc)", "name", or a number in place of the name. "foo(2)" gives the name foo
    // and argument count 2; without parentheses the count is 0. It must be a single token, so no
    // spaces are allowed inside.
    bool CallOperand(Encoding& enc, const std::vector<std::string>& ops, size_t& used) {
        if (used >= ops.size()) {
            Error("call needs a function");
            return false;
        }
        std::string text = ops[used++];
        int64_t argc = 0;
        size_t open = text.find('(');
        if (open != std::string::npos) {
            if (text.back() != ')') {
                Error("bad call operand '" + text + "'");
                return false;
            }
            auto a = Asm_ParseInt(std::string_view(text).substr(open + 1, text.size() - open - 2));
            if (!a) {
                Error("bad argument count in '" + text + "'");
                return false;
            }
            argc = *a;
            text = text.substr(0, open);
        }
        if (!Imm16(argc, enc.imm, "argument count")) return false;
        text = FunctionRefName(text);
        // An operand that reads as an integer is a function index and goes straight into the
        // operand word, with no place recorded.
        if (auto id = Asm_ParseInt(text)) {
            if (*id < -0x80000000ll || *id > 0xFFFFFFFFll) {
                Error("function index out of range");
                return false;
            }
            enc.operand.push_back(static_cast<uint32_t>(*id));
            return true;
        }
        if (!CheckFunctionName(text)) return false;
        enc.function = text;
        enc.operand.push_back(0);
        return true;
    }

    // Reads a branch target, either a byte offset in the block or a label. A numeric target is
    // turned into a distance by Emit, a label by EndBlock.
    bool BranchOperand(Encoding& enc, const std::vector<std::string>& ops, size_t& used) {
        enc.branch = true;
        // For popenv the word "exit" is a keyword, so a label of that name cannot be its target.
        if (enc.opcode == VMOP_POPENV && used < ops.size() && ops[used] == "exit") {
            ++used;
            enc.rawBranchWord = true;
            enc.branchHigh = 0xF00000u;  // type byte 0xF0, no offset
            return true;
        }
        if (used >= ops.size()) {
            Error("branch needs a target");
            return false;
        }
        const std::string& target = ops[used++];
        if (auto v = Asm_ParseInt(target)) {
            int64_t off = *v;
            // Offsets before the block start may be written as unsigned 32-bit values: 0xFFFFFFFC
            // becomes -4.
            if (off >= 0x80000000ll && off <= 0xFFFFFFFFll) off -= 0x100000000ll;  // printed as 32 bits
            // Distances are stored in whole words, so a target between two words could not be
            // encoded.
            if (off % 4 != 0) {
                Error("branch target " + target + " is not a multiple of 4");
                return false;
            }
            enc.branchTarget = off;
        } else {
            if (target.empty() || !IsIdentStart(target[0])) {
                Error("bad branch target '" + target + "'");
                return false;
            }
            enc.label = target;
        }
        // Both spellings set bit 23, which lies just above the 23 bits of the distance. "struct"
        // is accepted on pushenv alone, "bit23" on the other branches as well.
        if (used < ops.size() && ((enc.opcode == VMOP_PUSHENV && ops[used] == "struct") || ops[used] == "bit23")) {
            ++used;
            enc.branchHigh = VM_PUSHENV_STRUCT_BIT;
        }
        return true;
    }

    // Reads a constant operand by type1. A case that cannot read its text breaks out of the switch
    // to the common "bad operand" error at the end; a case with a more exact message reports it
    // and returns false. Types without an operand succeed at once and consume nothing.
    bool TypedOperand(Encoding& enc, const std::vector<std::string>& ops, size_t& used) {
        const uint8_t t = enc.type1;
        if (VM_OperandSize(t) == 0) return true;
        if (used >= ops.size()) {
            Error("missing operand");
            return false;
        }
        const std::string& s = ops[used++];
        switch (t) {
        case VMT_DOUBLE: {
            auto d = Asm_ParseDouble(s);
            if (!d) break;
            uint64_t bits;
            std::memcpy(&bits, &*d, sizeof bits);
            // The low word comes first. 1.0 has the bits 0x3FF0000000000000, which gives the words
            // 0 and 0x3FF00000.
            enc.operand = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
            return true;
        }
        case VMT_FLOAT: {
            auto f = Asm_ParseFloat(s);
            if (!f) break;
            uint32_t bits;
            std::memcpy(&bits, &*f, sizeof bits);
            enc.operand = {bits};
            return true;
        }
        case VMT_INT32: {
            // "&label" pushes the label's position as a number. The word stays 0 until EndBlock
            // fills it in.
            if (s[0] == '&' && enc.opcode == VMOP_PUSH && s.size() > 1) {
                enc.positionLabel = s.substr(1);
                enc.operand = {0};
                return true;
            }
            if (s[0] == '@' && (enc.opcode == VMOP_PUSH)) {
                enc.function = FunctionRefName(s);
                enc.operand = {0};
                return CheckFunctionName(enc.function);
            }
            auto v = Asm_ParseInt(s);
            if (!v) break;
            if (*v < -0x80000000ll || *v > 0xFFFFFFFFll) {
                Error("operand out of range (32 bits)");
                return false;
            }
            enc.operand = {static_cast<uint32_t>(*v)};
            return true;
        }
        case VMT_INT64: {
            auto v = Asm_ParseInt(s);
            if (!v) break;
            uint64_t u = static_cast<uint64_t>(*v);
            // Low word first, as for doubles.
            enc.operand = {static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)};
            return true;
        }
        case VMT_BOOL: {
            if (s == "true" || s == "false") {
                enc.operand = {s == "true" ? 1u : 0u};
                return true;
            }
            auto v = Asm_ParseInt(s);
            if (!v || *v < -0x80000000ll || *v > 0xFFFFFFFFll) break;
            enc.operand = {static_cast<uint32_t>(*v)};
            return true;
        }
        case VMT_STRING:
        case VMT_DEBUGSTRING: {
            std::vector<std::string>& table = t == VMT_STRING ? m_module.strings : m_module.debugStrings;
            if (s[0] == '#') {
                auto v = Asm_ParseInt(std::string_view(s).substr(1));
                if (!v || *v < 0 || *v > 0x7FFFFFFF) break;
                // A #index can refer only to strings already in the table at this line, so the
                // .string lines it relies on must come earlier.
                if (static_cast<uint64_t>(*v) >= table.size()) {
                    Error("string index " + s + " is past the end of the table");
                    return false;
                }
                enc.operand = {static_cast<uint32_t>(*v)};
                return true;
            }
            size_t n = 0;
            std::string err;
            auto text = Asm_Unquote(s, &n, &err);
            if (!text || n != s.size()) {
                Error(text ? "junk after string" : err);
                return false;
            }
            uint32_t index;
            if (t == VMT_STRING) {
                // Equal string constants share one table entry; the operand is that entry's index.
                index = m_module.InternString(*text);
            } else {
                // Debug strings have no index map, so the table is searched from the front and the
                // text appended when absent.
                auto it = std::find(table.begin(), table.end(), *text);
                if (it == table.end()) it = table.insert(table.end(), *text);
                index = static_cast<uint32_t>(it - table.begin());
            }
            enc.operand = {index};
            return true;
        }
        default: break;
        }
        Error("bad operand '" + s + "' for type " + VM_TypeSuffix(t));
        return false;
    }

    // Reads "[scope.]$name$" or "[scope.]#id", followed by optional flag words. The scope goes
    // into the 16-bit field, the id and flags into the operand word. For a name the id bits stay 0
    // and Emit records the place.
    bool VariableOperand(Encoding& enc, const std::vector<std::string>& ops, size_t& used, int16_t defaultScope) {
        if (used >= ops.size()) {
            Error("missing variable");
            return false;
        }
        const std::string& s = ops[used++];
        std::string scopeText;
        std::string ref = s;
        // A leading '$' or '#' means no scope was written. Otherwise the text is cut at the dot
        // before the name, so "global.$score$" gives scope "global" and reference "$score$".
        if (s[0] != '$' && s[0] != '#') {
            size_t dot = s.find(".$");
            if (dot == std::string::npos) dot = s.find(".#");
            if (dot == std::string::npos) {
                Error("bad variable '" + s + "' (expected scope.$name$ or scope.#id)");
                return false;
            }
            scopeText = s.substr(0, dot);
            ref = s.substr(dot + 1);
        }
        // The default flags describe a plain access without an index and with the scope in the
        // instruction; the words read below add or clear flags.
        uint32_t word = VMVAR_NO_INDEX | VMVAR_SCOPE_IN_WORD;
        int16_t scope = defaultScope;
        // "popped" clears the scope-in-word flag and leaves 0 in the scope field.
        if (scopeText == "popped") {
            word &= ~VMVAR_SCOPE_IN_WORD;
            scope = 0;
        } else if (!scopeText.empty()) {
            if (auto named = Asm_ScopeByName(scopeText)) {
                scope = *named;
            } else if (auto n = Asm_ParseInt(scopeText); n && *n >= -32768 && *n <= 65535) {
                // A numeric scope may be signed or unsigned, so 65535 and -1 are the same scope.
                scope = static_cast<int16_t>(static_cast<uint16_t>(*n));
            } else {
                Error("unknown scope '" + scopeText + "'");
                return false;
            }
        }
        enc.imm = static_cast<uint16_t>(scope);

        if (ref[0] == '$') {
            // The name needs at least one character and may not contain another '$', so "$$" and
            // "$a$b$" are refused.
            if (ref.size() < 3 || ref.back() != '$' || ref.find('$', 1) != ref.size() - 1) {
                Error("bad variable name '" + ref + "'");
                return false;
            }
            enc.variable = ref.substr(1, ref.size() - 2);
        } else {
            auto id = Asm_ParseInt(std::string_view(ref).substr(1));
            if (!id || *id < 0 || *id > VMVAR_ID_MASK) {
                Error("bad variable id '" + ref + "'");
                return false;
            }
            word |= static_cast<uint32_t>(*id);
        }
        // Flag words.
        while (used < ops.size()) {
            const std::string& f = ops[used];
            if (f == "indexed") word &= ~VMVAR_NO_INDEX;
            else if (f == "modify") word |= VMVAR_MODIFY;
            else if (f == "instance") word |= VMVAR_INSTANCE_SCOPE;
            else if (f == "bit27") word |= 1u << 27;
            else break;
            ++used;
        }
        if (!enc.variable.empty()) {
            if (word & (1u << 27)) {
                Error("bit27 cannot be carried by a named variable reference");
                return false;
            }
            if (OldFormat() && (word & VMVAR_MODIFY)) {
                Error("the modify flag needs format version 15 or later");
                return false;
            }
        }
        enc.operand = {word};
        return true;
    }

    // Reads what follows the operands, as raw overrides: imm= sets the 16-bit field, t1= and t2=
    // the type fields. These keys are refused on branches, whose word holds a distance in those
    // bits. Any other leftover token is an error.
    bool TrailingAttributes(Encoding& enc, const std::vector<std::string>& ops, size_t used) {
        for (; used < ops.size(); ++used) {
            const std::string& a = ops[used];
            size_t eq = a.find('=');
            std::string key = eq == std::string::npos ? a : a.substr(0, eq);
            std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(a).substr(eq + 1);
            if (key == "imm" && !enc.branch) {
                auto v = Asm_ParseInt(value);
                if (!v || !Imm16(*v, enc.imm, "imm")) {
                    if (!v) Error("bad imm '" + a + "'");
                    return false;
                }
            } else if ((key == "t1" || key == "t2") && !enc.branch) {
                auto type = Asm_TypeByName(value);
                if (!type) {
                    Error("bad type in '" + a + "'");
                    return false;
                }
                if (key == "t1") {
                    // The operand words were already built for the old type, so for opcodes that
                    // carry operands the new type must take the same number of bytes.
                    if (VM_OperandSize(*type) != VM_OperandSize(enc.type1) && (enc.opcode & VMOP_FLAG_OPERANDS)) {
                        Error("t1 would change the operand size");
                        return false;
                    }
                    enc.type1 = *type;
                } else {
                    enc.type2 = *type;
                }
            } else {
                Error("unexpected '" + a + "'");
                return false;
            }
        }
        return true;
    }

    // Appends the finished instruction to the open block, notes its source line, and records
    // fixups and symbol places. `position` is taken before the words are added, so it is the
    // address of the instruction itself.
    void Emit(const Encoding& enc) {
        AsmBlock& b = Block();
        uint32_t position = b.ByteLength();
        uint32_t wordIndex = static_cast<uint32_t>(b.words.size());
        b.lines.push_back({position, m_line});
        if (enc.branch) {
            uint32_t word = (static_cast<uint32_t>(enc.opcode) << 24) | enc.branchHigh;
            if (!enc.rawBranchWord && enc.label.empty()) {
                // The distance is counted from the branch: target 16 from position 8 gives 2
                // words. A label target leaves these bits at 0 until EndBlock.
                int64_t words = (enc.branchTarget - static_cast<int64_t>(position)) / 4;
                if (!VM_BranchFits(words)) return Error("branch target out of range");
                word |= static_cast<uint32_t>(words) & 0x7FFFFFu;
            }
            b.words.push_back(word);
            if (!enc.rawBranchWord && !enc.label.empty()) m_fixups.push_back({wordIndex, enc.label, m_line});
            return;
        }
        b.words.push_back(VM_MakeWord(enc.opcode, enc.type1, enc.type2, enc.imm));
        // The operand words must match what the type announces.
        uint32_t want = (enc.opcode & VMOP_FLAG_OPERANDS) ? VM_OperandSize(enc.type1) / 4 : 0;
        std::vector<uint32_t> operand = enc.operand;
        // Pads with zeros or cuts, so the block always gets as many words as the type calls for;
        // otherwise later words would be read at the wrong place.
        operand.resize(want, 0);
        b.words.insert(b.words.end(), operand.begin(), operand.end());
        if (!enc.positionLabel.empty() && want > 0)
            m_fixups.push_back({wordIndex + 1, enc.positionLabel, m_line, true});
        // The place is the instruction's byte position, not the operand's. Asm_CheckLocals relies
        // on this when it reads the scope from the word there.
        if (!enc.variable.empty()) AddPlace(m_module.variables, enc.variable, position);
        if (!enc.function.empty()) AddPlace(m_module.functions, enc.function, position);
    }

    // Adds a use of a variable or function to its symbol, creating the symbol on first use. Within
    // a block the places come out in rising position, since code is only appended.
    void AddPlace(std::vector<AsmSymbol>& list, const std::string& name, uint32_t position) {
        std::unordered_map<std::string, size_t>& index =
            &list == &m_module.variables ? m_variableIndex : m_functionIndex;
        // Earlier sources may have left symbols in the module, so the index is filled from the
        // list the first time. Afterwards it is kept in step here, so nothing else may reorder the
        // list during the run.
        if (index.empty())
            for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i].name, i);
        auto it = index.find(name);
        size_t at;
        if (it == index.end()) {
            m_module.InternString(name);
            list.push_back({name, {}});
            at = list.size() - 1;
            index.emplace(name, at);
        } else {
            at = it->second;
        }
        list[at].places.push_back({static_cast<uint32_t>(m_block), position});
    }

    std::unordered_map<std::string, size_t> m_variableIndex, m_functionIndex;
};

}  // namespace

// Adds one source to the module and returns whether it brought no errors. On failure the module
// keeps what was assembled up to then, so the caller should not use it as a complete program. Open
// blocks and labels do not carry over to the next source.
bool Asm_AddSource(AsmModule& module, std::string_view text, std::string_view fileName, std::vector<AsmError>& errors,
                   std::string_view defaultEntry) {
    SourceAssembler a(module, fileName, errors);
    a.Run(text, defaultEntry);
    return a.Ok();
}

// Assembles a single source into a new module, with the given format version as the start value
// that .version may replace. Success shows in an empty r.errors, since the return value of
// Asm_AddSource is not passed on; Asm_CheckLocals is not run here.
AsmResult Asm_Assemble(std::string_view text, std::string_view fileName, int formatVersion,
                       std::string_view defaultEntry) {
    AsmResult r;
    r.module.formatVersion = formatVersion;
    Asm_AddSource(r.module, text, fileName, r.errors, defaultEntry);
    return r;
}

}  // namespace vorrel::assembler
