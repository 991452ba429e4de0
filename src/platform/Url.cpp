/*
 * Turns a URL into text that can stand in a command line, puts it into a command template, and
 * splits a command line into program and parameters.
 */
#include <cstdio>

#include "platform/OsFacts.h"

std::string Url_PrepareForCommandLine(const std::string& url) {
    std::string s = url;
    for (char& c : s)
        if (c == '\\') c = '/';
    size_t at = 0;
    while ((at = s.find("//", at)) != std::string::npos) {
        if (at == 0 || s[at - 1] != ':') s.erase(at, 1);
        else at += 1;
    }
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == ' ' || c < 0x20 || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Url_BuildCommandLine(const std::string& command, const std::string& url) {
    const size_t at = command.find("%1");
    if (at == std::string::npos) return command + " " + url;
    return command.substr(0, at) + url + command.substr(at + 2);
}

void Url_SplitCommandLine(const std::string& line, std::string* program, std::string* parameters) {
    size_t end = std::string::npos;
    if (!line.empty() && line[0] == '"') {
        // The quotes stay with the program and the one character after the closing quote is
        // skipped: "a b" c gives "a b" and c.
        const size_t quote = line.find('"', 1);
        if (quote != std::string::npos) {
            *program = line.substr(0, quote + 1);
            *parameters = quote + 2 <= line.size() ? line.substr(quote + 2) : "";
            return;
        }
    } else {
        end = line.find(' ', 1);
        if (end != std::string::npos) {
            *program = line.substr(0, end);
            *parameters = line.substr(end + 1);
            return;
        }
    }
    *program = line;
    parameters->clear();
}
