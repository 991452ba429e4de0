#include "vm/VMModule.h"

#include "vm/VMInit.h"

extern const Module g_VMModule = {
    .name = "vm",
    .installHooks = VM_InstallCoreServices,
    .rootProvider = VM_MarkRoots,
};
