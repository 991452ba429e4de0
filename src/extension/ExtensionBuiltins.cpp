/*
 * Gives scripts the extension query functions and connects the external-call hooks to native
 * libraries. The query functions check their argument count, look a package up by name and read
 * its version or options. Define registers a function from a library, and Call passes a later call
 * on by id. Extension_RegisterBuiltins and Extension_InstallHooks make the two groups reachable.
 */
#include "extension/ExtensionBuiltins.h"

#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "extension/ExtensionDll.h"
#include "extension/ExtensionPackages.h"
#include "extension/NativeCalls.h"
#include "library/MiscBuiltins.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"

#include <vector>

namespace {

// On a wrong count this raises the error and returns false, and the caller leaves before it reads
// args. The message goes through %s, so a percent sign in it is not taken as a format.
bool CountIs(int argc, int wanted, const char* message) {
    if (argc == wanted) return true;
    Error_Raise("%s", message);
    return false;
}

const CExtensionPackage* PackageArg(RValue* args) {
    return Extension_Package(Extension_FindPackage(ZBGetString(args, 0)));
}

// ---- external_define / external_call / external_free --------------------------------

int32_t Define(const char* library, const char* function, int32_t callType, int32_t argumentCount,
               const bool* stringArguments, bool stringResult) {
    std::string path;
    NativeLibraryHandle module = ExtensionDll::Open(library, &path);
    if (!module) return -1;
    // Starts as zeros, and the loop stops at NATIVE_MAX_ARGUMENTS to stay inside the array. String
    // flags false, true, false become 0, 1, 0.
    int32_t flags[NATIVE_MAX_ARGUMENTS] = {};
    for (int32_t i = 0; i < argumentCount && i < NATIVE_MAX_ARGUMENTS; ++i) flags[i] = stringArguments[i] ? 1 : 0;
    // Call type 0 selects the plain convention and another value selects stdcall.
    return Extension_RegisterFunction(module, path.c_str(), function,
                                      callType == 0 ? NATIVE_CALL_PLAIN : NATIVE_CALL_STDCALL, argumentCount, flags,
                                      stringResult ? 1 : 0);
}

void Call(CInstance* self, CInstance* other, int32_t id, int argc, RValue* args, RValue* result) {
    Extension_CallNative(self, other, id, argc, args, result);
}

// The test for a positive id comes first, so the name lookup is not asked about 0 or a negative
// id.
bool IdExists(int32_t id) { return id > 0 && Extension_GetFunctionName(id) != nullptr; }

void CallById(CInstance* self, CInstance* other, int32_t id, int argc, RValue* args, RValue* result) {
    Extension_CallById(self, other, id, argc, args, result);
}

}  // namespace

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
    result = RValue_MakeReal(Extension_FindPackage(ZBGetString(args, 0)) >= 0 ? 1 : 0);
}

// An unknown package leaves the result as it came in, while a known one without a version gives an
// empty string.
void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_version() - requires one argument to be passed in")) return;
    const CExtensionPackage* p = PackageArg(args);
    if (p) RValue_InitString(&result, p->version ? p->version->c_str() : "");
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
    const int32_t index = Extension_FindPackage(ZBGetString(args, 0));
    const CExtensionPackage* p = Extension_Package(index);
    if (!p) return;
    // Made after the package check, so an unknown name leaves no struct in the result.
    CScriptObject* obj = Struct_CreatePlainValue(&result);
    if (!obj) return;
    for (const auto& o : p->options) {
        if (!o->name) continue;
        // Begins as undefined, so there is a valid value to store and free even if the lookup
        // writes nothing.
        RValue value = RValue_MakeUndefined();
        Extension_GetOptionValue(index, o->name->c_str(), &value);
        obj->SetMemberValue(o->name->c_str(), &value, 0);
        RValue_Free(&value);
    }
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
    if (const CExtensionPackage* p = PackageArg(args)) result = RValue_MakeReal(static_cast<double>(p->options.size()));
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
    const CExtensionPackage* p = PackageArg(args);
    if (!p) return;
    std::vector<RealTextPair> names;
    // An option without a name is kept as empty text, so the array is as long as
    // extension_get_option_count reports; extension_get_options leaves such options out. The text
    // pointers belong to the package's options, which must stay unchanged until the array is
    // built.
    for (const auto& o : p->options) names.push_back(RealTextPair{0, o->name ? o->name->c_str() : ""});
    Array_CreateFromPairs(&result, static_cast<int64_t>(names.size()), names.data());
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
    // The index goes on as found, even for an unknown package, so what the result holds then is up
    // to Extension_GetOptionValue.
    Extension_GetOptionValue(Extension_FindPackage(ZBGetString(args, 0)), ZBGetString(args, 1), &result);
}

// The last number is the argument count and must agree with the one the function passes to
// CountIs.
void Extension_RegisterBuiltins() {
    Function_Add("extension_exists", F_ExtensionExists, 1);
    Function_Add("extension_get_version", F_ExtensionGetVersion, 1);
    Function_Add("extension_get_options", F_ExtensionGetOptions, 1);
    Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1);
    Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1);
    Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2);
}

// Two call routes are kept apart: external calls go through Call to Extension_CallNative, and the
// VM's extension calls go through CallById to Extension_CallById.
void Extension_InstallHooks() {
    g_ExternalCallHooks.define = Define;
    g_ExternalCallHooks.call = Call;
    g_ExternalCallHooks.free = ExtensionDll::Close;
    g_VMHooks.extensionExists = IdExists;
    g_VMHooks.extensionCall = CallById;
    g_VMExtensionHooks.extensionFindFunction = Extension_FindFunctionId;
}
