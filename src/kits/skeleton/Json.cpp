/*
 * Reads JSON text by recursive descent into a tree of values and looks up object members in it.
 * The free Parse sets up a Parser over the text, reads one value and then insists that only white
 * space follows. All Parser methods share one cursor, and each leaves it behind what it has read,
 * so the order of their calls follows the text. A failure writes its reason with the offset and
 * returns false, which every caller passes straight up.
 */
#include "kits/skeleton/Json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skel::json {

// Searches from the front, so of duplicate keys the first wins: {"a":1,"a":2} gives 1. Returns
// null for a missing key or a value that is no object. The pointer leads into items and is valid
// while those are unchanged.
const Value* Value::Get(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::string_view(keys[i].data(), keys[i].size()) == key) return &items[i];
    return nullptr;
}

namespace {

// Works on the range from p to end, so the text needs no terminator and every read must first be
// checked against end. The fields are filled by position in the free Parse, so their order
// matters.
struct Parser {
    const char* p;
    const char* end;
    Str& error;
    const char* begin;

    // Returns false in every case, so that a caller can report and leave in one statement. The
    // offset is where the cursor stands, which may be just past the offending character.
    bool Fail(const char* what) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%s at offset %lld", what, static_cast<long long>(p - begin));
        error = buffer;
        return false;
    }
    void Skip() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    // Appends one code point as one to four bytes, the lead byte telling the length. U+20AC takes
    // the third branch and becomes E2 82 AC.
    static void PutUtf8(Str& s, unsigned cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(unsigned& out) {
        if (end - p < 4) return Fail("Truncated escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p++;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return Fail("Bad escape");
        }
        return true;
    }
    // The caller has already seen the opening quote. Bytes other than quote and backslash are
    // copied unchanged, so UTF-8 in the text passes through.
    bool String(Str& out) {
        ++p;  // opening quote
        out.clear();
        while (true) {
            if (p >= end) return Fail("Unterminated string");
            char c = *p++;
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= end) return Fail("Unterminated string");
            c = *p++;
            switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!Hex4(cp)) return false;
                // Code points above FFFF come as two escapes, and the second needs six more
                // characters. D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, all in hex.
                if (cp >= 0xD800 && cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    p += 2;
                    unsigned lo;
                    if (!Hex4(lo)) return false;
                    if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                PutUtf8(out, cp);
                break;
            }
            default: return Fail("Bad escape");
            }
        }
    }
    bool Number(Value& v) {
        // strtod needs a terminated string and the text has none, so up to 63 characters are
        // copied first.
        char buffer[64];
        std::size_t n = 0;
        while (p < end && n < sizeof buffer - 1 && (std::strchr("+-.eE", *p) != nullptr || (*p >= '0' && *p <= '9')))
            buffer[n++] = *p++;
        buffer[n] = 0;
        char* stop = nullptr;
        v.number = std::strtod(buffer, &stop);
        // Parse sends every character it does not know here, so n == 0 means that no value starts
        // at this place. The second test refuses leftovers such as the "e" in "1e".
        if (n == 0 || stop != buffer + n) return Fail("Bad number");
        v.type = Type::Number;
        return true;
    }
    bool Word(const char* w) {
        std::size_t n = std::strlen(w);
        // The remaining length is compared first, so memcmp does not read past the end.
        if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return Fail("Unexpected text");
        p += n;
        return true;
    }
    bool Parse(Value& v, int depth) {
        // Bounds the recursion and with it the stack. The outermost value has depth 0 and an
        // element is one deeper than its container, so a value inside 65 containers is refused.
        if (depth > kMaxDepth) return Fail("Nesting too deep");
        Skip();
        if (p >= end) return Fail("Unexpected end");
        switch (*p) {
        case '{':
        case '[': {
            bool object = *p == '{';
            const char close = object ? '}' : ']';
            ++p;
            v.type = object ? Type::Object : Type::Array;
            Skip();
            // Empty containers are settled before the loop. Inside it a value must follow each
            // comma, so "[1,]" fails.
            if (p < end && *p == close) {
                ++p;
                return true;
            }
            while (true) {
                if (object) {
                    Skip();
                    if (p >= end || *p != '"') return Fail("Expected a key");
                    // The key goes in before its item, which keeps both lists parallel. The item
                    // is then parsed in place, and the recursion adds only to that item, so the
                    // reference to it stays valid.
                    v.keys.emplace_back();
                    if (!String(v.keys.back())) return false;
                    Skip();
                    if (p >= end || *p != ':') return Fail("Expected ':'");
                    ++p;
                }
                v.items.emplace_back();
                if (!Parse(v.items.back(), depth + 1)) return false;
                Skip();
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                if (p < end && *p == close) {
                    ++p;
                    return true;
                }
                return Fail(object ? "Expected ',' or '}'" : "Expected ',' or ']'");
            }
        }
        case '"': v.type = Type::String; return String(v.string);
        case 't':
            v.type = Type::Bool;
            v.boolean = true;
            return Word("true");
        case 'f':
            v.type = Type::Bool;
            v.boolean = false;
            return Word("false");
        case 'n': v.type = Type::Null; return Word("null");
        default: return Number(v);
        }
    }
};

}  // namespace

// Any former content of out is dropped first. After a failure out may hold the part read so far,
// so it is meaningful only when the result is true; on success error is left untouched.
bool Parse(const char* text, std::size_t length, Value& out, Str& error) {
    out = Value();
    Parser parser{text, text + length, error, text};
    if (!parser.Parse(out, 0)) return false;
    parser.Skip();
    // For "1 2" the value ends after the 1, and the error names offset 2.
    if (parser.p != parser.end) return parser.Fail("Text after the end");
    return true;
}

}  // namespace skel::json
