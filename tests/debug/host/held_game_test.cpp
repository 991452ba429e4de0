// A headless game run with the debugger link: start-up waits for the
// editor, and the editor holds and resumes the running game and quits it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../DebugTestClient.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "platform/App.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"

using namespace dbgtest;

namespace {
constexpr const char* kGame = R"(
[game]
name = held
format_version = 17
game_speed = 60
debugger_disabled = false
debugger_port = 47311

[room rm_main]
)";

// Written by the game thread in the phase hook and read by the editor thread, hence atomic.
std::atomic<int64_t> g_updates{0};
// Counting a single phase makes each frame count once, however many phases call the hook.
void CountUpdate(FramePhase phase) {
    if (phase == FramePhase::BeginStep) ++g_updates;
}

// Asks for the state over the same connection that carried the pause, so the answer also shows
// that the link still replies. The word at byte 4 of the reply is 1 while paused; on a failed send
// or read, paused keeps its old value.
bool Paused(Client& c, bool& paused) {
    Reply r;
    if (!c.Send(Request(DebugCmd_State, Args().U32(0).bytes)) || !c.ReadReply(r)) return false;
    paused = r.U32(4) == 1;
    return true;
}
}  // namespace

TEST(DebugHeldGame, EditorReleasesStartUpThenHoldsAndResumesFrames) {
    const std::string token = "b7e2a90c4d1f4e6a8c3b5d7f9a1c2e4b";
    const std::string path = ::testing::TempDir() + "/vorrel_debug_held.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kGame).bytes));
    CommandLine_Reset();
    CommandLine_Parse(("vorrel -headless -debugtoken " + token).c_str());
    Host_ApplyCommandLine();

    std::atomic<int64_t> frames{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    int64_t heldAt = -1, heldLater = -1;
    bool quitAsked = false;
    // The editor needs its own thread because Host_LoadGame below does not return until the resume
    // sent from here.
    std::thread editor([&] {
        // Setting done as well ends the main loop at once instead of letting it run to its time
        // limit.
        auto fail = [&](const char*) {
            failed = true;
            done = true;
        };
        if (!Wait([] { return g_DebugLink.serverPort > 0; })) return fail("no server");
        Client c;
        if (!c.Attach(g_DebugLink.serverPort, token)) return fail("attach");
        // Start-up waits for the breakpoints and the resume.
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        if (!Wait([&] { return frames >= 5; })) return fail("no frames");
        c.Send(Request(DebugCmd_Pause));
        bool paused = false;
        if (!Paused(c, paused) || !paused) return fail("not paused");
        // Two samples with a sleep between them: a frame that ran during the hold would make them
        // differ.
        heldAt = g_updates.load();
        Platform_Sleep(100);
        heldLater = g_updates.load();
        c.Send(Request(DebugCmd_Resume));
        // Counts on from the held value: held at 8, the wait ends at 13, which only new frames can
        // reach.
        if (!Wait([&] { return frames >= heldLater + 5; })) return fail("no frames after the resume");
        // Quit while held: the game is asked to end.
        c.Send(Request(DebugCmd_Pause));
        if (!Paused(c, paused) || !paused) return fail("not paused again");
        c.Send(Request(DebugCmd_Quit));
        quitAsked = Wait([] { return App_QuitRequested(); });
        done = true;
    });

    std::string error;
    const bool loaded = Host_LoadGame(path, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_FALSE(g_DebugLink.waitingForDebugger) << "start-up goes on only once the editor resumed";
    g_FrameHooks.phaseBegin = CountUpdate;  // counts the frames' update halves
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && !App_QuitRequested() && Timing_GetTime() - start < 20000000) {
        MainLoop_Tick();
        frames = g_updates.load();
        Platform_Sleep(1);
    }
    // Joined before the plain variables heldAt, heldLater and quitAsked are read, and before the
    // game end stops the server the client talks to.
    editor.join();
    Host_EndGame();
    CommandLine_Reset();
    // The quit request is global and would otherwise still be set for a later test in this
    // process.
    App_ResetQuit();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(quitAsked) << "the editor's quit ends the game";
    // Also rules out the starting value -1, with which the equality below would hold without any
    // hold having happened.
    EXPECT_GE(heldAt, 5);
    EXPECT_EQ(heldAt, heldLater) << "no frame runs while the editor holds the game";
    EXPECT_EQ(g_DebugLink.server, nullptr) << "game end stops the debug server";
}
