#include "runtime/Events.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/RValue.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "runtime/RuntimeLog.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

int32_t g_eventDepth = 0;

// Keeps the dispatch depth balanced whatever leaves the scope.
struct DepthGuard {
    DepthGuard() { ++g_eventDepth; }
    ~DepthGuard() { --g_eventDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool RunBlock(CCodeBlock* code, CInstance* self, CInstance* other, int eventCall) {
    RValue result = RValue_MakeUndefined();
    const bool ok = Code_Execute(self, other, code, &result, eventCall);
    RValue_Free(&result);
    if (!ok) {
        Error_Raise("%s", Error_LastText());
        g_ErrorState.errorWhileSuppressed = false;
    }
    return ok;
}

}  // namespace

bool g_ArgumentRelative = false;

EventGlobalsScope::EventGlobalsScope(int32_t type, int32_t number, int32_t objectIndex)
    : m_type(g_CurrentEvent.eventType), m_number(g_CurrentEvent.eventNumber), m_object(g_CurrentEvent.objectIndex) {
    g_CurrentEvent.eventType = type;
    g_CurrentEvent.eventNumber = number;
    g_CurrentEvent.objectIndex = objectIndex;
}

EventGlobalsScope::~EventGlobalsScope() {
    g_CurrentEvent.eventType = m_type;
    g_CurrentEvent.eventNumber = m_number;
    g_CurrentEvent.objectIndex = m_object;
}

int32_t Event_Depth() { return g_eventDepth; }

bool Event_IsInstanceObject(const CInstance* self) {
    // Read through the base without a checked cast: scripts hand any script
    // object in as self.
    const auto* object = reinterpret_cast<const CScriptObject*>(self);
    return object && object->m_objectKind == OBJECT_KIND_INSTANCE;
}

void CEvent_Execute(CCodeBlock* code, CInstance* self, CInstance* other) {
    if (!code) return;
    // Given back however the run ends (a script exception included).
    struct RelativeScope {
        bool saved = g_ArgumentRelative;
        RelativeScope() { g_ArgumentRelative = false; }
        ~RelativeScope() { g_ArgumentRelative = saved; }
        RelativeScope(const RelativeScope&) = delete;
        RelativeScope& operator=(const RelativeScope&) = delete;
    } relative;
    // A series of one run: RunBlock(code, self, other, 1), with the lean
    // set-up where the code allows it.
    CodeEventRuns run(code);
    run.Run(self, other);
}

void Runtime_RunCode(CCodeBlock* code, CInstance* self, CInstance* other) {
    if (!code) return;
    RunBlock(code, self, other, 0);
}

namespace {

// Runs an event already looked up in the dispatching type's event map.
void PerformResolvedEvent(CInstance* self, CInstance* other, const ObjectEventInfo& event, int32_t type,
                          int32_t subtype) {
    DepthGuard depth;
    if (g_eventDepth > EVENT_MAX_DEPTH) {
        Error_Raise("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    EventGlobalsScope globals(type, subtype, event.owner);
    if (event.code) {
        // A failure recorded while errors were suppressed belongs to an
        // earlier run; this run starts clean.
        g_ErrorState.errorWhileSuppressed = false;
        CEvent_Execute(event.code, self, other);
    }
}

// Whether an instance takes event `type` now (a pending room change lets
// only some events through).
__attribute__((always_inline)) inline bool DispatchAllowed(const CInstance* self, int32_t type, bool force) {
    if (type == EV_CLEANUP) return !g_ErrorState.errorWhileSuppressed && (self->flags & INSTFLAG_CREATED);
    const bool allowed = self->IsOnUILayer() || force;
    if (!allowed && Room_ChangePending()) {
        if (!self->IsPersistent() && !g_CurrentRoom->persistent) return false;
        if (type != EV_CREATE && type != EV_DESTROY && type != EV_ALARM && type != EV_OTHER && type != EV_PRECREATE)
            return false;
    }
    return true;
}

// What PerformResolvedEvent's scopes and CEvent_Execute's set for a run
// and give back when it ends, held over the runs of one type's share of an
// object pass: the dispatch depth is one deeper while it is entered, each
// run gets the event's globals afresh (Set), and the walk leaves it around
// every other dispatch it makes, so that those see what they would see
// between two runs.
class PassEventScope {
public:
    PassEventScope(int32_t type, int32_t number, int32_t objectIndex)
        : m_type(type), m_number(number), m_object(objectIndex) {
        Enter();
    }
    ~PassEventScope() {
        if (m_entered) Leave();
    }
    PassEventScope(const PassEventScope&) = delete;
    PassEventScope& operator=(const PassEventScope&) = delete;

    void Enter() {
        m_savedType = g_CurrentEvent.eventType;
        m_savedNumber = g_CurrentEvent.eventNumber;
        m_savedObject = g_CurrentEvent.objectIndex;
        m_savedRelative = g_ArgumentRelative;
        ++g_eventDepth;
        m_entered = true;
    }
    void Leave() {
        g_ArgumentRelative = m_savedRelative;
        g_CurrentEvent.eventType = m_savedType;
        g_CurrentEvent.eventNumber = m_savedNumber;
        g_CurrentEvent.objectIndex = m_savedObject;
        --g_eventDepth;
        m_entered = false;
    }
    // The globals of one run (the run before may have left others).
    void Set() const { Set(m_type, m_number, m_object); }
    // Those of a run of another event than the scope's own.
    static void Set(int32_t type, int32_t number, int32_t objectIndex) {
        g_CurrentEvent.eventType = type;
        g_CurrentEvent.eventNumber = number;
        g_CurrentEvent.objectIndex = objectIndex;
        g_ArgumentRelative = false;
    }
    bool Entered() const { return m_entered; }
    // The dispatch depth outside the scope.
    int32_t OuterDepth() const { return m_entered ? g_eventDepth - 1 : g_eventDepth; }

private:
    int32_t m_type, m_number, m_object;
    int32_t m_savedType = 0, m_savedNumber = 0, m_savedObject = 0;
    bool m_savedRelative = false;
    bool m_entered = false;
};

// Leaves the pass's scope for a dispatch of another kind and enters it again
// afterwards, however the dispatch ends.
class PassScopeLeave {
public:
    explicit PassScopeLeave(PassEventScope& scope) : m_scope(scope) { m_scope.Leave(); }
    ~PassScopeLeave() { m_scope.Enter(); }
    PassScopeLeave(const PassScopeLeave&) = delete;
    PassScopeLeave& operator=(const PassScopeLeave&) = delete;

private:
    PassEventScope& m_scope;
};

// The event of an object pass on one instance of the type it was looked up
// for, with code to run: what Instance_PerformEvent does, inside the pass's
// entered scope and with the code run by the pass's series of runs of it.
__attribute__((always_inline)) inline void PerformPassEvent(CInstance* self, uint32_t flags,
                                                            const ObjectEventInfo& event, int32_t type, int32_t subtype,
                                                            CodeEventRuns& runs, PassEventScope& scope) {
    try {
        if (!g_CurrentRoom) return;
        // DispatchAllowed for any event but Clean Up, on the flags read.
        if (!(flags & INSTFLAG_UI_LAYER) && Room_ChangePending() && !DispatchAllowed(self, type, false)) return;
        if (g_eventDepth > EVENT_MAX_DEPTH) {
            // The refused level (its error).
            runs.Leave();
            PassScopeLeave left(scope);
            PerformResolvedEvent(self, self, event, type, subtype);
            return;
        }
        scope.Set();
        // A failure recorded while errors were suppressed belongs to an
        // earlier run; this run starts clean.
        g_ErrorState.errorWhileSuppressed = false;
        runs.Run(self, self);
    } catch (...) {
        runs.Leave();
        PassScopeLeave left(scope);
        Event_UnhandledException();
    }
}

// The same for an event with no code, or of Clean Up.
void PerformPassEventPlain(CInstance* self, const ObjectEventInfo& event, int32_t type, int32_t subtype,
                           CodeEventRuns& runs) {
    try {
        if (!g_CurrentRoom || !DispatchAllowed(self, type, false)) return;
        if (!event.code || g_eventDepth >= EVENT_MAX_DEPTH) {
            // Nothing to run, or the refused level (its error).
            runs.Leave();
            PerformResolvedEvent(self, self, event, type, subtype);
            return;
        }
        PassEventScope scope(type, subtype, event.owner);
        scope.Set();
        g_ErrorState.errorWhileSuppressed = false;
        runs.Run(self, self);
    } catch (...) {
        runs.Leave();
        Event_UnhandledException();
    }
}

// Fetching ahead of an object pass's runs. The code of an event reads the
// instance's own variables through its member map (header, slots, then the
// values): the record's first line, which points at the map, is fetched with
// the line the pass reads, the map's header some instances later and its
// slots later still, each once the line pointing at it has had time to
// arrive.
constexpr size_t kMembersAhead = 4;
constexpr size_t kSlotsAhead = 2;

inline void FetchForEvent(const CInstance* instance) {
    __builtin_prefetch(instance);
    RoomInstance_Fetch(instance);
}
inline void FetchMemberMap(const CInstance* instance) {
    if (instance && instance->m_members) __builtin_prefetch(instance->m_members);
}
inline void FetchMemberSlots(const CInstance* instance) {
    if (instance && instance->m_members) instance->m_members->PrefetchSlots();
}

}  // namespace

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    CObject* record = Object_Find(objectIndex);
    if (!record) return;
    ObjectEventInfo event;
    if (!Object_EventInfo(record, type, subtype, &event)) return;
    PerformResolvedEvent(self, other, event, type, subtype);
}

bool CInstance::PerformEvent(CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype, bool force) {
    // Nothing of an object that is not an instance is read as instance state.
    if (!Event_IsInstanceObject(this)) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return false;
    }
    if (!g_CurrentRoom) return false;
    if (!DispatchAllowed(this, type, force)) return false;
    ::PerformEvent(this, other, objectIndex, type, subtype);
    return true;
}

void Event_UnhandledException() {
    Runtime_LogOutput("Unhandled script exception in an event; the game ends\n");
    g_PendingRoom = PENDING_ROOM_ABORT;
}

bool Instance_PerformEvent(CInstance* instance, CInstance* other, int32_t type, int32_t subtype) {
    if (!instance) return false;
    if (!Event_IsInstanceObject(instance)) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return false;
    }
    try {
        return instance->PerformEvent(other, instance->object_index, type, subtype, false);
    } catch (const ScriptThrow&) {
        // A script exception travels only to a try that waits for it (in the
        // script that had this event run).
        throw;
    } catch (...) {
        Event_UnhandledException();
        return false;
    }
}

void Instance_PerformEventAll(int32_t type, int32_t subtype) {
    if (Room_ChangePending() || !g_CurrentRoom) return;
    RoomInstanceList_ForEach(g_CurrentRoom->active, [&](CInstance* instance) {
        if (!(instance->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)))
            instance->PerformEvent(instance, instance->object_index, type, subtype, false);
    });
}

void Event_PerformObjectPass(int32_t type, int32_t subtype) {
    const int64_t stamp = EventPass_TakeStamp();
    for (int32_t i = 0; i < Object_EventObjectCount(type, subtype); ++i) {
        const int32_t objectIndex = Object_EventObjectAt(type, subtype, i);
        CObject* object = Object_Find(objectIndex);
        if (!object) continue;
        // The type's event, looked up once for all of its instances.
        ObjectEventInfo event;
        const bool listed = Object_EventInfo(object, type, subtype, &event);
        const bool lean = listed && event.code && type != EV_CLEANUP;
        CodeEventRuns runs(listed ? event.code : nullptr);
        // Entered while the walk runs the type's code (left again at once
        // when there is none to run).
        PassEventScope scope(type, subtype, event.owner);
        if (!lean) scope.Leave();
        auto visit = [&](CInstance * instance) __attribute__((always_inline)) {
            if (!instance) return;
            const uint32_t flags = instance->flags;
            if ((flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) || Instance_IsNewerThan(instance, stamp)) return;
            // (A member of an object's list is an instance: what
            // Instance_PerformEvent checks first holds.)
            if (listed && instance->object_index == objectIndex) {
                // The common case: what Instance_PerformEvent does, without
                // looking the event up again.
                if (lean) PerformPassEvent(instance, flags, event, type, subtype, runs, scope);
                else PerformPassEventPlain(instance, event, type, subtype, runs);
            } else if (lean) {
                // Another dispatch: the series' context is left first.
                runs.Leave();
                PassScopeLeave left(scope);
                Instance_PerformEvent(instance, instance, type, subtype);
            } else {
                runs.Leave();
                Instance_PerformEvent(instance, instance, type, subtype);
            }
        };
        // The walk reads each next node before the visit. While the visits
        // leave the list as it was it goes over the list's dense copy
        // (fetching instances ahead); after a change it goes on along the
        // links from the node it had read.
        constexpr size_t kAhead = 8;
        InstanceList& list = object->ownInstances;
        const InstanceListDense& dense = list.Dense();
        const uint32_t changes = list.changes;
        const size_t n = dense.instances.size();
        CInstance* const* instances = dense.instances.data();
        InstanceListNode* const* nodes = dense.nodes.data();
        InstanceListNode* node = nullptr;
        for (size_t k = 0; k < n && k < kAhead; ++k)
            if (instances[k]) FetchForEvent(instances[k]);
        // Up to the last kAhead members every fetch ahead has its member.
        size_t k = 0;
        bool changed = false;
        for (const size_t end = n > kAhead ? n - kAhead : 0; k < end; ++k) {
            if (instances[k + kAhead]) FetchForEvent(instances[k + kAhead]);
            FetchMemberMap(instances[k + kMembersAhead]);
            FetchMemberSlots(instances[k + kSlotsAhead]);
            InstanceListNode* next = nodes[k + 1];
            visit(instances[k]);
            if (list.changes != changes) {
                node = next;
                changed = true;
                break;
            }
        }
        for (; !changed && k < n; ++k) {
            if (k + kMembersAhead < n) FetchMemberMap(instances[k + kMembersAhead]);
            if (k + kSlotsAhead < n) FetchMemberSlots(instances[k + kSlotsAhead]);
            InstanceListNode* next = k + 1 < n ? nodes[k + 1] : nullptr;
            visit(instances[k]);
            if (list.changes != changes) {
                node = next;
                break;
            }
        }
        while (node) {
            InstanceListNode* next = node->next;
            visit(node->instance);
            node = next;
        }
    }
}

// ---- dispatches in a series ---------------------------------------------------------------

struct EventDispatchSeries::State {
    // The series of runs of the codes met so far (a few: the oldest makes
    // room), and the one whose context may be installed.
    static constexpr size_t kMaxSeries = 8;
    std::vector<std::unique_ptr<CodeEventRuns>> runs;
    std::vector<CCodeBlock*> codes;
    size_t replace = 0;
    CodeEventRuns* current = nullptr;
    CCodeBlock* currentCode = nullptr;
    std::optional<PassEventScope> scope;

    CodeEventRuns& RunsFor(CCodeBlock* code) {
        if (current && currentCode == code) return *current;
        if (current) current->Leave();
        size_t k = 0;
        while (k < codes.size() && codes[k] != code) ++k;
        if (k == codes.size()) {
            if (codes.size() < kMaxSeries) {
                runs.push_back(nullptr);
                codes.push_back(nullptr);
            } else {
                k = replace;
                replace = (replace + 1) % kMaxSeries;
            }
            runs[k] = std::make_unique<CodeEventRuns>(code);
            codes[k] = code;
        }
        current = runs[k].get();
        currentCode = code;
        return *current;
    }
    void Enter(int32_t type, int32_t number, int32_t objectIndex) {
        if (!scope) scope.emplace(type, number, objectIndex);
        else if (!scope->Entered()) scope->Enter();
    }
    int32_t OuterDepth() const { return scope ? scope->OuterDepth() : g_eventDepth; }
    // The event of the type met last (event maps stay as loaded, and a
    // series mostly dispatches one event of one or two types).
    const CObject* lastRecord = nullptr;
    int32_t lastType = -1, lastSubtype = -1;
    bool lastListed = false;
    ObjectEventInfo lastEvent;
    bool Lookup(const CObject* record, int32_t type, int32_t subtype, ObjectEventInfo* out) {
        if (record != lastRecord || type != lastType || subtype != lastSubtype) {
            lastListed = Object_EventInfo(record, type, subtype, &lastEvent);
            lastRecord = record, lastType = type, lastSubtype = subtype;
        }
        *out = lastEvent;
        return lastListed;
    }
};

EventDispatchSeries::EventDispatchSeries() : m_state(std::make_unique<State>()) {}

EventDispatchSeries::~EventDispatchSeries() { Leave(); }

void EventDispatchSeries::Leave() {
    State& s = *m_state;
    if (s.current) s.current->Leave();
    if (s.scope && s.scope->Entered()) s.scope->Leave();
}

bool EventDispatchSeries::Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    // Anything but an instance of the running room, and Clean Up, go the
    // general way (with its errors).
    if (!self || !Event_IsInstanceObject(self) || !g_CurrentRoom || type == EV_CLEANUP) {
        Leave();
        return Instance_PerformEvent(self, other, type, subtype);
    }
    State& s = *m_state;
    try {
        if (!DispatchAllowed(self, type, false)) return false;
        CObject* record = Object_Find(self->object_index);
        ObjectEventInfo event;
        if (!record || !s.Lookup(record, type, subtype, &event)) return true;
        if (!event.code || s.OuterDepth() >= EVENT_MAX_DEPTH) {
            // Nothing to run, or the refused level (its error).
            Leave();
            PerformResolvedEvent(self, other, event, type, subtype);
            return true;
        }
        CodeEventRuns& runs = s.RunsFor(event.code);
        s.Enter(type, subtype, event.owner);
        PassEventScope::Set(type, subtype, event.owner);
        // A failure recorded while errors were suppressed belongs to an
        // earlier run; this run starts clean.
        g_ErrorState.errorWhileSuppressed = false;
        runs.Run(self, other);
        return true;
    } catch (const ScriptThrow&) {
        // It travels on to a try that waits for it, as from a dispatch of
        // its own.
        Leave();
        throw;
    } catch (...) {
        Leave();
        Event_UnhandledException();
        return false;
    }
}

bool Event_TypeHas(int32_t objectIndex, int32_t type, int32_t subtype) {
    return Object_HasEvent(Object_Find(objectIndex), type, subtype);
}

// ---- Names --------------------------------------------------------------------------------

namespace {

const char* MouseName(int32_t n) {
    static const char* const kBasic[] = {"Left Button", "Right Button", "Middle Button", "No Button",
                                         "Left Pressed", "Right Pressed", "Middle Pressed", "Left Released",
                                         "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave"};
    static const char* const kJoy[] = {"Left", "Right", "Up", "Down"};
    static const char* const kGlobal[] = {"Glob Left Button", "Glob Right Button", "Glob Middle Button",
                                          "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
                                          "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    static char buffer[64];
    if (n >= 0 && n <= 11) return kBasic[n];
    for (int pad = 1; pad <= 2; ++pad) {
        const int base = pad == 1 ? 16 : 31;
        if (n >= base && n <= base + 3) {
            std::snprintf(buffer, sizeof buffer, "Joystick %d %s", pad, kJoy[n - base]);
            return buffer;
        }
        if (n >= base + 5 && n <= base + 12) {
            std::snprintf(buffer, sizeof buffer, "Joystick %d Button %d", pad, n - base - 4);
            return buffer;
        }
    }
    if (n >= 50 && n <= 58) return kGlobal[n - 50];
    if (n == 60) return "Mouse Wheel Up";
    if (n == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* OtherName(int32_t n) {
    static const char* const kBasic[] = {"Outside Room", "Intersect Boundary", "Game Start", "Game End",
                                         "Room Start", "Room End", "No More Lives", "Animation End",
                                         "End Of Path", "No More Health"};
    static char buffer[64];
    if (n >= 0 && n <= 9) return kBasic[n];
    if (n >= 10 && n <= 25) {
        std::snprintf(buffer, sizeof buffer, "User Defined %d", n - 10);
        return buffer;
    }
    if (n == 30) return "Close Button";
    if (n >= 40 && n <= 47) {
        std::snprintf(buffer, sizeof buffer, "Outside View %d", n - 40);
        return buffer;
    }
    if (n >= 50 && n <= 57) {
        std::snprintf(buffer, sizeof buffer, "Boundary View %d", n - 50);
        return buffer;
    }
    if (n == 58) return "Animation Update";
    return "<unknown>";
}

const char* AsyncName(int32_t n) {
    switch (n) {
        case 60: return "Image Loaded";
        case 61: return "Sound Loaded";
        case 62: return "HTTP";
        case 63: return "Dialog";
        case 66: return "IAP";
        case 67: return "Cloud";
        case 68: return "Networking";
        case 69: return "Steam";
        case 70: return "Social";
        case 71: return "Push";
        case 72: return "Save-Load";
        case 73: return "Audio Recording";
        case 74: return "Audio Playback";
        case 75: return "System Event";
        case 80: return "Audio Playback Ended";
        default: return "<unknown>";
    }
}

}  // namespace

const char* Event_KeyName(int32_t key) {
    static char buffer[64];
    switch (key) {
        case 0: return "<no key>";
        case 1: return "<any key>";
        case 8: return "<Backspace>";
        case 9: return "<Tab>";
        case 13: return "<Enter>";
        case 16: return "<Shift>";
        case 17: return "<Ctrl>";
        case 18: return "<Alt>";
        case 27: return "<Escape>";
        case 32: return "<Space>";
        case 33: return "<Page Up>";
        case 34: return "<Page Down>";
        case 35: return "<End>";
        case 36: return "<Home>";
        case 37: return "<Left>";
        case 38: return "<Up>";
        case 39: return "<Right>";
        case 40: return "<Down>";
        case 45: return "<Insert>";
        case 46: return "<Delete>";
        case 106: return "Keypad *";
        case 107: return "Keypad +";
        case 109: return "Keypad -";
        case 110: return "Keypad .";
        case 111: return "Keypad /";
        default: break;
    }
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        std::snprintf(buffer, sizeof buffer, "%c-key", static_cast<char>(key));
        return buffer;
    }
    if (key >= 96 && key <= 105) {
        std::snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
        return buffer;
    }
    if (key >= 112 && key <= 123) {
        std::snprintf(buffer, sizeof buffer, "F%d", key - 111);
        return buffer;
    }
    return "<unknown>";
}

const char* Event_CurrentName() {
    static char buffer[512];
    const int32_t type = g_CurrentEvent.eventType;
    const int32_t n = g_CurrentEvent.eventNumber;
    switch (type) {
        case EV_CREATE: return "Create Event";
        case EV_DESTROY: return "Destroy Event";
        case EV_ALARM: std::snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", n); return buffer;
        case EV_STEP: std::snprintf(buffer, sizeof buffer, " Step Event%d", n); return buffer;
        case EV_COLLISION: {
            const char* name = Object_GetName(n);
            std::snprintf(buffer, sizeof buffer, " Step Event%s", name ? name : "<undefined>");
            return buffer;
        }
        case EV_KEYBOARD:
            std::snprintf(buffer, sizeof buffer, "Keyboard Event for %s Key", Event_KeyName(n));
            return buffer;
        case EV_MOUSE: std::snprintf(buffer, sizeof buffer, "Mouse Event for %s", MouseName(n)); return buffer;
        case EV_OTHER:
            if (n < 60) std::snprintf(buffer, sizeof buffer, "Other Event: %s", OtherName(n));
            else std::snprintf(buffer, sizeof buffer, "Async Event: %s", AsyncName(n));
            return buffer;
        case EV_DRAW: return "Draw Event";
        case EV_KEYPRESS:
            std::snprintf(buffer, sizeof buffer, "Key Press Event for %s Key", Event_KeyName(n));
            return buffer;
        case EV_KEYRELEASE:
            std::snprintf(buffer, sizeof buffer, "Key Release Event for %s Key", Event_KeyName(n));
            return buffer;
        case EV_PRECREATE: return "PreCreate Event";
        default: return "<Unknown Event>";
    }
}
