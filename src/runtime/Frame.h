// One frame of the game: input, the update half with its fixed order of
// phases, the draw half, the frame count and the collector step. After each
// update phase the deferred instance changes are applied (Frame_SubTick)
// and the frame stops early once a room change is pending.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// The phases of the update half, in order (also the names the phase log of
// tests and tools uses).
enum class FramePhase : int32_t {
    PreviousPositions,
    LayerAnimation,
    BeginStep,
    Network,
    Timelines,
    TimeSources,
    Alarms,
    Keyboard,
    LegacyJoystick,
    Mouse,
    Effects,
    Sequences,
    Step,
    SpriteMessages,
    Motion,
    OutsideRoom,
    Async,
    Collision,
    EndStep,
    Particles,
    WallpaperLink,
};
const char* FramePhase_Name(FramePhase phase);

// What a sprite tells the animation step.
struct SpriteAnimationInfo {
    int32_t frameCount = 0;
    float playbackSpeed = 1;
    bool framesPerSecond = false;  // speed counts frames per second, not per game frame
};

// Keyboard state of one frame, as input playback reports it.
struct KeyboardFrameState {
    bool anyHeld = false;
    bool anyPressed = false;
    bool anyReleased = false;
    bool held[256] = {};
    bool pressed[256] = {};
    bool released[256] = {};
};

// Phases and services of subsystems that sit beside the frame. Each default
// does nothing (a subsystem that is not there has no work in the frame).
struct FrameHooks {
    // Called at the start of every update phase (tests, profiling).
    void (*phaseBegin)(FramePhase phase);

    void (*overlayBeginFrame)();
    void (*overlayMarkerBegin)(const char* name, uint32_t colour);
    void (*overlayMarkerEnd)();
    void (*renderStateFlush)();
    void (*performQueuedLoad)();
    void (*inputUpdate)();
    // True when the game pauses because its window is inactive.
    bool (*pausedWhileInactive)();
    void (*textureLoadUpdate)();
    void (*drawFrame)();
    void (*videoUpdate)();
    void (*gcStep)(int32_t generations);

    // Sequence instances' step events (subtype 0 Step, 1 Begin, 2 End).
    void (*sequenceInstancesStep)(int32_t subtype);
    void (*networkUpdate)();
    void (*timelinesStepAll)();
    void (*timeSourcesUpdate)();
    // Fills the frame's keyboard state; false: no keyboard input this frame.
    bool (*keyboardState)(KeyboardFrameState* out);
    bool (*overlayUsesKeyboard)();
    void (*dispatchKeyboardEvent)(int32_t type, int32_t key);
    void (*legacyJoystickEvents)();
    void (*mouseEvents)();
    void (*effectsStep)();
    void (*sequencesUpdate)();
    void (*spriteMessageEvents)();
    // The room's physics world steps instead of instance motion; false when
    // the room has no world.
    bool (*physicsWorldUpdate)(int32_t speed, bool anyPath);
    // Moves an instance along its path; true at the end of the path.
    bool (*followPath)(CInstance* instance);
    // Motion arithmetic of the instance: hspeed/vspeed from speed and
    // direction, and adding a motion vector (then direction and speed from
    // hspeed/vspeed). The defaults do the plain trigonometry.
    void (*updateSpeedsFromDirection)(CInstance* instance);
    void (*addMotion)(CInstance* instance, float direction, float speed);
    void (*outsideRoomEvents)();
    void (*asyncEvents)();
    void (*collisionEvents)();
    void (*particlesUpdate)();
    void (*wallpaperLink)();
    // Sprite animation facts; false when the index names no sprite.
    bool (*spriteAnimation)(int32_t sprite, SpriteAnimationInfo* out);
    // The image animation of an instance whose sprite is driven by a
    // sequence: the sequence code advances its position (raising Animation
    // End itself). False when the instance's sprite has no sequence.
    bool (*advanceSequenceSprite)(CInstance* instance);
};
extern FrameHooks g_FrameHooks;
void FrameHooks_Reset();

// Frame state read by builtins and the window code.
struct FrameState {
    bool pauseEventRegistered = false;  // set by the window code
    bool pausedThisFrame = false;       // os_is_paused
    bool desktopWallpaper = false;
};
extern FrameState g_FrameState;

void Frame_Run();
void Frame_Update();
// Step events of one subtype (0 Step, 1 Begin Step, 2 End Step).
void HandleStep(int32_t subtype);
// The alarm phase.
void HandleAlarm();
// Motion of every active instance; true when the room's physics world moved
// them instead.
bool Instance_UpdateAllMotion(bool anyPath);
// Per-frame image animation of one instance.
void Instance_AdvanceAnimation(CInstance* instance);

// A growable list of instance pointers with room for 32.
void InstancePtrList_Init(std::vector<CInstance*>& list);
