// The debugger link's state and everything that changes it.
#include "debug/DebugLink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <thread>

#include "core/DebugOutput.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "network/NetOs.h"
#include "network/Network.h"
#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Lock.h"
#include "platform/Timing.h"
#include "platform/WindowInput.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"

DebugLinkState g_DebugLink;

namespace {
PlatformLock& PingLock() {
    static PlatformLock lock;
    return lock;
}

void SetPaused(bool paused) {
    g_DebugLink.paused = paused;
    g_Game.debuggerPaused = paused;
}

// Where a context stands: its code block, the source line of its position
// (from the code's line table), its self and the total depth. Code without
// line information counts each instruction as its own line (a value below
// -1 so that it never equals a real line or "none").
bool ContextPosition(const VMExecContext* ctx, const CCodeBlock** code, int32_t* line, const void** self, int32_t* depth) {
    VMContextPlace place;
    if (!VM_ContextPlace(ctx, &place)) return false;
    *code = place.code;
    int32_t l = -1;
    if (place.code && place.code->m_lineTable) {
        const CodeLineEntry* entry = Code_LineEntryAt(place.code->m_lineTable, place.position);
        if (entry) l = Debug_SourceLine(entry, place.code->m_sourceText, nullptr);
    }
    *line = l >= 0 ? l : -2 - place.position;
    *self = place.self;
    *depth = place.depth;
    return true;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

void FreeBreakpoints() {
    for (DebugBreakpoint& b : g_DebugLink.breakpoints) {
        // Most slots are free already: every unload walks them all.
        if (b.address == kDebugFreeAddress && b.savedWord == 0 && b.condition.capacity() == 0) continue;
        b = DebugBreakpoint{};
    }
}

// ---- the socket layer's calls ------------------------------------------------------

bool CheckToken(const uint8_t* packet, int32_t length) {
    if (g_DebugLink.token.empty()) return false;
    DebugRequestReader r(packet, size_t(length));
    r.Seek(12);
    const uint32_t command = r.U32();
    std::string token;
    bool present = false;
    if (!r.Ok() || command != uint32_t(DebugCmd_Token) || !r.String(token, present) || !present) return false;
    return ConstantTimeEqual(token, g_DebugLink.token);
}

void OnAttached() {
    if (g_DebugLink.pingSocket >= 0) {
        g_DebugOutputChannel.Printf("DebuggerDestroyIPSocket %d\n", g_DebugLink.pingSocket);
        Network_DestroySocket(g_DebugLink.pingSocket);
        g_DebugLink.pingSocket = -1;
    }
    g_DebugLink.pingEnabled = false;
    g_DebugLink.attached = true;
    g_DebugOutputChannel.Printf("Debugger connected\n");
}

void OnDetached() {
    // The code gets its own words back before the entries go: a detach seen
    // while breakpoints are armed (a modal dialog's worker) must not leave
    // break words behind.
    Debug_RestoreBreakpointWords();
    FreeBreakpoints();
    Debug_SetHeld(false);
    // A step under way ends with the editor: nobody would resume its stop.
    Debug_SetStepKind(-1);
    g_DebugLink.attached = false;
    g_DebugLink.framePacing = true;
    g_DebugLink.profilingWanted = false;
    Profiler_Disable();
}

void PollServer() {
    if (!g_DebugLink.server) return;
    PlatformLockGuard guard(Network_Lock());
    g_DebugLink.server->Poll();
}

// A mouse press while the game is held picks the first active instance of
// the room under the pointer. The window's pending button state is read
// (the frame that would commit it does not run while held); a press is
// taken from it, so that a click whose release came in the same message
// pass counts, and a later click while held counts again.
void PickInstanceUnderMouse() {
    uint8_t buttons = 0;
    for (int32_t b = 1; b < kMouseButtons; ++b) {
        if (g_WindowInput.mouseDown[b] || g_WindowInput.mousePressed[b]) buttons |= uint8_t(1u << b);
        g_WindowInput.mousePressed[b] = 0;
    }
    if (buttons == g_DebugLink.lastMouseButtons) return;
    g_DebugLink.lastMouseButtons = buttons;
    if (!buttons) return;
    g_DebugLink.instanceUnderMouse = -1;
    if (!g_CurrentRoom) return;
    int32_t x = 0, y = 0;
    g_CameraHooks.windowToRoom(float(g_WindowInput.mouseX), float(g_WindowInput.mouseY), &x, &y);
    for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) {
        if (i->IsDestroyed() || i->IsDeactivated()) continue;
        if (g_CollisionHooks.pointInInstance(i, float(x), float(y))) {
            g_DebugLink.instanceUnderMouse = i->id;
            return;
        }
    }
}
}  // namespace

void Debug_Reset() {
    Debug_Stop();
    g_DebugLink = DebugLinkState{};
    g_Game.debuggerPaused = false;
}

bool Debug_Start(const DebugLinkConfig& config) {
    if (g_DebugLink.server) return true;
    if (config.token.empty()) {
        g_DebugOutputChannel.Printf("Debugger link not started: no debugger token was given\n");
        return false;
    }
    g_DebugOutputChannel.Printf("Start debug server2\n");
    Network_StartWinsock();
    CNetServer* server = nullptr;
    int32_t port = config.port;
    for (int32_t attempt = 0; attempt < 5; ++attempt, ++port) {
        g_DebugOutputChannel.Printf("Trying debugger server port: %d\n", port);
        server = new CNetServer(false);
        if (server->Start(eSocketType_tcp, port, 1, true, config.loopbackOnly) == 0) break;
        delete server;
        server = nullptr;
    }
    if (!server) {
        const char* name = NetOs_ErrorName(NetOs_LastError());
        g_DebugOutputChannel.Printf("[DbgServer]Failed\n");
        g_DebugOutputChannel.Printf("Failed due to (%s)\n", name ? name : "unknown");
        g_DebugOutputChannel.Printf("Unable to create DbgTCPServer_Server\n");
        return false;
    }
    g_DebugOutputChannel.Printf("[DbgServer]%d\n", server->listenPort);
    g_DebugLink.server = server;
    g_DebugLink.serverPort = server->listenPort;
    g_DebugLink.token = config.token;
    g_NetworkDebugHooks = NetworkDebugHooks{
        .processPacket = ProcessDebugPacket,
        .attached = OnAttached,
        .detached = OnDetached,
        .checkToken = CheckToken,
    };
    if (!config.editorAddress.empty()) {
        g_DebugOutputChannel.Printf("DebuggerCreateIPSocket\n");
        g_DebugLink.pingSocket = Network_CreateSocket(eSocketType_udp);
        g_DebugLink.pingEnabled = g_DebugLink.pingSocket >= 0;
        g_DebugLink.editorAddress = config.editorAddress;
        g_DebugLink.editorPort = config.editorPort;
    }
    g_DebugLink.waitingForDebugger = true;
    // The frame updates and state replies carry what the game printed.
    g_DebugOutputSinks.captureEnabled = true;
    return true;
}

void Debug_Stop() {
    if (Debug_WorkerRunning()) Debug_EndThread();
    Debug_RestoreBreakpointWords();
    FreeBreakpoints();
    Debug_SetStepKind(-1);
    VM_BreakpointsReset();  // pending traps too: the code is as linked
    if (g_DebugLink.server) {
        PlatformLockGuard guard(Network_Lock());
        delete g_DebugLink.server;
        g_DebugLink.server = nullptr;
    }
    if (g_DebugLink.pingSocket >= 0) Network_DestroySocket(g_DebugLink.pingSocket);
    g_DebugLink.pingSocket = -1;
    g_DebugLink.pingEnabled = false;
    g_DebugLink.attached = false;
    g_DebugLink.serverPort = -1;
    // Nobody is left to resume a hold, and a quit asked of this link is done.
    Debug_SetHeld(false);
    g_DebugLink.quitRequested = false;
    NetworkDebugHooks_Reset();
    g_DebugOutputSinks.captureEnabled = false;
}

bool Debug_IsConnected() { return g_DebugLink.attached; }

void Debug_PickInstanceUnderMouse() { PickInstanceUnderMouse(); }

void Debug_SetHeld(bool held) {
    g_DebugLink.held = held;
    g_DebugLink.stepLine = -1;
    g_DebugLink.stepCode = nullptr;
    g_DebugLink.stepSelf = nullptr;
    SetPaused(held);
    if (held) Profiler_Disable();
}

void Debug_Tick() {
    if (!g_DebugLink.server) return;
    const int64_t now = Timing_GetTime();
    g_DebugLink.lastTickTime = now;
    Debug_RestoreBreakpointWords();
    PollServer();
    if (!g_DebugLink.restartPending) Debug_ArmBreakpoints();
    if (g_DebugLink.waitingForDebugger && !g_DebugLink.paused) g_DebugLink.waitingForDebugger = false;
    if (g_DebugLink.pingEnabled && now > g_DebugLink.lastPingTime + 500000) {
        PlatformLockGuard guard(PingLock());
        g_DebugLink.lastPingTime = now;
        g_DebugOutputChannel.Printf("PingIP %s Port:%d\n", g_DebugLink.editorAddress.c_str(), g_DebugLink.editorPort);
        if (CNetSocket* ping = Network_SocketOfSlot(g_DebugLink.pingSocket)) {
            const int64_t sent = ping->SendTo(g_DebugLink.editorAddress.c_str(), g_DebugLink.editorPort,
                                              reinterpret_cast<const uint8_t*>("LKS:Ping"), 8, true);
            g_OutputChannel.Printf("---sent= %d\n", int32_t(sent));
        }
    }
    // Handles sent while running may be freed by the next frame.
    if (!g_DebugLink.paused) Debug_ForgetHandles();
    if (g_DebugLink.paused) {
        PickInstanceUnderMouse();
    } else if (g_DebugLink.frameSamples.size() < size_t(kDebugFrameSamples)) {
        g_DebugLink.frameSamples.push_back(float(g_FrameTiming.fps));
    }
    if (!g_DebugLink.attached && g_DebugLink.quitRequested) {
        g_DebugOutputChannel.Printf("Killing debug server\n");
        g_DebugLink.quitRequested = false;
        Debug_Stop();
    }
}

bool Debug_PauseLoop() {
    SetPaused(true);
    // The game runs again once the loop ends: handles sent meanwhile go.
    struct ForgetOnExit {
        ~ForgetOnExit() { Debug_ForgetHandles(); }
    } forget;
    for (;;) {
        PickInstanceUnderMouse();
        g_DebugLink.lastTickTime = Timing_GetTime();
        MessagePump_Process();
        PollServer();
        if (g_DebugLink.stepKind >= 0) return true;
        if (!g_DebugLink.paused) return false;
        if (App_QuitRequested()) return false;
        if (!g_DebugLink.server) return false;
    }
}

void Debug_QueueMessage(int32_t kind, const char* fmt, ...) {
    if (int32_t(g_DebugLink.messages.size()) >= kDebugMaxMessages) {
        g_DebugLink.messageOverflow = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    g_DebugLink.messages.push_back(DebugMessage{kind, text});
}

std::vector<DebugMessage> Debug_TakeMessages() {
    std::vector<DebugMessage> out;
    out.swap(g_DebugLink.messages);
    g_DebugLink.messageOverflow = false;
    return out;
}

// ---- breakpoints -----------------------------------------------------------------------

bool Debug_IsInstructionStart(uint64_t address) {
    // Every live code block (events, scripts, room code, functions).
    for (const CCodeBlock* block = Code_LiveListHead(); block; block = block->m_next) {
        if (!block->m_body || !block->m_body->bytecode || block->m_body->length <= 0) continue;
        const uint64_t start = reinterpret_cast<uintptr_t>(block->m_body->bytecode);
        const uint64_t length = uint64_t(block->m_body->length);
        if (address < start || address >= start + length) continue;
        const uint64_t offset = address - start;
        if (offset % 4 != 0) return false;
        // Walk the instructions from the start of the body.
        uint64_t pos = 0;
        while (pos < offset) {
            if (pos + 4 > length) return false;
            uint32_t word;
            std::memcpy(&word, block->m_body->bytecode + pos, 4);
            pos += VM_InstructionSize(word);
        }
        return pos == offset;
    }
    return false;
}

bool Debug_SetBreakpoints(const uint8_t* packet, int32_t length) {
    DebugRequestReader r(packet, size_t(length));
    r.Seek(16);
    const uint32_t n = r.U32();
    // Each item is at least 16 bytes: the count must fit the packet.
    if (!r.Ok() || n > uint32_t(kDebugMaxBatch) || !r.CanHold(n, 16)) return false;
    struct Item {
        uint64_t address;
        uint32_t set;
        std::vector<uint8_t> condition;
    };
    std::vector<Item> items;
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        Item it;
        it.address = r.U64();
        it.set = r.U32();
        const uint32_t c = r.U32();
        const uint8_t* cond = r.Take(c);
        if (!r.Ok()) return false;
        it.condition.assign(cond, cond + c);
        items.push_back(std::move(it));
    }
    g_DebugLink.breakpointsReceived = true;
    for (Item& it : items) {
        if (!it.set) {
            for (DebugBreakpoint& b : g_DebugLink.breakpoints) {
                if (b.address == it.address && b.address != kDebugFreeAddress) {
                    b = DebugBreakpoint{};
                    break;
                }
            }
            continue;
        }
        bool exists = false;
        for (const DebugBreakpoint& b : g_DebugLink.breakpoints) exists = exists || b.address == it.address;
        if (exists) continue;
        // Only instruction starts of loaded code take a break word.
        if (!Debug_IsInstructionStart(it.address)) {
            g_DebugOutputChannel.Printf("Breakpoint at 0x%llx refused: not an instruction of the loaded code\n",
                                        static_cast<unsigned long long>(it.address));
            continue;
        }
        // A condition is kept as the editor sent it: it is read, patched
        // and checked like game code each time it is evaluated.
        for (DebugBreakpoint& b : g_DebugLink.breakpoints) {
            if (b.address != kDebugFreeAddress) continue;
            b.address = it.address;
            b.condition = std::move(it.condition);
            std::memcpy(&b.savedWord, reinterpret_cast<const void*>(uintptr_t(it.address)), 4);
            break;
        }
    }
    return true;
}

// The break word goes into the interpreter's linked copy of the code (the
// copy that runs); the loaded bytes themselves stay as the game file has
// them, so the saved word is always the instruction found there.
void Debug_ArmBreakpoints() {
    if (g_DebugLink.restartPending) return;
    for (const DebugBreakpoint& b : g_DebugLink.breakpoints) {
        if (b.address == kDebugFreeAddress) continue;
        VM_BreakpointArm(b.address);
    }
}

void Debug_RestoreBreakpointWords() {
    for (const DebugBreakpoint& b : g_DebugLink.breakpoints) {
        if (b.address == kDebugFreeAddress) continue;
        VM_BreakpointDisarm(b.address);
    }
}

void Debug_OnBreak(VMExecContext* context, uint64_t breakAddress) {
    // The code is clean while a condition runs: code it calls stops nowhere.
    Debug_RestoreBreakpointWords();
    bool stop = true;
    for (const DebugBreakpoint& b : g_DebugLink.breakpoints) {
        if (b.address != breakAddress || b.address == kDebugFreeAddress) continue;
        if (!b.condition.empty()) stop = Debug_EvaluateCondition(b.condition);
        break;
    }
    if (stop) {
        g_DebugLink.held = true;
        Profiler_Disable();
        // A step under way ends at a breakpoint that stops (else the pause
        // loop would return at once and the game would not stop).
        Debug_SetStepKind(-1);
    }
    Debug_RestoreBreakpointWords();
    if (stop && g_DebugLink.server) Debug_PauseLoop();
}

void Debug_OnStepStop(VMExecContext*) {
    g_DebugLink.held = true;
    Profiler_Disable();
    Debug_RestoreBreakpointWords();
    if (g_DebugLink.server) Debug_PauseLoop();
}

bool Debug_StepStopsAt(VMExecContext* context) {
    const CCodeBlock* code = nullptr;
    int32_t line = -1, depth = 0;
    const void* self = nullptr;
    if (g_DebugLink.stepKind < 0 || !ContextPosition(context, &code, &line, &self, &depth)) return false;
    return Debug_StepStops(code, line, self, depth);
}

void Debug_SetStepKind(int32_t kind) {
    g_DebugLink.stepKind = kind;
    VM_SetStepStops(kind >= 0);
}

bool Debug_StepStops(const CCodeBlock* code, int32_t line, const void* self, int32_t depth) {
    const DebugLinkState& s = g_DebugLink;
    if (s.stepKind < 0) return false;
    if (code == s.stepCode && line == s.stepLine && self == s.stepSelf) return false;
    bool stops;
    if (s.stepKind == 0) stops = true;
    else stops = s.stepDepth >= depth && (s.stepKind != 2 || code != s.stepCode || self != s.stepSelf);
    if (stops) Debug_SetStepKind(-1);
    return stops;
}

// ---- state commands --------------------------------------------------------------------

void Debug_CommandStep(int32_t kind) {
    const CCodeBlock* code = nullptr;
    int32_t line = -1, depth = 0;
    const void* self = nullptr;
    if (ContextPosition(VM_CurrentContext(), &code, &line, &self, &depth)) {
        g_DebugLink.stepLine = line;
        g_DebugLink.stepCode = code;
        g_DebugLink.stepSelf = self;
        g_DebugLink.stepDepth = depth;
    } else {
        g_DebugLink.stepLine = -1;
        g_DebugLink.stepCode = nullptr;
        g_DebugLink.stepSelf = nullptr;
        g_DebugLink.stepDepth = 0;
    }
    SetPaused(false);
    Debug_SetStepKind(kind);
}

void Debug_CommandRestart() {
    g_DebugLink.restartPending = true;
    g_Game.debuggerRestart = true;
    Debug_RestoreBreakpointWords();
    g_PendingRoom = PENDING_ROOM_RESTART;
    Debug_QueueMessage(2, "Game restarted");
    if (g_DebugLink.paused) Debug_SetHeld(false);
}

void Debug_CommandQuit() {
    g_DebugLink.quitRequested = true;
    g_DebugOutputChannel.Printf("Got Debugger quit command\n");
    // The editor's stop button ends the game, held or running: the main
    // loop ends after its pass (the pause loop at once) and the game's end
    // runs as for a closed window; a held game is let go for it.
    App_Quit();
    if (g_DebugLink.paused) Debug_SetHeld(false);
}

void Debug_RestartDone() {
    g_DebugLink.restartPending = false;
    Debug_ArmBreakpoints();
}

// ---- the worker of modal dialogs ------------------------------------------------------

namespace {
std::thread g_worker;
std::atomic<bool> g_workerStop{false};

void Debug_WorkerThreadProc() {
    PollServer();
    while (!g_workerStop.load()) {
        Platform_Sleep(16);
        PollServer();
    }
}
}  // namespace

void Debug_StartThread() {
    g_DebugLink.held = true;
    Profiler_Disable();
    if (g_worker.joinable()) return;
    g_workerStop = false;
    g_worker = std::thread(Debug_WorkerThreadProc);
}

void Debug_EndThread() {
    g_DebugLink.held = false;
    if (!g_worker.joinable()) return;
    g_workerStop = true;
    g_worker.join();
}

bool Debug_WorkerRunning() { return g_worker.joinable(); }
