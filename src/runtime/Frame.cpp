#include "runtime/Frame.h"

#include <cmath>

#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Neighbours.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Async.h"
#include "runtime/Room.h"
#include "runtime/TimeSource.h"
#include "core/DebugOutput.h"

FrameState g_FrameState;

namespace {

constexpr uint32_t kInputColour = 0xFF00FF00u;
constexpr uint32_t kUpdateColour = 0xFF0000FFu;
constexpr uint32_t kDrawColour = 0xFF00FFFFu;
constexpr uint32_t kCollectorColour = 0xFFFF0000u;
constexpr float kDegToRad = 3.1415927f / 180.0f;

void Nothing() {}
void NothingPhase(FramePhase) {}
void NothingMarker(const char*, uint32_t) {}
void NothingInt(int32_t) {}
bool Never() { return false; }
bool NoKeyboard(KeyboardFrameState*) { return false; }
void NothingKey(int32_t, int32_t) {}
bool NoPhysicsWorld(int32_t, bool) { return false; }
bool NoPath(CInstance*) { return false; }
bool NoSprite(int32_t, SpriteAnimationInfo*) { return false; }
bool NoSequenceSprite(CInstance*) { return false; }

void PlainSpeedsFromDirection(CInstance* inst) {
    float a = inst->direction * kDegToRad;
    inst->hspeed = std::cos(a) * inst->speed;
    inst->vspeed = -std::sin(a) * inst->speed;
    inst->flags |= INSTFLAG_BBOX_DIRTY;
    g_Neighbours.markTreeDirty(inst);
}

void PlainAddMotion(CInstance* inst, float direction, float speed) {
    float a = direction * kDegToRad;
    inst->hspeed += std::cos(a) * speed;
    inst->vspeed -= std::sin(a) * speed;
    if (inst->hspeed == 0.0f) {
        if (inst->vspeed > 0) inst->direction = 270;
        else if (inst->vspeed < 0) inst->direction = 90;
    } else {
        float d = std::atan2(inst->vspeed, inst->hspeed) / kDegToRad;
        inst->direction = std::fmod(d <= 0 ? -d : 360.0f - d, 360.0f);
    }
    inst->speed = std::sqrt(inst->hspeed * inst->hspeed + inst->vspeed * inst->vspeed);
    inst->flags |= INSTFLAG_BBOX_DIRTY;
    g_Neighbours.markTreeDirty(inst);
}

constexpr FrameHooks kDefaultHooks = {
    NothingPhase,
    Nothing, NothingMarker, Nothing, Nothing, Nothing, Nothing, Never, Nothing, Nothing, Nothing, NothingInt,
    NothingInt, Nothing, Nothing, Nothing, NoKeyboard, Never, NothingKey, Nothing, Nothing, Nothing, Nothing,
    Nothing, NoPhysicsWorld, NoPath, PlainSpeedsFromDirection, PlainAddMotion, Nothing, Nothing, Nothing,
    Nothing, Nothing, NoSprite, NoSequenceSprite,
};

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
    int32_t count = g_ObjectTypes.eventObjectCount(type, subtype);
    for (int32_t i = 0; i < count; ++i) {
        CObject* object = ObjectType_Find(g_ObjectTypes.eventObjectAt(type, subtype, i));
        if (!object) continue;
        for (void* node = g_ObjectTypes.firstNode(object, false); node; node = g_ObjectTypes.nextNode(node)) {
            CInstance* inst = g_ObjectTypes.nodeInstance(node);
            if (inst && !Skipped(inst, stamp)) visit(inst);
        }
    }
}

// Applies the deferred changes; true when the frame must stop.
bool SubTickStops() {
    Frame_SubTick();
    return Room_ChangePending();
}

void KeyboardPhase() {
    FrameHooks& h = g_FrameHooks;
    if (h.overlayUsesKeyboard()) return;
    static KeyboardFrameState state;
    state = KeyboardFrameState();
    if (!h.keyboardState(&state)) return;
    bool heldAny = state.anyHeld || state.anyPressed;
    bool pressedAny = state.anyPressed;
    bool releasedAny = state.anyReleased;
    for (int32_t k = 8; k <= 255; ++k) {
        if (state.held[k] || state.pressed[k]) {
            heldAny = true;
            h.dispatchKeyboardEvent(EV_KEYBOARD, k);
        }
        if (state.pressed[k]) {
            pressedAny = true;
            h.dispatchKeyboardEvent(EV_KEYPRESS, k);
        }
        if (state.released[k]) {
            releasedAny = true;
            h.dispatchKeyboardEvent(EV_KEYRELEASE, k);
        }
    }
    h.dispatchKeyboardEvent(EV_KEYBOARD, heldAny ? 1 : 0);
    h.dispatchKeyboardEvent(EV_KEYPRESS, pressedAny ? 1 : 0);
    h.dispatchKeyboardEvent(EV_KEYRELEASE, releasedAny ? 1 : 0);
}

}  // namespace

FrameHooks g_FrameHooks = kDefaultHooks;

void FrameHooks_Reset() { g_FrameHooks = kDefaultHooks; }

const char* FramePhase_Name(FramePhase phase) {
    auto i = static_cast<size_t>(phase);
    return i < sizeof kPhaseNames / sizeof kPhaseNames[0] ? kPhaseNames[i] : "unknown";
}

void InstancePtrList_Init(std::vector<CInstance*>& list) {
    list.clear();
    list.reserve(32);
}

// ---- Step and alarm dispatch -----------------------------------------------------------

void HandleStep(int32_t subtype) { Event_PerformObjectPass(EV_STEP, subtype); }

void HandleAlarm() {
    int64_t stamp = EventPass_TakeStamp();
    for (int32_t slot = 0; slot < INSTANCE_ALARM_COUNT; ++slot) {
        ForEachListedInstance(EV_ALARM, slot, stamp, [&](CInstance* inst) {
            if (inst->alarm[slot] < 0) return;
            inst->alarm[slot] -= 1;
            if (inst->alarm[slot] == 0) Instance_PerformEvent(inst, inst, EV_ALARM, slot);
        });
    }
}

// ---- Animation --------------------------------------------------------------------------

void Instance_AdvanceAnimation(CInstance* inst) {
    if (inst->sprite_index >= 0 && g_FrameHooks.advanceSequenceSprite(inst)) return;
    SpriteAnimationInfo sprite;
    int32_t frames = 0;
    if (inst->sprite_index >= 0 && g_FrameHooks.spriteAnimation(inst->sprite_index, &sprite)) {
        frames = sprite.frameCount;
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
        Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_ANIMATION_END);
        return;
    }
    float index = inst->image_index;
    if (index >= float(frames) || index < 0) {
        float wrapped = std::fmod(index, float(frames));
        if (wrapped < 0) wrapped += float(frames);
        inst->image_wrap_carry += index - wrapped;
        inst->image_index = wrapped;
        Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_ANIMATION_END);
    }
}

// ---- Motion ------------------------------------------------------------------------------

bool Instance_UpdateAllMotion(bool anyPath) {
    if (!g_CurrentRoom) return false;
    if (g_CurrentRoom->physicsWorld &&
        g_FrameHooks.physicsWorldUpdate(static_cast<int32_t>(std::trunc(GameSpeed_Get())), anyPath))
        return true;
    int64_t stamp = EventPass_TakeStamp();
    for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next) {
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
            if (written) g_FrameHooks.updateSpeedsFromDirection(inst);
        }
        if (inst->gravity != 0) g_FrameHooks.addMotion(inst, inst->gravity_direction, inst->gravity);
        if (inst->path_state && g_FrameHooks.followPath(inst) && !Instance_IsNewerThan(inst, stamp))
            Instance_PerformEvent(inst, inst, EV_OTHER, OTHER_END_OF_PATH);
        float nx = inst->x + inst->hspeed;
        float ny = inst->y + inst->vspeed;
        if (!inst->skeleton && nx == inst->x && ny == inst->y) continue;
        inst->x = nx;
        inst->y = ny;
        inst->flags |= INSTFLAG_BBOX_DIRTY;
        g_Neighbours.markTreeDirty(inst);
    }
    return false;
}

// ---- The update half ---------------------------------------------------------------------

void Frame_Update() {
    FrameHooks& h = g_FrameHooks;
    h.overlayBeginFrame();
    h.overlayMarkerBegin("Update", kUpdateColour);
    struct MarkerEnd {
        ~MarkerEnd() { g_FrameHooks.overlayMarkerEnd(); }
    } markerEnd;

    bool anyTimeline = false;
    bool anyPath = false;
    h.phaseBegin(FramePhase::PreviousPositions);
    if (g_CurrentRoom) {
        for (CInstance* inst = g_CurrentRoom->active.head; inst; inst = inst->room_list_next) {
            inst->xprevious = inst->x;
            inst->yprevious = inst->y;
            if (inst->path_state) {
                inst->path_state->path_positionprevious = inst->path_state->path_position;
                if (inst->path_state->path_index >= 0) anyPath = true;
            }
            if (inst->flags & INSTFLAG_TIMELINE_RUNNING) anyTimeline = true;
            Instance_AdvanceAnimation(inst);
        }
    }

    h.phaseBegin(FramePhase::LayerAnimation);
    Room_UpdateLayerAnimations();

    h.phaseBegin(FramePhase::BeginStep);
    h.sequenceInstancesStep(1);
    HandleStep(1);
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Network);
    h.networkUpdate();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Timelines);
    if (anyTimeline) h.timelinesStepAll();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::TimeSources);
    TimeSource_FrameUpdate(g_FrameTiming.deltaTime);
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Alarms);
    HandleAlarm();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Keyboard);
    KeyboardPhase();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::LegacyJoystick);
    h.legacyJoystickEvents();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Mouse);
    h.mouseEvents();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Effects);
    h.effectsStep();

    h.phaseBegin(FramePhase::Sequences);
    if (g_CurrentRoom) h.sequencesUpdate();

    h.phaseBegin(FramePhase::Step);
    h.sequenceInstancesStep(0);
    HandleStep(0);
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::SpriteMessages);
    h.spriteMessageEvents();

    h.phaseBegin(FramePhase::Motion);
    bool physics = Instance_UpdateAllMotion(anyPath);
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::OutsideRoom);
    h.outsideRoomEvents();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Async);
    Async_ProcessQueue();
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Collision);
    if (!physics) {
        h.collisionEvents();
        if (SubTickStops()) return;
    }

    h.phaseBegin(FramePhase::EndStep);
    h.sequenceInstancesStep(2);
    HandleStep(2);
    if (SubTickStops()) return;

    h.phaseBegin(FramePhase::Particles);
    h.particlesUpdate();

    if (g_FrameState.desktopWallpaper) {
        h.phaseBegin(FramePhase::WallpaperLink);
        h.wallpaperLink();
    }
}

// ---- One frame ---------------------------------------------------------------------------

void Frame_Run() {
    FrameHooks& h = g_FrameHooks;
    h.overlayBeginFrame();
    h.renderStateFlush();
    h.performQueuedLoad();

    h.overlayMarkerBegin("IO&Zubo", kInputColour);
    h.inputUpdate();
    h.overlayMarkerEnd();

    if (g_FrameState.pauseEventRegistered) {
        g_DebugOutputChannel.Printf("Pause event has been registered for this frame\n");
        g_FrameState.pausedThisFrame = true;
        g_FrameState.pauseEventRegistered = false;
    } else if (g_FrameState.pausedThisFrame) {
        g_DebugOutputChannel.Printf("Pause event has been unregistered\n");
        g_FrameState.pausedThisFrame = false;
    }

    if (h.pausedWhileInactive()) return;

    Frame_Update();
    if (Room_ChangePending()) return;

    h.overlayMarkerBegin("Draw", kDrawColour);
    h.textureLoadUpdate();
    Room_RemoveDestroyedInstances();
    if (g_Game.drawEnabled) {
        h.drawFrame();
        Frame_SubTick();
    }
    h.overlayMarkerEnd();

    h.videoUpdate();
    Frame_SubTick();
    g_Game.frameCount += 1;
    if (Room_ChangePending()) return;

    h.overlayMarkerBegin("Garbage Collector", kCollectorColour);
    h.gcStep(-1);
    h.overlayMarkerEnd();
}
