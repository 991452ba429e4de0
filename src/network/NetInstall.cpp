#include "network/NetInstall.h"

#include "network/NetEvents.h"
#include "network/Network.h"
#include "runtime/SubsystemHooks.h"

void Network_Install() {
    g_NetworkHooks.update = Network_Update;
    Network_RouteEventsToScripts(true);
}
