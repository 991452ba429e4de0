// The display, window, mouse, timing and vector-sprite builtins on the test
// host: state set and read back, the fixed results of the other platforms'
// builtins, the antialias byte rule, the timing-method rule, centring, the
// visible rectangles and the vector-sprite cache's limit.
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameHeader.h"
#include "graphics/DisplayBuiltins.h"
#include "graphics/VectorSpriteCache.h"
#include "host/GraphicBuiltinsFixture.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "platform/host/HostWindow.h"
#include "runtime/Game.h"
#include "runtime/InputHooks.h"

namespace {

// A call with one text argument.
void CallWithText(const char* name, const char* text) {
    // The helper keeps hold of both the text argument and the result and frees them once the call
    // is over, so a test gets nothing back and has nothing to release.
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    RValue r = Call(name, {v});
    RValue_Free(&v);
    RValue_Free(&r);
}

// The builtins write to process-wide state, so the fixture copies the shared block, the options,
// the input hooks and the draw flag before each test and puts them back after it. Each test starts
// with an open window of 320 by 200, a size the visible-rectangle test counts on.
class DisplayBuiltinsTest : public GraphicBuiltinsTest {
protected:
    void SetUp() override {
        GraphicBuiltinsTest::SetUp();
        // The copies are taken before Window_Create, so whatever opening the window writes to
        // these globals is undone as well.
        savedBlock = SharedBlock();
        savedOptions = g_GameOptions;
        savedInput = g_InputHooks;
        savedDrawEnabled = g_Game.drawEnabled;
        // The cache is global and the tests below compare its sizes exactly, so an entry left by
        // an earlier test would spoil their sums.
        VectorSpriteCache_Reset();
        WindowCreateRequest request;
        request.width = 320;
        request.height = 200;
        // A fatal failure here makes the test framework skip the test body but still run TearDown,
        // so the clean-up also has to cope with a window that was not created.
        ASSERT_TRUE(Window_Create(request));
    }
    void TearDown() override {
        // The window goes before the saved block returns. The other way round, anything the
        // destruction writes to the block would be carried into the next test.
        Window_Destroy();
        VectorSpriteCache_Reset();
        SharedBlock() = savedBlock;
        g_GameOptions = savedOptions;
        g_InputHooks = savedInput;
        g_Game.drawEnabled = savedDrawEnabled;
        // Pacing is set to true rather than restored from a copy, because the timing-method test
        // switches it and the next test should find it on.
        g_GameClock.pacing = true;
        GraphicBuiltinsTest::TearDown();
    }
    SharedVorrelBlock savedBlock{};
    GameOptions savedOptions;
    InputHooks savedInput{};
    bool savedDrawEnabled = true;
};

// Two builtins are neighbours when their indices differ by one, so walking a list of names proves
// both that each one is registered and that nothing sits between them. A builtin added inside
// either run has to be added at the same place in the list here.
TEST_F(DisplayBuiltinsTest, TheDisplayRunAndTheVectorSpriteRunAreRegisteredInTheGroupsOrder) {
    const std::vector<const char*> display = {
        "display_get_width", "display_get_height", "display_get_frequency", "display_get_orientation", "display_reset",
        "display_mouse_get_x", "display_mouse_get_y", "display_mouse_set", "draw_enable_drawevent",
        "display_set_windows_alternate_sync", "display_set_ui_visibility", "display_set_timing_method",
        "display_get_timing_method", "display_set_sleep_margin", "display_get_sleep_margin", "window_set_visible",
        "window_get_visible", "window_set_fullscreen", "window_get_fullscreen", "window_set_showicons",
        "window_get_showicons", "window_set_stayontop", "window_get_stayontop", "window_set_sizeable",
        "window_get_sizeable", "window_set_showborder", "window_get_showborder", "window_set_caption",
        "window_get_caption", "window_set_cursor", "window_get_cursor", "window_set_color", "window_set_colour",
        "window_get_color", "window_get_colour", "window_enable_borderless_fullscreen",
        "window_get_borderless_fullscreen", "window_set_min_width", "window_set_max_width", "window_set_min_height",
        "window_set_max_height", "window_set_position", "window_set_size", "window_set_rectangle", "window_center",
        "window_default", "window_get_x", "window_get_y", "window_get_width", "window_get_height",
        "window_get_visible_rects", "window_minimise", "window_minimize", "window_restore", "window_mouse_get_x",
        "window_mouse_get_y", "window_mouse_set", "window_mouse_set_locked", "window_mouse_get_locked",
        "window_mouse_get_delta_x", "window_mouse_get_delta_y", "window_view_mouse_get_x", "window_view_mouse_get_y",
        "window_view_mouse_set", "window_views_mouse_get_x", "window_views_mouse_get_y", "window_views_mouse_set",
        // the next run begins
        "screen_save"};
    // The count is the 67 names of the run plus the first name of the next one, which pins the end
    // of the run. It guards the list itself against a name lost in an edit.
    ASSERT_EQ(display.size(), 68u);
    // This list starts with the last name of the run before, so the first vector-sprite builtin is
    // tied to its neighbour too.
    const std::vector<const char*> vector = {"surface_save_part",  // the run before (skeletons not built)
                                             "draw_enable_swf_aa",
                                             "draw_set_swf_aa_level",
                                             "draw_get_swf_aa_level",
                                             "draw_enable_svg_aa",
                                             "draw_set_svg_aa_level",
                                             "draw_get_svg_aa_level",
                                             "vector_sprite_cache_limit",
                                             "vector_sprite_cache_prune_fraction",
                                             "vector_sprite_cache_prune_age",
                                             "vector_sprite_cache_get_limit",
                                             "vector_sprite_cache_get_prune_fraction",
                                             "vector_sprite_cache_get_prune_age",
                                             "vector_sprite_cache_get_used",
                                             "vector_sprite_cache_get_max_used",
                                             "vector_sprite_cache_get_oldest_entry_age"};
    for (const auto* run : {&display, &vector}) {
        // A value of -1 marks the start of a list: the first name may have any index, and only the
        // names after it are compared with the one before.
        int32_t previous = -1;
        for (const char* name : *run) {
            int32_t index = -1;
            // The check is fatal because without a valid index the comparisons for this name and
            // the next would mean nothing.
            ASSERT_TRUE(Function_Find(name, &index)) << name;
            if (previous >= 0) {
                EXPECT_EQ(index, previous + 1) << name;
            }
            previous = index;
        }
    }
    // British and American spellings share one function.
    int32_t a = -1, b = -1;
    // Both lookups must succeed before the entries are fetched below; otherwise an index of -1
    // would be passed to Function_GetEntry.
    ASSERT_TRUE(Function_Find("window_minimise", &a) && Function_Find("window_minimize", &b));
    EXPECT_EQ(Function_GetEntry(a)->function, Function_GetEntry(b)->function);
}

TEST_F(DisplayBuiltinsTest, OtherPlatformsBuiltinsGiveTheirFixedResults) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double result;
    } cases[] = {
        {"display_get_orientation", {}, 0},    {"display_set_windows_alternate_sync", {1}, 0},
        {"display_set_ui_visibility", {1}, 0}, {"window_get_visible", {}, 1},
        {"window_get_showicons", {}, 0},       {"window_get_stayontop", {}, 0},
        {"window_get_sizeable", {}, 0},
    };
    // The setters run before the table is read. The telling one is window_set_visible: it is given
    // 0 and the getter must still answer 1, so the answer is fixed and not stored.
    for (const char* setter :
         {"window_set_visible", "window_set_showicons", "window_set_stayontop", "window_set_sizeable"})
        Real(setter, {0});
    for (const Case& c : cases) EXPECT_EQ(Real(c.name, c.args), c.result) << c.name;
    // The setters above changed nothing.
    EXPECT_EQ(Real("window_get_visible", {}), 1);
}

TEST_F(DisplayBuiltinsTest, StateSetIsReadBack) {
    // The value and the expected result differ where the builtin alters the number. A colour loses
    // its top byte on reading, so 0x7F123456 gives 0x123456. Antialias levels and the prune
    // fraction are held between 0 and 1, so 3 gives 1, -2 gives 0 and 5 gives 1.
    struct Case {
        const char* setter;
        double value;
        const char* getter;
        double expected;
    } cases[] = {
        {"window_set_colour", double(0x7F123456), "window_get_colour", 0x123456},
        {"window_set_color", double(0xFFABCDEF), "window_get_color", 0xABCDEF},
        {"window_set_cursor", 3, "window_get_cursor", 3},
        {"window_enable_borderless_fullscreen", 1, "window_get_borderless_fullscreen", 1},
        {"window_set_fullscreen", 1, "window_get_fullscreen", 1},
        {"window_set_fullscreen", 0, "window_get_fullscreen", 0},
        {"window_set_showborder", 0, "window_get_showborder", 0},
        {"window_set_showborder", 1, "window_get_showborder", 1},
        {"display_set_sleep_margin", 4, "display_get_sleep_margin", 4},
        // The margin reads back as unsigned.
        {"display_set_sleep_margin", -1, "display_get_sleep_margin", 4294967295.0},
        {"draw_set_swf_aa_level", 0.25, "draw_get_swf_aa_level", 0.25},
        {"draw_set_swf_aa_level", 3, "draw_get_swf_aa_level", 1},
        {"draw_set_svg_aa_level", -2, "draw_get_svg_aa_level", 0},
        {"draw_set_svg_aa_level", 0.5, "draw_get_svg_aa_level", 0.5},
        {"vector_sprite_cache_prune_fraction", 5, "vector_sprite_cache_get_prune_fraction", 1},
        {"vector_sprite_cache_prune_fraction", 0.125, "vector_sprite_cache_get_prune_fraction", 0.125},
    };
    // The rows run in order on the same state and the last row for a setting decides what is left.
    // The colour check after the loop relies on 0xFFABCDEF being the last colour set.
    for (const Case& c : cases) {
        Real(c.setter, {c.value});
        EXPECT_EQ(Real(c.getter, {}), c.expected) << c.setter << " " << c.value;
    }
    // The window colour keeps an opaque top byte for the frame's clear.
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFABCDEFu);

    // Integer results come as 32-bit values.
    Real("vector_sprite_cache_prune_age", {60});
    // Call is used here instead of Real because the kind of the result is under test, not just its
    // number.
    RValue age = Call("vector_sprite_cache_get_prune_age", {});
    ASSERT_EQ(RValue_GetKind(&age), VALUE_INT32);
    EXPECT_EQ(age.v32, 60);
    RValue locked = Call("window_mouse_get_locked", {});
    EXPECT_EQ(RValue_GetKind(&locked), VALUE_BOOL);

    CallWithText("window_set_caption", "Moved window");
    RValue caption = Call("window_get_caption", {});
    // The kind is checked fatally first, since the text may only be read from a string result.
    ASSERT_EQ(RValue_GetKind(&caption), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&caption), "Moved window");
    // The string result belongs to the caller and is released before the variable takes the next
    // one.
    RValue_Free(&caption);
    CallWithText("window_set_caption", "");
    caption = Call("window_get_caption", {});
    EXPECT_STREQ(RValue_GetStringText(&caption), "");
    RValue_Free(&caption);

    // Neither list of builtins above has a getter for this flag, so it is read from g_Game
    // directly.
    Real("draw_enable_drawevent", {0});
    EXPECT_FALSE(g_Game.drawEnabled);
    Real("draw_enable_drawevent", {1});
    EXPECT_TRUE(g_Game.drawEnabled);
    Real("draw_enable_swf_aa", {0});
    Real("draw_enable_svg_aa", {0});
    // The expression is false only when both flags are off, so one check covers the two calls.
    EXPECT_FALSE(g_VectorSpriteSettings.swfAntialias || g_VectorSpriteSettings.svgAntialias);
}

// The four numbers all differ, so a limit written to the wrong field of the block would show up.
TEST_F(DisplayBuiltinsTest, SizeLimitsGoToTheWindowBlock) {
    Real("window_set_min_width", {100});
    Real("window_set_max_width", {900});
    Real("window_set_min_height", {80});
    Real("window_set_max_height", {700});
    const SharedVorrelBlock& b = SharedBlock();
    EXPECT_EQ(b.minWidth, 100);
    EXPECT_EQ(b.maxWidth, 900);
    EXPECT_EQ(b.minHeight, 80);
    EXPECT_EQ(b.maxHeight, 700);
}

// The cases fit one rule: the low byte of the request is ANDed with the sum of the supported
// sample counts, and is kept whole if they share a bit. With only 2 samples supported the sum is
// 2, and 3 & 2 is not 0, so level 3 is taken. With 2 and 4 the sum is 6: 260 has the low byte 4
// and gives 4, while 1 & 6 is 0 and gives 0.
TEST_F(DisplayBuiltinsTest, ResetTakesTheAntialiasLevelByItsLowByteAndABitTest) {
    struct Case {
        uint32_t mask;  // the device's mask: bit 1 << n for n samples
        double requested;
        int32_t level;
    } cases[] = {
        {(1u << 2) | (1u << 4), 4, 4},
        {(1u << 2) | (1u << 4) | (1u << 8), 8, 8},
        {(1u << 2) | (1u << 4) | (1u << 8), 16, 0},  // 16 samples unsupported
        {(1u << 2), 3, 3},                           // shares bit 2: a bit test, not membership
        {(1u << 2) | (1u << 4), 260, 4},             // only the low byte counts
        {(1u << 2) | (1u << 4), 256, 0},             // low byte 0
        {(1u << 2) | (1u << 4), 1, 0},               // no shared bit
        {0, 4, 0},                                   // no multisampling at all
    };
    for (const Case& c : cases) {
        g_Device.multisampleMask = c.mask;
        // The level starts at -1, which no case expects, and the pending flag starts false, so the
        // checks pass only if this very call wrote them.
        g_Device.antialiasLevel = -1;
        g_WindowState.graphicsResetPending = false;
        // The second argument asks for vertical sync, which is recorded as wanted whatever level
        // comes out.
        Real("display_reset", {c.requested, 1});
        EXPECT_EQ(g_Device.antialiasLevel, c.level) << c.requested;
        EXPECT_TRUE(g_Device.vsyncWanted);
        EXPECT_TRUE(g_WindowState.graphicsResetPending);
    }
    // The loop left vsyncWanted true, so reading false here shows that a 0 clears it.
    Real("display_reset", {0, 0});
    EXPECT_FALSE(g_Device.vsyncWanted);
    // display_aa reports the supported counts as their own values.
    g_Device.multisampleMask = (1u << 2) | (1u << 4) | (1u << 8);
    // The mask itself is 4 + 16 + 256 = 276, but the function turns each bit number into a count,
    // which gives 14.
    EXPECT_EQ(Display_SupportedAntialiasLevels(), 2 + 4 + 8);
}

// Pacing follows the method: it is off for method 2 and on for 0, 1 and 3.
TEST_F(DisplayBuiltinsTest, TimingMethodTakesOnlyKnownMethods) {
    struct Case {
        double method;
        int32_t expected;
        bool pacing;
    } cases[] = {{0, 0, true}, {2, 2, false}, {7, 2, false}, {-1, 2, false}, {3, 3, true}, {1, 1, true}};
    // The order of the rows matters. The unknown methods 7 and -1 come straight after 2, so they
    // must leave both method 2 and its switched-off pacing in place; behind another row they would
    // expect other values.
    for (const Case& c : cases) {
        Real("display_set_timing_method", {c.method});
        EXPECT_EQ(Real("display_get_timing_method", {}), c.expected) << c.method;
        EXPECT_EQ(g_GameClock.pacing.load(), c.pacing) << c.method;
    }
}

TEST_F(DisplayBuiltinsTest, WindowGeometryFollowsTheWindowCode) {
    // The arguments are x, y, width and height, as the four reads below show, and not two corners.
    Real("window_set_rectangle", {40, 30, 400, 240});
    EXPECT_EQ(Real("window_get_x", {}), 40);
    EXPECT_EQ(Real("window_get_y", {}), 30);
    EXPECT_EQ(Real("window_get_width", {}), 400);
    EXPECT_EQ(Real("window_get_height", {}), 240);
    // Sizes of 0 are not taken.
    Real("window_set_size", {0, 100});
    EXPECT_EQ(Real("window_get_width", {}), 400);

    // The minimised state has no builtin getter in the list above, so the window code is asked
    // directly.
    Real("window_minimise", {});
    EXPECT_TRUE(Window_IsMinimised());
    // Call keeps the raw result, which has to be undefined and not the number 0.
    RValue r = Call("window_restore", {});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_FALSE(Window_IsMinimised());
}

TEST_F(DisplayBuiltinsTest, CentringUsesTheDisplaySizeAndDoesNothingInFullScreen) {
    // Centring works from these display sizes, not from the size of the test window, so they are
    // set to known values first.
    g_Device.actualDisplayWidth = 1920;
    g_Device.actualDisplayHeight = 1080;
    // The odd sizes make the halves uneven, which pins the rounding: (1920 - 401) / 2 is 759 and
    // (1080 - 301) / 2 is 389, both cut down from a half.
    Real("window_set_rectangle", {5, 6, 401, 301});
    // Only the flag in the block is set, without going through the full-screen builtin, so the
    // window keeps its rectangle and x must still be 5 after the call.
    SharedBlock().fullscreen = 1;
    Real("window_center", {});
    EXPECT_EQ(Real("window_get_x", {}), 5);
    SharedBlock().fullscreen = 0;
    // The pending flag is cleared so that this call takes the plain path, which moves the window
    // at once and leaves centreRequest false.
    g_WindowState.graphicsResetPending = false;
    Real("window_center", {});
    EXPECT_EQ(Real("window_get_x", {}), (1920 - 401) / 2);
    EXPECT_EQ(Real("window_get_y", {}), (1080 - 301) / 2);
    EXPECT_FALSE(g_WindowState.centreRequest);
    // A pending reset centres the window again.
    g_WindowState.graphicsResetPending = true;
    Real("window_center", {});
    EXPECT_TRUE(g_WindowState.centreRequest);
}

TEST_F(DisplayBuiltinsTest, VisibleRectsGiveEightRealsPerDisplay) {
    // The host's one display is the window's client area, 320 x 200.
    RValue on = Call("window_get_visible_rects",
                     {RValue_MakeReal(-10), RValue_MakeReal(20), RValue_MakeReal(100), RValue_MakeReal(500)});
    ASSERT_EQ(RValue_GetKind(&on), VALUE_ARRAY);
    ASSERT_EQ(on.arr->length, 8);
    // The first four values are the visible part of the rectangle and the last four are the
    // display's own rectangle.
    const double expected[8] = {0, 20, 100, 200, 0, 0, 320, 200};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(on.arr->values[i].real, expected[i]) << i;
    // A rectangle wholly off the display still yields a full group of eight: the visible part is
    // all zeros and the display's edges are given as before, with value 6 its right edge.
    RValue off = Call("window_get_visible_rects",
                      {RValue_MakeReal(1000), RValue_MakeReal(1000), RValue_MakeReal(1100), RValue_MakeReal(1100)});
    ASSERT_EQ(off.arr->length, 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(off.arr->values[i].real, 0) << i;
    EXPECT_EQ(off.arr->values[6].real, 320);
    RValue_Free(&on);
    RValue_Free(&off);
}

// The lambda that counts the changes captures nothing, so its counter has to live outside the
// test.
int g_lockChanges = 0;

TEST_F(DisplayBuiltinsTest, MouseReadsTheInputStateAndTheScreenCursor) {
    // These hooks replace the real input state with fixed numbers; TearDown puts the saved hooks
    // back.
    g_InputHooks.mouseWindowPosition = [](float* x, float* y) { *x = 37, *y = 21; };
    g_InputHooks.mouseDelta = [](int32_t* x, int32_t* y) { *x = -3, *y = 5; };
    g_InputHooks.mouseLockChanged = [] { ++g_lockChanges; };
    EXPECT_EQ(Real("window_mouse_get_x", {}), 37);
    EXPECT_EQ(Real("window_mouse_get_y", {}), 21);
    EXPECT_EQ(Real("window_mouse_get_delta_x", {}), -3);
    EXPECT_EQ(Real("window_mouse_get_delta_y", {}), 5);
    // No room: the views give the window position back.
    EXPECT_EQ(Real("window_views_mouse_get_x", {}), 37);
    EXPECT_EQ(Real("window_views_mouse_get_y", {}), 21);

    // The lock restarts the still frames only when it changes.
    g_lockChanges = 0;
    Real("window_mouse_set_locked", {1});
    Real("window_mouse_set_locked", {1});
    EXPECT_EQ(g_lockChanges, 1);
    EXPECT_TRUE(g_WindowState.mouseLocked);
    Real("window_mouse_set_locked", {0});
    EXPECT_EQ(g_lockChanges, 2);

    // The display builtins read the cursor on the screen and not the hooks above, so they must
    // answer 700 and 500 rather than 37 and 21.
    HostWindow_SetCursorScreenPos(700, 500);
    EXPECT_EQ(Real("display_mouse_get_x", {}), 700);
    EXPECT_EQ(Real("display_mouse_get_y", {}), 500);
    SharedBlock().focus = 1;
    Real("display_mouse_set", {10, 20});
    EXPECT_EQ(Real("display_mouse_get_x", {}), 10);
    // Without the focus the cursor stays.
    SharedBlock().focus = 0;
    // The y value still read afterwards is the 20 from the call made with the focus.
    Real("display_mouse_set", {99, 99});
    EXPECT_EQ(Real("display_mouse_get_y", {}), 20);
}

TEST_F(DisplayBuiltinsTest, ALowerCacheLimitShedsOldEntriesAtOnceAndRecentOnesAtTheUpkeep) {
    // Ages are counted back from this frame number, so an entry last used in frame 40 is 60 frames
    // old.
    g_FrameTiming.frameNumber = 100;
    // An empty cache has no oldest entry and answers -1, which cannot be mistaken for the age 0 of
    // an entry used in the current frame.
    EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age", {}).v64, -1);
    int owner = 0;
    VectorSpriteCache_Add(1000, 40, &owner);
    VectorSpriteCache_Add(500, 100, &owner);  // used this frame: too recent to trim
    // Each entry is charged 72 on top of its data, so the two come to 1000 + 500 + 144 = 1644.
    EXPECT_EQ(Call("vector_sprite_cache_get_used", {}).v32, 1000 + 500 + 2 * 72);
    RValue age = Call("vector_sprite_cache_get_oldest_entry_age", {});
    ASSERT_EQ(RValue_GetKind(&age), VALUE_INT64);
    EXPECT_EQ(age.v64, 60);
    EXPECT_EQ(Call("vector_sprite_cache_get_max_used", {}).v32, 1644);

    // A higher limit keeps the entries and forgets the peak.
    Real("vector_sprite_cache_limit", {1 << 26});
    EXPECT_EQ(Call("vector_sprite_cache_get_limit", {}).v32, 1 << 26);
    EXPECT_EQ(Call("vector_sprite_cache_get_max_used", {}).v32, 0);
    EXPECT_EQ(Call("vector_sprite_cache_get_used", {}).v32, 1644);

    // A negative limit is 0: the old entry goes at once; the recent one,
    // which frames in flight may still read, stays until the frame upkeep
    // frees it three frames after its last use.
    Real("vector_sprite_cache_limit", {-5});
    EXPECT_EQ(Call("vector_sprite_cache_get_limit", {}).v32, 0);
    EXPECT_EQ(Call("vector_sprite_cache_get_used", {}).v32, 500 + 72);
    EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age", {}).v64, 0);
    // The frame number and the argument of the upkeep move together, so ages and trimming are
    // measured from the same frame.
    g_FrameTiming.frameNumber = 103;
    VectorSprite_FrameMaintenance(103);
    EXPECT_EQ(Call("vector_sprite_cache_get_used", {}).v32, 0);
    EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age", {}).v64, -1);
}

TEST_F(DisplayBuiltinsTest, FrameUpkeepTrimsToTheLimitAndPrunesOldEntries) {
    VectorSpriteCache& c = g_VectorSpriteCache;
    // The fields are set directly on the cache, so no builtin has a chance to trim anything before
    // the upkeep runs.
    c.limit = 2000;
    c.pruneAge = 50;
    c.pruneFraction = 1.0f;
    VectorSpriteCache_Add(928, 10, nullptr);  // 1000 with its overhead
    VectorSpriteCache_Add(928, 20, nullptr);
    VectorSpriteCache_Add(928, 98, nullptr);  // too recent to go
    ASSERT_EQ(c.used, 3000);
    // The total of 3000 is over 2000, so the entry of frame 10 goes and exactly 2000 remain, which
    // is within the limit. The entry of frame 20 then falls to the age rule, as it is 80 frames
    // old against 50. The one of frame 98 is 2 frames old and stays.
    VectorSprite_FrameMaintenance(100);
    // Over the limit: the oldest went; then entries unused since frame 50
    // were pruned.
    EXPECT_EQ(c.used, 1000);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries.front().lastUseFrame, 98);
}

}  // namespace
