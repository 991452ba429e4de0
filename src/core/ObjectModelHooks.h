// What the object model (conversions, property layer, method calls) asks of
// the interpreter and the instance layer above it. The interpreter fills the
// table at start-up; each default says what happens until then.
#pragma once

#include <cstdint>
#include <string>

#include "core/ScriptObject.h"

struct RValue;
struct json_object;
class CScriptObject;
struct CScriptEntry;

struct ObjectModelHooks {
    // Runs a script's code with self, other, result (may be null), the
    // "Locals" struct and the arguments; returns the code block's flags
    // (CODEFLAG_* of the interpreter), or -1 when nothing ran.
    int32_t (*runScript)(CScriptEntry* entry, CScriptObject* self, CScriptObject* other, RValue* result,
                         CScriptObject* locals, int argc, RValue* args);
    // True while a script exception is pending (thrown and not yet caught).
    bool (*exceptionPending)();
    // Calls an extension function by its own index.
    void (*callExtension)(CScriptObject* self, CScriptObject* other, int32_t index, int argc, RValue* args,
                          RValue* result);
    // Instance id of an instance object (object kind 1).
    int32_t (*instanceId)(const CScriptObject* instance);
    // Name of a variable id (null when it has none).
    const char* (*variableName)(int32_t id);
    // Appends the general text form of a value (the one debug output prints).
    void (*formatValueText)(std::string& out, const RValue* value);
    // Name of a script entry ("lkl_Script_" + its name) and its constructor
    // flag.
    const char* (*scriptName)(const CScriptEntry* entry);
    bool (*scriptIsConstructor)(const CScriptEntry* entry);
    // A native "Property" accessor object (object kind 4) running getter and
    // setter on the context (null: on the object that reads it).
    CScriptObject* (*createProperty)(void* context, NativeScriptFunction getter, NativeScriptFunction setter);
    // One value as a JSON tree node (for the struct JSON form); `key` is the
    // member name or element index it is stored under, null for a root.
    json_object* (*jsonFromValue)(const char* key, const RValue* value);
};

extern ObjectModelHooks g_ObjectModelHooks;

// Restores the defaults (tests).
void ObjectModelHooks_Reset();
