/*
 * Carries network events from the socket layer either to scripts or to a waiting list. The
 * builders at the end gather keyed fields into a NetAsyncEvent and hand it to Network_PostEvent,
 * which reads the route flag. With the flag on, the event becomes a ds_map on the async queue at
 * once; with it off, it joins a mutex-guarded list until it is taken or cleared. The
 * connect-result and data builders hold the network lock while they look up the slot's socket, so
 * the address and port they report belong together.
 */
#include "network/NetEvents.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/RValue.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "network/Network.h"
#include "runtime/Async.h"

namespace {
// Guards g_events only. Two builders reach it while holding Network_Lock(), so code under this
// mutex must not take the network lock.
std::mutex g_eventLock;
std::vector<NetAsyncEvent> g_events;
std::atomic<bool> g_toScripts{false};

// The event as scripts see it: a ds_map on the async queue.
void PostToAsyncQueue(NetAsyncEvent&& e) {
    // Stays -1 for an event without a buffer; the clean-up, the "buffer" key and the choice of
    // post call all test it.
    int32_t buffer = -1;
    if (e.hasBuffer) {
        buffer = Buffer_Create(int32_t(e.buffer.size()), 0, 1);
        CBuffer* b = Buffer_Get(buffer);
        if (!b) return;
        if (!e.buffer.empty()) std::memcpy(b->m_data, e.buffer.data(), e.buffer.size());
        // The copy above writes straight into the buffer's memory, so the used size is set by
        // hand. The sending builtins clamp to it.
        b->m_usedSize = uint32_t(e.buffer.size());
    }
    int32_t map;
    {
        DsLockGuard guard;
        map = DsMap_CreateFromArgs(0);
        DsMap* m = DsMap_Get(map);
        if (!m) {
            // Without a map nothing refers to the new buffer, so it is freed here.
            if (buffer >= 0) Buffer_FreeSlot(buffer);
            return;
        }
        for (const NetEventField& f : e.fields) {
            if (f.isText) DsMap_AddStringUnchecked(map, f.key.c_str(), f.text.c_str());
            else DsMap_AddRealUnchecked(map, f.key.c_str(), f.number);
        }
        if (buffer >= 0) {
            RValue key;
            RValue_InitString(&key, "buffer");
            const RValue value = Buffer_MakeRef(buffer);
            m->Add(&key, &value);
            RValue_Free(&key);
        }
    }
    if (buffer >= 0) AsyncEvent_PostMapWithBuffer(map, buffer, kAsyncNetworking);
    else AsyncEvent_PostMap(map, kAsyncNetworking);
}

// The address text and port of a slot's socket, or of a server slot's
// listening socket.
const CNetSocket* AddressSource(int32_t socketId) {
    return Network_SocketOfSlot(socketId);
}
}  // namespace

void NetAsyncEvent::Add(const char* key, double number) {
    NetEventField f;
    f.key = key;
    f.number = number;
    fields.push_back(std::move(f));
}

void NetAsyncEvent::Add(const char* key, const char* text) {
    NetEventField f;
    f.key = key;
    f.isText = true;
    // A std::string cannot be built from a null pointer, so null text is stored as "".
    f.text = text ? text : "";
    fields.push_back(std::move(f));
}

const NetEventField* NetAsyncEvent::Find(const char* key) const {
    for (const NetEventField& f : fields) {
        // Add does not look for duplicates, so when a key was added twice the first value is
        // found.
        if (f.key == key) return &f;
    }
    return nullptr;
}

double NetAsyncEvent::Number(const char* key) const {
    const NetEventField* f = Find(key);
    return f && !f->isText ? f->number : std::nan("");
}

std::string NetAsyncEvent::Text(const char* key) const {
    const NetEventField* f = Find(key);
    return f && f->isText ? f->text : std::string();
}

void Network_PostEvent(NetAsyncEvent&& event) {
    if (g_toScripts.load()) {
        PostToAsyncQueue(std::move(event));
        return;
    }
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.push_back(std::move(event));
}

// Only later posts follow the new route; events already in the list stay there.
void Network_RouteEventsToScripts(bool on) { g_toScripts.store(on); }

std::vector<NetAsyncEvent> Network_TakeEvents() {
    std::lock_guard<std::mutex> guard(g_eventLock);
    std::vector<NetAsyncEvent> out;
    // The swap empties the shared list in one short step, without copying events under the lock.
    out.swap(g_events);
    return out;
}

void Network_ClearEvents() {
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.clear();
}

void Network_PostSocketEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort,
                             const char* addressText, bool connected) {
    NetAsyncEvent e;
    e.Add("type", connected ? NetEvent_Connect : NetEvent_Disconnect);
    // "id" names the server and "socket" the client. All values arrive as arguments, so no slot is
    // read and no network lock is needed.
    e.Add("id", serverId);
    e.Add("socket", socketId);
    e.Add("ip", addressText);
    e.Add("port", port);
    e.Add("other_port", otherPort);
    Network_PostEvent(std::move(e));
}

void Network_PostConnectResult(int32_t socketId, bool succeeded) {
    PlatformLockGuard guard(Network_Lock());
    NetAsyncEvent e;
    e.Add("type", NetEvent_NonBlockingConnect);
    e.Add("id", socketId);
    e.Add("socket", socketId);
    e.Add("succeeded", succeeded ? 1 : 0);
    const CNetSocket* s = AddressSource(socketId);
    e.Add("ip", s ? s->addressText : "");
    e.Add("port", s ? s->port : 0);
    Network_PostEvent(std::move(e));
}

void Network_PostDataEvent(int32_t socketId, std::vector<uint8_t>&& buffer, int32_t messageType) {
    PlatformLockGuard guard(Network_Lock());
    NetAsyncEvent e;
    e.Add("type", NetEvent_Data);
    e.Add("id", socketId);
    // Read before the bytes are moved out below, after which the vector no longer holds them.
    e.Add("size", double(buffer.size()));
    const CNetSocket* s = AddressSource(socketId);
    e.Add("ip", s ? s->addressText : "");
    e.Add("port", s ? s->port : 0);
    if (s && s->acceptingServer) e.Add("server", s->acceptingServer->id);
    // A zero type adds no key, so scripts see "message_type" only when it is positive.
    if (messageType > 0) e.Add("message_type", messageType);
    e.hasBuffer = true;
    e.buffer = std::move(buffer);
    Network_PostEvent(std::move(e));
}
