/*
 * Holds the script layer's hook tables, each as a constant set of defaults and a writable copy
 * that callers go through. Nearly every default is a harmless function, so a call works before an
 * owner has installed its own. VMServices_Reset copies the defaults back and clears the shared
 * event and room state. EngineStepScope borrows two fields of that event state for its lifetime.
 */
#include "vm/VMServices.h"

#include <utility>

#include "platform/App.h"
#include "vm/Function.h"
#include "vm/VariableAccess.h"

CurrentEventState g_CurrentEvent;
int32_t g_PendingRoom = PENDING_ROOM_NONE;

namespace {
int32_t NoIndex(const char*) { return -1; }
const char* NoName(int32_t) { return nullptr; }
int32_t NoParent(int32_t) { return -1; }
const char* NoAssetName(int32_t, int32_t) { return nullptr; }
// Either out pointer may be null; those given receive -1 even though the answer is false.
bool NoAsset(const char*, int32_t* index, int32_t* kind) {
    if (index) *index = -1;
    if (kind) *kind = -1;
    return false;
}
int32_t NoCheckWord() { return 0; }
CInstance* NoInstance(int32_t) { return nullptr; }
const char* NoEventName() { return "<unknown event>"; }
// Gives 99999, one below the first instance id, so no id counts as issued yet.
int32_t NoInstanceIds() { return INSTANCE_ID_BASE - 1; }
bool NoTimeSource(int32_t) { return false; }
CScriptObject* NoGlobalStruct() { return nullptr; }
int32_t NoInstanceId(const CScriptObject*) { return -4; }
bool NoDs(int32_t, int32_t) { return false; }
int32_t NoTable(uint32_t) { return 0; }
bool NotConnected() { return false; }
void NoDebugPause(const char*) {}
void NoInput() {}
// Overwrites the whole struct, so a reused one keeps no stack entries from an earlier error.
bool NoContext(ErrorContextInfo* out) {
    if (out) *out = ErrorContextInfo{};
    return false;
}
int32_t NoEndContext(VMExecContext*) { return 0; }
int32_t NoObjectIndex(const CScriptObject*) { return -1; }
// Target 100003 is looked up and visited if found, while object index 5 or -3 visits nothing. The
// lookup reads the live table, so an installed instanceFind takes effect even while this default
// stays in place. With at most one instance to visit, the result of visit is not needed.
void InstanceIdTargets(int32_t target, bool (*visit)(CInstance*, void*), void* data) {
    if (target < INSTANCE_ID_BASE || !visit) return;
    if (CInstance* instance = g_VMInstanceHooks.instanceFind(target)) visit(instance, data);
}
bool AlwaysActive(const CInstance*) { return true; }

constexpr VMGameDataHooks kGameData = {
    .scriptFindIndex = NoIndex,
    .objectName = NoName,
    .objectParent = NoParent,
    .timelineName = NoName,
    .assetGetName = NoAssetName,
    .assetFind = NoAsset,
    .variableCheckWord = NoCheckWord,
    .globalStruct = NoGlobalStruct,
};
constexpr VMInstanceHooks kInstances = {
    .instanceFind = NoInstance,
    .eventCurrentName = NoEventName,
    .highestInstanceId = NoInstanceIds,
    .instanceId = NoInstanceId,
    .instanceObjectIndex = NoObjectIndex,
    .roomName = NoName,
    .forEachTargetInstance = InstanceIdTargets,
    .instanceIsActive = AlwaysActive,
};
constexpr VMTimeSourceHooks kTimeSources = {.timeSourceExists = NoTimeSource};
constexpr VMExtensionHooks kExtensions = {.extensionFindFunction = NoIndex, .functionIndexExists = Function_IndexExists};
constexpr VMResourceHooks kResources = {.dsExists = NoDs, .refTableSize = NoTable};
void NoDebugBreak(VMExecContext*, uint64_t, bool) {}
bool NoStepStop(VMExecContext*) { return false; }
void NoRearm() {}
constexpr VMDebuggerHooks kDebugger = {.debugIsConnected = NotConnected,
                                       .debugPauseOnError = NoDebugPause,
                                       .debugBreak = NoDebugBreak,
                                       .debugStepStops = NoStepStop,
                                       .debugRearm = NoRearm};
constexpr VMInputHooks kInput = {.inputClearAll = NoInput};
constexpr VMRunningCodeHooks kRunningCode = {.currentContext = NoContext, .endContext = NoEndContext};
// throwScriptError is the one null entry: callers must test it before the call, and null means
// that errors are shown instead of thrown.
constexpr VMExceptionHooks kExceptions = {
    .throwScriptError = nullptr, .setExitCode = [](int32_t) {}, .endGame = Platform_ExitProcess};
}  // namespace

// The live tables are copied from constants, so they are filled before any dynamic initialiser
// runs and start-up code in other files can already use or replace them.
VMGameDataHooks g_VMGameDataHooks = kGameData;
VMInstanceHooks g_VMInstanceHooks = kInstances;
VMTimeSourceHooks g_VMTimeSourceHooks = kTimeSources;
VMExtensionHooks g_VMExtensionHooks = kExtensions;
VMResourceHooks g_VMResourceHooks = kResources;
VMDebuggerHooks g_VMDebuggerHooks = kDebugger;
bool g_VMProfiling = false;
constexpr VMProfilerHooks kProfiler = {.begin = [](int32_t, int32_t) {}, .end = [] {}};
VMProfilerHooks g_VMProfilerHooks = kProfiler;
VMInputHooks g_VMInputHooks = kInput;
VMRunningCodeHooks g_VMRunningCodeHooks = kRunningCode;
VMExceptionHooks g_VMExceptionHooks = kExceptions;

void VMServices_Reset() {
    g_VMGameDataHooks = kGameData;
    g_VMInstanceHooks = kInstances;
    g_VMTimeSourceHooks = kTimeSources;
    g_VMExtensionHooks = kExtensions;
    g_VMResourceHooks = kResources;
    g_VMDebuggerHooks = kDebugger;
    g_VMProfilerHooks = kProfiler;
    g_VMProfiling = false;
    g_VMInputHooks = kInput;
    g_VMRunningCodeHooks = kRunningCode;
    g_VMExceptionHooks = kExceptions;
    g_CurrentEvent = CurrentEventState{};
    g_PendingRoom = PENDING_ROOM_NONE;
}

// The scope owns its copy of the text because g_CurrentEvent keeps only a raw pointer to it. The
// event number and the other fields stay as they were. Scopes may nest if they end in reverse
// order, since each restores what it found.
EngineStepScope::EngineStepScope(std::string step)
    : m_step(std::move(step)), m_savedType(g_CurrentEvent.eventType), m_savedStep(g_CurrentEvent.engineStep) {
    g_CurrentEvent.eventType = EVENT_TYPE_ENGINE;
    g_CurrentEvent.engineStep = m_step.c_str();
}

EngineStepScope::~EngineStepScope() {
    // This body runs before m_step is destroyed, so engineStep stops pointing at the text while it
    // still exists.
    g_CurrentEvent.eventType = m_savedType;
    g_CurrentEvent.engineStep = m_savedStep;
}
