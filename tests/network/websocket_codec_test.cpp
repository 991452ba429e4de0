// WebSocket URLs, the frame encoder, the incremental decoder and the accept
// value of the opening handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/WebSocket.h"

namespace {

// Tests the WebSocket code on plain byte vectors, with no socket involved. ClientFrame builds
// masked frames, a decoder is fed them whole or in pieces, and Collector records the callbacks for
// the test to compare. A decoder carries its state from one Feed to the next, which is what lets a
// frame or message arrive in parts, so every stream gets a fresh decoder and collector. The third
// argument of Feed is the size limit for a message.
struct Collector : WebSocketDecodeSink {
    struct Got {
        std::string bytes;
        bool text;
    };
    std::vector<Got> messages;
    std::vector<std::string> pings;
    std::vector<int32_t> closes;
    int32_t unknown = 0;
    int32_t oversize = 0;
    bool OnMessage(const uint8_t* data, int64_t length, bool text) override {
        // Copied with its length, so zero bytes survive and nothing here depends on how long the
        // decoder's pointer stays good.
        messages.push_back({std::string(reinterpret_cast<const char*>(data), size_t(length)), text});
        return true;
    }
    void OnPing(const uint8_t* payload, int64_t length) override {
        pings.emplace_back(reinterpret_cast<const char*>(payload), size_t(length));
    }
    void OnClose(int32_t code) override { closes.push_back(code); }
    void OnUnknownOpcode(int32_t, uint8_t, int64_t) override { ++unknown; }
    void OnOversize(int64_t) override { ++oversize; }
};

// Builds a frame as a client sends it, masked, with a fixed key so that the bytes are the same on
// every run. The 2-byte header and 4-byte key put 6 bytes in front of a short payload.
std::vector<uint8_t> ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true) {
    static const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
    std::vector<uint8_t> f;
    WebSocket_AppendFrame(f, opcode, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), key);
    // The top bit of the first byte marks the last frame of a message: a text frame's 0x81 becomes
    // 0x01, and the decoder must wait for a continuation. The vector started empty, so f[0] is
    // that byte.
    if (!fin) f[0] &= 0x7F;
    return f;
}

}  // namespace

TEST(WebSocketUrl, ParsesSchemesHostsPortsAndPaths) {
    struct Case {
        const char* url;
        bool defaultSecure;
        bool ok;
        int32_t secure;
        const char* host;
        // True for an address in brackets; the host is then expected without them.
        bool literal;
        int port;
        const char* path;
    };
    // A scheme in the URL decides over defaultSecure, which counts only when there is none:
    // "example.com/x" with true gives port 443. In the refused rows the fields after ok are not
    // read.
    const Case cases[] = {
        {"ws://example.com", false, true, 0, "example.com", false, 80, "/"},
        {"wss://example.com", false, true, 1, "example.com", false, 443, "/"},
        {"ws://example.com:9000", false, true, 0, "example.com", false, 9000, "/"},
        {"ws://[::1]:9000/chat?room=1", false, true, 0, "::1", true, 9000, "/chat?room=1"},
        {"example.com/x", true, true, 1, "example.com", false, 443, "/x"},
        {"example.com", false, true, 0, "example.com", false, 80, "/"},
        {"http://example.com", false, false, 0, "", false, 0, ""},
        {"ws://example.com:99999", false, false, 0, "", false, 0, ""},
        {"ws://", false, false, 0, "", false, 0, ""},
        {"ws://host:", false, false, 0, "", false, 0, ""},
        {"ws://[::1", false, false, 0, "", false, 0, ""},
    };
    for (const Case& k : cases) {
        WebSocketUrl url;
        std::string error;
        // Stops the test on a mismatch, since the fields of a URL that was not parsed mean
        // nothing.
        ASSERT_EQ(url.Parse(k.url, k.defaultSecure, &error), k.ok) << k.url;
        if (!k.ok) {
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + k.url + "'");
            continue;
        }
        EXPECT_EQ(url.secure, k.secure) << k.url;
        EXPECT_EQ(url.host, k.host) << k.url;
        EXPECT_EQ(url.ipv6Literal, k.literal) << k.url;
        EXPECT_EQ(url.port, k.port) << k.url;
        EXPECT_EQ(url.path, k.path) << k.url;
    }
}

// The sizes sit on both sides of each change of form: up to 125 the length fits the second byte,
// up to 65535 two more bytes hold it (2 + 2 = 4), and from 65536 on eight do (2 + 8 = 10).
TEST(WebSocketFrames, HeaderSizesFollowThePayload) {
    const struct {
        size_t payload;
        size_t header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (const auto& k : cases) {
        std::vector<uint8_t> payload(k.payload, 'a');
        size_t room = 0;
        // Without an output buffer the call returns false but stores the size needed in room; the
        // second call, given that much space, writes the frame.
        EXPECT_FALSE(WebSocket_EncodeFrame(nullptr, &room, payload.data(), payload.size(), false));
        EXPECT_EQ(room, k.header + k.payload);
        std::vector<uint8_t> out(room);
        ASSERT_TRUE(WebSocket_EncodeFrame(out.data(), &room, payload.data(), payload.size(), true));
        EXPECT_EQ(out[0], 0x81);
        // What the encoder wrote, the decoder reads back.
        Collector c;
        WebSocketFrameDecoder d;
        // The limit of 1,048,576 bytes lies well above the largest case, so it plays no part here.
        // An empty payload must still give one message.
        EXPECT_EQ(d.Feed(out.data(), out.size(), 1 << 20, c), WsDecodeResult::Ok);
        ASSERT_EQ(c.messages.size(), 1u);
        EXPECT_EQ(c.messages[0].bytes.size(), k.payload);
        EXPECT_TRUE(c.messages[0].text);
    }
}

TEST(WebSocketFrames, AcceptValueOfTheSampleKey) {
    // This pair is the example in RFC 6455, so the result is held against the standard and not
    // against the code's own output.
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrames, FragmentsPingsAndSplitsAssembleInOrder) {
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(ClientFrame(WsOp_Text, "one ", false));
    // A control frame may come between the pieces of a message; the ping must be reported without
    // disturbing the text being assembled.
    add(ClientFrame(WsOp_Ping, "ping!"));
    add(ClientFrame(WsOp_Continuation, "two ", false));
    add(ClientFrame(WsOp_Continuation, "three"));
    // The length is given because the literal starts with a zero byte, where a plain C string
    // would end.
    add(ClientFrame(WsOp_Binary, std::string("\x00\x01", 2)));
    add(ClientFrame(WsOp_Pong, ""));
    // The close code is sent high byte first: 0x03E8 is 1000.
    add(ClientFrame(WsOp_Close, std::string("\x03\xE8", 2)));
    add(ClientFrame(WsOp_Text, "after close"));
    // Whole, and one byte at a time: the same result.
    for (size_t step : {stream.size(), size_t(1), size_t(7)}) {
        Collector c;
        WebSocketFrameDecoder d;
        for (size_t at = 0; at < stream.size(); at += step) {
            const size_t n = std::min(step, stream.size() - at);
            // When the whole stream goes in at once, the frame after the close is in the same
            // Feed, so the decoder itself has to stop there; in small steps this break ends the
            // loop.
            if (d.Feed(stream.data() + at, n, 1 << 20, c) == WsDecodeResult::Closed) break;
        }
        ASSERT_EQ(c.messages.size(), 2u) << "step " << step;
        EXPECT_EQ(c.messages[0].bytes, "one two three");
        // The kind comes from the first frame, as continuations carry no kind of their own.
        EXPECT_TRUE(c.messages[0].text);
        EXPECT_EQ(c.messages[1].bytes, std::string("\x00\x01", 2));
        EXPECT_FALSE(c.messages[1].text);
        EXPECT_EQ(c.pings, std::vector<std::string>{"ping!"});
        EXPECT_EQ(c.closes, std::vector<int32_t>{1000});
    }
}

TEST(WebSocketFrames, LimitsAndBrokenLengths) {
    // A 64-bit length with the top bit set fails the connection.
    const std::vector<uint8_t> huge = {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    Collector c;
    WebSocketFrameDecoder d;
    // The second byte, 0xFF, means masked with an eight-byte length, and that length starts with
    // 0x80. Read as a signed number it would be negative, so it must be refused before it is used
    // as a size.
    EXPECT_EQ(d.Feed(huge.data(), huge.size(), 1 << 20, c), WsDecodeResult::Failed);
    EXPECT_TRUE(c.messages.empty());

    // A frame above the limit is skipped, even when it arrives in pieces;
    // the next one is delivered.
    std::vector<uint8_t> stream = ClientFrame(WsOp_Binary, std::string(100, 'x'));
    const std::vector<uint8_t> next = ClientFrame(WsOp_Text, "ok");
    stream.insert(stream.end(), next.begin(), next.end());
    Collector c2;
    WebSocketFrameDecoder d2;
    // The first frame is 106 bytes long, 100 of them payload. These 20 bytes hold the header, the
    // key and 14 payload bytes, so the decoder has to remember that 86 more are to be skipped.
    d2.Feed(stream.data(), 20, 50, c2);
    d2.Feed(stream.data() + 20, stream.size() - 20, 50, c2);
    // Reported once, although the frame was spread over two calls.
    EXPECT_EQ(c2.oversize, 1);
    ASSERT_EQ(c2.messages.size(), 1u);
    EXPECT_EQ(c2.messages[0].bytes, "ok");

    // Pieces of one message may not add up past the limit.
    std::vector<uint8_t> parts = ClientFrame(WsOp_Text, std::string(30, 'a'), false);
    // Each piece of 30 is below the limit of 50, but together they make 60. The closing "c"
    // belongs to the dropped message and must vanish with it; "fine" shows that the decoder has
    // recovered.
    for (const auto& f : {ClientFrame(WsOp_Continuation, std::string(30, 'b'), false),
                          ClientFrame(WsOp_Continuation, "c"), ClientFrame(WsOp_Text, "fine")})
        parts.insert(parts.end(), f.begin(), f.end());
    Collector c3;
    WebSocketFrameDecoder d3;
    d3.Feed(parts.data(), parts.size(), 50, c3);
    EXPECT_EQ(c3.oversize, 1);
    ASSERT_EQ(c3.messages.size(), 1u);
    EXPECT_EQ(c3.messages[0].bytes, "fine");

    // An unknown opcode ends the batch.
    const std::vector<uint8_t> odd = {0x83, 0x00, 0x81, 0x01, 'x'};
    Collector c4;
    WebSocketFrameDecoder d4;
    // The first frame has opcode 3, which the protocol reserves, and no payload. The complete text
    // frame behind it in the same call must not be delivered.
    d4.Feed(odd.data(), odd.size(), 50, c4);
    EXPECT_EQ(c4.unknown, 1);
    EXPECT_TRUE(c4.messages.empty());
}
