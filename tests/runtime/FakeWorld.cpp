/*
 * Builds a room of real object and event records whose events all run one native function, so a
 * test can see what was dispatched and in what order. That function finds its world through a
 * static pointer, so a test keeps one world alive at a time. Add a type first, then make instances
 * of it by its index.
 */
#include "FakeWorld.h"

#include "gamedata/Objects.h"
#include "platform/Thread.h"
#include "runtime/Game.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

FakeWorld* FakeWorld::current = nullptr;

namespace {

// The native code of every fake event: the event globals name the dispatch.
void LogDispatch(CInstance*, CInstance*) {
    FakeWorld* w = FakeWorld::current;
    if (!w) return;
    const Dispatch d{g_CurrentEvent.objectIndex, g_CurrentEvent.eventType, g_CurrentEvent.eventNumber};
    // Logged before the callback runs, so dispatches that the callback causes come later in the
    // log. Animation End is filtered from the log alone and still reaches onDispatch.
    if (w->logAnimationEnd || !(d.type == EV_OTHER && d.subtype == OTHER_ANIMATION_END)) w->log.push_back(d);
    if (w->onDispatch) w->onDispatch(d);
}

const CodeNativeEntry kLogDispatch = {"fake_event", reinterpret_cast<void*>(&LogDispatch)};

}  // namespace

FakeWorld::FakeWorld() : m_code(std::make_unique<CCodeBlock>()) {
    Thread_SetMainMarker();
    current = this;
    // A reference returned by AddType holds while there are at most 64 types; a 65th would move
    // the vector's storage.
    types.reserve(64);
    m_code->m_native = &kLogDispatch;
    m_code->m_name = kLogDispatch.name;
    ObjectTable_Create();
    room = Room_Create();
    g_CurrentRoom = room;
    g_PendingRoom = -1;
}

FakeWorld::~FakeWorld() {
    // The instances are gathered while the room's list can still be walked, and are deleted after
    // the room itself.
    std::vector<CInstance*> all;
    for (CInstance* i = room->active.head; i; i = i->room_list_next) all.push_back(i);
    room->active.Forget();
    g_CurrentRoom = nullptr;
    Room_Delete(room);
    for (CInstance* i : all) delete i;
    // The event records go with the loader's; the shared code block is ours.
    for (CEvent* e : m_events) e->code = nullptr;
    ObjectEvent_FreeAll();
    Object_FreeEventLists();
    Object_FreeAll();
    g_PendingRoom = -1;
    current = nullptr;
}

FakeType& FakeWorld::AddType(std::set<std::pair<int32_t, int32_t>> events) {
    FakeType t;
    t.index = int32_t(types.size());
    t.events = std::move(events);
    t.record = new CObject(t.index);
    t.record->SetName("obj_fake");
    for (const auto& [type, subtype] : t.events) {
        CEvent* e = ObjectEvent_New(t.index);
        e->code = m_code.get();
        m_events.push_back(e);
        t.record->events.Insert(EventKey_Make(type, subtype), e);
    }
    ObjectTable_Add(t.index, t.record);
    g_ObjectCount = t.index + 1;
    Object_BuildPerEventLists();
    types.push_back(std::move(t));
    return types.back();
}

CInstance* FakeWorld::AddInstance(int32_t typeIndex) {
    static int32_t nextId = 100000;
    CInstance* inst = new CInstance(0, 0, nextId++, typeIndex, true);
    inst->flags |= INSTFLAG_CREATED;
    room->active.Append(inst);
    return inst;
}
