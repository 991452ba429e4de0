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

// Posts an event under the event lock. This is the one place where network
// events leave the socket layer: they wait in the network's event list until
// the frame's async pass takes them (Network_TakeEvents); the runtime's
// async queue with ds_map payloads and byte buffers plugs in here.
void Network_PostEvent(NetAsyncEvent&& event);
// Takes every waiting event, oldest first.
std::vector<NetAsyncEvent> Network_TakeEvents();
// Drops every waiting event (shutdown, tests).
void Network_ClearEvents();

// The three event builders of the socket layer.
void Network_PostSocketEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort,
                             const char* addressText, bool connected);
void Network_PostConnectResult(int32_t socketId, bool succeeded);
void Network_PostDataEvent(int32_t socketId, std::vector<uint8_t>&& buffer, int32_t messageType);
