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
#include "VorrelExeRun.h"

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

// Vorrel.exe on the built game, with the launch's debug token; `editor`
// runs once the game's debug server has printed its port, and is handed a
// finder for the game's window (shown once the editor lets the game run).
struct Launch {
    int32_t port = 0;
    bool ended = false;  // the game ended by itself
    std::string log;     // what the game printed
};

Launch RunWithEditor(const char* game, const std::string& name, const std::string& token,
                     const std::function<void(int32_t, const std::function<HWND()>&)>& editor) {
    Launch launch;
    const std::string path = TempFolder() + "vorrel_" + name + ".win";
    const auto image = vtest::BuildGame(game, name + ".txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + "vorrel_" + name + "_out.txt";

    RunXdotool("mousemove 0 0");
    const std::wstring wtoken(token.begin(), token.end());
    PROCESS_INFORMATION process{};
    if (!VorrelExe_Start(VORREL_EXE, path, outPath, &process, L" -debugtoken " + wtoken)) return launch;

    for (int i = 0; i < 400 && !launch.port; ++i) {
        launch.port = ServerPort(ReadAll(outPath));
        if (!launch.port) std::this_thread::sleep_for(50ms);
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
    if (launch.port) editor(launch.port, findWindow);
    // The quit command ends the game by itself (no window is closed).
    launch.ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!launch.ended) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    launch.log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());
    return launch;
}

TEST(DebugEditorWine, SymbolsBreakpointStateWatchAndPickByARealClick) {
    const std::string token = "3c5e7a9b1d2f4e6a8c0b2d4f6a8c0e1f";
    Session s;
    const Launch launch = RunWithEditor(
        kGame, "editor_session", token,
        [&](int32_t port, const std::function<HWND()>& findWindow) { RunEditor(s, port, token, findWindow); });
    const int32_t port = launch.port;
    const bool ended = launch.ended;
    const std::string& log = launch.log;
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

// A game with a physics body, a surface, a sprite's texture page, a timeline
// and a draw colour; each step prints what it knows of itself ("rec mass
// surface texture colour position timeline sprite", references as their
// indices), all values that stay the same from frame to frame.
constexpr const char* kRecordsGame = R"(
[game]
name = editor_records
display_name = EditorRecords
format_version = 17
window_width = 200
window_height = 150
game_speed = 60
debugger_disabled = false
debugger_port = 47472

[sprite spr_box]
size = 16 16
origin = 8 8
shape = box
colour = 0xFF0000FF

[code c_create]
push.i.e 32
conv.i.v
push.i.e 32
conv.i.v
call.i surface_create(2)
pop.v.v global.$surf$
push.v global.$surf$
call.i surface_set_target(1)
popz.v
push.i 65280
conv.i.v
call.i draw_clear(1)
popz.v
call.i surface_reset_target(0)
popz.v
push.i 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
pop.v.i self.$timeline_index$
push.i.e 7
pop.v.i self.$timeline_position$
push.i.e 0
pop.v.i self.$timeline_speed$
push.i.e 1
pop.v.i self.$timeline_running$

[code c_step]
push.v self.$sprite_index$
call.i int64(1)
push.v self.$timeline_index$
call.i int64(1)
push.v self.$timeline_position$
call.i draw_get_colour(0)
push.v global.$surf$
call.i surface_get_texture(1)
push.v global.$surf$
call.i int64(1)
push.v self.$phy_mass$
push.s "rec {0} {1} {2} {3} {4} {5} {6}"
conv.s.v
call.i show_debug_message(8)
popz.v

[timeline tl_moments]
moment 0 = none
moment 12 = none

[object o_body]
sprite = spr_box
physics = true
physics_shape = 1
physics_density = 0.5
point = -8 -8
point = 8 -8
point = 8 8
point = -8 8
event create = c_create
event step 0 = c_step

[room rm_main]
width = 200
height = 150
physics_world = true
gravity = 0 0
pixels_to_metres = 0.1
layer Instances type=instances depth=0
instance o_body 60 50 layer=Instances
)";

// What the editor read of each record kind.
struct Records {
    std::string failure;
    Symbols symbols;
    std::vector<std::pair<uint32_t, uint32_t>> instances;  // id, object
    uint32_t renderWords = 0, drawColour = 0;
    std::vector<int32_t> pages;
    std::map<int32_t, int32_t> surfaces;  // surface -> texture
    bool recordFound = false;
    uint32_t sprite = 0, frames = 0;
    uint32_t physicsActive = 0, dynamic = 0;
    float mass = 0;
    uint32_t timeline = 0, timelineRunning = 0;
    float timelineSpeed = -1, timelinePosition = -1;
    int32_t surfaceTexture = -2, surfaceImage = -2, pageImage = -2;
    uint32_t surfaceSize[2] = {0, 0};
    uint32_t surfacePixel = 0;  // RGBA at (0, 0)
};

void ReadRecords(Records& s, int32_t port, const std::string& token, const std::function<HWND()>& findWindow) {
    auto fail = [&](const char* why) { s.failure = why; };
    NetOs_Startup();
    Client c;
    if (!c.Attach(port, token)) return fail("attach");
    Reply r;
    if (!Ask(c, DebugCmd_Symbols, {}, r)) return fail("no symbols");
    s.symbols = ParseSymbols(r);
    c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
    c.Send(Request(DebugCmd_Resume));
    if (!findWindow()) return fail("no visible game window");
    std::this_thread::sleep_for(1s);
    c.Send(Request(DebugCmd_Pause));
    if (!WaitPaused(c)) return fail("the game did not hold");

    // Held between frames: the instance list, render state and the pages.
    if (!Ask(c, DebugCmd_State, Args().U32(1 | 2 | 4).bytes, r)) return fail("no held state");
    {
        Cursor p{r.body};
        p.U32();  // the command
        if (p.U32() != 1) return fail("the state is not the held one");
        p.U32();
        p.U64();
        if (p.U64() != 0xFFFFFFFFFFFFFFFFull) return fail("a script is running between frames");
        p.U32();  // no globals asked for
        p.Str();  // the output text
        for (int i = 0; i < 6; ++i) p.U32();
        for (uint32_t i = p.U32(); i > 0 && p.ok; --i) {
            const uint32_t id = p.U32();
            s.instances.emplace_back(id, p.U32());
        }
        s.renderWords = p.U32();
        for (uint32_t i = 0; i + 3 < s.renderWords && p.ok; ++i) p.U32();
        if (s.renderWords >= 3) {
            s.drawColour = p.U32();
            p.U32();
            p.U32();
        }
        const uint32_t pages = p.U32(), surfaces = p.U32();
        for (uint32_t i = 0; i < pages && p.ok; ++i) s.pages.push_back(p.Get<int32_t>());
        for (uint32_t i = 0; i < surfaces && p.ok; ++i) {
            const int32_t id = p.Get<int32_t>();
            s.surfaces[id] = p.Get<int32_t>();
        }
        p.Str();
        if (!p.ok || p.at != p.b.size()) return fail("the held state did not parse");
    }
    if (s.instances.empty()) return fail("no instances");

    // The instance's record: sprite, physics and timeline fields.
    if (!Ask(c, DebugCmd_Instances, Args().U32(1).U32(s.instances[0].first).bytes, r)) return fail("no record");
    {
        Cursor p{r.body};
        p.U32();
        if (p.U32() != 1 || p.U32() != s.instances[0].first) return fail("the record is of another instance");
        s.recordFound = p.U32() == 1;
        if (!s.recordFound) return fail("the instance has no record");
        const InstanceRecord record = ReadInstanceRecord(p);
        s.sprite = record.spriteIndex;
        s.frames = record.imageNumber;
        s.physicsActive = record.physicsActive;
        s.dynamic = record.dynamic;
        s.mass = record.mass;
        s.timeline = record.timeline;
        s.timelineRunning = record.timelineRunning;
        s.timelineSpeed = record.timelineSpeed;
        s.timelinePosition = record.timelinePosition;
        if (!record.ok || p.at != p.b.size()) return fail("the record did not parse");
    }

    // The images of the surface and of the first page.
    const int32_t surface = s.surfaces.empty() ? -1 : s.surfaces.begin()->first;
    const int32_t page = s.pages.empty() ? -1 : s.pages.front();
    if (!Ask(c, DebugCmd_Textures, Args().U32(2).U32(uint32_t(surface)).U32(0).U32(uint32_t(page)).U32(1).bytes, r))
        return fail("no texture images");
    {
        Cursor p{r.body};
        p.U32();
        if (p.U32() != 2) return fail("the images reply has another count");
        s.surfaceTexture = p.Get<int32_t>();
        if (s.surfaceTexture >= 0) {
            s.surfaceImage = p.Get<int32_t>();
            s.surfaceSize[0] = p.U32();
            s.surfaceSize[1] = p.U32();
            const uint32_t bytes = p.U32();
            if (bytes >= 4 && p.at + bytes <= p.b.size()) std::memcpy(&s.surfacePixel, p.b.data() + p.at, 4);
            p.at += bytes;
        }
        s.pageImage = p.Get<int32_t>();
    }
    c.Send(Request(DebugCmd_Resume));
    c.Send(Request(DebugCmd_Quit));
}

// The last "rec ..." line the game printed, as numbers.
std::vector<double> LastRecordLine(const std::string& log) {
    const size_t at = log.rfind("rec ");
    std::vector<double> values;
    if (at == std::string::npos) return values;
    std::istringstream line(log.substr(at + 4, log.find('\n', at) - at - 4));
    for (double v; line >> v;) values.push_back(v);
    return values;
}

TEST(DebugEditorWine, EveryRecordKindMatchesWhatTheGamePrints) {
    const std::string token = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
    Records s;
    const Launch launch = RunWithEditor(
        kRecordsGame, "editor_records", token,
        [&](int32_t port, const std::function<HWND()>& findWindow) { ReadRecords(s, port, token, findWindow); });
    ASSERT_NE(launch.port, 0) << "the debug server did not start\n" << launch.log;
    ASSERT_EQ(s.failure, "") << launch.log;
    EXPECT_TRUE(launch.ended) << launch.log;
    const std::vector<double> printed = LastRecordLine(launch.log);
    ASSERT_EQ(printed.size(), 7u) << launch.log;
    const double mass = printed[0], surface = printed[1], texture = printed[2], colour = printed[3];
    const double position = printed[4], timeline = printed[5], sprite = printed[6];

    EXPECT_TRUE(s.symbols.ok);
    ASSERT_EQ(s.symbols.timelines.count("tl_moments"), 1u);
    EXPECT_EQ(s.symbols.timelines["tl_moments"], (std::vector<uint32_t>{0, 12}));

    ASSERT_EQ(s.instances.size(), 1u);
    EXPECT_EQ(s.renderWords, 40u) << "37 render states, the draw colour, its alpha and an end word";
    EXPECT_EQ(s.drawColour, uint32_t(colour));
    EXPECT_FALSE(s.pages.empty()) << "the sprite's page is in use";
    ASSERT_EQ(s.surfaces.count(int32_t(surface)), 1u);
    EXPECT_EQ(s.surfaces[int32_t(surface)], int32_t(texture));

    EXPECT_EQ(s.sprite, uint32_t(sprite));
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.physicsActive, 1u);
    EXPECT_EQ(s.dynamic, 1u);
    EXPECT_GT(mass, 0);
    EXPECT_NEAR(s.mass, mass, 0.006) << "the game prints two decimals";
    EXPECT_EQ(s.timeline, uint32_t(timeline));
    EXPECT_EQ(s.timelineRunning, 1u);
    EXPECT_EQ(s.timelineSpeed, 0.0f);
    EXPECT_EQ(s.timelinePosition, float(position));

    EXPECT_EQ(s.surfaceTexture, int32_t(texture));
    EXPECT_EQ(s.surfaceImage, int32_t(surface));
    EXPECT_EQ(s.surfaceSize[0], 32u);
    EXPECT_EQ(s.surfaceSize[1], 32u);
    EXPECT_EQ(s.surfacePixel & 0xFFFFFFu, 0x00FF00u) << std::hex << s.surfacePixel << ": the cleared green";
    EXPECT_EQ(s.pageImage, s.pages.empty() ? -2 : s.pages.front()) << "the page's image is read back";
}

}  // namespace
#endif
