// Network async events: what scripts learn of connects, disconnects,
// connect results and received data. Each event is a set of keyed values
// (the event map) and, for data events, the message bytes (the event's
// buffer, freed with the event after dispatch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Async event subtype of networking.
constexpr int32_t kAsyncNetworking = 68;

enum NetEventType : int32_t {
    NetEvent_Connect = 1,
    NetEvent_Disconnect = 2,
    NetEvent_Data = 3,
    NetEvent_NonBlockingConnect = 4,
};

struct NetEventField {
    std::string key;
    bool isText = false;
    double number = 0;
    std::string text;
};

struct NetAsyncEvent {
    std::vector<NetEventField> fields;
    bool hasBuffer = false;
    std::vector<uint8_t> buffer;

    void Add(const char* key, double number);
    void Add(const char* key, const char* text);
    const NetEventField* Find(const char* key) const;
    // The number under a key (NaN when absent or text).
    double Number(const char* key) const;
    // The text under a key ("" when absent or a number).
    std::string Text(const char* key) const;
};

// Posts an event. Where it goes depends on the route: to scripts, each
// event becomes a ds_map (its keys and values; a data event's message in a
// new fixed buffer named by the "buffer" key, deleted with the event) posted
// on the async queue as an Other 68 event; otherwise (the default, used by
// the socket layer's own tests) it waits in the network's event list until
// Network_TakeEvents takes it.
void Network_PostEvent(NetAsyncEvent&& event);
// Sends events to the async queue (true) or keeps them in the list.
void Network_RouteEventsToScripts(bool on);
// Takes every waiting event of the list, oldest first.
std::vector<NetAsyncEvent> Network_TakeEvents();
// Drops every waiting event (shutdown, tests).
void Network_ClearEvents();

// The three event builders of the socket layer.
void Network_PostSocketEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort,
                             const char* addressText, bool connected);
void Network_PostConnectResult(int32_t socketId, bool succeeded);
void Network_PostDataEvent(int32_t socketId, std::vector<uint8_t>&& buffer, int32_t messageType);
