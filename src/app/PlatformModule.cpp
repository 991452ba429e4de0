#include "app/PlatformModule.h"

#include "app/AssetTables.h"
#include "app/Dialogs.h"
#include "app/PlatformBuiltins.h"

extern const Module g_PlatformModule = {
    .name = "platform",
    // The asset tables of the subsystems above the lookup.
    .installHooks = AssetTables_Install,
    .registerVariables = Variable_RegisterOsBuiltins,
    .registerBuiltins = Platform_RegisterGroup,
    .unload = Dialog_ResetQueue,
};
