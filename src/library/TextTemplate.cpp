/*
 * Fills numbered placeholders in a single pass from left to right, copying the literal text
 * between them in runs. Template_Format first extends a cache shared by all calls, so that every
 * argument index has its placeholder text, then compares those texts with the template. The run
 * from s to q is literal text not yet copied.
 */
#include "library/TextTemplate.h"

#include <cstdio>
#include <cstring>

namespace {

// Placeholder text of argument i, printed into a 6-byte buffer as the
// placeholder cache does: from argument 1000 on the closing brace is cut.
std::string Placeholder(size_t i) {
    char buf[6];
    std::snprintf(buf, sizeof buf, "{%d}", static_cast<int>(i));
    return buf;
}

std::vector<std::string>& PlaceholderCache() {
    static std::vector<std::string> cache;
    return cache;
}

size_t Utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string Template_Format(const char* templateText, const std::vector<std::string>& arguments, bool escapes) {
    if (!templateText) return std::string();
    if (arguments.empty()) return templateText;
    if (!*templateText) return std::string();
    std::vector<std::string>& cache = PlaceholderCache();
    while (cache.size() < arguments.size()) cache.push_back(Placeholder(cache.size()));

    const char* t = templateText;
    size_t length = std::strlen(t);
    size_t q = 0;
    size_t s = 0;
    std::string out;
    while (t[q] != '\0') {
        bool matched = false;
        for (size_t i = 0; i < arguments.size(); ++i) {
            const std::string& p = cache[i];
            if (length - q >= p.size() && std::memcmp(t + q, p.data(), p.size()) == 0) {
                out.append(t + s, q - s);
                // Inserted text is not scanned again, so an argument containing "{1}" keeps it as
                // written.
                out += arguments[i];
                q += p.size();
                s = q;
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Tried only after the placeholders: "{{0}}" matches none at its first brace and comes
            // out as "{0}".
            if (escapes && ((t[q] == '{' && t[q + 1] == '{') || (t[q] == '}' && t[q + 1] == '}'))) {
                out.append(t + s, q - s);
                out.push_back(t[q]);
                q += 2;
                s = q;
            } else {
                q += Utf8Length(static_cast<unsigned char>(t[q]));
                // A truncated last character could otherwise carry q past the NUL.
                if (q > length) q = length;
            }
        }
        while (t[q] != '\0' && t[q] != '{' && t[q] != '}') q += 1;
    }
    if (q != s) out.append(t + s, length - s);
    return out;
}
