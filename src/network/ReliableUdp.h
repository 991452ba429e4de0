// Reliable UDP: datagrams that carry a CRC, a kind and a sequence number.
// The receiver drops damaged and duplicate packets and acknowledges the
// others; the sender sends every packet again each three seconds until it
// is acknowledged. Everything here runs under the network lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Packet kinds.
enum ReliableUdpKind : uint8_t {
    ReliableUdp_Plain = 0,
    ReliableUdp_Reliable = 1,
    ReliableUdp_Ack = 2,
};
constexpr int32_t kReliableUdpHeaderSize = 12;
constexpr int32_t kReliableUdpPlainHeaderSize = 8;
// Sequence numbers kept per peer: the duplicate window and the waiting acks.
constexpr int32_t kReliableUdpRing = 255;
// Peer records kept at most; the least recently heard one goes first.
constexpr size_t kReliableUdpMaxPeers = 4096;
// A peer record with nothing waiting expires after this long without news.
constexpr int64_t kReliableUdpPeerExpiryUs = 120 * 1000000LL;

// CRC of the packet (bytes 4 to the end): the reflected table, all ones at
// the start, no final inversion.
uint32_t ReliableUdp_Crc(const uint8_t* packet, size_t length);

// Sends data as a reliable packet from the socket: the data size when the
// whole packet went out, a negative send result, or -4 when no more than the
// header went out.
int64_t ReliableUdp_Send(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size);
// A kind 2 packet listing sequence numbers; the send's result.
int64_t ReliableUdp_SendAcks(int32_t socketId, const char* host, int32_t port, const std::vector<uint32_t>& sequences);
// Sends bytes bare as one datagram from the socket.
int64_t ReliableUdp_SendRaw(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size);
// Notes a sequence number from a peer; false for a duplicate.
bool ReliableUdp_RecordReceived(int32_t socketId, const char* address, int32_t port, uint32_t sequence);
// Removes the resend entry of a sequence number that the socket sent.
void ReliableUdp_Acknowledged(int32_t socketId, uint32_t sequence);
// The acknowledgement flush and resend timers (end of the network step).
void ReliableUdp_Update();
// Forgets the resend entries and peer records of a socket that goes away
// (socket ids are reused).
void ReliableUdp_ForgetSocket(int32_t socketId);
// Drops every entry and record (shutdown, tests).
void ReliableUdp_Reset();

// Figures for tests.
size_t ReliableUdp_ResendCount();
size_t ReliableUdp_ResendCountOf(int32_t socketId);
size_t ReliableUdp_PeerCount();
// The clock of the timers (microseconds); null restores the engine clock.
void ReliableUdp_SetClock(int64_t (*clock)());
