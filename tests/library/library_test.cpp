// Event builtins, debug output builtins, template filling and diagnostic
// commands.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeWorld.h"
#include "core/DebugOutput.h"
#include "core/GCFreeWorker.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "library/DebugBuiltins.h"
#include "library/TextTemplate.h"
#include "vm/VMInit.h"
#include "vm/Values.h"
#include "platform/Thread.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace {

// Calls the event, debug output and diagnostic builtins by registered name and checks what they
// print, return or change in global state. SetUp installs an output callback that appends each
// text to the fixture's own vector; the callback captures nothing, so it reaches that vector
// through this pointer. Tests read the captured lines and clear them between steps. Sinks and
// hooks are reset around each test, while tests that change the overlay, the current event or the
// error mode put those back themselves.
std::vector<std::string>* g_lines = nullptr;

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        VM_InstallCoreServices();  // member names of the structs builtins return
        DebugOutput_ResetSinks();
        LibraryHooks_Reset();
        g_lines = &lines;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_DebugOutputSinks.callback = [](const char* text) { g_lines->push_back(text); };
        // The function table outlives a single fixture, so registration is skipped once it has
        // been done; one builtin of the group stands for them all.
        if (!Function_IsRegistered("show_debug_message")) Library_RegisterEventAndDebugBuiltins();
    }
    void TearDown() override {
        // The sinks are reset before g_lines is cleared, since the callback dereferences that
        // pointer for each text it receives.
        DebugOutput_ResetSinks();
        LibraryHooks_Reset();
        g_lines = nullptr;
    }

    // Passes the same instance as both self and other. The arguments are freed once the builtin
    // has returned, so a string or array handed in here must not be freed again or reused by the
    // test; the result is left to the caller, who frees it when it holds an object.
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        RValue result = RValue_MakeUndefined();
        if (entry) entry->function(result, self, self, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Makes a string argument for Call, which frees it, so each call needs a fresh one.
    static RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_InitString(&v, text);
        v.flags = 0;
        return v;
    }

    std::vector<std::string> lines;
    int32_t m_dummy = 0;
};

TEST(TemplateFormat, PlaceholdersEscapesAndMissingArguments) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        bool escapes;
        const char* expected;
    } cases[] = {
        {"a {0} b {1}", {"x", "y"}, true, "a x b y"},
        {"{1}{0}{1}", {"x", "y"}, true, "yxy"},
        {"{2} stays", {"x"}, true, "{2} stays"},
        {"{10} not {1}", {"a", "b"}, true, "{10} not b"},
        {"{{0}}", {"x"}, true, "{0}"},
        {"{{0}}", {"x"}, false, "{x}"},
        {"{{0}} {0}", {}, true, "{{0}} {0}"},  // no arguments: unchanged
        {"", {"x"}, true, ""},
        {"é{0}ü", {"–"}, true, "é–ü"},
        {"{0}", {"{0}"}, true, "{0}"},  // argument text is not scanned again
    };
    // Doubled braces show what the escape switch does: with it, "{{0}}" collapses to the literal
    // "{0}"; without it, the inner placeholder is filled and the outer braces stay, giving "{x}".
    // An index is read with all its digits, so "{10}" is argument ten, which is absent and stays
    // as written, not argument one followed by a 0.
    for (const Case& c : cases) EXPECT_EQ(Template_Format(c.text, c.args, c.escapes), c.expected) << c.text;
    EXPECT_EQ(Template_Format(nullptr, {"x"}, true), "");
}

// 2500 characters split into 1023 + 1023 + 454, and only the last piece gets the newline.
TEST_F(LibraryTest, LongDebugMessageIsPrintedInPiecesOf1023) {
    std::string text(2500, 'q');
    Call("show_debug_message", {Str(text.c_str())});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(1023, 'q'));
    EXPECT_EQ(lines[1], std::string(1023, 'q'));
    EXPECT_EQ(lines[2], std::string(454, 'q') + "\n");
    lines.clear();
    Call("show_debug_message", {Str(std::string(1024, 'r').c_str())});
    ASSERT_EQ(lines.size(), 1u);
    // 1024 characters plus the newline go out whole, so a text one character longer than a piece
    // is not yet split.
    EXPECT_EQ(lines[0].size(), 1025u);
}

TEST_F(LibraryTest, DebugMessageTemplateAndValueForms) {
    Call("show_debug_message", {Str("hp {0} of {1}"), RValue_MakeReal(3), RValue_MakeReal(10)});
    Call("show_debug_message", {RValue_MakeReal(2.5)});
    Call("show_debug_message", {RValue_MakeReal(7), Str("ignored")});  // not a template
    // A call without arguments prints nothing, which is why four calls leave three lines.
    Call("show_debug_message", {});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "hp 3 of 10\n");
    EXPECT_EQ(lines[1], "2.50\n");  // numbers print in their text form
    EXPECT_EQ(lines[2], "7\n");
}

TEST_F(LibraryTest, DebugMessageIsQueuedForTheDebuggerWhenTheGameAllowsIt) {
    // Static so that the captureless hook below can reach it; it is cleared because it would keep
    // its contents if the test ran again.
    static std::vector<std::string> queued;
    queued.clear();
    g_LibraryHooks.debugQueueMessage = [](int32_t kind, const char* text) {
        queued.push_back(std::to_string(kind) + ":" + text);
    };
    // Sent while no debuggerAllowed hook is installed, so it must not reach the queue even though
    // the queue hook is already there.
    Call("show_debug_message", {Str("hidden")});
    g_LibraryHooks.debuggerAllowed = [] { return true; };
    Call("show_debug_message", {Str("seen")});
    EXPECT_EQ(queued, std::vector<std::string>{"1:seen"});
}

TEST_F(LibraryTest, DebugMessageExtChecksItsArguments) {
    bool headless = g_ErrorState.headless;
    g_ErrorState.headless = true;
    Call("show_debug_message_ext", {RValue_MakeReal(1), RValue_MakeReal(2)});
    EXPECT_NE(std::string(Error_LastText()).find("show_debug_message_ext :: argument 0 is not a string"),
              std::string::npos);
    Error_ResetState();
    // Set again after the reset, so that the second error is raised in the same mode as the first.
    g_ErrorState.headless = true;
    Call("show_debug_message_ext", {Str("{0}"), RValue_MakeReal(2)});
    EXPECT_NE(std::string(Error_LastText()).find("show_debug_message_ext :: argument 1 is not an array"),
              std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = headless;
    // A call rejected for its arguments must not print its template either.
    for (const std::string& l : lines) EXPECT_EQ(l.find("{0}"), std::string::npos) << l;

    lines.clear();
    RValue array = RValue_MakeUndefined();
    double reals[] = {4, 5};
    ASSERT_TRUE(Array_CreateFromReals(&array, 2, reals));
    // The array's elements fill the placeholders by position: with 4 at 0 and 5 at 1, "{1}-{0}"
    // becomes "5-4".
    Call("show_debug_message_ext", {Str("{1}-{0}"), array});
    EXPECT_EQ(lines, std::vector<std::string>{"5-4\n"});
}

TEST_F(LibraryTest, EventBuiltinsDispatchOnSelf) {
    FakeWorld world;
    world.AddType({{EV_OTHER, 12}, {EV_STEP, 0}});
    FakeType& child = world.AddType({{EV_STEP, 0}});
    // Type 1 becomes a child of type 0. Both handle the step event, but only the parent handles
    // other event 12.
    child.record->parentIndex = 0;
    CInstance* self = world.AddInstance(1);

    RValue r = Call("event_perform", {RValue_MakeReal(EV_STEP), RValue_MakeReal(0)}, self);
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.real, 1.0);
    Call("event_user", {RValue_MakeReal(2)}, self);  // other event 12 of the child: none
    r = Call("event_perform_object", {RValue_MakeReal(0), RValue_MakeReal(EV_OTHER), RValue_MakeReal(12)}, self);
    EXPECT_EQ(r.real, 1.0);

    // event_inherited takes no arguments and works from the current event, so the test poses as
    // type 1 running its step event; the parent's step event is then the one dispatched.
    g_CurrentEvent.objectIndex = 1;
    g_CurrentEvent.eventType = EV_STEP;
    g_CurrentEvent.eventNumber = 0;
    Call("event_inherited", {}, self);
    g_CurrentEvent = CurrentEventState();
    // Four calls leave three dispatches. User event 2 maps to other event 10 + 2 = 12, which the
    // child lacks, and the parent's handler is not used in its place; event_perform_object reaches
    // that handler because it names type 0.
    std::vector<Dispatch> expected = {{1, EV_STEP, 0}, {0, EV_OTHER, 12}, {0, EV_STEP, 0}};
    EXPECT_EQ(world.log, expected);
}

// The diagnostic commands switch the collector's background freeing itself
// (the switch the collector reads at each sweep).
TEST_F(LibraryTest, DebugEventSwitchesBackgroundFreeing) {
    const bool before = GC_BackgroundFreeingRequested();
    for (const char* command : {"MultithreadGCOff", "MultithreadGCOn", "MultithreadGCOffNow", "MultithreadGCOnce"}) {
        // Matching goes by prefix, so "MultithreadGCOnce" counts as the On command and
        // "MultithreadGCOffNow" as Off.
        const bool on = std::string(command).rfind("MultithreadGCOn", 0) == 0;
        // Starts from the opposite setting, so a command that did nothing would fail the check.
        GC_SetBackgroundFreeingRequested(!on);
        RValue r = Call("debug_event", {Str(command)});
        RValue_Free(&r);
        EXPECT_EQ(GC_BackgroundFreeingRequested(), on) << command;
    }
    GC_SetBackgroundFreeingRequested(before);
}

TEST_F(LibraryTest, DebugEventMatchesCommandPrefixes) {
    // "DumpMe..." matches DumpMemory: the figures as members, the report
    // lines printed unless quiet.
    void* held = MemoryManager_Alloc(4000, __FILE__, __LINE__, false);
    RValue r = Call("debug_event", {Str("DumpMeNow")});
    ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_OBJECT));
    for (const char* key : {"totalUsed", "free", "peakUsage"}) EXPECT_NE(r.obj->FindMember(key), nullptr) << key;
    // The 4000-byte block is still held here, so the peak cannot be lower than its size.
    EXPECT_GE(RValue_ToInt64(r.obj->FindMember("peakUsage")), 4000);
    RValue_Free(&r);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Peak memory used = ", 0), 0u) << lines.back();
    lines.clear();
    r = Call("debug_event", {Str("DumpMemory"), RValue_MakeBool(true)});
    EXPECT_NE(r.obj->FindMember("totalUsed"), nullptr);
    RValue_Free(&r);
    EXPECT_TRUE(lines.empty());
    MemoryManager_Free(held);
    // The process's private bytes.
    r = Call("debug_event", {Str("GetUsedMem")});
    ASSERT_NE(r.obj->FindMember("usedMem"), nullptr);
    EXPECT_GT(RValue_ToInt64(r.obj->FindMember("usedMem")), 0);
    RValue_Free(&r);

    // Starts switched off, so that the On command has a visible effect.
    g_DebugOutputSinks.debuggerOutput = false;
    r = Call("debug_event", {Str("OutputDebugOnPlease")});
    RValue_Free(&r);
    EXPECT_TRUE(g_DebugOutputSinks.debuggerOutput);
    r = Call("debug_event", {Str("OutputDebugOff")});
    RValue_Free(&r);
    EXPECT_FALSE(g_DebugOutputSinks.debuggerOutput);

    r = Call("debug_event", {Str("NoSuchCommand")});
    RValue_Free(&r);
    // Nothing has been printed since the quiet memory dump: the commands in between, the unknown
    // one included, write no lines.
    EXPECT_TRUE(lines.empty());

    // Rooms count the non-empty slots of the room table.
    Room_Add();
    Room_Add();
    // Two rooms are added and slot 0 is emptied, so the table still has two slots but the report
    // must say one room.
    g_RoomResources.ReleaseAt(0);
    r = Call("debug_event", {Str("ResourceCounts")});
    RValue_Free(&r);
    Room_FreeAll();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Resource Counts\n");
    EXPECT_EQ(lines[1], "DS Lists: 0 (Max Index -1 Allocated Size 0)\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Rooms: 1\n"), lines.end());
    lines.clear();
    r = Call("debug_event", {Str("ResourceCounts"), RValue_MakeBool(true)});
    RValue_Free(&r);
    EXPECT_TRUE(lines.empty());
}

TEST_F(LibraryTest, OverlayFlags) {
    g_DebugOverlay = DebugOverlaySettings();
    Call("show_debug_overlay", {RValue_MakeBool(true), RValue_MakeUndefined(), RValue_MakeReal(9), RValue_MakeReal(-1)});
    // Opening the overlay sets 0x40000002 here. The scale of 9 is cut to 4 and the alpha of -1 is
    // raised to 0.
    EXPECT_EQ(g_DebugOverlay.flags, 0x40000002u);
    EXPECT_EQ(g_DebugOverlay.scale, 4.0f);
    EXPECT_EQ(g_DebugOverlay.alpha, 0.0f);
    EXPECT_EQ(Call("is_debug_overlay_open", {}).real, 1.0);
    Call("show_debug_log", {RValue_MakeBool(true)});
    // Showing the log adds bit 0x4 to the open overlay's flags; hiding it below clears both 0x4
    // and 0x40000000, so only 0x2 is left and the overlay reads as closed.
    EXPECT_EQ(g_DebugOverlay.flags, 0x40000006u);
    Call("show_debug_log", {RValue_MakeBool(false)});  // also closes the overlay
    EXPECT_EQ(g_DebugOverlay.flags, 0x2u);
    EXPECT_EQ(Call("is_debug_overlay_open", {}).real, 0.0);
    // Scale and alpha stay in their ranges whatever is given; NaN changes
    // neither (it once hid the overlay for good).
    const struct {
        double scale, alpha;
        float expectedScale, expectedAlpha;
    } cases[] = {
        {2, 0.5, 2.0f, 0.5f},
        {NAN, NAN, 2.0f, 0.5f},
        {-INFINITY, INFINITY, 0.5f, 1.0f},
        {1e300, -0.0, 4.0f, 0.0f},
    };
    // The rows depend on their order: the NaN row expects 2 and 0.5 because the row before it set
    // them. The infinities then land on the ends of the ranges, 0.5 for scale and 1 for alpha.
    for (const auto& c : cases) {
        Call("show_debug_overlay",
             {RValue_MakeBool(true), RValue_MakeBool(false), RValue_MakeReal(c.scale), RValue_MakeReal(c.alpha)});
        EXPECT_EQ(g_DebugOverlay.scale, c.expectedScale) << c.scale;
        EXPECT_EQ(g_DebugOverlay.alpha, c.expectedAlpha) << c.alpha;
    }
    g_DebugOverlay = DebugOverlaySettings();
}

}  // namespace
