/*
 * Works on path texts alone, without asking the file system. Resolving splits off a root, gathers
 * the remaining components in a list and joins them again behind the root. The directory helpers
 * use the same root split, so trimming separators does not eat into "/" or "C:\". The name checks
 * compare single components with the Windows device names whatever the path style, and the
 * sanitiser runs that check on its finished text.
 */
#include "io/Path.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(const char* s) { return IsDriveLetter(s[0]) && s[1] == ':'; }

// Splits `path` after its root into components, resolving "." and "..".
void AppendComponents(std::vector<std::string>* parts, const char* text, PathStyle style) {
    const char* p = text;
    while (*p) {
        while (*p && Path_IsSeparator(*p, style)) ++p;
        const char* start = p;
        while (*p && !Path_IsSeparator(*p, style)) ++p;
        std::string part(start, static_cast<size_t>(p - start));
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With no component left to pop, ".." is dropped: "/../a" resolves to "/a".
            if (!parts->empty()) parts->pop_back();
            continue;
        }
        parts->push_back(part);
    }
}

// Root of an absolute path ("/", "C:\", "\\server\share\") and the text after it.
bool SplitRoot(const std::string& path, PathStyle style, std::string* root, std::string* rest) {
    const char* s = path.c_str();
    if (style == PathStyle::Posix) {
        if (s[0] != '/') return false;
        *root = "/";
        *rest = path.substr(1);
        return true;
    }
    // A drive is a root here only with a separator after it. "C:x" falls through to false, which
    // lets Path_Resolve handle it as a drive-relative name.
    if (HasDrive(s) && Path_IsSeparator(s[2], style)) {
        *root = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])))) + ":\\";
        *rest = path.substr(3);
        return true;
    }
    if (Path_IsSeparator(s[0], style) && Path_IsSeparator(s[1], style)) {
        // \\server\share\ is the root of a network path.
        size_t i = 2;
        std::string server, share;
        while (i < path.size() && !Path_IsSeparator(s[i], style)) server += s[i++];
        while (i < path.size() && Path_IsSeparator(s[i], style)) ++i;
        while (i < path.size() && !Path_IsSeparator(s[i], style)) share += s[i++];
        // Both parts must be present, so "\\server" alone is no root, and neither is a "\\.\"
        // prefix.
        if (server.empty() || share.empty() || server == "." || server == "..") return false;
        *root = "\\\\" + server + "\\" + share + "\\";
        *rest = i < path.size() ? path.substr(i) : std::string();
        return true;
    }
    return false;
}

}  // namespace

bool Path_IsSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

char Path_PreferredSeparator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

bool Path_IsAbsolute(const char* name, PathStyle style) {
    if (!name) return false;
    std::string root, rest;
    return SplitRoot(name, style, &root, &rest);
}

bool Path_HasWindowsRoot(const char* name) {
    if (!name || !*name) return false;
    // "C:\x" and "C:/x" (a drive-relative "C:x" is relative to the
    // folder it is resolved against, as on Windows when that is on C:).
    if (HasDrive(name) && Path_IsSeparator(name[2], PathStyle::Windows)) return true;
    // Two separators of either kind, one of them a backslash ("//x" is a
    // POSIX absolute name already).
    return (name[0] == '\\' && Path_IsSeparator(name[1], PathStyle::Windows)) || (name[0] == '/' && name[1] == '\\');
}

bool Path_Resolve(const std::string& base, const char* name, PathStyle style, std::string* out) {
    if (!name) return false;
    std::string root, baseRest;
    std::string nameRoot, nameRest;
    std::string combinedRest;
    if (SplitRoot(name, style, &nameRoot, &nameRest)) {
        root = nameRoot;
        combinedRest = nameRest;
    } else {
        if (!SplitRoot(base, style, &root, &baseRest)) return false;
        if (style == PathStyle::Windows && HasDrive(name)) {
            // "X:name": relative to base when base is on drive X, else to X's root.
            const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            // A length of 3 marks a drive root such as "C:\"; a network root is longer. With base
            // "C:\games", "c:save" gives "C:\games\save" and "D:save" gives "D:\save".
            if (root.size() == 3 && root[0] == drive) {
                combinedRest = baseRest + "\\" + (name + 2);
            } else {
                root = std::string(1, drive) + ":\\";
                combinedRest = name + 2;
            }
        } else if (Path_IsSeparator(name[0], style)) {
            combinedRest = name;  // rooted on base's drive or share
        } else {
            combinedRest = baseRest + Path_PreferredSeparator(style) + name;
        }
    }
    // The joined text may start with a separator or hold two in a row; splitting it drops the
    // empty pieces.
    std::vector<std::string> parts;
    AppendComponents(&parts, combinedRest.c_str(), style);
    std::string result = root;
    // The root already ends in a separator, so one is added only from the second component on.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += Path_PreferredSeparator(style);
        result += parts[i];
    }
    *out = result;
    return true;
}

size_t Path_DirectoryLength(const std::string& dir, PathStyle style) {
    std::string root, rest;
    // Measured in dir's own text, because the rebuilt root may be shorter when dir holds repeated
    // separators. For a network path the separator after the share is counted as rest and can be
    // trimmed.
    const size_t rootLength = SplitRoot(dir, style, &root, &rest) ? dir.size() - rest.size() : 0;
    size_t n = dir.size();
    while (n > rootLength && n > 0 && Path_IsSeparator(dir[n - 1], style)) --n;
    return n;
}

bool Path_InDirectory(const std::string& path, const std::string& dir, PathStyle style) {
    if (dir.empty()) return false;
    const size_t n = Path_DirectoryLength(dir, style);
    // Bytes are compared as they are, so letter case counts in both styles. The separator test
    // further down keeps "/save" from matching "/saves/a".
    if (path.size() < n || path.compare(0, n, dir, 0, n) != 0) return false;
    if (path.size() == n) return true;
    if (Path_IsSeparator(dir[n - 1], style)) return true;  // a root
    return Path_IsSeparator(path[n], style);
}

std::string Path_WithSeparator(const std::string& dir, PathStyle style) {
    if (dir.empty()) return dir;
    std::string s = dir.substr(0, Path_DirectoryLength(dir, style));
    if (!Path_IsSeparator(s.back(), style)) s += Path_PreferredSeparator(style);
    return s;
}

std::string Path_SanitiseComponent(const char* name) {
    if (!name) return std::string();
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned char c = *p;
        if (c < 0x20 || c == 0x7F) continue;
        // The loop stops at the NUL, so c is not 0 here; strchr would find a 0 in the set's
        // terminator.
        if (std::strchr("/\\:*?\"<>|", c)) {
            s += '_';
            continue;
        }
        s += static_cast<char>(c);
    }
    // At most 120 bytes, cut at a UTF-8 character boundary.
    if (s.size() > 120) {
        // If byte 120 continues a character, n steps back to that character's first byte: a
        // three-byte character at bytes 119 to 121 leaves 119 bytes. Trimming comes after the cut
        // because the cut can expose a new trailing space or dot.
        size_t n = 120;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s.resize(n);
    }
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && (s[lead] == ' ' || s[lead] == '.')) ++lead;
    s.erase(0, lead);
    if (s.empty() || s == "." || s == "..") return std::string();
    // Reserved device names, also with an extension.
    const bool reserved = Path_IsReservedDeviceName(s);
    if (reserved) s = "_" + s;
    return s;
}

bool Path_IsReservedDeviceName(const std::string& component) {
    // The stem ends at the first dot, then loses trailing spaces, so "nul.tar.gz" and "NUL .txt"
    // both give "NUL". Without a dot, find returns npos and the whole component is taken.
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : kReserved)
        if (upper == r) return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '0' && upper[3] <= '9';
}

bool Path_IsDeviceOrStream(const char* name) {
    if (!name) return false;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    // The tests run left to right and stop at the terminator, so a short name is not read past its
    // end. "//./x" matches, while "//.x" does not.
    if (sep(name[0]) && sep(name[1]) && (name[2] == '?' || name[2] == '.') && (sep(name[3]) || !name[3])) return true;
    const char* p = name;
    // The leading drive's own colon is stepped over, so that the search below finds just later
    // ones.
    if (HasDrive(p)) p += 2;
    if (std::strchr(p, ':')) return true;
    while (*p) {
        while (*p && sep(*p)) ++p;
        const char* start = p;
        while (*p && !sep(*p)) ++p;
        if (p > start && Path_IsReservedDeviceName(std::string(start, static_cast<size_t>(p - start)))) return true;
    }
    return false;
}
