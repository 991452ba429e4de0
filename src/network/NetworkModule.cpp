#include "network/NetworkModule.h"

#include "network/Http.h"
#include "network/NetBuiltins.h"
#include "network/NetInstall.h"
#include "network/Network.h"

namespace {
// The socket builtins and the HTTP request builtins.
void RegisterBuiltins() {
    Network_RegisterBuiltins();
    Network_RegisterHttpBuiltins();
}
}  // namespace

extern const Module g_NetworkModule = {
    .name = "network",
    .installHooks = Network_Install,
    .registerBuiltins = RegisterBuiltins,
    // Every socket slot is freed with the game.
    .unload = Network_Shutdown,
};
