// The frame's update order, the step and alarm dispatch rules, motion and
// image animation, on object types made in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FakeWorld.h"
#include "core/GarbageCollector.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/MotionHooks.h"
#include "runtime/OverlayHooks.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "runtime/SubsystemHooks.h"
#include "vm/VMServices.h"

namespace {

using Events = std::set<std::pair<int32_t, int32_t>>;

// An event is a pair of type and subtype. The Step subtypes are 0 for Step, 1 for Begin Step and 2
// for End Step, so their numeric order is not the order they run in, which is 1, 0, 2.
constexpr std::pair<int32_t, int32_t> kBeginStep{EV_STEP, 1};
constexpr std::pair<int32_t, int32_t> kStep{EV_STEP, 0};
constexpr std::pair<int32_t, int32_t> kEndStep{EV_STEP, 2};
// The subtype of an alarm event is its slot, the same index that CInstance::alarm takes.
std::pair<int32_t, int32_t> Alarm(int32_t i) { return {EV_ALARM, i}; }

// The phase hook's lambda captures nothing, so it reaches the running test's vector through this
// pointer. It is null between tests.
std::vector<FramePhase>* g_phases = nullptr;

// Gives each test freshly reset hooks, an empty world and a record of the frame phases. SetUp
// resets before it installs the phase hook, so settings left by an earlier test cannot leak in.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        FrameHooks_Reset();
        SubsystemHooks_Reset();
        g_phases = &phases;
        g_FrameHooks.phaseBegin = [](FramePhase p) { g_phases->push_back(p); };
        // The world is made after the resets, so a hook set while it is built would not be wiped
        // by them.
        world = std::make_unique<FakeWorld>();
    }
    void TearDown() override {
        // The world goes first, while the hooks and the phase vector are still there. The phase
        // hook is then reset before g_phases becomes null, because its lambda dereferences that
        // pointer without a check.
        world.reset();
        FrameHooks_Reset();
        SubsystemHooks_Reset();
        g_phases = nullptr;
    }
    std::vector<FramePhase> phases;
    std::unique_ptr<FakeWorld> world;
};

TEST_F(FrameTest, StepPhasesRunInOrderWithAlarmsBetweenBeginStepAndStep) {
    // The events are given in a scrambled order on purpose: the log has to follow the frame's
    // phases, not the order in which the type lists its events.
    world->AddType({kStep, kEndStep, Alarm(0), kBeginStep});
    CInstance* a = world->AddInstance(0);
    // An alarm at 1 counts down to 0 and fires within this same update.
    a->alarm[0] = 1;
    Frame_Update();
    std::vector<Dispatch> expected = {
        {0, EV_STEP, 1}, {0, EV_ALARM, 0}, {0, EV_STEP, 0}, {0, EV_STEP, 2}};
    EXPECT_EQ(world->log, expected);
    // The whole sequence of phases is compared, so a phase that is added, dropped or moved in the
    // frame has to be changed here too. Alarms stand between BeginStep and Step, and Motion and
    // Collision between Step and EndStep.
    std::vector<FramePhase> order = {
        FramePhase::PreviousPositions, FramePhase::LayerAnimation, FramePhase::BeginStep, FramePhase::Network,
        FramePhase::Timelines,        FramePhase::TimeSources,    FramePhase::Alarms,    FramePhase::Keyboard,
        FramePhase::LegacyJoystick,   FramePhase::Mouse,          FramePhase::Effects,   FramePhase::Sequences,
        FramePhase::Step,             FramePhase::SpriteMessages, FramePhase::Motion,    FramePhase::OutsideRoom,
        FramePhase::Async,            FramePhase::Collision,      FramePhase::EndStep,   FramePhase::Particles,
    };
    EXPECT_EQ(phases, order);
}

TEST_F(FrameTest, StepGoesTypeByTypeInEventListOrderThenInstanceOrder) {
    world->AddType({kStep});
    world->AddType({});
    world->AddType({kStep});
    // Instances are created in the type order 2, 0, 1, 0, yet the log reads 0, 0, 2. The walk goes
    // by type first, and type 1 drops out because it has no Step event.
    world->AddInstance(2);
    world->AddInstance(0);
    world->AddInstance(1);
    world->AddInstance(0);
    HandleStep(0);
    std::vector<Dispatch> expected = {{0, 3, 0}, {0, 3, 0}, {2, 3, 0}};
    EXPECT_EQ(world->log, expected);
}

TEST_F(FrameTest, AlarmCountdownRules) {
    world->AddType({Alarm(0), Alarm(3)});
    world->AddType({});  // has no alarm events
    // One row is one instance put through one alarm phase: start is the slot's value before it,
    // after the value expected behind it. For example, slot 3 starting at 3 ends at 2 without an
    // event.
    struct Case {
        int32_t type, slot, start, after;
        bool fires;
    } cases[] = {
        {0, 0, 1, 0, true},     // set to 1: fires in the next alarm phase
        {0, 0, 0, -1, false},   // set to 0: counted past 0 without firing
        {0, 3, 3, 2, false},
        {0, 0, -5, -5, false},  // negative alarms are left alone
        {1, 0, 3, 3, false},    // a type without the alarm event never counts down
    };
    for (const Case& c : cases) {
        CInstance* inst = world->AddInstance(c.type);
        inst->alarm[c.slot] = c.start;
        world->log.clear();
        HandleAlarm();
        EXPECT_EQ(inst->alarm[c.slot], c.after) << c.start;
        // The log was cleared just before the phase, so an entry at its end that matches this type
        // and slot can only come from this case.
        bool fired = !world->log.empty() && world->log.back() == Dispatch{c.type, EV_ALARM, c.slot};
        EXPECT_EQ(fired, c.fires) << c.start;
        // Retires the instance so that it takes no part in the next cases. A slot left at 2, for
        // instance, would otherwise go on counting and fire in a later row.
        inst->alarm[c.slot] = -1;
        inst->flags |= INSTFLAG_DESTROYED;
    }
}

TEST_F(FrameTest, InstanceCreatedDuringStepGetsNoStepThatFrame) {
    world->AddType({kStep});
    world->AddType({kStep});
    world->AddInstance(0);
    int created = 0;
    world->onDispatch = [&](const Dispatch& d) {
        // The counter goes up on each Step of type 0, but only the first one creates instances.
        // Without it the second HandleStep would create more of them.
        if (d.object == 0 && d.type == EV_STEP && d.subtype == 0 && created++ == 0) {
            // One new instance belongs to a type whose turn is still to come, the other to the
            // type being walked right now. Both have to wait: the first pass logs one Step, the
            // second logs two for type 0 and one for type 1.
            world->AddInstance(1);
            world->AddInstance(0);
        }
    };
    HandleStep(0);
    EXPECT_EQ(world->log, (std::vector<Dispatch>{{0, 3, 0}}));
    world->log.clear();
    HandleStep(0);
    EXPECT_EQ(world->log, (std::vector<Dispatch>{{0, 3, 0}, {0, 3, 0}, {1, 3, 0}}));
}

TEST_F(FrameTest, DestroyedAndDeactivatedInstancesAreSkipped) {
    world->AddType({kStep, Alarm(0)});
    CInstance* dead = world->AddInstance(0);
    CInstance* asleep = world->AddInstance(0);
    dead->flags |= INSTFLAG_DESTROYED;
    asleep->flags |= INSTFLAG_DEACTIVATED;
    // At 1 the alarms would fire in the very next phase. That they still read 1 afterwards shows
    // that the countdown is skipped as well as the event.
    dead->alarm[0] = asleep->alarm[0] = 1;
    HandleStep(0);
    HandleAlarm();
    EXPECT_TRUE(world->log.empty());
    EXPECT_EQ(dead->alarm[0], 1);
    EXPECT_EQ(asleep->alarm[0], 1);
}

TEST_F(FrameTest, RoomChangeInBeginStepEndsTheUpdate) {
    world->AddType({kBeginStep, kStep, kEndStep, Alarm(0)});
    CInstance* a = world->AddInstance(0);
    world->AddInstance(0);
    a->alarm[0] = 1;
    a->hspeed = 3;
    world->onDispatch = [&](const Dispatch& d) {
        // The first Begin Step asks for another room. From then on the update must leave the
        // instances alone: the alarm stays at 1, and x stays at 0 in spite of an hspeed of 3.
        if (d.type == EV_STEP && d.subtype == 1) g_PendingRoom = 2;
    };
    Frame_Update();
    // The second instance's Begin Step is refused while the change is pending.
    EXPECT_EQ(world->log, (std::vector<Dispatch>{{0, 3, 1}}));
    // The hook records a phase as it begins, so this shows that no phase after Begin Step was even
    // entered.
    EXPECT_EQ(phases.back(), FramePhase::BeginStep);
    EXPECT_EQ(a->alarm[0], 1);
    EXPECT_EQ(a->x, 0);
}

TEST_F(FrameTest, FrameRunSkipsDrawingAndCollectorOnceARoomChangeIsPending) {
    world->AddType({kStep});
    world->AddInstance(0);
    // The draw hook captures nothing, so its counter is static. It is set to 0 here because a
    // static keeps its value if the test is repeated in one process.
    static int draws;
    draws = 0;
    g_GraphicsHooks.drawFrame = [] { ++draws; };
    // A requested collection ends in the frame's collector step, if it runs.
    const int32_t cycles = GC_Statistics().frame;
    int64_t frames = g_Game.frameCount;
    GC_RequestCollect();
    Frame_Run();
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(GC_Statistics().frame, cycles + 1);
    EXPECT_EQ(g_Game.frameCount, frames + 1);
    // Room 0 is a real target, so a pending value of 0 has to stop the frame just as any other
    // room index does.
    world->onDispatch = [&](const Dispatch&) { g_PendingRoom = 0; };
    GC_RequestCollect();
    Frame_Run();
    // The three values are those reached after the first frame: one draw, one collector cycle more
    // and one frame more. The second frame adds to none of them.
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(GC_Statistics().frame, cycles + 1);
    EXPECT_EQ(g_Game.frameCount, frames + 1);
    // Without this step the unanswered request would carry over into the next test's first
    // collector step.
    GC_Step(-1);  // the request left pending
}

TEST_F(FrameTest, PauseEventsAreLoggedOnceEachWay) {
    // A registered pause lasts for one frame. The first run turns it into pausedThisFrame and
    // clears the registration, and the second run finds nothing registered and clears
    // pausedThisFrame.
    g_FrameState.pauseEventRegistered = true;
    Frame_Run();
    EXPECT_TRUE(g_FrameState.pausedThisFrame);
    EXPECT_FALSE(g_FrameState.pauseEventRegistered);
    Frame_Run();
    EXPECT_FALSE(g_FrameState.pausedThisFrame);
}

TEST_F(FrameTest, MotionFrictionGravityAndPosition) {
    world->AddType({});
    CInstance* slowing = world->AddInstance(0);
    // Friction is larger than the speed: 0.3 - 0.5 would give -0.2, a move backwards, so the
    // result has to stop at 0. Friction acts before the position is changed, which is why x stays
    // at 0.
    slowing->speed = 0.3f;
    slowing->direction = 0;
    slowing->hspeed = 0.3f;
    slowing->friction = 0.5f;
    CInstance* still = world->AddInstance(0);
    still->x = 10;
    // The flag is cleared by hand so that finding it clear after the pass proves that a still
    // instance was not touched.
    still->flags &= ~uint32_t(INSTFLAG_BBOX_DIRTY);
    CInstance* falling = world->AddInstance(0);
    // Gravity is added to the speed before the position is moved, so a single pass gives both a
    // vspeed of 1 and a y of 1. Down is positive y.
    falling->gravity = 1;  // direction 270: down
    EXPECT_FALSE(Instance_UpdateAllMotion(false));
    EXPECT_EQ(slowing->speed, 0.0f);  // stopped, not reversed
    EXPECT_NEAR(slowing->hspeed, 0.0f, 1e-6);
    EXPECT_NEAR(slowing->x, 0.0f, 1e-6);
    EXPECT_EQ(still->x, 10);
    EXPECT_FALSE(still->flags & INSTFLAG_BBOX_DIRTY);
    EXPECT_NEAR(falling->vspeed, 1.0f, 1e-6);
    EXPECT_NEAR(falling->y, 1.0f, 1e-6);
    EXPECT_TRUE(falling->flags & INSTFLAG_BBOX_DIRTY);
    EXPECT_NEAR(falling->direction, 270.0f, 1e-3);
}

TEST_F(FrameTest, AnimationWrapsAndRaisesAnimationEnd) {
    world->AddType({{EV_OTHER, OTHER_ANIMATION_END}});
    world->logAnimationEnd = true;
    // Sprite 7 has four frames and advances by one image per step at an image_speed of 1. For
    // other sprites the hook reports no animation.
    g_SpriteHooks.animation = [](int32_t sprite, SpriteAnimationInfo* out) {
        if (sprite != 7) return false;
        out->frameCount = 4;
        out->playbackSpeed = 1;
        return true;
    };
    CInstance* sprited = world->AddInstance(0);
    sprited->sprite_index = 7;
    sprited->image_index = 4.5f;
    sprited->image_speed = 1;
    Instance_AdvanceAnimation(sprited);
    // 4.5 + 1 is 5.5, and less the 4 frames that leaves 1.5. The 4 taken off is kept in
    // image_wrap_carry, and the wrap raises one Animation End. The next advance reaches 2.5, still
    // below 4, and raises none.
    EXPECT_FLOAT_EQ(sprited->image_index, 1.5f);
    EXPECT_FLOAT_EQ(sprited->image_wrap_carry, 4.0f);
    EXPECT_EQ(world->log.size(), 1u);
    Instance_AdvanceAnimation(sprited);
    EXPECT_FLOAT_EQ(sprited->image_index, 2.5f);
    EXPECT_EQ(world->log.size(), 1u);

    // Without a sprite image_number is 0: Animation End every frame.
    CInstance* bare = world->AddInstance(0);
    world->log.clear();
    Instance_AdvanceAnimation(bare);
    Instance_AdvanceAnimation(bare);
    EXPECT_EQ(world->log.size(), 2u);
    // With no frame count there is nothing to wrap at, so the index keeps growing, from 0 to 2,
    // although each advance raised the event.
    EXPECT_FLOAT_EQ(bare->image_index, 2.0f);

    // A sprite driven by a sequence is left to the sequence code.
    g_SequenceHooks.advanceSprite = [](CInstance* inst) { return inst->sprite_index == 7; };
    world->log.clear();
    // An ordinary advance would take 3.5 to 4.5, wrap it and raise Animation End. The unchanged
    // index and the empty log show that a true result from the hook ends the advance early.
    sprited->image_index = 3.5f;
    Instance_AdvanceAnimation(sprited);
    EXPECT_FLOAT_EQ(sprited->image_index, 3.5f);
    EXPECT_TRUE(world->log.empty());
}

// ---- The moving list ----------------------------------------------------------------------

// Path 0 of the motion tests: 100 pixels to the right at speed 100.
void StraightPath() {
    // Paths other than 0 have length 0.
    g_MotionHooks.pathLength = [](int32_t path) { return path == 0 ? 100.0f : 0.0f; };
    // The position t runs from 0 to 1 along the path. At path speed 100 an instance speed of 10
    // covers 10 of the 100 pixels, so t becomes 0.1 and x becomes 10.
    g_MotionHooks.pathPosition = [](int32_t, float t, float* x, float* y, float* speed) {
        *x = t * 100;
        *y = 0;
        *speed = 100;
        return true;
    };
}

// A room of still instances (enough that the motion pass visits only the
// listed ones), all off the moving list after a first pass.
std::vector<CInstance*> StillRoom(FakeWorld& world, int count) {
    std::vector<CInstance*> still;
    for (int i = 0; i < count; ++i) still.push_back(world.AddInstance(0));
    // This pass takes the still instances off the list, so a later MotionList_Contains that is
    // true has to come from what the test did in between.
    Instance_UpdateAllMotion(false);
    return still;
}

TEST_F(FrameTest, EveryWayOfStartingMotionListsTheInstanceAndThePassMovesIt) {
    world->AddType({});
    StraightPath();
    struct Case {
        const char* name;
        // Starts the motion in one particular way. dx and dy are the distance that a single pass
        // must then move the instance.
        void (*start)(CInstance* inst);
        float dx, dy;
    };
    const Case cases[] = {
        {"hspeed",
         [](CInstance* i) {
             i->hspeed = 2;
             i->UpdateDirectionFromSpeeds();
         },
         2, 0},
        {"vspeed",
         [](CInstance* i) {
             i->vspeed = -1;
             i->UpdateDirectionFromSpeeds();
         },
         0, -1},
        {"speed and direction",
         [](CInstance* i) {
             i->speed = 3;
             i->SetDirection(0);
         },
         3, 0},
        {"motion added", [](CInstance* i) { i->AddMotion(270, 1); }, 0, 1},
        {"path", [](CInstance* i) { i->StartPath(0, 10, 1, 0, true, 0); }, 10, 0},
        {"copied from a moving one",
         [](CInstance* i) {
             // The source is outside the room and is deleted straight after the copy. The target
             // therefore has to be listed by CopyFrom itself and must move without relying on the
             // source.
             auto* source = new CInstance(0, 0, 1, 0, false);
             source->hspeed = 4;
             i->CopyFrom(source, false);
             delete source;
         },
         4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CInstance*> room = StillRoom(*world, 40);
        CInstance* inst = room[20];
        ASSERT_FALSE(MotionList_Contains(inst));
        c.start(inst);
        // Checked before any pass runs: the call that starts the motion has to do the listing,
        // because in a room of this size an unlisted instance would not be visited.
        EXPECT_TRUE(MotionList_Contains(inst));
        const float x = inst->x, y = inst->y;
        // Cleared so that the flag found after the pass was set by the move and not by the start.
        inst->flags &= ~uint32_t(INSTFLAG_BBOX_DIRTY);
        Instance_UpdateAllMotion(false);
        EXPECT_NEAR(inst->x, x + c.dx, 1e-4);
        EXPECT_NEAR(inst->y, y + c.dy, 1e-4);
        EXPECT_TRUE(inst->flags & INSTFLAG_BBOX_DIRTY);
        for (CInstance* other : room)
            if (other != inst) {
                EXPECT_FALSE(MotionList_Contains(other));
            }
        for (CInstance* other : room) {
            // Unlinked before it is deleted, so the room keeps no pointer to freed memory and the
            // next case starts without these 40 instances.
            g_CurrentRoom->active.Unlink(other);
            delete other;
        }
    }
}

TEST_F(FrameTest, AStoppedInstanceLeavesTheMovingListAndStaysPut) {
    world->AddType({});
    std::vector<CInstance*> room = StillRoom(*world, 20);
    CInstance* slowing = room[3];
    slowing->speed = 0.3f;
    slowing->SetDirection(0);
    slowing->friction = 0.5f;
    Instance_UpdateAllMotion(false);  // friction stops it
    EXPECT_EQ(slowing->speed, 0.0f);
    // Friction alone keeps an instance listed, even at speed 0. Once friction is 0 as well, it is
    // the next pass that takes the instance off, not the write to the field.
    EXPECT_TRUE(MotionList_Contains(slowing));  // still friction
    slowing->friction = 0;
    Instance_UpdateAllMotion(false);
    EXPECT_FALSE(MotionList_Contains(slowing));
    const float x = slowing->x;
    slowing->flags &= ~uint32_t(INSTFLAG_BBOX_DIRTY);
    Instance_UpdateAllMotion(false);
    EXPECT_EQ(slowing->x, x);
    EXPECT_FALSE(slowing->flags & INSTFLAG_BBOX_DIRTY);

    // A path that ends leaves the instance still as well.
    StraightPath();
    // A speed of 1000 overshoots the 100 pixel path in one step. The instance is put at the path's
    // end, 100 to the right of where it stood, and path_index goes negative to mark that the path
    // is over.
    slowing->StartPath(0, 1000, 1, 0, true, 0);
    Instance_UpdateAllMotion(false);
    EXPECT_LT(slowing->path_state->path_index, 0);
    EXPECT_EQ(slowing->x, x + 100);
    // The pass that ends the path still had the instance listed. It takes this further pass, which
    // finds no motion left, to remove it.
    Instance_UpdateAllMotion(false);
    EXPECT_FALSE(MotionList_Contains(slowing));
    EXPECT_EQ(slowing->x, x + 100);
}

TEST_F(FrameTest, AnInstanceDeletedWhileMovingLeavesTheList) {
    world->AddType({});
    std::vector<CInstance*> room = StillRoom(*world, 20);
    CInstance* mover = room[5];
    mover->hspeed = 1;
    mover->UpdateDirectionFromSpeeds();
    // The count is compared with its value before the deletion, so the test does not depend on
    // what else is listed.
    const int32_t listed = MotionList_Count();
    g_CurrentRoom->active.Unlink(mover);
    // Deleting the instance has to take it off the moving list too, or the pass below would walk
    // over freed memory.
    delete mover;
    EXPECT_EQ(MotionList_Count(), listed - 1);
    Instance_UpdateAllMotion(false);
    // The pointer is compared here but not dereferenced, since the instance is already gone.
    for (int32_t i = 0; i < MotionList_Count(); ++i) EXPECT_NE(MotionList_At(i), mover);
}

TEST_F(FrameTest, StillInstancesOffTheListStillTakeTheirPreviousPositions) {
    world->AddType({});
    std::vector<CInstance*> room = StillRoom(*world, 20);
    CInstance* inst = room[7];
    inst->SetPosition(5, 6);  // a place, no motion
    EXPECT_FALSE(MotionList_Contains(inst));
    // The previous positions are taken for instances off the moving list as well: xprevious and
    // yprevious become 5 and 6 although the motion pass has nothing to do for this one.
    Frame_Update();
    EXPECT_EQ(inst->xprevious, 5);
    EXPECT_EQ(inst->yprevious, 6);
    EXPECT_EQ(inst->x, 5);
    EXPECT_FALSE(MotionList_Contains(inst));

    // A position that is no number is moved (its box marked) on every pass,
    // whichever write made it.
    inst->SetPosition(std::nanf(""), 6);
    EXPECT_TRUE(MotionList_Contains(inst));
    CInstance* direct = room[8];
    // A direct write to the field tells the list nothing, so the instance is looked for on the
    // list only after a whole update has had the chance to find the NaN.
    direct->y = std::nanf("");
    Frame_Update();
    EXPECT_TRUE(MotionList_Contains(direct));
    for (CInstance* i : {inst, direct}) {
        i->flags &= ~uint32_t(INSTFLAG_BBOX_DIRTY);
        Instance_UpdateAllMotion(false);
        EXPECT_TRUE(i->flags & INSTFLAG_BBOX_DIRTY);
    }
}

TEST_F(FrameTest, MotionStartedDuringThePassMovesOnlyInstancesFurtherOn) {
    world->AddType({{EV_OTHER, OTHER_END_OF_PATH}});
    StraightPath();
    std::vector<CInstance*> room = StillRoom(*world, 40);
    CInstance* earlier = room[2];
    CInstance* walker = room[10];
    CInstance* later = room[30];
    CInstance* made = nullptr;
    walker->StartPath(0, 1000, 1, 0, true, 0);  // ends on its first step
    world->onDispatch = [&](const Dispatch& d) {
        if (d.type != EV_OTHER || d.subtype != OTHER_END_OF_PATH) return;
        // Both start moving inside the walker's event. The walker is at index 10 of the room, so
        // the pass is already beyond index 2 but has still to reach index 30. The place in the
        // room decides, not the moment of listing.
        for (CInstance* i : {earlier, later}) {
            i->hspeed = 1;
            i->UpdateDirectionFromSpeeds();
        }
        made = world->AddInstance(0);
        made->vspeed = 2;
        made->UpdateDirectionFromSpeeds();
    };
    Instance_UpdateAllMotion(false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(earlier->x, 0);  // passed already
    EXPECT_EQ(later->x, 1);
    EXPECT_EQ(made->y, 2);  // appended: the walk reaches it
    EXPECT_EQ(walker->x, 100);
    // The handler is removed so that the second pass creates and starts nothing. It then moves
    // each of the three once: earlier to 1, later to 2 and made to 4.
    world->onDispatch = nullptr;
    Instance_UpdateAllMotion(false);
    EXPECT_EQ(earlier->x, 1);
    EXPECT_EQ(later->x, 2);
    EXPECT_EQ(made->y, 4);
}

TEST_F(FrameTest, AStepOfThePhysicsWorldReplacesThePassAndKeepsTheList) {
    world->AddType({});
    std::vector<CInstance*> room = StillRoom(*world, 20);
    CInstance* mover = room[6];
    mover->hspeed = 1;
    mover->UpdateDirectionFromSpeeds();
    int physicsWorld = 0;
    // The room now holds the address of a local variable, so it must be set back to null before
    // the test returns.
    g_CurrentRoom->physicsWorldObject = &physicsWorld;
    // A true result means that the physics world has moved the room's instances, so the ordinary
    // pass is left out: x stays at 0. The mover keeps its place on the list, which lets the later
    // pass move it without a new start.
    g_PhysicsHooks.updateWorld = [](int32_t, bool) { return true; };
    EXPECT_TRUE(Instance_UpdateAllMotion(false));
    EXPECT_EQ(mover->x, 0);
    EXPECT_TRUE(MotionList_Contains(mover));
    // A room whose world does not step moves its instances itself.
    g_PhysicsHooks.updateWorld = [](int32_t, bool) { return false; };
    EXPECT_FALSE(Instance_UpdateAllMotion(false));
    EXPECT_EQ(mover->x, 1);
    g_CurrentRoom->physicsWorldObject = nullptr;
}

TEST_F(FrameTest, ListedInstancesOutsideTheRoomKeepTheirPlaceOnTheList) {
    world->AddType({});
    std::vector<CInstance*> room = StillRoom(*world, 20);
    CInstance* away = room[4];
    away->hspeed = 1;
    away->UpdateDirectionFromSpeeds();
    g_CurrentRoom->active.Unlink(away);
    // The instance changes from the active to the inactive list without its speed being touched.
    // The pass must neither move it nor drop it, because nothing would list it again when it comes
    // back.
    g_CurrentRoom->inactive.Append(away);
    Instance_UpdateAllMotion(false);
    EXPECT_EQ(away->x, 0);
    EXPECT_TRUE(MotionList_Contains(away));
    g_CurrentRoom->inactive.Unlink(away);
    g_CurrentRoom->active.Append(away);
    Instance_UpdateAllMotion(false);
    EXPECT_EQ(away->x, 1);
}

}  // namespace

namespace {

// Serves the keyboard hook as g_phases serves the phase hook, whose lambda likewise captures
// nothing.
std::vector<std::pair<int32_t, int32_t>>* g_keys = nullptr;

TEST_F(FrameTest, KeyboardPhaseDispatchesKeys8To255ThenTheAnyKeyEvents) {
    std::vector<std::pair<int32_t, int32_t>> keys;
    g_keys = &keys;
    g_InputHooks.keyboardState = [](KeyboardFrameState* s) {
        s->held[3] = true;     // below 8: never dispatched on its own
        s->held[65] = true;
        s->pressed[66] = true;
        s->released[67] = true;
        return true;
    };
    g_InputHooks.dispatchKeyboardEvent = [](int32_t type, int32_t key) { g_keys->push_back({type, key}); };
    Frame_Update();
    // Keys come in rising order, and within a key the held event comes before the press. Key 66 is
    // marked as pressed but not as held and still gets both. The events with key 1 follow once for
    // each kind that occurred.
    std::vector<std::pair<int32_t, int32_t>> expected = {
        {EV_KEYBOARD, 65}, {EV_KEYBOARD, 66}, {EV_KEYPRESS, 66}, {EV_KEYRELEASE, 67},
        {EV_KEYBOARD, 1},  {EV_KEYPRESS, 1},  {EV_KEYRELEASE, 1},
    };
    EXPECT_EQ(keys, expected);

    keys.clear();
    // With no key down, pressed or released, the three kinds are each dispatched once with key 0
    // in place of key 1.
    g_InputHooks.keyboardState = [](KeyboardFrameState*) { return true; };
    Frame_Update();
    EXPECT_EQ(keys, (std::vector<std::pair<int32_t, int32_t>>{{EV_KEYBOARD, 0}, {EV_KEYPRESS, 0}, {EV_KEYRELEASE, 0}}));

    keys.clear();
    // The keyboard hook of the step before is still installed, so the three key 0 events would
    // come again. An overlay that uses the keyboard holds back even those.
    g_OverlayHooks.usesKeyboard = [] { return true; };
    Frame_Update();
    EXPECT_TRUE(keys.empty());
    // Cleared before the local vector it points to goes out of scope.
    g_keys = nullptr;
}

}  // namespace
