// Outside-room and boundary events on built games: leaving and re-entering
// the room, strict edges, the UI layer, and views without a camera.
#include <gtest/gtest.h>

#include "CollisionGame.h"
#include "runtime/Frame.h"

using namespace coltest;

namespace {

class OutsideTest : public CollisionGameTest {
protected:
    // One frame; the events it raised, in order.
    static std::string Step() {
        rttest::g_log.clear();
        Frame_Update();
        return rttest::LogText();
    }
};

// The room stands last in the text, so a test can add instances by appending lines. Each event
// logs its own word, which Step returns.
const std::string kGame = rttest::LogCode("out", "out") + rttest::LogCode("edge", "edge") +
                          rttest::LogCode("oview", "oview") + rttest::LogCode("bview", "bview") + R"(
[object o_box]
sprite = 0
event other 0 = out
event other 1 = edge
event other 40 = oview
event other 50 = bview

[object o_dot]
event other 0 = out
event other 1 = edge
event other 40 = oview

[room r0]
width = 100
height = 80
instance o_box 10 10 id=100001
)";

// The comparisons are strict. In a room 100 wide the 16-pixel box at 84 ends exactly at 100 and
// raises nothing; at 90 it reaches 106 and crosses the edge; at 101 it lies wholly beyond it.
TEST_F(OutsideTest, OutsideRoomFiresOnceEachTimeTheBoxLeaves) {
    Run(kGame);
    CInstance* box = Instance_Find(100001);
    struct Move {
        float x, y;
        const char* events;
    } moves[] = {
        {10, 10, ""}, {90, 10, "edge"},  {101, 10, "out edge"}, {150, 10, "edge"},  // once while outside
        {40, 40, ""}, {-16, 40, "edge"}, {-17, 40, "out edge"},                     // bbox_right = 0 is not outside
        {0, 0, ""},   {84, 64, ""},  // the box exactly fills to the edges: no boundary event
    };
    for (const Move& m : moves) {
        Place(box, m.x, m.y);
        EXPECT_EQ(Step(), m.events) << m.x << "," << m.y;
    }
}

TEST_F(OutsideTest, UILayerInstancesOnlyGetOutsideRoom) {
    Run(kGame);
    CInstance* box = Instance_Find(100001);
    box->flags |= INSTFLAG_UI_LAYER;
    Place(box, 200, 10);
    EXPECT_EQ(Step(), "out");
}

TEST_F(OutsideTest, ViewsWithoutACameraAreThePointAtTheOrigin) {
    Run(kGame);
    CInstance* box = Instance_Find(100001);
    EXPECT_EQ(Step(), "") << "views disabled";
    // Both the room's switch and the view's own flag are needed. The box at 10 spans 10 to 26 and
    // misses (0, 0); moved to -8 it spans -8 to 8, which covers that point and crosses the room's
    // edge.
    g_CurrentRoom->viewsEnabled = true;
    g_CurrentRoom->views[0].visible = true;
    EXPECT_EQ(Step(), "oview") << "a box that does not contain (0, 0)";
    Place(box, -8, -8);
    EXPECT_EQ(Step(), "edge bview") << "a box over (0, 0), still touching the room";
    g_CurrentRoom->views[0].visible = false;
    EXPECT_EQ(Step(), "edge");
}

TEST_F(OutsideTest, PointInstancesUseTheirPosition) {
    // o_dot has no sprite, so its bare position is compared with the room: 100 equals the width,
    // and half a pixel more is already outside.
    Run(kGame + "instance o_dot 100 80 id=100002\n");
    Place(Instance_Find(100001), 10, 10);
    CInstance* dot = Instance_Find(100002);
    EXPECT_EQ(Step(), "") << "x = width and y = height are inside";
    Place(dot, 100.5f, 80);
    EXPECT_EQ(Step(), "out edge");
    Place(dot, 50, 40);
    EXPECT_EQ(Step(), "");
}

}  // namespace
