/*
 * Holds the table of service functions and the defaults that fill it, and formats messages before
 * handing them to whichever function is installed. The defaults write to stderr, parse numbers
 * with the C library and answer name lookups with "no id". Callers always go through the table, so
 * replacing an entry takes effect on the next call.
 */
#include "core/CoreServices.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/AsciiCase.h"
#include "core/RValue.h"

namespace {

void DefaultRaiseError(const char* message) { std::fprintf(stderr, "%s", message); }
void DefaultDebugOutput(const char* text) { std::fprintf(stderr, "%s", text); }

bool OnlySpaceLeft(const char* end) {
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

bool DefaultStringToReal(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    // Text without any number leaves end at the start and fails, as does "12x"; "12 " passes. The
    // output is written even on failure.
    return end != text && OnlySpaceLeft(end);
}

bool DefaultStringToInt64(const char* text, int64_t* out) {
    char* end = nullptr;
    *out = std::strtoll(text, &end, 10);
    // Base 10 only: "0x10" stops at the x and fails here, though strtod accepts it.
    return end != text && OnlySpaceLeft(end);
}

bool DefaultStringToBoolReport(const char* text, bool report, bool* failed) {
    double d = 0;
    // Numbers are tried first, with the threshold exclusive: "0.5" is false, "0.6" is true.
    if (DefaultStringToReal(text, &d)) return d > 0.5;
    if (Ascii_EqualNoCase(text, "true")) return true;
    if (Ascii_EqualNoCase(text, "false")) return false;
    // Set before raising, since the raise may not return. It is never cleared here, so the caller
    // must initialise it.
    if (failed) *failed = true;
    if (report) Core_RaiseError("unable to convert string \"%s\" to bool", text);
    return false;
}

int32_t DefaultNoVariableId(const char*) { return -1; }
RValue* DefaultReadPropertyAccessor(CScriptObject*, RValue* slot) { return slot; }
CScriptObject* DefaultMethodPrototype() { return nullptr; }

constexpr CoreServices kDefaults = {
    .raiseError = DefaultRaiseError,
    .debugOutput = DefaultDebugOutput,
    .stringToReal = DefaultStringToReal,
    .stringToInt64 = DefaultStringToInt64,
    .stringToBoolReport = DefaultStringToBoolReport,
    .findOrAddVariableId = DefaultNoVariableId,
    .lookupVariableId = DefaultNoVariableId,
    .readPropertyAccessor = DefaultReadPropertyAccessor,
    .methodPrototype = DefaultMethodPrototype,
};

}  // namespace

// Copied from a constexpr table, so it is ready before constructors of other modules run.
CoreServices g_CoreServices = kDefaults;

void CoreServices_Reset() { g_CoreServices = kDefaults; }

void Core_RaiseError(const char* fmt, ...) {
    // Longer messages are cut to 1023 characters. The buffer lives on this stack frame, so an
    // installed service must copy text it wants to keep.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_CoreServices.raiseError(buf);
}

void Core_DebugPrintf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_CoreServices.debugOutput(buf);
}
