#include "network/NetworkModule.h"

#include "network/NetBuiltins.h"
#include "network/NetInstall.h"
#include "network/Network.h"

extern const Module g_NetworkModule = {
    .name = "network",
    .installHooks = Network_Install,
    // The HTTP request builtins take their place in the "File.." group
    // through g_LibraryHooks.registerHttpBuiltins (installed with the hooks).
    .registerBuiltins = Network_RegisterBuiltins,
    // Every socket slot is freed with the game.
    .unload = Network_Shutdown,
};
