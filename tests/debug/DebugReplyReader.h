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

// A value record: its kind word and what follows it.
struct Value {
    uint32_t kind = 0;
    double number = 0;  // numbers and bools (int32s too)
    std::string text;
    uint64_t payload = 0;  // arrays, pointers, int64s, references, struct handles
};

inline Value ReadValue(Cursor& c) {
    Value v;
    v.kind = c.U32();
    switch (v.kind & 0x0FFFFFFF) {
    case 0:
    case 13: v.number = c.Get<double>(); break;
    case 1: v.text = c.Str(); break;
    case 7: v.number = c.Get<int32_t>(); break;
    case 2:
    case 3:
    case 10:
    case 15: v.payload = c.U64(); break;
    case 6:
        v.payload = c.U64();
        c.Get<int32_t>();
        break;
    default: break;
    }
    return v;
}

// The instance record fields the tests look at, and the instance's own
// variables by name (their ids are written as -1 with the name until a
// symbols packet made them known).
struct InstanceRecord {
    uint32_t id = 0, objectIndex = 0, spriteIndex = 0, imageNumber = 0;
    float x = 0, y = 0, imageIndex = 0, imageXScale = 0, imageYScale = 0;
    float bbox[4] = {};        // top, bottom, left, right
    float spriteSize[4] = {};  // width, height, x origin, y origin, scaled
    uint32_t physicsActive = 0, dynamic = 0, timeline = 0, timelineRunning = 0;
    float mass = 0, timelineSpeed = 0, timelinePosition = 0;
    std::map<std::string, Value> variables;
    bool ok = false;
};

inline InstanceRecord ReadInstanceRecord(Cursor& p) {
    InstanceRecord s;
    s.id = p.U32();
    s.objectIndex = p.U32();
    s.x = p.Get<float>();
    s.y = p.Get<float>();
    for (int i = 0; i < 9; ++i) p.Get<float>();
    s.spriteIndex = p.U32();
    p.Get<float>();  // alpha, angle
    p.Get<float>();
    p.U32();  // blend
    s.imageIndex = p.Get<float>();
    s.imageNumber = p.U32();
    p.Get<float>();  // speed
    s.imageXScale = p.Get<float>();
    s.imageYScale = p.Get<float>();
    for (int i = 0; i < 12; ++i) p.U32();  // alarms
    p.U32();                               // path
    p.Get<float>();
    p.Get<float>();
    p.U32();
    for (int i = 0; i < 3; ++i) p.Get<float>();
    p.Get<float>();  // xstart, ystart
    p.Get<float>();
    p.U32();  // persistent, depth, visible, mask, solid
    p.Get<float>();
    p.U32();
    p.U32();
    p.U32();
    for (float& f : s.bbox) f = p.Get<float>();
    for (float& f : s.spriteSize) f = p.Get<float>();
    s.physicsActive = p.U32();
    p.U32();
    for (int i = 0; i < 8; ++i) p.Get<float>();  // angular velocity, six reserved, rotation
    p.U32();
    p.Get<float>();
    p.Get<float>();
    s.dynamic = p.U32();
    p.U32();
    p.Get<float>();  // inertia
    s.mass = p.Get<float>();
    p.U32();
    s.timeline = p.U32();
    s.timelineRunning = p.U32();
    s.timelineSpeed = p.Get<float>();
    s.timelinePosition = p.Get<float>();
    p.U32();       // timeline loop
    ReadValue(p);  // layer, sequence instance
    ReadValue(p);
    p.U32();  // collision spaces
    p.U32();
    for (uint32_t n = p.U32(); n > 0 && p.ok; --n) {
        const int32_t id = p.Get<int32_t>();
        const std::string name = id == -1 ? p.Str() : std::to_string(id);
        s.variables[name] = ReadValue(p);
    }
    s.ok = p.ok;
    return s;
}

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
