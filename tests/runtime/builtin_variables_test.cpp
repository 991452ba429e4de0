// The builtin variables through the table the interpreter uses: reads,
// writes with their conversions, read-only refusals and the side effects.
#include <cmath>
#include <cstdio>
#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Frame.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/Switches.h"

using namespace rttest;

namespace {

// The index for access without brackets, as in x rather than alarm[2].
constexpr int32_t kWhole = ARRAY_INDEX_WHOLE_VALUE;

// Starts a room with two instances of one object and reads and writes variables as the first of
// them. With two instances, an event that runs for everyone shows up twice in the log.
class BuiltinVariablesTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        Load(game, LogCode("on_lives", "nolives") + LogCode("on_health", "nohealth") +
                       "[object o_a]\nevent other 6 = on_lives\nevent other 9 = on_health\n"
                       "[room r0]\nwidth = 320\nheight = 200\ninstance o_a 10 20\ninstance o_a 30 40\n");
        ASSERT_TRUE(Start());
        self = g_CurrentRoom->active.head;
        ASSERT_NE(self, nullptr);
        g_log.clear();
    }
    int32_t Slot(const char* name) {
        const int32_t slot = Variable_BuiltIn_Find(name);
        // An unknown name fails the test without stopping it, so the negative slot still goes back
        // to the caller.
        EXPECT_GE(slot, 0) << name;
        return slot;
    }
    double Read(const char* name, int32_t index = kWhole) {
        RValue out = RValue_MakeUndefined();
        EXPECT_TRUE(Variable_BuiltIn_Get(self, Slot(name), index, &out)) << name;
        // References such as id give their index; other kinds go through the usual conversion to a
        // number. The conversion has to come before the free.
        const double d = RValue_GetKind(&out) == VALUE_REF ? Ref_Index(&out) : RValue_ToReal(&out);
        RValue_Free(&out);
        return d;
    }
    uint32_t Kind(const char* name, int32_t index = kWhole) {
        RValue out = RValue_MakeUndefined();
        Variable_BuiltIn_Get(self, Slot(name), index, &out);
        const uint32_t k = RValue_GetKind(&out);
        RValue_Free(&out);
        return k;
    }
    std::string Text(const char* name) {
        RValue out = RValue_MakeUndefined();
        Variable_BuiltIn_Get(self, Slot(name), kWhole, &out);
        // Copied into a std::string before the value is freed. Another kind gives a marker text,
        // so a comparison with the expected string fails visibly.
        std::string t = RValue_GetKind(&out) == VALUE_STRING ? RValue_GetStringText(&out) : "<not a string>";
        RValue_Free(&out);
        return t;
    }
    // Returns the setter's code: the tests below see 0 for a write that was done, 2 for a variable
    // without a setter and 1 for an argument written outside a call. It frees the value, so a
    // string from Str needs no release by the caller.
    int Write(const char* name, RValue value, int32_t index = kWhole) {
        const int r = Variable_BuiltIn_Set(self, Slot(name), index, &value);
        RValue_Free(&value);
        return r;
    }
    int Write(const char* name, double value, int32_t index = kWhole) { return Write(name, RValue_MakeReal(value), index); }
    RValue Str(const char* text) {
        RValue v;
        RValue_InitString(&v, text);
        v.flags = 0;
        return v;
    }

    CInstance* self = nullptr;
};

// Slots are handed out in the order of registration, and the instance variables fill 0 to 91. The
// mark, 92, is therefore the first slot past them; argument0 sits at 94, which puts argument7 at
// 101.
TEST_F(BuiltinVariablesTest, TheGroupsTakeTheirSlotsInOrder) {
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("drawn_by_sequence"), 91);
    EXPECT_EQ(g_BuiltinVariableInstanceMark, 92);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 92);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), 93);
    EXPECT_EQ(Variable_BuiltIn_Find("argument7"), 94 + 7);
    EXPECT_EQ(Variable_BuiltIn_Find("audio_bus_main"), 92 + 100);
}

// Writes a number and reads it back through the same index. Directions wrap into 0 to 360, so -90
// becomes 270 and 720 becomes 0. Alarms cut toward zero, -2.9 to -2, while score rounds halves to
// the even number: 2.5 gives 2 and 3.5 gives 4. The switches differ at one half: room_persistent
// takes 0.5 as false, error_occurred as true.
TEST_F(BuiltinVariablesTest, WritesAndReadsTable) {
    struct Case {
        const char* name;
        int32_t index;
        double written;
        double read;
    };
    // The order of the rows matters where a write is ignored: mouse_button 6 and 0 read 3, and
    // keyboard_key 256 reads 255, because the row before left that value. image_blend -1 comes
    // back as the unsigned 32-bit number.
    const Case cases[] = {
        {"direction", kWhole, -90, 270},  {"direction", kWhole, 720, 0},     {"direction", kWhole, 359.5, 359.5},
        {"alarm", 12, 2.9, 2},            {"alarm", -1, -2.9, -2},           {"visible", kWhole, -1, 1},
        {"visible", kWhole, 0.4, 0},      {"visible", kWhole, 0.6, 1},       {"path_position", kWhole, 1.5, 1},
        {"path_position", kWhole, -0.5, 0}, {"room_persistent", kWhole, 0.5, 0}, {"room_persistent", kWhole, 1.5, 1},
        {"room_persistent", kWhole, -1, 0}, {"score", kWhole, 2.5, 2},       {"score", kWhole, 3.5, 4},
        {"transition_kind", kWhole, 5, 0}, {"room_width", kWhole, 99.6, 100}, {"view_xview", 9, 12.5, 12.5},
        {"view_xport", 3, 7.5, 8},        {"mouse_button", kWhole, 3, 3},    {"mouse_button", kWhole, 6, 3},
        {"mouse_button", kWhole, 0, 3},   {"keyboard_key", kWhole, 255, 255}, {"keyboard_key", kWhole, 256, 255},
        {"image_blend", kWhole, -1, 4294967295.0}, {"error_occurred", kWhole, 0.5, 1}, {"error_occurred", kWhole, 0.4, 0},
    };
    g_CurrentRoom->viewsEnabled = true;
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.name, c.written, c.index), 0) << c.name;
        EXPECT_EQ(Read(c.name, c.index), c.read) << c.name << " <- " << c.written;
    }
    // view_xview with index 9 and without an index both use view 0.
    EXPECT_EQ(Read("view_xview"), 12.5);
    // Read from the room itself, since a getter and setter that agreed on the wrong view would
    // still pass the table.
    EXPECT_EQ(g_CurrentRoom->views[3].portX, 8);
}

TEST_F(BuiltinVariablesTest, ReadOnlyVariablesHaveNoSetter) {
    for (const char* name : {"id", "object_index", "bbox_left", "image_number", "sprite_width", "path_index",
                             "async_load", "delta_time", "argument_count", "instance_count", "fps", "current_time",
                             "game_id", "program_directory", "mouse_x", "event_type", "application_surface",
                             "in_sequence", "room_first", "event_action"}) {
        // The code 2 means there is no setter; the table's own canSet flag must say the same.
        EXPECT_EQ(Write(name, 1), 2) << name;
        EXPECT_EQ(g_BuiltinVariables[Slot(name)].canSet, 0) << name;
    }
}

// Either pair of variables recomputes the other. With y growing downward, hspeed 3 and vspeed -3
// point up and to the right, which is 45 degrees; turning to 180 keeps the speed, about 4.24, and
// makes hspeed its negative.
TEST_F(BuiltinVariablesTest, MotionWritesKeepSpeedAndDirectionInStep) {
    Write("hspeed", 3);
    EXPECT_FLOAT_EQ(Read("direction"), 0);
    EXPECT_FLOAT_EQ(Read("speed"), 3);
    Write("vspeed", -3);
    EXPECT_NEAR(Read("direction"), 45, 1e-4);
    Write("direction", 180);
    EXPECT_NEAR(Read("hspeed"), -Read("speed"), 1e-4);
    const float before = self->direction;
    Write("speed", Read("speed"));  // the same value changes nothing
    // Compared exactly: working the direction out again from hspeed and vspeed could change its
    // last bits.
    EXPECT_EQ(self->direction, before);
}

// Without a path record the getters return fixed defaults. Writing path_speed makes the record,
// and the same reads then return its initial fields, which differ: the scale goes from 1 to 0 and
// the timeline speed from -1 to 1.
TEST_F(BuiltinVariablesTest, PathAndTimelineDefaultsWithoutARecord) {
    ASSERT_EQ(self->path_state, nullptr);
    EXPECT_EQ(Read("path_scale"), 1);
    EXPECT_EQ(Read("timeline_speed"), -1);
    EXPECT_EQ(Read("timeline_position"), -1);
    EXPECT_EQ(Read("path_index"), -1);
    Write("path_speed", 2);
    EXPECT_EQ(Read("path_scale"), 0);
    EXPECT_EQ(Read("timeline_speed"), 1);
    EXPECT_EQ(Read("timeline_position"), 0);
}

// image_single reads -1 while the animation runs. A negative write changes nothing; writing 3
// shows frame 3 and stops the animation by setting image_speed to 0.
TEST_F(BuiltinVariablesTest, ImageSingleAndSpriteSizesThroughTheSpriteSeam) {
    self->image_speed = 1;
    EXPECT_EQ(Read("image_single"), -1);
    self->image_index = 2;
    Write("image_single", -5);
    EXPECT_EQ(self->image_speed, 1);
    EXPECT_EQ(self->image_index, 2);
    Write("image_single", 3);
    EXPECT_EQ(self->image_index, 3);
    EXPECT_EQ(self->image_speed, 0);
    EXPECT_EQ(Read("sprite_width"), 0);
    // Knows sprite 5 alone, at 32 by 16 with its origin at 4, 2. An xscale of -2 therefore gives a
    // width of -64 and an x offset of -8: the sign of the scale is kept.
    g_SpriteHooks.size = [](int32_t sprite, float* w, float* h, float* xo, float* yo) {
        *w = 32;
        *h = 16;
        *xo = 4;
        *yo = 2;
        return sprite == 5;
    };
    self->sprite_index = 5;
    self->image_xscale = -2;
    EXPECT_EQ(Read("sprite_width"), -64);
    EXPECT_EQ(Read("sprite_xoffset"), -8);
}

// The event runs when a value goes from above zero to zero or below, so going from 0 to -1 is
// silent. Lives are whole numbers, so 0.4 becomes 0 and counts as running out; health keeps its
// fraction, so 0.5 does not.
TEST_F(BuiltinVariablesTest, LivesAndHealthRunTheirEventsWhenTheyRunOut) {
    struct Step {
        const char* name;
        double from, to;
        const char* log;
    };
    const Step steps[] = {
        {"lives", 3, 0, "nolives nolives"}, {"lives", 0, -1, ""},          {"lives", 1, 0.4, "nolives nolives"},
        {"health", 100, 0.5, ""},           {"health", 0.5, 0, "nohealth nohealth"},
    };
    for (const Step& s : steps) {
        Write(s.name, s.from);
        // Cleared between the two writes, so that only the second one is judged.
        g_log.clear();
        Write(s.name, s.to);
        EXPECT_EQ(LogText(), s.log) << s.name << " " << s.from << " -> " << s.to;
    }
    EXPECT_EQ(Read("lives"), 0);
}

// Script writes that start motion list the instance for the motion pass;
// the pass takes still ones off.
TEST_F(BuiltinVariablesTest, MotionWritesListTheInstanceForTheMotionPass) {
    // Takes the instances that are standing still off the list first, so that finding self there
    // later is the work of the write.
    Instance_UpdateAllMotion(false);
    ASSERT_FALSE(MotionList_Contains(self));
    struct Case {
        const char* variable;
        double value;
        float dx, dy;
    } const cases[] = {
        {"hspeed", 2, 2, 0}, {"vspeed", -1, 0, -1}, {"speed", 3, 3, 0}, {"gravity", 1, 0, 1}, {"friction", 0.5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // The vspeed row can leave the direction pointing up; speed 3 has to move the instance
        // along x.
        Write("direction", 0);
        Write(c.variable, c.value);
        EXPECT_TRUE(MotionList_Contains(self));
        // Taken after the write, so the difference is the movement of a single pass. Gravity 1
        // moves y by 1 in that pass, while friction lists the instance without moving it.
        const float x = self->x, y = self->y;
        Instance_UpdateAllMotion(false);
        EXPECT_NEAR(self->x, x + c.dx, 1e-4);
        EXPECT_NEAR(self->y, y + c.dy, 1e-4);
        // Back to still: off the list after the next pass.
        Write(c.variable, 0);
        // Clearing the variable is not enough after the gravity row, which has already built up
        // vertical speed.
        Write("speed", 0);
        Instance_UpdateAllMotion(false);
        EXPECT_FALSE(MotionList_Contains(self));
    }
}

// The test is not a plain comparison with zero: 0.4 is refused as if it were 0. An accepted speed
// is not rounded, so 0.6 stays 0.6.
TEST_F(BuiltinVariablesTest, RoomSpeedRefusesNonPositiveSpeeds) {
    Error_ResetState();
    g_ErrorState.headless = true;
    // The refusal is an error that nothing catches: it ends the game.
    EXPECT_EQ(vtest::EndsGame([&] { Write("room_speed", 0.4); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("Trying to set the room speed to a value <= 0."), std::string::npos);
    EXPECT_EQ(Write("room_speed", 0.6), 0);
    EXPECT_DOUBLE_EQ(GameSpeed_Get(), 0.6);
}

// Index 1 is the second instance in the active list. One past the end, a negative index and no
// index at all give the same no-instance value and no error.
TEST_F(BuiltinVariablesTest, InstanceIdWalksTheActiveList) {
    EXPECT_EQ(Read("instance_count"), 2);
    EXPECT_EQ(Read("instance_id", 1), self->room_list_next->id);
    for (int32_t index : {2, -1, kWhole}) EXPECT_EQ(Read("instance_id", index), REF_INDEX_NO_INSTANCE) << index;
}

// The text is kept as at most 1024 code points, not bytes: of 2000 two-byte characters 1024 remain
// and read back as 2048 bytes.
TEST_F(BuiltinVariablesTest, KeyboardTextIsDecodedWithinItsBytes) {
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "\xC3\xA9";
    Write("keyboard_string", Str(many.c_str()));
    EXPECT_EQ(g_InputHooks.variables()->textLength, 1024);
    EXPECT_EQ(Text("keyboard_string").size(), 2048u);
    // Cut and invalid sequences become U+FFFD; nothing is read past the text.
    Write("keyboard_string", Str("a\xE2\x82"));
    // The first two bytes of a three-byte character each become their own U+FFFD, not one for the
    // pair.
    EXPECT_EQ(Text("keyboard_string"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    Write("keyboard_string", Str("\xFF" "b"));
    EXPECT_EQ(Text("keyboard_string"), "\xEF\xBF\xBD" "b");
    // A number is not turned into text here; it leaves the string empty.
    Write("keyboard_string", 5);
    EXPECT_EQ(Text("keyboard_string"), "");
    // The last character is the first code point of the text.
    Write("keyboard_lastchar", Str("\xE2\x82\xAC" "x"));
    EXPECT_EQ(g_InputHooks.variables()->lastChar, 0x20AC);
    EXPECT_EQ(Text("keyboard_lastchar"), "\xE2\x82\xAC");
    Write("keyboard_lastchar", Str(""));
    // Empty text has no first code point, so the earlier character stays.
    EXPECT_EQ(g_InputHooks.variables()->lastChar, 0x20AC);
}

TEST_F(BuiltinVariablesTest, CaptionsDirectoriesAndConstants) {
    EXPECT_EQ(Text("caption_score"), "Score: '");
    Write("caption_lives", Str("Ships: "));
    EXPECT_EQ(Text("caption_lives"), "Ships: ");
    EXPECT_EQ(Text("program_directory").back() == '\\' || Text("program_directory").back() == '/', true);
    EXPECT_TRUE(std::isnan(Read("NaN")));
    EXPECT_TRUE(std::isinf(Read("infinity")));
    EXPECT_EQ(Kind("undefined"), VALUE_UNDEFINED);
    EXPECT_EQ(Kind("pointer_null"), VALUE_PTR);
    EXPECT_EQ(Kind("id"), VALUE_REF);
    // The value is a reference, as the line above checks, and its index is the instance's id.
    EXPECT_EQ(Read("id"), self->id);
    EXPECT_EQ(Read("room_first"), 0);
    EXPECT_EQ(Read("collision_space"), 0);
    self->flags |= INSTFLAG_SPACE2 | INSTFLAG_UI_LAYER;
    EXPECT_EQ(Read("collision_space"), 2);
}

// The array form raises an error and ends the game, while argument3 by name succeeds and gives
// undefined. Writing argument2 raises no error but returns 1.
TEST_F(BuiltinVariablesTest, ArgumentsOutsideTheCallFail) {
    Error_ResetState();
    g_ErrorState.headless = true;
    RValue out = RValue_MakeUndefined();
    EXPECT_EQ(vtest::EndsGame([&] { Variable_BuiltIn_Get(self, Slot("argument"), 3, &out); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("illegal access of argument, argument is not provided to script"),
              std::string::npos);
    EXPECT_TRUE(Variable_BuiltIn_Get(self, Slot("argument3"), kWhole, &out));
    EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED);
    EXPECT_EQ(Write("argument2", 5), 1);
}

// Updates of builtin variables as games write them (x = x + dx, y = y - 2,
// hspeed = hspeed + vspeed, x > 40 ...) give the same instances, side effects
// included (speed and direction kept in step, the bounding box and motion
// list marks, the general path of depth), whether the interpreter runs them
// as fused sequences or one instruction at a time.
TEST(BuiltinVariableUpdates, FusedAndOneByOneLeaveTheSameInstances) {
    // Create sets the step sizes, with dx 7 and g 1.5; step updates each variable once and logs n,
    // the running sum of x. The second instance has x 37 after its first step and passes 40 on the
    // next, so the branch that resets x is taken as well as skipped.
    const std::string game =
        "[code create]\n"
        "push.i.e 7\npop.v.i self.$dx$\npush.d 0.75\nconv.d.v\npop.v.v self.$k$\npush.i.e 15\npop.v.i self.$turn$\n"
        "push.d 0.125\nconv.d.v\npop.v.v self.$fade$\npush.i.e 0\npop.v.i self.$n$\npush.i.e 1\npop.v.i self.$vspeed$\n"
        "push.d 1.5\nconv.d.v\npop.v.v global.$g$\n\n"
        "[code step]\n"
        "push.v self.$x$\npush.v self.$dx$\nadd.v.v\npop.v.v self.$x$\n"
        "push.v self.$y$\npush.i.e 2\nsub.i.v\npop.v.v self.$y$\n"
        "push.v self.$hspeed$\npush.v self.$vspeed$\nadd.v.v\npop.v.v self.$hspeed$\n"
        "push.v self.$speed$\npush.v self.$k$\nmul.v.v\npop.v.v self.$speed$\n"
        "push.v self.$direction$\npush.v self.$turn$\nsub.v.v\npop.v.v self.$direction$\n"
        "push.v self.$image_alpha$\npush.v self.$fade$\nsub.v.v\npop.v.v self.$image_alpha$\n"
        "push.v self.$image_index$\npush.i.e 1\nadd.i.v\npop.v.v self.$image_index$\n"
        "push.v self.$image_xscale$\npush.v global.$g$\nmul.v.v\npop.v.v self.$image_xscale$\n"
        "push.v self.$depth$\npush.i.e 1\nsub.i.v\npop.v.v self.$depth$\n"
        "push.v self.$n$\npush.v self.$x$\nadd.v.v\npop.v.v self.$n$\n"
        "push.v self.$x$\npush.i.e 40\nset.i.v gt\nbf done\npush.i.e 0\npop.v.i self.$x$\ndone:\n"
        "push.v self.$n$\ncall.i t_log_num(1)\npopz.v\n\n"
        "[object o]\nevent create = create\nevent step 0 = step\n\n"
        "[room r0]\nwidth = 320\nheight = 200\ninstance o 10 20\ninstance o 30 40\n";
    // Plays six frames under one setting and returns everything observed as text. The switch is
    // set before the load so that loading and running see the same value.
    auto run = [&](bool fused) {
        g_VMFuseSequences = fused;
        LoadedGame loaded;
        Load(loaded, game);
        EXPECT_TRUE(Start());
        g_log.clear();
        std::string state;
        char line[512];
        for (int frame = 0; frame < 6; ++frame) {
            EXPECT_TRUE(Frame());
            Instance_UpdateAllMotion(false);
            for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) {
                // The %a format writes floating-point numbers exactly, so a difference in the last
                // bit makes the two texts differ.
                std::snprintf(line, sizeof line, "%a %a %a %a %a %a %a %a %a %a %x %d\n", i->x, i->y, i->hspeed,
                              i->vspeed, i->speed, i->direction, i->image_alpha, i->image_index, i->image_xscale,
                              i->depth, i->flags, MotionList_Contains(i) ? 1 : 0);
                state += line;
            }
        }
        state += LogText();
        // There is no fixture here to unload the game, and it has to go before loaded, which holds
        // its bytes, leaves scope.
        Unload();
        // Later tests expect fused sequences to be on.
        g_VMFuseSequences = true;
        return state;
    };
    const std::string unfused = run(false);
    EXPECT_EQ(run(true), unfused);
    // Guards against two runs that agree because nothing happened. The log follows the last line
    // break and starts with n of both instances after one step: 0 + 10 + 7 = 17 and 0 + 30 + 7 =
    // 37.
    EXPECT_EQ(unfused.substr(unfused.rfind('\n') + 1, 6), "17 37 ") << unfused;
}

}  // namespace
