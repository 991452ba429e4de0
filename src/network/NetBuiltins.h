#pragma once
// The network builtins ("Networking.." group). Registering clears the
// socket table.
void Network_RegisterBuiltins();
// The sending builtins (network_send_packet, network_send_raw,
// network_send_udp, network_send_udp_raw, network_send_broadcast): they read
// byte buffers of the buffer table.
void Network_RegisterSendBuiltins();
