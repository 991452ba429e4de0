// Vorrel.exe under Wine with no game controller attached: the gamepad
// builtins see the twelve slots (four with -nodirectinput) and no pad, the
// mapping file beside the game is read; a shown virtual key is drawn white
// over the window colour.
#include <gtest/gtest.h>

#include "WineTestPaths.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TestGames.h"

#ifdef VORREL_XINPUT_STANDIN
#include "PadStandIn.h"
#endif

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// show_debug_message("<label> {0}", <call>(args...)) for each probe.
std::string Probe(const std::string& label, const std::string& call, std::initializer_list<int> args) {
    // Arguments are pushed from last to first, so that the first one lies on top at the call: {0,
    // 32769} pushes 32769, then 0, then calls with 2. The call's result stays on the stack and,
    // with the label string pushed over it, becomes the {0} of show_debug_message.
    std::string code;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it)
        code += "push.i " + std::to_string(*it) + "\nconv.i.v\n";
    code += "call.i " + call + "(" + std::to_string(args.size()) + ")\n";
    code += "push.s \"" + label + " {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n";
    return code;
}

// All probes run in the create event, which then calls game_end, so the game needs no input and no
// window message to finish. The mapping list is pushed before the text looked for, which makes the
// text string_pos's first argument; the position logged is 0 when the list lacks it.
std::string PadsGame() {
    return "[game]\nname = exe_pads\ndisplay_name = Pads\nformat_version = 17\nwindow_width = 160\n"
           "window_height = 120\ngame_speed = 60\ndebugger_disabled = true\n\n[code pads_create]\n" +
           Probe("supported", "gamepad_is_supported", {}) + Probe("count", "gamepad_get_device_count", {}) +
           Probe("connected0", "gamepad_is_connected", {0}) + Probe("connected4", "gamepad_is_connected", {4}) +
           Probe("guid0", "gamepad_get_guid", {0}) + Probe("mapping4", "gamepad_get_mapping", {4}) +
           Probe("check", "gamepad_button_check", {0, 32769}) +
           "call.i gamepad_get_hardware_mappings(0)\npush.s \"0300000099,Beside The Game\"\nconv.s.v\n"
           "call.i string_pos(2)\npush.s \"file_mapping_at {0}\"\nconv.s.v\ncall.i show_debug_message(2)\n"
           "popz.v\ncall.i game_end(0)\npopz.v\n\n[object obj_pads]\nevent create = pads_create\n\n"
           "[room rm_main]\nwidth = 160\nheight = 120\ninstance obj_pads 0 0\n";
}

// The process id in the folder name keeps test programs running side by side apart. The returned
// path ends in a backslash, so callers append file names directly; they also delete the folder.
std::string WriteGame(const std::string& name, const std::string& text) {
    const std::string folder = TempFolder() + name + "_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const auto image = vtest::BuildGame(text, name + ".txt");
    // The stream is a temporary, so the file is closed and complete before a game is started on
    // it.
    std::ofstream(folder + "data.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    return folder;
}

// A game started with its output in a file, and its window once visible.
struct RunningGame {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    bool started = false;
    std::string outPath;

    // Pass waitForWindow = false for a game that ends by itself: its window may be gone before the
    // search sees it.
    RunningGame(const std::string& game, const std::string& out, const std::string& extra = "",
                bool waitForWindow = true)
        : outPath(out) {
        // The output handle must be inheritable, and CreateProcessW must be told to pass handles
        // on, or the game could not write to the file.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Sharing lets the test read the file while the game is still writing to it. CREATE_ALWAYS
        // empties it, so a second run in the same folder starts with no old lines.
        HANDLE file = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file;
        startup.hStdError = file;
        // Set in the test's own environment, which the game inherits because CreateProcessW gets
        // no other block; it stays set for later games.
        SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
        const std::wstring exe = HostPath(VORREL_EXE);
        // A std::wstring, not a constant, because CreateProcessW may write to its command line
        // buffer. The paths are widened character by character, which suits plain ASCII only.
        std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(game.begin(), game.end()) + L"\" " +
                            std::wstring(extra.begin(), extra.end());
        started =
            CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        // The game holds its own inherited copy, so the test's handle can go.
        CloseHandle(file);
        // Waits up to 400 times 50 ms, 20 seconds in all. After that window stays null, which the
        // tests take as no visible window.
        for (int i = 0; started && waitForWindow && i < 400 && !window; ++i) {
            for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
                 w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                // Other processes may have windows of the same class, so the owner's process id
                // decides. A window still hidden is passed over and looked for again in the next
                // round.
                if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
            }
            if (!window) std::this_thread::sleep_for(50ms);
        }
    }
    // Its output so far, without carriage returns.
    std::string Output() const {
        // Reads the whole file anew at each call, so it works while the game runs and after it has
        // ended.
        std::string text;
        for (char c : ReadAll(outPath))
            if (c != '\r') text += c;
        return text;
    }
    // Ends it and waits; its exit code.
    DWORD Close() {
        // Also the answer when the game never started or was closed before.
        DWORD code = 0xFFFFFFFF;
        if (!started) return code;
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        // A game that ignores WM_CLOSE for 20 seconds is killed with exit code 99, so a hang shows
        // as a failed test and not as an endless run.
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Makes a second call harmless: after RunToEnd has closed the game, the destructor's Close
        // returns at once instead of using closed handles.
        started = false;
        return code;
    }
    // Colours of the screen at points of the client area.
    COLORREF Pixel(int x, int y) const {
        // Reads the screen and not the window's own surface, so the result is what is really
        // displayed; another window on top would be read instead.
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, origin.x + x, origin.y + y);
        ReleaseDC(nullptr, dc);
        return c;
    }
    // Tells the game that the set of devices has changed, as the system does on plugging. The
    // message is posted, so the game handles it some time after this returns.
    void DeviceChanged() const {
        if (window) PostMessageW(window, WM_DEVICECHANGE, 7 /* DBT_DEVNODES_CHANGED */, 0);
    }
    ~RunningGame() { Close(); }
};

// Runs a game that ends itself; its output.
std::string RunToEnd(const std::string& folder, const std::string& extra, DWORD* exitCode) {
    // The window is not waited for. Up to 60 seconds are allowed for the game to end; Close then
    // collects the exit code, and kills the game if 20 more seconds do not help. The output is
    // read last, when nothing more is written.
    RunningGame game(folder + "data.win", folder + "out.txt", extra, false);
    WaitForSingleObject(game.process.hProcess, 60000);
    *exitCode = game.Close();
    return game.Output();
}

TEST(VorrelExePads, NoPadAttachedGivesEmptySlots) {
    const std::string folder = WriteGame("vorrel_pads", PadsGame());
    // Has to be there before the game starts. The comment line and the CRLF endings are part of
    // what the game must be able to read.
    std::ofstream(folder + "gamecontrollerdb.txt", std::ios::binary) << "# test\r\n0300000099,Beside The Game,a:b0\r\n";
    DWORD code = 0;
    const std::string out = RunToEnd(folder, "", &code);
    EXPECT_EQ(code, 0u) << out;
    for (const char* line : {"supported 1\n", "count 12\n", "connected0 0\n", "connected4 0\n", "guid0 none\n",
                             "mapping4 no mapping\n", "check 0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Two checks are needed: the first alone would also pass if the line had not been logged at
    // all.
    EXPECT_EQ(out.find("file_mapping_at 0\n"), std::string::npos) << "the file's mapping is listed" << out;
    EXPECT_NE(out.find("file_mapping_at "), std::string::npos) << out;

    // The same folder serves again, with the output file emptied by the new run. Without
    // DirectInput four slots remain of the twelve.
    const std::string off = RunToEnd(folder, "-nodirectinput", &code);
    EXPECT_NE(off.find("count 4\n"), std::string::npos) << off;
    DeleteFileA((folder + "gamecontrollerdb.txt").c_str());
    DeleteFileA((folder + "data.win").c_str());
    DeleteFileA((folder + "out.txt").c_str());
    // Removes only an empty folder, so the three files have to go first.
    RemoveDirectoryA(folder.c_str());
}

// The pushes read backwards as virtual_key_add(10, 20, 60, 30, 65): left, top, width, height, key.
// Its result is left on the stack and is the argument of virtual_key_show. The window colour has
// blue in the high byte: 0x402010 is red 0x10, green 0x20, blue 0x40.
const char kVirtualKeyGame[] = R"(
[game]
name = exe_vkeys
display_name = Virtual keys
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[code keys_create]
push.i 65
conv.i.v
push.i 30
conv.i.v
push.i 60
conv.i.v
push.i 20
conv.i.v
push.i 10
conv.i.v
call.i virtual_key_add(5)
call.i virtual_key_show(1)
popz.v

[object obj_keys]
event create = keys_create

[room rm_main]
width = 160
height = 120
instance obj_keys 0 0
)";

TEST(VorrelExePads, AShownVirtualKeyIsDrawnWhiteOverTheFrame) {
    const std::string folder = WriteGame("vorrel_vkeys", kVirtualKeyGame);
    COLORREF inside = 0, outside = 0;
    bool shown = false;
    {
        // The inner block ends the game through the destructor before its files are deleted below;
        // an open output file could not be removed.
        RunningGame game(folder + "data.win", folder + "out.txt");
        shown = game.window != nullptr;
        if (shown) {
            // The window can be visible before the room's first frame is on it; the pause lets
            // some frames be drawn.
            std::this_thread::sleep_for(700ms);
            inside = game.Pixel(40, 35);  // the key spans (10, 20) to (70, 50)
            // Right of x = 70 and below y = 50, so clear of the key on both axes.
            outside = game.Pixel(100, 80);
        }
    }
    DeleteFileA((folder + "data.win").c_str());
    DeleteFileA((folder + "out.txt").c_str());
    RemoveDirectoryA(folder.c_str());
    // Checked only after the clean-up, since a failed ASSERT returns at once and would leave the
    // folder behind.
    ASSERT_TRUE(shown) << "no visible game window";
    EXPECT_EQ(inside, RGB(255, 255, 255));
    EXPECT_EQ(outside, RGB(0x10, 0x20, 0x40));
}

// The table is cleared first, so Ada's 4321 is its only score and takes the first row. The pushes
// give draw_highscore(10, 10, 150, 110): left, top, right, bottom. Ten places share the height of
// 100, so each row is 10 high: the first covers y 10 to 20, the tenth y 100 to 110.
const char kHighscoreGame[] = R"(
[game]
name = exe_scores
display_name = Scores
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[code scores_create]
call.i highscore_clear(0)
popz.v
push.i 4321
conv.i.v
push.s "Ada"
conv.s.v
call.i highscore_add(2)
popz.v

[code scores_draw]
push.i 16777215
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i 110
conv.i.v
push.i 150
conv.i.v
push.i 10
conv.i.v
push.i 10
conv.i.v
call.i draw_highscore(4)
popz.v

[object obj_scores]
event create = scores_create
event draw 0 = scores_draw

[room rm_main]
width = 160
height = 120
instance obj_scores 0 0
)";

// The table's rows are drawn with the engine's text: the first row's name
// from the left edge, its score ending at the right edge, nothing between.
TEST(VorrelExePads, HighScoreRowsAreDrawnInTheWindow) {
    const std::string folder = WriteGame("vorrel_scores", kHighscoreGame);
    int name = 0, score = 0, between = 0, lastRow = 0;
    bool shown = false;
    {
        RunningGame game(folder + "data.win", folder + "out.txt");
        shown = game.window != nullptr;
        // Pixels unlike the window colour in a rectangle of the client area.
        auto inked = [&game](int x0, int y0, int x1, int y1) {
            // The right and bottom edges are left out, so (10, 10, 40, 20) looks at 30 by 10
            // pixels. Text is found by its difference from the background, whatever its exact
            // shades.
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (game.Pixel(x, y) != RGB(0x10, 0x20, 0x40)) ++n;
            return n;
        };
        if (shown) {
            std::this_thread::sleep_for(700ms);
            name = inked(10, 10, 40, 20);
            score = inked(120, 10, 150, 20);
            // Nothing may be drawn here in the first row: the name must end before x = 60 and the
            // score begin after x = 100.
            between = inked(60, 10, 100, 20);
            lastRow = inked(140, 100, 150, 110);  // "0" of place 10
        }
    }
    DeleteFileA((folder + "data.win").c_str());
    DeleteFileA((folder + "out.txt").c_str());
    RemoveDirectoryA(folder.c_str());
    ASSERT_TRUE(shown) << "no visible game window";
    EXPECT_GT(name, 0) << "Ada";
    EXPECT_GT(score, 0) << "4321";
    EXPECT_EQ(between, 0);
    EXPECT_GT(lastRow, 0);
}

#ifdef VORREL_XINPUT_STANDIN
// The step logs only on the frame in which button 32769 of slot 0 goes down; otherwise bf jumps to
// quiet. In the message the value pushed last before the string is {0}, so the description comes
// first and the axis second. The vibration call runs in each step, pressed or not, as
// gamepad_set_vibration(0, 1, 0). The system event logs event_type, then pad_index.
const char kStandInGame[] = R"(
[game]
name = exe_standin
display_name = Pads
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[code pads_step]
push.i 32769
conv.i.v
push.i 0
conv.i.v
call.i gamepad_button_check_pressed(2)
push.i.e 1
set.i.v eq
bf quiet
push.i 32786
conv.i.v
push.i 0
conv.i.v
call.i gamepad_axis_value(2)
push.i 0
conv.i.v
call.i gamepad_get_description(1)
push.s "A pressed {0} lefty {1}"
conv.s.v
call.i show_debug_message(3)
popz.v
quiet:
push.i 0
conv.i.v
push.i 1
conv.i.v
push.i 0
conv.i.v
call.i gamepad_set_vibration(3)
popz.v

[code pads_system]
push.s "pad_index"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "event_type"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "pad: {0} {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[object obj_pads]
event step 0 = pads_step
event other 75 = pads_system

[room rm_main]
width = 160
height = 120
instance obj_pads 0 0
)";

// Puts a stand-in library in place of the system folder's one for
// Vorrel.exe alone (a native override in its application defaults) and
// puts everything back when it goes.
class StandInLibrary {
public:
    // Needs a name ending in a four-character extension such as ".dll", which is cut off for the
    // registry value. Create the object before the game starts, as a library is looked up when it
    // is loaded, and let it outlive the game.
    StandInLibrary(const wchar_t* name, const char* builtPath) : m_name(name) {
        m_overrides = L"Software\\Wine\\AppDefaults\\Vorrel.exe\\DllOverrides";
        std::wstring key(name);
        key = key.substr(0, key.size() - 4);  // no ".dll"
        m_key = key;
        // The size is in bytes: six letters and the terminating null, two bytes each, make 14.
        m_ok = RegSetKeyValueW(HKEY_CURRENT_USER, m_overrides.c_str(), m_key.c_str(), REG_SZ, L"native", 14) ==
               ERROR_SUCCESS;
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        m_target = std::wstring(system) + L"\\" + name;
        m_saved = m_target + L".vorrel-saved";
        // Fails when the system folder has no such library. That is no error, but it is remembered
        // so that the destructor knows whether there is something to move back.
        m_hadOriginal = MoveFileExW(m_target.c_str(), m_saved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        m_ok = m_ok && CopyFileW(HostPath(builtPath).c_str(), m_target.c_str(), FALSE);
    }
    ~StandInLibrary() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, m_overrides.c_str(), m_key.c_str());
        // The copy must go before the saved file returns to its name. A library still loaded
        // cannot be deleted, so the tests end the game in an inner block first.
        DeleteFileW(m_target.c_str());
        if (m_hadOriginal) MoveFileExW(m_saved.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    bool Ok() const { return m_ok; }

private:
    std::wstring m_name, m_overrides, m_key, m_target, m_saved;
    bool m_hadOriginal = false, m_ok = false;
};

// Counts the lines of a growing output file that hold a text.
int CountIn(const std::string& path, const std::string& text) {
    const std::string out = ReadAll(path);
    int n = 0;
    // Counts occurrences, which equals lines as long as the text stands at most once in each.
    // Searching on from at + 1 guarantees progress.
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

// Polls for about 5 seconds (200 times 25 ms) and looks once more after the last pause. It returns
// false on a timeout rather than failing the test, so the caller can still close the game and
// clean up.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return done();
}

// A block of shared memory the stand-in libraries read.
template <typename Block>
struct SharedBlock {
    HANDLE mapping = nullptr;
    Block* block = nullptr;
    explicit SharedBlock(const wchar_t* name) {
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Block), name);
        if (mapping) block = static_cast<Block*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Block)));
        // If a mapping of that name already existed, it is opened with its old contents; clearing
        // gives the test a known start.
        if (block) ZeroMemory(block, sizeof(Block));
    }
    ~SharedBlock() {
        if (block) UnmapViewOfFile(block);
        if (mapping) CloseHandle(mapping);
    }
};

TEST(VorrelExePads, AnXInputPadComesAndGoesThroughTheStandInLibrary) {
    SharedBlock<PadStandInBlock> shared(PAD_STANDIN_BLOCK_NAME);
    ASSERT_NE(shared.block, nullptr);
    PadStandInBlock* block = shared.block;
    // Set before the game starts, so the pad is there the first time the slots are read.
    block->connected[0] = 1;
    block->subType[0] = 1;
    // Declared after shared and before the game, so on any return the game goes first, then the
    // library, then the block.
    StandInLibrary library(L"xinput1_3.dll", VORREL_XINPUT_STANDIN);
    ASSERT_TRUE(library.Ok());

    const std::string folder = WriteGame("vorrel_standin", kStandInGame);
    const std::string outPath = folder + "out.txt";
    bool discovered = false, pressed = false, vibrated = false, lost = false, again = false;
    {
        RunningGame game(folder + "data.win", outPath);
        ASSERT_TRUE(game.started);
        ASSERT_NE(game.window, nullptr) << "no visible game window";
        discovered = WaitFor([&] { return CountIn(outPath, "pad: gamepad discovered 0") == 1; });
        // The stick is set before the button: the game reads the axis in the very step that sees
        // the press, and the other order could log it still centred. XInput's up is positive,
        // while the game reports it as -1.
        block->thumbs[0][1] = 32767;  // stick up
        block->buttons[0] = 0x1000;   // A
        pressed = WaitFor([&] { return CountIn(outPath, "A pressed XInput STANDARD GAMEPAD lefty -1") == 1; });
        // The game's strength of 1 arrives as the full motor speed 65535, and 0 as 0.
        vibrated = WaitFor([&] { return block->leftMotor[0] == 65535 && block->rightMotor[0] == 0; });
        block->connected[0] = 0;
        lost = WaitFor([&] { return CountIn(outPath, "pad: gamepad lost 0") == 1; });
        // The pad's return is announced by a device change message. Two lines are then expected,
        // because the first discovery is still in the file.
        block->connected[0] = 1;
        game.DeviceChanged();
        again = WaitFor([&] { return CountIn(outPath, "pad: gamepad discovered 0") == 2; });
    }
    const std::string output = ReadAll(outPath);
    DeleteFileA((folder + "data.win").c_str());
    DeleteFileA(outPath.c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_TRUE(discovered) << block->getStateCalls << " reads\n" << output;
    EXPECT_TRUE(pressed) << output;
    EXPECT_TRUE(vibrated) << "motors " << block->leftMotor[0] << " " << block->rightMotor[0];
    EXPECT_TRUE(lost) << output;
    EXPECT_TRUE(again) << output;
}

// Works as the XInput game does, but on slot 4 and without vibration. Of the three values, the
// description is pushed last and so is {0}, the GUID {1} and the axis {2}.
const char kDirectInputGame[] = R"(
[game]
name = exe_dinput
display_name = Pads
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[code pads_step]
push.i 32769
conv.i.v
push.i 4
conv.i.v
call.i gamepad_button_check_pressed(2)
push.i.e 1
set.i.v eq
bf quiet
push.i 32786
conv.i.v
push.i 4
conv.i.v
call.i gamepad_axis_value(2)
push.i 4
conv.i.v
call.i gamepad_get_guid(1)
push.i 4
conv.i.v
call.i gamepad_get_description(1)
push.s "A4 pressed {0} {1} lefty {2}"
conv.s.v
call.i show_debug_message(4)
popz.v
quiet:

[code pads_system]
push.s "pad_index"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "event_type"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "pad: {0} {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[object obj_pads]
event step 0 = pads_step
event other 75 = pads_system

[room rm_main]
width = 160
height = 120
instance obj_pads 0 0
)";

// A controller XInput does not serve: listed, bound to slot 4, mapped by
// the built-in row for its ids, read, unplugged and plugged in again.
TEST(VorrelExePads, AMappedDirectInputPadThroughTheStandInLibrary) {
    SharedBlock<DInputStandInBlock> shared(DINPUT_STANDIN_BLOCK_NAME);
    ASSERT_NE(shared.block, nullptr);
    DInputStandInBlock* block = shared.block;
    block->attached = 1;
    // Vendor in the low half, product in the high: 0x31052DC8.
    block->vendorProduct = 0x2DC8 | (0x3105 << 16);
    block->buttons = 16;
    block->axes = 6;
    block->povs = 1;
    // All bits set means a centred POV in DirectInput. The cleared block would hold 0 there, which
    // is the POV pushed up.
    const DWORD centred = 0xFFFFFFFF;
    CopyMemory(block->state + 32, &centred, 4);
    // In DirectInput up is negative, unlike XInput; the game is expected to scale -1000 to -1.
    const LONG up = -1000;
    CopyMemory(block->state + 4, &up, 4);  // Y
    // The buttons start at byte 48, one byte each, and the high bit marks one as held. It is held
    // from the start, so the press is logged once the game first reads the pad.
    block->state[48 + 0] = 0x80;           // raw button 0: the row's a
    StandInLibrary library(L"dinput8.dll", VORREL_DINPUT_STANDIN);
    ASSERT_TRUE(library.Ok());

    const std::string folder = WriteGame("vorrel_dinput", kDirectInputGame);
    const std::string outPath = folder + "out.txt";
    bool discovered = false, pressed = false, lost = false, again = false;
    {
        RunningGame game(folder + "data.win", outPath);
        ASSERT_TRUE(game.started);
        ASSERT_NE(game.window, nullptr) << "no visible game window";
        discovered = WaitFor([&] { return CountIn(outPath, "pad: gamepad discovered 4") == 1; });
        pressed = WaitFor([&] {
            return CountIn(outPath, "A4 pressed 8BitDo Adapter 2 03000000c82d00000531000000000000 lefty -1") == 1;
        });
        // From here polls and reads answer DIERR_UNPLUGGED, so the loss is expected before any
        // device change message is sent.
        block->attached = 0;
        lost = WaitFor([&] { return CountIn(outPath, "pad: gamepad lost 4") == 1; });
        game.DeviceChanged();  // the device is gone from the list
        // Gives the game time to list the devices while the controller is missing. Set back too
        // soon, attached would be 1 at both listings and the absence would go unseen.
        std::this_thread::sleep_for(200ms);
        block->attached = 1;
        game.DeviceChanged();  // and back: slot 4 again
        again = WaitFor([&] { return CountIn(outPath, "pad: gamepad discovered 4") == 2; });
    }
    const std::string output = ReadAll(outPath);
    DeleteFileA((folder + "data.win").c_str());
    DeleteFileA(outPath.c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_TRUE(discovered) << block->enumerations << " enumerations, " << block->reads << " reads\n" << output;
    EXPECT_TRUE(pressed) << output;
    EXPECT_TRUE(lost) << output;
    // Here the name is the one InEnumDevices reports, so the log must name the device itself and
    // not its mapping.
    EXPECT_NE(output.find("Lost device -> Stand-in pad - "), std::string::npos) << output;
    EXPECT_TRUE(again) << output;
}
#endif

}  // namespace
#endif
