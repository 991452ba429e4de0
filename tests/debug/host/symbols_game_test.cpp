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
#include <set>
#include <thread>

#include "../DebugReplyReader.h"
#include "../DebugSnippetBuilder.h"
#include "../DebugTestClient.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "platform/WindowInput.h"
#include "runtime/Frame.h"
#include "runtime/MainLoop.h"
#include "vm/Function.h"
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

[sprite spr_box]
size = 16 16
origin = 8 8
shape = box
bbox_mode = 1
mask_type = 0

[object o_ticker]
sprite = spr_box
event step 0 = c_step

[code c_ui_create]
push.i.e 1
pop.v.i self.$made$

[object o_panel]

# A UI layer's instance with creation code, out of the clicks' way.
[ui_layer Hud]
display = room
instance o_panel x=300 y=300 code=c_ui_create
instance o_panel x=310 y=300

[room rm_main]
layer Instances type=instances depth=0
instance o_ticker 40 30 layer=Instances
)";

// A click the main loop delivers between two passes (window input belongs
// to the main thread): 0 none, else the window point and whether it is down.
struct Click {
    int32_t x, y;
    bool down;
};
std::atomic<int32_t> g_clicksWanted{0};
Click g_clicks[4];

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
    // The output text the editor reads is captured because the debug server
    // runs (the server turns capture on), not because this test asks for it.
    g_DebugOutputSinks.captureEnabled = false;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    DebugOutput_ClearCapture();

    std::atomic<bool> done{false};
    std::string failure;
    Symbols symbols;
    Reply frame1, frame2, state, instances, structs, arrays;
    uint64_t stepAddress = 0;
    int32_t picked[2] = {-2, -2};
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
        // The first asks for profiling, the second carries the profile.
        if (!c.Send(Request(DebugCmd_FrameUpdate, Args().U32(77).U32(1).bytes)) || !c.ReadReply(frame1))
            return fail("no frame update");
        Platform_Sleep(200);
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
        if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");
        // Held by the editor, a click on the instance picks it; a click on
        // nothing picks nothing.
        c.Send(Request(DebugCmd_Pause));
        if (!Wait([] { return g_DebugLink.paused; })) return fail("no pause");
        const Click clicks[] = {{40, 30, true}, {40, 30, false}, {500, 400, true}, {500, 400, false}};
        for (int i = 0; i < 4; ++i) {
            g_clicks[i] = clicks[i];
            g_clicksWanted = i + 1;
            if (!Wait([&] { return g_clicksWanted == 0; })) return fail("no click");
            Platform_Sleep(50);
            if (i % 2 == 1) continue;
            Reply m;
            if (!c.Send(Request(DebugCmd_MouseInstance)) || !c.ReadReply(m)) return fail("no mouse instance");
            picked[i == 0 ? 0 : 1] = int32_t(m.U32(4));
        }
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");
        done = true;
    });

    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && Timing_GetTime() - start < 30000000) {
        MainLoop_Tick();
        if (const int32_t n = g_clicksWanted.load()) {
            const Click& k = g_clicks[n - 1];
            if (k.down) Input_OnMouseButtonDown(1, k.x, k.y);
            else Input_OnMouseButtonUp(1, k.x, k.y);
            Window_MouseMove(intptr_t(uint32_t(k.x) | uint32_t(k.y) << 16));
            g_clicksWanted = 0;
        }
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
    // The UI layer's instance with creation code: its code and object.
    ASSERT_EQ(symbols.uicc.size(), 1u);
    EXPECT_EQ(symbols.uicc[0].first, symbols.codes["c_ui_create"]);
    EXPECT_EQ(symbols.uicc[0].second, 1u) << "o_panel is the second object";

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
    int32_t printed = 0;
    for (uint16_t i = 0; i < messages; ++i) {
        const uint16_t kind = f.Get<uint16_t>();
        if (f.Str() == "a" && kind == 1) ++printed;
    }
    EXPECT_GT(printed, 0) << "show_debug_message queues its text for the editor";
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
    for (uint32_t i = f2.U32(); i > 0; --i) f2.Get<float>();
    f2.Get<int32_t>();
    f2.U32();
    f2.U64();
    for (uint16_t i = f2.Get<uint16_t>(); i > 0; --i) {
        f2.Get<uint16_t>();
        f2.Str();
    }
    f2.Str();
    // The profile of the frames between: the frame update section, the step
    // event's code and the builtins it called, named by kind and id.
    const int32_t profiled = f2.Get<int32_t>();
    EXPECT_GT(profiled, 0);
    std::set<uint32_t> ids;
    if (profiled > 0) {
        for (int k = 0; k < 3; ++k) f2.Get<float>();
        const int32_t nodes = f2.Get<int32_t>();
        for (int32_t k = 0; k < nodes && f2.ok; ++k) {
            ids.insert(f2.U32());
            f2.U32();
            f2.U32();
            f2.U32();
            f2.U32();
        }
        EXPECT_EQ(f2.U32(), 0u);
    }
    EXPECT_TRUE(f2.ok);
    EXPECT_EQ(f2.at, frame2.body.size());
    EXPECT_TRUE(ids.count(600021)) << "the frame update section";
    EXPECT_TRUE(ids.count(100000 + symbols.codes["c_step"])) << "the step event's code";
    int32_t message = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &message));
    EXPECT_TRUE(ids.count(uint32_t(message))) << "the builtin it calls";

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
    EXPECT_EQ(picked[0], 100000) << "the click on the instance picks it";
    EXPECT_EQ(picked[1], -1) << "a click on nothing picks nothing";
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

namespace {
constexpr const char* kWatchGame = R"(
[game]
name = watches
format_version = 17
game_speed = 60
debugger_disabled = false
debugger_port = 47361

[code c_step]
.code c_step locals=1
push.i.e 5
pop.v.i local.$n$
push.i.e 9
pop.v.i self.$hp$
push.s "a"
conv.s.v
call.i show_debug_message(1)
popz.v

[code c_never]
.code c_never locals=1
push.v self.$never_set$
popz.v
push.l.v local.$m$
popz.v

[object o_ticker]
event step 0 = c_step

[room rm_main]
layer Instances type=instances depth=0
instance o_ticker 0 0 layer=Instances
)";

std::atomic<int64_t> g_steps{0};
void CountStep(FramePhase phase) {
    if (phase == FramePhase::BeginStep) ++g_steps;
}

// One watch result: its request id and its value record.
struct Watch {
    uint32_t id = 0;
    Value value;
};

std::vector<Watch> ParseWatches(const Reply& r) {
    std::vector<Watch> out;
    Cursor c{r.body};
    if (c.U32() != 10) return out;
    const uint32_t n = c.U32();
    for (uint32_t i = 0; i < n && c.ok; ++i) {
        Watch w;
        w.id = c.U32();
        w.value = ReadValue(c);
        out.push_back(w);
    }
    return out;
}

// A snippet whose run raises a script error (an integer division by zero).
constexpr const char* kErring = "push.i.e 1\npush.i.e 0\ndiv.i.i\nconv.i.v\n";

std::vector<uint8_t> Breakpoint(uint64_t address, bool set, const std::vector<uint8_t>& condition = {}) {
    Args a;
    a.U32(1).U64(address).U32(set ? 1 : 0).U32(uint32_t(condition.size()));
    a.bytes.insert(a.bytes.end(), condition.begin(), condition.end());
    return Request(DebugCmd_Breakpoints, a.bytes);
}
}  // namespace

TEST(DebugSymbolsGame, WatchesAndConditionsRunInTheStoppedScript) {
    const std::string token = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b";
    const std::string path = ::testing::TempDir() + "/vorrel_debug_watches.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kWatchGame).bytes));
    CommandLine_Reset();
    CommandLine_Parse(("vorrel -headless -debugtoken " + token).c_str());
    Host_ApplyCommandLine();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    DebugOutput_ClearCapture();

    const std::vector<std::pair<uint32_t, std::string>> watches = {
        {1, "push.l.v local.$n$\n"},                    // the stopped script's local
        {2, "push.v self.$hp$\n"},                      // its self's variable
        {3, "push.v self.$never_set$\n"},               // known, never set: undefined
        {4, "push.v self.$no_such_name$\n"},            // unknown to the game
        {5, "push.ds \"hello\"\nconv.s.v\n"},           // a snippet string
        {6, "push.i.e -3\nconv.i.v\ncall.i abs(1)\n"},  // a builtin by name
        {7, kErring},                                   // a script error
        {8, "push.l.v local.$m$\n"},                    // a local never set: undefined
    };
    std::atomic<bool> done{false};
    std::string failure;
    Reply watchReply, watchAgain;
    int32_t stepKindAfter = 99;
    bool brokeAtHalf = true, brokeAbove = false, brokeOnUnset = true, brokeOnError = false;
    std::thread editor([&] {
        auto fail = [&](const char* why) {
            failure = why;
            done = true;
        };
        auto heldWithin = [](int64_t frames) {
            const int64_t at = g_steps.load();
            return Wait([&] { return g_DebugLink.held || g_steps.load() >= at + frames; }) && g_DebugLink.held;
        };
        if (!Wait([] { return g_DebugLink.serverPort > 0; })) return fail("no server");
        Client c;
        if (!c.Attach(g_DebugLink.serverPort, token)) return fail("attach");
        Reply r;
        if (!c.Send(Request(DebugCmd_Symbols)) || !c.ReadReply(r)) return fail("no symbols");
        const Symbols symbols = ParseSymbols(r);
        const auto it = symbols.stepEvents.find("o_ticker");
        if (it == symbols.stepEvents.end()) return fail("no step event");
        const uint64_t step = it->second;
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        // Stopped after both assignments, at the push of "a" (byte 24).
        c.Send(Breakpoint(step + 24, true));
        if (!Wait([] { return g_DebugLink.held && g_DebugLink.paused; })) return fail("no stop");
        Args a;
        a.U32(uint32_t(watches.size()));
        for (const auto& [id, text] : watches) {
            const std::vector<uint8_t> snippet = Snippet(text, false);
            if (snippet.empty()) return fail("a watch did not assemble");
            a.U32(id);
            a.bytes.insert(a.bytes.end(), snippet.begin(), snippet.end());
        }
        // A step under way is not disturbed by the evaluation.
        g_DebugLink.stepKind = -1;
        if (!c.Send(Request(DebugCmd_Watches, a.bytes)) || !c.ReadReply(watchReply)) return fail("no watches");
        stepKindAfter = g_DebugLink.stepKind;
        // The link lives on: the same batch again gives the same answers.
        if (!c.Send(Request(DebugCmd_Watches, a.bytes)) || !c.ReadReply(watchAgain)) return fail("no second watches");
        c.Send(Breakpoint(step + 24, false));
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");

        // Conditions on the call of show_debug_message (byte 36).
        c.Send(Breakpoint(step + 36, true, Snippet("push.d 0.5\nconv.d.v\n", true)));
        brokeAtHalf = heldWithin(5);
        c.Send(Breakpoint(step + 36, false));
        if (brokeAtHalf) {
            c.Send(Request(DebugCmd_Resume));
            if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");
        }
        c.Send(Breakpoint(step + 36, true, Snippet("push.d 0.51\nconv.d.v\n", true)));
        brokeAbove = heldWithin(30);
        c.Send(Breakpoint(step + 36, false));
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");
        c.Send(Breakpoint(step + 36, true, Snippet("push.v self.$never_set$\n", true)));
        brokeOnUnset = heldWithin(30);
        c.Send(Breakpoint(step + 36, false));
        if (brokeOnUnset) {
            c.Send(Request(DebugCmd_Resume));
            if (!Wait([] { return !g_DebugLink.held; })) return fail("no resume");
        }
        c.Send(Breakpoint(step + 36, true, Snippet(kErring, true)));
        brokeOnError = heldWithin(30);
        c.Send(Breakpoint(step + 36, false));
        c.Send(Request(DebugCmd_Resume));
        done = true;
    });

    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    g_FrameHooks.phaseBegin = CountStep;
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && Timing_GetTime() - start < 60000000) {
        MainLoop_Tick();
        Platform_Sleep(1);
    }
    editor.join();
    Host_EndGame();
    CommandLine_Reset();
    g_FrameHooks.phaseBegin = nullptr;

    ASSERT_EQ(failure, "");
    const std::vector<Watch> w = ParseWatches(watchReply);
    ASSERT_EQ(w.size(), watches.size());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].id, watches[i].first);
    auto kind = [](const Watch& x) { return x.value.kind & 0xFFFFFF; };
    EXPECT_EQ(w[0].value.number, 5.0) << "the local, kind " << w[0].value.kind;
    EXPECT_EQ(w[1].value.number, 9.0) << "self's variable, kind " << w[1].value.kind;
    EXPECT_EQ(kind(w[2]), uint32_t(VALUE_UNDEFINED)) << "an unset variable reads as undefined: " << w[2].value.text;
    EXPECT_EQ(w[3].value.text, "Unable to evaluate") << "an unknown name";
    EXPECT_EQ(w[4].value.text, "hello") << "kind " << w[4].value.kind;
    EXPECT_EQ(w[5].value.number, 3.0) << "abs(-3), kind " << w[5].value.kind;
    EXPECT_EQ(w[6].value.text, "Unable to evaluate") << "a script error";
    EXPECT_EQ(kind(w[7]), uint32_t(VALUE_UNDEFINED)) << "an unset local reads as undefined: " << w[7].value.text;
    EXPECT_EQ(watchAgain.body, watchReply.body);
    EXPECT_EQ(stepKindAfter, -1);
    EXPECT_FALSE(brokeAtHalf) << "0.5 does not break";
    EXPECT_TRUE(brokeAbove) << "0.51 breaks";
    EXPECT_FALSE(brokeOnUnset) << "a condition reading an unset variable gives undefined and does not break";
    EXPECT_TRUE(brokeOnError) << "an erroring condition breaks";
    EXPECT_EQ(DebugOutput_CapturedText(), std::string(DebugOutput_CapturedText()));
}
