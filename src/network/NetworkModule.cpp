#include "network/NetworkModule.h"

#include "network/NetBuiltins.h"
#include "network/NetInstall.h"
#include "network/Network.h"

extern const Module g_NetworkModule = {
    .name = "network",
    .builtinGroup = "network",
    .installHooks = Network_Install,
    .registerBuiltins = Network_RegisterBuiltins,
    // Every socket slot is freed with the game.
    .unload = Network_Shutdown,
};
