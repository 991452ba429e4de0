// The network builtins: creating sockets and servers, connecting, name
// resolution, time-outs, configuration and destroying slots. Their results
// come back at once; what arrives later comes as network async events.
#include "network/NetBuiltins.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "network/Network.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Returns true after raising the error, so that callers can leave at once. Those with a result to
// report must set its failure value before calling this.
bool IsWallpaperRefused(const char* name) {
    if (!g_CommandLine.wallpaper) return false;
    Error_Raise("%s is not available in wallpaper mode", name);
    return true;
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (IsWallpaperRefused("network_create_socket") || argc < 1) return;
    const int32_t kind = ZBGetInt32(args, 0);
    if (kind == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return;
    }
    // Asked before a slot is taken, so an unsupported WebSocket kind costs nothing and gives -1
    // with a console message, not a script error.
    if (NetKind_IsWebSocket(kind) && !NetOs_WebSocketSupported()) {
        g_OutputChannel.Printf("WebSocket is only available on Windows 8 and newer\n");
        return;
    }
    PlatformLockGuard guard(Network_Lock());
    const int32_t index = Network_CreateSocket(kind);
    // For kinds 0 to 7 a negative index is reported as a lack of free slots. For another kind,
    // such as 9, no error is raised and the script simply receives the negative index.
    if (index < 0 && kind >= 0 && kind <= 7) {
        Error_Raise("Cannot allocate any more sockets");
        return;
    }
    result = RValue_MakeReal(index);
}

// Like F_NetworkCreateSocket, but also creates the system socket and binds it to the given port,
// so success means that the port is held.
void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (IsWallpaperRefused("network_create_socket_ext") || argc < 2) return;
    const int32_t kind = ZBGetInt32(args, 0);
    const int32_t port = ZBGetInt32(args, 1);
    if (kind == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return;
    }
    if (NetKind_IsWebSocket(kind) && !NetOs_WebSocketSupported()) {
        g_OutputChannel.Printf("WebSocket is only available on Windows 8 and newer\n");
        return;
    }
    // Held until return, so that the new slot is created, bound and, on failure, destroyed as one
    // step for other users of the lock.
    PlatformLockGuard guard(Network_Lock());
    const int32_t index = Network_CreateSocket(kind);
    if (index < 0) {
        if (kind >= 0 && kind <= 7) Error_Raise("Cannot allocate any more sockets");
        return;
    }
    CNetSocket* s = g_NetSockets[index].socket;
    // The || order matters: Bind is tried only once CreateOsSocket has returned 0. The
    // eSocketType_stream3 kind skips both steps, and its port argument goes unused here.
    if (kind != eSocketType_stream3 && (s->CreateOsSocket() != 0 || s->Bind(port) != 0)) {
        // Gives the slot back, or each failed bind would use one up. This runs with the network
        // lock held, whereas F_NetworkDestroy calls the same function without taking it, so it has
        // to work both ways.
        Network_DestroySocket(index);
        return;
    }
    result = RValue_MakeReal(index);
}

// Shared body of the plain and raw server builtins. The raw flag is only passed on, and name
// serves the wallpaper message. The client count is checked before the kind, so a call wrong in
// both raises the count error.
void CreateServer(RValue& result, int argc, RValue* args, bool raw, const char* name) {
    result = RValue_MakeReal(-1);
    if (IsWallpaperRefused(name) || argc < 3) return;
    const int32_t kind = ZBGetInt32(args, 0);
    const int32_t port = ZBGetInt32(args, 1);
    const int32_t maxClients = ZBGetInt32(args, 2);
    if (maxClients >= kNetDefaultMaxClients + 1) {
        Error_Raise("Maximum number of clients for server must be less than %d on this platform", kNetDefaultMaxClients);
        return;
    }
    if (maxClients < 1) {
        Error_Raise("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return;
    }
    // Secure WebSocket is turned down for servers only; the socket builtins above do not reject
    // this kind by itself.
    if (kind == eSocketType_wss) {
        Error_Raise("Error: WSS not yet implemented");
        return;
    }
    result = RValue_MakeReal(Network_CreateServer(kind, port, maxClients, raw));
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateServer(result, argc, args, false, "network_create_server");
}
void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateServer(result, argc, args, true, "network_create_server_raw");
}

// Shared body of the four connect builtins; raw and async are passed on to Network_ConnectSocket.
void Connect(RValue& result, int argc, RValue* args, bool raw, bool async, const char* name) {
    // The value left by every early return depends on the form: -1 for the async calls, 0 for the
    // blocking ones.
    result = RValue_MakeReal(async ? -1 : 0);
    if (IsWallpaperRefused(name)) return;
    // The plain forms insist on exactly three arguments and raise otherwise. The raw forms ignore
    // extra arguments and return quietly when there are fewer than three.
    if (!raw && argc != 3) {
        Error_Raise("Illegal argument count");
        return;
    }
    if (argc < 3) return;
    const int32_t index = ZBGetInt32(args, 0);
    // Catches the -1 of a failed network_create_socket before it is used as a slot. The upper end
    // of the range is not tested here.
    if (index < 0) {
        Error_Raise("Illegal socket index");
        return;
    }
    const char* host = ZBGetString(args, 1);
    const int32_t port = ZBGetInt32(args, 2);
    result = RValue_MakeReal(Network_ConnectSocket(index, host, port, raw, async));
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Connect(result, argc, args, false, false, "network_connect");
}
void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Connect(result, argc, args, false, true, "network_connect_async");
}
void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Connect(result, argc, args, true, false, "network_connect_raw");
}
void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Connect(result, argc, args, true, true, "network_connect_raw_async");
}

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first so that the script gets a string on every path, an empty one when the name cannot
    // be resolved.
    RValue_InitString(&result, "");
    if (IsWallpaperRefused("network_resolve") || argc < 1) return;
    NetAddress address;
    if (!Network_ResolveHost(ZBGetString(args, 0), &address)) return;
    char text[64];
    NetAddress_Text(address, text, sizeof text);
    RValue_SetString(&result, text);
}

void F_NetworkDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (IsWallpaperRefused("network_destroy") || argc < 1) return;
    Network_DestroySocket(ZBGetInt32(args, 0));
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (IsWallpaperRefused("network_set_timeout") || argc < 3) return;
    // Covers both the lookup and the use of s, so the pointer is not used after the lock is
    // released.
    PlatformLockGuard guard(Network_Lock());
    CNetSocket* s = Network_SocketOfSlot(ZBGetInt32(args, 0));
    // A slot without a socket leaves the result at 0.
    if (!s) return;
    result = RValue_MakeReal(s->SetTimeouts(ZBGetInt32(args, 1), ZBGetInt32(args, 2)));
}

// Options 0 and 1 change global settings and take their value as the second argument. Options 2 to
// 8 act on one slot: the second argument is its index and the third, where used, the value.
void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (IsWallpaperRefused("network_set_config") || argc < 1) return;
    const int32_t option = ZBGetInt32(args, 0);
    PlatformLockGuard guard(Network_Lock());
    if (option == 0 || option == 1) {
        if (argc < 2) return;
        // Option 0 stores a time-out and option 1 a flag; both leave the result at 0.
        if (option == 0) g_NetworkSettings.connectTimeoutMs = ZBGetInt32(args, 1);
        else g_NetworkSettings.asyncConnect = ZBGetBool(args, 1);
        return;
    }
    // Tested before the argument count, so an unknown option raises and gives -1 however many
    // arguments came, while a known option with too few arguments quietly gives 0.
    if (option < 2 || option > 8) {
        Error_Raise("network_set_config : unknown parameter");
        result = RValue_MakeReal(-1);
        return;
    }
    if (argc < 2) return;
    const int32_t index = ZBGetInt32(args, 1);
    // The index test must come first, because the || then keeps an index out of range from
    // reaching the table.
    if (!Network_ValidIndex(index) || !g_NetSockets[index].inUse) return;
    NetSocketSlot& slot = g_NetSockets[index];
    // Can be null even for a slot in use, which is why each case tests s before using it.
    CNetSocket* s = Network_SocketOfSlot(index);
    switch (option) {
    case 2:
    case 3:
        // Refused on a server slot whichever way the switch goes; option 2 turns reliable UDP on
        // and option 3 turns it off.
        if (slot.server) {
            Error_Raise(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                    : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        if (s) s->reliableUdp = option == 2;
        return;
    case 4:
        // The one slot option whose result comes from the socket; the others leave 0, even when
        // they did something.
        if (s) result = RValue_MakeReal(s->SetHardClose());
        return;
    case 5:
        if (slot.server) {
            Error_Raise("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        // A null protocol text is stored as an empty one. With only two arguments the old protocol
        // stays.
        if (s && argc >= 3) s->wsProtocol = ZBGetString(args, 2) ? ZBGetString(args, 2) : "";
        return;
    case 6:
    case 7:
        // Option 6 passes true and option 7 false.
        if (s) s->SetMulticast(option == 6);
        return;
    case 8:
        if (s && argc >= 3) s->sizeLimit = ZBGetInt32(args, 2);
        return;
    default:
        return;
    }
}

}  // namespace

void Network_RegisterBuiltins() {
    // Comes before the registrations, so the slot table is reset before a script can reach it
    // through these functions.
    Network_ResetTable();
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2);
    Function_Add("network_create_server", F_NetworkCreateServer, 3);
    Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3);
    Function_Add("network_connect", F_NetworkConnect, 3);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3);
    Function_Add("network_connect_async", F_NetworkConnectAsync, 3);
    Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3);
    Function_Add("network_resolve", F_NetworkResolve, 1);
    Function_Add("network_destroy", F_NetworkDestroy, 1);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3);
    // Registered with -1, not a fixed count, because the options take different numbers of
    // arguments; F_NetworkSetConfig checks argc for each option itself.
    Function_Add("network_set_config", F_NetworkSetConfig, -1);
    Network_RegisterSendBuiltins();
}
