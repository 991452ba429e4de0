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
}  // namespace

extern const Module g_NetworkModule = {
    .name = "network",
    .installHooks = Network_Install,
    // The HTTP request builtins take their place in the "File.." group
    // through g_LibraryHooks.registerHttpBuiltins (installed with the hooks).
    .registerBuiltins = Network_RegisterBuiltins,
    .unload = Unload,
};
