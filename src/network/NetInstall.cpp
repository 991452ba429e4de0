#include "network/NetInstall.h"

#include "network/Network.h"
#include "runtime/SubsystemHooks.h"

void Network_Install() { g_NetworkHooks.update = Network_Update; }
