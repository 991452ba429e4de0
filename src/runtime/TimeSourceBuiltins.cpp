// The time-source builtins.
#include <cmath>
#include <limits>
#include <vector>

#include "core/DebugOutput.h"
#include "runtime/TimeSource.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Frees what the slot held before overwriting it, so a string or array left there does not leak.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

void SetUndefined(RValue& result) {
    RValue_Free(&result);
    result = RValue_MakeUndefined();
}

// The source named by argument 0, or null after the index message.
CTimeSource* SourceArgument(int argc, RValue* args) {
    // Without arguments the null comes back silently; otherwise an unknown id prints the message.
    // Callers just return on null, so an unknown id is no script error.
    if (argc < 1) return nullptr;
    const int32_t id = ZBGetRef(args, 0, REFTAG_TIME_SOURCE, false);
    CTimeSource* s = TimeSource_Find(id);
    if (!s) g_DebugOutputChannel.Printf("Error: Index %d does not correspond to an existing time source\n", id);
    return s;
}

// Guards the static_casts to CUserTimeSource in this file: only these two kinds have a period,
// repetitions and a callback.
bool IsUser(const CTimeSource* s) { return s->kind == TIMESOURCE_USER || s->kind == TIMESOURCE_CALL_LATER; }
// call_later sources are left out although their class derives from the stateful one, so start,
// pause, resume and the state getter turn them away. The game source is let in.
bool IsStateful(const CTimeSource* s) { return s->kind == TIMESOURCE_STATEFUL || s->kind == TIMESOURCE_USER; }

// The settings of time_source_create / time_source_reconfigure from
// argument 1 on; false (after the count error) when argc is not 4..7.
bool ReadSettings(const char* name, int argc, RValue* args, TimeSourceSettings* out) {
    // Checked before any read because args[1] to args[3] are used unconditionally below.
    if (argc < 4 || argc > 7) {
        Error_Raise("%s: 4-7 arguments are required", name);
        return false;
    }
    out->period = ZBGetReal(args, 1);
    out->units = ZBGetInt32(args, 2);
    // Callback and arguments are borrowed pointers into args, so the settings are valid only while
    // the builtin that filled them is running.
    out->callback = &args[3];
    out->arguments = argc >= 5 ? &args[4] : nullptr;
    out->repetitions = argc >= 6 ? ZBGetInt64(args, 5) : 1;
    out->expiryType = argc >= 7 ? ZBGetInt32(args, 6) : 1;
    return true;
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TimeSourceSettings settings;
    if (!ReadSettings("time_source_create", argc, args, &settings)) {
        // Reached when the error reporter returns; the script then gets a plain -1 instead of a
        // reference.
        SetReal(result, -1);
        return;
    }
    const int32_t parent = ZBGetRef(args, 0, REFTAG_TIME_SOURCE, false);
    const int32_t id = TimeSource_Create(parent, settings);
    RValue_Free(&result);
    // The id is wrapped unchecked, so a failed creation gives a time source reference with index
    // -1.
    result = RValue_MakeRef(REFTAG_TIME_SOURCE, id);
}

// Deletes a source now, or marks it when a callback of its subtree runs.
void DeleteOrMark(CTimeSource* s, bool tree) {
    // Deleting a source while a callback below it runs would free an object whose Fire is still on
    // the stack, so it is only marked. A built-in source is its own parent, and RemoveChild on
    // itself deletes its children but keeps the source.
    if (s->FindRunningCallback()) s->MarkDestroyed(tree);
    else s->GetParent()->RemoveChild(s);
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("time_source_destroy: 1-2 arguments are required");
        return;
    }
    const bool tree = argc >= 2 && ZBGetBool(args, 1);
    CTimeSource* s = SourceArgument(argc, args);
    if (!s) return;
    if (tree) {
        // Must come first: s->id is read here, and s may be gone after DeleteOrMark. It also makes
        // the ids unknown to scripts at once, even when the sources are merely marked and live on
        // until the callback ends.
        TimeSource_Unregister(s->id);
        DeleteOrMark(s, true);
        return;
    }
    if (!IsUser(s)) {
        g_DebugOutputChannel.Printf("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // Without the tree flag only a leaf may go. A source with two children is refused here and
    // stays registered.
    if (!s->children.empty()) {
        g_DebugOutputChannel.Printf(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", s->id);
        return;
    }
    TimeSource_Unregister(s->id);
    // With no children left, the source's own flag is enough and no subtree search is needed. The
    // cast relies on the IsUser test above.
    if (static_cast<CUserTimeSource*>(s)->inCallback) s->MarkDestroyed(false);
    else s->GetParent()->RemoveChild(s);
}

// Shared gate for start, pause and resume. The operations are passed as capture-free lambdas,
// which convert to plain function pointers.
void StatefulOnly(int argc, RValue* args, void (*op)(CTimeSource*)) {
    CTimeSource* s = SourceArgument(argc, args);
    if (!s) return;
    if (!IsStateful(s)) {
        g_DebugOutputChannel.Printf("Error: Cannot change the state of a stateless built-in time source\n");
        return;
    }
    op(s);
}

void F_TimeSourceStart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    StatefulOnly(argc, args, [](CTimeSource* s) { s->Start(); });
}
void F_TimeSourcePause(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    StatefulOnly(argc, args, [](CTimeSource* s) { s->Pause(); });
}
void F_TimeSourceResume(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    StatefulOnly(argc, args, [](CTimeSource* s) { s->Resume(); });
}

void F_TimeSourceStop(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CTimeSource* s = SourceArgument(argc, args);
    if (!s) return;
    // Tests for user kinds rather than for state, so a call_later source can be stopped though not
    // paused, while the game source can be paused but not stopped.
    if (!IsUser(s)) g_DebugOutputChannel.Printf("Error: Cannot stop a built-in time source\n");
    else s->Stop();
}

void F_TimeSourceReset(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CTimeSource* s = SourceArgument(argc, args);
    if (!s) return;
    if (!IsUser(s)) g_DebugOutputChannel.Printf("Error: Cannot reset a built-in time source\n");
    else s->Reset();
}

void F_TimeSourceReconfigure(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    TimeSourceSettings settings;
    if (!ReadSettings("time_source_reconfigure", argc, args, &settings)) return;
    // The id goes on without a lookup here, so SourceArgument's message is not printed by this
    // builtin.
    TimeSource_Reconfigure(ZBGetRef(args, 0, REFTAG_TIME_SOURCE, false), settings);
}

// Getters: the value, or undefined where it would be -1.
void Getter(RValue& result, int argc, RValue* args, bool statefulKinds, double (*read)(CTimeSource*)) {
    // Set first so that every early return, and a value of -1, leaves undefined in the result.
    SetUndefined(result);
    CTimeSource* s = SourceArgument(argc, args);
    if (!s || !(statefulKinds ? IsStateful(s) : IsUser(s))) return;
    // The reader runs only after the kind test, which is what makes the casts inside the getter
    // lambdas valid.
    const double v = read(s);
    if (v != -1) SetReal(result, v);
}

// An unchecked cast: call it only after IsUser has accepted the source.
CUserTimeSource* U(CTimeSource* s) { return static_cast<CUserTimeSource*>(s); }

void F_GetPeriod(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, false, [](CTimeSource* s) {
        // Periods in seconds are stored as whole microseconds, so 1500000 reads as 1.5. Frame
        // counts are returned unchanged.
        return U(s)->units == TIMESOURCE_SECONDS ? double(U(s)->period) / 1000000.0 : double(U(s)->period);
    });
}
void F_GetRepsCompleted(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, false, [](CTimeSource* s) { return double(U(s)->completed); });
}
void F_GetRepsRemaining(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, false, [](CTimeSource* s) { return double(U(s)->remaining); });
}
void F_GetUnits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, false, [](CTimeSource* s) { return double(U(s)->units); });
}
void F_GetTimeRemaining(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, false, [](CTimeSource* s) {
        // Elapsed time can run past the period, so the difference is clamped at zero. A period of
        // 1000000 with 250000 elapsed gives 0.75 seconds.
        const int64_t left = U(s)->period - U(s)->elapsed;
        const double v = double(left > 0 ? left : 0);
        return U(s)->units == TIMESOURCE_SECONDS ? v / 1000000.0 : v;
    });
}
void F_GetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Getter(result, argc, args, true, [](CTimeSource* s) { return double(static_cast<CStatefulTimeSource*>(s)->state); });
}
void F_GetParent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The parent comes back as a plain number, not a reference; a missing parent becomes -1 and so
    // undefined.
    Getter(result, argc, args, false, [](CTimeSource* s) { return double(U(s)->parent ? U(s)->parent->id : -1); });
}

void F_GetChildren(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CTimeSource* s = SourceArgument(argc, args);
    if (!s) return;
    std::vector<double> ids;
    // Direct children only, in list order and as plain numbers. A childless source gives an empty
    // list of ids.
    for (CTimeSource* c : s->children) ids.push_back(c->id);
    RValue made = RValue_MakeUndefined();
    if (Array_CreateFromReals(&made, int64_t(ids.size()), ids.data())) {
        RValue_Free(&result);
        result = made;
    }
}

void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t id = -1;
    if (argc >= 1) {
        const RValue* v = &args[0];
        // Undefined, objects and references with another tag become -1 here instead of reaching
        // the integer reader, so a sprite reference whose index equals a live source's id does not
        // match it.
        switch (RValue_GetKind(v)) {
        case VALUE_UNDEFINED:
        case VALUE_OBJECT: id = -1; break;
        case VALUE_REF: id = Ref_Tag(v) == REFTAG_TIME_SOURCE ? Ref_Index(v) : -1; break;
        default: id = ZBGetInt32(args, 0); break;
        }
    }
    RValue_Free(&result);
    result = RValue_MakeBool(TimeSource_Find(id) != nullptr);
}

void F_SecondsToBpm(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double s = argc >= 1 ? ZBGetReal(args, 0) : 0;
    // 0.5 seconds gives 120. Zero, negative and NaN input all fail the comparison and give
    // infinity, with no division by zero.
    SetReal(result, s > 0 ? 60.0 / s : std::numeric_limits<double>::infinity());
}

void F_BpmToSeconds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double bpm = argc >= 1 ? ZBGetReal(args, 0) : 0;
    SetReal(result, bpm > 0 ? 60.0 / bpm : std::numeric_limits<double>::infinity());
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3 || argc > 4) {
        Error_Raise("call_later: 3-4 arguments are required");
        return;
    }
    const double period = ZBGetReal(args, 0);
    const int32_t units = ZBGetInt32(args, 1);
    const bool loop = argc >= 4 && ZBGetBool(args, 3);
    const int32_t id = TimeSource_CallLater(period, units, &args[2], loop);
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_TIME_SOURCE, id);
}

void F_CallCancel(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    CTimeSource* root = TimeSource_Builtin(TIMESOURCE_CALL_LATER_ROOT);
    if (!root) {
        g_DebugOutputChannel.Printf("Error: Failed to find the self-destructing time source parent\n");
        return;
    }
    const int32_t id = ZBGetRef(args, 0, REFTAG_TIME_SOURCE, false);
    // Searches only the tree of source 2, so a time source created elsewhere is reported as
    // unknown even though it exists.
    CTimeSource* s = root->FindById(id);
    if (!s) {
        g_DebugOutputChannel.Printf("Error: Index %d does not correspond to an existing time source\n", id);
        return;
    }
    if (!IsUser(s)) {
        g_DebugOutputChannel.Printf("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // A callback may cancel its own call; the source is then marked, since Fire has not returned
    // yet.
    if (U(s)->inCallback) s->MarkDestroyed(false);
    else s->GetParent()->RemoveChild(s);
}

}  // namespace

// An argument count of -1 registers a builtin that takes a varying number; those functions check
// argc themselves.
void TimeSource_RegisterBuiltins() {
    Function_Add("time_source_create", F_TimeSourceCreate, -1);
    Function_Add("time_source_destroy", F_TimeSourceDestroy, -1);
    Function_Add("time_source_start", F_TimeSourceStart, 1);
    Function_Add("time_source_stop", F_TimeSourceStop, 1);
    Function_Add("time_source_pause", F_TimeSourcePause, 1);
    Function_Add("time_source_resume", F_TimeSourceResume, 1);
    Function_Add("time_source_reset", F_TimeSourceReset, 1);
    Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1);
    Function_Add("time_source_get_period", F_GetPeriod, 1);
    Function_Add("time_source_get_reps_completed", F_GetRepsCompleted, 1);
    Function_Add("time_source_get_reps_remaining", F_GetRepsRemaining, 1);
    Function_Add("time_source_get_units", F_GetUnits, 1);
    Function_Add("time_source_get_time_remaining", F_GetTimeRemaining, 1);
    Function_Add("time_source_get_state", F_GetState, 1);
    Function_Add("time_source_get_parent", F_GetParent, 1);
    Function_Add("time_source_get_children", F_GetChildren, 1);
    Function_Add("time_source_exists", F_TimeSourceExists, 1);
    Function_Add("time_seconds_to_bpm", F_SecondsToBpm, 1);
    Function_Add("time_bpm_to_seconds", F_BpmToSeconds, 1);
    Function_Add("call_later", F_CallLater, -1);
    Function_Add("call_cancel", F_CallCancel, 1);
}
