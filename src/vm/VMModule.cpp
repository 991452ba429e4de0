#include "vm/VMModule.h"

#include "vm/VMInit.h"
#include "vm/Variables.h"

extern const Module g_VMModule = {
    .name = "vm",
    .installHooks = VM_InstallCoreServices,
    .rootProvider = VM_MarkRoots,
    // The game's variable names (and those added while it ran) go with it:
    // the global names point into its image.
    .unload = Variable_FreeNameTables,
};
