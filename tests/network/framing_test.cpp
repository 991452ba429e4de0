// Cutting received bytes back into messages, without any system socket.
#include "NetTestSupport.h"

using namespace nettest;

namespace {
struct Collected {
    std::vector<std::vector<uint8_t>> messages;
    auto Sink() {
        return [this](const uint8_t* m, int32_t n) {
            messages.emplace_back(m, m + n);
            return true;
        };
    }
};

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds a stream to the unpacker in pieces cut at the given offsets.
Collected FeedSplit(CNetSocket& s, const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
    Collected c;
    size_t from = 0;
    for (size_t cut : cuts) {
        s.UnpackLKS(stream.data() + from, int64_t(cut - from), c.Sink());
        from = cut;
    }
    s.UnpackLKS(stream.data() + from, int64_t(stream.size() - from), c.Sink());
    return c;
}

std::vector<uint8_t> DebugPacket(int32_t total, uint32_t command) {
    std::vector<uint8_t> p(size_t(total > 16 ? total : 16));
    NetWrite32(p.data(), kNetDebugMagic);
    NetWrite32(p.data() + 4, 44);
    NetWrite32(p.data() + 8, uint32_t(total));
    NetWrite32(p.data() + 12, command);
    return p;
}
}  // namespace

TEST(NetFraming, MessagesSurviveEverySplitAndCoalescing) {
    const std::vector<std::vector<uint8_t>> payloads = {Pattern(0, 1), Pattern(1, 2), Pattern(11, 3), Pattern(12, 4),
                                                        Pattern(13, 5), Pattern(300, 6)};
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& p : payloads) frames.push_back(Frame(p));
    const std::vector<uint8_t> stream = Concat(frames);
    // One cut at every position, and two cuts at every pair of positions
    // within the first 60 bytes.
    for (size_t a = 0; a <= stream.size(); ++a) {
        CNetSocket s(eSocketType_tcp, kNetScriptSizeLimit);
        const Collected c = FeedSplit(s, stream, {a});
        ASSERT_EQ(c.messages, payloads) << "one cut at " << a;
        EXPECT_TRUE(s.partial.empty());
    }
    for (size_t a = 0; a < 60; ++a) {
        for (size_t b = a; b < 60; ++b) {
            CNetSocket s(eSocketType_tcp, kNetScriptSizeLimit);
            ASSERT_EQ(FeedSplit(s, stream, {a, b}).messages, payloads) << "cuts at " << a << "," << b;
        }
    }
    // Byte by byte.
    std::vector<size_t> every;
    for (size_t i = 1; i < stream.size(); ++i) every.push_back(i);
    CNetSocket s(eSocketType_tcp, kNetScriptSizeLimit);
    EXPECT_EQ(FeedSplit(s, stream, every).messages, payloads);
}

TEST(NetFraming, LargeMessageInUnevenPieces) {
    const std::vector<uint8_t> big = Pattern(3 * 1024 * 1024 + 7, 9);
    const std::vector<uint8_t> tail = Pattern(5, 10);
    const std::vector<uint8_t> stream = Concat({Frame(big), Frame(tail)});
    std::vector<size_t> cuts;
    for (size_t at = 1, step = 1; at < stream.size(); at += step, step = step * 3 % 70001 + 1) cuts.push_back(at);
    CNetSocket s(eSocketType_tcp, kNetScriptSizeLimit);
    const Collected c = FeedSplit(s, stream, cuts);
    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_TRUE(c.messages[0] == big);
    EXPECT_EQ(c.messages[1], tail);
}

TEST(NetFraming, OverLimitMessagesAreSkippedAndWhatFollowsIsKept) {
    LogCapture log;
    const std::vector<uint8_t> tooBig = Pattern(100, 1), ok = Pattern(20, 2);
    const std::vector<uint8_t> stream = Concat({Frame(tooBig), Frame(ok), Frame(tooBig), Frame(ok)});
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
    };
    const Case cases[] = {
        {"whole", {}},
        {"cut inside the first skipped payload", {40}},
        {"cut inside the header", {5, 130}},
        {"many small pieces", {3, 20, 50, 90, 111, 113, 170, 200, 260}},
    };
    for (const Case& k : cases) {
        CNetSocket s(eSocketType_tcp, 64);
        s.id = 7;
        log.Clear();
        const Collected c = FeedSplit(s, stream, k.cuts);
        EXPECT_EQ(c.messages, (std::vector<std::vector<uint8_t>>{ok, ok})) << k.name;
        EXPECT_TRUE(log.Has("WARNING: Discarding 100 byte message on socket 7 - use network_set_config() to increase message size limit\n")) << k.name;
        EXPECT_EQ(s.skipCount, 0) << k.name;
    }
}

TEST(NetFraming, MalformedStreamsAndDatagrams) {
    LogCapture log;
    std::vector<uint8_t> negative = Frame(Pattern(4, 1));
    NetWrite32(negative.data() + 8, 0xFFFFFFF0u);
    struct Case {
        const char* name;
        int32_t kind;
        bool raw;
        std::vector<uint8_t> bytes;
        std::vector<std::vector<uint8_t>> expected;
        bool warns;
    };
    const std::vector<uint8_t> junk = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
    const Case cases[] = {
        {"raw bytes on a framed stream are dropped", eSocketType_tcp, false, junk, {}, true},
        {"negative payload length", eSocketType_tcp, false, negative, {}, true},
        {"debugger packet shorter than its header", eSocketType_tcp, false, DebugPacket(20, 1), {}, true},
        {"debugger packet with a negative length", eSocketType_tcp, false, DebugPacket(-5, 1), {}, true},
        {"a framed message on a raw socket keeps its header", eSocketType_tcp, true, Frame({1, 2}), {Frame({1, 2})}, false},
        {"an unframed datagram arrives whole", eSocketType_udp, false, junk, {junk}, false},
        {"a framed datagram loses its header", eSocketType_udp, false, Frame({9, 8, 7}), {{9, 8, 7}}, false},
        {"a whole debugger packet is handed on with its header", eSocketType_tcp, false, DebugPacket(48, 5),
         {DebugPacket(48, 5)}, false},
    };
    for (const Case& k : cases) {
        CNetSocket s(k.kind, kNetScriptSizeLimit);
        s.raw = k.raw;
        log.Clear();
        Collected c;
        s.UnpackLKS(k.bytes.data(), int64_t(k.bytes.size()), c.Sink());
        EXPECT_EQ(c.messages, k.expected) << k.name;
        EXPECT_EQ(log.Has("Discarding malformed data"), k.warns) << k.name;
        if (k.warns) {
            // The stream goes on: a good message after the bad batch arrives.
            const std::vector<uint8_t> good = Frame({42});
            Collected after;
            s.UnpackLKS(good.data(), int64_t(good.size()), after.Sink());
            EXPECT_EQ(after.messages, (std::vector<std::vector<uint8_t>>{{42}})) << k.name;
        }
    }
}

TEST(NetFraming, UnpackingStopsWhenTheSocketGoesAway) {
    CNetSocket s(eSocketType_tcp, kNetScriptSizeLimit);
    const std::vector<uint8_t> stream = Concat({Frame({1}), Frame({2}), Frame({3})});
    int delivered = 0;
    const bool alive = s.UnpackLKS(stream.data(), int64_t(stream.size()), [&](const uint8_t*, int32_t) {
        ++delivered;
        return false;  // the delivery freed the socket
    });
    EXPECT_FALSE(alive);
    EXPECT_EQ(delivered, 1);
}
