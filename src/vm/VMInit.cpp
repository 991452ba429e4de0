#include "vm/VMInit.h"

#include "core/CoreServices.h"
#include "vm/Error.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/NumberParse.h"
#include "vm/VMOutput.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ValueAccess.h"

namespace {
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
}

void VM_Init() {
    VM_InstallCoreServices();
    VM_InstallInterpreterServices();
    ObjectModel_InstallHooks();
    Exception_InstallErrorThrower();
    g_vmInitialised = true;
}

bool VM_IsInitialised() { return g_vmInitialised; }
