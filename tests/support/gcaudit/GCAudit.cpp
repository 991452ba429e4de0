/*
 * Finds references that were stored in collected objects without a call to the write barrier. It
 * hooks the collector's watch pointers: barrier calls are gathered as pairs of container and
 * stored object, and at each checkpoint a snapshot lists the references that the checked objects
 * hold, found by running their own mark operations. A reference that is in the new snapshot, but
 * neither in the previous one nor among the gathered calls, is a finding, unless its target
 * survives without it. All of this shares one AuditState, and GCAudit_Start has to take the first
 * snapshot before a check means anything.
 */
#include "GCAudit.h"

#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/GCBarrier.h"
#include "core/GCCheckpoint.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"

namespace {

// Identity of an object: a serial per table slot that changes whenever the
// slot holds another object; objects outside the table go by address.
struct SlotRecord {
    CScriptObject* obj = nullptr;
    // Tells a new object apart from an earlier one that had the same address and slot.
    uint32_t creationEpoch = 0;
    int32_t kind = -1;
    uint64_t serial = 0;
};

// The top bit keeps identities made from addresses apart from serials, which count up from 1.
constexpr uint64_t kUnslotted = uint64_t(1) << 63;

// Both ends are identities from IdOf, not pointers, so an object that reuses a slot does not match
// the edges of the one before it.
struct Edge {
    uint64_t container;
    uint64_t stored;
    bool operator==(const Edge& o) const { return container == o.container && stored == o.stored; }
};

// The two ends are mixed differently, because a holding b is another edge than b holding a.
struct EdgeHash {
    size_t operator()(const Edge& e) const {
        uint64_t h = e.container * 0x9E3779B97F4A7C15ull;
        h ^= e.stored + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

using EdgeSet = std::unordered_set<Edge, EdgeHash>;

// The slot records, serials and totals live on when an audit stops; only `seen` and `previous` are
// emptied.
struct AuditState {
    bool active = false;
    void (*report)(const std::string&) = nullptr;
    std::vector<SlotRecord> slots;
    uint64_t nextSerial = 1;
    EdgeSet seen;      // barrier calls since the previous checkpoint
    EdgeSet previous;  // references held at the previous checkpoint
    int64_t total = 0;
    int64_t checkpoints = 0;
    int64_t checkedEdges = 0;  // new references checked against the barrier
    // Edge enumeration: the objects the container being walked queues.
    bool collecting = false;
    std::vector<CScriptObject*> children;
    // The watches that were set before the audit; they are called first and put back at the stop.
    void (*savedBarrierWatch)(CScriptObject*, CScriptObject*) = nullptr;
    void (*savedCheckpointWatch)(const char*) = nullptr;
};

AuditState& State() {
    static AuditState* s = new AuditState();  // outlives static destructors
    return *s;
}

// Gives the object's identity and renews the slot's record when address, creation epoch or kind
// differ. If slot 5 was recorded with serial 7 and now holds another object, that object gets the
// next free serial, and edges with 7 no longer match. The object is read here, so it has to be
// alive.
uint64_t IdOf(CScriptObject* o) {
    AuditState& st = State();
    const int32_t slot = o->m_gcSlot;
    if (slot < 0 || ObjectTable_Get(slot) != o) return kUnslotted | uint64_t(reinterpret_cast<uintptr_t>(o));
    if (size_t(slot) >= st.slots.size()) st.slots.resize(size_t(slot) + 1);
    SlotRecord& r = st.slots[size_t(slot)];
    if (r.obj != o || r.creationEpoch != o->m_creationEpoch || r.kind != o->m_objectKind)
        r = {o, o->m_creationEpoch, o->m_objectKind, st.nextSerial++};
    return r.serial;
}

// The collector renumbers slots when it compacts: the object keeps its
// identity in its new slot.
void OnSlotMove(int32_t from, int32_t to) {
    AuditState& st = State();
    // A slot past the end of the records was never given a serial, so there is nothing to carry
    // over.
    if (from < 0 || to < 0 || size_t(from) >= st.slots.size()) return;
    if (size_t(to) >= st.slots.size()) st.slots.resize(size_t(to) + 1);
    st.slots[size_t(to)] = st.slots[size_t(from)];
    // Emptied so that the identity exists in one slot only.
    st.slots[size_t(from)] = SlotRecord{};
}

void OnBarrier(CScriptObject* container, CScriptObject* stored) {
    AuditState& st = State();
    if (st.savedBarrierWatch) st.savedBarrierWatch(container, stored);
    // The identities are taken at once, while both objects exist; by the checkpoint either may be
    // gone.
    st.seen.insert({IdOf(container), IdOf(stored)});
}

// Takes the object only while Children is walking a container; at other times false leaves it to
// the collector.
bool OnRemember(CScriptObject* obj) {
    AuditState& st = State();
    if (!st.collecting) return false;
    st.children.push_back(obj);
    return true;
}

// Leaves out these kinds as containers only; they can still appear as the stored object.
bool Checked(const CScriptObject* c) {
    return c->m_objectKind != OBJECT_KIND_INSTANCE && c->m_objectKind != OBJECT_KIND_DS_PROXY;
}

// Every object c's mark operation would queue, without touching the
// collector's state.
void Children(CScriptObject* c, std::vector<CScriptObject*>& out) {
    AuditState& st = State();
    const uint32_t markEpoch = c->m_markEpoch;
    const uint32_t flags = c->m_flags;
    const bool force = g_GCForceMark;
    const int64_t marked = g_GCMarkedCount;
    // The cleared epoch and the forced marking keep an earlier mark in this cycle from cutting the
    // walk short. Everything changed for the walk was saved above and is put back after it.
    c->m_markEpoch = 0;
    g_GCForceMark = true;
    st.children.clear();
    st.collecting = true;
    c->Mark(nullptr, 0);
    st.collecting = false;
    c->m_markEpoch = markEpoch;
    c->m_flags = flags;
    g_GCForceMark = force;
    g_GCMarkedCount = marked;
    // The swap hands over the list and keeps the caller's old buffer for the next walk, which
    // clears it first.
    out.swap(st.children);
}

const char* KindName(int32_t kind) {
    switch (kind) {
    case OBJECT_KIND_STRUCT: return "struct";
    case OBJECT_KIND_INSTANCE: return "instance";
    case OBJECT_KIND_SCRIPT_ACCESSOR: return "script accessor";
    case OBJECT_KIND_METHOD: return "method";
    case OBJECT_KIND_PROPERTY: return "property";
    case OBJECT_KIND_ARRAY: return "array";
    case OBJECT_KIND_WEAKREF: return "weak reference";
    case OBJECT_KIND_DS_PROXY: return "ds proxy";
    default: return "object";
    }
}

// The object a value keeps alive: for an array its wrapper, or null when it has none, and null for
// kinds that hold no object.
CScriptObject* Traced(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_ARRAY: return v->arr ? v->arr->wrapper : nullptr;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR: return v->obj;
    default: return nullptr;
    }
}

std::string Describe(CScriptObject* o) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%s%s%s (slot %d)", KindName(o->m_objectKind), o->m_className ? " \"" : "",
                  o->m_className ? o->m_className : "", o->m_className ? "\"" : "", int(o->m_gcSlot));
    return buf;
}

// Where c holds s, as far as the common fields tell.
std::string Place(CScriptObject* c, CScriptObject* s) {
    // The first match is returned, so an object held in two places is reported under the earlier
    // one. This only words the report and does not decide what is a finding.
    char buf[64];
    if (c->m_prototype == s) return "prototype";
    if (c->m_members)
        for (auto& e : *c->m_members)
            if (e.value && Traced(e.value) == s) {
                std::snprintf(buf, sizeof buf, "member id %d", int(e.key));
                return buf;
            }
    if (c->m_objectKind == OBJECT_KIND_ARRAY)
        if (ValueArray* a = static_cast<CArrayWrapper*>(c)->m_array)
            for (int32_t i = 0; i < a->length; ++i)
                if (Traced(&a->values[i]) == s) {
                    std::snprintf(buf, sizeof buf, "element %d", int(i));
                    return buf;
                }
    if (c->m_objectKind == OBJECT_KIND_METHOD) {
        auto* m = static_cast<CScriptMethod*>(c);
        if (Traced(&m->m_boundScope) == s) return "bound scope";
        if (Traced(&m->m_boundSelf) == s) return "bound self";
        if (m->m_constructPrototype == s) return "construct prototype";
    }
    for (uint32_t i = 0; i < c->m_weakRefCount; ++i)
        if (c->m_weakRefs[i] == s) return "weak reference list";
    return "another field";
}

// The references every checked object holds now; records what is missing
// from `seen` when `findings` is given. A stored object is only looked at
// through the table: a reference may outlive what it names (an instance a
// test deleted, say).
EdgeSet Snapshot(std::string* findings, int64_t* found) {
    struct Live {
        uint64_t id;
        int32_t kind;
    };
    // Filled in a pass of its own, so that a stored pointer can be looked up by address alone and
    // is read only if the table still holds it.
    std::unordered_map<CScriptObject*, Live> live;
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot)
        if (CScriptObject* o = ObjectTable_Get(slot)) live[o] = {IdOf(o), o->m_objectKind};
    EdgeSet now;
    std::vector<CScriptObject*> children;
    const AuditState& st = State();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* c = ObjectTable_Get(slot);
        if (!c || !Checked(c)) continue;
        Children(c, children);
        if (children.empty()) continue;
        const uint64_t cid = live[c].id;
        for (CScriptObject* s : children) {
            const auto it = live.find(s);
            const bool inTable = it != live.end();
            const Edge e{cid, inTable ? it->second.id : kUnslotted | uint64_t(reinterpret_cast<uintptr_t>(s))};
            // A container may hold the same object several times, and the edge counts once.
            // Without `findings` the edges are only gathered, as for the first snapshot.
            if (!now.insert(e).second || !findings) continue;
            if (st.previous.count(e)) continue;
            ++State().checkedEdges;
            if (st.seen.count(e)) continue;
            // Objects outside the table are never swept (or already gone);
            // live instances and pinned objects are marked in every cycle
            // whatever refers to them.
            if (!inTable || it->second.kind == OBJECT_KIND_INSTANCE || GC_IsRoot(s)) continue;
            // All findings are counted but only the first 8 described: 10 give eight lines, and
            // GCAudit_Check adds "..." below them.
            ++*found;
            if (*found <= 8) {
                *findings += "  " + Describe(c) + " holds " + Describe(s) + " in its " + Place(c, s) + "\n";
            }
        }
    }
    return now;
}

void OnCheckpoint(const char* where) {
    AuditState& st = State();
    if (st.savedCheckpointWatch) st.savedCheckpointWatch(where);
    GCAudit_Check(where);
}

}  // namespace

void GCAudit_Start(void (*report)(const std::string& text)) {
    AuditState& st = State();
    // Stopping first puts the earlier watches back; otherwise OnBarrier would be saved as its own
    // predecessor and call itself without end.
    if (st.active) GCAudit_Stop();
    st.report = report;
    st.savedBarrierWatch = g_GCBarrierWatch;
    st.savedCheckpointWatch = g_GCCheckpointWatch;
    g_GCBarrierWatch = OnBarrier;
    g_GCRememberWatch = OnRemember;
    g_GCCheckpointWatch = OnCheckpoint;
    g_GCSlotMoveWatch = OnSlotMove;
    st.seen.clear();
    // References that exist already become the baseline and are not reported. OnRemember has to be
    // installed by now, since Children collects through it.
    st.previous = Snapshot(nullptr, nullptr);
    st.active = true;
}

void GCAudit_Stop() {
    AuditState& st = State();
    if (!st.active) return;
    // Each watch is put back only if it is still the audit's own, so one that was installed later
    // stays in place.
    if (g_GCBarrierWatch == OnBarrier) g_GCBarrierWatch = st.savedBarrierWatch;
    if (g_GCRememberWatch == OnRemember) g_GCRememberWatch = nullptr;
    if (g_GCCheckpointWatch == OnCheckpoint) g_GCCheckpointWatch = st.savedCheckpointWatch;
    if (g_GCSlotMoveWatch == OnSlotMove) g_GCSlotMoveWatch = nullptr;
    st.seen.clear();
    st.previous.clear();
    st.active = false;
}

bool GCAudit_Active() { return State().active; }

// Compares the present references with the last checkpoint's and returns how many lacked a barrier
// call, or 0 when no audit runs.
int64_t GCAudit_Check(const char* where) {
    AuditState& st = State();
    if (!st.active) return 0;
    ++st.checkpoints;
    std::string findings;
    int64_t found = 0;
    EdgeSet now = Snapshot(&findings, &found);
    // The new snapshot becomes the baseline even after findings, so a reference that stays in
    // place is reported once. Barrier calls count only for the interval in which they were made.
    st.previous.swap(now);
    st.seen.clear();
    if (found > 0) {
        st.total += found;
        char head[200];
        std::snprintf(head, sizeof head,
                      "%" PRId64 " reference(s) stored without the write barrier (checkpoint: %s):\n", found,
                      where ? where : "?");
        std::string text = head + findings;
        if (found > 8) text += "  ...\n";
        if (st.report) st.report(text);
    }
    return found;
}

int64_t GCAudit_TotalFound() { return State().total; }

GCAuditCounts GCAudit_Counts() { return {State().checkpoints, State().checkedEdges, State().total}; }

namespace {
// The report is a plain function pointer that cannot carry a session, so the text passes through
// this variable.
std::string g_sessionFindings;
void CollectFindings(const std::string& text) { g_sessionFindings += text; }
}  // namespace

// The report of an audit that is already running is kept before GCAudit_Start stops that audit.
GCAuditSession::GCAuditSession() : m_outerReport(State().active ? State().report : nullptr) {
    g_sessionFindings.clear();
    GCAudit_Start(CollectFindings);
}

GCAuditSession::~GCAuditSession() {
    GCAudit_Stop();
    // The outer audit starts again from a fresh baseline, so it does not report what was stored
    // during the session.
    if (m_outerReport) GCAudit_Start(m_outerReport);
}

// Returns and empties the gathered text, which also holds findings from checkpoints the collector
// reached since the last call; empty means none.
std::string GCAuditSession::Check(const char* where) {
    GCAudit_Check(where);
    std::string found;
    found.swap(g_sessionFindings);
    return found;
}
