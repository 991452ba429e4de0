// Touch gestures on synthetic traces: touches are fed as the committed
// per-device button-1 state a frame sees (the window's pointer messages end
// there), one frame every 1/60 s, and the events each frame posts are read
// with their detail maps. The screen has 96 pixels per inch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "core/RValue.h"
#include "input/Gestures.h"
#include "input/Input.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "platform/WindowInput.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Function.h"

namespace {

// One frame in microseconds: 1,000,000 / 60 rounded up.
constexpr int64_t kFrame = 16667;

// One event as a frame posted it. The map id is good only until the next frame; the copies kept in
// all_ carry -1 instead.
struct Posted {
    int32_t frame;
    int32_t kind;
    int32_t map;
};

// Gives NaN when the map or the key is missing. NaN equals nothing, so a missing entry fails the
// comparison instead of passing as 0. The lock is held for as long as the map's node is read.
double MapReal(int32_t map, const char* key) {
    DsLockGuard lock;
    DsMap* m = DsMap_Get(map);
    if (!m) return NAN;
    RValue k;
    RValue_InitString(&k, key);
    const DsMapNode* node = m->Find(&k);
    RValue_Free(&k);
    return node ? node->value.real : NAN;
}

// Touch sets the committed state of a device, and Frame runs one gesture update on the test's own
// clock and returns what it posted. Every event is also noted in all_, which Kinds reads for the
// whole test.
class GestureTest : public ::testing::Test {
protected:
    // Puts settings and tracking back to their start. Tests with several cases call it again
    // between them; it does not touch the clock, the frame number or all_, which they clear
    // themselves.
    void SetUp() override {
        Input_Init();
        g_GestureSettings = GestureSettings{};
        Gesture_Reset(1);  // as when one object has a gesture event
    }
    void TearDown() override {
        Gesture_Reset();
        g_GestureSettings = GestureSettings{};
    }

    // Changes the state only; nothing is tracked until the next Frame. A release leaves the
    // position where the touch last was, as the tap map expects.
    void Touch(int32_t device, bool down, int32_t x = 0, int32_t y = 0) {
        g_Input.mouseDown[device][0] = down ? 1 : 0;
        if (down) g_Input.deviceX[device] = x, g_Input.deviceY[device] = y;
    }
    // One frame: the events it posted are kept (their maps live until the next frame).
    std::vector<Posted> Frame() {
        // The clock moves on after the update, so n frames after the first one exactly n * 16,667
        // microseconds have passed.
        Gesture_UpdateAt(now_);
        now_ += kFrame;
        std::vector<Posted> out;
        for (int32_t i = 0; i < GestureEvents_Count(); ++i) {
            Posted p{frame_, 0, -1};
            GestureEvents_At(i, &p.kind, &p.map);
            out.push_back(p);
            // Stored without the map id, because the map is gone at the next update. A test that
            // needs details must read them from the returned list before calling Frame again.
            all_.push_back({frame_, p.kind, -1});
        }
        ++frame_;
        return out;
    }
    void Frames(int32_t n) {
        for (int32_t i = 0; i < n; ++i) Frame();
    }
    // The default range covers the gesture kinds 0 to 12.
    std::vector<int32_t> Kinds(int32_t kindFilterFirst = 0, int32_t kindFilterLast = 12) const {
        std::vector<int32_t> kinds;
        for (const Posted& p : all_)
            if (p.kind >= kindFilterFirst && p.kind <= kindFilterLast) kinds.push_back(p.kind);
        return kinds;
    }

    int64_t now_ = 1000000;
    int32_t frame_ = 0;
    std::vector<Posted> all_;
};

TEST_F(GestureTest, AShortStillTouchIsOneTapAtReleaseOrAfterTheDoubleTapWait) {
    struct Case {
        // With the tap count on, the tap is posted in the release frame itself. With it off, a
        // second tap could still turn it into a double tap, so it is held back for 6 frames, or
        // 100,002 microseconds.
        bool tapCount;
        int32_t framesAfterRelease;  // frames from the release to the tap
    } cases[] = {{true, 0}, {false, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tapCount ? "tap count on" : "tap count off");
        SetUp();
        g_GestureSettings.tapCount = c.tapCount;
        Touch(0, true, 50, 60);
        Frames(2);
        // The move is 2 pixels across and 1 down, about 0.02 inch at 96 pixels per inch.
        Touch(0, true, 52, 61);  // less than 0.1 inch in a frame
        Frame();
        Touch(0, false);
        // Read before the frames run, so it is the number of the frame that sees the release. The
        // frame number runs on between the two cases, so the tap is checked relative to it.
        const int32_t releaseFrame = frame_;
        Frames(12);
        ASSERT_EQ(Kinds(), std::vector<int32_t>{GESTURE_TAP});
        EXPECT_EQ(all_[0].frame, releaseFrame + c.framesAfterRelease);
        all_.clear();
    }
}

TEST_F(GestureTest, TapMapCarriesPositionsDeviceAndTapCount) {
    // Device 3 is used so that a "touch" entry left at 0 would be noticed.
    Touch(3, true, 40, 30);
    Frame();
    Touch(3, true, 42, 33);
    Frame();
    Touch(3, false);
    const std::vector<Posted> posted = Frame();
    ASSERT_EQ(posted.size(), 1u);
    const int32_t map = posted[0].map;
    // The touch goes from (40, 30) to (42, 33): the start entries hold the first point and the
    // others the last. No camera or GUI scaling is set up, so the raw, view and GUI positions
    // agree.
    struct Entry {
        const char* key;
        double value;
    } entries[] = {{"gesture", MapReal(map, "gesture")},
                   {"touch", 3},
                   {"rawposX", 42},
                   {"rawposY", 33},
                   {"posX", 42},
                   {"guiposY", 33},
                   {"rawstartposX", 40},
                   {"viewstartposY", 30},
                   {"guistartposX", 40},
                   {"tapcount", 1}};
    // The gesture's number is not fixed, so it is only checked to be there and not negative; a
    // missing entry gives NaN and fails.
    EXPECT_GE(MapReal(map, "gesture"), 0);
    for (const Entry& e : entries) EXPECT_EQ(MapReal(map, e.key), e.value) << e.key;
    // The maps of a frame go at the start of the next update.
    Frame();
    EXPECT_EQ(DsMap_Get(map), nullptr);
}

TEST_F(GestureTest, AMapTheGameDestroyedLeavesItsSlotsNextOwnerAlone) {
    Touch(0, true, 10, 10);
    Frame();
    Touch(0, false);
    const std::vector<Posted> posted = Frame();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(DsMap_Destroy(posted[0].map));  // as ds_map_destroy(event_data) does
    const int32_t reused = DsMap_CreateFromArgs(1, "mine", 1.0, nullptr);
    // The test rests on the new map getting the old id. If it did not, the next frame could not
    // harm it and the check below would prove nothing.
    ASSERT_EQ(reused, posted[0].map) << "the slot is taken again";
    // This update clears the maps of the frame before. It has to notice that the id no longer
    // belongs to its own map.
    Frame();
    EXPECT_EQ(MapReal(reused, "mine"), 1.0);
    DsMap_Destroy(reused);
}

TEST_F(GestureTest, TwoQuickCloseTapsCountBothAndMakeOneDoubleTap) {
    // With the tap count on, both taps are posted, numbered 1 and 2, and the double tap comes as
    // well. With it off, the two merge into the double tap alone.
    struct Case {
        bool tapCount;
        std::vector<int32_t> kinds;
        std::vector<double> tapCounts;
    } cases[] = {
        {true, {GESTURE_TAP, GESTURE_TAP, GESTURE_DOUBLE_TAP}, {1, 2}},
        {false, {GESTURE_DOUBLE_TAP}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tapCount ? "tap count on" : "tap count off");
        SetUp();
        all_.clear();
        g_GestureSettings.tapCount = c.tapCount;
        std::vector<double> tapCounts;
        // Reads the tap count as soon as the frame returns, while its map is still alive.
        auto frame = [&] {
            for (const Posted& p : Frame())
                if (p.kind == GESTURE_TAP) tapCounts.push_back(MapReal(p.map, "tapcount"));
        };
        for (int round = 0; round < 2; ++round) {
            // The second tap lands 3 pixels beside the first and starts in the frame right after
            // its release, so it is close in both place and time.
            Touch(0, true, 100 + round * 3, 100);
            frame();
            frame();
            Touch(0, false);
            frame();
        }
        // Twelve frames outlast the double-tap wait, so a single tap still held back would show up
        // in the list.
        for (int i = 0; i < 12; ++i) frame();
        EXPECT_EQ(Kinds(), c.kinds);
        EXPECT_EQ(tapCounts, c.tapCounts);
    }
}

TEST_F(GestureTest, ASecondTouchFarAwayIsNoDoubleTap) {
    // The second touch follows as quickly as in the test above, so the 200 pixels between them,
    // about 2 inches, are what makes them two taps.
    for (int32_t x : {100, 300}) {
        Touch(0, true, x, 100);
        Frame();
        Touch(0, false);
        Frame();
    }
    Frames(12);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{GESTURE_TAP, GESTURE_TAP}));
}

TEST_F(GestureTest, ATouchHeldStillBecomesADragStartingAtItsFirstPoint) {
    Touch(0, true, 70, 80);
    // The tenth update comes 9 * 16,667 = 150,003 microseconds after the first and the eleventh
    // 166,670 after it. The time that turns a still touch into a drag lies between the two.
    Frames(10);  // 0.15 s: still a touch
    EXPECT_TRUE(Kinds().empty());
    const std::vector<Posted> posted = Frame();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, GESTURE_DRAG_START);
    EXPECT_EQ(MapReal(posted[0].map, "rawposX"), 70);
    EXPECT_EQ(MapReal(posted[0].map, "rawposY"), 80);
    // Moving posts dragging; the release of a slow drag is no flick.
    std::vector<Posted> dragging;
    // One pixel a frame is about 0.6 inch a second, far too slow for a flick.
    for (int32_t i = 1; i <= 3; ++i) {
        Touch(0, true, 70 + i, 80);
        for (const Posted& p : Frame()) dragging.push_back(p);
    }
    ASSERT_EQ(dragging.size(), 3u);
    EXPECT_EQ(dragging[2].kind, GESTURE_DRAGGING);
    // The difference counts from the frame before, so it is 1 here although the touch is 3 pixels
    // from its start.
    EXPECT_EQ(MapReal(dragging[2].map, "rawdiffX"), 1);
    Touch(0, false);
    const std::vector<Posted> end = Frame();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].kind, GESTURE_DRAG_END);
    EXPECT_EQ(MapReal(end[0].map, "isflick"), 0.0);
}

TEST_F(GestureTest, AFastLastFrameEndsTheDragWithAFlickInTheSameFrame) {
    Touch(0, true, 100, 100);
    Frame();
    // The whole touch lasts only a few frames, much less than the still touch above needed, so it
    // is the distance moved that starts this drag.
    for (int32_t i = 1; i <= 4; ++i) {
        Touch(0, true, 100 + 30 * i, 100);  // 30 pixels a frame: about 19 inches a second
        Frame();
    }
    Touch(0, false);
    const std::vector<Posted> end = Frame();
    // Both events come in the release frame, the drag end first. Its isflick entry already tells a
    // listener that a flick follows.
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[0].kind, GESTURE_DRAG_END);
    EXPECT_EQ(MapReal(end[0].map, "isflick"), 1.0);
    EXPECT_EQ(end[1].kind, GESTURE_FLICK);
    EXPECT_EQ(Kinds(GESTURE_DRAG_START, GESTURE_DRAG_START).size(), 1u);
    // The touch was as short as a tap, but once it has become a drag it must not count as one.
    EXPECT_EQ(Kinds(GESTURE_TAP, GESTURE_DOUBLE_TAP).size(), 0u);
}

TEST_F(GestureTest, TouchesMovingApartPinchOutAndReleasingEndsThePinch) {
    // The touches start 100 pixels apart and move out evenly, so their middle stays at x 250 while
    // the distance grows to 120, 140, 160 and 180.
    Touch(0, true, 200, 200);
    Touch(1, true, 300, 200);
    Frame();
    std::vector<double> scales;
    for (int32_t i = 1; i <= 4; ++i) {
        Touch(0, true, 200 - 10 * i, 200);
        Touch(1, true, 300 + 10 * i, 200);
        for (const Posted& p : Frame()) {
            if (p.kind == GESTURE_PINCH_START) {
                EXPECT_EQ(MapReal(p.map, "rawmidpointX"), 250);
                EXPECT_EQ(MapReal(p.map, "touch2"), 1);
            }
            // As the distance grows in every frame, both the step from the last frame and the
            // total since the start must be above 1.
            if (p.kind == GESTURE_PINCH_OUT) {
                scales.push_back(MapReal(p.map, "relativescale"));
                EXPECT_GT(MapReal(p.map, "absolutescale"), 1.0);
            }
        }
    }
    // Lifting one of the two touches is enough to end the pinch; device 1 stays down.
    Touch(0, false);
    Frames(2);
    EXPECT_EQ(Kinds(GESTURE_PINCH_START, GESTURE_PINCH_END),
              (std::vector<int32_t>{GESTURE_PINCH_START, GESTURE_PINCH_OUT, GESTURE_PINCH_OUT, GESTURE_PINCH_END}));
    ASSERT_FALSE(scales.empty());
    for (double s : scales) EXPECT_GT(s, 1.0);
    // Touches moving the same way are no pinch.
    SetUp();
    all_.clear();
    // Both touches move right by the same amount, so their distance stays at 100 pixels.
    for (int32_t i = 0; i <= 4; ++i) {
        Touch(0, true, 200 + 10 * i, 200);
        Touch(1, true, 300 + 10 * i, 200);
        Frame();
    }
    EXPECT_TRUE(Kinds(GESTURE_PINCH_START, GESTURE_PINCH_END).empty());
}

TEST_F(GestureTest, RotationAcrossTheZeroAngleGivesSmallStepsOfOneSign) {
    // B circles A, from 20 degrees before the +y axis to 20 after it.
    auto place = [this](double degrees) {
        const double r = degrees * 3.14159265358979 / 180.0;
        Touch(0, true, 400, 400);
        Touch(1, true, 400 + int32_t(std::lround(200 * std::sin(r))), 400 + int32_t(std::lround(200 * std::cos(r))));
    };
    place(-20);
    Frames(12);  // the histories must cover the look-back window
    std::vector<double> steps;
    double absolute = 0;
    // Twenty steps of 2 degrees pass through 0, where an angle wraps round. A difference taken
    // without care for the wrap would be near 358 degrees there instead of 2.
    for (int32_t d = -18; d <= 20; d += 2) {
        place(d);
        for (const Posted& p : Frame())
            if (p.kind == GESTURE_ROTATING) {
                steps.push_back(MapReal(p.map, "relativeangle"));
                absolute = MapReal(p.map, "absoluteangle");
            }
    }
    Touch(1, false);
    Frames(2);
    EXPECT_EQ(Kinds(GESTURE_ROTATE_START, GESTURE_ROTATE_START).size(), 1u);
    EXPECT_EQ(Kinds(GESTURE_ROTATE_END, GESTURE_ROTATE_END).size(), 1u);
    ASSERT_GE(steps.size(), 10u);
    for (double s : steps) {
        // The bounds allow for the pixel rounding around 2 degrees, yet still catch a step in the
        // wrong direction or one across the wrap.
        EXPECT_GT(s, 0.5);
        EXPECT_LT(s, 4.0);
    }
    // The touches turn 40 degrees in all, but some of that passes before the rotation is
    // recognised, so the total must stay below 40.
    EXPECT_GT(absolute, 20.0);
    EXPECT_LT(absolute, 40.0);
}

TEST_F(GestureTest, WithoutListenersNothingIsTrackedOrPosted) {
    Gesture_Reset(-1);  // no game: no object has a gesture event
    Touch(0, true, 10, 10);
    Frame();
    Touch(0, false);
    // Long enough for a tap held back by the double-tap wait to appear, if one had been tracked.
    Frames(10);
    EXPECT_TRUE(Kinds().empty());
}

TEST(GestureConstants, SubtypesAndDistances) {
    // The global subtypes are the kinds 0 to 12 plus 64, so kind 12 becomes 76. Kinds outside that
    // range give -1.
    EXPECT_EQ(Gesture_SubtypeForKind(0, false), 0);
    EXPECT_EQ(Gesture_SubtypeForKind(12, true), 76);
    EXPECT_EQ(Gesture_SubtypeForKind(13, false), -1);
    EXPECT_EQ(Gesture_SubtypeForKind(-1, true), -1);
    // Sides of 3 and 4 inches at 96 pixels per inch give 5 inches straight across.
    EXPECT_FLOAT_EQ(Gesture_DistanceInInches(96 * 3, 96 * 4), 5.0f);
}

TEST(GestureBuiltins, SettersStoreWhatGettersReturn) {
    // The settings are shared by the whole process, so they are put back at the end for the tests
    // that follow.
    const GestureSettings saved = g_GestureSettings;
    Gesture_RegisterBuiltins();
    // The argument count is passed separately, so getters run with none. A result that is not a
    // real becomes NaN and fails the comparison.
    auto call = [](const char* name, int argc, double value) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        RValue arg = RValue_MakeReal(value), result = RValue_MakeUndefined();
        if (entry) entry->function(result, nullptr, nullptr, argc, &arg);
        return result.kind == VALUE_REAL ? result.real : NAN;
    };
    // Times are kept in whole microseconds, so 1.5 microseconds comes back as 1. Negative values
    // are stored as given, and the tap count is set to both 0 and 1 so that its default cannot
    // hide a setter that does nothing.
    struct Case {
        const char* setter;
        const char* getter;
        double value, expected;
    } cases[] = {
        {"gesture_drag_time", "gesture_get_drag_time", 0.25, 0.25},
        {"gesture_double_tap_time", "gesture_get_double_tap_time", -1.5, -1.5},
        {"gesture_rotate_time", "gesture_get_rotate_time", 0.0000015, 0.000001},  // whole microseconds
        {"gesture_drag_distance", "gesture_get_drag_distance", 0.5, 0.5},
        {"gesture_flick_speed", "gesture_get_flick_speed", 3, 3},
        {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.25, 0.25},
        {"gesture_pinch_distance", "gesture_get_pinch_distance", -2, -2},
        {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30, 30},
        {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60, 60},
        {"gesture_rotate_angle", "gesture_get_rotate_angle", 7.5, 7.5},
        {"gesture_tap_count", "gesture_get_tap_count", 0, 0},
        {"gesture_tap_count", "gesture_get_tap_count", 1, 1},
    };
    for (const Case& c : cases) {
        call(c.setter, 1, c.value);
        EXPECT_DOUBLE_EQ(call(c.getter, 0, 0), c.expected) << c.setter;
    }
    g_GestureSettings = saved;
}

// ---- delivery to a built game ----

namespace game {

using namespace rttest;

// A game whose handlers log a word and a number: the local ones their instance's id, the global
// one the id in event_data. Subtype 0 is a tap, 3 dragging, 5 a flick, and 64 the global tap.
// There are two instances each of o_local and o_drag, so the log shows which one was reached.
const char* kGestureGame = R"([code on_local_tap]
push.s "tap"
conv.s.v
call.i t_log(1)
popz.v
push.v self.$id$
call.i t_log_num(1)
popz.v
[code on_global_tap]
push.s "global"
conv.s.v
call.i t_log(1)
popz.v
push.v builtin.$event_data$
call.i t_log_num(1)
popz.v
[code on_drag]
push.s "drag"
conv.s.v
call.i t_log(1)
popz.v
push.v self.$id$
call.i t_log_num(1)
popz.v
[code on_flick]
push.s "flick"
conv.s.v
call.i t_log(1)
popz.v
push.v self.$id$
call.i t_log_num(1)
popz.v
[object o_local]
event gesture 0 = on_local_tap
[object o_global]
event gesture 64 = on_global_tap
[object o_drag]
event gesture 3 = on_drag
event gesture 5 = on_flick
[room r]
instance o_local 0 0
instance o_local 100 100
instance o_global 300 300
instance o_drag 200 0
instance o_drag 300 0
)";

// Runs the whole path: window messages are committed by Input_Update, Frame_Update turns them into
// gestures and delivers the events, and the game's handlers write the log that the tests compare.
class GestureGameTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        WindowInput_Reset();
        // Must be set before a test loads its game. It installs input and replaces the collision
        // test with a simple box around each instance.
        g_installSubsystems = [] {
            Input_Install();
            // An instance is hit within 10 pixels of its position.
            g_CollisionHooks.pointInInstance = [](CInstance* inst, float x, float y) {
                // The box leaves out its edge, so a point exactly 10 pixels away misses. The tests
                // touch (103, 98), which is 3 and 2 pixels from the instance at (100, 100).
                return std::fabs(x - inst->x) < 10 && std::fabs(y - inst->y) < 10;
            };
        };
    }
    void TearDown() override {
        Gesture_Reset();
        Unload();
        g_installSubsystems = nullptr;
    }
    // The log is emptied first, so the text returned is this frame's alone. Input_Update has to
    // come before Frame_Update, or the frame would still see the old button state.
    std::string RunFrame() {
        g_log.clear();
        Input_Update();
        Frame_Update();
        return LogText();
    }
    // Finds the instance created at exactly this position in the room script, or -1 if there is
    // none.
    int32_t IdAt(float x, float y) const {
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next)
            if (i->x == x && i->y == y) return i->id;
        return -1;
    }
    LoadedGame game;
};

TEST_F(GestureGameTest, LocalEventsReachTheInstancesUnderTheTouchAndGlobalOnesEveryListener) {
    Load(game, kGestureGame);
    ASSERT_TRUE(Start());
    Input_Init();
    // Called without a count and after the game has started, so that listeners are taken from the
    // loaded game's objects instead of being forced as in the tests above.
    Gesture_Reset();
    Input_OnMouseButtonDown(1, 103, 98);
    EXPECT_EQ(RunFrame(), "");
    Input_OnMouseButtonUp(1, 103, 98);
    const std::string log = RunFrame();
    // The tap's map is event_data while the event runs.
    int32_t kind = -1, map = -1;
    // The frame's events and their maps last until the next update, so they can still be read
    // after the frame has run.
    ASSERT_TRUE(GestureEvents_At(0, &kind, &map));
    // The instance at (0, 0) has the same handler but is not under the touch and stays silent. The
    // global listener stands at (300, 300) and hears the tap all the same, after the local one.
    EXPECT_EQ(log, "tap " + std::to_string(IdAt(100, 100)) + " global " + std::to_string(map));
}

// An instance on a UI layer of views (collision space 1) is tested in view
// space: here the views scroll the room 100 pixels right.
TEST_F(GestureGameTest, AnInstanceOnAViewLayerIsTappedInViewSpace) {
    Load(game, kGestureGame);
    ASSERT_TRUE(Start());
    Input_Init();
    Gesture_Reset();
    // The hooks are put back before the first check that could leave the test early.
    const CameraHooks saved = g_CameraHooks;
    g_CameraHooks.windowToRoom = [](float x, float y, int32_t* rx, int32_t* ry) {
        *rx = int32_t(x) + 100, *ry = int32_t(y);
    };
    g_CameraHooks.windowToViewSpace = [](float x, float y, float* vx, float* vy) { *vx = x, *vy = y; };
    const int32_t onView = IdAt(100, 100);
    // With this flag the instance is compared with the view point (103, 98), which hits it. The
    // room point is 100 pixels further right and would miss.
    Instance_Find(onView)->flags |= INSTFLAG_UI_LAYER;
    Input_OnMouseButtonDown(1, 103, 98);
    RunFrame();
    Input_OnMouseButtonUp(1, 103, 98);
    const std::string log = RunFrame();
    g_CameraHooks = saved;
    int32_t kind = -1, map = -1;
    ASSERT_TRUE(GestureEvents_At(0, &kind, &map));
    EXPECT_EQ(log, "tap " + std::to_string(onView) + " global " + std::to_string(map))
        << "the room point (203, 98) is on no instance";
}

TEST_F(GestureGameTest, ADragKeepsItsStartInstancesAndAFlickAddsThoseUnderTheRelease) {
    Load(game, kGestureGame);
    ASSERT_TRUE(Start());
    Input_Init();
    Gesture_Reset();
    const std::string first = std::to_string(IdAt(200, 0)), second = std::to_string(IdAt(300, 0));
    Input_OnMouseButtonDown(1, 200, 0);
    RunFrame();
    std::string log;
    // The touch moves to 230, 265 and 300, which is 35 pixels or about 0.36 inch a frame, fast
    // enough for a flick at the release.
    for (int32_t x = 230; x <= 300; x += 35) {
        Window_MouseMove(x);
        Input_OnMouseButtonDown(1, x, 0);
        const std::string frame = RunFrame();
        // Frames without a log line are left out. The game has no handlers for the start and the
        // end of a drag, so three moves give only two "drag" lines.
        if (!frame.empty()) log += frame + " ";
    }
    Input_OnMouseButtonUp(1, 300, 0);
    log += RunFrame();
    // Dragging goes to the instance under the start point even once the
    // touch is over the other one; the flick reaches both.
    EXPECT_EQ(log, "drag " + first + " drag " + first + " flick " + first + " flick " + second);
}

// A touchpad tap: pressed and let go between two frames, it is still a tap
// on the instance under it, in the frame after the press.
TEST_F(GestureGameTest, AClickBetweenTwoFramesIsATap) {
    Load(game, kGestureGame);
    ASSERT_TRUE(Start());
    Input_Init();
    Gesture_Reset();
    Input_OnMouseButtonDown(1, 103, 98);
    Input_OnMouseButtonUp(1, 103, 98);
    // The press and the release arrive before the same update, yet they are handed out over two
    // frames. The first frame therefore sees a touch and logs nothing, and the second sees it let
    // go and posts the tap.
    EXPECT_EQ(RunFrame(), "");
    const std::string log = RunFrame();
    int32_t kind = -1, map = -1;
    ASSERT_TRUE(GestureEvents_At(0, &kind, &map));
    EXPECT_EQ(log, "tap " + std::to_string(IdAt(100, 100)) + " global " + std::to_string(map));
}

}  // namespace game

}  // namespace
