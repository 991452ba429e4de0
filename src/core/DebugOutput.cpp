/*
 * Formats each message into a stack buffer, then delivers it under one lock to the sinks enabled
 * in g_DebugOutputSinks, which both printing channels share. The channels differ only in the log
 * selector passed to AppendToLog. Captured text gathers in a buffer made on first use until it is
 * taken, cleared or freed by a reset.
 */
#include "core/DebugOutput.h"

#include <cstring>
#include <mutex>

#include "core/MemoryManager.h"
#include "platform/DebugSinks.h"

constinit PrintOutputChannel g_OutputChannel(LOG_SELECTOR_OUTPUT);
constinit PrintOutputChannel g_DebugOutputChannel(LOG_SELECTOR_DEBUGOUTPUT);
constinit NullOutputChannel g_NullOutputChannel;
OutputChannel* g_StartupTraceChannel = &g_NullOutputChannel;

DebugOutputSinks g_DebugOutputSinks;

namespace {
// Any thread may print: one message at a time reaches the sinks, so lines
// never interleave and the capture buffer is never written by two threads.
// Recursive, because a sink (the overlay callback) may print itself.
std::recursive_mutex g_sinkLock;
}  // namespace

int32_t OutputChannel::Printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t result = VPrintf(fmt, args);
    va_end(args);
    return result;
}

namespace {

void Capture(const char* message, size_t length) {
    DebugOutputSinks& s = g_DebugOutputSinks;
    if (!s.captureBuffer) {
        s.captureBuffer = static_cast<char*>(
            MemoryManager_Alloc(DEBUGOUTPUT_CAPTURE_SIZE, __FILE__, __LINE__, true));
        s.capturedLength = 0;
        if (!s.captureBuffer) return;
    }
    // A message goes in whole or not at all: with 32000 bytes held, 766 more fit (32766 < 32767)
    // and 767 do not. A shorter one may still fit later.
    if (uint64_t(s.capturedLength) + length < DEBUGOUTPUT_CAPTURE_SIZE - 1) {
        std::memcpy(s.captureBuffer + s.capturedLength, message, length + 1);
        s.capturedLength += static_cast<uint32_t>(length);
    }
}

// A message cut to the buffer keeps the line end its whole text has, so
// that the next message starts a line of its own.
void KeepLineEnd(char* message, size_t size, size_t whole, const char* fmt, va_list args) {
    // Formats again in full, since the cut buffer no longer holds the text's end. For 5000
    // characters ending in "\r\n" and a size of 4096, end is 2 and bytes 4093 and 4094 are
    // overwritten; the NUL at 4095 stays.
    std::string full(whole + 1, '\0');
    if (std::vsnprintf(full.data(), full.size(), fmt, args) != int(whole) || whole < 2) return;
    size_t end = 0;
    while (end < 2 && (full[whole - 1 - end] == '\n' || full[whole - 1 - end] == '\r')) ++end;
    std::memcpy(message + size - 1 - end, full.data() + whole - end, end);
}

void AppendToLog(uint8_t selector, const char* message) {
    if (selector > 1) return;
    DebugOutputSinks& s = g_DebugOutputSinks;
    if (!s.logEnabled[selector] || s.logPath[selector].empty()) return;
    // Opened and closed per message, so a new path applies from the next message on.
    std::FILE* f = Platform_OpenFileUtf8(s.logPath[selector].c_str(), "a+");
    if (!f) return;
    std::fprintf(f, "%s", message);
    std::fclose(f);
}

}  // namespace

std::string DebugOutput_NormaliseLineEnds(const char* text) {
    std::string out;
    if (!text) return out;
    size_t n = std::strlen(text);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        // At the last character, text[i + 1] is the terminating NUL, so no pair matches. "\n\r\n"
        // gives two line ends: the pair, then the lone "\n".
        if ((c == '\r' && text[i + 1] == '\n') || (c == '\n' && text[i + 1] == '\r')) {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int32_t PrintOutputChannel::VPrintf(const char* fmt, va_list args) {
    if (!fmt) return 0;
    char message[DEBUGOUTPUT_MESSAGE_BUFFER];
    va_list again;
    // The first vsnprintf uses up args; KeepLineEnd needs a fresh list for its second pass.
    va_copy(again, args);
    int n = std::vsnprintf(message, sizeof message, fmt, args);
    if (n < 0) message[0] = '\0';
    // vsnprintf returns the uncut length, so 4096 or more means the text was cut.
    if (n >= int(sizeof message)) KeepLineEnd(message, sizeof message, size_t(n), fmt, again);
    va_end(again);
    size_t length = std::strlen(message);

    std::lock_guard<std::recursive_mutex> lock(g_sinkLock);
    DebugOutputSinks& s = g_DebugOutputSinks;
    if (s.captureEnabled) Capture(message, length);
    // Runs with the lock held: a message the callback prints reaches its sinks before this one
    // goes on to the debugger, log and standard output.
    if (s.callback) s.callback(message);
    if (s.debuggerOutput) Platform_DebuggerOutput(message);
    AppendToLog(LogSelector(), message);
    if (s.standardOutputSuppressed) return 0;
    std::FILE* out = s.standardOutput ? s.standardOutput : stdout;
    std::string copy = DebugOutput_NormaliseLineEnds(message);
    std::fputs(copy.c_str(), out);
    return std::fflush(out);
}

void DebugOutput_SetLogFile(uint8_t selector, const char* path) {
    if (selector > 1) return;
    g_DebugOutputSinks.logEnabled[selector] = path != nullptr;
    g_DebugOutputSinks.logPath[selector] = path ? path : "";
}

// Points into the live buffer: later captures change the text, and DebugOutput_ResetSinks frees
// it.
const char* DebugOutput_CapturedText() {
    return g_DebugOutputSinks.captureBuffer ? g_DebugOutputSinks.captureBuffer : "";
}

void DebugOutput_ClearCapture() {
    std::lock_guard<std::recursive_mutex> lock(g_sinkLock);
    // Readers stop at the NUL while Capture appends at capturedLength, so both are reset together.
    if (g_DebugOutputSinks.captureBuffer) g_DebugOutputSinks.captureBuffer[0] = '\0';
    g_DebugOutputSinks.capturedLength = 0;
}

bool DebugOutput_TakeCapture(std::string* text) {
    std::lock_guard<std::recursive_mutex> lock(g_sinkLock);
    DebugOutputSinks& s = g_DebugOutputSinks;
    if (!s.captureBuffer) return false;
    text->assign(s.captureBuffer, s.capturedLength < DEBUGOUTPUT_CAPTURE_SIZE ? s.capturedLength : 0);
    s.captureBuffer[0] = '\0';
    s.capturedLength = 0;
    return true;
}

void DebugOutput_ResetSinks() {
    std::lock_guard<std::recursive_mutex> lock(g_sinkLock);
    // Freed first, because the assignment below overwrites the only pointer to it.
    if (g_DebugOutputSinks.captureBuffer) MemoryManager_Free(g_DebugOutputSinks.captureBuffer);
    g_DebugOutputSinks = DebugOutputSinks();
    g_StartupTraceChannel = &g_NullOutputChannel;
}
