// An editor's session against a headless game: it learns the code
// addresses from the symbols packet, stops the game on an instruction of an
// object's step event found there, reads the paused state and the instance
// record, gets the frame updates with the game's output, and sends handles
// the game never gave out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "../DebugTestClient.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/MainLoop.h"
#include "vm/interpreter/CodeBlock.h"

using namespace dbgtest;

namespace {
constexpr const char* kGame = R"(
[game]
name = symbols
format_version = 17
game_speed = 60
debugger_disabled = false
debugger_port = 47351

[code c_step]
push.s "a"
conv.s.v
call.i show_debug_message(1)
popz.v
call.i debug_get_callstack(0)
call.i show_debug_message(1)
popz.v

[object o_ticker]
event step 0 = c_step

[room rm_main]
layer Instances type=instances depth=0
instance o_ticker 0 0 layer=Instances
)";

bool Wait(const std::function<bool()>& cond, int64_t micros = 10000000) {
    const int64_t start = Timing_GetTime();
    while (!cond()) {
        if (Timing_GetTime() - start > micros) return false;
        Platform_Sleep(1);
    }
    return true;
}

// Reads a reply body field by field.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    template <typename T>
    T Get() {
        T v{};
        if (at + sizeof(T) > b.size()) {
            ok = false;
            return v;
        }
        std::memcpy(&v, b.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    std::string Str() {
        const uint32_t n = U32();
        if (!ok || n == 0 || at + n > b.size()) {
            ok = false;
            return "";
        }
        std::string s(reinterpret_cast<const char*>(b.data() + at), n - 1);
        at += n;
        return s;
    }
};

constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

struct Symbols {
    bool ok = false;
    uint32_t version = 0;
    std::map<std::string, uint32_t> codes;       // name -> code index
    std::map<std::string, uint64_t> stepEvents;  // object name -> step code address
    bool uiccEmpty = false;
};

Symbols ParseSymbols(const Reply& r) {
    Symbols s;
    Cursor c{r.body};
    if (c.U32() != 2 || c.U32() != Tag("VER_")) return s;
    s.version = c.U32();
    c.U32();
    if (c.U32() != Tag("CODE")) return s;
    const uint32_t codes = c.U32();
    for (uint32_t i = 0; i < codes && c.ok; ++i) {
        const uint32_t index = c.U32();
        s.codes[c.Str()] = index;
    }
    if (c.U32() != Tag("OBJ_")) return s;
    const uint32_t objects = c.U32();
    for (uint32_t i = 0; i < objects && c.ok; ++i) {
        for (int k = 0; k < 6; ++k) c.U32();
        const std::string name = c.Str();
        for (uint32_t type = 0; type < 15 && c.ok; ++type) {
            const uint32_t events = c.U32();
            for (uint32_t e = 0; e < events && c.ok; ++e) {
                c.U32();
                c.U32();
                const uint64_t address = c.U64();
                c.Str();
                if (type == 3) s.stepEvents[name] = address;
            }
        }
    }
    if (c.U32() != Tag("SCRT")) return s;
    const uint32_t scripts = c.U32();
    for (uint32_t i = 0; i < scripts && c.ok; ++i) {
        if (c.U32() != 0xFFFFFFFFu) {
            c.U64();
            c.U64();
        }
        c.Str();
    }
    if (c.U32() != Tag("FUNC")) return s;
    const uint32_t builtins = c.U32();
    for (uint32_t i = 0; i < builtins && c.ok; ++i) c.Str();
    const uint32_t vars = c.U32();
    for (uint32_t i = 0; i < vars && c.ok; ++i) {
        c.U32();
        c.Str();
    }
    if (c.U32() != Tag("CCOD")) return s;
    const uint32_t rooms = c.U32();
    for (uint32_t i = 0; i < rooms && c.ok; ++i) {
        c.Str();
        if (c.U32() != 0xFFFFFFFFu) c.U64();
        const uint32_t k = c.U32();
        for (uint32_t j = 0; j < k && c.ok; ++j) {
            c.U32();
            c.U64();
            c.Str();
            c.U32();
        }
    }
    if (c.U32() != Tag("UICC")) return s;
    s.uiccEmpty = c.U32() == 0;
    if (c.U32() != Tag("TMLN")) return s;
    c.U32();
    s.ok = c.ok && c.at == c.b.size();
    return s;
}

uint64_t LiveCodeAddress(const char* name) {
    for (const CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next)
        if (b->m_name && std::strcmp(b->m_name, name) == 0 && b->m_body && b->m_body->bytecode)
            return reinterpret_cast<uintptr_t>(b->m_body->bytecode);
    return 0;
}
}  // namespace

TEST(DebugSymbolsGame, AnEditorLearnsAddressesStopsAndInspects) {
    const std::string token = "5a1e0c3b7d9f4e2a8c6b0d1f3e5a7c9b";
    const std::string path = ::testing::TempDir() + "/vorrel_debug_symbols.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kGame).bytes));
    CommandLine_Reset();
    CommandLine_Parse(("vorrel -headless -debugtoken " + token).c_str());
    Host_ApplyCommandLine();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    DebugOutput_ClearCapture();

    std::atomic<bool> done{false};
    std::string failure;
    Symbols symbols;
    Reply frame1, frame2, state, instances, structs, arrays;
    uint64_t stepAddress = 0;
    std::thread editor([&] {
        auto fail = [&](const char* why) {
            failure = why;
            done = true;
        };
        if (!Wait([] { return g_DebugLink.serverPort > 0; })) return fail("no server");
        Client c;
        if (!c.Attach(g_DebugLink.serverPort, token)) return fail("attach");
        Reply r;
        if (!c.Send(Request(DebugCmd_Symbols)) || !c.ReadReply(r)) return fail("no symbols");
        symbols = ParseSymbols(r);
        stepAddress = symbols.stepEvents.count("o_ticker") ? symbols.stepEvents["o_ticker"] : 0;
        if (!stepAddress) return fail("no step event address");
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        // Running: frame updates carry the output of the frames since.
        Platform_Sleep(200);
        if (!c.Send(Request(DebugCmd_FrameUpdate, Args().U32(77).U32(0).bytes)) || !c.ReadReply(frame1))
            return fail("no frame update");
        if (!c.Send(Request(DebugCmd_FrameUpdate, Args().U32(78).U32(0).bytes)) || !c.ReadReply(frame2))
            return fail("no second frame update");
        // Stop on the call of the step event's second message (byte 24).
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(1).U64(stepAddress + 24).U32(1).U32(0).bytes));
        if (!Wait([] { return g_DebugLink.held && g_DebugLink.paused; })) return fail("no stop");
        if (!c.Send(Request(DebugCmd_State, Args().U32(0x7F).bytes)) || !c.ReadReply(state)) return fail("no state");
        if (!c.Send(Request(DebugCmd_Instances, Args().U32(2).U32(100000).U32(uint32_t(-5)).bytes)) ||
            !c.ReadReply(instances))
            return fail("no instances");
        if (!c.Send(Request(DebugCmd_Structs, Args().U32(1).U64(0x12345678).bytes)) || !c.ReadReply(structs))
            return fail("no structs");
        if (!c.Send(Request(DebugCmd_Arrays, Args().U32(1).U64(uint64_t(&failure)).U32(0).bytes)) ||
            !c.ReadReply(arrays))
            return fail("no arrays");
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(1).U64(stepAddress + 24).U32(0).U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        done = true;
    });

    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && Timing_GetTime() - start < 30000000) {
        MainLoop_Tick();
        Platform_Sleep(1);
    }
    editor.join();
    const uint64_t liveStep = LiveCodeAddress("c_step");
    Host_EndGame();
    CommandLine_Reset();

    ASSERT_EQ(failure, "");
    // Symbols: the whole packet parses and names the step event's code by
    // the address breakpoints use.
    EXPECT_TRUE(symbols.ok);
    EXPECT_EQ(symbols.version, 22u);
    std::string names;
    for (const auto& [name, index] : symbols.codes) names += name + " ";
    EXPECT_TRUE(symbols.codes.count("c_step")) << names;
    EXPECT_EQ(stepAddress, liveStep);
    EXPECT_TRUE(symbols.uiccEmpty);

    // Frame updates: kind 1, running, the token echoed; the first carries
    // the game's output and the call-stack text, the second only new output.
    Cursor f{frame1.body};
    EXPECT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U32(), 0u) << "running";
    EXPECT_EQ(f.U32(), 77u);
    const uint32_t samples = f.U32();
    EXPECT_LE(samples, 128u);
    for (uint32_t i = 0; i < samples; ++i) f.Get<float>();
    f.Get<int32_t>();
    f.U32();
    f.U64();
    const uint16_t messages = f.Get<uint16_t>();
    for (uint16_t i = 0; i < messages; ++i) {
        f.Get<uint16_t>();
        f.Str();
    }
    const std::string output = f.Str();
    EXPECT_NE(output.find("a\n"), std::string::npos) << output;
    // The step code has no line table: the call stack names it bare.
    EXPECT_NE(output.find("[ \"c_step\",0 ]"), std::string::npos) << "debug_get_callstack: " << output;
    EXPECT_EQ(f.Get<int32_t>(), 0) << "no profile";
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.at, frame1.body.size());
    Cursor f2{frame2.body};
    f2.U32();
    f2.U32();
    EXPECT_EQ(f2.U32(), 78u);

    // Paused state: the code address and position of the stop, self is the
    // ticker instance.
    Cursor s{state.body};
    EXPECT_EQ(s.U32(), 11u);
    EXPECT_EQ(s.U32(), 1u) << "paused";
    s.U32();
    s.U64();
    EXPECT_EQ(s.U64(), stepAddress);
    EXPECT_EQ(s.U32(), 24u);
    EXPECT_EQ(s.U32(), 100000u) << "self is the instance";

    // Instances: the live one with its record, a negative id without.
    Cursor in{instances.body};
    EXPECT_EQ(in.U32(), 7u);
    EXPECT_EQ(in.U32(), 2u);
    EXPECT_EQ(in.U32(), 100000u);
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U32(), 100000u) << "the record starts with the id";
    // Unknown handles are answered empty, never read through.
    Cursor st{structs.body};
    EXPECT_EQ(st.U32(), 8u);
    EXPECT_EQ(st.U32(), 1u);
    EXPECT_EQ(st.U64(), 0x12345678u);
    EXPECT_EQ(st.U32(), 0u);
    EXPECT_EQ(st.at, structs.body.size());
    Cursor ar{arrays.body};
    EXPECT_EQ(ar.U32(), 12u);
    EXPECT_EQ(ar.U32(), 1u);
    ar.U64();
    EXPECT_EQ(ar.U32(), 0u);
    EXPECT_EQ(ar.U32(), 0u);
    EXPECT_EQ(ar.U32(), 0u);
    EXPECT_EQ(ar.at, arrays.body.size());
}
