// WebSocket pieces shared by servers and clients: URL parsing, the frame
// encoder, an incremental frame decoder, the opening-handshake accept value
// and the client transport interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WebSocketUrl {
    int32_t secure = 0;  // 0 ws, 1 wss
    std::string host;    // an IPv6 literal without brackets
    bool ipv6Literal = false;
    uint16_t port = 80;
    std::string path = "/";

    // Parses "ws://host[:port][/path]" (or without scheme, secure by
    // default when asked). False with the reason in *error on failure.
    bool Parse(const char* url, bool defaultSecure, std::string* error);
};

enum WebSocketOpcode : uint8_t {
    WsOp_Continuation = 0,
    WsOp_Text = 1,
    WsOp_Binary = 2,
    WsOp_Close = 8,
    WsOp_Ping = 9,
    WsOp_Pong = 10,
};

// Writes one unmasked frame (FIN set, text or binary) into `destination`.
// When *room is too small it stores the room needed in *room and returns
// false without writing.
bool WebSocket_EncodeFrame(uint8_t* destination, size_t* room, const uint8_t* data, size_t length, bool text);
// Appends one frame with any opcode; a non-null mask key masks the payload
// (clients mask every frame).
void WebSocket_AppendFrame(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* data, size_t length,
                           const uint8_t* maskKey = nullptr);
// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WebSocket_AcceptValue(const std::string& key);

// What the decoder reports.
class WebSocketDecodeSink {
public:
    virtual ~WebSocketDecodeSink() = default;
    // A whole message; false stops decoding at once (the socket went away).
    virtual bool OnMessage(const uint8_t* data, int64_t length, bool text) = 0;
    virtual void OnPing(const uint8_t* payload, int64_t length) = 0;
    // code -1: the close frame carried no status code.
    virtual void OnClose(int32_t code) = 0;
    virtual void OnUnknownOpcode(int32_t opcode, uint8_t firstByte, int64_t remaining) = 0;
    virtual void OnOversize(int64_t length) = 0;
};

enum class WsDecodeResult {
    Ok,       // everything used or kept for later
    Stopped,  // the sink asked to stop
    Closed,   // a close frame ended decoding
    Failed,   // a frame the connection cannot survive (64-bit length with the top bit set, huge control frame)
};

// Cuts received bytes into WebSocket messages: frames may arrive in any
// pieces; continuation frames are assembled; pings, pongs and close frames
// go to the sink. Messages (and assembled messages) above the size limit are
// skipped.
class WebSocketFrameDecoder {
public:
    WsDecodeResult Feed(const uint8_t* data, size_t length, int64_t sizeLimit, WebSocketDecodeSink& sink);
    void Reset();
    size_t KeptBytes() const { return m_partial.size(); }

private:
    std::vector<uint8_t> m_partial;  // bytes of an incomplete frame
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_message;  // message being assembled
    uint64_t m_skip = 0;             // bytes still to drop of a skipped frame
    bool m_text = false;
    bool m_assembling = false;
    bool m_discarding = false;  // the message being assembled went over the limit
};

// The client side of a WebSocket connection (the platform's transport).
class WebSocketTransport {
public:
    virtual ~WebSocketTransport() = default;
    // 0 pending, 1 open, 2 failed.
    virtual int32_t Status() = 0;
    // Waits up to ms (negative: no limit) for the opening to end; as Status.
    virtual int32_t Wait(int32_t milliseconds) = 0;
    // Queues one whole message; false when the connection is closed or not open.
    virtual bool Send(const uint8_t* data, int64_t length, bool text) = 0;
    // The next whole message (valid until the next call); false when none.
    virtual bool Receive(const uint8_t** data, int64_t* length, bool* text) = 0;
    virtual bool IsClosed() = 0;
};

// Makes the platform's transport and starts opening the connection.
std::unique_ptr<WebSocketTransport> WebSocketTransport_Create(int32_t socketId, const WebSocketUrl& url,
                                                              const std::string& protocol);
