#include "network/NetInstall.h"

#include "network/Network.h"
#include "runtime/Frame.h"

void Network_Install() { g_FrameHooks.networkUpdate = Network_Update; }
