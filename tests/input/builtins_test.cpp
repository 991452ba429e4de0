// The input builtins called as a script calls them, and the virtual keys'
// hit test, room end and game-save block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/Highscore.h"
#include "input/Input.h"
#include "input/InputBuiltins.h"
#include "input/VirtualKeys.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferStream.h"
#include "platform/WindowInput.h"
#include "runtime/CameraHooks.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/SaveLoadHooks.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Each test starts from reset hooks, cleared window input and one finished Input_Update. It then
// calls builtins by name through Call or Real and checks their results against the shared globals,
// such as g_Input, g_VirtualKeys and g_Highscores. Touches enter through TouchFrame, which runs
// one whole frame.
class InputBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test programs of one build may share a process: register what is missing.
        if (!Function_IsRegistered("highscore_clear")) Input_RegisterBuiltins();
        // One name stands for its whole group here: if virtual_key_add is known, the other virtual
        // key builtins are taken as registered too.
        if (!Function_IsRegistered("virtual_key_add")) Input_RegisterVirtualKeyBuiltins();
        if (!Function_IsRegistered("device_mouse_x")) Input_RegisterDeviceMouseBuiltins();
        if (!Function_IsRegistered("debug_input_record")) Input_RegisterDebugInputBuiltins();
        SubsystemHooks_Reset();
        Input_Install();
        WindowInput_Reset();
        Input_Init();
        Input_Update();  // the first commit
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    // Some tests replace hooks such as guiMatrix or windowToRoom with their own lambdas. The reset
    // here keeps those from reaching the next test in the same process.
    void TearDown() override {
        Error_ResetState();
        SubsystemHooks_Reset();
    }

    // Looks the builtin up by name and hands it the arguments as reals, with null for both
    // instance pointers. A string result belongs to the caller, who must release it with
    // RValue_Free as the high score test does.
    static RValue Call(const char* name, std::vector<double> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue result = RValue_MakeUndefined();
        // An unknown name has already failed the expectation above. The check on the entry lets
        // the test carry on with an undefined result instead of a null call.
        if (BuiltinFunctionEntry* entry = Function_GetEntry(index))
            entry->function(result, nullptr, nullptr, int(values.size()), values.data());
        return result;
    }
    // Reads the real field without looking at the result's kind, so it suits builtins that return
    // numbers. Strings have to go through Call.
    static double Real(const char* name, std::vector<double> args) {
        RValue r = Call(name, std::move(args));
        return r.real;
    }
    // A touch held at a window point over the next frame.
    static void TouchFrame(std::vector<std::pair<int32_t, int32_t>> points) {
        // The points become pointers 100, 101 and so on, in list order.
        int32_t id = 100;
        for (auto [x, y] : points) Pointer_Down(id++, x, y);
        Pointer_TakeSnapshot();
        Input_Update();
        // The pointers go up after the update, so this frame still saw them held. The next call
        // puts its pointers down before taking its snapshot, so two calls in a row look like one
        // unbroken touch.
        for (int32_t i = 100; i < id; ++i) Pointer_Up(i, 0, 0);
    }
};

// ---- virtual keys ----

TEST_F(InputBuiltinsTest, VirtualKeyHandlesFillTheTableAndReuseTheFirstFreeRecord) {
    // Handles start at 1 while the records start at 0, so handle n is keys[n - 1].
    for (int i = 1; i <= kVirtualKeyTableSize; ++i) ASSERT_EQ(Real("virtual_key_add", {0, 0, 10, 10, 65}), i);
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 10, 10, 65}), -1) << "all 128 in use";
    Call("virtual_key_delete", {7});
    EXPECT_EQ(Real("virtual_key_add", {1, 2, 3, 4, 66}), 7);
    const VirtualKey& k = g_VirtualKeys.keys[6];
    // The arguments are left, top, width and height, and the record stores the far edges: 1 + 3 =
    // 4 and 2 + 4 = 6.
    EXPECT_EQ(k.right, 4);
    EXPECT_EQ(k.bottom, 6);
    EXPECT_EQ(k.key, 66);
    Call("virtual_key_show", {7});
    EXPECT_EQ(k.flags, kVirtualKeyInUse | kVirtualKeyShown);
    Call("virtual_key_hide", {7});
    EXPECT_EQ(k.flags, kVirtualKeyInUse);
    // Room end removes every key.
    g_InputHooks.deleteVirtualKeys();
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 65}), 1);
}

TEST_F(InputBuiltinsTest, BadVirtualKeyHandlesRaiseAndChangeNothing) {
    Call("virtual_key_add", {0, 0, 10, 10, 65});
    g_ErrorState.suppressed = true;
    // A good handle goes first to show that the error flag stays clear on success. Without this
    // the checks in the loop would also pass if every call raised.
    Call("virtual_key_show", {1});
    EXPECT_FALSE(g_ErrorState.errorWhileSuppressed) << "a good handle";
    Call("virtual_key_hide", {1});
    for (const char* name : {"virtual_key_show", "virtual_key_hide", "virtual_key_delete"}) {
        // The valid handles are 1 to 128. The list holds the neighbours on both sides, a negative
        // handle and a value too large for a 32-bit integer.
        for (double handle : {0.0, -1.0, 129.0, 1e12}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(handle));
            // The error state is reset in each round, so an error noted by one call cannot satisfy
            // the check for the next.
            Error_ResetState();
            g_ErrorState.suppressed = true;  // noted, not shown
            Call(name, {handle});
            EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
            // The good key was left in use and hidden. A stray show would add the shown flag and a
            // stray delete would clear the in-use flag, so this one comparison catches both.
            EXPECT_EQ(g_VirtualKeys.keys[0].flags, kVirtualKeyInUse);
        }
    }
}

// A key held by touches: pressed in the first frame, held after, released
// when the touch leaves. Hidden keys react; two touches count once.
TEST_F(InputBuiltinsTest, TouchedVirtualKeyHoldsItsKey) {
    // The key spans x 10 to 109 and y 10 to 59, since the right edge is 10 + 100 = 110 and does
    // not belong to it. The steps touch the first pixel (10, 10), the last one (109, 59) and the
    // first one outside.
    Call("virtual_key_add", {10, 10, 100, 50, 65});  // hidden
    struct Step {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> touches;
        uint8_t held, pressed, released;
    } steps[] = {
        {"touched", {{10, 10}}, 1, 1, 0},
        {"two touches on it", {{20, 20}, {109, 59}}, 1, 0, 0},
        {"slid out past the exclusive edge", {{110, 30}}, 0, 0, 1},
        {"nothing", {}, 0, 0, 0},
    };
    // The rows form one continuous trace and depend on their order. The second row expects no new
    // press because the first already holds the key, and the last shows that a release lasts one
    // frame.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        TouchFrame(s.touches);
        EXPECT_EQ(g_Input.keyHeld[65], s.held);
        EXPECT_EQ(g_Input.keyPressed[65], s.pressed);
        EXPECT_EQ(g_Input.keyReleased[65], s.released);
    }
}

// (The middle button: a touch is itself button 1 of its device.)
TEST_F(InputBuiltinsTest, MouseButtonVirtualKeyPressesFirstAndHoldsFromTheSecondFrame) {
    Call("virtual_key_add", {0, 0, 50, 50, 0});
    // The button is written straight into the record, as virtual_key_add is called here without
    // one. Key code 0 keeps the record from acting as a keyboard key.
    g_VirtualKeys.keys[0].button = 3;
    struct Step {
        bool touched;
        double pressed, held, released;
    } steps[] = {{true, 1, 0, 0}, {true, 0, 1, 0}, {false, 0, 0, 1}};
    for (const Step& s : steps) {
        TouchFrame(s.touched ? std::vector<std::pair<int32_t, int32_t>>{{5, 5}}
                             : std::vector<std::pair<int32_t, int32_t>>{});
        EXPECT_EQ(Real("mouse_check_button_pressed", {3}), s.pressed);
        EXPECT_EQ(Real("mouse_check_button", {3}), s.held);
        EXPECT_EQ(Real("mouse_check_button_released", {3}), s.released);
    }
    g_VirtualKeys.keys[0].button = 6;  // no such button: nothing
    TouchFrame({{5, 5}});
    // Button -1 asks for any button. The touch itself presses button 1 of device 0, so this reads
    // 1 even though the key adds nothing.
    EXPECT_EQ(Real("mouse_check_button_pressed", {-1}), 1) << "only the touch's own button 1";
    EXPECT_EQ(Real("mouse_check_button_pressed", {1}), 1);
}

// The hit test works in GUI space; keys past position 31 and key codes
// outside 1..255 never act.
TEST_F(InputBuiltinsTest, VirtualKeysHitInGuiSpaceOnlyForTouchableKeysAndKeyCodes) {
    g_GraphicsHooks.guiMatrix = [](float* m) {
        for (int i = 0; i < 16; ++i) m[i] = 0;
        m[0] = m[5] = 0.5f;  // GUI = window / 2
        m[10] = m[15] = 1;
    };
    // Forty keys make position 39 a used record. They sit at (1000, 1000), far from the touches
    // below, so only the records edited next can react.
    for (int i = 0; i < 40; ++i) Call("virtual_key_add", {1000, 1000, 1, 1, 65});
    // The copy brings the in-use flags along, but also record 1's index, which is set back to 0.
    g_VirtualKeys.keys[0] = g_VirtualKeys.keys[1];
    g_VirtualKeys.keys[0].index = 0;
    g_VirtualKeys.keys[0].left = 10, g_VirtualKeys.keys[0].right = 20;
    g_VirtualKeys.keys[0].top = 10, g_VirtualKeys.keys[0].bottom = 20;
    g_VirtualKeys.keys[0].key = 66;
    // This key covers the touched point and has a valid key code, so its position past 31 is the
    // one thing that keeps it from acting.
    VirtualKey& far = g_VirtualKeys.keys[39];
    far.left = far.top = 0;
    far.right = far.bottom = 100;
    far.key = 67;
    for (int32_t code : {300, -1, 256}) {
        // The copy at position 1 is within the touchable positions and under the touch, so here
        // the key code alone decides. 256 is the first code past the range.
        g_VirtualKeys.keys[1] = far;
        g_VirtualKeys.keys[1].key = code;
        TouchFrame({{30, 30}});  // GUI (15, 15): key 0, the odd codes and the far key
        EXPECT_EQ(g_Input.keyPressed[66], 1) << "window (30, 30) is GUI (15, 15)";
        EXPECT_EQ(g_Input.keyHeld[67], 0) << "position 39 never becomes pressed";
        // An empty frame lets key 66 go, so the next round sees a fresh press.
        TouchFrame({});
    }
    // Window (15, 15) would lie inside key 0's 10 to 20 square if the GUI matrix were left out, so
    // this touch tells the two spaces apart.
    TouchFrame({{15, 15}});  // GUI (7, 7): outside key 0
    EXPECT_EQ(g_Input.keyHeld[66], 0);
}

TEST_F(InputBuiltinsTest, VirtualKeySaveBlockRoundTripsAndBrokenBlocksChangeNothing) {
    Call("virtual_key_add", {1, 2, 3, 4, 65});
    Call("virtual_key_add", {5, 6, 7, 8, 0});
    Call("virtual_key_show", {2});
    CBuffer buffer(64, BUFFER_GROW, 1);
    BufferValueStream out(&buffer);
    g_SaveLoadHooks.saveVirtualKeys(out);
    // The block is an 8-byte head, with the version at 0 and the count at 4, followed by 44 bytes
    // for each of the 128 records: 8 + 5632 = 5640. The buffer started at 64 bytes, so it must
    // have grown.
    EXPECT_EQ(buffer.m_size >= 8 + 128u * 44, true);
    // The cursor marks the end of what was written; m_size may be larger after growing.
    const uint32_t whole = buffer.m_cursor;
    const VirtualKeyTable saved = g_VirtualKeys;

    // Loads the first size bytes of the block from a fixed buffer, so a short block really ends
    // there. Parsing fills a separate object that is applied only on success, which is why a
    // broken block leaves the table alone. The object is freed either way, and may still be null
    // after a failure.
    auto load = [&](uint32_t size) {
        CBuffer in(int32_t(size), BUFFER_FIXED, 1);
        std::memcpy(in.m_data, buffer.m_data, size);
        BufferValueStream s(&in);
        void* parsed = nullptr;
        const bool ok = g_SaveLoadHooks.parseVirtualKeys(s, &parsed);
        if (ok) g_SaveLoadHooks.applyVirtualKeys(parsed);
        g_SaveLoadHooks.freeVirtualKeys(parsed);
        return ok;
    };
    // Emptying the table first makes the comparison prove that the load brought the keys back.
    g_InputHooks.deleteVirtualKeys();
    ASSERT_TRUE(load(whole));
    EXPECT_EQ(std::memcmp(&g_VirtualKeys.keys, &saved.keys, sizeof saved.keys), 0);

    auto poke = [&](uint32_t at, int32_t v) { std::memcpy(buffer.m_data + at, &v, 4); };
    struct Broken {
        const char* what;
        uint32_t at;
        int32_t value;
        uint32_t size;
    } broken[] = {
        {"another version", 0, 853, whole},
        {"count above 128", 4, 129, whole},
        {"negative count", 4, -1, whole},
        {"records past the end", 4, 128, whole - 10},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.what);
        int32_t old = 0;
        std::memcpy(&old, buffer.m_data + b.at, 4);
        poke(b.at, b.value);
        // The saved block holds key 65 in this record, so 99 survives only if nothing was applied.
        g_VirtualKeys.keys[0].key = 99;
        EXPECT_FALSE(load(b.size));
        EXPECT_EQ(g_VirtualKeys.keys[0].key, 99) << "nothing changed";
        EXPECT_EQ(g_VirtualKeys.count, 128);
        // The old four bytes go back, so each row breaks the block in one way only.
        poke(b.at, old);
    }
}

// ---- mouse ----

TEST_F(InputBuiltinsTest, MouseButtonQueriesByButtonAndDevice) {
    // The second index is the button number less one, so [2][1] is button 2 of device 2.
    g_Input.mouseDown[2][1] = 1;  // device 2 holds the right button
    // Button -1 asks for any button and 0 for none, so 0 reads 1 on an idle device. Device 12 is
    // out of range and answers like an idle one, while the unknown buttons 6 and -2 read 0.
    struct Case {
        double device, button, held;
    } cases[] = {
        {2, 2, 1},  {2, 1, 0},   {2, -1, 1}, {2, 0, 0}, {0, 0, 1},  {0, -1, 0},
        {12, 0, 1}, {12, -1, 0}, {-1, 2, 0}, {2, 6, 0}, {2, -2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real("device_mouse_check_button", {c.device, c.button}), c.held) << c.device << " " << c.button;
    EXPECT_EQ(Real("mouse_check_button", {2}), 0) << "device 0";
    g_Input.mouseReleased[0][2] = 1;
    EXPECT_EQ(Real("mouse_check_button_released", {3}), 1);
    EXPECT_EQ(Real("device_mouse_check_button_pressed", {0, -1}), 0);
}

TEST_F(InputBuiltinsTest, DevicePositionsRawAndInTheRoom) {
    g_Input.deviceX[3] = 40;
    g_Input.deviceY[3] = 70;
    // The two axes are changed differently, so a raw value or a swapped axis would show: 40 * 2 =
    // 80 and 70 + 5 = 75.
    g_CameraHooks.windowToRoom = [](float x, float y, int32_t* rx, int32_t* ry) {
        *rx = int32_t(x) * 2;
        *ry = int32_t(y) + 5;
    };
    EXPECT_EQ(Real("device_mouse_raw_x", {3}), 40);
    EXPECT_EQ(Real("device_mouse_raw_y", {3}), 70);
    EXPECT_EQ(Real("device_mouse_x", {3}), 80);
    EXPECT_EQ(Real("device_mouse_y", {3}), 75);
    for (double d : {-1.0, 10.0}) {
        EXPECT_EQ(Real("device_mouse_raw_x", {d}), 0);
        EXPECT_EQ(Real("device_mouse_x", {d}), 0);
    }
}

// ---- high scores, key map, key queries, clearing ----

TEST_F(InputBuiltinsTest, HighscoresKeepTheirOrderAndEqualScoresGoBelow) {
    Call("highscore_clear", {});
    EXPECT_EQ(Real("highscore_value", {1}), 0);
    Highscore_Add("nil", 0);
    EXPECT_FALSE(g_Highscores.dirty) << "no place has a score below 0";
    // A score takes the first place whose score is lower. B's 100 is not above A's 100 and goes
    // below it; C's 300 then pushes both down.
    Highscore_Add("A", 100);
    Highscore_Add("B", 100);
    Highscore_Add("C", 300);
    EXPECT_TRUE(g_Highscores.dirty);
    const char* names[] = {"C", "A", "B", "<nobody>"};
    for (int place = 1; place <= 4; ++place) {
        RValue name = Call("highscore_name", {double(place)});
        EXPECT_STREQ(RValue_GetStringText(&name), names[place - 1]) << place;
        RValue_Free(&name);
    }
    EXPECT_EQ(Real("highscore_value", {2}), 100);
    // Places run from 1 to 10. Outside them the name is an empty string, whereas an unfilled place
    // inside reads "<nobody>".
    for (double place : {0.0, 11.0, -1.0}) {
        EXPECT_EQ(Real("highscore_value", {place}), 0) << place;
        RValue name = Call("highscore_name", {place});
        EXPECT_STREQ(RValue_GetStringText(&name), "") << place;
        RValue_Free(&name);
    }
    // Nine of these fill places 2 to 10 and push A and B out. The other three find no place below
    // 200 and change nothing.
    for (int i = 0; i < 12; ++i) Highscore_Add("late", 200);
    EXPECT_EQ(g_Highscores.places[9].name, "late") << "the last place drops out";
    EXPECT_EQ(g_Highscores.places[0].name, "C");
}

TEST_F(InputBuiltinsTest, HighscoreFileRoundTripsAndBrokenFilesStopTheReading) {
    HighscoreTable table;
    for (int i = 0; i < kHighscorePlaces; ++i) table.places[i] = {std::string(size_t(i), 'x'), 1000 - i};
    // This name is three characters but five bytes, so a length counted in characters would cut it
    // short.
    table.places[3].name = "\xc3\xa9t\xc3\xa9";  // UTF-8 bytes, not characters
    const std::vector<uint8_t> bytes = Highscore_Encode(table);
    // The 16 bits at offset 4 hold the low half of the total size, lowest byte first.
    EXPECT_EQ(bytes[4] | bytes[5] << 8, int(bytes.size()));
    // The offset is 21: the 8-byte head, 8 bytes for the nameless first entry (length and score),
    // 4 for the next length and 1 for the "x".
    EXPECT_EQ(bytes[8 + 4 + 8 + 1], 0xF0) << "entry 2's name 'x' is padded with 0xF0";
    HighscoreTable back;
    ASSERT_TRUE(Highscore_Decode(bytes.data(), uint32_t(bytes.size()), &back));
    for (int i = 0; i < kHighscorePlaces; ++i) {
        EXPECT_EQ(back.places[i].name, table.places[i].name) << i;
        EXPECT_EQ(back.places[i].score, i == 0 ? 0 : table.places[i].score) << "a nameless entry has no score";
    }

    // Entry 3 (offset of its length) broken in several ways: the entries
    // before it are read, it and the later ones are not.
    const uint32_t third = 8 + 8 + (8 + 4);
    struct Case {
        const char* what;
        int32_t length;
        uint32_t cut;  // bytes kept; 0: all
        bool valid;
    } cases[] = {
        {"negative name length", -8, 0, true},
        {"name longer than 256", 257, 0, true},
        {"name past the end", 200, 0, true},
        {"cut inside the entry", 2, third + 6, false},  // the size field then exceeds the length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> broken(bytes);
        for (int i = 0; i < 4; ++i) broken[third + i] = uint8_t(uint32_t(c.length) >> (8 * i));
        if (c.cut) broken.resize(c.cut);
        HighscoreTable t;
        Highscore_Clear();
        // The target starts as a cleared table, so entries that are not read keep "<nobody>" and
        // score 0. With a bad length, decoding still returns true and keeps the second entry; the
        // cut data is refused before any entry is read.
        t = g_Highscores;
        EXPECT_EQ(Highscore_Decode(broken.data(), uint32_t(broken.size()), &t), c.valid);
        EXPECT_EQ(t.places[1].name, c.valid ? "x" : "<nobody>");
        EXPECT_EQ(t.places[3].name, "<nobody>");
        EXPECT_EQ(t.places[3].score, 0);
    }
    std::vector<uint8_t> badMagic(bytes);
    badMagic[0] ^= 1;
    HighscoreTable t;
    EXPECT_FALSE(Highscore_Decode(badMagic.data(), uint32_t(badMagic.size()), &t));
    std::vector<uint8_t> trailing(bytes);
    // Data longer than its size field is accepted, the opposite of the cut case above.
    trailing.resize(bytes.size() + 7, 0xAA);
    EXPECT_TRUE(Highscore_Decode(trailing.data(), uint32_t(trailing.size()), &t)) << "bytes after the entries";
}

TEST_F(InputBuiltinsTest, KeyMapKeyQueriesWheelAndClearing) {
    Call("keyboard_set_map", {65, 66});
    Call("keyboard_set_map", {300, 1});  // ignored
    EXPECT_EQ(Real("keyboard_get_map", {65}), 66);
    EXPECT_EQ(Real("keyboard_get_map", {300}), 300);
    // The map turns this 65 into 66 by the time the key is read.
    Window_KeyDown(65, false);
    Window_MouseWheel(120);
    Input_OnMouseButtonDown(2, 0, 0);
    Input_Update();
    EXPECT_EQ(Real("keyboard_check_pressed", {66}), 1);
    // Key 1 stands for any key and 0 for no key. Since 66 is pressed, "no key pressed" reads 0,
    // and since nothing was released, "no key released" reads 1.
    EXPECT_EQ(Real("keyboard_check_pressed", {1}), 1);
    EXPECT_EQ(Real("keyboard_check_pressed", {0}), 0);
    EXPECT_EQ(Real("keyboard_check_released", {0}), 1);
    EXPECT_EQ(Real("mouse_wheel_up", {}), 1);
    EXPECT_EQ(Real("mouse_wheel_down", {}), 0);
    Call("keyboard_unset_map", {});
    EXPECT_EQ(Real("keyboard_get_map", {65}), 65);

    Call("keyboard_clear", {66});
    // The window's own down state must be cleared too, or the next update could report the key as
    // held again.
    EXPECT_EQ(g_Input.keyHeld[66] | g_Input.keyPressed[66] | g_WindowInput.down[66], 0);
    g_Input.mouseDown[3][1] = 1;
    Call("mouse_clear", {-1});
    EXPECT_EQ(Real("mouse_check_button", {-1}), 0);
    EXPECT_EQ(g_Input.mouseDown[3][1], 1) << "other devices keep their buttons";
    Input_OnMouseButtonUp(2, 0, 0);
    Input_Update();
    EXPECT_EQ(Real("mouse_check_button_released", {2}), 0) << "a cleared button is let go without a release";

    Window_Char('a');
    Window_KeyDown(67, false);
    Input_Update();
    Call("io_clear", {});
    EXPECT_EQ(g_Input.vars.textLength, 0);
    EXPECT_FALSE(Input_CheckKey(g_Input.keyHeld, 67));
}

}  // namespace
