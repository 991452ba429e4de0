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

// The frame's own observer; the calls into subsystems that sit beside the
// frame are their domain tables (runtime/SubsystemHooks.h).
struct FrameHooks {
    // Called at the start of every update phase (tests, profiling). Default: nothing.
    void (*phaseBegin)(FramePhase phase);
};
extern FrameHooks g_FrameHooks;
void FrameHooks_Reset();

// Frame state read by builtins and the window code.
struct FrameState {
    bool pauseEventRegistered = false;  // set by the window code
    bool pausedThisFrame = false;       // os_is_paused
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
