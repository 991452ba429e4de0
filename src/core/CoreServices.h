// Services that the value and object layer uses from the interpreter
// (error reports, text-to-number parsing, variable names, accessor reads,
// the method prototype) and from the debug output. The interpreter installs
// its own implementations at start-up; until then the defaults below serve.
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

struct CoreServices {
    // Raises a runtime error with an already formatted message. It may not
    // return (a script exception); callers leave their state consistent
    // before raising.
    void (*raiseError)(const char* message);
    // Prints a line on the secondary debug output channel.
    void (*debugOutput)(const char* text);
    // Text to number; false when the text is not a number.
    bool (*stringToReal)(const char* text, double* out);
    bool (*stringToInt64)(const char* text, int64_t* out);
    // Text to bool; sets *failed when the text is neither a number nor
    // "true"/"false"; reports the failure when `report` is set.
    bool (*stringToBoolReport)(const char* text, bool report, bool* failed);
    // Variable id of a name, adding the name when new.
    int32_t (*findOrAddVariableId)(const char* name);
    // Variable id of a known name (user names, then builtin names); negative
    // when the name has no id.
    int32_t (*lookupVariableId)(const char* name);
    // Reads a native "Property" accessor held in *slot with `self` as self;
    // returns the value read (scratch storage valid until the frame ends).
    RValue* (*readPropertyAccessor)(CScriptObject* self, RValue* slot);
    // The shared prototype of method objects (null when not yet available).
    CScriptObject* (*methodPrototype)();
};

extern CoreServices g_CoreServices;

// Restores the defaults (tests).
void CoreServices_Reset();

// Formats and raises a runtime error through the installed service.
void Core_RaiseError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats and prints on the debug output through the installed service.
void Core_DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
