// The wallpaper host link: in wallpaper mode (-wallpaper) the game keeps a
// TCP connection to the wallpaper host on this machine, which receives the
// game's definition of its settings and its subscriptions and sends back
// setting values and subscribed data. Frames on the wire (both directions):
// a 32-bit little-endian length, then that many bytes of JSON text, an object
// with a "type" and mostly a "value".
//
// The host is a separate program, so what it sends is untrusted: the link
// connects to the IPv4 loopback address only, checks every length against
// kWallpaperMaxMessage before it takes any memory for the message, parses
// through the engine's JSON home (whose tokener bounds the nesting) and
// prints what it refuses instead of raising script errors, so a bad host
// cannot end the game. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CNetSocket;

constexpr int32_t kWallpaperPort = 38183;
constexpr int32_t kWallpaperReceiveSize = 65536;
constexpr int64_t kWallpaperPingInterval = 10000000;  // µs between pings and reconnect attempts
// The longest message text either side may send (1 MiB).
constexpr int32_t kWallpaperMaxMessage = 1 << 20;
// Bytes taken from the host in one frame step at most: the rest waits for
// the next frame, so a host that never stops sending cannot hold a frame.
constexpr int64_t kWallpaperReadPerStep = int64_t(4) << 20;
// Bytes that may wait to be sent to a host that does not read.
constexpr int64_t kWallpaperSendQueueLimit = int64_t(4) << 20;

// Cuts whole frames from the front of `bytes`, calling deliver(text, length)
// for each in order; an incomplete frame stays for more bytes. `more`
// returns false to stop early (the link went away). False when a length is
// negative or above kWallpaperMaxMessage: the stream cannot be followed any
// further.
template <typename Deliver, typename More>
bool Wallpaper_CutFrames(std::vector<uint8_t>& bytes, Deliver&& deliver, More&& more);

class NetworkManager {
public:
    // Opens the connection when there is none: a new non-blocking socket
    // whose connect may still be under way when this returns.
    void Connect();
    // Sends one frame of the text; the frame length, or -1 ("Error sending
    // packet. Error code: %i!" printed). Bytes the system does not take at
    // once wait and go out in later frame steps.
    int64_t Send(const char* text, int64_t length);
    // The frame step: pings (and reconnects) every ping interval, then reads
    // and dispatches what the host sent.
    void Process();
    // Drops the connection and what was received or queued for it.
    void Close();

    bool Connected() const { return m_socket != nullptr; }

    int32_t port = kWallpaperPort;
    int64_t pingInterval = kWallpaperPingInterval;
    int64_t lastPing = 0;

private:
    // Sends what waits; false (after the message) when the connection failed.
    bool Flush();
    // Whether the connect has finished: 1 yes, 0 still under way, -1 failed.
    int32_t ConnectState();

    CNetSocket* m_socket = nullptr;
    bool m_connecting = false;
    std::vector<uint8_t> m_received;  // bytes of frames not complete yet
    std::vector<uint8_t> m_queued;    // bytes not sent yet
};

// The process's manager, made by Wallpaper_OpenLink; null before (and
// always outside wallpaper mode).
NetworkManager* Wallpaper_Manager();
// Start-up in wallpaper mode: "Wallpaper Network" on the start-up trace,
// the manager made once per process and connected.
void Wallpaper_OpenLink();
// The frame's wallpaper phase (g_WindowHooks.wallpaperLink).
void Wallpaper_FrameStep();
// Handles one message text from the host (the length excludes no zero).
void Wallpaper_Dispatch(const char* text, int32_t length);

// wallpaper_set_config and wallpaper_set_subscriptions.
void Wallpaper_RegisterBuiltins();
// wallpaper_config and wallpaper_subscription_data (read-only).
void Wallpaper_RegisterVariables();
// The configuration and subscription data held across frames.
void Wallpaper_MarkRoots();
// Drops the link state (tests): declared settings, subscriptions, messages.
void Wallpaper_ResetState();

// ---- frames -------------------------------------------------------------------------------

template <typename Deliver, typename More>
bool Wallpaper_CutFrames(std::vector<uint8_t>& bytes, Deliver&& deliver, More&& more) {
    size_t at = 0;
    bool ok = true;
    while (bytes.size() - at >= 4) {
        const uint8_t* p = bytes.data() + at;
        const int32_t length =
            static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        if (length < 0 || length > kWallpaperMaxMessage) {
            ok = false;
            break;
        }
        if (bytes.size() - at - 4 < size_t(length)) break;
        // The text is copied out first: delivering may send, and sending may
        // drop the connection and with it these bytes.
        const std::string text(reinterpret_cast<const char*>(p + 4), size_t(length));
        at += 4 + size_t(length);
        deliver(text.data(), length);
        if (!more()) return ok;
    }
    if (!ok) {
        bytes.clear();
        return false;
    }
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
    return true;
}
