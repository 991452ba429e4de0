// The sending builtins read their bytes from byte buffers of the buffer
// table. Until the buffer table is part of the engine they are not
// registered: the socket layer's CNetSocket::SendFramed, SendBytes and
// SendTo are what they call.
#include "network/NetBuiltins.h"

void Network_RegisterSendBuiltins() {}
