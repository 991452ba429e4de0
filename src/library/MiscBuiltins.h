// External calls into native libraries, the game speed and window messages.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The extension layer that opens native libraries and calls their
// functions (extension/). Without it every library fails to open.
struct ExternalCallHooks {
    // Opens the library and registers the function; its id, or -1. Default: -1.
    int32_t (*define)(const char* library, const char* function, int32_t callType, int32_t argumentCount,
                      const bool* stringArguments, bool stringResult);
    // Calls the defined function of a non-negative id; the result stays 0
    // when no function has it. Default: nothing (0).
    void (*call)(CInstance* self, CInstance* other, int32_t id, int argc, RValue* args, RValue* result);
    // Closes the library of that name. Default: nothing.
    void (*free)(const char* library);
};
extern ExternalCallHooks g_ExternalCallHooks;
void ExternalCallHooks_Reset();

void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WindowPostMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
