#include "network/NetworkModule.h"

#include "network/Http.h"
#include "network/NetBuiltins.h"
#include "network/NetInstall.h"
#include "network/Network.h"

namespace {
void RegisterBuiltins() {
    Network_RegisterBuiltins();
    // The HTTP request builtins belong to the "File.." group: until its
    // registrar calls g_LibraryHooks.registerHttpBuiltins, they follow the
    // network's own.
    Network_RegisterHttpBuiltins();
}
}  // namespace

extern const Module g_NetworkModule = {
    .name = "network",
    .builtinGroup = "network",
    .installHooks = Network_Install,
    .registerBuiltins = RegisterBuiltins,
    // Every socket slot is freed with the game.
    .unload = Network_Shutdown,
};
