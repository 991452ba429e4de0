/*
 * Connects the script layer to the layers around it by filling tables of function pointers.
 * VM_InstallCoreServices touches g_CoreServices alone, so it can run by itself; VM_Init runs it
 * first, then adds the interpreter, object-model, exception and collector hooks. The root provider
 * it registers, MarkVMRoots, walks the script table, the list of live code blocks and the values
 * held for exceptions.
 */
#include "vm/VMInit.h"

#include "core/CoreServices.h"
#include "core/GarbageCollector.h"
#include "vm/Error.h"
#include "vm/NumberParse.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMOutput.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/ValueAccess.h"

namespace {
// The text is passed as an argument to a fixed format, so a percent sign in it is not read as a
// directive; null becomes empty text.
void RaiseError(const char* message) { Error_Raise("%s", message ? message : ""); }
}  // namespace

void VM_InstallCoreServices() {
    g_CoreServices.raiseError = RaiseError;
    g_CoreServices.debugOutput = VMOutput_Debug;
    g_CoreServices.stringToReal = String_ToReal;
    g_CoreServices.stringToInt64 = String_ToInt64;
    g_CoreServices.stringToBoolReport = String_ToBoolReport;
    g_CoreServices.findOrAddVariableId = Variable_FindOrAddId;
    g_CoreServices.lookupVariableId = Variable_FindId;
    g_CoreServices.readPropertyAccessor = Property_ReadScratch;
}

namespace {
bool g_vmInitialised = false;

// The collector never runs under executing code: the value stack and the
// contexts' locals are not scanned.

// Objects the vm holds outside any script object.
void MarkVMRoots() {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        // A null table and a null slot are both skipped, whatever the count says.
        if (CScriptEntry* e = g_ScriptTable ? g_ScriptTable[i] : nullptr) {
            GC_MarkRoot(e->statics);
            GC_MarkRoot(e->constructPrototype);
        }
    }
    for (CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next) {
        GC_MarkRoot(b->m_statics);
        GC_MarkRootValue(&b->m_value);
    }
    Exception_ForEachHeldValue(GC_MarkRootValue);
}
}  // namespace

void VM_Init() {
    VM_InstallCoreServices();
    VM_InstallInterpreterServices();
    ObjectModel_InstallHooks();
    Exception_InstallErrorThrower();
    g_GCHooks.scriptsRunning = VM_ScriptsRunning;
    GC_AddRootProvider(MarkVMRoots);
    // Set last, so the flag reads true only after the installs above have returned.
    g_vmInitialised = true;
}

bool VM_IsInitialised() { return g_vmInitialised; }
