/*
 * Implements script-callable builtins that run object events, print debug text, set overlay flags
 * and carry out diagnostic commands given by name. Printed text ends up in PrintDebugText, which
 * writes it to the output channel and hands it to the debugger queue if the hook permits. Other
 * subsystems plug in through g_LibraryHooks and two arrays of counter functions, which the
 * resource report reads by way of the Library_ functions. The hooks start with working defaults
 * and are called without a null check, while an unset counter is null and is tested before use.
 * The builtins become callable by name once the Library_Register functions have run.
 */
#include "library/DebugBuiltins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCFreeWorker.h"
#include "core/MemoryManager.h"
#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "library/TextTemplate.h"
#include "platform/Process.h"
#include "runtime/Async.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/Switches.h"

// Starts false and is raised by the "DebugActivation" command; no command here lowers it again.
bool g_DebugActivation = false;

namespace {

// The open bit alone. The two masks below contain it as well, so OR-ing either of them in also
// opens the overlay, whereas clearing one bit needs a bare 2 or 4.
constexpr uint32_t kOverlayOpen = 0x40000000u;
constexpr uint32_t kOverlayShown = 0x40000002u;
constexpr uint32_t kOverlayLog = 0x40000004u;
// A text of up to this many characters goes out in one Printf; a longer one is cut into pieces of
// kDebugPiece.
constexpr size_t kDebugLineLimit = 1024;
constexpr size_t kDebugPiece = 1023;
constexpr int32_t kDebugMessageKind = 1;

// Default hook: with no debugger allowed, the callers never reach debugQueueMessage.
bool NotAllowed() { return false; }
void NoQueue(int32_t, const char*) {}
// Indexed by the enum value, with Count as the array size, so a new table added before Count gets
// its slot by itself. Null means no counter is set.
void (*g_tableCounters[int32_t(ResourceTable::Count)])(ResourceTableCounts* out) = {};
int32_t (*g_singleCounters[int32_t(ResourceSingle::Count)])() = {};
// Rooms are counted here until their owner sets a counter.
int32_t RoomCount() {
    int32_t rooms = 0;
    // Count() covers empty slots too, so only entries that hold a room are counted.
    for (int32_t i = 0; i < g_RoomResources.Count(); ++i)
        if (g_RoomResources.At(i)) ++rooms;
    return rooms;
}
void NoGraphicsSetting(int32_t, bool) {}
void AbortProcess() { std::abort(); }

// Every member needs a function here, because callers invoke the hooks without testing for null.
// Being constexpr, it also lets g_LibraryHooks be filled in before any dynamic initialisation
// runs.
constexpr LibraryHooks kDefaultHooks = {
    .debuggerAllowed = NotAllowed,
    .debugQueueMessage = NoQueue,
    .graphicsSetting = NoGraphicsSetting,
    .crashNow = AbortProcess,
};

// Strings are taken as they stand; any other kind goes through the formatter.
std::string ValueText(const RValue* value) {
    if (RValue_GetKind(value) == VALUE_STRING) return RValue_GetStringText(value);
    std::string text;
    RValue_FormatText(text, value);
    return text;
}

// Short texts go out whole and long ones in pieces. The newline is added only after the last
// piece, so the output still reads as one line.
void PrintDebugText(const std::string& text) {
    if (text.size() <= kDebugLineLimit) {
        g_OutputChannel.Printf("%s\n", text.c_str());
    } else {
        // Counts the pieces before the last. The -1 keeps the last one from being empty: 2,046
        // characters give 2045 / 1023 = 1, so two pieces of 1,023. With 2,500 characters the
        // result is 2, and 454 are left for the final Printf.
        size_t pieces = (text.size() - 1) / kDebugPiece;
        for (size_t i = 0; i < pieces; ++i)
            g_OutputChannel.Printf("%s", text.substr(i * kDebugPiece, kDebugPiece).c_str());
        g_OutputChannel.Printf("%s\n", text.substr(pieces * kDebugPiece).c_str());
    }
    // The debugger gets the whole text in one message, not the pieces.
    if (g_LibraryHooks.debuggerAllowed()) g_LibraryHooks.debugQueueMessage(kDebugMessageKind, text.c_str());
}

// ---- Event builtins --------------------------------------------------------------------

void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The search starts from the object recorded for the running event, not from self's own object
    // index. With the latter, a call made inside a parent's event would find that same parent
    // again instead of moving further up.
    int32_t current = g_CurrentEvent.objectIndex;
    CObject* object = Object_Find(current);
    if (!object || !self) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return;
    }
    ObjectTypeInfo info;
    // A negative parent index means there is nothing to inherit, which is not an error: the call
    // simply does nothing.
    if (!Object_Info(object, &info) || info.parent < 0) return;
    self->PerformEvent(other, info.parent, g_CurrentEvent.eventType, g_CurrentEvent.eventNumber, false);
}

void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Set before the argument check so that a call with too few arguments still returns false.
    result = RValue_MakeBool(false);
    if (argc < 2) return;
    int32_t type = ZBGetInt32(args, 0);
    int32_t number = ZBGetInt32(args, 1);
    result = RValue_MakeBool(Instance_PerformEvent(self, other, type, number));
}

void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    int32_t subtype = ZBGetInt32(args, 0);
    int32_t map = ZBGetInt32(args, 1);
    // The script passes the subtype first and the map second; PostMap takes them the other way
    // round.
    AsyncEvent_PostMap(map, subtype);
}

void F_EventUser(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    // Past the last event number no object has that event: nothing runs
    // (and the sum does not overflow).
    const int64_t number = 10 + int64_t{ZBGetInt32(args, 0)};
    // User events start at number 10, so event_user(0) runs 10 and event_user(5) runs 15. The
    // largest argument let through is 2,147,483,637.
    if (number > INT32_MAX) return;
    Instance_PerformEvent(self, other, EV_OTHER, static_cast<int32_t>(number));
}

void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    if (argc < 3) return;
    int32_t object = ZBGetInt32(args, 0);
    int32_t type = ZBGetInt32(args, 1);
    int32_t number = ZBGetInt32(args, 2);
    // PerformEvent is called on self directly, so a call without an instance has to stop here. The
    // result is already false by then.
    if (!self) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return;
    }
    result = RValue_MakeBool(self->PerformEvent(other, object, type, number, false));
}

// ---- Debug output --------------------------------------------------------------------------

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Nothing to print without an argument.
    if (argc < 1) return;
    // Only a string in first place can act as a template. If it is any other kind, that value
    // alone is printed and the remaining arguments are ignored.
    if (argc == 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
        Debug_OutputValue(&args[0]);
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(argc - 1));
    // Script argument 1 becomes entry 0 of the texts, as argument 0 is the template itself.
    for (int i = 1; i < argc; ++i) texts.emplace_back(ZBGetString(args, i));
    PrintDebugText(Template_Format(RValue_GetStringText(&args[0]), texts, true));
}

void F_ShowDebugMessageExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
        Error_Raise("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    // The kind is tested before arr is read, and a null arr is refused too, since the loop below
    // reads its length.
    if (argc < 2 || RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    const ValueArray* array = args[1].arr;
    std::vector<std::string> texts;
    // The array's values are read with the same reader as builtin arguments, so elements are
    // converted as arguments would be.
    for (int32_t i = 0; i < array->length; ++i) texts.emplace_back(ZBGetString(array->values, i));
    PrintDebugText(Template_Format(RValue_GetStringText(&args[0]), texts, true));
}

// ---- Debug overlay ----------------------------------------------------------------------------

bool Given(int argc, RValue* args, int i) { return argc > i && RValue_GetKind(&args[i]) != VALUE_UNDEFINED; }

void F_IsDebugOverlayOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Looks at the open bit alone; whether the overlay's or the log's own bit is set plays no
    // part.
    result = RValue_MakeBool((g_DebugOverlay.flags & kOverlayOpen) != 0);
}

// Argument 0 shows or hides the overlay and the rest are optional. For arguments 1 to 3, leaving
// one out or passing undefined keeps the current setting; arguments 4 and 5 fall back to defaults
// instead.
void F_ShowDebugOverlay(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    DebugOverlaySettings& o = g_DebugOverlay;
    if (ZBGetBool(args, 0)) {
        o.flags |= kOverlayShown;
        o.flags2 |= kOverlayShown;
    } else {
        // Clears only the open bit, so bit 2 stays set in flags and flags2 is left alone.
        o.flags &= ~kOverlayOpen;
    }
    // Comes after argument 0 has been applied, so an explicit false here overrides the flags2 bit
    // that showing the overlay has just set.
    if (Given(argc, args, 1)) {
        if (ZBGetBool(args, 1)) o.flags2 |= kOverlayShown;
        else o.flags2 &= ~2u;
    }
    // Scale and alpha are held to their ranges; NaN leaves them as they are.
    if (Given(argc, args, 2)) {
        const double v = ZBGetReal(args, 2);
        // A scale of 10 is stored as 4 and one of 0.1 as 0.5. NaN must be tested first because
        // clamp would pass it through.
        if (!std::isnan(v)) o.scale = static_cast<float>(std::clamp(v, 0.5, 4.0));
    }
    if (Given(argc, args, 3)) {
        const double v = ZBGetReal(args, 3);
        if (!std::isnan(v)) o.alpha = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
    // Written on every call: a call with fewer arguments resets these two to true and -1, whatever
    // an earlier call had set.
    o.setting4 = argc > 4 ? ZBGetBool(args, 4) : true;
    o.setting5 = argc > 5 ? ZBGetReal(args, 5) : -1;
}

void F_ShowDebugLog(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    // Switching the log off clears the open bit along with bit 4, so is_debug_overlay_open then
    // gives false.
    if (ZBGetBool(args, 0)) g_DebugOverlay.flags |= kOverlayLog;
    else g_DebugOverlay.flags &= ~(kOverlayOpen | 4u);
}

// ---- debug_event ------------------------------------------------------------------------------

struct CountLine {
    ResourceTable table;
    // Start of three struct member names: "list" yields listCount, listMaxIndex and
    // listArrayAllocatedSize. Scripts read these names, so changing a prefix changes what they
    // see.
    const char* prefix;
    const char* line;  // label before the figures
};
constexpr CountLine kTableLines[] = {
    {ResourceTable::DsList, "list", "DS Lists: "},
    {ResourceTable::DsMap, "map", "DS Maps: "},
    {ResourceTable::DsQueue, "queue", "DS Queues: "},
    {ResourceTable::DsGrid, "grid", "DS Grids: "},
    {ResourceTable::DsPriority, "priority", "DS Priority: "},
    {ResourceTable::DsStack, "stack", "DS Stacks: "},
    {ResourceTable::MpGrid, "mpGrid", "MPGrids : "},
    {ResourceTable::Buffer, "buffer", "Buffers : "},
    {ResourceTable::VertexBuffer, "vertexBuffer", "VertexBuffers : "},
    {ResourceTable::AudioEmitter, "audioEmitter", "Audio Emitters : "},
    {ResourceTable::ParticleSystem, "partSystem", "Particle Systems : "},
    {ResourceTable::ParticleType, "partType", "Particle Types : "},
};

// A resource with one figure only; here member is the complete struct member name, not a prefix.
struct SingleLine {
    ResourceSingle what;
    const char* member;
    const char* line;
};
constexpr SingleLine kSingleLines[] = {
    {ResourceSingle::Surface, "surfaceCount", "Surfaces: "},
    {ResourceSingle::ParticleEmitter, "partEmitterCount", "Particle Emitters: "},
    {ResourceSingle::TimeSource, "timeSourceCount", "Time Sources: "},
    {ResourceSingle::Sprite, "spriteCount", "Sprites: "},
    {ResourceSingle::Path, "pathCount", "Paths: "},
    {ResourceSingle::Font, "fontCount", "Fonts: "},
    {ResourceSingle::Room, "roomCount", "Rooms: "},
    {ResourceSingle::Timeline, "timelineCount", "Timelines: "},
};

// Fills the struct and prints the figures independently of each other: a null out skips the
// members, quiet skips the printing.
void ResourceCounts(CScriptObject* out, bool quiet) {
    if (!quiet) g_DebugOutputChannel.Printf("Resource Counts\n");
    for (const CountLine& l : kTableLines) {
        const ResourceTableCounts c = Library_ResourceTableCounts(l.table);
        std::string p = l.prefix;
        if (out) {
            out->SetMemberReal((p + "Count").c_str(), c.count);
            out->SetMemberReal((p + "MaxIndex").c_str(), c.maxIndex);
            out->SetMemberReal((p + "ArrayAllocatedSize").c_str(), c.allocatedSize);
        }
        if (!quiet) g_DebugOutputChannel.Printf("%s%d (Max Index %d Allocated Size %d)\n", l.line, c.count, c.maxIndex, c.allocatedSize);
    }
    for (const SingleLine& l : kSingleLines) {
        int32_t n = Library_ResourceSingleCount(l.what);
        if (out) out->SetMemberReal(l.member, n);
        if (!quiet) g_DebugOutputChannel.Printf("%s%d\n", l.line, n);
    }
    // Without a current room the struct has no instanceCount member at all, rather than a zero.
    if (g_CurrentRoom) {
        if (out) out->SetMemberReal("instanceCount", g_CurrentRoom->active.count);
        if (!quiet) g_DebugOutputChannel.Printf("Instances: %d\n", g_CurrentRoom->active.count);
    }
}

void DumpInstances() {
    if (!g_CurrentRoom) return;
    int32_t n = 0;
    // n is the position in the room's active list, starting at 0, not an instance id.
    for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next, ++n) {
        const char* name = Object_GetName(inst->object_index);
        if (name) g_OutputChannel.Printf("Instance %d of type %s\n", n, name);
        else g_OutputChannel.Printf("Instance %d of unknown type \n", n);
    }
}

// Callback for MemoryManager_DumpUsage; context is the result struct that F_DebugEvent passes
// along with it.
void AddMemoryMember(const char* name, int64_t value, void* context) {
    static_cast<CScriptObject*>(context)->SetMemberInt64(name, value);
}

// Compares the first n characters, case-sensitively, so longer commands with the same start match
// as well. With n = 6, "DumpMemory" is recognised from "DumpMe" on. For an On/Off pair n must
// reach past the shared "O": 15 characters of "MultithreadGCOff" end in "Of", which keeps it apart
// from "MultithreadGCOn".
bool Matches(const char* command, const char* name, size_t n) { return std::strncmp(command, name, n) == 0; }

void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The struct is made before the arguments are looked at, so a call without any, or with a
    // command that reports nothing, returns an empty struct. If creation fails, result is left as
    // it was and the reporting commands cope with a null out.
    CScriptObject* out = CScriptObject::Create(0, VALUE_UNSET, 0);
    if (out) {
        result.obj = out;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
        Struct_InitPlain(out);
    }
    if (argc < 1) return;
    std::string command = ZBGetString(args, 0);
    const char* c = command.c_str();
    // Quiet counts only when exactly two arguments are given. DumpInstances does not consult it
    // and prints regardless.
    bool quiet = argc == 2 && ZBGetBool(args, 1);
    LibraryHooks& h = g_LibraryHooks;

    // The first match wins and its branch alone runs. Some names have an empty branch: they are
    // recognised but change nothing here.
    if (Matches(c, "DumpMemory", 6)) {
        if (out) MemoryManager_DumpUsage(nullptr, AddMemoryMember, out, !quiet);
    } else if (Matches(c, "CrashNow", 8)) {
        h.crashNow();
    } else if (Matches(c, "gg_callback", 11) || Matches(c, "glDebug", 7) || Matches(c, "VMTraceOn", 9) ||
               Matches(c, "VMTraceOff", 10)) {
    } else if (Matches(c, "VMBadRefsIgnore", 15)) {
        g_VMBadRefsIgnore = true;
    } else if (Matches(c, "VMBadRefsCrash", 14)) {
        g_VMBadRefsIgnore = false;
    } else if (Matches(c, "MultithreadGCOn", 15)) {
        GC_SetBackgroundFreeingRequested(true);
    } else if (Matches(c, "MultithreadGCOff", 15)) {
        GC_SetBackgroundFreeingRequested(false);
    } else if (Matches(c, "OutputDebugOn", 13)) {
        g_DebugOutputSinks.debuggerOutput = true;
    } else if (Matches(c, "OutputDebugOff", 14)) {
        g_DebugOutputSinks.debuggerOutput = false;
    } else if (Matches(c, "BreakOnError", 12)) {
        // This switch, like warningsAreErrors and g_DebugActivation below, can only be turned on
        // by a command; there is no matching Off.
        g_ErrorState.breakOnError = true;
    } else if (Matches(c, "ErrorOnWarning", 12)) {
        g_ErrorState.warningsAreErrors = true;
    } else if (Matches(c, "DebugActivation", 15)) {
        g_DebugActivation = true;
    } else if (Matches(c, "ResourceCounts", 14)) {
        ResourceCounts(out, quiet);
    } else if (Matches(c, "DumpInstances", 10)) {
        DumpInstances();
    } else if (Matches(c, "GetUsedMem", 10)) {
        if (out) out->SetMemberInt64("usedMem", Process_PrivateBytes());
    } else if (Matches(c, "WinAllowTearingOn", 17)) {
        h.graphicsSetting(0, true);
    } else if (Matches(c, "WinAllowTearingOff", 18)) {
        h.graphicsSetting(0, false);
    } else if (Matches(c, "WinPresentRestartOn", 19)) {
        h.graphicsSetting(1, true);
    } else if (Matches(c, "WinPresentRestartOff", 20)) {
        h.graphicsSetting(1, false);
    } else if (Matches(c, "WinPresentDoNotWaitOn", 21)) {
        h.graphicsSetting(2, true);
    } else if (Matches(c, "WinPresentDoNotWaitOff", 21)) {
        h.graphicsSetting(2, false);
    }
    // Any command that gets this far is forwarded, recognised or not. c points into the local
    // command string, so it is valid only until this function returns.
    if (h.debuggerAllowed()) h.debugQueueMessage(kDebugMessageKind, c);
}

}  // namespace

LibraryHooks g_LibraryHooks = kDefaultHooks;

// Replaces the whole hook table and drops every counter, so a subsystem that had installed its own
// must do so again afterwards.
void LibraryHooks_Reset() {
    g_LibraryHooks = kDefaultHooks;
    for (auto& c : g_tableCounters) c = nullptr;
    for (auto& c : g_singleCounters) c = nullptr;
}

void Library_SetResourceTableCounter(ResourceTable table, void (*count)(ResourceTableCounts* out)) {
    // Values outside the enum, Count included, are ignored, which keeps the array index in bounds.
    if (table >= ResourceTable{} && table < ResourceTable::Count) g_tableCounters[int32_t(table)] = count;
}

void Library_SetResourceSingleCounter(ResourceSingle what, int32_t (*count)()) {
    if (what >= ResourceSingle{} && what < ResourceSingle::Count) g_singleCounters[int32_t(what)] = count;
}

ResourceTableCounts Library_ResourceTableCounts(ResourceTable table) {
    // Starts from the struct's defaults, so a table with no counter, or a value out of range,
    // reports count 0, highest index -1 and allocated size 0.
    ResourceTableCounts c;
    if (table >= ResourceTable{} && table < ResourceTable::Count && g_tableCounters[int32_t(table)])
        g_tableCounters[int32_t(table)](&c);
    return c;
}

int32_t Library_ResourceSingleCount(ResourceSingle what) {
    if (what < ResourceSingle{} || what >= ResourceSingle::Count) return 0;
    // A counter that has been set takes precedence, even for rooms; RoomCount is only the
    // fallback, and other kinds without a counter give 0.
    if (int32_t(*count)() = g_singleCounters[int32_t(what)]) return count();
    return what == ResourceSingle::Room ? RoomCount() : 0;
}

void Debug_OutputValue(const RValue* value) { PrintDebugText(ValueText(value)); }

void Library_RegisterEventBuiltins() {
    Function_Add("event_inherited", F_EventInherited, 0);
    Function_Add("event_perform", F_EventPerform, 2);
    Function_Add("event_perform_async", F_EventPerformAsync, 2);
    Function_Add("event_user", F_EventUser, 1);
    Function_Add("event_perform_object", F_EventPerformObject, 3);
}

// Those registered with -1 accept a varying number of arguments and check argc themselves.
void Library_RegisterDebugOutputBuiltins() {
    Function_Add("show_debug_message", F_ShowDebugMessage, -1);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2);
    Function_Add("show_debug_overlay", F_ShowDebugOverlay, -1);
    Function_Add("is_debug_overlay_open", F_IsDebugOverlayOpen, 0);
    Function_Add("show_debug_log", F_ShowDebugLog, 1);
    Function_Add("debug_event", F_DebugEvent, -1);
}

void Library_RegisterEventAndDebugBuiltins() {
    Library_RegisterEventBuiltins();
    Library_RegisterDebugOutputBuiltins();
}
