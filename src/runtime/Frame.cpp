/*
 * Drives one frame of the game. Frame_Run refreshes input and the pause state, runs the update
 * half, then draws, counts the frame and gives the collector a step. Frame_Update goes through the
 * phases in a fixed order: its first pass over the active instances also finds out whether
 * timelines or paths are in use, which later phases rely on, and the motion phase decides whether
 * the collision pass runs. Events dispatched on the way may ask for instance or room changes,
 * which are deferred and applied between phases. Passes over instances carry a stamp, so an
 * instance made during a pass is told apart from older ones.
 */
#include "runtime/Frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCCheckpoint.h"
#include "core/GarbageCollector.h"
#include "core/Truncation.h"
#include "platform/CommandLine.h"
#include "runtime/Async.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/NetworkHooks.h"
#include "runtime/ObjectTypes.h"
#include "runtime/OverlayHooks.h"
#include "runtime/ParticleHooks.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "runtime/TimeSource.h"
#include "runtime/Timelines.h"
#include "runtime/WindowHooks.h"

FrameState g_FrameState;

namespace {

constexpr uint32_t kInputColour = 0xFF00FF00u;
constexpr uint32_t kUpdateColour = 0xFF0000FFu;
constexpr uint32_t kDrawColour = 0xFF00FFFFu;
constexpr uint32_t kCollectorColour = 0xFFFF0000u;

// Stands in the hook table by default, so Frame_Update can call phaseBegin without testing for
// null.
void NothingPhase(FramePhase) {}

constexpr FrameHooks kDefaultHooks = {.phaseBegin = NothingPhase};

// Indexed by the value of FramePhase: a phase added to or moved in the enum needs the same change
// here, or the names after it shift.
const char* const kPhaseNames[] = {
    "previous positions", "layer animation", "begin step", "network", "timelines", "time sources",
    "alarms", "keyboard", "legacy joystick", "mouse", "effects", "sequences", "step", "sprite messages",
    "motion", "outside room", "async", "collision", "end step", "particles", "wallpaper link",
};

bool Skipped(const CInstance* inst, int64_t stamp) {
    return (inst->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) != 0 || Instance_IsNewerThan(inst, stamp);
}

// Walks the own instances of every object type listed for event (type,
// subtype), skipping destroyed, deactivated and newer instances; the next
// node is read after the visit so an instance appended meanwhile is seen
// (and skipped by its stamp).
template <typename Visit>
void ForEachListedInstance(int32_t type, int32_t subtype, int64_t stamp, Visit&& visit) {
    // The number of types is read once, so a type listed while the visits run is not reached in
    // this pass.
    int32_t count = Object_EventObjectCount(type, subtype);
    for (int32_t i = 0; i < count; ++i) {
        CObject* object = Object_Find(Object_EventObjectAt(type, subtype, i));
        if (!object) continue;
        for (InstanceListNode* node = object->ownInstances.first; node; node = node->next) {
            CInstance* inst = node->instance;
            if (inst && !Skipped(inst, stamp)) visit(inst);
        }
    }
}

// Applies the deferred changes; true when the frame must stop.
bool SubTickStops() {
    // The changes are applied before the test, so they take effect even when the frame then stops.
    Frame_SubTick();
    return Room_ChangePending();
}

void KeyboardPhase() {
    if (g_OverlayHooks.usesKeyboard()) return;
    // Being static, the state outlives the call and has to be reset first; otherwise keys of the
    // last frame could remain where the hook writes nothing.
    static KeyboardFrameState state;
    state = KeyboardFrameState();
    if (!g_InputHooks.keyboardState(&state)) return;
    // A press counts as held too, so a key that went down this frame yields both the keyboard and
    // the key press event.
    bool heldAny = state.anyHeld || state.anyPressed;
    bool pressedAny = state.anyPressed;
    bool releasedAny = state.anyReleased;
    // Codes 0 and 1 are kept for the summary events after the loop. With only key 65 pressed the
    // order is keyboard 65, key press 65, then keyboard 1, key press 1 and key release 0.
    for (int32_t k = 8; k <= 255; ++k) {
        if (state.held[k] || state.pressed[k]) {
            heldAny = true;
            g_InputHooks.dispatchKeyboardEvent(EV_KEYBOARD, k);
        }
        if (state.pressed[k]) {
            pressedAny = true;
            g_InputHooks.dispatchKeyboardEvent(EV_KEYPRESS, k);
        }
        if (state.released[k]) {
            releasedAny = true;
            g_InputHooks.dispatchKeyboardEvent(EV_KEYRELEASE, k);
        }
    }
    // Each of the three kinds ends with one summary event: subtype 1 when some key took part, 0
    // when none did.
    g_InputHooks.dispatchKeyboardEvent(EV_KEYBOARD, heldAny ? 1 : 0);
    g_InputHooks.dispatchKeyboardEvent(EV_KEYPRESS, pressedAny ? 1 : 0);
    g_InputHooks.dispatchKeyboardEvent(EV_KEYRELEASE, releasedAny ? 1 : 0);
}

}  // namespace

FrameHooks g_FrameHooks = kDefaultHooks;

void FrameHooks_Reset() { g_FrameHooks = kDefaultHooks; }

const char* FramePhase_Name(FramePhase phase) {
    auto i = static_cast<size_t>(phase);
    // A value outside the table, negative ones included (they become huge as size_t), gives
    // "unknown" instead of reading past the end.
    return i < sizeof kPhaseNames / sizeof kPhaseNames[0] ? kPhaseNames[i] : "unknown";
}

void InstancePtrList_Init(std::vector<CInstance*>& list) {
    list.clear();
    list.reserve(32);
}

// ---- Step and alarm dispatch -----------------------------------------------------------

void HandleStep(int32_t subtype) {
    const ProfileSection sample(PROFILE_SECTION_HANDLE_STEP);
    Event_PerformObjectPass(EV_STEP, subtype);
}

void HandleAlarm() {
    const ProfileSection sample(PROFILE_SECTION_HANDLE_ALARM);
    // One stamp serves all the slots: an instance created by an alarm 0 event is newer than it and
    // has none of its own alarms counted down until the next frame.
    int64_t stamp = EventPass_TakeStamp();
    for (int32_t slot = 0; slot < INSTANCE_ALARM_COUNT; ++slot) {
        ForEachListedInstance(EV_ALARM, slot, stamp, [&](CInstance* inst) {
            // Below zero an alarm is off. Set to 2, it goes to 1, then to 0 with the event, then
            // to -1 and rests; set to 0, it goes to -1 without an event. The count is lowered
            // before the dispatch, so the event can set the alarm anew. Types not listed for the
            // slot's event are not counted down.
            if (inst->alarm[slot] < 0) return;
            inst->alarm[slot] -= 1;
            if (inst->alarm[slot] == 0) Instance_PerformEvent(inst, inst, EV_ALARM, slot);
        });
    }
}

// ---- Animation --------------------------------------------------------------------------

namespace {

// Whether instances of a type have an Animation End event, remembered for
// the last type asked about during one pass over the instances.
struct AnimationEndLookup {
    int32_t objectIndex = -1;
    bool has = false;
    // Neighbours in the list often share a type, so remembering a single answer saves looking up
    // the event map again. The initial -1 with false also answers for an instance without an
    // object type.
    bool operator()(int32_t index) {
        if (index != objectIndex) {
            objectIndex = index;
            has = Event_TypeHas(index, EV_OTHER, OTHER_ANIMATION_END);
        }
        return has;
    }
};

void AdvanceAnimation(CInstance* inst, AnimationEndLookup& animationEnd);

}  // namespace

void Instance_AdvanceAnimation(CInstance* inst) {
    AnimationEndLookup animationEnd;
    AdvanceAnimation(inst, animationEnd);
}

namespace {

// Adds this frame's advance to image_index, then wraps it into [0, frames) and sends Animation End
// if it left that range. Without a sprite, or when the sprite hook has no information, frames
// stays 0 and there is nothing to wrap in.
void AdvanceAnimation(CInstance* inst, AnimationEndLookup& animationEnd) {
    // When the sequence hook returns true the instance is finished here: neither the advance nor
    // the Animation End dispatch below takes place.
    if (inst->sprite_index >= 0 && g_SequenceHooks.advanceSprite(inst)) return;
    SpriteAnimationInfo sprite;
    float frames = 0;
    if (inst->sprite_index >= 0 && g_SpriteHooks.animation(inst->sprite_index, &sprite)) {
        // A skeleton sprite wraps at the frames of the instance's animation.
        frames = sprite.frameCount == INT32_MAX ? inst->GetImageNumber() : float(sprite.frameCount);
        // playbackSpeed is either frames per game frame or frames per second. A sprite at 15 per
        // second in a game at speed 60 advances 15 / 60 = 0.25 a frame with image_speed 1. A game
        // speed of 0 leaves the index alone, as the division has no meaning.
        if (!sprite.framesPerSecond) {
            inst->image_index += inst->image_speed * sprite.playbackSpeed;
        } else {
            double speed = GameSpeed_Get();
            if (speed != 0) inst->image_index += float(sprite.playbackSpeed / speed) * inst->image_speed;
        }
    } else {
        inst->image_index += inst->image_speed;
    }
    if (frames <= 0) {
        // Types without the event skip the dispatch (it would do nothing).
        if (animationEnd(inst->object_index)) Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_ANIMATION_END);
        return;
    }
    float index = inst->image_index;
    if (index >= frames || index < 0) {
        // fmod keeps the sign of the index, hence the correction. With 4 frames, 5.5 becomes 1.5
        // and adds 4 to the carry; -0.25 becomes 3.75 and adds -4. The carry thus keeps the whole
        // turns that wrapping takes out of image_index.
        float wrapped = std::fmod(index, frames);
        if (wrapped < 0) wrapped += frames;
        inst->image_wrap_carry += index - wrapped;
        inst->image_index = wrapped;
        // Sent after the index is wrapped, so the event reads a valid image_index and may
        // overwrite it.
        Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_ANIMATION_END);
    }
}

}  // namespace

// ---- Motion ------------------------------------------------------------------------------

namespace {

// The motion pass on one instance: friction, gravity, the path, then the
// move by the speeds.
inline void MoveInstance(CInstance* inst, int64_t stamp) {
    // Friction pulls the speed towards 0 without crossing it: speed 1 with friction 3 would give
    // -2 and so stops at 0, while speed -5 with friction 2 gives -3. A negative friction speeds a
    // moving instance up; a speed of 0 stays 0.
    if (inst->friction != 0) {
        float s = inst->speed;
        float e = s > 0 ? s - inst->friction : s + inst->friction;
        bool written = false;
        if ((s > 0 && e < 0) || (s < 0 && e > 0)) {
            inst->speed = 0;
            written = true;
        } else if (s != 0 && e != s) {
            inst->speed = e;
            written = true;
        }
        // The move below uses hspeed and vspeed, so they must be derived again from the changed
        // speed.
        if (written) inst->UpdateSpeedsFromDirection();
    }
    if (inst->gravity != 0) inst->AddMotion(inst->gravity_direction, inst->gravity);
    // The stamp holds back just the End of Path event here; an instance newer than the pass is
    // still moved.
    if (inst->path_state && inst->FollowPath() && !Instance_IsNewerThan(inst, stamp))
        Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_END_OF_PATH);
    float nx = inst->x + inst->hspeed;
    float ny = inst->y + inst->vspeed;
    // An unchanged position leaves the bounding box and the collision tree alone. Comparing the
    // sums also catches speeds too small to alter the float coordinate. An instance with a
    // skeleton goes on regardless, and so does one whose position is not a number, as that
    // compares unequal to itself.
    if (!inst->skeleton && nx == inst->x && ny == inst->y) return;
    inst->x = nx;
    inst->y = ny;
    inst->flags |= INSTFLAG_BBOX_DIRTY;
    g_CollisionHooks.markTreeDirty(inst);
}

// The moving members of the active list in list order, for one pass.
std::vector<CInstance*> g_motionOrder;
// Above 1 while a pass runs inside another, for instance from an End of Path event; g_motionOrder
// then belongs to the outer pass.
int32_t g_motionPassDepth = 0;

}  // namespace

// Gives the physics world the first chance and otherwise moves the instances itself, choosing
// between a walk over the whole active list and a sorted visit of the moving ones. Both must give
// the same order and effects, because events run in between.
bool Instance_UpdateAllMotion(bool anyPath) {
    if (!g_CurrentRoom) return false;
    if (g_CurrentRoom->physicsWorldObject &&
        g_PhysicsHooks.updateWorld(Real_TruncToInt32Processor(GameSpeed_Get()), anyPath))
        return true;
    const int64_t stamp = EventPass_TakeStamp();
    RoomInstanceList& active = g_CurrentRoom->active;
    // The pass visits the active list in order; a still instance's visit
    // leaves it as it is, so only the listed ones are visited. The listed
    // instances found still leave the list.
    struct Depth {
        Depth() { ++g_motionPassDepth; }
        ~Depth() { --g_motionPassDepth; }
    } depth;
    // A nested pass must not touch g_motionOrder, which the outer pass is iterating over, so it
    // takes the plain walk.
    if (g_motionPassDepth > 1) {
        RoomInstanceList_ForEach(active, [&](CInstance* inst) { MoveInstance(inst, stamp); });
        return false;
    }
    std::vector<CInstance*>& order = g_motionOrder;
    order.clear();
    for (int32_t i = 0; i < MotionList_Count();) {
        CInstance* inst = MotionList_At(i);
        if (Instance_IsStill(inst)) {
            // The last member takes its place.
            MotionList_Remove(inst);
            continue;
        }
        // A listed instance outside this room's active list keeps its place in the motion list but
        // is not moved.
        if (inst->room_list == &active) order.push_back(inst);
        ++i;
    }
    // The limit is one mover in eight: of 100 active instances, 12 movers (96) are sorted and 13
    // (104) cause the full walk.
    if (order.size() * 8 > size_t(active.count)) {
        // Many move: the walk over every member costs less than the sort.
        RoomInstanceList_ForEach(active, [&](CInstance* inst) { MoveInstance(inst, stamp); });
        return false;
    }
    auto before = [](const CInstance* a, const CInstance* b) { return a->room_order < b->room_order; };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    // Both counters are compared after every visit, since an event sent by MoveInstance may create
    // or remove instances or set others moving.
    const uint32_t changes = active.changes;
    const uint64_t additions = MotionList_Additions();
    for (CInstance* inst : order) {
        MoveInstance(inst, stamp);
        if (active.changes != changes || MotionList_Additions() != additions) {
            // The list changed, or an instance may have started moving: on
            // along the links from the instance just visited, as the walk
            // over every member goes.
            for (CInstance* next = RoomInstance_Next(inst); next; next = RoomInstance_Next(next))
                MoveInstance(next, stamp);
            // The link walk has covered the rest of the list, the remaining members of order among
            // it; going on would move those twice.
            break;
        }
    }
    return false;
}

// ---- The update half ---------------------------------------------------------------------

void Frame_Update() {
    g_OverlayHooks.beginFrame();
    g_OverlayHooks.markerBegin("Update", kUpdateColour);
    // Closes the "Update" marker on each of the early returns as well as at the end.
    struct MarkerEnd {
        ~MarkerEnd() { g_OverlayHooks.markerEnd(); }
    } markerEnd;

    // Collected in the first pass and used further down. A timeline started after that pass does
    // not by itself cause Timeline_StepAll this frame.
    bool anyTimeline = false;
    bool anyPath = false;
    g_FrameHooks.phaseBegin(FramePhase::PreviousPositions);
    if (g_CurrentRoom) {
        AnimationEndLookup animationEnd;
        RoomInstanceList_ForEach(g_CurrentRoom->active, [&](CInstance* inst) {
            const float x = inst->x, y = inst->y;
            inst->xprevious = x;
            inst->yprevious = y;
            // A position that became no number by a write that did not list
            // the instance.
            if (!(x == x && y == y)) MotionList_Add(inst);
            if (inst->path_state) {
                inst->path_state->path_positionprevious = inst->path_state->path_position;
                if (inst->path_state->path_index >= 0) anyPath = true;
            }
            if (inst->flags & INSTFLAG_TIMELINE_RUNNING) anyTimeline = true;
            if (inst->sprite_index >= 0) {
                AdvanceAnimation(inst, animationEnd);
            } else {
                // AdvanceAnimation without a sprite: no frames to wrap in.
                inst->image_index += inst->image_speed;
                if (animationEnd(inst->object_index)) Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_ANIMATION_END);
            }
        });
    }

    g_FrameHooks.phaseBegin(FramePhase::LayerAnimation);
    Room_UpdateLayerAnimations();

    g_FrameHooks.phaseBegin(FramePhase::BeginStep);
    // The sequence hook gets the same subtype as HandleStep and runs before the instances' own
    // step events.
    g_SequenceHooks.instancesStep(1);
    HandleStep(1);
    // The first stop test of the update, so changes deferred by Animation End events or the layer
    // animations are applied here too.
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Network);
    g_NetworkHooks.update();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Timelines);
    if (anyTimeline) Timeline_StepAll();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::TimeSources);
    TimeSource_FrameUpdate(g_FrameTiming.deltaTime);
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Alarms);
    HandleAlarm();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Keyboard);
    KeyboardPhase();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::LegacyJoystick);
    g_InputHooks.legacyJoystickEvents();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Mouse);
    {
        const ProfileSection sample(PROFILE_SECTION_HANDLE_MOUSE);
        g_InputHooks.mouseEvents();
    }
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Effects);
    g_LayerEffectHooks.step();

    g_FrameHooks.phaseBegin(FramePhase::Sequences);
    // No stop test follows the effects and sequences phases: what they defer waits until after
    // HandleStep(0).
    if (g_CurrentRoom) g_SequenceHooks.update();

    g_FrameHooks.phaseBegin(FramePhase::Step);
    g_SequenceHooks.instancesStep(0);
    HandleStep(0);
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::SpriteMessages);
    g_SpriteHooks.messageEvents();

    g_FrameHooks.phaseBegin(FramePhase::Motion);
    bool physics;
    {
        const ProfileSection sample(PROFILE_SECTION_INSTANCE_MOVEMENT);
        physics = Instance_UpdateAllMotion(anyPath);
    }
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::OutsideRoom);
    {
        const ProfileSection sample(PROFILE_SECTION_HANDLE_OTHER);
        g_CollisionHooks.outsideRoomEvents();
    }
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Async);
    Async_ProcessQueue();
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Collision);
    // When the physics world did the moving, the collision pass is left out along with its sub
    // tick; the phase itself is still announced.
    if (!physics) {
        {
            const ProfileSection sample(PROFILE_SECTION_HANDLE_COLLISION);
            g_CollisionHooks.collisionEvents();
        }
        if (SubTickStops()) return;
    }

    g_FrameHooks.phaseBegin(FramePhase::EndStep);
    g_SequenceHooks.instancesStep(2);
    HandleStep(2);
    if (SubTickStops()) return;

    g_FrameHooks.phaseBegin(FramePhase::Particles);
    {
        const ProfileSection sample(PROFILE_SECTION_PARTICLES_UPDATE);
        g_ParticleHooks.update();
    }

    if (g_CommandLine.wallpaper) {
        g_FrameHooks.phaseBegin(FramePhase::WallpaperLink);
        g_WindowHooks.wallpaperLink();
    }
}

// ---- One frame ---------------------------------------------------------------------------

void Frame_Run() {
    g_OverlayHooks.beginFrame();
    g_GraphicsHooks.renderStateFlush();
    Game_ProcessQueuedLoad();

    g_OverlayHooks.markerBegin("IO&Zubo", kInputColour);
    g_InputHooks.update();
    g_OverlayHooks.markerEnd();

    // A registration lasts for one frame: it is used up here, and the next frame without a new one
    // sets pausedThisFrame back to false.
    if (g_FrameState.pauseEventRegistered) {
        g_DebugOutputChannel.Printf("Pause event has been registered for this frame\n");
        g_FrameState.pausedThisFrame = true;
        g_FrameState.pauseEventRegistered = false;
    } else if (g_FrameState.pausedThisFrame) {
        g_DebugOutputChannel.Printf("Pause event has been unregistered\n");
        g_FrameState.pausedThisFrame = false;
    }

    // Input and the pause flags are already up to date at this point; updating, drawing, the frame
    // count and the collector step are all left out.
    if (g_WindowHooks.pausedWhileInactive()) return;

    Frame_Update();
    if (Room_ChangePending()) return;

    g_OverlayHooks.markerBegin("Draw", kDrawColour);
    g_GraphicsHooks.textureLoadUpdate();
    Room_RemoveDestroyedInstances();
    if (g_Game.drawEnabled) {
        {
            const ProfileSection sample(PROFILE_SECTION_DRAW_FRAME);
            g_GraphicsHooks.drawFrame();
        }
        Frame_SubTick();
    }
    g_OverlayHooks.markerEnd();

    g_GraphicsHooks.videoUpdate();
    Frame_SubTick();
    // Counted before the test below, so a frame whose drawing asked for a room change still
    // counts, while one that stopped in its update does not.
    g_Game.frameCount += 1;
    if (Room_ChangePending()) return;

    GC_Checkpoint("end of frame");
    g_OverlayHooks.markerBegin("Garbage Collector", kCollectorColour);
    const int64_t stepStart = g_MainLoopHooks.now();
    GC_Step(-1);
    // The start is kept relative to the frame: with frameStart 1000 and a step from 1400 to 1450,
    // the values are 400 and 50.
    g_FrameTiming.collectorStepStart = stepStart - g_FrameTiming.frameStart;
    g_FrameTiming.collectorStepDuration = g_MainLoopHooks.now() - stepStart;
    g_OverlayHooks.markerEnd();
}
