/*
 * Formats printf-style messages into a 1024-byte stack buffer and passes the text to the VM's main
 * or debug output, cutting off whatever goes past 1023 characters; both entry points share one
 * helper.
 */
#include "runtime/RuntimeLog.h"

#include <cstdarg>
#include <cstdio>

#include "vm/VMOutput.h"

namespace {

void Emit(bool debug, const char* fmt, va_list args) VORREL_RUNTIME_PRINTF(2, 0);

void Emit(bool debug, const char* fmt, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    if (debug) VMOutput_Debug(buffer);
    else VMOutput_Main(buffer);
}

}  // namespace

void Runtime_LogOutput(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Emit(false, fmt, args);
    va_end(args);
}

void Runtime_LogDebug(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Emit(true, fmt, args);
    va_end(args);
}
