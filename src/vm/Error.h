// Runtime errors and warnings of the script layer: the central raiser, the
// report that says where the error happened, the error dialog and the
// warning line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "core/DebugOutput.h"
#include "core/RValue.h"

struct VMExecContext;
class CInstance;

#define VORREL_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Global error state (main thread).
struct ErrorState {
    bool suppressed = false;            // Error_Raise and VM_Error report nothing
    bool errorWhileSuppressed = false;  // an error happened while suppressed (or any VM_Error)
    bool errorOccurred = false;         // an error was shown
    bool aborting = false;              // the game is aborting; later errors are dropped
    bool warningsAreErrors = false;     // debug_event "ErrorOnWarning"
    bool abortOnEveryError = false;     // game option
    bool dialogsEnabled = true;         // cleared by -noerrors
    bool headless = false;              // -headless: no dialogs
    bool breakOnError = false;          // debug_event "BreakOnError"
    bool lenientReads = false;          // reading an unset variable gives undefined, no error (watches)
};

extern ErrorState g_ErrorState;

// Fixed buffer sizes of the report; longer texts are cut.
constexpr size_t ERROR_MESSAGE_BUFFER = 1024;
constexpr size_t ERROR_HEADER_BUFFER = 32768;
constexpr size_t COLLECTING_PRINTF_BUFFER = 16384;
constexpr uint32_t ERROR_REPORT_CAPACITY = 102400;

// The central raiser. Does nothing but note the error while errors are
// suppressed; otherwise builds the report and delivers it (which may throw
// the script exception).
void Error_Raise(const char* fmt, ...) VORREL_PRINTF(1, 2);
// The interpreter's raiser: fatal unless errors are suppressed, in which case
// the running code ends and the code length is returned.
int32_t VM_Error(VMExecContext* context, const char* fmt, ...) VORREL_PRINTF(2, 3);
// A warning line, or an error once warnings are errors.
void Error_Warn(const char* fmt, ...) VORREL_PRINTF(1, 2);
// Formats a text onto the secondary debug output.
void Debug_Printf(const char* fmt, ...) VORREL_PRINTF(1, 2);

// Builds the report of an already formatted message and delivers it.
void Error_Report(const char* text);
// Shows a report: dialog (unless headless or dialogs are off), last error,
// "ERROR!!! :: " line, abort handling.
void Error_Show(const char* report, bool abort);
// Runs the error dialog; true when the user chose Abort.
bool ErrorDialog_Run(const char* text, bool showIgnore);
// The dialog text: a rule line, then the message with CR LF line ends and
// tabs as 7 spaces.
std::string ErrorDialog_FormatText(const char* text);

// The text of the last shown report ("" when none).
const char* Error_LastText();
// Replaces the last error text with a copy of `text` (null counts as "").
void Error_SetLastText(const char* text);
// Clears the whole error state (tests, new game run).
void Error_ResetState();

// Suppresses errors for the lifetime of the scope.
class ErrorSuppressScope {
public:
    ErrorSuppressScope() : m_saved(g_ErrorState.suppressed) { g_ErrorState.suppressed = true; }
    ~ErrorSuppressScope() { g_ErrorState.suppressed = m_saved; }
    ErrorSuppressScope(const ErrorSuppressScope&) = delete;
    ErrorSuppressScope& operator=(const ErrorSuppressScope&) = delete;

private:
    bool m_saved;
};

// An output channel that collects its text in memory.
class CollectingOutputChannel : public OutputChannel {
public:
    explicit CollectingOutputChannel(uint32_t capacity = ERROR_REPORT_CAPACITY);
    ~CollectingOutputChannel() override;

    bool IsEnabled() const override { return true; }
    // Formats (cut at 16383 characters) and appends; returns the appended part.
    const char* Printf(const char* fmt, ...) VORREL_PRINTF(2, 3);
    // The channel form of Printf: the number of bytes appended.
    int32_t VPrintf(const char* fmt, va_list args) override;
    // Appends a text as it is.
    const char* Append(const char* text);

    const char* GetText() const { return m_text ? m_text : ""; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint32_t m_capacity;
    uint32_t m_length = 0;
    char* m_text = nullptr;
};

// ---- call-stack texts ------------------------------------------------------------

// The running scripts as text: for every context from the current one
// outward its script name, ":", the source line of its position (-1 without
// line information) and a line end, then the same for its call frames.
// "allocated_outside_vm:-1" when no script runs.
std::string Debug_BuildCallstack();
// debug_get_callstack([maximum]): an array of "name:line" texts (a bare name
// without line information), innermost first, at most `maximum` (100) of
// them, followed by the number 0.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
