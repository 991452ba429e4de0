// The link to the editor's debugger: the debug server, the per-frame tick,
// holding and resuming the game, the pause loop of a stopped script,
// stepping, breakpoints written into the loaded bytecode, and the queue of
// short messages for the editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/interpreter/Instruction.h"

class NetSocketWriter;
class CNetServer;
class CCodeBlock;
struct VMExecContext;

// Commands of the editor's requests.
enum DebugCommand : int32_t {
    DebugCmd_FrameUpdate = 1,
    DebugCmd_Symbols = 2,
    DebugCmd_Pause = 3,
    DebugCmd_Resume = 4,
    DebugCmd_Nop = 5,
    DebugCmd_Step = 6,
    DebugCmd_Instances = 7,
    DebugCmd_Structs = 8,
    DebugCmd_Breakpoints = 9,
    DebugCmd_Watches = 10,
    DebugCmd_State = 11,
    DebugCmd_Arrays = 12,
    DebugCmd_DsContents = 13,
    DebugCmd_Restart = 14,
    DebugCmd_MouseInstance = 15,
    DebugCmd_BufferPages = 16,
    DebugCmd_SetDsValue = 17,
    DebugCmd_Textures = 18,
    DebugCmd_Batch = 19,
    DebugCmd_Quit = 20,
    DebugCmd_SymbolFile = 21,
    DebugCmd_LayoutNodes = 22,
    // The first request of a connection: a request string holding the
    // link's token. Nothing else is taken from a connection before it.
    DebugCmd_Token = 0x544B4E31,
};

constexpr uint64_t kDebugFreeAddress = 0xFFFFFFFFu;
constexpr int32_t kDebugBreakpointCount = 256;
constexpr int32_t kDebugMaxMessages = 4096;
constexpr int32_t kDebugFrameSamples = 128;
// Largest number of items one request may list (batches, breakpoints, ids).
constexpr int32_t kDebugMaxBatch = 4096;

struct DebugBreakpoint {
    uint32_t savedWord = 0;
    uint64_t address = kDebugFreeAddress;
    std::vector<uint8_t> condition;
};

struct DebugMessage {
    int32_t kind;
    std::string text;
};

// The link's process-wide state.
struct DebugLinkState {
    CNetServer* server = nullptr;  // the debug server (DbgTCPServer_Server)
    int32_t serverPort = -1;
    bool attached = false;
    bool waitingForDebugger = false;
    bool breakpointsReceived = false;
    bool paused = false;
    bool held = false;
    int32_t stepKind = -1;
    int32_t stepLine = -1;
    const CCodeBlock* stepCode = nullptr;
    const void* stepSelf = nullptr;
    int32_t stepDepth = 0;
    bool restartPending = false;
    bool quitRequested = false;
    int64_t lastTickTime = 0;
    bool pingEnabled = false;
    int32_t pingSocket = -1;
    std::string editorAddress;
    int32_t editorPort = 0;
    int64_t lastPingTime = 0;
    std::vector<float> frameSamples;
    int32_t instanceUnderMouse = -1;
    uint8_t lastMouseButtons = 0;
    std::vector<DebugMessage> messages;
    bool messageOverflow = false;
    std::string pendingError;
    bool framePacing = true;    // cleared by a frame update asking for no pacing
    bool profilingWanted = false;
    DebugBreakpoint breakpoints[kDebugBreakpointCount];
    std::string token;          // this launch's token; empty: no peer is admitted
};
extern DebugLinkState g_DebugLink;

// How the debug server starts.
struct DebugLinkConfig {
    int32_t port = 6502;          // first of five ports tried
    std::string token;            // required: without it the server is not started
    bool loopbackOnly = true;     // listen on the loopback address only
    std::string editorAddress;    // where pings go (empty: no ping socket)
    int32_t editorPort = 0;
};

// Starts the debug server (up to five ports from config.port). False when
// no token was given or no port could be taken; the texts say which.
bool Debug_Start(const DebugLinkConfig& config);
// Destroys the server and the ping socket; frees every breakpoint.
void Debug_Stop();
// Resets every field (tests).
void Debug_Reset();

void Debug_Tick();
// Records the instance under the mouse when a button goes down while held.
void Debug_PickInstanceUnderMouse();
bool Debug_PauseLoop();
void Debug_SetHeld(bool held);
bool Debug_IsConnected();
void Debug_QueueMessage(int32_t kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Takes every queued message and clears the overflow flag (frame update).
std::vector<DebugMessage> Debug_TakeMessages();

// Command 9: the list of breakpoints of a request.
bool Debug_SetBreakpoints(const uint8_t* packet, int32_t length);
void Debug_ArmBreakpoints();
void Debug_RestoreBreakpointWords();
// True when the address is the start of an instruction of a loaded code
// block's bytecode.
bool Debug_IsInstructionStart(uint64_t address);

// The interpreter's break operation: the break word at `breakAddress` was
// reached in `context`. Returns after the pause loop (when it breaks) with
// the code clean at that address; the caller runs the restored instruction
// and then calls Debug_ArmBreakpoints.
void Debug_OnBreak(VMExecContext* context, uint64_t breakAddress);
// The step test before an instruction of the debug loop: true when the
// step stops here (the caller then runs Debug_OnBreak's pause path).
bool Debug_StepStops(const CCodeBlock* code, int32_t line, const void* self, int32_t depth);
// The step test for the instruction `context` is about to run (the
// interpreter's step stops): true stops there.
bool Debug_StepStopsAt(VMExecContext* context);
// A step stop: held, the code clean, the pause loop until the editor acts.
void Debug_OnStepStop(VMExecContext* context);
// Sets the step kind (-1 none) and turns the interpreter's step stops on or
// off with it.
void Debug_SetStepKind(int32_t kind);

// A modal dialog blocks the main thread: a worker polls the debug server
// every 16 ms until the dialog ends (held while it runs). Debug_EndThread
// clears held, stops the worker and waits for it.
void Debug_StartThread();
void Debug_EndThread();
bool Debug_WorkerRunning();

// Command dispatch of the packet protocol.
void ProcessDebugPacket(NetSocketWriter& writer, const uint8_t* packet, int32_t length);

// Evaluates a breakpoint's condition snippet: true breaks (a result above
// 0.5, or a condition that errs, names what this game lacks or cannot be
// read).
bool Debug_EvaluateCondition(const std::vector<uint8_t>& condition);
