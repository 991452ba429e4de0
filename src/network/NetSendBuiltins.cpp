// The sending builtins: the bytes come from the start of a byte buffer of
// the buffer table.
#include <cstdint>
#include <cstdio>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "io/buffer/BufferTable.h"
#include "network/NetBuiltins.h"
#include "network/Network.h"
#include "network/ReliableUdp.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Bits of the optional fourth argument of network_send_raw; at most one of them may be set.
constexpr int32_t kSendBinary = 1;  // network_send_binary
constexpr int32_t kSendText = 2;    // network_send_text

// True means the error has already been raised and the caller must return at once, leaving its
// result at -1.
bool Refused(const char* name) {
    if (!g_CommandLine.wallpaper) return false;
    Error_Raise("%s is not available in wallpaper mode", name);
    return true;
}

// The buffer's bytes from its start: a negative size refuses the send, a
// size past the buffer's used bytes is clamped to them. Null when the
// buffer does not exist or the size is negative.
const uint8_t* BufferBytes(int32_t index, int32_t& size) {
    CBuffer* b = Buffer_Get(index);
    if (!b || size < 0) return nullptr;
    // The negative test has to come first: cast to unsigned, -1 would look huge and be clamped to
    // the whole buffer. With 10 used bytes, a size of 25 becomes 10 and a size of 0 stays 0.
    // Callers must send the updated size, not the one they read.
    if (uint32_t(size) > b->m_usedSize) size = int32_t(b->m_usedSize);
    return b->m_data;
}

// The slot's client socket for a stream send; null (printing why) for a
// server or a datagram socket, or when the slot is not in use.
CNetSocket* StreamSocket(const char* name, int32_t index) {
    // The index is checked before it is used on the table. Callers hold the network lock, since
    // the result is a bare pointer taken from the slot.
    if (!Network_ValidIndex(index) || !g_NetSockets[index].inUse) return nullptr;
    if (g_NetSockets[index].server) {
        g_OutputChannel.Printf("%s() - can only be used on TCP sockets (not servers)\n", name);
        return nullptr;
    }
    CNetSocket* s = g_NetSockets[index].socket;
    if (!s) return nullptr;
    if (NetKind_IsDatagram(s->kind)) {
        g_OutputChannel.Printf("%s() - can only be used on TCP sockets\n", name);
        return nullptr;
    }
    return s;
}

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result is -1 from the start, so every early return reports failure without setting it
    // again.
    result = RValue_MakeReal(-1);
    if (Refused("network_send_packet") || argc < 3) return;
    PlatformLockGuard guard(Network_Lock());
    CNetSocket* s = StreamSocket("network_send_packet", ZBGetInt32(args, 0));
    if (!s) return;
    // Mixing the APIs only prints a warning; the send still goes ahead.
    if (s->raw)
        g_OutputChannel.Printf("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    int32_t size = ZBGetInt32(args, 2);
    const uint8_t* bytes = BufferBytes(ZBGetRef(args, 1, REFTAG_BUFFER, true), size);
    if (!bytes) return;
    // WebSocket messages keep their own boundaries, so this path returns before SendFramed.
    if (NetKind_IsWebSocket(s->kind)) {
        result = RValue_MakeReal(double(s->Send(bytes, size, true, false)));
        return;
    }
    if (g_CommandLine.networkDebug) Network_DumpBytes("WRI : ", bytes, size);
    result = RValue_MakeReal(double(s->SendFramed(bytes, size)));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (Refused("network_send_raw") || argc < 3) return;
    const int32_t options = argc >= 4 ? ZBGetInt32(args, 3) : 0;
    // Tests only the two low bits, so 3, 7 and -1 all stop here with the "combined use" message.
    // The range test below then catches values such as 4 or -2, which leaves 0, 1 and 2.
    if ((options & (kSendBinary | kSendText)) == (kSendBinary | kSendText)) {
        Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3 || options < 0) {
        Error_Raise("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    PlatformLockGuard guard(Network_Lock());
    CNetSocket* s = StreamSocket("network_send_raw", ZBGetInt32(args, 0));
    if (!s) return;
    if (!s->raw)
        g_OutputChannel.Printf("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    int32_t size = ZBGetInt32(args, 2);
    const uint8_t* bytes = BufferBytes(ZBGetRef(args, 1, REFTAG_BUFFER, true), size);
    if (!bytes) return;
    if (NetKind_IsWebSocket(s->kind)) {
        // Only kSendText asks for a text message; 0 and kSendBinary both take the same non-text
        // path.
        result = RValue_MakeReal(double(s->Send(bytes, size, false, options == kSendText)));
        return;
    }
    // The options have meaning only for WebSocket, so they can be refused only once the socket's
    // kind is known. Other stream sockets must pass 0 or leave the argument out.
    if (options == kSendBinary) {
        Error_Raise("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if (options == kSendText) {
        Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    result = RValue_MakeReal(double(s->SendBytes(bytes, size)));
}

// Shared body of both UDP builtins. The arguments are socket, host, port, buffer and size;
// `framed` separates the packet form from the raw one.
void SendUdp(RValue& result, int argc, RValue* args, bool framed, const char* name) {
    result = RValue_MakeReal(-1);
    if (Refused(name) || argc < 5) return;
    PlatformLockGuard guard(Network_Lock());
    // Goes through Network_SocketOfSlot rather than StreamSocket, so a datagram server's slot can
    // send through its listening socket.
    CNetSocket* s = Network_SocketOfSlot(ZBGetInt32(args, 0));
    if (!s) return;
    const char* host = ZBGetString(args, 1);
    const int32_t port = ZBGetInt32(args, 2);
    int32_t size = ZBGetInt32(args, 4);
    const uint8_t* bytes = BufferBytes(ZBGetRef(args, 3, REFTAG_BUFFER, true), size);
    if (!bytes) return;
    if (!NetKind_IsDatagram(s->kind)) {
        g_OutputChannel.Printf("%s() - can only send UDP on UDP sockets\n", name);
        return;
    }
    // Reliable delivery applies to framed sends only; a raw send on the same socket goes out
    // through plain SendTo.
    if (framed && s->reliableUdp) {
        result = RValue_MakeReal(double(ReliableUdp_Send(s->id, host, port, bytes, size)));
        return;
    }
    result = RValue_MakeReal(double(s->SendTo(host, port, bytes, size, framed)));
}

void F_NetworkSendUdp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendUdp(result, argc, args, true, "network_send_udp");
}
void F_NetworkSendUdpRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SendUdp(result, argc, args, false, "network_send_udp_raw");
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    // The size is optional (the builtin registers three arguments): without
    // it the buffer's used bytes go out whole.
    if (Refused("network_send_broadcast") || argc < 3) return;
    const int32_t bufferIndex = ZBGetRef(args, 2, REFTAG_BUFFER, true);
    // An unknown buffer raises an error here, whereas the other sending builtins just return -1.
    if (!Buffer_Get(bufferIndex)) {
        Error_Raise("Illegal Buffer ID");
        return;
    }
    PlatformLockGuard guard(Network_Lock());
    const int32_t index = ZBGetInt32(args, 0);
    CNetSocket* s = Network_SocketOfSlot(index);
    if (!s) {
        g_OutputChannel.Printf("network_send_broadcast - invalid socket ID specified (%d)\n", index);
        return;
    }
    if (!NetKind_IsDatagram(s->kind)) {
        g_OutputChannel.Printf("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    // INT32_MAX stands for "no size given": BufferBytes clamps it to the used bytes, so a buffer
    // holding 40 bytes sends 40.
    int32_t size = argc >= 4 ? ZBGetInt32(args, 3) : INT32_MAX;
    const uint8_t* bytes = BufferBytes(bufferIndex, size);
    if (!bytes) return;
    const int32_t r = s->SendBroadcast(ZBGetInt32(args, 1), bytes, size);
    // On success scripts get the clamped payload size instead of the value SendBroadcast returned;
    // a negative result is passed on as it is.
    result = RValue_MakeReal(r < 0 ? r : size);
}

}  // namespace

// network_send_raw and network_send_broadcast are registered with three arguments but read a
// fourth when argc shows one. Each handler checks argc itself before it reads an argument.
void Network_RegisterSendBuiltins() {
    Function_Add("network_send_packet", F_NetworkSendPacket, 3);
    Function_Add("network_send_raw", F_NetworkSendRaw, 3);
    Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 3);
    Function_Add("network_send_udp", F_NetworkSendUdp, 5);
    Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5);
}
