/*
 * Parses WebSocket URLs, builds outgoing frames, computes the handshake accept value and turns
 * received bytes back into messages. Both frame writers take their sizes from HeaderSize and their
 * header bytes from WriteHeader, so the two must agree on the length forms. The decoder carries
 * state from one Feed to the next: the start of an incomplete frame, a message still being
 * assembled, or a count of bytes to drop. One decoder therefore follows one stream, fed in arrival
 * order, and needs Reset before it takes another.
 */
#include "network/WebSocket.h"

#include <cstring>

#include "core/Hash.h"

// Fields are filled in as the text is read, so after a failure some may already hold new values:
// use them only when this returns true.
bool WebSocketUrl::Parse(const char* url, bool defaultSecure, std::string* error) {
    auto fail = [&] {
        if (error) *error = std::string("Invalid WebSocket URL '") + (url ? url : "") + "'";
        return false;
    };
    if (!url) return fail();
    const std::string text = url;
    size_t pos = 0;
    const size_t scheme = text.find("://");
    if (text.size() >= 3 && scheme != std::string::npos) {
        const std::string name = text.substr(0, scheme);
        if (name == "ws") secure = 0;
        else if (name == "wss") secure = 1;
        else return fail();
        pos = scheme + 1;
        while (pos < text.size() && text[pos] == '/') ++pos;
    } else {
        secure = defaultSecure ? 1 : 0;
    }
    ipv6Literal = false;
    // An IPv6 literal contains colons itself, so its brackets decide where the host ends before a
    // port is looked for.
    if (pos < text.size() && text[pos] == '[') {
        const size_t close = text.find(']', pos);
        if (close == std::string::npos) return fail();
        host = text.substr(pos + 1, close - pos - 1);
        ipv6Literal = true;
        pos = close + 1;
    } else {
        // "example.com:8080/chat" stops at the colon here, then yields port 8080 and path "/chat".
        const size_t stop = text.find_first_of(":/", pos);
        host = text.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
        pos = stop == std::string::npos ? text.size() : stop;
    }
    if (host.empty()) return fail();
    port = secure ? 443 : 80;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        uint32_t value = 0;
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + uint32_t(text[pos] - '0');
            // Checked after each digit, so value never passes 655359 and cannot wrap: 70000 is
            // refused at its fifth digit.
            if (value > 65535) return fail();
            ++pos;
            ++digits;
        }
        if (digits == 0) return fail();
        port = uint16_t(value);
    }
    if (pos == text.size()) {
        path = "/";
        return true;
    }
    if (text[pos] != '/') return fail();
    path = text.substr(pos);
    return true;
}

namespace {
size_t HeaderSize(size_t length, bool masked) {
    const size_t base = length <= 125 ? 2 : length <= 65535 ? 4 : 10;
    return base + (masked ? 4 : 0);
}

// Returns the header size without the mask key: with masked set only the mask bit is written, and
// the caller must place the four key bytes after it.
size_t WriteHeader(uint8_t* out, uint8_t first, size_t length, bool masked) {
    out[0] = first;
    const uint8_t maskBit = masked ? 0x80 : 0;
    if (length <= 125) {
        out[1] = uint8_t(maskBit | length);
        return 2;
    }
    if (length <= 65535) {
        // 126 announces a 16-bit length, high byte first: 300 becomes 126, 1, 44.
        out[1] = uint8_t(maskBit | 126);
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        return 4;
    }
    out[1] = uint8_t(maskBit | 127);
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(uint64_t(length) >> (56 - 8 * i));
    return 10;
}
}  // namespace

// On success *room becomes the bytes written: 5 bytes of text need 7.
bool WebSocket_EncodeFrame(uint8_t* destination, size_t* room, const uint8_t* data, size_t length, bool text) {
    const size_t needed = HeaderSize(length, false) + length;
    if (!room || *room < needed || !destination) {
        if (room) *room = needed;
        return false;
    }
    const size_t h = WriteHeader(destination, text ? 0x81 : 0x82, length, false);
    if (length) std::memcpy(destination + h, data, length);
    *room = needed;
    return true;
}

// The resize may move the buffer, so data and maskKey must not point into out.
void WebSocket_AppendFrame(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* data, size_t length,
                           const uint8_t* maskKey) {
    const size_t at = out.size();
    out.resize(at + HeaderSize(length, maskKey != nullptr) + length);
    size_t h = WriteHeader(out.data() + at, uint8_t(0x80 | (opcode & 0x0F)), length, maskKey != nullptr);
    if (maskKey) {
        std::memcpy(out.data() + at + h, maskKey, 4);
        h += 4;
    }
    uint8_t* payload = out.data() + at + h;
    if (length) std::memcpy(payload, data, length);
    if (maskKey) {
        for (size_t i = 0; i < length; ++i) payload[i] ^= maskKey[i & 3];
    }
}

std::string WebSocket_AcceptValue(const std::string& key) {
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, key.data(), key.size());
    // The terminating zero must stay out of the hash, hence the - 1. The 20-byte digest becomes 28
    // Base64 characters.
    SHA1_Input(&ctx, kGuid, sizeof kGuid - 1);
    uint8_t digest[20];
    SHA1_Result(&ctx, digest);
    char text[64];
    if (!Base64_Encode(digest, 20, text, sizeof text)) return std::string();
    return text;
}

void WebSocketFrameDecoder::Reset() {
    m_partial.clear();
    m_work.clear();
    m_message.clear();
    m_skip = 0;
    m_text = false;
    m_assembling = false;
    m_discarding = false;
}

// Drops what is left of a skipped frame, puts kept bytes in front of the new ones, then handles
// one frame per turn of the loop. An incomplete frame is kept from its first byte, so the next
// call parses its header again.
WsDecodeResult WebSocketFrameDecoder::Feed(const uint8_t* data, size_t length, int64_t sizeLimit,
                                           WebSocketDecodeSink& sink) {
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    if (m_skip > 0) {
        const uint64_t n = uint64_t(end - p) < m_skip ? uint64_t(end - p) : m_skip;
        p += n;
        m_skip -= n;
        if (p == end) return WsDecodeResult::Ok;
    }
    if (!m_partial.empty()) {
        m_work.swap(m_partial);
        m_partial.clear();
        m_work.insert(m_work.end(), p, end);
        p = m_work.data();
        end = p + m_work.size();
    }
    // Unmasking writes into the bytes: work on our own copy of them.
    else {
        m_work.assign(p, end);
        p = m_work.data();
        end = p + m_work.size();
    }
    uint8_t* base = m_work.data();
    auto keep = [&](const uint8_t* from) { m_partial.assign(from, static_cast<const uint8_t*>(end)); };
    WsDecodeResult result = WsDecodeResult::Ok;
    while (p < end) {
        const int64_t avail = end - p;
        if (avail < 2) {
            keep(p);
            break;
        }
        const uint8_t first = p[0];
        const bool fin = (first & 0x80) != 0;
        const int32_t opcode = first & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        const uint32_t len7 = p[1] & 0x7F;
        const int64_t lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        const int64_t header = 2 + lengthBytes + (masked ? 4 : 0);
        if (avail < header) {
            keep(p);
            break;
        }
        uint64_t payload = len7;
        if (len7 == 126) payload = uint64_t(p[2]) << 8 | p[3];
        if (len7 == 127) {
            payload = 0;
            for (int i = 0; i < 8; ++i) payload = payload << 8 | p[2 + i];
            // The signed 64-bit conversions below need the top bit clear.
            if (payload >> 63) {
                result = WsDecodeResult::Failed;
                break;
            }
        }
        const bool control = opcode >= 8;
        if (opcode > 2 && opcode != WsOp_Close && opcode != WsOp_Ping && opcode != WsOp_Pong) {
            sink.OnUnknownOpcode(opcode, first, avail);
            break;
        }
        // Control frames are held to 125 bytes here and are not measured against sizeLimit.
        if (control && payload > 125) {
            result = WsDecodeResult::Failed;
            break;
        }
        if (!control && payload > uint64_t(sizeLimit)) {
            sink.OnOversize(int64_t(payload));
            if (opcode == WsOp_Continuation || !fin) {
                // The rest of this message is dropped as well.
                m_discarding = !fin;
                m_assembling = false;
                m_message.clear();
            }
            // With a limit of 100, a 300-byte payload behind a 4-byte header and 104 bytes at
            // hand, m_skip becomes 200 and the next calls drop those first.
            if (uint64_t(avail - header) >= payload) {
                p += header + int64_t(payload);
                continue;
            }
            m_skip = payload - uint64_t(avail - header);
            break;
        }
        // Kept before unmasking, so the payload is not unmasked twice when the frame is parsed
        // again.
        if (uint64_t(avail - header) < payload) {
            keep(p);
            break;
        }
        uint8_t* body = base + (p - base) + header;
        if (masked) {
            const uint8_t* key = p + header - 4;
            for (uint64_t i = 0; i < payload; ++i) body[i] ^= key[i & 3];
        }
        const int64_t n = int64_t(payload);
        p += header + n;
        // Control frames leave m_message alone, so they may arrive between the fragments of a
        // message.
        if (opcode == WsOp_Ping) {
            sink.OnPing(body, n);
            continue;
        }
        if (opcode == WsOp_Pong) continue;
        if (opcode == WsOp_Close) {
            // The code is big-endian: 0x03 0xE8 gives 1000. A payload of one byte counts as no
            // code.
            sink.OnClose(n >= 2 ? int32_t(body[0]) << 8 | body[1] : -1);
            result = WsDecodeResult::Closed;
            break;
        }
        if (opcode != WsOp_Continuation) {
            // A new text or binary frame replaces an unfinished message. Continuations carry no
            // type, so m_text remembers it for them.
            m_text = opcode == WsOp_Text;
            m_discarding = false;
            if (fin) {
                m_assembling = false;
                m_message.clear();
                // Returns at once instead of breaking out, because the code after the loop still
                // touches members.
                if (!sink.OnMessage(body, n, m_text)) return WsDecodeResult::Stopped;
                continue;
            }
            m_assembling = true;
            m_message.assign(body, body + n);
            continue;
        }
        // Continuation.
        if (m_discarding || !m_assembling) {
            // The final fragment ends the discarding; a continuation with no message begun is
            // ignored.
            if (fin) m_discarding = false;
            continue;
        }
        // Each fragment may fit while the sum does not: with a limit of 100, 60 bytes held and 50
        // more report 110.
        if (int64_t(m_message.size()) + n > sizeLimit) {
            sink.OnOversize(int64_t(m_message.size()) + n);
            m_message.clear();
            m_assembling = false;
            m_discarding = !fin;
            continue;
        }
        m_message.insert(m_message.end(), body, body + n);
        if (fin) {
            m_assembling = false;
            std::vector<uint8_t> whole;
            // Moved out first, so the decoder is ready for the next message before the sink runs.
            whole.swap(m_message);
            if (!sink.OnMessage(whole.data(), int64_t(whole.size()), m_text)) return WsDecodeResult::Stopped;
        }
    }
    if (&m_partial != &m_work && result != WsDecodeResult::Ok) m_partial.clear();
    m_work.clear();
    return result;
}
