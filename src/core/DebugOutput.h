// Debug output channels: every log and diagnostic line of the runtime goes
// through one of these. A printing channel formats the message once and
// hands it to up to five sinks: the in-memory capture buffer that the
// debugger link forwards, the debug overlay's callback, the system debugger,
// the channel's log file and standard output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#define DEBUGOUTPUT_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Which log file a channel appends to.
constexpr uint8_t LOG_SELECTOR_OUTPUT = 0;       // file of -output
constexpr uint8_t LOG_SELECTOR_DEBUGOUTPUT = 1;  // file of -debugoutput

// Largest formatted message: longer ones are cut to this many bytes - 1.
constexpr size_t DEBUGOUTPUT_MESSAGE_BUFFER = 4096;
// Size of the capture buffer; a message that would not leave room for the
// terminating NUL below its last byte is left out of the capture.
constexpr uint32_t DEBUGOUTPUT_CAPTURE_SIZE = 32768;

class OutputChannel {
public:
    constexpr explicit OutputChannel(uint8_t logSelector) : m_logSelector(logSelector) {}
    virtual ~OutputChannel() = default;
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;

    virtual bool IsEnabled() const { return true; }
    // Formats and delivers a message; the result is that of the last sink.
    int32_t Printf(const char* fmt, ...) DEBUGOUTPUT_PRINTF(2, 3);
    virtual int32_t VPrintf(const char* fmt, va_list args) = 0;

    uint8_t LogSelector() const { return m_logSelector; }

private:
    uint8_t m_logSelector;
};

// Discards everything.
class NullOutputChannel final : public OutputChannel {
public:
    constexpr NullOutputChannel() : OutputChannel(LOG_SELECTOR_OUTPUT) {}
    int32_t VPrintf(const char* fmt, va_list args) override { return 0; }
};

class PrintOutputChannel final : public OutputChannel {
public:
    constexpr explicit PrintOutputChannel(uint8_t logSelector) : OutputChannel(logSelector) {}
    int32_t VPrintf(const char* fmt, va_list args) override;
};

// The main channel (start-up and loading logs, errors, warnings, the memory
// report) and the secondary one (diagnostics).
extern PrintOutputChannel g_OutputChannel;
extern PrintOutputChannel g_DebugOutputChannel;
extern NullOutputChannel g_NullOutputChannel;
// The start-up trace channel: silent unless -debugoutput made it print.
extern OutputChannel* g_StartupTraceChannel;

// Sink state shared by every printing channel. Printing holds the sinks'
// lock; settings are changed on the main thread.
struct DebugOutputSinks {
    bool captureEnabled = false;
    char* captureBuffer = nullptr;  // DEBUGOUTPUT_CAPTURE_SIZE bytes, made on first capture
    uint32_t capturedLength = 0;
    void (*callback)(const char* text) = nullptr;  // debug overlay
    bool debuggerOutput = false;                   // -outputdebugstring, debug_event
    bool logEnabled[2] = {false, false};
    std::string logPath[2];
    bool standardOutputSuppressed = false;
    // Stream that stands for standard output (null: stdout).
    std::FILE* standardOutput = nullptr;
};
extern DebugOutputSinks g_DebugOutputSinks;

// Sets (path non-null) or clears the log file of a selector.
void DebugOutput_SetLogFile(uint8_t selector, const char* path);
// Text captured so far ("" when nothing).
const char* DebugOutput_CapturedText();
// Empties the capture (the debugger link took it).
void DebugOutput_ClearCapture();
// Takes the captured text and empties the capture, under the sinks' lock.
// False (text untouched) when no capture buffer exists.
bool DebugOutput_TakeCapture(std::string* text);
// Frees the capture buffer and restores every sink default (tests, shutdown).
void DebugOutput_ResetSinks();
// Copies a text with each "\r\n" or "\n\r" pair turned into one "\n"; a lone
// "\r" stays.
std::string DebugOutput_NormaliseLineEnds(const char* text);
