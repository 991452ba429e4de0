/*
 * Runs extension code at fixed moments of the program. Extension_Initialize needs the packages
 * loaded; it opens their DLLs, registers the functions and fills the per-id tables.
 * Extension_CallInitFunctions and Extension_CallFinalFunctions come after it: they walk the same
 * packages and run the function each file names, as a script if one exists, else natively through
 * the id tables. A flag remembers that final functions are still due, which
 * Extension_CallOwedFinalFunctions checks. Extension_PreGraphicsInit stands apart: it opens one
 * DLL from a list of names and uses no packages.
 */
#include "extension/ExtensionStartup.h"

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "extension/ExtensionDll.h"
#include "extension/ExtensionInterface.h"
#include "extension/ExtensionPackages.h"
#include "extension/NativeCalls.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "io/FileArea.h"
#include "runtime/Instance.h"
#include "vm/Error.h"
#include "vm/FunctionIndex.h"

#include <cstring>
#include <string>

namespace {

// The maker's own packages carry no DLLs of the game's.
constexpr const char* kMakerPackage = "ZuboGames";
// An init function named Foo is looked up as the script lkl_Script_Foo before the package's own
// functions.
constexpr const char* kScriptPrefix = "lkl_Script_";
// Three decorated forms of one export, tried in this order; the first one registered is called and
// ends the search.
constexpr const char* const kInitialisers[] = {
    "?ZBExtensionInitialise@@YAXPEBUZBVorrelInterface@@_K@Z",
    "?ZBExtensionInitialise@@YA_NPEBUZBVorrelInterface@@_K@Z",
    "?ZBExtensionInitialise@@YANPEBUZBVorrelInterface@@_K@Z",
};
using InitialiserFn = void (*)(const ZBVorrelInterface* table, size_t size);
using PreGraphicsFn = void (*)(const char* argument);

bool IsMakerPackage(const CExtensionPackage& p) { return p.firstText && *p.firstText == kMakerPackage; }

// Files whose name has no extension and script files ("lkl...") hold no DLL.
bool HoldsDll(const CExtensionFile& file) {
    if (!file.fileName) return false;
    const size_t dot = file.fileName->rfind('.');
    if (dot == std::string::npos) return false;
    // Compares just the three characters after the last dot, case included: maps.lkl holds no DLL,
    // while maps.dll and maps.LKL count as DLLs.
    return file.fileName->compare(dot + 1, 3, "lkl") != 0;
}

bool NonEmpty(const ExtensionText& text) { return text && !text->empty(); }

// The game started (its init functions ran) and its final functions have
// not run yet.
bool g_finalsOwed = false;

// One walk of the init or final functions; `final` picks the field and
// texts. Without `raise` a failure ends the walk without a script error (the
// game is ending from one already).
bool CallFileFunctions(bool final, bool raise) {
    RValue result = RValue_MakeReal(0);
    for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
        CExtensionPackage* package = Extension_Package(p);
        if (!package) continue;
        for (const auto& file : package->files) {
            const ExtensionText& name = final ? file->finalFunction : file->initFunction;
            if (!NonEmpty(name)) continue;
            if (final) {
                RValue_Free(&result);
                result = RValue_MakeUndefined();
            }
            // The self and other of the call: an instance of the internal
            // object for init calls, of object 0 for final calls (the
            // collector frees it).
            auto* instance = new CInstance(0, 0, 0, final ? 0 : g_InternalObjectIndex, false);
            const std::string scriptName = kScriptPrefix + *name;
            int32_t script = Script_FindIndex(scriptName.c_str());
            if (script >= 0) {
                if (script < FUNCTION_INDEX_SCRIPT_BASE) script += FUNCTION_INDEX_SCRIPT_BASE;
                if (!Script_Perform(script, instance, instance, 0, &result, nullptr)) {
                    RValue_Free(&result);
                    if (raise) Error_Raise("%s", Error_LastText());
                    return false;
                }
                continue;
            }
            const CExtensionFunction* f = Extension_FindFunction(package, name->c_str());
            if (!f) {
                RValue_Free(&result);
                if (!raise) return false;
                Error_Raise(
                    final ? "Could not locate finalization function %s" : "Could not locate initialization function %s",
                    name->c_str());
                return false;
            }
            // A function without a valid native id is passed over, and the walk still counts as a
            // success.
            if (f->id >= 0 && f->id <= Extension_MaxFunctionId() && Extension_IdKind(f->id) == EXTENSION_KIND_NATIVE)
                Extension_CallNative(instance, instance, Extension_IdEntry(f->id), 0, nullptr, &result);
        }
    }
    RValue_Free(&result);
    return true;
}

}  // namespace

void Extension_Initialize() {
    int32_t maxId = 0;
    for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
        const CExtensionPackage* package = Extension_Package(p);
        if (!package || IsMakerPackage(*package)) continue;
        for (const auto& file : package->files)
            for (const auto& f : file->functions)
                if (f->id > maxId) maxId = f->id;
    }
    // The maximum has to be known first: Extension_SetIdEntry ignores ids above it, and a later
    // reset would clear what was set. With ids 3, 7 and 100000 the range ends at 100000, but the
    // map holds three slots at most.
    Extension_ResetIdTables(maxId);
    for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
        CExtensionPackage* package = Extension_Package(p);
        if (!package || IsMakerPackage(*package)) continue;
        for (const auto& file : package->files) {
            if (!HoldsDll(*file)) continue;
            std::string path;
            NativeLibraryHandle module = ExtensionDll::Open(file->fileName->c_str(), &path);
            for (const auto& f : file->functions) {
                f->package = package;
                int32_t flags[EXTENSION_MAX_TYPED_ARGUMENTS] = {};
                for (int32_t i = 0; i < EXTENSION_MAX_TYPED_ARGUMENTS; ++i)
                    flags[i] = f->argumentTypes[i] == EXTENSION_TYPE_STRING ? 1 : 0;
                const int32_t entry = Extension_RegisterFunction(
                    module, path.c_str(), f->externalName ? f->externalName->c_str() : "",
                    f->callKind == EXTENSION_CALL_PLAIN ? NATIVE_CALL_PLAIN : NATIVE_CALL_STDCALL, f->argumentCount,
                    flags, f->resultType == EXTENSION_TYPE_STRING ? 1 : 0);
                // Stored even when the registration gave -1, as it does for a DLL that did not
                // open: an id of native kind stays callable, and Extension_CallNative then leaves
                // the real 0.
                Extension_SetIdEntry(f->id, entry,
                                     file->kind == EXTENSION_FILE_KIND_NO_NATIVE ? EXTENSION_FILE_KIND_NO_NATIVE
                                                                                 : EXTENSION_KIND_NATIVE);
            }
            // The initialisers run after the file's functions are registered. Their null flags
            // keep Extension_RegisterFunction from reporting each form that is absent.
            for (const char* initialiser : kInitialisers) {
                const int32_t entry =
                    Extension_RegisterFunction(module, path.c_str(), initialiser, NATIVE_CALL_PLAIN, 0, nullptr, 0);
                if (entry < 0) continue;
                ZBVorrelInterface table;
                ExtensionInterface_Fill(&table);
                // The table is a local that ends with this loop pass, so its address is good only
                // during the call. A result the DLL returns is ignored.
                reinterpret_cast<InitialiserFn>(NativeCalls_Entry(entry)->function)(&table, sizeof table);
                break;
            }
        }
    }
}

void Extension_PreGraphicsInit(const char* fileList, const char* argument) {
    const std::string list = fileList ? fileList : "";
    std::string chosen;
    size_t start = 0;
    // The first existing file ends the loop. For a.dll||b.dll the tokens start at 0, 6 and 7; the
    // empty one in between is skipped, and when no file exists start ends at 13, past the length
    // of 12.
    while (start <= list.size() && chosen.empty()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        const std::string token = list.substr(start, end - start);
        start = end + 1;
        if (token.empty()) continue;
        std::string path;
        // The save area wins over the bundle for the same name. What is kept is the name from the
        // list, not the mapped path.
        if (File_MapToSaveArea(&path, token.c_str()) == 0 && File_IsRegularFile(path.c_str())) chosen = token;
        else if (File_MapToBundleArea(&path, token.c_str()) == 0 && File_IsRegularFile(path.c_str())) chosen = token;
    }
    if (chosen.empty()) {
        g_DebugOutputChannel.Printf("Failed to initialized extension, tried files: %s.\n", list.c_str());
        return;
    }
    std::string path;
    NativeLibraryHandle module = ExtensionDll::Open(chosen.c_str(), &path);
    if (!module) return;
    const int32_t stringFlag = 1;
    int32_t form = NATIVE_CALL_PLAIN;
    void* f = ExtensionDll::FindSymbol(module, "PreGraphicsInitialisation", &form, 1, &stringFlag);
    // The builtin-signature form cannot take this one-argument call.
    if (f && form != NATIVE_CALL_BUILTIN) reinterpret_cast<PreGraphicsFn>(f)(argument ? argument : "");
    else Extension_ReportMissingFunction(path.c_str(), "PreGraphicsInitialisation", 1, &stringFlag);
}

bool Extension_CallInitFunctions() {
    // Set before the walk, so that a failure in the middle of the init functions still leaves the
    // final functions due.
    g_finalsOwed = true;
    return CallFileFunctions(false, true);
}

bool Extension_CallFinalFunctions() {
    // Cleared before the walk: should a final function fail, Extension_CallOwedFinalFunctions does
    // not run them a second time.
    g_finalsOwed = false;
    return CallFileFunctions(true, true);
}

void Extension_CallOwedFinalFunctions() {
    if (!g_finalsOwed) return;
    g_finalsOwed = false;
    CallFileFunctions(true, false);
}
