// The debugger link against the test client: admission by token, hold and
// resume, stepping out of the pause loop, malformed requests, and
// breakpoints written into real bytecode.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "DebugTestClient.h"
#include "core/DebugOutput.h"
#include "debug/DebugInstall.h"
#include "debug/DebugLink.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "network/NetEvents.h"
#include "platform/Dialog.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Timing.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Game.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"

using namespace dbgtest;

namespace {
constexpr const char* kToken = "5f1c9e0a7b3d42e8a16c0f9b2d7e4a11";

// The link, the network and the output capture are global state, so each test resets them before
// and after itself. The client blocks in its socket reads, and the server answers only while
// something polls the link. A test therefore needs two threads: the script runs on one, and the
// test's own thread keeps ticking.
class DebugLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network_Shutdown();
        Network_RouteEventsToScripts(false);  // events wait in the list for the tests
        Debug_Reset();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        Debug_Reset();
        Network_Shutdown();
        DebugOutput_ResetSinks();
    }
    // Port 0 means the number is known only after the start, which is why scripts connect through
    // Port(). The result is false when the link refuses to start, as it does with an empty token.
    bool Start(const std::string& token = kToken) {
        DebugLinkConfig c;
        c.port = 0;  // any free port
        c.token = token;
        return Debug_Start(c);
    }
    // Runs the client script on its own thread while this thread ticks the
    // link (or runs `engine` when given) until the script ends.
    // The client is closed when the script ends, and the link ticks until
    // the server has let it go.
    void WithClient(const std::function<void(Client&)>& script, const std::function<void()>& engine = nullptr) {
        // The script is wrapped so that the client closes on its own thread before the other
        // overload sees it as done. Without that close the server would keep its client and the
        // wait below would run to its limit.
        Client c;
        WithClient(c, [&](Client& cl) {
            script(cl);
            cl.Close();
        }, engine);
        // Keeps ticking for at most 5 seconds, because the server learns of the closed socket only
        // when it is polled. The null check covers a test in which no server was started.
        const int64_t start = Timing_GetTime();
        while (g_DebugLink.server && g_DebugLink.server->clientCount > 0 && Timing_GetTime() - start < 5000000) {
            Debug_Tick();
            Platform_Sleep(1);
        }
    }
    // The same with a client that outlives the script (stays attached).
    void WithClient(Client& c, const std::function<void(Client&)>& script, const std::function<void()>& engine = nullptr) {
        // Atomic because the script's thread sets it while this thread polls it.
        std::atomic<bool> done{false};
        std::thread t([&] {
            script(c);
            done = true;
        });
        const int64_t start = Timing_GetTime();
        // After 20 seconds the ticking stops, but the join still waits for the script. By then
        // unanswered reads end through the client's own 5 second time-out, so a stuck exchange
        // shows up as a failed expectation.
        while (!done && (Timing_GetTime() - start) < 20000000) {
            if (engine) engine();
            else Debug_Tick();
            Platform_Sleep(1);
        }
        t.join();
    }
    static bool Logged(const char* text) { return std::string(DebugOutput_CapturedText()).find(text) != std::string::npos; }
    int32_t Port() const { return g_DebugLink.serverPort; }
};

// The condition runs on the caller's thread. On the test's thread it may call Debug_Tick itself,
// as the waits for a detach do; on an editor's thread it should only look at the state, since the
// other thread is doing the ticking.
bool WaitFor(const std::function<bool()>& cond) {
    const int64_t start = Timing_GetTime();
    while (!cond()) {
        if (Timing_GetTime() - start > 5000000) return false;
        Platform_Sleep(1);
    }
    return true;
}

// Also serves as a barrier. Requests travel in order on one stream and Pause, Resume and
// Breakpoints send no reply, so once this answer arrives the requests before it have been handled.
// On failure `paused` is left untouched, so callers preset it to the opposite of what they expect.
bool StateIsPaused(Client& c, bool& paused) {
    Reply r;
    if (!c.Send(Request(DebugCmd_State, Args().U32(0).bytes)) || !c.ReadReply(r)) return false;
    if (r.U32(0) != uint32_t(DebugCmd_State)) return false;
    paused = r.U32(4) == 1;
    return true;
}
}  // namespace

TEST_F(DebugLinkTest, NothingListensWithoutAToken) {
    EXPECT_FALSE(Start(""));
    EXPECT_EQ(g_DebugLink.server, nullptr);
    EXPECT_TRUE(Logged("Debugger link not started: no debugger token was given\n"));
}

TEST_F(DebugLinkTest, AdmissionNeedsTheToken) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(g_DebugLink.waitingForDebugger);
    struct Case {
        const char* name;
        std::function<bool(Client&)> first;  // what the peer sends after the handshake
    };
    // Each case passes the handshake and fails only at the token step. The wrong token has the
    // right length and differs from kToken in its last character alone, so a comparison that stops
    // early would let it in.
    const Case refused[] = {
        {"wrong token", [](Client& c) { return c.SendToken("5f1c9e0a7b3d42e8a16c0f9b2d7e4a12"); }},
        {"empty token", [](Client& c) { return c.SendToken(""); }},
        {"a command before the token", [](Client& c) { return c.Send(Request(DebugCmd_Pause)); }},
        {"a token without its terminating zero", [](Client& c) {
             // The declared length is 4 and all four bytes are 'A', so no zero lies inside the
             // string. Request pads the packet to 44 bytes with zeros, so a zero does follow right
             // behind it; looking past the declared length would wrongly accept this token.
             std::vector<uint8_t> p = Request(DebugCmd_Token, Args().U32(4).U32(0x41414141).bytes);
             return c.Send(p);
         }},
    };
    for (const Case& k : refused) {
        bool closed = false;
        WithClient([&](Client& c) {
            // `closed` can become true only after connecting, the handshake and the send have all
            // worked. A peer dropped earlier for some other reason therefore fails the case
            // instead of passing it.
            if (c.Connect(Port()) && c.Handshake() && k.first(c)) closed = c.ClosedByPeer();
        });
        EXPECT_TRUE(closed) << k.name;
        EXPECT_FALSE(g_DebugLink.attached) << k.name;
        EXPECT_FALSE(g_DebugLink.paused) << k.name;
    }
    // The right token attaches; the link then answers requests.
    bool paused = true;
    bool answered = false;
    WithClient([&](Client& c) {
        if (!c.Attach(Port(), kToken)) return;
        answered = StateIsPaused(c, paused);
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(paused);
    EXPECT_TRUE(Logged("Debugger connected\n"));
    // The server letting its client go and the link clearing `attached` are separate steps, so the
    // test ticks on until the second has happened before it looks for the log line.
    ASSERT_TRUE(WaitFor([] {
        Debug_Tick();
        return !g_DebugLink.attached;
    }));
    EXPECT_TRUE(Logged("Debugger disconnected\n"));
}

TEST_F(DebugLinkTest, HoldResumeAndBatches) {
    ASSERT_TRUE(Start());
    // The flags start as the opposite of the expected values, so a script that returns early
    // cannot pass by accident.
    bool pausedAfterPause = false, pausedAfterResume = true, ok = false;
    Reply batch, mouse, symbols;
    WithClient([&](Client& c) {
        if (!c.Attach(Port(), kToken)) return;
        c.Send(Request(DebugCmd_Pause));
        if (!StateIsPaused(c, pausedAfterPause)) return;
        // A batch: instance under the mouse, state, an unknown sub-command.
        c.Send(Request(DebugCmd_Batch,
                       Args().U32(3).U32(DebugCmd_MouseInstance).U32(DebugCmd_State).U32(0).U32(DebugCmd_Pause).bytes));
        if (!c.ReadReply(batch)) return;
        c.Send(Request(DebugCmd_Resume));
        ok = StateIsPaused(c, pausedAfterResume);
        // On their own: the instance under the mouse and the debug-symbol file
        // (none read: magic, 12, 0).
        c.Send(Request(DebugCmd_MouseInstance));
        ok = ok && c.ReadReply(mouse);
        c.Send(Request(DebugCmd_SymbolFile));
        ok = ok && c.ReadReply(symbols);
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(pausedAfterPause);
    EXPECT_FALSE(pausedAfterResume);
    EXPECT_FALSE(g_Game.debuggerPaused);
    // u32 19, u32 3, then {15, id}, {11, paused, memory, paused-state
    // block}, {3}; outside any script the block's code address is all ones.
    EXPECT_EQ(batch.length, 8u + batch.body.size());
    // These six words fill bytes 0 to 23. Then come 12 bytes that are not compared, the 8-byte
    // code address at 36 and 40, and at the very end the 4-byte number of the unknown sub-command,
    // so the body needs at least 24 + 12 + 8 + 4 = 48 bytes. The size has to be asserted first,
    // because Reply::U32 gives 0 past the end and `size() - 4` would wrap on an empty body.
    const std::vector<uint32_t> words = {19, 3, 15, 0xFFFFFFFFu, 11, 1};
    ASSERT_GE(batch.body.size(), words.size() * 4 + 12 + 8 + 4);
    EXPECT_EQ(batch.U32(36), 0xFFFFFFFFu);
    EXPECT_EQ(batch.U32(40), 0xFFFFFFFFu);
    EXPECT_EQ(batch.U32(batch.body.size() - 4), 3u) << "the unknown sub-command leaves its number";
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(batch.U32(i * 4), words[i]) << i;
    EXPECT_TRUE(Logged("Debug_ReadCommand: unknown command 3\n"));
    // The length counts the magic and the length word themselves: 8 bytes of head plus two body
    // words make 16 here, and 8 plus one word make 12 for the symbol file.
    EXPECT_EQ(mouse.length, 16u);
    EXPECT_EQ(mouse.U32(0), 15u);
    EXPECT_EQ(mouse.U32(4), 0xFFFFFFFFu);
    EXPECT_EQ(symbols.length, 12u);
    EXPECT_EQ(symbols.body.size(), 4u);
    EXPECT_EQ(symbols.U32(0), 0u);
}

TEST_F(DebugLinkTest, MalformedRequestsAreRefusedAndTheLinkLivesOn) {
    ASSERT_TRUE(Start());
    // Claims 1000 breakpoints but carries one address, so the count has to be checked against the
    // bytes that are really there.
    std::vector<uint8_t> cutCount = Request(DebugCmd_Breakpoints, Args().U32(1000).U64(1).bytes);
    std::vector<uint8_t> negativeBatch = Request(DebugCmd_Batch, Args().U32(0xFFFFFFFFu).bytes);
    // 0x40000000 ids of 4 bytes come to exactly 2^32 bytes, which is 0 in 32-bit arithmetic. A
    // size check done in 32 bits would let this count through.
    std::vector<uint8_t> hugeIds = Request(DebugCmd_Instances, Args().U32(0x40000000u).bytes);
    std::vector<uint8_t> conditionPastEnd = Request(DebugCmd_Breakpoints, Args().U32(1).U64(1).U32(1).U32(5000).bytes);
    // The first sub-command announces nine ids and none follow. The packet is padded from 28 to 44
    // bytes, which leaves room for only four words, so reading nine would run past its end.
    std::vector<uint8_t> batchCutShort = Request(DebugCmd_Batch, Args().U32(2).U32(DebugCmd_Instances).U32(9).bytes);
    std::vector<uint8_t> shortTotal = Request(DebugCmd_State);
    NetWrite32(shortTotal.data() + 8, 20);  // below the header's size
    std::vector<uint8_t> negativeTotal = Request(DebugCmd_State);
    NetWrite32(negativeTotal.data() + 8, 0xFFFFFF00u);
    std::vector<uint8_t> oversized = Request(DebugCmd_State);
    NetWrite32(oversized.data() + 8, 64u * 1024u * 1024u);
    std::vector<uint8_t> step9 = Request(DebugCmd_Step, Args().U32(9).bytes);
    // The contents are bad but the total length in each header is right, so the server can still
    // find where the next request begins. That is why all of them can share one connection,
    // followed by a state request that must be answered.
    const std::vector<std::vector<uint8_t>> bad = {cutCount, negativeBatch, hugeIds, conditionPastEnd,
                                                   batchCutShort, step9, Request(0), Request(22)};
    bool alive = false;
    bool paused = true;
    WithClient([&](Client& c) {
        if (!c.Attach(Port(), kToken)) return;
        for (const auto& p : bad) c.Send(p);
        alive = StateIsPaused(c, paused);
    });
    EXPECT_TRUE(alive) << "the link must answer after refusing malformed requests";
    EXPECT_TRUE(Logged("Debugger packet refused: malformed command 9"));
    EXPECT_TRUE(Logged("Debugger packet refused: malformed command 19"));
    EXPECT_TRUE(Logged("Debugger packet refused: malformed command 7"));
    EXPECT_TRUE(Logged("Debugger packet refused: malformed command 6"));
    EXPECT_TRUE(Logged("ProcessDebugPacket called with unknown command 0\n"));
    EXPECT_TRUE(Logged("ProcessDebugPacket called with unknown command 22\n"));
    // A refused breakpoint request must leave no entry behind, not even for the part that could be
    // read before the error.
    for (const DebugBreakpoint& b : g_DebugLink.breakpoints) EXPECT_EQ(b.address, kDebugFreeAddress);

    // Broken framing: a total below the header's size or negative is dropped
    // as malformed data; an oversized one is skipped. Each on a fresh
    // connection (the stream after a broken length is lost), and the link
    // admits the next editor.
    for (const auto& p : {shortTotal, negativeTotal, oversized}) {
        DebugOutput_ClearCapture();
        bool answered = false;
        WithClient([&](Client& c) {
            bool before;
            if (!c.Attach(Port(), kToken) || !StateIsPaused(c, before)) return;
            c.Send(p);
            c.Close();
            // The second client connects from inside the same script because the test's thread
            // ticks only while the script runs. It first waits for the link to drop the old
            // editor, as only one can be attached.
            Client again;
            if (!WaitFor([&] { return !g_DebugLink.attached; })) return;
            answered = again.Attach(Port(), kToken) && StateIsPaused(again, paused);
        });
        EXPECT_TRUE(answered);
    }
}

namespace {
// A code table of one body built by hand: push.s (an instruction with an
// operand word), conv, popz.
struct HandCode {
    // The operand word of push.s is 0, so the string table needs this one entry for the index to
    // be in range.
    static constexpr const char* kStrings[1] = {"text"};
    std::vector<uint32_t> words;
    CodeEntryInfo entry{};
    CodeGameTables saved;
    // Build must run before the object is destroyed, since the destructor puts back the tables
    // saved here. The global tables then point into this object and into `words`, so it must not
    // be copied or moved, nor `words` resized, while they are installed.
    void Build() {
        words = {VM_MakeWord(0xC0, 6, 0, 0), 0, VM_MakeWord(0x07, 6, 5, 0), VM_MakeWord(0x9E, 5, 0, 0)};
        entry.name = "hand";
        entry.bytecode = reinterpret_cast<const uint8_t*>(words.data());
        entry.length = int32_t(words.size() * 4);
        // Taken before the fields below are overwritten; afterwards the previous tables could not
        // be restored.
        saved = g_CodeTables;
        g_CodeTables.strings = kStrings;
        g_CodeTables.stringCount = 1;
        g_CodeTables.entries = &entry;
        g_CodeTables.entryCount = 1;
        Code_AddEntry(0);
    }
    // The body has four words: push.s at 0 with its operand at 1, conv at 2 and popz at 3.
    // Address(4) is thus the first address past the end, which the test uses as a refused place.
    uint64_t Address(size_t word) const { return reinterpret_cast<uintptr_t>(words.data() + word); }
    ~HandCode() {
        // The table is freed while the hand-made entry is still installed, and only then are the
        // saved tables put back.
        Code_FreeTable();
        g_CodeTables = saved;
    }
};
}  // namespace

TEST_F(DebugLinkTest, BreakpointsOnlyOnInstructionStartsOfLoadedCode) {
    HandCode code;
    code.Build();
    ASSERT_TRUE(Debug_IsInstructionStart(code.Address(0)));
    ASSERT_FALSE(Debug_IsInstructionStart(code.Address(1))) << "the operand word of push.s";
    ASSERT_TRUE(Debug_IsInstructionStart(code.Address(2)));
    ASSERT_FALSE(Debug_IsInstructionStart(code.Address(2) + 2)) << "inside a word";
    ASSERT_FALSE(Debug_IsInstructionStart(code.Address(4))) << "past the end";
    ASSERT_FALSE(Debug_IsInstructionStart(0x1000));

    ASSERT_TRUE(Start());
    const uint32_t original0 = code.words[0], original2 = code.words[2];
    bool ok = false;
    Client editor;
    WithClient(editor, [&](Client& c) {
        if (!c.Attach(Port(), kToken)) return;
        // Set: start of push.s, its operand (refused), conv (twice), an
        // address outside the code (refused).
        c.Send(Request(DebugCmd_Breakpoints, Args()
                                                .U32(5)
                                                .U64(code.Address(0)).U32(1).U32(0)
                                                .U64(code.Address(1)).U32(1).U32(0)
                                                .U64(code.Address(2)).U32(1).U32(0)
                                                .U64(code.Address(2)).U32(1).U32(4).U32(0x00313233)
                                                .U64(0x12345678).U32(1).U32(0)
                                                .bytes));
        bool paused;
        ok = StateIsPaused(c, paused);
    });
    ASSERT_TRUE(ok);
    Debug_Tick();
    EXPECT_TRUE(g_DebugLink.breakpointsReceived);
    int32_t used = 0;
    // Five entries were sent: the operand and the outside address are refused and the repeated
    // conv adds nothing, which leaves push.s in slot 0 and conv in slot 1. The later checks rely
    // on those slots.
    for (const DebugBreakpoint& b : g_DebugLink.breakpoints) used += b.address != kDebugFreeAddress ? 1 : 0;
    EXPECT_EQ(used, 2) << DebugOutput_CapturedText();
    // Armed in the linked copy that runs; the loaded bytes stay as they are.
    EXPECT_TRUE(VM_BreakpointIsArmed(code.Address(0))) << "armed after the tick";
    EXPECT_TRUE(VM_BreakpointIsArmed(code.Address(2)));
    EXPECT_EQ(code.words[0], original0);
    EXPECT_EQ(code.words[1], 0u);
    EXPECT_EQ(code.words[2], original2);
    EXPECT_EQ(g_DebugLink.breakpoints[0].savedWord, original0);
    EXPECT_TRUE(g_DebugLink.breakpoints[1].condition.empty()) << "the second set of the same address keeps the first entry";
    // Conditions are kept as sent; they are read and checked when they are
    // evaluated.
    WithClient(editor, [&](Client& c) {
        const uint32_t pushOne = VM_MakeWord(VMOP_PUSHI, VMT_INT32, 0, 1);
        // Setting an address that already has an entry keeps the old condition, so changing a
        // condition takes a clear and a set. Both go in one request and are handled in order, and
        // the new entry lands in slot 0 again.
        c.Send(Request(DebugCmd_Breakpoints, Args()
                                                .U32(2)
                                                .U64(code.Address(0)).U32(0).U32(0)
                                                .U64(code.Address(0)).U32(1).U32(4).U32(pushOne)
                                                .bytes));
        bool paused;
        StateIsPaused(c, paused);
    });
    Debug_Tick();
    EXPECT_EQ(g_DebugLink.breakpoints[0].condition.size(), 4u) << DebugOutput_CapturedText();
    WithClient(editor, [&](Client& c) {
        c.Send(Request(DebugCmd_Breakpoints, Args()
                                                .U32(2)
                                                .U64(code.Address(0)).U32(0).U32(0)
                                                .U64(code.Address(0)).U32(1).U32(8).U32(VM_MakeWord(VMOP_B, 0, 0, 0x10)).U32(0)
                                                .bytes));
        bool paused;
        StateIsPaused(c, paused);
    });
    Debug_Tick();
    // Kept as sent: the bytes are not a snippet, so evaluating them breaks.
    EXPECT_EQ(g_DebugLink.breakpoints[0].condition.size(), 8u);
    EXPECT_TRUE(Debug_EvaluateCondition(g_DebugLink.breakpoints[0].condition));
    EXPECT_TRUE(Logged("refused: not an instruction of the loaded code"));
    // Restoring the words disarms the code but keeps the entries, so Debug_ArmBreakpoints can arm
    // them again from the table. The check on conv after the next removal depends on that.
    Debug_RestoreBreakpointWords();
    EXPECT_FALSE(VM_BreakpointIsArmed(code.Address(0)));
    EXPECT_FALSE(VM_BreakpointIsArmed(code.Address(2)));
    Debug_ArmBreakpoints();

    // Removing one, then the editor going away: the code keeps its own words.
    WithClient(editor, [&](Client& c) {
        // A single clear for push.s; the breakpoint on conv must survive it, which shows that a
        // request changes only the addresses it lists.
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(1).U64(code.Address(0)).U32(0).U32(0).bytes));
        bool paused;
        StateIsPaused(c, paused);
    });
    Debug_Tick();
    EXPECT_FALSE(VM_BreakpointIsArmed(code.Address(0)));
    EXPECT_TRUE(VM_BreakpointIsArmed(code.Address(2)));
    editor.Close();
    ASSERT_TRUE(WaitFor([] {
        Debug_Tick();
        return !g_DebugLink.attached;
    }));
    EXPECT_FALSE(VM_BreakpointIsArmed(code.Address(2))) << "a detach frees the entries and leaves no break";
    EXPECT_EQ(code.words[2], original2);
}

TEST_F(DebugLinkTest, PauseLoopEndsOnStepResumeAndDetach) {
    ASSERT_TRUE(Start());
    // Attach first (the tick admits the editor).
    Client c;
    // Attaching needs its own thread because the handshake blocks until this thread's ticks answer
    // it. The join afterwards hands the client over, so that only one thread uses it at a time.
    std::thread attach([&] { c.Attach(Port(), kToken); });
    ASSERT_TRUE(WaitFor([] {
        Debug_Tick();
        return g_DebugLink.attached;
    }));
    attach.join();

    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        bool stepped;
        int32_t stepKind;
    };
    const Case cases[] = {
        {"step into", Request(DebugCmd_Step, Args().U32(0).bytes), true, 0},
        {"step out", Request(DebugCmd_Step, Args().U32(2).bytes), true, 2},
        {"resume", Request(DebugCmd_Resume), false, -1},
    };
    for (const Case& k : cases) {
        // Clears the kind left by the case before; otherwise the 2 from "step out" could still
        // stand when "resume" expects -1.
        g_DebugLink.stepKind = -1;
        std::thread editor([&] {
            // The request is held back until the engine has stopped, so that it is the pause loop
            // that receives it. Nothing ticks during the break, which means the loop has to poll
            // the link by itself to get out.
            WaitFor([] { return g_DebugLink.paused; });
            c.Send(k.request);
        });
        // A breakpoint hit: held, then the pause loop until the editor acts.
        Debug_OnBreak(nullptr, 0x1000);
        editor.join();
        EXPECT_EQ(g_DebugLink.stepKind, k.stepKind) << k.name;
        EXPECT_EQ(g_DebugLink.paused, false) << k.name;
        (void)k.stepped;
    }
    // A stop for a script error ends when the editor goes away.
    std::thread editor([&] {
        WaitFor([] { return g_DebugLink.paused; });
        c.Close();
    });
    g_DebugLink.stepKind = -1;
    // A false result tells the caller that the loop ended because the editor went away. Attached
    // and held must both be clear by then, or the game would stay stopped with nobody left to
    // resume it.
    EXPECT_FALSE(Debug_PauseLoop());
    editor.join();
    EXPECT_FALSE(g_DebugLink.attached);
    EXPECT_FALSE(g_DebugLink.held);
}

// The blocks are compared by address only, so empty ones will do. Stepping over ignores depth 3
// because it started at 2. Stepping out passes the next line of the same block, self and depth,
// but stops at depth 1, or at depth 2 when the self differs.
TEST(DebugStepTest, WhereAStepStops) {
    Debug_Reset();
    CCodeBlock a, b;
    int selfA = 0, selfB = 0;
    struct Case {
        const char* name;
        int32_t kind;
        const CCodeBlock* code;
        int32_t line;
        const void* self;
        int32_t depth;
        bool stops;
    };
    // The step starts in block a, line 10, self A, depth 2.
    const Case cases[] = {
        {"same line", 0, &a, 10, &selfA, 2, false},
        {"into: next line", 0, &a, 11, &selfA, 2, true},
        {"into: a called script", 0, &b, 1, &selfA, 3, true},
        {"over: deeper call", 1, &b, 1, &selfA, 3, false},
        {"over: next line", 1, &a, 11, &selfA, 2, true},
        {"out: same block, next line", 2, &a, 11, &selfA, 2, false},
        {"out: returned to the caller", 2, &b, 5, &selfA, 1, true},
        {"out: other self at the same depth", 2, &a, 11, &selfB, 2, true},
    };
    for (const Case& k : cases) {
        // The whole starting point is set again for every case, because a stop consumes the step
        // by setting its kind to -1, while a step that goes on keeps its kind.
        g_DebugLink.stepKind = k.kind;
        g_DebugLink.stepCode = &a;
        g_DebugLink.stepLine = 10;
        g_DebugLink.stepSelf = &selfA;
        g_DebugLink.stepDepth = 2;
        EXPECT_EQ(Debug_StepStops(k.code, k.line, k.self, k.depth), k.stops) << k.name;
        EXPECT_EQ(g_DebugLink.stepKind, k.stops ? -1 : k.kind) << k.name;
    }
    Debug_Reset();
}

TEST(DebugMessageQueue, OverflowDropsAndTakingClears) {
    Debug_Reset();
    // One message more than fits. The queue holds numbers 0 to 4095 and it is the newest, 4096,
    // that is dropped, so the last one taken is "message 4095".
    for (int i = 0; i < kDebugMaxMessages + 1; ++i) Debug_QueueMessage(1, "message %d", i);
    EXPECT_TRUE(g_DebugLink.messageOverflow);
    std::string longText(600, 'x');
    const std::vector<DebugMessage> taken = Debug_TakeMessages();
    ASSERT_EQ(taken.size(), size_t(kDebugMaxMessages));
    EXPECT_EQ(taken.back().text, "message 4095");
    EXPECT_FALSE(g_DebugLink.messageOverflow);
    // Taking empties the queue as well as the overflow mark, so this text is at index 0 of the
    // next take. Its 600 characters are cut to 511.
    Debug_QueueMessage(2, "%s", longText.c_str());
    EXPECT_EQ(Debug_TakeMessages()[0].text.size(), 511u);
    Debug_Reset();
}

TEST_F(DebugLinkTest, WorkerKeepsTheLinkAliveWhileADialogBlocks) {
    ASSERT_TRUE(Start());
    Debug_StartThread();
    EXPECT_TRUE(g_DebugLink.held);
    // The main thread is blocked (a modal dialog): only the worker polls.
    bool answered = false, paused = true;
    std::thread editor([&] {
        Client c;
        answered = c.Attach(Port(), kToken) && StateIsPaused(c, paused);
    });
    // This join is what blocks the main thread. No Debug_Tick runs between the start and the end
    // of the worker, so an answer can only have come from the worker.
    editor.join();
    Debug_EndThread();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(g_DebugLink.held);
    EXPECT_FALSE(Debug_WorkerRunning());
}

namespace {
// Stands in for the time a message box blocks: runs the installed start
// (the link's worker) and then waits, as the main thread would, until the
// editor has been answered.
void (*g_installedDialogStart)() = nullptr;
// The test's lambdas capture locals by reference, so this is cleared after each box and must not
// outlive them.
std::function<void()> g_whileDialogBlocks;
void BlockingDialogStart() {
    g_installedDialogStart();
    if (g_whileDialogBlocks) g_whileDialogBlocks();
}
}  // namespace

TEST_F(DebugLinkTest, AMessageBoxKeepsTheLinkServedWhileAnEditorIsAttached) {
    ASSERT_TRUE(Start());
    const DebuggerHooks savedRuntimeHooks = g_DebuggerHooks;
    const VMDebuggerHooks savedVMHooks = g_VMDebuggerHooks;
    const bool wasScripted = PlatformDialog_IsScripted();
    PlatformDialog_SetScripted(true);  // no real box blocks the test
    Debug_Install();
    Client c;
    std::thread attach([&] { c.Attach(Port(), kToken); });
    ASSERT_TRUE(WaitFor([] {
        Debug_Tick();
        return g_DebugLink.attached;
    }));
    attach.join();
    // The installed hook has to be saved after Debug_Install and before the replacement goes in.
    // In the other order BlockingDialogStart would call itself without end.
    g_installedDialogStart = g_PlatformEngineHooks.modalDialogStart;
    g_PlatformEngineHooks.modalDialogStart = BlockingDialogStart;
    bool workerDuringBox = false, answered = false, paused = true;
    g_whileDialogBlocks = [&] {
        workerDuringBox = Debug_WorkerRunning();
        std::thread editor([&] { answered = StateIsPaused(c, paused); });
        editor.join();
    };
    Platform_MessageBoxUtf8("hello");
    g_whileDialogBlocks = nullptr;
    EXPECT_TRUE(workerDuringBox);
    EXPECT_TRUE(answered) << "the worker answered while the main thread was blocked";
    EXPECT_FALSE(Debug_WorkerRunning()) << "the worker ends with the box";
    EXPECT_FALSE(g_DebugLink.held);
    // Without an editor attached a box starts no worker.
    c.Close();
    ASSERT_TRUE(WaitFor([] {
        Debug_Tick();
        return !g_DebugLink.attached;
    }));
    // `workerDuringBox` is still true from the first box, so the final check also shows that the
    // start hook ran: had it not been called, the old value would remain and fail the test.
    g_whileDialogBlocks = [&] { workerDuringBox = Debug_WorkerRunning(); };
    Platform_MessageBoxUtf8("alone");
    g_whileDialogBlocks = nullptr;
    EXPECT_FALSE(workerDuringBox);
    PlatformEngineHooks_Reset();
    PlatformDialog_SetScripted(wasScripted);
    g_VMDebuggerHooks = savedVMHooks;
    g_DebuggerHooks = savedRuntimeHooks;
}

TEST_F(DebugLinkTest, ListensOnLoopbackAndPingsTheEditorUntilAttached) {
    // The editor's ping port.
    const int32_t editor = Network_CreateServer(eSocketType_udp, 0, 1, true);
    ASSERT_GE(editor, 0);
    const int32_t editorPort = g_NetSockets[editor].server->listenPort;
    DebugLinkConfig c;
    c.port = 0;
    c.token = kToken;
    c.editorAddress = "127.0.0.1";
    c.editorPort = editorPort;
    ASSERT_TRUE(Debug_Start(c));
    NetAddress bound;
    ASSERT_EQ(NetOs_LocalAddress(g_DebugLink.server->listener->os, &bound), 0);
    EXPECT_TRUE(NetAddress_IsLoopback(bound)) << "the debug server listens on loopback only";
    ASSERT_TRUE(g_DebugLink.pingEnabled);
    // Remembered now because the link sets its own copy to -1 on attach, and the test still has to
    // see that this socket was released.
    const int32_t ping = g_DebugLink.pingSocket;
    ASSERT_TRUE(Network_ValidIndex(ping));

    // A ping arrives at the editor as a framed "LKS:Ping".
    std::vector<NetAsyncEvent> events;
    ASSERT_TRUE(WaitFor([&] {
        Debug_Tick();
        Network_Update();
        // Taking the events removes them from the list, so they are gathered across the polls.
        // They wait there at all only because the fixture turned off their routing to scripts.
        for (NetAsyncEvent& e : Network_TakeEvents()) events.push_back(std::move(e));
        return !events.empty();
    }));
    const std::vector<uint8_t> expected = [] {
        // 20 bytes in all: the magic, the header size 12, the payload size 8, and then the eight
        // characters without a terminating zero.
        std::vector<uint8_t> f(20);
        NetWrite32(f.data(), kNetFramingMagic);
        NetWrite32(f.data() + 4, 12);
        NetWrite32(f.data() + 8, 8);
        std::memcpy(f.data() + 12, "LKS:Ping", 8);
        return f;
    }();
    EXPECT_EQ(events[0].buffer, expected) << "a raw datagram server gets the whole framed ping";

    // Attaching drops the ping socket.
    bool attached = false;
    WithClient([&](Client& cl) {
        bool paused;
        attached = cl.Attach(Port(), kToken) && StateIsPaused(cl, paused);
    });
    EXPECT_TRUE(attached);
    EXPECT_FALSE(g_DebugLink.pingEnabled);
    EXPECT_EQ(g_DebugLink.pingSocket, -1);
    EXPECT_FALSE(g_NetSockets[ping].inUse);
    EXPECT_TRUE(Logged("DebuggerDestroyIPSocket"));
}

TEST_F(DebugLinkTest, APeerWithoutTokenCannotHoldTheOnePlace) {
    g_NetworkSettings.debuggerTokenTimeout = 200000;
    ASSERT_TRUE(Start());
    bool closed = false, secondAnswered = false, paused = true;
    WithClient([&](Client& idle) {
        // Handshake, then nothing: dropped once the time is up.
        if (!idle.Connect(Port()) || !idle.Handshake()) return;
        // ClosedByPeer does not count a read time-out as closed, so the server has to drop the
        // peer within the client's 5 seconds. The idle client keeps its own end open while the
        // second one attaches, which shows that the server freed the place by itself.
        closed = idle.ClosedByPeer();
        Client editor;
        secondAnswered = editor.Attach(Port(), kToken) && StateIsPaused(editor, paused);
    });
    // The settings are global, so the shortened time-out is undone before the expectations.
    g_NetworkSettings = NetworkSettings{};
    EXPECT_TRUE(closed);
    EXPECT_TRUE(secondAnswered);
    EXPECT_TRUE(Logged("Debugger refused: no token in time\n"));
}

TEST(DebugCallstackText, OutsideScriptsItNamesNoScript) {
    EXPECT_EQ(Debug_BuildCallstack(), "allocated_outside_vm:-1");
    RValue result = RValue_MakeUndefined();
    F_DebugGetCallstack(result, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_GetKind(&result), VALUE_ARRAY);
    // The script and line entries would come first; outside any script there are none, so only the
    // closing real is left.
    ASSERT_EQ(result.arr->length, 1) << "no entry, then the closing 0";
    EXPECT_EQ(RValue_GetKind(&result.arr->values[0]), VALUE_REAL);
    RValue_Free(&result);
}

TEST_F(DebugLinkTest, AReplyOfMegabytesLeavesWhole) {
    ASSERT_TRUE(Start());
    const int32_t list = DsList_Create();
    for (int i = 0; i < 60; ++i) {
        const RValue v = RValue_MakeReal(i);
        g_DsLists.Get(list)->Add(&v);
    }
    // 4000 pages of 50 values: some 2.5 MB in one reply.
    constexpr uint32_t kPages = 4000;
    Args a;
    a.U32(kPages);
    // Each page request takes five words, 20 bytes, so the whole request is about 80 KB. The start
    // runs from 0 to 9, and with 60 values in the list every page is a full 50.
    for (uint32_t i = 0; i < kPages; ++i) a.U32(DebugCmd_DsContents).U32(1).U32(0).U32(uint32_t(list)).U32(i % 10);
    Reply big, after;
    bool ok = false;
    WithClient([&](Client& c) {
        if (!c.Attach(Port(), kToken)) return;
        ok = c.Send(Request(DebugCmd_Batch, a.bytes)) && c.ReadReply(big);
        // The link is still in step afterwards.
        bool paused = true;
        // If the announced length and the bytes sent differed, this read would start in the wrong
        // place and the echoed command would not match.
        ok = ok && StateIsPaused(c, paused);
    });
    // The lists are destroyed before the assertion, which leaves the test at once on failure and
    // would skip the cleanup.
    Ds_DestroyAll();
    Ds_FreeTables();
    ASSERT_TRUE(ok);
    EXPECT_GT(big.length, 2000000u);
    EXPECT_EQ(big.body.size() + 8, big.length);
    EXPECT_EQ(big.U32(0), uint32_t(DebugCmd_Batch));
    EXPECT_EQ(big.U32(4), kPages);
    // The last page: start 9, total 60, 50 values, the last one 58.
    const size_t last = big.body.size() - (4 + 4 + 12 + 8 + 50 * 12);
    EXPECT_EQ(big.U32(last), uint32_t(DebugCmd_DsContents));
    EXPECT_EQ(big.U32(last + 16), 9u);
    EXPECT_EQ(big.U32(last + 20), 60u);
    EXPECT_EQ(big.U32(last + 24), 50u);
}
