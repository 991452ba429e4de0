/*
 * Puts the VM's shared state into a known start before a test and clears it again afterwards.
 * Printed output goes into the fixture's own strings, so TearDown detaches the capture before
 * those strings are destroyed. Raised errors land in static lists, because the error hook is a
 * plain function that has no fixture to write to.
 */
#include "VmTestSupport.h"
#include "GameEnd.h"

#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/VMInit.h"
#include "vm/VMOutput.h"
#include "vm/Variables.h"

std::vector<std::string> VmTest::raised;
std::vector<ScriptErrorInfo> VmTest::raisedInfo;
std::vector<std::string> VmTest::raisedStacks;

namespace {
void RecordRaised(const ScriptErrorInfo& info) {
    VmTest::raised.push_back(info.message);
    ScriptErrorInfo copy = info;
    // The kept copy must not point at a trace that may be gone when a test reads it; the lines
    // survive as text in raisedStacks.
    copy.stacktrace = nullptr;
    VmTest::raisedInfo.push_back(copy);
    std::string joined;
    if (info.stacktrace) {
        for (const std::string& line : *info.stacktrace) joined += line + "|";
    }
    // Trace lines "a" and "b" with long message "m" give "a|b|#m"; without a trace the entry is
    // "#m".
    VmTest::raisedStacks.push_back(joined + std::string("#") + info.longMessage);
}
}  // namespace

void VmTest::SetUp() {
    VM_InstallCoreServices();
    VMServices_Reset();
    vtest::CatchGameEnd();
    Error_ResetState();
    PlatformDialog_SetScripted(true);
    PlatformDialog_ResetScript();
    App_ResetQuit();
    Thread_SetMainMarker();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    g_StrictNumberParsing = true;
    raised.clear();
    raisedInfo.clear();
    raisedStacks.clear();
    mainOutput.clear();
    debugOutput.clear();
    VMOutput_SetCapture(&mainOutput, &debugOutput);
}

void VmTest::TearDown() {
    VMOutput_SetCapture(nullptr, nullptr);
    FrameArena_EndFrame();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    VMServices_Reset();
    vtest::CatchGameEnd();
    Error_ResetState();
    PlatformDialog_ResetScript();
}

void VmTest::CaptureRaisedErrors() {
    Variable_InitTables(0, 0);
    g_VMExceptionHooks.throwScriptError = RecordRaised;
}
