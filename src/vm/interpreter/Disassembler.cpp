/*
 * Turns bytecode into text lines and maps instruction positions back to lines of script source.
 * Disasm_Code feeds each returned offset back into Disasm_Instruction, which formats one line
 * through Disasm_FormatInstruction and Disasm_OperandText and hands it to a sink or the debug
 * channel. Names come through the DisasmNames lookups, which Disasm_GameNames ties to the running
 * game's tables. The source half counts in code points, not bytes: Debug_SourceLine searches a
 * table built by SourceLines_Parse and cached until Debug_SourceLinesReset, while
 * Debug_SourceLineText scans the text afresh without that cache.
 */
#include "vm/interpreter/Disassembler.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/HashMap.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"

namespace {

__attribute__((format(printf, 2, 3))) void Disasm_Printf(std::string& out, const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the full length the text would have had, so a longer result is cut to the
    // 4095 bytes that fit before the terminator. A negative result (format error) appends nothing.
    if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// Little-endian and read byte by byte, so the pointer needs no alignment and the host's byte order
// does not matter.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) { return ReadU32(p) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

// Calling an empty std::function would throw; the test makes an unset lookup count as "no name"
// instead.
const char* Lookup(const std::function<const char*(int32_t)>& fn, int32_t key) { return fn ? fn(key) : nullptr; }

}  // namespace

uint32_t Disasm_OperandSize(uint8_t type1) { return VM_OperandSize(type1); }

const char* Disasm_TypeSuffix(uint8_t type) { return VM_TypeSuffix(type); }

const char* Disasm_Mnemonic(uint32_t word) {
    VMInstruction in(word);
    if (in.opcode() == VMOP_EXTENDED) return VM_ExtendedName(in.operand());
    return VM_OpcodeName(in.opcode());
}

// Only bits 0x80 and 0x20 decide. 0xC0 gives 0x80 and so one suffix, 0x45 gives 0 and so two, and
// the extended opcode 0xFF gives 0xA0 and so none.
int Disasm_SuffixCount(uint8_t opcode) {
    if ((opcode & 0xA0) == 0x80) return 1;
    if ((opcode & 0xA0) == 0) return 2;
    return 0;
}

std::string Disasm_OperandText(const uint8_t* bytecode, uint32_t length, uint32_t offset, const DisasmNames& names) {
    std::string out;
    // offset > length is tested first, because the unsigned length - offset would wrap to a huge
    // value otherwise.
    if (!bytecode || offset > length || length - offset < 4) return out;
    VMInstruction in(ReadU32(bytecode + offset));
    const uint8_t op = in.opcode();
    // The value sits in the instruction word itself, so this opcode is handled before any operand
    // data is looked for.
    if (op == VMOP_PUSHI) {
        Disasm_Printf(out, "%d", static_cast<int>(in.operand()));
        return out;
    }
    if (in.hasOperandWords()) {
        const uint8_t t = in.type1();
        const uint32_t size = VM_OperandSize(t);
        if (length - offset - 4 < size) return out;  // operand data cut off by the end of the code
        const uint8_t* data = bytecode + offset + 4;
        switch (t) {
            case VMT_DOUBLE: {
                uint64_t bits = ReadU64(data);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                Disasm_Printf(out, "%f", d);
                break;
            }
            case VMT_FLOAT: {
                uint32_t bits = ReadU32(data);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                Disasm_Printf(out, "%f", static_cast<double>(f));
                break;
            }
            case VMT_INT32: {
                int32_t v = static_cast<int32_t>(ReadU32(data));
                const char* name = nullptr;
                // Only call operands below the script base are builtin indices. Other integers,
                // and calls with no name found, print as plain numbers.
                if (op == VMOP_CALL && v < FUNCTION_INDEX_SCRIPT_BASE) name = Lookup(names.builtinName, v);
                if (name)
                    Disasm_Printf(out, "%s", name);
                else
                    Disasm_Printf(out, "%d", v);
                break;
            }
            case VMT_INT64:
                Disasm_Printf(out, "%lld", static_cast<long long>(ReadU64(data)));
                break;
            case VMT_BOOL:
                // Only the exact value 1 prints as true; 2, for instance, prints as false.
                out += ReadU32(data) == 1 ? "true" : "false";
                break;
            case VMT_VARIABLE: {
                uint32_t v = ReadU32(data);
                // The id is looked up only when the scope flag is set in the word; the mask then
                // strips the flag and other high bits from the id.
                if (v & VMVAR_SCOPE_IN_WORD) {
                    int32_t id = static_cast<int32_t>(v & VMVAR_ID_MASK);
                    const char* name = Lookup(names.variableName, id);
                    if (name)
                        Disasm_Printf(out, "$%s$", name);
                    else
                        Disasm_Printf(out, "$%d$", id);
                } else {
                    out += "$unknown$";
                }
                break;
            }
            case VMT_STRING:
            case VMT_DEBUGSTRING: {
                int32_t index = static_cast<int32_t>(ReadU32(data));
                const char* text =
                    Lookup(t == VMT_STRING ? names.stringConstant : names.debugString, index);
                // A missing text prints as a pair of quotes, the same as an empty string would.
                Disasm_Printf(out, "\"%s\"", text ? text : "");
                break;
            }
            case VMT_IMMEDIATE:
                Disasm_Printf(out, "%d", static_cast<int>(in.operand()));
                break;
            default:
                break;
        }
        return out;
    }
    if (in.isBranch()) {
        // The sum is unsigned, so a backward branch works by wrapping: offset 0x20 with a
        // displacement of -8 gives 0x00000018.
        uint32_t target = offset + static_cast<uint32_t>(in.branchBytes());
        Disasm_Printf(out, "0x%08x", target);
    }
    return out;
}

uint32_t Disasm_FormatInstruction(std::string& line, const uint8_t* bytecode, uint32_t length, uint32_t offset,
                                  const DisasmNames& names) {
    line.clear();
    if (!bytecode || offset >= length) return length;
    const uint8_t* at = bytecode + offset;
    Disasm_Printf(line, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)), offset);

    // Fewer than four bytes at the end cannot form a word. They are decoded as word 0, while the
    // hex column still shows the real bytes.
    uint32_t word = length - offset >= 4 ? ReadU32(at) : 0;
    uint32_t size = VM_InstructionSize(word);
    // Cutting the size to what is left keeps the hex loop inside the code and the returned offset
    // at or below length, which ends the loop in Disasm_Code.
    if (size > length - offset) size = length - offset;

    // Columns are counted from after the bracketed address: eight offset digits and " : " make 11.
    // A 12-byte instruction adds 24 hex digits and reaches 35, so at least one space still follows
    // before column 36.
    int column = 11;
    for (uint32_t i = 0; i < size; ++i) {
        Disasm_Printf(line, "%02x", at[i]);
        column += 2;
    }
    for (; column < 36; ++column) line += ' ';

    const char* mnemonic = Disasm_Mnemonic(word);
    line += mnemonic;
    column += static_cast<int>(std::strlen(mnemonic));
    const uint8_t op = static_cast<uint8_t>(word >> 24);
    const int suffixes = Disasm_SuffixCount(op);
    if (suffixes >= 1) {
        line += VM_TypeSuffix(VMInstruction(word).type1());
        column += 2;
    }
    if (suffixes == 2) {
        line += VM_TypeSuffix(VMInstruction(word).type2());
        column += 2;
    }
    for (; column < 46; ++column) line += ' ';

    line += Disasm_OperandText(bytecode, length, offset, names);
    line += '\n';
    return offset + size;
}

uint32_t Disasm_Instruction(const uint8_t* bytecode, uint32_t length, uint32_t offset, const DisasmNames& names,
                            const DisasmSink& sink) {
    std::string line;
    uint32_t next = Disasm_FormatInstruction(line, bytecode, length, offset, names);
    // The line is empty only for null bytecode or an offset at or past the end; the returned
    // offset is then length, and nothing is printed.
    if (line.empty()) return next;
    if (sink)
        sink(line.c_str());
    else
        g_DebugOutputChannel.Printf("%s", line.c_str());
    return next;
}

// The lookups read the game tables when they are called, not when this object is made, so a later
// change of g_CodeTables is seen. They hand out the tables' own pointers without copying the text.
DisasmNames Disasm_GameNames() {
    DisasmNames names;
    names.builtinName = [](int32_t index) -> const char* {
        const BuiltinFunctionEntry* entry = Function_GetEntry(index);
        return entry ? entry->name : nullptr;
    };
    names.variableName = [](int32_t id) -> const char* { return Variable_GetName(id); };
    names.stringConstant = [](int32_t index) -> const char* {
        const CodeGameTables& t = g_CodeTables;
        return t.strings && index >= 0 && index < t.stringCount ? t.strings[index] : nullptr;
    };
    names.debugString = [](int32_t index) -> const char* {
        const CodeGameTables& t = g_CodeTables;
        return t.debugStrings && index >= 0 && index < t.debugStringCount ? t.debugStrings[index] : nullptr;
    };
    return names;
}

uint32_t Disasm_Instruction(const uint8_t* bytecode, uint32_t length, uint32_t offset) {
    return Disasm_Instruction(bytecode, length, offset, Disasm_GameNames(), DisasmSink());
}

// The names are built once for the whole block, where the three-argument Disasm_Instruction builds
// them again on each call.
void Disasm_Code(const uint8_t* bytecode, uint32_t length) {
    if (!bytecode) return;
    const DisasmNames names = Disasm_GameNames();
    // Each step advances by at least four bytes, and never past length.
    for (uint32_t offset = 0; offset < length;)
        offset = Disasm_Instruction(bytecode, length, offset, names, DisasmSink());
}

// ---- Source lines ----

namespace {

// Decodes one code point; an invalid or cut-off sequence counts as one
// character of one byte.
uint32_t DecodeUtf8(const unsigned char* p, size_t* len) {
    unsigned char c = p[0];
    if (c < 0x80) {
        *len = 1;
        return c;
    }
    int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) {
        *len = 1;
        return 0xFFFD;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    uint32_t cp = c & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
        // text stops here before reading past it.
        if ((p[i] & 0xC0) != 0x80) {
            *len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *len = static_cast<size_t>(n);
    return cp;
}

// Uses malloc because SourceLines_Free releases the names with free.
char* CopyText(const char* begin, size_t n) {
    char* s = static_cast<char*>(std::malloc(n + 1));
    if (!s) return nullptr;
    std::memcpy(s, begin, n);
    s[n] = '\0';
    return s;
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Keys are compared by address, not by content, so a text must stay in place and unchanged while
// its lines are cached. The hash drops the low eight bits: 0x1200 and 0x12F0 both hash to 0x13,
// and Equal tells them apart.
struct SourceTextKeyTraits {
    static uint32_t Hash(const char* key) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(key) >> 8) + 1);
    }
    static bool Equal(const char* a, const char* b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};

using SourceLinesCache = CHashMap<const char*, SourceLines*, SourceTextKeyTraits>;

SourceLinesCache*& Cache() {
    static SourceLinesCache* cache = nullptr;
    return cache;
}

// The cache owns the returned lines. A failed parse is not stored, so the next request tries
// again.
SourceLines* CachedLines(const char* text) {
    SourceLinesCache*& cache = Cache();
    if (!cache) cache = new SourceLinesCache(8);
    if (SourceLines** found = cache->Find(text)) return *found;
    SourceLines* lines = SourceLines_Parse(text);
    // Lines that could not be stored have no owner, so they are freed and the caller sees a
    // failure.
    if (lines && !cache->Insert(text, lines)) {
        SourceLines_Free(lines);
        return nullptr;
    }
    return lines;
}

}  // namespace

// Makes two passes: one counts line breaks to size the array, the other fills it. A break belongs
// to the line it starts, so "a\nb" gives {0, 1}, {1, 2} and the end entry {3, 2}. Returns null
// when the array cannot be allocated.
SourceLines* SourceLines_Parse(const char* text) {
    if (!text) text = "";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = std::strlen(text);

    int32_t breaks = 0;
    for (size_t i = 0; i < bytes;) {
        size_t len;
        if (DecodeUtf8(s + i, &len) == 10) ++breaks;
        i += len;
    }

    SourceLines* result = new SourceLines;
    // One entry per break, plus the first line and the end entry.
    result->lines = static_cast<SourceLine*>(std::calloc(static_cast<size_t>(breaks) + 2, sizeof(SourceLine)));
    if (!result->lines) {
        delete result;
        return nullptr;
    }
    int32_t count = 0;
    result->lines[count++] = {0, 1, nullptr};

    const char* name = nullptr;
    int32_t line = 1;
    int32_t chars = 0;
    for (size_t i = 0; i < bytes;) {
        size_t len;
        uint32_t cp = DecodeUtf8(s + i, &len);
        if (cp == 10) {
            const char* after = text + i + len;
            if (std::strncmp(after, "#line ", 6) == 0) {
                const char* tok = after + 6;
                const char* end = tok;
                while (*end && !IsSpace(static_cast<unsigned char>(*end))) ++end;
                char* copy = CopyText(tok, static_cast<size_t>(end - tok));
                // If the copy fails, the previous name stays in force, but the new line number is
                // still taken.
                if (copy) name = copy;
                while (*end && IsSpace(static_cast<unsigned char>(*end)) && *end != '\n') ++end;
                // One less than the number given, because the entry below stores line + 1: after
                // "#line foo 10" the directive's own line is 10 and the next one 11.
                line = static_cast<int32_t>(std::strtol(end, nullptr, 10)) - 1;
            }
            result->lines[count++] = {chars, line + 1, name};
            ++line;
        }
        ++chars;
        i += len;
    }
    result->lines[count++] = {chars, line, nullptr};
    result->count = count;
    return result;
}

void SourceLines_Free(SourceLines* lines) {
    if (!lines) return;
    // Names are shared by consecutive lines: free each distinct copy once.
    const char* last = nullptr;
    for (int32_t i = 0; i < lines->count; ++i) {
        const char* name = lines->lines[i].name;
        // Each directive makes a fresh copy and an older one never returns after it, so comparing
        // with the last name seen is enough.
        if (name && name != last) std::free(const_cast<char*>(name));
        if (name) last = name;
    }
    std::free(lines->lines);
    delete lines;
}

int32_t Debug_SourceLine(const CodeLineEntry* entry, const char* text, std::string* outName) {
    if (!entry) return -1;
    SourceLines* lines = CachedLines(text ? text : "");
    if (!lines || lines->count < 2) return -1;
    // Widened to 64 bits so that the unsigned offset and the signed line starts compare by value.
    const int64_t offset = entry->sourceOffset;
    // Line i covers [lines[i].start, lines[i + 1].start).
    int32_t lo = 0, hi = lines->count - 2;
    if (offset < lines->lines[0].start || offset >= lines->lines[lines->count - 1].start) return -1;
    while (lo < hi) {
        // The middle is rounded up because lo = mid must make progress: with lo 0 and hi 1,
        // rounding down would give 0 again and loop forever.
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (lines->lines[mid].start <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    const SourceLine& found = lines->lines[lo];
    if (outName && found.name) *outName = found.name;
    return found.line;
}

std::string Debug_SourceLineText(const CodeLineEntry* entry, const char* text) {
    if (!entry) return "<unknown source line>";
    if (!text) text = "";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = std::strlen(text);

    int64_t total = 0;
    for (size_t i = 0; i < bytes;) {
        size_t len;
        DecodeUtf8(s + i, &len);
        i += len;
        ++total;
    }
    int64_t target = entry->sourceOffset;
    // An offset past the end is moved to the last character, where Debug_SourceLine returns -1.
    // For an empty text the target becomes -1, the walk below does nothing and the result is
    // empty.
    if (target > total - 1) target = total - 1;

    size_t lineStart = 0;
    size_t i = 0;
    // The character at the offset is walked too: a line break there starts
    // the next line, as in the line table.
    for (int64_t c = 0; c <= target && i < bytes; ++c) {
        size_t len;
        uint32_t cp = DecodeUtf8(s + i, &len);
        i += len;
        if (cp == 10) lineStart = i;
    }

    std::string out;
    for (size_t j = lineStart; j < bytes;) {
        size_t len;
        uint32_t cp = DecodeUtf8(s + j, &len);
        if (cp == 10) break;
        // The character is encoded again rather than copied, so an undecodable byte comes out as
        // the three-byte form of U+FFFD.
        char enc[4];
        size_t n;
        if (cp < 0x80) {
            enc[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            enc[0] = static_cast<char>(0xC0 | (cp >> 6));
            enc[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            enc[0] = static_cast<char>(0xE0 | (cp >> 12));
            enc[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            enc[0] = static_cast<char>(0xF0 | (cp >> 18));
            enc[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            enc[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            enc[3] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        // Checked before appending, so the limit never splits a character.
        if (out.size() + n > 255) break;
        out.append(enc, n);
        j += len;
    }
    return out;
}

void Debug_SourceLinesReset() {
    SourceLinesCache*& cache = Cache();
    if (!cache) return;
    // Only the parsed lines are freed; the source texts used as keys are not. Clearing the pointer
    // afterwards lets a later lookup start a new cache.
    for (auto it = cache->begin(); it != cache->end(); ++it) SourceLines_Free(it->value);
    delete cache;
    cache = nullptr;
}
