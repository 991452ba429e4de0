// Text to number parsers shared by the conversions, the readers and the type
// builtins: binary (0b), hexadecimal (0x) and decimal, with "_" digit
// separators.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/Error.h"
#include "vm/NumberParse.h"

bool g_StrictNumberParsing = true;

namespace {

int DigitValue(char c, int base, bool afterSeparator) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f' && !afterSeparator) d = c - 'a' + 10;
    return d >= 0 && d < base ? d : -1;
}

// Result of reading an integer in a base: the value (wrapping at 64 bits),
// where reading stopped and whether any digit was read.
struct IntRead {
    uint64_t value = 0;
    const char* end = nullptr;
    bool any = false;
};

// Reads runs of digits joined by "_" separators.
IntRead ReadDigits(const char* p, int base) {
    IntRead r;
    bool afterSeparator = false;
    for (;;) {
        const char* runStart = p;
        uint64_t run = 0;
        uint64_t scale = 1;
        int d;
        while ((d = DigitValue(*p, base, afterSeparator)) >= 0) {
            run = run * uint64_t(base) + uint64_t(d);
            scale *= uint64_t(base);
            ++p;
        }
        if (p == runStart) break;
        r.value = r.value * scale + run;
        r.any = true;
        r.end = p;
        if (*p != '_') break;
        const char* q = p;
        while (*q == '_') ++q;
        if (DigitValue(*q, base, true) < 0) break;
        p = q;
        afterSeparator = true;
    }
    if (!r.any) r.end = p;
    return r;
}

// Reads a prefixed (0b / 0x) number at p; false when p has no prefix.
bool ReadPrefixed(const char* p, IntRead* out) {
    if (p[0] != '0') return false;
    int base = 0;
    if (p[1] == 'b') base = 2;
    else if (p[1] == 'x') base = 16;
    else return false;
    *out = ReadDigits(p + 2, base);
    if (!out->any) out->end = p;  // nothing was consumed
    return true;
}

const char* SkipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    return p;
}

// Signed decimal integer with separators (strtoll-like leading space and
// sign).
IntRead ReadDecimalInt(const char* text, bool* negative) {
    const char* p = SkipSpace(text);
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    IntRead r = ReadDigits(p, 10);
    if (!r.any) r.end = text;
    return r;
}

bool Finish(const char* end, bool consumed, bool strict) {
    if (!consumed) return false;
    if (*end != '\0' && strict) return false;
    return true;
}

// Decimal floating-point number of a text without separators.
bool ReadDecimalReal(const char* text, double* out, const char** end) {
    const char* p = SkipSpace(text);
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // Only digits or a point may start the number ("inf", "nan" are words).
    if (!(std::isdigit(static_cast<unsigned char>(*q)) || (*q == '.' && std::isdigit(static_cast<unsigned char>(q[1]))))) {
        *out = 0;
        *end = text;
        return false;
    }
    char* stop = nullptr;
    *out = std::strtod(p, &stop);
    *end = stop;
    return stop != p;
}

}  // namespace

bool String_ToReal(const char* text, double* out) {
    *out = 0;
    if (!text) return false;
    IntRead prefixed;
    if (ReadPrefixed(text, &prefixed)) {
        *out = static_cast<double>(prefixed.value);
        return Finish(prefixed.end, prefixed.any, g_StrictNumberParsing);
    }
    std::string copy;
    copy.reserve(std::strlen(text));
    for (const char* p = text; *p; ++p) {
        if (*p != '_') copy.push_back(*p);
    }
    const char* end = nullptr;
    bool consumed = ReadDecimalReal(copy.c_str(), out, &end);
    if (!consumed && copy.compare(0, 4, "ref ") == 0) {
        consumed = ReadDecimalReal(copy.c_str() + 4, out, &end);
    }
    return Finish(end, consumed, g_StrictNumberParsing);
}

bool String_ToInt64(const char* text, int64_t* out) {
    *out = 0;
    if (!text) return false;
    IntRead r;
    bool negative = false;
    if (!ReadPrefixed(text, &r)) r = ReadDecimalInt(text, &negative);
    *out = negative ? static_cast<int64_t>(0 - r.value) : static_cast<int64_t>(r.value);
    return Finish(r.end, r.any, g_StrictNumberParsing);
}

bool String_ToInt32(const char* text, int32_t* out) {
    int64_t v = 0;
    *out = 0;
    if (!text) return false;
    IntRead r;
    bool negative = false;
    if (!ReadPrefixed(text, &r)) r = ReadDecimalInt(text, &negative);
    v = negative ? static_cast<int64_t>(0 - r.value) : static_cast<int64_t>(r.value);
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    return Finish(r.end, r.any, true);
}

bool String_ToBool(const char* text, bool* out) {
    *out = false;
    if (!text) return false;
    double d = 0;
    if (String_ToReal(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    auto equalNoCase = [text](const char* word) {
        size_t i = 0;
        for (; word[i]; ++i) {
            if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
        }
        return text[i] == '\0';
    };
    if (equalNoCase("true")) {
        *out = true;
        return true;
    }
    if (equalNoCase("false")) return true;
    return false;
}

bool String_ToBoolReport(const char* text, bool report, bool* failed) {
    bool value = false;
    if (String_ToBool(text, &value)) return value;
    if (failed) *failed = true;
    if (report) Error_Raise("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}
