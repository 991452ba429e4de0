#include "vm/ScriptExceptions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <json.h>

#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "platform/App.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/MethodCall.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

constexpr const char* kExceptionClass = "ZBLKLException";

// The value a finally block runs for (and a catch block until it finishes).
RValue g_pending = RValue_MakeUndefined();
bool g_pendingSet = false;
// Set once an uncaught exception has begun to end the game.
bool g_gameEnding = false;

void ClearPending() {
    RValue_Free(&g_pending);
    g_pending = RValue_MakeUndefined();
    g_pendingSet = false;
}

bool IsExceptionStruct(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_className &&
           std::strcmp(v->obj->m_className, kExceptionClass) == 0;
}

std::string TextOf(const RValue* v) {
    RValue text = RValue_MakeUndefined();
    std::string out;
    if (Value_ToString(&text, v) == CONVERT_DONE) out = RValue_GetStringText(&text);
    RValue_Free(&text);
    return out;
}

std::string MemberText(CScriptObject* obj, const char* name) {
    const RValue* m = obj ? obj->FindMember(name) : nullptr;
    return m ? TextOf(m) : std::string();
}

// Prototypes made for the exception structs of the current run: shared
// prototypes are never freed while they are shared, so the run's end hands
// them to the collector.
std::vector<CScriptObject*> g_runPrototypes;

// The prototype of exception structs: holds "toString".
CScriptObject* NewExceptionPrototype() {
    CScriptObject* proto = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_SHARED_PROTOTYPE);
    if (!proto) return nullptr;
    g_runPrototypes.push_back(proto);
    proto->m_prototype = nullptr;
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_className = "[[ZBLKLException]]";
    Struct_SetGetOwnHook(proto);
    if (CScriptMethod* m = Method_CreateBuiltin(Struct_ToString, 0)) {
        proto->SetMemberObject("toString", m, 6);
        GC_WriteBarrier(proto, m);
    }
    return proto;
}

// Throws the value as a native exception when a try record waits for it;
// otherwise it is unhandled.
void Deliver(const RValue* value) {
    VM_ClearBadIndex();
    if (Exception_HandlerWaiting()) throw ScriptThrow(value);
    if (IsExceptionStruct(value)) {
        Exception_Unhandled(value);
        return;
    }
    // An error object is named by its message.
    const RValue* message = RValue_GetKind(value) == VALUE_OBJECT && value->obj ? value->obj->FindMember("message") : nullptr;
    const std::string text = message && RValue_GetKind(message) == VALUE_STRING ? TextOf(message) : TextOf(value);
    if (RValue_GetKind(value) == VALUE_OBJECT && value->obj && value->obj->FindMember("callstack")) {
        const std::string stack = MemberText(value->obj, "callstack");
        Error_Raise("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
    } else {
        Error_Raise("Unable to find a handler for exception %s\n", text.c_str());
    }
}

// Runtime errors once the game's variables are loaded: the exception struct,
// thrown.
void ThrowScriptError(const ScriptErrorInfo& info) {
    RValue e = RValue_MakeUndefined();
    Exception_Create(&e, info.message, info.longMessage, info.script, info.line,
                     info.stacktrace ? *info.stacktrace : std::vector<std::string>{});
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&e};
    VM_ClearBadIndex();
    if (Exception_HandlerWaiting()) throw ScriptThrow(&e);
    Exception_Unhandled(&e);
}

}  // namespace

// ---- the native exception ----------------------------------------------------------

ScriptThrow::ScriptThrow(const RValue* value) { RValue_InitCopy(&m_value, value); }
ScriptThrow::ScriptThrow(const ScriptThrow& other) { RValue_InitCopy(&m_value, &other.m_value); }
ScriptThrow::~ScriptThrow() { RValue_Free(&m_value); }

// ---- throwing and the try protocol -------------------------------------------------

void Exception_Throw(const RValue* value) {
    RValue undefined = RValue_MakeUndefined();
    Deliver(value ? value : &undefined);
}

void Exception_SetPending(const RValue* value) {
    RValue copy;
    RValue_InitCopy(&copy, value);
    RValue_Free(&g_pending);
    g_pending = copy;
    g_pendingSet = true;
}

bool Exception_Pending() { return g_pendingSet; }

bool Exception_HandlerWaiting() { return VM_TryHandlerWaiting(); }

void Exception_TryHook(int32_t catchTarget, int32_t finallyTarget) { VM_TryPush(catchTarget, finallyTarget); }

// Pops the running call's newest try record (restoring self and other).
void Exception_TryUnhook() { VM_TryPop(); }

void Exception_FinishCatch() {
    ClearPending();
    // The finally-only record left for the catch block ends with it.
    VM_TryEndCatch();
}

void Exception_FinishFinally() {
    if (!g_pendingSet) return;
    RValue value = g_pending;
    g_pending = RValue_MakeUndefined();
    g_pendingSet = false;
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&value};
    Deliver(&value);
}

void Exception_ForEachHeldValue(void (*visit)(const RValue* value)) {
    if (g_pendingSet) visit(&g_pending);
}

int32_t Exception_TryDepth() { return VM_TryDepth(); }

void Exception_ReleasePrototypes() {
    if (g_runPrototypes.empty()) return;
    Struct_ReleasePrototypes(g_runPrototypes.data(), static_cast<int32_t>(g_runPrototypes.size()));
    g_runPrototypes.clear();
}

void Exception_Reset() {
    VM_TryClear();
    ClearPending();
    g_gameEnding = false;
}

// ---- the exception struct -------------------------------------------------------

void Exception_Create(RValue* result, const char* message, const char* longMessage, const char* script, int32_t line,
                      const std::vector<std::string>& stacktrace) {
    Struct_CreateValue(result);
    CScriptObject* e = result->obj;
    if (!e) return;
    e->m_className = kExceptionClass;
    if (CScriptObject* proto = NewExceptionPrototype()) {
        e->m_prototype = proto;
        GC_WriteBarrier(e, proto);
    }
    e->SetMemberString("message", message ? message : "");
    e->SetMemberString("longMessage", longMessage ? longMessage : "");
    e->SetMemberString("script", script ? script : "");
    e->SetMemberReal("line", line);
    RValue lines = RValue_MakeUndefined();
    std::vector<RealTextPair> pairs;
    pairs.reserve(stacktrace.size());
    for (const std::string& s : stacktrace) pairs.push_back(RealTextPair{0, s.c_str()});
    if (Array_CreateFromPairs(&lines, static_cast<int64_t>(pairs.size()), pairs.data())) {
        e->SetMemberValue("stacktrace", &lines, 0);
        if (lines.arr && lines.arr->wrapper) GC_WriteBarrier(e, lines.arr->wrapper);
    }
    RValue_Free(&lines);
}

// ---- unhandled exceptions -------------------------------------------------------

std::string Exception_ReportText(const RValue* value) {
    if (IsExceptionStruct(value)) {
        const std::string rule(92, '#');
        std::string text = rule + "\n" + MemberText(value->obj, "longMessage") + "\n" + rule + "\n";
        if (const RValue* st = value->obj->FindMember("stacktrace"); st && RValue_GetKind(st) == VALUE_ARRAY && st->arr) {
            for (int32_t i = 0; i < st->arr->length; ++i) text += TextOf(&st->arr->values[i]) + "\n";
        }
        return text;
    }
    return TextOf(value) + "\n";
}

namespace {
// The pretty JSON text of a value: through the game's json_stringify when
// that builtin is there, else through the value layer's JSON form.
std::string PrettyJson(const RValue* value) {
    int32_t index = -1;
    if (Function_Find("json_stringify", &index)) {
        if (BuiltinFunctionEntry* entry = Function_GetEntry(index);
            entry && entry->function && !Function_IsStandIn(entry)) {
            RValue args[2];
            RValue_InitCopy(&args[0], value);
            args[1] = RValue_MakeBool(true);
            RValue text = RValue_MakeUndefined();
            Function_CallBuiltin(entry->function, entry, text, nullptr, nullptr, 2, args);
            std::string out = RValue_GetKind(&text) == VALUE_STRING ? TextOf(&text) : std::string("null");
            RValue_Free(&text);
            RValue_Free(&args[0]);
            return out;
        }
    }
    json_object* tree = g_ObjectModelHooks.jsonFromValue(nullptr, value);
    const char* text = tree ? json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY) : nullptr;
    std::string out = text ? text : "null";
    if (tree) json_object_put(tree);
    return out;
}
}  // namespace

void Exception_Unhandled(const RValue* value) {
    // An exception raised while the game is already ending (by the handler
    // or the shutdown) ends the process at once.
    if (g_gameEnding) Platform_ExitProcess(1);
    g_gameEnding = true;
    // The game ends with an exit code: the handler's result, else 1.
    int32_t exitCode = 1;
    const RValue* handler = Exception_UnhandledHandler();
    if (handler && Value_IsCallable(handler)) {
        ClearPending();
        CInstance* global = reinterpret_cast<CInstance*>(g_VMGameDataHooks.globalStruct());
        RValue arg;
        RValue_InitCopy(&arg, value);
        RValue result = RValue_MakeUndefined();
        // The handler runs with no try of the game around it.
        {
            VMTryRecordsAside aside;
            try {
                Method_CallValue(handler, global, global, 1, &arg, &result);
            } catch (const ScriptThrow&) {}
        }
        RValue_Free(&arg);
        exitCode = ZBGetInt32(&result, 0);
        RValue_Free(&result);
        g_ErrorState.suppressed = true;
    } else if (g_CommandLine.jsonErrors) {
        // For tools that read the game's standard error.
        std::fprintf(stderr, "FATAL ERROR:\n%s\n", PrettyJson(value).c_str());
        std::fflush(stderr);
        g_ErrorState.suppressed = true;
    } else {
        g_ErrorState.suppressed = false;
        // The exit code is the game's while the report is shown: a request
        // to end the game meanwhile (Ctrl-C, the window's close) prints the
        // end line with the code the process then ends with.
        g_VMExceptionHooks.setExitCode(exitCode);
        Error_Show(Exception_ReportText(value).c_str(), true);
    }
    // Nothing of the game runs after this: the shutdown, then the process
    // ends with the exit code.
    g_ErrorState.aborting = true;
    g_VMExceptionHooks.setExitCode(exitCode);
    g_VMExceptionHooks.endGame(exitCode);
    Platform_ExitProcess(exitCode);
}

void Exception_InstallErrorThrower() { g_VMExceptionHooks.throwScriptError = ThrowScriptError; }
