/*
 * Gives UDP datagrams delivery guarantees. Outgoing packets get a number from g_sequence, go out
 * through ReliableUdp_SendRaw and stay in g_resend until the other end lists that number. Incoming
 * datagrams enter through CNetSocket::ReceiveReliable, which checks them, records their number in
 * a per-peer ring and delivers the payload. The same ring holds the numbers still to be
 * acknowledged, and ReliableUdp_Update flushes those, expires silent peers and repeats old
 * packets. All of it works on shared globals without locking of its own, so callers must already
 * hold the network lock.
 */
#include "network/ReliableUdp.h"

#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

#include "core/DebugOutput.h"
#include "core/Hash.h"
#include "network/Network.h"
#include "platform/Timing.h"

namespace {

struct ResendEntry {
    // One sent packet waiting for its acknowledgement. It keeps the finished bytes, header and CRC
    // included, so a repeat goes out with the same sequence number and the receiver can recognise
    // it as a duplicate.
    uint32_t sequence;
    std::vector<uint8_t> packet;
    std::string host;
    int32_t port;
    int32_t socket;
    // Time of the latest send, not of the first; ReliableUdp_Update renews it with each repeat.
    int64_t time;
};

struct ReliableUdpPeer {
    std::string address;
    int32_t port = 0;
    int32_t socket = -1;
    // Does two jobs: all 255 slots are searched for duplicates, while only those from start up to
    // end still wait to be acknowledged. Slots start at zero, so a new peer treats sequence 0 as
    // already seen.
    uint32_t ring[kReliableUdpRing] = {};
    uint8_t start = 0;
    uint8_t end = 0;
    int64_t time = 0;       // last acknowledgement flush
    int64_t lastHeard = 0;  // last packet received
    // The peer's own node in g_peerOrder, so it can be moved or erased without a search.
    std::list<ReliableUdpPeer*>::iterator order;

    // Adding the ring size keeps the difference from going negative after end has wrapped. With
    // start 250 and end 3 it gives (3 - 250 + 255) % 255 = 8: slots 250 to 254 and 0 to 2.
    int32_t Waiting() const { return (int32_t(end) - int32_t(start) + kReliableUdpRing) % kReliableUdpRing; }
    void FlushAcks(int64_t now);
};

// Shared by all sockets and by both data and ack packets.
uint32_t g_sequence = 1;
std::list<ResendEntry> g_resend;                                               // in sending order
// Finds an entry of g_resend without walking the list. The two must change together, which is why
// entries are added and removed through AddResend and RemoveResend.
std::unordered_map<uint64_t, std::list<ResendEntry>::iterator> g_resendIndex;  // (socket, sequence)
std::unordered_map<std::string, ReliableUdpPeer*> g_peers;
std::list<ReliableUdpPeer*> g_peerOrder;  // least recently heard first
// Replaces the engine clock when set; values are in microseconds.
int64_t (*g_clock)() = nullptr;

int64_t Now() { return g_clock ? g_clock() : Timing_GetTime(); }

// Socket in the high half, sequence in the low half: socket 2 with sequence 5 gives
// 0x0000000200000005.
uint64_t ResendKey(int32_t socket, uint32_t sequence) { return uint64_t(uint32_t(socket)) << 32 | sequence; }

// The separators keep the parts apart: socket 3, address A and port 6510 give "3|A|6510".
// DeletePeer callers rebuild the key from the record's fields, so those must stay as they were at
// insertion.
std::string PeerKey(int32_t socket, const char* address, int32_t port) {
    std::string key = std::to_string(socket);
    key += '|';
    key += address ? address : "";
    key += '|';
    key += std::to_string(port);
    return key;
}

// Header layout: CRC in bytes 0 to 3, kind in byte 4, sequence in bytes 8 to 11, then the data.
// Bytes 5 to 7 stay zero from the vector's initialisation. The CRC covers everything from byte 4,
// so it has to be written last.
std::vector<uint8_t> MakePacket(uint8_t kind, uint32_t sequence, const uint8_t* data, size_t size) {
    std::vector<uint8_t> p(size_t(kReliableUdpHeaderSize) + size);
    p[4] = kind;
    NetWrite32(p.data() + 8, sequence);
    if (size) std::memcpy(p.data() + kReliableUdpHeaderSize, data, size);
    NetWrite32(p.data(), ReliableUdp_Crc(p.data(), p.size()));
    return p;
}

// Takes over the packet's bytes, so callers send first and store afterwards. The new entry goes to
// the tail, which keeps the list in sending order.
void AddResend(uint32_t sequence, std::vector<uint8_t>&& packet, const char* host, int32_t port, int32_t socket) {
    g_resend.push_back(ResendEntry{sequence, std::move(packet), host ? host : "", port, socket, Now()});
    g_resendIndex[ResendKey(socket, sequence)] = std::prev(g_resend.end());
}

void RemoveResend(std::list<ResendEntry>::iterator it) {
    // The index goes first because its key is read from the entry that the next line destroys.
    g_resendIndex.erase(ResendKey(it->socket, it->sequence));
    g_resend.erase(it);
}

void DeletePeer(std::unordered_map<std::string, ReliableUdpPeer*>::iterator it) {
    // The list node is erased before the record is deleted, since the iterator to it lives in the
    // record.
    g_peerOrder.erase(it->second->order);
    delete it->second;
    g_peers.erase(it);
}

// Sends the waiting numbers, oldest first, in one ack packet. Moving start up to end empties the
// queue but leaves the ring's contents, so the numbers still count for the duplicate check.
void ReliableUdpPeer::FlushAcks(int64_t now) {
    if (Waiting() == 0) return;
    std::vector<uint32_t> list;
    for (int32_t i = start; i != end; i = (i + 1) % kReliableUdpRing) list.push_back(ring[i]);
    ReliableUdp_SendAcks(socket, address.c_str(), port, list);
    start = end;
    time = now;
}

// Makes room for one more peer: expired records go, then the least
// recently heard one (its waiting acks are sent first).
void MakeRoomForPeer(int64_t now) {
    for (auto it = g_peerOrder.begin(); it != g_peerOrder.end() && g_peers.size() >= kReliableUdpMaxPeers;) {
        // Steps on before DeletePeer erases the node the iterator stood on.
        ReliableUdpPeer* p = *it++;
        if (p->Waiting() == 0 && now - p->lastHeard > kReliableUdpPeerExpiryUs)
            DeletePeer(g_peers.find(PeerKey(p->socket, p->address.c_str(), p->port)));
    }
    if (g_peers.size() < kReliableUdpMaxPeers) return;
    ReliableUdpPeer* oldest = g_peerOrder.front();
    oldest->FlushAcks(now);
    DeletePeer(g_peers.find(PeerKey(oldest->socket, oldest->address.c_str(), oldest->port)));
}

}  // namespace

uint32_t ReliableUdp_Crc(const uint8_t* packet, size_t length) {
    // Shorter input has no bytes after the CRC field, and length - 4 would wrap round to a huge
    // size.
    if (length < 4) return 0xFFFFFFFFu;
    return Crc32_Update(0xFFFFFFFFu, packet + 4, length - 4);
}

int64_t ReliableUdp_SendRaw(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size) {
    CNetSocket* s = Network_SocketOfSlot(socketId);
    if (!s || size < 0) return -1;
    return s->SendTo(host, port, data, size, false);
}

int64_t ReliableUdp_Send(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size) {
    // The upper limit keeps data plus the 12-byte header within int32_t.
    if (size < 0 || size > INT32_MAX - kReliableUdpHeaderSize) return -1;
    const uint32_t sequence = g_sequence++;
    std::vector<uint8_t> packet = MakePacket(ReliableUdp_Reliable, sequence, data, size_t(size));
    const int64_t sent = ReliableUdp_SendRaw(socketId, host, port, packet.data(), int32_t(packet.size()));
    // Stored whatever the first send returned, so a failed first attempt gets another try from
    // ReliableUdp_Update.
    AddResend(sequence, std::move(packet), host, port, socketId);
    // Takes the header off the count: 17 bytes sent returns 5. A count from 0 to 12 carried no
    // data and returns -4.
    if (sent > kReliableUdpHeaderSize) return sent - kReliableUdpHeaderSize;
    if (sent < 0) return sent;
    return -4;
}

// Four bytes per number after the header. The ack packet gets its own sequence number and resend
// entry, so it is repeated until the peer acknowledges it in turn.
int64_t ReliableUdp_SendAcks(int32_t socketId, const char* host, int32_t port, const std::vector<uint32_t>& sequences) {
    std::vector<uint8_t> list(sequences.size() * 4);
    for (size_t i = 0; i < sequences.size(); ++i) NetWrite32(list.data() + 4 * i, sequences[i]);
    const uint32_t sequence = g_sequence++;
    std::vector<uint8_t> packet = MakePacket(ReliableUdp_Ack, sequence, list.data(), list.size());
    const int64_t sent = ReliableUdp_SendRaw(socketId, host, port, packet.data(), int32_t(packet.size()));
    AddResend(sequence, std::move(packet), host, port, socketId);
    return sent;
}

bool ReliableUdp_RecordReceived(int32_t socketId, const char* address, int32_t port, uint32_t sequence) {
    const int64_t now = Now();
    const std::string key = PeerKey(socketId, address, port);
    auto it = g_peers.find(key);
    ReliableUdpPeer* peer;
    if (it == g_peers.end()) {
        MakeRoomForPeer(now);
        peer = new ReliableUdpPeer();
        peer->address = address ? address : "";
        peer->port = port;
        peer->socket = socketId;
        // Starts the one-second wait, so the first numbers are gathered before ReliableUdp_Update
        // flushes them.
        peer->time = now;
        g_peerOrder.push_back(peer);
        peer->order = std::prev(g_peerOrder.end());
        g_peers.emplace(key, peer);
    } else {
        peer = it->second;
        // Keeps the list ordered by last contact; splice moves the node without invalidating
        // peer->order.
        g_peerOrder.splice(g_peerOrder.end(), g_peerOrder, peer->order);
    }
    // Set before the duplicate check, so a repeated packet also keeps the peer from expiring.
    peer->lastHeard = now;
    for (uint32_t seen : peer->ring) {
        if (seen == sequence) {
            g_OutputChannel.Printf("Already received packet %d from %s:%d\n", int32_t(sequence), address, port);
            // A duplicate is not queued for acknowledgement again; the ack packet that lists it is
            // itself repeated until acknowledged.
            return false;
        }
    }
    peer->ring[peer->end] = sequence;
    peer->end = uint8_t((peer->end + 1) % kReliableUdpRing);
    // Flushes at 254 waiting numbers. One more would bring end round to start, which reads as an
    // empty queue.
    if (peer->Waiting() == kReliableUdpRing - 1) peer->FlushAcks(now);
    return true;
}

void ReliableUdp_Acknowledged(int32_t socketId, uint32_t sequence) {
    auto it = g_resendIndex.find(ResendKey(socketId, sequence));
    if (it != g_resendIndex.end()) RemoveResend(it->second);
}

void ReliableUdp_Update() {
    const int64_t now = Now();
    for (ReliableUdpPeer* peer : g_peerOrder) {
        // time moves only when something was flushed, so after a quiet second the next number goes
        // out at the following update.
        if (float(now - peer->time) / 1e6f > 1.0f) peer->FlushAcks(now);
    }
    // Expired peers (nothing waiting, silent for long) go.
    while (!g_peerOrder.empty()) {
        ReliableUdpPeer* p = g_peerOrder.front();
        // The front was heard least recently, so once it is too recent to expire, those behind it
        // are as well.
        if (p->Waiting() != 0 || now - p->lastHeard <= kReliableUdpPeerExpiryUs) break;
        DeletePeer(g_peers.find(PeerKey(p->socket, p->address.c_str(), p->port)));
    }
    // Resends: the head is the entry sent longest ago.
    size_t budget = g_resend.size();
    // The budget is the list's size at the start, so each entry is handled at most once per call
    // even though repeats return to the tail.
    while (!g_resend.empty() && budget-- > 0) {
        auto head = g_resend.begin();
        if (!(float(now - head->time) / 1e6f > 3.0f)) break;
        const int64_t r = ReliableUdp_SendRaw(head->socket, head->host.c_str(), head->port, head->packet.data(),
                                              int32_t(head->packet.size()));
        // A failed repeat gives the packet up. An empty socket slot also ends here, since
        // ReliableUdp_SendRaw returns -1 for it.
        if (r < 0) {
            RemoveResend(head);
            continue;
        }
        head->time = now;
        g_resend.splice(g_resend.end(), g_resend, head);
    }
}

// Both loops advance before removing, because removal invalidates the current iterator. Acks still
// waiting for these peers are dropped, not sent.
void ReliableUdp_ForgetSocket(int32_t socketId) {
    for (auto it = g_resend.begin(); it != g_resend.end();) {
        auto current = it++;
        if (current->socket == socketId) RemoveResend(current);
    }
    for (auto it = g_peers.begin(); it != g_peers.end();) {
        auto current = it++;
        if (current->second->socket == socketId) DeletePeer(current);
    }
}

// g_sequence and the clock keep their values, so numbering continues after a reset.
void ReliableUdp_Reset() {
    g_resend.clear();
    g_resendIndex.clear();
    for (auto& [key, peer] : g_peers) delete peer;
    g_peers.clear();
    g_peerOrder.clear();
}

size_t ReliableUdp_ResendCount() { return g_resend.size(); }
size_t ReliableUdp_ResendCountOf(int32_t socketId) {
    size_t n = 0;
    for (const ResendEntry& e : g_resend) n += e.socket == socketId ? 1 : 0;
    return n;
}
size_t ReliableUdp_PeerCount() { return g_peers.size(); }
void ReliableUdp_SetClock(int64_t (*clock)()) { g_clock = clock; }

// Drains the waiting datagrams, at most 1024 per call so that a steady stream cannot hold the
// caller. The result also counts datagrams that were discarded, because continue still advances
// the counter.
int32_t CNetSocket::ReceiveReliable() {
    if (os == kNetNoSocket) return 0;
    // Copied now because delivering a message may remove this socket, after which its members must
    // not be read.
    const int32_t selfId = id;
    int32_t count = 0;
    for (; count < 1024; ++count) {
        const int64_t waiting = NetOs_Pending(os);
        // Grown before the receive so the waiting data fits, with 32768 bytes to spare.
        if (waiting > int64_t(receiveBuffer.size())) receiveBuffer.resize(size_t(waiting) + 32768);
        if (receiveBuffer.empty()) receiveBuffer.resize(65536);
        char text[64];
        int32_t fromPort = 0;
        const int64_t n =
            ReceiveFrom(receiveBuffer.data(), int64_t(receiveBuffer.size()), text, sizeof text, &fromPort);
        if (n < 0) break;
        std::memcpy(addressText, text, sizeof addressText);
        port = fromPort;
        const uint8_t* message = receiveBuffer.data();
        int64_t length = n;
        if (reliableUdp) {
            const uint8_t* p = receiveBuffer.data();
            // The 8-byte minimum covers the CRC and kind fields read below; the sequence number
            // needs the 12-byte check further down.
            if (n < kReliableUdpPlainHeaderSize) {
                g_OutputChannel.Printf("RELY: malformed packet from %s:%d (too short).  discarding!\n", text, fromPort);
                continue;
            }
            if (NetRead32(p) != ReliableUdp_Crc(p, size_t(n))) {
                g_OutputChannel.Printf("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", text,
                                       fromPort);
                continue;
            }
            const uint8_t kind = p[4];
            // Plain packets carry no sequence number, so they skip the duplicate check and are not
            // acknowledged.
            if (kind == ReliableUdp_Plain) {
                message = p + kReliableUdpPlainHeaderSize;
                length = n - kReliableUdpPlainHeaderSize;
            } else if (kind == ReliableUdp_Reliable || kind == ReliableUdp_Ack) {
                if (n < kReliableUdpHeaderSize) {
                    g_OutputChannel.Printf("RELY: malformed packet from %s:%d (too short).  discarding!\n", text,
                                           fromPort);
                    continue;
                }
                // Runs for ack packets too: they are queued for acknowledgement, and a repeated
                // one is dropped here.
                if (!ReliableUdp_RecordReceived(id, text, fromPort, NetRead32(p + 8))) continue;
                if (kind == ReliableUdp_Ack) {
                    // A partial number at the end is ignored.
                    for (int64_t off = kReliableUdpHeaderSize; off + 4 <= n; off += 4)
                        ReliableUdp_Acknowledged(id, NetRead32(p + off));
                    // Ack packets carry nothing for DeliverMessage. One of 22 bytes yields two
                    // numbers, at offsets 12 and 16, and its last two bytes are left over.
                    continue;
                }
                message = p + kReliableUdpHeaderSize;
                length = n - kReliableUdpHeaderSize;
            } else {
                g_OutputChannel.Printf("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", text,
                                       fromPort);
                continue;
            }
        }
        const bool alive = UnpackLKS(message, length, [&](const uint8_t* m, int32_t len) {
            DeliverMessage(m, len, 0);
            return true;
        });
        // Looks the slot up by the saved id and compares only the pointer, so no member of a
        // removed socket is touched.
        if (!alive || !Network_ValidIndex(selfId) || g_NetSockets[selfId].socket != this) break;
    }
    return count;
}
