#include "core/ObjectModelHooks.h"

#include "core/RValue.h"
#include "core/StructJson.h"

namespace {

constexpr ObjectModelHooks kDefaults = {
    // No interpreter: script methods run nothing.
    .runScript = [](CScriptEntry*, CScriptObject*, CScriptObject*, RValue*, CScriptObject*, int,
                    RValue*) -> int32_t { return -1; },
    // No exceptions exist without the interpreter.
    .exceptionPending = []() { return false; },
    // No extension layer: nothing is called.
    .callExtension = [](CScriptObject*, CScriptObject*, int32_t, int, RValue*, RValue*) {},
    // No instance layer: no instance has an id.
    .instanceId = [](const CScriptObject*) -> int32_t { return -1; },
    // No variable table: ids have no names.
    .variableName = [](int32_t) -> const char* { return nullptr; },
    // No interpreter: values print as nothing.
    .formatValueText = [](std::string&, const RValue*) {},
    // No script table: scripts have no names and are not constructors.
    .scriptName = [](const CScriptEntry*) -> const char* { return nullptr; },
    .scriptIsConstructor = [](const CScriptEntry*) { return false; },
    // No interpreter: no accessor objects, so native-class members stay undefined.
    .createProperty = [](void*, NativeScriptFunction, NativeScriptFunction) -> CScriptObject* { return nullptr; },
    // No file layer: the basic conversion of numbers, texts, arrays and structs.
    .jsonFromValue = Json_FromValueBasic,
};

}  // namespace

ObjectModelHooks g_ObjectModelHooks = kDefaults;

void ObjectModelHooks_Reset() { g_ObjectModelHooks = kDefaults; }
