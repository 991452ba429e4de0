// The frame profiler: a call tree of timed samples (builtin calls, code runs
// and engine sections), sent to the editor with each frame update and
// written as a summary table to a dump file.
#pragma once

#include <cstdint>
#include <string>

class DebugReplyBuffer;

constexpr int32_t PROFILE_KIND_BUILTIN = 0;
constexpr int32_t PROFILE_KIND_CODE = 1;

// Start-up: a dump path (null: none) and the seconds between dumps (0 or
// less: only at the end). A bare file name is placed in the save area.
void Profiler_Init(const char* dumpPath, int32_t intervalSeconds);
// Frees the tables (a dump is written first when one is wanted).
void Profiler_Shutdown();
bool Profiler_Initialised();

void Profiler_BeginSample(int32_t kind, int32_t id);
// Closes the newest sample; nothing when none is open.
void Profiler_EndSample();
void Profiler_EndIfEnabled();

// The main loop's side: the start of a pass (profiling this frame when it
// is wanted and the game is not held) and the end of every pass.
void Profiler_BeginPass();
void Profiler_EndFrame();
// Profiling off for the rest of the frame (hold, step stop, dialog, detach).
void Profiler_Disable();
bool Profiler_Enabled();

void Profiler_WriteToDebugger(DebugReplyBuffer& reply);
void Profiler_Dump();
// The dump's rows: (kind, id) merged over the tree, largest total first.
struct ProfileRow {
    uint32_t key;
    uint64_t calls;
    uint64_t total;
};
std::string Profiler_RowName(uint32_t key);
// Installs the sample sites (interpreter and frame sections).
void Profiler_InstallHooks();
