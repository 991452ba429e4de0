/*
 * Converts between assembly text and the values it stands for: scope, comparison and type names,
 * integers, reals and quoted strings. The parsers return nullopt for text they cannot accept, and
 * number parsers insist on using the whole text. The real formatters check their output by running
 * it through the matching parser, so a written constant reads back with the same bits. The last
 * function works on finished assembly text and rewrites integer constants into int32 and 16-bit
 * forms. Apart from constant tables and patterns, no state is kept between calls.
 */
#include "AsmText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "vm/interpreter/Instruction.h"

namespace vorrel::assembler {

namespace {

struct ScopeEntry {
    int16_t code;
    const char* name;
};

// Searched in both directions, by code and by name, so a new scope needs one row. The first match
// wins, so codes and names must stay unique.
const ScopeEntry kScopes[] = {
    {VMSCOPE_SELF, "self"},
    {VMSCOPE_OTHER, "other"},
    {VMSCOPE_ALL, "all"},
    {VMSCOPE_NOONE, "noone"},
    {VMSCOPE_GLOBAL, "global"},
    {VMSCOPE_BUILTIN, "builtin"},
    {VMSCOPE_LOCAL, "local"},
    {VMSCOPE_LOCAL_OR_SELF, "localself"},
    {VMSCOPE_STACK_VALUE, "value"},
    {VMSCOPE_KEYED, "keyed"},
    {VMSCOPE_CAPTURED_ARG, "captured"},
    {VMSCOPE_ARGUMENT, "argument"},
    {VMSCOPE_STATIC, "static"},
};

// The index is the comparison kind, 1 to 6. Slot 0 is null and must not be compared with a
// string_view, so the lookups start at 1.
const char* const kCompares[] = {nullptr, "lt", "le", "eq", "ne", "ge", "gt"};

}  // namespace

const char* Asm_ScopeName(int16_t scope) {
    for (const ScopeEntry& e : kScopes)
        if (e.code == scope) return e.name;
    return nullptr;
}

std::optional<int16_t> Asm_ScopeByName(std::string_view name) {
    for (const ScopeEntry& e : kScopes)
        if (name == e.name) return e.code;
    return std::nullopt;
}

const char* Asm_CompareName(int kind) { return kind >= 1 && kind <= 6 ? kCompares[kind] : nullptr; }

std::optional<int> Asm_CompareByName(std::string_view name) {
    for (int k = 1; k <= 6; ++k)
        if (name == kCompares[k]) return k;
    return std::nullopt;
}

std::optional<uint8_t> Asm_TypeByName(std::string_view name) {
    // The position is the type code: "d" is 0, "v" is 5 and "e" is 15. Codes 10 to 14 have no name
    // and can be written as numbers.
    static const char* const kNames[16] = {"d", "f", "i",     "l",     "b",     "v",     "s",     "ds",
                                           "~", "u", nullptr, nullptr, nullptr, nullptr, nullptr, "e"};
    for (int t = 0; t < 16; ++t)
        if (kNames[t] && name == kNames[t]) return static_cast<uint8_t>(t);
    // Any form Asm_ParseInt reads will do, so "12" and "0xc" both give 12, while "16" and "-1" are
    // refused.
    auto n = Asm_ParseInt(name);
    if (n && *n >= 0 && *n <= 15) return static_cast<uint8_t>(*n);
    return std::nullopt;
}

// Reads an optional sign, then decimal or 0x digits, so "-0x10" gives -16. The sign and prefix are
// removed by hand because from_chars accepts neither for an unsigned value.
std::optional<int64_t> Asm_ParseInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Refuses values beyond 64 bits, and also trailing characters: "12a" stops at the "a", short
    // of the end.
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // 2^63 is the largest magnitude a negative int64_t can have. Subtracting in unsigned
        // arithmetic reaches INT64_MIN without the overflow that negating a signed value would
        // cause.
        if (value > (uint64_t{1} << 63)) return std::nullopt;
        return static_cast<int64_t>(0 - value);
    }
    return static_cast<int64_t>(value);  // values above INT64_MAX wrap; callers range-check
}

std::optional<double> Asm_ParseDouble(std::string_view text) {
    if (text.substr(0, 5) == "bits:") {
        auto bits = Asm_ParseInt(text.substr(5));
        if (!bits) return std::nullopt;
        double d;
        // A pattern with the top bit set came back from Asm_ParseInt as a negative number, and the
        // cast restores it. "bits:0x8000000000000000" therefore gives -0.0.
        uint64_t b = static_cast<uint64_t>(*bits);
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf") return negative ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan") return negative ? -std::nan("") : std::nan("");
    double value = 0;
    // Parses `text`, not `body`, so from_chars sees the minus sign itself and "-0" keeps its sign
    // bit.
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> Asm_ParseFloat(std::string_view text) {
    if (text.substr(0, 5) == "bits:") {
        auto bits = Asm_ParseInt(text.substr(5));
        // A pattern wider than 32 bits is refused instead of being cut. "bits:0x3f800000" gives
        // 1.0f.
        if (!bits || *bits < 0 || *bits > 0xFFFFFFFFll) return std::nullopt;
        float f;
        uint32_t b = static_cast<uint32_t>(*bits);
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf") return negative ? -HUGE_VALF : HUGE_VALF;
    if (body == "nan") return negative ? -std::nanf("") : std::nanf("");
    float value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// Writes a readable form, parses it back and falls back to "bits:" when the two differ in any bit.
// A NaN with a payload, such as 0x7ff8000000000001, needs this because plain "nan" would lose the
// payload. U must be an unsigned integer of T's size.
template <typename T, typename U>
std::string FormatReal(T value, std::optional<T> (*parse)(std::string_view)) {
    char buf[64];
    std::string out;
    if (std::isnan(value)) {
        out = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
    } else {
        // Without a precision argument to_chars gives the shortest text that reads back exactly.
        // It writes no terminator, so the end comes from r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        out.assign(buf, r.ptr);
    }
    auto back = parse(out);
    // Compared as bits because == would find a NaN unequal to itself and -0.0 equal to 0.0.
    U a, b;
    std::memcpy(&a, &value, sizeof a);
    if (back) std::memcpy(&b, &*back, sizeof b);
    if (!back || a != b) {
        std::snprintf(buf, sizeof buf, "bits:0x%llx", static_cast<unsigned long long>(a));
        out = buf;
    }
    return out;
}

}  // namespace

std::string Asm_FormatDouble(double value) { return FormatReal<double, uint64_t>(value, Asm_ParseDouble); }
std::string Asm_FormatFloat(float value) { return FormatReal<float, uint32_t>(value, Asm_ParseFloat); }

std::string Asm_Quote(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up, as in UTF-8, are not taken for control characters and pass
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                // Two digits even for small values, because Asm_Unquote reads exactly two after
                // \x.
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// The text may go on after the closing quote. On success *used counts the bytes read, both quotes
// included: for "ab" followed by more text it is 4. On failure *error is set and *used is left
// alone. Both pointers are written without a null check.
std::optional<std::string> Asm_Unquote(std::string_view text, size_t* used, std::string* error) {
    if (text.empty() || text[0] != '"') {
        *error = "expected a quoted string";
        return std::nullopt;
    }
    std::string out;
    size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            *used = i + 1;
            return out;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A lone backslash at the end cannot form an escape and is reported as an unterminated
        // string.
        if (i + 1 >= text.size()) break;
        char e = text[i + 1];
        i += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x': {
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            // `i` is already past the "\x", so these are the two digits. Later characters are
            // plain text: \x41B reads as "A" and then "B".
            if (i + 1 >= text.size() || hex(text[i]) < 0 || hex(text[i + 1]) < 0) {
                *error = "bad \\x escape in string";
                return std::nullopt;
            }
            out += static_cast<char>(hex(text[i]) * 16 + hex(text[i + 1]));
            i += 2;
            break;
        }
        default: *error = std::string("unknown escape \\") + e + " in string"; return std::nullopt;
        }
    }
    *error = "unterminated string";
    return std::nullopt;
}

std::string Asm_IntegerConstantsAsInt32(const std::string& text) {
    static const std::regex wholeDouble(R"(push\.d (-?[0-9]+)\nconv\.d\.v)");
    // The space after "push.i" keeps this pattern from matching "push.i.e" lines, including those
    // the first pass has just written.
    static const std::regex smallInt(R"(push\.i (-?[0-9]+)\n)");
    auto rewrite = [](const std::string& in, const std::regex& pattern, const char* big, const char* tail) {
        std::string out;
        auto at = in.cbegin();
        for (std::sregex_iterator m(in.cbegin(), in.cend(), pattern), end; m != end; ++m) {
            // Copies the text between matches untouched; `at` marks the end of the last match, and
            // what follows the final one is added after the loop.
            out.append(at, (*m)[0].first);
            const std::string digits = (*m)[1].str();
            const std::optional<int64_t> n = Asm_ParseInt(digits);
            const bool small = n && *n >= -32768 && *n <= 32767;
            out += (small ? "push.i.e " : big) + digits + tail;
            at = (*m)[0].second;
        }
        out.append(at, in.cend());
        return out;
    };
    return rewrite(rewrite(text, wholeDouble, "push.i ", "\nconv.i.v"), smallInt, "push.i ", "\n");
}

}  // namespace vorrel::assembler
