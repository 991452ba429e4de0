// The hook table of the profiler: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

#include "runtime/MainLoop.h"

// ---- profiler -----------------------------------------------------------------------------------------
// Engine sections of the frame that the profiler times (sample kind 6).
constexpr int32_t PROFILE_KIND_SECTION = 6;
constexpr int32_t PROFILE_SECTION_HANDLE_COLLISION = 0;      // the collision events pass
constexpr int32_t PROFILE_SECTION_COLLISION_INSTANCE = 1;    // one instance-against-instance test
constexpr int32_t PROFILE_SECTION_COMPUTE_BBOX = 2;          // a bounding box computed
constexpr int32_t PROFILE_SECTION_PRECISE_COLLISION = 3;     // a precise (mask or tile) test
constexpr int32_t PROFILE_SECTION_HANDLE_STEP = 4;           // a step event dispatch
constexpr int32_t PROFILE_SECTION_INSTANCE_MOVEMENT = 5;     // the motion of all instances
constexpr int32_t PROFILE_SECTION_PHYSICS_WORLD_UPDATE = 6;  // the physics world's frame update
constexpr int32_t PROFILE_SECTION_UPDATE_ACTIVE_LISTS = 7;   // the sub-step after each phase
constexpr int32_t PROFILE_SECTION_HANDLE_ALARM = 8;          // alarms
constexpr int32_t PROFILE_SECTION_HANDLE_MOUSE = 9;          // mouse event dispatch
constexpr int32_t PROFILE_SECTION_HANDLE_OTHER = 10;         // outside-room and boundary events
constexpr int32_t PROFILE_SECTION_PARTICLES_UPDATE = 11;     // particle systems in the frame update
constexpr int32_t PROFILE_SECTION_DRAW_FRAME = 12;           // the frame's drawing
constexpr int32_t PROFILE_SECTION_DRAW_ROOM = 13;            // the room's drawing
constexpr int32_t PROFILE_SECTION_DRAW_SPRITE = 15;          // a sprite drawn with its transform
constexpr int32_t PROFILE_SECTION_DRAW_SPRITE_SIMPLE = 16;   // a sprite drawn unscaled
constexpr int32_t PROFILE_SECTION_ROOM_SPEED_SYNC = 20;      // the main loop's frame pacing
constexpr int32_t PROFILE_SECTION_DO_A_STEP = 21;
constexpr int32_t PROFILE_SECTION_START_FRAME = 25;  // the start of a drawn frame
constexpr int32_t PROFILE_SECTION_END_FRAME = 26;    // the end of a drawn frame
struct ProfilerHooks {
    void (*beginFrame)();  // default: nothing
    void (*endFrame)();    // default: nothing
    // A timed section opens and closes (kind, id); default: nothing.
    void (*sampleBegin)(int32_t kind, int32_t id);
    void (*sampleEnd)();
    void (*markerBegin)(const char* name, uint32_t colour);  // timing markers; default: nothing
    void (*markerEnd)();                                     // default: nothing
};
extern ProfilerHooks g_ProfilerHooks;

// An engine section's sample for the scope, closed on every way out; while
// the profiler does not time the frame, one test of a flag and no hook call.
class ProfileSection {
public:
    explicit ProfileSection(int32_t id) : m_on(g_MainLoopSettings.profiling) {
        if (m_on) [[unlikely]]
            g_ProfilerHooks.sampleBegin(PROFILE_KIND_SECTION, id);
    }
    ~ProfileSection() {
        if (m_on) [[unlikely]]
            g_ProfilerHooks.sampleEnd();
    }
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;

private:
    bool m_on;
};
