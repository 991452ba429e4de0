/*
 * Hooks the network update into the runtime, routes network events to scripts and installs HTTP.
 */
#include "network/NetInstall.h"

#include "library/DebugBuiltins.h"
#include "network/Http.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "runtime/NetworkHooks.h"

void Network_Install() {
    g_NetworkHooks.update = Network_Update;
    Network_RouteEventsToScripts(true);
    Http_Install();
}
