// A room with object types made in memory: each type has a set of events and
// its own instance list; every event lookup of a dispatch is logged, and a
// test can act inside a dispatch (create instances, request a room change).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"

// A type's instance lists are those of a real object record.
struct FakeType {
    int32_t index = 0;
    int32_t parent = -1;
    std::set<std::pair<int32_t, int32_t>> events;
    std::unique_ptr<CObject> record;
};

struct Dispatch {
    int32_t object;
    int32_t type;
    int32_t subtype;
    bool operator==(const Dispatch& o) const { return object == o.object && type == o.type && subtype == o.subtype; }
};

class FakeWorld {
public:
    FakeWorld();
    ~FakeWorld();

    FakeType& AddType(std::set<std::pair<int32_t, int32_t>> events);
    CInstance* AddInstance(int32_t typeIndex);

    // Dispatches of events the types have, in order (Animation End left out
    // unless asked for).
    std::vector<Dispatch> log;
    bool logAnimationEnd = false;
    std::function<void(const Dispatch&)> onDispatch;

    std::vector<FakeType> types;  // reserved: addresses stay put
    CRoom* room = nullptr;

    static FakeWorld* current;
};
