// An editor's session with Vorrel.exe under Wine, over Winsock: it presents
// the launch's token, learns the step event's code address from the symbols,
// stops the game there, reads the paused state and a watch, then, with the
// game held, clicks with xdotool on the instance's sprite and beside it and
// asks which instance the pointer picked; it resumes and quits, which ends
// the game.
#include <gtest/gtest.h>
#include "WineTestPaths.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../DebugReplyReader.h"
#include "../DebugSnippetBuilder.h"
#include "../DebugTestClient.h"
#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;
using namespace dbgtest;

// A 16x16 sprite centred on the instance at (40, 30) in a 200x150 room and
// window: (40, 30) is on it, (150, 120) beside it.
constexpr const char* kGame = R"(
[game]
name = editor_session
display_name = EditorSession
format_version = 17
window_width = 200
window_height = 150
game_speed = 60
debugger_disabled = false
debugger_port = 47471

[code c_step]
.code c_step locals=1
push.i.e 5
pop.v.i local.$n$
push.s "tick"
conv.s.v
call.i show_debug_message(1)
popz.v

[code c_unused]
push.v self.$never_set$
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

[room rm_main]
width = 200
height = 150
layer Instances type=instances depth=0
instance o_ticker 40 30 layer=Instances
)";

constexpr uint32_t kCallOffset = 24;  // the call of show_debug_message

// The port the game's debug server printed ("[DbgServer]<port>"), 0 while
// it has not.
int32_t ServerPort(const std::string& log) {
    const size_t at = log.find("[DbgServer]");
    if (at == std::string::npos) return 0;
    const size_t from = at + 11;
    if (from >= log.size() || log[from] < '0' || log[from] > '9') return 0;
    return std::atoi(log.c_str() + from);
}

// The next reply of the given kind; frame and notice packets the server
// sends on its own in between are passed over.
bool ReplyOf(Client& c, uint32_t kind, Reply& out) {
    for (int i = 0; i < 64; ++i) {
        if (!c.ReadReply(out)) return false;
        if (out.U32(0) == kind) return true;
    }
    return false;
}

bool Ask(Client& c, int32_t command, const std::vector<uint8_t>& args, Reply& out) {
    return c.Send(Request(command, args)) && ReplyOf(c, uint32_t(command), out);
}

// Polls the state until the game reports itself paused.
bool WaitPaused(Client& c) {
    for (int i = 0; i < 100; ++i) {
        Reply r;
        if (!Ask(c, DebugCmd_State, Args().U32(0).bytes, r)) return false;
        if (r.U32(4) == 1) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

struct Session {
    std::string failure;  // the first step that failed, empty when all ran
    Symbols symbols;
    uint64_t stepAddress = 0;
    bool tickMessage = false;
    // Paused state.
    uint64_t stopAddress = 0;
    uint32_t stopPosition = 0, self = 0, selfRecordId = 0, stackEntries = 0;
    std::map<int32_t, double> locals;
    bool stateParsed = false;
    // The watch of the local, and one of a variable never set.
    uint32_t watchId = 0, watchKind = 0;
    double watchValue = -1;
    uint32_t unsetId = 0, unsetKind = 0;
    int32_t picked[2] = {-2, -2};
};

double NumberValue(Cursor& c, uint32_t kind) {
    switch (kind & 0x0FFFFFFF) {
    case 0:
    case 13: return c.Get<double>();
    case 7: return double(c.Get<int32_t>());
    default: return -1;
    }
}

// The editor's side, run while Vorrel.exe plays.
// The game shows its window once an editor has let it run: `findWindow`
// is asked for it then.
void RunEditor(Session& s, int32_t port, const std::string& token, const std::function<HWND()>& findWindow) {
    auto fail = [&](const char* why) { s.failure = why; };
    NetOs_Startup();
    Client c;
    if (!c.Attach(port, token)) return fail("attach");
    Reply r;
    if (!Ask(c, DebugCmd_Symbols, {}, r)) return fail("no symbols");
    s.symbols = ParseSymbols(r);
    const auto step = s.symbols.stepEvents.find("o_ticker");
    if (step == s.symbols.stepEvents.end()) return fail("no step event address");
    s.stepAddress = step->second;
    c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
    c.Send(Request(DebugCmd_Resume));
    const HWND window = findWindow();
    if (!window) return fail("no visible game window");
    RunXdotool("search --sync --name ^EditorSession$ windowfocus --sync");
    std::this_thread::sleep_for(1s);

    // Running: the frame update carries the messages the step event queued.
    if (!Ask(c, DebugCmd_FrameUpdate, Args().U32(5).U32(0).bytes, r)) return fail("no frame update");
    {
        Cursor f{r.body};
        f.U32();
        f.U32();
        f.U32();
        for (uint32_t i = f.U32(); i > 0 && f.ok; --i) f.Get<float>();
        f.Get<int32_t>();
        f.U32();
        f.U64();
        for (uint16_t i = f.Get<uint16_t>(); i > 0 && f.ok; --i) {
            const uint16_t kind = f.Get<uint16_t>();
            if (f.Str() == "tick" && kind == 1) s.tickMessage = true;
        }
    }

    // Stop on the call in the step event.
    const uint64_t at = s.stepAddress + kCallOffset;
    c.Send(Request(DebugCmd_Breakpoints, Args().U32(1).U64(at).U32(1).U32(0).bytes));
    if (!WaitPaused(c)) return fail("the breakpoint was not hit");

    // Locals and call stack, then the self record.
    if (!Ask(c, DebugCmd_State, Args().U32(16 | 64).bytes, r)) return fail("no paused state");
    {
        Cursor p{r.body};
        p.U32();
        p.U32();
        p.U32();
        p.U64();
        s.stopAddress = p.U64();
        s.stopPosition = p.U32();
        s.self = p.U32();
        p.U32();  // other: the same instance in a step event
        for (uint32_t i = p.U32(); i > 0 && p.ok; --i) {
            const int32_t key = p.Get<int32_t>();
            s.locals[key] = NumberValue(p, p.U32());
        }
        p.U32();                                                 // no self record asked for
        for (uint32_t i = p.U32(); i > 0 && p.ok; --i) p.U32();  // arguments (none in an event)
        s.stackEntries = p.U32();                                // scripts below the event: none
        p.U32();                                                 // no globals asked for
        p.Str();                                                 // the output text
        s.stateParsed = p.ok;
    }
    if (!Ask(c, DebugCmd_State, Args().U32(32).bytes, r)) return fail("no self record");
    {
        Cursor p{r.body};
        for (int i = 0; i < 2; ++i) p.U32();
        p.U32();
        p.U64();
        p.U64();
        p.U32();
        p.U32();
        p.U32();
        p.U32();  // no locals asked for
        if (p.U32() == 1) s.selfRecordId = p.U32();
    }

    // A watch of the stopped script's local.
    const std::vector<uint8_t> snippet = Snippet("push.l.v local.$n$\n", false);
    const std::vector<uint8_t> unset = Snippet("push.v self.$never_set$\n", false);
    if (snippet.empty() || unset.empty()) return fail("the watch did not assemble");
    Args w;
    w.U32(2).U32(41);
    w.bytes.insert(w.bytes.end(), snippet.begin(), snippet.end());
    w.U32(42);
    w.bytes.insert(w.bytes.end(), unset.begin(), unset.end());
    if (!Ask(c, DebugCmd_Watches, w.bytes, r)) return fail("no watch reply");
    {
        Cursor p{r.body};
        p.U32();
        if (p.U32() == 2) {
            s.watchId = p.U32();
            s.watchKind = p.U32();
            s.watchValue = NumberValue(p, s.watchKind);
            s.unsetId = p.U32();
            s.unsetKind = p.U32();
        }
    }
    c.Send(Request(DebugCmd_Breakpoints, Args().U32(1).U64(at).U32(0).U32(0).bytes));

    // Held: real clicks into the window, on the sprite and beside it.
    const POINT spots[2] = {{40, 30}, {150, 120}};
    for (int i = 0; i < 2; ++i) {
        POINT p = spots[i];
        ClientToScreen(window, &p);
        const std::string xy = std::to_string(p.x) + " " + std::to_string(p.y);
        if (!RunXdotool("mousemove " + xy + " sleep 0.2 mousedown 1 sleep 0.2 mouseup 1")) return fail("no xdotool");
        std::this_thread::sleep_for(1200ms);
        if (!Ask(c, DebugCmd_MouseInstance, {}, r)) return fail("no mouse instance");
        s.picked[i] = int32_t(r.U32(4));
    }

    c.Send(Request(DebugCmd_Resume));
    c.Send(Request(DebugCmd_Quit));
}

TEST(DebugEditorWine, SymbolsBreakpointStateWatchAndPickByARealClick) {
    const std::string token = "3c5e7a9b1d2f4e6a8c0b2d4f6a8c0e1f";
    const std::string path = TempFolder() + "vorrel_editor_session.win";
    const auto image = vtest::BuildGame(kGame, "editor_session.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + "vorrel_editor_session_out.txt";

    RunXdotool("mousemove 0 0");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    const std::wstring wtoken(token.begin(), token.end());
    std::wstring line =
        L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\" -debugtoken " + wtoken;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(out);

    int32_t port = 0;
    for (int i = 0; i < 400 && !port; ++i) {
        port = ServerPort(ReadAll(outPath));
        if (!port) std::this_thread::sleep_for(50ms);
    }
    HWND window = nullptr;
    auto findWindow = [&] {
        for (int i = 0; i < 400 && !window; ++i) {
            for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w && !window;
                 w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
            }
            if (!window) std::this_thread::sleep_for(50ms);
        }
        return window;
    };
    Session s;
    if (port) RunEditor(s, port, token, findWindow);
    // The quit command ends the game by itself (no window is closed).
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());

    ASSERT_NE(port, 0) << "the debug server did not start\n" << log;
    ASSERT_EQ(s.failure, "") << log;
    EXPECT_TRUE(s.symbols.ok);
    EXPECT_TRUE(s.symbols.codes.count("c_step"));
    EXPECT_TRUE(s.tickMessage) << "show_debug_message reaches the editor";

    EXPECT_TRUE(s.stateParsed);
    EXPECT_EQ(s.stopAddress, s.stepAddress);
    EXPECT_EQ(s.stopPosition, kCallOffset);
    EXPECT_EQ(s.self, 100000u);
    EXPECT_EQ(s.selfRecordId, 100000u) << "the self record starts with the id";
    ASSERT_EQ(s.locals.size(), 1u);
    EXPECT_EQ(s.locals.begin()->second, 5.0);
    EXPECT_EQ(s.stackEntries, 0u);

    EXPECT_EQ(s.watchId, 41u);
    EXPECT_EQ(s.watchValue, 5.0) << "kind " << s.watchKind;
    EXPECT_EQ(s.unsetId, 42u);
    EXPECT_EQ(s.unsetKind & 0xFFFFFF, 5u) << "a variable never set reads as undefined, not as a failed watch";

    EXPECT_EQ(s.picked[0], 100000) << "the click on the sprite picks the instance";
    EXPECT_EQ(s.picked[1], -1) << "the click beside it picks nothing";
    EXPECT_NE(log.find("Got Debugger quit command"), std::string::npos) << log;
    EXPECT_TRUE(ended) << "the quit command ends the game\n" << log;
}

}  // namespace
#endif
