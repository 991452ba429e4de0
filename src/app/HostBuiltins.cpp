// Stand-ins for instance_create_depth and instance_destroy until the
// instance lifecycle group is part of the engine: creation at a depth with
// the Pre-Create and Create events, and destruction of self or of one
// instance by id. Each is registered only while its name is free.
#include "GameHost.h"

#include <string>

#include "core/RValue.h"
#include "platform/WindowInput.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Variables.h"

namespace {

void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeRef(REFTAG_INSTANCE, -1);
    if (argc < 4) {
        Error_Raise("Insufficient arguments for instance_create_depth");
        return;
    }
    float x = ZBGetFloat(args, 0);
    float y = ZBGetFloat(args, 1);
    int32_t depth = ZBGetInt32(args, 2);
    int32_t object = ZBGetInt32(args, 3);
    CInstance* made = Instance_CreateDepth(object, x, y, depth, nullptr, nullptr);
    if (made) result = RValue_MakeRef(REFTAG_INSTANCE, made->id);
}

void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc == 0) {
        if (Event_IsInstanceObject(self)) Instance_Destroy(self);
        return;
    }
    int32_t id = RValue_GetKind(&args[0]) == VALUE_REF ? Ref_Index(&args[0]) : ZBGetInt32(args, 0);
    CInstance* target = Instance_Find(id);
    if (target && !target->IsDestroyed()) Instance_Destroy(target);
}

// ---- keyboard state from the window's messages ----------------------------------------

void F_KeyboardCheck(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t key = argc > 0 ? ZBGetInt32(args, 0) : -1;
    result = RValue_MakeReal(key >= 0 && key <= 255 && g_WindowInput.down[key] ? 1.0 : 0.0);
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool GetLastKey(CInstance*, int32_t, RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeReal(g_WindowInput.lastKey);
    return true;
}

bool GetLastChar(CInstance*, int32_t, RValue* out) {
    std::string text;
    if (g_WindowInput.lastChar >= 32) AppendUtf8(text, g_WindowInput.lastChar);
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    RValue_SetString(out, text.c_str());
    return true;
}

bool GetKeyboardString(CInstance*, int32_t, RValue* out) {
    std::string text;
    for (int32_t i = 0; i < g_WindowInput.keyboardLength; ++i) AppendUtf8(text, g_WindowInput.keyboardString[i]);
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    RValue_SetString(out, text.c_str());
    return true;
}

void AddIfFree(const char* name, BuiltinFunction function, int32_t argumentCount) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) Function_Add(name, function, argumentCount);
}

}  // namespace

void Host_RegisterStandInBuiltins() {
    AddIfFree("instance_create_depth", F_InstanceCreateDepth, -1);
    AddIfFree("instance_destroy", F_InstanceDestroy, -1);
    AddIfFree("keyboard_check", F_KeyboardCheck, 1);
}

void Host_RegisterStandInVariables() {
    const struct {
        const char* name;
        BuiltinVariableGetter get;
    } variables[] = {
        {"keyboard_lastkey", GetLastKey},
        {"keyboard_lastchar", GetLastChar},
        {"keyboard_string", GetKeyboardString},
    };
    for (const auto& v : variables)
        if (Variable_BuiltIn_Find(v.name) < 0) Variable_BuiltIn_Add(v.name, v.get, nullptr);
}
