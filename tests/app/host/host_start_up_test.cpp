// The test host's start-up steps called in the test process: what the
// parsed command line hands to the other subsystems.
#include <gtest/gtest.h>

#include "app/GameHost.h"
#include "core/DebugOverlayState.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "vm/Error.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"

namespace {

class HostStartUpTest : public ::testing::Test {
protected:
    void SetUp() override { CommandLine_Reset(); }
    void TearDown() override {
        CommandLine_Reset();
        GameOptions_SetCommandLineErrorDialogs(true);
        Error_ResetState();
        g_GameOptions = GameOptions{};
        g_CommandLine = CommandLineSettings{};
        g_MainLoopSettings = MainLoopSettings();
        g_VMTrace = trace;
        g_VMOldExec = oldExec;
        g_DebugOverlay = DebugOverlaySettings();
    }
    const bool trace = g_VMTrace;
    const bool oldExec = g_VMOldExec;
};

// -noerrors reaches the loader's reset step through its error-dialog
// setting, and a later pass without it (a relaunch) turns the dialogs on.
TEST_F(HostStartUpTest, NoErrorsHoldsThroughTheLoadersResetStep) {
    const struct {
        const char* line;
        bool dialogs;
    } passes[] = {{"vorrel -noerrors", false}, {"vorrel", true}};
    for (const auto& pass : passes) {
        CommandLine_Reset();
        CommandLine_Parse(pass.line);
        Host_ApplyCommandLine();
        g_ErrorState.dialogsEnabled = !pass.dialogs;
        GameOptions_ResetForLoad();
        EXPECT_EQ(g_ErrorState.dialogsEnabled, pass.dialogs) << pass.line;
        EXPECT_EQ(g_GameOptions.errorDialogs, pass.dialogs) << pass.line;
    }
}

// The command line writes the one copy of each setting it names: the sleep
// margin that the main loop and the options read, and the debug overlay's
// open state that the overlay builtins read; the options chunk's margin,
// read later, wins.
TEST_F(HostStartUpTest, CommandLineSettingsHaveOneHome) {
    CommandLine_Parse("vorrel -debug -headless -sleepmargin 3 -audiodebug -game x.win");
    Host_ApplyCommandLine();
    EXPECT_EQ(g_GameOptions.sleepMargin, 3);
    EXPECT_TRUE(g_CommandLine.sleepMarginSet) << "options.ini then leaves the margin alone";
    EXPECT_EQ(g_DebugOverlay.flags & 0x40000012u, 0x40000012u) << "-debug opens the overlay, -audiodebug adds its view";
}

}  // namespace
