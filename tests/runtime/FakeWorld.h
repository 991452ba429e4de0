// A room with object types made in memory: each type is a real object
// record with a set of events whose code logs the dispatch; a test can act
// inside a dispatch (create instances, request a room change).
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

class CCodeBlock;

struct FakeType {
    int32_t index = 0;
    std::set<std::pair<int32_t, int32_t>> events;
    CObject* record = nullptr;  // owned by the object table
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

private:
    std::unique_ptr<CCodeBlock> m_code;  // the code of every event
    std::vector<CEvent*> m_events;
};
