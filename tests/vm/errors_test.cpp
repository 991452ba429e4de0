/*
 * Checks how an error becomes report text and where the report goes: a flag in g_ErrorState, the
 * error dialog, a connected debugger or a thrown script error. Small hook functions supply a fixed
 * event, room name and call stack, and the tests read back the error state, the dialog's counters
 * and the captured output. CaptureRaisedErrors moves a test from the dialog path to the throwing
 * path, so it has to come before the error. Once an error aborts, later ones are dropped until
 * Error_ResetState, which is why the tests that loop over errors reset first.
 */
#include <thread>

#include "VmTestSupport.h"
#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Variables.h"

namespace {

class ErrorReports : public VmTest {};

// Knows index 7 only, the one UseStepEvent sets; other indexes have no name.
const char* ObjectNamed(int32_t index) { return index == 7 ? "obj_player" : nullptr; }
const char* StepEvent() { return "Step Event0"; }
// Index 2 has a name; any other gives null, which the report prints as <undefined>.
const char* RoomNamed(int32_t index) { return index == 2 ? "rm_start" : nullptr; }

// Describes a running step event with three stack entries of different shape, so that one error
// shows how each is printed: a line number alone, a line number with source text, and a bare name.
bool StepContext(ErrorContextInfo* out) {
    *out = ErrorContextInfo{};
    out->present = true;
    out->positionName = "lkl_Object_obj_player_Step_0";
    out->scriptName = "lkl_Object_obj_player_Step_0";
    out->line = 3;
    out->lineText = "x = y / z;";
    out->hasLineInfo = true;
    ErrorStackEntry ctx;
    ctx.name = "lkl_Object_obj_player_Step_0";
    ctx.line = 3;
    ctx.isContext = true;
    ErrorStackEntry frame;
    frame.name = "lkl_Script_helper";
    frame.line = 12;
    frame.lineText = "return a[i];";
    frame.hasLineInfo = true;
    ErrorStackEntry bare;
    bare.name = "lkl_Script_native";
    out->stack = {ctx, frame, bare};
    return true;
}

// Sets up an error inside a step event of obj_player. The object name, event name and code
// position come through three separate hook tables, and the full report needs all of them.
void UseStepEvent() {
    g_CurrentEvent.eventType = 3;
    g_CurrentEvent.objectIndex = 7;
    g_CurrentEvent.actionIndex = 4;
    g_VMGameDataHooks.objectName = ObjectNamed;
    g_VMInstanceHooks.eventCurrentName = StepEvent;
    g_VMRunningCodeHooks.currentContext = StepContext;
}

TEST_F(ErrorReports, SuppressedErrorIsOnlyNoted) {
    {
        ErrorSuppressScope quiet;
        Error_Raise("nothing %d", 1);
    }
    // The note outlives the scope that suppressed the error, so a caller can check it afterwards.
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
    EXPECT_FALSE(g_ErrorState.errorOccurred);
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 0u);
    EXPECT_EQ(mainOutput, "");
    EXPECT_FALSE(App_QuitRequested());
}

// No CaptureRaisedErrors here, so the error has nowhere to be thrown and takes the dialog path.
TEST_F(ErrorReports, ErrorBeforeTheGameRunsShowsAnAbortOnlyDialogAndQuits) {
    UseStepEvent();
    PlatformDialog_QueueAnswer(DialogAnswer::Ignore);  // cannot be chosen: no Ignore button
    Error_Raise("division by %s", "zero");
    // The report is built from a header for the event, the formatted message and one line for the
    // code position.
    const std::string report =
        "ERROR in action number 0\nof Step Event0 for object obj_player:\ndivision by zero\n"
        " at lkl_Object_obj_player_Step_0 (line 3) - x = y / z;\n";
    EXPECT_EQ(std::string(Error_LastText()), report);
    ASSERT_EQ(PlatformDialog_ErrorDialogCount(), 1u);
    EXPECT_FALSE(PlatformDialog_LastShowedIgnore());
    // The dialog gets the reformatted text, while the output below gets the raw report with a
    // prefix and one more line end.
    EXPECT_EQ(PlatformDialog_LastErrorText(), ErrorDialog_FormatText(report.c_str()));
    EXPECT_EQ(mainOutput, "ERROR!!! :: " + report + "\n");
    EXPECT_TRUE(g_ErrorState.errorOccurred);
    EXPECT_TRUE(g_ErrorState.aborting);
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_ABORT);
    EXPECT_TRUE(App_QuitRequested());

    // Once aborting, later errors are dropped.
    Error_Raise("second");
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 1u);
    EXPECT_EQ(std::string(Error_LastText()), report);
}

// In the third case Ignore is queued, but abortOnEveryError removes that button, so the answer
// cannot apply and the error aborts.
TEST_F(ErrorReports, ScriptedAnswerDecidesWhetherAnIgnorableErrorAborts) {
    struct Case {
        DialogAnswer answer;
        bool abortOnEveryError;
        bool aborts;
        bool offeredIgnore;
    } cases[] = {
        {DialogAnswer::Ignore, false, false, true},
        {DialogAnswer::Abort, false, true, true},
        {DialogAnswer::Ignore, true, true, false},
    };
    for (const Case& c : cases) {
        // An aborting case leaves its mark in four places: the error state, the quit request, the
        // dialog script and the pending room. Each is reset so that it cannot decide the next
        // case.
        Error_ResetState();
        App_ResetQuit();
        PlatformDialog_ResetScript();
        g_PendingRoom = PENDING_ROOM_NONE;
        g_ErrorState.abortOnEveryError = c.abortOnEveryError;
        PlatformDialog_QueueAnswer(c.answer);
        Error_Show("unhandled", false);
        EXPECT_EQ(PlatformDialog_LastShowedIgnore(), c.offeredIgnore);
        EXPECT_EQ(g_ErrorState.aborting, c.aborts);
        EXPECT_EQ(App_QuitRequested(), c.aborts);
        EXPECT_EQ(g_PendingRoom, c.aborts ? PENDING_ROOM_ABORT : PENDING_ROOM_NONE);
        EXPECT_TRUE(g_ErrorState.errorOccurred);
        // Error_Show keeps the text as given; it adds no event header as Error_Raise does.
        EXPECT_STREQ(Error_LastText(), "unhandled");
    }
}

TEST_F(ErrorReports, HeadlessAndNoErrorsShowNoDialog) {
    g_ErrorState.headless = true;
    Error_Raise("quiet");
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 0u);
    EXPECT_TRUE(g_ErrorState.aborting);
    // The first error has set `aborting`. Without the reset the second would be dropped, and the
    // count of 0 would prove nothing about dialogsEnabled.
    Error_ResetState();
    g_ErrorState.dialogsEnabled = false;
    Error_Raise("quiet");
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 0u);
}

TEST_F(ErrorReports, LastErrorTextCanBeReplaced) {
    Error_Show("first report", false);
    EXPECT_STREQ(Error_LastText(), "first report");
    // The script layer wraps a failed script's report this way.
    const std::string wrapped = std::string("In script scr_a:\n") + Error_LastText();
    Error_SetLastText(wrapped.c_str());
    EXPECT_EQ(std::string(Error_LastText()), "In script scr_a:\nfirst report");
    // Null clears the text, and reading it back gives an empty string, not null.
    Error_SetLastText(nullptr);
    EXPECT_STREQ(Error_LastText(), "");
}

std::string g_pausedWith;
bool Connected() { return true; }
// Copies the text, so the check does not depend on how long the caller keeps it.
void Pause(const char* text) { g_pausedWith = text; }

TEST_F(ErrorReports, ConnectedDebuggerPausesInsteadOfTheDialog) {
    // A file-level variable keeps its text from one test to the next.
    g_pausedWith.clear();
    g_VMDebuggerHooks.debugIsConnected = Connected;
    g_VMDebuggerHooks.debugPauseOnError = Pause;
    EXPECT_FALSE(ErrorDialog_Run("boom", true));
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 0u);
    EXPECT_EQ(g_pausedWith, ErrorDialog_FormatText("boom"));
}

TEST_F(ErrorReports, HeadersOfRoomCodeTimelinesAndShaders) {
    g_VMInstanceHooks.roomName = RoomNamed;
    g_ErrorState.headless = true;
    // `number` is the time step for the time line case (30 gives "time step30"), and `stage` picks
    // the shader: 1 is fragment, 0 is vertex. Room 9 is unknown to RoomNamed.
    struct Case {
        int32_t type;
        int32_t number;
        int32_t room;
        int32_t stage;
        const char* expected;
    } cases[] = {
        {-2, 0, 2, 0, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nbad\n\n"},
        {-2, 0, 9, 0, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nbad\n\n"},
        {100000, 30, 0, 0, "ERROR in action number 1\nat time step30 of time line <undefined>:\nbad\n"},
        {-1, 0, 0, 1, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_blur\n\n\nbad\n\n"},
        {-1, 0, 0, 0, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_blur\n\n\nbad\n\n"},
    };
    for (const Case& c : cases) {
        Error_ResetState();
        // Set after the reset, not before it, so that the reset cannot undo it.
        g_ErrorState.headless = true;
        g_CurrentEvent.eventType = c.type;
        g_CurrentEvent.eventNumber = c.number;
        g_CurrentEvent.roomIndex = c.room;
        g_CurrentEvent.shaderStage = c.stage;
        g_CurrentEvent.shaderName = "sh_blur";
        Error_Raise("bad");
        EXPECT_STREQ(Error_LastText(), c.expected);
    }
    // Outside any event the engine names its own step, whatever event ran
    // before, and the event comes back after it.
    Error_ResetState();
    g_ErrorState.headless = true;
    g_CurrentEvent.eventType = 0;
    {
        // The step's name is in force only while this scope lives; the checks after the block see
        // engineStep back at null.
        EngineStepScope step("the load of chunk ROOM");
        Error_Raise("bad");
        EXPECT_STREQ(Error_LastText(), "ERROR in the load of chunk ROOM:\nbad\n");
    }
    EXPECT_EQ(g_CurrentEvent.eventType, 0);
    EXPECT_EQ(g_CurrentEvent.engineStep, nullptr);
}

TEST_F(ErrorReports, RunningGameThrowsOnTheMainThreadOnly) {
    UseStepEvent();
    CaptureRaisedErrors();
    Error_Raise("%s", "50%s %n of nothing");  // script text is data, never a format
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "50%s %n of nothing");
    // The fixture joins the stack entries with "|" and puts the full report after "#". The report
    // keeps the %s and %n untouched too.
    EXPECT_EQ(raisedStacks[0],
              "lkl_Object_obj_player_Step_0 (line 3)|lkl_Script_helper (line 12) - return a[i];|lkl_Script_native|#"
              "ERROR in action number 0\nof Step Event0 for object obj_player:\n50%s %n of nothing\n"
              " at lkl_Object_obj_player_Step_0 (line 3) - x = y / z;\n");
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 0u);

    // From another thread the error goes to the dialog path.
    g_ErrorState.headless = true;
    std::thread worker([] { Error_Raise("from a worker"); });
    // `raised` and the error state are read only after the worker has ended, so the threads do not
    // race on them.
    worker.join();
    EXPECT_EQ(raised.size(), 1u);
    EXPECT_TRUE(g_ErrorState.errorOccurred);
}

TEST_F(ErrorReports, WarningsPrintALineOrBecomeErrors) {
    Error_Warn("index %d out of range", 5);
    // With no code running there is no position to name, so the line says <unknown>(0).
    EXPECT_EQ(mainOutput, "Warning! - <unknown>(0) : index 5 out of range\n");
    mainOutput.clear();
    UseStepEvent();
    Error_Warn("again");
    EXPECT_EQ(mainOutput, "Warning! - lkl_Object_obj_player_Step_0(3) : again\n");

    CaptureRaisedErrors();
    g_ErrorState.warningsAreErrors = true;
    Error_Warn("now %s", "fatal");
    ASSERT_EQ(raised.size(), 1u);
    // The message is raised without the "Warning!" prefix and position that the printed form has.
    EXPECT_EQ(raised[0], "now fatal");
}

TEST_F(ErrorReports, DebugPrintfGoesToTheSecondaryChannel) {
    Debug_Printf("value=%d", 12);
    EXPECT_EQ(debugOutput, "value=12");
    EXPECT_EQ(mainOutput, "");
}

int32_t g_endedWith = 0;
// Leaves two separate traces: 99 shows that the hook ran, and 640 shows that its return value is
// what VM_Error hands back.
int32_t EndContext(VMExecContext*) {
    g_endedWith = 99;
    return 640;
}

TEST_F(ErrorReports, SuppressedInterpreterErrorEndsTheRunningCode) {
    g_VMRunningCodeHooks.endContext = EndContext;
    ErrorSuppressScope quiet;
    EXPECT_EQ(VM_Error(nullptr, "stack %s", "overflow"), 640);
    EXPECT_EQ(g_endedWith, 99);
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
}

// A line end may be written as \r\n, \n\n or \n\r, and each pair counts as one. So "a\n\n\nb" is
// one pair and one single \n, which gives two line ends. The text always follows a rule of 43
// underscores.
TEST_F(ErrorReports, DialogTextLineEnds) {
    const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
    struct Case {
        const char* text;
        const char* body;
    } cases[] = {
        {"a\r\nb", "a\r\nb"},
        {"a\n\nb", "a\r\nb"},
        {"a\n\rb", "a\r\nb"},
        {"a\n\n\nb", "a\r\n\r\nb"},
        {"\tx", "       x"},
        {"end\n", "end\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorDialog_FormatText(c.text), rule + c.body) << c.text;
}

TEST_F(ErrorReports, CollectingChannelGrowsPastItsCapacity) {
    CollectingOutputChannel channel(16);
    channel.Printf("%s", "0123456789");
    // The first text takes 10 characters and this one 12, and 22 do not fit in 16, so the channel
    // must grow and still keep what it had. The result points at the part just added, while
    // GetText gives everything.
    const char* part = channel.Printf("%s-%d", "abcdefghij", 7);
    EXPECT_STREQ(part, "abcdefghij-7");
    EXPECT_STREQ(channel.GetText(), "0123456789abcdefghij-7");
    EXPECT_GT(channel.Capacity(), 16u);
    // It also serves wherever an output channel is taken.
    OutputChannel& asChannel = channel;
    EXPECT_TRUE(asChannel.IsEnabled());
    asChannel.Printf("|%d", 42);
    EXPECT_STREQ(channel.GetText(), "0123456789abcdefghij-7|42");
}

}  // namespace
