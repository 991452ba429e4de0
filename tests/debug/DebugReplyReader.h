// The editor's reading of the debug server's replies, for tests: a cursor
// over a reply body and the symbols packet's code names and event addresses.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DebugTestClient.h"

namespace dbgtest {

// Reads a reply body field by field.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    template <typename T>
    T Get() {
        T v{};
        if (at + sizeof(T) > b.size()) {
            ok = false;
            return v;
        }
        std::memcpy(&v, b.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    std::string Str() {
        const uint32_t n = U32();
        if (!ok || n == 0 || at + n > b.size()) {
            ok = false;
            return "";
        }
        std::string s(reinterpret_cast<const char*>(b.data() + at), n - 1);
        at += n;
        return s;
    }
};

constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

struct Symbols {
    bool ok = false;
    uint32_t version = 0;
    std::map<std::string, uint32_t> codes;       // name -> code index
    std::map<std::string, uint64_t> stepEvents;  // object name -> step code address
    // The UI layers' instance creation codes: code index, object index.
    std::vector<std::pair<uint32_t, uint32_t>> uicc;
    std::map<std::string, std::vector<uint32_t>> timelines;  // name -> its moments' times
};

inline Symbols ParseSymbols(const Reply& r) {
    Symbols s;
    Cursor c{r.body};
    if (c.U32() != 2 || c.U32() != Tag("VER_")) return s;
    s.version = c.U32();
    c.U32();
    if (c.U32() != Tag("CODE")) return s;
    const uint32_t codes = c.U32();
    for (uint32_t i = 0; i < codes && c.ok; ++i) {
        const uint32_t index = c.U32();
        s.codes[c.Str()] = index;
    }
    if (c.U32() != Tag("OBJ_")) return s;
    const uint32_t objects = c.U32();
    for (uint32_t i = 0; i < objects && c.ok; ++i) {
        for (int k = 0; k < 6; ++k) c.U32();
        const std::string name = c.Str();
        for (uint32_t type = 0; type < 15 && c.ok; ++type) {
            const uint32_t events = c.U32();
            for (uint32_t e = 0; e < events && c.ok; ++e) {
                c.U32();
                c.U32();
                const uint64_t address = c.U64();
                c.Str();
                if (type == 3) s.stepEvents[name] = address;
            }
        }
    }
    if (c.U32() != Tag("SCRT")) return s;
    const uint32_t scripts = c.U32();
    for (uint32_t i = 0; i < scripts && c.ok; ++i) {
        if (c.U32() != 0xFFFFFFFFu) {
            c.U64();
            c.U64();
        }
        c.Str();
    }
    if (c.U32() != Tag("FUNC")) return s;
    const uint32_t builtins = c.U32();
    for (uint32_t i = 0; i < builtins && c.ok; ++i) c.Str();
    const uint32_t vars = c.U32();
    for (uint32_t i = 0; i < vars && c.ok; ++i) {
        c.U32();
        c.Str();
    }
    if (c.U32() != Tag("CCOD")) return s;
    const uint32_t rooms = c.U32();
    for (uint32_t i = 0; i < rooms && c.ok; ++i) {
        c.Str();
        if (c.U32() != 0xFFFFFFFFu) c.U64();
        const uint32_t k = c.U32();
        for (uint32_t j = 0; j < k && c.ok; ++j) {
            c.U32();
            c.U64();
            c.Str();
            c.U32();
        }
    }
    if (c.U32() != Tag("UICC")) return s;
    for (uint32_t n = c.U32(); n > 0 && c.ok; --n) {
        const uint32_t code = c.U32();
        c.U64();
        c.Str();
        s.uicc.emplace_back(code, c.U32());
    }
    if (c.U32() != Tag("TMLN")) return s;
    const uint32_t timelines = c.U32();
    for (uint32_t i = 0; i < timelines && c.ok; ++i) {
        std::vector<uint32_t>& times = s.timelines[c.Str()];
        for (uint32_t m = c.U32(); m > 0 && c.ok; --m) {
            times.push_back(c.U32());
            c.U32();
            c.U64();
        }
    }
    s.ok = c.ok && c.at == c.b.size();
    return s;
}

}  // namespace dbgtest
