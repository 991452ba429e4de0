// Writes the seed inputs of this folder's fuzz targets with the engine's own
// writers: the container text forms, secure map and high-score files, input
// recordings, compressed and base64 buffers, save streams, texture blobs,
// network packets made by the frame and packet writers. fuzz_seeds <folder>
// makes one subfolder per target.
#include <cstring>
#include <filesystem>

#include "Assembler.h"
#include "FuzzSupport.h"
#include "NullGraphics.h"
#include "SaveGame.h"
#include "VectorSpriteWriter.h"
#include "core/MemoryManager.h"
#include "core/Module.h"
#include "debug/DebugLink.h"
#include "graphics/ShadersModule.h"
#include "graphics/VertexBuffersModule.h"
#include "input/Highscore.h"
#include "input/InputFile.h"
#include "input/InputRecorder.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsSecureMaps.h"
#include "network/Network.h"
#include "network/ReliableUdp.h"
#include "network/WebSocket.h"
#include "platform/Thread.h"
#include "runtime/GameSave.h"

namespace fs = std::filesystem;

namespace {

// Set once in main before the first seed is written; the path of each seed hangs below it.
fs::path g_root;

// Writes one input to root/target/name and makes the target's folder on the way. Names must differ
// within a target, since two seeds of one name share a path.
void Seed(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    fuzz::WriteFile((dir / name).string(), bytes.data(), bytes.size());
}
// Takes the text by its length, so zero bytes inside a std::string reach the file. A literal with
// a zero byte in it needs an explicit length at the call.
void Seed(const char* target, const std::string& name, const std::string& text) {
    Seed(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}
// Joins the parts in order. In the calls below a braced list is a list of byte values: {6, 6} is
// two bytes, not six sixes, and {0} is a single zero byte.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint8_t> Word(uint32_t v) {
    std::vector<uint8_t> w(4);
    NetWrite32(w.data(), v);
    return w;
}
// The bytes of the text without a terminator; a record that needs one adds its own zero.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Copies the buffer's whole size, not just the part written so far, so a caller that wants only
// the written bytes has to cut the result. An index without a buffer gives no bytes.
std::vector<uint8_t> BufferBytes(int32_t index) {
    CBuffer* b = Buffer_Get(index);
    return b ? std::vector<uint8_t>(b->m_data, b->m_data + b->m_size) : std::vector<uint8_t>{};
}

void ContainerTexts() {
    using fuzz::Call;
    using fuzz::Val;
    // Each container with a few values of every kind, written by its builtin.
    const char* kinds[][4] = {
        {"ds_list_create", "ds_list_add", "ds_list_write", "\x00"},
        {"ds_map_create", "ds_map_add", "ds_map_write", "\x01"},
        {"ds_grid_create", "", "ds_grid_write", "\x02"},
        {"ds_queue_create", "ds_queue_enqueue", "ds_queue_write", "\x03"},
        {"ds_stack_create", "ds_stack_push", "ds_stack_write", "\x04"},
        {"ds_priority_create", "ds_priority_add", "ds_priority_write", "\x05"},
    };
    // The row order has to match the table in ds_text_fuzz, because the row number goes into the
    // seed's first byte.
    for (int k = 0; k < 6; ++k) {
        // Only the grid needs its size when it is made, here 3 by 2; the cells set below, (1,1)
        // and (2,0), lie inside it.
        Val h = k == 2 ? Call(kinds[k][0], {Val(3.0), Val(2.0)}) : Call(kinds[k][0]);
        if (k == 2) {
            Call("ds_grid_set", {h, Val(1.0), Val(1.0), Val(std::string("text"))});
            Call("ds_grid_set", {h, Val(2.0), Val(0.0), Val(2.5)});
        } else if (k == 1 || k == 5) {
            // The same two calls serve both containers: the map takes a key and its value, the
            // priority queue a value and its priority. Each thus gets one string and one number in
            // both positions.
            Call(kinds[k][1], {h, Val(std::string("key")), Val(4.0)});
            Call(kinds[k][1], {h, Val(7.0), Val(std::string("value"))});
        } else {
            Call(kinds[k][1], {h, Val(1.5)});
            Call(kinds[k][1], {h, Val(std::string("two"))});
        }
        // The container stays alive over both passes, so the two text forms hold the same values.
        for (int legacy = 0; legacy < 2; ++legacy) {
            Val text = Call(kinds[k][2], {h, Val(double(legacy))});
            // The target takes the kind from the byte modulo 6 and the older form from the byte
            // divided by 6. For k = 4 and legacy = 1 the byte is 10: 10 % 6 is 4 again, and 10 / 6
            // is 1.
            std::string s(1, char(k + 6 * legacy));
            s += RValue_GetStringText(&text.v);
            Seed("ds_text_fuzz", std::to_string(k) + "_" + std::to_string(legacy), s);
        }
    }
    // The loop destroys none of its containers; they all go here at once.
    Ds_DestroyAll();
}

void SecureMaps() {
    // The JSON holds a string, a fraction and a nested list, so that several value kinds pass
    // through the encoder; the other seed is the smallest map.
    Seed("secure_map_fuzz", "map", SecureSave_Encode("{\"name\":\"x\",\"score\":12.5,\"list\":[1,2]}"));
    Seed("secure_map_fuzz", "empty", SecureSave_Encode("{}"));
}

void Highscores() {
    HighscoreTable t;
    // Fills every place of the table with falling scores (1000, 990, 980 and so on), so the
    // entries are already in rank order.
    for (int i = 0; i < kHighscorePlaces; ++i) {
        t.places[i].name = "player" + std::to_string(i);
        t.places[i].score = 1000 - 10 * i;
    }
    Seed("highscore_fuzz", "table", Highscore_Encode(t));
}

void Buffers() {
    // Header (type, alignment, eight read types), then bytes written by the
    // buffer builtins: typed values, a compressed copy, base64 text.
    using fuzz::Call;
    using fuzz::Val;
    // Size 64, type 1, alignment 1. With alignment 1 the values lie back to back without padding,
    // which agrees with the header of the typed seed: type byte 1, and alignment byte 0, which the
    // target reads as 1 << 0.
    Val b = Call("buffer_create", {Val(64.0), Val(1.0), Val(1.0)});
    for (int t = 1; t <= 12; ++t) {
        // Type 11 is the one given a string; the others get three times their type number, so type
        // 4 writes 12.
        if (t == 11) Call("buffer_write", {b, Val(double(t)), Val(std::string("text"))});
        else Call("buffer_write", {b, Val(double(t)), Val(double(t * 3))});
    }
    const int32_t index = int32_t(b.Real());
    std::vector<uint8_t> typed = BufferBytes(index);
    // Cuts the copy at the cursor, which stands behind the last write. The cut length is also the
    // length compressed and encoded below, so this has to happen first.
    typed.resize(size_t(Call("buffer_tell", {b}).Real()));
    // Ten bytes, as buffer_fuzz strips ten before it fills its buffer. The target turns each read
    // byte n into type 1 + n % 13, so 1 reads type 2, 12 reads type 13, and 13 wraps round to type
    // 1.
    const std::vector<uint8_t> header = {1, 0, 1, 2, 3, 5, 9, 11, 12, 13};
    Seed("buffer_fuzz", "typed", Cat({header, typed}));
    Val packed = Call("buffer_compress", {b, Val(0.0), Val(double(typed.size()))});
    // The compressed bytes begin right behind the header. The target reads typed values first but
    // seeks back to the start before it decompresses, so the read types do not spoil the stream.
    Seed("buffer_fuzz", "zlib",
         Cat({std::vector<uint8_t>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, BufferBytes(int32_t(packed.Real()))}));
    Val text = Call("buffer_base64_encode", {b, Val(0.0), Val(double(typed.size()))});
    // The target decodes the text from byte 10 on. The first read type, 4, also serves as the
    // offset it passes to buffer_base64_decode_ext.
    Seed("buffer_fuzz", "base64",
         Cat({std::vector<uint8_t>{1, 0, 4, 4, 4, 4, 4, 4, 4, 4}, Bytes(RValue_GetStringText(&text.v))}));
    Call("buffer_delete", {packed});
    Call("buffer_delete", {b});
}

void Recordings() {
    // Makes a real recording of five frames. It is saved by a plain name, which lands in the save
    // folder that main has set, and is read back below by its full path.
    InputRecord_Start(0);
    for (int i = 0; i < 5; ++i) InputRecord_Frame();
    InputRecord_Save("seed.rec");
    const fs::path saved = fs::path(fuzz::ScratchDir()) / "save" / "seed.rec";
    uint32_t size = 0;
    // File_ReadAll hands over memory that is released with MEM_FREE, after the seed has taken its
    // copy. If the file cannot be read, this one seed is left out and the frames below are still
    // written.
    if (uint8_t* bytes = File_ReadAll(saved.string().c_str(), &size)) {
        Seed("input_playback_fuzz", "recording", std::vector<uint8_t>(bytes, bytes + size));
        MEM_FREE(bytes);
    }
    // Ends the recording before a frame is encoded on its own.
    InputRecorder_Reset();
    uint8_t frame[kInputFileFrameSize];
    InputFile_EncodeFrame(frame);
    std::vector<uint8_t> frames;
    // The same encoded frame twice, so the seed is exactly two records long. The target decodes
    // whole records only and stops after eight.
    for (int i = 0; i < 2; ++i) frames.insert(frames.end(), frame, frame + kInputFileFrameSize);
    Seed("input_playback_fuzz", "frames", frames);
}

void Saves() {
    // Saves of the running game the save target loads into, in each room.
    if (!fuzz::StartSaveGame()) return;
    // The size is only a start: the buffer grows with the save.
    const int32_t index = Buffer_Create(1024, BUFFER_GROW, 1);
    if (Game_SaveToBuffer(index)) {
        CBuffer* b = Buffer_Get(index);
        // Takes the bytes up to the cursor, not the buffer's size, because a grown buffer can be
        // larger than the save it holds.
        Seed("save_fuzz", "running_game", std::vector<uint8_t>(b->m_data, b->m_data + b->m_cursor));
    }
    Buffer_FreeSlot(index);
    // The game must be gone before main resets the scripts and registers builtins for the other
    // seeds.
    rttest::Unload();
}

void Network() {
    // Server: the handshake reply, then framed messages; a WebSocket upgrade
    // request and masked frames; datagrams (cut at FF FE), reliable packets.
    auto framed = [](const std::string& payload) {
        // Three words and then the payload; the length word counts the payload alone. "hello"
        // gives 12 + 5 = 17 bytes with a length of 5.
        return Cat({Word(kNetFramingMagic), Word(kNetHeaderSize), Word(uint32_t(payload.size())), Bytes(payload)});
    };
    const std::vector<uint8_t> reply = Cat({Word(kNetClientSig1), Word(kNetClientSig2), Word(kNetReplySize), Word(0)});
    // The leading byte of a net_server_fuzz seed picks the connection: 0 here for the framed
    // stream, 1 for WebSocket, 2 to 4 for the datagram forms further down.
    Seed("net_server_fuzz", "tcp", Cat({{0}, reply, framed("hello"), framed(std::string(300, 'x'))}));
    // The last header promises 100 bytes and none follow, so the input ends in the middle of a
    // message.
    Seed("net_server_fuzz", "tcp_cut", Cat({{0}, reply, Word(kNetFramingMagic), Word(kNetHeaderSize), Word(100)}));
    std::vector<uint8_t> frames;
    // WebSocket frames from a client carry a mask. Calls that leave this argument out make
    // unmasked frames, the form a server sends.
    const uint8_t mask[4] = {1, 2, 3, 4};
    WebSocket_AppendFrame(frames, WsOp_Text, reinterpret_cast<const uint8_t*>("text"), 4, mask);
    WebSocket_AppendFrame(frames, WsOp_Ping, reinterpret_cast<const uint8_t*>("p"), 1, mask);
    const std::vector<uint8_t> big(70000, 7);
    // 300 bytes no longer fit the 7-bit length, so this frame takes the 16-bit form.
    WebSocket_AppendFrame(frames, WsOp_Binary, big.data(), 300, mask);
    // A close frame's payload starts with its status code, high byte first: 0x03E8 is 1000, a
    // normal close.
    WebSocket_AppendFrame(frames, WsOp_Close, reinterpret_cast<const uint8_t*>("\x03\xe8"), 2, mask);
    const std::string upgrade =
        "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: chat\r\n\r\n";
    // The blank line at the end of the request closes its headers; the bytes after it are already
    // WebSocket frames.
    Seed("net_server_fuzz", "websocket", Cat({{1}, Bytes(upgrade), frames}));
    // One datagram with a message header and one without, parted by the FF FE cut.
    Seed("net_server_fuzz", "udp", Cat({{2}, framed("datagram"), {0xFF, 0xFE}, Bytes("raw bytes")}));
    // Builds checksum, kind with three zero bytes, sequence and payload; "one" makes 15 bytes. The
    // checksum is taken over the whole packet while its own word is still zero, then written into
    // that word. Any change to a packet afterwards makes the checksum wrong.
    auto packet = [](uint8_t kind, uint32_t sequence, const std::string& payload) {
        std::vector<uint8_t> p = Cat({Word(0), {kind, 0, 0, 0}, Word(sequence), Bytes(payload)});
        NetWrite32(p.data(), ReliableUdp_Crc(p.data(), p.size()));
        return p;
    };
    // Sequence 1 comes twice, as a resend would. The acknowledgement names sequence 1 in its
    // payload; that string has an explicit length because its zero bytes would end it early.
    Seed("net_server_fuzz", "reliable",
         Cat({{3},
              packet(ReliableUdp_Reliable, 1, "one"),
              {0xFF, 0xFE},
              packet(ReliableUdp_Reliable, 1, "one"),
              {0xFF, 0xFE},
              packet(ReliableUdp_Ack, 0, std::string("\x01\x00\x00\x00", 4)),
              {0xFF, 0xFE},
              packet(ReliableUdp_Plain, 0, "plain")}));
    // Framed messages in reliable packets: in order, out of order, repeated,
    // acknowledged; a bad checksum, a short packet and an unknown kind.
    auto framedText = [&](const std::string& payload) {
        // Goes through iterators so that the zero bytes of the header words survive the change to
        // a string.
        const std::vector<uint8_t> f = framed(payload);
        return std::string(f.begin(), f.end());
    };
    std::vector<uint8_t> badCrc = packet(ReliableUdp_Reliable, 9, framedText("bad"));
    // Flips one bit of the stored checksum and leaves the rest of the packet valid, so the
    // checksum alone can be the ground for refusing it.
    badCrc[0] ^= 1;
    // The sequences run 1, 3, 2, 2: the third packet arrives before the second, and the repeat of
    // 2 carries less than its first copy, which held two messages. The acknowledgement lists 1 and
    // 2 and then has one odd byte, nine in all. Kind 7 is the unknown one.
    Seed("net_server_fuzz", "reliable_framed",
         Cat({{3},
              packet(ReliableUdp_Reliable, 1, framedText("first")),
              {0xFF, 0xFE},
              packet(ReliableUdp_Reliable, 3, framedText("third")),
              {0xFF, 0xFE},
              packet(ReliableUdp_Reliable, 2, framedText("second") + framedText("again")),
              {0xFF, 0xFE},
              packet(ReliableUdp_Reliable, 2, framedText("second")),
              {0xFF, 0xFE},
              packet(ReliableUdp_Ack, 0, std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x07", 9)),
              {0xFF, 0xFE},
              badCrc,
              {0xFF, 0xFE},
              Bytes("short"),
              {0xFF, 0xFE},
              packet(7, 4, framedText("unknown")),
              {0xFF, 0xFE},
              packet(ReliableUdp_Plain, 0, framedText("plain"))}));
    // A reliable packet with a good checksum that ends inside its sequence
    // number (the checksum covers the bytes that came).
    std::vector<uint8_t> shortReliable = Cat({Word(0), {ReliableUdp_Reliable, 0, 0, 0}, {5, 0}});
    // The packet is 4 + 4 + 2 = 10 bytes, two short of a full header. With a matching checksum it
    // gets past that test, and the length has to be caught on its own.
    NetWrite32(shortReliable.data(), ReliableUdp_Crc(shortReliable.data(), shortReliable.size()));
    // A whole packet follows, so the input also covers reading on after the short one.
    Seed("net_server_fuzz", "reliable_short",
         Cat({{3}, shortReliable, {0xFF, 0xFE}, packet(ReliableUdp_Reliable, 1, framedText("after"))}));
    // The second datagram holds a complete message and one byte too many; the third has no header
    // at all.
    Seed("net_server_fuzz", "udp_socket",
         Cat({{4}, framed("datagram"), {0xFF, 0xFE}, framed("a"), Bytes("b"), {0xFF, 0xFE}, Bytes("raw")}));
    // WebSocket frames of every shape for the server: fragments, 16- and
    // 64-bit lengths, an unmasked frame, reserved opcodes.
    {
        std::vector<uint8_t> more;
        std::vector<uint8_t> first;
        WebSocket_AppendFrame(first, WsOp_Text, reinterpret_cast<const uint8_t*>("frag"), 4, mask);
        // The top bit of a frame's first byte is FIN, so a final text frame's 0x81 becomes 0x01.
        // The mask covers only the payload, so the frame stays well formed.
        first[0] &= 0x7F;  // no FIN: a continuation follows
        more = Cat({first});
        std::vector<uint8_t> cont;
        // This frame keeps its FIN bit and ends the message: "frag" and "ment" join to "fragment".
        WebSocket_AppendFrame(cont, WsOp_Continuation, reinterpret_cast<const uint8_t*>("ment"), 4, mask);
        more = Cat({more, cont});
        // 70000 bytes exceed 65535, the most a 16-bit length can state, so the frame takes the
        // 64-bit form.
        WebSocket_AppendFrame(more, WsOp_Binary, big.data(), big.size(), mask);
        WebSocket_AppendFrame(more, WsOp_Pong, nullptr, 0, mask);
        // Opcode 3 is reserved by the protocol and has no name among the opcodes.
        WebSocket_AppendFrame(more, 3, reinterpret_cast<const uint8_t*>("?"), 1, mask);
        WebSocket_AppendFrame(more, WsOp_Text, reinterpret_cast<const uint8_t*>("plain"), 5);
        Seed("net_server_fuzz", "websocket_shapes", Cat({{1}, Bytes(upgrade), more}));
        // The frame decoder alone: limit 1 KiB, cuts of 7 bytes; the server's
        // unmasked frames too.
        std::vector<uint8_t> unmasked;
        WebSocket_AppendFrame(unmasked, WsOp_Text, reinterpret_cast<const uint8_t*>("hello"), 5);
        WebSocket_AppendFrame(unmasked, WsOp_Ping, reinterpret_cast<const uint8_t*>("pp"), 2);
        // 2000 bytes lie above the 1 KiB limit named above, so the decoder meets a frame that is
        // too large.
        WebSocket_AppendFrame(unmasked, WsOp_Binary, big.data(), 2000);
        // Code 1000 and the reason "bye", 2 + 3 = 5 bytes. The literal is split because b is a hex
        // digit and would otherwise be read as part of the \xe8 escape.
        WebSocket_AppendFrame(unmasked, WsOp_Close,
                              reinterpret_cast<const uint8_t*>("\x03\xe8"
                                                               "bye"),
                              5);
        // Two setting bytes for the target come first; the frames begin at the third byte.
        Seed("websocket_frames_fuzz", "masked", Cat({{6, 6}, frames, more}));
        Seed("websocket_frames_fuzz", "unmasked", Cat({{6, 255}, unmasked}));
        Seed("websocket_frames_fuzz", "bytewise", Cat({{2, 0}, first, cont, unmasked}));
        // The client's view: the upgrade answer, then the server's frames.
        const std::string accepted =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: @ACCEPT@\r\nSec-WebSocket-Protocol: chat\r\n\r\n";
        // Unmasked frames, since this input plays the server's side of the connection.
        Seed("websocket_client_fuzz", "accepted", Cat({Bytes(accepted), unmasked}));
        Seed("websocket_client_fuzz", "fragments", Cat({Bytes(accepted), first, cont}));
        // The status grants the upgrade but the accept value does not belong to any key, so the
        // client has to compare it and not go by the status alone.
        Seed("websocket_client_fuzz", "wrong_accept",
             Bytes("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: nope\r\n\r\n"));
        Seed("websocket_client_fuzz", "refused",
             Bytes("HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\n\r\nline one\r\nline two\n"));
    }
    // Client: the greeting, the accept record, then framed messages.
    const std::vector<uint8_t> greeting(kNetGreeting, kNetGreeting + kNetGreetingSize);
    const std::vector<uint8_t> accept = Cat({Word(kNetServerSig1), Word(kNetServerSig2), Word(kNetAcceptSize)});
    // The last message is empty: a header with length 0 and nothing behind it.
    Seed("net_client_fuzz", "handshake", Cat({greeting, accept, framed("welcome"), framed("")}));
    Seed("net_client_fuzz", "refusal", Bytes(std::string(kNetRefusal)));
    // The debugger: requests (the 44-byte header, then arguments), after the
    // handshake reply and the token request for the debug server.
    auto request = [](int32_t command, const std::vector<uint8_t>& args) {
        // Arguments start at offset 16, inside the 44-byte header, so up to 28 bytes of them leave
        // the packet at 44 bytes; longer ones make it grow. The word at 4 stays 44, while the word
        // at 8 gives the whole length.
        std::vector<uint8_t> p(16 + args.size() < 44 ? 44 : 16 + args.size(), 0);
        std::copy(args.begin(), args.end(), p.begin() + 16);
        NetWrite32(p.data(), kNetDebugMagic);
        NetWrite32(p.data() + 4, 44);
        NetWrite32(p.data() + 8, uint32_t(p.size()));
        NetWrite32(p.data() + 12, uint32_t(command));
        return p;
    };
    // The length counts the terminating zero: "global.x" is stored as 9 and takes 4 + 9 = 13
    // bytes.
    auto text = [](const std::string& s) { return Cat({Word(uint32_t(s.size() + 1)), Bytes(s), {0}}); };
    const std::vector<uint8_t> requests =
        Cat({request(DebugCmd_Symbols, {}), request(DebugCmd_FrameUpdate, {}),
             request(DebugCmd_Instances, Cat({Word(1), Word(0)})),
             request(DebugCmd_Watches, Cat({Word(1), text("global.x")})), request(DebugCmd_State, {}),
             request(DebugCmd_BufferPages, Cat({Word(0), Word(0), Word(64)})), request(DebugCmd_Nop, {})});
    Seed("debug_packet_fuzz", "requests", requests);
    // The order is that of a real session: handshake reply, token, requests. The token has to
    // equal the one debug_link_fuzz gives its server, or this seed becomes the same case as the
    // next.
    Seed("debug_server_fuzz", "session", Cat({reply, request(DebugCmd_Token, text("fuzz-token")), requests}));
    Seed("debug_server_fuzz", "wrong_token", Cat({reply, request(DebugCmd_Token, text("other")), requests}));
    int i = 0;
    // Covers a missing scheme, a missing port, IPv6 in brackets with and without a zone, user
    // information, and 65535, the highest port.
    for (const char* url : {"ws://127.0.0.1:8080/chat", "wss://example.com/", "[::1]:9000/a/b", "ws://host",
                            "ws://[fe80::1%eth0]:1/", "ws://user@host:65535"})
        Seed("websocket_url_fuzz", std::to_string(i++), std::string(url));
}

void Texts() {
    int i = 0;
    // Several sit at an edge: 9223372036854775808 is one more than a signed 64-bit integer holds,
    // and 1e400 is beyond the range of a double.
    for (const char* t : {"12", "-3.5e10", "0x1F", "  7  ", "1e400", "nan", "inf", "9223372036854775808", "true",
                          "0b101", "$ff", "1_000"})
        Seed("number_fuzz", std::to_string(i++), std::string(t));
    // Seed names are numbered per target, so the count starts again.
    i = 0;
    // Each line begins with a program name, as a real command line does. The last one ends inside
    // an open quote.
    for (const char* line : {"vorrel -game \"C:\\games\\a b.win\" -debug -frames 3",
                             "x -record input.bin -sleepmargin 4 -monitor 2 -networkdebug",
                             "x -playback \"in put\" -exit other.win -output out.txt -debugoutput dbg.txt",
                             "x -profiledump p.txt 10 -headless -jsonErrors \"unterminated"})
        Seed("command_line_fuzz", std::to_string(i++), std::string(line));
    Seed("http_headers_fuzz", "response",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nSet-Cookie: a=b\r\n"
         "Set-Cookie: c=d\r\nX-Empty: \r\n\r\n");
    // Two header blocks in one text, as a followed redirect delivers them; the second ends its
    // lines with a bare line feed.
    Seed("http_headers_fuzz", "redirect",
         "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1/x\r\n\r\nHTTP/1.1 200 OK\nServer: s\n\n");
    // Lengths the transport reads: several, in other cases, empty, signed,
    // beyond 64 bits.
    Seed("http_headers_fuzz", "lengths",
         "HTTP/1.1 200 OK\r\ncontent-length:\t7\r\nContent-Length: 5\r\nCONTENT-LENGTH:\r\n"
         "Content-Length: -3\r\nContent-Length: +3\r\nContent-Length: 99999999999999999999999\r\n\r\n");
    // The second entry has the identifier that the target looks up after loading, so the unchanged
    // seed leads to a match attempt and not just to parsing. The entries also use hats, half axes
    // and inverted axes.
    Seed("gamepad_mapping_fuzz", "db",
         "# mappings\n03000000c82d00000531000000000000,Old,a:b1,b:b2,leftx:a0,lefty:-a1,dpup:h0.1,platform:Windows\n"
         "030000005e0400008e02000014010000,Pad,a:b0,righttrigger:+a5~,platform:Linux,\n");
}

void TextureBlobs() {
    // A raw page and DDS pages of each format the loader reads.
    std::vector<uint8_t> raw = Cat({Bytes("RAW "), Word(2), Word(2), Word(0)});
    // Two by two pixels of four bytes each make 16 bytes behind the 16-byte header.
    raw.resize(raw.size() + 16, 0x80);
    Seed("texture_blob_fuzz", "raw", raw);
    // Fills in the DDS fields by offset: 4 bytes of magic and a header of 124 make 128, with
    // height stored before width. The pixel format at 76 has size 32 and flag 4, which says that
    // the four-character code at 84 is valid.
    auto dds = [](const char* fourCC, uint32_t w, uint32_t h, uint32_t mips, size_t dataBytes, bool dx10) {
        std::vector<uint8_t> d(128, 0);
        std::memcpy(d.data(), "DDS ", 4);
        NetWrite32(d.data() + 4, 124);
        NetWrite32(d.data() + 12, h);
        NetWrite32(d.data() + 16, w);
        NetWrite32(d.data() + 28, mips);
        NetWrite32(d.data() + 76, 32);
        NetWrite32(d.data() + 80, 4);
        std::memcpy(d.data() + 84, fourCC, 4);
        // The code DX10 announces 20 more header bytes, 128 to 148, which start with the DXGI
        // format; 98 is BC7.
        if (dx10) {
            d.resize(148, 0);
            NetWrite32(d.data() + 128, 98);
        }
        d.resize(d.size() + dataBytes, 0x55);
        return d;
    };
    // DXT5 stores 16 bytes for each 4 by 4 block. The 8 by 8 level has four blocks, 64 bytes; the
    // 4, 2 and 1 pixel levels still take one whole block each.
    Seed("texture_blob_fuzz", "dxt5", dds("DXT5", 8, 8, 4, 64 + 16 + 16 + 16, false));
    Seed("texture_blob_fuzz", "bc7", dds("DX10", 4, 4, 1, 16, true));
}

void VertexData() {
    // Vertices written by the vertex writers, read back as buffer bytes; the
    // header picks the same format, a triangle list, offset 0 and count -1.
    using fuzz::Call;
    using fuzz::Val;
    fuzz::StartNullGraphics();
    // The vertex formats and buffers plug in through their module records.
    for (const Module* m : {&g_ShadersModule, &g_VertexBuffersModule}) {
        // Either entry of a module record may be null and is then skipped.
        if (m->installHooks) m->installHooks();
        if (m->registerBuiltins) m->registerBuiltins();
    }
    // Bit 0 picks a 3D position over a 2D one, bit 1 adds a colour, bit 2 a texture coordinate. So
    // 2 is a 2D position with colour, and 5 is a 3D position with texture coordinate.
    for (const uint8_t formatBits : {uint8_t(2), uint8_t(5)}) {
        Call("vertex_format_begin");
        Call(formatBits & 1 ? "vertex_format_add_position_3d" : "vertex_format_add_position");
        if (formatBits & 2) Call("vertex_format_add_colour");
        if (formatBits & 4) Call("vertex_format_add_texcoord");
        const Val format = Call("vertex_format_end");
        const Val vb = Call("vertex_create_buffer");
        Call("vertex_begin", {vb, format});
        // Three vertices, enough for one triangle. The values of each vertex must be written in
        // the order in which the format was declared above.
        for (int i = 0; i < 3; ++i) {
            if (formatBits & 1) Call("vertex_position_3d", {vb, Val(i * 10.0), Val(5.0), Val(1.0)});
            else Call("vertex_position", {vb, Val(i * 10.0), Val(5.0)});
            if (formatBits & 2) Call("vertex_colour", {vb, Val(255.0 * i), Val(0.5)});
            if (formatBits & 4) Call("vertex_texcoord", {vb, Val(0.5 * i), Val(1.0)});
        }
        Call("vertex_end", {vb});
        const Val bytes = Call("buffer_create_from_vertex_buffer", {vb, Val(0.0), Val(1.0)});
        // The header's 0xFF is the count -1 as a signed byte, and 4 is the triangle list.
        Seed("vertex_fuzz", std::to_string(formatBits),
             Cat({std::vector<uint8_t>{formatBits, 4, 0, 0xFF}, BufferBytes(int32_t(bytes.Real()))}));
        Call("buffer_delete", {bytes});
        Call("vertex_delete_buffer", {vb});
        Call("vertex_format_delete", {format});
    }
}

void Bytecode() {
    using namespace vorrel::assembler;
    // Blocks in the form the interpreter target runs: variables a..d are the
    // user variables 100000..100003, the strings "a", "12" and "true".
    const char* const texts[] = {
        "push.i.e 5\npop.v.i self.$a$\npush.v self.$a$\npush.i 3\nadd.i.v\npop.v.v self.$b$\n"
        "push.v self.$b$\nret.v\n",
        "push.s \"12\"\nconv.s.v\npush.d 2.5\nconv.d.v\nadd.v.v\npop.v.v self.$c$\n"
        "push.s \"a\"\nconv.s.v\npopz.v\n",
        "push.i.e 0\npop.v.i self.$d$\nloop:\npush.v self.$d$\npush.i 1\nadd.i.v\npop.v.v self.$d$\n"
        "push.v self.$d$\npush.i 10\nset.i.v lt\nbt loop\npush.v self.$d$\nret.v\n",
        "push.d 5\nconv.d.v\npushenv done struct\nbody:\npush.i.e 1\npop.v.i self.$a$\npopenv body\ndone:\n"
        "push.i 1\nconv.i.v\nret.v\n",
    };
    // Maps the single letters a to d to their slots, so "c" becomes 100002, and answers -1 for
    // other names. The second resolver knows no names, so a block must not depend on it.
    const AsmResolver resolver{[](std::string_view name) -> int32_t {
                                   const std::string n(name);
                                   return n.size() == 1 && n[0] >= 'a' && n[0] <= 'd' ? 100000 + (n[0] - 'a') : -1;
                               },
                               [](std::string_view) -> int32_t { return -1; }};
    int i = 0;
    for (const char* text : texts) {
        AsmResult r = Asm_Assemble(text);
        // A text that fails to assemble is reported and skipped without stopping the run. Its
        // number is still used up, so the later seeds keep their file names.
        if (!r.ok() || r.module.blocks.empty()) {
            std::fprintf(stderr, "fuzz_seeds: bytecode seed %d does not assemble: %s\n", i,
                         r.errors.empty() ? "" : r.errors[0].message.c_str());
            ++i;
            continue;
        }
        Seed("interpreter_fuzz", std::to_string(i++), Asm_LinkBlock(r.module, 0, resolver));
    }
}

// Vector sprites of both kinds and every data version, with gradients,
// strokes, bitmap characters and masks (the kind byte first).
void VectorSprites() {
    using namespace vorrel::builder;
    VectorSpriteDesc d;
    // Three characters: shapes with ids 1 and 3, and between them a bitmap with id 2.
    d.characters.resize(3);
    d.characters[0].id = 1;
    VectorGroupDesc g;
    VectorFillDesc solid, gradient, bitmap;
    gradient.type = 2;
    gradient.stops = {{0, 0xFF000000u}, {128, 0x80FF0000u}, {255, 0xFFFFFFFFu}};
    bitmap.type = 3;
    // Refers to the bitmap by its id, not by its place in the list, so it must agree with the id
    // given to the second character below.
    bitmap.characterId = 2;
    g.fills = {solid, gradient, bitmap};
    g.lineColours = {0xFF00FF00u};
    VectorSubshapeDesc sub = VectorTess_Polygon(VectorTess_Circle(0, 0, 200, 12), 1);
    // Adds the outline to the subshape that already holds the filled circle, using the same points
    // so that the stroke follows its edge.
    VectorTess_Stroke(sub, VectorTess_Circle(0, 0, 200, 12), 40, true, 0);
    g.subshapes = {sub, VectorTess_Polygon({0, 0, 100, 0, 100, 100}, 2)};
    d.characters[0].shape.groups = {g};
    d.characters[0].shape.bounds[1] = d.characters[0].shape.bounds[3] = 200;
    d.characters[1].type = 2;
    d.characters[1].id = 2;
    d.characters[1].width = 2, d.characters[1].height = 2;
    // Two by two pixels at four bytes each.
    d.characters[1].blobA.assign(16, 0x7F);
    d.characters[2].id = 3;
    // Has to come after the groups and bounds of the first shape are set, as it takes them over.
    d.characters[2].shape = d.characters[0].shape;
    d.frames.resize(2);
    d.frames[0].objects.resize(2);
    // The first object clips up to depth 2, which is the depth of the second, so the frame has one
    // object masking another. The second frame stays empty.
    d.frames[0].objects[0].clipDepth = 2;
    d.frames[0].objects[1].character = 2;
    d.frames[0].objects[1].depth = 2;
    d.bounds[1] = d.bounds[3] = 200;
    // Only the version changes from file to file. The masks are set after this loop, so these five
    // seeds have none.
    for (int version = 4; version <= 8; ++version) {
        d.version = version;
        std::vector<uint8_t> bytes = {0};
        const std::vector<uint8_t> data = VectorSprite_WriteSwf(d);
        bytes.insert(bytes.end(), data.begin(), data.end());
        Seed("vector_sprite_fuzz", "swf" + std::to_string(version), bytes);
    }
    d.version = 6;
    d.maskWidth = d.maskHeight = 10;
    // The first mask is encoded from 100 set pixels, which must equal the 10 by 10 size above. The
    // second is given directly in its stored form.
    d.masks = {VectorMask_Encode(std::vector<bool>(100, true)), {0x85, 0x00, 0xFF}};
    std::vector<uint8_t> masked = {0};
    const std::vector<uint8_t> data = VectorSprite_WriteSwf(d);
    masked.insert(masked.end(), data.begin(), data.end());
    Seed("vector_sprite_fuzz", "swf_masks", masked);
    VectorSpriteDesc svg;
    svg.kind = 3;
    svg.shapes = {d.characters[0].shape, d.characters[2].shape};
    // Three frames over two shapes: the last two frames share the second one.
    svg.frameShapes = {0, 1, 1};
    svg.masks = d.masks;
    svg.maskWidth = svg.maskHeight = 10;
    for (int version : {3, 4}) {
        svg.version = version;
        // The low bit marks the SVG kind and the bits above it hold the version: 3 gives 7 and 4
        // gives 9. The SWF seeds start with 0, where that bit is clear.
        std::vector<uint8_t> bytes = {uint8_t(version << 1 | 1)};
        const std::vector<uint8_t> svgData = VectorSprite_WriteSvg(svg);
        bytes.insert(bytes.end(), svgData.begin(), svgData.end());
        Seed("vector_sprite_fuzz", "svg" + std::to_string(version), bytes);
    }
}

}  // namespace

// Without a target folder nothing is written and the exit code is 2.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_root = argv[1];
    // The save game registers its own builtins: it goes first.
    Saves();
    // Comes after the save game has been unloaded and before the builtins are registered, so that
    // the remaining seeds start from fresh script state.
    fuzz::ResetScripts();
    Thread_SetMainMarker();
    // The recording seed saves into this folder and reads the file back, so it has to exist before
    // that step runs.
    fs::create_directories(fs::path(fuzz::ScratchDir()) / "save");
    FileArea_SetSaveDirectory((fuzz::ScratchDir() + "/save/").c_str());
    Buffer_RegisterBuiltins();
    Ds_RegisterBuiltins();
    ContainerTexts();
    SecureMaps();
    Highscores();
    Buffers();
    Recordings();
    Network();
    Texts();
    TextureBlobs();
    Bytecode();
    VertexData();
    VectorSprites();
    std::error_code ec;
    // The error code form does not throw, so a scratch folder that cannot be removed does not make
    // a finished run fail.
    fs::remove_all(fuzz::ScratchDir(), ec);
    return 0;
}
