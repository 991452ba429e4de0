/*
 * Keeps the table of timelines, each a list of times with a parallel list of code words, and runs
 * the moments that an instance's timeline position passes over. The table is filled from the TMLN
 * chunk and edited by the script builtins. Once per pass Timeline_StepAll walks the room's active
 * instances, StepInstance works out which moments the step covers, and Timeline_execution of each
 * goes through Timeline_ExecuteMoment. Searching and stepping count on ascending times. Moment
 * code may edit or delete the timeline it runs from, so events released meanwhile are queued, and
 * timelines are looked up again by index afterwards.
 */
#include "runtime/Timelines.h"

#include <cstdio>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/InterpreterSetup.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/interpreter/ScriptTable.h"

// Slots, names and ownership flags are parallel vectors with one index. A null slot is a deleted
// or absent timeline whose index stays taken.
TimelineTable g_Timelines;

namespace {

// A code word is 0 for no code, an odd number for a script, or a CEvent pointer. Allocated events
// are aligned, so their addresses are even and the low bit tells the two apart.
bool IsScriptWord(MomentCode c) { return (c & 1) != 0; }
MomentCode ScriptWord(int32_t functionId) {
    // Doubled in 32 bits and sign-extended, as the table keeps it.
    const int32_t doubled = static_cast<int32_t>(static_cast<uint32_t>(functionId) * 2u + 1u);
    // Id 5 is stored as 11 and -1 stays -1. Ids outside the range -2^30 to 2^30 - 1 lose their top
    // bit in the doubling and do not come back the same.
    return static_cast<MomentCode>(static_cast<int64_t>(doubled));
}
// The signed shift drops the marker bit and keeps the sign: 11 gives 5, -1 gives -1.
int32_t ScriptOf(MomentCode c) { return static_cast<int32_t>(static_cast<int64_t>(c) >> 1); }

// Moment code runs with the event records of its timeline alive: records
// released meanwhile (the code deleted or edited its own timeline) are freed
// once the outermost moment has returned.
int32_t g_momentDepth = 0;
// Owns the events in it: they have left their timeline already, and only the MomentScope
// destructor frees them.
std::vector<CEvent*> g_releasedWhileRunning;

// The event owns its code block, so the block goes first. Events loaded without code have none.
void FreeEvent(CEvent* e) {
    if (e->code) GameCode_FreeBlock(e->code);
    delete e;
}

struct MomentScope {
    MomentScope() { ++g_momentDepth; }
    ~MomentScope() {
        // Moments can nest when moment code sets off another moment. Falling from 2 to 1 frees
        // nothing, because the outer moment may still be executing a queued event.
        if (--g_momentDepth > 0) return;
        std::vector<CEvent*> released;
        // Emptying the shared queue before the first free means the loop walks a private vector
        // that nothing else can change.
        released.swap(g_releasedWhileRunning);
        for (CEvent* e : released) FreeEvent(e);
    }
    MomentScope(const MomentScope&) = delete;
    MomentScope& operator=(const MomentScope&) = delete;
};

void SetName(int32_t i, const char* name, bool owned) {
    // Only names made by timeline_add belong to the table. Names from the chunk are not its own
    // and must not be passed to the memory manager.
    if (g_Timelines.ownedNames[size_t(i)]) MemoryManager_Free(const_cast<char*>(g_Timelines.names[size_t(i)]));
    g_Timelines.names[size_t(i)] = name;
    g_Timelines.ownedNames[size_t(i)] = owned;
}

void Resize(int32_t n) {
    // Shrinking deletes the timelines past the new end, and their destructor releases the events;
    // growing adds null slots. All three vectors must change together, as an index valid in one is
    // used in the others unchecked.
    for (int32_t i = n; i < g_Timelines.Count(); ++i) {
        delete g_Timelines.slots[size_t(i)];
        SetName(i, nullptr, false);
    }
    g_Timelines.slots.resize(size_t(n), nullptr);
    g_Timelines.names.resize(size_t(n), nullptr);
    g_Timelines.ownedNames.resize(size_t(n), false);
}

// First index whose time is >= t (n when none).
int32_t FirstAtOrAfter(const CTimeline* tl, double t) {
    // With times 10, 20, 30 a search for 20 gives 1, for 25 gives 2 and for 31 gives 3. The result
    // is thus also the place where a new time keeps the list ascending.
    const int32_t n = static_cast<int32_t>(tl->times.size());
    int32_t i = 0;
    while (i < n && double(tl->times[size_t(i)]) < t) ++i;
    return i;
}

// Advances one instance's timeline by its speed: picks the range of moments, runs them, then
// writes the new position and applies looping.
void StepInstance(CInstance* inst) {
    PathState* ps = inst->path_state;
    const int32_t index = ps->timeline_index;
    const CTimeline* tl = g_Timelines.At(index);
    if (!tl || tl->times.empty()) return;
    const float p = ps->timeline_position;
    const float v = ps->timeline_speed;
    const float q = ps->timeline_positionprevious;
    float next = p;
    // The moments to run, fixed before any runs (moment code may edit or
    // delete the timeline): from `first` towards `end` (exclusive).
    const int32_t n = static_cast<int32_t>(tl->times.size());
    // Compares as double because a float cannot hold every 32-bit time exactly.
    auto time = [&](int32_t i) { return double(tl->times[size_t(i)]); };
    int32_t first = 0, end = 0, step = 1;
    if (v >= 0) {
        if (v > 0) next = p + v;
        // Going forward, the range includes the old position and excludes the new one: from 3 at
        // speed 1 the moment at 3 runs and the one at 4 waits. At speed 0 it starts from the
        // previous position instead, so a script that moves the position from 2 to 5 still gets
        // the moments at 2, 3 and 4.
        first = FirstAtOrAfter(tl, v == 0 ? double(q) : double(p));
        end = first;
        while (end < n && time(end) < double(next)) ++end;
    } else {
        next = p + v;
        step = -1;
        // Going backward the range is mirrored: from 5 at speed -2 the moments at 5 and 4 run, in
        // that order, and the one at 3 waits for the next step.
        first = n - 1;
        while (first >= 0 && time(first) > double(p)) --first;
        end = first;
        while (end >= 0 && time(end) > double(next)) --end;
    }
    // Only indices are fixed, not moments. Each call looks the timeline up again and checks the
    // range, so a timeline deleted or shortened midway ends the effect without a stale pointer.
    for (int32_t i = first; i != end; i += step) Timeline_ExecuteMoment(inst, inst, index, i);
    // Read again because the moment code may have changed the instance's state.
    ps = inst->path_state;
    // A position set by moment code wins; the step is applied only if the position is still the
    // one it started from.
    if (ps->timeline_position == p) inst->SetTimelinePosition(next);
    inst->SetTimelinePositionPrevious(p);
    if (!(inst->flags & INSTFLAG_TIMELINE_LOOP)) return;
    // The earlier pointer may dangle by now, so the timeline is fetched again by its index.
    const CTimeline* now = g_Timelines.At(index);
    if (!now || now->times.empty()) return;
    const float last = static_cast<float>(now->times.back());
    // The position must pass the last moment before wrapping. With the last at 10 and speed 1,
    // position 10 is kept so that moment runs in the next step, and 11 then wraps to 0. Backward,
    // a position below 0 returns to the last moment.
    if (v >= 0 && inst->path_state->timeline_position > last) inst->SetTimelinePosition(0);
    else if (v < 0 && inst->path_state->timeline_position < 0) inst->SetTimelinePosition(last);
}

// ---- the chunk --------------------------------------------------------------------------

bool ReadMoment(const ChunkReader& r, uint64_t at, CTimeline* tl, size_t j) {
    // A moment is 8 bytes in the chunk: the time, then the offset of its action list.
    tl->times[j] = GameImage_I32(at);
    const uint32_t list = GameImage_U32(at + 4);
    // No action list: a moment without code.
    if (list == 0) return true;
    if (!r.InImage(list, 4, "moment action list")) return false;
    auto* event = new CEvent();
    event->owner = 0;
    // Stored before the remaining checks, so when one of them fails the event already belongs to
    // the timeline and is freed with it.
    tl->code[j] = reinterpret_cast<MomentCode>(event);
    if (GameImage_U32(list) == 0) return true;
    // Only the first action of the list is looked at; its code index is the last of the 36 bytes
    // checked below.
    if (!r.InImage(uint64_t{list} + 4, 4, "moment action offset")) return false;
    const uint32_t action = GameImage_U32(uint64_t{list} + 4);
    if (!r.InImage(action, 36, "moment action")) return false;
    const int32_t code = GameImage_I32(uint64_t{action} + 32);
    // The event stays in place with no code block.
    if (code == -1 || !g_GameCode.hasBytecode) return true;
    if (code < 0 || static_cast<uint32_t>(code) >= g_GameCode.codeCount)
        return r.Fail(uint64_t{action} + 32, "moment code index %d is not in the code table (%u entries)", code,
                      g_GameCode.codeCount);
    event->code = GameCode_CreateBlock(code);
    return true;
}

// ---- builtins -------------------------------------------------------------------------------

#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

// Argument 0 as a timeline index, range-reported; *negative tells the
// callers that end on it.
int32_t TimelineArg(const RValue* args, bool* negative) {
    const int32_t index = ZBGetRef(args, 0, REFTAG_TIMELINE, false);
    const int32_t count = g_Timelines.Count();
    if (index < 0 || index >= count)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                    RefType_GetName(REFTAG_TIMELINE), index, count);
    *negative = index < 0;
    return index;
}

void F_TimelineExists(BUILTIN_ARGS) {
    const RValue& v = args[0];
    const uint32_t kind = RValue_GetKind(&v);
    int32_t id = -1;
    // Methods are let through to the integer reader, while other objects and undefined become -1.
    if (kind == VALUE_UNDEFINED || (kind == VALUE_OBJECT && v.obj && v.obj->m_objectKind != OBJECT_KIND_METHOD))
        id = -1;
    else if (kind == VALUE_REF) id = Ref_Tag(&v) == REFTAG_TIMELINE ? Ref_Index(&v) : -1;
    else id = ZBGetInt32(args, 0);
    result = RValue_MakeReal(g_Timelines.At(id) ? 1 : 0);
}

void F_TimelineGetName(BUILTIN_ARGS) {
    const int32_t index = ZBGetRef(args, 0, REFTAG_TIMELINE, false);
    // No range error here: a missing timeline gives the text "<undefined>", and one without a name
    // gives an empty string.
    if (!g_Timelines.At(index)) {
        RValue_SetString(&result, "<undefined>");
        return;
    }
    const char* name = g_Timelines.names[size_t(index)];
    RValue_SetString(&result, name ? name : "");
}

void F_TimelineAdd(BUILTIN_ARGS) {
    // New timelines go at the end and deleted slots are not reused, so an old index cannot come to
    // mean a new timeline. With three slots the new index is 3 and the name "__newtimeline3".
    const int32_t n = g_Timelines.Count();
    char name[64];
    std::snprintf(name, sizeof name, "__newtimeline%d", n);
    Resize(n + 1);
    g_Timelines.slots[size_t(n)] = new CTimeline();
    SetName(n, String_Duplicate(name), true);
    result = RValue_MakeRef(REFTAG_TIMELINE, n);
}

void F_TimelineDelete(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    if (negative) return;
    if (!g_Timelines.At(index)) {
        Error_Raise("Trying to delete non-existing timeline.");
        return;
    }
    delete g_Timelines.slots[size_t(index)];
    // The slot is emptied, not erased, which keeps the indices of later timelines valid.
    g_Timelines.slots[size_t(index)] = nullptr;
    SetName(index, nullptr, false);
    result = RValue_MakeReal(1);
}

void F_TimelineMomentClear(BUILTIN_ARGS) {
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    const int32_t time = ZBGetInt32(args, 1);
    CTimeline* tl = negative ? nullptr : g_Timelines.At(index);
    if (!tl) return;
    const int32_t i = FirstAtOrAfter(tl, time);
    // The search gives the next moment when there is no exact match, so the time has to be
    // compared before anything is removed.
    if (i >= static_cast<int32_t>(tl->times.size()) || tl->times[size_t(i)] != time) return;
    // Kept aside because erasing the entry drops the only pointer to the event.
    const MomentCode code = tl->code[size_t(i)];
    tl->times.erase(tl->times.begin() + i);
    tl->code.erase(tl->code.begin() + i);
    CTimeline::ReleaseCode(code);
}

void F_TimelineClear(BUILTIN_ARGS) {
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    if (CTimeline* tl = negative ? nullptr : g_Timelines.At(index)) tl->Clear();
}

void F_TimelineSize(BUILTIN_ARGS) {
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    const CTimeline* tl = negative ? nullptr : g_Timelines.At(index);
    result = RValue_MakeReal(tl ? double(tl->times.size()) : -1.0);
}

void F_TimelineMaxMoment(BUILTIN_ARGS) {
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    const CTimeline* tl = negative ? nullptr : g_Timelines.At(index);
    // An empty timeline gives 0 and a missing one -1. Taking the last entry as the maximum relies
    // on ascending times.
    if (!tl) result = RValue_MakeReal(-1);
    else result = RValue_MakeReal(tl->times.empty() ? 0.0 : double(tl->times.back()));
}

// The function id of a method value (its script or builtin), else -1.
int32_t MethodFunctionId(const RValue* v) {
    // The caller must have checked that the value is a non-null method. Scripts are found by
    // comparing entries one by one and get the script base added; builtins give their plain table
    // index.
    const auto* m = static_cast<const CScriptMethod*>(v->obj);
    if (m->m_scriptEntry)
        for (int32_t i = 0; i < Script_Count(); ++i)
            if (Script_GetEntry(i) == m->m_scriptEntry) return FUNCTION_INDEX_SCRIPT_BASE + i;
    if (m->m_builtin)
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            if (g_BuiltinFunctions[i].function == m->m_builtin) return i;
    return -1;
}

void F_TimelineMomentAddScript(BUILTIN_ARGS) {
    bool negative = false;
    const int32_t index = TimelineArg(args, &negative);
    const int32_t time = ZBGetInt32(args, 1);
    const int32_t id =
        RValue_GetKind(&args[2]) == VALUE_OBJECT && args[2].obj && args[2].obj->m_objectKind == OBJECT_KIND_METHOD
            ? MethodFunctionId(&args[2])
            : ZBGetInt32(args, 2);
    CTimeline* tl = negative ? nullptr : g_Timelines.At(index);
    if (!tl) return;
    const int32_t i = FirstAtOrAfter(tl, time);
    // A time holds one moment: if it is taken, the existing code stays and the new script is
    // ignored.
    if (i < static_cast<int32_t>(tl->times.size()) && tl->times[size_t(i)] == time) return;
    tl->times.insert(tl->times.begin() + i, time);
    tl->code.insert(tl->code.begin() + i, ScriptWord(id));
}

}  // namespace

// ---- CTimeline -------------------------------------------------------------------------------

CTimeline::~CTimeline() { Clear(); }

void CTimeline::ReleaseCode(MomentCode c) {
    // Zero and script words own nothing; only event pointers need freeing.
    if (c == 0 || IsScriptWord(c)) return;
    auto* e = reinterpret_cast<CEvent*>(c);
    // Some moment is running and might be executing this very event, so the free waits for the
    // outermost scope to end.
    if (g_momentDepth > 0) g_releasedWhileRunning.push_back(e);
    else FreeEvent(e);
}

void CTimeline::Clear() {
    for (MomentCode c : code) ReleaseCode(c);
    code.clear();
    times.clear();
}

// ---- table and chunk ---------------------------------------------------------------------------

void Timeline_FreeAll() { Resize(0); }

bool TMLN_Load(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    GameChunk chunk;
    chunk.tag = ChunkTag("TMLN");
    chunk.body = static_cast<uint64_t>(body - imageStart);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    const ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    // The old table is dropped only after the list header has been read, so a bad header leaves it
    // untouched. A later failure leaves the entries loaded so far.
    if (!r.OffsetList(chunk.body, &n, &array, "timeline list")) return false;
    Timeline_FreeAll();
    Resize(static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 8, &entry, "timeline")) return false;
        // An absent timeline keeps its null slot, so the following ones hold their indices.
        if (entry == 0) continue;
        const char* name = nullptr;
        if (!r.StringAt(entry, &name, "timeline name")) return false;
        const int32_t moments = GameImage_I32(uint64_t{entry} + 4);
        if (moments < 0) return r.Fail(uint64_t{entry} + 4, "timeline %u has a negative moment count %d", i, moments);
        // Multiplied in 64 bits, so a huge count cannot wrap round and pass the range check before
        // the vectors are sized from it.
        if (!r.InImage(uint64_t{entry} + 8, uint64_t(moments) * 8, "timeline moments")) return false;
        auto* tl = new CTimeline();
        // Placed in the table before its moments are read, so a failed load does not leak it.
        g_Timelines.slots[i] = tl;
        SetName(static_cast<int32_t>(i), name, false);
        tl->times.resize(size_t(moments));
        tl->code.resize(size_t(moments), 0);
        for (int32_t j = 0; j < moments; ++j)
            if (!ReadMoment(r, uint64_t{entry} + 8 + uint64_t(j) * 8, tl, size_t(j))) return false;
    }
    return true;
}

// ---- stepping ------------------------------------------------------------------------------------

void Timeline_StepAll() {
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    // Instances newer than this stamp are skipped, so those created by moment code wait for the
    // next pass.
    const int64_t stamp = EventPass_TakeStamp();
    for (CInstance* inst = room->active.head; inst;) {
        // Read before stepping, as moment code may change this instance's list links.
        CInstance* next = inst->room_list_next;
        const bool skip = inst->IsDestroyed() || inst->IsDeactivated() || Instance_IsNewerThan(inst, stamp) ||
                          !(inst->flags & INSTFLAG_TIMELINE_RUNNING) || !inst->path_state;
        if (!skip) StepInstance(inst);
        inst = next;
    }
}

void Timeline_ExecuteMoment(CInstance* instance, CInstance* other, int32_t timelineIndex, int32_t momentIndex) {
    // Once a room change is pending no further moments run, including the rest of a step already
    // under way.
    if (g_PendingRoom != PENDING_ROOM_NONE) return;
    const CTimeline* tl = g_Timelines.At(timelineIndex);
    if (!tl || momentIndex < 0 || momentIndex >= static_cast<int32_t>(tl->code.size())) return;
    // Copied out, as the timeline may be deleted while the code runs; nothing after the call may
    // touch it.
    const MomentCode code = tl->code[size_t(momentIndex)];
    if (code == 0) return;
    EventGlobalsScope globals(EVENT_TYPE_TIMELINE, tl->times[size_t(momentIndex)], timelineIndex);
    // The timeline an error report names.
    struct TimelineScope {
        int32_t saved = g_CurrentEvent.timelineIndex;
        explicit TimelineScope(int32_t index) { g_CurrentEvent.timelineIndex = index; }
        ~TimelineScope() { g_CurrentEvent.timelineIndex = saved; }
        TimelineScope(const TimelineScope&) = delete;
        TimelineScope& operator=(const TimelineScope&) = delete;
    } named(timelineIndex);
    // Keeps the event behind the code word alive until the call below returns, even if the code
    // clears its own timeline.
    MomentScope running;
    if (IsScriptWord(code)) {
        int32_t id = ScriptOf(code);
        // Accepts script ids with or without the base.
        if (id < FUNCTION_INDEX_SCRIPT_BASE) id += FUNCTION_INDEX_SCRIPT_BASE;
        RValue result = RValue_MakeUndefined();
        Script_Perform(id, instance, other, 0, &result, nullptr);
        RValue_Free(&result);
        return;
    }
    CEvent_Execute(reinterpret_cast<CEvent*>(code)->code, instance, other);
}

const CCodeBlock* Timeline_MomentCodeBlock(MomentCode code) {
    if (code == 0) return nullptr;
    if (!IsScriptWord(code)) return reinterpret_cast<const CEvent*>(code)->code;
    int32_t id = ScriptOf(code);
    // The script table is indexed without the base, so it is taken off here, the reverse of the
    // adjustment made when running a moment.
    if (id >= FUNCTION_INDEX_SCRIPT_BASE) id -= FUNCTION_INDEX_SCRIPT_BASE;
    const CScriptEntry* entry = Script_GetEntry(id);
    return entry ? entry->codeBlock : nullptr;
}

// ---- registration ------------------------------------------------------------------------------

void Timeline_RegisterBuiltins() {
    // The builtins index args without looking at argc, so these counts must match what each one
    // reads.
    Function_Add("timeline_exists", F_TimelineExists, 1);
    Function_Add("timeline_get_name", F_TimelineGetName, 1);
    Function_Add("timeline_add", F_TimelineAdd, 0);
    Function_Add("timeline_delete", F_TimelineDelete, 1);
    Function_Add("timeline_moment_clear", F_TimelineMomentClear, 2);
    Function_Add("timeline_clear", F_TimelineClear, 1);
    Function_Add("timeline_moment_add_script", F_TimelineMomentAddScript, 3);
    Function_Add("timeline_size", F_TimelineSize, 1);
    Function_Add("timeline_max_moment", F_TimelineMaxMoment, 1);
}

void Timeline_Install() {
    g_VMGameDataHooks.timelineName = [](int32_t index) -> const char* {
        // The slot is tested first because that also proves the index is in range for the names.
        return g_Timelines.At(index) ? g_Timelines.names[size_t(index)] : nullptr;
    };
}
