/*
 * Turns script failures into a report that says where they happened, then delivers it through the
 * script exception hook or through the display path with dialog, log line and abort. The raisers
 * format into a fixed buffer and pass the text to Error_Report, which adds the action number,
 * event header and call stack of the running context. g_ErrorState steers the stages: suppression
 * stops the raisers before they format, and the aborting flag drops later displays. The hook
 * tables must be filled before the first report, since only throwScriptError is tested for null.
 * The last part walks the VM stack to give call stacks as text or as a script array.
 */
#include "vm/Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "vm/ArgReaders.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Interpreter.h"

ErrorState g_ErrorState;

namespace {

RValue g_lastError = RValue_MakeUndefined();

// vsnprintf into a fixed buffer; longer texts are cut.
void FormatInto(char* buffer, size_t size, const char* fmt, va_list ap) {
    if (size == 0) return;
    int n = std::vsnprintf(buffer, size, fmt ? fmt : "", ap);
    // A negative result is a formatting failure that leaves the content unspecified, so the buffer
    // is emptied. A text that is too long has already been cut and terminated by vsnprintf.
    if (n < 0) buffer[0] = '\0';
}

std::string FormatString(const char* fmt, va_list ap) {
    va_list copy;
    // Measuring uses up a va_list, so the first pass runs on a copy and leaves ap for the second.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt ? fmt : "", copy);
    va_end(copy);
    // A null fmt was measured as "" and leaves here, so the second pass gets a non-null format.
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Printf(const char* fmt, ...) VORREL_PRINTF(1, 2);
std::string Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatString(fmt, ap);
    va_end(ap);
    return s;
}

// The action number: the current action index + 1, unless a position or
// frame name is that of object event code ("lkl_Object_..."), whose trailing
// decimal digits are the number.
int32_t ActionNumberFor(const ErrorContextInfo& ctx, bool hasContext) {
    int32_t action = g_CurrentEvent.actionIndex + 1;
    if (!hasContext) return action;
    // The position name is tried first, then the stack in its order, and a later match overwrites
    // an earlier one, so the last matching entry decides. A name such as
    // "lkl_Object_oDoor_Step_12" gives 12; a matching name without trailing digits gives 0.
    auto apply = [&action](const std::string& name) {
        static constexpr char kPrefix[] = "lkl_Object_";
        if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
        size_t end = name.size();
        size_t start = end;
        while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
        int64_t number = 0;
        // Stopping once the number passes INT32_MAX keeps the int64 from overflowing: 99999999999
        // stops at 9999999999, after ten digits, and is then clamped to 2147483647.
        for (size_t i = start; i < end && number <= INT32_MAX; ++i) number = number * 10 + (name[i] - '0');
        action = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
    };
    apply(ctx.positionName);
    for (const ErrorStackEntry& e : ctx.stack) apply(e.name);
    return action;
}

std::vector<std::string> CallStackLines(const ErrorContextInfo& ctx) {
    std::vector<std::string> lines;
    lines.reserve(ctx.stack.size());
    for (const ErrorStackEntry& e : ctx.stack) {
        if (e.isContext) {
            lines.push_back(Printf("%s (line %d)", e.name.c_str(), e.line));
        } else if (e.hasLineInfo) {
            lines.push_back(Printf("%s (line %d) - %s", e.name.c_str(), e.line, e.lineText.c_str()));
        } else {
            lines.push_back(e.name);
        }
    }
    return lines;
}

const char* OrUndefined(const char* name) { return name ? name : "<undefined>"; }

// The event type picks the wording. The action number appears only in the timeline and default
// forms; the others place the error by room, shader or engine step. Null names are replaced first,
// because passing null to %s is undefined.
std::string ReportHeader(const char* text, int32_t action) {
    std::vector<char> header(ERROR_HEADER_BUFFER);
    const CurrentEventState& ev = g_CurrentEvent;
    switch (ev.eventType) {
    case EVENT_TYPE_ROOM_CREATION:
        std::snprintf(header.data(), header.size(), "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                      OrUndefined(g_VMInstanceHooks.roomName(ev.roomIndex)), text);
        break;
    case EVENT_TYPE_SHADER_COMPILATION:
        std::snprintf(header.data(), header.size(), "%s%s\n\n\n%s\n",
                      ev.shaderStage == 1 ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                          : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                      ev.shaderName ? ev.shaderName : "", text);
        break;
    case EVENT_TYPE_ENGINE:
        std::snprintf(header.data(), header.size(), "ERROR in %s:\n%s", ev.engineStep ? ev.engineStep : "the engine",
                      text);
        break;
    case EVENT_TYPE_TIMELINE:
        std::snprintf(header.data(), header.size(), "ERROR in action number %d\nat time step%d of time line %s:\n%s",
                      action, ev.eventNumber, OrUndefined(g_VMGameDataHooks.timelineName(ev.timelineIndex)), text);
        break;
    default: {
        const char* eventName = g_VMInstanceHooks.eventCurrentName();
        std::snprintf(header.data(), header.size(), "ERROR in action number %d\nof %s for object %s:\n%s", action,
                      eventName ? eventName : "", OrUndefined(g_VMGameDataHooks.objectName(ev.objectIndex)), text);
        break;
    }
    }
    return std::string(header.data());
}

}  // namespace

// ---- raisers ------------------------------------------------------------------

void Error_Raise(const char* fmt, ...) {
    if (g_ErrorState.suppressed) {
        // The flag is the only trace left, so code that suppresses errors has to test it to learn
        // that something failed.
        g_ErrorState.errorWhileSuppressed = true;
        return;
    }
    char buffer[ERROR_MESSAGE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    Error_Report(buffer);
}

int32_t VM_Error(VMExecContext* context, const char* fmt, ...) {
    g_ErrorState.errorWhileSuppressed = true;
    if (g_ErrorState.suppressed) return g_VMRunningCodeHooks.endContext(context);
    char buffer[ERROR_MESSAGE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    Error_Report(buffer);
    // Reached when Error_Report returns instead of throwing. The process ends here, which is why
    // this path has no return value.
    Platform_ExitProcess(-1);
}

void Error_Warn(const char* fmt, ...) {
    char buffer[ERROR_MESSAGE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    // The finished message goes through "%s", since a percent sign in it would otherwise be read
    // as a directive. While errors are suppressed this path just sets the flag, whereas the plain
    // warning below is still printed.
    if (g_ErrorState.warningsAreErrors) {
        Error_Raise("%s", buffer);
        return;
    }
    ErrorContextInfo ctx;
    const bool running = g_VMRunningCodeHooks.currentContext(&ctx);
    // This may point into ctx.scriptName, so ctx has to live until the line is printed. With no
    // script running the line reads "Warning! - <unknown>(0) : text".
    const char* script = (running && !ctx.scriptName.empty()) ? ctx.scriptName.c_str() : "<unknown>";
    const int32_t line = (running && ctx.hasLineInfo) ? ctx.line : 0;
    VMOutput_Main(Printf("Warning! - %s(%d) : %s\n", script, line, buffer).c_str());
}

void Debug_Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = FormatString(fmt, ap);
    va_end(ap);
    VMOutput_Debug(text.c_str());
}

// ---- report -------------------------------------------------------------------

void Error_Report(const char* text) {
    if (!text) text = "";
    ErrorContextInfo ctx;
    const bool hasContext = g_VMRunningCodeHooks.currentContext(&ctx) && ctx.present;
    const int32_t action = ActionNumberFor(ctx, hasContext);
    std::vector<std::string> stack = hasContext ? CallStackLines(ctx) : std::vector<std::string>();
    const std::string header = ReportHeader(text, action);

    // The report is completed before the way of delivery is chosen, because the exception's long
    // message and the shown report are the same text.
    CollectingOutputChannel report(ERROR_REPORT_CAPACITY);
    report.Printf("%s\n", header.c_str());
    if (hasContext) {
        if (ctx.hasLineInfo) {
            report.Printf(" at %s (line %d) - %s\n", ctx.positionName.c_str(), ctx.line, ctx.lineText.c_str());
        } else {
            report.Printf("at %s\n", ctx.scriptName.c_str());
        }
    }

    // The exception needs all three conditions. Before the user names are loaded, off the main
    // thread or without the hook, the report is shown instead and aborts the game.
    if (Variable_UserNamesLoaded() && Thread_IsMain() && g_VMExceptionHooks.throwScriptError) {
        ScriptErrorInfo info;
        CScriptObject* global = g_VMGameDataHooks.globalStruct();
        info.self = hasContext ? ctx.self : global;
        info.other = hasContext ? ctx.other : global;
        info.message = text;
        info.longMessage = report.GetText();
        info.script = !ctx.positionName.empty() ? ctx.positionName.c_str()
                      : !ctx.scriptName.empty() ? ctx.scriptName.c_str()
                                                : "unknown";
        info.line = ctx.line;
        // This points to a local vector that is gone once this function is left, so the hook has
        // to copy the lines it wants to keep.
        info.stacktrace = &stack;
        g_VMExceptionHooks.throwScriptError(info);
        return;
    }
    Error_Show(report.GetText(), true);
}

void Error_Show(const char* report, bool abort) {
    // Once an abort has begun, later reports open no dialog and leave the last error text as it
    // was.
    if (g_ErrorState.aborting) return;
    if (!report) report = "";
    if (g_ErrorState.abortOnEveryError) abort = true;
    if (!g_ErrorState.headless && g_ErrorState.dialogsEnabled) {
        // If the abort is already decided, the dialog offers no ignore choice and its answer is
        // unused; otherwise the answer decides. When no dialog may run, abort keeps the value it
        // had.
        if (abort) {
            ErrorDialog_Run(report, false);
        } else {
            abort = ErrorDialog_Run(report, true);
        }
    }
    g_VMInputHooks.inputClearAll();
    Error_SetLastText(report);
    if (!g_ErrorState.suppressed) VMOutput_Main((std::string("ERROR!!! :: ") + report + "\n").c_str());
    g_ErrorState.errorOccurred = true;
    if (abort) {
        // Set before App_Quit, so that an error raised during the shutdown is dropped by the test
        // at the top.
        g_ErrorState.aborting = true;
        g_PendingRoom = PENDING_ROOM_ABORT;
        App_Quit();
    }
}

const char* Error_LastText() { return RValue_GetStringText(&g_lastError); }

void Error_SetLastText(const char* text) { RValue_SetString(&g_lastError, text ? text : ""); }

void Error_ResetState() {
    // This also puts dialogsEnabled and headless back to their defaults, so command-line choices
    // must be applied again afterwards. An ErrorSuppressScope still alive here writes its saved
    // value back when it ends.
    g_ErrorState = ErrorState{};
    RValue_Free(&g_lastError);
    g_lastError = RValue_MakeUndefined();
}

// ---- dialog -------------------------------------------------------------------

std::string ErrorDialog_FormatText(const char* text) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    // Only tabs can push the output past this limit, as other characters grow to two at most and
    // the rule line takes 47. For example, 100 tabs make 47 + 700 = 747 characters, which are cut
    // to 455.
    const size_t working = 2 * length + 256;
    std::string out = "\r\n";
    out.append(43, '_');
    out.append("\r\n");
    std::string line;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == '\t') {
            line.append(7, ' ');
        } else if (c == '\r' || c == '\n') {
            out.append(line);
            out.append("\r\n");
            line.clear();
            // Two neighbouring line-end characters count as one break, whichever they are, so CR
            // LF is not doubled and "\n\n\n" gives two breaks. Reading p[1] stays in bounds
            // because the terminator follows the last character.
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else {
            line.push_back(c);
        }
    }
    out.append(line);
    // The working buffer holds the text and its terminator.
    if (out.size() > working - 1) out.resize(working - 1);
    return out;
}

bool ErrorDialog_Run(const char* text, bool showIgnore) {
    const std::string dialogText = ErrorDialog_FormatText(text);
    // With a debugger attached no dialog opens and the answer is "not Abort"; a caller that had
    // already decided to abort still does so.
    if (g_VMDebuggerHooks.debugIsConnected()) {
        g_VMDebuggerHooks.debugPauseOnError(dialogText.c_str());
        return false;
    }
    if (g_ErrorState.breakOnError) Platform_DebugBreak();
    Platform_Sleep(100);
    MessagePump_Process();
    Platform_Sleep(100);
    MessagePump_Process();
    return Platform_ErrorDialog(dialogText.c_str(), showIgnore) == DialogAnswer::Abort;
}

// ---- collecting channel -------------------------------------------------------

CollectingOutputChannel::CollectingOutputChannel(uint32_t capacity)
    : OutputChannel(LOG_SELECTOR_OUTPUT), m_capacity(capacity) {}

CollectingOutputChannel::~CollectingOutputChannel() { MEM_FREE(m_text); }

const char* CollectingOutputChannel::Append(const char* piece) {
    if (!piece) piece = "";
    const uint64_t add = std::strlen(piece);
    // The first append allocates the starting capacity if the piece fits. Later growth adds the
    // piece plus 1024: at length 102000 of 102400, a piece of 500 raises the capacity to 103924.
    // Growing can move the text, so pointers returned earlier may become stale.
    if (!m_text || uint64_t{m_length} + add + 2 >= m_capacity) {
        uint64_t capacity = m_capacity;
        if (m_text || uint64_t{m_length} + add + 2 >= capacity) capacity += add + 1024;
        // On failure the collected text stays unchanged and the result points at its terminator,
        // so the caller sees an empty string.
        if (capacity > UINT32_MAX) return GetText() + m_length;
        char* grown = static_cast<char*>(MEM_REALLOC(m_text, capacity));
        if (!grown) return GetText() + m_length;
        m_text = grown;
        m_capacity = static_cast<uint32_t>(capacity);
    }
    char* at = m_text + m_length;
    std::memcpy(at, piece, add + 1);
    m_length += static_cast<uint32_t>(add);
    return at;
}

const char* CollectingOutputChannel::Printf(const char* fmt, ...) {
    std::vector<char> scratch(COLLECTING_PRINTF_BUFFER);
    va_list ap;
    va_start(ap, fmt);
    FormatInto(scratch.data(), scratch.size(), fmt, ap);
    va_end(ap);
    return Append(scratch.data());
}

int32_t CollectingOutputChannel::VPrintf(const char* fmt, va_list args) {
    std::vector<char> scratch(COLLECTING_PRINTF_BUFFER);
    FormatInto(scratch.data(), scratch.size(), fmt, args);
    const uint32_t before = m_length;
    Append(scratch.data());
    // Taken from the length change, so it is 0 when the append could not grow the buffer.
    return static_cast<int32_t>(m_length - before);
}

// ---- call-stack texts ------------------------------------------------------------

namespace {
// The source line of a position of a code block; false without a line table
// entry there.
bool StackLine(const CCodeBlock* code, int32_t position, int32_t* line) {
    // The line is written only on success; on failure the caller's own preset stays in place.
    if (!code || !code->m_lineTable) return false;
    const CodeLineEntry* entry = Code_LineEntryAt(code->m_lineTable, position);
    if (!entry) return false;
    *line = Debug_SourceLine(entry, code->m_sourceText, nullptr);
    return true;
}

const char* StackName(const VMStackEntry& e) { return e.code && e.code->m_name ? e.code->m_name : ""; }
}  // namespace

std::string Debug_BuildCallstack() {
    std::string text;
    const int32_t n = VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            std::string& out = *static_cast<std::string*>(user);
            int32_t line = -1;
            if (!StackLine(e.code, e.linePosition, &line)) line = -1;
            out.append(StackName(e)).append(":").append(std::to_string(line)).append("\n");
            return true;
        },
        &text, INT32_MAX);
    if (n == 0) return "allocated_outside_vm:-1";
    return text;
}

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int64_t maximum = 100;
    if (argc > 0) maximum = ZBGetInt64(args, 0);
    // A negative maximum counts as 0, which yields an array holding just the closing 0.
    if (maximum < 0) maximum = 0;
    const int64_t total = VM_TotalDepth();
    const int64_t n = total < maximum ? total : maximum;
    struct Walk {
        std::vector<std::string> lines;
        int64_t limit;
    } walk{{}, n};
    VM_WalkStack(
        [](const VMStackEntry& e, void* user) {
            Walk& w = *static_cast<Walk*>(user);
            if (int64_t(w.lines.size()) >= w.limit) return false;
            int32_t line = 0;
            std::string entry = StackName(e);
            if (StackLine(e.code, e.linePosition, &line)) entry.append(":").append(std::to_string(line));
            w.lines.push_back(std::move(entry));
            return true;
        },
        &walk, INT32_MAX);
    // A pair with null text stands for its number, so the extra last pair becomes the closing 0.
    // With 7 entries on the stack and a maximum of 3, the array has 3 texts and the 0.
    std::vector<RealTextPair> pairs(size_t(n) + 1, RealTextPair{0.0, nullptr});
    // The pairs borrow the characters of walk.lines, so they are taken only after the vector has
    // stopped growing; a reallocation could move short strings.
    for (size_t i = 0; i < walk.lines.size() && i < size_t(n); ++i) pairs[i].text = walk.lines[i].c_str();
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    Array_CreateFromPairs(&result, int64_t(pairs.size()), pairs.data());
}
