/*
 * Prepares what the next game is started with: parameters split into arguments, arguments quoted
 * into a command-line tail, and a working directory checked against a list of roots. The functions
 * keep no state, and paths are resolved and compared as text.
 */
#include "platform/GameChange.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

std::vector<std::string> GameChange_SplitParameters(const std::string& parameters) {
    std::vector<std::string> out;
    std::string current;
    // `any` records that an argument has begun even if it has no characters yet. So a pair of
    // quotes alone yields an empty argument, while a run of blanks yields none. An unclosed quote
    // reaches to the end of the text.
    bool quoted = false, any = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

std::string GameChange_QuoteArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& a : arguments) {
        if (!out.empty()) out += ' ';
        out += '"';
        // Backslashes before a quote are doubled so that the argument ends where it should.
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // One backslash before a quote becomes three: two read back as one backslash and the
            // third escapes the quote.
            if (c == '"') {
                out.append(slashes * 2 + 1, '\\');
            } else {
                out.append(slashes, '\\');
            }
            slashes = 0;
            out += c;
        }
        // The closing quote follows, so trailing backslashes are doubled; otherwise the last one
        // would escape it.
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

namespace {
std::string Normal(const std::string& path) {
    std::string s = std::filesystem::path(path).lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
#ifdef VORREL_WIN32
    // Case is folded for comparison only; the returned directory keeps its own.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
#endif
    return s;
}
}  // namespace

std::string GameChange_WorkingDirectory(const std::string& base, const std::string& requested,
                                        const std::vector<std::string>& roots) {
    std::filesystem::path r(requested);
    std::string joined;
    if (requested.empty()) joined = base;
    else if (r.is_absolute() || r.has_root_name()) joined = requested;
    else joined = (std::filesystem::path(base) / r).string();
    std::string resolved = std::filesystem::path(joined).lexically_normal().generic_string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    const std::string n = Normal(joined);
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        const std::string nr = Normal(root);
        // The '/' after the root is required: root "/games/a" admits "/games/a/b" but not
        // "/games/ab".
        if (n == nr || (n.size() > nr.size() && n.compare(0, nr.size(), nr) == 0 && n[nr.size()] == '/'))
            return resolved;
    }
    return "";
}
