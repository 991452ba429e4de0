/*
 * Lets scripts define, call and free functions of native libraries, and read or change the game
 * speed. The external builtins check their arguments here and pass the work on through
 * g_ExternalCallHooks, a replaceable table of function pointers that starts with harmless
 * defaults. An id returned by a definition is what a later call passes back as its first argument.
 * Speed is stored as frames per second and converted to or from microseconds per frame on request.
 */
#include "library/MiscBuiltins.h"

#include "core/RValue.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"

namespace {

constexpr int32_t kMaxExternalArguments = 16;
constexpr int32_t kMaxStringArguments = 4;

// Each pointer is filled in, so the builtins can call a hook without testing it for null.
constexpr ExternalCallHooks kDefaultExternalCalls = {
    .define = [](const char*, const char*, int32_t, int32_t, const bool*, bool) -> int32_t { return -1; },
    .call = [](CInstance*, CInstance*, int32_t, int, RValue*, RValue*) {},
    .free = [](const char*) {},
};

void RefuseInWallpaperMode(const char* name) {
    if (g_CommandLine.wallpaper) Error_Raise("%s is not valid in desktop wallpaper mode", name);
}

}  // namespace

ExternalCallHooks g_ExternalCallHooks = kDefaultExternalCalls;
void ExternalCallHooks_Reset() { g_ExternalCallHooks = kDefaultExternalCalls; }

// ---- external calls ---------------------------------------------------------------------

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefuseInWallpaperMode("external_define()");
    result = RValue_MakeReal(-1);
    // The count is read only when a fifth argument exists. The sum below is done in 64 bits, as a
    // count near the 32-bit limit would overflow. With argc 7 the count has to be 2; a negative
    // count can't match.
    const int32_t count = argc >= 5 ? ZBGetInt32(args, 4) : -1;
    if (argc < 5 || int64_t(count) + 5 != argc) {
        Error_Raise("Wrong number of arguments to external_define()");
        return;
    }
    // Keeps the loop below inside stringArguments, which has this many entries.
    if (count > kMaxExternalArguments) {
        Error_Raise("DLL functions can have at most 16 arguments");
        return;
    }
    bool stringArguments[kMaxExternalArguments] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = ZBGetInt32(args, 5 + i);
        // Past four arguments only type 0 is accepted. Up to four, type 1 marks a string and other
        // values count as not a string.
        if (count > kMaxStringArguments && type != 0) {
            Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        stringArguments[i] = type == 1;
    }
    const char* library = ZBGetString(args, 0);
    const char* function = ZBGetString(args, 1);
    const int32_t callType = ZBGetInt32(args, 2);
    const bool stringResult = ZBGetInt32(args, 3) == 1;
    const int32_t id = g_ExternalCallHooks.define(library, function, callType, count, stringArguments, stringResult);
    if (id == -1) Error_Raise("Error defining an external function.");
    result = RValue_MakeReal(id);
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RefuseInWallpaperMode("external_call()");
    const int32_t id = argc > 0 ? ZBGetInt32(args, 0) : -1;
    RValue_Free(&result);
    // Only a negative id is refused; any other reaches the native table,
    // where an id with no function behind it gives 0.
    if (id < 0) {
        result = RValue_MakeReal(-1);
        return;
    }
    result = RValue_MakeReal(0);
    // The id is stripped, so the native function's own arguments start at index 0.
    g_ExternalCallHooks.call(self, other, id, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RefuseInWallpaperMode("external_free()");
    g_ExternalCallHooks.free(ZBGetString(args, 0));
}

void F_WindowPostMessage(RValue&, CInstance*, CInstance*, int, RValue*) {}

// ---- game speed ------------------------------------------------------------------------------

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const double speed = ZBGetReal(args, 0);
    const int32_t type = ZBGetInt32(args, 1);
    if (speed < 0) {
        Error_Raise("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, since type 1 divides by the speed. For type 1,
    // 20000 microseconds per frame gives 50 frames per second. A positive speed with another type
    // changes nothing.
    if (speed == 0) GameSpeed_Set(0);
    else if (type == 0) GameSpeed_Set(speed);
    else if (type == 1) GameSpeed_Set(1000000.0 / speed);
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double fps = GameSpeed_Get();
    result = RValue_MakeReal(ZBGetInt32(args, 0) == 0 ? fps : 1000000.0 / fps);
}
