#include "vm/VMServices.h"

#include "vm/Function.h"
#include "vm/VariableAccess.h"

CurrentEventState g_CurrentEvent;
int32_t g_PendingRoom = PENDING_ROOM_NONE;

namespace {
int32_t NoIndex(const char*) { return -1; }
const char* NoName(int32_t) { return nullptr; }
int32_t NoParent(int32_t) { return -1; }
const char* NoAssetName(int32_t, int32_t) { return nullptr; }
bool NoAsset(const char*, int32_t* index, int32_t* kind) {
    if (index) *index = -1;
    if (kind) *kind = -1;
    return false;
}
int32_t NoCheckWord() { return 0; }
CInstance* NoInstance(int32_t) { return nullptr; }
const char* NoEventName() { return "<unknown event>"; }
int32_t NoInstanceIds() { return INSTANCE_ID_BASE - 1; }
bool NoTimeSource(int32_t) { return false; }
CScriptObject* NoGlobalStruct() { return nullptr; }
int32_t NoInstanceId(const CScriptObject*) { return -4; }
bool NoDs(int32_t, int32_t) { return false; }
int32_t NoTable(uint32_t) { return 0; }
bool NotConnected() { return false; }
void NoDebugPause(const char*) {}
void NoInput() {}
bool NoContext(ErrorContextInfo* out) {
    if (out) *out = ErrorContextInfo{};
    return false;
}
int32_t NoEndContext(VMExecContext*) { return 0; }
int32_t NoObjectIndex(const CScriptObject*) { return -1; }
void InstanceIdTargets(int32_t target, bool (*visit)(CInstance*, void*), void* data) {
    if (target < INSTANCE_ID_BASE || !visit) return;
    if (CInstance* instance = g_VMServices.instanceFind(target)) visit(instance, data);
}

constexpr VMServices kDefaults = {
    .scriptFindIndex = NoIndex,
    .objectName = NoName,
    .objectParent = NoParent,
    .roomName = NoName,
    .timelineName = NoName,
    .assetGetName = NoAssetName,
    .assetFind = NoAsset,
    .variableCheckWord = NoCheckWord,
    .instanceFind = NoInstance,
    .eventCurrentName = NoEventName,
    .highestInstanceId = NoInstanceIds,
    .timeSourceExists = NoTimeSource,
    .instanceId = NoInstanceId,
    .globalStruct = NoGlobalStruct,
    .extensionFindFunction = NoIndex,
    .functionIndexExists = Function_IndexExists,
    .dsExists = NoDs,
    .refTableSize = NoTable,
    .debugIsConnected = NotConnected,
    .debugPauseOnError = NoDebugPause,
    .inputClearAll = NoInput,
    .currentContext = NoContext,
    .throwScriptError = nullptr,
    .endContext = NoEndContext,
    .makeMethod = Method_FromArguments,
    .forEachTargetInstance = InstanceIdTargets,
    .instanceObjectIndex = NoObjectIndex,
};
}  // namespace

VMServices g_VMServices = kDefaults;

void VMServices_Reset() {
    g_VMServices = kDefaults;
    g_CurrentEvent = CurrentEventState{};
    g_PendingRoom = PENDING_ROOM_NONE;
}
