// Gamepads without a back end: the mapping text and its evaluation, the
// mapping database and its files, the pad record's reading rules and
// connection events, and the script constants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GamepadTestSupport.h"
#include "core/DebugOutput.h"
#include "input/gamepad/Gamepad.h"
#include "input/gamepad/GamepadBuiltins.h"
#include "input/gamepad/GamepadMapping.h"
#include "io/FileArea.h"

namespace fs = std::filesystem;

namespace {

// The debug sink's callback captures nothing, so it finds the running test's log through this
// pointer.
std::string* g_log = nullptr;

// Gives each test an empty mapping database and collects debug output in log, so the tests can
// check the messages as well as the results.
class GamepadMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        GamepadMapping_ClearDatabase();
        DebugOutput_ResetSinks();
        g_log = &log;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_DebugOutputSinks.callback = [](const char* text) { *g_log += text; };
    }
    // The sinks are reset before the pointer is cleared, because the callback writes through g_log
    // without checking it.
    void TearDown() override {
        GamepadMapping_ClearDatabase();
        DebugOutput_ResetSinks();
        g_log = nullptr;
    }
    std::string log;
};

using MappingPtr = std::unique_ptr<GamepadMapping>;
// Takes ownership of the parsed mapping. Text that cannot be parsed gives null, which the tests
// check as false.
MappingPtr Parse(const char* text) { return MappingPtr(GamepadMapping_Parse(text)); }

// One standard input's value from raw arrays of 6 axes, 12 buttons, 1 hat.
struct Raw {
    float axes[6] = {};
    float buttons[12] = {};
    int32_t hats[1] = {};
};
// The counts passed along are the real array sizes, so an entry such as a7 asks for an axis the
// device does not have and must read 0.
float Value(const GamepadMapping* m, int32_t input, const Raw& raw) {
    return getMappedPadValueForMappingInput(m, input, raw.axes, 6, raw.buttons, 12, raw.hats, 1);
}

TEST_F(GamepadMappingTest, MappedValuesFollowTheEntryKinds) {
    // With "-a0" only the negative half counts: -1 gives 1, while 0 and 1 give 0. A trigger on a
    // whole axis is moved from -1..1 to 0..1, so -1 gives 0 and 0 gives 0.5. A "~" turns the axis
    // round, so a trigger at 1 reads 0.
    struct Case {
        const char* fields;
        int32_t input;
        int axis;  // raw axis set (-1 none)
        float axisValue;
        // Two buttons can share one stick axis, one for each direction. With both down, 1 and -1
        // cancel to 0.
        std::vector<int> buttons;
        // The number after the point in "h0.1" is a bit mask: hat value 9 contains bit 1 and reads
        // 1, value 2 does not and reads 0.
        int32_t hat;
        float expected;
    } cases[] = {
        {"dpleft:-a0", MI_DPLEFT, 0, 0.0f, {}, 0, 0.0f},
        {"dpleft:-a0", MI_DPLEFT, 0, -1.0f, {}, 0, 1.0f},
        {"dpleft:-a0", MI_DPLEFT, 0, 1.0f, {}, 0, 0.0f},
        {"lefttrigger:a2", MI_LEFTTRIGGER, 2, -1.0f, {}, 0, 0.0f},
        {"lefttrigger:a2", MI_LEFTTRIGGER, 2, 0.0f, {}, 0, 0.5f},
        {"lefttrigger:a2~", MI_LEFTTRIGGER, 2, 1.0f, {}, 0, 0.0f},
        {"+rightx:b9,-rightx:b4", MI_RIGHTX, -1, 0, {}, 0, 0.0f},
        {"+rightx:b9,-rightx:b4", MI_RIGHTX, -1, 0, {9}, 0, 1.0f},
        {"+rightx:b9,-rightx:b4", MI_RIGHTX, -1, 0, {4}, 0, -1.0f},
        {"+rightx:b9,-rightx:b4", MI_RIGHTX, -1, 0, {4, 9}, 0, 0.0f},
        {"leftx:a0", MI_LEFTX, 0, -0.25f, {}, 0, -0.25f},
        {"leftx:a7", MI_LEFTX, 0, -1.0f, {}, 0, 0.0f},  // past the device's axes
        {"lefty:a1", MI_LEFTX, 0, -1.0f, {}, 0, 0.0f},  // leftx unmapped
        {"dpup:h0.1", MI_DPUP, -1, 0, {}, 9, 1.0f},
        {"dpup:h0.1", MI_DPUP, -1, 0, {}, 2, 0.0f},
        {"a:b3", MI_A, -1, 0, {3}, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " input " + std::to_string(c.input));
        // A mapping needs a GUID and a name before its fields, so "g,n," stands in for both.
        MappingPtr m = Parse((std::string("g,n,") + c.fields).c_str());
        ASSERT_TRUE(m);
        Raw raw;
        if (c.axis >= 0) raw.axes[c.axis] = c.axisValue;
        for (int b : c.buttons) raw.buttons[b] = 1.0f;
        raw.hats[0] = c.hat;
        EXPECT_FLOAT_EQ(Value(m.get(), c.input, raw), c.expected);
    }
}

TEST_F(GamepadMappingTest, ParsingKeepsWhatItCanAndSaysWhatItCannot) {
    EXPECT_FALSE(Parse("03000000c82d00000531000000000000 no commas"));
    // Two commas are needed, one after the GUID and one after the name; this text has one.
    EXPECT_FALSE(Parse("guid,name only"));
    MappingPtr plain = Parse("g,n,a:b1,platform:Windows");
    MappingPtr trailing = Parse("g,n,a:b1,platform:Windows,");
    ASSERT_TRUE(plain && trailing);
    EXPECT_EQ(plain->ToString(), trailing->ToString());
    EXPECT_EQ(Parse("g,n,platform:LINUX")->platform, MAPPING_PLATFORM_LINUX);
    // An unknown platform name falls back to Windows, and the line above shows that known names
    // match in any case.
    EXPECT_EQ(Parse("g,n,platform:Amiga")->platform, MAPPING_PLATFORM_WINDOWS);

    // The parses above may have written messages; the checks below should see this one's alone.
    log.clear();
    // A bad field is skipped and reading goes on, so start:b6 is still taken after four bad ones.
    // A field without a colon stops the reading for good, and back:b7 behind it is lost.
    MappingPtr m = Parse("g,n,foo:b1,a:x3,b:b2, x:b4,y: b5,start:b6,rest without colon,back:b7");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->inputs[MI_A].type, MAPPING_NONE) << "a bad value leaves the input unset";
    EXPECT_EQ(m->inputs[MI_B].index, 2);
    EXPECT_EQ(m->inputs[MI_X].type, MAPPING_NONE) << "a space makes the key unknown";
    EXPECT_EQ(m->inputs[MI_Y].type, MAPPING_NONE);
    EXPECT_EQ(m->inputs[MI_START].index, 6);
    EXPECT_EQ(m->inputs[MI_BACK].type, MAPPING_NONE) << "a field without a colon ends the reading";
    EXPECT_NE(log.find("Unable to parse gamepad mapping value - x3"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to parse gamepad mapping value -  b5"), std::string::npos) << log;
    EXPECT_EQ(log.find("foo"), std::string::npos) << "unknown keys are ignored quietly";
}

// Raw numbers too large for the field are refused, not wrapped.
TEST_F(GamepadMappingTest, OverlongNumbersAreRefused) {
    // 4294967297 is 2^32 + 1 and would wrap round to button 1, while 2147483647 is the largest
    // 32-bit value and is kept. The hat mask and a number before "~" get the same check.
    MappingPtr m = Parse("g,n,a:b4294967297,b:b2147483647,dpup:h0.4294967297,x:a99999999999999999999~");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->inputs[MI_A].type, MAPPING_NONE);
    EXPECT_EQ(m->inputs[MI_A].index, -1);
    EXPECT_EQ(m->inputs[MI_B].index, 2147483647);
    EXPECT_EQ(m->inputs[MI_DPUP].type, MAPPING_NONE);
    EXPECT_EQ(m->inputs[MI_X].type, MAPPING_NONE);
    EXPECT_NE(log.find("Unable to parse gamepad mapping value - b4294967297"), std::string::npos) << log;
}

TEST_F(GamepadMappingTest, TextIsWrittenPlatformFirstInTableOrderAndReadsBack) {
    // The fields are given out of order on purpose. In the written text the platform comes first
    // and the signed half entries, -leftx and +lefty, come last.
    MappingPtr m = Parse("abc,Pad,y:b3,b:b1,a:b0,-leftx:b7,+lefty:a1~,dpup:h0.1,lefttrigger:-a2,platform:android");
    ASSERT_TRUE(m);
    const std::string text = m->ToString();
    EXPECT_EQ(text, "abc,Pad,platform:android,a:b0,b:b1,y:b3,lefttrigger:-a2,dpup:h0.1,-leftx:b7,+lefty:a1~,");
    MappingPtr again = Parse(text.c_str());
    // Writing the reread mapping gives the same text, so reading loses nothing that writing puts
    // out.
    EXPECT_EQ(again->ToString(), text);
}

TEST_F(GamepadMappingTest, NewestWindowsMappingForAGuidWins) {
    // A lower bound, so entries can be added to the built-in list without touching this test.
    EXPECT_GE(GamepadMapping_LoadBuiltIn(), 4);
    const GamepadMapping* adapter = GamepadMapping_Find("03000000C82D00000531000000000000");
    ASSERT_TRUE(adapter) << "looked up ignoring case";
    EXPECT_EQ(adapter->name, "8BitDo Adapter 2");
    EXPECT_TRUE(GamepadMapping_Find("030000004c0500006802000000000000"));
    GamepadMapping_AddString("0300000001,Older,a:b1,platform:Windows");
    GamepadMapping_AddString("0300000001,Newer,a:b2,platform:Windows");
    // The Linux entry is added last, so a lookup that took the newest entry without looking at the
    // platform would return it instead of "Newer".
    GamepadMapping_AddString("0300000001,Linux one,a:b3,platform:Linux");
    ASSERT_TRUE(GamepadMapping_Find("0300000001"));
    EXPECT_EQ(GamepadMapping_Find("0300000001")->name, "Newer");
    EXPECT_FALSE(GamepadMapping_Find("0300000002"));
    log.clear();
    EXPECT_FALSE(GamepadMapping_AddString("broken"));
    EXPECT_NE(log.find("Unable to parse mapping string - broken\n"), std::string::npos);
}

TEST_F(GamepadMappingTest, MappingFilesAddEveryLineWhateverTheLineEnds) {
    static int serial = 0;
    // The process id and the counter keep runs side by side, and repeats in one process, out of
    // each other's directory.
    const fs::path root =
        fs::temp_directory_path() / ("vorrel_pads_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(root / "save");
    fs::create_directories(root / "bin");
    FileArea_SetProgramDirectory((root / "bin").string().c_str());
    FileArea_SetSaveDirectory(((root / "save").string() + "/").c_str());
    WorkingDirectory_Init((root / "bin" / "data.win").string().c_str());
    {
        // Binary mode keeps the mix of line ends exactly as written, and the inner block closes
        // the file before it is loaded.
        std::ofstream f(root / "save" / "pads.txt", std::ios::binary);
        f << "# a comment\r\n0300000001,First,a:b1\r\n\r\nno commas here\r\n0300000001,Second,a:b2\r\n"
             "0300000003,Last line unended,a:b3";
    }
    // Three lines count: both entries for 0300000001 and the last one, which has no line end. The
    // comment, the blank line and the line without commas do not.
    EXPECT_EQ(GamepadMapping_LoadFile("pads.txt"), 3);
    EXPECT_EQ(GamepadMapping_Find("0300000001")->name, "Second");
    EXPECT_TRUE(GamepadMapping_Find("0300000003"));
    EXPECT_NE(log.find("Unable to parse mapping string - no commas here\n"), std::string::npos) << log;
    EXPECT_EQ(GamepadMapping_LoadFile("missing.txt"), 0);
    // The file area is reset before the directory is removed, so later tests do not look in a
    // place that is gone.
    FileArea_Reset();
    fs::remove_all(root);
}

// ---- the pad record ----

class GamepadRecordTest : public GamepadMappingTest {
protected:
    // Builds four pads of 16 buttons and 4 axes in slots 0 to 3 and leaves their release to
    // Gamepad_FreeSlots. Taking the events at the end empties the list, so a test sees only what
    // it caused.
    void SetUp() override {
        GamepadMappingTest::SetUp();
        Gamepad_FreeSlots();
        Gamepad_SetCount(4);
        for (int i = 0; i < 4; ++i) Gamepad_SetSlot(i, new CGamepad(16, 4));
        TakePadEvents();
    }
    // The slots go first and the events after them, so anything posted while freeing is dropped
    // too.
    void TearDown() override {
        Gamepad_FreeSlots();
        TakePadEvents();
        GamepadMappingTest::TearDown();
    }
};

TEST_F(GamepadRecordTest, AxisValuesStretchThePastTheDeadZone) {
    CGamepad pad(2, 2);
    // Past the dead zone the rest of the range is stretched back to 0..1: (0.625 - 0.25) / (1 -
    // 0.25) = 0.5. The reversed flag changes the sign, so -0.625 gives the same 0.5. Values inside
    // the dead zone and codes past the axes read 0.
    struct Case {
        float deadZone, raw;
        int32_t code;
        float expected;
    } cases[] = {
        {0.25f, 0.625f, 0, 0.5f},
        {0.25f, -0.625f, 0 | kGamepadReversed, 0.5f},
        {0.25f, 0.2f, 0, 0.0f},
        {1.0f, 1.0f, 0, 1.0f},
        {1.0f, -1.0f, 0, -1.0f},
        {0.0f, -0.3f, 0, -0.3f},
        {0.0f, 0.3f, 1 | kGamepadReversed, 0.0f},  // axis 1 rests at 0
        {0.0f, 0.3f, 7, 0.0f},                     // past the axes
        {0.0f, 0.3f, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deadZone) + " " + std::to_string(c.raw) + " code " + std::to_string(c.code));
        pad.axisDeadZone = c.deadZone;
        pad.axes[0] = c.raw;
        const float v = pad.GetAxisValue(c.code);
        // With a dead zone of 1 the stretch would divide 0 by 0, so full deflection has to come
        // out as 1 or -1 and not as NaN.
        EXPECT_FALSE(std::isnan(v));
        EXPECT_NEAR(v, c.expected, 1e-6f);
    }
    pad.buttons[1] = 0.75f;
    pad.axisDeadZone = 0.9f;
    // In GetAxisValue the other-kind flag makes the code a button index, and in IsButtonDown an
    // axis index. Index 2 is past this pad's two buttons and reads 0.
    EXPECT_FLOAT_EQ(pad.GetAxisValue(1 | kGamepadOtherKind), 0.75f) << "a button's value, no dead zone";
    EXPECT_FLOAT_EQ(pad.GetAxisValue(2 | kGamepadOtherKind), 0.0f);
}

TEST_F(GamepadRecordTest, ButtonsAndAxisHalvesCountFromTheThreshold) {
    CGamepad pad(2, 1);
    pad.buttons[0] = 0.5f;
    pad.axes[0] = -0.7f;
    // The negative half of an axis counts as a button by its size: -0.7 is 0.7 on this half, at or
    // above the 0.5 threshold, and nothing on the positive half.
    const int32_t negativeHalf = 0 | kGamepadOtherKind | kGamepadNegativeHalf;
    const int32_t positiveHalf = 0 | kGamepadOtherKind;
    EXPECT_TRUE(pad.IsButtonDown(0)) << "0.5 is down at threshold 0.5";
    EXPECT_FALSE(pad.IsButtonDown(1));
    EXPECT_FALSE(pad.IsButtonDown(2));
    EXPECT_FALSE(pad.IsButtonDown(-5));
    EXPECT_TRUE(pad.IsButtonDown(negativeHalf));
    EXPECT_FALSE(pad.IsButtonDown(positiveHalf));
    EXPECT_FALSE(pad.IsButtonDown(3 | kGamepadOtherKind)) << "past the axes";
    // The dead zone applies before the threshold: 0.7 is above 0.5 but inside 0.8.
    pad.axisDeadZone = 0.8f;
    EXPECT_FALSE(pad.IsButtonDown(negativeHalf)) << "inside the dead zone";
    pad.buttonThreshold = 0.0f;
    // The comparison includes the threshold itself, so a released button's 0 reaches a threshold
    // of 0.
    EXPECT_TRUE(pad.IsButtonDown(1)) << "threshold 0: released buttons read down";
}

TEST_F(GamepadRecordTest, ConnectionChangesPostOneEventAndLossClearsValues) {
    CGamepad* pad = Gamepad_Slot(2);
    pad->SetConnected(true);
    // An event is posted only when the state changes, so four calls leave two events.
    pad->SetConnected(true);
    pad->buttons[12] = 1.0f;
    pad->axes[1] = 0.5f;
    pad->SetConnected(false);
    pad->SetConnected(false);
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 2", "lost 2"}));
    EXPECT_FALSE(pad->IsButtonDown(12));
    EXPECT_FLOAT_EQ(pad->axes[1], 0.0f);
    // A pad that is in no slot reports -1 as its number.
    CGamepad loose(1, 1);
    loose.SetConnected(true);
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered -1"}));
    Gamepad_Slot(0)->SetConnected(true);
    // The connection's own event is taken away first, so the one checked below can come only from
    // Gamepad_Rediscover. The other slots are not connected and post nothing.
    TakePadEvents();
    Gamepad_Rediscover();
    EXPECT_EQ(TakePadEvents(), (std::vector<std::string>{"discovered 0"}));
}

TEST_F(GamepadRecordTest, ResizeKeepsValuesThatFitAndZeroesTheRest) {
    CGamepad pad(2, 2);
    pad.buttons = {0.25f, 1.0f};
    pad.axes = {-1.0f, 0.5f};
    // The arguments are buttons, then axes: the buttons grow from 2 to 4 and the axes shrink from
    // 2 to 1. The previous-frame buttons must grow with them, so that both lists cover the same
    // indices.
    pad.Resize(4, 1);
    EXPECT_EQ(pad.buttonCount, 4);
    EXPECT_EQ(pad.buttons, (std::vector<float>{0.25f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(pad.buttonsPrevious.size(), 4u);
    EXPECT_EQ(pad.axes, (std::vector<float>{-1.0f}));
}

TEST_F(GamepadRecordTest, FindMappingKeepsTheGuidTextAndTheNewestEntry) {
    GamepadMapping_AddString("03000000c82d00000531000000000000,Old,a:b1,platform:Windows");
    GamepadMapping_AddString("03000000c82d00000531000000000000,New,a:b2,platform:Windows");
    // The 16 bytes are written in order as lowercase hex, two digits each, which gives the GUID
    // text of the entries above.
    const uint8_t guid[16] = {3, 0, 0, 0, 0xC8, 0x2D, 0, 0, 0x05, 0x31, 0, 0, 0, 0, 0, 0};
    CGamepad pad(1, 1);
    // The pad starts with another mapping, so the test shows that FindMapping replaces it when an
    // entry is found.
    pad.SetMapping(GamepadMapping_Parse("x,Own,a:b0"), true);
    pad.FindMapping(guid);
    EXPECT_EQ(pad.guidText, "03000000c82d00000531000000000000");
    ASSERT_TRUE(pad.mapping);
    EXPECT_EQ(pad.mapping->name, "New");
    const uint8_t other[16] = {5};
    log.clear();
    pad.FindMapping(other);
    // A failed lookup also drops the mapping found before, so a pad does not keep another device's
    // layout.
    EXPECT_FALSE(pad.mapping);
    EXPECT_NE(log.find("No gamepad mapping found for GUID 05000000000000000000000000000000\n"), std::string::npos);
}

TEST(GamepadConstants, ConstantsNameEachPadKindsOwnIndices) {
    // The rows follow two tables: pads 0 to 3 use the XInput order and pads from 4 up the standard
    // one. A constant of the wrong sort gives button -1 or axis 0 on the first group, but passes
    // unchanged on the second. Constant 40000, for instance, gives -1 and 0 on pad 0 and stays
    // 40000 on pad 6.
    struct Case {
        int32_t pad, constant, button, axis;
    } cases[] = {
        {0, 32769, 12, 0},     // a / leftx
        {4, 32769, 0, 32769},  // a on a standard pad; not an axis constant there
        {0, 32786, -1, 1 | kGamepadReversed},
        {4, 32786, 32786, 1},
        {3, 32788, -1, 3 | kGamepadReversed},
        {0, 32799, -1, 0},  // guide: no XInput button
        {5, 32799, 16, 32799},
        {1, 32777, 5, 0},  // back
        {1, 32778, 4, 0},  // start
        {2, 32784, 3, 0},  // dpright
        {4, 32810, 27, 32810},
        {0, 7, 7, 7},  // raw indices pass
        {9, 4096 + 2, 4096 + 2, 4096 + 2},
        {0, 40000, -1, 0},
        {6, 40000, 40000, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pad " + std::to_string(c.pad) + " constant " + std::to_string(c.constant));
        // Each constant goes through both functions, since a script may hand an axis constant to a
        // button query or the reverse.
        EXPECT_EQ(Gamepad_ButtonConstantToIndex(c.pad, c.constant), c.button);
        EXPECT_EQ(Gamepad_AxisConstantToIndex(c.pad, c.constant), c.axis);
    }
}

}  // namespace
