// Log lines of the room and instance code on the output and debug-output
// channels.
#pragma once

#define VORREL_RUNTIME_PRINTF(a, b) __attribute__((format(printf, a, b)))

void Runtime_LogOutput(const char* fmt, ...) VORREL_RUNTIME_PRINTF(1, 2);
void Runtime_LogDebug(const char* fmt, ...) VORREL_RUNTIME_PRINTF(1, 2);
