// The script layer's shared state (the current event, the pending room, the
// id spaces) and the hook tables through which the builtin tables, argument
// readers, error reports and variable tables ask the layers above: the game
// data and asset tables, the rooms and instances, the extension packages,
// the debugger, the input devices, the resource tables and the running
// interpreter, one table per domain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CScriptObject;
struct RValue;
struct VMExecContext;

// Instance ids start here; object indices and other targets lie below.
constexpr int32_t INSTANCE_ID_BASE = 100000;

// Pseudo event types of the current-event record, beside the object event
// kinds (gamedata/EventKinds.h).
constexpr int32_t EVENT_TYPE_ROOM_CREATION = -2;
constexpr int32_t EVENT_TYPE_SHADER_COMPILATION = -1;
constexpr int32_t EVENT_TYPE_TIMELINE = 100000;  // the number is the timeline step
constexpr int32_t EVENT_TYPE_ENGINE = -3;        // the engine's own work outside any event (engineStep)

// The event being run (set by event dispatch).
struct CurrentEventState {
    // Event type: an object event kind or one of the EVENT_TYPE_* above.
    int32_t eventType = 0;
    int32_t eventNumber = 0;
    int32_t objectIndex = -1;
    int32_t actionIndex = 0;
    int32_t argumentCount = 0;
    RValue* arguments = nullptr;
    // Set when a variable access found no target.
    bool variableNotFound = false;
    // Shader compilation errors: the failed stage (0 vertex, 1 fragment) and
    // the shader's name.
    int32_t shaderStage = 0;
    const char* shaderName = nullptr;
    // The room and timeline that the current code belongs to.
    int32_t roomIndex = -1;
    int32_t timelineIndex = -1;
    // What the engine runs outside any event (EVENT_TYPE_ENGINE), as the
    // error reports name it: "the load of chunk ROOM".
    const char* engineStep = nullptr;
};

extern CurrentEventState g_CurrentEvent;

// The engine's own work outside any event (loading a chunk, ending a frame):
// errors raised while the scope lives name it rather than the event that ran
// last. Events run inside it set their own type as usual.
class EngineStepScope {
public:
    explicit EngineStepScope(std::string step);
    ~EngineStepScope();
    EngineStepScope(const EngineStepScope&) = delete;
    EngineStepScope& operator=(const EngineStepScope&) = delete;

private:
    std::string m_step;
    int32_t m_savedType;
    const char* m_savedStep;
};

// Room to switch to after the frame: a room index, or one of the codes below.
extern int32_t g_PendingRoom;
constexpr int32_t PENDING_ROOM_NONE = -1;
constexpr int32_t PENDING_ROOM_END_GAME = -100;
constexpr int32_t PENDING_ROOM_RESTART = -200;
constexpr int32_t PENDING_ROOM_ABORT = -400;  // the game ends after an error

// One line of the script call stack as the interpreter describes it.
struct ErrorStackEntry {
    std::string name;      // position name or script name
    int32_t line = 0;
    std::string lineText;  // text of that source line
    bool hasLineInfo = false;
    bool isContext = false;  // an execution context, not a call frame
};

// Where the running code is, as the interpreter sees it.
struct ErrorContextInfo {
    bool present = false;        // an execution context is running
    std::string positionName;    // name of the latest "#line" (else the script name)
    std::string scriptName;      // name of the running code block
    int32_t line = 0;
    std::string lineText;
    bool hasLineInfo = false;
    // Contexts from the current one outward, each followed by its frames,
    // innermost first.
    std::vector<ErrorStackEntry> stack;
    CScriptObject* self = nullptr;
    CScriptObject* other = nullptr;
};

// What a runtime error raised on the main thread hands to the exception
// machinery once the game's variables are loaded.
struct ScriptErrorInfo {
    CScriptObject* self = nullptr;   // the global struct when no code runs
    CScriptObject* other = nullptr;
    const char* message = "";
    const char* longMessage = "";
    const char* script = "unknown";
    int32_t line = 0;
    const std::vector<std::string>* stacktrace = nullptr;
};

// Calls the script layer makes up into the layers above it, one small table
// per domain. The owner fills its table by field name when it starts; until
// then each default stands for "not loaded" as its comment says.

// The loaded game's tables. Installed by the game data loader.
struct VMGameDataHooks {
    // Script index of a script name, or -1. Default: -1.
    int32_t (*scriptFindIndex)(const char* name);
    // Name of an object type, or null when the index names no object. Default: null.
    const char* (*objectName)(int32_t objectIndex);
    // Parent object index of an object type, or -1. Default: -1.
    int32_t (*objectParent)(int32_t objectIndex);
    // Name of a timeline, or null when the index is not valid. Default: null.
    const char* (*timelineName)(int32_t timelineIndex);
    // Name of an asset of a kind, or null when there is none. Default: null.
    const char* (*assetGetName)(int32_t index, int32_t assetKind);
    // Finds an asset by name: its index and asset kind. Default: false (-1, -1).
    bool (*assetFind)(const char* name, int32_t* index, int32_t* assetKind);
    // The variable-count check word of the game data's variable chunk. Default: 0.
    int32_t (*variableCheckWord)();
    // The global struct. Default: null (no game data loaded).
    CScriptObject* (*globalStruct)();
};
extern VMGameDataHooks g_VMGameDataHooks;

// The global struct, or null while no game data provides one.
inline CScriptObject* VM_GlobalStruct() {
    return g_VMGameDataHooks.globalStruct ? g_VMGameDataHooks.globalStruct() : nullptr;
}

// Rooms, instances and the running event. Installed by the runtime.
struct VMInstanceHooks {
    // The instance with that id, or null. Default: null.
    CInstance* (*instanceFind)(int32_t id);
    // Display text of the event being run. Default: "<unknown event>".
    const char* (*eventCurrentName)();
    // Highest instance id issued so far. Default: INSTANCE_ID_BASE - 1.
    int32_t (*highestInstanceId)();
    // Instance id of an instance object. Default: -4.
    int32_t (*instanceId)(const CScriptObject* instance);
    // Object index of an instance object, or -1. Default: -1.
    int32_t (*instanceObjectIndex)(const CScriptObject* instance);
    // Name of a room, or null when the index is not valid. Default: null.
    const char* (*roomName)(int32_t roomIndex);
    // Calls visit for each instance that a variable target names, in search
    // order, until visit returns false: -3 every active instance; object
    // indices (below INSTANCE_ID_BASE) the active instances of that object
    // and of the objects descending from it; instance ids the instance with
    // that id unless it is deactivated. Default: instance ids only (through
    // instanceFind).
    void (*forEachTargetInstance)(int32_t target, bool (*visit)(CInstance* instance, void* data), void* data);
    // True when the instance is active: neither destroyed nor deactivated
    // (a with-block's instance-id target). Default: true.
    bool (*instanceIsActive)(const CInstance* instance);
};
extern VMInstanceHooks g_VMInstanceHooks;

// Time sources.
struct VMTimeSourceHooks {
    // True when a time source with that id exists. Default: false.
    bool (*timeSourceExists)(int32_t id);
};
extern VMTimeSourceHooks g_VMTimeSourceHooks;

// Extension packages.
struct VMExtensionHooks {
    // Own index of an extension function (first package that has it), or a
    // negative value. Default: -1.
    int32_t (*extensionFindFunction)(const char* name);
    // True when a script or extension function index names an existing
    // function. Default: the script table and the interpreter's extension
    // hook (Function_IndexExists).
    bool (*functionIndexExists)(int32_t index);
};
extern VMExtensionHooks g_VMExtensionHooks;

// Data structures and the other resource tables behind reference tags.
struct VMResourceHooks {
    // ds_exists with a container type number (1 map, 2 list, 3 stack,
    // 4 queue, 5 grid, 6 priority). Default: false.
    bool (*dsExists)(int32_t index, int32_t type);
    // Current number of slots of the table behind a reference tag (buffers,
    // surfaces, particle types, ...). Default: 0.
    int32_t (*refTableSize)(uint32_t tag);
};
extern VMResourceHooks g_VMResourceHooks;

// The editor's debugger.
struct VMDebuggerHooks {
    bool (*debugIsConnected)();  // Default: false.
    // Hands an error text to the debugger (pending error, break reason -1)
    // and waits in its pause loop until it resumes. Default: nothing.
    void (*debugPauseOnError)(const char* text);
    // The break word at `address` was reached in ctx (a breakpoint, a step
    // stop when stepStop, or a break word in the code itself): the
    // debugger's break handling, its pause loop included. Default: nothing
    // (the code runs on).
    void (*debugBreak)(VMExecContext* ctx, uint64_t address, bool stepStop);
    // The step test at the instruction ctx is about to run: true stops
    // there. Default: false.
    bool (*debugStepStops)(VMExecContext* ctx);
    // Arms the debugger's breakpoints again (after the instruction a break
    // covered has run). Default: nothing.
    void (*debugRearm)();
};
extern VMDebuggerHooks g_VMDebuggerHooks;

// The profiler's samples around builtin calls (kind 0, the builtin index)
// and code runs (kind 1, the code index). A site tests g_VMProfiling alone
// while profiling is off. Defaults: nothing.
constexpr int32_t VM_PROFILE_BUILTIN = 0;
constexpr int32_t VM_PROFILE_CODE = 1;
extern bool g_VMProfiling;
struct VMProfilerHooks {
    void (*begin)(int32_t kind, int32_t id);
    void (*end)();
};
extern VMProfilerHooks g_VMProfilerHooks;
// Opens a sample when profiling is on and closes it when the scope ends,
// also when a script exception leaves it.
class VMProfileScope {
public:
    VMProfileScope(int32_t kind, int32_t id) : m_on(g_VMProfiling) {
        if (m_on) [[unlikely]]
            g_VMProfilerHooks.begin(kind, id);
    }
    ~VMProfileScope() {
        if (m_on) [[unlikely]]
            g_VMProfilerHooks.end();
    }
    VMProfileScope(const VMProfileScope&) = delete;
    VMProfileScope& operator=(const VMProfileScope&) = delete;

private:
    bool m_on;
};

// Input devices.
struct VMInputHooks {
    // Clears every key and mouse-button state. Default: nothing.
    void (*inputClearAll)();
};
extern VMInputHooks g_VMInputHooks;

// The running code, as the interpreter describes and ends it. Installed by
// the interpreter (VM_InstallInterpreterServices).
struct VMRunningCodeHooks {
    // Describes the running code; false when no code runs. Default: false.
    bool (*currentContext)(ErrorContextInfo* out);
    // Ends the code of the context (position = code length, depth 0) and
    // returns the code length. Default: 0.
    int32_t (*endContext)(VMExecContext* context);
};
extern VMRunningCodeHooks g_VMRunningCodeHooks;

// Script exceptions.
struct VMExceptionHooks {
    // Creates the script exception and throws it as a native exception.
    // Default: null (errors are shown instead).
    void (*throwScriptError)(const ScriptErrorInfo& info);
    // Records the exit code the game ends with. Default: nothing.
    void (*setExitCode)(int32_t code);
    // Shuts the game down and ends the process with the exit code (an
    // uncaught script exception); never expected to return. Default: the
    // process ends at once (Platform_ExitProcess).
    void (*endGame)(int code);
};
extern VMExceptionHooks g_VMExceptionHooks;

// Restores every table above, the current event and the pending room (tests).
void VMServices_Reset();
