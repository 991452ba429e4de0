// Builtins through which scripts trigger object events, write debug output,
// control the debug overlay and send diagnostic commands to the runtime.
#pragma once

#include <cstdint>

#include "core/DebugOverlayState.h"

struct RValue;

// Registers event_inherited, event_perform, event_perform_async, event_user,
// event_perform_object, show_debug_message, show_debug_message_ext,
// is_debug_overlay_open, show_debug_overlay, show_debug_log and debug_event.
void Library_RegisterEventAndDebugBuiltins();
// The same two groups apart: the five event builtins, then the six debug
// output and overlay builtins.
void Library_RegisterEventBuiltins();
void Library_RegisterDebugOutputBuiltins();
// Registers alarm_set and alarm_get.
void Library_RegisterAlarmBuiltins();

// Prints a value on the main output channel (long texts in pieces of 1,023
// characters) and queues it for the IDE debugger when the game allows it.
void Debug_OutputValue(const RValue* value);

// The debug overlay's settings (g_DebugOverlay) live in core/DebugOverlayState.h.

// Switches that diagnostic commands set and other subsystems read.
extern bool g_DebugActivation;  // graphics device log, debugger
// (The background free thread switch of "MultithreadGCOn"/"Off" lives with
// the collector: GC_SetBackgroundFreeingRequested.)

// One resource table's figures for debug_event "ResourceCounts".
struct ResourceTableCounts {
    int32_t count = 0;
    int32_t maxIndex = -1;
    int32_t allocatedSize = 0;
};

enum class ResourceTable : int32_t {
    DsList, DsMap, DsQueue, DsGrid, DsPriority, DsStack, MpGrid, Buffer, VertexBuffer,
    AudioEmitter, ParticleSystem, ParticleType, Count
};
enum class ResourceSingle : int32_t {
    Surface, ParticleEmitter, TimeSource, Sprite, Path, Font, Room, Timeline, Count
};

// Services of subsystems that are wired in at start-up. Defaults: nothing
// queued, nothing counted.
struct LibraryHooks {
    // The game data allows the IDE debugger.
    bool (*debuggerAllowed)();
    void (*debugQueueMessage)(int32_t kind, const char* text);
    // Swap-chain settings: 0 tearing, 1 present-restart, 2 present-do-not-wait.
    void (*graphicsSetting)(int32_t which, bool on);
    // Ends the process at once, abnormally.
    void (*crashNow)();
};
extern LibraryHooks g_LibraryHooks;
// Restores every default, the resource counters among them.
void LibraryHooks_Reset();

// The counters of debug_event "ResourceCounts", one per resource table and
// per single count, set by the subsystem that owns it (null: nothing
// counted; rooms are counted here until one is set).
void Library_SetResourceTableCounter(ResourceTable table, void (*count)(ResourceTableCounts* out));
void Library_SetResourceSingleCounter(ResourceSingle what, int32_t (*count)());
// What the counter of a table or a single count gives.
ResourceTableCounts Library_ResourceTableCounts(ResourceTable table);
int32_t Library_ResourceSingleCount(ResourceSingle what);
