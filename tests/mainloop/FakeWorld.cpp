/*
 * Puts an in-memory world behind the runtime's object type hooks. The constructor points
 * g_ObjectTypes at the free functions here, which answer from the types held by `current`, so one
 * world is meant to live at a time. Tests add types, then instances of them, which join the room's
 * active list. A successful event lookup returns null code and logs a Dispatch, so tests observe
 * dispatches through their lookups.
 */
#include "FakeWorld.h"

#include "platform/Thread.h"
#include "runtime/Game.h"
#include "vm/VMServices.h"

FakeWorld* FakeWorld::current = nullptr;

namespace {

FakeType* TypeOf(const CObject* object) { return &FakeWorld::current->types[size_t(object->index)]; }

CObject* Find(int32_t index) {
    FakeWorld* w = FakeWorld::current;
    if (!w || index < 0 || index >= int32_t(w->types.size())) return nullptr;
    return w->types[size_t(index)].record.get();
}

bool Info(const CObject* object, ObjectTypeInfo* out) {
    *out = ObjectTypeInfo();
    out->index = TypeOf(object)->index;
    out->parent = TypeOf(object)->parent;
    return true;
}

bool FindEvent(const CObject* object, int32_t type, int32_t subtype, ObjectEventInfo* out) {
    FakeType* t = TypeOf(object);
    if (!t->events.count({type, subtype})) return false;
    out->code = nullptr;
    out->owner = t->index;
    FakeWorld* w = FakeWorld::current;
    Dispatch d{t->index, type, subtype};
    if (w->logAnimationEnd || !(type == EV_OTHER && subtype == OTHER_ANIMATION_END)) w->log.push_back(d);
    // Runs after logging, so a callback finds its own dispatch already recorded.
    if (w->onDispatch) w->onDispatch(d);
    return true;
}

int32_t EventCount(int32_t type, int32_t subtype) {
    int32_t n = 0;
    for (const FakeType& t : FakeWorld::current->types) n += t.events.count({type, subtype}) ? 1 : 0;
    return n;
}

int32_t EventAt(int32_t type, int32_t subtype, int32_t position) {
    // The count drops only at types that have the event: if types 0 and 2 have it, position 1
    // gives 2.
    for (const FakeType& t : FakeWorld::current->types)
        if (t.events.count({type, subtype}) && position-- == 0) return t.index;
    return -1;
}

const char* Name(int32_t index) { return index >= 0 && index < int32_t(FakeWorld::current->types.size()) ? "obj_fake" : nullptr; }

}  // namespace

FakeWorld::FakeWorld() {
    Thread_SetMainMarker();
    current = this;
    // AddType returns a reference into this vector, which stays valid only while it holds at most
    // 64 types.
    types.reserve(64);
    ObjectTypes_Reset();
    g_ObjectTypes.find = Find;
    g_ObjectTypes.info = Info;
    g_ObjectTypes.findEvent = FindEvent;
    g_ObjectTypes.eventObjectCount = EventCount;
    g_ObjectTypes.eventObjectAt = EventAt;
    g_ObjectTypes.name = Name;
    room = Room_Create();
    g_CurrentRoom = room;
    g_PendingRoom = -1;
}

FakeWorld::~FakeWorld() {
    std::vector<CInstance*> all;
    // Pointers are gathered while the list still links them. The instances are deleted after the
    // room but before the hooks and `current` are cleared.
    for (CInstance* i = room->active.head; i; i = i->room_list_next) all.push_back(i);
    room->active.Forget();
    g_CurrentRoom = nullptr;
    Room_Delete(room);
    for (CInstance* i : all) delete i;
    ObjectTypes_Reset();
    g_PendingRoom = -1;
    current = nullptr;
}

FakeType& FakeWorld::AddType(std::set<std::pair<int32_t, int32_t>> events) {
    FakeType t;
    // The index is also the place in the vector, which the lookups rely on, so types must not be
    // reordered or removed.
    t.index = int32_t(types.size());
    t.events = std::move(events);
    t.record = std::make_unique<CObject>(t.index);
    types.push_back(std::move(t));
    return types.back();
}

CInstance* FakeWorld::AddInstance(int32_t typeIndex) {
    // Static, so ids keep rising across worlds in one test program.
    static int32_t nextId = 100000;
    CInstance* inst = new CInstance(0, 0, nextId++, typeIndex, true);
    inst->flags |= INSTFLAG_CREATED;
    room->active.Append(inst);
    return inst;
}
