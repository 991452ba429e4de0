/*
 * Keeps trees of timers under three built-in roots and runs script callbacks when a timer's period
 * has elapsed. Time enters at the roots, is handed down the tree as a delta, and a separate
 * processing pass then fires what is due, so no callback runs while time is still being spread.
 * Each node owns its children, while a shared registry holds the roots, the id counter and a
 * lookup map that owns nothing. TimeSource_InitBuiltins has to run before sources can be created
 * or time can advance. Taking a source out of the map and deleting its object are separate steps.
 */
#include "runtime/TimeSource.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "core/DebugOutput.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/MethodCall.h"

namespace {

struct Registry {
    bool initialised = false;
    // Holds ids 0 and 1 plus sources made by TimeSource_Create. The call-later root and its
    // children are left out, although they draw ids from the same counter.
    std::unordered_map<int32_t, CTimeSource*> byId;
    CTimeSource* builtins[3] = {nullptr, nullptr, nullptr};
    int32_t nextId = 3;
};

Registry& Reg() {
    static Registry r;
    return r;
}

// Returns null for null and for built-in nodes, so callers can use the result as a test. The cast
// relies on kind matching the real class.
CUserTimeSource* AsUser(CTimeSource* s) {
    return s && (s->kind == TIMESOURCE_USER || s->kind == TIMESOURCE_CALL_LATER) ? static_cast<CUserTimeSource*>(s)
                                                                                 : nullptr;
}

CInstance* GlobalScope() {
    return reinterpret_cast<CInstance*>(g_VMGameDataHooks.globalStruct ? g_VMGameDataHooks.globalStruct() : nullptr);
}

// Drops the ids of all descendants but not that of s itself, which the caller decides on. The
// objects stay alive and attached.
void UnregisterTree(CTimeSource* s) {
    for (CTimeSource* c : s->children) {
        UnregisterTree(c);
        Reg().byId.erase(c->id);
    }
}

}  // namespace

// ---- base and stateful ---------------------------------------------------------------

CTimeSource::~CTimeSource() {
    // Deletion runs down the whole subtree and leaves the id map alone, so ids have to be
    // unregistered separately or lookups would return dangling pointers.
    for (CTimeSource* c : children) delete c;
    children.clear();
}

void CTimeSource::RemoveChild(CTimeSource* source) {
    // Passing the node itself means "remove all children". The list is swapped out first, so it is
    // already empty while the child destructors run.
    if (source == this) {
        std::vector<CTimeSource*> all;
        all.swap(children);
        for (CTimeSource* c : all) delete c;
        return;
    }
    DeleteChild(source);
}

CTimeSource* CTimeSource::FindRunningCallback() {
    for (CTimeSource* c : children) {
        if (CTimeSource* found = c->FindRunningCallback()) return found;
    }
    return nullptr;
}

void CTimeSource::MarkDestroyed(bool recursive) {
    // A plain node has no destroyed flag of its own, so without recursion there is nothing to
    // mark.
    if (!recursive) return;
    for (CTimeSource* c : children) c->MarkDestroyed(true);
}

void CTimeSource::PropagateTime() {
    for (size_t i = 0; i < children.size(); ++i) children[i]->AddTime(delta);
    // Cleared once handed on, otherwise the next propagation would count the same time again.
    delta = 0;
}

void CTimeSource::Process() {
    // Callbacks may add or remove children, so the loop walks a copy. Sources added meanwhile wait
    // for the next pass.
    const std::vector<CTimeSource*> snapshot = children;
    for (CTimeSource* c : snapshot) {
        // Looks for the pointer in the live list before dereferencing it, since an earlier
        // callback may have deleted that child. The same test is repeated after each step that can
        // run callbacks.
        if (std::find(children.begin(), children.end(), c) == children.end()) continue;
        CUserTimeSource* user = AsUser(c);
        if (user && user->destroyed) {
            DeleteChild(c);
            continue;
        }
        // Fires at most once per pass, however many periods have gone by: with period 10 and
        // elapsed 35 there is one firing, and 5 is carried over.
        if (user && user->state == TIMESOURCE_ACTIVE && user->elapsed >= user->period) user->Fire();
        if (std::find(children.begin(), children.end(), c) == children.end()) continue;
        c->Process();
        if (std::find(children.begin(), children.end(), c) == children.end()) continue;
        // Removes sources that were marked during their own firing, such as a finished call-later
        // source, once the callback has returned.
        if (user && user->destroyed) DeleteChild(c);
    }
}

void CTimeSource::DeleteChild(CTimeSource* source) {
    auto it = std::find(children.begin(), children.end(), source);
    if (it == children.end()) return;
    children.erase(it);
    delete source;
}

CTimeSource* CTimeSource::FindById(int32_t wanted) {
    if (id == wanted) return this;
    for (CTimeSource* c : children) {
        if (CTimeSource* found = c->FindById(wanted)) return found;
    }
    return nullptr;
}

void CTimeSource::SetStateRecursive(int32_t state) {
    // A node without state is skipped, but its children are still reached.
    if (HasState()) static_cast<CStatefulTimeSource*>(this)->state = state;
    for (CTimeSource* c : children) c->SetStateRecursive(state);
}

void CTimeSource::Pause() {
    if (HasState()) {
        auto* s = static_cast<CStatefulTimeSource*>(this);
        // Only active sources change, so Resume does not start ones that were stopped or never
        // started.
        if (s->state == TIMESOURCE_ACTIVE) s->state = TIMESOURCE_PAUSED;
    }
    for (CTimeSource* c : children) c->Pause();
}

void CTimeSource::Resume() {
    if (HasState()) {
        auto* s = static_cast<CStatefulTimeSource*>(this);
        if (s->state == TIMESOURCE_PAUSED) s->state = TIMESOURCE_ACTIVE;
    }
    for (CTimeSource* c : children) c->Resume();
}

void CTimeSource::Stop() {
    if (CUserTimeSource* u = AsUser(this)) {
        // A source with no repetitions left is already finished and keeps its final elapsed value.
        if (u->state != TIMESOURCE_INITIAL && u->remaining != 0) {
            u->state = TIMESOURCE_STOPPED;
            u->elapsed = 0;
        }
    }
    for (CTimeSource* c : children) c->Stop();
}

void CTimeSource::Reset() {
    // The state changes in the whole subtree, whereas the counters below are reset for this node
    // only.
    SetStateRecursive(TIMESOURCE_INITIAL);
    if (CUserTimeSource* u = AsUser(this)) {
        u->remaining = u->repetitions;
        u->elapsed = 0;
        u->completed = 0;
    }
}

void CStatefulTimeSource::Start() { SetStateRecursive(TIMESOURCE_ACTIVE); }

// ---- user sources ----------------------------------------------------------------------

CUserTimeSource::~CUserTimeSource() {
    SetCallback(nullptr);
    DropArguments();
    parent = nullptr;
}

void CUserTimeSource::AddTime(int64_t t) {
    // Overwrites rather than adds, because PropagateTime passes the value on and clears it before
    // this method returns.
    delta = t;
    if (state == TIMESOURCE_ACTIVE) {
        if (units == TIMESOURCE_SECONDS) elapsed += t;
        else if (units == TIMESOURCE_FRAMES) elapsed += 1;
    }
    // Sits outside the state test, so children receive time even when this source is not active.
    PropagateTime();
}

CTimeSource* CUserTimeSource::FindRunningCallback() { return inCallback ? this : CTimeSource::FindRunningCallback(); }

void CUserTimeSource::MarkDestroyed(bool recursive) {
    destroyed = true;
    CTimeSource::MarkDestroyed(recursive);
}

void CUserTimeSource::Start() {
    // Only an exhausted source is rearmed. One stopped or paused with repetitions left carries on
    // with that count.
    if (remaining == 0) {
        remaining = repetitions;
        elapsed = 0;
    }
    SetStateRecursive(TIMESOURCE_ACTIVE);
}

namespace {
// Repetition bookkeeping of a firing; true when it was the last one.
bool CountFiring(CUserTimeSource* s) {
    s->completed += 1;
    // A count of -1 means endless: it is never decremented and never reaches 0, so such a source
    // has no last firing.
    if (s->remaining > 0) s->remaining -= 1;
    if (s->remaining != 0) {
        // Keeps the overshoot so that firings don't drift: period 1000000 with elapsed 2300000
        // leaves 300000. The test on period avoids a modulo by zero.
        s->elapsed = s->period > 0 ? s->elapsed % s->period : 0;
        return false;
    }
    s->elapsed = s->period;
    return true;
}

void RunCallback(CUserTimeSource* s) {
    // Clears the flag on every way out, including an exception. The source must outlive the
    // callback, because the guard writes to it afterwards.
    struct InCallback {
        CUserTimeSource* s;
        ~InCallback() { s->inCallback = false; }
    } guard{s};
    s->inCallback = true;
    CInstance* global = GlobalScope();
    Method_CallValue(&s->callback, global, global, static_cast<int>(s->arguments.size()),
                     s->arguments.empty() ? nullptr : s->arguments.data(), nullptr);
}
}  // namespace

void CUserTimeSource::Fire() {
    // The state is set before the callback runs, so a callback that calls Start on its own source
    // leaves it active with a fresh repetition count.
    if (CountFiring(this)) state = TIMESOURCE_STOPPED;
    RunCallback(this);
}

void CCallLaterTimeSource::Fire() {
    // Marks instead of stopping; Process deletes the source after the callback has returned.
    if (CountFiring(this)) destroyed = true;
    RunCallback(this);
}

void CUserTimeSource::SetCallback(const RValue* value) {
    RValue_Free(&callback);
    // Leaves a valid unset value behind when no new callback is given.
    callback = RValue_MakeUnset();
    if (!value) return;
    RValue_InitCopy(&callback, value);
}

void CUserTimeSource::DropArguments() {
    for (RValue& v : arguments) RValue_Free(&v);
    arguments.clear();
}

int64_t TimeSource_StoredPeriod(double p, int32_t units) {
    if (units == TIMESOURCE_FRAMES) {
        if (!(p >= 1)) return 1;  // NaN and anything below one frame
        // Converting a double beyond the int64 range is undefined, so large values are capped
        // first.
        if (p >= 9.223372036854775e18) return TIMESOURCE_MAX_PERIOD;
        return static_cast<int64_t>(p);
    }
    // Written as a negated comparison so that NaN is raised to the minimum too. Seconds are stored
    // as whole microseconds: 0.5 becomes 500000.
    if (!(p >= 0.000001)) p = 0.000001;
    const double micros = p * 1000000.0;
    if (micros > 9.223372036854775e18) return TIMESOURCE_MAX_PERIOD;
    return static_cast<int64_t>(micros);
}

void CUserTimeSource::Configure(const TimeSourceSettings& s) {
    // All checks come before the first assignment, so a raised error leaves a source that is being
    // reconfigured with its previous settings.
    if (s.units != TIMESOURCE_SECONDS && s.units != TIMESOURCE_FRAMES) {
        Error_Raise("Illegal time source unit type: %d", s.units);
    }
    if (s.units == TIMESOURCE_SECONDS) {
        // Only warns here; TimeSource_StoredPeriod does the clipping.
        if (!(s.period >= 0.000001)) {
            g_DebugOutputChannel.Printf(
                "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
        }
    } else if (s.units == TIMESOURCE_FRAMES) {
        if (!(s.period >= 1)) {
            g_DebugOutputChannel.Printf(
                "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        } else if (s.period != std::floor(s.period)) {
            g_DebugOutputChannel.Printf(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
        }
    } else {
        g_DebugOutputChannel.Printf(
            "Error: Time source units were invalid and so the period could not be validated.\n");
        Error_Raise("Illegal time source unit type: %d", s.units);
    }
    if (!s.callback || !Method_IsCallable(s.callback)) Error_Raise("Time source callback must be a method or function");
    // An empty array passes even without storage, but a positive length with no values is refused.
    const bool usableArray = s.arguments && RValue_GetKind(s.arguments) == VALUE_ARRAY && s.arguments->arr &&
                             !(s.arguments->arr->length > 0 && !s.arguments->arr->values);
    if (s.arguments && !usableArray) Error_Raise("Time source callback arguments must be an array");
    // Accepts -1 for endless or any positive count.
    if (s.repetitions == 0 || s.repetitions < -1) {
        Error_Raise("Illegal time source repetition value: %d", static_cast<int32_t>(s.repetitions));
    }
    if (s.expiryType != 0 && s.expiryType != 1) Error_Raise("Illegal time source expiry type: %d", s.expiryType);
    period = TimeSource_StoredPeriod(s.period, s.units);
    units = s.units;
    repetitions = s.repetitions;
    expiryType = s.expiryType;
    SetCallback(s.callback);
    DropArguments();
    if (usableArray) {
        const ValueArray* a = s.arguments->arr;
        arguments.resize(size_t(a->length));
        for (int32_t i = 0; i < a->length; ++i) RValue_InitCopy(&arguments[size_t(i)], &a->values[i]);
    }
    // Children go back to the initial state as well, though their own counters and settings stay.
    SetStateRecursive(TIMESOURCE_INITIAL);
    elapsed = 0;
    completed = 0;
    remaining = repetitions;
}

// ---- registry ------------------------------------------------------------------------------

void TimeSource_InitBuiltins() {
    Registry& r = Reg();
    if (r.initialised) return;
    r.initialised = true;
    r.byId.reserve(8);
    r.builtins[0] = new CTimeSource(TIMESOURCE_STATELESS, TIMESOURCE_GLOBAL);
    auto* game = new CStatefulTimeSource(TIMESOURCE_STATEFUL, TIMESOURCE_GAME);
    game->state = TIMESOURCE_ACTIVE;
    r.builtins[1] = game;
    // Not entered in byId, so scripts cannot find it by id; it is reached through
    // TimeSource_Builtin.
    r.builtins[2] = new CTimeSource(TIMESOURCE_STATELESS, TIMESOURCE_CALL_LATER_ROOT);
    r.byId[0] = r.builtins[0];
    r.byId[1] = r.builtins[1];
    r.nextId = 3;
    // Answers from the id map, so pending call-later ids are reported as not existing.
    g_VMTimeSourceHooks.timeSourceExists = [](int32_t id) { return TimeSource_Find(id) != nullptr; };
}

void TimeSource_FreeAll() {
    Registry& r = Reg();
    for (CTimeSource*& b : r.builtins) {
        delete b;
        b = nullptr;
    }
    // Also clears initialised and the map, so TimeSource_InitBuiltins can build everything again,
    // with ids starting at 3.
    r = Registry();
}

CTimeSource* TimeSource_Find(int32_t id) {
    auto it = Reg().byId.find(id);
    return it == Reg().byId.end() ? nullptr : it->second;
}

CTimeSource* TimeSource_Builtin(int32_t which) {
    return which >= 0 && which < 3 ? Reg().builtins[which] : nullptr;
}

int32_t TimeSource_Create(int32_t parentId, const TimeSourceSettings& settings) {
    CTimeSource* parent = TimeSource_Find(parentId);
    if (!parent) {
        g_DebugOutputChannel.Printf("Error: Index %d does not correspond to an existing time source\n", parentId);
        return -1;
    }
    // A raised configuration error abandons the source before it is attached.
    std::unique_ptr<CUserTimeSource> s(new CUserTimeSource(Reg().nextId++, parent));
    // May raise; the unique_ptr then frees the source, and its id is simply skipped.
    s->Configure(settings);
    const int32_t id = s->id;
    // Ownership passes to the parent here. The new source is in the initial state and gains no
    // time until started.
    parent->children.push_back(s.release());
    Reg().byId[id] = parent->children.back();
    return id;
}

void TimeSource_Reconfigure(int32_t id, const TimeSourceSettings& settings) {
    CTimeSource* s = TimeSource_Find(id);
    if (!s) {
        g_DebugOutputChannel.Printf("Error: Index %d does not correspond to an existing time source\n", id);
        return;
    }
    CUserTimeSource* user = AsUser(s);
    if (!user) {
        g_DebugOutputChannel.Printf("Error: Cannot reset a built-in time source\n");
        return;
    }
    user->Configure(settings);
}

void TimeSource_Unregister(int32_t id) {
    CTimeSource* s = TimeSource_Find(id);
    if (!s) return;
    UnregisterTree(s);
    // Built-ins 0 and 1 stay findable; for them only the descendants are dropped.
    if (id > 1) Reg().byId.erase(id);
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
    CTimeSource* root = TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT);
    if (!root) {
        g_DebugOutputChannel.Printf("Error: Failed to find the self-destructing time source parent\n");
        return -1;
    }
    std::unique_ptr<CCallLaterTimeSource> s(new CCallLaterTimeSource(Reg().nextId++, root));
    TimeSourceSettings settings;
    settings.period = period;
    settings.units = units;
    settings.callback = callback;
    settings.repetitions = loop ? -1 : 1;
    s->Configure(settings);
    // Runs at once, with no separate Start call, unlike sources from TimeSource_Create.
    s->state = TIMESOURCE_ACTIVE;
    const int32_t id = s->id;
    root->children.push_back(s.release());
    return id;
}

int32_t TimeSource_LiveCount() {
    CTimeSource* root = TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT);
    // Call-later sources are counted from their root because they are not in the map; the 2 taken
    // off are the built-in entries. Three created sources and one pending call give 1 + 5 - 2 = 4.
    return (root ? int32_t(root->children.size()) : 0) + int32_t(Reg().byId.size()) - 2;
}

void TimeSource_TickRealTime(int64_t micros) {
    Registry& r = Reg();
    if (!r.initialised) return;
    // Feeds the two real-time roots only; the game root gets its time from TimeSource_FrameUpdate.
    r.builtins[0]->AddTime(micros);
    r.builtins[2]->AddTime(micros);
}

void TimeSource_FrameUpdate(int64_t frameDeltaMicros) {
    Registry& r = Reg();
    if (!r.initialised) return;
    // Propagates once per frame even if the delta is 0, which is what advances frame-based
    // sources.
    r.builtins[0]->PropagateTime();
    r.builtins[2]->PropagateTime();
    r.builtins[1]->AddTime(frameDeltaMicros);
    r.builtins[1]->PropagateTime();
    // Processing starts after all three trees have their time, so callbacks see a consistent
    // frame. The order is global, call-later, game.
    r.builtins[0]->Process();
    r.builtins[2]->Process();
    r.builtins[1]->Process();
}

void TimeSource_GameEnd() {
    // Passing the root to itself deletes all pending calls but keeps the root for later use.
    if (CTimeSource* root = TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT)) root->RemoveChild(root);
}

namespace {
void VisitTree(CTimeSource* s, void (*visit)(const RValue*, void*), void* data) {
    if (CUserTimeSource* u = AsUser(s)) {
        visit(&u->callback, data);
        for (const RValue& v : u->arguments) visit(&v, data);
    }
    for (CTimeSource* c : s->children) VisitTree(c, visit, data);
}
}  // namespace

void TimeSource_ForEachHeldValue(void (*visit)(const RValue* value, void* data), void* data) {
    // Starts from the roots rather than the id map, so call-later sources and unregistered ones
    // that are still attached are visited too.
    for (CTimeSource* b : Reg().builtins) {
        if (b) VisitTree(b, visit, data);
    }
}
