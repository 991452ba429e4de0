#include "network/NetworkModule.h"

#include "network/Http.h"
#include "network/NetBuiltins.h"
#include "network/NetInstall.h"
#include "network/Network.h"

namespace {
// Requests still on the wire are cancelled before the maps and buffers they
// would fill go; then every socket slot is freed.
void Unload() {
    Http_CancelAll();
    Network_Shutdown();
}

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
    .unload = Unload,
};
